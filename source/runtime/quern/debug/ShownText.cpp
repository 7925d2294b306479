#include "quern/debug/ShownText.h"

#include <cstring>

namespace quern::debug {
namespace {

constexpr char kHex[] = "0123456789abcdef";

u32 escapeByte(u8 byte, char* escape)
{
    escape[0] = '\\';
    switch (byte) {
    case '\n': escape[1] = 'n'; return 2;
    case '\r': escape[1] = 'r'; return 2;
    case '\t': escape[1] = 't'; return 2;
    case '\\': escape[1] = '\\'; return 2;
    default: {
        escape[1] = 'x';
        escape[2] = kHex[byte >> 4];
        escape[3] = kHex[byte & 0xF];
        return 4;
    }
    }
}

// The code point of a well-formed character of two or three bytes.
u32 codePoint(const u8* bytes, u32 size)
{
    if (size == 2)
        return (bytes[0] & 0x1Fu) << 6 | (bytes[1] & 0x3Fu);
    return (bytes[0] & 0x0Fu) << 12 | (bytes[1] & 0x3Fu) << 6 | (bytes[2] & 0x3Fu);
}

// The bidirectional marks, embeddings, overrides and isolates, which make an
// editor or a browser show the text around them in another order (a path can
// read as another), and the line and paragraph separators, which start a line
// of their own there.
bool reordersOrBreaksLines(u32 point)
{
    return point == 0x061C || point == 0x200E || point == 0x200F || (point >= 0x2028 && point <= 0x202E)
        || (point >= 0x2066 && point <= 0x2069);
}

// "\u" and four lowercase hex digits: every such character is below U+10000.
u32 escapeCodePoint(u32 point, char* escape)
{
    escape[0] = '\\';
    escape[1] = 'u';
    for (u32 i = 0; i < 4; ++i)
        escape[2 + i] = kHex[(point >> (12 - 4 * i)) & 0xF];
    return 6;
}

// `text` whole when it has at most `limit` bytes; else its first
// `limit - end` bytes and its last `end` (none: nothing after the cut), with
// "..." between and its length after.
std::string shown(const char* text, u64 limit, u64 end)
{
    if (!text)
        return {};
    const u64 length = std::strlen(text);
    if (length <= limit)
        return text;
    std::string out(text, startCutOnCharacter(text, limit - end));
    out += "...";
    const u64 from = endCutOnCharacter(text, length, length - end);
    out.append(text + from, length - from);
    return out + " (" + std::to_string(length) + " bytes)";
}

} // namespace

u32 utf8CharacterLength(const char* text, u64 length)
{
    const auto* bytes = reinterpret_cast<const u8*>(text);
    const u8 first = bytes[0];
    if (first < 0x80)
        return 1;
    // The second byte's range rules out overlong forms, surrogates and code
    // points past U+10FFFF.
    u32 size;
    u8 low = 0x80;
    u8 high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        size = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        size = 3;
        if (first == 0xE0)
            low = 0xA0;
        else if (first == 0xED)
            high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        size = 4;
        if (first == 0xF0)
            low = 0x90;
        else if (first == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (length < size || bytes[1] < low || bytes[1] > high)
        return 0;
    for (u32 i = 2; i < size; ++i)
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
    return size;
}

ShownCharacter showCharacter(const char* text, u64 length)
{
    ShownCharacter shown {};
    const auto* bytes = reinterpret_cast<const u8*>(text);
    if (showsAsItIs(bytes[0])) {
        shown.bytes = 1;
        return shown;
    }
    if (bytes[0] < 0x80) {
        shown.bytes = 1;
        shown.escapeLength = escapeByte(bytes[0], shown.escape);
        return shown;
    }
    const u32 size = utf8CharacterLength(text, length);
    if (size == 0) {
        shown.bytes = 1;
        shown.escapeLength = escapeByte(bytes[0], shown.escape);
        return shown;
    }
    shown.bytes = size;
    if (bytes[0] == 0xC2 && bytes[1] < 0xA0) {
        shown.escapeLength = escapeByte(bytes[0], shown.escape);
        shown.escapeLength += escapeByte(bytes[1], shown.escape + shown.escapeLength);
    } else if (size <= 3) {
        const u32 point = codePoint(bytes, size);
        if (reordersOrBreaksLines(point))
            shown.escapeLength = escapeCodePoint(point, shown.escape);
    }
    return shown;
}

std::string shownText(const char* text) { return shown(text, kShownTextBytes, 0); }

std::string shownPath(const char* path) { return shown(path, kShownPathBytes, kShownPathBytes / 2); }

} // namespace quern::debug
