// Linked into the test program, where it stands in front of the C library's
// readlink and read: the look a file system makes at where its held folder
// is now, or a read of a chosen file, is held there when a test asks for it;
// every call goes on to the system as it is.

#include "HoldAtLook.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
// What is held next: a look, or a read of a file whose path ends so.
std::atomic<bool> g_armed { false };
bool g_look = false;
std::string g_ending;
bool g_held = false;
bool g_released = false;

void holdIfArmed(bool look, const char* path)
{
    if (!g_armed.load() || !path)
        return;
    std::unique_lock<std::mutex> lock(g_lock);
    const std::size_t length = std::strlen(path);
    const bool chosen = look ? g_look && std::strncmp(path, "/proc/self/fd/", 14) == 0
                             : !g_look && length >= g_ending.size()
            && std::strcmp(path + length - g_ending.size(), g_ending.c_str()) == 0;
    if (!g_armed.load() || !chosen)
        return;
    g_armed.store(false);
    g_held = true;
    g_changed.notify_all();
    g_changed.wait(lock, [] { return g_released; });
}

void arm(bool look, const char* ending)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    g_look = look;
    g_ending = ending;
    g_held = g_released = false;
    g_armed.store(true);
}

} // namespace

namespace quern::test {

void holdNextLook() { arm(true, ""); }

void holdNextReadOf(const char* ending) { arm(false, ending); }

bool waitUntilHeld()
{
    std::unique_lock<std::mutex> lock(g_lock);
    return g_changed.wait_for(lock, std::chrono::minutes(1), [] { return g_held; });
}

void releaseHeld()
{
    const std::lock_guard<std::mutex> lock(g_lock);
    g_armed.store(false);
    g_released = true;
    g_changed.notify_all();
}

} // namespace quern::test

extern "C" ssize_t readlink(const char* path, char* buffer, size_t size) noexcept
{
    holdIfArmed(true, path);
    return static_cast<ssize_t>(::syscall(SYS_readlinkat, AT_FDCWD, path, buffer, size));
}

extern "C" ssize_t read(int descriptor, void* buffer, size_t size)
{
    if (g_armed.load()) {
        char link[40];
        char path[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
        const long length = ::syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
        path[length > 0 ? length : 0] = '\0';
        holdIfArmed(false, path);
    }
    return static_cast<ssize_t>(::syscall(SYS_read, descriptor, buffer, size));
}
