#pragma once
// How messages quote text a user gave (an option, a line of a settings file):
// whole when short, else its start and its length, so one damaged or padded
// value cannot turn a log line into a megabyte.

#include "quern/Types.h"

#include <string>

namespace quern::strings {

// Bytes of a long text a message shows.
inline constexpr u64 kShownTextBytes = 80;

// `text` itself when it has at most kShownTextBytes bytes; otherwise its
// first kShownTextBytes bytes (fewer where that would split a UTF-8
// character), "..." and " (<length> bytes)".
std::string shownText(const char* text);

} // namespace quern::strings
