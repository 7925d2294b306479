#pragma once
// A value that one thread writes now and then and that any thread, or a
// signal handler on any thread (the writer's own among them), reads whole
// with neither a lock nor an allocation: what a crash or a quit's deadline
// writes out as the process ends.
//
// Two copies, each under a sequence that is odd while the copy is written.
// The writer fills the copy readers are not pointed at, then points them at
// it; a reader copies the copy it is pointed at and keeps what it copied only
// when that copy's sequence was even before and unchanged after. A second
// write that lands on the copy a slow reader is still copying makes the
// sequence move under it, and the reader copies again; a handler that
// interrupts the writer finds the other copy whole. The words are atomics,
// so a read that races a write is a retry, never undefined behaviour.

#include "quern/Types.h"

#include <atomic>
#include <cstring>
#include <type_traits>

namespace quern::platform {

template <typename T> class Seqlock {
    static_assert(std::is_trivially_copyable_v<T>, "a Seqlock copies its value word by word");
    static_assert(std::atomic<u64>::is_always_lock_free && std::atomic<u32>::is_always_lock_free,
        "a signal handler reads it");

public:
    // A reader that sees no copy settle in this many tries (a writer that
    // rewrites without pause) gives up rather than hold a handler.
    static constexpr u32 kReadAttempts = 64;

    Seqlock() = default;
    Seqlock(const Seqlock&) = delete;
    Seqlock& operator=(const Seqlock&) = delete;

    // One writer at a time: the callers keep to that.
    void write(const T& value)
    {
        const u32 next = 1 - m_current.load(std::memory_order_relaxed);
        Copy& copy = m_copies[next];
        const u32 sequence = copy.sequence.load(std::memory_order_relaxed);
        copy.sequence.store(sequence + 1, std::memory_order_relaxed);
        // Each word is released: a reader that acquires one sees the odd
        // sequence stored before it. (Release stores in place of a fence,
        // which the thread sanitizer cannot follow; on x86 they cost nothing.)
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        for (u64 i = 0; i < kWords; ++i) {
            u64 word = 0;
            std::memcpy(&word, bytes + i * 8, wordBytes(i));
            copy.words[i].store(word, std::memory_order_release);
        }
        copy.sequence.store(sequence + 2, std::memory_order_release);
        m_current.store(next, std::memory_order_release);
    }

    // Async-signal-safe. The value last written whole (a value-initialised T
    // before any write) in `value`; false, with `value` unspecified, when no
    // copy held still for kReadAttempts tries.
    bool read(T& value) const
    {
        auto* bytes = reinterpret_cast<unsigned char*>(&value);
        for (u32 attempt = 0; attempt < kReadAttempts; ++attempt) {
            const Copy& copy = m_copies[m_current.load(std::memory_order_acquire)];
            const u32 before = copy.sequence.load(std::memory_order_acquire);
            if ((before & 1) != 0)
                continue;
            // Acquired, so the sequence is looked at again after every word.
            for (u64 i = 0; i < kWords; ++i) {
                const u64 word = copy.words[i].load(std::memory_order_acquire);
                std::memcpy(bytes + i * 8, &word, wordBytes(i));
            }
            if (copy.sequence.load(std::memory_order_relaxed) == before)
                return true;
        }
        return false;
    }

private:
    static constexpr u64 kWords = (sizeof(T) + 7) / 8;
    static constexpr u64 wordBytes(u64 word) { return word + 1 < kWords ? 8 : sizeof(T) - word * 8; }

    struct Copy {
        std::atomic<u32> sequence { 0 };
        std::atomic<u64> words[kWords] {};
    };
    Copy m_copies[2];
    std::atomic<u32> m_current { 0 };
};

} // namespace quern::platform
