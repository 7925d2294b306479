#pragma once
// A child process with a user and a mount namespace of its own, where a
// user who is not root may mount a small file system and unmount it lazily
// as root would, and nothing it mounts is seen outside it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace quern::testing {

// Enters the namespaces: the calling process must have one thread (a child
// just forked). False when the system gives none (user namespaces turned
// off), with nothing changed.
inline bool enterOwnMountNamespace()
{
    const std::string user = "0 " + std::to_string(::geteuid()) + " 1";
    const std::string group = "0 " + std::to_string(::getegid()) + " 1";
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    const auto put = [](const char* file, const std::string& text) {
        const int descriptor = ::open(file, O_WRONLY | O_CLOEXEC);
        const bool written = descriptor >= 0 && ::write(descriptor, text.data(), text.size()) == ssize_t(text.size());
        if (descriptor >= 0)
            ::close(descriptor);
        return written;
    };
    return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", user)
        && put("/proc/self/gid_map", group) && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Whether a child may enter such namespaces here, and mount in them.
inline bool ownMountNamespacesWork()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(enterOwnMountNamespace() && ::mount("quern-probe", "/tmp", "tmpfs", 0, "size=16k") == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace quern::testing
