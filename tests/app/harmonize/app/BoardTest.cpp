// The board a finished level shows: a quit, a closed window, Esc and
// Backspace there, each on the whole demo played by its replays.

#include "CampaignGame.h"

#include <gtest/gtest.h>

namespace harmonize {
namespace {

using BoardTest = CampaignEndToEndTest;

// The save of a run that finished the playground once: CONTINUE goes on
// from it to the cliffs.
void expectThePlaygroundFinishedOnce(const ProgressRecord& record)
{
    Savegame save;
    save.record = record;
    const i32 slot = save.findSlot(kPlaygroundId);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(record.completions[slot], 1);
    EXPECT_EQ(record.lastLevelId, static_cast<i32>(kPlaygroundId));
    EXPECT_EQ(record.nextLevelId, static_cast<i32>(kCliffsId));
}

// The player sees the playground's board and closes the window there. The
// closing scene once posted the level's finish only after the key that goes
// on: the game ended with nothing saved, and the next start offered no
// CONTINUE. The finish is kept as the board shows: the save holds it once, and
// the next start's CONTINUE goes on to the cliffs.
TEST_F(BoardTest, AWindowClosedAtTheBoardKeepsTheFinishAndContinueGoesOn)
{
    replayToTheBoard("playground");
    Settings::Development.startLevel = "levels/playground";
    startGame();
    ASSERT_TRUE(playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == kPlayground && !loading(); }, 20000));
    ASSERT_TRUE(playToTheBoard()) << "the replay never brought the board";
    SDL_Event quit {};
    quit.type = SDL_QUIT;
    ASSERT_EQ(testing::sdlSymbol<int (*)(SDL_Event*)>("SDL_PushEvent")(&quit), 1);
    play();
    ASSERT_FALSE(app->displayOpen());
    app->shutdown();
    app.reset();

    expectThePlaygroundFinishedOnce(savedRecord());

    Settings::Development.startLevel = "levels/title";
    startGame();
    ASSERT_TRUE(playThreadedUntil(
        [&] {
            return AppTestPeer::currentLevel(*app) == kTitle && menuOpenOn(1)
                && app->savegame().status == SavegameStatus::Loaded;
        },
        20000));
    playThreaded(30);
    EXPECT_STREQ(menu().startCaption(), "CONTINUE");
    EXPECT_EQ(menu().levelSelect().world(0).selectable, 2) << "the cliffs are open";
    selectButton("mainStart");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playThreadedUntil(
        [&] { return AppTestPeer::currentLevel(*app) != kTitle && !app->menuShown() && !loading(); }, 6000));
    EXPECT_EQ(AppTestPeer::currentLevel(*app), kCliffs);
}

// The game quit in the frame whose update ran the closing scene's first
// command (the frame the board first shows, the next level asked for with
// it), as a signal or a closed window is taken: by the input read after the
// updates, with no drain of the events after it. The finish once went only
// into the event queue, which the quit drops: no save was written, and no
// line named the finish. It is kept: the save holds it once.
TEST_F(BoardTest, AQuitInTheBoardsFirstFrameKeepsTheFinish)
{
    Settings::Development.startLevel = "levels/playground";
    startGame();
    ASSERT_TRUE(playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == kPlayground && !loading(); }, 20000));
    CutsceneSystem* scene = context().cutscene;
    ASSERT_NE(scene, nullptr);
    bool boardShown = false;
    for (i32 frame = 0; frame < 4000 && !boardShown; ++frame) {
        m_time += kFiveTicks;
        AppTestPeer::runFrameCalling(*app, m_time, [&](AppTestPeer::FramePoint point) {
            if (point != AppTestPeer::FramePoint::AfterUpdates || scene->nextLevelLoading == 0)
                return;
            boardShown = true;
            SDL_Event quit {};
            quit.type = SDL_QUIT;
            ASSERT_EQ(testing::sdlSymbol<int (*)(SDL_Event*)>("SDL_PushEvent")(&quit), 1);
        });
        if (!boardShown)
            app->drainAppEvents();
    }
    ASSERT_TRUE(boardShown) << "the replay never brought the board";
    ASSERT_FALSE(app->displayOpen()) << "the quit is taken in the board's first frame";
    app->shutdown();
    app.reset();

    ASSERT_TRUE(fs::exists(userFolder.path() / kSavegameFileName)) << "the finish is neither kept nor named";
    expectThePlaygroundFinishedOnce(savedRecord());
}

