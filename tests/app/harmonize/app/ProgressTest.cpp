// The player's progress through the App: the offline login of the first
// frame, the savegame asked for and written to the user folder when a level
// is finished, read back by the next run, and the in-level checkpoint taken
// as the level starts and put back on request.

#include "harmonize/app/App.h"
#include "harmonize/app/Development.h"
#include "support/harmonize/AppTestPeer.h"
#include "PlaygroundGame.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/components/Transform.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/LevelSelect.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "harmonize/extensions/DeathTriggerExt.h"
#include "harmonize/PlayerProfileTable.h"
#include "quern/input/InputEvent.h"
#include "quern/input/KeyCodes.h"
#include "quern/threads/TaskQueuePool.h"
#include "PlaygroundRun.h"
#include "support/GateTask.h"
#include "support/harmonize/DemoLevelContent.h"
#include "support/LogCapture.h"
#include "support/harmonize/SmallWindowSettings.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

class ProgressTest : public testing::PlaygroundAppTest {
protected:
    void TearDown() override
    {
        PlaygroundAppTest::TearDown();
        PlayerProfile::clear();
    }

    std::unique_ptr<App> start()
    {
        auto app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
        app->init();
        return app;
    }
    void frame(App& app)
    {
        m_time += 166'666;
        app.runFrame(m_time);
        app.drainAppEvents();
    }
    // Frames until the condition holds (at most 400); false when it never did.
    template <class Condition> bool runUntil(App& app, Condition condition)
    {
        for (i32 i = 0; i < 400; ++i) {
            if (condition())
                return true;
            frame(app);
            // The storage answers on its own thread.
            if (quern::io::getUserStorage().pendingCount() != 0)
                quern::io::getUserStorage().waitUntilIdle();
        }
        return condition();
    }
    // The game's frames without waiting for the storage, which is held.
    template <class Condition> bool playUntil(App& app, Condition condition)
    {
        for (i32 i = 0; i < 400 && !condition(); ++i)
            frame(app);
        return condition();
    }
    // A save holding the only level finished seven times, with deaths.
    std::vector<u8> writeStoredProgress() const
    {
        ProgressRecord stored;
        resetProgress(stored);
        stored.levelIds[1] = 1;
        stored.completions[1] = 7;
        stored.deathScore[1] = 250;
        stored.lastLevelId = 1;
        stored.nextLevelId = 1;
        std::vector<u8> image(kSavegameImageSize);
        Savegame::scrambleImage(stored, image.data());
        std::ofstream(userFolder.path() / kSavegameFileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        return image;
    }
    // Starts the game with the storage answering the savegame's size and then
    // holding its worker: the read asked for next waits behind `slowStorage`.
    std::unique_ptr<App> startWithTheReadHeld(quern::testing::GateTask& slowStorage)
    {
        quern::threads::TaskQueuePool& worker = *quern::threads::getBackgroundPool();
        quern::testing::GateTask beforeTheSize;
        EXPECT_TRUE(worker.push(&beforeTheSize));
        beforeTheSize.waitUntilEntered();
        auto app = start();
        EXPECT_TRUE(playUntil(*app, [&] { return app->savegame().status == SavegameStatus::SizeRequested; }));
        EXPECT_TRUE(worker.push(&slowStorage));
        beforeTheSize.open();
        slowStorage.waitUntilEntered();
        EXPECT_TRUE(playUntil(*app, [&] { return app->savegame().status == SavegameStatus::Reading; }));
        EXPECT_TRUE(playUntil(*app, [&] { return AppTestPeer::currentLevel(*app) == 0; }));
        return app;
    }
    std::vector<u8> savedFile() const
    {
        std::ifstream in(userFolder.path() / kSavegameFileName, std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
    }

    i64 m_time = 0;
};

TEST_F(ProgressTest, AFinishedLevelIsWrittenAndTheNextRunReadsItBack)
{
    {
        quern::testing::LogCapture log(3);
        auto app = start();
        // The first frame logs in; the savegame is asked for and is missing.
        ASSERT_TRUE(runUntil(*app, [&] { return app->savegame().status == SavegameStatus::None; }));
        EXPECT_TRUE(app->loggedIn());
        EXPECT_TRUE(PlayerProfile::statsReceived);
        EXPECT_FALSE(fs::exists(userFolder.path() / kSavegameFileName));
        ASSERT_TRUE(runUntil(*app, [&] { return AppTestPeer::currentLevel(*app) == 0; }));

        AppTestPeer::appEventQueue(*app).post(AppEventType::LevelFinished);
        ASSERT_TRUE(runUntil(*app, [&] { return app->savegame().status == SavegameStatus::Loaded; }));
        EXPECT_TRUE(log.contains("Writing user file")) << log.text();
        app->shutdown();
    }
    const std::vector<u8> file = savedFile();
    ASSERT_EQ(file.size(), kSavegameImageSize);
    ProgressRecord written {};
    ASSERT_TRUE(Savegame::unscrambleImage(written, file.data(), file.size()));
    EXPECT_EQ(written.lastLevelId, 1);

    auto again = start();
    ASSERT_TRUE(runUntil(*again, [&] { return again->savegame().status == SavegameStatus::Loaded; }));
    const Savegame& read = again->savegame();
    EXPECT_EQ(read.record.lastLevelId, 1);
    EXPECT_EQ(read.record.nextLevelId, 1); // the only level follows itself
    const i32 slot = read.findSlot(1);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(read.record.completions[slot], 1);
    EXPECT_TRUE(read.isLevelUnlocked(again->levelList().levelRecord(0)));
    again->shutdown();
}

// The development key that finishes a level finishes it as the level's
// closing scene does: marked in the scene and handed to the savegame as the
// frame's updates end, before the events the frame leaves are answered. It
// once posted a finish of its own through the queue, which a game ended
// before the queue's next drain dropped unsaid.
TEST_F(ProgressTest, TheDevelopmentKeyFinishesALevelAsItsClosingSceneDoes)
{
    auto app = start();
    ASSERT_TRUE(runUntil(*app, [&] { return app->savegame().status == SavegameStatus::None; }));
    ASSERT_TRUE(runUntil(*app, [&] { return AppTestPeer::currentLevel(*app) == 0; }));
    DevelopmentKeyListener keys;
    keys.app = app.get();
    keys.queue = &AppTestPeer::appEventQueue(*app);
    quern::input::InputEvent n;
    n.type = quern::input::KeyDown;
    n.code = quern::input::kKeyA + ('n' - 'a');
    keys.onInputEvent(n, *AppTestPeer::inputManager(*app));
    m_time += 166'666;
    app->runFrame(m_time);
    const i32 slot = app->savegame().findSlot(1);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(app->savegame().record.completions[slot], 1);
    EXPECT_EQ(app->savegame().record.lastLevelId, 1);
    app->shutdown();
}

// Slow storage: the level is finished while the save is still being read.
// The finish waits for the read and goes to the file with what was read.
TEST_F(ProgressTest, AFinishWhileTheSaveIsReadIsAddedToTheStoredProgress)
{
    writeStoredProgress();
    quern::testing::GateTask slowStorage;
    auto app = startWithTheReadHeld(slowStorage);
    AppTestPeer::appEventQueue(*app).post(AppEventType::LevelFinished);
    for (i32 i = 0; i < 5; ++i)
        frame(*app);
    slowStorage.open();
    ASSERT_TRUE(runUntil(*app, [&] {
        return app->savegame().status == SavegameStatus::Loaded && quern::io::getUserStorage().pendingCount() == 0;
    }));
    app->shutdown();
    const std::vector<u8> file = savedFile();
    ProgressRecord written {};
    ASSERT_TRUE(Savegame::unscrambleImage(written, file.data(), file.size()));
    EXPECT_EQ(written.completions[1], 8) << "seven stored finishes and this one";
    EXPECT_EQ(written.deathScore[1], 255);
    EXPECT_EQ(written.lastLevelId, 1);
}

// A quit while the save is being read, with a level finished meanwhile:
// the quit waits for the read (held as it starts, or answered with the
// answer not yet taken in), adds the finish and writes it.
TEST_F(ProgressTest, AQuitWhileTheSaveIsReadKeepsTheFinish)
{
    for (const bool answered : { false, true }) {
        SCOPED_TRACE(answered ? "answered, not taken in" : "held as the quit starts");
        writeStoredProgress();
        quern::testing::GateTask slowStorage;
        auto app = startWithTheReadHeld(slowStorage);
        AppTestPeer::appEventQueue(*app).post(AppEventType::LevelFinished);
        frame(*app);
        std::thread opener;
        if (answered) {
            slowStorage.open();
            quern::io::getUserStorage().waitUntilIdle();
        } else {
            opener = std::thread([&] { slowStorage.open(); });
        }
        {
            quern::testing::LogCapture errors(1);
            app->shutdown();
            EXPECT_FALSE(errors.contains("not kept")) << errors.text();
        }
        if (opener.joinable())
            opener.join();
        app.reset();
        const std::vector<u8> file = savedFile();
        ProgressRecord written {};
        ASSERT_TRUE(Savegame::unscrambleImage(written, file.data(), file.size()));
        EXPECT_EQ(written.completions[1], 8) << "seven stored finishes and this one";
    }
}

// A quit while the save is being read, with nothing finished: nothing waits
// for the read, so the quit gives it up, the stored save untouched.
TEST_F(ProgressTest, AQuitWhileTheSaveIsReadWithNothingFinishedGivesTheReadUp)
{
    const std::vector<u8> stored = writeStoredProgress();
    quern::testing::GateTask slowStorage;
    auto app = startWithTheReadHeld(slowStorage);
    {
        quern::testing::LogCapture warnings(2);
        app->shutdown(); // with the read still held
        EXPECT_TRUE(warnings.contains("User file 'default.save' not read: the exit does not wait for a read"))
            << warnings.text();
        EXPECT_FALSE(warnings.contains("not kept")) << warnings.text();
    }
    app.reset();
    slowStorage.open();
    while (quern::io::getUserStorage().pendingCount() != 0)
        std::this_thread::yield();
    EXPECT_EQ(savedFile(), stored);
}

// The read fails after a slow start (a folder stands at the file's name by
// the time it is read), with a level finished meanwhile. The file is left as
// it is and the finish kept; the quit reads again and writes it merged, or,
// when the read fails again, says in one line which finish is not kept.
TEST_F(ProgressTest, AFinishWhoseReadFailsIsKeptForTheQuit)
{
    for (const bool readableAgain : { true, false }) {
        SCOPED_TRACE(readableAgain ? "readable at the quit" : "still failing at the quit");
        const std::vector<u8> stored = writeStoredProgress();
        const fs::path save = userFolder.path() / kSavegameFileName;
        const fs::path aside = userFolder.path() / "stored.save";
        quern::testing::GateTask slowStorage;
        auto app = startWithTheReadHeld(slowStorage);
        fs::rename(save, aside);
        fs::create_directories(save / "inside");
        AppTestPeer::appEventQueue(*app).post(AppEventType::LevelFinished);
        frame(*app);
        slowStorage.open();
        ASSERT_TRUE(runUntil(*app, [&] { return app->savegame().status == SavegameStatus::Unreadable; }));
        EXPECT_TRUE(fs::is_directory(save / "inside")) << "the file left as it is";
        if (readableAgain) {
            fs::remove_all(save);
            fs::rename(aside, save);
        }
        {
            quern::testing::LogCapture errors(1);
            app->shutdown();
            EXPECT_EQ(errors.contains("the levels finished in this run are not kept: "), !readableAgain)
                << errors.text();
        }
        app.reset();
        if (readableAgain) {
            const std::vector<u8> file = savedFile();
            ProgressRecord written {};
            ASSERT_TRUE(Savegame::unscrambleImage(written, file.data(), file.size()));
            EXPECT_EQ(written.completions[1], 8) << "seven stored finishes and this one";
        } else {
            EXPECT_TRUE(fs::is_directory(save / "inside"));
            fs::remove_all(save);
            fs::rename(aside, save);
            EXPECT_EQ(savedFile(), stored);
        }
    }
}

// A write that failed (its temporary name taken by a folder, which stops the
// superuser too) is tried again at the quit.
TEST_F(ProgressTest, AFailedWriteIsWrittenAtTheQuit)
{
    const fs::path inTheWay = userFolder.path() / (std::string(kSavegameFileName) + ".tmp");
    fs::create_directory(inTheWay);
    auto app = start();
    ASSERT_TRUE(runUntil(*app, [&] { return app->savegame().status == SavegameStatus::None; }));
    ASSERT_TRUE(runUntil(*app, [&] { return AppTestPeer::currentLevel(*app) == 0; }));
    AppTestPeer::appEventQueue(*app).post(AppEventType::LevelFinished);
    ASSERT_TRUE(runUntil(*app, [&] {
        return app->savegame().status == SavegameStatus::Unwritten && quern::io::getUserStorage().pendingCount() == 0;
    }));
    frame(*app); // the failure taken in
    ASSERT_FALSE(fs::exists(userFolder.path() / kSavegameFileName));
    fs::remove(inTheWay);
    app->shutdown();
    const std::vector<u8> file = savedFile();
    ProgressRecord written {};
    ASSERT_TRUE(Savegame::unscrambleImage(written, file.data(), file.size()));
    EXPECT_EQ(written.completions[1], 1);
}

TEST_F(ProgressTest, WithIgnoreSavegameNothingIsAskedFor)
{
    Settings::Development.ignoreSavegame = true;
    auto app = start();
    ASSERT_TRUE(runUntil(*app, [&] { return AppTestPeer::currentLevel(*app) == 0; }));
    for (i32 i = 0; i < 5; ++i)
        frame(*app);
    EXPECT_TRUE(app->loggedIn());
    EXPECT_EQ(app->savegame().status, SavegameStatus::NotRequested);
    app->shutdown();
}

TEST_F(ProgressTest, TheLevelStartSavesAndLoadSaveGamePutsThePlayerBack)
{
    auto app = start();
    ASSERT_TRUE(runUntil(*app, [&] { return AppTestPeer::currentLevel(*app) == 0; }));
    AppContext& context = app->context(app->currentLevelWorld());
    ASSERT_NE(context.saveGame, nullptr);
    ASSERT_TRUE(runUntil(*app, [&] { return context.saveGame->holdsQuickSave(); }));

    quern::entity::World& world = AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(app->currentLevelWorld()));
    const quern::entity::EntityHandle player = context.saveGame->player();
    Transform& transform = transformAt(world, player.index());
    const quern::math::Vector3 saved = transform.position;
    transform.position = { saved.x + 4.0f, saved.y + 1.0f, saved.z };

    quern::testing::LogCapture log(3);
    AppTestPeer::appEventQueue(*app).post(AppEventType::LoadSaveGame);
    frame(*app);
    EXPECT_TRUE(log.contains("Restoring quick save")) << log.text();
    EXPECT_EQ(transform.position.x, saved.x);
    EXPECT_EQ(transform.position.y, saved.y);
    app->shutdown();
}

// The shards level, six shards along its floor, as a game of one level: a
// finish hands the savegame what the level counted.
class LevelResultTest : public ProgressTest {
protected:
    void SetUp() override
    {
        testing::useSmallDummyWindow();
        Settings::Threading.enabled = false;
        testing::openDemoLevelGame(content, "hud");
    }

