// A press and its release that the game reads together (a long frame, a poll
// that came late) must act as long as the key was really held: no walk for
// the whole frame, no run of menu repeats, and no press that never happened.
// The keys come in as SDL events with their times, through the SDL back end
// and the input manager, and the worlds tick through the game's input system.

#include "PlayerWorld.h"
#include "runtime/harmonize/systems/MenuWorld.h"

#include "harmonize/extensions/PlayerClusterExt.h"
#include "quern/containers/EventQueue.h"
#include "quern/entity/System.h"
#include "quern/input/InputManager.h"
#include "quern/sdl/SDL2InputBackEnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace harmonize::testing {
namespace {

using quern::u32;
using quern::sdl::SDL2InputBackEnd;

// A key as SDL hands it over: pressed or released at `milliseconds`.
SDL_Event keyEvent(SDL_Scancode scancode, bool down, u32 milliseconds)
{
    SDL_Event event {};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.timestamp = milliseconds;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    return event;
}

// How a press is read: the ticks of each frame (10 ms each) and when, from
// the first frame's poll, the key goes down.
struct Reading {
    const char* name;
    u32 ticksPerFrame;
    u32 pressedAtMs;
};

// Plays a press of `scancode` held `heldMs` as the game reads it at
// `reading`'s frame rate: before each frame the back end polls, taking the
// events of the frame before with their times, then the frame's ticks run in
// one run, as the game's frame runs them.
template <class RunFrame>
void play(SDL2InputBackEnd& backEnd, quern::input::InputManager& manager, SDL_Scancode scancode, u32 heldMs,
    const Reading& reading, u32 frames, RunFrame runFrame)
{
    constexpr u32 kStartMs = 5000; // SDL's clock when the first frame polls
    const u32 frameMs = reading.ticksPerFrame * static_cast<u32>(PlayerWorld::kStep / 1000);
    const u32 down = kStartMs + reading.pressedAtMs;
    const u32 up = down + heldMs;
    for (u32 frame = 0; frame < frames; ++frame) {
        const u32 poll = kStartMs + frame * frameMs;
        const auto happenedBefore = [&](u32 at) { return at <= poll && (frame == 0 || at > poll - frameMs); };
        backEnd.markPoll(u64 { poll } * 1000);
        if (happenedBefore(down))
            backEnd.receive(keyEvent(scancode, true, down), manager.getEventQueue());
        if (happenedBefore(up))
            backEnd.receive(keyEvent(scancode, false, up), manager.getEventQueue());
        runFrame(reading.ticksPerFrame);
    }
}

// Calls its function after every fixed tick of the world it is added to.
class TickProbe final : public quern::entity::System {
public:
    explicit TickProbe(std::function<void()> each)
        : m_each(std::move(each))
    {
    }
    void fixedTick(quern::entity::UpdateContext*, quern::entity::World&) override { m_each(); }

private:
    std::function<void()> m_each;
};

// The player on a long floor, walked by the D key through the SDL back end.
struct WalkingPlayer {
    SDL2InputBackEnd backEnd { nullptr };
    quern::input::InputManager manager { &backEnd };
    PlayerWorld game { 96, &manager };
    EntityHandle player;
    // The distance the body is sent along the floor (nothing moves it here
    // but its velocity, one step at a time), and the ticks it was walked.
    f32 distance = 0.0f;
    u32 ticksWalked = 0;

