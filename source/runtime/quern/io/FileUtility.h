#pragma once
// Thin file operations over the C library's FILE streams. Paths are UTF-8 with '/'
// separators. Large files are positioned with 64-bit offsets.

#include "quern/Types.h"
#include "quern/platform/FileSystem.h"
#include "quern/strings/Format.h"

#include <cstdio>

namespace quern::io {

// Bits: 1 write, 2 append (with write), 4 text mode.
enum class FileMode : i32 {
    Read = 0,       // "rb"
    Write = 1,      // "wb"
    Append = 3,     // "ab"
    ReadText = 4,   // "r"
    WriteText = 5,  // "w"
    AppendText = 7, // "a"
};

// The C library's mode string; any other value is fatal.
const char* fileModeString(FileMode mode);

// Opens or ends in the fatal path with "File not found" and the path.
FILE* openFile(const char* path, FileMode mode);

// Closes or ends in the fatal path ("Error reading from file").
void closeFile(FILE* file);

// Moves to `position` bytes from the start, or ends in the fatal path
// ("fseek failed in <path>"); `path` names the file there and in the C
// library's error text.
void seekFile(FILE* file, u64 position, const char* path);

// Why a file of the game's own could not be looked at or opened for reading,
// said after its name ("<file> not found", "<file> cannot be opened: too many
// files are open"): the four causes a player meets most in words of their
// own, any other in the system's words, as the user files' messages give it.
strings::format<160> describeOpenFault(platform::FileStatus status);

// The open for callers that turn failure into a result code: null when it fails.
FILE* openFileUtf8(const char* path, const char* mode);

} // namespace quern::io
