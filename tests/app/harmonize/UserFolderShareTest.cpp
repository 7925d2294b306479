// The game program with its user folder on a share that stops answering for
// a while and comes back, as a network share or a sync client's folder does.
// The run plays the campaign's replays from the content the build made (the
// folder's bin/ is a link to it); the share's fault is given by a preloaded
// library (StaleSharePreload.cpp) at steps of the program's own, so no wait
// depends on the machine's speed; the limit only stops a run that hangs.

#include "harmonize/savegame/Savegame.h"
#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

using quern::testing::readFile;

#if defined(QUERN_SANITIZED)
constexpr int kStallSeconds = 240;
#else
constexpr int kStallSeconds = 60;
#endif

// Levels finished, by the savegame file; -1 when it holds none.
int finishesIn(const fs::path& file)
{
    const std::string bytes = readFile(file);
    harmonize::ProgressRecord record;
    if (!harmonize::Savegame::unscrambleImage(
            record, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        return -1;
    int finishes = 0;
    for (const std::uint8_t completions : record.completions)
        finishes += completions;
    return finishes;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++found;
    return found;
}

// The campaign's replays from its first level to the title, each level's
// finish saved as a player's would be. The user folder's share goes stale as
// the second level's replay is read and answers again as the next replay
// is read after a call met it: the second level's finish meets the fault.
// Once, the take of the folder at its path met the same fault and the
// folder was refused for the rest of the run as one that "could not be
// locked against another running game (the system reported an input/output
// error)": no finish from then on was kept. Now the calls during the fault
// fail with its cause, said once, and every finish is in the save at the end.
TEST(UserFolderShare, AShareThatStopsAnsweringAcrossAFinishKeepsEveryFinish)
{
    quern::testing::TemporaryDirectory directory;
    const fs::path folder = directory.path();
    fs::create_directory_symlink(QUERN_GAME_BIN, folder / "bin");
    fs::create_directory(folder / "user");
    const fs::path user = fs::canonical(folder / "user");
    const fs::path output = folder / "out.txt";
    const std::string command = "cd '" + folder.string() + "' && exec env -u APPDATA HOME='" + folder.string()
        + "' XDG_DATA_HOME='" + folder.string() + "' SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null "
        + "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" LD_PRELOAD='" + QUERN_STALE_SHARE_LIBRARY
        + "' QUERN_STALE_FOLDER='" + user.string() + "' QUERN_STALE_AFTER_READ='"
        + fs::canonical(folder / "bin/replays/cliffs.replay").string() + "' QUERN_STALE_UNTIL_READ_ENDING=.replay "
        + QUERN_HARMONIZE_PROGRAM + " --userFilePath='" + user.string()
        + "' --graphics-backEnd=null --headless=1 --log=1 --fullscreen=0 --vsync=0 --maxFrameRate=0 "
        + "--startLevel=levels/playground --runTests=1 --directory=bin/replays >'" + output.string() + "' 2>&1";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Ended as a closed window ends it, once the title loads after the last
    // level; killed only when it writes nothing for the limit.
    std::string text;
    bool stopped = false;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStallSeconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        const std::string now = readFile(output);
        if (now.size() != text.size())
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStallSeconds);
        text = now;
        if (!stopped && text.find("Loading level levels/title") != std::string::npos) {
            kill(pid, SIGTERM);
            stopped = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the game wrote nothing for " << kStallSeconds << " s and was killed";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    text = readFile(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    // The fault met the finish's write, and passed.
    EXPECT_NE(text.find("User file '" + (user / "default.save").string() + "' not written: Write error, a stale "
                                                                          "file handle"),
        std::string::npos)
        << text;
    EXPECT_EQ(count(text, "User folder '" + user.string() + "' cannot be reached now: a stale file handle"), 1u)
        << text;
    EXPECT_EQ(count(text, "' is out of reach (its file system no longer answers for it"), 1u) << text;
    EXPECT_EQ(count(text, "' is found at its path again, after the one held stopped answering"), 1u) << text;
    EXPECT_EQ(finishesIn(user / "default.save"), 4) << text;
    for (const char* untrue : { "could not be locked", "another running game", "input/output error" })
        EXPECT_EQ(text.find(untrue), std::string::npos) << untrue << "\n" << text;
}

} // namespace
