// The demo's rules level through the App: the level built by the content
// tool, every registered system ticking, one fixed tick per frame. Its scripted
// replay takes the player over the whole course; the test follows what each
// rule does to the level on the way. A live run fed through SDL records a
// replay with checksums that plays back into a freshly loaded world without a
// mismatch, threading off and on.

#include "DemoLevelTest.h"
#include "ScriptedKeys.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/extensions/LightningExt.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/ParticleSystem.h"
#include "harmonize/systems/SanityChecksumSystem.h"
#include "quern/entity/World.h"
#include "quern/platform/Clock.h"
#include "quern/strings/Hashes.h"
#include "quern/graphics/NullGraphicsBackEnd.h"
#include "quern/threads/TaskDispatcher.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;
using testing::firstTick;

constexpr i32 kCourseTicks = 4700; // the script's length and a little more

// The level as one fixed tick left it.
struct Sample {
    i32 tick;
    bool alive;
    f32 x, y;
    i32 state;
    i32 race;
    std::string cluster; // the name of the cluster the player stands on, "" for none
    Vec2f clusterUp;
    Vec2f gravity;
    u32 savePointFlags;
    f32 savePointShows; // the selected value of its display
    u8 raceWallHidden, warnWallHidden;
    i32 moverState;
    f32 moverX;
};

class RulesLevelTest : public testing::DemoLevelTest {
protected:
    RulesLevelTest() : DemoLevelTest("rules") {}

    std::unique_ptr<App> startLevel()
    {
        auto app = startApp();
        quern::entity::World& w = world(*app);
        player = testing::entityNamed(w, "player");
        savePoint = testing::entityNamed(w, "savePoint");
        savePointDisplay = testing::entityNamed(w, "savePointDisplay");
        raceWall = testing::entityNamed(w, "raceWall");
        warnWall = testing::entityNamed(w, "warnWall");
        mover = testing::entityNamed(w, "mover");
        return app;
    }
    // One frame of one fixed step; returns the level as the tick left it.
    Sample frame(App& app, i32 tick)
    {
        step(app);
        quern::entity::World& w = world(app);
        Sample s {};
        s.tick = tick;
        s.alive = w.isValid(player) && w.isActive(player);
        const Transform& t = at<Transform>(app, player);
        const PlayerMovement& m = at<PlayerMovement>(app, player);
        s.x = t.position.x;
        s.y = t.position.y;
        s.state = m.movementState[0];
        s.race = at<Race>(app, player).value;
        s.clusterUp = m.clusterUp;
        s.gravity = m.gravityDirection;
        if (isSomeEntity(m.cluster) && m.cluster.index() < w.getSlotCount())
            s.cluster = w.getEntityName(m.cluster);
        s.savePointFlags = at<SavePointTrigger>(app, savePoint).flags;
        s.savePointShows = at<FrameAnimation>(app, savePointDisplay).currentValue;
        s.raceWallHidden = at<Collider>(app, raceWall).trigger;
        s.warnWallHidden = at<Collider>(app, warnWall).trigger;
        s.moverState = at<MovingPlatform>(app, mover).state;
        s.moverX = at<Transform>(app, mover).position.x;
        return s;
    }
    // What the level's start did: the rocks gathered on their pile, the sign
    // hidden in the file shown, the signs filtered by language.
    void checkLevelStart(App& app)
    {
        quern::entity::World& w = world(app);
        const auto rendered = [&](const char* name) {
            return w.getEnabledMask(testing::entityNamed(w, name).index()).test(Renderer::kType);
        };
        EXPECT_TRUE(rendered("welcomeSign"));
        EXPECT_TRUE(rendered("firstLanguageSign"));
        EXPECT_FALSE(rendered("otherLanguageSign"));
        const quern::math::Vector3 pile = worldPositionOf(w, at<Transform>(app, testing::entityNamed(w, "rockPile")));
        for (const char* rock : { "rock1", "rock2", "rock3" }) {
            const quern::math::Vector3 place = worldPositionOf(w, at<Transform>(app, testing::entityNamed(w, rock)));
            EXPECT_NEAR(place.x, pile.x, 1e-4f) << rock;
            EXPECT_NEAR(place.y, pile.y, 1e-4f) << rock;
        }
    }
    bool exists(App& app, const char* name)
    {
        return testing::entityExists(AppTestPeer::worldSwapper(app).getWorld(app.currentLevelWorld()), name);
    }
    EntityHandle player, savePoint, savePointDisplay, raceWall, warnWall, mover;
};

