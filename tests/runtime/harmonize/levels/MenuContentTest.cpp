// The demo's front end holds together as the menu reads it: the pages own
// their buttons and the buttons' neighbours, every state a button plays finds
// a clip on each of its targets, the option rows cover the settings and the
// bindings with their arrows and values, the level buttons carry their
// badges, and every level with a goal has a statistics board.

#include "DemoContent.h"

#include "harmonize/components/ComponentTypes.h"
#include "harmonize/components/Components.h"
#include "harmonize/levels/LevelList.h"

#include "quern/animate/KeyframeAnimation.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/assets/BlobDepot.h"
#include "quern/assets/DepotSource.h"
#include "quern/containers/Array.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldFile.h"
#include "quern/serialize/PODUtility.h"
#include "quern/strings/Hashes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace harmonize;
using harmonize::testing::assetId;
using quern::u64;

namespace {

// Clip and state names are stored in the records as hashes. The same function and seed must be
// used here, or no key would match. The terminator is not hashed.
u64 nameKey(const char* text)
{
    return quern::strings::murmurHash64A(text, std::strlen(text), quern::strings::kInternerSeed);
}

class MenuContent : public harmonize::testing::DemoContentSuite<MenuContent> {
protected:
    // The name keys of the clips an Animation lists, read from the clips' assets.
    // The clip ids of a record, copied one by one: records are packed, so an
    // id may sit where no u64 reference or pointer may point.
    static std::vector<u64> clipsOf(const Animation& animation)
    {
        std::vector<u64> clips;
        // The count comes from the array's size, so it follows a change of the record. Unused
        // entries come through as 0 and callers must skip them.
        for (u64 i = 0; i < sizeof animation.clips / sizeof(u64); ++i) {
            const u64 clip = animation.clips[i];
            clips.push_back(clip);
        }
        return clips;
    }

    // A record lists clips by asset id, while buttons ask for them by name. Each clip is therefore
    // opened and its stored name hashed, which gives keys that can be compared with a button's.
    static std::set<u64> clipNames(const Animation& animation)
    {
        std::set<u64> names;
        for (u64 clip : clipsOf(animation)) {
            // 0 marks an unused entry, and there is no asset to open for it.
            if (clip == 0)
                continue;
            quern::assets::DepotSource source(*s_depot, s_depot->open(clip), true);
            quern::animate::KeyframeAnimation read;
            quern::animate::readKeyframeAnimation(source, quern::serialize::selectPODToken(source), read);
            names.insert(nameKey(read.name));
        }
        return names;
    }

    // The worlds the level list puts its levels in.
    static std::set<int> listWorlds()
    {
        quern::assets::DepotSource source(*s_depot, s_depot->open(assetId("levels/list")), true);
        std::vector<quern::u8> bytes(source.size());
        source.read(bytes.data(), bytes.size());
        LevelList levels;
        std::string error;
        // The ASSERT macros return without a value, so they cannot stand in a function that
        // returns a set. A parse error is recorded here and the function carries on.
        EXPECT_TRUE(levels.parse(bytes.data(), bytes.size(), &error)) << error;
        // A set, because several levels may share one world and the callers want each world once.
        std::set<int> worlds;
        for (int r = 0; r < levels.levelRecordCount(); ++r)
            worlds.insert(LevelList::recordChapter(levels.levelRecord(r)));
        return worlds;
    }

    static std::set<u64> dependencies(const char* level)
    {
        // The array knows its elements by size and alignment alone, so the type read by at<u64>
        // must match the one given here.
        quern::containers::Array found(sizeof(u64), alignof(u64));
        s_database->collectDependencies(assetId(level), found);
        std::set<u64> ids;
        for (u64 d = 0; d < found.count(); ++d)
            ids.insert(found.at<u64>(d));
        return ids;
    }
};

// A level loaded from the depot and started, with lookups that answer missing things by an empty
// handle or a null pointer. The tests inspect it as it stands after start() and never advance it.
struct Level {
    Level(quern::assets::Depot& depot, const char* name)
    {
        quern::assets::DepotSource source(depot, depot.open(assetId(name)), true);
        quern::entity::loadWorld(source, quern::serialize::selectPODToken(source), world, 16, nullptr, name);
        world.start();
    }

