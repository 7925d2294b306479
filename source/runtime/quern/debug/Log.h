#pragma once
// Stream-style logging: log() selects a level and writes the source prefix, the
// caller appends the message and ends it with std::endl (which hands it to the sinks).
//
//   QUERN_LOG(3) << "Loading level " << name << std::endl;
//
// Levels: 1 error, 2 warning, 3 information, 4 detail; 0 and 5 have no sinks by default.
// Each thread writes into its own line buffer, so the lines of concurrent callers
// never mix and each line reaches the sinks of its own level. A line begun while
// another of the same thread is still being built (a value in its message that
// logs as it is made) gets a buffer of its own: each reaches the sinks whole,
// when it ends. A line never ended goes out as it stands when its thread ends,
// or sooner when the thread has left several such lines.

#include "quern/Types.h"

#include <ostream>
#include <string_view>

namespace quern::debug {

std::ostream& log(i32 level, const char* file, i32 line);

// Writes `text` of several lines (a driver's log, a shader's source) to a log
// stream a line at a time, each ended with std::endl: the log escapes every
// line end but the one that ends a line it is handed. A last line end adds no
// empty line.
void logLines(std::ostream& out, std::string_view text);

} // namespace quern::debug

#define QUERN_LOG(level) ::quern::debug::log((level), __FILE__, __LINE__)
