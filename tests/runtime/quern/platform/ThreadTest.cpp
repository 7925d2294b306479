#include "quern/platform/Thread.h"

#include "quern/platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

namespace quern::platform {
namespace {

struct Probe {
    std::atomic<int> runs{0};
    char name[32] = {};
    u32 result = 0;
};

u32 probeEntry(void* argument)
{
    Probe& probe = *static_cast<Probe*>(argument);
    getCurrentThreadName(probe.name, sizeof(probe.name));
    probe.runs.fetch_add(1);
    return probe.result;
}

TEST(NativeThread, CreatedSuspendedAndRunsOnlyWhenResumed)
{
    Probe probe;
    probe.result = 77;
    NativeThread thread;
    EXPECT_FALSE(thread.isCreated());
    ASSERT_TRUE(thread.create(&probeEntry, &probe, "Worker"));
    EXPECT_TRUE(thread.isCreated());
    EXPECT_FALSE(thread.isActive());
    EXPECT_FALSE(thread.isJoinable());
    EXPECT_FALSE(thread.join()); // nothing started: nothing to join
    EXPECT_EQ(probe.runs.load(), 0);

    ASSERT_TRUE(thread.resume());
    ASSERT_TRUE(thread.join());
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(thread.exitCode(), 77u);
    EXPECT_FALSE(thread.isActive());
}

TEST(NativeThread, JoinsExactlyOnceAndResumesOnlyOnce)
{
    Probe probe;
    NativeThread thread;
    ASSERT_TRUE(thread.create(&probeEntry, &probe, nullptr));
    ASSERT_TRUE(thread.resume());
    EXPECT_FALSE(thread.resume());
    EXPECT_FALSE(thread.create(&probeEntry, &probe, nullptr)); // not joined yet
    EXPECT_TRUE(thread.join());
    EXPECT_FALSE(thread.join());
    EXPECT_FALSE(thread.resume());
    EXPECT_EQ(probe.runs.load(), 1);

    // A joined record can be made afresh.
    ASSERT_TRUE(thread.create(&probeEntry, &probe, nullptr));
    ASSERT_TRUE(thread.resume());
    EXPECT_TRUE(thread.join());
    EXPECT_EQ(probe.runs.load(), 2);
}

TEST(NativeThread, NamesAreSetOnTheThreadAndCutToFifteenCharacters)
{
    struct Case {
        const char* given;
        const char* seen;
    };
    const Case cases[] = {
        {"TaskDispatcher", "TaskDispatcher"},
        {"ExactlyFifteen!", "ExactlyFifteen!"},
        {"AMuchLongerThreadName", "AMuchLongerThre"},
    };
    for (const Case& c : cases) {
        Probe probe;
        NativeThread thread;
        ASSERT_TRUE(thread.create(&probeEntry, &probe, c.given));
        EXPECT_STREQ(thread.name(), c.seen);
        ASSERT_TRUE(thread.resume());
        ASSERT_TRUE(thread.join());
        EXPECT_STREQ(probe.name, c.seen);
    }
}

TEST(NativeThread, IdsAreUniqueAndGivenAtCreation)
{
    Probe probe;
    NativeThread first, second;
    EXPECT_EQ(first.id(), 0u);
    ASSERT_TRUE(first.create(&probeEntry, &probe, nullptr));
    ASSERT_TRUE(second.create(&probeEntry, &probe, nullptr));
    EXPECT_NE(first.id(), 0u);
    EXPECT_NE(first.id(), second.id());
}

TEST(NativeThread, ActiveUntilTheEntryReturns)
{
    struct Gate {
        std::atomic<bool> open{false};
        std::atomic<bool> entered{false};
    } gate;
    NativeThread thread;
    ASSERT_TRUE(thread.create(
        [](void* argument) -> u32 {
            Gate& g = *static_cast<Gate*>(argument);
            g.entered = true;
            while (!g.open)
                yieldThread();
            return 5;
        },
        &gate, nullptr));
    ASSERT_TRUE(thread.resume());
    while (!gate.entered)
        yieldThread();
    EXPECT_TRUE(thread.isActive());
    gate.open = true;
    ASSERT_TRUE(thread.join());
    EXPECT_FALSE(thread.isActive());
    EXPECT_EQ(thread.exitCode(), 5u);
}

// The blocked signals a thread the engine starts runs with, as it sees them.
sigset_t blockedOnANativeThread()
{
    sigset_t seen;
    NativeThread thread;
    EXPECT_TRUE(thread.create(
        [](void* argument) -> u32 {
            pthread_sigmask(SIG_BLOCK, nullptr, static_cast<sigset_t*>(argument));
            return 0;
        },
        &seen, nullptr));
    EXPECT_TRUE(thread.resume());
    EXPECT_TRUE(thread.join());
    return seen;
}

// A thread that starts on its own and blocks the requests first, as the
// stack's symbol reader does.
sigset_t blockedAfterBlockingTheRequests()
{
    sigset_t seen;
    std::thread([&seen] {
        blockTerminationRequests();
        pthread_sigmask(SIG_BLOCK, nullptr, &seen);
    }).join();
    return seen;
}

// A request to end the process goes to the main thread: a worker asleep in a
// wait must not be the one to take it. A fault signal is never blocked,
// whatever the thread that started it blocked (every signal, as the quit's
// watch does): a fault on a thread that blocks its signal ends the process
// with no report. The starting thread's own set is left as it was.
TEST(NativeThread, BlocksTheRequestsToEndTheProcessAndNeverTheFaults)
{
    struct Case {
        const char* thread;
        sigset_t (*blocked)();
    };
    const Case cases[] = {
        { "NativeThread", &blockedOnANativeThread },
        { "blockTerminationRequests", &blockedAfterBlockingTheRequests },
    };
    for (const Case& c : cases) {
        for (bool starterBlocksAll : { false, true }) {
            SCOPED_TRACE(std::string(c.thread) + (starterBlocksAll ? ", started by a thread blocking all" : ""));
            sigset_t starter;
            sigset_t before;
            if (starterBlocksAll)
                sigfillset(&starter);
            else
                sigemptyset(&starter);
            pthread_sigmask(SIG_SETMASK, &starter, &before);
            const sigset_t seen = c.blocked();
            sigset_t after;
            pthread_sigmask(SIG_SETMASK, &before, &after);
            for (int request : { SIGTERM, SIGINT, SIGHUP })
                EXPECT_EQ(sigismember(&seen, request), 1) << request;
            for (int fault : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP })
                EXPECT_EQ(sigismember(&seen, fault), 0) << fault;
            EXPECT_EQ(sigismember(&after, SIGTERM), starterBlocksAll ? 1 : 0);
            EXPECT_EQ(sigismember(&after, SIGSEGV), starterBlocksAll ? 1 : 0);
        }
    }
}

TEST(NativeThread, DestroyingAResumedRecordWaitsForTheThread)
{
    Probe probe;
    {
        NativeThread thread;
        ASSERT_TRUE(thread.create(&probeEntry, &probe, nullptr));
        ASSERT_TRUE(thread.resume());
    }
    EXPECT_EQ(probe.runs.load(), 1);
}

TEST(NativeThread, CurrentThreadNameRoundTrips)
{
    char before[32];
    getCurrentThreadName(before, sizeof(before));
    setCurrentThreadName("RenamedForTest");
    char after[32];
    getCurrentThreadName(after, sizeof(after));
    EXPECT_STREQ(after, "RenamedForTest");
    char tiny[4];
    getCurrentThreadName(tiny, sizeof(tiny));
    EXPECT_STREQ(tiny, "Ren");
    setCurrentThreadName(before);
}

// The heap's lock waits this way: a round of spins, a few yields, then naps
// from 50 us doubling to at most 1 ms; never the long fixed sleep that made
// every contended allocation a stall.
TEST(SpinWaiter, SpinsThenYieldsThenNapsDoublingUpToOneMillisecond)
{
    SpinWaiter waiter(4);
    auto round = [&] {
        for (int i = 0; i < 4; ++i)
            waiter.wait();
    };
    for (u32 yieldRound = 0; yieldRound < SpinWaiter::kYieldRounds; ++yieldRound) {
        EXPECT_EQ(waiter.nextNapMicroseconds(), 0u) << yieldRound;
        round();
    }
    const u32 naps[] = { 50, 100, 200, 400, 800, 1000, 1000 };
    for (u32 nap : naps) {
        EXPECT_EQ(waiter.nextNapMicroseconds(), nap);
        round();
    }
}

} // namespace
} // namespace quern::platform
