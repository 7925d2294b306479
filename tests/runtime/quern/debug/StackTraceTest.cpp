#include "quern/debug/StackTrace.h"

#include "runtime/quern/platform/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Named (not anonymous) so the expected function names stay short.
namespace stack_fixture {

struct Capture {
    quern::debug::StackFrame frames[quern::debug::StackTrace::kMaxFrames];
    quern::u64 count = 0;
};

__attribute__((noinline)) void innermost(Capture& capture, int skip)
{
    capture.count = quern::debug::captureStackTrace(capture.frames, quern::debug::StackTrace::kMaxFrames, skip);
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void middle(Capture& capture, int skip)
{
    innermost(capture, skip);
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void outer(Capture& capture, int skip)
{
    middle(capture, skip);
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) quern::u64 captureSite(quern::debug::StackTrace& trace, const char* function)
{
    const quern::u64 count = trace.capture(function, "source/runtime/quern/io/File.cpp", 77);
    asm volatile("" ::: "memory");
    return count;
}

__attribute__((noinline)) std::string printHere()
{
    std::ostringstream out;
    quern::debug::printStackTrace(out);
    asm volatile("" ::: "memory");
    return out.str();
}

} // namespace stack_fixture

namespace {

using quern::debug::StackFrame;

bool endsWith(const char* text, const char* suffix)
{
    const std::size_t a = std::strlen(text), b = std::strlen(suffix);
    return a >= b && std::strcmp(text + a - b, suffix) == 0;
}

TEST(StackTrace, CaptureWithNoRoomStoresNothing)
{
    StackFrame frame{};
    EXPECT_EQ(quern::debug::captureStackTrace(&frame, 0, 0), 0u);
}

TEST(StackTrace, CaptureNamesCallersWithFileAndLineInOrder)
{
    stack_fixture::Capture capture;
    stack_fixture::outer(capture, 0);
    ASSERT_GE(capture.count, 3u);
    const char* expected[] = {"stack_fixture::innermost", "stack_fixture::middle", "stack_fixture::outer"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(capture.frames[i].function, expected[i]);
        EXPECT_NE(capture.frames[i].address, 0u);
        EXPECT_TRUE(endsWith(capture.frames[i].file, "StackTraceTest.cpp")) << capture.frames[i].file;
        EXPECT_GT(capture.frames[i].line, 0);
    }
}

TEST(StackTrace, SkipPassesOverTheInnerFrames)
{
    stack_fixture::Capture capture;
    stack_fixture::outer(capture, 2);
    ASSERT_GE(capture.count, 1u);
    EXPECT_STREQ(capture.frames[0].function, "stack_fixture::outer");
}

TEST(StackTrace, WalkEndsBeforeMainAndDoesNotStoreIt)
{
    stack_fixture::Capture capture;
    stack_fixture::outer(capture, 0);
    ASSERT_LT(capture.count, quern::debug::StackTrace::kMaxFrames);
    for (quern::u64 i = 0; i < capture.count; ++i)
        EXPECT_STRNE(capture.frames[i].function, "main");
    // The test program's main calls RUN_ALL_TESTS; it is the last frame kept.
    // Member functions carry their class, as the symbol table names them.
    bool sawTestBody = false;
    for (quern::u64 i = 0; i < capture.count; ++i)
        sawTestBody |= std::strcmp(capture.frames[i].function, "(anonymous namespace)::StackTrace_WalkEndsBeforeMainAndDoesNotStoreIt_Test::TestBody") == 0;
    EXPECT_TRUE(sawTestBody) << [&] { std::ostringstream o; for (quern::u64 i = 0; i < capture.count; ++i) o << capture.frames[i] << "\n"; return o.str(); }();
    EXPECT_STREQ(capture.frames[capture.count - 1].function, "RUN_ALL_TESTS");
}

// A thread's walk ends at its start, whose return address is 0: the end of
// the walk, which was stored as a frame at 0 - 1 (0xffffffffffffffff, no
// name, no module). Both walkers: from the debug information and the floor.
TEST(StackTrace, AThreadsWalkEndsAtItsStartWithNoFrameForTheEnd)
{
    for (const bool lines : {true, false}) {
        SCOPED_TRACE(lines ? "debug information" : "the floor");
        quern::debug::setStackTraceSourceLines(lines);
        stack_fixture::Capture capture;
        std::thread([&] { stack_fixture::outer(capture, 0); }).join();
        ASSERT_GE(capture.count, 3u);
        ASSERT_LT(capture.count, quern::debug::StackTrace::kMaxFrames);
        EXPECT_STREQ(capture.frames[0].function, "stack_fixture::innermost");
        for (quern::u64 i = 0; i < capture.count; ++i) {
            EXPECT_NE(capture.frames[i].address, 0u) << capture.frames[i];
            EXPECT_NE(capture.frames[i].address, ~quern::u64 { 0 }) << capture.frames[i];
        }
    }
    quern::debug::setStackTraceSourceLines(true);
}

TEST(StackTrace, CaptureWithSiteMakesFrameZeroFromTheSourcePosition)
{
    quern::debug::StackTrace trace{};
    const quern::u64 count = stack_fixture::captureSite(trace, "quern::io::openFile");
    EXPECT_EQ(count, trace.count);
    ASSERT_GE(count, 2u);
    EXPECT_EQ(trace.frames[0].address, 0u);
    EXPECT_EQ(trace.frames[0].line, 77);
    EXPECT_STREQ(trace.frames[0].function, "quern::io::openFile");
    EXPECT_STREQ(trace.frames[0].file, "source/runtime/quern/io/File.cpp");
    // The captured part starts at the function that asked for the trace.
    EXPECT_STREQ(trace.frames[1].function, "stack_fixture::captureSite");
}

TEST(StackTrace, SiteTextIsCutTo127Characters)
{
    const std::string longName(300, 'f');
    quern::debug::StackTrace trace{};
    stack_fixture::captureSite(trace, longName.c_str());
    EXPECT_EQ(std::strlen(trace.frames[0].function), 127u);
}

TEST(StackTrace, FramePrinting)
{
    struct Case {
        StackFrame frame;
        const char* text;
    };
    const Case cases[] = {
        {{0x1234, 0, "", ""}, "0x1234: "},
        {{0, 12, "quern::f", "a.cpp"}, "quern::f (a.cpp, line 12)"},
        {{0, 0, "quern::f", "a.cpp"}, "quern::f (a.cpp)"},
        {{0x10, 3, "g", ""}, "0x10: g"},
        {{0x10, 3, "g", "b.cpp"}, "0x10: g (b.cpp, line 3)"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        out << c.frame;
        EXPECT_EQ(out.str(), c.text);
    }
}

TEST(StackTrace, PrintStartsAtTheCallerOneFrameALine)
{
    const std::string text = stack_fixture::printHere();
    const std::string firstLine = text.substr(0, text.find('\n'));
    EXPECT_NE(firstLine.find(": stack_fixture::printHere ("), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(StackTrace, QualifiedFunctionNameDropsReturnTypeAndParameters)
{
    struct Case {
        const char* signature;
        const char* name;
    };
    const Case cases[] = {
        {"void quern::io::openFile(const char*)", "quern::io::openFile"},
        {"virtual quern::u64 quern::FileSource::implRead(quern::u8*, quern::u64)", "quern::FileSource::implRead"},
        {"int main()", "main"},
        {"main", "main"},
        {"(anonymous namespace)::helper(int)", "(anonymous namespace)::helper"},
        {"std::pair<int, int> quern::make(int) [with T = int]", "quern::make"},
        {"bool quern::operator<(const A&, const A&)", "quern::operator<"},
        {"quern::A::operator bool() const", "quern::A::operator bool"},
        {"quern::run()::<lambda(int)>", "quern::run()::<lambda(int)>"},
        {"std::string quern::name[abi:cxx11](int)", "quern::name"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[128];
        quern::debug::qualifiedFunctionName(c.signature, out, sizeof out);
        EXPECT_STREQ(out, c.name) << c.signature;
    }
    char small[6];
    quern::debug::qualifiedFunctionName("void quern::f()", small, sizeof small);
    EXPECT_STREQ(small, "quern");
}

} // namespace

namespace {

TEST(StackTrace, MangledNamesAreReadWithoutTheHeap)
{
    struct Case {
        const char* symbol;
        const char* name; // null: not covered, the caller keeps the symbol
    };
    const Case cases[] = {
        {"_ZN5quern2io8openFileEPKc", "quern::io::openFile"},
        {"_Z6divideii", "divide"},
        {"_ZN12_GLOBAL__N_16helperEv", "(anonymous namespace)::helper"},
        {"_ZN5quern3FooC2Ev", "quern::Foo::Foo"},
        {"_ZN5quern3FooD0Ev", "quern::Foo::~Foo"},
        {"_ZNK5quern3Foo3getEv", "quern::Foo::get"},
        {"_ZN5quern3FooIiE3barEv", "quern::Foo<...>::bar"},
        {"_ZN5quern3FooINS_3BarEEC2Ev", "quern::Foo<...>::Foo"},
        {"_ZNSt6vectorIiSaIiEE9push_backERKi", "std::vector<...>::push_back"},
        {"_ZN5quernlsERSoRKNS_4NameE", "quern::operator<<"},
        {"_ZN5quern4nameB5cxx11Ei", "quern::name"},
        {"_ZZN5quern3runEvENKUliE_clEi", "quern::run::{lambda}::operator()"},
        {"_ZZN5quern3runEvE5count", "quern::run::count"},
        {"_ZN5quern2io4File4readEv", "quern::io::File::read"},
        {"_ZN5quern2io4FileC1ES1_", "quern::io::File::File"},
        {"_ZN7testing8internalL14DeathTestAbortEv", "testing::internal::DeathTestAbort"},
        {"_ZN5quern2io4File4readEv.cold", "quern::io::File::read"},
        {"_ZnwmRKSt9nothrow_t", "operator new"},
        {"_ZNK5quern1AcvbEv", nullptr},
        {"_ZN5quern1fIiEEvT_", "quern::f<...>"},
        {"main", nullptr},
        {"_ZN5quern", nullptr},
        {"_ZN99quernE", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        char out[128] = "untouched";
        const bool read = quern::debug::readMangledName(c.symbol, out, sizeof out);
        EXPECT_EQ(read, c.name != nullptr) << c.symbol;
        EXPECT_STREQ(out, c.name ? c.name : "") << c.symbol;
    }
    char small[8];
    EXPECT_TRUE(quern::debug::readMangledName("_ZN5quern2io8openFileEPKc", small, sizeof small));
    EXPECT_STREQ(small, "quern::"); // cut to the field, as frame names are
}

} // namespace

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The name a blocked open call was given, at `address` in this process: it
// stays put while the call blocks. Read through the process's memory file,
// not dereferenced, since the other thread wrote it without telling this one.
std::string openingName(quern::u64 address, size_t size)
{
    std::string name(size + 1, '\0');
    const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0)
        return {};
    const ssize_t got = pread(memory, name.data(), name.size(), static_cast<off_t>(address));
    close(memory);
    if (got <= 0)
        return {};
    name.resize(std::strlen(name.c_str()));
    return name;
}

// Whether the thread reading the stack symbols is blocked opening `path`
// (the kernel shows a blocked thread's system call and its arguments).
bool symbolReaderIsOpening(const std::string& path)
{
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", error)) {
        if (readText(task.path() / "comm") != "stack symbols\n")
            continue;
        std::istringstream call(readText(task.path() / "syscall"));
        std::string number, first, second;
        call >> number >> first >> second;
        std::string nameAddress;
        if (number == std::to_string(SYS_openat))
            nameAddress = second;
#ifdef SYS_open
        if (number == std::to_string(SYS_open))
            nameAddress = first;
#endif
        if (!nameAddress.empty() && openingName(std::strtoull(nameAddress.c_str(), nullptr, 0), path.size()) == path)
            return true;
    }
    return false;
}

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    std::_Exit(1);
}

// Loads copies of a library, turns the first one's file into a FIFO and lets
// the symbol reader start: it reads every module's file, and opening that one
// blocks until something writes to the FIFO. While it is held there, this
// thread unloads and reloads the other copies, as a quitting game unloads its
// display libraries; then it lets the read go on and checks what it gave. The
// other copies' paths end at each of the eight places a name's terminating
// zero can take in a word, since the thread sanitizer keeps one record per
// word and tells the words of a name apart.
void unloadLibrariesWhileSymbolsAreRead()
{
    // Only against a hang: a read that keeps the loader's lock leaves the
    // dlclose below waiting for ever.
    alarm(120);
    quern::debug::setStackTraceSourceLines(true);
    bool namedOwnFrame = false;
    {
        quern::testing::TemporaryDirectory folder;
        const std::string held = folder / "libheld.so";
        fs::copy_file(QUERN_TEST_LOADABLE_MODULE, held);
        void* heldModule = dlopen(held.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!heldModule)
            fail("the test library did not load");
        std::vector<std::string> unloaded;
        std::vector<void*> unloadedModules;
        for (std::string name = "libunloaded"; unloaded.size() < 8; name += 'x') {
            unloaded.push_back(folder / (name + ".so").c_str());
            fs::copy_file(QUERN_TEST_LOADABLE_MODULE, unloaded.back());
            unloadedModules.push_back(dlopen(unloaded.back().c_str(), RTLD_NOW | RTLD_LOCAL));
            if (!unloadedModules.back())
                fail("the test library did not load");
        }
        if (unlink(held.c_str()) != 0 || mkfifo(held.c_str(), 0600) != 0)
            fail("the loaded library's file could not be replaced by a FIFO");

        quern::debug::primeStackTraces();
        std::atomic<bool> captured{false};
        stack_fixture::Capture capture;
        std::thread capturing([&] {
            stack_fixture::outer(capture, 0);
            captured.store(true);
        });
        while (!symbolReaderIsOpening(held)) {
            if (captured.load())
                fail("the symbol read ended without opening the loaded library's file");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

        // Said before the step that hangs when the read keeps the loader's lock.
        std::fprintf(stderr, "The read is held at a library's file; unloading another library\n");
        for (void* module : unloadedModules)
            if (dlclose(module) != 0)
                fail("dlclose failed");
        for (const std::string& path : unloaded) {
            void* reloaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!reloaded || !dlsym(reloaded, "quern_test_loadable_module_answer"))
                fail("the library did not load again");
            dlclose(reloaded);
        }

        // The reader finds a FIFO with nothing in it, not a library, and goes on.
        const int writer = open(held.c_str(), O_WRONLY);
        if (writer >= 0)
            close(writer);
        capturing.join();
        namedOwnFrame = capture.count >= 1 && std::strcmp(capture.frames[0].function, "stack_fixture::innermost") == 0
            && endsWith(capture.frames[0].file, "StackTraceTest.cpp") && capture.frames[0].line > 0;
    }
    if (!namedOwnFrame)
        fail("the capture after the read lacks the function, file or line of its own frame");
    std::exit(0);
}

TEST(StackTrace, SymbolReadDoesNotHoldOffLibraryLoadingOrUnloading)
{
    EXPECT_EXIT(unloadLibrariesWhileSymbolsAreRead(), testing::ExitedWithCode(0), "");
}

} // namespace