// Writes the run beside the test binary, one line a tick, for a person to read.
void saveTrace(const std::vector<Sample>& samples, const char* name)
{
    std::ofstream out(fs::path(QUERN_TEST_BINARY_DIR) / name);
    for (const Sample& s : samples)
        out << s.tick << " " << (s.alive ? "" : "dead ") << s.x << " " << s.y << " " << movementStateName(s.state)
            << " race " << s.race << " on " << (s.cluster.empty() ? "-" : s.cluster) << " up " << s.clusterUp.x << ","
            << s.clusterUp.y << " g " << s.gravity.x << "," << s.gravity.y << " save " << s.savePointFlags << "/"
            << s.savePointShows << " walls " << int(s.raceWallHidden) << int(s.warnWallHidden) << " mover "
            << s.moverState << " " << s.moverX << "\n";
}

TEST_F(RulesLevelTest, TheScriptedReplayTakesThePlayerThroughEveryRule)
{
    Settings::Replay.file = "rules.replay";
    quern::testing::LogCapture log(3);
    auto app = startLevel();
    std::vector<Sample> samples;
    i32 fuseGone = -1, coinPicked = -1;
    const EntityHandle coin = testing::entityNamed(world(*app), "coin");
    for (i32 tick = 0; tick < kCourseTicks; ++tick) {
        samples.push_back(frame(*app, tick));
        if (fuseGone < 0 && !exists(*app, "fuse"))
            fuseGone = tick;
        if (coinPicked < 0 && at<Collectible>(*app, coin).picked)
            coinPicked = tick;
        if (tick == 5)
            checkLevelStart(*app);
    }
    quern::entity::World& w = world(*app);
    // The crate that fell through the race source took its race.
    EXPECT_EQ(at<Race>(*app, testing::entityNamed(w, "raceCrate")).value, 2) << at<Transform>(*app, testing::entityNamed(w, "raceCrate")).position.y;
    // The gate rose once its line was crossed.
    EXPECT_GT(at<Transform>(*app, testing::entityNamed(w, "gate")).position.y, 4.0f);
    const f32 respawnWait = at<SavePointTrigger>(*app, savePoint).respawnWait;
    ASSERT_GT(respawnWait, 0.0f);
    app->shutdown();
    saveTrace(samples, "rules-replay-trace.txt");
    std::ofstream(fs::path(QUERN_TEST_BINARY_DIR) / "rules-replay-log.txt") << log.text();

    const std::string text = log.text();
    const auto logAt = [&](const char* line, size_t from = 0) { return text.find(line, from); };

    // The level start put the player on the spawn point, gathered the rocks,
    // showed the sign hidden in the file and the sign of language 0 only.
    EXPECT_NEAR(samples[0].x, -10.0f, 0.01f);
    // The fuse burned for four seconds; the crate fell through the race
    // source and took its race; the chime and the achievement went off.
    EXPECT_NEAR(fuseGone, 400, 2);
    EXPECT_NE(logAt("Achievement unlocked: room01"), std::string::npos);

    // The push pad threw the player up onto the ledge, above its top at 4.
    const i32 onLedge = firstTick(samples, 0, [](const Sample& s) { return s.cluster == "ledge"; });
    ASSERT_GE(onLedge, 0);
    EXPECT_GT(samples[static_cast<size_t>(onLedge)].y, 4.0f);
    // The portal beamed the player, in mid-air, from the ledge to the next floor.
    const i32 beamed = firstTick(samples, onLedge, [&](const Sample& s) {
        return s.tick > 0 && s.x - samples[static_cast<size_t>(s.tick) - 1].x > 8.0f;
    });
    ASSERT_GE(beamed, 0);
    EXPECT_NEAR(samples[static_cast<size_t>(beamed)].x, 27.5f, 1.0f);

    // The moving platform carried the player from station A to station B and
    // logged its arrivals.
    const i32 onMover = firstTick(samples, beamed, [](const Sample& s) { return s.cluster == "mover"; });
    ASSERT_GE(onMover, 0);
    EXPECT_GE(firstTick(samples, onMover, [](const Sample& s) { return s.cluster == "mover" && s.moverX == 49.0f; }), 0);
    const size_t arrival = logAt("OutStation -> InStation");
    EXPECT_NE(arrival, std::string::npos);
    EXPECT_NE(logAt("toggle ", arrival), std::string::npos);

    // The display's texture offsets for its states: nomoney, right, saved and
    // respawn, as the level gives them (a band of the states texture each).
    constexpr f32 kNoMoney = 0.375f, kRight = 0.5417f, kSaved = 0.7083f, kRespawn = 0.875f;
    // The save point refused the player without money, took the coin, showed
    // "right" and saved; the quick save came after the payment.
    const i32 refused = firstTick(samples, onMover, [](const Sample& s) { return s.savePointShows == kNoMoney; });
    ASSERT_GE(refused, 0);
    ASSERT_GT(coinPicked, refused);
    const i32 paid = firstTick(samples, coinPicked, [](const Sample& s) { return s.savePointShows == kRight; });
    ASSERT_GT(paid, coinPicked);
    const i32 saved = firstTick(samples, paid, [](const Sample& s) { return (s.savePointFlags & SavePointTrigger::kSaved) != 0; });
    ASSERT_GT(saved, paid);
    EXPECT_EQ(samples[static_cast<size_t>(saved)].savePointShows, kSaved);
    const size_t firstSave = logAt("Creating quick save");
    const size_t paidSave = logAt("Creating quick save", firstSave + 1);
    ASSERT_NE(paidSave, std::string::npos);

    // The pit killed the player; the quick save brought it back at the save
    // point, which showed "respawn" and then "saved" again.
    const i32 died = firstTick(samples, saved, [](const Sample& s) { return !s.alive; });
    ASSERT_GT(died, saved);
    EXPECT_NE(logAt("Player died after ", paidSave), std::string::npos);
    EXPECT_NE(logAt("Restoring quick save", paidSave), std::string::npos);
    const i32 back = firstTick(samples, died, [](const Sample& s) { return s.alive; });
    ASSERT_GT(back, died);
    EXPECT_NEAR(samples[static_cast<size_t>(back)].x, 54.0f, 0.01f);
    // The restore shows "respawn" at once, so the player never sees the sign
    // unpaid; it keeps it through the respawn wait, then turns "saved".
    const i32 respawn = firstTick(samples, died, [](const Sample& s) { return s.savePointShows == kRespawn; });
    ASSERT_GE(respawn, died);
    EXPECT_LE(respawn, back);
    // The respawn wait starts when the save point takes the restore's request,
    // which may be some ticks after the restore: the save was taken while the
    // payment was shown, and the restored save point first finishes the wait
    // of that step. From there the sign shows "saved" after the level's
    // respawn wait, to the tick (the countdown's last step may add one).
    const i32 requested = firstTick(samples, died, [](const Sample& s) {
        return (s.savePointFlags & SavePointTrigger::kRespawnRequest) != 0;
    });
    ASSERT_GE(requested, died);
    EXPECT_LE(requested, back);
    const i32 waitStarts = firstTick(samples, requested, [](const Sample& s) {
        return (s.savePointFlags & SavePointTrigger::kRespawnRequest) == 0;
    });
    ASSERT_GT(waitStarts, requested);
    const i32 savedAgain = firstTick(samples, respawn, [](const Sample& s) { return s.savePointShows == kSaved; });
    ASSERT_GT(savedAgain, waitStarts);
    const f32 waitTicks = respawnWait * static_cast<f32>(quern::platform::kPerformanceFrequency) / static_cast<f32>(kTickCounter);
    EXPECT_GE(savedAgain - waitStarts, static_cast<i32>(std::lround(waitTicks))) << "the respawn wait was cut short";
    EXPECT_LE(savedAgain - waitStarts, static_cast<i32>(std::lround(waitTicks)) + 1) << "the respawn wait ran long";
    for (i32 tick = respawn; tick < savedAgain; ++tick)
        EXPECT_EQ(samples[static_cast<size_t>(tick)].savePointShows, kRespawn) << "at tick " << tick;

    // The race walls hid before the player of the other race and showed
    // again behind it; the second one only after its warning.
    const i32 wallHidden = firstTick(samples, back, [](const Sample& s) { return s.raceWallHidden != 0; });
    ASSERT_GE(wallHidden, 0);
    EXPECT_LT(samples[static_cast<size_t>(wallHidden)].x, 69.0f);
    EXPECT_GE(firstTick(samples, wallHidden, [](const Sample& s) { return s.raceWallHidden == 0 && s.x > 73.0f; }), 0);
    const i32 warnHidden = firstTick(samples, wallHidden, [](const Sample& s) { return s.warnWallHidden != 0; });
    ASSERT_GE(warnHidden, 0);
    const i32 warnNear = firstTick(samples, wallHidden, [](const Sample& s) { return s.x > 74.5f; });
    EXPECT_GE(warnHidden - warnNear, 50); // the warning's half second

    // Under the ceiling gravity pulled up: the player walked its underside;
    // beside the tall wall it pulled right: the player stood on the wall.
    EXPECT_GE(firstTick(samples, warnHidden, [](const Sample& s) {
        return s.cluster == "ceiling" && s.clusterUp.y < -0.9f && s.gravity.y > 0.9f;
    }), 0);
    EXPECT_GE(firstTick(samples, warnHidden, [](const Sample& s) {
        return s.cluster == "tallWall" && s.clusterUp.x < -0.9f && s.gravity.x > 0.9f;
    }), 0);

    // Harmonized to race 2, the player reached the goal of race 2: it
    // harmonizes (race 1) and stands still.
    const i32 reached = firstTick(samples, warnHidden, [](const Sample& s) { return s.race == 1; });
    ASSERT_GE(reached, 0);
    EXPECT_GT(samples[static_cast<size_t>(reached)].x, 108.5f);
    EXPECT_EQ(samples.back().x, samples[static_cast<size_t>(reached) + 20].x);
}

