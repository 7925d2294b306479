// The demo as a game a player finishes.
// The campaign: started as the game starts by itself, the opening level and
// every campaign level played by the replays the build makes, each closing
// scene going on into the next level, then the save and the level select
// checked. The play-through draws nothing (the null graphics device, frames
// as fast as the machine runs them); each campaign level's picture mid-course
// is drawn through OpenGL in an X window by a case of its own, which plays the
// level by its replay only as far as that picture. A save read as the game
// starts at the title shows on the title and in the level select however
// late its read lands.
// And every level with a player, through OpenGL: the player in view from the
// first second, and a fall off the course ending in a death and a respawn.
// Frames are read back from the window and saved as PNGs in the build folder.

#include "CampaignGame.h"
#include "harmonize/extensions/PlayerView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace harmonize {
namespace {

EntityHandle playerOf(App& app)
{
    SaveGameSystem* save = app.context(app.currentLevelWorld()).saveGame;
    return save ? save->player() : EntityHandle {};
}

const Transform* transformOf(quern::entity::World& world, EntityHandle entity)
{
    if (entity.isNull() || entity.index() >= world.getSlotCount()
        || !world.getComponentMask(entity.index()).test(Transform::kType))
        return nullptr;
    return static_cast<const Transform*>(world.getComponent(entity.index(), Transform::kType));
}

// Pixels whose channels moved by more than `threshold` in all, and their centroid,
struct Change {
    u64 count = 0;
    f32 x = 0.0f;
    f32 y = 0.0f;
};
// Within `radius` pixels of `around`.
Change changeBetween(const Frame& a, const Frame& b, i32 threshold, Pixel around, i32 radius)
{
    Change change;
    f64 sx = 0.0, sy = 0.0;
    for (i32 y = std::max(0, around.y - radius); y <= std::min(static_cast<i32>(a.height) - 1, around.y + radius); ++y)
        for (i32 x = std::max(0, around.x - radius); x <= std::min(static_cast<i32>(a.width) - 1, around.x + radius); ++x)
            if (testing::pixelDifference(a.at(x, y), b.at(x, y)) > threshold) {
                ++change.count;
                sx += x;
                sy += y;
            }
    if (change.count != 0) {
        change.x = static_cast<f32>(sx / static_cast<f64>(change.count));
        change.y = static_cast<f32>(sy / static_cast<f64>(change.count));
    }
    return change;
}


TEST_F(CampaignEndToEndTest, CampaignPlaysFromTheOpeningLevelThroughEveryLevelToTheTitle)
{
    startGame();
    // The game's own start: the opening level, whose goal leads to the title.
    ASSERT_TRUE(playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == kStartLevel && !loading(); }, 20000));
    playLevel(kStartLevel, "start", kTitle);

    // START GAME on a fresh save plays the campaign in the list's order.
    ASSERT_TRUE(playThreadedUntil([&] { return menuOpenOn(1); }, 3000));
    playThreaded(30);
    EXPECT_STREQ(menu().startCaption(), "START GAME");
    selectButton("mainStart");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == kPlayground && !app->menuShown(); }, 6000));
    playLevel(kPlayground, "playground", kCliffs);
    playLevel(kCliffs, "cliffs", kCaverns);
    playLevel(kCaverns, "caverns", kFinal);
    // The final level's closing scene ends the game at the title.
    playLevel(kFinal, "final", kTitle);

    // The save: every campaign level with a next level to record finished,
    // with the deaths and the shards its replay made. The final level is
    // followed by no level, and a finish without a next level is not kept.
    playThreaded(30);
    if (quern::io::getUserStorage().pendingCount() != 0)
        quern::io::getUserStorage().waitUntilIdle();
    const ProgressRecord record = savedRecord();
    Savegame save;
    save.record = record;
    struct Expected {
        u32 id;
        u8 deathScore;
        u8 savedNibbles; // the shards not in the level in the high nibble, those found in the low
        u8 collected;
    };
    const Expected expected[] = {
        { kPlaygroundId, 255, (15 - 6) << 4 | 6, 6 },
        { kCliffsId, 254, (15 - 6) << 4 | 5, 5 }, // one fall, one shard left high over the goal
        { kCavernsId, 255, (15 - 8) << 4 | 7, 7 }, // the shard over the second wobbling ledge left
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.id);
        const i32 slot = save.findSlot(e.id);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(record.completions[slot], 1);
        EXPECT_EQ(record.deathScore[slot], e.deathScore);
        EXPECT_EQ(record.savedNibbles[slot], e.savedNibbles);
        EXPECT_EQ(record.collected[slot], e.collected);
    }
    // The summit is followed by no level: its finish counts, and nothing is
    // named to continue with.
    const i32 finalSlot = save.findSlot(kFinalId);
    ASSERT_GE(finalSlot, 0);
    EXPECT_EQ(record.completions[finalSlot], 1);
    EXPECT_EQ(record.savedNibbles[finalSlot], (15 - 8) << 4 | 8);
    EXPECT_EQ(record.lastLevelId, static_cast<i32>(kFinalId));
    EXPECT_EQ(record.nextLevelId, 0);

    // The level select: the first world's two levels finished and open, the
    // caverns and the summit finished in theirs, and past the campaign the
    // first level off it opens; the playground's badge for every shard, none
    // for the cliffs'.
    ASSERT_TRUE(playThreadedUntil([&] { return menuOpenOn(1); }, 3000));
    EXPECT_STREQ(menu().startCaption(), "CONTINUE");
    const LevelSelect& select = menu().levelSelect();
    EXPECT_EQ(select.world(0).highestFinished, 2);
    EXPECT_EQ(select.world(0).selectable, 2);
    EXPECT_EQ(select.world(0).count, 2);
    EXPECT_EQ(select.world(1).highestFinished, 1);
    EXPECT_EQ(select.world(2).highestFinished, 1);
    EXPECT_EQ(select.world(3).selectable, 1);
    selectButton("mainLevels");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playThreadedUntil([&] { return menuOpenOn(3); }, 100));
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playThreadedUntil([&] { return menuOpenOn(4); }, 100));
    playThreaded(30);
    EXPECT_STREQ(select.buttonText(0), "1");
    EXPECT_STREQ(select.buttonText(1), "2");
    EXPECT_EQ(harmonize::componentOf<MenuButton>(menuWorld(), testing::entityNamed(menuWorld(), "levelButton2"))->disabled, 1)
        << "a third level shows in a world of two";
    const EntityHandle playgroundBadge = select.badge(0);
    const EntityHandle cliffsBadge = select.badge(1);
    ASSERT_FALSE(playgroundBadge.isNull());
    ASSERT_FALSE(cliffsBadge.isNull());
    EXPECT_TRUE(menuWorld().getEnabledMask(playgroundBadge.index()).test(Renderer::kType));
    EXPECT_FALSE(menuWorld().getEnabledMask(cliffsBadge.index()).test(Renderer::kType));

    // No level follows the summit: CONTINUE then goes on from the title,
    // whose next level is the campaign's first, never to a level the
    // campaign does not hold.
    tap(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(playThreadedUntil([&] { return menuOpenOn(3); }, 100));
    tap(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(playThreadedUntil([&] { return menuOpenOn(1); }, 100));
    selectButton("mainStart");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playThreadedUntil(
        [&] { return AppTestPeer::currentLevel(*app) != kTitle && !app->menuShown() && !loading(); }, 6000));
    EXPECT_EQ(AppTestPeer::currentLevel(*app), kPlayground);
}

