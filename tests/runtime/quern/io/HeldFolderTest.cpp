#include "quern/io/HomeFileSystem.h"

#include "FolderFaults.h"
#include "HoldAtLook.h"
#include "TempDirectory.h"
#include "support/LogCapture.h"
#include "support/OwnMountNamespace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    ASSERT_TRUE(quern::test::waitUntilHeld());
    std::atomic<bool> done { false };
    UserStorageResult written;
    std::thread other([&] {
        written = game.write("settings.ini", "keys", 4);
        done.store(true);
    });
    const bool answered = waitFor(done);
    quern::test::releaseHeld();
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

// A user folder whose mount was detached (umount -l) is still open to the
// game, but no path reaches it through that mount: once it was said to have
// "moved to '/'" and every write after it was said done in a place no one
// can reach, the run's finish and its log with it. It is let go, said once
// with what became of the files this game wrote there (lost with a file
// system mounted nowhere else, kept where one bound from elsewhere is still
// mounted), and the next write lands at the path, in a folder held there as
// at a start; one found there is said as what it is, never as put back. In
// a child with namespaces of its own, so that a runner who is not root
// tries it too. Whether a path reaches the folder is found from the folder
// alone, however the system answers for its mounts: where statx names no
// mount (kernels before 5.8) the folder was once said reached after it went,
// and its files written on into a file system mounted nowhere; where a
// sandbox refuses statx or the mount table, every call failed. A parent its
// owner may only search (0111) is walked through too. An overlay's device,
// like a btrfs subvolume's, is an anonymous one the mount table need not
// name while its files are kept (in the overlay's upper folder): it was
// said "not kept"; what is known is said instead.
enum class Mounted {
    FileSystem, // a file system of its own (tmpfs)
    Bound, // a folder from elsewhere bound there
    Overlay, // an overlay whose upper folder is on a file system mounted elsewhere
};
struct DetachedMount {
    const char* what;
    const char* user; // below the mount
    Mounted mounted;
    const char* said;
    quern::test::MountQueries queries = quern::test::MountQueries::Answered; // from the detach on
    const char* searchOnly = nullptr; // a folder above the user folder, below the mount, made mode 0111
};

// The process's capabilities go: its owner's rights on a folder hold, as
// for a player who is not root.
bool dropCapabilities()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    return ::syscall(SYS_capset, &header, data) == 0;
}

