// Stack walking on Linux: GCC's libbacktrace gives function, file and line from
// the program's debug information; the unwinder's own walk + dladdr give at
// least the exported symbol names when libbacktrace is not available or not
// usable.

#include "quern/debug/MutexImpl.h"
#include "quern/debug/StackTrace.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/Thread.h"
#include "quern/platform/posix/PosixThreadSignals.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <linux/futex.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#if QUERN_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace quern::debug {
namespace {

// Captures from several threads queue here, so that two first reads of the
// symbols do not run side by side. The crash handler's capture never takes
// it (it reads nothing, and the holder may be stuck or the crashed thread).
// Never destroyed: the symbol-reading thread may still hold it while the
// process runs its exit handlers.
MutexImpl& captureLock()
{
    alignas(MutexImpl) static unsigned char storage[sizeof(MutexImpl)];
    static MutexImpl* lock = new (storage) MutexImpl;
    return *lock;
}

// Reading the program's debug information (inflating and parsing it) takes
// longer than the rest of start-up, so it happens on a thread of its own.
// Captures made meanwhile wait for it rather than read it a second time. The
// crash handler never reads it, and waits for a read under way only so long:
// the reader may be held for good by a lock the crash left taken.
enum PrimeState : int { kNotPrimed, kPriming, kPrimed };
std::atomic<int> g_primeState{kNotPrimed};
constexpr time_t kCrashWaitSeconds = 2;
// A futex word: the reader sleeps on it until a capture asks (or its time is
// up), so a program that never captures pays no wake-ups while it starts.
std::atomic<int> g_readRequested{0};
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the request is waited on as a plain futex word");
thread_local bool t_readingSymbols = false;

int* requestWord() { return reinterpret_cast<int*>(&g_readRequested); }

// An atomic exchange and a system call: safe in a signal handler, whose
// interrupted code keeps its errno.
void requestRead()
{
    if (g_readRequested.exchange(1, std::memory_order_acq_rel) != 0)
        return;
    const int savedError = errno;
    syscall(SYS_futex, requestWord(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    errno = savedError;
}

// Until a capture asks for the symbols or the monotonic clock passes `deadline`.
void sleepUntilRequested(const timespec& deadline)
{
    while (g_readRequested.load(std::memory_order_acquire) == 0) {
        // The bit-set wait takes an absolute time, so early wake-ups (a
        // signal, a spurious return) do not stretch the wait.
        const long result = syscall(SYS_futex, requestWord(), FUTEX_WAIT_BITSET_PRIVATE, 0, &deadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
        if (result == -1 && errno == ETIMEDOUT)
            return;
    }
}

// Set on the crash handler's thread: its captures take no lock, wait for no
// other thread beyond the read's bounded wait, and use no heap, since the
// crashed code may hold any of them, or a thread that waits for it may.
thread_local bool t_inCrashHandler = false;
// The crash handler's wait is spent once: its later captures do not wait again.
thread_local bool t_crashWaitSpent = false;

bool isBefore(const timespec& deadline)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec < deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec < deadline.tv_nsec);
}

// Only async-signal-safe calls: a crash handler may wait here. The reader
// may wait for the dynamic loader's lock, which the crashed thread can hold
// (a dlclose it was in) or a thread that waits for it, and for the capture
// lock: the crash handler gives up after a while and walks the stack without
// the symbols.
void waitForSymbols()
{
    if (t_readingSymbols || t_crashWaitSpent)
        return;
    if (g_primeState.load(std::memory_order_acquire) == kPriming)
        requestRead();
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kCrashWaitSeconds;
    while (g_primeState.load(std::memory_order_acquire) == kPriming && (!t_inCrashHandler || isBefore(deadline))) {
        timespec nap{0, 200'000};
        nanosleep(&nap, nullptr);
    }
    t_crashWaitSpent = t_inCrashHandler;
}
std::atomic<bool> g_sourceLines{true};

bool isWalkEnd(const char* function)
{
    return std::strcmp(function, "main") == 0 || std::strcmp(function, "WinMain") == 0;
}

// Demangles when the symbol is a mangled C++ name and reduces it to the
// qualified name; other names are kept as they are.
void storeFunctionName(StackFrame& frame, const char* symbol)
{
    if (!symbol || symbol[0] == '\0') {
        frame.function[0] = '\0';
        return;
    }
    if (symbol[0] == '_' && symbol[1] == 'Z' && t_inCrashHandler) {
        if (!readMangledName(symbol, frame.function, sizeof frame.function))
            copyToField(frame.function, sizeof frame.function, symbol);
        return;
    }
    if (symbol[0] == '_' && symbol[1] == 'Z') {
        int status = 0;
        char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
        if (status == 0 && demangled) {
            qualifiedFunctionName(demangled, frame.function, sizeof frame.function);
            std::free(demangled);
            return;
        }
        std::free(demangled);
    }
    copyToField(frame.function, sizeof frame.function, symbol);
}

void clearFrame(StackFrame& frame, u64 address)
{
    frame.address = address;
    frame.line = 0;
    frame.function[0] = '\0';
    frame.file[0] = '\0';
}

// The name dladdr finds for `address` among the exported symbols; none in the
// crash handler: dladdr takes the loader's lock, which a dlopen or dlclose
// holds throughout, and the crashed thread may be in one, or the thread in
// one may wait for it.
void nameFromExports(StackFrame& frame, const void* address)
{
    Dl_info info{};
    if (!t_inCrashHandler && dladdr(address, &info) && info.dli_sname)
        storeFunctionName(frame, info.dli_sname);
}

struct UnwoundWalk {
    StackFrame* frames;
    u64 maxFrames;
    u64 stored;
    i32 skip;
};

_Unwind_Reason_Code onUnwoundFrame(_Unwind_Context* context, void* data)
{
    UnwoundWalk& walk = *static_cast<UnwoundWalk*>(data);
    int beforeInstruction = 0;
    const uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (pc == 0) // the end of the walk, not a frame
        return _URC_END_OF_STACK;
    if (walk.skip > 0) {
        --walk.skip;
        return _URC_NO_REASON;
    }
    // Return addresses point after the call; step back into it. The frame
    // a signal interrupted stands at its own instruction.
    StackFrame& frame = walk.frames[walk.stored];
    clearFrame(frame, beforeInstruction ? pc : pc - 1);
    nameFromExports(frame, reinterpret_cast<void*>(frame.address));
    if (isWalkEnd(frame.function))
        return _URC_END_OF_STACK;
    ++walk.stored;
    return walk.stored >= walk.maxFrames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// The floor: the unwinder's addresses, names of exported symbols from dladdr.
// Each frame is stored as the walk reaches it, so a walk that faults part
// way (the crash handler goes on after one) keeps the frames it found.
__attribute__((noinline)) u64 captureWithUnwinder(StackFrame* frames, u64 maxFrames, i32 skip)
{
    UnwoundWalk walk { frames, maxFrames, 0, skip };
    _Unwind_Backtrace(&onUnwoundFrame, &walk);
    asm volatile("" ::: "memory");
    return walk.stored;
}

#if QUERN_HAVE_LIBBACKTRACE

// The loaded modules as the loader lists them, copied so that their files can
// be read without its lock. The copy lives in pages of its own: a read may
// happen inside the crash handler, where the heap is off limits.
struct ModuleList {
    dl_phdr_info* modules = nullptr;
    u64 count = 0;
    u64 capacity = 0;
    char* names = nullptr;
    u64 nameBytes = 0;
    u64 nameCapacity = 0;
    u64 mappedBytes = 0;
    bool overflowed = false;
};

const char* moduleName(const dl_phdr_info* info) { return info->dlpi_name ? info->dlpi_name : ""; }

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

// A module's name is the loader's: written before the module is listed and
// freed after it no longer is, both under the loader's lock, which
// dl_iterate_phdr holds while it calls back. The thread sanitizer cannot see
// that lock (the loader is not instrumented); its interceptor forgets what it
// knew of the name around each call back, but not of the word that holds the
// terminating zero, so a read of the name was reported against the loader's
// own write or free (a library unloaded at quit). While one of these lives,
// the sanitizer does not record this thread's reads.
class LoaderNameRead {
public:
#if defined(__SANITIZE_THREAD__)
    LoaderNameRead() { AnnotateIgnoreReadsBegin(__FILE__, __LINE__); }
    ~LoaderNameRead() { AnnotateIgnoreReadsEnd(__FILE__, __LINE__); }
#endif
};

int measureModule(dl_phdr_info* info, size_t, void* data)
{
    ModuleList& list = *static_cast<ModuleList*>(data);
    ++list.count;
    [[maybe_unused]] const LoaderNameRead read;
    list.nameBytes += std::strlen(moduleName(info)) + 1;
    return 0;
}

int copyModule(dl_phdr_info* info, size_t size, void* data)
{
    ModuleList& list = *static_cast<ModuleList*>(data);
    [[maybe_unused]] const LoaderNameRead read;
    const char* name = moduleName(info);
    const u64 length = std::strlen(name) + 1;
    if (list.count == list.capacity || list.nameBytes + length > list.nameCapacity) {
        // Loaded since it was measured: measure again.
        list.overflowed = true;
        return 1;
    }
    dl_phdr_info& copy = list.modules[list.count++];
    std::memset(&copy, 0, sizeof copy);
    std::memcpy(&copy, info, size < sizeof copy ? size : sizeof copy);
    char* stored = list.names + list.nameBytes;
    std::memcpy(stored, name, length);
    list.nameBytes += length;
    copy.dlpi_name = stored;
    return 0;
}

void releaseModules(ModuleList& list)
{
    if (list.modules)
        munmap(list.modules, list.mappedBytes);
    list = ModuleList{};
}

// Each listing holds the loader's lock only while it copies a few dozen names.
// False when no memory could be mapped for the copy.
bool listModules(ModuleList& list)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        ModuleList measured;
        dl_iterate_phdr(&measureModule, &measured);
        // Room for a few modules loaded between the two listings.
        const u64 capacity = measured.count + 8;
        const u64 nameCapacity = measured.nameBytes + 8 * 256;
        const u64 pageSize = static_cast<u64>(sysconf(_SC_PAGESIZE));
        const u64 bytes = (capacity * sizeof(dl_phdr_info) + nameCapacity + pageSize - 1) / pageSize * pageSize;
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return false;
        list.modules = static_cast<dl_phdr_info*>(memory);
        list.capacity = capacity;
        list.names = static_cast<char*>(memory) + capacity * sizeof(dl_phdr_info);
        list.nameCapacity = nameCapacity;
        list.mappedBytes = bytes;
        dl_iterate_phdr(&copyModule, &list);
        if (!list.overflowed)
            return true;
        releaseModules(list);
    }
    return false;
}

} // namespace
} // namespace quern::debug

