/*
 * Exercises what the game does as it starts and stops: error traps, crash reports, the user
 * folder, level heaps, the search for the asset database and the two passes over the command line.
 * Most tests set options through Settings, call the start-up function concerned and then read back
 * its state or captured log. Settings, allocators, the log and the user folder are process-wide,
 * so tests either run the code in a death test's child process or put back what they changed
 * before they end. Code that is meant to abort, trap or exit runs in such a child, and its exit
 * code or signal carries the result.
 */
#include "harmonize/Startup.h"
#include "SettingsScope.h"
#include "harmonize/RunGame.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/debug/DebugOverlayState.h"
#include "harmonize/display/DisplaySettings.h"
#include "harmonize/input/InputReplayFiles.h"

#include "quern/debug/Logger.h"
#include "quern/debug/StackTrace.h"
#include "quern/graphics/DisplayMode.h"
#include "quern/graphics/NullDisplay.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/input/InputReplay.h"
#include "quern/memory/Allocator.h"
#include "quern/memory/CrtAllocator.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/memory/FallbackAllocator.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/MessageBox.h"
#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/FloatingPointTrap.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

// Volatile, so that the compiler can neither work out the division beforehand nor drop it as
// unused: it has to happen at run time, after the traps are set.
volatile float g_zero = 0.0f;
volatile float g_result = 0.0f;

TEST(StartupDeathTest, FloatExceptionsOrTestModeTurnTheTrapsOn)
{
    struct Case {
        const char* option;
        bool traps;
    };
    // "headless" is the control case: an option that has nothing to do with errors must leave the
    // division untrapped.
    for (const Case& c : { Case { "floatExceptions", true }, Case { "test", true }, Case { "headless", false } }) {
        const auto body = [&] {
            Settings::setFromCommandLine(c.option, nullptr);
            applyErrorSettings();
            g_result = 1.0f / g_zero;
            // Reached only when the division did not trap, so exit code 0 means "no trap". _Exit
            // also skips static destructors and atexit handlers, which could otherwise change how
            // the child ends.
            std::_Exit(0);
        };
        if (c.traps)
            EXPECT_FLOATING_POINT_TRAP(body()) << c.option;
        else
            EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "") << c.option;
    }
}

// A message box that ends the process with its own code, so a test sees whether
// it was shown.
quern::platform::MessageBoxButton exitFromMessageBox(const char*, const char*, quern::u32) { std::_Exit(7); }

// The fatal path writes the log and a crash report into the user folder.
void keepDumpsInTheBuildFolder()
{
    // A fixed folder, not a temporary one, because the parent reads the log there after the child
    // has died. create_directories accepts a folder that already exists.
    const std::string folder = QUERN_TEST_BINARY_DIR "/dumps";
    fs::create_directories(folder);
    Settings::setFromCommandLine("userFilePath", folder.c_str());
    initUserStorage();
}

