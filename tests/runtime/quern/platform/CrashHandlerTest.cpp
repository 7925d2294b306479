#include "quern/debug/MutexImpl.h"
#include "quern/debug/StackTrace.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/CrashText.h"
#include "quern/platform/MessageBox.h"
#include "quern/platform/TerminationSignals.h"
#include "support/CrashReports.h"
#include "support/FileContents.h"
#include "support/StackOverflow.h"
#include "TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace crash_fixture {

// Opaque to the optimiser, so the store really happens at run time. The faults
// are left to the hardware even in sanitizer builds.
int* volatile g_nowhere = nullptr;

__attribute__((noinline, no_sanitize_undefined)) void dereferenceNull()
{
    *g_nowhere = 1;
    asm volatile("" ::: "memory");
}

__attribute__((noinline, no_sanitize_undefined)) int divide(int numerator, int denominator)
{
    volatile int top = numerator;
    volatile int bottom = denominator;
    return top / bottom;
}

__attribute__((noinline)) unsigned long long captureHere(
    quern::debug::StackFrame* frames, unsigned long long count)
{
    const unsigned long long stored = quern::debug::captureStackTrace(frames, count, 0);
    asm volatile("" ::: "memory");
    return stored;
}

__attribute__((noinline)) bool dumpHere(bool interactive)
{
    const bool written = quern::platform::writeMiniDump(nullptr, interactive);
    asm volatile("" ::: "memory");
    return written;
}

// Inside the dynamic loader's lock: its list of modules, held by
// dl_iterate_phdr while it calls back, and its load lock, held by dlopen while
// a library's constructor runs (the test library calls
// quern_test_inside_library_load from its constructor).
int insideModuleList(dl_phdr_info*, size_t, void* inside)
{
    reinterpret_cast<void (*)()>(inside)();
    return 1;
}

void listModulesAnd(void (*inside)()) { dl_iterate_phdr(&insideModuleList, reinterpret_cast<void*>(inside)); }

void (*g_insideLibraryLoad)() = nullptr;

void loadLibraryAnd(void (*inside)())
{
    g_insideLibraryLoad = inside;
    dlopen(QUERN_TEST_LOADER_HOOK_MODULE, RTLD_NOW | RTLD_LOCAL);
}

std::atomic<bool> g_holding { false };

// Says that the lock it runs inside is held, and keeps it for good.
void holdForGood()
{
    g_holding.store(true);
    for (;;)
        pause();
}

