#include "quern/debug/ShownText.h"

#include <cstring>

namespace quern::debug {
namespace {

bool continuesCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// A continuation byte (10xxxxxx) at a cut means a character runs across it:
// a cut that keeps the start moves back to that character's first byte...
u64 startCut(const char* text, u64 cut)
{
    while (cut > 0 && continuesCharacter(text[cut]))
        --cut;
    return cut;
}

// ...and one that keeps the end moves on past the character.
u64 endCut(const char* text, u64 length, u64 cut)
{
    while (cut < length && continuesCharacter(text[cut]))
        ++cut;
    return cut;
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
    appendEscaped(out, text, startCut(text, limit - end));
    out += "...";
    const u64 from = endCut(text, length, length - end);
    appendEscaped(out, text + from, length - from);
    return out + " (" + std::to_string(length) + " bytes)";
}

} // namespace

void appendEscaped(std::string& out, const char* text, u64 length)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (u64 i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != 0x7f) {
            out += static_cast<char>(byte);
            continue;
        }
        out += '\\';
        switch (byte) {
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
            out += 'x';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
}

std::string shownText(const char* text) { return shown(text, kShownTextBytes, 0); }

std::string shownPath(const char* path) { return shown(path, kShownPathBytes, kShownPathBytes / 2); }

} // namespace quern::debug
