/*
 * Builds, for each steppable menu option, a list of values with parallel texts and an index of the
 * entry in force, and writes the chosen entry into the global Settings. Everything starts from
 * buildItems, which reads Settings and the display; worldStarted, followSettings and apply call it
 * again whenever stale reports that those sources moved on. A step in apply runs through
 * valueCount, steppedEntry and writeSetting, then posts a display event if needed, saves, and
 * refreshes the rows. The item lists, the interner indices and Settings are shared state, so the
 * lists must be current before a step or a row text uses them.
 */
#include "harmonize/systems/MenuOptions.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/TextRendererSystem.h"
#include "harmonize/systems/TransformHierarchySystem.h"
#include "harmonize/utils/AppEventQueue.h"

#include "quern/entity/World.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/platform/ErrorReporting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace harmonize {
namespace {

using quern::entity::EntityHandle;
using quern::entity::EntityState;
using quern::entity::World;
using quern::graphics::DisplayMode;

// The settings a step may change as they were before it, so that the display
// check can compare them with the new ones.
struct SettingsSnapshot {
    // The member initialisers copy the live settings, so the moment of construction decides what
    // counts as "before". It has to be built ahead of the first write it is meant to detect.
    GraphicsSettings graphics = Settings::Graphics;
    RendererSettings renderer = Settings::Renderer;

