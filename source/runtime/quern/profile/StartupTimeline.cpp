#include "quern/profile/StartupTimeline.h"

#include "quern/platform/Clock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <iomanip>

namespace quern::profile {
namespace {

constexpr u32 kPhaseCount = static_cast<u32>(StartupPhase::Count);

// Performance-counter ticks of each phase's end; 0 while it has not ended.
std::array<std::atomic<u64>, kPhaseCount> g_marks {};
std::atomic<u64> g_processStart { 0 };

// The main thread has been on a processor or waiting for one ever since its
// process was made: before main it loads libraries that are in the page
// cache and does not sleep, so that sum is the time since the process began.
u64 nanosecondsSinceProcessStart()
{
    std::FILE* stats = std::fopen("/proc/self/schedstat", "r");
    if (!stats)
        return 0;
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    const int read = std::fscanf(stats, "%llu %llu", &running, &waiting);
    std::fclose(stats);
    return read == 2 ? running + waiting : 0;
}

f64 millisecondsOf(u64 ticks)
{
    return static_cast<f64>(ticks) * 1000.0 / static_cast<f64>(platform::getPerformanceFrequency());
}

} // namespace

const char* startupPhaseName(StartupPhase phase)
{
    switch (phase) {
    case StartupPhase::Main: return "process start to main";
    case StartupPhase::Settings: return "settings";
    case StartupPhase::AudioOpen: return "audio open";
    case StartupPhase::WindowAndContext: return "window and context";
    case StartupPhase::MenuLoad: return "menu load";
    case StartupPhase::LevelLoad: return "level load";
    case StartupPhase::FirstDraw: return "first draw";
    case StartupPhase::Count: break;
    }
    return "?";
}

void markStartupPhase(StartupPhase phase)
{
    const u32 index = static_cast<u32>(phase);
    // A phase ends once: a later mark of it is a load and nothing more.
    if (index >= kPhaseCount || g_marks[index].load(std::memory_order_relaxed) != 0)
        return;
    const u64 now = std::max<u64>(platform::getPerformanceCounter(), 1);
    u64 unset = 0;
    if (!g_marks[index].compare_exchange_strong(unset, now, std::memory_order_acq_rel))
        return;
    if (phase == StartupPhase::Main) {
        // The counter runs at a fixed rate; the time before main is read once.
        const u64 before = nanosecondsSinceProcessStart() * platform::getPerformanceFrequency() / 1000000000ull;
        g_processStart.store(now > before ? now - before : 0, std::memory_order_release);
    }
}

bool startupPhaseEnded(StartupPhase phase)
{
    const u32 index = static_cast<u32>(phase);
    return index < kPhaseCount && g_marks[index].load(std::memory_order_acquire) != 0;
}

void writeStartupTimeline(std::ostream& out)
{
    struct Mark {
        u64 ticks;
        StartupPhase phase;
    };
    std::array<Mark, kPhaseCount> marks {};
    u32 count = 0;
    for (u32 i = 0; i < kPhaseCount; ++i)
        if (const u64 ticks = g_marks[i].load(std::memory_order_acquire))
            marks[count++] = { ticks, static_cast<StartupPhase>(i) };
    std::stable_sort(marks.begin(), marks.begin() + count, [](const Mark& a, const Mark& b) { return a.ticks < b.ticks; });
    // Without a main mark the first phase noted is the origin.
    u64 origin = g_processStart.load(std::memory_order_acquire);
    if (g_marks[0].load(std::memory_order_acquire) == 0)
        origin = count > 0 ? marks[0].ticks : 0;
    u64 previous = origin;
    for (u32 i = 0; i < count; ++i) {
        const u64 ticks = std::max(marks[i].ticks, origin);
        out << "Start-up: " << std::left << std::setw(22) << startupPhaseName(marks[i].phase) << std::right
            << std::fixed << std::setprecision(1) << std::setw(8) << millisecondsOf(ticks - origin) << " ms  (+"
            << millisecondsOf(ticks - previous) << " ms)" << std::defaultfloat << '\n';
        previous = ticks;
    }
}

void resetStartupTimeline()
{
    for (std::atomic<u64>& mark : g_marks)
        mark.store(0, std::memory_order_release);
    g_processStart.store(0, std::memory_order_release);
}

} // namespace quern::profile