    // Plays the level from its start: `shards` of its shards picked up and
    // `deaths` deaths counted, then the finish; the savegame as written.
    ProgressRecord finish(i32 shards, i32 deaths)
    {
        auto app = start();
        EXPECT_TRUE(runUntil(*app, [&] { return app->savegame().status == SavegameStatus::None; }));
        EXPECT_TRUE(runUntil(*app, [&] { return AppTestPeer::currentLevel(*app) == 0; }));
        AppContext& context = app->context(app->currentLevelWorld());
        quern::entity::World& world = AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(app->currentLevelWorld()));
        EXPECT_EQ(context.collectible->collectiblesInWorld(), 6u);
        for (i32 i = 1; i <= shards; ++i)
            context.collectible->onCollected(testing::entityNamed(world, ("shard" + std::to_string(i)).c_str()), world);
        // A death counts once the run was kept at a save point: the respawn
        // then restores that save.
        if (deaths > 0)
            context.saveGame->savedSavePoint = testing::entityNamed(world, "shard6").value;
        for (i32 i = 0; i < deaths; ++i)
            context.levelStatistics->countDeath();
        for (i32 i = 0; i < 30; ++i)
            frame(*app);
        AppTestPeer::appEventQueue(*app).post(AppEventType::LevelFinished);
        EXPECT_TRUE(runUntil(*app, [&] { return app->savegame().status == SavegameStatus::Loaded; }));
        app->shutdown();
        const std::vector<u8> file = savedFile();
        ProgressRecord written {};
        EXPECT_TRUE(Savegame::unscrambleImage(written, file.data(), file.size()));
        return written;
    }
};

