// The test room's collision corner through the App: the room built by the
// content tool, its level world with every registered system, one fixed tick
// per frame, threading off and on.

#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"
#include "PlaygroundGame.h"
#include "PlaygroundRun.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/collision/CollisionSystem.h"
#include "harmonize/components/Components.h"
#include "quern/entity/World.h"
#include "support/harmonize/SmallWindowSettings.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace harmonize {
namespace {

constexpr i64 kTickCounter = 100'000; // one 10 ms fixed step in counter ticks
// At 10 ms a tick this is 4.5 seconds of play.
constexpr int kTicks = 450;

// Looks the pair up in the world's current contact list, whichever entity is stored first. A pair
// that isn't listed gives -1, which PairHistory reads as "not touching".
i32 stateOf(const CollisionSystem& collision, EntityHandle a, EntityHandle b)
{
    for (const ContactPair& p : collision.contactPairs())
        if ((p.entityA == a.value && p.entityB == b.value) || (p.entityA == b.value && p.entityB == a.value))
            return static_cast<i32>(p.state);
    return -1;
}

// What one pair did over the run, told by its state after every tick.
struct PairHistory {
    // Begins and stays count ticks spent in that state; ends counts drops out of the contact list.
    // The states -1, Started, Continuing, Continuing, -1 give one begin, two stays and one end.
    int begins = 0, stays = 0, ends = 0;
    i32 last = -1;

    void observe(i32 state)
    {
        begins += state == static_cast<i32>(ContactState::Started);
        stays += state == static_cast<i32>(ContactState::Continuing);
        // An end is seen only as a change from listed to unlisted, so a contact still held at the
        // last tick adds none. Reading `last` must come before it is overwritten below.
        ends += last >= 0 && state < 0;
        last = state;
    }
};

// One run's results. If the level never loads, the checksums stay empty and the counts zero, which
// fails the test's first expectation.
struct PlayedRun {
    std::vector<u32> checksums;
    PairHistory gate, wall;
    f32 sliderX = 0.0f;
};

class CollisionPlaygroundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::useSmallDummyWindow();
        testing::openTestRoomGame(content);
    }
    void TearDown() override
    {
        unsetenv("SDL_VIDEODRIVER");
        // The settings are global: this also undoes the threading choice made by play().
        Settings::resetToDefaults();
    }

    // Plays the room from a fresh App and clock each time, so that two runs can be compared tick
    // by tick.
    PlayedRun play(bool threading)
    {
        // Set before the App is built, so that its start and the level load run in the same mode
        // as the ticks.
        Settings::Threading.enabled = threading;
        PlayedRun run;
        i64 time = 0;
        App app(&content.database, content.depot.get(), AppServices {});
        app.init();
        if (!testing::runUntilLevelLoads(app, time, kTickCounter, threading)) {
            app.shutdown();
            return run;
        }
        const i32 level = app.currentLevelWorld();
        quern::entity::World& world = AppTestPeer::worldSwapper(app).getWorld(static_cast<u64>(level));
        const CollisionSystem& collision = *app.context(level).collision;
        const EntityHandle slider = testing::entityNamed(world, "slider");
        const EntityHandle gate = testing::entityNamed(world, "gate");
        const EntityHandle wall = testing::entityNamed(world, "wallRight");
        for (int tick = 0; tick < kTicks; ++tick) {
            time += kTickCounter;
            app.runFrame(time);
            testing::dropAppEvents(app);
            run.checksums.push_back(world.worldChecksum());
            run.gate.observe(stateOf(collision, slider, gate));
            run.wall.observe(stateOf(collision, slider, wall));
        }
        // Read before the shutdown, while the level's world is still up.
        run.sliderX = static_cast<const Transform*>(world.getComponent(slider.index(), Transform::kType))->position.x;
        app.shutdown();
        return run;
    }

    testing::TemporaryUserFolder userFolder;
    testing::GameAssetHandlers handlers;
    quern::testing::BuiltContent content;
};

TEST_F(CollisionPlaygroundTest, TheSliderCrossesTheGateOnceAndComesToRestAgainstTheWall)
{
    const PlayedRun first = play(false);
    EXPECT_EQ(first.gate.begins, 1);
    // More than 20 ticks is over 0.2 seconds inside the gate.
    EXPECT_GT(first.gate.stays, 20);
    EXPECT_EQ(first.gate.ends, 1);
    EXPECT_EQ(first.wall.begins, 1);
    EXPECT_EQ(first.wall.ends, 0);
    EXPECT_GT(first.wall.stays, 20) << "it keeps pressing against the wall";
    // The wall's face is at -3.25; the slider's half width is 0.5.
    EXPECT_NEAR(first.sliderX, -3.75f, 0.06f);

    // The unthreaded pass shows that a run repeats itself; the threaded one is then held to the
    // same checksums.
    for (bool threading : { false, true }) {
        const PlayedRun again = play(threading);
        // Equal lengths keep the indexing below within both lists.
        ASSERT_EQ(again.checksums.size(), first.checksums.size());
        for (size_t tick = 0; tick < first.checksums.size(); ++tick)
            ASSERT_EQ(again.checksums[tick], first.checksums[tick]) << "tick " << tick << ", threading " << threading;
        EXPECT_EQ(again.gate.begins, 1);
        EXPECT_EQ(again.wall.begins, 1);
    }
}

} // namespace
} // namespace harmonize
