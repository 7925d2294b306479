#include "quern/platform/MessageBox.h"

#include "quern/debug/ShownText.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace quern::platform {
namespace {
std::atomic<MessageBoxPresenter> g_presenter { &printMessageBox };
} // namespace

MessageBoxButton printMessageBox(const char* text, const char* caption, u32)
{
    std::fprintf(stderr, "%s\n%s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    return MessageBoxButton::None;
}

MessageBoxButton showMessageBox(const char* text, const char* caption, u32 type)
{
    // Shown as the log shows text, but for the '\n's that lay the box out
    // (the question above the dump's path, the assertion above its advice).
    // In a buffer of its own, as the crash messages' writer uses: the crash
    // handler asks its question here, where the heap may be what broke.
    char shown[kMessageBoxTextSize];
    u64 used = 0;
    bool cut = false;
    // A piece that does not fit ends the text, "..." saying the rest is left
    // out: a run of text is cut on a character, and an escape (8 bytes at
    // most) is never split.
    const auto append = [&](const char* piece, u64 length) {
        if (cut)
            return;
        const u64 room = sizeof shown - sizeof "..." - used;
        if (length > room) {
            length = length <= 8 ? 0 : debug::startCutOnCharacter(piece, room);
            cut = true;
        }
        std::memcpy(shown + used, piece, length);
        used += length;
    };
    for (const char* line = text ? text : "";;) {
        const char* end = std::strchr(line, '\n');
        debug::writeShown(line, end ? static_cast<u64>(end - line) : std::strlen(line), append);
        if (!end)
            break;
        append("\n", 1);
        line = end + 1;
    }
    if (cut) {
        std::memcpy(shown + used, "...", 3);
        used += 3;
    }
    shown[used] = '\0';
    return g_presenter.load()(shown, caption, type);
}

MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter presenter)
{
    return g_presenter.exchange(presenter ? presenter : &printMessageBox);
}

void pumpMessages() { }

} // namespace quern::platform
