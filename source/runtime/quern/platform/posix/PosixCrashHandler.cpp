// The crash handler on Linux: the fault signals are caught with sigaction on an
// alternate stack (so that a stack overflow is still reported) and handled on
// a stack kept for it, mapped to the engine's exception codes, and the crash
// dump is a plain-text report. The modules and the stack are captured once
// per crash and every copy of the report is written from that capture, with
// write(2) from fixed buffers.

#include "quern/debug/MutexImpl.h"
#include "quern/debug/ShownText.h"
#include "quern/debug/StackTrace.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/CrashRecord.h"
#include "quern/platform/CrashText.h"
#include "quern/platform/LoadedModules.h"
#include "quern/platform/MessageBox.h"
#include "quern/platform/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace quern::platform {
namespace {

constexpr int kFaultSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP };
constexpr u64 kAlternateStackSize = 256 * 1024;
// A fault below the stack and this close to the stack pointer is the stack
// running out.
constexpr u64 kStackOverflowDistance = 64 * 1024;
constexpr const char* kDefaultQuestion
    = "The application crashed because of an unexpected error:\n\nWould you like to create a mini-dump file?";

constexpr CrashDumpState initialState()
{
    CrashDumpState state {};
    state.messageDescriptor = STDERR_FILENO;
    state.dumpFolder = -1;
    return state;
}

constinit CrashDumpState g_state = initialState();
std::atomic<bool> g_installed { false };
std::atomic<bool> g_enabled { false };
std::atomic<bool> g_interactive { false };
std::atomic<ExceptionPointers*> g_currentPointers { nullptr };
// System id of the thread inside the handler; 0 when none.
std::atomic<long> g_handlingThread { 0 };

long currentThreadId() { return syscall(SYS_gettid); }

using Text = CrashTextBuffer<1536>;

// A line of the crash text: `text` as debug::writeShown shows it, then the
// line's end, the only control byte these writers let through raw.
bool writeLine(int descriptor, const CrashText& text) { return writeCrashLine(descriptor, text); }

// The executable's directory (with its '/') and file name.
void readExecutablePath()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        g_state.exeDirectory[0] = '\0';
        debug::copyToField(g_state.exeName, sizeof g_state.exeName, "crash");
        return;
    }
    path[length] = '\0';
    char* slash = std::strrchr(path, '/');
    debug::copyToField(g_state.exeName, sizeof g_state.exeName, slash ? slash + 1 : path);
    if (slash) {
        slash[1] = '\0';
        debug::copyToField(g_state.exeDirectory, sizeof g_state.exeDirectory, path);
    }
}

void ensureRecord()
{
    pageSize();
    if (g_state.exeName[0] == '\0')
        readExecutablePath();
    if (!g_state.dumpLock) {
        static debug::MutexImpl dumpLock;
        g_state.dumpLock = &dumpLock;
    }
}

u64 instructionAddressOf(void* context)
{
#if defined(__x86_64__)
    return static_cast<u64>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
    return 0;
#endif
}

u64 stackPointerOf(void* context)
{
#if defined(__x86_64__)
    return static_cast<u64>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#else
    (void)context;
    return 0;
#endif
}

// The crash being handled, captured once by its handler and written from
// everywhere (the dump, standard error, the callback's copies); and the
// record of a report made outside a crash, under the dump lock. The handler
// never takes that lock, so the two are never filled at once.
CrashRecord g_crashRecord;
bool g_crashCaptured = false;
CrashRecord g_reportRecord;
// The crashed thread's context as its signal gave it.
void* g_crashContext = nullptr;

// A fault inside the crash's stack walk (an unwinder that reads a corrupt
// stack) comes back here, and the report goes on with the frames found.
sigjmp_buf g_walkEscape;
std::atomic<bool> g_walkGuarded { false };

