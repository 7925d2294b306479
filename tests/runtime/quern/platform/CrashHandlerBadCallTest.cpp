// A call through a bad pointer (a corrupt function pointer or virtual table,
// a method called on freed memory) goes to an address that is not code. The
// unwinder read the code there to find the frame, and faulted a second time
// where nothing was mapped: the report stopped after its heading and the
// process died of SIGSEGV. A call to 0 ended the walk at the signal, so the
// stack held the handler's frames and not the caller's, and a call into the
// stack was reported as a stack overflow. Each is now reported whole: the
// walk starts at the caller, whose call left its return address on the stack.

#include "quern/debug/StackTrace.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/Thread.h"
#include "support/CrashReports.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace crash_fixture {

using Function = void (*)();

// Calls `target`: out of line, with work after the call, so that it is a
// call (never a jump) whose return address lies in this function.
__attribute__((noinline, no_sanitize_undefined)) void callThrough(Function target)
{
    target();
    asm volatile("" ::: "memory");
}

Function asFunction(const void* address) { return reinterpret_cast<Function>(const_cast<void*>(address)); }

// Where each kind of bad pointer goes.
enum class Target { Null, Unmapped, MinusTwo, Heap, Stack };

__attribute__((noinline)) void callTarget(Target target)
{
    alignas(16) unsigned char onStack[64] = {};
    const void* address = nullptr;
    switch (target) {
    case Target::Null: address = nullptr; break;
    case Target::Unmapped: address = reinterpret_cast<const void*>(0x41414141); break;
    case Target::MinusTwo: address = reinterpret_cast<const void*>(~std::uintptr_t { 1 }); break;
    case Target::Heap: address = std::calloc(1, 64); break;
    case Target::Stack: address = onStack; break;
    }
    callThrough(asFunction(address));
    asm volatile("" ::: "memory");
}

#if defined(__x86_64__)
// Calls the function in %rdi with a frame the unwinder cannot leave: its
// unwind information keeps the caller's frame at %rbp, which it points
// outside the address space first (not merely at an unmapped page: the
// address sanitizer's shadow covers much of the lower half). A walk from
// inside the call faults reading it.
extern "C" void crash_fixture_call_with_broken_frame(Function target);
asm(R"(
    .text
    .p2align 4
    .type crash_fixture_call_with_broken_frame, @function
crash_fixture_call_with_broken_frame:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movabsq $0x4141414141414000, %rbp
    callq *%rdi
    nop
    .cfi_endproc
    .size crash_fixture_call_with_broken_frame, .-crash_fixture_call_with_broken_frame
)");
#endif

} // namespace crash_fixture

