#include "quern/debug/ShownText.h"

#include <cstring>

namespace quern::debug {
namespace {

// `text` with every byte escapeControlByte escapes in its escape: the one
// escaper behind both forms.
void appendEscaped(std::string& out, const char* text, u64 length)
{
    for (u64 i = 0; i < length; ++i) {
        char escape[4];
        const u32 escaped = escapeControlByte(static_cast<u8>(text[i]), escape);
        if (escaped == 0)
            out += text[i];
        else
            out.append(escape, escaped);
    }
}

// `text` escaped whole when it has at most `limit` bytes; else its first
// `limit - end` bytes and its last `end` (none: nothing after the cut), with
// "..." between and its length after.
std::string shown(const char* text, u64 limit, u64 end)
{
    std::string out;
    if (!text)
        return out;
    const u64 length = std::strlen(text);
    if (length <= limit) {
        appendEscaped(out, text, length);
        return out;
    }
    appendEscaped(out, text, startCutOnCharacter(text, limit - end));
    out += "...";
    const u64 from = endCutOnCharacter(text, length, length - end);
    appendEscaped(out, text + from, length - from);
    return out + " (" + std::to_string(length) + " bytes)";
}

} // namespace

std::string shownText(const char* text) { return shown(text, kShownTextBytes, 0); }

std::string shownPath(const char* path) { return shown(path, kShownPathBytes, kShownPathBytes / 2); }

} // namespace quern::debug
