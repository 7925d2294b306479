// The "Settings", "Player Stats", "Info" and "Log" windows.

#include "harmonize/debug/DebugOverlay.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/debug/DebugGui.h"
#include "harmonize/debug/DebugOverlayState.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/SoundMixer.h"
#include "harmonize/utils/DebugLog.h"
#include "harmonize/utils/FrameStatistics.h"
#include "quern/entity/World.h"
#include "quern/memory/PrivateHeapAllocator.h"
#include "quern/platform/Clock.h"
#include "quern/platform/VirtualMemory.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace harmonize::DebugOverlay {

namespace {

using quern::f32;
using quern::i64;
using quern::u32;

constexpr i32 kIndent = 16;
constexpr i32 kBuildNumber = 4090;
constexpr const char* kBuildDate = "Dec  8 2017";
// What the World line reckons one entity to cost.
constexpr u64 kBytesPerEntity = 5500;
// Busy voices are computed as this minus the mixer's free count, so it has to equal the number of
// voices the mixer manages.
constexpr i32 kVoiceCount = 64;

// Statistics 0 to 11, each label followed by its counter.
constexpr const char* kStatLabels[] = { "sessions:     ", "playtime:     ", "steps:        ", "harmonizations: ",
    "deaths:       ", "collectibles: ", "jumps:        ", "kills:        ", "bombs:        ", "lvlsComplete: ",
    "lvlsNotDied:  ", "lvlsAllSaved: " };

// A name's position is its index into PlayerProfile::achievements, so inserting or moving one
// changes which flag its row shows.
constexpr const char* kAchievementLabels[] = { "bomb20", "collectiblesCity", "collectiblesFactory",
    "collectiblesHairy", "collectiblesMachine", "collectiblesMixed", "collectiblesSubs", "collectiblesWar",
    "completeCity", "completeFactory", "completeGame", "completeHairy", "completeMachine", "completeMixed",
    "completeSubs", "completeWar", "dontdieCity", "dontdieFactory", "dontdieHairy", "dontdieMachine", "dontdieMixed",
    "dontdieSubs", "dontdieWar", "harmonize100", "jump1000", "jump10000", "jump2000", "kill5", "notDied", "notSaved",
    "room01", "room02", "room03", "room04", "room05", "room06", "room07", "room08", "room09", "room10", "room11",
    "room12" };

// Shifts the GUI cursor for the rows that follow; each use is paired with the negative amount, or
// later rows would stay indented.
void indent(i32 pixels) { DebugGui::state().cursorX += pixels; }

// One fold row per section; an open section lists its keys, and a check box
// flips its boolean in memory.
class SettingsPanel final : public SettingsVisitor {
public:
    void visitCategory(i32 index, const char* name) override
    {
        bool& open = folds().sections[index];
        // foldRow takes the closed state and returns true when the row is clicked. The flag is
        // flipped before it is tested, so the section opens or closes within the same frame.
        if (DebugGui::foldRow(name, nullptr, !open))
            open = !open;
        if (!open)
            return;
        indent(kIndent);
        // Passes this same visitor on, so the section's keys arrive at the functions below while
        // the indent is in effect.
        Settings::visitSection(index, *this);
        indent(-kIndent);
    }
    // A null text is shown as empty, since %s must not be given a null pointer.
    void visitString(const char* key, const char* text) override { DebugGui::label("%s: %s", key, text ? text : ""); }
    void visitBool(const char* key, bool* value) override
    {
        if (DebugGui::checkbox(key, *value)) {
            *value = !*value;
            // Called after the flip, so the address passed already holds the new value.
            Settings::keep(value);
        }
    }
    // Numbers are only displayed; unlike booleans they cannot be changed from this window.
    void visitFloat(const char* key, f32* value) override
    {
        DebugGui::label("%s: %f", key, static_cast<double>(*value));
    }
    void visitInt(const char* key, i32* value) override { DebugGui::label("%s: %i", key, *value); }
};

// The process's resident memory in bytes, 0 when it cannot be read.
u64 residentBytes()
{
    // The file's first two numbers are the total and the resident size, both in pages. Only the
    // second is used, but both must parse: 25600 resident pages of 4096 bytes give 104857600
    // bytes.
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    unsigned long long size = 0;
    unsigned long long resident = 0;
    const int read = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    return read == 2 ? resident * quern::platform::getPageSize() : 0;
}

// Splits whole seconds: 3725 shows as 01:02:05. Hours are not wrapped into days, so from 100 hours
// on the field simply grows wider.
void timeLabel(const char* name, u64 seconds)
{
    DebugGui::label("%s: %02i:%02i:%02i", name, static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
        static_cast<int>(seconds % 60));
}

// Seconds since the first Info window was drawn.
u64 secondsSinceFirstInfo()
{
    // The static is set by the first call and kept for the process, so the time starts at 0 and
    // does not restart with a level or a rebuilt overlay. The division drops fractions of a
    // second.
    static const u64 first = quern::platform::getPerformanceCounter();
    return (quern::platform::getPerformanceCounter() - first) / quern::platform::getPerformanceFrequency();
}

double milliseconds(u64 microseconds) { return static_cast<double>(microseconds) * 0.001; }

// heap is 0 or 1, an index into the pair given to setLevelHeaps. A heap that is null shows 0 for
// both use and size, even when a heap size is set.
void heapLabel(const char* name, i32 heap)
{
    const LevelHeaps& heaps = levelHeaps();
    const quern::memory::PrivateHeapAllocator* allocator = heaps.heaps[heap];
    const u64 used = allocator ? allocator->bytesInUse() : 0;
    DebugGui::label("%s: %6i / %6ikb", name, static_cast<int>(used / 1024),
        static_cast<int>(allocator ? heaps.heapBytes / 1024 : 0));
}

void drawTimings(const FrameStatistics& frame)
{
    // The stored timings are in microseconds, so 16700 shows as 16.7ms.
    const auto smoothed = [&frame](FrameTiming timing) { return milliseconds(frame.smoothedTimings[timing].load()); };
    DebugGui::label("FPS: %s", fpsText());
    DebugGui::label("Update: %3.1fms", smoothed(kWorldUpdateTiming));
    DebugGui::label("Render: %3.1fms (%2.1fms)", smoothed(kFramePeriodTiming), smoothed(kRenderPreparationTiming));
    DebugGui::label("Concur: %3.1fms", smoothed(kUpdateAndPresentTiming));
    // Read from the frame's plain counter, not from the smoothed timings, so it can jump more from
    // frame to frame than the lines above.
    DebugGui::label("Physics: %3.1fms", milliseconds(frame.counters[kPhysicsMicroseconds].load()));
    DebugGui::label("Draw calls: %i", drawCallCount());
}

void drawMemory(quern::entity::World& world)
{
    // A failed read gives 0, which has none of the bits tested below and shows as a question mark.
    // 104857600 bytes show as 102400kb.
    const u64 memory = residentBytes();
    // Bits 10 to 41: at least a kilobyte, at most 4 TB in whole kilobytes.
    if (memory & 0x3fffffffc00ull)
        DebugGui::label("Memory: %7ikb", static_cast<int>((memory >> 10) & 0xffffffffull));
    else
        DebugGui::label("Memory: ?");
    // An estimate from entity counts, not a measurement: 1000 live entities show as 5371kb.
    // Multiplying before dividing keeps the rounding loss under one kilobyte.
    DebugGui::label("World: %6i / %6ikb", static_cast<int>(world.liveEntityCount * kBytesPerEntity / 1024),
        static_cast<int>(world.getCapacity() * kBytesPerEntity / 1024));
    heapLabel("Heap1", 0);
    heapLabel("Heap2", 1);
}

void drawCounts(const FrameStatistics& frame)
{
    // Without an audio device the mixer has no voices at all, none busy.
    const SoundMixer& mixer = SoundMixer::instance();
    // With 60 voices free this shows 4. The check matters because a free count of 0 from a mixer
    // without voices would otherwise show as 64 busy.
    DebugGui::label("Voices: %i", mixer.initialized() ? kVoiceCount - mixer.freeVoiceCount() : 0);
    const auto counter = [&frame](u32 index) { return static_cast<int>(frame.counters[index].load()); };
    // Three neighbouring counters, addressed by offset from the first, so they have to stay
    // adjacent in the statistics.
    DebugGui::label("Colliders: %3i/%3i/%3i", counter(kCollisionCounterFirst), counter(kCollisionCounterFirst + 1),
        counter(kCollisionCounterFirst + 2));
    DebugGui::label("Events: %3i", static_cast<int>(frame.smoothedGameEvents.load()));
    // Whole thousands, rounded down: 12999 shows as 12k and 999 as 0k.
    DebugGui::label("Particles: %3ik/%3ik", counter(kParticleSmoothedFirst) / 1000,
        counter(kParticleSmoothedFirst + 1) / 1000);
}

void drawLog()
{
    // Held in a local string, so the text tested for being empty is the same text drawn, and its
    // characters last until the label call.
    const std::string line = debugLine();
    if (line.empty())
        return;
    const BuiltObjects& built = builtObjects();
    DebugGui::beginWindow("Log", 10, 10, built.width - 20, 100, &scrolls().log);
    // The line goes in as an argument, not as the format, so a percent sign in it is printed as it
    // is.
    DebugGui::label("%s", line.c_str());
    DebugGui::endWindow();
}

} // namespace

