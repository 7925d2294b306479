// Preloaded into a program under test: the user folder's share stops
// answering for a while, as a network share or a sync client's folder that
// goes stale does. While it is stale, every lookup in the folder QUERN_STALE_FOLDER
// (its path as the system names it) answers ESTALE: an open, a look (stat,
// fstatat, statx), a folder's making, a rename or a removal of the folder or
// of a name below it, by path or relative to a descriptor of it, and a look
// at the folder's own descriptor (fstat). Files already open go on.
// - QUERN_STALE_AFTER_READ: the share goes stale as a read (read(2),
//   pread(2)) of that file (its full path) begins: at a step of the
//   program's own.
// - QUERN_STALE_UNTIL_READ_ENDING: it answers again as a read of another
//   file whose path ends so begins, once a call met it stale: a fault that
//   lasts over at least one call, and ends at the program's next such step.
// Everything else, and every call before the share goes stale and after it
// answers, goes to the system as it is.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class Share { Answering, Stale, AnsweringAgain };
std::atomic<Share> g_share { Share::Answering };
// A call met the share stale.
std::atomic<bool> g_met { false };

// The path the descriptor is open as, or "".
void pathOf(int descriptor, char (&path)[PATH_MAX])
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
}

bool isInFolder(const char* path)
{
    const char* folder = std::getenv("QUERN_STALE_FOLDER");
    if (!folder || folder[0] == '\0' || !path)
        return false;
    const std::size_t length = std::strlen(folder);
    return std::strncmp(path, folder, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

bool stale() { return g_share.load() == Share::Stale; }

// Whether a call on `path` relative to `folder` (a descriptor, or
// AT_FDCWD) is a lookup in the stale folder now.
bool meetsStaleShare(int folder, const char* path)
{
    if (!stale())
        return false;
    if (path && path[0] == '/')
        return isInFolder(path);
    if (folder == AT_FDCWD)
        return false;
    char at[PATH_MAX];
    pathOf(folder, at);
    return isInFolder(at);
}

// A look at the descriptor itself: only the folder's own.
bool isStaleFolder(int descriptor)
{
    if (!stale())
        return false;
    const char* folder = std::getenv("QUERN_STALE_FOLDER");
    char at[PATH_MAX];
    pathOf(descriptor, at);
    return folder && std::strcmp(at, folder) == 0;
}

int failStale()
{
    g_met.store(true);
    errno = ESTALE;
    return -1;
}

bool endsWith(const char* text, const char* ending)
{
    const std::size_t length = std::strlen(text);
    const std::size_t endingLength = std::strlen(ending);
    return length >= endingLength && std::strcmp(text + length - endingLength, ending) == 0;
}

void noteRead(int descriptor)
{
    const Share share = g_share.load();
    if (share == Share::AnsweringAgain || (share == Share::Stale && !g_met.load()))
        return;
    const char* from = std::getenv("QUERN_STALE_AFTER_READ");
    const char* ending = std::getenv("QUERN_STALE_UNTIL_READ_ENDING");
    char path[PATH_MAX];
    pathOf(descriptor, path);
    if (share == Share::Answering && from && from[0] != '\0' && std::strcmp(path, from) == 0)
        g_share.store(Share::Stale);
    else if (share == Share::Stale && ending && ending[0] != '\0' && endsWith(path, ending)
        && (!from || std::strcmp(path, from) != 0))
        g_share.store(Share::AnsweringAgain);
}

template <class Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

using OpenAtFunction = int (*)(int, const char*, int, ...);
using StatFunction = int (*)(const char*, struct stat*);
using StatAtFunction = int (*)(int, const char*, struct stat*, int);
using FstatFunction = int (*)(int, struct stat*);
using ReadFunction = ssize_t (*)(int, void*, size_t);
using ReadAtFunction = ssize_t (*)(int, void*, size_t, off_t);

} // namespace

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    static const auto call = next<OpenAtFunction>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return meetsStaleShare(folder, path) ? failStale() : call(folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...)
{
    static const auto call = next<OpenAtFunction>("openat64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return meetsStaleShare(folder, path) ? failStale() : call(folder, path, flags, mode);
}

extern "C" int open(const char* path, int flags, ...)
{
    using OpenFunction = int (*)(const char*, int, ...);
    static const auto call = next<OpenFunction>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return meetsStaleShare(AT_FDCWD, path) ? failStale() : call(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    using OpenFunction = int (*)(const char*, int, ...);
    static const auto call = next<OpenFunction>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return meetsStaleShare(AT_FDCWD, path) ? failStale() : call(path, flags, mode);
}

extern "C" int stat(const char* path, struct stat* status) noexcept
{
    static const auto call = next<StatFunction>("stat");
    return meetsStaleShare(AT_FDCWD, path) ? failStale() : call(path, status);
}

extern "C" int lstat(const char* path, struct stat* status) noexcept
{
    static const auto call = next<StatFunction>("lstat");
    return meetsStaleShare(AT_FDCWD, path) ? failStale() : call(path, status);
}

extern "C" int stat64(const char* path, struct stat64* status) noexcept
{
    using Stat64Function = int (*)(const char*, struct stat64*);
    static const auto call = next<Stat64Function>("stat64");
    return meetsStaleShare(AT_FDCWD, path) ? failStale() : call(path, status);
}

extern "C" int lstat64(const char* path, struct stat64* status) noexcept
{
    using Stat64Function = int (*)(const char*, struct stat64*);
    static const auto call = next<Stat64Function>("lstat64");
    return meetsStaleShare(AT_FDCWD, path) ? failStale() : call(path, status);
}

extern "C" int fstatat(int folder, const char* path, struct stat* status, int flags) noexcept
{
    static const auto call = next<StatAtFunction>("fstatat");
    const bool itself = path && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0;
    return (itself ? isStaleFolder(folder) : meetsStaleShare(folder, path)) ? failStale()
                                                                            : call(folder, path, status, flags);
}

extern "C" int fstatat64(int folder, const char* path, struct stat64* status, int flags) noexcept
{
    using StatAt64Function = int (*)(int, const char*, struct stat64*, int);
    static const auto call = next<StatAt64Function>("fstatat64");
    const bool itself = path && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0;
    return (itself ? isStaleFolder(folder) : meetsStaleShare(folder, path)) ? failStale()
                                                                            : call(folder, path, status, flags);
}

extern "C" int fstat(int descriptor, struct stat* status) noexcept
{
    static const auto call = next<FstatFunction>("fstat");
    return isStaleFolder(descriptor) ? failStale() : call(descriptor, status);
}

extern "C" int fstat64(int descriptor, struct stat64* status) noexcept
{
    using Fstat64Function = int (*)(int, struct stat64*);
    static const auto call = next<Fstat64Function>("fstat64");
    return isStaleFolder(descriptor) ? failStale() : call(descriptor, status);
}

extern "C" int statx(int folder, const char* path, int flags, unsigned mask, struct statx* status) noexcept
{
    using StatxFunction = int (*)(int, const char*, int, unsigned, struct statx*);
    static const auto call = next<StatxFunction>("statx");
    const bool itself = path && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0;
    return (itself ? isStaleFolder(folder) : meetsStaleShare(folder, path)) ? failStale()
                                                                            : call(folder, path, flags, mask, status);
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept
{
    using MkdirFunction = int (*)(const char*, mode_t);
    static const auto call = next<MkdirFunction>("mkdir");
    return meetsStaleShare(AT_FDCWD, path) ? failStale() : call(path, mode);
}

extern "C" int mkdirat(int folder, const char* path, mode_t mode) noexcept
{
    using MkdirAtFunction = int (*)(int, const char*, mode_t);
    static const auto call = next<MkdirAtFunction>("mkdirat");
    return meetsStaleShare(folder, path) ? failStale() : call(folder, path, mode);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    using RenameAtFunction = int (*)(int, const char*, int, const char*);
    static const auto call = next<RenameAtFunction>("renameat");
    return meetsStaleShare(fromFolder, from) || meetsStaleShare(toFolder, to) ? failStale()
                                                                                : call(fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    using RenameAt2Function = int (*)(int, const char*, int, const char*, unsigned);
    static const auto call = next<RenameAt2Function>("renameat2");
    return meetsStaleShare(fromFolder, from) || meetsStaleShare(toFolder, to)
        ? failStale()
        : call(fromFolder, from, toFolder, to, flags);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    using RenameFunction = int (*)(const char*, const char*);
    static const auto call = next<RenameFunction>("rename");
    return meetsStaleShare(AT_FDCWD, from) || meetsStaleShare(AT_FDCWD, to) ? failStale() : call(from, to);
}

extern "C" int unlinkat(int folder, const char* path, int flags) noexcept
{
    using UnlinkAtFunction = int (*)(int, const char*, int);
    static const auto call = next<UnlinkAtFunction>("unlinkat");
    return meetsStaleShare(folder, path) ? failStale() : call(folder, path, flags);
}

extern "C" int unlink(const char* path) noexcept
{
    using UnlinkFunction = int (*)(const char*);
    static const auto call = next<UnlinkFunction>("unlink");
    return meetsStaleShare(AT_FDCWD, path) ? failStale() : call(path);
}

extern "C" ssize_t read(int descriptor, void* buffer, size_t count)
{
    static const auto call = next<ReadFunction>("read");
    noteRead(descriptor);
    return call(descriptor, buffer, count);
}

extern "C" ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset)
{
    static const auto call = next<ReadAtFunction>("pread");
    noteRead(descriptor);
    return call(descriptor, buffer, count, offset);
}

extern "C" ssize_t pread64(int descriptor, void* buffer, size_t count, off_t offset)
{
    static const auto call = next<ReadAtFunction>("pread64");
    noteRead(descriptor);
    return call(descriptor, buffer, count, offset);
}