// The way the child ends tells the two paths apart. Had the worker's error shown a message box,
// the presenter would have ended the child with code 7 and not SIGABRT; on the main thread, code 7
// is what is wanted.
TEST(StartupDeathTest, AFatalErrorOnAWorkerThreadShowsNoDialogButLogsAndAborts)
{
    const fs::path log = QUERN_TEST_BINARY_DIR "/dumps/harmonizelog.txt";
    // A log left by an earlier run would satisfy the search below even if this run wrote nothing.
    // Removing a file that does not exist is no error.
    fs::remove(log);
    EXPECT_EXIT(
        {
            installErrorHandlers();
            keepDumpsInTheBuildFolder();
            quern::debug::Logger::attachStream(*new std::ostringstream());
            quern::platform::setMessageBoxPresenter(exitFromMessageBox);
            std::thread([] { QUERN_FATAL("worker failed"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "worker failed");
    // Read in the parent once the child is dead, so the text is found only if it reached the file
    // before the abort.
    std::ifstream saved(log);
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_NE(text.str().find("worker failed"), std::string::npos) << text.str();
    EXPECT_EXIT(
        {
            installErrorHandlers();
            keepDumpsInTheBuildFolder();
            quern::platform::setMessageBoxPresenter(exitFromMessageBox);
            QUERN_FATAL("main failed");
        },
        ::testing::ExitedWithCode(7), "main failed");
}

// Checks the dump type before and after the settings change: 0 after prepareCrashReports alone,
// the full type once retail is 0 and the user storage has been set up. The state is read after
// shutdownUserStorage, so it has to outlast the storage. The directory is expected with a slash at
// its end.
TEST(Startup, CrashReportsFollowTheRetailAndUserFolderSettings)
{
    SettingsScope settings;
    quern::testing::TemporaryDirectory folder;
    quern::platform::setCrashHandlingEnabled(false); // settings only, no report
    prepareCrashReports();
    EXPECT_EQ(quern::platform::getCrashDumpState().dumpType, 0u);
    Settings::setFromCommandLine("retail", "0");
    Settings::setFromCommandLine("userFilePath", folder.path().c_str());
    initUserStorage();
    shutdownUserStorage();
    EXPECT_EQ(quern::platform::getCrashDumpState().dumpType, kFullDumpType);
    EXPECT_EQ(std::string(quern::platform::getCrashDumpState().dumpDirectory), folder.path().string() + "/");
}

// Another running game: util-linux's flock(1) holds the folder with the lock
// a game takes until the test lets it go.
class OtherGameOnTheFolder {
public:
    // Returns only once the lock is held: the shell that flock starts prints "held" after the lock
    // is taken, and the constructor waits for those bytes. A test can therefore start its own game
    // straight away without a race.
    explicit OtherGameOnTheFolder(const fs::path& folder)
    {
        // Both pipes are named from the child's side: it reads input[0] and writes output[1]. The
        // copies dup2 makes do not inherit close-on-exec, so they survive execl while the original
        // ends close.
        int input[2];
        int output[2];
        // Close-on-exec: only the child's standard input and output are ends
        // of them, so closing the parent's end ends its input.
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::execl("/usr/bin/flock", "flock", "--exclusive", folder.c_str(), "sh", "-c", "echo held && exec cat",
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        // The parent's write end is the only one left once the child has called exec, so closing
        // it gives cat its end of file.
        m_release = input[1];
        char said[5] = {};
        // Blocks until the child writes or ends. If execl fails, the child exits and the pipe
        // reports end of file, so the check fails and does not hang; that needs the parent's own
        // copy of output[1] closed first, as above.
        EXPECT_EQ(::read(output[0], said, 4), 4) << "flock(1) did not take the folder";
        ::close(output[0]);
    }
    ~OtherGameOnTheFolder()
    {
        ::close(m_release); // cat ends, and flock lets the folder go
        // Waiting after the close, and not before it, avoids a deadlock, as the child ends only on
        // end of file. It also reaps the child.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

// A second game on a folder another game holds keeps nothing of its run: it
// says so once, although the start sets the folder twice, and in the
// window's title, where the player looks; its crash dump goes beside the
// executable, and its crash replay nowhere, rather than into the other
// game's folder.
TEST(Startup, ASecondGameOnAHeldFolderSaysSoOnceAndInTheTitleAndDumpsElsewhere)
{
    SettingsScope settings;
    quern::testing::TemporaryDirectory folder;
    // Declared after the folder and so destroyed before it: the other process has ended by the
    // time the temporary directory's destructor runs.
    OtherGameOnTheFolder other(folder.path());
    Settings::setFromCommandLine("userFilePath", folder.path().c_str());
    {
        // The inner scope limits the capture to the two set-ups and the error settings between
        // them, so the count of 1 covers just that sequence.
        quern::testing::LogCapture log(1);
        initUserStorage();
        applyErrorSettings();
        initUserStorage();
        EXPECT_EQ(log.count("is in use by another running game"), 1u) << log.text();
    }
    EXPECT_STREQ(quern::platform::getCrashDumpState().dumpDirectory, "");
    quern::graphics::NullDisplay display;
    quern::graphics::DisplayConfiguration configuration;
    makeDisplayConfiguration(configuration, display);
    EXPECT_STREQ(configuration.caption,
        "Tin Lantern Run - this game keeps nothing: the user folder is in use by another running game");
    // Nor does a crash save its replay there.
    quern::input::InputReplay replay(&quern::memory::CrtAllocator::instance());
    // One frame, so that the recording has something a crash could save.
    replay.appendFrame(0);
    onRecordingStarted(replay, "rules", nullptr);
    saveReplayFromCrash();
    shutdownReplay(); // Replay.persistent is off: it only forgets the recording
    EXPECT_TRUE(fs::is_empty(folder.path()));
    // The user directory override and the dump directory belong to the process, so they are reset
    // here for the tests that follow.
    shutdownUserStorage();
    quern::io::setUserDirectoryOverride("");
    quern::platform::setDumpDirectory(nullptr);
}

// Each case runs in a child because the allocators are process-wide. A failed EXPECT in a child
// would not reach the parent, so the checks are gathered in ok and passed out as the exit code.
// shown is a reference, so it also sees the heaps disappear after shutdownAllocators.
TEST(StartupDeathTest, LevelHeapsAreSizedIn64BitsAndSkippedForDebugAllocators)
{
    struct Case {
        const char* options[2];
        quern::u64 blockSize;
    };
    // The block holds two heaps of the given number of megabytes: 3 gives 2 * 3 MB = 6 << 20
    // bytes. 2048 gives 4 << 30 = 4294967296, one more than 32 bits can hold, so 32-bit arithmetic
    // would wrap to 0. With a debug allocator chosen, no block is made and the size is 0.
    const Case cases[] = {
        { { "levelHeapSize=3", nullptr }, 6ull << 20 },
        { { "levelHeapSize=2048", nullptr }, 4ull << 30 },
        { { "levelHeapSize=64", "valgrind" }, 0 },
        { { "levelHeapSize=64", "debugHeap" }, 0 },
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                for (const char* option : c.options) {
                    if (!option)
                        continue;
                    const std::string text = option;
                    // "levelHeapSize=3" becomes the name "levelHeapSize" and the value "3".
                    // "valgrind" has no equals sign: find returns npos, substr then takes the
                    // whole text, and the value is passed as null.
                    const size_t equals = text.find('=');
                    Settings::setFromCommandLine(text.substr(0, equals).c_str(),
                        equals == std::string::npos ? nullptr : text.c_str() + equals + 1);
                }
                Settings::Development.debugHeapSize = 64;
                initAllocators();
                const bool heaps = getLevelHeap(0) != nullptr && getLevelHeap(1) != nullptr;
                bool ok = levelHeapBlockSize() == c.blockSize && heaps == (c.blockSize != 0);
                // The Info window reports the heaps the program made, and none once they are gone.
                const DebugOverlay::LevelHeaps& shown = DebugOverlay::levelHeaps();
                ok = ok && shown.heapBytes == c.blockSize / 2
                    && (heaps ? shown.heaps[1] != nullptr : shown.heaps[1] == nullptr);
                if (heaps) {
                    // Allocates from the second heap to show that it is usable, not merely
                    // non-null, and frees the block before the heaps are shut down.
                    void* block = getLevelHeap(1)->allocate(1000, 16);
                    ok = ok && block != nullptr;
                    getLevelHeap(1)->free(block);
                }
                shutdownAllocators();
                ok = ok && !shown.heaps[0] && !shown.heaps[1];
                std::_Exit(ok && levelHeapBlockSize() == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.options[0];
    }
}

TEST(StartupDeathTest, ALevelHeapSizeBelowOneIsFatalAndNamesTheSetting)
{
    SettingsScope settings;
    // Set in the parent, outside the death test's statement, which is why this test needs a
    // SettingsScope. The parentheses in the pattern are escaped because it is a regular
    // expression.
    Settings::Development.levelHeapSize = 0;
    EXPECT_DEATH(initAllocators(), "Development.levelHeapSize must be at least 1 \\(MB\\), but it is 0");
}

TEST(Startup, UserDirectoryFollowsTheUserFilePathRules)
{
    SettingsScope settings;
    quern::testing::TemporaryDirectory data;
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied at once, since setenv may invalidate the pointer getenv returned. Later, previous
    // serves only to tell a variable that was unset from one that was set.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ::unsetenv("APPDATA");
    const std::string current = fs::current_path().string();
    struct Case {
        const char* userFilePath;
        std::string expected;
    };
    // Paths with a leading slash or a device prefix such as "C:" or "memorycard:" are expected
    // unchanged; other names are placed under the current folder, so "relative" becomes current +
    // "/relative".
    const Case cases[] = {
        { "/absolute/folder", "/absolute/folder" },
        { "C:/games", "C:/games" },
        { "memorycard:", "memorycard:" },
        { "relative", current + "/relative" },
        // A backslash is part of a name here: it neither separates nor roots.
        { "/saves\\of me", "/saves\\of me" },
        { "back\\slash", current + "/back\\slash" },
        { "\\saves", current + "/\\saves" },
        { "", (data.path() / "Tin Lantern Run").string() },
    };
    // The storage is set up again for each case with no shutdown between, so initUserStorage must
    // read the setting afresh each time.
    for (const Case& c : cases) {
        Settings::setFromCommandLine("userFilePath", c.userFilePath);
        initUserStorage();
        EXPECT_EQ(std::string(userDirectory()), c.expected) << c.userFilePath;
    }
    shutdownUserStorage();
    if (previous)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(Startup, TheDatabaseIsFoundBesideOrAboveTheCurrentFolder)
{
    quern::testing::TemporaryDirectory root;
    fs::create_directories(root.path() / "game" / "bin");
    fs::create_directories(root.path() / "bin");
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the search looks for it.
    std::ofstream(root.path() / "bin" / "assets.db") << "x";
    const std::string game = (root.path() / "game").string() + "/";

    AssetLocation above = findAssetDatabase(game.c_str());
    EXPECT_EQ(above.databasePath, (root.path() / "bin" / "assets.db").string());
    EXPECT_EQ(above.assetDirectory, (root.path() / "bin").string() + "/");

    // Now both places hold a database, and the one beside the game folder must win. The second
    // call also shows that the earlier answer is not remembered.
    std::ofstream(root.path() / "game" / "bin" / "assets.db") << "x";
    AssetLocation beside = findAssetDatabase(game.c_str());
    EXPECT_EQ(beside.databasePath, game + "bin/assets.db");
    EXPECT_EQ(beside.assetDirectory, game + "bin/");
}

TEST(StartupDeathTest, NoDatabaseInEitherPlaceIsFatalNamingTheSecondPath)
{
    quern::testing::TemporaryDirectory root;
    fs::create_directories(root.path() / "game");
    const std::string game = (root.path() / "game").string() + "/";
    // [^/]* cannot cross a slash, so the pattern matches only <root>/bin/assets.db. A message
    // naming the first place, <root>/game/bin/assets.db, would not match.
    EXPECT_DEATH(findAssetDatabase(game.c_str()), "quern-test-[^/]*/bin/assets\\.db not found\\.");
}

// The line quotes each argument as every message quotes what the player
// gave: a 100,000-byte option or a line of thousands of them once made a log
// line of as many bytes.
TEST(Startup, CommandLineLogLineQuotesEachArgumentByItsStart)
{
    std::vector<std::string> many = { "harmonize" };
    std::string manyShown = "Command line: harmonize";
    for (int i = 1; i < 3000; ++i) {
        many.push_back("--a" + std::to_string(i));
        // The program's name is argument 0 and counts towards the limit, so the last one shown is
        // --a followed by kShownArguments - 1. The total of 3000 in the closing note likewise
        // includes it.
        if (i < kShownArguments)
            manyShown += " --a" + std::to_string(i);
    }
    manyShown += " ... (3000 arguments)\n";
    // In the long case the cut falls in the value: the option's name stays whole and 64 bytes of
    // the value follow. The size given is that of the whole argument: 16 bytes for
    // "--audio-backEnd=" plus 100000 is 100016.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        { "short", { "harmonize", "--log" }, "Command line: harmonize --log\n" },
        { "a long value", { "harmonize", "--audio-backEnd=" + std::string(100000, 'a'), "--log" },
            "Command line: harmonize --audio-backEnd=" + std::string(64, 'a') + "... (100016 bytes) --log\n" },
        { "thousands of arguments", many, manyShown },
    };
    for (const auto& c : cases) {
        // argv needs writable characters, so it points into this copy, which must not be resized
        // while argv is in use.
        std::vector<std::string> storage = c.arguments;
        std::vector<char*> argv;
        for (std::string& argument : storage)
            argv.push_back(argument.data());
        quern::testing::LogCapture log(3);
        logCommandLine(static_cast<i32>(argv.size()), argv.data());
        // With no arguments nothing may be logged, which is why the count below is still 1.
        logCommandLine(0, argv.data());
        EXPECT_NE(log.text().find(c.line), std::string::npos) << c.what << "\n" << log.text().substr(0, 4000);
        EXPECT_EQ(log.count("Command line:"), 1u) << c.what;
    }
}

// Back-end names nothing has are quoted by their start, as every value the
// player gave.
TEST(Startup, BackEndNamesNothingHasAreQuotedByTheirStart)
{
    const std::string longName(100000, 'b');
    // Ends with the closing quote; the opening one comes with the message text below. Here 80
    // bytes of the name are kept.
    const std::string shown = std::string(80, 'b') + "... (100000 bytes)\"";
    Settings::setRefusalsLogged(true);
    quern::testing::LogCapture warnings(2);
    Settings::setFromIni("Graphics", "backEnd", longName.c_str());
    Settings::setFromIni("Audio", "backEnd", longName.c_str());
    char program[] = "harmonize";
    // Only the program's name, so the pass sets no option itself and the names reported are those
    // the ini calls stored.
    char* argv[] = { program };
    applyCommandLine(1, argv, true);
    reportAudioBackEndChoice();
    for (const std::string& expected : { "Graphics back end \"" + shown + " (option --graphics-backEnd",
             "Audio back end \"" + shown + " (option --audio-backEnd" })
        EXPECT_TRUE(warnings.contains(expected)) << expected << "\n" << warnings.text().substr(0, 4000);
    // Bounds the whole output, so that neither 100000-byte name can slip into some other warning
    // in full.
    EXPECT_LT(warnings.text().size(), 1000u) << warnings.text().substr(0, 4000);
    Settings::setRefusalsLogged(false);
    Settings::resetToDefaults();
}

// The first command-line pass runs before any heap exists, so the block the
// settings' strings start in must hold all that pass copies: a block of the
// size worked out for a command line serves the whole pass without once
// asking the default allocator. The long lines once ended in a false "Out of
// memory".
TEST(Startup, TheBootstrapBlockHoldsAllTheFirstPassCopies)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    // The same option 700 times, with values of 1 to 42 bytes: i = 119 gives "119" and 39 letters.
    // This tests that the size allows for many small copies as well as for a few long ones.
    std::vector<std::string> many = { "harmonize" };
    for (int i = 0; i < 700; ++i)
        many.push_back("--language=" + std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'x'));
    const Case cases[] = {
        { "long values",
            { "harmonize", "--userFilePath=" + std::string(4000, 'u'), "--startLevel=" + std::string(4000, 's'),
                "--quickSaveFile=" + std::string(150, 'q') } },
        { "a 915-byte folder", { "harmonize", "--userFilePath=/" + std::string(914, 'f') } },
        { "many options", many },
        { "a short line", { "harmonize", "--log", "--graphics-backEnd=null" } },
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = c.arguments;
        std::vector<char*> argv;
        for (std::string& argument : storage)
            argv.push_back(argument.data());
        const i32 argc = static_cast<i32>(argv.size());
        const u64 bytes = settingsBootstrapBytes(argc, argv.data());
        std::vector<unsigned char> block(bytes + 16);
        // Rounds the address up to a multiple of 16: one ending in 8 moves on by 8, and none moves
        // by more than 15. The 16 spare bytes in the block therefore keep all of the usable bytes
        // inside it.
        const auto aligned = (reinterpret_cast<std::uintptr_t>(block.data()) + 15) & ~std::uintptr_t { 15 };
        quern::memory::FallbackAllocator bootstrap(reinterpret_cast<void*>(aligned), bytes);
        // Strings already held came from the previous allocator, so they are released before the
        // allocator is changed.
        Settings::free();
        Settings::setStringAllocator(&bootstrap);
        applyCommandLine(argc, argv.data(), false);
        // A null fallback means the block never ran out, as the allocator would otherwise have
        // turned to another one.
        EXPECT_EQ(bootstrap.fallback(), nullptr) << c.name << ": " << bytes << " bytes were not enough";
        // The settings' strings live in block, which goes at the end of this iteration. They must
        // be freed while bootstrap is still the allocator, and only then may it be replaced.
        Settings::free();
        Settings::setStringAllocator(nullptr);
        Settings::resetToDefaults();
    }
}

TEST(Startup, TheSecondPassLogsArgumentsThatSetNothing)
{
    // Each argument after the first fails in its own way: unknown name, single dash, no dashes, no
    // name, a name too long to be an option's, a value outside the allowed names, and a word that
    // is not a boolean.
    std::vector<std::string> storage = { "harmonize", "--noSuchOption=1", "-x", "bareword", "--",
        "--" + std::string(70, 'k') + "=1", "--graphics-backEnd=nosuch", "--log=maybe" };
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    Settings::setRefusalsLogged(true);
    quern::testing::LogCapture warnings(2);
    applyCommandLine(static_cast<i32>(argv.size()), argv.data(), true);
    // The vector type is spelled out because the list mixes literals with a std::string, from
    // which the loop could not deduce one element type.
    for (const std::string& expected : std::vector<std::string> { "Unknown option --noSuchOption=1 ignored",
             "Command-line argument \"-x\" ignored: options are written --name=value",
             "Command-line argument \"bareword\" ignored", "Command-line argument \"--\" ignored",
             "Command-line argument \"--" + std::string(70, 'k') + "=1\" ignored: no option has a name of 64 bytes",
             "Graphics back end \"nosuch\" (option --graphics-backEnd, Graphics.backEnd) is neither opengl nor null",
             "Option --log: Setting Development.log = \"maybe\" is not a boolean word" })
        EXPECT_TRUE(warnings.contains(expected)) << expected << "\n" << warnings.text();
    EXPECT_FALSE(warnings.contains("\"harmonize\"")) << "the program's own path is no argument";
    // There is no SettingsScope here, so the logging switch and the settings are put back by hand.
    Settings::setRefusalsLogged(false);
    Settings::resetToDefaults();
}

} // namespace
} // namespace harmonize