// libbacktrace is linked from a copy whose calls to dl_iterate_phdr come here
// (see the platform library's CMakeLists.txt). It reads each module's symbol
// tables and debug information from within the callback, which takes seconds for a
// program with a large graphics driver; under dl_iterate_phdr that would hold
// the loader's lock throughout, and a dlopen or dlclose on any other thread
// (the display libraries unloaded at quit) would wait for all of it. The
// modules are listed under the lock and the callback runs outside it; it reads
// each module's file by its path and takes only the name and load address.
// A module unloaded meanwhile is read all the same, as it would have been had
// it gone just after a read under the lock; its addresses are simply never
// asked about, or its range is reused by a library loaded later, which the
// read under the lock would not have listed either.
extern "C" int quern_backtrace_iterate_modules(int (*callback)(dl_phdr_info*, size_t, void*), void* data)
{
    quern::debug::ModuleList list;
    // Without room for the copy (or with modules loaded faster than they are
    // listed), read as the library would: under the lock.
    if (!quern::debug::listModules(list))
        return dl_iterate_phdr(callback, data);
    int result = 0;
    for (quern::u64 i = 0; i < list.count && result == 0; ++i)
        result = callback(&list.modules[i], sizeof(dl_phdr_info), data);
    quern::debug::releaseModules(list);
    return result;
}

