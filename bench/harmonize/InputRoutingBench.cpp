// A million input events (keys, controller buttons and sticks, mouse motion
// and buttons) routed the game's way: pushed into the input manager's ring,
// drained through the switcher's listener and its seven contexts with Game on
// top; against a hand-written loop that matches each event against the same
// bindings gathered into one flat array.

#include "harmonize/settings/Settings.h"
#include "harmonize/input/InputBindings.h"
#include "harmonize/input/InputSwitcher.h"
#include "quern/containers/EventQueue.h"
#include "quern/input/InputBackEnd.h"
#include "quern/input/InputManager.h"
#include "quern/memory/DefaultAllocator.h"
#include "support/BenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace harmonize;
using namespace quern::input;

// One pass is 1,000,000 / 64 = 15,625 full batches, and main divides by this count to get its time
// per event.
constexpr int kEvents = 1'000'000;
// Events between two drains, well inside what the ring holds.
constexpr int kBatch = 64;

// Reports devices but delivers no events: pollEvents adds nothing to what the benchmark pushes
// into the ring itself.
class BenchBackEnd final : public InputBackEnd {
public:
    void open(InputBackEndStatus& status) override { status = {}; }
    void close() override { }
    void warpMouse(i32, i32) override { }
    void showCursor(bool) override { }
    bool setRelativeMouseMode(bool) override { return true; }
    void pollEvents(quern::containers::EventQueue&) override { }
    // Devices 0, 1 and 2 are the keyboard, the mouse and the controller. The last member of the
    // events in makeEvents uses the same numbers, so the two must change together.
    i32 getDeviceCount() override { return 3; }
    void getDeviceInfo(quern::u8 device, InputDeviceInfo& info) override
    {
        info = {};
        info.kind = device == 0 ? kInputDeviceKeyboard : device == 1 ? kInputDeviceMouse : kInputDeviceGameController;
    }
    void rumble(quern::u8, quern::u16, quern::u32) override { }
    const char* getStatusText() override { return ""; }
    InputOrigin getInputOrigin(quern::u8, quern::u16, i32) override { return InputOrigin::Unknown; }
};

std::vector<InputEvent> makeEvents()
{
    // The seed is fixed and the draws use plain remainders instead of the library's distributions,
    // whose results differ between implementations, so each run gets the same list. Values inside
    // braces are evaluated left to right, which keeps the cases with several draws repeatable too.
    std::mt19937 random(31);
    const i32 keys[] = { 'a', 'd', 'w', 's', ' ', 27, 8, 9, 13, 273, 274, 275, 276, 304, 'x' };
    std::vector<InputEvent> events(kEvents);
    for (InputEvent& e : events) {
        switch (random() % 5) {
        case 0:
            // Adding 0 or 1 picks press or release, which relies on the release type being the
            // value right after the press type. Draws are independent, so a release can come with
            // no press before it.
            e = { keys[random() % std::size(keys)], 0, 0, static_cast<quern::u16>(KeyDown + random() % 2), 0 };
            break;
        case 1:
            e = { static_cast<i32>(random() % 15), 0, 0, static_cast<quern::u16>(ControllerButtonDown + random() % 2),
                2 };
            break;
        case 2:
            // The generator's result is unsigned, so it is cast before the subtraction: 0 becomes
            // -32768 and 65535 becomes 32767.
            e = { static_cast<i32>(random() % 2), static_cast<i32>(random() % 65536) - 32768, 0, ControllerAxis, 2 };
            break;
        case 3:
            e = { static_cast<i32>(random() % 21) - 10, static_cast<i32>(random() % 21) - 10, 0, MouseMotion, 1 };
            break;
        default:
            e = { 0, 0, static_cast<i32>(random() % 3), static_cast<quern::u16>(MouseButtonDown + random() % 2), 1 };
            break;
        }
    }
    return events;
}

const std::vector<InputEvent>& events()
{
    // Built on the first call, which both benchmarks make before their timed loop, so they share
    // one list and its making is not measured.
    static const std::vector<InputEvent> list = makeEvents();
    return list;
}

void BM_InputSwitcherRouting(benchmark::State& state)
{
    Settings::resetToDefaults();
    // The default bindings are parsed before the switcher is made, in the same order as in the
    // flat loop, so both sides start from the same settings.
    parseBindings(Settings::Input);
    BenchBackEnd backEnd;
    InputManager manager(&backEnd);
    manager.refreshDeviceRecords();
    InputSwitcher switcher;
    switcher.attach(manager);
    const std::vector<InputEvent>& list = events();
    i64 sink = 0;
    for (auto _ : state) {
        for (int begin = 0; begin < kEvents; begin += kBatch) {
            quern::containers::EventQueue& ring = manager.getEventQueue();
            // push returns the room for one event and the copy fills it at once. The second bound
            // matters only if kEvents stops being a multiple of kBatch.
            for (int i = begin; i < begin + kBatch && i < kEvents; ++i)
                std::memcpy(ring.push(list[i].type, sizeof(InputEvent)), &list[i], sizeof(InputEvent));
            manager.update();
            sink += switcher.context(kInputStateGame).getActionCount(kActionAnyKey);
        }
    }
    benchmark::DoNotOptimize(sink);
    // Detached while the manager and the switcher both still exist; the switcher, declared later,
    // is destroyed first.
    switcher.detach(manager);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}

