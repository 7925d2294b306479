// Preloaded into a program under test: its connection to the X server ends
// at a chosen read inside the windowing library's event pump, as it ends when
// the server goes away while the library handles an event.
// - QUERN_X_CUT_IN: the X library's call (by its exported name, such as
//   XQueryKeymap) in which the connection ends: the first read of the
//   connection made inside that call, where the windowing library made the
//   call from its event pump (the program called the library, and the
//   library the X library), meets the end of the connection. The socket is
//   shut down both ways first, so the server drops the client too, and that
//   read and every later one find nothing more, even what had already come.
// - QUERN_X_CUT_ARMED_BY: reads count only once this file exists (the test
//   creates it when the program reached the state it wants the cut in).
// - QUERN_X_CUT_LOG: a file that gets "cut in <call>" when the cut is made.
// The X library reads the connection through libxcb's recvmsg(2) and
// recv(2); each read is placed by walking its call stack (the libraries'
// unwind tables) and naming each frame's library and exported function.

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The descriptor whose connection was ended; -1 until then.
std::atomic<int> g_cutDescriptor { -1 };

bool isXConnection(int descriptor)
{
    sockaddr_un peer {};
    socklen_t length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX)
        return false;
    // The server's socket, in the file system or the abstract namespace
    // (a leading zero byte, no terminating one).
    const size_t pathLength = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    static const char kServerSockets[] = "/.X11-unix/X";
    return ::memmem(peer.sun_path, pathLength, kServerSockets, sizeof kServerSockets - 1) != nullptr;
}

enum class Frame { XLibrary, WindowingLibrary, Program, Other };

bool named(const char* file, const char* library)
{
    const char* base = std::strrchr(file, '/');
    return std::strncmp(base ? base + 1 : file, library, std::strlen(library)) == 0;
}

Frame frameOf(void* address, const char*& function)
{
    function = nullptr;
    Dl_info info {};
    if (!::dladdr(address, &info) || !info.dli_fname)
        return Frame::Other;
    function = info.dli_sname;
    // The program's own frames: its image holds its program headers.
    Dl_info program {};
    if (::dladdr(reinterpret_cast<void*>(::getauxval(AT_PHDR)), &program) && info.dli_fbase == program.dli_fbase)
        return Frame::Program;
    if (named(info.dli_fname, "libSDL2"))
        return Frame::WindowingLibrary;
    // The X library, libxcb below it, the C library's read and this file.
    Dl_info self {};
    if (named(info.dli_fname, "libX11.") || named(info.dli_fname, "libxcb.") || named(info.dli_fname, "libc.")
        || (::dladdr(reinterpret_cast<void*>(&frameOf), &self) && info.dli_fbase == self.dli_fbase))
        return Frame::XLibrary;
    return Frame::Other;
}

// Whether this read is made inside `call`, called by the windowing library
// from its event pump: from here out, the X library's frames (one of them
// `call`), then the windowing library's, then the program's.
bool insidePumpCall(const char* call)
{
    void* frames[96];
    const int count = ::backtrace(frames, 96);
    int at = 0;
    bool inCall = false;
    const char* function = nullptr;
    for (; at < count && frameOf(frames[at], function) == Frame::XLibrary; ++at)
        inCall = inCall || (function && std::strcmp(function, call) == 0);
    if (!inCall || at == count || frameOf(frames[at], function) != Frame::WindowingLibrary)
        return false;
    while (at < count && frameOf(frames[at], function) == Frame::WindowingLibrary)
        ++at;
    return at < count && frameOf(frames[at], function) == Frame::Program;
}

bool armed()
{
    const char* file = std::getenv("QUERN_X_CUT_ARMED_BY");
    struct stat status { };
    return !file || file[0] == '\0' || ::stat(file, &status) == 0;
}

// Whether this read finds the end of the connection: it is the chosen one
// (then the connection is ended now) or one after it.
bool endsHere(int descriptor)
{
    const int cut = g_cutDescriptor.load();
    if (cut >= 0)
        return cut == descriptor;
    const char* call = std::getenv("QUERN_X_CUT_IN");
    if (!call || call[0] == '\0' || !isXConnection(descriptor) || !armed() || !insidePumpCall(call))
        return false;
    int expected = -1;
    if (!g_cutDescriptor.compare_exchange_strong(expected, descriptor))
        return expected == descriptor;
    ::shutdown(descriptor, SHUT_RDWR);
    if (const char* log = std::getenv("QUERN_X_CUT_LOG"); log && log[0] != '\0') {
        const int file = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (file >= 0) {
            char line[128];
            const int length = std::snprintf(line, sizeof line, "cut in %s\n", call);
            if (length > 0 && ::write(file, line, static_cast<size_t>(length)) < 0) { }
            ::close(file);
        }
    }
    return true;
}

// The unwinder loads its library at its first use: not inside a read.
__attribute__((constructor)) void loadTheUnwinder()
{
    void* frames[2];
    ::backtrace(frames, 2);
}

} // namespace

extern "C" ssize_t recvmsg(int descriptor, msghdr* message, int flags)
{
    using Function = ssize_t (*)(int, msghdr*, int);
    static const Function next = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "recvmsg"));
    if (endsHere(descriptor))
        return 0;
    return next(descriptor, message, flags);
}

extern "C" ssize_t recv(int descriptor, void* buffer, size_t length, int flags)
{
    using Function = ssize_t (*)(int, void*, size_t, int);
    static const Function next = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "recv"));
    if (endsHere(descriptor))
        return 0;
    return next(descriptor, buffer, length, flags);
}
