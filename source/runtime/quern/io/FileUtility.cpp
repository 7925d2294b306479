/*
 * Wraps the C file calls so that failures end in an exception or the fatal path, with openFileUtf8
 * as the exception: it hands a failed open back to its caller. describeOpenFault turns a platform
 * status into words that complete a sentence begun by the caller.
 */
#include "quern/io/FileUtility.h"

#include "quern/debug/ShownText.h"
#include "quern/language/Exception.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Format.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quern::io {

const char* fileModeString(FileMode mode)
{
    switch (mode) {
    case FileMode::Read: return "rb";
    case FileMode::Write: return "wb";
    case FileMode::Append: return "ab";
    case FileMode::ReadText: return "r";
    case FileMode::WriteText: return "w";
    case FileMode::AppendText: return "a";
    }
    // Reached only by a value outside the cases above.
    QUERN_FATAL_INVALID_ENUM("FileMode");
}

FILE* openFile(const char* path, FileMode mode)
{
    const char* modeString = fileModeString(mode);
    FILE* file = std::fopen(path, modeString);
    if (!file) {
        // Printed first, while errno still holds the cause from fopen.
        std::perror("fopen");
        QUERN_RAISE(FileNotFoundException, "File not found", path);
    }
    return file;
}

void closeFile(FILE* file)
{
    // fclose also flushes buffered output, so a failure here can mean that earlier writes were
    // lost. The stream is gone either way and must not be closed again.
    if (std::fclose(file) != 0) {
        std::perror("fclose");
        QUERN_RAISE(FileReadException);
    }
}

void seekFile(FILE* file, u64 position, const char* path)
{
    // A position above INT64_MAX does not fit a signed offset, so it is stopped before fseeko
    // runs. errno then says nothing about it, and EINVAL is reported instead.
    if (position > static_cast<u64>(INT64_MAX) || fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) {
        // The cause goes in the message, which is shown escaped: perror
        // would print the path raw.
        const int error = position > static_cast<u64>(INT64_MAX) ? EINVAL : errno;
        QUERN_FATAL(strings::format<512>("fseek failed in %s at byte %llu: %s", debug::shownPath(path).c_str(),
            static_cast<unsigned long long>(position), std::strerror(error)));
    }
}

strings::format<160> describeOpenFault(platform::FileStatus status)
{
    switch (status) {
    case platform::FileStatus::NotFound: return strings::format<160>("not found");
    case platform::FileStatus::IsDirectory: return strings::format<160>("is a folder, not a file");
    case platform::FileStatus::NotRegularFile:
        return strings::format<160>("is not a regular file (a FIFO, a device or a socket)");
    case platform::FileStatus::AccessDenied: return strings::format<160>("cannot be opened: no permission to read it");
    default: return strings::format<160>("cannot be opened: %s", platform::describeFileFault(status));
    }
}

// Returns null on failure, so the caller must check the result.
FILE* openFileUtf8(const char* path, const char* mode)
{
    // Paths are UTF-8 already and go to the OS unchanged.
    return std::fopen(path, mode);
}

} // namespace quern::io