// The seven contexts' bindings in one array, with the counters they drive.
struct FlatBinding {
    quern::u8 kind; // 0 action, 1 state, 2 axis
    quern::i8 match; // action: event type; state and axis: event class
    quern::i16 code; // -1 any (actions); axes: the source
    // Points into the benchmark's counters vector, which must not grow or move once the bindings
    // are gathered.
    i32* target;
};

void BM_FlatBindingLoop(benchmark::State& state)
{
    Settings::resetToDefaults();
    parseBindings(Settings::Input);
    InputSwitcher switcher;
    // Each context takes 128 counters: actions from 0, states from 32, axes from 64. State 5 of
    // context 2 lands at 2 * 128 + 32 + 5 = 293. An action or state number of 32 or more would run
    // into the next group.
    std::vector<i32> counters(4096, 0);
    std::vector<FlatBinding> flat;
    i32* next = counters.data();
    for (i32 s = 0; s < kInputSwitcherStateCount; ++s) {
        const InputContext& c = switcher.context(s);
        for (quern::u64 i = 0; i < c.actionBindings().count(); ++i) {
            const auto& b = c.actionBindings().at<ActionBinding>(i);
            flat.push_back({ 0, b.eventType, b.code, next + b.action });
        }
        for (quern::u64 i = 0; i < c.stateBindings().count(); ++i) {
            const auto& b = c.stateBindings().at<StateBinding>(i);
            flat.push_back({ 1, b.eventClass, b.code, next + 32 + b.state });
        }
        for (quern::u64 i = 0; i < c.axisBindings().count(); ++i) {
            const auto& b = c.axisBindings().at<AxisBinding>(i);
            flat.push_back({ 2, b.eventClass, b.source, next + 64 + b.axis });
        }
        next += 128;
    }
    const std::vector<InputEvent>& list = events();
    for (auto _ : state) {
        for (const InputEvent& e : list) {
            const bool press = e.type == KeyDown || e.type == MouseButtonDown || e.type == ControllerButtonDown;
            const bool release = e.type == KeyUp || e.type == MouseButtonUp || e.type == ControllerButtonUp;
            const quern::i8 eventClass = getInputEventClass(e.type);
            // Mouse button events carry their number in button and leave code at 0, so reading
            // code for them would make every button look like button 0.
            const i32 code = e.type == MouseButtonDown || e.type == MouseButtonUp ? e.button : e.code;
            // No match ends this loop, so one event can drive several counters, in one context or
            // in several.
            for (const FlatBinding& b : flat) {
                switch (b.kind) {
                case 0:
                    if (b.match == static_cast<quern::i8>(e.type) && (b.code == -1 || b.code == code))
                        ++*b.target;
                    break;
                case 1:
                    // Counts held inputs up and down; since presses and releases are not paired in
                    // the list, a counter can go below zero.
                    if (b.match == eventClass && b.code == code && (press || release))
                        *b.target += press ? 1 : -1;
                    break;
                default:
                    // In class 8 the source must equal the event's code, and the value is stored.
                    // In other classes the source picks the member: for code 3 and value -4,
                    // source 0 stores 3 and any other source stores -4. The axis keeps the latest
                    // reading, not a sum.
                    if (b.match == eventClass && (eventClass != 8 || b.code == e.code))
                        *b.target = eventClass == 8 ? e.value : (b.code == 0 ? e.code : e.value);
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(counters.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}

BENCHMARK(BM_InputSwitcherRouting)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FlatBindingLoop)->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(argc, argv, [&](std::map<std::string, double>& t) {
        // Repetitions(3) puts the suffix into the reported name. If the two disagree, the lookup
        // fails and the ratio is silently left out.
        const char* engine = "BM_InputSwitcherRouting/repeats:3";
        const char* peer = "BM_FlatBindingLoop/repeats:3";
        // The times are in milliseconds, the unit set at registration, hence the factor 1e6: 25 ms
        // for a pass is 25 ns per event.
        if (t.count(engine) && t.count(peer))
            std::printf("input routing: %.1f ns per event, flat binding loop %.1f ns: %.2fx\n",
                t[engine] * 1e6 / kEvents, t[peer] * 1e6 / kEvents, t[engine] / t[peer]);
    });
}