void drawSettingsWindow(AppContext&)
{
    Folds& folds = DebugOverlay::folds();
    // Starting 390 pixels from the right edge with a width of 380 leaves a margin of 10.
    DebugGui::beginWindow("Settings", builtObjects().width - 390, 20, 380, 360, &scrolls().settings);
    SettingsPanel panel;
    // The panel lives on this function's stack. It must be registered before the visit and
    // unregistered after it, or Settings would keep a pointer to a dead object.
    Settings::setSectionVisitor(&panel);
    Settings::visitSections();
    Settings::setSectionVisitor(nullptr);
    if (DebugGui::foldRow("AudioEAX", nullptr, !folds.audioEax))
        folds.audioEax = !folds.audioEax;
    if (folds.audioEax) {
        indent(kIndent);
        SoundMixer& mixer = SoundMixer::instance();
        // The box shows the mixer's own state, so there is no copy here that could disagree with
        // it.
        if (DebugGui::checkbox("Reverb", mixer.reverbOn()))
            mixer.setReverbEnabled(!mixer.reverbOn());
        indent(-kIndent);
    }
    DebugGui::endWindow();
}

void drawPlayerStatsWindow()
{
    Folds& folds = DebugOverlay::folds();
    const BuiltObjects& built = builtObjects();
    DebugGui::beginWindow("Player Stats", built.width - 430, built.height - 340, 420, 330, &scrolls().info);
    if (DebugGui::foldRow("Stats", nullptr, !folds.stats))
        folds.stats = !folds.stats;
    if (folds.stats)
        for (i32 i = 0; i < static_cast<i32>(std::size(kStatLabels)); ++i)
            DebugGui::label("%s%i", kStatLabels[i], static_cast<int>(*PlayerProfile::statCounter(i)));
    if (DebugGui::foldRow("Achievements", nullptr, !folds.achievements))
        folds.achievements = !folds.achievements;
    if (folds.achievements) {
        for (u64 i = 0; i < std::size(kAchievementLabels); ++i) {
            // The colon is joined on before padding so the values line up. The longest names take
            // 20 characters with it, which leaves one space in the 21-wide field.
            const std::string name = std::string(kAchievementLabels[i]) + ":";
            DebugGui::label("%-21s%s", name.c_str(), PlayerProfile::achievements[i] ? "Yo" : "No");
        }
    }
    DebugGui::endWindow();
}