// Captures the stack, passing over `skip` frames above the caller. With a
// crash, the frames above its first (the handler's own) are left out; a crash
// that went to an address that is not code, with no return address to go on
// from, has none.
__attribute__((noinline)) u64 captureCrashStack(
    debug::StackFrame* frames, const ExceptionPointers* pointers, i32 skip, bool& cutShort)
{
    constexpr u64 kMaxFrames = debug::StackTrace::kMaxFrames;
    constexpr u64 kWalked = kMaxFrames + 16;
    debug::StackFrame walked[kWalked];
    // Cleared whole: after a fault in the walk the frames stored are those
    // with an address, and a name cut short by it is still terminated.
    std::memset(walked, 0, sizeof walked);
    volatile u64 count = 0;
    cutShort = false;
    // Only the crash handler's walk is guarded: elsewhere a fault in a walk is
    // a crash like any other.
    if (g_handlingThread.load() != currentThreadId()) {
        count = debug::captureStackTrace(walked, kWalked, 1 + skip);
    } else if (sigsetjmp(g_walkEscape, 1) == 0) {
        g_walkGuarded.store(true);
        count = debug::captureStackTrace(walked, kWalked, 1 + skip);
        g_walkGuarded.store(false);
    } else {
        u64 stored = 0;
        while (stored < kWalked && walked[stored].address != 0)
            ++stored;
        count = stored;
        cutShort = true;
    }
    const u64 walkedCount = count;
    const u64 start = !pointers ? 0 : pointers->instructionNotCode ? pointers->callerAddress : pointers->instructionAddress;
    if (pointers && start == 0)
        return 0;
    u64 first = 0;
    // A walker that steps each return address back into its call steps the
    // crashed frame's address back too, one byte before the instruction that
    // faulted; the frame is given that instruction's own address.
    if (start != 0)
        for (u64 i = 0; i < walkedCount; ++i)
            if (walked[i].address == start || walked[i].address + 1 == start) {
                first = i;
                walked[i].address = start;
                break;
            }
    u64 stored = 0;
    for (u64 i = first; i < walkedCount && stored < kMaxFrames; ++i)
        frames[stored++] = walked[i];
    asm volatile("" ::: "memory");
    return stored;
}

// Fills `record` outside a crash: the modules and the stack above `skip`
// frames of this function's callers.
__attribute__((noinline)) void captureReport(CrashRecord& record, i32 skip)
{
    listModules(record, nullptr, nullptr);
    record.frameCount = captureCrashStack(record.frames, nullptr, 1 + skip, record.walkCutShort);
    asm volatile("" ::: "memory");
}

// What one read of the mappings listing says of a crash's addresses.
struct AddressLook {
    u64 instruction;
    u64 returnAddress; // the word at the stack pointer; 0 when unreadable
    u64 stackPointer;
    u64 fault;
    bool instructionIsCode;
    bool returnIsCode;
    bool faultMapped; // the fault address lies in a mapping the process may use
    u64 stackStart; // the lowest byte of the mapping that holds the stack pointer, or of the first above it
};

void lookAtRange(const MappingRange& range, void* context)
{
    AddressLook& look = *static_cast<AddressLook*>(context);
    const auto holds = [&](u64 address) { return address >= range.start && address < range.end; };
    const bool usable = range.readable || range.writable || range.executable;
    if (range.executable && holds(look.instruction))
        look.instructionIsCode = true;
    // A return address follows its call: the call lies in code.
    if (range.executable && look.returnAddress != 0 && holds(look.returnAddress - 1))
        look.returnIsCode = true;
    if (usable && holds(look.fault))
        look.faultMapped = true;
    // The listing is in address order: the first usable mapping that ends
    // above the stack pointer holds it, or, when the pointer has run below
    // its stack into the guard, is that stack.
    if (usable && look.stackStart == 0 && range.end > look.stackPointer)
        look.stackStart = range.start;
}

// The stack running out: a data access (the instruction was code; a jump
// into the stack is not an overflow) that faulted in nothing the process
// may use, below the stack and near its pointer: the guard page, or the
// gap under the main thread's stack.
bool isStackOverflow(const ExceptionPointers& pointers, const AddressLook& look, bool listed)
{
    if (pointers.signal != SIGSEGV || look.stackPointer == 0 || pointers.instructionNotCode)
        return false;
    const u64 fault = look.fault;
    const bool nearPointer = fault + kStackOverflowDistance > look.stackPointer
        && fault < look.stackPointer + kStackOverflowDistance;
    if (!listed)
        return nearPointer && fault != look.instruction;
    return nearPointer && !look.faultMapped && look.stackStart != 0 && fault < look.stackStart;
}

