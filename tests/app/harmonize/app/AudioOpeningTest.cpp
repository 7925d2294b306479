#include "harmonize/app/AudioOpening.h"
#include "harmonize/Startup.h"

#include "quern/debug/Log.h"
#include "quern/debug/Logger.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/ErrorReporting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <thread>

namespace {

// Set by the main thread once it has logged its own line: the open waits for
// it, so that the main thread's line is written while the open still runs.
std::atomic<bool> g_mainLogged { false };

void waitForTheMainLine()
{
    while (!g_mainLogged.load(std::memory_order_acquire))
        std::this_thread::yield();
}

const char* openThatLogs()
{
    QUERN_LOG(3) << "open: trying" << std::endl;
    waitForTheMainLine();
    QUERN_LOG(3) << "open: opened" << std::endl;
    return nullptr;
}

const char* openThatFails()
{
    QUERN_LOG(3) << "open: trying" << std::endl;
    waitForTheMainLine();
    return "No audio back end found";
}

// Level 3 into standard error, which a death test reads.
void logToStandardError()
{
    quern::debug::getLogger()->buffer().removeSink(std::cout.rdbuf(), 3);
    quern::debug::getLogger()->buffer().addSink(std::cerr.rdbuf(), 3);
}

// What the game's fatal hook does first, then the message.
void fatalHook(const char* message, const char*, quern::u32)
{
    harmonize::settleAudioOpenForFatal();
    QUERN_LOG(1) << message << std::endl;
}

// The log reads as if the main thread had opened the device itself: the
// open's lines, then what the main thread logged while it ran.
TEST(AudioOpeningDeathTest, TheOpensLinesComeBeforeWhatTheMainThreadLoggedMeanwhile)
{
    EXPECT_EXIT(
        {
            logToStandardError();
            g_mainLogged = false;
            harmonize::beginAudioOpen(&openThatLogs);
            QUERN_LOG(3) << "main: window made" << std::endl;
            g_mainLogged = true;
            harmonize::finishAudioOpen();
            QUERN_LOG(3) << "main: worlds made" << std::endl;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "open: trying\n.*open: opened\n.*main: window made\n.*main: worlds made\n");
}

// A failed open stays fatal with its own text, on the main thread, after the
// open's lines.
TEST(AudioOpeningDeathTest, AFailedOpenIsFatalWhenJoined)
{
    EXPECT_DEATH(
        {
            logToStandardError();
            g_mainLogged = false;
            harmonize::beginAudioOpen(&openThatFails);
            QUERN_LOG(3) << "main: window made" << std::endl;
            g_mainLogged = true;
            harmonize::finishAudioOpen();
            QUERN_LOG(3) << "main: worlds made" << std::endl;
        },
        "open: trying\n.*main: window made\n.*No audio back end found");
}

// A fatal error on the main thread while the open runs loses neither
// thread's lines, and they keep the order in which they were logged.
TEST(AudioOpeningDeathTest, AFatalErrorWhileTheOpenRunsWritesTheHeldLinesFirst)
{
    EXPECT_DEATH(
        {
            logToStandardError();
            quern::debug::setFatalErrorCallback(&fatalHook);
            g_mainLogged = false;
            harmonize::beginAudioOpen(&openThatLogs);
            QUERN_LOG(3) << "main: window made" << std::endl;
            g_mainLogged = true;
            QUERN_FATAL("Failed to create display");
        },
        "open: trying\n.*open: opened\n.*main: window made\n.*Failed to create display");
}

// Set by the open once its first line is logged; never by anyone else.
std::atomic<bool> g_openLogged { false };
std::atomic<bool> g_never { false };

// A driver that hangs: the crash comes from the main thread meanwhile.
const char* openThatHangs()
{
    QUERN_LOG(3) << "open: trying" << std::endl;
    g_openLogged = true;
    while (!g_never.load(std::memory_order_acquire))
        std::this_thread::yield();
    return nullptr;
}

// A driver that traps while the main thread waits for it.
const char* openThatTraps()
{
    QUERN_LOG(3) << "open: trying" << std::endl;
    waitForTheMainLine();
    std::raise(SIGFPE);
    return nullptr;
}

// The game's crash handling, its report going to a folder of the build's.
void handleCrashesLikeTheGame()
{
    // Death tests run in a new process of this program: the folder has a fixed name.
    const std::filesystem::path folder = QUERN_TEST_BINARY_DIR "/audio-open-crash";
    std::filesystem::create_directories(folder);
    quern::platform::installCrashHandler();
    quern::platform::setCrashInteractive(false);
    quern::platform::setDumpDirectory(folder.c_str());
    quern::platform::setCrashCallback(&harmonize::onCrash);
    quern::platform::setCrashHandlingEnabled(true);
}

// A crash while the open runs, on either thread, writes what both threads
// held, in the fatal path's order, before the crash report.
TEST(AudioOpeningDeathTest, ACrashWhileTheOpenRunsWritesTheHeldLinesBeforeItsReport)
{
    struct Case {
        const char* name;
        void (*run)();
        const char* report;
    };
    const Case cases[] = {
        { "main thread faults while the open hangs",
            [] {
                harmonize::beginAudioOpen(&openThatHangs);
                while (!g_openLogged.load(std::memory_order_acquire))
                    std::this_thread::yield();
                QUERN_LOG(3) << "main: window made" << std::endl;
                std::raise(SIGSEGV);
            },
            "EXCEPTION_ACCESS_VIOLATION - Stack trace:" },
        { "open traps while the main thread waits",
            [] {
                harmonize::beginAudioOpen(&openThatTraps);
                QUERN_LOG(3) << "main: window made" << std::endl;
                g_mainLogged = true;
                harmonize::finishAudioOpen();
            },
            "STATUS_FLOAT_MULTIPLE_TRAPS - Stack trace:" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                logToStandardError();
                handleCrashesLikeTheGame();
                c.run();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), std::string("Process crashed.*\n.*open: trying\n.*main: window made\n.*") + c.report);
    }
}

} // namespace
