#pragma once
// How messages quote text that came from outside the program (an option, a
// line of a settings file, an environment variable, a path): every control
// byte escaped, so a value can neither steer the terminal that shows the log
// nor start a log line of its own; and short, so one damaged or padded value
// cannot turn a log line into a megabyte.

#include "quern/Types.h"

#include <string>

namespace quern::debug {

// Bytes of a long value a message shows: counted in the value itself, before
// escaping. An escaped byte shows as up to four characters, so a cut value
// shows at most four times as many.
inline constexpr u64 kShownTextBytes = 80;
// Bytes of a long path a message shows, half from its start and half from its
// end: where a path goes and which file it names are both worth seeing.
inline constexpr u64 kShownPathBytes = 160;

// The escape of one byte, written to `escape` (room for 4, not terminated):
// for a byte below 0x20, and 0x7f, "\n", "\r", "\t", else "\x" and two
// lowercase hex digits; its length, or 0 for a byte shown as it is (UTF-8
// included). It neither allocates nor calls the C library, so what runs in a
// signal handler or after a crash quotes paths through it too.
inline u32 escapeControlByte(u8 byte, char* escape)
{
    if (byte >= 0x20 && byte != 0x7f)
        return 0;
    escape[0] = '\\';
    switch (byte) {
    case '\n': escape[1] = 'n'; return 2;
    case '\r': escape[1] = 'r'; return 2;
    case '\t': escape[1] = 't'; return 2;
    default: {
        constexpr char kHex[] = "0123456789abcdef";
        escape[1] = 'x';
        escape[2] = kHex[byte >> 4];
        escape[3] = kHex[byte & 0xF];
        return 4;
    }
    }
}

// Where a cut of `text` at byte `cut` falls on a character boundary: a cut
// that keeps the start moves back to the first byte of the UTF-8 character
// it would split, one that keeps the end (of `length` bytes) moves on past it.
inline u64 startCutOnCharacter(const char* text, u64 cut)
{
    while (cut > 0 && (static_cast<u8>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}
inline u64 endCutOnCharacter(const char* text, u64 length, u64 cut)
{
    while (cut < length && (static_cast<u8>(text[cut]) & 0xC0) == 0x80)
        ++cut;
    return cut;
}


// `text`, escaped, when it has at most kShownTextBytes bytes; otherwise its
// first kShownTextBytes bytes (fewer where that would split a UTF-8
// character), escaped, then "..." and " (<length> bytes)".
std::string shownText(const char* text);

// `path`, escaped, when it has at most kShownPathBytes bytes; otherwise its
// first and last kShownPathBytes / 2 bytes (fewer where either cut would split
// a UTF-8 character), escaped, with "..." between them and
// " (<length> bytes)" after.
std::string shownPath(const char* path);

} // namespace quern::debug
