/*
 * Works out which levels the menu offers and shows that on its buttons, badges and markers.
 * refresh() condenses the level list and the savegame into a summary and a record list per world,
 * and the queries and refreshButtons() read that copy, so it has to run again after either source
 * changes. The records are pointers into the level list, which must outlive them. Badges and
 * markers are entity handles filed separately, to be cleared before their world's entities are
 * replaced. frontEndStart() stands apart and reads the list and the save directly.
 */
#include "harmonize/systems/LevelSelect.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/levels/NextLevel.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/systems/TextRendererSystem.h"
#include "harmonize/systems/TransformHierarchySystem.h"

#include "quern/entity/World.h"

#include <cstring>

namespace harmonize {

using quern::entity::World;

namespace {

bool isParked(const Vector3& p)
{
    // An exact comparison works because repositionMarkers() writes this same constant.
    return p.x == kParkedCoordinate && p.y == kParkedCoordinate && p.z == kParkedCoordinate;
}

// A positive number in decimal; the refresh writes one per level button, and
// a formatted print costs more than the rest of a button's work together.
void formatNumber(char (&text)[12], i32 number)
{
    // Digits come out lowest first, 120 as 0, 2, 1, and are then reversed. Ten digits and the
    // terminator fit in 12 bytes, and the count test lets 0 still give one digit.
    char digits[12];
    i32 count = 0;
    for (u32 rest = static_cast<u32>(number); count == 0 || rest != 0; rest /= 10)
        digits[count++] = static_cast<char>('0' + rest % 10);
    for (i32 i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    text[count] = 0;
}

} // namespace

FrontEndStart frontEndStart(const LevelList& levels, const Savegame* save)
{
    const u8* last = save ? save->findLastLevel(levels) : nullptr;
    if (!last) {
        const u8* first = LevelSelect::levelOfWorld(levels, 0, 0);
        return { false, first ? LevelList::recordWorldEntryIndex(first) : -1 };
    }
    i32 next = getNextLevelIndexAfter(LevelList::recordWorldEntryIndex(last), levels);
    // Continuing after the last level of the list starts the list over.
    const i32 count = levels.levelRecordCount();
    // The count test keeps an empty list from being read at index -1.
    if (count > 0 && next == LevelList::recordWorldEntryIndex(levels.levelRecord(count - 1)))
        next = LevelList::recordWorldEntryIndex(levels.levelRecord(0));
    // Past the end of play (the title, the menu, no level at all) the start
    // leads into the first level to play: the title's scene has no player and
    // no menu of its own once the menu has left.
    return { true, playableLevelFrom(next, levels) };
}

u64 badgeKeyOfSlot(u8 deathScore, u8 savedNibbles, const BadgeKeys& keys)
{
    // True when the two nibbles add up to 15: 0x3C has 3 and 12 and passes, 0x00 does not. This
    // badge takes precedence over the one for a death score of 255.
    if ((savedNibbles & 0x0f) == 15 - (savedNibbles >> 4))
        return keys.collectibles;
    return deathScore == 255 ? keys.neverDied : 0;
}

void selectTextureOffsetState(TextureOffset& offset, u64 key)
{
    for (i32 i = 0; i < 6; ++i) {
        const u64 stateKey = offset.stateKeys[i];
        if (stateKey != key)
            continue;
        const f32 value = offset.stateValues[i];
        // The frame restarts only on a change of value, so refreshing a badge that keeps its state
        // does not disturb it. A key found in none of the six states changes nothing.
        if (value != offset.currentValue)
            offset.currentFrame = 0;
        offset.currentValue = value;
        return;
    }
}

void LevelSelect::refresh(const LevelList& levels, const Savegame& save)
{
    for (LevelSelectWorld& entry : m_worlds)
        entry = {};
    for (std::vector<WorldLevel>& records : m_records)
        records.clear();
    // One pass in list order: each record is the next position of its world.
    for (i32 r = 0; r < levels.levelRecordCount(); ++r) {
        const u8* record = levels.levelRecord(r);
        const i32 w = LevelList::recordChapter(record);
        if (w < 0 || w >= kWorldCount)
            continue;
        LevelSelectWorld& entry = m_worlds[w];
        m_records[w].push_back({ record, findLevelSlot(save.record, static_cast<u32>(LevelList::recordLevelId(record))) });
        const i32 position = ++entry.count;
        // Positions count from 1 and gaps are allowed: with levels 1, 2 and 4 of five unlocked,
        // highestFinished ends at 4.
        if (position > entry.highestFinished && save.isLevelUnlocked(record)) {
            entry.highestFinished = position;
            entry.selectable = position;
        }
    }
    for (i32 w = 0; w < kWorldCount; ++w) {
        LevelSelectWorld& entry = m_worlds[w];
        // One level past the highest finished is open too, so 4 of 5 gives 5; a finished world
        // stays at its count.
        if (entry.selectable != 0 && entry.highestFinished != entry.count)
            entry.selectable = entry.highestFinished + 1;
        if (entry.selectable == 0) {
            // A world without any finished level opens its first one once the world before it is
            // complete. A world with no levels counts as complete, 0 being equal to 0.
            const bool previousDone = w == 0 || m_worlds[w - 1].count == m_worlds[w - 1].highestFinished;
            if (previousDone)
                entry.selectable = 1;
        }
    }
}

LevelSelectWorld LevelSelect::world(i32 world) const
{
    return world >= 0 && world < kWorldCount ? m_worlds[world] : LevelSelectWorld {};
}

bool LevelSelect::isWorldLocked(i32 w) const
{
    // Passing the stored position reduces the last test to whether w is the played world and that
    // position exists in it.
    return !Settings::Development.simulateAllMenuButtonsActive && world(w).selectable == 0
        && !isPlayedLevel(w, m_playedPosition);
}

void LevelSelect::setPlayedLevel(i32 world, i32 position)
{
    m_playedWorld = world;
    m_playedPosition = position;
}

bool LevelSelect::isPlayedLevel(i32 w, i32 position) const
{
    return w >= 0 && w == m_playedWorld && position >= 0 && position == m_playedPosition
        && position < world(w).count;
}

const u8* LevelSelect::levelOfWorld(const LevelList& levels, i32 world, i32 n)
{
    if (n < 0)
        return nullptr;
    for (i32 r = 0; r < levels.levelRecordCount(); ++r) {
        const u8* record = levels.levelRecord(r);
        // n drops only on records of the wanted world, since the decrement is reached after the
        // chapter has matched.
        if (LevelList::recordChapter(record) == world && n-- == 0)
            return record;
    }
    return nullptr;
}

// The pointer lasts until the next refresh(), which clears and refills these lists.
const LevelSelect::WorldLevel* LevelSelect::levelOf(i32 world, i32 n) const
{
    if (world < 0 || world >= kWorldCount || n < 0 || static_cast<u64>(n) >= m_records[world].size())
        return nullptr;
    return &m_records[world][static_cast<u64>(n)];
}

const u8* LevelSelect::recordOf(i32 world, i32 n) const
{
    const WorldLevel* level = levelOf(world, n);
    return level ? level->record : nullptr;
}

void LevelSelect::clearEntities()
{
    for (EntityHandle& badge : m_badges)
        badge = {};
    m_markers.clear();
}

void LevelSelect::fileBadge(i32 levelNumber, EntityHandle badge)
{
    if (levelNumber >= 0 && levelNumber < kBadgeCount)
        m_badges[levelNumber] = badge;
}

EntityHandle LevelSelect::badge(i32 levelNumber) const
{
    return levelNumber >= 0 && levelNumber < kBadgeCount ? m_badges[levelNumber] : EntityHandle {};
}

void LevelSelect::addMarker(EntityHandle marker, World& world)
{
    OverlayLayer* layer = componentOf<OverlayLayer>(world, marker);
    Transform* transform = componentOf<Transform>(world, marker);
    if (!layer || !transform)
        return;
    // The marker must stand at its real place when added, as this is where repositionMarkers()
    // puts it back.
    layer->savedPosition = transform->position;
    m_markers.push_back(marker);
}

void LevelSelect::repositionMarkers(i32 selectedWorld, World& world) const
{
    for (EntityHandle marker : m_markers) {
        OverlayLayer* layer = validComponentOf<OverlayLayer>(world, marker);
        Transform* transform = validComponentOf<Transform>(world, marker);
        if (!layer || !transform)
            continue;
        if (layer->worldIndex == selectedWorld) {
            // Written on each call for the selected world, so a move made since the marker was
            // last parked is undone here.
            transform->position = layer->savedPosition;
        } else if (!isParked(transform->position)) {
            // Skipped for a marker already parked, or the parking place would overwrite the
            // position to return to.
            layer->savedPosition = transform->position;
            transform->position = Vector3 { kParkedCoordinate, kParkedCoordinate, kParkedCoordinate };
        }
    }
}

void LevelSelect::refreshButtons(const MenuPage& page, i32 selectedWorld, World& world, const ButtonServices& services)
{
    for (const EntityHandle entity : page.buttons) {
        if (!isValidEntity(world, entity))
            continue;
        MenuButton* button = componentOf<MenuButton>(world, entity);
        if (button && button->levelNumber != -1)
            refreshButton(entity, *button, selectedWorld, world, services);
    }
}

const char* LevelSelect::buttonText(i32 levelNumber) const
{
    return levelNumber >= 0 && levelNumber < kBadgeCount ? m_texts[levelNumber] : "";
}

// With all buttons simulated as active, the text stays a question mark and the badge is left
// alone.
void LevelSelect::refreshButton(
    EntityHandle entity, MenuButton& button, i32 selectedWorld, World& world, const ButtonServices& services)
{
    const i32 n = button.levelNumber;
    char text[12] = "?";
    if (Settings::Development.simulateAllMenuButtonsActive) {
        button.disabled = 0;
        if (services.hierarchy)
            services.hierarchy->setSubtreeActive(entity, true, world);
    } else {
        const LevelSelectWorld entry = this->world(selectedWorld);
        const bool exists = n >= 0 && n < entry.count;
        button.disabled = exists ? 0 : 1;
        if (services.hierarchy)
            services.hierarchy->setSubtreeActive(entity, exists, world);
        // A position the world does not have is hidden with its subtree, so its text and badge are
        // not written.
        if (!exists)
            return;
        // n counts from 0 and selectable from 1: a selectable of 3 opens 0, 1 and 2, labelled 1 to
        // 3. The level being played stays open regardless.
        const bool open = n < entry.selectable || isPlayedLevel(selectedWorld, n) || Settings::Development.unlockLevels;
        button.disabled = open ? 0 : 1;
        const WorldLevel* level = levelOf(selectedWorld, n);
        const i32 slot = level ? level->slot : -1;
        if (open)
            formatNumber(text, n + 1);
        else
            std::memcpy(text, "~", 2);
        // Key 0 hides the badge, which covers locked levels and those without a slot in the save.
        u64 key = 0;
        if (open && slot >= 0) {
            const ProgressRecord& progress = services.save->record;
            key = badgeKeyOfSlot(progress.deathScore[slot], progress.savedNibbles[slot], services.keys);
        }
        showBadge(n, key, world);
    }
    // Keeps a copy of the whole buffer for buttonText(), even when there is no text service.
    if (n >= 0 && n < kBadgeCount)
        std::memcpy(m_texts[n], text, sizeof text);
    if (services.text)
        services.text->setText(entity, text, world);
}

void LevelSelect::showBadge(i32 levelNumber, u64 key, World& world) const
{
    const EntityHandle badge = this->badge(levelNumber);
    if (!isValidEntity(world, badge))
        return;
    TextureOffset* offset = componentOf<TextureOffset>(world, badge);
    if (key != 0 && offset)
        selectTextureOffsetState(*offset, key);
    // Only the Renderable is switched, so a hidden badge keeps its entity and its last texture
    // state.
    world.setComponentEnabled(badge, Renderable::kType, key != 0);
}

} // namespace harmonize