void drawInfoWindow(quern::entity::World& world, const char* levelName, AppContext& context)
{
    const BuiltObjects& built = builtObjects();
    DebugGui::beginWindow("Info", built.width - 230, built.height - 340, 220, 330, &scrolls().info);
    DebugGui::label("Build #%i %s", kBuildNumber, kBuildDate);
    // strrchr needs a real string, so a null level name becomes an empty one first.
    const char* name = levelName ? levelName : "";
    // Keeps what follows the last slash: "levels/city/room01" shows as "room01", and a name
    // without a slash is shown whole.
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    DebugGui::label("%s", name);
    DebugGui::separator();
    // Play time is in microseconds and counts as 0 when the context has no level statistics.
    const u64 levelMicroseconds = context.levelStatistics ? context.levelStatistics->playTime() : 0;
    timeLabel("Level Time", levelMicroseconds / 1'000'000);
    timeLabel("Total Time", secondsSinceFirstInfo());
    DebugGui::separator();
    const FrameStatistics& frame = previousFrameStatistics();
    drawTimings(frame);
    drawMemory(world);
    drawCounts(frame);
    DebugGui::endWindow();
    // Opens a window of its own, so it has to come after the Info window is ended.
    drawLog();
}

} // namespace harmonize::DebugOverlay