// A thread that takes the loader's lock through `take` and never lets it go;
// back once the lock is held.
void holdOnAnotherThread(void (*take)(void (*)()))
{
    std::thread([take] { take(&holdForGood); }).detach();
    while (!g_holding.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace crash_fixture

extern "C" __attribute__((visibility("default"))) void quern_test_inside_library_load()
{
    if (crash_fixture::g_insideLibraryLoad)
        crash_fixture::g_insideLibraryLoad();
}

namespace {

namespace fs = std::filesystem;
using namespace quern::platform;

// The same folder in the test process and its death-test child, one per test.
fs::path dumpFolder()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path folder = fs::path(testing::TempDir()) / (std::string("quern_crash_") + info->name());
    return folder;
}

fs::path freshDumpFolder()
{
    const fs::path folder = dumpFolder();
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::vector<fs::path> dumpsIn(const fs::path& folder)
{
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(folder))
        dumps.push_back(entry.path());
    return dumps;
}

using quern::testing::buildIdOf;
using quern::testing::ListedModule;
using quern::testing::modulesOf;
using quern::testing::outputOf;
using quern::testing::quoted;
using quern::testing::readFile;
using quern::testing::stackLinesOf;

// The reports name the crashed frames as a player's would, from the symbols
// read before the crash: the handler waits for a read under way only so
// long, which a busy machine may outlast.
void installForTest(const fs::path& folder, bool readSymbols = true)
{
    quern::debug::setStackTraceSourceLines(true);
    installCrashHandler();
    if (readSymbols) {
        quern::debug::StackFrame frame;
        crash_fixture::captureHere(&frame, 1);
    }
    setCrashHandlingEnabled(true);
    setCrashInteractive(false);
    ASSERT_TRUE(setDumpDirectory(folder.c_str()));
}

TEST(CrashHandler, NullDereferenceReportsWritesDumpAndExitsWithOne)
{
    const fs::path folder = freshDumpFolder();
    EXPECT_EXIT(
        {
            installForTest(folder);
            crash_fixture::dereferenceNull();
        },
        testing::ExitedWithCode(1),
        "Process crashed, writing mini-dump!\n"
        "EXCEPTION_ACCESS_VIOLATION - Stack trace:\n"
        "0x[0-9a-f]+: crash_fixture::dereferenceNull \\(.*CrashHandlerTest.cpp, line [0-9]+\\)\n");

    const std::vector<fs::path> dumps = dumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    const std::string name = dumps[0].filename().string();
    EXPECT_TRUE(name.starts_with("quern_platform_tests.")) << name;
    EXPECT_TRUE(name.ends_with(".dmp")) << name;
    const std::string report = readFile(dumps[0]);
    EXPECT_NE(report.find("Exception: EXCEPTION_ACCESS_VIOLATION (0xc0000005)"), std::string::npos) << report;
    EXPECT_NE(report.find("Signal: 11"), std::string::npos) << report;
    EXPECT_NE(report.find("Fault address: 0x0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Thread: "), std::string::npos) << report;
    EXPECT_NE(report.find("Stack trace:\n0x"), std::string::npos) << report;
    EXPECT_NE(report.find("crash_fixture::dereferenceNull"), std::string::npos) << report;
}

// The thread of this process whose name is `name`, as its /proc folder; empty
// when there is none.
fs::path threadNamed(const std::string& name)
{
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm = readFile(task.path() / "comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == name)
            return task.path();
    }
    return {};
}

long voluntarySwitches(const fs::path& thread)
{
    std::istringstream status(readFile(thread / "status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:"))
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// The symbol reader started at priming sleeps until a capture asks for the
// symbols, so a program that starts and never captures pays it no wake-ups;
// asked, it reads them and the capture names its frames. A fresh process: in
// this one a reader may have read long ago.
TEST(CrashHandler, TheSymbolReaderSleepsUntilACaptureAsksAndThenReads)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            quern::debug::setStackTraceSourceLines(true);
            quern::debug::primeStackTraces();
            fs::path reader;
            for (int tries = 0; tries < 200 && reader.empty(); ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                reader = threadNamed("stack symbols");
            }
            if (reader.empty()) {
                std::fprintf(stderr, "no reader thread\n");
                std::_Exit(2);
            }
            const long before = voluntarySwitches(reader);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const long after = voluntarySwitches(reader);
            if (before < 0 || after - before > 2) {
                std::fprintf(stderr, "the idle reader woke %ld times\n", after - before);
                std::_Exit(3);
            }
            quern::debug::StackFrame frames[4] = {};
            const unsigned long long count = crash_fixture::captureHere(frames, 4);
            if (count == 0 || std::strstr(frames[0].function, "captureHere") == nullptr
                || std::strstr(frames[0].file, "CrashHandlerTest.cpp") == nullptr) {
                std::fprintf(stderr, "frame 0 of %llu: '%s' in '%s'\n", count, frames[0].function, frames[0].file);
                std::_Exit(4);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(CrashHandler, FaultKindsAreNamedByTheirExceptionCode)
{
    struct Case {
        const char* name;
        void (*fault)();
        const char* expected;
    };
    const Case cases[] = {
        { "divide", [] { crash_fixture::divide(1, 0); }, "EXCEPTION_INT_DIVIDE_BY_ZERO - Stack trace:" },
        { "trap", [] { __builtin_trap(); }, "EXCEPTION_ILLEGAL_INSTRUCTION - Stack trace:" },
        { "breakpoint", [] { raise(SIGTRAP); }, "EXCEPTION_BREAKPOINT - Stack trace:" },
        { "overflow", [] { crash_fixture::recurse(0); }, "EXCEPTION_STACK_OVERFLOW - Stack trace:" },
        { "worker overflow",
            [] {
                std::thread worker([] {
                    installCrashHandlerForThread();
                    crash_fixture::recurse(0);
                });
                worker.join();
            },
            "EXCEPTION_STACK_OVERFLOW - Stack trace:" },
        { "worker fault",
            [] {
                std::thread worker(&crash_fixture::dereferenceNull);
                worker.join();
            },
            "EXCEPTION_ACCESS_VIOLATION - Stack trace:\n0x[0-9a-f]+: crash_fixture::dereferenceNull" },
    };
    const fs::path folder = freshDumpFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                installForTest(folder);
                c.fault();
            },
            testing::ExitedWithCode(1), c.expected);
    }
}

// A crash while the dynamic loader's lock was held hung in the handler: it
// waited for the symbol read, which waited for that lock, held by the crashed
// thread itself (a quit's dlclose the crash interrupted) or by a thread that
// would not let it go before the crashed one went on; the handler's own
// alarm ended the process a minute later, the report cut after its header.
// The read held the capture lock meanwhile, and frames were named through
// the loader too (dladdr, which waits for its load lock). The handler waits
// for none of them: its report is whole, its frames named when the symbols
// were read before the crash.
struct LoaderLockCase {
    const char* when;
    bool readFirst;
    bool sourceLines;
    void (*crash)();
    const char* frame;
};

const char* const kAnyFrame = "0x[0-9a-f]+: ";
const char* const kNamedFrame
    = "0x[0-9a-f]+: crash_fixture::dereferenceNull \\(.*CrashHandlerTest.cpp, line [0-9]+\\)";

void crashWhileAnotherThreadListsTheModules()
{
    crash_fixture::holdOnAnotherThread(&crash_fixture::listModulesAnd);
    crash_fixture::dereferenceNull();
}

void crashWhileAnotherThreadLoadsALibrary()
{
    crash_fixture::holdOnAnotherThread(&crash_fixture::loadLibraryAnd);
    crash_fixture::dereferenceNull();
}

const LoaderLockCase kLoaderLockCases[] = {
    { "another thread lists the modules before the symbols are read", false, true,
        &crashWhileAnotherThreadListsTheModules, kAnyFrame },
    { "another thread lists the modules after the symbols were read", true, true,
        &crashWhileAnotherThreadListsTheModules, kNamedFrame },
    { "the crashed thread lists the modules", false, true,
        [] { crash_fixture::listModulesAnd(&crash_fixture::dereferenceNull); }, kAnyFrame },
    { "another thread loads a library, frames named from the symbol tables", false, false,
        &crashWhileAnotherThreadLoadsALibrary, kAnyFrame },
    { "the crashed thread loads a library", false, true,
        [] { crash_fixture::loadLibraryAnd(&crash_fixture::dereferenceNull); }, kAnyFrame },
};

void PrintTo(const LoaderLockCase& c, std::ostream* out) { *out << c.when; }

class CrashWhileTheLoadersLockIsHeld : public testing::TestWithParam<LoaderLockCase> { };

TEST_P(CrashWhileTheLoadersLockIsHeld, ReportsItsStackWhole)
{
    const LoaderLockCase& c = GetParam();
    const fs::path folder = freshDumpFolder();
    EXPECT_EXIT(
        {
            installForTest(folder, c.readFirst);
            quern::debug::setStackTraceSourceLines(c.sourceLines);
            c.crash();
        },
        testing::ExitedWithCode(1), std::string("EXCEPTION_ACCESS_VIOLATION - Stack trace:\n") + c.frame);
    const std::vector<fs::path> dumps = dumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    const std::string report = readFile(dumps[0]);
    EXPECT_FALSE(stackLinesOf(report).empty()) << report;
}

INSTANTIATE_TEST_SUITE_P(CrashHandlerDeathTest, CrashWhileTheLoadersLockIsHeld, testing::ValuesIn(kLoaderLockCases),
    [](const testing::TestParamInfo<LoaderLockCase>& info) {
        std::string name;
        for (const char* at = info.param.when; *at; ++at)
            if (std::isalnum(static_cast<unsigned char>(*at)))
                name += name.empty() || at[-1] != ' ' ? *at : static_cast<char>(std::toupper(*at));
        return name;
    });

// A crash in the first seconds of a run met a symbol table not read yet; when
// the crashed thread held the dynamic loader's lock the read could not start,
// and every frame came out as a bare address of a program loaded at a random
// address, with nothing in the report to place it. Every frame now has a
// name or its module and offset, the report lists the modules with their
// load addresses and build ids, and addr2line names the crashed function
// from the crashed frame's module and offset.
struct EarlyLoaderCrashCase {
    const char* name;
    const char* when;
    bool sourceLines;
    void (*crash)();
};

const EarlyLoaderCrashCase kEarlyLoaderCrashCases[] = {
    { "ListingModules", "inside the loader's module list", true,
        [] { crash_fixture::listModulesAnd(&crash_fixture::dereferenceNull); } },
    { "LoadingALibrary", "inside a library's constructor, frames named from the symbol tables", false,
        [] { crash_fixture::loadLibraryAnd(&crash_fixture::dereferenceNull); } },
};

void PrintTo(const EarlyLoaderCrashCase& c, std::ostream* out) { *out << c.when; }

class AnEarlyCrashInsideTheLoader : public testing::TestWithParam<EarlyLoaderCrashCase> { };

TEST_P(AnEarlyCrashInsideTheLoader, IsReportedReadably)
{
    const EarlyLoaderCrashCase& c = GetParam();
    const fs::path folder = freshDumpFolder();
    EXPECT_EXIT(
        {
            installForTest(folder, false);
            quern::debug::setStackTraceSourceLines(c.sourceLines);
            c.crash();
        },
        testing::ExitedWithCode(1), "EXCEPTION_ACCESS_VIOLATION - Stack trace:\n0x[0-9a-f]+: [^\n]");
    const std::vector<fs::path> dumps = dumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    const std::string report = readFile(dumps[0]);
    const std::vector<std::string> frames = stackLinesOf(report);
    ASSERT_FALSE(frames.empty()) << report;
    for (const std::string& frame : frames) {
        const std::size_t colon = frame.find(": ");
        EXPECT_TRUE(colon != std::string::npos && colon + 2 < frame.size()) << frame;
    }

    const std::vector<ListedModule> modules = modulesOf(report);
    ASSERT_FALSE(modules.empty()) << report;
    for (const ListedModule& module : modules)
        EXPECT_EQ(module.buildId, buildIdOf(module.path)) << module.path;

    // The first frame is the crashed one: "0x<address>: <module>+0x<offset>".
    // With the lines on, a machine slow enough for the symbol reader's own
    // time to come before the crash has named it instead.
    const std::string& crashed = frames[0];
    const std::size_t plus = crashed.rfind("+0x");
    const std::size_t pathAt = crashed.find(": ") + 2;
    if (plus == std::string::npos && c.sourceLines) {
        EXPECT_NE(crashed.find("crash_fixture::dereferenceNull"), std::string::npos) << report;
        return;
    }
    ASSERT_NE(plus, std::string::npos) << report;
    const std::string path = crashed.substr(pathAt, plus - pathAt);
    const unsigned long long address = std::stoull(crashed.substr(2), nullptr, 16);
    const unsigned long long offset = std::stoull(crashed.substr(plus + 3), nullptr, 16);
    const auto module = std::find_if(
        modules.begin(), modules.end(), [&](const ListedModule& listed) { return listed.path == path; });
    ASSERT_NE(module, modules.end()) << report;
    EXPECT_EQ(address - offset, module->loadAddress) << report;
    std::ostringstream command;
    command << "addr2line -f -e " << quoted(path) << " 0x" << std::hex << offset;
    const std::string named = outputOf(command.str());
    EXPECT_NE(named.substr(0, named.find('\n')).find("dereferenceNull"), std::string::npos)
        << named << report;
}

INSTANTIATE_TEST_SUITE_P(CrashHandlerDeathTest, AnEarlyCrashInsideTheLoader, testing::ValuesIn(kEarlyLoaderCrashCases),
    [](const testing::TestParamInfo<EarlyLoaderCrashCase>& info) { return std::string(info.param.name); });

// The dump lock serialises the reports written outside a crash. The crash
// handler took it too, and a thread that held it (a fatal error's report
// waiting for the symbols, or for a lock the crash left held) kept the
// handler from its report until its alarm ended the process a minute later.
TEST(CrashHandlerDeathTest, ACrashIsReportedWhileAnotherThreadHoldsTheDumpLock)
{
    const fs::path folder = freshDumpFolder();
    EXPECT_EXIT(
        {
            installForTest(folder);
            crash_fixture::holdOnAnotherThread([](void (*inside)()) {
                getCrashDumpState().dumpLock->lock();
                inside();
            });
            crash_fixture::dereferenceNull();
        },
        testing::ExitedWithCode(1), "EXCEPTION_ACCESS_VIOLATION - Stack trace:\n" + std::string(kNamedFrame));
    const std::vector<fs::path> dumps = dumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_FALSE(stackLinesOf(readFile(dumps[0])).empty()) << readFile(dumps[0]);
}

TEST(CrashHandler, DisabledHandlingLeavesTheSystemDefault)
{
    EXPECT_EXIT(
        {
            installCrashHandler();
            setCrashHandlingEnabled(false);
            crash_fixture::dereferenceNull();
        },
        testing::KilledBySignal(SIGSEGV), "");
}

void reportingCallback(quern::u32 code, ExceptionPointers* pointers, bool interactive)
{
    std::fprintf(stderr, "callback %x pointers %s interactive %d\n", code,
        getCrashExceptionPointers() == pointers ? "current" : "other", interactive ? 1 : 0);
}

TEST(CrashHandler, CallbackReplacesTheDumpAndSeesTheCurrentPointers)
{
    const fs::path folder = freshDumpFolder();
    EXPECT_EXIT(
        {
            installForTest(folder);
            setCrashCallback(&reportingCallback);
            crash_fixture::dereferenceNull();
        },
        testing::ExitedWithCode(1), "callback c0000005 pointers current interactive 0\nEXCEPTION_ACCESS_VIOLATION");
    EXPECT_TRUE(dumpsIn(folder).empty());
    EXPECT_EQ(getCrashExceptionPointers(), nullptr);
}

// Says how long the process has left by its alarm, then, when that is the
// quit's two seconds, stays as a handler stuck on a lock the crash left held.
void sayTheLimitAndStay(quern::u32, ExceptionPointers*, bool)
{
    const unsigned left = alarm(0);
    alarm(left);
    std::fprintf(stderr, "limit %u\n", left);
    if (left > 2)
        _exit(9);
    for (;;)
        pause();
}

// A crash during a quit once armed a limit of its own, 60 s, over the quit's
// deadline: a handler stuck there outlived the quit's promise by a minute.
// The quit's deadline stands and ends it; outside a quit, before it or once
// it ended, the handler's own limit stands.
TEST(CrashHandlerDeathTest, ACrashDuringAQuitKeepsTheQuitsDeadline)
{
    enum class Quit { None, UnderWay, Ended };
    struct Case {
        const char* when;
        Quit quit;
        int status;
        const char* said;
    };
    const Case cases[] = {
        { "during a quit", Quit::UnderWay, 1,
            "limit [12]\n(.|\n)*The program did not end within 2 s of its quit: ending it now\n" },
        { "with no quit", Quit::None, 9, "limit 60\n" },
        { "after the quit ended", Quit::Ended, 9, "limit 60\n" },
    };
    const fs::path folder = freshDumpFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        EXPECT_EXIT(
            {
                // Two seconds: the crash comes well before the deadline.
                installTerminationHandlers(2, 0);
                installForTest(folder);
                setCrashCallback(&sayTheLimitAndStay);
                if (c.quit != Quit::None)
                    beginQuit();
                if (c.quit == Quit::Ended)
                    endQuit();
                // Under the thread sanitizer a signal handler runs with every
                // signal held back: the deadline's alarm goes to another
                // thread, of which a game has several.
                std::thread([] {
                    for (;;)
                        pause();
                }).detach();
                crash_fixture::dereferenceNull();
            },
            testing::ExitedWithCode(c.status), c.said);
    }
}