// A save that finished the story and the epilogue, whose last level is the
// list's last record: START GAME from the title goes on past the end of play
// into the first level to play, not into the title's empty scene again.
TEST_F(CampaignEndToEndTest, StartAfterTheLastLevelOfTheListLeadsIntoPlay)
{
    fs::copy_file(fs::path(QUERN_TEST_SOURCE_DIR) / "saves" / "after-story-and-epilogue.save",
        userFolder.path() / kSavegameFileName);
    Settings::Development.startLevel = "levels/title";
    startGame();
    ASSERT_TRUE(playThreadedUntil(
        [&] { return AppTestPeer::currentLevel(*app) == kTitle && app->savegame().status == SavegameStatus::Loaded; },
        20000));
    ASSERT_TRUE(playThreadedUntil([&] { return menuOpenOn(1); }, 3000));
    playThreaded(30);
    ASSERT_NE(app->savegame().findLastLevel(app->levelList()), nullptr);
    selectButton("mainStart");
    const i32 titleWorld = app->currentLevelWorld();
    tap(SDL_SCANCODE_RETURN);
    // Whatever loads, the switch to it ends the wait.
    ASSERT_TRUE(playThreadedUntil([&] { return app->currentLevelWorld() != titleWorld && !loading(); }, 6000));
    EXPECT_EQ(AppTestPeer::currentLevel(*app), kPlayground);
    EXPECT_FALSE(app->menuShown());
    EXPECT_FALSE(playerOf(*app).isNull()) << "no player to play with";
}