    // What only a new video mode or a rebuilt render pipeline can show.
    bool needsDisplayChange() const
    {
        // Stepping the refresh rate, brightness, a volume or the subtitles touches none of these
        // fields, so those steps ask for no display change.
        return renderer.frameWidth != Settings::Renderer.frameWidth
            || renderer.frameHeight != Settings::Renderer.frameHeight
            || graphics.fullscreen != Settings::Graphics.fullscreen || graphics.vsync != Settings::Graphics.vsync
            || graphics.multisamples != Settings::Graphics.multisamples
            || renderer.antiAliasEnabled != Settings::Renderer.antiAliasEnabled
            || renderer.quality != Settings::Renderer.quality;
    }
};

// A key the player sets from a row: his whatever its value (Settings::keep).
template <class T> void setForPlayer(T& key, T value)
{
    // The key must be the Settings member itself and not a copy, because keep is given its
    // address. T is deduced from both arguments, so the value needs the key's exact type; hence
    // the casts to i32 for the frame size.
    key = value;
    Settings::keep(&key);
}

// kOptionNone and kOptionControlsOverlay have no caption and end in the fatal error.
// refreshRowText filters out only kOptionNone, so a caption entity must not carry the overlay's
// type.
const char* caption(i32 type)
{
    switch (type) {
    case kOptionResolution:
        return "RESOLUTION";
    case kOptionRefreshRate:
        return "REFRESH RATE";
    case kOptionVsync:
        return "V-SYNC";
    case kOptionFullscreen:
        return "FULLSCREEN";
    case kOptionBrightness:
        return "BRIGHTNESS";
    case kOptionMusic:
        return "MUSIC";
    case kOptionEffects:
        return "SOUND EFFECTS";
    case kOptionJump:
        return "JUMP";
    case kOptionSuit:
        return "SUIT";
    case kOptionUp:
        return "UP";
    case kOptionDown:
        return "DOWN";
    case kOptionLeft:
        return "LEFT";
    case kOptionRight:
        return "RIGHT";
    case kOptionQuality:
        return "QUALITY";
    case kOptionAntiAliasing:
        return "ANTI ALIASING";
    case kOptionSubtitles:
        return "SUBTITLES";
    default:
        QUERN_FATAL("Unreachable code hit");
    }
}

// Relies on the numbering of MenuOptionType: 1 to 7 and 15 to 17 have values, while the types
// between are keys and the controls overlay. A new type placed inside either range is taken to
// have a value text.
bool showsValue(i32 type)
{
    return (type >= kOptionResolution && type <= kOptionEffects)
        || (type >= kOptionQuality && type <= kOptionSubtitles);
}

// These types go round from the last entry to the first; the other stepped types stop at the ends
// of their list.
bool wraps(i32 type)
{
    return type == kOptionResolution || type == kOptionRefreshRate || type == kOptionVsync || type == kOptionFullscreen
        || type == kOptionSubtitles;
}

// Some stored values sit one float above the round number, as the settings
// files of earlier versions hold them; nearest-entry matching keeps them.
f32 storedLevel(i32 level)
{
    // The 1000 only gives nextafter its direction, upwards: 30 becomes about 30.000002. The volume
    // lists stop at 100, so 120 matters to brightness alone.
    const f32 value = static_cast<f32>(level);
    return level == 30 || level == 60 || level == 120 ? std::nextafter(value, 1000.0f) : value;
}

// The strict comparison gives a tie to the earlier entry: with 0, 10, 20 and a setting of 15,
// entry 1 (10) wins. An empty list yields 0, so callers must check the count before indexing.
u64 nearestEntry(const std::vector<f32>& values, f32 setting)
{
    u64 best = 0;
    for (u64 i = 1; i < values.size(); ++i)
        if (std::fabs(values[i] - setting) < std::fabs(values[best] - setting))
            best = i;
    return best;
}

// A setting the list does not offer falls back to entry 0. This happens to v-sync when "off" is
// its only entry and the stored setting is on.
u64 entryOfByte(const std::vector<u8>& values, bool setting)
{
    const auto found = std::find(values.begin(), values.end(), setting ? 1 : 0);
    return found == values.end() ? 0 : static_cast<u64>(found - values.begin());
}

// The value list whose entries the type steps through.
u64 valueCount(const OptionItem& item, i32 type)
{
    // Must name the same list that writeSetting reads for the type, as the count returned here
    // bounds the entry used there. Types without steppable values, the key rows among them, are
    // fatal.
    switch (type) {
    case kOptionResolution:
        return item.pairs.size();
    case kOptionBrightness:
    case kOptionMusic:
    case kOptionEffects:
        return item.floats.size();
    case kOptionRefreshRate:
    case kOptionQuality:
    case kOptionAntiAliasing:
        return item.integers.size();
    case kOptionVsync:
    case kOptionFullscreen:
    case kOptionSubtitles:
        return item.bytes.size();
    default:
        QUERN_FATAL("Unreachable code hit");
    }
}

// Needs a count above zero, since count - 1 is unsigned and would wrap round. With three entries,
// next from 2 gives 0 when wrapping and 2 when not; previous from 0 gives 2 or 0. Any action other
// than next steps back.
u64 steppedEntry(u64 current, u64 count, i32 action, bool wrapping)
{
    if (action == kOptionActionNext)
        return current + 1 < count ? current + 1 : (wrapping ? 0 : count - 1);
    return current > 0 ? current - 1 : (wrapping ? count - 1 : 0);
}

void writeSetting(i32 type, const OptionItem& item, u64 entry)
{
    switch (type) {
    case kOptionResolution:
        // Width and height are written as a pair. The list holds them as floats, which carry pixel
        // sizes exactly, so the cast back loses nothing.
        setForPlayer(Settings::Renderer.frameWidth, static_cast<i32>(item.pairs[entry][0]));
        setForPlayer(Settings::Renderer.frameHeight, static_cast<i32>(item.pairs[entry][1]));
        break;
    case kOptionRefreshRate:
        setForPlayer(Settings::Graphics.displayFrequency, item.integers[entry]);
        break;
    case kOptionVsync:
        setForPlayer(Settings::Graphics.vsync, item.bytes[entry] != 0);
        break;
    case kOptionFullscreen:
        setForPlayer(Settings::Graphics.fullscreen, item.bytes[entry] != 0);
        break;
    case kOptionBrightness:
        setForPlayer(Settings::Graphics.brightness, item.floats[entry]);
        break;
    case kOptionMusic:
        setForPlayer(Settings::Audio.musicVolume, item.floats[entry]);
        break;
    case kOptionEffects:
        setForPlayer(Settings::Audio.effectsVolume, item.floats[entry]);
        break;
    case kOptionQuality:
        setForPlayer(Settings::Renderer.quality, item.integers[entry]);
        break;
    case kOptionAntiAliasing: {
        // One row drives two settings, and both are written each time so that FXAA and
        // multisampling exclude each other. Entry -1 gives no FXAA and 1 sample, 0 gives FXAA and
        // 1 sample, 3 gives no FXAA and 1 << 3 = 8 samples.
        const i32 k = item.integers[entry];
        setForPlayer(Settings::Renderer.antiAliasEnabled, k == 0);
        setForPlayer(Settings::Graphics.multisamples, k >= 1 ? 1 << k : 1);
        break;
    }
    case kOptionSubtitles:
        setForPlayer(Settings::Game.subtitles, item.bytes[entry] != 0);
        break;
    default:
        QUERN_FATAL("Unreachable code hit");
    }
}

bool isWidescreen(const DisplayMode& mode)
{
    // Integer division rounds down, so both directions are tried. 1366 x 768 passes the first test
    // only (1366 * 9 / 16 = 768), 1365 x 768 the second only (768 * 16 / 9 = 1365).
    return mode.height == mode.width * 9 / 16 || mode.width == mode.height * 16 / 9;
}

// Cuts the side that is too long and keeps the other fields of the mode. 1280 x 1024 is too tall
// (16384 > 11520) and becomes 1280 x 720; 2560 x 1080 is too wide and becomes 1920 x 1080.
DisplayMode widescreenCrop(const DisplayMode& mode)
{
    DisplayMode crop = mode;
    if (i64 { mode.height } * 16 > i64 { mode.width } * 9)
        crop.height = mode.width * 9 / 16;
    else
        crop.width = mode.height * 16 / 9;
    return crop;
}

// Both sides must differ by less than 10, so 9 matches and 10 does not. The list includes the mode
// the crop came from: 1360 x 768 crops to 1360 x 765 and matches its own source.
bool nearListedMode(const DisplayMode& crop, const DisplayMode* modes, u64 count)
{
    for (u64 i = 0; i < count; ++i)
        if (std::abs(modes[i].width - crop.width) < 10 && std::abs(modes[i].height - crop.height) < 10)
            return true;
    return false;
}

// The display set in the services takes precedence over the global one. If none is set there,
// Display::get() must return one, as its result is dereferenced at once.
quern::graphics::Display& displayOf(const AppContext& context)
{
    return context.services.display ? *context.services.display : *quern::graphics::Display::get();
}

} // namespace