    WalkingPlayer()
    {
        player = game.player({ 1.2f, 0.0f, 0 });
        const EntityHandle floor = game.floor("floor", { 0, 0, 0 }, 16);
        game.scene.addSystem(new TickProbe([this] {
            distance += game.scene.get<RigidBody>(player).velocity.x * static_cast<f32>(PlayerWorld::kStep) / 1e6f;
            ticksWalked += game.context.input->move().x > 0.0f;
        }));
        game.start();
        onPlayerContact(game.world(), game.context, PairEvent { floor.value, player.value }, kContactBegins);
    }
    f32 walk(u32 heldMs, const Reading& reading, u32 frames)
    {
        distance = 0.0f;
        play(backEnd, manager, SDL_SCANCODE_D, heldMs, reading, frames, [&](u32 ticks) { game.frame(ticks); });
        return distance;
    }
};

// Frames of 10 ms (one tick), 20 ms, 200 ms (5 a second) and a whole second,
// with the press and the release read by one poll or by two.
constexpr Reading kReadings[] = {
    { "frames of 10 ms", 1, 100 },
    { "frames of 20 ms", 2, 105 },
    { "one poll at 5 a second", 20, 250 },
    { "two polls at 5 a second", 20, 350 },
    { "one poll, frames of a second", 100, 1300 },
    { "two polls, frames of a second", 100, 1950 },
};

TEST(LateInput, ATapWalksAsFarHoweverItsPressAndReleaseAreRead)
{
    constexpr u32 kTapMs = 100;
    WalkingPlayer reference;
    const f32 expected = reference.walk(kTapMs, kReadings[0], 400);
    // The walk of a tenth of a second, not of a frame or of nothing.
    ASSERT_GT(expected, 0.0f);
    const f32 oneTick = expected / 10.0f;
    for (const Reading& reading : kReadings) {
        SCOPED_TRACE(reading.name);
        WalkingPlayer walker;
        const u32 frames = 3 + 400 / reading.ticksPerFrame;
        EXPECT_NEAR(walker.walk(kTapMs, reading, frames), expected, oneTick * 1.5f);
    }
}

TEST(LateInput, AHoldReadInOneLongFrameKeepsItsLength)
{
    WalkingPlayer apart;
    const f32 expected = apart.walk(600, { "10 ms", 1, 100 }, 100);
    WalkingPlayer together;
    const f32 walked = together.walk(600, { "a second", 100, 1300 }, 4);
    EXPECT_NEAR(walked, expected, expected / 40.0f);
    // Far less than the second the frame lasted.
    WalkingPlayer second;
    EXPECT_LT(walked, second.walk(1000, { "10 ms", 1, 100 }, 130) * 0.7f);
}

TEST(LateInput, APressReleasedAtOnceStillActsForATick)
{
    WalkingPlayer walker;
    walker.walk(0, { "same moment", 50, 620 }, 3);
    EXPECT_EQ(walker.ticksWalked, 1u);
}

// The options column of the front end, walked by the Down key.
struct MenuColumn {
    SDL2InputBackEnd backEnd { nullptr };
    quern::input::InputManager manager { &backEnd };
    MenuWorld menu { 64, &manager };
    std::vector<EntityHandle> column;

    MenuColumn()
    {
        column = menu.addColumn(menu.addPage(1), 30);
        menu.startOpen();
        menu.tick(12);
    }
    i32 row() const
    {
        for (u64 i = 0; i < column.size(); ++i)
            if (column[i] == menu.menu->selectedButton())
                return static_cast<i32>(i);
        return -1;
    }
    i32 steps(u32 heldMs, const Reading& reading, u32 frames)
    {
        const i32 before = row();
        play(backEnd, manager, SDL_SCANCODE_DOWN, heldMs, reading, frames, [&](u32 ticks) { menu.frame(ticks); });
        return row() - before;
    }
};

TEST(LateInput, AMenuTapIsOneStepHoweverItIsRead)
{
    for (const Reading& reading : kReadings) {
        SCOPED_TRACE(reading.name);
        MenuColumn menu;
        EXPECT_EQ(menu.steps(80, reading, 3 + 300 / reading.ticksPerFrame), 1);
    }
}

TEST(LateInput, AMenuHoldRepeatsByItsLengthNotByTheFrames)
{
    // Held 0.9 s: once at once, after 0.65 s, then every 0.1 s.
    MenuColumn apart;
    const i32 expected = apart.steps(900, { "10 ms", 1, 100 }, 120);
    EXPECT_EQ(expected, 4);
    MenuColumn together;
    EXPECT_EQ(together.steps(900, { "a second", 100, 1050 }, 4), expected);
}

} // namespace
} // namespace harmonize::testing
