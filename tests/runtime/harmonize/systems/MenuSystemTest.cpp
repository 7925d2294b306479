/*
 * Drives the menu with simulated key and stick events and direct calls, then checks the selection,
 * page, captions, settings, posted app events and overlay items that result. The fixtures build on
 * one shared test world and differ in what they add: a linked column, value arrows with clips, a
 * start and a quit button beside a level world, or a display and a user picture. Pages and buttons
 * are added before the world starts; after that an input event takes effect in the next tick. A
 * tick is 10 ms, so tick counts read as hundredths of a second. Settings are global and reset by
 * the fixture's constructor, so a test changes them after building its fixture.
 */
#include "harmonize/systems/MenuSystem.h"

#include "runtime/harmonize/systems/MenuWorld.h"
#include "runtime/harmonize/systems/TestOverlay.h"

#include "harmonize/PreloadedClip.h"
#include "harmonize/display/DisplaySettings.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/tasks/LoadingWorker.h"

#include "quern/graphics/NullDisplay.h"
#include "quern/graphics/NullGraphicsBackEnd.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/Texture.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/memory/DefaultAllocator.h"

#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/SoftAssertRecorder.h"
#include "support/harmonize/RecordingPlatformServices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace harmonize {
namespace {

using quern::input::kKeyBackspace;
using quern::input::kKeyDown;
using quern::input::kKeyLeft;
using quern::input::kKeyReturn;
using quern::input::kKeyRight;
using quern::input::kKeyUp;
using testing::MenuWorld;

// A front end whose main page holds a column of buttons; the menu is open and
// past its input cool-down.
struct ColumnMenu : MenuWorld {
    // The base has built the whole world by now, so pages and buttons can be added here, and a
    // test may add more until open(). The column is linked up and down but not around: the first
    // row has no upward neighbour and the last none downward.
    explicit ColumnMenu(i32 count = 10)
    {
        mainPage = addPage(1);
        column = addColumn(mainPage, count);
    }
    // The 2 ticks of startOpen() bring the transition to Open; the 12 more (0.12 s) are needed so
    // that the next key event is acted on instead of falling into the cool-down.
    void open()
    {
        startOpen();
        tick(12);
    }
    // Compares handles, and gives -1 when the selected button is outside the column, for example a
    // value arrow or a button of another page.
    i32 selectedRow() const
    {
        for (u64 i = 0; i < column.size(); ++i)
            if (column[i] == menu->selectedButton())
                return static_cast<i32>(i);
        return -1;
    }
    EntityHandle mainPage;
    std::vector<EntityHandle> column;
};

TEST(MenuSystem, AHeldKeyMovesAtOnceThenAfterTheDelayThenEveryInterval)
{
    // The walk below goes down to row 5, so 20 rows keep the end of the chain from stopping the
    // repeat.
    ColumnMenu m(20);
    m.open();
    ASSERT_EQ(m.selectedRow(), 0);
    // Ticks (10 ms) until the selection leaves its row; timers of 10 ms steps
    // may need one tick more for rounding.
    const auto ticksToMove = [&m] {
        // Measures from the row selected at the time of the call, so successive calls give the
        // gaps between successive moves. The limit of 200 ticks (2 s) lies well past the delay and
        // turns a selection that does not move into -1 instead of an endless loop.
        const i32 row = m.selectedRow();
        for (i32 ticks = 1; ticks <= 200; ++ticks) {
            m.tick();
            if (m.selectedRow() != row)
                return ticks;
        }
        return -1;
    };
    m.key(kKeyDown);
    EXPECT_EQ(ticksToMove(), 1);
    const i32 delay = ticksToMove();
    EXPECT_TRUE(delay == 65 || delay == 66) << delay;
    for (i32 i = 0; i < 3; ++i) {
        const i32 interval = ticksToMove();
        EXPECT_TRUE(interval == 10 || interval == 11) << interval;
    }
    // One move at the press, one after the delay and three at the interval: 1 + 1 + 3 = 5.
    EXPECT_EQ(m.selectedRow(), 5);
    // Releasing starts the delay over.
    m.key(kKeyDown, false);
    // Lets the menu see the key up; without this tick the release and the new press would fall
    // into the same one.
    m.tick();
    EXPECT_FLOAT_EQ(m.menu->keyRepeatTimer(), MenuSystem::kKeyRepeatDelay);
    m.key(kKeyDown);
    EXPECT_EQ(ticksToMove(), 1);
    const i32 again = ticksToMove();
    EXPECT_TRUE(again == 65 || again == 66) << again;
}

TEST(MenuSystem, AStickPastTheThresholdMovesOnceUntilItReturns)
{
    ColumnMenu m;
    m.open();
    // Full deflection held for 30 ticks (0.3 s) has to count as a single move, from row 0 to row
    // 1.
    m.stick(0.0f, 1.0f);
    m.tick(30);
    EXPECT_EQ(m.selectedRow(), 1);
    // A deflection of 0.05 is under the threshold and arms the stick again, so the 0.9 that
    // follows gives the second move. The tick between them is what lets the menu see the return.
    m.stick(0.0f, 0.05f);
    m.tick();
    m.stick(0.0f, 0.9f);
    m.tick();
    EXPECT_EQ(m.selectedRow(), 2);
}

TEST(MenuSystem, AMoveSkipsDisabledButtonsAndStopsWhereTheChainEnds)
{
    ColumnMenu m(4);
    m.open();
    // Row 1 stays linked, so the walk passes through it and lands on row 2.
    m.button(m.column[1]).disabled = 1;
    m.key(kKeyDown);
    m.tick();
    EXPECT_EQ(m.selectedRow(), 2);
    m.key(kKeyDown, false);
    // Row 3 is the last and has no downward neighbour: the walk from row 2 finds no enabled button
    // before the chain ends, and the selection stays.
    m.button(m.column[3]).disabled = 1;
    m.key(kKeyDown);
    m.tick();
    EXPECT_EQ(m.selectedRow(), 2);
}

TEST(MenuSystem, ARingOfDisabledButtonsEndsTheWalkAndKeepsTheSelection)
{
    ColumnMenu m(3);
    m.open();
    m.button(m.column[1]).disabled = 1;
    m.button(m.column[2]).disabled = 1;
    // Closes a loop, row 1 to row 2 to row 1, with nothing enabled in it. A walk that stopped only
    // at a null neighbour or an enabled button would not return.
    m.button(m.column[2]).neighbourDown = m.column[1];
    m.key(kKeyDown);
    m.tick();
    EXPECT_EQ(m.selectedRow(), 0);
}

TEST(MenuSystem, LeftAndRightDoNothingOnPageEleven)
{
    ColumnMenu m(2);
    const EntityHandle page11 = m.addPage(11);
    const EntityHandle a = m.addButton(page11);
    const EntityHandle b = m.addButton(page11);
    // The link exists and its target is enabled, so the page number is what keeps the Right key
    // from moving the selection.
    m.button(a).neighbourRight = b;
    m.open();
    m.menu->setPage(0, 11, 1, m.world());
    ASSERT_EQ(m.menu->selectedButton(), a);
    m.key(kKeyRight);
    m.tick();
    EXPECT_EQ(m.menu->selectedButton(), a);
}

TEST(MenuSystem, ValueArrowsAreActivatedByLeftAndRightWithoutMoving)
{
    ColumnMenu m(2);
    // Transaction 4 leads to page 5, so the change of page shows that the Right key itself
    // activated the arrow, without a Return.
    const EntityHandle arrow = m.addButton(m.mainPage, 4);
    m.addPage(5);
    m.button(m.column[0]).hasValueArrows = 1;
    m.button(m.column[0]).neighbourRight = arrow;
    m.open();
    m.key(kKeyRight);
    m.tick();
    EXPECT_EQ(m.menu->page().current, 5);
    EXPECT_NE(m.menu->selectedButton(), arrow);
}

TEST(MenuSystem, AnArrowWithAnOptionStepsItsSettingWhenActivated)
{
    ColumnMenu m(2);
    // The music row's left arrow: the previous value of the volume bars.
    const EntityHandle arrow = m.scene.add("arrow", { "Transform", "MenuButton", "MenuOption" }, m.mainPage);
    m.scene.get<MenuOption>(arrow) = { 2, 6 };
    m.button(m.column[0]).hasValueArrows = 1;
    m.button(m.column[0]).neighbourLeft = arrow;
    m.open();
    ASSERT_FLOAT_EQ(Settings::Audio.musicVolume, 100.0f);
    m.key(kKeyLeft);
    m.tick();
    EXPECT_FLOAT_EQ(Settings::Audio.musicVolume, 90.0f);
    EXPECT_EQ(m.menu->selectedButton(), m.column[0]);
}

// A settings file the game had not read (its read given up at the start) is
// read by whatever changes a setting first. When that is no row's step (a
// window resized, the controls' own read), the rows show what it gave from
// the menu's next tick, and a step goes from there: the music row once
// showed the volume the menu opened with, and a press Left wrote 90 over the
// player's 30.
TEST(MenuSystem, TheRowsShowAndStepFromASettingsFileReadOutsideThem)
{
    struct Case {
        const char* what;
        std::function<void(ColumnMenu&, quern::io::HomeFileSystem&)> read;
    };
    const Case cases[] = {
        { "window resized",
            [](ColumnMenu&, quern::io::HomeFileSystem& files) {
                quern::graphics::DisplayMode window;
                window.width = 900;
                window.height = 500;
                storeWindowSettings(window, kWindowNormal, files);
            } },
        { "default keys restored",
            [](ColumnMenu& m, quern::io::HomeFileSystem&) { m.menu->options().controls().restoreDefaults(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The directory and the file system are declared before the menu so that they outlive it:
        // locals are destroyed in reverse order, and the menu's services point to the file system.
        quern::testing::TemporaryDirectory directory;
        quern::io::HomeFileSystem files;
        files.setDirectory(directory.path().c_str());
        files.setQuiet(true);
        ColumnMenu m(2);
        m.context.services.userFiles = &files;
        const EntityHandle arrow = m.scene.add("arrow", { "Transform", "MenuButton", "MenuOption" }, m.mainPage);
        m.scene.get<MenuOption>(arrow) = { kOptionActionPrevious, kOptionMusic };
        m.button(m.column[0]).hasValueArrows = 1;
        m.button(m.column[0]).neighbourLeft = arrow;
        std::ofstream(directory.path() / Settings::kFileName) << "[Audio]\nMusicVolume = 30\n";
        // The fixture's constructor has already put the settings at their defaults. With the file
        // marked as unread, the menu opens on a volume of 100 although 30 is on disk.
        Settings::countFileAsUnread();
        m.open();
        // The text has ten places, one for each 10 of volume: 100 is ten bars, and 30 is three
        // bars with seven places filled by `{`.
        ASSERT_STREQ(m.menu->options().currentText(kOptionMusic), "||||||||||");

        c.read(m, files);
        ASSERT_FLOAT_EQ(Settings::Audio.musicVolume, 30.0f);
        m.tick();
        EXPECT_STREQ(m.menu->options().currentText(kOptionMusic), "|||{{{{{{{");
        m.key(kKeyLeft);
        m.tick();
        EXPECT_FLOAT_EQ(Settings::Audio.musicVolume, 20.0f);
        // Clears the value in memory first, so that the 20 seen after the load has to come from
        // the file the step wrote.
        Settings::resetToDefaults();
        ASSERT_TRUE(Settings::load(files));
        EXPECT_FLOAT_EQ(Settings::Audio.musicVolume, 20.0f);
    }
}

constexpr u64 kArrowSelectedClip = 0x6002;
constexpr u64 kArrowDeselectedClip = 0x6003;

// A column of two rows; the first is a value row whose `<` and `>` arrows
// each frame one target with the selected and deselected clips.
struct ValueRowMenu : ColumnMenu {
    ValueRowMenu()
        : ColumnMenu(2)
    {
        context.services.loadingWorker = &worker;
        animation = new AnimationSystem(context);
        context.animation = animation;
        scene.addSystem(animation);
        // Both clips hold the same track and keys, because the checks ask which clip is playing
        // and not what it moves.
        for (const u64 id : { kArrowSelectedClip, kArrowDeselectedClip })
            testing::preloadClip(worker, id, "duration 1\ntrack - m_LocalPosition.x\nkey 0 0\nkey 1 1\n");
        for (i32 side = 0; side < 2; ++side) {
            arrows[side] = scene.add("arrow", { "Transform", "MenuButton" }, mainPage);
            // The frames have no parent page; the arrow reaches its frame through targets[0]. Each
            // frame carries both clips, so the menu can switch it between them.
            targets[side] = scene.add("frame", { "Transform", "Animation" });
            Animation& clips = scene.get<Animation>(targets[side]);
            clips.clips[0] = kArrowSelectedClip;
            clips.clips[1] = kArrowDeselectedClip;
            MenuButton& arrow = button(arrows[side]);
            arrow.selectedClip = keyOf(kArrowSelectedClip);
            arrow.deselectedClip = keyOf(kArrowDeselectedClip);
            arrow.targets[0] = targets[side];
        }
        MenuButton& row = button(column[0]);
        row.hasValueArrows = 1;
        row.neighbourLeft = arrows[0];
        row.neighbourRight = arrows[1];
    }
    // A button names its clips by the hash of a text, while the Animation component and
    // isPlaying() take the asset id. For 0x6002, which is 24578, the hashed text is "clip24578".
    static u64 keyOf(u64 assetId) { return testing::menuKeyOf(("clip" + std::to_string(assetId)).c_str()); }
    bool framed(i32 side) { return animation->isPlaying(targets[side], kArrowSelectedClip); }
    bool unframed(i32 side) { return animation->isPlaying(targets[side], kArrowDeselectedClip); }

    LoadingWorker worker { nullptr, nullptr };
    AnimationSystem* animation;
    EntityHandle arrows[2];
    EntityHandle targets[2];
};

TEST(MenuSystem, AValueRowsArrowsFollowItsFocus)
{
    ValueRowMenu m;
    m.open();
    ASSERT_EQ(m.selectedRow(), 0);
    EXPECT_TRUE(m.framed(0) && m.framed(1));

    m.key(kKeyDown);
    m.tick();
    ASSERT_EQ(m.selectedRow(), 1);
    EXPECT_TRUE(m.unframed(0) && m.unframed(1)) << "the arrows of a row left behind stay framed";

    // Down is released before Up is pressed, so that the two opposite keys are not held in the
    // same tick.
    m.key(kKeyDown, false);
    m.key(kKeyUp);
    m.tick();
    ASSERT_EQ(m.selectedRow(), 0);
    EXPECT_TRUE(m.framed(0) && m.framed(1));
}

TEST(MenuSystem, BackLeadsFromTheLevelListToWorldSelectAndDoesNothingOnTheMainPage)
{
    ColumnMenu m(2);
    const EntityHandle worldPage = m.addPage(3, 0);
    m.addButton(worldPage);
    const EntityHandle levelPage = m.addPage(4);
    m.addButton(levelPage);
    m.open();
    m.key(kKeyBackspace);
    m.tick();
    EXPECT_EQ(m.menu->page().current, 1);
    EXPECT_EQ(m.menu->currentPage(), m.mainPage);
    m.menu->setPage(0, 4, 3, m.world());
    EXPECT_EQ(m.menu->currentPage(), levelPage);
    m.key(kKeyBackspace);
    m.tick();
    EXPECT_EQ(m.menu->page().current, 3);
    EXPECT_EQ(m.menu->currentPage(), worldPage);
    // The page that is away is parked; the current one stands at the origin.
    EXPECT_EQ(m.transform(levelPage).position.x, kParkedCoordinate);
    EXPECT_EQ(m.transform(worldPage).position.x, 0.0f);
}

TEST(MenuSystem, WithoutAUserTheMenuOpensOnItsPageAndGoesToTheMainPageOnceOneSignsIn)
{
    ColumnMenu m(2);
    const EntityHandle noUser = m.addPage(12);
    m.addButton(noUser);
    // This uses start() because startOpen() would set the logged-in state before the menu is
    // shown.
    m.start();
    m.menu->setAppState(kAppRunningLoggedOut);
    m.menu->onShowMenu(m.world());
    m.tick();
    EXPECT_EQ(m.menu->currentPage(), noUser);
    EXPECT_EQ(m.menu->page().current, 12);
    m.menu->setAppState(kAppRunningLoggedIn);
    m.tick();
    EXPECT_EQ(m.menu->currentPage(), m.mainPage);
    EXPECT_EQ(m.menu->page().current, 1);
    EXPECT_EQ(m.menu->transition().current, kTransitionOpen);
}

// The start button (transaction 1) on the main page, selected.
struct StartMenu : MenuWorld {
    // Besides the buttons this sets up two places to observe: an entity with a Renderer in the
    // menu world, whose enabled mask tells whether that world is hidden, and a second running
    // world in which the cover fader appears. The menu learns of the second one through
    // setLevelWorld().
    StartMenu()
    {
        mainPage = addPage(1);
        startButton = addButton(mainPage, 1);
        quitButton = addButton(mainPage, 7);
        button(startButton).neighbourDown = quitButton;
        shown = scene.add("shown", { "Transform", "Renderer" });
        levelWorld.add("level entity", { "Transform" });
        levelWorld.start();
        menu->setLevelWorld(&levelWorld.world());
    }
    void open()
    {
        startOpen();
        tick(12);
    }
    // Return acts on the selected button, so the target is selected first where needed. The press
    // is seen by the one tick run here, and that tick counts towards the timings in the tests. The
    // release follows so that the next call is a new press.
    void press(EntityHandle target)
    {
        if (menu->selectedButton() != target)
            menu->selectButton(target, world());
        key(kKeyReturn);
        tick();
        key(kKeyReturn, false);
    }
    // Counting has a side effect: createWantedCoverFader() makes the fader if the menu has asked
    // for one, so without this call none would appear in the level world. The fader is recognised
    // by the ScreenFade bit in a slot's component mask.
    u64 fades()
    {
        // As the App does after the frame's world updates.
        menu->createWantedCoverFader();
        u64 count = 0;
        for (u64 slot = 0; slot < levelWorld.world().getSlotCount(); ++slot)
            if (levelWorld.world().getComponentMask(slot).test(ScreenFade::kType))
                ++count;
        return count;
    }
    EntityHandle mainPage, startButton, quitButton, shown;
    testing::Scenario levelWorld;
};

TEST(MenuSystem, StartingAGameRequestsTheFirstLevelAndSwitchesOnlyOnceLoadedAndHidden)
{
    for (const bool loadFirst : { true, false }) {
        SCOPED_TRACE(loadFirst);
        StartMenu m;
        m.open();
        m.press(m.startButton);
        const auto loads = m.take(AppEventType::LoadLevel);
        ASSERT_EQ(loads.size(), 1u);
        // Entry 2 is the first playable level, id 101, behind the title and menu entries.
        // switchWhenLoaded is 0 because the menu posts SwitchWorld itself, once the load is done
        // and its world is hidden.
        EXPECT_EQ(loads[0].as<LoadLevelEvent>().level, 2);
        EXPECT_EQ(loads[0].as<LoadLevelEvent>().switchWhenLoaded, 0);
        EXPECT_EQ(m.menu->transition().current, kTransitionClosing);
        if (loadFirst)
            m.menu->onLoadingFinished();
        // With the tick run by press() this makes 50 ticks, 0.50 s, and no fader is wanted yet;
        // two more ticks make 0.52 s and it is there.
        m.tick(49);
        EXPECT_EQ(m.fades(), 0u);
        m.tick(2);
        EXPECT_EQ(m.fades(), 1u); // the cover fader darkens the level world after 0.5 s
        // Now at 60 ticks, 0.60 s, the switch is still held back even if the load has finished;
        // three more ticks pass the hiding time.
        m.tick(8);
        EXPECT_EQ(m.count(AppEventType::SwitchWorld), 0u);
        m.tick(3);
        // The menu world is hidden after 0.6 s.
        EXPECT_FALSE(m.world().getEnabledMask(m.shown.index()).test(Renderer::kType));
        if (loadFirst) {
            EXPECT_EQ(m.count(AppEventType::SwitchWorld), 1u);
        } else {
            // The hidden menu waits for the load: 20 ticks pass without a switch, and the first
            // tick after onLoadingFinished() posts it.
            m.tick(20);
            EXPECT_EQ(m.count(AppEventType::SwitchWorld), 0u);
            EXPECT_EQ(m.menu->exitSequence().current, kExitHidden);
            m.menu->onLoadingFinished();
            m.tick();
            EXPECT_EQ(m.count(AppEventType::SwitchWorld), 1u);
        }
        EXPECT_EQ(m.menu->exitSequence().current, kExitIdle);
        // Showing the menu again gives the hidden entities their components back.
        m.menu->onShowMenu(m.world());
        EXPECT_TRUE(m.world().getEnabledMask(m.shown.index()).test(Renderer::kType));
    }
}

TEST(MenuSystem, ContinuingAfterTheLastLevelOfTheListStartsItOver)
{
    struct Case {
        u32 lastLevelId;
        i32 expected;
    };
    // Id 102 is entry 3 of the level list, so the start requests entry 4, the one after it.
    for (const Case c : { Case { 102, 4 }, Case { 201, 2 } }) {
        StartMenu m;
        m.save.record.lastLevelId = static_cast<i32>(c.lastLevelId);
        m.open();
        m.press(m.startButton);
        const auto loads = m.take(AppEventType::LoadLevel);
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(loads[0].as<LoadLevelEvent>().level, c.expected) << c.lastLevelId;
    }
}

TEST(MenuSystem, QuitFromTheFrontEndPostsQuitAfterTheDelayOrSwitchesProfile)
{
    StartMenu m;
    m.open();
    m.press(m.quitButton);
    // With the tick of press() this is 108 ticks, 1.08 s, still short of the quit delay; five more
    // make 1.13 s, by which time exactly one Quit has been posted.
    m.tick(107);
    EXPECT_EQ(m.count(AppEventType::Quit), 0u);
    m.tick(5);
    EXPECT_EQ(m.count(AppEventType::Quit), 1u);

    StartMenu profile;
    // Set after the fixture is built, because its constructor would put the setting back to its
    // default.
    Settings::Menu.switchProfile = true;
    profile.open();
    profile.press(profile.quitButton);
    // 2 s is well beyond the quit delay measured above, so a Quit that was merely late would be
    // counted too.
    profile.tick(200);
    EXPECT_EQ(profile.count(AppEventType::SwitchProfile), 1u);
    EXPECT_EQ(profile.count(AppEventType::Quit), 0u);
    EXPECT_EQ(profile.menu->transition().current, kTransitionOpen);
}

TEST(MenuSystem, InGameTheStartButtonResumesAndTheQuitButtonLoadsTheTitleLevel)
{
    StartMenu m;
    // Entry 3 is not the title level, and that is how the menu can tell that a game is in
    // progress.
    m.played.level = 3;
    m.open();
    m.press(m.startButton);
    ASSERT_EQ(m.count(AppEventType::ShowMenu), 1u);
    // A show value of 0 asks for the menu to be hidden. This world only collects the event, so the
    // menu stays open and can take the quit press below.
    EXPECT_EQ(m.take(AppEventType::ShowMenu)[0].as<ShowMenuEvent>().show, 0);
    EXPECT_EQ(m.count(AppEventType::LoadLevel), 0u);
    // take() and count() leave the collected events in place, so those of the resume are dropped
    // before the quit is checked.
    m.forget();
    m.press(m.quitButton);
    EXPECT_EQ(m.fades(), 1u);
    const auto loads = m.take(AppEventType::LoadLevel);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].as<LoadLevelEvent>().level, testing::kTitleLevel);
    // Here the load request carries the switch with it, unlike the start of a game, where the menu
    // posts SwitchWorld after hiding.
    EXPECT_EQ(loads[0].as<LoadLevelEvent>().switchWhenLoaded, 1);
    EXPECT_EQ(m.count(AppEventType::ShowMenu), 1u);
}

TEST(MenuSystem, CaptionsFollowProgressPlaceAndProfileSetting)
{
    struct Case {
        // Any level but the title one means in game. The last case also has progress and
        // switchProfile set, and still expects RESUME and MAIN MENU.
        i32 currentLevel;
        u32 finished; // a level id, 0 none
        i32 lastLevelId;
        bool switchProfile;
        const char* start;
        const char* quit;
    };
    const Case cases[] = {
        { testing::kTitleLevel, 0, 0, false, "START GAME", "QUIT" },
        { testing::kTitleLevel, 101, 101, false, "CONTINUE", "QUIT" },
        // The start goes on after a level of another world as it does after
        // one of the first.
        { testing::kTitleLevel, 201, 201, false, "CONTINUE", "QUIT" },
        // A last level the list no longer holds: the start begins at the first.
        { testing::kTitleLevel, 101, 999, false, "START GAME", "QUIT" },
        { testing::kTitleLevel, 0, 0, true, "START GAME", "SWITCH PROFILE" },
        { 4, 101, 101, true, "RESUME", "MAIN MENU" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastLevelId);
        StartMenu m;
        Settings::Menu.switchProfile = c.switchProfile;
        if (c.finished != 0)
            m.finish(c.finished);
        m.save.record.lastLevelId = c.lastLevelId;
        m.played.level = c.currentLevel;
        m.start();
        // No tick follows, so both captions have to be right as soon as onShowMenu() returns.
        m.menu->onShowMenu(m.world());
        EXPECT_STREQ(m.menu->startCaption(), c.start);
        EXPECT_STREQ(m.menu->quitCaption(), c.quit);
    }
}

// The title shows before the savegame's read lands: its caption changes
// when the progress settles, and the level select opens what was finished.
TEST(MenuSystem, TheTitleOnScreenTakesTheProgressWhenItSettles)
{
    StartMenu m;
    m.save.status = SavegameStatus::SizeRequested;
    m.open();
    EXPECT_STREQ(m.menu->startCaption(), "START GAME");
    // With nothing finished, one level can be selected. Finishing id 101 below, the first of its
    // world, raises highestFinished to 1 and selectable to 2: the finished level and the one after
    // it.
    EXPECT_EQ(m.menu->levelSelect().world(0).selectable, 1);
    m.finish(101);
    m.save.record.lastLevelId = 101;
    m.save.status = SavegameStatus::Loaded;
    // The test writes the save record directly, so the menu has to be told. The caption and the
    // level select are brought up to date within this call, without a tick.
    m.menu->onProgressChanged(m.world());
    EXPECT_STREQ(m.menu->startCaption(), "CONTINUE");
    EXPECT_EQ(m.menu->levelSelect().world(0).highestFinished, 1);
    EXPECT_EQ(m.menu->levelSelect().world(0).selectable, 2);
}

TEST(MenuSystem, PauseInGameResumes)
{
    StartMenu m;
    m.played.level = 3;
    m.open();
    m.key(quern::input::kKeyEscape);
    m.tick();
    ASSERT_EQ(m.count(AppEventType::ShowMenu), 1u);
}

TEST(MenuSystem, ATransactionWithoutAPageIsReportedAndGivesPageZero)
{
    // Has to exist before the call below, since it collects the soft assertions raised during its
    // lifetime; the call itself goes on and returns 0.
    quern::testing::SoftAssertRecorder asserts;
    EXPECT_EQ(pageOfTransaction(10), 0);
    ASSERT_EQ(asserts.messages.size(), 1u);
    EXPECT_EQ(asserts.messages[0], "enum out of value");
    EXPECT_EQ(pageOfTransaction(11), 11);
}

TEST(MenuSystemDeathTest, ImpossibleTransactionsAndButtonStatesAreFatal)
{
    ColumnMenu m(2);
    m.open();
    // EXPECT_DEATH runs its statement in a child process, so the menu here is untouched by each
    // abort and can serve the next check.
    EXPECT_DEATH(m.menu->applyTransaction(m.column[0], 12, m.world()), "Invalid enum value for type MenuTransaction");
    EXPECT_DEATH(m.menu->applyTransaction(m.column[0], -1, m.world()), "Invalid enum value for type MenuTransaction");
    EXPECT_DEATH(m.menu->playButtonState(m.column[0], 5, m.world()), "Unreachable code hit");
    EXPECT_DEATH(m.menu->playButtonState(m.column[0], 0, m.world()), "Unreachable code hit");
}

// A storefront that answers user information with a name and a picture.
class PictureServices : public test::RecordingPlatformServices {
public:
    // Writes the first record at most, and nothing for a count of 0. The id is 7 whichever user is
    // asked for, so a test tells two users apart by the picture.
    void getUserInformation(i32, UserInformation* records, i32 count) override
    {
        if (count > 0)
            records[0] = { 7, name, pictureId, 0, 0 };
    }
    UserPicture getPicture(u32, quern::memory::Allocator* allocator) override
    {
        // Widening the width first keeps the product in 64 bits. At 4 bytes a pixel, 100 by 50
        // gives 20000 bytes; they come from the caller's allocator and are not freed here.
        const u64 size = u64 { width } * height * 4;
        u8* data = static_cast<u8*>(allocator->allocate(size, 4));
        for (u64 i = 0; i < size; i += 4) {
            data[i] = blue; // B, G, R, A
            data[i + 1] = 0;
            data[i + 2] = 0;
            data[i + 3] = 255;
        }
        return { data, size, width, height };
    }
    const char* name = "Player One";
    u32 pictureId = 9;
    // The size and the blue value are read at each getPicture() call, so a test can change them
    // between two users.
    u32 width = 100;
    u32 height = 50;
    u8 blue = 200;
};

TEST(MenuSystem, APictureIsDrawnFiftyWideAndAsTallAsItsProportions)
{
    const OverlayRect rect = userPictureRect(100, 50);
    EXPECT_FLOAT_EQ(rect.y1 - rect.y0, 100.0f);
    EXPECT_FLOAT_EQ(rect.x1 - rect.x0, 50.0f);
    EXPECT_FLOAT_EQ(rect.y1, 1060.0f);
    // A second argument of 0 gives no usable ratio, and the rectangle is then 50 tall.
    EXPECT_FLOAT_EQ(userPictureRect(10, 0).y1 - userPictureRect(10, 0).y0, 50.0f);
}

struct PictureMenu : ColumnMenu {
    PictureMenu()
        : ColumnMenu(1)
    {
        // The member initializer has created the display before this body runs, so its back end
        // can be handed to the services here.
        quern::graphics::Display::set(display);
        context.services.platformServices = &platform;
        context.services.graphicsBackEnd = display->backEnd();
        context.services.loadingWorker = &overlay.worker;
        context.overlay = &overlay.batch;
    }
    // Runs before the base class is destroyed, so the menu still exists when it is detached.
    ~PictureMenu()
    {
        menu->detach(nullptr); // the picture goes before the display
        quern::graphics::Display::set(nullptr);
    }
    quern::graphics::NullDisplay* display = new quern::graphics::NullDisplay; // the display slot owns it
    PictureServices platform;
    testing::TestOverlay overlay;
};

TEST(MenuSystem, TheUserNameAndPictureAreDrawnWhileTheGameRuns)
{
    PictureMenu m;
    m.open();
    m.menu->setAwaitedUser(7);
    m.menu->onUserInfoReceived(7);
    EXPECT_EQ(m.menu->awaitedUser(), 0u);
    ASSERT_NE(m.menu->userPicture(), nullptr);
    m.world().clock.deltaSeconds = 0.016f;
    // tick() runs fixed ticks only, while the overlay items come from the variable update, so one
    // is run by hand with a frame time of 16 ms.
    m.world().variableUpdate(m.now);
    const auto& items = m.overlay.items();
    ASSERT_EQ(items.size(), 2u);
    // 50 wide and 100 tall, from y 960 to 1060; the name beside its middle.
    EXPECT_FLOAT_EQ(items[0].position[0], 1875.0f);
    // The position is the centre and the extent half the size: 1010 less and plus 50 gives y 960
    // to 1060, and a half width of 25 around x 1875 gives 1850 to 1900.
    EXPECT_FLOAT_EQ(items[0].position[1], 1010.0f);
    EXPECT_FLOAT_EQ(items[0].extent[1], 50.0f);
    EXPECT_STREQ(items[1].text, "Player One");
    EXPECT_FLOAT_EQ(items[1].position[1], 1010.0f);
    // The storefront's B-G-R-A arrives as R-G-B-A.
    const u8* pixels = m.menu->userPicture()->pixelBuffer()->lockPixels();
    ASSERT_NE(pixels, nullptr);
    // The source has 200 in byte 0 of each pixel; with red and blue exchanged it is found in byte
    // 2, and byte 0 holds the source's red, 0.
    EXPECT_EQ(pixels[2], 200);
    EXPECT_EQ(pixels[0], 0);
}

TEST(MenuSystem, ASecondUsersPictureReplacesTheFirst)
{
    PictureMenu m;
    m.open();
    m.menu->onUserInfoReceived(7);
    const quern::graphics::Texture* first = m.menu->userPicture();
    ASSERT_NE(first, nullptr);
    m.platform.blue = 17;
    m.platform.width = 2;
    m.platform.height = 2;
    m.menu->onUserInfoReceived(8);
    // The texture object is reused: the pointer taken for the first user stays valid and now shows
    // the second picture, with its new size and pixels.
    EXPECT_EQ(m.menu->userPicture(), first);
    EXPECT_EQ(m.menu->userPictureData().width, 2u);
    EXPECT_EQ(m.menu->userPicture()->pixelBuffer()->lockPixels()[2], 17);
}

} // namespace
} // namespace harmonize
