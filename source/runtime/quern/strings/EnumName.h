#pragma once
// The text of an enumerator: every enum-to-text function reads its names from
// a table in value order and answers a value outside it with its own
// "<Invalid Name>" text.

#include "quern/Types.h"

#include <cstddef>

namespace quern::strings {

// names[value - first], or `invalid` for a value the table does not hold.
template <std::size_t N>
constexpr const char* enumName(const char* const (&names)[N], i64 value, const char* invalid, i64 first = 0)
{
    return value >= first && value - first < static_cast<i64>(N) ? names[value - first] : invalid;
}

} // namespace quern::strings
