// What a crash leaves: its report and the replay of the run, made in the
// signal handler without a heap, in the user folder the game holds wherever
// it is and whatever stands at a name or a path meanwhile, and the lines
// that say what it could not keep.

#include "harmonize/Startup.h"
#include "SettingsScope.h"
#include "harmonize/input/InputReplayFiles.h"
#include "harmonize/input/MemoryByteSink.h"
#include "quern/debug/StackTrace.h"
#include "quern/input/InputReplay.h"
#include "quern/memory/CrtAllocator.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/serialize/BinaryPODToken.h"
#include "runtime/quern/io/SwapBeforeCreate.h"
#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/CrashReports.h"
#include "support/FileContents.h"
#include "support/FolderChange.h"
#include "support/OwnMountNamespace.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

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

// A crash from here on writes its report, as the program "game" in the
// folder `beside`, for a report that goes beside the program.
void writeCrashReports(const fs::path& beside)
{
    quern::platform::CrashDumpState& state = quern::platform::getCrashDumpState();
    quern::debug::copyToField(state.exeName, sizeof state.exeName, "game");
    quern::debug::copyToField(state.exeDirectory, sizeof state.exeDirectory, (beside.string() + "/").c_str());
    quern::platform::setCrashHandlingEnabled(true);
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

// Calls `target` out of line, with work after the call, so that the call's
// return address lies here.
__attribute__((noinline, no_sanitize_undefined)) void callThrough(void (*target)())
{
    target();
    asm volatile("" ::: "memory");
}

void (*volatile g_nowhere)() = nullptr;

// The lines of a file.
std::vector<std::string> linesOf(const fs::path& path)
{
    std::vector<std::string> lines;
    std::istringstream text(quern::testing::readFile(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// A crash's stack went out three times from three walks: the dump and
// standard error gave a frame with no name as its module and offset, the
// crash callback's copy on standard output (through std::ostream) as a bare
// address of a program loaded at a random place, and began in the handler.
// Every copy now comes from the crash's one capture, line for line alike,
// and starts at the frame that made the bad call.
TEST(StartupDeathTest, EveryCopyOfACrashsStackComesFromItsOneCapture)
{
    const fs::path folder = QUERN_TEST_BINARY_DIR "/crash-copies";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path out = folder / "stdout.txt";
    const fs::path err = folder / "stderr.txt";
    EXPECT_EXIT(
        {
            SettingsScope settings;
            quern::platform::installCrashHandler();
            quern::platform::setCrashInteractive(false);
            quern::platform::setCrashCallback(onCrash);
            writeCrashReports(folder);
            for (const auto& [descriptor, path] : { std::pair { STDOUT_FILENO, out }, std::pair { STDERR_FILENO, err } }) {
                const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (file < 0 || ::dup2(file, descriptor) < 0)
                    std::_Exit(3);
            }
            callThrough(g_nowhere);
        },
        ::testing::ExitedWithCode(1), "");
    std::string report;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".dmp")
            report = quern::testing::readFile(entry.path());
    const std::vector<std::string> frames = quern::testing::stackLinesOf(report);
    ASSERT_FALSE(frames.empty()) << report;
    EXPECT_NE(quern::testing::functionOfFrame(frames[0], quern::testing::modulesOf(report)).find("callThrough"),
        std::string::npos)
        << report;
    for (const std::string& frame : frames) {
        const std::size_t colon = frame.find(": ");
        EXPECT_TRUE(colon != std::string::npos && colon + 2 < frame.size()) << frame;
    }

    EXPECT_EQ(linesOf(out), frames) << quern::testing::readFile(out);
    const std::vector<std::string> said = linesOf(err);
    const auto heading = std::find(said.begin(), said.end(), "EXCEPTION_ACCESS_VIOLATION - Stack trace:");
    ASSERT_NE(heading, said.end()) << quern::testing::readFile(err);
    EXPECT_EQ(std::vector<std::string>(heading + 1, said.end()), frames) << quern::testing::readFile(err);
    fs::remove_all(folder);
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
                writeCrashReports(beside);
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
            writeCrashReports(beside);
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

// A crash whose game holds no folder at the user folder's path says why,
// with the cause that holds, and names no place the files are not: it once
// said a folder never made yet "was removed while the game ran", and after
// the folder's mount was detached (umount -l) wrote its dump and replay
// into the detached file system, naming the machine's root as their place
// ("Save replay /rules-....replay"). The report goes beside the program and
// the replay is not saved, each said. The mounts are made in a child with
// namespaces of its own, so that a runner who is not root tries them too.
TEST(StartupDeathTest, ACrashSaysWhyTheUserFolderTakesNothing)
{
    const FastDeathTests fast;
    using quern::testing::filesEndingWith;
    const struct {
        const char* how;
        int mount; // 0: none, 1: a file system of its own, 2: a folder bound from elsewhere
        const char* cause;
    } cases[] = {
        { "never made", 0, "is not held by this game yet" },
        { "its file system unmounted lazily", 1,
            "is out of reach \\(its file system was unmounted while the game ran\\)" },
        { "a folder bound there detached", 2,
            "is out of reach at its path \\(the mount it was reached through was detached while the game ran\\)" },
    };
    quern::input::InputReplay replay(&quern::memory::CrtAllocator::instance());
    for (int frame = 0; frame < 10; ++frame)
        replay.appendFrame(frame).checksum = static_cast<quern::u8>(frame);
    const bool mounts = quern::testing::ownMountNamespacesWork();
    const fs::path root = QUERN_TEST_BINARY_DIR "/crash-says-why";
    const fs::path user = root / "user";
    const fs::path source = root / "source";
    const fs::path beside = root / "beside";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (c.mount != 0 && !mounts) {
            std::cout << "not tried: this system gives a process no user and mount namespace of its own\n";
            continue;
        }
        fs::remove_all(root);
        fs::create_directories(beside);
        fs::create_directories(source);
        if (c.mount != 0)
            fs::create_directories(user);
        EXPECT_EXIT(
            {
                if (c.mount != 0
                    && (!quern::testing::enterOwnMountNamespace()
                        || (c.mount == 1 ? ::mount("quern-lazy", user.c_str(), "tmpfs", 0, "size=64k")
                                         : ::mount(source.c_str(), user.c_str(), nullptr, MS_BIND, nullptr))
                            != 0))
                    std::_Exit(2);
                SettingsScope settings;
                recordForACrash(user, replay);
                writeCrashReports(beside);
                if (c.mount != 0 && ::umount2(user.c_str(), MNT_DETACH) != 0)
                    std::_Exit(3);
                onCrash(0, nullptr, false);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0),
            std::string("^(.|\n)*The user folder '[^\n]*/user' ") + c.cause
                + ": the crash dump goes beside the executable\n(.|\n)*Could not save the replay: the user folder "
                  "'[^\n]*/user' "
                + c.cause + "\n(.|\n)*$");
        EXPECT_EQ(filesEndingWith(beside, ".dmp").size(), 1u);
        EXPECT_TRUE(filesEndingWith(source, ".dmp").empty());
        EXPECT_TRUE(filesEndingWith(source, ".replay").empty());
    }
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

} // namespace
} // namespace harmonize