    // Turns a bare slot number into a handle with the slot's current generation. Fields that store
    // a slot, such as the rig's background, go through here before get can take them.
    EntityHandle handle(u64 slot) const
    {
        return EntityHandle::make(static_cast<quern::u16>(slot), world.getGeneration(slot));
    }
    std::vector<EntityHandle> with(quern::u32 type)
    {
        std::vector<EntityHandle> found;
        // Generation 0 marks a slot without an entity, so its mask is not looked at. The result is
        // in slot order.
        for (u64 i = 0; i < world.getSlotCount(); ++i)
            if (world.getGeneration(i) != 0 && world.getComponentMask(i).test(type))
                found.push_back(handle(i));
        return found;
    }
    // Returns null for an empty handle as well as for an entity without the record, so callers can
    // pass a neighbour or a parent without checking it first. The lookup goes by slot and does not
    // compare generations, so the handle must belong to this level.
    template <class Record> Record* get(EntityHandle entity)
    {
        if (!isSomeEntity(entity) || !world.getComponentMask(entity.index()).test(Record::kType))
            return nullptr;
        return static_cast<Record*>(world.getComponent(entity.index(), Record::kType));
    }
    // An entity without a Transform counts as having no parent, which ends any walk up the chain.
    EntityHandle parentOf(EntityHandle entity)
    {
        const Transform* transform = get<Transform>(entity);
        return transform ? transform->parent : EntityHandle {};
    }
    // The nearest entity up the chain, the entity itself first, with a MenuPage.
    EntityHandle pageOf(EntityHandle entity)
    {
        for (EntityHandle e = entity; isSomeEntity(e); e = parentOf(e))
            if (get<MenuPage>(e))
                return e;
        return {};
    }
    // Used in failure messages, where an empty handle may well turn up, so it gets a word of its
    // own instead of a lookup.
    std::string name(EntityHandle entity) const { return isSomeEntity(entity) ? world.getEntityName(entity) : "none"; }