#if defined(__x86_64__)
// The walk through the signal's frame reads the crashed thread's registers
// from this context: from here on it starts at `instruction` with the stack
// at `stackPointer`. The handler never returns to the context.
void moveWalkStart(void* context, u64 instruction, u64 stackPointer)
{
    greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    registers[REG_RIP] = static_cast<greg_t>(instruction);
    registers[REG_RSP] = static_cast<greg_t>(stackPointer);
}
#else
void moveWalkStart(void*, u64, u64) { }
#endif

// The crash's one capture. An instruction address that is not code is a
// call or jump to nowhere (a corrupt function pointer or virtual table); the
// unwinder would read the code there to find its frame, and fault. A call
// pushed its return address: the word at the stack pointer, when it is in
// code, is where the walk starts, as the caller's frame. Without one the
// walk ends at the signal's frame (an instruction address of 0 ends it), and
// the report has no frame rather than the handler's own.
void captureTheCrash(ExceptionPointers& pointers)
{
    AddressLook look {};
    look.instruction = pointers.instructionAddress;
    look.stackPointer = g_crashContext ? stackPointerOf(g_crashContext) : 0;
    look.fault = pointers.faultAddress;
    u64 word = 0;
    if (look.stackPointer != 0 && readOwnMemory(look.stackPointer, &word, sizeof word, nullptr))
        look.returnAddress = word;
    listModules(g_crashRecord, &lookAtRange, &look);
    const bool listed = g_crashRecord.listingError == 0;
    pointers.instructionNotCode = listed && !look.instructionIsCode && g_crashContext != nullptr;
    pointers.callerAddress = 0;
    if (pointers.instructionNotCode) {
        if (look.returnIsCode)
            pointers.callerAddress = look.returnAddress - 1;
        moveWalkStart(g_crashContext, pointers.callerAddress, look.stackPointer + sizeof word);
    }
    if (isStackOverflow(pointers, look, listed))
        pointers.code = kExceptionStackOverflow;
    g_crashRecord.frameCount = captureCrashStack(g_crashRecord.frames, &pointers, 0, g_crashRecord.walkCutShort);
    g_crashCaptured = true;
}

bool isTheCrashsThread() { return g_crashCaptured && g_handlingThread.load() == currentThreadId(); }

// The lines that say where a crash's stack comes from when it is not the
// crashed instruction's, or is cut short; none for an ordinary one.
bool writeWalkNotes(int descriptor, const ExceptionPointers& pointers, const CrashRecord& record)
{
    bool ok = true;
    Text text;
    if (pointers.instructionNotCode) {
        text.add("Not code: a call or jump went to ").pointer(pointers.instructionAddress);
        if (pointers.callerAddress != 0)
            text.add("; the stack starts at its caller");
        else
            text.add("; the stack pointer holds no return address, so no frame is known");
        ok = writeLine(descriptor, text);
    }
    if (record.walkCutShort) {
        text.clear();
        ok = writeLine(descriptor, text.add("The stack walk faulted: the frames it found before follow")) && ok;
    }
    return ok;
}

