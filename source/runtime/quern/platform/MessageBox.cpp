#include "quern/platform/MessageBox.h"

#include "quern/debug/ShownText.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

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
    std::string shown;
    const auto append = [&shown](const char* piece, u64 length) { shown.append(piece, length); };
    for (const char* line = text ? text : "";;) {
        const char* end = std::strchr(line, '\n');
        debug::writeShown(line, end ? static_cast<u64>(end - line) : std::strlen(line), append);
        if (!end)
            break;
        shown += '\n';
        line = end + 1;
    }
    return g_presenter.load()(shown.c_str(), caption, type);
}

MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter presenter)
{
    return g_presenter.exchange(presenter ? presenter : &printMessageBox);
}

void pumpMessages() { }

} // namespace quern::platform
