#pragma once
// The process's current directory.

#include "quern/Types.h"

namespace quern::platform {

constexpr u64 kMaxCurrentDirectoryBytes = 4096;

// Why the current directory could not be had.
enum class CurrentDirectoryFault : u8 {
    None,
    Removed, // the folder was removed while the process stood in it
    TooLong, // it does not fit the buffer
    Unreadable, // a folder above it may not be searched, or another failure
};

// Writes the current directory (UTF-8, '/' separators, zero-terminated) into the
// buffer; false when it cannot be queried or does not fit, with the reason in
// `fault` when one is given.
bool getCurrentDirectory(char* buffer, u64 size, CurrentDirectoryFault* fault = nullptr);

} // namespace quern::platform
