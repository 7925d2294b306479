// Shared entry point of every test program: the process allocators exist for the
// whole run, as they do in the game, and death tests re-execute the binary so
// they are safe beside threads.

#include "quern/debug/StackTrace.h"
#include "quern/memory/DefaultAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

namespace {

// An X server resets when its last client leaves, and a case that connects
// while it resets fails to connect: a program run whole on one server (one
// case closes its windows, the next opens its own) holds a connection of its
// own from start to end, so the server never resets under its cases. Taken
// through the loader, so that programs that draw nothing need not link the
// X library; never closed (the process's end closes it).
void holdTheXServer()
{
    if (!std::getenv("DISPLAY"))
        return;
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    using OpenDisplay = void* (*)(const char*);
    if (const auto open = reinterpret_cast<OpenDisplay>(dlsym(library, "XOpenDisplay"))) {
        static void* const held = open(nullptr);
        (void)held;
    }
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test's child lives for one statement, its parent's connection
    // around it.
    if (GTEST_FLAG_GET(internal_run_death_test).empty())
        holdTheXServer();
    // A death test's child is a fresh process that runs one statement and
    // dies. Naming its stack by source line would read the debug information
    // of the program and of every library it loaded, most of the child's run,
    // for lines that no death test matches: it names frames from the symbol
    // tables instead. A test that checks the lines turns them back on in its
    // statement.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty())
        quern::debug::setStackTraceSourceLines(false);
    quern::memory::initDefaultAllocators(quern::memory::AllocatorConfig{});
    const int result = RUN_ALL_TESTS();
    quern::memory::shutdownDefaultAllocators();
    return result;
}
