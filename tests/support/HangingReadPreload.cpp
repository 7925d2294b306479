// Preloaded into a program under test: reads of chosen files (read(2) and
// pread(2), the file named by its full path, as /proc shows it) answer as a
// disk or a network share that is in trouble answers.
// - QUERN_HANGING_READ_FILE: every read does not return, as from a disk that
//   stopped answering: never, or, when QUERN_HANGING_READ_UNTIL names a
//   file, until that file exists (the disk answers again).
// - QUERN_STUCK_READ_FILE: every read never returns, whatever
//   QUERN_HANGING_READ_UNTIL says (a second file that stopped answering).
// - QUERN_STUCK_LOOK_FILE: every look at that path (stat(2), lstat(2),
//   fstatat(2) with it as given) never returns, as from a network folder
//   whose server went away before the file was opened; when
//   QUERN_STUCK_LOOK_AFTER_READ names a file, only once a read of that file
//   began (the server goes away while the game runs).
// - QUERN_STUCK_FOLDER_LOOK: every look at that folder through a descriptor
//   (fstat(2), statx(2)) never returns once the process armed an alarm
//   (alarm(2) with a time: its quit's deadline), as from a network folder
//   whose server went away during the quit.
// Any of them, when QUERN_TROUBLE_THREADS is "workers", only on threads
// other than the process's first (the main thread reads at full speed);
// when it is "main", only on the process's first thread. Every
// read of a named file, held or not, adds a line to QUERN_TROUBLE_LOG when
// it names a file: "main" or "worker", by the thread that reads, as the read
// begins. The thread stays inside the read, taking signals as a blocked read
// does.
// With QUERN_TROUBLE_STREAMS set, each fread(3) of such a file counts as a
// read (held and noted) too: the C library's streams read through its own
// read, which no interposed read(2) sees.
// Writes (write(2)) answer the same way:
// - QUERN_STUCK_WRITE_FILE: every write never returns; when
//   QUERN_STUCK_WRITE_AFTER_READ names a file, only once a read of that
//   file began (the disk stops answering at a step of the program's own).
//   Each held write adds "main write" or "worker write" to QUERN_TROUBLE_LOG.
// - QUERN_SLOW_WRITE_FOLDER: every write of the main thread to a file in
//   that folder takes 200 ms, as on a slow disk that answers.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);
using ReadAtFunction = ssize_t (*)(int, void*, size_t, off_t);

bool exists(const char* variable)
{
    const char* file = std::getenv(variable);
    struct stat status { };
    return file && file[0] != '\0' && ::stat(file, &status) == 0;
}

// The path the descriptor is open as, or "".
void pathOf(int descriptor, char (&path)[PATH_MAX])
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
}

bool names(int descriptor, const char* variable)
{
    const char* wanted = std::getenv(variable);
    if (!wanted || wanted[0] == '\0')
        return false;
    char path[PATH_MAX];
    pathOf(descriptor, path);
    return std::strcmp(path, wanted) == 0;
}

bool onTheMainThread() { return ::gettid() == ::getpid(); }

// Whether QUERN_TROUBLE_THREADS lets trouble reach the calling thread.
bool troubledThread()
{
    const char* threads = std::getenv("QUERN_TROUBLE_THREADS");
    if (threads && std::strcmp(threads, "workers") == 0)
        return !onTheMainThread();
    if (threads && std::strcmp(threads, "main") == 0)
        return onTheMainThread();
    return true;
}

using WriteFunction = ssize_t (*)(int, const void*, size_t);

WriteFunction nextWrite()
{
    static const WriteFunction next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    return next;
}

void noteTrouble(const char* what)
{
    const char* log = std::getenv("QUERN_TROUBLE_LOG");
    if (!log || log[0] == '\0')
        return;
    const int file = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    char line[32];
    std::snprintf(line, sizeof line, "%s%s\n", onTheMainThread() ? "main" : "worker", what);
    if (nextWrite()(file, line, std::strlen(line)) < 0) { }
    ::close(file);
}

void noteRead() { noteTrouble(""); }

// A read of QUERN_STUCK_WRITE_AFTER_READ, of QUERN_STUCK_LOOK_AFTER_READ began.
std::atomic<bool> g_stuckWritesBegan { false };
std::atomic<bool> g_stuckLooksBegan { false };

