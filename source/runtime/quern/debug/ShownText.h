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

// Every byte below 0x20, and 0x7f, as an escape: "\n", "\r", "\t", else
// "\x" and two lowercase hex digits. Every other byte (UTF-8 included) as it
// is. The one escaper behind both forms below.
void appendEscaped(std::string& out, const char* text, u64 length);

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
