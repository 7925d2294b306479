/*
 * Runs the profiler on a hand-moved clock, so tick counts, shares and whole report texts can be
 * compared exactly. A test opens and closes samples, moves the clock in between, and then reads
 * the nodes or the written report. nextFrame opens the main loop sample and the endSample that
 * matches it folds the frame into the statistics, so each frame needs one endSample more than the
 * samples opened inside it. Fatal paths run as death tests. The last two tests check the clocks
 * themselves, one of them against real time.
 */
#include "quern/profile/Profiler.h"
#include "support/FileContents.h"

#include "quern/platform/Clock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

namespace quern::profile {
namespace {

// Time moves only when a test says so: 10,000,000 ticks a second.
class ProfilerTest : public ::testing::Test {
protected:
    void advance(f64 seconds) { m_counter.advanceSeconds(seconds); }

    // Declaration order matters: the counter must exist before the scope installs it, and the
    // scope must be in place before the profiler is built on the performance counter. Destruction
    // runs backwards, so the counter outlives the scope that refers to it.
    platform::ManualCounterSource m_counter { 1'000'000 };
    platform::ScopedCounterSource m_scope { m_counter };
    Profiler m_profiler { ProfilerClock::performanceCounter() };
};

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::random_device random;
        // create_directory returns false when the name is already taken, which is the one case
        // that draws another number. Other failures throw and end the loop.
        do
            m_path = std::filesystem::temp_directory_path() / ("quern-profile-" + std::to_string(random()));
        while (!std::filesystem::create_directory(m_path));
    }
    ~TemporaryFolder()
    {
        // The error_code overload reports a failed removal through its argument, so the destructor
        // does not throw while a failed test unwinds.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string file(const char* name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

using quern::testing::readFile;

// Nodes are matched by the address of the name, not its text. Keeping each name in one constant
// makes repeated samples reach the same node, and lets tests compare name pointers directly.
const char* const kPhysics = "Physics";
const char* const kRender = "Render";
const char* const kCulling = "Culling";
const char* const kLoading = "Loading";

TEST_F(ProfilerTest, SamplesFormATreeMatchedByNameAddress)
{
    const ProfileNode* root = m_profiler.root();
    EXPECT_STREQ(root->name, "Root");
    EXPECT_EQ(root->depth, 0u);
    EXPECT_EQ(m_profiler.current(), root);

    m_profiler.beginSample(kRender);
    m_profiler.beginSample(kCulling);
    const ProfileNode* culling = m_profiler.current();
    m_profiler.endSample();
    m_profiler.beginSample(kCulling); // same address: the same node again
    EXPECT_EQ(m_profiler.current(), culling);
    // The second Culling sample is still open here, so a call is counted when the sample begins,
    // not when it ends.
    EXPECT_EQ(culling->calls, 2u);
    EXPECT_EQ(culling->depth, 2u);
    // Compares pointers, not text: the node keeps the very address it was given.
    EXPECT_EQ(culling->parent->name, kRender);
    m_profiler.endSample();
    m_profiler.endSample();
    EXPECT_EQ(m_profiler.current(), root);

    // Equal text in two different strings: two sibling nodes.
    char first[] = "Audio";
    char second[] = "Audio";
    m_profiler.beginSample(first);
    m_profiler.endSample();
    m_profiler.beginSample(second);
    m_profiler.endSample();
    // Render and the two Audio nodes make three children, indexed in the order they were first
    // opened.
    ASSERT_EQ(m_profiler.childCount(root), 3u);
    EXPECT_EQ(m_profiler.childAt(root, 1)->name, first);
    EXPECT_EQ(m_profiler.childAt(root, 2)->name, second);
}

// A surplus end at the root must leave the tree as it is. The second end after Physics must
// neither move above the root nor fold the sample twice, so the total stays at one call.
TEST_F(ProfilerTest, EndWithoutAnOpenSampleDoesNothing)
{
    m_profiler.endSample();
    EXPECT_EQ(m_profiler.current(), m_profiler.root());
    m_profiler.beginSample(kPhysics);
    advance(0.001);
    m_profiler.endSample();
    m_profiler.endSample();
    EXPECT_EQ(m_profiler.current(), m_profiler.root());
    EXPECT_EQ(m_profiler.childCount(m_profiler.root()), 1u);
    EXPECT_EQ(m_profiler.childAt(m_profiler.root(), 0)->statistics[kTotals].calls, 1u);
}

TEST_F(ProfilerTest, DisabledProfilerOpensNothing)
{
    m_profiler.setEnabled(false);
    // With the profiler disabled even the frame's own main loop sample stays closed, so the root
    // has no children at all.
    m_profiler.nextFrame();
    m_profiler.beginSample(kPhysics);
    EXPECT_EQ(m_profiler.current(), m_profiler.root());
    EXPECT_EQ(m_profiler.childCount(m_profiler.root()), 0u);
}

// A world update handed to a worker must neither add to the frame's tree nor
// close the frame's own open sample; the frame is still measured.
TEST_F(ProfilerTest, SamplesFromAnotherThreadAreLeftOut)
{
    m_profiler.nextFrame();
    m_profiler.beginSample(kPhysics);
    const ProfileNode* physics = m_profiler.current();
    // The worker makes one end more than its two begins. If its calls were counted, that last end
    // would close the Physics sample held open by the main thread.
    std::thread worker([&] {
        m_profiler.nextFrame();
        m_profiler.beginSample(kRender);
        m_profiler.endSample();
        m_profiler.endSample();
        m_profiler.endSample();
    });
    // Joining first means the worker's calls are all over before the tree is read, so the checks
    // do not race with it.
    worker.join();
    EXPECT_EQ(m_profiler.current(), physics);
    EXPECT_EQ(m_profiler.childCount(physics), 0u);
    advance(0.001);
    m_profiler.endSample();
    // The first end closed Physics; this one closes the main loop sample that nextFrame opened.
    m_profiler.endSample();
    EXPECT_EQ(m_profiler.current(), m_profiler.root());
    ASSERT_EQ(m_profiler.childCount(m_profiler.root()), 1u);
    const ProfileNode* mainLoop = m_profiler.childAt(m_profiler.root(), 0);
    EXPECT_EQ(mainLoop->statistics[kTotals].calls, 1u);
    // 0.001 s at 10,000,000 ticks a second is 10,000 ticks, all of them Physics' own.
    EXPECT_EQ(physics->statistics[kTotals].selfTicks, 10'000u);
}

// Three frames of 1,000 ticks: Physics takes 300, 500, then is not called.
TEST_F(ProfilerTest, FramesFoldIntoTotalsAveragesAndExtremes)
{
    // Each row adds up to 1,000 ticks: 100 + 300 + 600, then 500 + 500 + 0, then 1,000 without a
    // Physics sample.
    struct Frame {
        u64 before;
        u64 physics; // 0: not called
        u64 after;
    } frames[] = { { 100, 300, 600 }, { 500, 500, 0 }, { 1000, 0, 0 } };
    for (const Frame& frame : frames) {
        m_profiler.nextFrame();
        m_counter.advance(frame.before);
        if (frame.physics) {
            m_profiler.beginSample(kPhysics);
            m_counter.advance(frame.physics);
            m_profiler.endSample();
        }
        m_counter.advance(frame.after);
        m_profiler.endSample();
    }

    const ProfileNode* mainLoop = Profiler::findChild(m_profiler.root(), Profiler::kMainLoopName);
    ASSERT_NE(mainLoop, nullptr);
    const ProfileNode* physics = Profiler::findChild(mainLoop, kPhysics);
    ASSERT_NE(physics, nullptr);

    EXPECT_EQ(mainLoop->samples, 3u);
    // Self time leaves out the children: 700 + 500 + 1,000 = 2,200. The 300 + 500 spent in Physics
    // is counted as child time, and the two together give the 3,000 ticks of the run.
    EXPECT_EQ(mainLoop->statistics[kTotals].selfTicks, 2200u);
    EXPECT_EQ(mainLoop->statistics[kTotals].childTicks, 800u);
    EXPECT_EQ(mainLoop->statistics[kTotals].calls, 3u);
    // The totals entry holds the mean of the per-frame shares, each frame weighing the same: 700,
    // 500 and 1,000 of 1,000 ticks.
    EXPECT_NEAR(mainLoop->statistics[kTotals].fraction, (0.7 + 0.5 + 1.0) / 3, 1e-6);
    EXPECT_FLOAT_EQ(mainLoop->statistics[kMinimum].fraction, 0.5f);
    EXPECT_FLOAT_EQ(mainLoop->statistics[kMaximum].fraction, 1.0f);

    // The third frame counts as a sample although Physics was not called in it. That pulls the
    // average down to 0.8 / 3 and makes the minimum 0.
    EXPECT_EQ(physics->samples, 3u);
    EXPECT_EQ(physics->statistics[kTotals].selfTicks, 800u);
    EXPECT_EQ(physics->statistics[kTotals].calls, 2u);
    EXPECT_NEAR(physics->statistics[kTotals].fraction, (0.3 + 0.5 + 0.0) / 3, 1e-6);
    EXPECT_FLOAT_EQ(physics->statistics[kMinimum].fraction, 0.0f);
    EXPECT_FLOAT_EQ(physics->statistics[kMaximum].fraction, 0.5f);

    // The last frame's own numbers, and the frame counters start over.
    EXPECT_EQ(mainLoop->statistics[kLastFrame].selfTicks, 1000u);
    EXPECT_EQ(mainLoop->statistics[kLastFrame].calls, 1u);
    EXPECT_FLOAT_EQ(mainLoop->statistics[kLastFrame].fraction, 1.0f);
    EXPECT_EQ(mainLoop->ticks, 0u);
    EXPECT_EQ(mainLoop->calls, 0u);
    EXPECT_EQ(physics->ticks, 0u);

    // The next frame start clears the last-frame record.
    m_profiler.nextFrame();
    EXPECT_EQ(mainLoop->statistics[kLastFrame].selfTicks, 0u);
    EXPECT_EQ(physics->statistics[kLastFrame].calls, 0u);
    EXPECT_EQ(m_profiler.current(), mainLoop);
}

// The clock never moves, so a share would be zero ticks divided by zero. It must come out as 0,
// since a NaN would spread into every later average, minimum and maximum.
TEST_F(ProfilerTest, FrameOfNoMeasurableTimeGivesZeroShares)
{
    m_profiler.nextFrame();
    m_profiler.beginSample(kPhysics);
    m_profiler.endSample();
    m_profiler.endSample();
    const ProfileNode* mainLoop = Profiler::findChild(m_profiler.root(), Profiler::kMainLoopName);
    const ProfileNode* physics = Profiler::findChild(mainLoop, kPhysics);
    for (const ProfileNode* node : { mainLoop, physics }) {
        EXPECT_EQ(node->statistics[kTotals].fraction, 0.0f) << node->name;
        EXPECT_FALSE(std::isnan(node->statistics[kMaximum].fraction)) << node->name;
    }
}

TEST_F(ProfilerTest, ManySamplesRefillTheNodePoolFromTheArena)
{
    // The array is static so the names outlive the test body, as the fixture's profiler does. All
    // entries hold equal text, but each starts 8 bytes after the one before, so each gives a node
    // of its own.
    static char names[250][8];
    // Read after the profiler is built, so the comparison at the end sees only the allocations
    // made while sampling.
    const i32 before = m_profiler.arena().allocationCount();
    m_profiler.nextFrame();
    for (int i = 0; i < 250; ++i) {
        m_profiler.beginSample(names[i]);
        m_counter.advance(1);
        m_profiler.endSample();
    }
    m_profiler.endSample();
    const ProfileNode* mainLoop = Profiler::findChild(m_profiler.root(), Profiler::kMainLoopName);
    ASSERT_EQ(m_profiler.childCount(mainLoop), 250u);
    for (int i = 0; i < 250; ++i) {
        EXPECT_EQ(m_profiler.childAt(mainLoop, static_cast<u64>(i))->name, names[i]);
        EXPECT_EQ(m_profiler.childAt(mainLoop, static_cast<u64>(i))->statistics[kTotals].calls, 1u);
    }
    EXPECT_GT(m_profiler.arena().allocationCount(), before);
}

// Four frames of 20 ms, then a top-level sample left open when the report is
// written: it has no folded calls and shows dashes.
TEST_F(ProfilerTest, ReportListsTheTreeAndTheFrameAndOverallTables)
{
    // Self times per frame are 4 ms for the main loop, 6 for Physics, 2 + 6 = 8 for Render around
    // its child, and 2 for Culling: 20 ms in all, hence 20, 30, 40 and 10 percent.
    for (int frame = 0; frame < 4; ++frame) {
        m_profiler.nextFrame();
        advance(0.004);
        m_profiler.beginSample(kPhysics);
        advance(0.006);
        m_profiler.endSample();
        m_profiler.beginSample(kRender);
        advance(0.002);
        m_profiler.beginSample(kCulling);
        advance(0.002);
        m_profiler.endSample();
        advance(0.006);
        m_profiler.endSample();
        m_profiler.endSample();
    }
    // Opened after the last frame was closed, so it becomes a child of the root beside the main
    // loop and stays out of the frame table.
    m_profiler.beginSample(kLoading);

    TemporaryFolder folder;
    const std::string path = folder.file("profile.txt");
    m_profiler.outputStatisticsToFile(path.c_str());
    // The tree table follows nesting, with one more space per level, while the other two are
    // sorted by self time, largest first. Over four frames Render has 32 ms, shown as 0.03s, and
    // Physics 24 ms, shown as 0.02s. Culling, with 8 ms in total, has no line in the overall
    // table.
    EXPECT_EQ(readFile(path),
        "  Time   Average  Minimum  Maximum  Calls  Profile Name\n"
        "--------------------------------------------------------\n"
        "  0.02s   20.00%   20.00%   20.00%      4  Main loop\n"
        "  0.02s   30.00%   30.00%   30.00%      4   Physics\n"
        "  0.03s   40.00%   40.00%   40.00%      4   Render\n"
        "  0.01s   10.00%   10.00%   10.00%      4    Culling\n"
        "  0.00s  -------------------------      0  Loading\n"
        "Main loop statistics for 4 frames:\n"
        "  8.00ms    1 Render\n"
        "  6.00ms    1 Physics\n"
        "  4.00ms    1 Main loop\n"
        "  2.00ms    1 Culling\n"
        "Overall statistics:\n"
        "  0.03s    4 Render\n"
        "  0.02s    4 Physics\n"
        "  0.02s    4 Main loop\n");
}

TEST_F(ProfilerTest, ReportWithoutFramesHasOnlyTheHeaderAndOverallTitle)
{
    TemporaryFolder folder;
    const std::string path = folder.file("profile.txt");
    m_profiler.outputStatisticsToFile(path.c_str());
    EXPECT_EQ(readFile(path),
        "  Time   Average  Minimum  Maximum  Calls  Profile Name\n"
        "--------------------------------------------------------\n"
        "Overall statistics:\n");
}

TEST(ProfilerDeathTest, UnwritableReportIsFatal)
{
    TemporaryFolder folder;
    // The folder "missing" is never created, so the report file cannot be opened.
    const std::string path = folder.file("missing/profile.txt");
    // The statement runs in a child process, so the fatal exit leaves the test program running.
    // The profiler is built inside it and uses the real performance counter.
    EXPECT_DEATH(
        {
            Profiler profiler(ProfilerClock::performanceCounter());
            profiler.outputStatisticsToFile(path.c_str());
        },
        "Error writing to file");
}

TEST(ProfilerDeathTest, AReportNamedByAFifoIsFatalWithoutWaitingForAReader)
{
    TemporaryFolder folder;
    const std::string path = folder.file("profile.txt");
    // Opening a FIFO for writing normally blocks until a reader appears, and none ever does here.
    // The report must be refused because of the file's type rather than hang.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_DEATH(
        {
            Profiler profiler(ProfilerClock::performanceCounter());
            profiler.outputStatisticsToFile(path.c_str());
        },
        "Error writing to file \\(not a regular file\\)");
}

TEST(ProfilerDeathTest, SampleWithoutANameIsFatal)
{
    Profiler profiler(ProfilerClock::performanceCounter());
    EXPECT_DEATH(profiler.beginSample(nullptr), "Profiler sample without a name");
}

TEST(ProfilerDeathTest, ReportThatCannotBeCompletedIsFatal)
{
    // On Linux a write to /dev/full fails as if the disk were full. Systems without that device
    // skip the test.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    EXPECT_DEATH(
        {
            Profiler profiler(ProfilerClock::performanceCounter());
            profiler.outputStatisticsToFile("/dev/full");
        },
        "Error writing to file");
}

// The game's clock: the time-stamp counter converted with the calibrated
// processor rate must agree with the monotonic clock.
TEST(ProfilerClock, TimeStampCounterConvertsToRealSeconds)
{
    const ProfilerClock clock = ProfilerClock::timeStampCounter();
    // Stops here if calibration gave no usable rate, because the conversion below depends on it.
    ASSERT_GT(clock.ticksPerSecond(), 0.0);
    const u64 monotonicStart = platform::readMonotonicCounter();
    const u64 ticksStart = clock.read();
    // Spins through 50 ms of monotonic time, so that the cost of the clock reads is small beside
    // the measured span.
    while (platform::readMonotonicCounter() - monotonicStart < platform::secondsToTicks(0.05)) { }
    const f64 measured = clock.toSeconds(clock.read() - ticksStart);
    // The monotonic span starts before and ends after the time-stamp span, so a pause between two
    // reads can only lengthen the reference. The wide limits, 25 to 100 ms for a reference of 50
    // ms, allow for that and for a rough calibration.
    const f64 reference = platform::ticksToSeconds(platform::readMonotonicCounter() - monotonicStart);
    EXPECT_GT(measured, reference * 0.5);
    EXPECT_LT(measured, reference * 2.0);
}

TEST(ProfilerClock, PerformanceCounterFollowsTheInstalledSource)
{
    platform::ManualCounterSource counter(42);
    platform::ScopedCounterSource scope(counter);
    const ProfilerClock clock = ProfilerClock::performanceCounter();
    EXPECT_EQ(clock.read(), 42u);
    // 25,000,000 ticks at 10,000,000 a second are 2.5 s.
    EXPECT_DOUBLE_EQ(clock.toSeconds(25'000'000), 2.5);
}

} // namespace
} // namespace quern::profile
