// A paid save point's stop played live, through the input manager and the
// game's recording, and then by that recording in a game of its own: the two
// put the player in the same place every tick, the world checksums recorded
// with the play hold in the replay, and the play does what the player asked.
// A key pressed in the stop's tick is a new press and acts; what was held
// before the stop waits for a new press. On the playground's first save point,
// with the content the build made.

#include "GameBin.h"

#include "ReplayScript.h"
#include "harmonize/components/Components.h"
#include "harmonize/extensions/DeathTriggerExt.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "quern/entity/InputRecordingSystem.h"
#include "quern/input/InputManager.h"
#include "quern/input/KeyCodes.h"
#include "quern/io/StringSink.h"
#include "support/LogCapture.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;
using quern::entity::EntityHandle;
using quern::entity::InputRecordingSystem;
using quern::entity::World;
using namespace quern::input;

// A device with no record of its own: the manager passes its events on as
// given, so a stick event names the game's own stick axis.
constexpr quern::u8 kUnmappedPad = 255;
constexpr int kPlace = 30; // the tick the player is put before the save point
constexpr int kSetOff = 130; // the tick its key or stick goes down
constexpr int kAfterStop = 90; // ticks played after the stop (or the restore)

// How the player meets the save point: walking into it with right held, or
// with the stick pushed right; dropped into it with up held (the stop waits
// for the landing); or walking into it, then killed and brought back to it
// with right still held (the stop is the restore's).
enum class Way { Walk, Stick, Drop, Restore };
enum class After { Stands, WalksOn, Jumps, Harmonizes };

struct Press {
    int at; // ticks after the stop's tick (0: in it); after the restore's frame for Restore (1: the first tick)
    quern::u16 type;
    quern::i32 code;
    quern::i32 value = 0;
};

struct StopCase {
    const char* name;
    Way way;
    std::vector<Press> presses;
    After after;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

const StopCase kCases[] = {
    { "right held through the stop", Way::Walk, {}, After::Stands },
    { "jump pressed in the stop's tick", Way::Walk, { { 0, KeyDown, kKeySpace } }, After::Jumps },
    { "harmonize pressed in the stop's tick", Way::Walk, { { 0, KeyDown, kKeyTab }, { 1, KeyUp, kKeyTab } },
        After::Harmonizes },
    { "right let go and pressed again in the stop's tick", Way::Walk, { { 0, KeyUp, 'd' }, { 0, KeyDown, 'd' } },
        After::WalksOn },
    { "right let go after the stop, then pressed anew", Way::Walk, { { 20, KeyUp, 'd' }, { 40, KeyDown, 'd' } },
        After::WalksOn },
    { "jump pressed in the tick of the landing's stop", Way::Drop, { { 0, KeyDown, kKeySpace } }, After::Jumps },
    { "the stick held right through the stop", Way::Stick, {}, After::Stands },
    { "the stick moved in the stop's tick", Way::Stick, { { 0, ControllerAxis, 0, 31000 } }, After::WalksOn },
    { "right held through the restore", Way::Restore, {}, After::Stands },
    { "jump pressed in the first tick after the restore", Way::Restore, { { 1, KeyDown, kKeySpace } }, After::Jumps },
};

// The player in one tick.
struct Sample {
    int tick = 0;
    float x = 0;
    float y = 0;
    quern::i32 state = 0;
    quern::i32 race = 0;