// With the sanity setting, each prefab template of the level is checksummed
// at world start: the CRC-32 of its records' bytes, type by type.
TEST_F(RulesLevelTest, ThePrefabTemplatesChecksumsAreTheCrcOfTheirBytes)
{
    Settings::Development.sanity = true;
    auto app = startLevel();
    quern::entity::World& w = world(*app);
    const SanityChecksumSystem* sanity = nullptr;
    for (u64 i = 0; i < w.getSystemCount(); ++i)
        if (auto* found = dynamic_cast<const SanityChecksumSystem*>(w.getSystem(i)))
            sanity = found;
    ASSERT_NE(sanity, nullptr);
    for (const char* name : { "dustEffect", "deathEffect", "deathEffectModel", "restoreEffectModel" }) {
        const EntityHandle prefab = testing::entityNamed(w, name);
        u32 crc = 0;
        for (u32 type = 0; type < kComponentTypeCount; ++type)
            if (w.getComponentMask(prefab.index()).test(type))
                crc = quern::strings::crc32Append(crc, w.getComponent(prefab.index(), static_cast<u8>(type)), ComponentSizeTable[type]);
        EXPECT_NE(crc, 0u) << name;
        EXPECT_EQ(sanity->checksums().at<u32>(prefab.index()), crc) << name;
    }
    // A live entity is no template.
    EXPECT_EQ(sanity->checksums().at<u32>(player.index()), 0u);
    app->shutdown();
}

