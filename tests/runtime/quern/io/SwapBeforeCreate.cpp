// Runs a test's step at the moment a file is created (open or openat with
// O_CREAT) whose name ends with the given text: what a player or another
// program does between a game's look at its folder and its write. Linked
// into the test program, where it stands in front of the C library's open
// and openat; every call goes on to the system as it is, unless a program
// that links FolderFaults.cpp asked for a fault there (FolderFaults.h).

#include "SwapBeforeCreate.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <utility>

namespace {

std::function<void()> g_step;
std::string g_ending;

void runStepFor(const char* name, int flags)
{
    if (!g_step || (flags & O_CREAT) == 0 || !name)
        return;
    const std::size_t length = std::strlen(name);
    if (length < g_ending.size() || std::strcmp(name + length - g_ending.size(), g_ending.c_str()) != 0)
        return;
    // Once: the step's own files are made without it.
    const std::function<void()> step = std::move(g_step);
    g_step = nullptr;
    step();
}

mode_t modeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

// Defined where FolderFaults.cpp is linked too: the error an open answers
// now, or 0.
extern "C" int quernFolderFaultForOpen(int folder, const char* path) __attribute__((weak));

namespace quern::test {

void beforeCreating(const char* ending, std::function<void()> step)
{
    g_ending = ending;
    g_step = std::move(step);
}

} // namespace quern::test

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    runStepFor(path, flags);
    if (const int fault = quernFolderFaultForOpen ? quernFolderFaultForOpen(folder, path) : 0) {
        errno = fault;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

extern "C" int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openat(AT_FDCWD, path, flags, mode);
}
