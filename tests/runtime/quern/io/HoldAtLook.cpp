// Linked into the test program, where it stands in front of the C library's
// readlink: the look a file system makes at where its held folder is now is
// held there when a test asks for it; every call goes on to the system as it
// is.

#include "HoldAtLook.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_armed = false;
bool g_held = false;
bool g_released = false;

void holdIfArmed(const char* path)
{
    if (!path || std::strncmp(path, "/proc/self/fd/", 14) != 0)
        return;
    std::unique_lock<std::mutex> lock(g_lock);
    if (!g_armed)
        return;
    g_armed = false;
    g_held = true;
    g_changed.notify_all();
    g_changed.wait(lock, [] { return g_released; });
}

} // namespace

namespace quern::test {

void holdNextLook()
{
    const std::lock_guard<std::mutex> lock(g_lock);
    g_armed = true;
    g_held = g_released = false;
}

bool waitUntilALookIsHeld()
{
    std::unique_lock<std::mutex> lock(g_lock);
    return g_changed.wait_for(lock, std::chrono::minutes(1), [] { return g_held; });
}

void releaseHeldLook()
{
    const std::lock_guard<std::mutex> lock(g_lock);
    g_armed = false;
    g_released = true;
    g_changed.notify_all();
}

} // namespace quern::test

extern "C" ssize_t readlink(const char* path, char* buffer, size_t size) noexcept
{
    holdIfArmed(path);
    return static_cast<ssize_t>(::syscall(SYS_readlinkat, AT_FDCWD, path, buffer, size));
}