namespace {

namespace fs = std::filesystem;
using namespace quern::platform;
using quern::testing::functionOfFrame;
using quern::testing::modulesOf;
using quern::testing::readFile;
using quern::testing::stackLinesOf;

fs::path freshDumpFolder()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("quern_bad_call_") + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    const fs::path folder = fs::path(testing::TempDir()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// With `lines`, frames are named from the symbols read before the crash, as
// a player's are; without, the walk reads no symbols and every frame is its
// module and offset.
void installForTest(const fs::path& folder, bool lines)
{
    quern::debug::setStackTraceSourceLines(lines);
    installCrashHandler();
    if (lines) {
        quern::debug::StackFrame frame;
        quern::debug::captureStackTrace(&frame, 1, 0);
    }
    setCrashHandlingEnabled(true);
    setCrashInteractive(false);
    if (!setDumpDirectory(folder.c_str()))
        std::abort();
}

void runOnAnEngineThread(void (*work)(void*), void* argument)
{
    struct Call {
        void (*work)(void*);
        void* argument;
    } call { work, argument };
    NativeThread thread;
    thread.create(
        [](void* record) -> quern::u32 {
            Call& call = *static_cast<Call*>(record);
            call.work(call.argument);
            return 0;
        },
        &call, "bad call");
    thread.resume();
    thread.join();
}

struct BadCallCase {
    const char* name;
    crash_fixture::Target target;
    const char* address; // as the report gives it; null where it differs by run
};

const BadCallCase kBadCalls[] = {
    { "Null", crash_fixture::Target::Null, "0x0" },
    { "Unmapped", crash_fixture::Target::Unmapped, "0x41414141" },
    { "MinusTwo", crash_fixture::Target::MinusTwo, "0xfffffffffffffffe" },
    { "Heap", crash_fixture::Target::Heap, nullptr },
    { "Stack", crash_fixture::Target::Stack, nullptr },
};

struct Where {
    const char* name;
    bool engineThread;
};
const Where kWheres[] = { { "MainThread", false }, { "EngineThread", true } };

using BadCallParam = std::tuple<BadCallCase, Where, bool>;

class ACallThroughABadPointer : public testing::TestWithParam<BadCallParam> { };

TEST_P(ACallThroughABadPointer, IsReportedWholeWithItsCaller)
{
    const auto& [bad, where, lines] = GetParam();
    const fs::path folder = freshDumpFolder();
    const std::string said = "Process crashed, writing mini-dump!\n"
                             "Not code: a call or jump went to 0x[0-9a-f]+; the stack starts at its caller\n"
                             "EXCEPTION_ACCESS_VIOLATION - Stack trace:\n0x[0-9a-f]+: [^\n]+\n";
    EXPECT_EXIT(
        {
            installForTest(folder, lines);
            static crash_fixture::Target target;
            target = bad.target;
            if (where.engineThread)
                runOnAnEngineThread([](void*) { crash_fixture::callTarget(target); }, nullptr);
            else
                crash_fixture::callTarget(target);
        },
        testing::ExitedWithCode(1), said);

    const std::vector<fs::path> dumps = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path());
        return found;
    }();
    ASSERT_EQ(dumps.size(), 1u);
    const std::string report = readFile(dumps[0]);
    EXPECT_NE(report.find("Exception: EXCEPTION_ACCESS_VIOLATION (0xc0000005)\n"), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("Not code: a call or jump went to ") + (bad.address ? bad.address : "0x")),
        std::string::npos)
        << report;
    if (bad.address) {
        EXPECT_NE(report.find(std::string("Instruction address: ") + bad.address + "\n"), std::string::npos) << report;
    }
    const std::vector<std::string> frames = stackLinesOf(report);
    ASSERT_FALSE(frames.empty()) << report;
    const auto modules = modulesOf(report);
    ASSERT_FALSE(modules.empty()) << report;
    EXPECT_NE(functionOfFrame(frames[0], modules).find("crash_fixture::callThrough"), std::string::npos)
        << frames[0] << "\n" << report;
    for (const std::string& frame : frames)
        EXPECT_FALSE(frame.starts_with("0xffffffffffffffff")) << report;
}

INSTANTIATE_TEST_SUITE_P(CrashHandlerDeathTest, ACallThroughABadPointer,
    testing::Combine(testing::ValuesIn(kBadCalls), testing::ValuesIn(kWheres), testing::Bool()),
    [](const testing::TestParamInfo<BadCallParam>& info) {
        return std::string(std::get<0>(info.param).name) + "On" + std::get<1>(info.param).name
            + (std::get<2>(info.param) ? "NamedBySymbol" : "NamedByModuleAndOffset");
    });

#if defined(__x86_64__)
// Where the walk itself faults (a frame whose unwind information points into
// nothing), the report keeps what it has: the frames found before, the
// modules, and the handler's own exit status rather than a second SIGSEGV;
// with the symbols read or not.
class AFaultInTheStackWalk : public testing::TestWithParam<bool> { };

TEST_P(AFaultInTheStackWalk, KeepsTheReportWhole)
{
    const bool lines = GetParam();
    const fs::path folder = freshDumpFolder();
    EXPECT_EXIT(
        {
            installForTest(folder, lines);
            crash_fixture::crash_fixture_call_with_broken_frame(nullptr);
        },
        testing::ExitedWithCode(1),
        "Not code: a call or jump went to 0x0; the stack starts at its caller\n"
        "The stack walk faulted: the frames it found before follow\n"
        "EXCEPTION_ACCESS_VIOLATION - Stack trace:\n0x[0-9a-f]+: [^\n]+\n");
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(folder))
        dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u);
    const std::string report = readFile(dumps[0]);
    EXPECT_NE(report.find("The stack walk faulted"), std::string::npos) << report;
    const std::vector<std::string> frames = stackLinesOf(report);
    ASSERT_FALSE(frames.empty()) << report;
    EXPECT_NE(functionOfFrame(frames[0], modulesOf(report)).find("crash_fixture_call_with_broken_frame"),
        std::string::npos)
        << report;
}

INSTANTIATE_TEST_SUITE_P(CrashHandlerDeathTest, AFaultInTheStackWalk, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) {
        return std::string(info.param ? "NamedBySymbol" : "NamedByModuleAndOffset");
    });
#endif

} // namespace
