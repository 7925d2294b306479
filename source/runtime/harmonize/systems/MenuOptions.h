#pragma once
// The options rows of the menu: one item per option type with the values the
// player can step through and their texts, stepping straight into the
// settings, saving them, asking for a display change when a display setting
// changed, and the texts the rows show. The key rebinding is handed to the
// controls handler.
//
// Runs in the front-end world's update task; the value texts live in an
// interner of the options' own, so a row's text stays valid for the world's
// lifetime.

#include "harmonize/systems/ControlsMenuInputHandler.h"
#include "quern/Types.h"
#include "quern/entity/EntityHandle.h"
#include "quern/graphics/DisplayMode.h"
#include "quern/strings/StringInterner.h"

#include <array>
#include <vector>

namespace quern::entity {
class World;
}

namespace harmonize {

using quern::f32;
using quern::i32;
using quern::u32;
using quern::u64;
using quern::u8;

struct AppContext;
struct MenuOption;

enum MenuOptionType : i32 {
    kOptionNone = 0,
    kOptionResolution = 1,
    kOptionRefreshRate = 2,
    kOptionVsync = 3,
    kOptionFullscreen = 4,
    kOptionBrightness = 5,
    kOptionMusic = 6,
    kOptionEffects = 7,
    kOptionJump = 8,
    kOptionSuit = 9,
    kOptionControlsOverlay = 10,
    kOptionUp = 11,
    kOptionDown = 12,
    kOptionLeft = 13,
    kOptionRight = 14,
    kOptionQuality = 15,
    kOptionAntiAliasing = 16,
    kOptionSubtitles = 17,
    kOptionTypeCount = 18,
};

enum MenuOptionAction : i32 {
    kOptionActionNext = 1,
    kOptionActionPrevious = 2,
    kOptionActionRebind = 3,
    kOptionActionValueText = 4,
    kOptionActionCaption = 5,
    // 6 to 8 change nothing; 7 and 8 skip the display check as well.
    kOptionActionDefaultControls = 9,
};

// The selectable values of one option type; only the list of the type's
// value kind is filled. Texts are indices into the options' interner.
struct OptionItem {
    std::vector<u64> texts;
    std::vector<std::array<f32, 2>> pairs;
    std::vector<f32> floats;
    std::vector<i32> integers;
    std::vector<u8> bytes;
    u64 current = 0;

    u64 count() const { return texts.size(); }
};

// The display's modes cut to 16:9: modes already 16:9 stay, the others are
// cropped to their widest 16:9 part unless a listed mode lies within 10
// pixels of the crop; no duplicates, in display-mode order.
std::vector<quern::graphics::DisplayMode> narrowToWidescreen(const quern::graphics::DisplayMode* modes, u64 count);

// The option type a row shows in the console layout (no display options);
// 0 hides the row.
i32 consoleOptionType(i32 type);

class MenuOptions {
public:
    explicit MenuOptions(AppContext& context);
    MenuOptions(const MenuOptions&) = delete;
    MenuOptions& operator=(const MenuOptions&) = delete;

    // Fills every item from the display's modes, the settings and the
    // device's sample count (the menu's attach).
    void buildItems();
    // Remembers the controls overlay, applies the console layout when the PC
    // options are off, and shows every row's text.
    void worldStarted(quern::entity::World& world);
    // The menu's tick: the items are built again, and the rows show them,
    // when the settings file was read or the window took another size since
    // they were built, wherever that happened (a resize, a key bound): the
    // rows show what the player has and a step goes from there.
    void followSettings(quern::entity::World& world);
    // Runs a row's action on the settings and saves them.
    void apply(quern::entity::World& world, const MenuOption& option);
    void refreshRowText(quern::entity::World& world, quern::entity::EntityHandle entity);
    void refreshRows(quern::entity::World& world);

    quern::entity::EntityHandle controlsOverlay() const { return m_controlsOverlay; }
    ControlsMenuInputHandler& controls() { return m_controls; }

    const OptionItem& item(i32 type) const { return m_items[type]; }
    const char* text(u64 index) const { return m_texts.text(index); }
    // The text of the item's current entry, clamped to its list; null for an
    // empty list.
    const char* currentText(i32 type) const;

private:
    // What the items were built from.
    struct BuiltFrom {
        u32 reads = 0; // Settings::readCount
        i32 drawableWidth = 0;
        i32 drawableHeight = 0;
    };

    void buildDisplayModes();
    void appendText(OptionItem& item, const char* text);
    bool stale() const;

    AppContext* m_context;
    BuiltFrom m_built;
    OptionItem m_items[kOptionTypeCount];
    quern::strings::StringInterner m_texts;
    quern::entity::EntityHandle m_controlsOverlay;
    ControlsMenuInputHandler m_controls;
};

} // namespace harmonize