// A save that finished the playground, the game started at the title: the
// title offers CONTINUE and the level select opens the cliffs. The save is
// read as the game starts, or asked for only once the title is on screen,
// so that its read lands after the menu filled its level select and
// captions (and changes the caption already shown).
TEST_F(CampaignEndToEndTest, TheTitleShowsTheProgressTheSaveHoldsWheneverItsReadLands)
{
    ProgressRecord progress {};
    resetProgress(progress);
    const i32 slot = static_cast<i32>(kPlaygroundId % kLevelSlotCount);
    progress.levelIds[slot] = kPlaygroundId;
    progress.completions[slot] = 1;
    progress.lastLevelId = static_cast<i32>(kPlaygroundId);
    progress.nextLevelId = static_cast<i32>(kCliffsId);
    std::vector<u8> image(kSavegameImageSize);
    Savegame::scrambleImage(progress, image.data());
    std::ofstream(userFolder.path() / kSavegameFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    auto saveLoaded = [&] {
        // The storage answers on its own thread, however busy the machine.
        if (quern::io::getUserStorage().pendingCount() != 0)
            quern::io::getUserStorage().waitUntilIdle();
        return app->savegame().status == SavegameStatus::Loaded;
    };
    for (const bool askedOnceTheTitleShows : { false, true }) {
        SCOPED_TRACE(askedOnceTheTitleShows ? "asked once the title shows" : "asked as the game starts");
        Settings::Development.startLevel = "levels/title";
        Settings::Development.ignoreSavegame = askedOnceTheTitleShows;
        startGame();
        ASSERT_TRUE(
            playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == kTitle && menuOpenOn(1); }, 20000));
        if (askedOnceTheTitleShows) {
            ASSERT_EQ(app->savegame().status, SavegameStatus::NotRequested);
            EXPECT_STREQ(menu().startCaption(), "START GAME");
            Settings::Development.ignoreSavegame = false;
        }
        ASSERT_TRUE(playThreadedUntil(saveLoaded, 3000));
        playThreaded(2);
        EXPECT_TRUE(menuOpenOn(1));
        EXPECT_STREQ(menu().startCaption(), "CONTINUE");
        const LevelSelect& select = menu().levelSelect();
        EXPECT_EQ(select.world(0).highestFinished, 1);
        EXPECT_EQ(select.world(0).selectable, 2) << "the cliffs stay locked";
        app->shutdown();
        app.reset();
    }
}

