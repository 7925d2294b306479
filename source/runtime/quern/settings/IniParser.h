#pragma once
// Splits "settings.ini" text into (section, key, value) entries for the settings model.
// The parser knows no keys: it hands every entry to a callback and collects the result.

#include "quern/Types.h"

namespace quern::settings {

// One entry of INI text, on line `line` (the first line is 1; LF, CR LF and a lone
// CR each end a line). The pointers stay valid only during the call. `value` is
// null for a line that holds a key but no separator (a boolean key then means true).
// Returns 0 when stored, 1 for a section or key the model does not have, 2 for a bad
// boolean word.
using IniEntryCallback = i32 (*)(void* context, const char* section, const char* key, const char* value, u32 line);

// Lines the parser itself cannot take. Each is skipped, and reading goes on at the
// next line, so one damaged line costs only itself.
enum class IniProblem : u8 {
    NulByte, // the line holds a zero byte: none of it is used
    UnterminatedSection, // "[name" without ']': the rest of the line is taken as the name
    NoKey, // a separator with nothing before it
};

// `text`: for UnterminatedSection the name taken, otherwise the line as far as it
// can be shown (up to its first zero byte).
using IniProblemCallback = void (*)(void* context, IniProblem problem, u32 line, const char* text);

// The result when a line had a problem and no entry failed before it.
inline constexpr i32 kIniMalformedLine = 3;

// Parses [text, end) (end null: up to the terminating zero) in one private copy and
// returns the first non-zero result: the callback's, or kIniMalformedLine for a
// line with a problem; 0 when every line was taken. A UTF-8 byte-order mark at the
// start is skipped. Malformed lines never stop the scan.
i32 parseIniText(const char* text, const char* end, IniEntryCallback onEntry, void* context = nullptr,
    IniProblemCallback onProblem = nullptr);

} // namespace quern::settings