// The frames below run on a counter that moves only when the test moves it:
// a millisecond of the main thread's own work a frame, and the paced
// present's whole wait. What the dispatcher and the frame measure (how long a
// present kept the main thread, how long posted work waited) is then the
// same on any machine at any load.
quern::platform::ManualCounterSource* g_frameCounter = nullptr;

// Puts the null device's own wait back however the case ends.
struct FrameCounterWait {
    explicit FrameCounterWait(quern::platform::ManualCounterSource& counter, void (*wait)(u64))
    {
        g_frameCounter = &counter;
        quern::graphics::NullGraphicsBackEnd::instance().setWaitFunction(wait);
    }
    ~FrameCounterWait()
    {
        quern::graphics::NullGraphicsBackEnd::instance().setWaitFunction(nullptr);
        g_frameCounter = nullptr;
    }
};

// The level's particle emitters, each a task of its own every frame.
u64 emitterCount(const quern::entity::World& w)
{
    for (u64 i = 0; i < w.getSystemCount(); ++i)
        if (auto* particles = dynamic_cast<const ParticleSystem*>(w.getSystem(i))) {
            u64 count = 0;
            for (u64 slot = 0; slot < w.getSlotCount(); ++slot)
                count += particles->emitter(slot) != nullptr;
            return count;
        }
    return 0;
}