// The next level loads behind the board from the board's first frame. Esc
// there once waited for that load (on a slow disk, for as long as it took)
// before the menu opened. The menu opens over the board within two frames
// while the load is held in the disk; resumed, the board waits again, and
// once the load is done its key goes on to the cliffs.
TEST_F(BoardTest, EscAtTheBoardOpensTheMenuWhileTheNextLevelLoadsBehindIt)
{
    replayToTheBoard("playground");
    m_heldDepot = std::make_unique<HeldDepot>(*content.depot);
    Settings::Development.startLevel = "levels/playground";
    startGame(m_heldDepot.get());
    ASSERT_TRUE(playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == kPlayground && !loading(); }, 20000));
    m_heldDepot->hold();
    ASSERT_TRUE(playToTheBoard()) << "the replay never brought the board";
    CutsceneSystem* scene = context().cutscene;
    ASSERT_TRUE(playThreadedUntil([&] { return m_heldDepot->holding(); }, 2000))
        << "the next level's load never reached the disk";

    testing::pushKey(SDL_SCANCODE_ESCAPE, true);
    playThreaded(2, kFixedTickCounter);
    EXPECT_TRUE(app->menuShown()) << "Esc at the board opens the menu within two frames";
    testing::pushKey(SDL_SCANCODE_ESCAPE, false);
    EXPECT_TRUE(playThreadedUntil(
        [&] {
            return menu().transition().current == kTransitionOpen
                || menu().transition().current == kTransitionReopened;
        },
        50))
        << "the menu shows over the board";
    EXPECT_NE(scene->nextLevelLoading, 0) << "the load still runs behind the menu";
    EXPECT_TRUE(m_heldDepot->holding());

    // Past the menu's cooldown, in which it takes no key.
    playThreaded(30);
    tap(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(playThreadedUntil([&] { return !app->menuShown(); }, 50)) << "Esc again resumes";
    EXPECT_EQ(AppTestPeer::currentLevel(*app), kPlayground) << "the board still shows";
    m_heldDepot->release();
    ASSERT_TRUE(playThreadedUntil([&] { return scene->nextLevelLoading == 0; }, 20000));
    tap(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == kCliffs && !loading(); }, 2000))
        << "the board's key never went on";
}

// Backspace at the board plays the level again. The finish was kept as the
// board showed, and the next level loaded behind it: Backspace loads the
// level into the world that holds the loaded next level, and the finish is
// still counted once. Played again to its board, the level's replay goes on
// to the cliffs, and that second finish counts too.
TEST_F(BoardTest, BackspaceAtTheBoardPlaysTheLevelAgainAndCountsItsFinishOnce)
{
    Settings::Development.startLevel = "levels/playground";
    startGame();
    ASSERT_TRUE(playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == kPlayground && !loading(); }, 20000));
    const i32 firstWorld = app->currentLevelWorld();
    const auto completions = [&] {
        settleStorage();
        Savegame save;
        save.record = savedRecord();
        const i32 slot = save.findSlot(kPlaygroundId);
        return slot < 0 ? -1 : save.record.completions[slot];
    };
    ASSERT_TRUE(playToTheBoard()) << "the replay never brought the board";
    EXPECT_EQ(completions(), 1) << "the finish is not kept while the board waits";

    tap(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(playThreadedUntil([&] { return app->currentLevelWorld() != firstWorld && !loading(); }, 2000))
        << "Backspace never left the board";
    EXPECT_EQ(AppTestPeer::currentLevel(*app), kPlayground);
    EXPECT_EQ(completions(), 1) << "the finish is counted again";

    playLevel(kPlayground, "playground again", kCliffs);
    EXPECT_EQ(completions(), 2);
}