// No save yet, and a user folder that takes no write (the write's temporary
// file has a folder in its way, which stops the superuser too): the level
// finished in this run opens the next one and the title offers CONTINUE.
TEST_F(CampaignEndToEndTest, AFinishWhoseWriteFailsStillOpensTheNextLevelAndTheTitleContinues)
{
    fs::create_directory(userFolder.path() / (std::string(kSavegameFileName) + ".tmp"));
    Settings::Development.startLevel = "levels/playground";
    startGame();
    ASSERT_TRUE(playThreadedUntil(
        [&] {
            return AppTestPeer::currentLevel(*app) == kPlayground && !loading()
                && app->savegame().status == SavegameStatus::None;
        },
        20000));
    quern::testing::LogCapture errors(1);
    AppTestPeer::appEventQueue(*app).post(AppEventType::LevelFinished);
    ASSERT_TRUE(playThreadedUntil([&] {
        if (quern::io::getUserStorage().pendingCount() != 0)
            quern::io::getUserStorage().waitUntilIdle();
        return errors.contains("Savegame default.save not written: File not writable");
    }, 100)) << errors.text();
    EXPECT_FALSE(fs::exists(userFolder.path() / kSavegameFileName));

    AppTestPeer::appEventQueue(*app).postLoadLevel({ kTitle, -1, 1, {} });
    ASSERT_TRUE(playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == kTitle && menuOpenOn(1); }, 3000));
    playThreaded(2);
    EXPECT_STREQ(menu().startCaption(), "CONTINUE");
    const LevelSelect& select = menu().levelSelect();
    EXPECT_EQ(select.world(0).highestFinished, 1);
    EXPECT_EQ(select.world(0).selectable, 2) << "the cliffs stay locked";
}

// ---- The campaign's levels drawn -------------------------------------------------

struct PictureCase {
    const char* level;
    i32 index; // its world entry
    i32 midCourse; // fixed ticks of its replay before the picture
};

void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.level; }

const PictureCase kPictures[] = {
    { "start", kStartLevel, 1950 }, // on the carrier over the wide gap
    { "playground", kPlayground, 600 }, // on the lookout's top
    { "cliffs", kCliffs, 1600 }, // on the cliff's top
    { "caverns", kCaverns, 300 },
    { "final", kFinal, 250 },
};

// The level started as the campaign reaches it, played by its replay as far
// as its picture mid-course, drawn through OpenGL and saved as
// campaign-<level>.png.
class CampaignPictureTest : public CampaignTest, public ::testing::WithParamInterface<PictureCase> {
protected:
    void SetUp() override
    {
        CampaignTest::SetUp();
        if (IsSkipped())
            return;
        Settings::Threading.enabled = true;
        ASSERT_TRUE(openWholeGame());
        m_replays = buildReplays("pictures").string();
        Settings::Replay.runTests = true;
        Settings::Replay.directory = m_replays.c_str();
        m_level = std::string("levels/") + GetParam().level;
        Settings::Development.startLevel = m_level.c_str();
    }

    std::string m_replays; // the settings keep the pointers
    std::string m_level;
};

TEST_P(CampaignPictureTest, TheLevelIsDrawnMidCourse)
{
    if (IsSkipped())
        return;
    const PictureCase& c = GetParam();
    startGame();
    ASSERT_TRUE(playThreadedUntil([&] { return AppTestPeer::currentLevel(*app) == c.index && !loading(); }, 20000));
    play(c.midCourse / 5, kFiveTicks);
    const Frame frame = readWindow();
    ASSERT_EQ(frame.width, static_cast<u32>(kWindowWidth));
    ASSERT_EQ(frame.height, static_cast<u32>(kWindowHeight));
    // The course is drawn: the picture is not one flat colour.
    const Pixel corner = { 0, 0 };
    u64 differing = 0;
    for (i32 y = 0; y < kWindowHeight; y += 4)
        for (i32 x = 0; x < kWindowWidth; x += 4)
            differing += testing::pixelDifference(frame.at(x, y), frame.at(corner.x, corner.y)) > 24 ? 1 : 0;
    EXPECT_GT(differing, 1000u);
    testing::savePng(frame, (std::string("campaign-") + c.level + ".png").c_str());
}

INSTANTIATE_TEST_SUITE_P(CampaignLevels, CampaignPictureTest, ::testing::ValuesIn(kPictures),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.level); });

// ---- Every level with a player ------------------------------------------------

struct LevelCase {
    const char* level;
    const char* walkOff; // the replay script that walks off the course's nearer edge
};

void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.level; }

