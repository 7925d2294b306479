#include "quern/io/HomeFileSystem.h"

#include "HoldAtLook.h"
#include "TempDirectory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using quern::io::HomeFileSystem;
using quern::io::UserStorageError;
using quern::io::UserStorageResult;
using quern::test::TempDirectory;

// Waits for `done`, up to a minute against a hang.
bool waitFor(const std::atomic<bool>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done.load()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A thread whose look at the held folder does not answer (a disk or a
// network share that stopped) holds no other thread's call: the storage
// worker stuck there once held the file system's lock, and the main thread's
// next call waited for that lock in no wait the quit could take over. Now
// the other call goes on into its own looks, each a wait of its own.
TEST(HeldFolder, AStuckLookOnOneThreadHoldsNoCallOfAnother)
{
    TempDirectory dir;
    HomeFileSystem game;
    game.setDirectory((dir.path() / "user").c_str());
    game.setQuiet(true);
    ASSERT_EQ(game.write("default.save", "first", 5).code, UserStorageError::NoError);

    quern::test::holdNextLook();
    std::thread stuck([&] { game.fileSize("default.save"); });
    ASSERT_TRUE(quern::test::waitUntilALookIsHeld());
    std::atomic<bool> done { false };
    UserStorageResult written;
    std::thread other([&] {
        written = game.write("settings.ini", "keys", 4);
        done.store(true);
    });
    const bool answered = waitFor(done);
    quern::test::releaseHeldLook();
    other.join();
    stuck.join();
    EXPECT_TRUE(answered) << "a call waited for the file system's lock behind another thread's stuck look";
    EXPECT_EQ(written.code, UserStorageError::NoError);
    EXPECT_EQ(dir.readFile("user/settings.ini"), "keys");
}

// Every file system of the game takes the folder on its own thread at once
// (the storage worker, the main thread, the replays'): each holds it, and
// none takes another's lock for a second game's.
TEST(HeldFolder, TakesOfOneFolderAtOnceAllHoldIt)
{
    TempDirectory dir;
    const std::filesystem::path folder = dir.path() / "user";
    std::filesystem::create_directory(folder);
    for (int round = 0; round < 20; ++round) {
        std::vector<HomeFileSystem> games(6);
        std::vector<std::thread> threads;
        std::atomic<int> held { 0 };
        for (HomeFileSystem& game : games) {
            game.setDirectory(folder.c_str());
            game.setQuiet(true);
            threads.emplace_back([&] { held += game.holdDirectory() ? 1 : 0; });
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(held.load(), 6) << "round " << round;
    }
}

// A user folder on a file system unmounted lazily (umount -l) is still open
// to the game, but no path reaches it: once it was said to have "moved to
// '/'" and every write after it was said done in a place no one can reach,
// the run's finish and its log with it. It is a folder gone: said once,
// naming the files of this game's that are not kept, and the next write
// lands at the path, in a folder held there as at a start.
TEST(HeldFolder, AFolderNoPathReachesIsSaidGoneWithWhatIsNotKept)
{
    struct Case {
        const char* what;
        const char* user; // below the mount
    };
    const Case cases[] = {
        { "the folder inside the file system", "user" },
        { "the file system's own top folder", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        const std::filesystem::path mount = dir.path() / "mounted";
        std::filesystem::create_directory(mount);
        if (::mount("quern-lazy", mount.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "no permission to mount a small file system here";
        struct Unmount {
            std::string path;
            bool done = false;
            ~Unmount()
            {
                if (!done)
                    ::umount2(path.c_str(), MNT_DETACH);
            }
        } unmount { mount.string() };
        const std::filesystem::path user = c.user[0] ? mount / c.user : mount;
        HomeFileSystem game;
        game.setDirectory(user.c_str());
        game.setQuiet(true);
        ASSERT_EQ(game.write("default.save", "first", 5).code, UserStorageError::NoError);
        ASSERT_EQ(game.write("settings.ini", "keys", 4).code, UserStorageError::NoError);
        ASSERT_EQ(::umount2(mount.c_str(), MNT_DETACH), 0);
        unmount.done = true;

        quern::test::LogCapture said(1);
        EXPECT_EQ(game.write("default.save", "second", 6).code, UserStorageError::NoError);
        EXPECT_EQ(game.write("harmonizelog.txt", "log", 3).code, UserStorageError::NoError);
        EXPECT_EQ(said.count("User folder '" + user.string()
                      + "' is gone: no path reaches it any more (its file system was unmounted while the game ran), "
                        "and what this game wrote there is not kept: 'default.save', 'settings.ini'; the files "
                        "written from now on go to a folder held again at '"
                      + user.string() + "'"),
            1u)
            << said.text();
        EXPECT_EQ(said.count("moved to"), 0u) << said.text();
        EXPECT_EQ(dir.readFile((user.lexically_relative(dir.path()) / "default.save").string()), "second");
        EXPECT_EQ(dir.readFile((user.lexically_relative(dir.path()) / "harmonizelog.txt").string()), "log");
        char found[quern::platform::kHeldFolderPathSize] = {};
        ASSERT_TRUE(game.findHeldPlace(found, sizeof found));
        EXPECT_EQ(found, user.string());
    }
}

// In a folder put back while the game ran, a file the game writes over at a
// start without reading it (the profiler's report) was refused for the rest
// of the run, as a savegame not read yet is: it is written over, as at a
// start; the player's other files stay refused until read.
TEST(HeldFolder, AFileAStartWritesOverUnreadIsWrittenOverInAFolderPutBack)
{
    TempDirectory dir;
    const std::filesystem::path folder = dir.path() / "user";
    HomeFileSystem game;
    game.setDirectory(folder.c_str());
    game.setQuiet(true);
    ASSERT_EQ(game.write("default.save", "memory", 6).code, UserStorageError::NoError);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    dir.writeFile("user/profile.txt", "the copy's report");
    dir.writeFile("user/default.save", "backup");
    EXPECT_EQ(game.write("profile.txt", "report", 6, HomeFileSystem::kWrittenOverUnread).code,
        UserStorageError::NoError);
    EXPECT_EQ(dir.readFile("user/profile.txt"), "report");
    EXPECT_EQ(game.write("default.save", "memory", 6).code, UserStorageError::NotReadYet);
    EXPECT_EQ(dir.readFile("user/default.save"), "backup");
}

} // namespace