void waitOnFrameCounter(u64 ticks)
{
    // The last stretch, which the device spins through in yields, passes in one.
    const u64 waited = ticks > 0 ? ticks : static_cast<u64>(quern::graphics::NullGraphicsBackEnd::kWakeMargin);
    g_frameCounter->advance(waited);
    // The woken worker gets real time to reach the update meanwhile, as it
    // would behind a real present.
    std::this_thread::sleep_for(std::chrono::microseconds(waited * 1'000'000 / quern::platform::kPerformanceFrequency));
}

// Work that costs less than a wake-up wakes nobody, whoever publishes it and
// however long the present keeps the main thread: with the dispatcher's clock
// standing still, every task the frames publish (the world's update, the sound
// mix, one task per particle emitter, the animation's and the particles'
// fan-outs) weighs nothing, so after the frames that first measure them, no
// frame releases a single wake-up, headless or paced by the null device.
TEST_F(RulesLevelTest, ThreadedFramesWakeNoWorkerForWorkCheaperThanAWakeUp)
{
    constexpr int kWorkers = 4;
    struct Case {
        bool vsync;
        int frames;
        u64 woken = 0; // wake-ups the dispatcher released
    } cases[] = { { false, 200 }, { true, 40 } };
    for (Case& c : cases) {
        Settings::Threading.enabled = true;
        Settings::Threading.workers = kWorkers;
        Settings::Graphics.vsync = c.vsync;
        auto app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
        quern::threads::TaskDispatcher& engine = AppTestPeer::taskDispatcher(*app).engine();
        engine.setClock([] { return i64 { 0 }; });
        app->init();
        time = 0;
        ASSERT_TRUE(testing::runUntilLevelLoads(*app, time, kTickCounter, true));
        ASSERT_GT(emitterCount(world(*app)), 0u) << "the level publishes a task per emitter";
        quern::platform::ManualCounterSource counter(quern::platform::readMonotonicCounter());
        {
            quern::platform::ScopedCounterSource scoped(counter);
            FrameCounterWait wait(counter, waitOnFrameCounter);
            const auto counted = [&](int frames) {
                for (int i = 0; i < frames; ++i) {
                    counter.advance(quern::platform::kPerformanceFrequency / 1000);
                    step(*app);
                }
            };
            counted(20);
            const u64 before = engine.wakeUpsReleased();
            counted(c.frames);
            c.woken = engine.wakeUpsReleased() - before;
            app->shutdown();
        }
        EXPECT_EQ(c.woken, 0u) << c.woken << " wake-ups in " << c.frames << (c.vsync ? " paced" : " headless")
                               << " frames of work that cost nothing";
    }
}

// The lightning's flashes wander by random states the whole process shares,
// and animations start at random times; without replays they are seeded from
// the calendar. The recording and its playback start under calendars an hour
// apart, after other draws from the shared states.
class RulesLevelRecordingTest : public RulesLevelTest, public ::testing::WithParamInterface<bool> {
protected:
    quern::platform::FixedCalendarSource calendar { 1'700'000'000 };
    quern::platform::ScopedCalendarSource calendarScope { calendar };
};

// A run driven by the script's keys through SDL, recorded with checksums,
// plays back into a freshly loaded level without a mismatch.
TEST_P(RulesLevelRecordingTest, ALiveRunRecordedWithChecksumsPlaysBackWithoutAMismatch)
{
    Settings::Threading.enabled = GetParam();
    std::vector<Sample> live, replayed;
    std::string warnings;
    const auto start = [&] {
        calendar.set(calendar.seconds() + 3600);
        seedLightningRandom(calendar.seconds());
        return startLevel();
    };
    recordAndPlayBack(
        kCourseTicks, start, [&](App& app, i32 tick) { return frame(app, tick); }, live, replayed, warnings);
    if (HasFatalFailure())
        return;
    // The live run went the whole way: it reached the goal.
    EXPECT_EQ(live.back().race, 1);
    EXPECT_EQ(warnings.find("checksum differs"), std::string::npos) << warnings.substr(0, 2000);
    ASSERT_EQ(replayed.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
        ASSERT_EQ(replayed[i].x, live[i].x) << "tick " << i;
        ASSERT_EQ(replayed[i].y, live[i].y) << "tick " << i;
        ASSERT_EQ(replayed[i].savePointFlags, live[i].savePointFlags) << "tick " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Threading, RulesLevelRecordingTest, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ThreadingOn" : "ThreadingOff"; });

} // namespace
} // namespace harmonize