const LevelCase kLevels[] = {
    // Strips of ground whose ends lead into the course's edge.
    { "start", "90\n200 left\n" },
    { "playground", "90\n300 left\n" },
    { "cliffs", "90\n200 left\n" },
    { "caverns", "90\n200 left\n" },
    { "final", "90\n200 left\n" },
    // Blocks the player walks round: it jumps off the first one's left end.
    { "moves", "90\n60 left\n1 left jump\n40 left jump\n100 left\n" },
    { "rules", "90\n40 left\n1 left jump\n40 left jump\n100 left\n" },
    { "hazards", "90\n40 left\n1 left jump\n40 left jump\n100 left\n" },
    { "hud", "90\n40 left\n1 left jump\n40 left jump\n100 left\n" },
    // The story's intro holds the player for its first ten seconds and leaves
    // it beside the guide, farther from the first block's end.
    { "story", "1100\n100 left\n1 left jump\n40 left jump\n100 left\n" },
    { "epilogue", "90\n40 left\n1 left jump\n40 left jump\n100 left\n" },
};

class LevelWithPlayerTest : public CampaignTest, public ::testing::WithParamInterface<LevelCase> {
protected:
    void SetUp() override
    {
        CampaignTest::SetUp();
        if (IsSkipped())
            return;
        const fs::path script = userFolder.path() / "walk-off.inputs";
        std::ofstream(script) << GetParam().walkOff;
        std::string error;
        ASSERT_TRUE(quern::replaybuild::buildReplayFile(
            script.string(), (userFolder.path() / "walk-off.replay").string(), error))
            << error;
        Settings::Replay.file = "walk-off.replay";
        ASSERT_TRUE(startDemoLevel(GetParam().level, m_time, kFixedTickCounter));
    }
    i64 m_time = 0;
};

TEST_P(LevelWithPlayerTest, ThePlayerIsInViewAtOnceAndAFallBringsItBackAtTheCheckpoint)
{
    const EntityHandle player = playerOf(*app);
    ASSERT_FALSE(player.isNull());
    // Within the first second (a level may fade in over its first two
    // thirds): the player stands where the render system projects it.
    // Hiding its body changes the picture there and nowhere much else.
    play(16, kFiveTicks);
    const Transform* body = transformOf(world(), player);
    ASSERT_NE(body, nullptr);
    const quern::math::Vector3 start = body->position;
    const Pixel at = testing::projectToWindow(*context().render, start);
    const Frame shown = readWindow();
    ASSERT_EQ(shown.width, static_cast<u32>(kWindowWidth));
    testing::savePng(shown, (std::string("level-first-second-") + GetParam().level + ".png").c_str());
    ASSERT_GE(at.x, 0);
    ASSERT_LT(at.x, kWindowWidth);
    ASSERT_GE(at.y, 0);
    ASSERT_LT(at.y, kWindowHeight);
    context().render->setRenderEnabledRecursive(player, world(), false);
    play(2);
    const Frame hidden = readWindow();
    context().render->setRenderEnabledRecursive(player, world(), true);
    EXPECT_GT(testing::meanDifference(shown, hidden, at, 3), 30.0f) << "nothing of the player at its projection";
    // The pixels the body's hiding changed gather round its projection;
    // scenery that moves on its own (the playground's walker and lifts)
    // changes elsewhere too.
    const Change near = changeBetween(shown, hidden, 60, at, 40);
    EXPECT_GT(near.count, 50u) << "the picture did not change round the player";

    // The replay walks off the course: the fall kills, and the player comes
    // back where the level's start saved it.
    const u32 deaths = *PlayerProfile::statCounter(kStatDeaths);
    ASSERT_TRUE(playUntil([&] { return *PlayerProfile::statCounter(kStatDeaths) == deaths + 1; }, 400, kFiveTicks))
        << "no death";
    const auto respawned = [&] {
        const Transform* back = transformOf(world(), playerOf(*app));
        return back && std::abs(back->position.x - start.x) < 1.5f && std::abs(back->position.y - start.y) < 1.5f;
    };
    EXPECT_TRUE(playUntil(respawned, 100, kFiveTicks)) << "no respawn at the checkpoint";
}

INSTANTIATE_TEST_SUITE_P(DemoLevels, LevelWithPlayerTest, ::testing::ValuesIn(kLevels),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.level); });

} // namespace
} // namespace harmonize