std::vector<DisplayMode> narrowToWidescreen(const DisplayMode* modes, u64 count)
{
    std::vector<DisplayMode> out;
    for (u64 i = 0; i < count; ++i) {
        DisplayMode candidate = modes[i];
        if (!isWidescreen(candidate)) {
            candidate = widescreenCrop(candidate);
            if (nearListedMode(candidate, modes, count))
                continue;
        }
        // Different modes can crop to the same result: 1280 x 1024 and 1280 x 960 both give 1280 x
        // 720.
        if (std::find(out.begin(), out.end(), candidate) == out.end())
            out.push_back(candidate);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Not to be applied twice to one row: resolution becomes brightness, and brightness in turn
// becomes kOptionNone, which hides the row. Only the key types map to themselves.
i32 consoleOptionType(i32 type)
{
    switch (type) {
    case kOptionResolution:
        return kOptionBrightness;
    case kOptionVsync:
        return kOptionMusic;
    case kOptionFullscreen:
        return kOptionEffects;
    case kOptionQuality:
        return kOptionSubtitles;
    case kOptionJump:
    case kOptionSuit:
    case kOptionUp:
    case kOptionDown:
    case kOptionLeft:
    case kOptionRight:
        return type;
    default:
        return kOptionNone;
    }
}

// m_controls is declared last, so the items and the interner already exist when it receives this
// object. The items stay empty until the first buildItems.
MenuOptions::MenuOptions(AppContext& context)
    : m_context(&context)
    , m_controls(context, *this)
{
}

// Callers push the matching value right after the text, which keeps entry i of the texts and entry
// i of the value list together. The characters are interned, so a local buffer will do.
void MenuOptions::appendText(OptionItem& item, const char* text)
{
    item.texts.push_back(static_cast<u64>(m_texts.internIndex(text, std::strlen(text))));
}

// The lists are only ever appended to, so each item is emptied first. The interner is not, which
// leaves text indices handed out earlier usable.
void MenuOptions::buildItems()
{
    for (OptionItem& item : m_items)
        item = OptionItem {};
    const quern::graphics::Display& display = displayOf(*m_context);
    // Records the sources that stale compares against. Every build has to refresh this record, or
    // followSettings would rebuild on each tick.
    m_built = { Settings::readCount(), display.drawableWidth(), display.drawableHeight() };
    buildDisplayModes();

    for (i32 type : { kOptionVsync, kOptionFullscreen, kOptionSubtitles }) {
        OptionItem& item = m_items[type];
        // A window that cannot wait for the refresh never does, whatever the
        // setting says: "off" is all there is.
        if (type == kOptionVsync && !displayOf(*m_context).swapIntervalSupported()) {
            appendText(item, "off");
            item.bytes.push_back(0);
            continue;
        }
        appendText(item, "on");
        item.bytes.push_back(1);
        appendText(item, "off");
        item.bytes.push_back(0);
    }
    // The current entries can be looked up only now that the lists are filled.
    m_items[kOptionVsync].current = entryOfByte(m_items[kOptionVsync].bytes, Settings::Graphics.vsync);
    m_items[kOptionFullscreen].current = entryOfByte(m_items[kOptionFullscreen].bytes, Settings::Graphics.fullscreen);
    m_items[kOptionSubtitles].current = entryOfByte(m_items[kOptionSubtitles].bytes, Settings::Game.subtitles);

    OptionItem& brightness = m_items[kOptionBrightness];
    // Gives 21 entries from 0 to 200 percent. The padding to three digits keeps the texts equally
    // long: "  0%" up to "200%".
    for (i32 step = 0; step <= 20; ++step) {
        char text[8];
        std::snprintf(text, sizeof text, "%3d%%", step * 10);
        appendText(brightness, text);
        brightness.floats.push_back(storedLevel(step * 10));
    }
    brightness.current = nearestEntry(brightness.floats, Settings::Graphics.brightness);

    for (i32 type : { kOptionMusic, kOptionEffects }) {
        OptionItem& item = m_items[type];
        // Each text has exactly ten characters and the terminator, which fills the buffer of 11.
        // Three bars give "|||{{{{{{{" with the stored level for 30.
        for (i32 bars = 0; bars <= 10; ++bars) {
            char text[11];
            std::memset(text, '|', static_cast<size_t>(bars));
            std::memset(text + bars, '{', static_cast<size_t>(10 - bars));
            text[10] = '\0';
            appendText(item, text);
            item.floats.push_back(storedLevel(bars * 10));
        }
    }
    m_items[kOptionMusic].current = nearestEntry(m_items[kOptionMusic].floats, Settings::Audio.musicVolume);
    m_items[kOptionEffects].current = nearestEntry(m_items[kOptionEffects].floats, Settings::Audio.effectsVolume);

    OptionItem& quality = m_items[kOptionQuality];
    const char* const qualityTexts[] = { "ultra crap", "crappy", "normal" };
    // The offset of 2 links level, text and entry: level -2 is entry 0 and level 0 is entry 2. The
    // clamp after the loop uses the same offset, so a new level changes both.
    for (i32 level = -2; level <= 0; ++level) {
        appendText(quality, qualityTexts[level + 2]);
        quality.integers.push_back(level);
    }
    // The file is editable: a level outside the list shows its nearest end,
    // and the stored value stays until the player steps it.
    quality.current = static_cast<u64>(std::clamp<i64>(i64 { Settings::Renderer.quality } + 2, 0, 2));

    OptionItem& antiAliasing = m_items[kOptionAntiAliasing];
    appendText(antiAliasing, "off");
    antiAliasing.integers.push_back(-1);
    appendText(antiAliasing, "fxaa");
    antiAliasing.integers.push_back(0);
    // The literal entries depend on "off" and "fxaa" being pushed first, in this order. A matching
    // sample count in the loop below takes precedence over either.
    antiAliasing.current = Settings::Renderer.antiAliasEnabled ? 1 : 0;
    const u64 maxSamples = displayOf(*m_context).getCapabilities()->maxSamples;
    // With 8 samples at most, k runs 1, 2, 3 and offers 2x, 4x and 8x. The bound of 31 keeps 1 <<
    // k within a positive 32-bit integer.
    for (i32 k = 1; k < 31 && (u64 { 1 } << k) <= maxSamples; ++k) {
        // Row texts hold at most eight characters.
        char text[24];
        std::snprintf(text, sizeof text, "%dx msaa", 1 << k);
        // "2x msaa" and "16x msaa" fit unchanged; "128x msaa" would lose its last letter.
        text[8] = '\0';
        appendText(antiAliasing, text);
        antiAliasing.integers.push_back(k);
        // A stored sample count the device does not offer matches no entry, and the row stays on
        // "off" or "fxaa".
        if ((1 << k) == Settings::Graphics.multisamples)
            antiAliasing.current = antiAliasing.count() - 1;
    }

    // Key rows get a single placeholder in every list, so their item is never empty.
    // refreshRowText does not draw it, because showsValue leaves these types out.
    for (i32 type : { kOptionJump, kOptionSuit, kOptionUp, kOptionDown, kOptionLeft, kOptionRight }) {
        OptionItem& item = m_items[type];
        appendText(item, "<invalid>");
        item.pairs.push_back({ 0.0f, 0.0f });
        item.floats.push_back(0.0f);
        item.integers.push_back(0);
        item.bytes.push_back(0);
    }
}

void MenuOptions::buildDisplayModes()
{
    quern::graphics::Display& display = displayOf(*m_context);
    const quern::containers::Array& listed = display.getDisplayModes();
    std::vector<DisplayMode> modes = narrowToWidescreen(listed.dataAs<DisplayMode>(), listed.count());
    // The frame the game draws now is always on offer, whatever the display lists.
    const FrameSize frame = frameSizeFor(FrameSettings::fromSettings(), display.drawableWidth(), display.drawableHeight());
    i32 width = frame.width;
    i32 height = frame.height;
    // A frame that follows a window of the frame's shape is the window: the
    // whole-pixel division can leave it a pixel short of the window, and the
    // row would name a size that nothing has.
    if (Settings::Renderer.frameWidth == 0 && std::abs(display.drawableWidth() - width) <= 1
        && std::abs(display.drawableHeight() - height) <= 1) {
        width = display.drawableWidth();
        height = display.drawableHeight();
    } else if (Settings::Renderer.frameWidth == width && Settings::Renderer.frameHeight != 0
        && std::abs(Settings::Renderer.frameHeight - height) <= 1) {
        height = Settings::Renderer.frameHeight; // the size the player chose from this row
    }
    // Starts from the display's current mode to take over its refresh rate, so that rate is on
    // offer too if it is known.
    DisplayMode current = display.currentMode();
    current.width = width;
    current.height = height;
    modes.push_back(current);
    // The mode just added sits at the end, so the list is sorted again before the rows take their
    // order from it.
    std::sort(modes.begin(), modes.end());

    OptionItem& sizes = m_items[kOptionResolution];
    OptionItem& rates = m_items[kOptionRefreshRate];
    for (const DisplayMode& mode : modes) {
        char text[32];
        std::snprintf(text, sizeof text, "%d x %d", mode.width, mode.height);
        u64 index = static_cast<u64>(m_texts.internIndex(text, std::strlen(text)));
        // Equal texts share one interner index, so comparing indices removes duplicates. 1920 x
        // 1080 at 60 and at 144 hz gives one size and two rates.
        if (std::find(sizes.texts.begin(), sizes.texts.end(), index) == sizes.texts.end()) {
            sizes.texts.push_back(index);
            sizes.pairs.push_back({ static_cast<f32>(mode.width), static_cast<f32>(mode.height) });
            // The mode added above has exactly this size, so one entry always matches and the row
            // names the frame in use.
            if (mode.width == width && mode.height == height)
                sizes.current = sizes.count() - 1;
        }
        // A mode whose rate the display does not know is not a rate to offer.
        if (mode.refreshRate <= 0)
            continue;
        std::snprintf(text, sizeof text, "%d hz", mode.refreshRate);
        index = static_cast<u64>(m_texts.internIndex(text, std::strlen(text)));
        if (std::find(rates.texts.begin(), rates.texts.end(), index) == rates.texts.end()) {
            rates.texts.push_back(index);
            rates.integers.push_back(mode.refreshRate);
            // If the stored rate is not listed, current stays 0 and the row shows the first rate.
            if (mode.refreshRate == Settings::Graphics.displayFrequency)
                rates.current = rates.count() - 1;
        }
    }
    // No rate known at all: the display picks its own, and the row says so.
    if (rates.texts.empty()) {
        // The entry's value is the stored frequency itself, so stepping this single entry writes
        // back what was there.
        appendText(rates, "auto");
        rates.integers.push_back(Settings::Graphics.displayFrequency);
    }
}

void MenuOptions::worldStarted(World& world)
{
    // Cleared first, so a world without an overlay row does not keep the handle found in an
    // earlier one.
    m_controlsOverlay = {};
    const bool consoleLayout = !Settings::Menu.showPCOptions;
    std::vector<EntityHandle> hidden;
    for (u64 i = 0; i < world.getSlotCount(); ++i) {
        if (world.getState(i) == EntityState::Free)
            continue;
        const quern::entity::ComponentMask enabled = world.getEnabledMask(i);
        if (enabled.test(MenuOptionRow::kType)) {
            auto& row = *static_cast<MenuOptionRow*>(world.getComponent(i, MenuOptionRow::kType));
            // Has to come before the remap, which turns the overlay's type into kOptionNone and
            // would make it unrecognisable. In the console layout the overlay row is therefore
            // remembered and also hidden.
            if (row.optionType == kOptionControlsOverlay)
                m_controlsOverlay = entityAt(world, i);
            if (consoleLayout) {
                row.optionType = consoleOptionType(row.optionType);
                if (row.optionType == kOptionNone)
                    hidden.push_back(entityAt(world, i));
            }
        }
        // Rows and the options under them are separate components, and both need the same remap;
        // otherwise a row would step or caption a different setting than its own type says.
        if (consoleLayout && enabled.test(MenuOption::kType)) {
            auto& option = *static_cast<MenuOption*>(world.getComponent(i, MenuOption::kType));
            option.optionType = consoleOptionType(option.optionType);
        }
    }
    // Hidden after the remap, which reads the enabled components of every
    // entity, the subtrees of hidden rows included.
    for (const EntityHandle row : hidden) {
        if (world.getComponentMask(row.index()).test(MenuButton::kType))
            static_cast<MenuButton*>(world.getComponent(row.index(), MenuButton::kType))->disabled = 1;
        // The transform hierarchy switches off the row with everything below it; without one, only
        // the row's own entity is deactivated.
        if (m_context->transformHierarchy)
            m_context->transformHierarchy->setSubtreeActive(row, false, world);
        else
            world.deactivateEntity(row);
    }
    // The items must be current before the rows take their texts from them.
    if (stale())
        buildItems();
    refreshRows(world);
}

// The drawable size counts because the resolution row is derived from it. A step in apply needs no
// rebuild of its own, as it moves the entry and the setting together.
bool MenuOptions::stale() const
{
    const quern::graphics::Display& display = displayOf(*m_context);
    return m_built.reads != Settings::readCount() || m_built.drawableWidth != display.drawableWidth()
        || m_built.drawableHeight != display.drawableHeight();
}

void MenuOptions::followSettings(World& world)
{
    if (!stale())
        return;
    buildItems();
    refreshRows(world);
}

void MenuOptions::apply(World& world, const MenuOption& option)
{
    const i32 action = option.action;
    // Actions 4 to 8 pass this check and change no setting, yet still reach the save and the
    // refresh below.
    if (action < kOptionActionNext || action > kOptionActionDefaultControls)
        QUERN_FATAL("Unreachable code hit");

    // A file not read yet is read before the change is made over it; the
    // rows then step from what it gave, as from any read made elsewhere.
    if (m_context->services.userFiles)
        Settings::readIfUnread(*m_context->services.userFiles);
    if (stale())
        buildItems();
    // Taken after the file is read; otherwise values that came from the file would look like the
    // player's change and ask for a new display mode.
    const SettingsSnapshot before;
    if (action == kOptionActionNext || action == kOptionActionPrevious) {
        const i32 type = option.optionType;
        // The clamp only keeps the array index in range. valueCount still gets the type as it was
        // and stops on one that cannot be stepped.
        OptionItem& item = m_items[std::clamp(type, 0, kOptionTypeCount - 1)];
        const u64 count = valueCount(item, type);
        // Guards the count - 1 below and the indexing in writeSetting against an empty list.
        if (count != 0) {
            item.current = steppedEntry(std::min(item.current, count - 1), count, action, wraps(type));
            writeSetting(type, item, item.current);
        }
    } else if (action == kOptionActionRebind) {
        m_controls.startRebinding(option.optionType);
    } else if (action == kOptionActionDefaultControls) {
        m_controls.restoreDefaults();
    }

    // 7 and 8 never ask for a display change.
    if (action != 7 && action != 8 && before.needsDisplayChange()) {
        // The event's flag is 1 only if fullscreen was toggled; a change of size, v-sync, samples,
        // FXAA or quality alone sends 0. The event queue must be set here, as it is used without a
        // null test.
        const ChangeDisplayResolutionEvent event { static_cast<u8>(
            before.graphics.fullscreen != Settings::Graphics.fullscreen ? 1 : 0) };
        m_context->services.appEventQueue->postChangeDisplayResolution(event);
    }
    // Without user files the change applies in memory only.
    if (m_context->services.userFiles)
        Settings::save(*m_context->services.userFiles);
    // Refreshes all rows and not just the one used, since restoring the default controls is not
    // tied to a single row and several entities may show one option.
    refreshRows(world);
}

// The type indexes the array directly and must lie between 0 and kOptionTypeCount - 1. kOptionNone
// and kOptionControlsOverlay have empty items and give null.
const char* MenuOptions::currentText(i32 type) const
{
    const OptionItem& item = m_items[type];
    if (item.texts.empty())
        return nullptr;
    return m_texts.text(item.texts[std::min(item.current, item.count() - 1)]);
}

void MenuOptions::refreshRowText(World& world, EntityHandle entity)
{
    // The handle is checked first, because the index of an entity that is gone may not belong to
    // it any more.
    if (!world.isValid(entity) || !world.getComponentMask(entity.index()).test(MenuOption::kType))
        return;
    const auto& option = *static_cast<const MenuOption*>(world.getComponent(entity.index(), MenuOption::kType));
    if (option.optionType == kOptionNone || !m_context->textRenderer)
        return;
    // Only the value and caption actions own a text; entities that step, rebind or restore
    // defaults are left as they are.
    if (option.action == kOptionActionValueText) {
        if (option.optionType < kOptionTypeCount && showsValue(option.optionType))
            if (const char* text = currentText(option.optionType))
                m_context->textRenderer->setText(entity, text, world);
    } else if (option.action == kOptionActionCaption) {
        m_context->textRenderer->setText(entity, caption(option.optionType), world);
    }
}

// Walks every slot in use, so its cost grows with the world. That is why followSettings calls it
// only after a rebuild and not on each tick.
void MenuOptions::refreshRows(World& world)
{
    for (u64 i = 0; i < world.getSlotCount(); ++i)
        if (world.getState(i) != EntityState::Free)
            refreshRowText(world, entityAt(world, i));
}

} // namespace harmonize
