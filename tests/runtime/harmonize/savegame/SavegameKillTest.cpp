// A process killed at any moment while it writes savegames leaves the last
// whole savegame behind, never a damaged one.

#include "harmonize/savegame/Savegame.h"

#include "quern/io/HomeFileSystem.h"

#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace harmonize {
namespace {

void waitForFirstSavegame(const std::string& savegame)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(savegame) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(SavegameKillTest, AWriterKilledAtRandomMomentsLeavesAWholeSavegame)
{
    quern::testing::TemporaryDirectory dir;
    const std::string folder = dir.path().string();
    const std::string savegame = dir / kSavegameFileName;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delayMilliseconds(5, 250);

    bool written = false;
    for (int round = 0; round < 14; ++round) {
        std::string program = QUERN_SAVEGAME_WRITER;
        std::string argument = folder;
        char* arguments[] = { program.data(), argument.data(), nullptr };
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ), 0);
        // A slow build (the sanitizers') may start the writer later than the
        // longest delay: the first round lets it write once, so that the later
        // rounds kill writers that replace a whole savegame.
        if (round == 0)
            waitForFirstSavegame(savegame);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMilliseconds(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << ": the writer ended";

        if (!std::filesystem::exists(savegame)) {
            EXPECT_FALSE(written) << "round " << round << ": the savegame went away";
            continue;
        }
        written = true;
        std::ifstream in(savegame, std::ios::binary);
        const std::vector<u8> image { std::istreambuf_iterator<char>(in), {} };
        ASSERT_EQ(image.size(), kSavegameImageSize) << "round " << round;
        ProgressRecord record {};
        EXPECT_TRUE(Savegame::unscrambleImage(record, image.data(), image.size())) << "round " << round;
        EXPECT_TRUE(record.lastLevelId >= 11 && record.lastLevelId <= 13) << "round " << round;
    }
    EXPECT_TRUE(written);
}

// One user folder belongs to one running game: while another process writes
// its saves there, a second game on the folder says so once and writes,
// removes and keeps aside nothing, the other's temporary included; the first
// game's writes all succeed. Once that game is gone the folder is free.
TEST(SavegameKillTest, ASecondGameOnTheFolderWritesNothingThere)
{
    quern::testing::TemporaryDirectory dir;
    const std::string folder = dir.path().string();
    const std::string savegame = dir / kSavegameFileName;
    std::string program = QUERN_SAVEGAME_WRITER;
    std::string argument = folder;
    char* arguments[] = { program.data(), argument.data(), nullptr };
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ), 0);
    waitForFirstSavegame(savegame);
    ASSERT_TRUE(std::filesystem::exists(savegame));

    quern::io::HomeFileSystem second;
    second.setDirectory(folder.c_str());
    second.setQuiet(true);
    {
        quern::testing::LogCapture errors(1);
        EXPECT_FALSE(second.holdDirectory());
        EXPECT_STREQ(second.refusal(), "the user folder is in use by another running game");
        const char image[] = "the second game's save";
        for (int i = 0; i < 50; ++i) {
            const quern::io::UserStorageResult written = second.write(kSavegameFileName, image, sizeof image);
            EXPECT_EQ(written.code, quern::io::UserStorageError::FileNotWritable);
            EXPECT_STREQ(written.message, "the user folder is in use by another running game");
            EXPECT_EQ(second.write("settings.ini", image, sizeof image).code,
                quern::io::UserStorageError::FileNotWritable);
            EXPECT_EQ(second.write("replays/run.rec", image, sizeof image).code,
                quern::io::UserStorageError::FileNotWritable);
        }
        EXPECT_EQ(second.remove(kSavegameFileName).code, quern::io::UserStorageError::FileNotWritable);
        EXPECT_EQ(second.keepAside(kSavegameFileName, kDamagedSavegameFileName).code,
            quern::io::UserStorageError::FileNotWritable);
        EXPECT_EQ(errors.count("is in use by another running game"), 1u) << errors.text();
    }
    // A game whose first call is a write into a sub-folder learns of the
    // hold before it makes the sub-folder.
    quern::io::HomeFileSystem third;
    third.setDirectory(folder.c_str());
    third.setQuiet(true);
    EXPECT_EQ(third.write("replays/run.rec", "run", 3).code, quern::io::UserStorageError::FileNotWritable);
    EXPECT_STREQ(third.refusal(), "the user folder is in use by another running game");
    EXPECT_FALSE(std::filesystem::exists(dir / "replays"));
    // Reads are the second game's to make.
    EXPECT_EQ(second.fileSize(kSavegameFileName).code, quern::io::UserStorageError::NoError);

    // The writer stops at its first failed write: it is still writing.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "a write of the first game failed";
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini"));
    std::ifstream in(savegame, std::ios::binary);
    const std::vector<u8> image { std::istreambuf_iterator<char>(in), {} };
    ASSERT_EQ(image.size(), kSavegameImageSize);

    // The first game gone, the folder is free for the next one to start.
    quern::io::HomeFileSystem next;
    next.setDirectory(folder.c_str());
    next.setQuiet(true);
    EXPECT_TRUE(next.holdDirectory());
    // Holds of one process (its storages and tools) never conflict.
    quern::io::HomeFileSystem alongside;
    alongside.setDirectory(folder.c_str());
    EXPECT_TRUE(alongside.holdDirectory());
    EXPECT_EQ(next.write("settings.ini", "a=1\n", 4).code, quern::io::UserStorageError::NoError);
}

} // namespace
} // namespace harmonize
