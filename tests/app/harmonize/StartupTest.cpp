#include "harmonize/Startup.h"
#include "harmonize/RunGame.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/debug/DebugOverlayState.h"
#include "harmonize/display/DisplaySettings.h"
#include "harmonize/input/InputReplayFiles.h"
#include "harmonize/input/MemoryByteSink.h"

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
#include "quern/serialize/BinaryPODToken.h"
#include "quern/platform/TerminationSignals.h"
#include "runtime/quern/io/SwapBeforeCreate.h"
#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/FloatingPointTrap.h"
#include "support/FolderChange.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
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
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

class SettingsScope {
public:
    SettingsScope() { Settings::resetToDefaults(); }
    ~SettingsScope() { Settings::resetToDefaults(); }
};

volatile float g_zero = 0.0f;
volatile float g_result = 0.0f;

TEST(StartupDeathTest, FloatExceptionsOrTestModeTurnTheTrapsOn)
{
    struct Case {
        const char* option;
        bool traps;
    };
    for (const Case& c : { Case { "floatExceptions", true }, Case { "test", true }, Case { "headless", false } }) {
        const auto body = [&] {
            Settings::setFromCommandLine(c.option, nullptr);
            applyErrorSettings();
            g_result = 1.0f / g_zero;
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
    const std::string folder = QUERN_TEST_BINARY_DIR "/dumps";
    fs::create_directories(folder);
    Settings::setFromCommandLine("userFilePath", folder.c_str());
    initUserStorage();
}

TEST(StartupDeathTest, AFatalErrorOnAWorkerThreadShowsNoDialogButLogsAndAborts)
{
    const fs::path log = QUERN_TEST_BINARY_DIR "/dumps/harmonizelog.txt";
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
    explicit OtherGameOnTheFolder(const fs::path& folder)
    {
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
        m_release = input[1];
        char said[5] = {};
        EXPECT_EQ(::read(output[0], said, 4), 4) << "flock(1) did not take the folder";
        ::close(output[0]);
    }
    ~OtherGameOnTheFolder()
    {
        ::close(m_release); // cat ends, and flock lets the folder go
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
    OtherGameOnTheFolder other(folder.path());
    Settings::setFromCommandLine("userFilePath", folder.path().c_str());
    {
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
    replay.appendFrame(0);
    onRecordingStarted(replay, "rules", nullptr);
    saveReplayFromCrash();
    shutdownReplay(); // Replay.persistent is off: it only forgets the recording
    EXPECT_TRUE(fs::is_empty(folder.path()));
    shutdownUserStorage();
    quern::io::setUserDirectoryOverride("");
    quern::platform::setDumpDirectory(nullptr);
}

// The crash callback runs in a signal handler, where the heap may be the thing
// that broke: with the engine's allocators gone it still does its work.
TEST(StartupDeathTest, TheCrashCallbackNeedsNoHeap)
{
    SettingsScope settings;
    quern::testing::TemporaryDirectory folder;
    EXPECT_EXIT(
        {
            Settings::setFromCommandLine("retail", "0");
            Settings::setFromCommandLine("userFilePath", folder.path().c_str());
            prepareCrashReports();
            quern::platform::setCrashHandlingEnabled(false); // no report file
            quern::memory::shutdownDefaultAllocators();
            onCrash(0, nullptr, false);
            std::exit(std::string(quern::platform::getCrashDumpState().dumpDirectory) == folder.path().string() + "/"
                    ? 0
                    : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// With persistent replays on, the crash callback saves the recording as it
// stands; it runs in the signal handler too, so with the engine's heaps gone
// the file is still written whole, under the name a normal save gives it.
// In a death test's child: the rules level recorded persistently into the
// folder, and a crash ready to save the recording without writing a report.
// For its scope, death tests fork the child where it dies, after the parent
// made or cleared what the child works in.
struct FastDeathTests {
    std::string before = GTEST_FLAG_GET(death_test_style);
    FastDeathTests() { GTEST_FLAG_SET(death_test_style, "fast"); }
    ~FastDeathTests() { GTEST_FLAG_SET(death_test_style, before); }
};

void recordForACrash(const fs::path& folder, quern::input::InputReplay& replay)
{
    Settings::setFromCommandLine("userFilePath", folder.c_str());
    initUserStorage();
    Settings::Replay.enabled = true;
    Settings::Replay.persistent = true;
    onRecordingStarted(replay, "rules", nullptr);
    prepareCrashReports();
    quern::platform::setCrashHandlingEnabled(false); // no report file
}

TEST(StartupDeathTest, TheCrashCallbackSavesThePersistentReplayWithoutAHeap)
{
    SettingsScope settings;
    // Death tests run in a new process of this program: the folder has a fixed name.
    const fs::path folder = QUERN_TEST_BINARY_DIR "/crash-replay";
    fs::remove_all(folder);
    fs::create_directories(folder);
    quern::input::InputReplay replay(&quern::memory::CrtAllocator::instance());
    for (int frame = 0; frame < 40; ++frame)
        replay.appendFrame(frame * 3).checksum = static_cast<quern::u8>(frame);
    const std::time_t before = std::time(nullptr);
    EXPECT_EXIT(
        {
            recordForACrash(folder, replay);
            quern::memory::shutdownDefaultAllocators();
            onCrash(0, nullptr, false);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "Save replay .*rules-[0-9]{8}-[0-9]{6}\\.replay");
    std::vector<fs::path> saved;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".replay")
            saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u) << folder;
    bool named = false;
    for (std::time_t second = before; second <= std::time(nullptr) + 1 && !named; ++second) {
        char name[256];
        replaySaveFileName(name, "rules", static_cast<quern::i64>(second));
        named = saved[0].filename() == name;
    }
    EXPECT_TRUE(named) << saved[0];
    std::ifstream file(saved[0], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    harmonize::MemoryByteSink expected;
    quern::serialize::BinaryPODToken token;
    replay.write(expected, token);
    EXPECT_EQ(bytes, std::string(expected.bytes.c_str(), expected.bytes.length()));
}

// The crash's line about the replay quotes its path as every other message
// does: a user folder with a newline in its name once split it, forging a
// line of its own.
TEST(StartupDeathTest, TheCrashReplaysLineEscapesThePath)
{
    SettingsScope settings;
    const fs::path folder = QUERN_TEST_BINARY_DIR "/crash-replay-\nforged";
    fs::remove_all(folder);
    fs::create_directories(folder);
    quern::input::InputReplay replay(&quern::memory::CrtAllocator::instance());
    for (int frame = 0; frame < 10; ++frame)
        replay.appendFrame(frame).checksum = static_cast<quern::u8>(frame);
    EXPECT_EXIT(
        {
            recordForACrash(folder, replay);
            onCrash(0, nullptr, false);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "Save replay [^\n]*/crash-replay-\\\\nforged/rules-[0-9]{8}-[0-9]{6}\\.replay");
    fs::remove_all(folder);
}

// The crash-time replay's name is as predictable as the dump's: whatever
// stands there (a link out of the folder, a dangling link, a FIFO, a folder)
// is neither written through, waited on nor replaced; the recording takes
// the next copy's name.
TEST(StartupDeathTest, TheCrashReplayNeitherFollowsNorWaitsOnWhatStandsAtItsName)
{
    // Each child is forked where it dies: one that ran the test from its start
    // would plant the earlier cases' obstacles again.
    const FastDeathTests fast;
    quern::testing::TemporaryDirectory outside;
    const fs::path victim = outside.path() / "victim.txt";
    const fs::path nothing = outside.path() / "nothing.txt";
    struct Obstacle {
        const char* what;
        std::function<void(const fs::path& at)> make;
        fs::file_type type;
    };
    const Obstacle obstacles[] = {
        { "link to a file outside", [&](const fs::path& at) { fs::create_symlink(victim, at); },
            fs::file_type::symlink },
        { "dangling link", [&](const fs::path& at) { fs::create_symlink(nothing, at); }, fs::file_type::symlink },
        { "FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, fs::file_type::fifo },
        { "folder", [](const fs::path& at) { fs::create_directory(at); }, fs::file_type::directory },
    };
    quern::input::InputReplay replay(&quern::memory::CrtAllocator::instance());
    for (int frame = 0; frame < 10; ++frame)
        replay.appendFrame(frame).checksum = static_cast<quern::u8>(frame);
    harmonize::MemoryByteSink expected;
    quern::serialize::BinaryPODToken token;
    replay.write(expected, token);
    const fs::path folder = QUERN_TEST_BINARY_DIR "/crash-replay-obstacles";
    for (const Obstacle& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.what);
        std::ofstream(victim) << "outside";
        fs::path saved;
        fs::path blocked;
        // The child plants the obstacles for the seconds from its own on
        // right before it crashes (the stack it prints first may take a while
        // on a busy machine); repeated until the save falls in one of them.
        for (int tries = 0; tries < 20 && saved.empty(); ++tries) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            EXPECT_EXIT(
                {
                    SettingsScope settings;
                    recordForACrash(folder, replay);
                    const std::time_t now = std::time(nullptr);
                    for (std::time_t second = now; second <= now + 60; ++second) {
                        char name[256];
                        replaySaveFileName(name, "rules", static_cast<quern::i64>(second));
                        obstacle.make(folder / name);
                    }
                    onCrash(0, nullptr, false);
                    std::_Exit(0);
                },
                ::testing::ExitedWithCode(0), "Save replay .*rules-[0-9]{8}-[0-9]{6}(-2)?\\.replay");
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (entry.is_symlink() || !entry.is_regular_file() || !name.ends_with("-2.replay"))
                    continue;
                saved = entry.path();
                blocked = folder / (name.substr(0, name.size() - std::strlen("-2.replay")) + ".replay");
            }
        }
        ASSERT_FALSE(saved.empty()) << "no save fell in a prepared second";
        EXPECT_EQ(fs::symlink_status(saved).type(), fs::file_type::regular);
        std::ifstream file(saved, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, std::string(expected.bytes.c_str(), expected.bytes.length()));
        EXPECT_EQ(fs::symlink_status(blocked).type(), obstacle.type);
        std::ifstream victimFile(victim);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(victimFile)), std::istreambuf_iterator<char>()),
            "outside");
        EXPECT_FALSE(fs::exists(fs::symlink_status(nothing)));
    }
    fs::remove_all(folder);
}

// A crash once wrote its report and saved its replay where the user folder
// was when the game started (and when the recording began): after the
// folder moved while the game ran, to a path that was gone, losing both, or
// into a folder made anew at the path, which this game does not hold. Both
// go where the folder the game holds is now, found in the crash itself, with
// no file call since the move. A folder removed and not made again takes
// neither, since another game may make one at its path: the report goes
// beside the executable and the replay nowhere, each said.
TEST(StartupDeathTest, ACrashLeavesItsFilesWhereTheUserFolderIsNow)
{
    const FastDeathTests fast;
    using quern::testing::FolderChange;
    using quern::testing::filesEndingWith;
    const struct {
        const char* how;
        FolderChange then;
        const char* said;
    } cases[] = {
        { "moved", FolderChange::Moved, "Save replay [^\n]*/moved/rules-[0-9]{8}-[0-9]{6}\\.replay" },
        { "moved, and a folder made anew at its path", FolderChange::MovedAndMadeAnew,
            "Save replay [^\n]*/moved/rules-[0-9]{8}-[0-9]{6}\\.replay" },
        { "removed", FolderChange::Removed,
            "The user folder '[^\n]*/user' was removed while the game ran: the crash dump goes beside the "
            "executable\n(.|\n)*Could not save the replay: the user folder '[^\n]*/user' was removed while the "
            "game ran\n" },
    };
    quern::input::InputReplay replay(&quern::memory::CrtAllocator::instance());
    for (int frame = 0; frame < 10; ++frame)
        replay.appendFrame(frame).checksum = static_cast<quern::u8>(frame);
    const fs::path root = QUERN_TEST_BINARY_DIR "/crash-follows-the-folder";
    const fs::path user = root / "user";
    const fs::path moved = root / "moved";
    const fs::path beside = root / "beside";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove_all(root);
        fs::create_directories(user);
        fs::create_directories(beside);
        EXPECT_EXIT(
            {
                SettingsScope settings;
                recordForACrash(user, replay);
                // The executable's folder, for a report that goes beside it.
                quern::platform::CrashDumpState& state = quern::platform::getCrashDumpState();
                quern::debug::copyToField(state.exeName, sizeof state.exeName, "game");
                quern::debug::copyToField(state.exeDirectory, sizeof state.exeDirectory, (beside.string() + "/").c_str());
                quern::platform::setCrashHandlingEnabled(true);
                quern::testing::changeFolder(c.then, user, moved);
                onCrash(0, nullptr, false);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), c.said);
        if (c.then == FolderChange::Removed) {
            EXPECT_FALSE(fs::exists(user));
            EXPECT_EQ(filesEndingWith(beside, ".dmp").size(), 1u);
            continue;
        }
        EXPECT_EQ(filesEndingWith(moved, ".dmp").size(), 1u);
        EXPECT_EQ(filesEndingWith(moved, ".replay").size(), 1u);
        EXPECT_TRUE(filesEndingWith(beside, ".dmp").empty());
        if (c.then == FolderChange::MovedAndMadeAnew) {
            EXPECT_TRUE(fs::is_empty(user));
        } else {
            EXPECT_FALSE(fs::exists(user));
        }
    }
    fs::remove_all(root);
}

// With the user folder swapped for a link to another folder many times a
// second, a crash once wrote its dump into the link's folder, and said
// untrue causes of files it did not write ("was removed", "the folder does
// not exist"): its files were the last user files made by path. They are
// made through the folder the game holds, so a path that names another
// folder by the time each file is made (the swap lands at the very moment
// of each) changes nothing: both land in the held folder, wherever it is,
// the replay's line names it there, and no failure is said.
TEST(StartupDeathTest, ACrashLeavesItsFilesInTheHeldFolderWhateverItsPathNamesMeanwhile)
{
    const FastDeathTests fast;
    using quern::testing::filesEndingWith;
    quern::input::InputReplay replay(&quern::memory::CrtAllocator::instance());
    for (int frame = 0; frame < 10; ++frame)
        replay.appendFrame(frame).checksum = static_cast<quern::u8>(frame);
    const fs::path root = QUERN_TEST_BINARY_DIR "/crash-through-the-hold";
    const fs::path user = root / "user";
    const fs::path moved = root / "moved";
    const fs::path last = root / "last";
    const fs::path decoy = root / "decoy";
    const fs::path beside = root / "beside";
    fs::remove_all(root);
    fs::create_directories(user);
    fs::create_directories(decoy);
    fs::create_directories(beside);
    EXPECT_EXIT(
        {
            SettingsScope settings;
            recordForACrash(user, replay);
            quern::platform::CrashDumpState& state = quern::platform::getCrashDumpState();
            quern::debug::copyToField(state.exeName, sizeof state.exeName, "game");
            quern::debug::copyToField(state.exeDirectory, sizeof state.exeDirectory, (beside.string() + "/").c_str());
            quern::platform::setCrashHandlingEnabled(true);
            // As the dump is made, the folder goes and a link to the decoy
            // takes its path; as the replay is made, the same again where
            // the folder went.
            quern::test::beforeCreating(".dmp", [&] {
                fs::rename(user, moved);
                fs::create_directory_symlink(decoy, user);
                quern::test::beforeCreating(".replay", [&] {
                    fs::rename(moved, last);
                    fs::create_directory_symlink(decoy, moved);
                });
            });
            onCrash(0, nullptr, false);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^(.|\n)*Save replay [^\n]*/last/rules-[0-9]{8}-[0-9]{6}\\.replay\n(.|\n)*$");
    EXPECT_EQ(filesEndingWith(last, ".dmp").size(), 1u);
    EXPECT_EQ(filesEndingWith(last, ".replay").size(), 1u);
    EXPECT_TRUE(fs::is_empty(decoy));
    EXPECT_TRUE(fs::is_empty(beside));
    fs::remove_all(root);
}

// A crash, during a quit or not, ends before the quit could keep what it
// keeps: its lines once named the dump and the stack and nothing of the
// levels finished in the run, which were lost all the same. They name what
// the quit keeps ready for any early end, after the rest.
TEST(StartupDeathTest, ACrashNamesWhatTheQuitKeepsReadyAsLost)
{
    const std::string lost
        = "Savegame default.save not written: the levels finished in this run are not kept: Playground";
    for (const std::string& losses : { lost, std::string() }) {
        SCOPED_TRACE(losses.empty() ? "nothing lost" : "a finish lost");
        // The crash messages through a pipe, read back in the child: its
        // exit status says whether they were as they should be.
        EXPECT_EXIT(
            {
                SettingsScope settings;
                int messages[2];
                if (::pipe(messages) != 0)
                    std::_Exit(3);
                quern::platform::setCrashMessageDescriptor(messages[1]);
                quern::platform::setCrashHandlingEnabled(false); // no report file
                quern::platform::setQuitLosses(losses.c_str());
                onCrash(0, nullptr, false);
                ::close(messages[1]);
                std::string said;
                char buffer[4096];
                for (ssize_t length; (length = ::read(messages[0], buffer, sizeof buffer)) > 0;)
                    said.append(buffer, static_cast<std::size_t>(length));
                std::fputs(said.c_str(), stderr);
                const bool named = said.ends_with(lost + "\n") && said.find(lost) == said.rfind(lost);
                const bool silent = said.find("not kept") == std::string::npos;
                std::_Exit(losses.empty() ? (silent ? 0 : 1) : (named ? 0 : 1));
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A crash-time replay the disk would not take whole once stayed as an empty
// file with a line that gave no cause. What was begun goes, and the line
// says why in words. A full memory file system shows it where this process
// may mount one; a limit on the size of the child's files (a write past it
// fails with EFBIG, as a full disk's does with ENOSPC) shows it everywhere.
// The crash messages go through a pipe, which the limit does not touch, and
// reach the child's standard error once the limit is lifted.
TEST(StartupDeathTest, ACrashReplayNotWrittenWholeIsRemovedAndTheCauseIsNamed)
{
    const FastDeathTests fast;
    struct Unmount {
        std::string path;
        ~Unmount()
        {
            if (!path.empty())
                ::umount(path.c_str());
        }
    };
    quern::input::InputReplay replay(&quern::memory::CrtAllocator::instance());
    for (int frame = 0; frame < 40; ++frame)
        replay.appendFrame(frame * 3).checksum = static_cast<quern::u8>(frame);
    const struct {
        const char* what;
        bool fullDisk;
        const char* cause;
    } cases[] = {
        { "a full disk", true, "the disk is full \\(error 28\\)" },
        { "a limit on file sizes", false, "the file would pass the largest size allowed \\(error 27\\)" },
    };
    const fs::path folder = QUERN_TEST_BINARY_DIR "/crash-replay-full";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        Unmount unmount;
        if (c.fullDisk) {
            if (::mount("quern-full", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
                std::cout << "[ NOTE ] " << c.what << " not tried: no permission to mount a small file system\n";
                continue;
            }
            unmount.path = folder.string();
            std::ofstream filler(folder / "filler", std::ios::binary);
            const std::string block(64 * 1024, 'x');
            for (int i = 0; i < 4 && filler; ++i)
                filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush();
        }
        EXPECT_EXIT(
            {
                SettingsScope settings;
                recordForACrash(folder, replay);
                int messages[2];
                if (::pipe(messages) != 0)
                    _exit(3);
                quern::platform::setCrashMessageDescriptor(messages[1]);
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit files {};
                files.rlim_cur = c.fullDisk ? RLIM_INFINITY : 0;
                files.rlim_max = RLIM_INFINITY;
                ::setrlimit(RLIMIT_FSIZE, &files);
                onCrash(0, nullptr, false);
                files.rlim_cur = RLIM_INFINITY;
                ::setrlimit(RLIMIT_FSIZE, &files);
                char said[4096];
                const ssize_t length = ::read(messages[0], said, sizeof said);
                if (length > 0 && ::write(STDERR_FILENO, said, static_cast<size_t>(length)) != length)
                    _exit(4);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0),
            std::string("Could not save the replay [^\n]*/rules-[0-9]{8}-[0-9]{6}\\.replay: ") + c.cause
                + "; the part written is removed\n");
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            EXPECT_NE(entry.path().extension(), ".replay") << entry.path();
    }
    fs::remove_all(folder);
}

TEST(StartupDeathTest, LevelHeapsAreSizedIn64BitsAndSkippedForDebugAllocators)
{
    struct Case {
        const char* options[2];
        quern::u64 blockSize;
    };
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
    Settings::Development.levelHeapSize = 0;
    EXPECT_DEATH(initAllocators(), "Development.levelHeapSize must be at least 1 \\(MB\\), but it is 0");
}

TEST(Startup, UserDirectoryFollowsTheUserFilePathRules)
{
    SettingsScope settings;
    quern::testing::TemporaryDirectory data;
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ::unsetenv("APPDATA");
    const std::string current = fs::current_path().string();
    struct Case {
        const char* userFilePath;
        std::string expected;
    };
    const Case cases[] = {
        { "/absolute/folder", "/absolute/folder" },
        { "C:/games", "C:/games" },
        { "memorycard:", "memorycard:" },
        { "relative", current + "/relative" },
        { "", (data.path() / "Tin Lantern Run").string() },
    };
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
    std::ofstream(root.path() / "bin" / "assets.db") << "x";
    const std::string game = (root.path() / "game").string() + "/";

    AssetLocation above = findAssetDatabase(game.c_str());
    EXPECT_EQ(above.databasePath, (root.path() / "bin" / "assets.db").string());
    EXPECT_EQ(above.assetDirectory, (root.path() / "bin").string() + "/");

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
        if (i < kShownArguments)
            manyShown += " --a" + std::to_string(i);
    }
    manyShown += " ... (3000 arguments)\n";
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
        std::vector<std::string> storage = c.arguments;
        std::vector<char*> argv;
        for (std::string& argument : storage)
            argv.push_back(argument.data());
        quern::testing::LogCapture log(3);
        logCommandLine(static_cast<i32>(argv.size()), argv.data());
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
    const std::string shown = std::string(80, 'b') + "... (100000 bytes)\"";
    Settings::setRefusalsLogged(true);
    quern::testing::LogCapture warnings(2);
    Settings::setFromIni("Graphics", "backEnd", longName.c_str());
    Settings::setFromIni("Audio", "backEnd", longName.c_str());
    char program[] = "harmonize";
    char* argv[] = { program };
    applyCommandLine(1, argv, true);
    reportAudioBackEndChoice();
    for (const std::string& expected : { "Graphics back end \"" + shown + " (option --graphics-backEnd",
             "Audio back end \"" + shown + " (option --audio-backEnd" })
        EXPECT_TRUE(warnings.contains(expected)) << expected << "\n" << warnings.text().substr(0, 4000);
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
        const auto aligned = (reinterpret_cast<std::uintptr_t>(block.data()) + 15) & ~std::uintptr_t { 15 };
        quern::memory::FallbackAllocator bootstrap(reinterpret_cast<void*>(aligned), bytes);
        Settings::free();
        Settings::setStringAllocator(&bootstrap);
        applyCommandLine(argc, argv.data(), false);
        EXPECT_EQ(bootstrap.fallback(), nullptr) << c.name << ": " << bytes << " bytes were not enough";
        Settings::free();
        Settings::setStringAllocator(nullptr);
        Settings::resetToDefaults();
    }
}

TEST(Startup, TheSecondPassLogsArgumentsThatSetNothing)
{
    std::vector<std::string> storage = { "harmonize", "--noSuchOption=1", "-x", "bareword", "--",
        "--" + std::string(70, 'k') + "=1", "--graphics-backEnd=nosuch", "--log=maybe" };
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    Settings::setRefusalsLogged(true);
    quern::testing::LogCapture warnings(2);
    applyCommandLine(static_cast<i32>(argv.size()), argv.data(), true);
    for (const std::string& expected : std::vector<std::string> { "Unknown option --noSuchOption=1 ignored",
             "Command-line argument \"-x\" ignored: options are written --name=value",
             "Command-line argument \"bareword\" ignored", "Command-line argument \"--\" ignored",
             "Command-line argument \"--" + std::string(70, 'k') + "=1\" ignored: no option has a name of 64 bytes",
             "Graphics back end \"nosuch\" (option --graphics-backEnd, Graphics.backEnd) is neither opengl nor null",
             "Option --log: Setting Development.log = \"maybe\" is not a boolean word" })
        EXPECT_TRUE(warnings.contains(expected)) << expected << "\n" << warnings.text();
    EXPECT_FALSE(warnings.contains("\"harmonize\"")) << "the program's own path is no argument";
    Settings::setRefusalsLogged(false);
    Settings::resetToDefaults();
}

} // namespace
} // namespace harmonize