std::string detachTheMount(const TempDirectory& dir, const DetachedMount& c)
{
    if (!quern::testing::enterOwnMountNamespace())
        return "no namespace of its own";
    const std::filesystem::path mount = dir.path() / "mounted";
    const std::filesystem::path source = dir.path() / "source";
    std::filesystem::create_directory(mount);
    std::filesystem::create_directory(source);
    bool mounted = false;
    switch (c.mounted) {
    case Mounted::FileSystem: mounted = ::mount("quern-lazy", mount.c_str(), "tmpfs", 0, "size=64k") == 0; break;
    case Mounted::Bound: mounted = ::mount(source.c_str(), mount.c_str(), nullptr, MS_BIND, nullptr) == 0; break;
    case Mounted::Overlay: {
        // The layers on a file system of their own, which an overlay takes
        // for its upper folder wherever the test's folder is.
        mounted = ::mount("quern-layers", source.c_str(), "tmpfs", 0, "size=64k") == 0;
        for (const char* layer : { "lower", "upper", "work" })
            mounted = mounted && ::mkdir((source / layer).c_str(), 0700) == 0;
        const std::string layers = "lowerdir=" + (source / "lower").string() + ",upperdir="
            + (source / "upper").string() + ",workdir=" + (source / "work").string();
        mounted = mounted && ::mount("quern-overlay", mount.c_str(), "overlay", 0, layers.c_str()) == 0;
        break;
    }
    }
    if (!mounted)
        return "not mounted";
    const std::filesystem::path user = c.user[0] ? mount / c.user : mount;
    HomeFileSystem game;
    game.setDirectory(user.c_str());
    game.setQuiet(true);
    if (game.write("default.save", "first", 5).code != UserStorageError::NoError
        || game.write("settings.ini", "keys", 4).code != UserStorageError::NoError
        || (c.searchOnly && ::chmod((mount / c.searchOnly).c_str(), 0111) != 0))
        return "not written before the mount was detached";
    quern::test::answerMountQueries(c.queries);
    if (::umount2(mount.c_str(), MNT_DETACH) != 0 || (c.searchOnly && !dropCapabilities()))
        return "the mount not detached";
    std::string problems;
    const auto expect = [&](bool holds, const std::string& what) {
        if (!holds)
            problems += what + "\n";
    };
    quern::test::LogCapture said(1);
    expect(game.write("default.save", "second", 6).code == UserStorageError::NoError, "default.save not written");
    expect(game.write("harmonizelog.txt", "log", 3).code == UserStorageError::NoError, "the log not written");
    expect(said.count("User folder '" + user.string() + c.said + "; the files written from now on go to a folder held "
                          "again at '" + user.string() + "', made again if none is there")
            == 1,
        "the folder's end not said once, as it is");
    const bool found = c.user[0] == '\0';
    expect(said.count("User folder '" + user.string() + "' is found at its path again, after the mount it was on "
                          "was detached while the game ran: this game holds it")
            == (found ? 1u : 0u),
        "the folder found at the path not said as what it is");
    expect(said.count("moved to") == 0 && said.count("put back") == 0, "a cause said that does not hold");
    expect(dir.readFile((user.lexically_relative(dir.path()) / "default.save").string()) == "second"
            && dir.readFile((user.lexically_relative(dir.path()) / "harmonizelog.txt").string()) == "log",
        "the files not at the path");
    if (c.mounted != Mounted::FileSystem) {
        const std::filesystem::path kept = c.mounted == Mounted::Bound ? "source" : "source/upper/user";
        expect(dir.readFile((kept / "default.save").string()) == "first"
                && dir.readFile((kept / "settings.ini").string()) == "keys",
            "the files written before not kept at the source");
    }
    char place[quern::platform::kHeldFolderPathSize] = {};
    quern::platform::HeldFolderLook look = quern::platform::HeldFolderLook::Reached;
    const int held = game.openHeldPlace(place, look);
    expect(held >= 0 && place == user.string(), "a crash finds no folder at the path");
    if (held >= 0)
        ::close(held);
    return problems.empty() ? problems : problems + said.text();
}