// The level has no save point: each death brings the player back to the
// level's start. Both count, on the closing board and in the save.
TEST_F(LevelResultTest, DeathsBeforeAnySavePointCountOnTheBoardAndInTheSave)
{
    auto app = start();
    ASSERT_TRUE(runUntil(*app, [&] { return app->savegame().status == SavegameStatus::None; }));
    ASSERT_TRUE(runUntil(*app, [&] { return AppTestPeer::currentLevel(*app) == 0; }));
    AppContext& context = app->context(app->currentLevelWorld());
    quern::entity::World& world = AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(app->currentLevelWorld()));
    SaveGameSystem& saves = *context.saveGame;
    ASSERT_TRUE(runUntil(*app, [&] { return saves.holdsQuickSave(); }));
    for (i32 i = 0; i < 30; ++i)
        frame(*app);
    const quern::entity::EntityHandle player = saves.player();
    for (u32 death = 1; death <= 2; ++death) {
        SCOPED_TRACE(death);
        ASSERT_EQ(saves.savedSavePoint, 0u) << "a save point saved the run";
        killPlayer(world, player, *context.coroutine);
        ASSERT_TRUE(runUntil(*app, [&] { return !world.isValid(player); })) << "no death";
        ASSERT_TRUE(runUntil(*app, [&] { return world.isValid(player); })) << "no way back";
    }
    EXPECT_EQ(*PlayerProfile::statCounter(kStatDeaths), 2u);

    // Into the goal: the closing scene captures the run and counts it up.
    const quern::entity::EntityHandle goal = testing::entityNamed(world, "goal");
    const Transform& at = transformAt(world, goal.index());
    context.movement->setScriptedTarget(at.position);
    LevelStatisticsSystem& statistics = *context.levelStatistics;
    ASSERT_TRUE(runUntil(*app, [&] { return statistics.captured(); })) << "the goal never closed the level";
    EXPECT_EQ(statistics.result().deaths, 2);
    EXPECT_TRUE(runUntil(*app, [&] { return statistics.countUp().shownDeaths == 2; }))
        << "the board shows " << statistics.countUp().shownDeaths;

    // The closing scene posted the finish as the board showed.
    ASSERT_TRUE(runUntil(*app, [&] { return app->savegame().status == SavegameStatus::Loaded; }));
    app->shutdown();
    const std::vector<u8> file = savedFile();
    ProgressRecord written {};
    ASSERT_TRUE(Savegame::unscrambleImage(written, file.data(), file.size()));
    EXPECT_EQ(written.completions[1], 1);
    EXPECT_EQ(written.deathScore[1], 255 - 2);
}

