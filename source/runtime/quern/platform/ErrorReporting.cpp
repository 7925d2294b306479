/*
 * Carries errors from the code that finds them to standard error, a message box or the debugger. A
 * fatal error gets the thread's reading context added, passes through the replaceable fatal hook
 * and ends in abort; the default hook prints the message and then the call stack. Hooks and
 * switches are process-wide atomics, while contexts are kept per thread. Separate re-entry flags
 * for fatal errors, soft assertions and warnings stop a hook that fails from calling itself
 * without end.
 */
#include "quern/platform/ErrorReporting.h"

#include "quern/debug/ShownText.h"
#include "quern/debug/StackTrace.h"
#include "quern/platform/Console.h"
#include "quern/platform/Debugger.h"
#include "quern/platform/MessageBox.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace quern::debug {
namespace {
std::atomic<FatalErrorCallback> g_fatalCallback { &platform::defaultFatalErrorHandler };
std::atomic<SoftAssertCallback> g_softCallback { nullptr };
std::atomic<bool> g_fatalReentry { false };
std::atomic<bool> g_softReentry { false };
} // namespace

FatalErrorCallback getFatalErrorCallback() { return g_fatalCallback.load(); }
void setFatalErrorCallback(FatalErrorCallback callback) { g_fatalCallback.store(callback); }
SoftAssertCallback getSoftAssertCallback() { return g_softCallback.load(); }
void setSoftAssertCallback(SoftAssertCallback callback) { g_softCallback.store(callback); }

void callFatalErrorHook(const char* message, const char* file, u32 line)
{
    FatalErrorCallback hook = g_fatalCallback.load();
    // The hook is tested first, so a missing one leaves the flag alone. An error raised inside the
    // hook finds the flag set and returns, which lets fatalError go on to abort.
    if (hook && !g_fatalReentry.exchange(true)) {
        hook(message, file, line);
        g_fatalReentry.store(false);
    }
}

namespace {
// Head of a list of the live scopes on this thread, linked through m_previous.
thread_local const FatalContext* t_fatalContext = nullptr;
// A fixed buffer: the fatal path may run with the heap in any state.
thread_local char t_described[800];
} // namespace

FatalContext::FatalContext(const char* what)
    : m_what(what)
    , m_previous(t_fatalContext)
{
    t_fatalContext = this;
}

FatalContext::FatalContext(Describe describe, u64 id)
    : m_describe(describe)
    , m_id(id)
    , m_previous(t_fatalContext)
{
    t_fatalContext = this;
}

// Puts back the scope that was current at construction, so scopes must end in reverse order and on
// the thread that made them.
FatalContext::~FatalContext() { t_fatalContext = m_previous; }

const char* FatalContext::current()
{
    // A scope made from text hands back the caller's own pointer; a described one is written out
    // afresh at each call.
    const FatalContext* context = t_fatalContext;
    if (!context || !context->m_describe)
        return context ? context->m_what : nullptr;
    // Emptied first, so a describer that writes nothing yields "". fatalError then adds no suffix,
    // because strstr finds an empty string in any message.
    t_described[0] = '\0';
    context->m_describe(context->m_id, t_described, sizeof t_described);
    return t_described;
}

void fatalError(const char* message, const char* file, u32 line)
{
    const char* context = FatalContext::current();
    // A message that already names the context is left as it is: "cannot open a.png" gains nothing
    // from the context "a.png". A null message goes to the hook unchanged.
    if (context && message && !std::strstr(message, context)) {
        // A fixed buffer: the fatal path may run with the heap in any state.
        char text[1024];
        std::snprintf(text, sizeof text, "%s (reading %s)", message, context);
        callFatalErrorHook(text, file, line);
    } else {
        callFatalErrorHook(message, file, line);
    }
    // Reached also when the hook is null, was skipped or returns, so the caller never resumes.
    std::abort();
}

void softAssert(const char* message, const char* expression, const char* file, u32 line)
{
    SoftAssertCallback hook = g_softCallback.load();
    // The order matters: without a hook the flag must not be set, since nothing would clear it. A
    // nested call leaves it for the outer one to clear.
    if (!hook || g_softReentry.exchange(true))
        return;
    const bool wantsBreak = hook(message, expression, file, line);
    // Released before the break, so that soft assertions still report while this thread is stopped
    // in the debugger.
    g_softReentry.store(false);
    if (wantsBreak)
        platform::debugBreak();
}

} // namespace quern::debug