// Out of line, as is captureReport, so that the stack of a dump written
// outside a crash starts at writeMiniDump's caller.
__attribute__((noinline)) bool writeReport(int descriptor, const ExceptionPointers* pointers)
{
    const bool inTheCrash = isTheCrashsThread();
    if (!inTheCrash)
        captureReport(g_reportRecord, 2);
    const CrashRecord& record = inTheCrash ? g_crashRecord : g_reportRecord;
    Text text;
    bool ok = true;
    // Writes the line `text` holds and starts the next.
    const auto line = [&]() -> CrashText& {
        ok = ok && writeLine(descriptor, text);
        text.clear();
        return text;
    };
    text.add("Crash report");
    line().add("Executable: ").add(g_state.exeDirectory).add(g_state.exeName);
    line().add("Time: ").decimal(static_cast<u64>(std::time(nullptr)));
    line().add("Dump type: ").pointer(g_state.dumpType);
    if (pointers) {
        line().add("Exception: ").add(exceptionCodeName(pointers->code)).add(" (").pointer(pointers->code).add(')');
        line().add("Signal: ").decimal(static_cast<u64>(pointers->signal));
        text.add(", code ").decimal(static_cast<u64>(static_cast<u32>(pointers->signalCode)));
        line().add("Fault address: ").pointer(pointers->faultAddress);
        line().add("Instruction address: ").pointer(pointers->instructionAddress);
        line().add("Thread: ").decimal(pointers->threadId);
    } else {
        line().add("Exception: none");
        line().add("Thread: ").decimal(static_cast<u64>(currentThreadId()));
    }
    line();
    ok = ok && (!pointers || writeWalkNotes(descriptor, *pointers, record));
    text.add("Stack trace:");
    line();
    ok = ok && writeFrames(descriptor, record);
    line();
    text.add("Modules (load address, build id, path):");
    line();
    return ok && writeModules(descriptor, record);
}

// A failure always leaves a line among the crash messages (a crash without
// its dump must say why); in interactive mode the player sees it in a box too.
void reportDumpFailure(bool interactive, const CrashText& text)
{
    writeLine(g_state.messageDescriptor, text);
    if (interactive)
        showMessageBox(text.text(), "", kMessageBoxOk);
}

void reportDumpFailure(bool interactive, const char* lead, const char* path, int error, const char* after = "")
{
    Text text;
    // The messages share one shape: "<lead>'<path>': <cause> (error <number>)".
    text.add(lead).add('\'').add(path).add("': ").errorCause(error).add(after);
    reportDumpFailure(interactive, text);
}

bool askForDump(const char* path)
{
    Text text;
    text.add(g_state.question[0] ? g_state.question : kDefaultQuestion).add("\n\n").add(path);
    return showMessageBox(text.text(), "Crash dump", kMessageBoxYesNo) == MessageBoxButton::Yes;
}

// The folder the dump goes into, for calls relative to it: the dump
// directory's own descriptor when it has one, else the current folder (the
// name then being the whole path).
int dumpFolder() { return g_state.dumpDirectory[0] && g_state.dumpFolder >= 0 ? g_state.dumpFolder : AT_FDCWD; }

// The dump path "%s%s.%lu.dmp", and for the later names of the same second
// "%s%s.%lu.%u.dmp"; false when it does not fit the record.
bool buildDumpPath(char* path, u32 seconds, u32 number)
{
    Text text;
    text.add(g_state.dumpDirectory[0] ? g_state.dumpDirectory : g_state.exeDirectory);
    text.add(g_state.exeName).add('.').decimal(seconds);
    if (number != 0)
        text.add('.').decimal(number);
    text.add(".dmp");
    debug::copyToField(path, kCrashPathSize, text.text());
    return text.fits() && text.length() < kCrashPathSize;
}

// The dump's name in `path` as dumpFolder() takes it: after the directory
// when the folder is the dump directory's own.
const char* dumpName(const char* path)
{
    return dumpFolder() == AT_FDCWD ? path : path + std::strlen(g_state.dumpDirectory);
}