void holdRead(int descriptor)
{
    if (names(descriptor, "QUERN_STUCK_WRITE_AFTER_READ"))
        g_stuckWritesBegan.store(true);
    if (names(descriptor, "QUERN_STUCK_LOOK_AFTER_READ"))
        g_stuckLooksBegan.store(true);
    if (names(descriptor, "QUERN_STUCK_READ_FILE") || names(descriptor, "QUERN_HANGING_READ_FILE"))
        noteRead();
    if (!troubledThread())
        return;
    if (names(descriptor, "QUERN_STUCK_READ_FILE"))
        for (;;)
            ::pause();
    if (names(descriptor, "QUERN_HANGING_READ_FILE"))
        while (!exists("QUERN_HANGING_READ_UNTIL"))
            ::usleep(10'000);
}

void holdWrite(int descriptor)
{
    if (names(descriptor, "QUERN_STUCK_WRITE_FILE")
        && (!std::getenv("QUERN_STUCK_WRITE_AFTER_READ") || g_stuckWritesBegan.load())) {
        noteTrouble(" write");
        for (;;)
            ::pause();
    }
    const char* slow = std::getenv("QUERN_SLOW_WRITE_FOLDER");
    if (!slow || slow[0] == '\0' || !onTheMainThread())
        return;
    char path[PATH_MAX];
    pathOf(descriptor, path);
    const size_t length = std::strlen(slow);
    if (std::strncmp(path, slow, length) == 0 && path[length] == '/')
        ::usleep(200'000);
}

// A look at `path` (relative to `folder` unless absolute) when it is the
// stuck one: held for good. The game looks at its user files through the
// folder it holds, by name.
void holdLook(int folder, const char* path)
{
    const char* wanted = std::getenv("QUERN_STUCK_LOOK_FILE");
    if (!path || !wanted || wanted[0] == '\0' || (std::getenv("QUERN_STUCK_LOOK_AFTER_READ") && !g_stuckLooksBegan.load()))
        return;
    char full[PATH_MAX];
    if (path[0] != '/' && folder != AT_FDCWD) {
        pathOf(folder, full);
        const size_t length = std::strlen(full);
        std::snprintf(full + length, sizeof full - length, "/%s", path);
        path = full;
    }
    if (std::strcmp(path, wanted) != 0)
        return;
    noteRead();
    if (!troubledThread())
        return;
    for (;;)
        ::pause();
}

// The process armed an alarm: its quit began.
std::atomic<bool> g_alarmArmed { false };

void holdFolderLook(int descriptor)
{
    if (!g_alarmArmed.load() || !troubledThread() || !names(descriptor, "QUERN_STUCK_FOLDER_LOOK"))
        return;
    noteTrouble(" look");
    for (;;)
        ::pause();
}

using StatFunction = int (*)(const char*, struct stat*);
using StatAtFunction = int (*)(int, const char*, struct stat*, int);

} // namespace

extern "C" ssize_t write(int descriptor, const void* buffer, size_t count)
{
    holdWrite(descriptor);
    return nextWrite()(descriptor, buffer, count);
}

extern "C" int stat(const char* path, struct stat* status) noexcept
{
    static const StatFunction next = reinterpret_cast<StatFunction>(dlsym(RTLD_NEXT, "stat"));
    holdLook(AT_FDCWD, path);
    return next(path, status);
}

extern "C" int stat64(const char* path, struct stat64* status) noexcept
{
    using Stat64Function = int (*)(const char*, struct stat64*);
    static const Stat64Function next = reinterpret_cast<Stat64Function>(dlsym(RTLD_NEXT, "stat64"));
    holdLook(AT_FDCWD, path);
    return next(path, status);
}

extern "C" int lstat(const char* path, struct stat* status) noexcept
{
    static const StatFunction next = reinterpret_cast<StatFunction>(dlsym(RTLD_NEXT, "lstat"));
    holdLook(AT_FDCWD, path);
    return next(path, status);
}

extern "C" int fstatat(int folder, const char* path, struct stat* status, int flags) noexcept
{
    static const StatAtFunction next = reinterpret_cast<StatAtFunction>(dlsym(RTLD_NEXT, "fstatat"));
    holdLook(folder, path);
    return next(folder, path, status, flags);
}

extern "C" unsigned alarm(unsigned seconds) noexcept
{
    using AlarmFunction = unsigned (*)(unsigned);
    static const AlarmFunction next = reinterpret_cast<AlarmFunction>(dlsym(RTLD_NEXT, "alarm"));
    if (seconds != 0)
        g_alarmArmed.store(true);
    return next(seconds);
}

extern "C" int fstat(int descriptor, struct stat* status) noexcept
{
    using FstatFunction = int (*)(int, struct stat*);
    static const FstatFunction next = reinterpret_cast<FstatFunction>(dlsym(RTLD_NEXT, "fstat"));
    holdFolderLook(descriptor);
    return next(descriptor, status);
}

extern "C" int fstat64(int descriptor, struct stat64* status) noexcept
{
    using Fstat64Function = int (*)(int, struct stat64*);
    static const Fstat64Function next = reinterpret_cast<Fstat64Function>(dlsym(RTLD_NEXT, "fstat64"));
    holdFolderLook(descriptor);
    return next(descriptor, status);
}

extern "C" int statx(int folder, const char* path, int flags, unsigned mask, struct statx* status) noexcept
{
    using StatxFunction = int (*)(int, const char*, int, unsigned, struct statx*);
    static const StatxFunction next = reinterpret_cast<StatxFunction>(dlsym(RTLD_NEXT, "statx"));
    if (path && path[0] == '\0')
        holdFolderLook(folder);
    return next(folder, path, flags, mask, status);
}

extern "C" size_t fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    using StreamReadFunction = size_t (*)(void*, size_t, size_t, FILE*);
    static const StreamReadFunction next = reinterpret_cast<StreamReadFunction>(dlsym(RTLD_NEXT, "fread"));
    if (std::getenv("QUERN_TROUBLE_STREAMS"))
        holdRead(::fileno(stream));
    return next(buffer, size, count, stream);
}

extern "C" ssize_t read(int descriptor, void* buffer, size_t count)
{
    static const ReadFunction next = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    holdRead(descriptor);
    return next(descriptor, buffer, count);
}

extern "C" ssize_t pread64(int descriptor, void* buffer, size_t count, off_t offset)
{
    static const ReadAtFunction next = reinterpret_cast<ReadAtFunction>(dlsym(RTLD_NEXT, "pread64"));
    holdRead(descriptor);
    return next(descriptor, buffer, count, offset);
}

extern "C" ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset)
{
    static const ReadAtFunction next = reinterpret_cast<ReadAtFunction>(dlsym(RTLD_NEXT, "pread"));
    holdRead(descriptor);
    return next(descriptor, buffer, count, offset);
}
