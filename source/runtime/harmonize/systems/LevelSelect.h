#pragma once
// Which worlds and levels the player may choose from the menu: a small table
// per world computed from the level list and the savegame, the level buttons
// of the level-list page (number or lock mark, badges for a flawless or
// complete run), and the marker of the selected world on the world-select
// pages. Owned by the menu system.

#include "harmonize/components/Components.h"

#include <vector>

namespace harmonize {

class LevelList;
class Savegame;
class TextRendererSystem;
class TransformHierarchySystem;

// Where the menu puts pages and markers that are away: far outside every view.
inline constexpr f32 kParkedCoordinate = -666.0f;

struct LevelSelectWorld {
    i32 selectable; // levels from the world's first that may be started; 0: locked
    i32 count; // level records of the world
    i32 highestFinished; // largest 1-based position of a finished level, 0 none
};

// The keys a badge's texture offset selects its look by.
struct BadgeKeys {
    u64 neverDied;
    u64 collectibles;
};

class LevelSelect {
public:
    static constexpr i32 kWorldCount = 7;
    static constexpr i32 kBadgeCount = 32;

    // Recomputes the table from the list (records in list order, grouped by
    // their world number) and the progress.
    void refresh(const LevelList& levels, const Savegame& save);
    // The entry of a world; worlds outside 0..6 read as empty and locked.
    LevelSelectWorld world(i32 world) const;
    // No level of the world may be started (never with
    // Development.simulateAllMenuButtonsActive, nor for the world of the
    // level being played).
    bool isWorldLocked(i32 world) const;
    // The level being played, by its world and its position there (world -1:
    // none, as in the front end). The menu over it shows it open: the player
    // is in it, whatever the progress says of the levels before it.
    void setPlayedLevel(i32 world, i32 position);
    bool isPlayedLevel(i32 world, i32 position) const;
    // The n-th record (0-based, list order) of the world, or null.
    static const u8* levelOfWorld(const LevelList& levels, i32 world, i32 n);
    // The same from the records the last refresh grouped by world.
    const u8* recordOf(i32 world, i32 n) const;

    // Forgets the badges and markers of an earlier world start.
    void clearEntities();
    // A texture offset under a level button shows that level's badge; only
    // level numbers with a place in the table file one.
    void fileBadge(i32 levelNumber, EntityHandle badge);
    EntityHandle badge(i32 levelNumber) const;
    // A world marker; its current position is kept as its saved position.
    void addMarker(EntityHandle marker, quern::entity::World& world);
    // The marker of the selected world stands at its saved position; every
    // other one is parked.
    void repositionMarkers(i32 selectedWorld, quern::entity::World& world) const;

    struct ButtonServices {
        const Savegame* save;
        TextRendererSystem* text; // may be null: no texts
        TransformHierarchySystem* hierarchy; // may be null: subtrees stay as they are
        BadgeKeys keys;
    };
    // Fills the level buttons (level number other than -1) of a page for the
    // selected world: text, disabled flag, subtree and badge.
    void refreshButtons(const MenuPage& page, i32 selectedWorld, quern::entity::World& world,
        const ButtonServices& services);
    // The text last given to the button of a level number ("" when none).
    const char* buttonText(i32 levelNumber) const;

private:
    struct WorldLevel {
        const u8* record;
        i32 slot; // in the progress table, -1 none; slots never move once given
    };

    void refreshButton(EntityHandle entity, MenuButton& button, i32 selectedWorld, quern::entity::World& world,
        const ButtonServices& services);
    const WorldLevel* levelOf(i32 world, i32 n) const;
    void showBadge(i32 levelNumber, u64 key, quern::entity::World& world) const;

    LevelSelectWorld m_worlds[kWorldCount] {};
    std::vector<WorldLevel> m_records[kWorldCount]; // each world's levels in list order
    EntityHandle m_badges[kBadgeCount] {};
    std::vector<EntityHandle> m_markers;
    i32 m_playedWorld = -1;
    i32 m_playedPosition = -1;
    char m_texts[kBadgeCount][12] {};
};

// What the front end's start button does, for its caption and its press
// alike.
struct FrontEndStart {
    // A last level finished names one of the list's: the button reads
    // CONTINUE, else START GAME.
    bool continues = false;
    // The level it loads: when it continues, the one play goes on to after
    // the last level finished, past the end of play the first level to play;
    // else the first level of world 0. -1 when the list has no level to play.
    // The level list keeps its worlds so that the select has this level open.
    i32 level = -1;
};
FrontEndStart frontEndStart(const LevelList& levels, const Savegame* save);

// A slot is the badge's when its collectibles byte says every collectible
// was saved (low four bits equal 15 minus the high four), else when it was
// finished without dying; 0 for no badge.
u64 badgeKeyOfSlot(u8 deathScore, u8 savedNibbles, const BadgeKeys& keys);

// Selecting a state on a texture offset: the entry with that key sets the v
// offset, and a changed offset starts the frames over; an absent key changes
// nothing.
void selectTextureOffsetState(TextureOffset& offset, u64 key);

} // namespace harmonize
