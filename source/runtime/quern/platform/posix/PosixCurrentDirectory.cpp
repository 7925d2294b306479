/*
 * Wraps getcwd and sorts its failures into a CurrentDirectoryFault, which the caller may decline
 * by passing null.
 */
#include "quern/platform/CurrentDirectory.h"

#include <cerrno>
#include <unistd.h>

namespace quern::platform {

bool getCurrentDirectory(char* buffer, u64 size, CurrentDirectoryFault* fault)
{
    CurrentDirectoryFault found = CurrentDirectoryFault::None;
    if (!buffer || size == 0) {
        found = CurrentDirectoryFault::TooLong;
    } else if (!getcwd(buffer, size)) {
        found = errno == ENOENT ? CurrentDirectoryFault::Removed
            : errno == ERANGE   ? CurrentDirectoryFault::TooLong
                                : CurrentDirectoryFault::Unreadable;
        // getcwd leaves the contents undefined when it fails, so the caller gets an empty string
        // instead.
        buffer[0] = '\0';
    }
    if (fault)
        *fault = found;
    return found == CurrentDirectoryFault::None;
}

} // namespace quern::platform