    quern::entity::World world;
};

TEST_F(MenuContent, PagesOwnTheirButtonsAndTheNeighboursStayOnThePage)
{
    Level menu(*s_depot, "levels/menu");
    // A multiset keeps duplicates: two pages with the same id and world would fail the comparison
    // at the end, where a set would hide the second.
    std::multiset<std::pair<int, int>> pages;
    for (EntityHandle page : menu.with(MenuPage::kType)) {
        SCOPED_TRACE(menu.name(page));
        const MenuPage& record = *menu.get<MenuPage>(page);
        pages.insert({ record.pageId, record.worldIndex });
        // ASSERT, because a page without a default button makes the rest of its checks pointless.
        ASSERT_NE(menu.get<MenuButton>(record.buttons[0]), nullptr) << "a page needs its default button";
        // Only the start page is in view before the menu moves any.
        const quern::math::Vector3& at = menu.get<Transform>(page)->position;
        EXPECT_EQ(at.x, record.pageId == 1 ? 0.0f : -666.0f);
        std::set<int> levels;
        for (EntityHandle button : record.buttons) {
            // The list has a fixed length, and entries a page does not use are empty handles.
            if (!isSomeEntity(button))
                continue;
            SCOPED_TRACE(menu.name(button));
            const MenuButton* b = menu.get<MenuButton>(button);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(menu.pageOf(button), page);
            // A neighbour may be missing, but one that is named must be a button of the same page,
            // or moving the selection would leave the page in view.
            for (EntityHandle next : { b->neighbourUp, b->neighbourDown, b->neighbourLeft, b->neighbourRight }) {
                if (!isSomeEntity(next))
                    continue;
                EXPECT_NE(menu.get<MenuButton>(next), nullptr) << menu.name(next);
                EXPECT_EQ(menu.pageOf(next), page) << menu.name(next);
            }
            EXPECT_GE(b->transaction, 0);
            EXPECT_LE(b->transaction, 11);
            // -1 stands for no level, since 0 is a real level number. A button that carries a
            // level must sit on page 4 and have transaction 1.
            if (b->levelNumber != -1) {
                EXPECT_EQ(record.pageId, 4);
                EXPECT_EQ(b->transaction, 1);
                levels.insert(b->levelNumber);
            }
        }
        if (record.pageId == 4) {
            // Compared as a whole, so a gap and an extra number both fail. Two buttons for the
            // same level would not show here.
            EXPECT_EQ(levels, (std::set<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
        }
    }
    // A world-select page for each world of the level list, and a marker
    // naming it: the menu over any level opens its world's list, whose Back
    // leads there.
    std::multiset<std::pair<int, int>> expected { { 1, -1 }, { 4, -1 }, { 5, -1 }, { 6, -1 }, { 12, -1 } };
    // Filled once per world. With worlds 1 and 2 in the list, the pages {3, 1} and {3, 2} join the
    // five fixed ones, and the markers must be exactly 1 and 2.
    std::multiset<int> markers;
    for (const int world : listWorlds()) {
        expected.insert({ 3, world });
        markers.insert(world);
    }
    EXPECT_EQ(pages, expected);
    std::multiset<int> marked;
    for (EntityHandle marker : menu.with(OverlayLayer::kType))
        marked.insert(menu.get<OverlayLayer>(marker)->worldIndex);
    // Both sides are multisets, so a world with two markers fails as surely as a world with none.
    EXPECT_EQ(marked, markers);
}

TEST_F(MenuContent, EveryStateAButtonPlaysFindsAClipOnEachTarget)
{
    Level menu(*s_depot, "levels/menu");
    const std::set<u64> preloaded = dependencies("levels/menu");
    // Filled for the whole menu before any button is looked at, because a button's targets may be
    // in any slot. It also saves reading a clip's asset again for each button that plays it.
    std::map<u64, std::set<u64>> names; // by slot
    for (EntityHandle e : menu.with(Animation::kType)) {
        const Animation& animation = *menu.get<Animation>(e);
        for (u64 clip : clipsOf(animation)) {
            if (clip != 0) {
                EXPECT_TRUE(preloaded.count(clip)) << menu.name(e) << ": clip not preloaded";
            }
        }
        names[e.index()] = clipNames(animation);
    }
    // The count comes first so that operator[] does not add an empty entry for a target without an
    // Animation. Such a target has no clip at all, and the answer is false.
    auto has
        = [&](EntityHandle target, u64 key) { return names.count(target.index()) && names[target.index()].count(key); };

    const std::vector<EntityHandle> buttons = menu.with(MenuButton::kType);
    // Without this, a menu that lost its buttons would pass, as the loop below would have nothing
    // to check.
    ASSERT_FALSE(buttons.empty());
    for (EntityHandle button : buttons) {
        SCOPED_TRACE(menu.name(button));
        const MenuButton& b = *menu.get<MenuButton>(button);
        if (b.disabled != 0)
            continue;
        // A world button's first target plays only the locked or selected clip.
        u64 targets = 0;
        // For a world button the walk starts at 1, so its first target is neither held to the
        // three common clips nor counted. That target has its own checks after the loop.
        for (u64 t = b.worldButton != 0 ? 1 : 0; t < 8; ++t) {
            const EntityHandle target = b.targets[t];
            if (!isSomeEntity(target))
                continue;
            ++targets;
            SCOPED_TRACE(menu.name(target));
            for (u64 key : { b.selectedClip, b.deselectedClip, b.activatedClip })
                EXPECT_TRUE(has(target, key));
        }
        // An ordinary button needs two targets in total; a world button needs two besides its
        // first.
        EXPECT_GE(targets, 2u);
        if (b.worldButton != 0) {
            EXPECT_TRUE(has(b.targets[0], b.lockedClip));
            EXPECT_TRUE(has(b.targets[0], b.selectedClip));
        }
    }

    const std::vector<EntityHandle> rigs = menu.with(MenuTransitionRig::kType);
    // ASSERT guards rigs[0] below and also rules out a second rig.
    ASSERT_EQ(rigs.size(), 1u);
    const MenuTransitionRig& rig = *menu.get<MenuTransitionRig>(rigs[0]);
    EXPECT_NE(menu.get<Renderer>(menu.handle(rig.background)), nullptr);
    // Empty entries are not skipped here as they are for buttons: the rig must fill its whole
    // list, and each entry needs the three clips.
    for (EntityHandle animated : rig.animated) {
        SCOPED_TRACE(menu.name(animated));
        for (u64 key : { rig.openClip, rig.closingClip, rig.reopenedClip })
            EXPECT_TRUE(has(animated, key));
    }

    // The row of option type 10 plays the controls overlay. Its two clips are looked up by name
    // because no field of the row holds their keys.
    EntityHandle overlay;
    for (EntityHandle row : menu.with(MenuOptionRow::kType))
        if (menu.get<MenuOptionRow>(row)->optionType == 10)
            overlay = row;
    ASSERT_TRUE(isSomeEntity(overlay));
    EXPECT_TRUE(has(overlay, nameKey("controlsOverlayShow")));
    EXPECT_TRUE(has(overlay, nameKey("controlsOverlayHide")));
}

TEST_F(MenuContent, OptionRowsCoverTheSettingsAndBindingsWithArrowsAndValues)
{
    Level menu(*s_depot, "levels/menu");
    std::map<int, std::set<int>> rowsByPage;
    // Counted in a pass of its own, since a value label may come before or after its row in slot
    // order and the second pass needs the final counts.
    std::map<int, int> valueLabels; // option type -> count
    for (EntityHandle e : menu.with(MenuOption::kType)) {
        const MenuOption& option = *menu.get<MenuOption>(e);
        if (option.action == 4) {
            ++valueLabels[option.optionType];
            EXPECT_NE(menu.get<TextLabel>(e), nullptr) << menu.name(e);
        }
    }
    for (EntityHandle row : menu.with(MenuOptionRow::kType)) {
        SCOPED_TRACE(menu.name(row));
        const int type = menu.get<MenuOptionRow>(row)->optionType;
        // Type 10 is the overlay's row, checked in the test above. Leaving it out here is why 10
        // is missing from the binding types expected at the end.
        if (type == 10)
            continue;
        rowsByPage[menu.get<MenuPage>(menu.pageOf(row))->pageId].insert(type);
        const MenuButton& button = *menu.get<MenuButton>(row);
        // Types 8 to 14 are the bindings, which have no arrows and no value label of their own.
        // They need action 3 and skip the checks for settings.
        if (type >= 8 && type <= 14) {
            EXPECT_EQ(menu.get<MenuOption>(row)->action, 3);
            continue;
        }
        // A setting: its caption on the row, its value beside it, and the
        // arrows that step it as its left and right neighbours.
        EXPECT_EQ(menu.get<MenuOption>(row)->action, 5);
        EXPECT_NE(menu.get<TextLabel>(row), nullptr);
        // Exactly one: with none the value would not show, and with two it would show twice.
        EXPECT_EQ(valueLabels[type], 1);
        EXPECT_NE(button.hasValueArrows, 0);
        // Pairs each side with the action its arrow must have: 2 on the left, 1 on the right.
        // Swapped arrows would fail even though both exist.
        const struct {
            EntityHandle arrow;
            int action;
        } arrows[] = { { button.neighbourLeft, 2 }, { button.neighbourRight, 1 } };
        for (const auto& a : arrows) {
            const MenuOption* option = menu.get<MenuOption>(a.arrow);
            ASSERT_NE(option, nullptr);
            EXPECT_EQ(option->action, a.action);
            // The arrow must step the option of the row it stands beside, not that of another row.
            EXPECT_EQ(option->optionType, type);
            EXPECT_NE(menu.get<MenuButton>(a.arrow), nullptr);
        }
    }
    // The settings are 1 to 7 and 15 to 17 on page 5, the bindings 8 to 14 without 10 on page 6. A
    // row on the wrong page fails both comparisons.
    EXPECT_EQ(rowsByPage[5], (std::set<int> { 1, 2, 3, 4, 5, 6, 7, 15, 16, 17 }));
    EXPECT_EQ(rowsByPage[6], (std::set<int> { 8, 9, 11, 12, 13, 14 }));

    // Counts the entities that have action 9 and are also buttons; the menu must have exactly one
    // that can be pressed.
    int restore = 0;
    for (EntityHandle e : menu.with(MenuOption::kType))
        restore += menu.get<MenuOption>(e)->action == 9 && menu.get<MenuButton>(e) ? 1 : 0;
    EXPECT_EQ(restore, 1);
}

// The menu writes the start and quit captions into the label below the button
// of transaction 1 or 7: exactly one of each may exist, or one would be
// written and another shown.
TEST_F(MenuContent, OneCaptionBelowTheStartAndTheQuitButton)
{
    Level menu(*s_depot, "levels/menu");
    std::map<int, std::vector<std::string>> captions;
    for (EntityHandle label : menu.with(TextLabel::kType)) {
        // Looks at the direct parent alone. A label at the top of the hierarchy has an empty
        // parent handle, for which get returns null.
        const MenuButton* parent = menu.get<MenuButton>(menu.parentOf(label));
        if (parent && (parent->transaction == 1 || parent->transaction == 7))
            captions[parent->transaction].push_back(menu.name(label));
    }
    // The whole list is compared, so a second label fails as well as a wrong name. Level buttons
    // have transaction 1 too, so a text label placed directly below one of them would also end up
    // in this list.
    EXPECT_EQ(captions[1], std::vector<std::string> { "mainStartCaption" });
    EXPECT_EQ(captions[7], std::vector<std::string> { "mainQuitCaption" });
}

TEST_F(MenuContent, LevelButtonsCarryAHiddenBadgeOfTwoStates)
{
    Level menu(*s_depot, "levels/menu");
    std::set<int> badged;
    // Any entity with a TextureOffset is taken for a badge, so using that component elsewhere in
    // the menu would fail the parent check below.
    for (EntityHandle badge : menu.with(TextureOffset::kType)) {
        SCOPED_TRACE(menu.name(badge));
        const MenuButton* button = menu.get<MenuButton>(menu.parentOf(badge));
        ASSERT_NE(button, nullptr);
        // insert reports false when the number is already there, which catches two badges on
        // buttons of the same level.
        EXPECT_TRUE(badged.insert(button->levelNumber).second);
        const TextureOffset& offsets = *menu.get<TextureOffset>(badge);
        // The record keeps its states as parallel arrays of keys and values. The map lets them
        // stand in any order.
        std::map<u64, float> states;
        for (int i = 0; i < 6; ++i)
            states[offsets.stateKeys[i]] = offsets.stateValues[i];
        // These two checks must come before the comparison, since operator[] would add a missing
        // state with the value 0 and hide the gap.
        ASSERT_TRUE(states.count(nameKey("neverdied")));
        ASSERT_TRUE(states.count(nameKey("collectibles")));
        // With equal offsets both states would show the same part of the texture.
        EXPECT_NE(states[nameKey("neverdied")], states[nameKey("collectibles")]);
        ASSERT_NE(menu.get<StartHidden>(badge), nullptr);
        EXPECT_NE(menu.get<StartHidden>(badge)->hidden, 0);
        EXPECT_NE(menu.get<Renderer>(badge), nullptr);
    }
    // The same eight numbers that the level page's buttons carry, so no level button is left
    // without a badge.
    EXPECT_EQ(badged, (std::set<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
}

TEST_F(MenuContent, EveryLevelWithAGoalHasAStatisticsBoard)
{
    // The levels are named here by hand; a new one is not checked until it is added.
    for (const char* name : { "levels/start", "levels/playground", "levels/cliffs", "levels/caverns", "levels/final",
             "levels/rules", "levels/moves", "levels/hazards", "levels/hud" }) {
        SCOPED_TRACE(name);
        Level level(*s_depot, name);
        const std::vector<EntityHandle> boards = level.with(LevelStatisticsDisplay::kType);
        // A goal either stops the player at a LevelGoal or starts the closing
        // scene, which counts the run up on the same board.
        if (level.with(LevelGoal::kType).empty() && level.with(CutsceneTrigger::kType).empty()) {
            EXPECT_TRUE(boards.empty());
            continue;
        }
        ASSERT_EQ(boards.size(), 1u);
        const LevelStatisticsDisplay& board = *level.get<LevelStatisticsDisplay>(boards[0]);
        const std::set<u64> preloaded = dependencies(name);
        for (EntityHandle text : { board.collectiblesText, board.deathsText, board.timeText, board.rankText }) {
            SCOPED_TRACE(level.name(text));
            const TextLabel* label = level.get<TextLabel>(text);
            ASSERT_NE(label, nullptr);
            // Copied out because the field is packed and count takes its argument by reference;
            // the material below is treated the same way.
            const u64 font = label->font;
            EXPECT_TRUE(preloaded.count(font));
            ASSERT_NE(level.get<Renderer>(text), nullptr);
            const u64 material = level.get<Renderer>(text)->material;
            EXPECT_TRUE(preloaded.count(material));
        }
        // The rank's parent is hidden until a rank comes: it must hold the
        // rank alone, not the board's other texts.
        const EntityHandle rankPanel = level.parentOf(board.rankText);
        ASSERT_TRUE(isSomeEntity(rankPanel));
        // If the rank hung directly from the board, hiding its parent would hide the whole board.
        EXPECT_NE(rankPanel, boards[0]);
        // Walks from each of the other texts up to the root, so a text nested several levels below
        // the rank's panel is found too.
        for (EntityHandle text : { board.collectiblesText, board.deathsText, board.timeText })
            for (EntityHandle e = text; isSomeEntity(e); e = level.parentOf(e))
                EXPECT_NE(e, rankPanel) << level.name(text);
    }
}

} // namespace