// A level chosen in the menu opened at the board, while the next level's
// load is held behind the board or after it ended: the menu's load waits for
// the board's, and its end, not the board's, lets the menu switch. The chosen
// level becomes the played level: the menu goes, its first frame shows and
// the player moves; the board's finish is counted once.
struct ChosenLevel {
    const char* name;
    const char* button; // in the level select, which opens at the finished level
    i32 level;
    bool loadHeld;
};

void PrintTo(const ChosenLevel& c, std::ostream* out) { *out << c.name; }

class BoardLevelSelectTest : public BoardTest, public ::testing::WithParamInterface<ChosenLevel> { };

TEST_P(BoardLevelSelectTest, ALevelChosenInTheMenuAtTheBoardIsPlayed)
{
    const ChosenLevel& c = GetParam();
    replayToTheBoard("playground");
    m_heldDepot = std::make_unique<HeldDepot>(*content.depot);
    Settings::Development.startLevel = "levels/playground";
    startGame(m_heldDepot.get());
    ASSERT_TRUE(playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == kPlayground && !loading(); }, 20000));
    const i32 boardWorld = app->currentLevelWorld();
    if (c.loadHeld)
        m_heldDepot->hold();
    ASSERT_TRUE(playToTheBoard()) << "the replay never brought the board";
    CutsceneSystem* scene = context().cutscene;
    if (c.loadHeld)
        ASSERT_TRUE(playThreadedUntil([&] { return m_heldDepot->holding(); }, 2000))
            << "the next level's load never reached the disk";
    else
        ASSERT_TRUE(playThreadedUntil([&] { return scene->nextLevelLoading == 0; }, 20000));

    tap(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(playThreadedUntil([&] { return menuOpenOn(4); }, 100));
    // Past the menu's cooldown, in which it takes no key.
    playThreaded(30);
    const EntityHandle button = testing::entityNamed(menuWorld(), c.button);
    for (i32 i = 0; i < 4 && menu().selectedButton() != button; ++i)
        tap(SDL_SCANCODE_RIGHT);
    ASSERT_EQ(menu().selectedButton(), button);
    tap(SDL_SCANCODE_RETURN);
    m_heldDepot->release();

    ASSERT_TRUE(playThreadedUntil(
        [&] {
            return app->currentLevelWorld() != boardWorld && !app->menuShown() && !loading()
                && AppTestPeer::skipPresentCount(*app) == 0;
        },
        3000))
        << "the chosen level is never played; level " << AppTestPeer::currentLevel(*app) << ", menu "
        << app->menuShown();
    EXPECT_EQ(AppTestPeer::currentLevel(*app), c.level);
    const EntityHandle player = testing::entityNamed(world(), "player");
    ASSERT_FALSE(player.isNull());
    const auto position = [&] {
        return static_cast<const Transform*>(world().getComponent(player.index(), Transform::kType))->position;
    };
    const Vector3 start = position();
    EXPECT_TRUE(playThreadedUntil(
        [&] {
            const Vector3 now = position();
            return now.x != start.x || now.y != start.y;
        },
        600))
        << "the player never moves";
    settleStorage();
    expectThePlaygroundFinishedOnce(savedRecord());
}

INSTANTIATE_TEST_SUITE_P(Board, BoardLevelSelectTest,
    ::testing::Values(ChosenLevel { "theNextLevelOnceLoaded", "levelButton1", kCliffs, false },
        ChosenLevel { "theFinishedLevelWhileTheNextLoads", "levelButton0", kPlayground, true }),
    [](const ::testing::TestParamInfo<ChosenLevel>& info) { return std::string(info.param.name); });

} // namespace
} // namespace harmonize
