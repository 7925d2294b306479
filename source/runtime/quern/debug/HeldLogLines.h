#pragma once
// Lines held back so that work moved to another thread keeps the log's order.

#include "quern/Types.h"
#include "quern/debug/MutexImpl.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quern::debug {

class ThreadLogBuffer;

// The lines a thread logs after hold() wait here instead of reaching the
// sinks, until release() writes them, in order and at their levels. Lines the
// holding thread logs after the release go straight through, after them.
class HeldLogLines {
public:
    HeldLogLines() = default;
    // Releases what is still held: nothing logged is lost.
    ~HeldLogLines();
    HeldLogLines(const HeldLogLines&) = delete;
    HeldLogLines& operator=(const HeldLogLines&) = delete;

    // Holds the calling thread's lines from now on.
    void hold();
    // The calling thread's lines reach the sinks again; what it held waits
    // for release().
    void stopHolding();
    // Any thread: writes the held lines to the sinks.
    void release();
    // For a crash handler, which must not wait: release() unless another
    // thread holds the lines' lock, or the crash came while this thread was
    // adding a line. False when the lines stay held.
    bool tryRelease();

private:
    friend class ThreadLogBuffer;
    struct Line {
        i32 level;
        std::string text;
        std::vector<std::size_t> pieceLengths;
    };
    // False once released: the caller writes the line itself.
    bool keep(i32 level, const std::string& text, const std::vector<std::size_t>& pieceLengths);
    // Under the lock; once.
    void writeLines();

    MutexImpl m_lock;
    std::vector<Line> m_lines;
    bool m_released = false;
    // Set while keep() changes m_lines: the lock is re-entrant, so a crash on
    // that thread would otherwise read a vector half grown.
    bool m_adding = false;
};

} // namespace quern::debug