TEST(CrashHandler, ExceptionCodeNames)
{
    struct Case {
        quern::u32 code;
        const char* name;
    };
    const Case cases[] = {
        { 0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT" },
        { 0x80000003, "EXCEPTION_BREAKPOINT" },
        { 0x80000004, "EXCEPTION_SINGLE_STEP" },
        { 0xC0000005, "EXCEPTION_ACCESS_VIOLATION" },
        { 0xC0000006, "EXCEPTION_IN_PAGE_ERROR" },
        { 0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION" },
        { 0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION" },
        { 0xC0000026, "EXCEPTION_INVALID_DISPOSITION" },
        { 0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED" },
        { 0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND" },
        { 0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO" },
        { 0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT" },
        { 0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION" },
        { 0xC0000091, "EXCEPTION_FLT_OVERFLOW" },
        { 0xC0000092, "EXCEPTION_FLT_STACK_CHECK" },
        { 0xC0000093, "EXCEPTION_FLT_UNDERFLOW" },
        { 0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO" },
        { 0xC0000095, "EXCEPTION_INT_OVERFLOW" },
        { 0xC0000096, "EXCEPTION_PRIV_INSTRUCTION" },
        { 0xC00000FD, "EXCEPTION_STACK_OVERFLOW" },
        { 0xC00002B4, "STATUS_FLOAT_MULTIPLE_FAULTS" },
        { 0xC00002B5, "STATUS_FLOAT_MULTIPLE_TRAPS" },
        { 0, "Unknown exception code" },
        { 0xC0000007, "Unknown exception code" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(exceptionCodeName(c.code), c.name) << std::hex << c.code;
}

TEST(CrashHandler, SignalsMapToExceptionCodes)
{
    struct Case {
        int signal;
        int code;
        quern::u32 expected;
    };
    const Case cases[] = {
        { SIGSEGV, SEGV_MAPERR, kExceptionAccessViolation },
        { SIGSEGV, SEGV_ACCERR, kExceptionAccessViolation },
        { SIGBUS, BUS_ADRALN, kExceptionDatatypeMisalignment },
        { SIGBUS, BUS_ADRERR, kExceptionInPageError },
        { SIGILL, ILL_ILLOPC, kExceptionIllegalInstruction },
        { SIGILL, ILL_PRVOPC, kExceptionPrivInstruction },
        { SIGTRAP, TRAP_BRKPT, kExceptionBreakpoint },
        { SIGTRAP, TRAP_TRACE, kExceptionSingleStep },
        { SIGFPE, FPE_INTDIV, kExceptionIntDivideByZero },
        { SIGFPE, FPE_INTOVF, kExceptionIntOverflow },
        { SIGFPE, FPE_FLTDIV, kExceptionFltDivideByZero },
        { SIGFPE, FPE_FLTOVF, kExceptionFltOverflow },
        { SIGFPE, FPE_FLTUND, kExceptionFltUnderflow },
        { SIGFPE, FPE_FLTRES, kExceptionFltInexactResult },
        { SIGFPE, FPE_FLTINV, kExceptionFltInvalidOperation },
        { SIGFPE, FPE_FLTSUB, kExceptionArrayBoundsExceeded },
    };
    for (const Case& c : cases)
        EXPECT_EQ(exceptionCodeFromSignal(c.signal, c.code), c.expected) << c.signal << " " << c.code;
}

TEST(CrashHandler, DumpDirectoryGetsOneFinalSeparator)
{
    struct Case {
        const char* path;
        const char* stored;
    };
    const Case cases[] = {
        { "/tmp/dumps", "/tmp/dumps/" },
        { "/tmp/dumps/", "/tmp/dumps/" },
        { "C:\\dumps\\", "C:\\dumps\\" },
        { "", "" },
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(setDumpDirectory(c.path));
        EXPECT_STREQ(getCrashDumpState().dumpDirectory, c.stored);
    }
    EXPECT_TRUE(setDumpDirectory("/tmp/x"));
    EXPECT_TRUE(setDumpDirectory(nullptr));
    EXPECT_STREQ(getCrashDumpState().dumpDirectory, "");
}

TEST(CrashHandler, DumpDirectoryThatCannotFitIsRefusedAndKeepsThePrevious)
{
    ASSERT_TRUE(setDumpDirectory("/tmp/kept"));
    const std::string needsSeparator(259, 'd');
    EXPECT_FALSE(setDumpDirectory(needsSeparator.c_str()));
    EXPECT_STREQ(getCrashDumpState().dumpDirectory, "/tmp/kept/");
    const std::string fits = std::string(258, 'd') + "/";
    EXPECT_TRUE(setDumpDirectory(fits.c_str()));
    EXPECT_EQ(std::string(getCrashDumpState().dumpDirectory), fits);
    setDumpDirectory(nullptr);
}

TEST(CrashHandler, DumpWithoutCrashRecordsTheCallersStack)
{
    const fs::path folder = freshDumpFolder();
    ASSERT_TRUE(setDumpDirectory(folder.c_str()));
    ASSERT_TRUE(crash_fixture::dumpHere(false));
    const std::vector<fs::path> dumps = dumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].string(), getCrashDumpState().dumpPath);
    const std::string report = readFile(dumps[0]);
    EXPECT_NE(report.find("Exception: none\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Stack trace:\n0x"), std::string::npos) << report;
    const std::size_t stack = report.find("Stack trace:\n");
    EXPECT_NE(report.find("crash_fixture::dumpHere", stack), std::string::npos) << report;
    EXPECT_EQ(report.find("writeMiniDump", stack), std::string::npos) << report;
    setDumpDirectory(nullptr);
}

// A dump's name, "<folder>/quern_platform_tests.<seconds>[.<number>].dmp".
fs::path dumpName(const fs::path& folder, long seconds, unsigned number = 0)
{
    std::string name = "quern_platform_tests." + std::to_string(seconds);
    if (number != 0)
        name += "." + std::to_string(number);
    return folder / (name + ".dmp");
}

// Runs `attempt` with the current second until the dump it makes falls in the
// seconds it prepared for (`now` and the next one): a dump written a second
// later than that shows nothing. True when it did.
bool withinPreparedSeconds(const std::function<bool(long now)>& attempt)
{
    for (int tries = 0; tries < 20; ++tries)
        if (attempt(static_cast<long>(std::time(nullptr))))
            return true;
    return false;
}

// The dump's name is predictable, so whatever stands there was put there by
// someone: it is never opened, followed nor replaced. A link there once had
// the crash report written over the file it points at (a dangling one made
// its file outside), a FIFO held the crashed process for good. The dump takes
// the next name of its second instead, and the obstacle stays as it was.
TEST(CrashHandler, NothingAtTheDumpsNameIsFollowedOpenedOrReplaced)
{
    quern::testing::TemporaryDirectory outside;
    const fs::path victim = outside.path() / "victim.txt";
    const fs::path nothing = outside.path() / "nothing.txt";
    struct Obstacle {
        const char* what;
        std::function<void(const fs::path& at)> make;
        fs::file_type type;
    };
    const Obstacle obstacles[] = {
        { "FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, fs::file_type::fifo },
        { "link to a file outside", [&](const fs::path& at) { fs::create_symlink(victim, at); },
            fs::file_type::symlink },
        { "dangling link", [&](const fs::path& at) { fs::create_symlink(nothing, at); }, fs::file_type::symlink },
        { "folder", [](const fs::path& at) { fs::create_directory(at); }, fs::file_type::directory },
        { "earlier dump", [](const fs::path& at) { std::ofstream(at) << "earlier"; }, fs::file_type::regular },
    };
    for (const Obstacle& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.what);
        std::ofstream(victim) << "outside";
        fs::path expected;
        const bool formed = withinPreparedSeconds([&](long now) {
            const fs::path folder = freshDumpFolder();
            EXPECT_TRUE(setDumpDirectory(folder.c_str()));
            for (long second : { now, now + 1 })
                obstacle.make(dumpName(folder, second));
            EXPECT_TRUE(crash_fixture::dumpHere(false));
            for (long second : { now, now + 1 })
                if (getCrashDumpState().dumpPath == dumpName(folder, second, 1).string())
                    expected = dumpName(folder, second, 1);
            return !expected.empty();
        });
        ASSERT_TRUE(formed) << getCrashDumpState().dumpPath;
        EXPECT_EQ(fs::symlink_status(expected).type(), fs::file_type::regular);
        EXPECT_TRUE(readFile(expected).starts_with("Crash report\n")) << readFile(expected);
        EXPECT_EQ(readFile(victim), "outside");
        EXPECT_FALSE(fs::exists(fs::symlink_status(nothing)));
        const fs::path obstacleAt = expected.parent_path() / (expected.stem().stem().string() + ".dmp");
        EXPECT_EQ(fs::symlink_status(obstacleAt).type(), obstacle.type) << obstacleAt;
        if (obstacle.type == fs::file_type::regular) {
            EXPECT_EQ(readFile(obstacleAt), "earlier");
        }
    }
    setDumpDirectory(nullptr);
}

// A report the disk would not take whole is removed, and the line says why in
// words. The child may write only `limit` bytes to any file (past it a write
// fails with EFBIG, as a full disk's fails with ENOSPC); the crash messages
// go through a pipe, which the limit does not touch, and reach the child's
// standard error once the limit is lifted.
TEST(CrashHandlerDeathTest, ADumpNotWrittenWholeIsRemovedAndTheCauseIsNamed)
{
    const fs::path folder = freshDumpFolder();
    ASSERT_TRUE(setDumpDirectory(folder.c_str()));
    for (const rlim_t limit : { rlim_t { 0 }, rlim_t { 200 } }) {
        SCOPED_TRACE(limit);
        EXPECT_EXIT(
            {
                int messages[2];
                if (::pipe(messages) != 0)
                    _exit(3);
                setCrashMessageDescriptor(messages[1]);
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit files {};
                files.rlim_cur = limit;
                files.rlim_max = RLIM_INFINITY;
                ::setrlimit(RLIMIT_FSIZE, &files);
                const bool written = crash_fixture::dumpHere(false);
                files.rlim_cur = RLIM_INFINITY;
                ::setrlimit(RLIMIT_FSIZE, &files);
                char said[4096];
                const ssize_t length = ::read(messages[0], said, sizeof said);
                if (length > 0 && ::write(STDERR_FILENO, said, static_cast<size_t>(length)) != length)
                    _exit(4);
                _exit(written ? 1 : 0);
            },
            ::testing::ExitedWithCode(0),
            "Failed to save the mini-dump file to '[^']*/quern_platform_tests\\.[0-9.]+dmp': the file would pass the "
            "largest size allowed \\(error 27\\); the part written is removed");
        EXPECT_TRUE(dumpsIn(folder).empty());
    }
    setDumpDirectory(nullptr);
}

// With every name of its second taken the dump is not written, and the crash
// messages say so, naming the first name. A folder's name with an ESC and a
// line end in it shows them escaped: it once reached the terminal raw, with a
// forged second line.
TEST(CrashHandler, WithEveryNameTakenTheDumpIsSkippedWithALine)
{
    const struct {
        std::string name;
        std::string shown;
    } folders[] = {
        { "plain", "plain" },
        { "x\x1b[2J\nCrash report", "x\\x1b[2J\\nCrash report" },
    };
    quern::testing::TemporaryDirectory messages;
    const fs::path messageFile = messages.path() / "messages.txt";
    for (const auto& named : folders) {
        SCOPED_TRACE(named.shown);
        std::string said;
        long second = 0;
        const bool formed = withinPreparedSeconds([&](long now) {
            const fs::path folder = freshDumpFolder() / named.name;
            fs::create_directory(folder);
            EXPECT_TRUE(setDumpDirectory(folder.c_str()));
            for (long planted : { now, now + 1 })
                for (unsigned number = 0; number < kCrashDumpNameTries; ++number)
                    fs::create_directory(dumpName(folder, planted, number));
            const int descriptor = ::open(messageFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            setCrashMessageDescriptor(descriptor);
            const bool written = writeMiniDump(nullptr, false);
            setCrashMessageDescriptor(STDERR_FILENO);
            ::close(descriptor);
            EXPECT_FALSE(written);
            said = readFile(messageFile);
            for (long planted : { now, now + 1 })
                if (said.find(dumpName(dumpFolder() / named.shown, planted).string()) != std::string::npos)
                    second = planted;
            return second != 0;
        });
        ASSERT_TRUE(formed) << said;
        EXPECT_EQ(said,
            "Crash dump not written: '" + dumpName(dumpFolder() / named.shown, second).string() + "' and the "
                + std::to_string(kCrashDumpNameTries - 1) + " names after it are taken\n");
        for (const auto& entry : fs::directory_iterator(dumpFolder() / named.name))
            EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
    setDumpDirectory(nullptr);
}

// Every crash message is written as the log shows a line: its control bytes
// escaped (C0, DEL, C1 in both forms, bytes that are no UTF-8), its own line
// end raw, however long the text and wherever the writer's buffer ends.
TEST(CrashHandler, CrashMessagesShowEveryControlByteEscaped)
{
    std::string lone;
    std::string loneShown;
    for (int i = 0; i < 300; ++i) {
        lone += "\x9b";
        loneShown += "\\x9b";
    }
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        { "/home/p\xC3\xA4/game", "/home/p\xC3\xA4/game" },
        { "a\nb\tc\rd\x7f", "a\\nb\\tc\\rd\\x7f" },
        { "x\x1b]0;PWNED\x07y", "x\\x1b]0;PWNED\\x07y" },
        { "csi\xC2\x9B" "31m lone\x9B" "31m", "csi\\xc2\\x9b31m lone\\x9b31m" },
        { "bad\xC0\xAF\xED\xA0\x80", "bad\\xc0\\xaf\\xed\\xa0\\x80" },
        { std::string(255, 'a') + "\xE2\x82\xAC" + lone, std::string(255, 'a') + "\xE2\x82\xAC" + loneShown },
    };
    quern::testing::TemporaryDirectory messages;
    const fs::path messageFile = messages.path() / "messages.txt";
    for (const auto& c : cases) {
        const int descriptor = ::open(messageFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        setCrashMessageDescriptor(descriptor);
        quern::platform::CrashTextBuffer<1024> text;
        writeCrashMessageLine(text.add(c.text.c_str()));
        setCrashMessageDescriptor(STDERR_FILENO);
        ::close(descriptor);
        EXPECT_EQ(readFile(messageFile), c.shown + "\n");
    }
}

struct Presented {
    std::string text;
    std::string caption;
    quern::u32 type = 0;
    int count = 0;
};
Presented g_presented;
MessageBoxButton g_answer = MessageBoxButton::No;

MessageBoxButton recordingPresenter(const char* text, const char* caption, quern::u32 type)
{
    g_presented.text = text;
    g_presented.caption = caption;
    g_presented.type = type;
    ++g_presented.count;
    return g_answer;
}

class InteractiveDump : public testing::Test {
protected:
    void SetUp() override
    {
        g_presented = {};
        m_previous = setMessageBoxPresenter(&recordingPresenter);
        setCrashQuestion(nullptr);
    }
    void TearDown() override
    {
        setMessageBoxPresenter(m_previous);
        setDumpDirectory(nullptr);
        setCrashQuestion(nullptr);
    }
    MessageBoxPresenter m_previous = nullptr;
};

TEST_F(InteractiveDump, AnsweringNoWritesNothing)
{
    const fs::path folder = freshDumpFolder();
    ASSERT_TRUE(setDumpDirectory(folder.c_str()));
    g_answer = MessageBoxButton::No;
    EXPECT_FALSE(writeMiniDump(nullptr, true));
    EXPECT_TRUE(dumpsIn(folder).empty());
    EXPECT_EQ(g_presented.caption, "Crash dump");
    EXPECT_EQ(g_presented.type, static_cast<quern::u32>(kMessageBoxYesNo));
    EXPECT_TRUE(g_presented.text.starts_with("The application crashed because of an unexpected error:\n\n"
                                             "Would you like to create a mini-dump file?\n\n"
        + folder.string() + "/quern_platform_tests."))
        << g_presented.text;
}

TEST_F(InteractiveDump, AnsweringYesWritesWithTheApplicationsQuestion)
{
    const fs::path folder = freshDumpFolder();
    ASSERT_TRUE(setDumpDirectory(folder.c_str()));
    setCrashQuestion("Send us the dump?");
    g_answer = MessageBoxButton::Yes;
    EXPECT_TRUE(writeMiniDump(nullptr, true));
    EXPECT_EQ(dumpsIn(folder).size(), 1u);
    EXPECT_TRUE(g_presented.text.starts_with("Send us the dump?\n\n" + folder.string())) << g_presented.text;
}

// Every failure leaves its line among the crash messages; only interactive
// mode shows it in a box as well.
TEST_F(InteractiveDump, UncreatableFileIsShownInABoxInInteractiveModeOnly)
{
    const fs::path missing = dumpFolder() / "missing";
    fs::remove_all(dumpFolder());
    ASSERT_TRUE(setDumpDirectory(missing.c_str()));
    quern::testing::TemporaryDirectory messages;
    const fs::path messageFile = messages.path() / "messages.txt";
    const int descriptor = ::open(messageFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    setCrashMessageDescriptor(descriptor);
    g_answer = MessageBoxButton::Yes;
    EXPECT_FALSE(writeMiniDump(nullptr, true));
    EXPECT_EQ(g_presented.count, 2);
    EXPECT_TRUE(g_presented.text.starts_with("Failed to create the mini-dump file '" + missing.string() + "/"))
        << g_presented.text;
    EXPECT_TRUE(g_presented.text.ends_with(".dmp': the folder does not exist (error 2)")) << g_presented.text;
    const std::string shown = g_presented.text;

    g_presented = {};
    EXPECT_FALSE(writeMiniDump(nullptr, false));
    EXPECT_EQ(g_presented.count, 0);
    setCrashMessageDescriptor(STDERR_FILENO);
    ::close(descriptor);
    const std::string said = readFile(messageFile);
    ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_TRUE(said.starts_with(shown + "\n")) << said;
    EXPECT_TRUE(said.substr(said.find('\n') + 1).starts_with("Failed to create the mini-dump file '" + missing.string()))
        << said;
}

} // namespace
