#pragma once
// The C library's allocator and the page size it asks the system for.
//
// The OpenGL driver, the audio library and the windowing library allocate
// through malloc, and the software rasteriser's render targets, textures and
// compiled code are megabytes of fresh memory written at once. In 4 KiB pages
// every page of that is a fault, and under virtualisation the faults are most
// of the cost of making them. glibc backs its large blocks with 2 MiB pages
// when its "glibc.malloc.hugetlb" tunable is 1, but it reads its tunables
// only as a process starts, from GLIBC_TUNABLES.

#include <string>

namespace quern::platform {

// GLIBC_TUNABLES with 2 MiB pages for malloc added to `current` (null when
// the variable is unset). Empty when `current` already sets the tunable, so
// a user's own choice stands.
std::string tunablesWithMallocHugePages(const char* current);

// Starts `program` (the running program's file: "/proc/self/exe") in this
// process again with `argv` and the tunable added to the environment, as the
// first thing the process does: nothing has been opened or written yet.
// Returns, with the environment as it was, where there is nothing to gain
// (not glibc 2.35 or later, huge pages switched off, the tunable already
// set, a secure start that ignores tunables) or the start fails.
void restartWithMallocHugePages(const char* program, char** argv);

} // namespace quern::platform