TEST(HeldFolder, AFolderNoPathReachesIsSaidGoneWithWhatIsNotKept)
{
    if (!quern::testing::ownMountNamespacesWork())
        GTEST_SKIP() << "this system gives a process no user and mount namespace of its own";
    const DetachedMount cases[] = {
        { "the folder inside the file system", "user", Mounted::FileSystem,
            "' is out of reach (its file system was unmounted while the game ran), and what this game wrote there is "
            "not kept: 'default.save', 'settings.ini'" },
        { "the file system's own top folder", "", Mounted::FileSystem,
            "' is out of reach (its file system was unmounted while the game ran), and what this game wrote there is "
            "not kept: 'default.save', 'settings.ini'" },
        { "a folder bound there from elsewhere", "", Mounted::Bound,
            "' is out of reach at its path (the mount it was reached through was detached while the game ran), and "
            "what this game wrote there stays where its file system is mounted elsewhere: 'default.save', "
            "'settings.ini'" },
        { "a system whose statx names no mount", "user", Mounted::FileSystem,
            "' is out of reach (its file system was unmounted while the game ran), and what this game wrote there is "
            "not kept: 'default.save', 'settings.ini'",
            quern::test::MountQueries::NoMountId },
        { "a sandbox that refuses statx and the mount table", "user", Mounted::FileSystem,
            "' is out of reach (its file system was unmounted while the game ran), and what this game wrote there is "
            "not kept: 'default.save', 'settings.ini'",
            quern::test::MountQueries::Refused },
        { "a folder under a parent its owner may only search", "above/user", Mounted::FileSystem,
            "' is out of reach (its file system was unmounted while the game ran), and what this game wrote there is "
            "not kept: 'default.save', 'settings.ini'",
            quern::test::MountQueries::Answered, "above" },
        { "a folder on an overlay", "user", Mounted::Overlay,
            "' is out of reach (the mount it was reached through was detached or unmounted while the game ran), and "
            "what this game wrote there may be kept where its file system is mounted elsewhere: 'default.save', "
            "'settings.ini'" },
    };
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast"); // a child of one thread, which may enter namespaces
    for (const DetachedMount& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        EXPECT_EXIT(
            {
                const std::string problems = detachTheMount(dir, c);
                std::fputs(problems.c_str(), stderr);
                std::_Exit(problems.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// A folder moved away and back while a link to another folder stood at its
// path for an instant was once taken for one no path reaches: said gone, let
// go and held again through the link, so the player's saves, log and lock
// went into the other folder. Whether a folder is gone is decided from its
// descriptor alone: a race of names, however fast, sends nothing elsewhere,
// and the folder is never said gone. Writes go on until swaps overlapped
// enough of them.
TEST(HeldFolder, AFolderSwappedWithALinkAtItsPathDuringSavesIsNeverTakenForGone)
{
    TempDirectory dir;
    const std::filesystem::path folder = dir.path() / "user";
    const std::filesystem::path moved = dir.path() / "moved";
    const std::filesystem::path other = dir.path() / "other";
    std::filesystem::create_directory(other);
    HomeFileSystem game;
    game.setDirectory(folder.c_str());
    game.setQuiet(true);
    ASSERT_EQ(game.write("default.save", "first", 5).code, UserStorageError::NoError);
    std::atomic<bool> stop { false };
    std::atomic<bool> swapFailed { false };
    std::atomic<quern::u64> swaps { 0 };
    std::thread swapper([&] {
        while (!stop.load()) {
            // Away, a link to the other folder at its path, back over the
            // link in one exchange, and the link gone.
            if (::rename(folder.c_str(), moved.c_str()) != 0 || ::symlink(other.c_str(), folder.c_str()) != 0
                || ::renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0
                || ::unlink(moved.c_str()) != 0) {
                swapFailed.store(true);
                return;
            }
            ++swaps;
        }
    });
    quern::test::LogCapture said(1);
    constexpr int kOverlapsWanted = 400;
    int overlapped = 0;
    bool allWritten = true;
    std::string last[2];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int write = 0; overlapped < kOverlapsWanted && !swapFailed.load()
         && std::chrono::steady_clock::now() < deadline;
         ++write) {
        const quern::u64 before = swaps.load();
        last[write % 2] = std::to_string(write);
        allWritten = game.write(write % 2 ? "default.save" : "settings.ini", last[write % 2].data(),
                         last[write % 2].size())
                .code
                == UserStorageError::NoError
            && allWritten;
        overlapped += swaps.load() != before ? 1 : 0;
    }
    stop.store(true);
    swapper.join();
    EXPECT_FALSE(swapFailed.load()) << "the swaps stopped: something was made at the folder's path";
    EXPECT_EQ(overlapped, kOverlapsWanted) << "too few writes had a swap during them";
    EXPECT_TRUE(allWritten);
    for (const char* untrue : { "removed", "is gone", "out of reach", "put back", "not kept" })
        EXPECT_EQ(said.count(untrue), 0u) << said.text();
    EXPECT_TRUE(std::filesystem::is_empty(other));
    EXPECT_EQ(std::filesystem::symlink_status(folder).type(), std::filesystem::file_type::directory);
    EXPECT_EQ(dir.readFile("user/default.save"), last[1]);
    EXPECT_EQ(dir.readFile("user/settings.ini"), last[0]);
    EXPECT_TRUE(std::filesystem::exists(folder / HomeFileSystem::kLockFileName));
}

// Every descriptor the process may open taken, as by a game that leaks
// them, while it lives.
class FullDescriptorTable {
public:
    FullDescriptorTable()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_before);
        rlimit low = m_before;
        low.rlim_cur = std::min<rlim_t>(m_before.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &low);
        m_taken.reserve(256);
        for (int taken = ::open("/dev/null", O_RDONLY | O_CLOEXEC); taken >= 0;
             taken = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
            m_taken.push_back(taken);
    }
    ~FullDescriptorTable()
    {
        for (const int taken : m_taken)
            ::close(taken);
        ::setrlimit(RLIMIT_NOFILE, &m_before);
    }
    FullDescriptorTable(const FullDescriptorTable&) = delete;
    FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;

private:
    rlimit m_before {};
    std::vector<int> m_taken;
};

// A look that fails for the process's own reasons is not the folder's fate.
// With every descriptor taken, a write once let the folder held go, took it
// again with the descriptors the release freed, failed again, and looped
// (tens of thousands of turns a second, each saying the folder removed and
// put back) until descriptors were freed; one before the first take refused
// the folder for the rest of the run, as one that cannot be locked. The
// call fails with its cause, and the hold, or the take to come, stays.
TEST(HeldFolder, AFullDescriptorTableFailsTheCallAndKeepsTheHold)
{
    for (const bool heldBefore : { true, false }) {
        SCOPED_TRACE(heldBefore ? "held before" : "taken by the write");
        TempDirectory dir;
        const std::filesystem::path folder = dir.path() / "user";
        std::filesystem::create_directory(folder);
        HomeFileSystem game;
        game.setDirectory(folder.c_str());
        game.setQuiet(true);
        if (heldBefore) {
            ASSERT_EQ(game.write("default.save", "first", 5).code, UserStorageError::NoError);
        }
        quern::test::LogCapture said(1);
        std::atomic<bool> done { false };
        UserStorageResult written;
        bool answered = false;
        std::thread writer;
        {
            const FullDescriptorTable full;
            writer = std::thread([&] {
                written = game.write("default.save", "second", 6);
                done.store(true);
            });
            answered = waitFor(done);
        }
        // A write that loops while the table is full ends once it is not.
        writer.join();
        ASSERT_TRUE(answered) << "the write did not answer while the table was full";
        EXPECT_NE(written.code, UserStorageError::NoError);
        EXPECT_EQ(said.count("too many files are open"), 1u) << said.text();
        EXPECT_EQ(game.refusal(), nullptr);
        EXPECT_EQ(game.write("default.save", "third", 5).code, UserStorageError::NoError);
        EXPECT_EQ(dir.readFile("user/default.save"), "third");
        for (const char* untrue : { "removed", "put back", "could not be locked", "is gone" })
            EXPECT_EQ(said.count(untrue), 0u) << said.text();
    }
}

// A read is noted in the hold it went through. A read of default.save
// through a folder removed meanwhile, answered after a copy put back at the
// path was held, once marked the copy's file read: the next save wrote over
// the copy unread, answering success where "not read yet" was due.
TEST(HeldFolder, AReadThroughAHoldSinceLetGoMarksNothingInTheNewOne)
{
    TempDirectory dir;
    const std::filesystem::path folder = dir.path() / "user";
    HomeFileSystem game;
    game.setDirectory(folder.c_str());
    game.setQuiet(true);
    ASSERT_EQ(game.write("default.save", "memory", 6).code, UserStorageError::NoError);
    quern::test::holdNextReadOf("/default.save");
    UserStorageResult read;
    char buffer[6] = {};
    std::thread reader([&] { read = game.read("default.save", buffer, sizeof buffer); });
    const bool held = quern::test::waitUntilHeld();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    dir.writeFile("user/default.save", "backup");
    quern::test::LogCapture said(1);
    const UserStorageResult settings = game.write("settings.ini", "keys", 4);
    quern::test::releaseHeld();
    reader.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(settings.code, UserStorageError::NoError);
    EXPECT_EQ(said.count("' was put back while the game ran: this game holds it"), 1u) << said.text();
    EXPECT_EQ(read.code, UserStorageError::NoError);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "memory");
    EXPECT_TRUE(game.unread("default.save"));
    EXPECT_EQ(game.write("default.save", "merged", 6).code, UserStorageError::NotReadYet);
    EXPECT_EQ(dir.readFile("user/default.save"), "backup");
}

// A folder reached through a link is named where it is. Once the link was
// turned to another folder while the game ran, the game named the folder it
// holds by the link's path, which led elsewhere by then: where its files are
// written, and that it was removed.
TEST(HeldFolder, AFolderReachedThroughALinkIsNamedWhereItIs)
{
    TempDirectory dir;
    const std::filesystem::path first = dir.path() / "first";
    const std::filesystem::path second = dir.path() / "second";
    const std::filesystem::path link = dir.path() / "user";
    std::filesystem::create_directory(first);
    std::filesystem::create_directory(second);
    std::filesystem::create_directory_symlink(first, link);
    HomeFileSystem game;
    game.setDirectory(link.c_str());
    game.setQuiet(true);
    ASSERT_EQ(game.write("default.save", "first", 5).code, UserStorageError::NoError);
    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink(second, link);
    quern::test::LogCapture said(1);
    EXPECT_EQ(game.write("settings.ini", "keys", 4).code, UserStorageError::NoError);
    EXPECT_EQ(dir.readFile("first/settings.ini"), "keys");
    EXPECT_EQ(game.place().c_str(), first.string());
    std::filesystem::remove_all(first);
    EXPECT_EQ(game.write("default.save", "second", 6).code, UserStorageError::NoError);
    EXPECT_EQ(said.count("User folder '" + first.string() + "' was removed while the game ran"), 1u) << said.text();
    EXPECT_EQ(said.count("User folder '" + link.string() + "' was put back while the game ran"), 1u) << said.text();
    EXPECT_EQ(dir.readFile("second/default.save"), "second");
    EXPECT_EQ(game.place().c_str(), second.string());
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

// Runs `body` in a child with a user and a mount namespace of its own (a
// chroot and mounts are allowed there), which fails on what it returns:
// nothing when all held.
template <class Body> void inOwnNamespace(Body body)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast"); // a child of one thread, which may enter namespaces
    EXPECT_EXIT(
        {
            const std::string problems
                = quern::testing::enterOwnMountNamespace() ? body() : std::string("no namespace of its own");
            std::fputs(problems.c_str(), stderr);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// In a plain chroot into a folder that is not a mount point (with /proc
// bound in), the mount table leaves out the root file system's own mount:
// the folder was said out of reach at every other call, let go and "found
// at its path again", and a file read just before was refused its write as
// "not read yet", round after round. Inside the root the folder is reached,
// named by its path there, and followed when it moves.
TEST(HeldFolder, AFolderInAChrootIsReachedAndFollowed)
{
    if (!quern::testing::ownMountNamespacesWork())
        GTEST_SKIP() << "this system gives a process no user and mount namespace of its own";
    TempDirectory dir;
    inOwnNamespace([&]() -> std::string {
        const std::filesystem::path root = dir.path() / "root";
        std::filesystem::create_directories(root / "proc");
        if (::mount("/proc", (root / "proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0
            || ::chroot(root.c_str()) != 0 || ::chdir("/") != 0)
            return "no chroot";
        std::string problems;
        const auto expect = [&](bool holds, const std::string& what) {
            if (!holds)
                problems += what + "\n";
        };
        HomeFileSystem game;
        game.setDirectory("/user");
        game.setQuiet(true);
        quern::test::LogCapture said(1);
        expect(game.write("default.save", "0", 1).code == UserStorageError::NoError, "the first write failed");
        for (int round = 1; round <= 4; ++round) {
            char buffer[1] = {};
            const std::string text = std::to_string(round);
            expect(game.read("default.save", buffer, 1).code == UserStorageError::NoError, "a read failed");
            expect(game.write("default.save", text.data(), 1).code == UserStorageError::NoError,
                "a write after a read failed in round " + text);
            expect(game.write("settings.ini", text.data(), 1).code == UserStorageError::NoError,
                "a write failed in round " + text);
        }
        expect(said.text().empty(), "lines said of a folder that stayed where it was");
        expect(::rename("/user", "/moved") == 0, "not moved");
        expect(game.write("default.save", "moved", 5).code == UserStorageError::NoError, "the write after the move");
        expect(said.count("User folder '/user' was moved to '/moved' while the game ran") == 1, "the move not said");
        char place[quern::platform::kHeldFolderPathSize] = {};
        quern::platform::HeldFolderLook look = quern::platform::HeldFolderLook::NotHeld;
        const int held = game.openHeldPlace(place, look);
        expect(held >= 0 && std::string(place) == "/moved", "a crash finds the folder elsewhere");
        if (held >= 0)
            ::close(held);
        std::FILE* file = std::fopen("/moved/default.save", "r");
        char text[6] = {};
        expect(file && std::fread(text, 1, 5, file) == 5 && std::string(text) == "moved", "the file not in /moved");
        if (file)
            std::fclose(file);
        for (const char* untrue : { "out of reach", "found at its path again", "put back", "not read yet" })
            expect(said.count(untrue) == 0, std::string("said: ") + untrue);
        return problems.empty() ? problems : problems + said.text();
    });
}

// Another folder mounted over the user folder's path: the game writes on
// into the covered folder through its descriptor (nothing is lost), but its
// lines named the path, which leads into the other folder. That it is
// covered is said, once.
TEST(HeldFolder, AFolderCoveredByAMountIsSaidCoveredAndWrittenOn)
{
    if (!quern::testing::ownMountNamespacesWork())
        GTEST_SKIP() << "this system gives a process no user and mount namespace of its own";
    TempDirectory dir;
    inOwnNamespace([&]() -> std::string {
        const std::filesystem::path user = dir.path() / "user";
        HomeFileSystem game;
        game.setDirectory(user.c_str());
        game.setQuiet(true);
        if (game.write("default.save", "first", 5).code != UserStorageError::NoError
            || ::mount("quern-cover", user.c_str(), "tmpfs", 0, "size=64k") != 0)
            return "not written before the cover";
        std::string problems;
        const auto expect = [&](bool holds, const std::string& what) {
            if (!holds)
                problems += what + "\n";
        };
        quern::test::LogCapture said(1);
        expect(game.write("default.save", "second", 6).code == UserStorageError::NoError, "a write failed");
        expect(game.write("settings.ini", "keys", 4).code == UserStorageError::NoError, "a write failed");
        expect(said.count("User folder '" + user.string() + "' is covered by another folder mounted over its path")
                == 1,
            "the cover not said once");
        expect(!std::filesystem::exists(user / "default.save"), "a file written into the folder on top");
        expect(::umount2(user.c_str(), MNT_DETACH) == 0, "the cover not taken away");
        expect(dir.readFile("user/default.save") == "second" && dir.readFile("user/settings.ini") == "keys",
            "the files not in the covered folder");
        for (const char* untrue : { "out of reach", "removed", "put back", "moved to" })
            expect(said.count(untrue) == 0, std::string("said: ") + untrue);
        return problems.empty() ? problems : problems + said.text();
    });
}

// A look whose calls fail is sorted by who failed. The folder's own faults
// (a stale handle after it was removed from another machine, a FUSE or SMB
// share that stopped, a failing disk) once failed every user-file call for
// the rest of the run as an input/output error, and a folder made again at
// the path was never taken: the folder is let go with the cause and the
// next write takes what stands at the path. The process's own (no memory,
// no descriptor) fail that call alone, and the hold stays; a refusal (a
// sandbox's EPERM) says nothing of where the folder is, and the calls go on
// into it.
// A share that stops answering for a moment and comes back, the folder
// where it was: the take at the path met the same fault and the folder was
// refused as one that "could not be locked against another running game"
// for the rest of the run, though no lock was tried and the share answered
// a moment later (with ESTALE named an input/output error). And where only
// the way up from the folder failed, its take went through, so every call
// after it said the folder out of reach and found again. Now the calls
// during the fault fail with its cause, said once, and the first call
// after it takes the folder again.
TEST(HeldFolder, AFolderWhoseFileSystemStopsAnsweringIsLetGoAndTheProcesssOwnFaultsAreNot)
{
    enum class Then { LetGo, CallFails, GoesOn, Passes };
    struct Case {
        int error;
        Then then;
        quern::test::FailedCalls calls = quern::test::FailedCalls::LookAndWalk;
        const char* cause = "";
    };
    using quern::test::FailedCalls;
    for (const Case c : { Case { ESTALE, Then::LetGo }, Case { ENOTCONN, Then::LetGo }, Case { ENOENT, Then::LetGo },
             Case { ENOTDIR, Then::LetGo }, Case { EIO, Then::LetGo }, Case { ENOMEM, Then::CallFails },
             Case { ENFILE, Then::CallFails }, Case { EPERM, Then::GoesOn },
             Case { ESTALE, Then::Passes, FailedCalls::LookAndWalk, "a stale file handle" },
             Case { ENOTCONN, Then::Passes, FailedCalls::LookAndWalk, "its file system is not connected" },
             Case { EIO, Then::Passes, FailedCalls::LookAndWalk, "the system reported an input/output error" },
             Case { ESTALE, Then::Passes, FailedCalls::Walk, "a stale file handle" } }) {
        SCOPED_TRACE(std::string(std::strerror(c.error)) + (c.calls == FailedCalls::Walk ? ", the walk alone" : ""));
        TempDirectory dir;
        const std::filesystem::path folder = dir.path() / "user";
        HomeFileSystem game;
        game.setDirectory(folder.c_str());
        game.setQuiet(true);
        ASSERT_EQ(game.write("default.save", "first", 5).code, UserStorageError::NoError);
        struct stat status { };
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        quern::test::LogCapture said(1);
        quern::test::failCallsOnFolder(status.st_dev, status.st_ino, c.error, c.calls);
        if (c.then == Then::LetGo) {
            // Gone from the share, as another machine removed it; one made
            // again at the path.
            std::filesystem::rename(folder, dir.path() / "gone");
            std::filesystem::create_directory(folder);
        }
        const UserStorageResult during = game.write("default.save", "second", 6);
        const UserStorageResult next = game.write("settings.ini", "keys", 4);
        if (c.then == Then::Passes) {
            // The fault lasts over more calls, each taking the path again.
            char buffer[5] = {};
            EXPECT_NE(game.read("default.save", buffer, sizeof buffer).code, UserStorageError::NoError);
            EXPECT_NE(game.write("settings.ini", "keys", 4).code, UserStorageError::NoError);
            // A file outside the folder, named whole (a replay in the game's
            // folder), is read meanwhile.
            dir.writeFile("replay", "moves");
            game.setAcceptExistingPaths(true);
            EXPECT_EQ(game.read((dir.path() / "replay").c_str(), buffer, sizeof buffer).code, UserStorageError::NoError);
            game.setAcceptExistingPaths(false);
        }
        quern::test::stopFolderFaults();
        if (c.then == Then::LetGo) {
            EXPECT_EQ(during.code, UserStorageError::NoError);
            EXPECT_EQ(next.code, UserStorageError::NoError);
            EXPECT_EQ(said.count("User folder '" + folder.string()
                          + "' is out of reach (its file system no longer answers for it: a share gone or stale, or a "
                            "failing disk), and what this game wrote there is wherever its file system kept it: "
                            "'default.save'; the files written from now on go to a folder held again at '"
                          + folder.string() + "'"),
                1u)
                << said.text();
            EXPECT_EQ(said.count("is found at its path again, after the one held stopped answering"), 1u)
                << said.text();
            EXPECT_EQ(dir.readFile("user/default.save"), "second");
            EXPECT_EQ(dir.readFile("user/settings.ini"), "keys");
            EXPECT_EQ(dir.readFile("gone/default.save"), "first");
            EXPECT_TRUE(std::filesystem::exists(folder / HomeFileSystem::kLockFileName));
        } else if (c.then == Then::Passes) {
            EXPECT_EQ(during.code, UserStorageError::WriteError);
            EXPECT_EQ(next.code, UserStorageError::WriteError);
            // The folder answers again where it was: the writes after the
            // fault land there, the one the fault met included, once read.
            EXPECT_EQ(game.write("settings.ini", "keys", 4).code, UserStorageError::NoError);
            char buffer[5] = {};
            EXPECT_EQ(game.read("default.save", buffer, sizeof buffer).code, UserStorageError::NoError);
            EXPECT_EQ(std::string(buffer, sizeof buffer), "first");
            EXPECT_EQ(game.write("default.save", "third", 5).code, UserStorageError::NoError);
            EXPECT_EQ(game.refusal(), nullptr);
            EXPECT_EQ(dir.readFile("user/settings.ini"), "keys");
            EXPECT_EQ(dir.readFile("user/default.save"), "third");
            EXPECT_TRUE(std::filesystem::exists(folder / HomeFileSystem::kLockFileName));
            for (const char* untrue : { "could not be locked", "another running game" })
                EXPECT_EQ(said.count(untrue), 0u) << said.text();
            // Each said once, however many calls the fault met.
            EXPECT_EQ(said.count("' is out of reach (its file system no longer answers for it"), 1u) << said.text();
            EXPECT_EQ(said.count("User folder '" + folder.string() + "' cannot be reached now: " + c.cause), 1u)
                << said.text();
            EXPECT_EQ(said.count("' cannot be reached now"), 1u) << said.text();
            EXPECT_EQ(said.count("' is found at its path again, after the one held stopped answering"), 1u)
                << said.text();
            if (c.error != EIO) {
                EXPECT_EQ(said.count("input/output error"), 0u) << said.text();
            }
        } else {
            EXPECT_EQ(during.code == UserStorageError::NoError, c.then == Then::GoesOn);
            EXPECT_EQ(said.count("out of reach"), 0u) << said.text();
            EXPECT_EQ(said.count("put back"), 0u) << said.text();
            EXPECT_EQ(game.write("default.save", "third", 5).code, UserStorageError::NoError);
            EXPECT_EQ(dir.readFile("user/default.save"), "third");
        }
        if (c.then != Then::Passes) {
            EXPECT_EQ(said.count("input/output error"), 0u) << said.text();
        }
    }
}

// A sandbox that answers EPERM for statx and the mount table once failed
// every user-file call: neither tells whether a path reaches the folder.
TEST(HeldFolder, AFolderIsReachedInASandboxThatRefusesStatxAndTheMountTable)
{
    TempDirectory dir;
    const std::filesystem::path folder = dir.path() / "user";
    HomeFileSystem game;
    game.setDirectory(folder.c_str());
    game.setQuiet(true);
    quern::test::LogCapture said(1);
    quern::test::answerMountQueries(quern::test::MountQueries::Refused);
    const UserStorageResult first = game.write("default.save", "first", 5);
    char buffer[5] = {};
    const UserStorageResult read = game.read("default.save", buffer, sizeof buffer);
    const UserStorageResult second = game.write("default.save", "again", 5);
    quern::test::stopFolderFaults();
    EXPECT_EQ(first.code, UserStorageError::NoError);
    EXPECT_EQ(read.code, UserStorageError::NoError);
    EXPECT_EQ(second.code, UserStorageError::NoError);
    EXPECT_EQ(dir.readFile("user/default.save"), "again");
    EXPECT_TRUE(said.text().empty()) << said.text();
}

} // namespace