// The number of the first dump name of `seconds` that nothing stands at now
// (kCrashDumpNameTries when all are taken, or when a name does not fit).
u32 firstFreeDumpName(char* path, u32 seconds)
{
    for (u32 number = 0; number < kCrashDumpNameTries; ++number) {
        struct stat status { };
        if (!buildDumpPath(path, seconds, number))
            return kCrashDumpNameTries;
        if (::fstatat(dumpFolder(), dumpName(path), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return number;
    }
    return kCrashDumpNameTries;
}

// Creates the dump file at the first free name from `number` on and leaves
// its path in `path`. The name is predictable, so whatever stands there was
// put there by someone: it is never opened (a link would carry the report
// outside, a FIFO would hold the crashed process for good) nor replaced; the
// next name is tried instead. -1, with errno, when none could be made.
int createDumpFile(char* path, u32 seconds, u32 number)
{
    for (; number < kCrashDumpNameTries; ++number) {
        if (!buildDumpPath(path, seconds, number)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int descriptor = ::openat(dumpFolder(), dumpName(path),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
        if (descriptor >= 0 || (errno != EEXIST && errno != ELOOP))
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}

// kAlternateStackSize bytes above a guard page, so that a handler that runs
// past them faults instead of writing over whatever lies beneath; the
// stack's lowest byte, or null when it could not be mapped.
u8* mapHandlerStack()
{
    const u64 guard = static_cast<u64>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, kAlternateStackSize + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    mprotect(memory, guard, PROT_NONE);
    return static_cast<u8*>(memory) + guard;
}

void unmapHandlerStack(u8* stack)
{
    const u64 guard = static_cast<u64>(sysconf(_SC_PAGESIZE));
    munmap(stack - guard, kAlternateStackSize + guard);
}

// A crash is handled on a stack kept for it, not on the one its signal came
// on, which may be too small for the report: a thread the engine did not
// start has no alternate stack of ours, and may have a small one of its own
// (the address sanitizer gives each thread 32 KB). One thread handles a
// crash at a time, so one stack serves them all.
u8* g_handlerStack = nullptr;
ExceptionPointers g_handledPointers {};

[[noreturn]] void handleCrash(ExceptionPointers* pointers);

#if defined(__x86_64__)
// Calls `function` with the stack pointer at `top` (16-byte aligned). The
// caller's stack stays in the frame pointer, and the unwind information says
// so: a stack walk from the new stack goes on into the caller's frame, the
// signal's and the crashed code's.
extern "C" void quern_call_on_stack(void (*function)(), u8* top);
asm(R"(
    .text
    .p2align 4
    .type quern_call_on_stack, @function
quern_call_on_stack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rsi, %rsp
    callq *%rdi
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    retq
    .cfi_endproc
    .size quern_call_on_stack, .-quern_call_on_stack
)");

void handleOnItsStack()
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    handleCrash(&g_handledPointers);
}
#endif

[[noreturn]] void handleOffTheSignalsStack(const ExceptionPointers& pointers)
{
    g_handledPointers = pointers;
#if defined(__x86_64__)
    if (g_handlerStack) {
#if defined(__SANITIZE_ADDRESS__)
        // The handler never comes back to the signal's stack: the
        // sanitizer's fake stack for it can go.
        __sanitizer_start_switch_fiber(nullptr, g_handlerStack, kAlternateStackSize);
#endif
        quern_call_on_stack(&handleOnItsStack, g_handlerStack + kAlternateStackSize);
    }
#endif
    handleCrash(&g_handledPointers);
}

void resumeDefaultAndRaise(int signalNumber)
{
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    // Blocked while this handler runs: delivered, with the default action, on return.
    raise(signalNumber);
}

void onFaultSignal(int signalNumber, siginfo_t* info, void* context)
{
    const long self = currentThreadId();
    long expected = 0;
    if (!g_handlingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // A fault in the crash's stack walk ends the walk, not the report.
            if (g_walkGuarded.exchange(false))
                siglongjmp(g_walkEscape, 1);
            // Elsewhere in the handler the crash is not handled further.
            resumeDefaultAndRaise(signalNumber);
            return;
        }
        for (;;) // another thread is reporting its crash and will end the process
            pause();
    }
    ExceptionPointers pointers {};
    pointers.signal = signalNumber;
    pointers.signalCode = info->si_code;
    pointers.code = exceptionCodeFromSignal(signalNumber, info->si_code);
    pointers.faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
    pointers.instructionAddress = instructionAddressOf(context);
    pointers.threadId = static_cast<u64>(self);
    g_crashContext = context;

    if (!unhandledExceptionFilter(&pointers)) {
        g_crashContext = nullptr;
        g_handlingThread.store(0);
        resumeDefaultAndRaise(signalNumber);
    }
}

} // namespace

CrashDumpState& getCrashDumpState() { return g_state; }

void setCrashHandlingEnabled(bool enabled) { g_enabled.store(enabled); }
bool isCrashHandlingEnabled() { return g_enabled.load(); }
void setCrashInteractive(bool interactive) { g_interactive.store(interactive); }
bool isCrashInteractive() { return g_interactive.load(); }
void setCrashCallback(CrashCallback callback) { g_state.callback = callback; }
void setDumpType(u32 dumpType) { g_state.dumpType = dumpType; }
void setCrashMessageDescriptor(i32 descriptor) { g_state.messageDescriptor = descriptor; }

void writeCrashMessageLine(const CrashText& text) { writeLine(g_state.messageDescriptor, text); }

const ExceptionPointers* getCrashExceptionPointers() { return g_currentPointers.load(); }

void setCrashQuestion(const char* question)
{
    debug::copyToField(g_state.question, sizeof g_state.question, question ? question : "");
}

u32 exceptionCodeFromSignal(i32 signal, i32 signalCode)
{
    switch (signal) {
    case SIGSEGV:
        return kExceptionAccessViolation;
    case SIGBUS:
        return signalCode == BUS_ADRALN ? kExceptionDatatypeMisalignment : kExceptionInPageError;
    case SIGILL:
        return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? kExceptionPrivInstruction
                                                                    : kExceptionIllegalInstruction;
    case SIGTRAP:
        return signalCode == TRAP_TRACE ? kExceptionSingleStep : kExceptionBreakpoint;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV:
            return kExceptionIntDivideByZero;
        case FPE_INTOVF:
            return kExceptionIntOverflow;
        case FPE_FLTDIV:
            return kExceptionFltDivideByZero;
        case FPE_FLTOVF:
            return kExceptionFltOverflow;
        case FPE_FLTUND:
            return kExceptionFltUnderflow;
        case FPE_FLTRES:
            return kExceptionFltInexactResult;
        case FPE_FLTINV:
            return kExceptionFltInvalidOperation;
        case FPE_FLTSUB:
            return kExceptionArrayBoundsExceeded;
        default:
            return kStatusFloatMultipleTraps;
        }
    default:
        return 0;
    }
}

namespace {
// The calling thread's own alternate stack, and the one it had before (a
// sanitizer's, or none), which is put back when the thread lets go of ours.
struct ThreadSignalStack {
    u8* stack;
    stack_t previous;
};
thread_local ThreadSignalStack t_signalStack {};
} // namespace

void installCrashHandlerForThread()
{
    if (t_signalStack.stack)
        return;
    u8* memory = mapHandlerStack();
    if (!memory)
        return;
    stack_t stack {};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackSize;
    stack_t previous {};
    if (sigaltstack(&stack, &previous) != 0) {
        unmapHandlerStack(memory);
        return;
    }
    t_signalStack = ThreadSignalStack { memory, previous };
}

void removeCrashHandlerForThread()
{
    if (!t_signalStack.stack)
        return;
    stack_t restored = t_signalStack.previous;
    if (restored.ss_flags & SS_DISABLE) {
        restored = stack_t {};
        restored.ss_flags = SS_DISABLE;
    } else {
        restored.ss_flags = 0;
    }
    // Refused while the thread runs on our stack (inside the handler): keep it.
    if (sigaltstack(&restored, nullptr) != 0)
        return;
    unmapHandlerStack(t_signalStack.stack);
    t_signalStack = ThreadSignalStack {};
}

void installCrashHandler()
{
    g_state.question[0] = '\0';
    g_state.callback = nullptr;
    g_state.dumpType = 0;
    setDumpDirectory(nullptr);
    g_state.dumpPath[0] = '\0';
    g_state.messageDescriptor = STDERR_FILENO;
    readExecutablePath();
    ensureRecord();
    // The walker loads its libraries and symbol tables now, not in a crash.
    debug::primeStackTraces();
    installCrashHandlerForThread();
    if (!g_handlerStack)
        g_handlerStack = mapHandlerStack();

    struct sigaction action { };
    action.sa_sigaction = &onFaultSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kFaultSignals)
        sigaction(signalNumber, &action, nullptr);
    g_installed.store(true);
}

