#pragma once
// How text is shown in the console, the log and the crash messages. Every
// place that shows text (the logger's line, a crash message, a message box)
// escapes what it is handed with showCharacter, so no value can steer the
// terminal that shows it, reorder the text around it nor start a line of its
// own, whichever caller put it there. Those are the characters escaped, not
// every one that shows nothing: a zero-width space or joiner, a soft hyphen
// or a byte-order mark shows as it is. Messages cut what they quote from
// outside (an option, a line of a settings file, an environment variable, a
// path) with shownText and shownPath, so one damaged or padded value cannot
// turn a line into a megabyte.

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

// The length (1 to 4) of the well-formed UTF-8 character at the start of
// `text` (`length` bytes, at least 1), or 0 where the bytes there begin none:
// a lone continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF or a character cut short. Neither allocates nor calls the C library.
u32 utf8CharacterLength(const char* text, u64 length);

// How one character shows: the bytes of the text it takes, and its escape
// (`escapeLength` 0 for a character shown as it is).
struct ShownCharacter {
    u32 bytes;
    u32 escapeLength;
    char escape[8];
};

// The character at the start of `text` (`length` bytes, at least 1). Shown
// as it is: printable ASCII but the backslash, and every valid UTF-8
// character from U+00A0 on but those below. Escaped, so that every backslash
// shown begins an escape and a value cannot pass for one: the backslash as
// "\\"; a byte below 0x20, and 0x7f, as "\n", "\r", "\t", else "\x" and two
// lowercase hex digits; a C1 control (U+0080 to U+009F, which a terminal
// takes as ESC and a letter) as "\xc2\x80" to "\xc2\x9f"; the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and
// the line and paragraph separators (U+2028, U+2029) as "\u" and four
// lowercase hex digits ("\u202e"); and a byte that begins no valid UTF-8
// character (a lone continuation byte, an overlong form, a surrogate, a
// sequence cut short or past U+10FFFF) as "\xNN", one byte at a time. It
// neither allocates nor calls the C library, so what runs in a signal handler
// or after a crash shows text through it too.
ShownCharacter showCharacter(const char* text, u64 length);

// Whether the byte, at the start of a character, is one showCharacter shows
// as it is on its own: the common case, which a caller may take in runs.
inline bool showsAsItIs(u8 byte) { return byte >= 0x20 && byte < 0x7f && byte != '\\'; }

// Hands `write` (called with a pointer and a length) `text` as it shows:
// runs of bytes shown as they are, and escapes.
template <typename Write> void writeShown(const char* text, u64 length, Write&& write)
{
    u64 run = 0;
    for (u64 at = 0; at < length;) {
        const ShownCharacter shown = showCharacter(text + at, length - at);
        if (shown.escapeLength != 0) {
            if (at > run)
                write(text + run, at - run);
            write(shown.escape, static_cast<u64>(shown.escapeLength));
            run = at + shown.bytes;
        }
        at += shown.bytes;
    }
    if (length > run)
        write(text + run, length - run);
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

// `text` when it has at most kShownTextBytes bytes; otherwise its first
// kShownTextBytes bytes (fewer where that would split a UTF-8 character),
// then "..." and " (<length> bytes)". Not escaped: where it is shown does that.
std::string shownText(const char* text);

// `path` when it has at most kShownPathBytes bytes; otherwise its first and
// last kShownPathBytes / 2 bytes (fewer where either cut would split a UTF-8
// character), with "..." between them and " (<length> bytes)" after. Not
// escaped: where it is shown does that.
std::string shownPath(const char* path);

} // namespace quern::debug
