/*
 * Checks how saved progress turns into what the menu lets a player choose. LevelSelect reads the
 * level list and the savegame into a table of open levels for each world, and the menu carries
 * that table over to level tiles, badges, world markers and the clips of world buttons. The table
 * and the badge rules are tested directly, the rest through small menus built on MenuWorld. Those
 * menus are built and their progress is set before the menu starts. Later progress needs either a
 * refresh or the menu's notice that the progress has changed.
 */
#include "harmonize/systems/LevelSelect.h"

#include "harmonize/levels/LevelList.h"

#include "runtime/harmonize/systems/MenuWorld.h"

#include "harmonize/extensions/PlayerView.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/tasks/LoadingWorker.h"

#include "harmonize/PreloadedClip.h"

#include <gtest/gtest.h>

namespace harmonize {
namespace {

using testing::MenuWorld;

// A world's three expected values are the levels that can be selected, the levels it has and the
// highest one finished. The last counts from 1, with 0 for none. For world 2 only the first value
// is compared.
struct TableCase {
    const char* name;
    std::vector<u32> finished;
    SavegameStatus status;
    bool unlockLevels;
    LevelSelectWorld world0;
    LevelSelectWorld world1;
    i32 world2Selectable;
};

TEST(LevelSelect, TheTableOpensTheNextLevelAndTheNextWorldFromProgress)
{
    // One level beyond the highest finished one is open, up to the world's size: three finished of
    // five gives 4, five of five stays at 5. The next world opens with its first level once the
    // world before it is done. Without a savegame the finished levels do not count.
    const TableCase cases[] = {
        { "new save", {}, SavegameStatus::Loaded, false, { 1, 5, 0 }, { 0, 2, 0 }, 0 },
        { "no savegame yet", { 101, 102 }, SavegameStatus::None, false, { 1, 5, 0 }, { 0, 2, 0 }, 0 },
        { "three of five", { 101, 102, 103 }, SavegameStatus::Loaded, false, { 4, 5, 3 }, { 0, 2, 0 }, 0 },
        { "a gap counts from the highest", { 101, 103 }, SavegameStatus::Loaded, false, { 4, 5, 3 }, { 0, 2, 0 },
            0 },
        { "world 0 done", { 101, 102, 103, 104, 105 }, SavegameStatus::Loaded, false, { 5, 5, 5 }, { 1, 2, 0 }, 0 },
        { "both done", { 101, 102, 103, 104, 105, 201, 202 }, SavegameStatus::Loaded, false, { 5, 5, 5 },
            { 2, 2, 2 }, 1 },
        { "unlocked", {}, SavegameStatus::Loaded, true, { 5, 5, 5 }, { 2, 2, 2 }, 1 },
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        MenuWorld m;
        for (const u32 id : c.finished)
            m.finish(id);
        m.save.status = c.status;
        // Written for every case, false included, so that no case depends on what the previous one
        // left in the global settings.
        Settings::Development.unlockLevels = c.unlockLevels;
        LevelSelect select;
        select.refresh(m.levels, m.save);
        const LevelSelectWorld w0 = select.world(0);
        const LevelSelectWorld w1 = select.world(1);
        EXPECT_EQ(w0.selectable, c.world0.selectable);
        EXPECT_EQ(w0.count, c.world0.count);
        EXPECT_EQ(w0.highestFinished, c.world0.highestFinished);
        EXPECT_EQ(w1.selectable, c.world1.selectable);
        EXPECT_EQ(w1.count, c.world1.count);
        EXPECT_EQ(w1.highestFinished, c.world1.highestFinished);
        EXPECT_EQ(select.world(2).selectable, c.world2Selectable);
        // A world is locked exactly when none of its levels can be selected.
        EXPECT_EQ(select.isWorldLocked(1), c.world1.selectable == 0);
    }
}

TEST(LevelSelect, BadgesGoToCompleteCollectionsFirstThenToRunsWithoutDeaths)
{
    const BadgeKeys keys { 11, 22 };
    struct Case {
        u8 deathScore;
        u8 savedNibbles;
        u64 expected;
    };
    // A complete collection is looked at first, so a run with both merits gets 22 and not 11. With
    // one of two saved and a death there is no badge, which is key 0.
    const Case cases[] = {
        { 255, 0xd0, 11 }, // never died, 0 of 2 saved
        { 255, 0xd2, 22 }, // both
        { 3, 0xd2, 22 }, // every collectible saved
        { 3, 0xd1, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(badgeKeyOfSlot(c.deathScore, c.savedNibbles, keys), c.expected)
            << int(c.deathScore) << " " << int(c.savedNibbles);
}

TEST(LevelSelect, OnlyLevelNumbersWithAPlaceFileABadge)
{
    LevelSelect select;
    const EntityHandle badge = EntityHandle::make(3, 1);
    // 31 is the last number with a place and 32 the first without one. Negative numbers are
    // ignored too, so the null check below covers the whole table.
    for (const i32 n : { -1, 32, 40, -666 })
        select.fileBadge(n, badge);
    for (i32 n = 0; n < LevelSelect::kBadgeCount; ++n)
        EXPECT_TRUE(select.badge(n).isNull()) << n;
    select.fileBadge(31, badge);
    EXPECT_EQ(select.badge(31), badge);
}

TEST(LevelSelect, TextureOffsetStatesSetTheOffsetAndRestartTheFramesOnAChange)
{
    TextureOffset offset {};
    offset.stateKeys[2] = 5;
    offset.stateValues[2] = 0.5f;
    offset.currentFrame = 7;
    // No state has key 9, so the offset stays as it is and the running frame is kept. Key 5 sits
    // in the third state, whose value is taken over and whose frames start again at 0.
    selectTextureOffsetState(offset, 9);
    EXPECT_EQ(offset.currentFrame, 7);
    selectTextureOffsetState(offset, 5);
    EXPECT_EQ(offset.currentValue, 0.5f);
    EXPECT_EQ(offset.currentFrame, 0);
}

// The level list of world 0 with seven level buttons, each with a badge.
struct LevelListMenu : MenuWorld {
    LevelListMenu()
    {
        const EntityHandle main = addPage(1);
        addButton(main);
        levelPage = addPage(4);
        for (i32 n = 0; n < 7; ++n) {
            buttons.push_back(addButton(levelPage, 1, n));
            // The badge is a child of its button. The component added as "FrameAnimation" is the
            // one the code reads as TextureOffset.
            badges.push_back(scene.add("badge", { "Transform", "FrameAnimation", "Renderer" }, buttons.back()));
            TextureOffset& offset = scene.get<TextureOffset>(badges.back());
            offset.stateKeys[0] = testing::menuKeyOf("neverdied");
            // The two states get different offsets, so a test can tell from the current value
            // which badge is shown.
            offset.stateValues[0] = 0.25f;
            offset.stateKeys[1] = testing::menuKeyOf("collectibles");
            offset.stateValues[1] = 0.75f;
        }
        // Buttons outside the badge table file nothing and break nothing.
        addButton(levelPage, 0, -1);
        scene.add("stray badge", { "Transform", "FrameAnimation" }, addButton(levelPage, 0, 40));
    }
    void openList()
    {
        // The list is opened last, on world 0 and level number 1, after the progress has been read
        // into the table.
        start();
        menu->setAppState(kAppRunningLoggedIn);
        menu->onShowMenu(world());
        menu->refreshLevelSelect();
        menu->openLevelList(0, 1, world());
    }
    // Every badge in the list owns a Renderer, so whether it is seen depends on the enabled bit
    // and not on the component being there.
    bool badgeShown(i32 n) { return world().getEnabledMask(badges[n].index()).test(Renderer::kType); }
    EntityHandle levelPage;
    std::vector<EntityHandle> buttons;
    std::vector<EntityHandle> badges;
};

TEST(LevelSelect, LevelButtonsShowNumbersLocksAndHideBeyondTheWorld)
{
    LevelListMenu m;
    // Level 101 was finished without a death, 102 with its collection complete, and 103 with
    // neither. This gives the first badge, the second badge and none.
    m.finish(101, 255, 0xd0);
    m.finish(102, 3, 0xd2);
    m.finish(103);
    m.openList();
    const LevelSelect& select = m.menu->levelSelect();
    // Three finished levels open a fourth, and the fifth is locked. Level numbers count from 0 and
    // the tiles from 1.
    const char* texts[] = { "1", "2", "3", "4", "~" };
    for (i32 n = 0; n < 5; ++n) {
        EXPECT_STREQ(select.buttonText(n), texts[n]) << n;
        EXPECT_EQ(m.button(m.buttons[n]).disabled, n < 4 ? 0 : 1) << n;
        EXPECT_TRUE(m.world().isActive(m.buttons[n])) << n;
    }
    // World 0 has five levels, so numbers 5 and 6 have nothing to show. Their buttons are switched
    // off altogether, while a locked level stays visible.
    for (const i32 n : { 5, 6 }) {
        EXPECT_FALSE(m.world().isActive(m.buttons[n])) << n;
        EXPECT_EQ(m.button(m.buttons[n]).disabled, 1) << n;
    }
    EXPECT_TRUE(m.badgeShown(0));
    EXPECT_EQ(m.scene.get<TextureOffset>(m.badges[0]).currentValue, 0.25f);
    EXPECT_TRUE(m.badgeShown(1));
    EXPECT_EQ(m.scene.get<TextureOffset>(m.badges[1]).currentValue, 0.75f);
    EXPECT_FALSE(m.badgeShown(2));
    EXPECT_FALSE(m.badgeShown(3));
    // The level list opened on level number 1.
    EXPECT_EQ(m.menu->selectedButton(), m.buttons[1]);
}

// The level list on screen while the savegame's read lands: its tiles, locks
// and badges follow the progress at once.
TEST(LevelSelect, TheLevelListOnScreenFollowsTheProgressWhenItSettles)
{
    LevelListMenu m;
    // The read is still under way, so the list starts out as for a new save, with only the first
    // level open.
    m.save.status = SavegameStatus::SizeRequested;
    m.openList();
    const LevelSelect& select = m.menu->levelSelect();
    EXPECT_STREQ(select.buttonText(1), "~");
    EXPECT_EQ(m.button(m.buttons[1]).disabled, 1);
    EXPECT_FALSE(m.badgeShown(0));
    m.finish(101, 255, 0xd0);
    m.save.status = SavegameStatus::Loaded;
    // This one call has to refresh the table and the tiles already on screen. The test neither
    // refreshes nor opens the list again.
    m.menu->onProgressChanged(m.world());
    EXPECT_STREQ(select.buttonText(0), "1");
    EXPECT_STREQ(select.buttonText(1), "2");
    EXPECT_STREQ(select.buttonText(2), "~");
    EXPECT_EQ(m.button(m.buttons[1]).disabled, 0);
    EXPECT_TRUE(m.badgeShown(0));
}

TEST(LevelSelect, SimulatedButtonsAreAllActive)
{
    LevelListMenu m;
    // Has to be set before the list is opened. It overrides both the locks and the world's size,
    // so numbers 5 and 6 are active as well.
    Settings::Development.simulateAllMenuButtonsActive = true;
    m.openList();
    for (i32 n = 0; n < 7; ++n) {
        EXPECT_STREQ(m.menu->levelSelect().buttonText(n), "?");
        EXPECT_EQ(m.button(m.buttons[n]).disabled, 0);
        EXPECT_TRUE(m.world().isActive(m.buttons[n]));
    }
}

TEST(LevelSelect, OnlyTheSelectedWorldsMarkerStandsAtItsPlace)
{
    MenuWorld m;
    const EntityHandle main = m.addPage(1);
    m.addButton(main);
    for (i32 w = 0; w < 2; ++w)
        m.addButton(m.addPage(3, w));
    EntityHandle markers[2];
    for (i32 w = 0; w < 2; ++w) {
        markers[w] = m.scene.add("marker", { "Transform", "OverlayLayer" });
        m.scene.get<OverlayLayer>(markers[w]).worldIndex = w;
        // The markers get their places before the menu starts, 10 for world 0 and 20 for world 1,
        // because the menu has to remember them while a marker is parked.
        m.transform(markers[w]).position = Vector3 { 10.0f * (w + 1), 5.0f, 0.0f };
    }
    m.startOpen();
    m.menu->setPage(1, 3, 1, m.world());
    EXPECT_EQ(m.transform(markers[1]).position.x, 20.0f);
    EXPECT_EQ(m.transform(markers[0]).position.x, kParkedCoordinate);
    // Marker 0 was parked a moment ago and returns to 10, so its place is not read from its
    // current position.
    m.menu->setPage(0, 3, 1, m.world());
    EXPECT_EQ(m.transform(markers[0]).position.x, 10.0f);
    EXPECT_EQ(m.transform(markers[1]).position.x, kParkedCoordinate);
}

TEST(LevelSelect, NextAndPreviousWorldPagesStepTheWorldWithinItsRange)
{
    MenuWorld m;
    const EntityHandle main = m.addPage(1);
    const EntityHandle toWorlds = m.addButton(main, 2);
    EntityHandle worldPages[2];
    EntityHandle next[2];
    for (i32 w = 0; w < 2; ++w) {
        worldPages[w] = m.addPage(3, w);
        // Each world page has this single button, so it is the selected one after the page is
        // entered. The loop below relies on that.
        next[w] = m.addButton(worldPages[w], 8);
    }
    m.startOpen();
    m.tick(12);
    m.menu->activateButton(toWorlds, m.world());
    m.tick();
    EXPECT_EQ(m.menu->currentPage(), worldPages[0]);
    // The first step goes from world 0 to world 1. The second has no further world page to go to
    // and stays on world 1.
    for (const i32 expected : { 1, 1 }) {
        m.menu->activateButton(m.menu->selectedButton(), m.world());
        m.tick();
        EXPECT_EQ(m.menu->selectedWorld(), expected);
        EXPECT_EQ(m.menu->currentPage(), worldPages[expected]);
        EXPECT_EQ(m.menu->page().current, 3);
    }
}

// The menu over a level being played: the main page, a world-select page
// for world 0 (and for world 1 unless a case leaves it out), and the level
// list with its name line (a text of its own page that has no text key).
struct PauseMenu : MenuWorld {
    // Without the page for world 1 there is nothing for the level list of that world to lead back
    // to, which is the case the flag is for.
    explicit PauseMenu(bool worldOnePage)
    {
        mainPage = addPage(1);
        addButton(mainPage, 1);
        for (i32 w = 0; w < (worldOnePage ? 2 : 1); ++w)
            addButton(addPage(3, w), 3);
        levelPage = addPage(4);
        nameLine = scene.add("level name", { "Transform", "TextLabel" }, levelPage);
        // The title has a text key, which tells it apart from the name line. The menu must not
        // write a level's name over it.
        scene.get<TextLabel>(scene.add("title", { "Transform", "TextLabel" }, levelPage)).textKey = 0x7171;
        // A level button shows its number in a text of its own, which has
        // no text key either.
        for (i32 n = 0; n < 5; ++n) {
            const EntityHandle button = scene.add("level button", { "Transform", "MenuButton", "TextLabel" }, levelPage);
            scene.get<MenuButton>(button).transaction = 1;
            scene.get<MenuButton>(button).levelNumber = n;
            // These buttons are made through the scene and not with addButton(), so they have to
            // be entered in the page by hand.
            page(levelPage).buttons[n] = button;
            buttons.push_back(button);
        }
    }
    EntityHandle mainPage;
    EntityHandle levelPage;
    EntityHandle nameLine;
    std::vector<EntityHandle> buttons;
};

// Whatever the progress, the menu over a level shows where the player is:
// that level's world's list with the level open, selected and named, or the
// main (pause) page for a level no world's list leads back from.
TEST(LevelSelect, TheMenuOverALevelShowsItOpenInItsWorldsListOrThePausePage)
{
    struct Case {
        const char* name;
        i32 played; // the level's world entry
        bool placed; // it has a place in the list
        bool worldOnePage;
        std::vector<u32> finished;
        i32 page; // the page the menu opens on
        const char* texts; // the level list's tiles, one character each
        i32 selected; // level number, or -1
        const char* levelName;
    };
    // The played level is open in addition to those the progress opens. Entry 5 is the fourth
    // level of world 0, so a new save shows "1~~4~". Entry 8 is the second level of world 1, which
    // is otherwise locked and shows "~2".
    const Case cases[] = {
        { "a level past the progress", 5, true, true, {}, 4, "1~~4~", 3, "FOUR" },
        { "a level the progress opened", 3, true, true, { 101 }, 4, "12~~~", 1, "TWO" },
        { "a level of a locked world", 8, true, true, {}, 4, "~2", 1, "PEAKS" },
        { "a world's first level", 7, true, true, { 101, 102, 103, 104, 105 }, 4, "1~", 0, "CAVES" },
        { "a world without its page", 8, true, false, {}, 1, nullptr, -1, "" },
        { "a level of no world", 3, false, true, {}, 1, nullptr, -1, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PauseMenu m(c.worldOnePage);
        for (const u32 id : c.finished)
            m.finish(id);
        m.played.level = c.played;
        m.start();
        // A level without a place gets world -1, which sends the menu to its main page. The
        // position is set before the menu is shown, because the opening page and selection follow
        // from it.
        const LevelSelectPosition place = c.placed ? levelSelectPosition(m.levels, c.played) : LevelSelectPosition { 0, -1 };
        m.menu->setLevelSelectPosition(place.position, place.world);
        m.menu->refreshLevelSelect();
        m.menu->setAppState(kAppRunningLoggedIn);
        m.menu->onShowMenu(m.world());
        m.tick(2);
        ASSERT_EQ(m.menu->page().current, c.page);
        EXPECT_EQ(m.menu->levelNameCaption(), c.levelName);
        // On the main page there are no tiles to compare, and texts is null for these cases, so
        // the loop below must not run.
        if (c.page != 4)
            continue;
        EXPECT_EQ(m.menu->currentPage(), m.levelPage);
        EXPECT_EQ(m.menu->selectedWorld(), place.world);
        // This must hold even when the progress alone would leave the world locked, as in the case
        // of entry 8.
        EXPECT_FALSE(m.menu->levelSelect().isWorldLocked(place.world)) << "the world the player is in shows locked";
        const LevelSelect& select = m.menu->levelSelect();
        for (i32 n = 0; c.texts[n] != 0; ++n) {
            const bool open = c.texts[n] != '~';
            EXPECT_EQ(select.buttonText(n)[0], c.texts[n]) << n;
            EXPECT_EQ(m.button(m.buttons[n]).disabled, open ? 0 : 1) << n;
        }
        EXPECT_EQ(m.menu->selectedButton(), m.buttons[c.selected]);
    }
}

// Moving over the list names each open level as it is selected; a locked
// one leaves the name line empty.
TEST(LevelSelect, TheNameLineFollowsTheSelection)
{
    PauseMenu m(true);
    m.finish(101);
    m.played.level = 2;
    m.start();
    m.menu->setLevelSelectPosition(0, 0);
    m.menu->refreshLevelSelect();
    m.menu->setAppState(kAppRunningLoggedIn);
    m.menu->onShowMenu(m.world());
    m.tick(2);
    // Both the title and the buttons carry text labels on this page, so finding the right one
    // shows that the menu skips texts with a key and texts on buttons.
    EXPECT_EQ(m.menu->levelNameLine(), m.nameLine);
    EXPECT_EQ(m.menu->levelNameCaption(), "ONE");
    // With level 101 finished the first two levels are open. The others can still be selected
    // here, but their names are not given away.
    const char* names[] = { "ONE", "TWO", "", "", "" };
    for (i32 n = 0; n < 5; ++n) {
        m.menu->selectButton(m.buttons[n], m.world());
        m.tick();
        EXPECT_EQ(m.menu->levelNameCaption(), names[n]) << n;
    }
}

} // namespace
} // namespace harmonize

namespace harmonize {
namespace {

constexpr u64 kLockedClip = 0x5001;
constexpr u64 kSelectedClip = 0x5002;
constexpr u64 kDeselectedClip = 0x5003;

// A world-select page for world 1 with one world button whose two targets
// know three clips.
struct WorldButtonMenu : MenuWorld {
    // The worker is in the context's services before the animation system is made from that
    // context, and the clips are loaded before the targets refer to them.
    WorldButtonMenu()
    {
        context.services.loadingWorker = &worker;
        animation = new AnimationSystem(context);
        context.animation = animation;
        scene.addSystem(animation);
        for (const u64 id : { kLockedClip, kSelectedClip, kDeselectedClip })
            testing::preloadClip(worker, id, "duration 1\ntrack - m_LocalPosition.x\nkey 0 0\nkey 1 1\n");
        m_main = addPage(1);
        addButton(m_main);
        const EntityHandle worldPage = addPage(3, 1);
        addButton(worldPage); // the page's default: the world button is not selected
        worldButton = addButton(worldPage);
        MenuButton& b = button(worldButton);
        // The button stands for world 1, whose lock depends on the levels of world 0.
        b.worldButton = 1;
        b.lockedClip = keyOf(kLockedClip);
        b.selectedClip = keyOf(kSelectedClip);
        b.deselectedClip = keyOf(kDeselectedClip);
        for (i32 t = 0; t < 2; ++t) {
            targets[t] = scene.add("target", { "Transform", "Animation" });
            Animation& clips = scene.get<Animation>(targets[t]);
            // The target lists its clips by asset id, while the button names them by key. Both
            // have to lead to the same clip, or the button's choice would find nothing to play.
            clips.clips[0] = kLockedClip;
            clips.clips[1] = kSelectedClip;
            clips.clips[2] = kDeselectedClip;
            b.targets[t] = targets[t];
        }
    }
    // Builds the key from the clip's name, which contains the id in decimal: 0x5001 becomes
    // "clip20481".
    static u64 keyOf(u64 assetId) { return testing::menuKeyOf(("clip" + std::to_string(assetId)).c_str()); }
    bool playing(i32 target, u64 clip) { return animation->isPlaying(targets[target], clip); }

    LoadingWorker worker { nullptr, nullptr };
    AnimationSystem* animation;
    EntityHandle m_main;
    EntityHandle worldButton;
    EntityHandle targets[2];
};

TEST(LevelSelect, AWorldButtonsFirstTargetShowsWhetherItsWorldIsLocked)
{
    WorldButtonMenu m;
    m.startOpen();
    m.menu->setPage(0, 1, 1, m.world());
    m.tick();
    // The first target shows the lock and the second the selection. The page's other button is
    // selected, so the second target plays the deselected clip throughout this test.
    EXPECT_TRUE(m.playing(0, kLockedClip));
    EXPECT_TRUE(m.playing(1, kDeselectedClip));
    // These are the five levels of world 0. With them done, world 1 opens.
    for (const u32 id : { 101u, 102u, 103u, 104u, 105u })
        m.finish(id);
    m.menu->refreshLevelSelect();
    // The page is entered again after the refresh, and the tick after it lets the animation start.
    // The first target then plays the selected clip, although the button itself is not selected.
    m.menu->setPage(0, 1, 1, m.world());
    m.tick();
    EXPECT_TRUE(m.playing(0, kSelectedClip));
    EXPECT_TRUE(m.playing(1, kDeselectedClip));
}

// A world whose earlier world the savegame's read shows finished loses its
// lock without the page being entered again.
TEST(LevelSelect, AWorldButtonsLockFollowsTheProgressWhenItSettles)
{
    WorldButtonMenu m;
    m.save.status = SavegameStatus::SizeRequested;
    m.startOpen();
    m.menu->setPage(0, 1, 1, m.world());
    m.tick();
    EXPECT_TRUE(m.playing(0, kLockedClip));
    for (const u32 id : { 101u, 102u, 103u, 104u, 105u })
        m.finish(id);
    m.save.status = SavegameStatus::Loaded;
    // Unlike the test before, nothing calls setPage() again: the notice alone has to refresh the
    // table and restart the button's clip.
    m.menu->onProgressChanged(m.world());
    m.tick();
    EXPECT_TRUE(m.playing(0, kSelectedClip));
    EXPECT_FALSE(m.menu->levelSelect().isWorldLocked(1));
}

} // namespace
} // namespace harmonize