namespace quern::platform {
namespace {
constexpr char kEngineWord[] = "quern";

std::atomic<bool> g_warningReentry { false };
std::atomic<bool> g_noDialogs { false };

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The path after the engine's folder ("source/runtime/quern/io/File.cpp" gives
// "io/File.cpp"); the whole path when the folder is not part of it.
const char* pathAfterEngineWord(const char* path)
{
    const std::size_t wordLength = sizeof kEngineWord - 1;
    for (const char* p = std::strstr(path, kEngineWord); p; p = std::strstr(p + 1, kEngineWord)) {
        // Only a whole folder name counts. In "/home/quern-dev/quern/io/File.cpp" the first match
        // is followed by '-', so the search goes on and the result is "io/File.cpp". The first
        // test also keeps p[-1] from reading before the string.
        const bool startsComponent = p == path || isSeparator(p[-1]);
        if (startsComponent && isSeparator(p[wordLength]))
            return p + wordLength + 1;
    }
    return path;
}

// The warning hook: a constant pointer with its own re-entry guard.
void (*const g_warningHook)(const char*, const char*, u32) = &printWarning;

void warnThroughHook(const char* message, const char* file, u32 line)
{
    // Drops a warning raised while another is being printed. The flag is not the fatal one, so the
    // fatal handler can still print through here.
    if (g_warningReentry.exchange(true))
        return;
    g_warningHook(message, file, line);
    g_warningReentry.store(false);
}

// "%s (%d): %s\n" written in pieces, so a long message is never cut, and
// shown as the log shows a line. Nothing here allocates: the fatal path may
// run with the heap in any state.
void printSourceLine(std::FILE* stream, const char* path, u32 line, const char* message)
{
    const auto write = [stream](const char* text, u64 length) { std::fwrite(text, 1, length, stream); };
    debug::writeShown(path, std::strlen(path), write);
    std::fprintf(stream, " (%d): ", static_cast<int>(line));
    if (message)
        debug::writeShown(message, std::strlen(message), write);
    std::fputc('\n', stream);
}
} // namespace

void printWarning(const char* message, const char* file, u32 line)
{
    // Colour codes go only to a terminal, so redirected output stays plain text.
    const bool colour = isTerminal(StandardStream::Error);
    if (colour)
        std::fputs("\x1b[93m", stderr);
    printSourceLine(stderr, pathAfterEngineWord(file ? file : ""), line, message);
    if (colour)
        std::fputs("\x1b[0m", stderr);
    // Flushed at once because abort need not flush open streams.
    std::fflush(stderr);
}

void defaultFatalErrorHandler(const char* message, const char* file, u32 line)
{
    // The message goes out before the stack walk, so it is already printed if the walk fails.
    warnThroughHook(message, file, line);
    debug::printStackTrace();
}

bool noDialogs() { return g_noDialogs.load(); }
void setNoDialogs(bool enabled) { g_noDialogs.store(enabled); }

bool showErrorMessage(const char* message)
{
    if (noDialogs()) {
        // Printed directly, so the warning flag cannot swallow it. The place shown is this line,
        // not the caller's.
        printSourceLine(stderr, pathAfterEngineWord(__FILE__), __LINE__, message);
        std::fflush(stderr);
        return false;
    }
    pumpMessages();
    showMessageBox(
        message ? message : "", "There is something we have to tell you...", kMessageBoxOk | kMessageBoxIconError);
    return false;
}

void announceSimulatedErrors()
{
    static const char* const kText = "About to simulate errors, you can attach a debugger now if you like.";
    if (noDialogs()) {
        warnThroughHook(kText, __FILE__, __LINE__);
        return;
    }
    pumpMessages();
    showMessageBox(kText, "This might be a problem...", kMessageBoxOk | kMessageBoxIconWarning);
}

void purecallHandler()
{
    debugBreak();
    // A terminate handler must not return. _Exit ends the process without running destructors or
    // atexit functions, should execution continue past the break.
    std::_Exit(1);
}

void invalidParameterHandler(const char* expression, const char* function, const char* file, u32 line)
{
    (void)function;
    // Calls the hook alone, so no reading context is added and the process ends with code 1
    // instead of abort.
    debug::callFatalErrorHook(expression ? expression : "Undefined expression", file ? file : "Undefined file", line);
    debugBreak();
    std::_Exit(1);
}

// The handler then serves every std::terminate, an uncaught exception included, not just pure
// virtual calls.
void installRuntimeErrorHandlers() { std::set_terminate(&purecallHandler); }

} // namespace quern::platform
