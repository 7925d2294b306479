#include "quern/platform/Seqlock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using quern::u64;
using quern::platform::Seqlock;

// 2 KB, as the quit's losses line: a copy takes long enough for a reader to
// meet a write in its middle. Every word says which write it came from, so a
// value put together from two writes shows.
struct Pattern {
    u64 generation;
    u64 words[255];
};

Pattern patternOf(u64 generation)
{
    Pattern pattern {};
    pattern.generation = generation;
    for (u64 i = 0; i < 255; ++i)
        pattern.words[i] = generation * 1000003 + i;
    return pattern;
}

bool isWhole(const Pattern& pattern)
{
    for (u64 i = 0; i < 255; ++i)
        if (pattern.words[i] != pattern.generation * 1000003 + i)
            return false;
    return true;
}

// Against hangs only.
constexpr auto kHangLimit = std::chrono::seconds(120);

// Readers on threads of their own while one writer rewrites the value
// without pause: every value a read hands back is one write's, whole, and
// the writes go forward. The run lasts until every reader has seen the
// value change many times (reads and writes interleaved), and asserts that.
TEST(Seqlock, ReadersOnOtherThreadsNeverSeeATornValue)
{
    constexpr int kReaders = 3;
    constexpr u64 kChangesWanted = 500;
    Seqlock<Pattern> value;
    std::atomic<bool> stop { false };
    std::atomic<u64> torn { 0 };
    std::atomic<u64> backwards { 0 };
    std::atomic<int> readersDone { 0 };
    value.write(patternOf(0));
    std::thread writer([&] {
        for (u64 generation = 1; !stop.load(std::memory_order_relaxed); ++generation)
            value.write(patternOf(generation));
    });
    std::vector<std::thread> readers;
    std::vector<u64> changes(kReaders, 0);
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            u64 last = 0;
            bool counted = false;
            while (!stop.load(std::memory_order_relaxed)) {
                Pattern seen;
                if (!value.read(seen))
                    continue;
                if (!isWhole(seen))
                    torn.fetch_add(1);
                if (seen.generation < last)
                    backwards.fetch_add(1);
                if (seen.generation != last)
                    ++changes[r];
                last = seen.generation;
                if (!counted && changes[r] >= kChangesWanted) {
                    counted = true;
                    readersDone.fetch_add(1);
                }
            }
        });
    }
    const auto limit = std::chrono::steady_clock::now() + kHangLimit;
    while (readersDone.load() < kReaders && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(readersDone.load(), kReaders) << "the readers did not see the value change often enough";
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(backwards.load(), 0u);
}

Seqlock<Pattern>* g_handled = nullptr;
std::atomic<u64> g_handlerReads { 0 };
std::atomic<u64> g_handlerFailures { 0 };

void readInHandler(int)
{
    Pattern seen;
    if (!g_handled->read(seen) || !isWhole(seen))
        g_handlerFailures.fetch_add(1);
    g_handlerReads.fetch_add(1);
}

// A signal handler that interrupts the writer in the middle of a write (as
// the quit's deadline comes while the main thread names its next wait) reads
// the value before that write, whole, at its first try, rather than spin on
// a write that cannot go on until the handler returns.
TEST(Seqlock, AHandlerThatInterruptsTheWriterReadsTheLastValueWhole)
{
    constexpr u64 kReadsWanted = 2000;
    Seqlock<Pattern> value;
    value.write(patternOf(0));
    g_handled = &value;
    g_handlerReads.store(0);
    g_handlerFailures.store(0);
    struct sigaction action { };
    struct sigaction before { };
    action.sa_handler = &readInHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    std::atomic<bool> stop { false };
    std::thread writer([&] {
        for (u64 generation = 1; !stop.load(std::memory_order_relaxed); ++generation)
            value.write(patternOf(generation));
    });
    const pthread_t target = writer.native_handle();
    const auto limit = std::chrono::steady_clock::now() + kHangLimit;
    for (u64 sent = 0; sent < kReadsWanted && std::chrono::steady_clock::now() < limit;) {
        // One at a time: the next goes once the last was handled.
        if (g_handlerReads.load() == sent) {
            pthread_kill(target, SIGUSR1);
            ++sent;
        }
        while (g_handlerReads.load() < sent && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    }
    stop.store(true);
    writer.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(g_handlerReads.load(), kReadsWanted);
    EXPECT_EQ(g_handlerFailures.load(), 0u);
}

} // namespace