__attribute__((noinline)) bool writeCrashStack(int descriptor)
{
    if (isTheCrashsThread())
        return writeFrames(descriptor, g_crashRecord);
    ensureRecord();
    g_state.dumpLock->lock();
    captureReport(g_reportRecord, 1);
    const bool ok = writeFrames(descriptor, g_reportRecord);
    g_state.dumpLock->unlock();
    return ok;
}

__attribute__((noinline)) bool writeMiniDump(const ExceptionPointers* pointers, bool interactive)
{
    ensureRecord();
    const u32 seconds = static_cast<u32>(std::time(nullptr));
    char path[kCrashPathSize];
    if (!buildDumpPath(path, seconds, 0)) {
        reportDumpFailure(interactive, "Failed to create the mini-dump file ", path, ENAMETOOLONG);
        return false;
    }
    char first[kCrashPathSize];
    std::memcpy(first, path, kCrashPathSize);
    // The question shows the name the dump will have, unless that is taken
    // while the player answers.
    u32 number = firstFreeDumpName(path, seconds);
    if (number == kCrashDumpNameTries) {
        number = 0;
        std::memcpy(path, first, kCrashPathSize);
    }
    if (interactive && !askForDump(path))
        return false;

    const int descriptor = createDumpFile(path, seconds, number);
    if (descriptor < 0) {
        const int error = errno;
        if (error == EEXIST) {
            Text taken;
            taken.add("Crash dump not written: '").add(first).add("' and the ").decimal(kCrashDumpNameTries - 1);
            taken.add(" names after it are taken");
            reportDumpFailure(interactive, taken);
        } else {
            reportDumpFailure(interactive, "Failed to create the mini-dump file ", path, error);
        }
        return false;
    }
    // The dump lock keeps reports written outside a crash (a fatal error's)
    // one at a time. The crash handler does not take it: the crashed code may
    // hold it, or another thread whose report waits for the symbols or for a
    // lock the crash left held; each report has a file of its own, and the
    // handler ends the process when its report is written.
    const bool locking = g_handlingThread.load() != currentThreadId();
    if (locking)
        g_state.dumpLock->lock();
    bool ok = writeReport(descriptor, pointers);
    int error = ok ? 0 : errno;
    if (locking)
        g_state.dumpLock->unlock();
    if (::close(descriptor) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // A report cut short says less than none and may mislead: it goes.
        const bool removed = ::unlinkat(dumpFolder(), dumpName(path), 0) == 0;
        reportDumpFailure(interactive, "Failed to save the mini-dump file to ", path, error,
            removed ? "; the part written is removed" : "; the part written could not be removed");
        return false;
    }
    debug::copyToField(g_state.dumpPath, sizeof g_state.dumpPath, path);
    return true;
}