    bool operator==(const Sample&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sample& s)
{
    return out << "tick " << s.tick << " at " << s.x << ", " << s.y << " " << movementStateName(s.state) << " race "
               << s.race;
}

// When things happen in a run, in the world's ticks.
struct Schedule {
    int stop = -1; // the stop's tick; for Restore, the tick of the frame the restore followed
    int kill = -1; // for Restore: the player is killed before this tick
};

struct Played {
    Schedule schedule; // as found by a run without one
    std::vector<Sample> samples; // from the setting off on
    std::string recording; // a live run's recording, as a replay file holds it
    std::string log; // warnings said while it ran
};

class StopReplayTest : public testing::GameBinTest<::testing::TestWithParam<StopCase>> {
protected:
    // One run of the case: live with its presses on `schedule`; live without
    // them, to find the schedule, when it has no stop; or by `replay`, on the
    // same schedule.
    Played play(const StopCase& c, const Schedule& schedule, const std::string& replay = "")
    {
        Played run;
        testing::TemporaryUserFolder user;
        std::string replayPath;
        if (!replay.empty()) {
            replayPath = (user.path() / "live.replay").string();
            std::ofstream(replayPath, std::ios::binary) << replay;
        }
        const quern::testing::LogCapture warnings(2);
        PlayerProfile::clear();
        quern::i64 time = 0;
        const std::string level = "levels/playground";
        auto app = testing::startLevelAlone(*s_bin, level, replayPath, time, [] { Settings::Replay.verify = true; });
        if (AppTestPeer::currentLevel(*app) < 0)
            return run;
        const quern::i32 levelWorld = app->currentLevelWorld();
        AppContext& context = app->context(levelWorld);
        World& world = AppTestPeer::worldSwapper(*app).getWorld(levelWorld);
        InputRecordingSystem& recording = *context.inputRecording;
        const bool live = replay.empty();
        EXPECT_EQ(recording.mode, live ? InputRecordingSystem::Record : InputRecordingSystem::Play);
        // The world's ticks so far, whichever way its input comes.
        const auto tick
            = [&] { return live ? static_cast<int>(recording.recorder.frameCounter) : recording.player.frameCounter; };
        const auto step = [&] {
            time += testing::kTickCounter;
            app->runFrame(time);
            testing::handleAppEvents(*app);
        };
        // Into the input manager's ring, for the next tick; a replayed run
        // takes its input from the recording alone.
        const auto press = [&](quern::u16 type, quern::i32 code, quern::i32 value) {
            if (!live)
                return;
            InputEvent event;
            event.type = type;
            event.code = code;
            event.value = value;
            event.device = type == ControllerAxis ? kUnmappedPad : 0;
            std::memcpy(
                AppTestPeer::inputManager(*app)->getEventQueue().push(type, sizeof event), &event, sizeof event);
        };
        const EntityHandle savePoint = testing::namedIn(world, "savePoint");
        EXPECT_FALSE(savePoint.isNull());
        const quern::math::Vector3 savePointAt = worldPositionOf(world, transformAt(world, savePoint.index()));
        while (tick() < kPlace)
            step();
        context.collectible->onCollected(testing::namedIn(world, "shard1"), world);
        if (c.way != Way::Drop)
            context.movement->setScriptedTarget({ savePointAt.x - 2.2f, savePointAt.y, 0.0f });
        while (tick() < kSetOff)
            step();
        if (c.way == Way::Drop)
            context.movement->setScriptedTarget({ savePointAt.x, savePointAt.y + 2.0f, 0.0f });
        if (c.way == Way::Stick)
            press(ControllerAxis, 0, 30000);
        else
            press(KeyDown, c.way == Way::Drop ? 'w' : 'd', 0);

        // Without a schedule, the stop is found where the game takes it: in
        // the first tick that ends with the save point paid and the player
        // standing (on foot it pays standing; from the air, it lands in
        // that tick). The restore is found as a death counted.
        const bool find = schedule.stop < 0;
        Schedule& found = run.schedule;
        const quern::i32 deaths = context.levelStatistics->deaths();
        for (int frame = 0; frame < 800; ++frame) {
            const int now = tick();
            if (now == (find ? found.kill : schedule.kill))
                killPlayer(world, context.saveGame->player(), *context.coroutine);
            if (!find)
                for (const Press& p : c.presses)
                    if (now == schedule.stop + p.at)
                        press(p.type, p.code, p.value);
            step();
            const EntityHandle player = context.saveGame->player();
            if (world.isValid(player)) {
                const Transform& t = transformAt(world, player.index());
                run.samples.push_back({ now, t.position.x, t.position.y,
                    componentOf<PlayerMovement>(world, player)->movementState[kMachineState],
                    componentOf<Race>(world, player)->value });
            }
            const bool paid = context.saveGame->lastSavePoint == savePoint.value;
            const bool stands
                = !run.samples.empty() && run.samples.back().tick == now && isGrounded(run.samples.back().state);
            if (find && paid && stands && found.kill < 0) {
                if (c.way != Way::Restore) {
                    found.stop = now;
                    break;
                }
                found.kill = now + 20;
            }
            if (find && c.way == Way::Restore && context.levelStatistics->deaths() > deaths) {
                found.stop = now;
                break;
            }
            if (!find && now >= schedule.stop + kAfterStop)
                break;
        }
        if (live) {
            quern::StringSink sink;
            quern::serialize::BinaryPODToken token;
            recording.replay.write(sink, token);
            run.recording = sink.text;
        }
        app->shutdown();
        run.log = warnings.text();
        return run;
    }
};

float xAt(const Played& run, int tick)
{
    for (const Sample& s : run.samples)
        if (s.tick == tick)
            return s.x;
    ADD_FAILURE() << "no player at tick " << tick;
    return 0.0f;
}

TEST_P(StopReplayTest, TheRecordingOfAPlayThroughAStopReplaysItAndThePlayDoesWhatWasPressed)
{
    const StopCase& c = GetParam();
    ASSERT_TRUE(s_bin->read) << "the built content's database does not read: " << QUERN_GAME_BIN;
    const Schedule schedule = play(c, {}).schedule;
    ASSERT_GE(schedule.stop, kSetOff) << "the player never stopped at the save point";

    const Played live = play(c, schedule);
    ASSERT_FALSE(live.recording.empty());
    const Played replayed = play(c, schedule, live.recording);
    ASSERT_FALSE(live.samples.empty());
    ASSERT_FALSE(replayed.samples.empty());
    std::cout << c.name << ": stop at tick " << schedule.stop << "; live " << live.samples.back() << "; replayed "
              << replayed.samples.back() << "\n";

    ASSERT_EQ(live.samples.size(), replayed.samples.size());
    for (size_t i = 0; i < live.samples.size(); ++i)
        ASSERT_EQ(replayed.samples[i], live.samples[i]) << "the replay went its own way";
    EXPECT_EQ(replayed.log.find("checksum differs"), std::string::npos) << replayed.log;
    EXPECT_EQ(replayed.log.find("Not verified"), std::string::npos) << replayed.log;

    const int stop = schedule.stop;
    const float moved = xAt(live, stop + kAfterStop) - xAt(live, stop);
    bool jumped = false;
    bool harmonized = false;
    for (const Sample& s : live.samples) {
        jumped = jumped || (s.tick > stop && s.state == JUMPING);
        harmonized = harmonized || (s.tick > stop && s.race != live.samples.front().race);
    }
    switch (c.after) {
    case After::Stands:
        EXPECT_LT(moved, 0.5f) << "walked on with what was held before the stop";
        EXPECT_FALSE(jumped);
        break;
    case After::WalksOn:
        EXPECT_GT(moved, 1.0f) << "a new press does not walk the player on";
        break;
    case After::Jumps:
        EXPECT_TRUE(jumped) << "the jump pressed was lost";
        break;
    case After::Harmonizes:
        EXPECT_TRUE(harmonized) << "the harmonize pressed was lost";
        EXPECT_LT(moved, 0.5f);
        break;
    }
}

// A replay written as a script holds right through the save point, as the
// campaign's scripts do: its held states are its own, so it pays and walks on
// as far as it walks with the save point taken out; the stop's tick plays as
// read, and costs it no step.
TEST_F(StopReplayTest, AReplayHoldingRightThroughTheSavePointWalksOnAsFarAsWithoutIt)
{
    ASSERT_TRUE(s_bin->read) << "the built content's database does not read: " << QUERN_GAME_BIN;
    // Where the walk ends, from the save point.
    const auto walkThrough = [&](bool flag, bool& paid) {
        testing::TemporaryUserFolder user;
        const fs::path script = user.path() / "through.inputs";
        std::ofstream(script) << kSetOff << "\n" << kAfterStop + 40 << " right\n";
        const std::string replay = (user.path() / "through.replay").string();
        std::string error;
        EXPECT_TRUE(quern::replaybuild::buildReplayFile(script.string(), replay, error)) << error;
        PlayerProfile::clear();
        quern::i64 time = 0;
        const std::string level = "levels/playground";
        auto app = testing::startLevelAlone(*s_bin, level, replay, time);
        AppContext& context = app->context(app->currentLevelWorld());
        World& world = AppTestPeer::worldSwapper(*app).getWorld(app->currentLevelWorld());
        const InputRecordingSystem& recording = *context.inputRecording;
        EXPECT_EQ(recording.mode, InputRecordingSystem::Play);
        const EntityHandle savePoint = testing::namedIn(world, "savePoint");
        const quern::math::Vector3 savePointAt = worldPositionOf(world, transformAt(world, savePoint.index()));
        const auto stepTo = [&](int tick) {
            while (recording.player.frameCounter < tick) {
                time += testing::kTickCounter;
                app->runFrame(time);
                testing::handleAppEvents(*app);
            }
        };
        stepTo(kPlace);
        context.collectible->onCollected(testing::namedIn(world, "shard1"), world);
        if (!flag)
            world.deactivateEntity(savePoint);
        context.movement->setScriptedTarget({ savePointAt.x - 2.2f, savePointAt.y, 0.0f });
        stepTo(kSetOff + kAfterStop + 40);
        paid = context.saveGame->lastSavePoint == savePoint.value;
        const float x = transformAt(world, context.saveGame->player().index()).position.x - savePointAt.x;
        app->shutdown();
        return x;
    };
    bool paid = false, paidWithout = false;
    const float with = walkThrough(true, paid);
    const float without = walkThrough(false, paidWithout);
    std::cout << "right held through the save point: ends " << with << " past it; without it " << without << "\n";
    ASSERT_TRUE(paid) << "the walk never paid";
    ASSERT_FALSE(paidWithout);
    EXPECT_GT(with, 2.0f) << "never walked past it";
    EXPECT_NEAR(with, without, 0.001f) << "the stop held the replay back";
}

INSTANTIATE_TEST_SUITE_P(
    Playground, StopReplayTest, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<StopCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

} // namespace
} // namespace harmonize
