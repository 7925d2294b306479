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

std::string lengthNote(u64 length) { return " (" + std::to_string(length) + " bytes)"; }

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

std::string shownText(const char* text)
{
    std::string shown;
    if (!text)
        return shown;
    const u64 length = std::strlen(text);
    if (length <= kShownTextBytes) {
        appendEscaped(shown, text, length);
        return shown;
    }
    appendEscaped(shown, text, startCut(text, kShownTextBytes));
    return shown + "..." + lengthNote(length);
}

std::string shownPath(const char* path)
{
    std::string shown;
    if (!path)
        return shown;
    const u64 length = std::strlen(path);
    if (length <= kShownPathBytes) {
        appendEscaped(shown, path, length);
        return shown;
    }
    constexpr u64 kHalf = kShownPathBytes / 2;
    appendEscaped(shown, path, startCut(path, kHalf));
    shown += "...";
    const u64 end = endCut(path, length, length - kHalf);
    appendEscaped(shown, path + end, length - end);
    return shown + lengthNote(length);
}

} // namespace quern::debug