bool unhandledExceptionFilter(ExceptionPointers* pointers)
{
    if (!g_installed.load() || !g_enabled.load())
        return false;
    handleOffTheSignalsStack(*pointers);
}

namespace {

void handleCrash(ExceptionPointers* pointers)
{
    debug::setCrashHandlerCapture(true);
    // A fault in the stack walk comes back to the handler (see onFaultSignal);
    // the signal being handled is held back until then.
    sigset_t faults;
    sigemptyset(&faults);
    for (int signalNumber : kFaultSignals)
        sigaddset(&faults, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    const bool interactive = g_interactive.load();
    // A handler stuck on a lock the crash left held still ends; during a quit
    // by the quit's deadline, already armed, which nothing moves later.
    if (!interactive && !quitUnderWay())
        alarm(60);
    Text text;
    writeLine(g_state.messageDescriptor, text.add("Process crashed, writing mini-dump!"));
    captureTheCrash(*pointers);
    if (CrashCallback callback = g_state.callback) {
        g_currentPointers.store(pointers);
        callback(pointers->code, pointers, interactive);
        g_currentPointers.store(nullptr);
    } else {
        writeMiniDump(pointers, interactive);
    }

    writeWalkNotes(g_state.messageDescriptor, *pointers, g_crashRecord);
    text.clear();
    text.add(exceptionCodeName(pointers->code)).add(" - Stack trace:");
    writeLine(g_state.messageDescriptor, text);
    writeFrames(g_state.messageDescriptor, g_crashRecord);
    _exit(1);
}

} // namespace

} // namespace quern::platform