TEST_F(LevelResultTest, TwoOfSixShardsAndOneDeathAreSavedAndEarnNoBadge)
{
    const ProgressRecord written = finish(2, 1);
    Savegame save;
    save.record = written;
    const i32 slot = save.findSlot(1);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(written.completions[slot], 1);
    EXPECT_EQ(written.deathScore[slot], 254) << "one death";
    EXPECT_EQ(written.savedNibbles[slot], ((15 - 6) << 4) | 2) << "two saved of six";
    EXPECT_EQ(written.collected[slot], 2);
    const BadgeKeys keys { 1, 2 };
    EXPECT_EQ(badgeKeyOfSlot(written.deathScore[slot], written.savedNibbles[slot], keys), 0u);
}

TEST_F(LevelResultTest, EveryShardWithoutDyingEarnsTheCollectiblesBadge)
{
    const ProgressRecord written = finish(6, 0);
    Savegame save;
    save.record = written;
    const i32 slot = save.findSlot(1);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(written.deathScore[slot], 255);
    EXPECT_EQ(written.savedNibbles[slot], ((15 - 6) << 4) | 6);
    const BadgeKeys keys { 1, 2 };
    EXPECT_EQ(badgeKeyOfSlot(written.deathScore[slot], written.savedNibbles[slot], keys), keys.collectibles);
}

} // namespace
} // namespace harmonize
