#include "quern/platform/Semaphore.h"

#include "quern/platform/ErrorReporting.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace quern::platform {
namespace {

// One 64-bit word: the count in the low half (the futex word, little-endian)
// and the threads blocked in wait in the high half. A release decides whether
// to wake from the word it replaced, so it never reads the semaphore again
// after the count went up: a waiter that takes the count may destroy the
// semaphore at once. An uncontended release or wait is one atomic operation;
// a wake-up is one system call on each side, where a mutex and a condition
// variable took the waiter through the releaser's lock a second time.
struct Native {
    std::atomic<u64> word;
};
static_assert(sizeof(Native) <= 128);
static_assert(std::atomic<u64>::is_always_lock_free);

constexpr u64 kWaiter = u64 { 1 } << 32;
constexpr u64 kCountMask = kWaiter - 1;

Native& native(unsigned char* storage) { return *std::launder(reinterpret_cast<Native*>(storage)); }

i32 countOf(u64 word) { return static_cast<i32>(word & kCountMask); }

u32* futexWord(Native& objects) { return reinterpret_cast<u32*>(&objects.word); }

void futexWait(Native& objects)
{
    // Returns at once when the count is no longer 0; spurious returns are
    // taken care of by the caller's loop.
    syscall(SYS_futex, futexWord(objects), FUTEX_WAIT_PRIVATE, 0u, nullptr, nullptr, 0);
}

void futexWake(u32* address, i32 count) { syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0); }

} // namespace

Semaphore::Semaphore(i32 initialCount, i32 maximumCount) : m_maximum(maximumCount)
{
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        QUERN_FATAL("Invalid semaphore count");
    new (m_storage) Native { static_cast<u64>(initialCount) };
}

Semaphore::~Semaphore() { native(m_storage).word.~atomic(); }

bool Semaphore::release(i32 count)
{
    if (count <= 0)
        return false;
    Native& objects = native(m_storage);
    u32* address = futexWord(objects);
    u64 word = objects.word.load(std::memory_order_relaxed);
    i32 added = 0;
    do {
        const i32 room = m_maximum - countOf(word);
        added = count < room ? count : room;
        if (added == 0)
            return false;
    } while (!objects.word.compare_exchange_weak(word, word + static_cast<u64>(added), std::memory_order_release,
        std::memory_order_relaxed));
    // `word` is what the release replaced: wake only when someone sleeps.
    if (word >= kWaiter)
        futexWake(address, added);
    return added == count;
}

void Semaphore::wait()
{
    Native& objects = native(m_storage);
    u64 word = objects.word.load(std::memory_order_relaxed);
    for (;;) {
        if (countOf(word) > 0) {
            if (objects.word.compare_exchange_weak(word, word - 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            continue;
        }
        objects.word.fetch_add(kWaiter, std::memory_order_relaxed);
        futexWait(objects);
        word = objects.word.fetch_sub(kWaiter, std::memory_order_relaxed) - kWaiter;
    }
}

bool Semaphore::tryWait()
{
    Native& objects = native(m_storage);
    u64 word = objects.word.load(std::memory_order_relaxed);
    while (countOf(word) > 0)
        if (objects.word.compare_exchange_weak(word, word - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    return false;
}

} // namespace quern::platform
