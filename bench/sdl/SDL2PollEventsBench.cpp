// The input back end's poll against a bare SDL_PollEvent loop over the same
// 80 queued events (keys, pointer motion, wheel, pad axes), under SDL's dummy
// video driver. Prints ns per event and the ratio after the table.

#include "quern/containers/EventQueue.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/sdl/SDL2InputBackEnd.h"
#include "quern/sdl/SDL2Library.h"
#include "support/BenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using namespace quern;

constexpr int kEventCount = 80;

// Looks a function up by name in the loaded SDL library and casts the address to the type the
// caller gives. The cast is unchecked, so that type has to match the SDL signature exactly. The
// set-up in `main` uses it only after `initSDL2`.
template <typename Function> Function librarySymbol(const char* name)
{
    return reinterpret_cast<Function>(platform::getLibrarySymbol(sdl::getSDLLibrary(), name));
}

// Filled in by the set-up in `main` before the benchmarks run. `input` is borrowed from the
// optional that lives in `main`, and `pad` is the instance id that the axis events have to carry.
struct Fixture {
    sdl::SDL2InputBackEnd* input = nullptr;
    SDL_JoystickID pad = -1;
    int (*pushEvent)(SDL_Event*) = nullptr;
};

Fixture g_fixture;

// A mix as a busy frame brings it: keys going down and up, the pointer
// moving, the wheel and a pad's sticks.
void queueEvents()
{
    for (int i = 0; i < kEventCount; ++i) {
        SDL_Event event {};
        switch (i % 4) {
        case 0:
            // A key goes down and comes up before the next key starts: i = 0 presses A, i = 4
            // releases it, i = 8 presses B. With 80 events the scancodes run from A to J.
            event.type = (i / 4) % 2 ? SDL_KEYUP : SDL_KEYDOWN;
            event.key.keysym.scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (i / 8) % 26);
            break;
        case 1:
            event.type = SDL_MOUSEMOTION;
            event.motion.x = i;
            event.motion.y = 2 * i;
            break;
        case 2:
            // Half of these turns are wheel events (i = 2, 10, 18) and half are axis 0 events (i =
            // 6, 14, 22).
            event.type = i % 8 == 2 ? SDL_MOUSEWHEEL : SDL_JOYAXISMOTION;
            event.wheel.y = 1;
            if (event.type == SDL_JOYAXISMOTION) {
                event.jaxis.which = g_fixture.pad;
                event.jaxis.axis = 0;
                // The value grows with i, so successive axis events differ. The largest is 7800 at
                // i = 78, well inside the Sint16 range.
                event.jaxis.value = static_cast<Sint16>(100 * i);
            }
            break;
        default:
            event.type = SDL_JOYAXISMOTION;
            event.jaxis.which = g_fixture.pad;
            event.jaxis.axis = 1;
            event.jaxis.value = static_cast<Sint16>(-100 * i);
            break;
        }
        // SDL copies the event into its queue, so the local may go out of scope after the call.
        g_fixture.pushEvent(&event);
    }
}

void BM_BackEndPollEvents(benchmark::State& state)
{
    containers::EventQueue ring;
    ring.reserve(4096);
    for (auto _ : state) {
        // Emptying the ring and queueing the events happen with the clock stopped, so the measured
        // time is that of the poll.
        state.PauseTiming();
        // Events from the previous iteration are still in the ring. Draining them makes the poll
        // start from an empty ring with the same room.
        while (!ring.isEmpty())
            ring.pop();
        queueEvents();
        state.ResumeTiming();
        g_fixture.input->pollEvents(ring);
    }
    state.SetItemsProcessed(state.iterations() * kEventCount);
}

void BM_BareSDLPollEvent(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        queueEvents();
        state.ResumeTiming();
        SDL_Event event;
        int taken = 0;
        // Runs until SDL reports an empty queue, which leaves nothing behind for the next
        // iteration.
        while (sdl::sdl2.SDL_PollEvent(&event))
            ++taken;
        // Keeps the count observable, so the compiler can't drop it as an unused result.
        benchmark::DoNotOptimize(taken);
    }
    state.SetItemsProcessed(state.iterations() * kEventCount);
}

BENCHMARK(BM_BackEndPollEvents);
BENCHMARK(BM_BareSDLPollEvent);

} // namespace

int main(int argc, char** argv)
{
    // An optional lets the back end be constructed inside the set-up, after SDL is initialised,
    // and destroyed in the report step before SDL shuts down.
    std::optional<sdl::SDL2InputBackEnd> input;
    return quern::bench::runBenchmarksWith(
        argc, argv,
        [&] {
            // Has to precede `initSDL2`, because SDL picks its video driver when the video
            // subsystem starts.
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            sdl::initSDL2(sdl::kVideoSubsystem | sdl::kInputSubsystems);
            g_fixture.pushEvent = librarySymbol<int (*)(SDL_Event*)>("SDL_PushEvent");
            input.emplace(nullptr);
            input::InputBackEndStatus status;
            input->open(status);
            g_fixture.input = &*input;
            // Attaches a virtual joystick with 2 axes, 4 buttons and no hats. The two axes are the
            // ones `queueEvents` moves. It has to exist before the poll below, which finds it.
            librarySymbol<int (*)(SDL_JoystickType, int, int, int)>("SDL_JoystickAttachVirtual")(
                SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, 0);
            containers::EventQueue ring;
            ring.reserve(4096);
            input->pollEvents(ring); // opens the pad
            // Read only after that poll, since the slot gets its id when the pad is opened.
            g_fixture.pad = input->slot(0).instanceId;
            return true;
        },
        [&](quern::bench::RatioReporter& reporter) {
            // For example, 8000 ns per iteration prints as 100.0 ns per event.
            auto& t = reporter.seconds;
            // Real times are per iteration (80 events) in the report's unit (ns).
            for (const char* name : { "BM_BackEndPollEvents", "BM_BareSDLPollEvent" })
                if (t.count(name))
                    std::printf("%s: %.1f ns per event\n", name, t[name] / kEventCount);
            if (t.count("BM_BackEndPollEvents") && t.count("BM_BareSDLPollEvent"))
                std::printf("pollEvents / bare SDL_PollEvent time: %.2fx\n",
                    t["BM_BackEndPollEvents"] / t["BM_BareSDLPollEvent"]);
            // Tear-down runs in reverse of the set-up: the back end is closed and destroyed while
            // SDL is still up.
            input->close();
            input.reset();
            sdl::shutdownSDL();
        });
}