namespace quern::debug {
namespace {

std::atomic<backtrace_state*> g_state{nullptr};
std::atomic<bool> g_stateFailed{false};
// Whether libbacktrace has read the symbols: a capture found frames with it.
// Until then the crash handler's captures do not use it, since its first use
// reads them (and lists the modules under the loader's lock).
std::atomic<bool> g_symbolsRead{false};

void onStateError(void*, const char*, int) { g_stateFailed.store(true); }
void ignoreError(void*, const char*, int) {}

backtrace_state* state()
{
    backtrace_state* current = g_state.load(std::memory_order_acquire);
    if (current || g_stateFailed.load())
        return current;
    current = backtrace_create_state(nullptr, 1, &onStateError, nullptr);
    if (g_stateFailed.load())
        current = nullptr;
    g_state.store(current, std::memory_order_release);
    return current;
}

struct Walk {
    StackFrame* frames;
    u64 maxFrames;
    u64 stored;
};

int onFrame(void* data, uintptr_t pc, const char* file, int line, const char* function)
{
    Walk& walk = *static_cast<Walk*>(data);
    // The outermost frame's return address is 0 (a thread's start, the
    // crash handler's walk stopped at the signal): the end of the walk, not
    // a frame, whether or not the walker stepped it back into its "call".
    if (walk.stored >= walk.maxFrames || pc == 0 || pc == ~uintptr_t { 0 })
        return 1;
    StackFrame& frame = walk.frames[walk.stored];
    clearFrame(frame, pc);
    storeFunctionName(frame, function);
    if (function && isWalkEnd(frame.function))
        return 1;
    if (function) {
        copyToField(frame.file, sizeof frame.file, file);
        frame.line = line > 0 ? line : 0;
    }
    ++walk.stored;
    return walk.stored >= walk.maxFrames ? 1 : 0;
}

void onSymbol(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t)
{
    if (symbol)
        storeFunctionName(*static_cast<StackFrame*>(data), symbol);
}

// Frames without debug information still get a name from the symbol tables.
void nameFromSymbolTables(backtrace_state* walkState, StackFrame& frame)
{
    backtrace_syminfo(walkState, frame.address, &onSymbol, &ignoreError, &frame);
    if (frame.function[0] == '\0')
        nameFromExports(frame, reinterpret_cast<void*>(frame.address));
}

// Inlined calls share their caller's address and come first; the last frame of
// such a run is the real one, which the symbol tables describe.
bool isPhysicalFrame(const StackFrame* frames, u64 count, u64 index)
{
    return index + 1 == count || frames[index + 1].address != frames[index].address;
}

// Debug information names member functions without their class; the symbol
// table has the full name. It replaces the short one when it ends with it.
void qualifyFromSymbolTables(backtrace_state* walkState, StackFrame& frame)
{
    if (std::strstr(frame.function, "::"))
        return;
    StackFrame full = frame;
    full.function[0] = '\0';
    backtrace_syminfo(walkState, frame.address, &onSymbol, &ignoreError, &full);
    const u64 fullLength = std::strlen(full.function);
    const u64 shortLength = std::strlen(frame.function);
    if (fullLength > shortLength + 2 && std::strcmp(full.function + fullLength - shortLength, frame.function) == 0
        && full.function[fullLength - shortLength - 1] == ':')
        copyToField(frame.function, sizeof frame.function, full.function);
}

__attribute__((noinline)) u64 captureWithLibbacktrace(backtrace_state* walkState, StackFrame* frames, u64 maxFrames,
                                                       i32 skip)
{
    Walk walk{frames, maxFrames, 0};
    backtrace_full(walkState, skip, &onFrame, &ignoreError, &walk);
    for (u64 i = 0; i < walk.stored; ++i) {
        if (frames[i].function[0] == '\0') {
            nameFromSymbolTables(walkState, frames[i]);
            if (isWalkEnd(frames[i].function))
                return i;
        } else if (isPhysicalFrame(frames, walk.stored, i)) {
            qualifyFromSymbolTables(walkState, frames[i]);
        }
    }
    return walk.stored;
}

#endif

// Both walkers count physical frames from themselves (0), through this function
// (1) and captureStackTrace (2) to its caller (3). Every step is out of line and
// no call is a tail call, so those counts hold in optimised builds.
__attribute__((noinline)) u64 captureLocked(StackFrame* frames, u64 maxFrames, i32 skip)
{
    const i32 fromWalker = skip + 3;
#if QUERN_HAVE_LIBBACKTRACE
    if (g_sourceLines.load(std::memory_order_relaxed)
        && (!t_inCrashHandler || g_symbolsRead.load(std::memory_order_acquire))) {
        if (backtrace_state* walkState = state()) {
            const u64 stored = captureWithLibbacktrace(walkState, frames, maxFrames, fromWalker);
            // Without debug information libbacktrace reports no frame at all.
            if (stored != 0) {
                g_symbolsRead.store(true, std::memory_order_release);
                return stored;
            }
        }
    }
#endif
    const u64 stored = captureWithUnwinder(frames, maxFrames, fromWalker);
    asm volatile("" ::: "memory");
    return stored;
}

} // namespace

__attribute__((noinline)) u64 captureStackTrace(StackFrame* frames, u64 maxFrames, i32 skip)
{
    if (!frames || maxFrames == 0)
        return 0;
    if (skip < 0)
        skip = 0;
    if (g_sourceLines.load(std::memory_order_relaxed))
        waitForSymbols();
    const bool locking = !t_inCrashHandler;
    if (locking)
        captureLock().lock();
    const u64 stored = captureLocked(frames, maxFrames, skip);
    if (locking)
        captureLock().unlock();
    asm volatile("" ::: "memory");
    return stored;
}

void setCrashHandlerCapture(bool enabled) { t_inCrashHandler = enabled; }

void setStackTraceSourceLines(bool enabled) { g_sourceLines.store(enabled, std::memory_order_relaxed); }

namespace {

// Held while the thread reads, and by a fork: a child must not inherit a
// capture lock held by a reader that does not exist in it.
pthread_mutex_t g_readerGate = PTHREAD_MUTEX_INITIALIZER;

void readSymbols()
{
    pthread_mutex_lock(&g_readerGate);
    if (g_primeState.load(std::memory_order_acquire) == kPriming) {
        StackFrame frames[4];
        captureStackTrace(frames, 4, 0);
        g_primeState.store(kPrimed, std::memory_order_release);
    }
    pthread_mutex_unlock(&g_readerGate);
}

void beforeFork() { pthread_mutex_lock(&g_readerGate); }
void afterForkInParent() { pthread_mutex_unlock(&g_readerGate); }
void afterForkInChild()
{
    pthread_mutex_unlock(&g_readerGate);
    // The reader thread stayed in the parent: the child reads when it captures,
    // or primes afresh with a reader that has not been asked yet.
    int priming = kPriming;
    if (g_primeState.compare_exchange_strong(priming, kNotPrimed, std::memory_order_acq_rel))
        g_readRequested.store(0, std::memory_order_release);
}

void* symbolReader(void*)
{
    platform::setCurrentThreadName("stack symbols");
    // The symbol tables' reader recurses through the debug information: an
    // overflow on it is reported as on any thread the engine starts.
    platform::installCrashHandlerForThread();
    t_readingSymbols = true;
    constexpr time_t kLongestWaitSeconds = 3;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kLongestWaitSeconds;
    sleepUntilRequested(deadline);
    readSymbols();
    platform::removeCrashHandlerForThread();
    return nullptr;
}

} // namespace

void primeStackTraces()
{
    // One walk now, not first in a crash: the unwinder's entry points are
    // bound and its tables found.
    StackFrame warmUp[1];
    captureWithUnwinder(warmUp, 1, 0);
    int expected = kNotPrimed;
    if (!g_primeState.compare_exchange_strong(expected, kPriming, std::memory_order_acq_rel))
        return;
    pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t reader;
        // A request to end the process is the main thread's.
        started = platform::startSystemThread(
            reader, &attributes, &symbolReader, nullptr, platform::BlockedSignals::TerminationRequests);
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        t_readingSymbols = true;
        readSymbols();
        t_readingSymbols = false;
    }
}

} // namespace quern::debug
