#include "quern/platform/MessageBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Every allocation of this program through operator new is counted while a
// thread asks for it: a message box shown from the crash handler, where the
// heap may be what broke, must take none. The replacements cover every form
// the others forward to, so a sanitizer's own never frees one of these.
namespace {
thread_local bool t_countingNew = false;
std::atomic<int> g_newCalls { 0 };

void* allocate(std::size_t size) noexcept
{
    if (t_countingNew)
        g_newCalls.fetch_add(1);
    return std::malloc(size ? size : 1);
}
} // namespace

// They are the allocation functions, so malloc and free pair up in them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    if (void* block = allocate(size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using quern::platform::MessageBoxButton;
using quern::platform::kMessageBoxTextSize;

char g_shown[kMessageBoxTextSize + 64];

MessageBoxButton keepShown(const char* text, const char*, quern::u32)
{
    std::strncpy(g_shown, text, sizeof g_shown - 1);
    return MessageBoxButton::Yes;
}

// The crash handler asks its question through a box. Built in a std::string,
// the shown text took the heap inside the signal handler; it takes none, and
// shows the text as before: escaped, with its own '\n's as the box's lines.
// A text longer than the box takes is cut, never inside a character or an
// escape, and says so.
TEST(MessageBox, ATextIsShownEscapedAndCutWithoutTakingTheHeap)
{
    const std::string question(1000, 'q');
    const std::string longRun(kMessageBoxTextSize + 100, 'a');
    // A text whose cut falls inside a two-byte character, and one whose cut
    // falls inside an escape.
    const std::string beforeCharacter = std::string(kMessageBoxTextSize - 5, 'b') + "\xC3\xA9tail";
    const std::string beforeEscape = std::string(kMessageBoxTextSize - 6, 'c') + "\x1b" + "tail";
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        { "the crash question", question + "\n\n/home/player/.local/share/game/harmonize.1.dmp",
            question + "\n\n/home/player/.local/share/game/harmonize.1.dmp" },
        { "control bytes", "Level 'a\x1b[2J' lost\r\nsecond", "Level 'a\\x1b[2J' lost\\r\nsecond" },
        { "a run longer than the box", longRun, std::string(kMessageBoxTextSize - 4, 'a') + "..." },
        { "a cut inside a character", beforeCharacter, std::string(kMessageBoxTextSize - 5, 'b') + "..." },
        { "a cut inside an escape", beforeEscape, std::string(kMessageBoxTextSize - 6, 'c') + "..." },
    };
    const quern::platform::MessageBoxPresenter previous = quern::platform::setMessageBoxPresenter(&keepShown);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(g_shown, 0, sizeof g_shown);
        g_newCalls.store(0);
        t_countingNew = true;
        const MessageBoxButton answer = quern::platform::showMessageBox(c.text.c_str(), "Crash dump", 0);
        t_countingNew = false;
        EXPECT_EQ(answer, MessageBoxButton::Yes);
        EXPECT_EQ(g_newCalls.load(), 0);
        EXPECT_EQ(std::string(g_shown), c.shown);
    }
    quern::platform::setMessageBoxPresenter(previous);
}

} // namespace
