// The game program ends when its X server goes away and when a signal asks it
// to, in the states a player meets: while the first level loads, on the
// title, in a level. Each run plays the content the build made (the folder's
// bin/ is a link to it). The waits follow the program's progress; their
// limits only stop a run that hangs.

#include "harmonize/savegame/Savegame.h"
#include "ReplayScript.h"
#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/FileContents.h"
#include "support/FolderChange.h"
#include "support/OwnXServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Last: it brings in the X11 headers and their macros.
#include "support/X11MessageBoxAnswer.h"

namespace {

namespace fs = std::filesystem;

using quern::testing::OwnXServer;
using quern::testing::readFile;

// Limits against hangs only: long enough for a loaded two-core machine and
// for the sanitizer builds.
#if defined(QUERN_SANITIZED)
constexpr int kHangSeconds = 600;
#else
constexpr int kHangSeconds = 240;
#endif

using Clock = std::chrono::steady_clock;

// One run of the game in a folder of its own whose bin/ is the built content.
// Its console (standard output and error) is two files, or one pipe the run
// reads as the game writes, as `harmonize 2>&1 | tee` gives it.
class GameRun {
public:
    enum class Console { Files, Pipe };

    GameRun(const fs::path& folder, const std::string& environment, const std::string& arguments,
        Console console = Console::Files)
        : m_output(folder / "out.txt")
        , m_errors(folder / "err.txt")
    {
        fs::create_directories(folder / "user");
        fs::create_symlink(QUERN_GAME_BIN, folder / "bin");
        std::string command = "cd '" + folder.string() + "' && exec env -u APPDATA HOME='" + folder.string()
            + "' XDG_DATA_HOME='" + folder.string() + "' ALSOFT_DRIVERS=null " + environment + " "
            + QUERN_HARMONIZE_PROGRAM + " --userFilePath='" + (folder / "user").string() + "' " + arguments;
        int pipeEnds[2] = { -1, -1 };
        if (console == Console::Files) {
            command += " >'" + m_output.string() + "' 2>'" + m_errors.string() + "'";
        } else if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe for the console";
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            // The game starts as one started from a terminal does: a test run
            // started under nohup would hand it a hang-up it ignores.
            ::signal(SIGHUP, SIG_DFL);
            // The game holds only the writing end: once the run closes its
            // reading end, nobody reads the console.
            if (pipeEnds[1] >= 0 && (dup2(pipeEnds[1], STDOUT_FILENO) < 0 || dup2(pipeEnds[1], STDERR_FILENO) < 0))
                _exit(127);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pipeEnds[1] >= 0) {
            close(pipeEnds[1]);
            m_console = pipeEnds[0];
            fcntl(m_console, F_SETFL, fcntl(m_console, F_GETFL) | O_NONBLOCK);
        }
    }
    ~GameRun()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        closeConsole();
    }
    GameRun(const GameRun&) = delete;
    GameRun& operator=(const GameRun&) = delete;

    // What the game wrote to its console; through a pipe, what the run read
    // before it closed the pipe.
    std::string text()
    {
        readConsole();
        return m_piped + readFile(m_output) + readFile(m_errors);
    }

    // Ends the pipe's reading: the game's writes to its console fail from now.
    void closeConsole()
    {
        readConsole();
        if (m_console >= 0)
            close(m_console);
        m_console = -1;
    }

    // True once the program wrote `text`; false when it ended first or hung.
    bool waitFor(const std::string& wanted)
    {
        const auto limit = Clock::now() + std::chrono::seconds(kHangSeconds);
        while (Clock::now() < limit) {
            if (text().find(wanted) != std::string::npos)
                return true;
            if (ended())
                return text().find(wanted) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Only to the running game: a pid of -1 would signal every process the
    // test may signal.
    void signal(int number)
    {
        if (m_pid > 0)
            kill(m_pid, number);
    }

    // Sends `number` and waits until the game has taken it (it is no longer
    // pending), so that a signal sent next comes after the game saw this one,
    // as a closing session's SIGTERM comes tens of milliseconds after its
    // hang-up. False when the game hung with it pending.
    bool signalAndWaitUntilTaken(int number)
    {
        signal(number);
        const auto limit = Clock::now() + std::chrono::seconds(kHangSeconds);
        while (Clock::now() < limit) {
            if (ended() || !pending(number))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The exit status as a shell gives it (128 + a signal that ended it);
    // -1 when the program had to be killed because it hung.
    int waitForEnd()
    {
        const auto start = Clock::now();
        const auto limit = start + std::chrono::seconds(kHangSeconds);
        while (!ended() && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!ended()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return -1;
        }
        m_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : WIFSIGNALED(m_status) ? 128 + WTERMSIG(m_status) : -1;
    }
    // How long the end took, for the record.
    double seconds() const { return m_seconds; }
    // Whether the program ended by a signal's default action, not by exit.
    bool endedBySignal() const { return WIFSIGNALED(m_status); }

    // Waits until a process of the run (the shell's, or a child of it that a
    // wrapper started) is the game's program and its `main` has begun its
    // work: it takes SIGTERM, or the C library's heap has grown past any size
    // the program's loading gives it (the start-up's heap rule grows it by
    // tens of MiB). The game's process id; 0 when the run ended first or hung.
    pid_t waitForMainToBegin()
    {
        const auto limit = Clock::now() + std::chrono::seconds(kHangSeconds);
        const fs::path program = fs::weakly_canonical(QUERN_HARMONIZE_PROGRAM);
        while (Clock::now() < limit && !ended()) {
            std::vector<pid_t> candidates { m_pid };
            std::ifstream children("/proc/" + std::to_string(m_pid) + "/task/" + std::to_string(m_pid) + "/children");
            for (pid_t child = 0; children >> child;)
                candidates.push_back(child);
            for (const pid_t pid : candidates) {
                std::error_code error;
                if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program
                    && (catches(pid, SIGTERM) || heapBytes(pid) >= 16u * 1024 * 1024))
                    return pid;
            }
            std::this_thread::yield();
        }
        return 0;
    }

private:
    static bool catches(pid_t pid, int number)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("SigCgt:"))
                return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1;
        return false;
    }

    static std::uint64_t heapBytes(pid_t pid)
    {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            if (!line.ends_with("[heap]"))
                continue;
            const std::size_t dash = line.find('-');
            const std::size_t space = line.find(' ');
            if (dash == std::string::npos || space == std::string::npos || space < dash)
                return 0;
            return std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16)
                - std::stoull(line.substr(0, dash), nullptr, 16);
        }
        return 0;
    }

    // Whether a signal sent to the process waits for a thread to take it.
    bool pending(int number) const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("ShdPnd:"))
                return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1;
        return false;
    }

    void readConsole()
    {
        char block[4096];
        ssize_t length = 0;
        while (m_console >= 0 && (length = read(m_console, block, sizeof block)) > 0)
            m_piped.append(block, static_cast<std::size_t>(length));
    }

    bool ended()
    {
        if (m_pid <= 0)
            return true;
        if (waitpid(m_pid, &m_status, WNOHANG) != m_pid)
            return false;
        m_pid = -1;
        return true;
    }

    fs::path m_output;
    fs::path m_errors;
    int m_console = -1;
    std::string m_piped;
    pid_t m_pid = -1;
    int m_status = 0;
    double m_seconds = 0;
};

class GameEndTest : public ::testing::Test {
protected:
    quern::testing::TemporaryDirectory m_directory;
};

// How many times `wanted` stands in `text`: a quit says what began it once,
// whichever part of the game took the request first and however many took
// it after (the window's events, a step of the start, the quit's watch).
std::size_t countOf(const std::string& text, const std::string& wanted)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + wanted.size()))
        ++count;
    return count;
}

TEST_F(GameEndTest, TheGameEndsWhenItsXServerGoesAway)
{
    struct Case {
        const char* state;
        const char* arguments;
    };
    const Case cases[] = {
        { "on the title", "" },
        { "in a level", "--startLevel=levels/playground" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        OwnXServer server(kHangSeconds);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        const fs::path folder = m_directory.path() / std::to_string(index++);
        GameRun game(folder, "DISPLAY=" + server.display(), std::string("--graphics-backEnd=opengl ") + c.arguments);
        ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
        // A start level the script does not know would start the game elsewhere.
        EXPECT_EQ(game.text().find("is no level to play"), std::string::npos) << game.text();

        server.kill();
        const int status = game.waitForEnd();
        std::cout << c.state << ": the game ended " << game.seconds() << " s after its X server" << std::endl;
        // Not a closed window: the status says so, and the log says why.
        EXPECT_EQ(status, 1) << game.text();
        EXPECT_NE(game.text().find("The connection to the display was lost"), std::string::npos) << game.text();
        EXPECT_NE(readFile(folder / "user" / "harmonizelog.txt").find("The connection to the display was lost"),
            std::string::npos);
    }
}

// What a quit saves in the playground: its recording, one file, not empty.
void expectOneQuitReplayOfThePlayground(const fs::path& userFolder, const std::string& console)
{
    std::vector<fs::path> replays;
    for (const fs::directory_entry& entry : fs::directory_iterator(userFolder))
        if (entry.path().extension() == ".replay" && entry.path().filename().string().starts_with("playground-"))
            replays.push_back(entry.path());
    EXPECT_EQ(replays.size(), 1u) << console;
    for (const fs::path& replay : replays)
        EXPECT_GT(fs::file_size(replay), 0u) << replay;
}

// Does `act` to the top-level window named `title` on `display`, from a
// connection of the test's own. False when no such window showed.
template <typename Act> bool actOnWindowNamed(const std::string& display, const std::string& title, Act act)
{
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    XErrorHandler before = XSetErrorHandler(quern::testing::detail::ignoreWindowErrors);
    const Window window = quern::testing::detail::findNamedWindow(x, DefaultRootWindow(x), title);
    if (window)
        act(x, window);
    XSync(x, False);
    XSetErrorHandler(before);
    XCloseDisplay(x);
    return window != 0;
}

// Destroys the window as another client (`xdotool windowclose`) does where
// no window manager stands between.
bool destroyWindowNamed(const std::string& display, const std::string& title)
{
    return actOnWindowNamed(display, title, [](::Display* x, Window window) { XDestroyWindow(x, window); });
}

// A window taken away under the game (destroyed by another client, with no
// window manager to ask the game first) once ended it on Xlib's "X Error of
// failed request: BadWindow", exit status 1, with no log and no quit save.
// It ends the game as a lost display does: the log says why, and the quit
// saves what a quit saves (the level's recording). Drawn through OpenGL, the
// next frame's requests name the window; with the null back end nothing is
// drawn, and the server's word that the window is gone says so.
TEST_F(GameEndTest, TheGameEndsInOrderWhenItsWindowIsDestroyed)
{
    const char* const backEnds[] = { "opengl", "null" };
    int index = 0;
    for (const char* backEnd : backEnds) {
        SCOPED_TRACE(backEnd);
        OwnXServer server(kHangSeconds);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        const fs::path folder = m_directory.path() / std::to_string(index++);
        GameRun game(folder, "DISPLAY=" + server.display(),
            std::string("--graphics-backEnd=") + backEnd
                + " --log=1 --replay-enabled=1 --persistent=1 --startLevel=levels/playground");
        ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
        ASSERT_TRUE(destroyWindowNamed(server.display(), "Tin Lantern Run")) << game.text();
        const int status = game.waitForEnd();
        std::cout << backEnd << ": the game ended " << game.seconds() << " s after its window" << std::endl;
        // Not a closed window: the status says so, and the log says why.
        EXPECT_EQ(status, 1) << game.text();
        EXPECT_EQ(game.text().find("X Error"), std::string::npos) << game.text();
        EXPECT_NE(readFile(folder / "user" / "harmonizelog.txt").find("The game's window was destroyed: quitting"),
            std::string::npos)
            << game.text();
        expectOneQuitReplayOfThePlayground(folder / "user", game.text());
    }
}

// Moves the keyboard focus away from the window named `title` and back to it,
// as a player who clicks another window and then the game's: the windowing
// library, given the focus again, asks the server which keys are down, where
// the pointer is and which keys are modifiers.
bool refocusWindowNamed(const std::string& display, const std::string& title)
{
    return actOnWindowNamed(display, title, [](::Display* x, Window window) {
        XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(x, False);
        XSetInputFocus(x, window, RevertToParent, CurrentTime);
    });
}

// A server that went away while the windowing library read or handled the
// window's events once ended the game in the library's code: the call that
// met the broken connection returned nothing, and the library went on with
// that nothing as an answer (a modifier map it never got, read through). The
// connection ends here at the first read inside each call the library's event
// pump makes on the way (see XConnectionCutPreload.cpp): reading the events,
// and the round trips of a window that gets the focus back. The game ends as
// it does when its display goes away: the log says why, exit status 1, the
// quit saves what a quit saves (the level's recording), nothing crashes. The
// level is drawn with OpenGL once, so that the context the library leaves is
// left alone too.
TEST_F(GameEndTest, ADisplayConnectionThatEndsInsideTheEventPumpEndsTheGameInOrder)
{
    struct Case {
        const char* call;
        const char* backEnd;
    };
    const Case cases[] = {
        { "XCheckIfEvent", "null" },
        { "XQueryKeymap", "null" },
        { "XQueryPointer", "null" },
        { "XGetModifierMapping", "null" },
        { "XGetModifierMapping", "opengl" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " with " + c.backEnd);
        OwnXServer server(kHangSeconds);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        const fs::path folder = m_directory.path() / std::to_string(index++);
        const fs::path armed = m_directory.path() / "armed";
        const fs::path cutLog = m_directory.path() / "cut.txt";
        fs::remove(armed);
        fs::remove(cutLog);
        const std::string environment = "DISPLAY=" + server.display()
            + " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" LD_PRELOAD='" + QUERN_X_CUT_LIBRARY
            + "' QUERN_X_CUT_IN=" + c.call + " QUERN_X_CUT_ARMED_BY='" + armed.string() + "' QUERN_X_CUT_LOG='"
            + cutLog.string() + "'";
        GameRun game(folder, environment,
            std::string("--graphics-backEnd=") + c.backEnd
                + " --log=1 --replay-enabled=1 --persistent=1 --startLevel=levels/playground");
        ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
        { std::ofstream arm(armed); }
        // The events are read at every frame (the cut may end the game before
        // the window is looked for); the round trips follow the focus.
        const bool refocused = refocusWindowNamed(server.display(), "Tin Lantern Run");
        if (std::string(c.call) != "XCheckIfEvent") {
            ASSERT_TRUE(refocused) << game.text();
        }
        const int status = game.waitForEnd();
        ASSERT_EQ(readFile(cutLog), std::string("cut in ") + c.call + "\n") << game.text();
        EXPECT_FALSE(game.endedBySignal()) << game.text();
        EXPECT_EQ(game.text().find("Process crashed"), std::string::npos) << game.text();
        EXPECT_EQ(status, 1) << game.text();
        EXPECT_NE(readFile(folder / "user" / "harmonizelog.txt").find("The connection to the display was lost: quitting"),
            std::string::npos)
            << game.text();
        expectOneQuitReplayOfThePlayground(folder / "user", game.text());
    }
}

TEST_F(GameEndTest, ASignalEndsTheGameAsAClosedWindowDoes)
{
    struct Case {
        const char* state;
        const char* arguments;
        const char* reached; // what the program writes once it is in that state
        int signal;
        const char* said;
    };
    const Case cases[] = {
        { "loading its first level", "", "Number of displays: ", SIGTERM, "Quitting on SIGTERM" },
        { "on the title", "", "First frame presented", SIGINT, "Quitting on SIGINT" },
        { "in a level", "--startLevel=levels/playground", "First frame presented", SIGTERM, "Quitting on SIGTERM" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        GameRun game(m_directory.path() / std::to_string(index++), "SDL_VIDEODRIVER=dummy",
            std::string("--graphics-backEnd=null ") + c.arguments);
        ASSERT_TRUE(game.waitFor(c.reached)) << game.text();
        EXPECT_EQ(game.text().find("is no level to play"), std::string::npos) << game.text();
        game.signal(c.signal);
        const int status = game.waitForEnd();
        std::cout << c.state << ": ended " << game.seconds() << " s after the signal" << std::endl;
        // The quit of a closed window (0), or, on a machine too busy for it
        // to finish within the grace period, the end the grace period sets.
        EXPECT_TRUE(status == 0 || status == 128 + c.signal) << status << "\n" << game.text();
        EXPECT_EQ(countOf(game.text(), c.said), 1u) << game.text();
    }
}

// A SIGTERM in the first moments of the start once ended the game by the
// signal's default action, with no line: the handlers came after the C
// heap's rule for the start, which takes a tenth of a second and more on a
// busy machine. The run stretches that moment: under strace, each of the
// main thread's madvise calls (the rule's advice among them) waits two
// seconds first. Sent the moment `main` shows any work, the request is
// taken: the game says so and quits, or, as its start now outlasts the
// grace period, the grace period ends it with its line.
TEST_F(GameEndTest, ASignalAsTheGameStartsIsTakenAsAnyOther)
{
    GameRun game(m_directory.path() / "game",
        "SDL_VIDEODRIVER=dummy strace -qq -o /dev/null -e trace=none -e inject=madvise:delay_enter=2000000",
        "--graphics-backEnd=null");
    const pid_t pid = game.waitForMainToBegin();
    ASSERT_NE(pid, 0) << game.text();
    kill(pid, SIGTERM);
    const int status = game.waitForEnd();
    std::cout << "ended " << game.seconds() << " s after the signal" << std::endl;
    EXPECT_FALSE(game.endedBySignal()) << game.text();
    EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status << "\n" << game.text();
    EXPECT_TRUE(game.text().find("Quitting on SIGTERM") != std::string::npos
        || game.text().find("grace period after SIGTERM") != std::string::npos)
        << game.text();
}

// The environment of a run whose reads of `file` hang (see
// HangingReadPreload.cpp): for good, or until `answer` exists.
std::string hangingReads(const fs::path& file, const fs::path& answer = {})
{
    std::string environment = "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" LD_PRELOAD='"
        + std::string(QUERN_HANGING_READ_LIBRARY) + "' QUERN_HANGING_READ_FILE='" + file.string() + "'";
    if (!answer.empty())
        environment += " QUERN_HANGING_READ_UNTIL='" + answer.string() + "'";
    return environment;
}

// The environment of a run whose reads of `file` never answer, whatever
// else hangingReads holds.
std::string stuckReads(const fs::path& file)
{
    return "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" LD_PRELOAD='"
        + std::string(QUERN_HANGING_READ_LIBRARY) + "' QUERN_STUCK_READ_FILE='" + file.string() + "'";
}

// The environment of a run whose looks at `file` (its size, its kind) never
// answer: the path as the game names it.
std::string stuckLooks(const fs::path& file)
{
    return "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" LD_PRELOAD='"
        + std::string(QUERN_HANGING_READ_LIBRARY) + "' QUERN_STUCK_LOOK_FILE='" + file.string() + "'";
}

// The game's blob file as the process sees it open.
fs::path blobFile() { return fs::canonical(fs::path(QUERN_GAME_BIN) / "misc.blob"); }

// Reads of the troubled files begun so far, by the main thread or by others,
// as the preloaded library notes them in `log`.
int readsBegun(const fs::path& log, const std::string& by)
{
    std::istringstream lines(readFile(log));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line == by ? 1 : 0;
    return count;
}

// Whether a read of a troubled file by `by` began before the hang guard ran
// out.
bool readBegins(const fs::path& log, const std::string& by)
{
    const auto limit = Clock::now() + std::chrono::seconds(kHangSeconds);
    while (readsBegun(log, by) == 0 && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return readsBegun(log, by) != 0;
}

// Whether the process holds `file` open.
bool holdsOpen(pid_t pid, const fs::path& file)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (fs::read_symlink(entry.path(), error) == file)
            return true;
    return false;
}

// Whether the process opened `file` before the hang guard ran out.
bool opens(pid_t pid, const fs::path& file)
{
    const auto limit = Clock::now() + std::chrono::seconds(kHangSeconds);
    while (!holdsOpen(pid, file) && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return holdsOpen(pid, file);
}

// The start reads the settings file, and a level's start the replay it
// plays, for the main thread; a read that hangs (here one that never
// returns) once held a quit until the grace period ended the game with no
// log. Sent once the game has the file open, the quit is taken at once: the
// game says so, writes its log and ends.
TEST_F(GameEndTest, AQuitWhileTheStartReadsAUserFileIsTakenAtOnce)
{
    struct Case {
        const char* file;
        const char* arguments;
    };
    const Case cases[] = {
        { "user/settings.ini", "" },
        { "user/slow.replay", "--replay-enabled=1 --file=slow.replay" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path folder = m_directory.path() / std::to_string(index++);
        fs::create_directories(folder / "user");
        if (std::string(c.file).ends_with(".replay"))
            fs::copy_file(fs::path(QUERN_GAME_BIN) / "replays" / "start.replay", folder / c.file);
        else
            std::ofstream(folder / c.file) << "[Development]\nLog = 1\n";
        const fs::path file = fs::canonical(folder / c.file);
        const std::string arguments = std::string("--graphics-backEnd=null --headless=1 --log=1 ") + c.arguments;
        GameRun game(folder, "SDL_VIDEODRIVER=dummy " + hangingReads(file), arguments);
        const pid_t pid = game.waitForMainToBegin();
        ASSERT_NE(pid, 0) << game.text();
        ASSERT_TRUE(opens(pid, file)) << game.text();
        kill(pid, SIGTERM);
        const int status = game.waitForEnd();
        std::cout << c.file << ": ended " << game.seconds() << " s after the signal" << std::endl;
        EXPECT_EQ(status, 0) << game.text();
        EXPECT_EQ(countOf(game.text(), "Quitting on SIGTERM"), 1u) << game.text();
        EXPECT_EQ(countOf(readFile(folder / "user" / "harmonizelog.txt"), "Quitting on SIGTERM"), 1u)
            << game.text();
    }
}

// The asset database on a disk that answers slowly: the start asked to end
// while it waits for the database's first bytes once read the rest of the
// file on (seconds of it, on such a disk) before it took the request. Once
// that read answers nothing more of the store is asked for: the game says
// why it ends and ends.
TEST_F(GameEndTest, AStartAskedToEndReadsNoMoreOfTheAssetStore)
{
    const fs::path folder = m_directory.path() / "game";
    const fs::path reads = m_directory.path() / "reads";
    const fs::path database = fs::canonical(fs::path(QUERN_GAME_BIN) / "assets.db");
    ASSERT_GT(fs::file_size(database), 4u * 16 * 1024) << "a file of more than one block";
    GameRun game(folder,
        "SDL_VIDEODRIVER=dummy " + hangingReads(database, folder / "answer") + " QUERN_TROUBLE_STREAMS=1"
            + " QUERN_TROUBLE_LOG='" + reads.string() + "'",
        "--graphics-backEnd=null --headless=1 --log=1");
    ASSERT_TRUE(readBegins(reads, "main")) << game.text();
    ASSERT_TRUE(game.signalAndWaitUntilTaken(SIGTERM)) << game.text();
    std::ofstream(folder / "answer").close();
    EXPECT_EQ(game.waitForEnd(), 0) << game.text();
    EXPECT_EQ(countOf(game.text(), "Quitting on SIGTERM"), 1u) << game.text();
    EXPECT_EQ(readsBegun(reads, "main"), 1) << "reads of the database after the request";
}

// A savegame with nothing finished, as the game's user folder holds it.
void writeEmptySavegame(const fs::path& file)
{
    harmonize::ProgressRecord record;
    harmonize::resetProgress(record);
    std::vector<std::uint8_t> image(harmonize::kSavegameImageSize);
    harmonize::Savegame::scrambleImage(record, image.data());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// Levels finished, by the savegame file.
int finishesIn(const fs::path& file)
{
    const std::string bytes = readFile(file);
    harmonize::ProgressRecord record;
    if (!harmonize::Savegame::unscrambleImage(record, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        return -1;
    int finishes = 0;
    for (const std::uint8_t completions : record.completions)
        finishes += completions;
    return finishes;
}

// The environment of a run whose writes of `file` never return (once a read
// of `afterReading` began, when one is given), noting each in `log` (see
// HangingReadPreload.cpp).
std::string stuckWrites(const fs::path& file, const fs::path& log, const fs::path& afterReading = {})
{
    std::string environment = "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" LD_PRELOAD='"
        + std::string(QUERN_HANGING_READ_LIBRARY) + "' QUERN_STUCK_WRITE_FILE='" + file.string()
        + "' QUERN_TROUBLE_LOG='" + log.string() + "'";
    if (!afterReading.empty())
        environment += " QUERN_STUCK_WRITE_AFTER_READ='" + afterReading.string() + "'";
    return environment;
}

// A level finished while the savegame is still being read waits for the
// read, at the quit too, while the next level's replay read is stuck on the
// storage's other worker. Held past the grace period, the read once lost the
// finish without a word (exit 143, the file unchanged, no log); later the
// exit waited for every request of the storage, the stuck replay read among
// them, and gave up without taking the savegame's answer: the finish was not
// written, or written and still named not kept. The exit waits for the
// savegame's own requests: a read that answers during the quit keeps the
// finish; one that never answers is given up when the quit can wait no
// longer, and the log, written, names the finish not kept. What the quit
// does after that mark is its own: writes that take a fifth of a second each
// (the log's) were once taken over by the quit's watch, which said it could
// wait no longer and wrote the log from a second thread through the same
// temporary. A quit the watch ended (the main thread stuck in the next
// level's quick save write since before the mark) once named no finish, and
// a second request ended the game without a word of them: both name them;
// the quick save's write, now made on the storage's worker for waited
// reads, no longer holds the main thread, and the exit names it with the
// finish.
TEST_F(GameEndTest, AQuitWhileAFinishWaitsForTheSavegamesReadKeepsItOrNamesIt)
{
    enum class Then { ReadAnswers, ReadNeverAnswers, QuickSaveWriteStuck, SecondRequest };
    struct Case {
        const char* how;
        Then then;
        bool slowWrites;
    };
    const Case cases[] = {
        { "the read answering during the quit", Then::ReadAnswers, false },
        { "the read never answering, the quit's writes after it slow", Then::ReadNeverAnswers, true },
        { "a quick save write stuck since before the quit", Then::QuickSaveWriteStuck, false },
        { "a second request", Then::SecondRequest, false },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const fs::path folder = m_directory.path() / std::to_string(index++);
        const fs::path writes = m_directory.path() / (std::to_string(index) + ".writes");
        fs::create_directories(folder / "user");
        fs::create_directories(folder / "replays");
        // The playground's replay plays it to its goal; the next level's
        // replay read never answers, or, where that level plays on, its
        // first quick save's write does not.
        fs::copy_file(fs::path(QUERN_GAME_BIN) / "replays" / "playground.replay", folder / "replays" / "playground.replay");
        fs::copy_file(fs::path(QUERN_GAME_BIN) / "replays" / "cliffs.replay", folder / "replays" / "cliffs.replay");
        const fs::path replay = fs::canonical(folder / "replays" / "cliffs.replay");
        writeEmptySavegame(folder / "user" / "default.save");
        const fs::path user = fs::canonical(folder / "user");
        const fs::path save = user / "default.save";
        std::string environment = "SDL_VIDEODRIVER=dummy " + hangingReads(save, folder / "answer");
        std::string arguments = "--graphics-backEnd=null --headless=1 --log=1 --vsync=0 --maxFrameRate=0 "
                                "--startLevel=levels/playground --runTests=1 --directory=replays";
        if (c.then == Then::QuickSaveWriteStuck) {
            // From the next level's replay read on, after the finish.
            environment += " " + stuckWrites(user / "quick.save.tmp", writes, replay);
            arguments += " --persistentQuickSave=1";
        } else {
            environment += " QUERN_STUCK_READ_FILE='" + replay.string() + "'";
        }
        if (c.slowWrites)
            environment += " QUERN_SLOW_WRITE_FOLDER='" + user.string() + "'";
        GameRun game(folder, environment, arguments);
        const pid_t pid = game.waitForMainToBegin();
        ASSERT_NE(pid, 0) << game.text();
        // The finish is taken before the next level loads.
        ASSERT_TRUE(game.waitFor("Loading level levels/cliffs")) << game.text();
        ASSERT_TRUE(holdsOpen(pid, save)) << "the read is under way\n" << game.text();
        if (c.then == Then::QuickSaveWriteStuck) {
            ASSERT_TRUE(readBegins(writes, "worker write")) << game.text();
        } else {
            ASSERT_TRUE(opens(pid, replay)) << game.text();
        }
        if (c.then == Then::SecondRequest) {
            // Stopped, the game takes both together when it goes on.
            game.signal(SIGSTOP);
            game.signal(SIGINT);
            game.signal(SIGTERM);
            game.signal(SIGCONT);
        } else {
            game.signal(SIGTERM);
        }
        if (c.then == Then::ReadAnswers) {
            ASSERT_TRUE(game.waitFor("Quitting on SIGTERM")) << game.text();
            std::ofstream(folder / "answer").close();
        }
        const int status = game.waitForEnd();
        std::cout << c.how << ": ended " << game.seconds() << " s after the signal" << std::endl;
        const std::string log = readFile(user / "harmonizelog.txt");
        if (c.then == Then::ReadAnswers) {
            EXPECT_EQ(status, 0) << game.text();
            EXPECT_EQ(countOf(log, "Quitting on SIGTERM"), 1u) << game.text();
            EXPECT_EQ(finishesIn(save), 1) << game.text();
            EXPECT_EQ(log.find("not kept"), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(finishesIn(save), 0) << game.text();
        // Said where the end leaves it: the log, or, when the game ends at
        // once, the console.
        const std::string said = c.then == Then::SecondRequest ? game.text() : log;
        const std::string lost = "the levels finished in this run are not kept: ";
        EXPECT_EQ(countOf(said, lost), 1u) << said;
        const size_t named = said.find(lost);
        EXPECT_TRUE(named != std::string::npos
            && said.substr(named, said.find('\n', named) - named).find("Playground") != std::string::npos)
            << said;
        if (c.then == Then::SecondRequest) {
            // Two threads may take the two at once: either comes second.
            EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << "\n" << game.text();
            EXPECT_NE(game.text().find(": a second request, ending at once\nSavegame default.save not written: the "
                                       "levels finished in this run are not kept: Playground\n"),
                std::string::npos)
                << game.text();
            continue;
        }
        EXPECT_EQ(status, 0) << game.text();
        EXPECT_EQ(countOf(log, "Quitting on SIGTERM"), 1u) << game.text();
        EXPECT_EQ(log.find("could wait no longer for"), std::string::npos) << log;
        if (c.then == Then::QuickSaveWriteStuck) {
            EXPECT_NE(log.find("User file 'quick.save' not written: the quit could wait no longer before the exit"),
                std::string::npos)
                << log;
        }
    }
}

// A crash during a quit whose finish waits for the savegame's read (one that
// does not answer) wrote its report and kept the quit's deadline, but no
// line named the finish it lost. The crash names it, from the line the quit
// keeps ready for any early end, once, after its report.
TEST_F(GameEndTest, ACrashDuringAQuitNamesTheFinishesItLoses)
{
    const fs::path folder = m_directory.path() / "game";
    fs::create_directories(folder / "user");
    fs::create_directories(folder / "replays");
    fs::copy_file(fs::path(QUERN_GAME_BIN) / "replays" / "playground.replay", folder / "replays" / "playground.replay");
    writeEmptySavegame(folder / "user" / "default.save");
    const fs::path save = fs::canonical(folder / "user" / "default.save");
    GameRun game(folder, "SDL_VIDEODRIVER=dummy " + hangingReads(save),
        "--graphics-backEnd=null --headless=1 --log=1 --vsync=0 --maxFrameRate=0 --startLevel=levels/playground "
        "--runTests=1 --directory=replays");
    const pid_t pid = game.waitForMainToBegin();
    ASSERT_NE(pid, 0) << game.text();
    // The finish is taken before the next level loads; its write waits for
    // the read.
    ASSERT_TRUE(game.waitFor("Loading level levels/cliffs")) << game.text();
    ASSERT_TRUE(holdsOpen(pid, save)) << game.text();
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitFor("Quitting on SIGTERM")) << game.text();
    game.signal(SIGSEGV);
    EXPECT_EQ(game.waitForEnd(), 1) << game.text();
    const std::string console = game.text();
    const size_t crashed = console.find("Process crashed, writing mini-dump!");
    ASSERT_NE(crashed, std::string::npos) << console;
    const std::string lost
        = "Savegame default.save not written: the levels finished in this run are not kept: Playground\n";
    EXPECT_EQ(countOf(console, lost), 1u) << console;
    EXPECT_GT(console.find(lost), crashed) << console;
    EXPECT_EQ(finishesIn(save), 0) << console;
}

// The quit's watch takes over a write the main thread began before the quit
// could wait no longer and is still inside. When that was the log's own, the
// watch wrote the log again to the same file, was stuck there too, and the
// deadline ended the game: 143, and no word of why. The watch never waits
// on the write that is stuck: it says on the console what it waited for and
// that the log is not written, and the game ends as its quit ends.
TEST_F(GameEndTest, AQuitStuckInTheLogsOwnWriteEndsWithItsLinesOnTheConsole)
{
    const fs::path folder = m_directory.path() / "game";
    const fs::path writes = m_directory.path() / "writes";
    fs::create_directories(folder / "user");
    const fs::path user = fs::canonical(folder / "user");
    GameRun game(folder, "SDL_VIDEODRIVER=dummy " + stuckWrites(user / "harmonizelog.txt.tmp", writes),
        "--graphics-backEnd=null --headless=1 --log=1");
    ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
    game.signal(SIGTERM);
    ASSERT_TRUE(readBegins(writes, "main write")) << game.text();
    const int status = game.waitForEnd();
    std::cout << "ended " << game.seconds() << " s after the signal" << std::endl;
    EXPECT_EQ(status, 0) << game.text();
    const std::string console = game.text();
    EXPECT_EQ(countOf(console, "Quitting on SIGTERM"), 1u) << console;
    EXPECT_NE(console.find(
                  "The quit could wait no longer for 'harmonizelog.txt' to be written: the game ends without the rest of its quit\n"),
        std::string::npos)
        << console;
    EXPECT_NE(console.find("Log file not written: the wait that did not answer is the log's own\n"), std::string::npos)
        << console;
    EXPECT_FALSE(fs::exists(user / "harmonizelog.txt")) << console;
}

// A look at the user folder that never answers during the quit (a network
// folder whose server went away) once ended the game at its deadline: 143,
// with neither the log nor a line of why. First the quit's watch wrote the
// log through the user storage, whose lock the main thread's stuck look
// held; then it looked at the folder itself as the quit began, and with
// every thread's look stuck it never came to take over. The folder is taken
// on a thread of its own: the watch names the wait and ends the game as its
// quit ends, at the end of the quit's waits rather than at its deadline,
// with the log when that take answered, and with a line saying why not on
// the console when it did not.
TEST_F(GameEndTest, AQuitWhoseLookAtTheUserFolderNeverAnswersEndsByTheWatch)
{
    struct Case {
        const char* threads;
        bool logWritten;
    };
    const Case cases[] = {
        { "main", true },
        { "all", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("looks stuck on threads: ") + c.threads);
        const fs::path folder = m_directory.path() / c.threads;
        const fs::path looks = m_directory.path() / (std::string(c.threads) + ".looks");
        fs::create_directories(folder / "user");
        const fs::path user = fs::canonical(folder / "user");
        GameRun game(folder,
            "SDL_VIDEODRIVER=dummy ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" LD_PRELOAD='"
                + std::string(QUERN_HANGING_READ_LIBRARY) + "' QUERN_STUCK_FOLDER_LOOK='" + user.string()
                + "' QUERN_TROUBLE_LOG='" + looks.string() + "' QUERN_TROUBLE_THREADS=" + c.threads,
            "--graphics-backEnd=null --headless=1 --log=1");
        ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
        ASSERT_TRUE(game.signalAndWaitUntilTaken(SIGTERM)) << game.text();
        ASSERT_TRUE(readBegins(looks, "main look")) << game.text();
        const int status = game.waitForEnd();
        std::cout << c.threads << ": ended " << game.seconds() << " s after the signal was taken" << std::endl;
        EXPECT_EQ(status, 0) << game.text();
        const std::string stuck = "The quit could wait no longer for '" + user.string()
            + "' to be looked at: the game ends without the rest of its quit\n";
        const std::string said = c.logWritten ? readFile(user / "harmonizelog.txt") : game.text();
        EXPECT_EQ(countOf(said, "Quitting on SIGTERM"), 1u) << said << game.text();
        EXPECT_NE(said.find(stuck), std::string::npos) << said << game.text();
        if (!c.logWritten) {
            EXPECT_NE(said.find("Log file not written: the user folder has not answered since the quit began\n"),
                std::string::npos)
                << said;
            EXPECT_FALSE(fs::exists(user / "harmonizelog.txt")) << said;
        }
    }
}

// A quit has one deadline whatever the game's files do, and the log is
// written by it. A read of the blob file on the main thread that never
// answers once held the quit until the grace period ended the game, 143,
// with no log; reads that answered, slowly, kept a signalled start loading
// (each read a wait of its own with a fresh grace period after it), for a
// minute and more. Once the request is taken the start loads nothing more;
// a read that does not answer by the time the quit can wait no longer is
// named in the log, which is written, and the game ends as its quit ends.
TEST_F(GameEndTest, AQuitEndsByItsDeadlineWhateverTheGamesFilesDo)
{
    struct Case {
        const char* read;
        bool answers;
        // The user folder is removed first: the quit's watch once wrote no
        // log when the quit began with no folder held, where the log's own
        // save makes the folder again and writes it.
        bool folderRemoved;
    };
    const Case cases[] = {
        { "a read that answers once the request is taken", true, false },
        { "a read that never answers", false, false },
        { "a read that never answers, the user folder removed", false, true },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        const fs::path folder = m_directory.path() / std::to_string(index++);
        const fs::path reads = m_directory.path() / (std::to_string(index) + ".reads");
        GameRun game(folder,
            "SDL_VIDEODRIVER=dummy " + hangingReads(blobFile(), c.answers ? folder / "answer" : fs::path())
                + " QUERN_TROUBLE_LOG='" + reads.string() + "'",
            "--graphics-backEnd=null --headless=1 --log=1");
        ASSERT_TRUE(readBegins(reads, "main")) << game.text();
        if (c.folderRemoved)
            fs::remove_all(folder / "user");
        ASSERT_TRUE(game.signalAndWaitUntilTaken(SIGTERM)) << game.text();
        const int mainReads = readsBegun(reads, "main");
        if (c.answers)
            std::ofstream(folder / "answer").close();
        const int status = game.waitForEnd();
        std::cout << c.read << ": ended " << game.seconds() << " s after the signal was taken" << std::endl;
        EXPECT_EQ(status, 0) << game.text();
        const std::string log = readFile(folder / "user" / "harmonizelog.txt");
        EXPECT_EQ(countOf(log, "Quitting on SIGTERM"), 1u) << game.text();
        if (c.answers) {
            EXPECT_EQ(readsBegun(reads, "main"), mainReads) << "the start went on loading\n" << game.text();
        } else {
            EXPECT_NE(log.find("The quit could wait no longer for '" + blobFile().string() + "' to be read"),
                std::string::npos)
                << log;
        }
    }
}

// A window closed while the level load's reads never answer: the game said it
// quit, left its main loop and then waited for the load for good (no log, no
// exit). The quit leaves the load behind when it can wait no longer, writes
// the log and ends as a closed window's quit ends.
TEST_F(GameEndTest, AWindowClosedWhileTheLevelsReadsNeverAnswerEndsTheGame)
{
    OwnXServer server(kHangSeconds);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const fs::path folder = m_directory.path() / "game";
    const fs::path reads = m_directory.path() / "reads";
    GameRun game(folder,
        "DISPLAY=" + server.display() + " " + stuckReads(blobFile()) + " QUERN_TROUBLE_THREADS=workers"
            + " QUERN_TROUBLE_LOG='" + reads.string() + "'",
        "--graphics-backEnd=opengl --log=1");
    ASSERT_TRUE(readBegins(reads, "worker")) << game.text();
    const auto limit = Clock::now() + std::chrono::seconds(kHangSeconds);
    while (!destroyWindowNamed(server.display(), "Tin Lantern Run") && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int status = game.waitForEnd();
    std::cout << "ended " << game.seconds() << " s after its window" << std::endl;
    EXPECT_EQ(status, 1) << game.text();
    const std::string log = readFile(folder / "user" / "harmonizelog.txt");
    EXPECT_NE(log.find("The game's window was destroyed: quitting"), std::string::npos) << game.text();
    EXPECT_NE(log.find("The level load did not end before the quit could wait no longer"), std::string::npos) << log;
}

// A user file the game waits for that never answers (a disk or a share that
// stopped), at its read or at the look at its size and kind before it, is
// given up at the disk limit, said, and the game goes on: the start with the
// settings' defaults; the soak test, which ends by itself, with its level
// unplayed. Both once waited for good, the start without a line; later a
// look that hung held the start for as long as it did, outside the limit.
TEST_F(GameEndTest, AUserFileReadThatNeverAnswersIsGivenUpAndSaid)
{
    for (const bool look : { false, true }) {
        SCOPED_TRACE(look ? "settings.ini's look" : "settings.ini's read");
        const fs::path folder = m_directory.path() / (look ? "settings-look" : "settings");
        fs::create_directories(folder / "user");
        std::ofstream(folder / "user" / "settings.ini") << "[Development]\nLog = 1\n";
        const fs::path settings = fs::canonical(folder / "user" / "settings.ini");
        GameRun game(folder,
            "SDL_VIDEODRIVER=dummy " + (look ? stuckLooks(folder / "user" / "settings.ini") : stuckReads(settings)),
            "--graphics-backEnd=null --headless=1 --log=1");
        ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
        EXPECT_NE(game.text().find("settings.ini not read: the disk did not answer for 10000 ms; the defaults stand"),
            std::string::npos)
            << game.text();
        ASSERT_TRUE(game.signalAndWaitUntilTaken(SIGTERM)) << game.text();
        EXPECT_EQ(game.waitForEnd(), 0) << game.text();
    }
    {
        SCOPED_TRACE("the soak test's replay");
        const fs::path folder = m_directory.path() / "soak";
        GameRun game(folder, "SDL_VIDEODRIVER=dummy " + stuckReads(fs::canonical(fs::path(QUERN_GAME_BIN) / "replays" / "start.replay")),
            "--graphics-backEnd=null --headless=1 --log=1 --test=1 --testStart=1 --testLevels=1 "
            "--testSecondsPerLevel=1 --runTests=1 --directory=bin/replays");
        const int status = game.waitForEnd();
        EXPECT_EQ(status, 0) << game.text();
        const std::string log = readFile(folder / "user" / "harmonizelog.txt");
        EXPECT_NE(log.find("Soak test complete"), std::string::npos) << game.text();
        EXPECT_NE(log.find("start.replay not read: the storage did not answer for 10000 ms"), std::string::npos)
            << log;
    }
}

// A look at a file the level's start waits for (the persistent quick save,
// a test run's replay) whose disk stopped answering, on the way to the file:
// the look once ran on the main thread outside the disk limit and held the
// level's start, with no line, until a signal came. It is given up at the
// limit and said; the game goes on and quits when asked.
TEST_F(GameEndTest, AStuckLookOfTheQuickSaveOrAReplayIsGivenUpAtTheLimitAndSaid)
{
    struct Case {
        const char* file;
        const char* arguments;
        const char* said;
    };
    const Case cases[] = {
        { "user/quick.save", "--persistentQuickSave=1",
            "Quick save quick.save not read: the storage did not answer for 10000 ms; it is not written over" },
        { "replays/playground.replay", "--startLevel=levels/playground --runTests=1 --directory=replays",
            "playground.replay not read: the storage did not answer for 10000 ms; the level is not played from it" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path folder = m_directory.path() / ("look" + std::to_string(index++));
        fs::create_directories(folder / "user");
        fs::create_directories(folder / "replays");
        if (std::string(c.file).ends_with(".replay"))
            fs::copy_file(fs::path(QUERN_GAME_BIN) / "replays" / "playground.replay", folder / c.file);
        else
            std::ofstream(folder / c.file) << "not read";
        const fs::path file = fs::canonical(folder / c.file);
        const std::string before = readFile(file);
        GameRun game(folder, "SDL_VIDEODRIVER=dummy " + stuckLooks(file),
            std::string("--graphics-backEnd=null --headless=1 --log=1 ") + c.arguments);
        ASSERT_TRUE(game.waitFor(c.said)) << game.text();
        ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
        ASSERT_TRUE(game.signalAndWaitUntilTaken(SIGTERM)) << game.text();
        EXPECT_EQ(game.waitForEnd(), 0) << game.text();
        EXPECT_EQ(readFile(file), before) << "left as it was";
    }
}

// A quick save whose disk stopped answering while the level ran (after the
// level's start read the file): its look, and then its write, ran on the
// main thread, and the game froze at the quick save with no frame and no
// line until a signal came, and the quit then waited for the write until
// its deadline. Each is given up at the limit as the waited look a level
// start makes is, and said; the file is left as it was, and the game goes
// on and quits when asked, naming the write its exit could not wait for.
TEST_F(GameEndTest, AQuickSavesStuckLookOrWriteIsGivenUpAtTheLimitAndSaid)
{
    struct Case {
        const char* stuck;
        const char* said;
    };
    const Case cases[] = {
        { "look",
            "Quick save quick.save not written: the storage did not answer its look for 10000 ms; it is not written "
            "over" },
        { "write",
            "Quick save quick.save not written: the storage did not answer its write for 10000 ms; it is not written "
            "again before the next level start reads it" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stuck);
        const fs::path folder = m_directory.path() / c.stuck;
        fs::create_directories(folder / "user");
        const fs::path user = fs::canonical(folder / "user");
        const fs::path file = user / "quick.save";
        std::string environment = "SDL_VIDEODRIVER=dummy ";
        if (std::string(c.stuck) == "look") {
            std::ofstream(file) << "no save";
            environment += stuckLooks(file) + " QUERN_STUCK_LOOK_AFTER_READ='" + file.string() + "'";
        } else {
            // No file yet: the level's first quick save is the first write.
            environment += stuckWrites(user / "quick.save.tmp", m_directory.path() / "writes");
        }
        GameRun game(folder, environment,
            "--graphics-backEnd=null --headless=1 --log=1 --persistentQuickSave=1 --startLevel=levels/playground");
        ASSERT_TRUE(game.waitFor(c.said)) << game.text();
        ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
        ASSERT_TRUE(game.signalAndWaitUntilTaken(SIGTERM)) << game.text();
        EXPECT_EQ(game.waitForEnd(), 0) << game.text();
        if (std::string(c.stuck) == "look") {
            EXPECT_EQ(readFile(file), "no save") << "left as it was";
            EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
        } else {
            EXPECT_FALSE(fs::exists(file)) << game.text();
            // The quit began before the exit's own wait, so its waits end
            // first, however long a nap of a busy machine stretches.
            EXPECT_NE(readFile(user / "harmonizelog.txt")
                          .find("User file 'quick.save' not written: the quit could wait no longer before the exit"),
                std::string::npos)
                << game.text();
        }
    }
}

// Resizes the top-level window named `title` on `display` from a connection
// of the test's own, as a window manager does at the player's drag. False
// when no such window showed.
bool resizeWindowNamed(const std::string& display, const std::string& title, unsigned width, unsigned height)
{
    return actOnWindowNamed(
        display, title, [&](::Display* x, Window window) { XResizeWindow(x, window, width, height); });
}

// A settings.ini whose read the start gave up (the disk did not answer in
// time) is the player's as it stands. The next save, a window's resize here,
// once kept it aside as damaged and wrote the defaults in its place. It is
// left byte for byte while it does not answer; once it has, a resize's save
// reads it and puts the window's new size over the player's settings. Every
// later resize keeps them: the second once wrote the music volume the run
// had before the read as a change, and the player's line was gone.
TEST_F(GameEndTest, ASettingsFileGivenUpAtTheStartIsLeftAsItIsAndThenTakesTheRunsChanges)
{
    OwnXServer server(kHangSeconds);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const fs::path folder = m_directory.path() / "game";
    fs::create_directories(folder / "user");
    const std::string players = "[Development]\nLog = 1\n[Audio]\nMusicVolume = 25\n[Input]\nKeyboardJump = 44\n";
    std::ofstream(folder / "user" / "settings.ini") << players;
    const fs::path settings = fs::canonical(folder / "user" / "settings.ini");
    GameRun game(folder, "DISPLAY=" + server.display() + " " + hangingReads(settings, folder / "answer"),
        "--graphics-backEnd=opengl --fullscreen=0 --log=1");
    ASSERT_TRUE(game.waitFor("settings.ini not read: the disk did not answer for 10000 ms")) << game.text();
    ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
    const auto waitUntil = [&](const auto& done) {
        const auto limit = Clock::now() + std::chrono::seconds(kHangSeconds);
        while (!done() && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };

    ASSERT_TRUE(resizeWindowNamed(server.display(), "Tin Lantern Run", 500, 300)) << game.text();
    // The resize's save, refused or not.
    ASSERT_TRUE(waitUntil([&] {
        const std::string text = game.text();
        const std::size_t resized = text.find("Resized display to 500x300");
        return resized != std::string::npos
            && (text.find("Settings not saved: ", resized) != std::string::npos || readFile(settings) != players);
    })) << game.text();
    EXPECT_EQ(readFile(settings), players);
    EXPECT_FALSE(fs::exists(folder / "user" / "settings.ini.damaged"));

    // The held read answers. A resize's save that comes before the game has
    // its answer writes nothing and says so; the window is resized again
    // then, until a save writes the file.
    std::ofstream(folder / "answer").close();
    unsigned width = 500;
    std::size_t refusedSoFar = countOf(game.text(), "Settings not saved: ");
    ASSERT_TRUE(resizeWindowNamed(server.display(), "Tin Lantern Run", ++width, 300)) << game.text();
    ASSERT_TRUE(waitUntil([&] {
        if (readFile(settings).find("WindowWidth = ") != std::string::npos)
            return true;
        const std::size_t refusedNow = countOf(game.text(), "Settings not saved: ");
        if (refusedNow > refusedSoFar) {
            refusedSoFar = refusedNow;
            resizeWindowNamed(server.display(), "Tin Lantern Run", ++width, 300);
        }
        return false;
    })) << game.text();
    const auto expectPlayers = [&](const std::string& saved) {
        for (const std::string line : { "Log = 1\n", "MusicVolume = 25\n", "KeyboardJump = 44\n", "WindowHeight = 300\n" })
            EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved << game.text();
    };
    expectPlayers(readFile(settings));
    // Three resizes more, each waited for until its save holds its width.
    for (int more = 0; more < 3; ++more) {
        SCOPED_TRACE(more);
        const std::string saved = "WindowWidth = " + std::to_string(++width) + "\n";
        ASSERT_TRUE(resizeWindowNamed(server.display(), "Tin Lantern Run", width, 300)) << game.text();
        ASSERT_TRUE(waitUntil([&] { return readFile(settings).find(saved) != std::string::npos; }))
            << saved << game.text();
        expectPlayers(readFile(settings));
    }
    EXPECT_FALSE(fs::exists(folder / "user" / "settings.ini.damaged"));
    ASSERT_TRUE(game.signalAndWaitUntilTaken(SIGTERM)) << game.text();
    EXPECT_EQ(game.waitForEnd(), 0) << game.text();
}

// A resize while the start's read of settings.ini is late is refused ("not
// read yet ... this run's changes are saved then"). Once the read answered,
// nothing read the file again but a later save: with no resize after it, the
// frames and the quit wrote nothing, and the run's changes were lost. They
// are saved once the late read lands, before any other change; and the quit
// that comes right after the answer saves them, by the frame or itself.
TEST_F(GameEndTest, ChangesMadeWhileTheSettingsReadIsLateAreSavedOnceItAnswers)
{
    const std::string players = "[Development]\nLog = 1\n[Audio]\nMusicVolume = 25\n[Input]\nKeyboardJump = 44\n";
    for (const bool quitAtOnce : { false, true }) {
        SCOPED_TRACE(quitAtOnce ? "quit as it answers" : "frames after the answer");
        OwnXServer server(kHangSeconds);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        const fs::path folder = m_directory.path() / (quitAtOnce ? "quit" : "frames");
        fs::create_directories(folder / "user");
        std::ofstream(folder / "user" / "settings.ini") << players;
        const fs::path settings = fs::canonical(folder / "user" / "settings.ini");
        GameRun game(folder, "DISPLAY=" + server.display() + " " + hangingReads(settings, folder / "answer"),
            "--graphics-backEnd=opengl --fullscreen=0 --log=1");
        ASSERT_TRUE(game.waitFor("settings.ini not read: the disk did not answer for 10000 ms")) << game.text();
        ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
        ASSERT_TRUE(resizeWindowNamed(server.display(), "Tin Lantern Run", 500, 300)) << game.text();
        ASSERT_TRUE(game.waitFor("Settings not saved: ")) << game.text();
        EXPECT_EQ(readFile(settings), players);

        std::ofstream(folder / "answer").close();
        if (!quitAtOnce) {
            const auto limit = Clock::now() + std::chrono::seconds(kHangSeconds);
            while (readFile(settings) == players && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_NE(readFile(settings).find("WindowWidth = 500\n"), std::string::npos)
                << readFile(settings) << game.text();
        }
        ASSERT_TRUE(game.signalAndWaitUntilTaken(SIGTERM)) << game.text();
        EXPECT_EQ(game.waitForEnd(), 0) << game.text();
        const std::string saved = readFile(settings);
        for (const std::string line :
            { "Log = 1\n", "MusicVolume = 25\n", "KeyboardJump = 44\n", "WindowWidth = 500\n", "WindowHeight = 300\n" })
            EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved << game.text();
        EXPECT_NE(game.text().find("settings.ini is read now: this run's changes go over what it holds"),
            std::string::npos)
            << game.text();
        EXPECT_FALSE(fs::exists(folder / "user" / "settings.ini.damaged"));
    }
}

// A read the main thread waits for (a level's replay) ends with the game
// however the game ends. Once it queued behind the savegame's read on the
// one storage worker: held there, the soak test, which quits by itself,
// never ended; and a read that hangs itself held the game through the
// window's close.
TEST_F(GameEndTest, AReplayReadTheLevelWaitsForEndsWithTheGame)
{
    {
        SCOPED_TRACE("the savegame's read hangs in a soak test");
        const fs::path folder = m_directory.path() / "soak";
        fs::create_directories(folder / "user");
        writeEmptySavegame(folder / "user" / "default.save");
        const fs::path save = fs::canonical(folder / "user" / "default.save");
        // Each level's start reads its replay, the first before the savegame
        // is asked for, the next two after.
        GameRun game(folder, "SDL_VIDEODRIVER=dummy " + hangingReads(save),
            "--graphics-backEnd=null --headless=1 --log=1 --test=1 --testStart=1 --testLevels=2 "
            "--testSecondsPerLevel=1 --runTests=1 --directory=bin/replays");
        const int status = game.waitForEnd();
        EXPECT_EQ(status, 0) << game.text();
        const std::string log = readFile(folder / "user" / "harmonizelog.txt");
        EXPECT_NE(log.find("Soak test complete"), std::string::npos) << game.text();
        EXPECT_NE(log.find("User file 'default.save' not read: the exit does not wait for a read"), std::string::npos)
            << "the savegame's read was under way all along\n" << log;
    }
    {
        SCOPED_TRACE("the replay's read hangs and the window is closed");
        OwnXServer server(kHangSeconds);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        const fs::path folder = m_directory.path() / "window";
        fs::create_directories(folder / "user");
        fs::create_directories(folder / "replays");
        fs::copy_file(fs::path(QUERN_GAME_BIN) / "replays" / "playground.replay", folder / "replays" / "playground.replay");
        const fs::path replay = fs::canonical(folder / "replays" / "playground.replay");
        GameRun game(folder, "DISPLAY=" + server.display() + " " + hangingReads(replay),
            "--graphics-backEnd=opengl --log=1 --startLevel=levels/playground --runTests=1 --directory=replays");
        const pid_t pid = game.waitForMainToBegin();
        ASSERT_NE(pid, 0) << game.text();
        ASSERT_TRUE(opens(pid, replay)) << game.text();
        ASSERT_TRUE(destroyWindowNamed(server.display(), "Tin Lantern Run")) << game.text();
        const int status = game.waitForEnd();
        std::cout << "ended " << game.seconds() << " s after its window" << std::endl;
        EXPECT_EQ(status, 1) << game.text();
        EXPECT_NE(readFile(folder / "user" / "harmonizelog.txt").find("The game's window was destroyed: quitting"),
            std::string::npos)
            << game.text();
    }
}

// Closing the terminal that started the game hangs it up (SIGHUP), often
// twice: the shell passes its own on, and the system sends one when the shell
// ends. A closing session sends SIGTERM right after the hang-up; a console
// through a pipe (`| tee`) loses its reader to the same hang-up. Each time the
// game quits as a closed window quits it: it says why, and saves what a quit
// saves (the log, the level's recording).
TEST_F(GameEndTest, AHangUpQuitsTheGameAndSavesWhatAQuitSaves)
{
    struct Case {
        const char* how;
        std::vector<int> signals;
        GameRun::Console console;
    };
    const Case cases[] = {
        { "a terminal that hangs up twice", { SIGHUP, SIGHUP }, GameRun::Console::Files },
        { "a session that hangs up and sends SIGTERM", { SIGHUP, SIGTERM }, GameRun::Console::Files },
        { "a console through a pipe whose reader ended", { SIGHUP, SIGHUP }, GameRun::Console::Pipe },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const fs::path folder = m_directory.path() / std::to_string(index++);
        GameRun game(folder, "SDL_VIDEODRIVER=dummy",
            "--graphics-backEnd=null --headless=1 --log=1 --replay-enabled=1 --persistent=1 "
            "--startLevel=levels/playground",
            c.console);
        ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
        if (c.console == GameRun::Console::Pipe)
            game.closeConsole();
        for (int signal : c.signals)
            ASSERT_TRUE(game.signalAndWaitUntilTaken(signal)) << game.text();
        const int status = game.waitForEnd();
        std::cout << c.how << ": ended " << game.seconds() << " s after the game took the last signal" << std::endl;
        EXPECT_EQ(status, 0) << game.text();
        EXPECT_EQ(game.text().find("ending at once"), std::string::npos) << game.text();
        const std::string log = readFile(folder / "user" / "harmonizelog.txt");
        EXPECT_EQ(countOf(log, "Quitting on SIG"), 1u) << log;
        EXPECT_EQ(countOf(log, "Quitting on SIGHUP"), 1u) << log;
        expectOneQuitReplayOfThePlayground(folder / "user", game.text());
    }
}

// The crash report's name (<program>.<unix time>.dmp) is predictable, and
// whatever a crash meets there was put there by someone: a link out of the
// user folder once had the report written over the file it points at, a
// dangling one made its file outside, a FIFO held the crashed game for good.
// Each is planted, one after another on the names the report may take, for
// every second the run may crash in: each is left as it is, and the report
// takes the first free name.
TEST_F(GameEndTest, ACrashReportIsWrittenPastWhateverStandsAtItsNames)
{
    const fs::path folder = m_directory.path() / "game";
    const fs::path user = folder / "user";
    fs::create_directories(user);
    const fs::path victim = m_directory.path() / "victim.txt";
    const fs::path nothing = m_directory.path() / "nothing.txt";
    std::ofstream(victim) << "outside";
    const std::string program = fs::path(QUERN_HARMONIZE_PROGRAM).filename().string();
    const auto stemOf = [&](long second) { return (user / (program + "." + std::to_string(second))).string(); };
    const long first = static_cast<long>(std::time(nullptr));
    const long last = first + kHangSeconds;
    for (long second = first; second <= last; ++second) {
        const std::string stem = stemOf(second);
        fs::create_symlink(victim, stem + ".dmp");
        fs::create_symlink(nothing, stem + ".1.dmp");
        ASSERT_EQ(::mkfifo((stem + ".2.dmp").c_str(), 0600), 0);
        fs::create_directory(stem + ".3.dmp");
    }
    GameRun game(folder, "SDL_VIDEODRIVER=dummy", "--graphics-backEnd=null --headless=1 --simulateCrash=1");
    const int status = game.waitForEnd();
    EXPECT_EQ(status, 1) << game.text();
    EXPECT_NE(game.text().find("Process crashed, writing mini-dump!"), std::string::npos) << game.text();
    EXPECT_EQ(game.text().find("not written"), std::string::npos) << game.text();
    EXPECT_EQ(readFile(victim), "outside");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nothing)));

    std::vector<fs::path> reports;
    for (const fs::directory_entry& entry : fs::directory_iterator(user))
        if (entry.is_regular_file() && !entry.is_symlink() && entry.path().extension() == ".dmp")
            reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u) << game.text();
    long second = 0;
    for (long candidate = first; candidate <= last && second == 0; ++candidate)
        if (reports[0] == fs::path(stemOf(candidate) + ".4.dmp"))
            second = candidate;
    ASSERT_NE(second, 0) << reports[0];
    EXPECT_TRUE(readFile(reports[0]).starts_with("Crash report\n")) << readFile(reports[0]);
    const std::string stem = stemOf(second);
    EXPECT_TRUE(fs::is_symlink(stem + ".dmp"));
    EXPECT_TRUE(fs::is_symlink(stem + ".1.dmp"));
    EXPECT_TRUE(fs::is_fifo(stem + ".2.dmp"));
    EXPECT_TRUE(fs::is_directory(stem + ".3.dmp"));
}

// The crash reports of the program beside it: "<program>.<seconds>[.n].dmp".
std::vector<fs::path> reportsBesideTheProgram()
{
    const fs::path program = QUERN_HARMONIZE_PROGRAM;
    const std::string stem = program.filename().string() + ".";
    std::vector<fs::path> reports;
    for (const fs::directory_entry& entry : fs::directory_iterator(program.parent_path()))
        if (entry.path().extension() == ".dmp" && entry.path().filename().string().starts_with(stem))
            reports.push_back(entry.path());
    return reports;
}

// A crash once wrote its report to the user folder's path as the game
// started: after the folder moved while the game ran, to a path that was
// gone (the report lost) or to a folder made anew there, which this game
// does not hold. The crash finds the folder the game holds wherever it is
// now, even with no file call since it moved. A folder removed, and not
// made again, takes nothing: another game may have made one at its path;
// the report goes beside the program, as with no user folder given, and the
// crash says why. The game is held in a read of its blob file as it starts,
// after it took its folder and before its crash.
TEST_F(GameEndTest, ACrashLeavesItsReportWhereTheFolderTheGameHoldsIsNow)
{
    using quern::testing::FolderChange;
    const struct {
        const char* how;
        FolderChange then;
    } cases[] = {
        { "the folder moved", FolderChange::Moved },
        { "the folder moved and another made at its path", FolderChange::MovedAndMadeAnew },
        { "the folder removed", FolderChange::Removed },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const fs::path folder = m_directory.path() / std::to_string(index++);
        const fs::path reads = m_directory.path() / (std::to_string(index) + ".reads");
        const fs::path user = folder / "user";
        const fs::path moved = folder / "moved";
        GameRun game(folder,
            "SDL_VIDEODRIVER=dummy " + hangingReads(blobFile(), folder / "answer") + " QUERN_TROUBLE_LOG='"
                + reads.string() + "'",
            "--graphics-backEnd=null --headless=1 --simulateCrash=1");
        ASSERT_TRUE(readBegins(reads, "main")) << game.text();
        ASSERT_TRUE(game.text().find("User files are kept in") != std::string::npos) << game.text();
        const std::vector<fs::path> before = reportsBesideTheProgram();
        quern::testing::changeFolder(c.then, user, moved);
        std::ofstream(folder / "answer").close();
        EXPECT_EQ(game.waitForEnd(), 1) << game.text();
        EXPECT_NE(game.text().find("Process crashed, writing mini-dump!"), std::string::npos) << game.text();
        EXPECT_EQ(game.text().find("Failed to create the mini-dump file"), std::string::npos) << game.text();
        std::vector<fs::path> beside;
        for (const fs::path& report : reportsBesideTheProgram())
            if (std::find(before.begin(), before.end(), report) == before.end())
                beside.push_back(report);
        for (const fs::path& report : beside)
            fs::remove(report);
        if (c.then == FolderChange::Removed) {
            EXPECT_FALSE(fs::exists(user)) << game.text();
            EXPECT_NE(game.text().find("The user folder '" + user.string()
                          + "' was removed while the game ran: the crash dump goes beside the executable"),
                std::string::npos)
                << game.text();
            EXPECT_FALSE(beside.empty()) << game.text();
            continue;
        }
        const std::vector<fs::path> reports = quern::testing::filesEndingWith(moved, ".dmp");
        ASSERT_EQ(reports.size(), 1u) << game.text();
        EXPECT_TRUE(readFile(reports[0]).starts_with("Crash report\n")) << readFile(reports[0]);
        EXPECT_TRUE(beside.empty()) << game.text();
        if (c.then == FolderChange::MovedAndMadeAnew) {
            EXPECT_TRUE(fs::is_empty(user)) << game.text();
        } else {
            EXPECT_FALSE(fs::exists(user)) << game.text();
        }
    }
}

// A file system that locks only files open for writing (NFS, SMB; here the
// game's locks are answered so by NfsLockPreload.cpp) once kept none of the
// player's files: the folder was refused at every start, and a quit left it
// empty. A folder moved while the game ran had its log written to the old
// path, made anew there; one removed while the game ran was made again by
// the quit's log unheld, so a second game could take it and write over the
// first one's files. Quit on the title by SIGTERM, the game keeps its log in
// the folder it holds, wherever that is now, and says where; one removed is
// made again for it and held before the log goes in, and the log says so. A
// copy of the folder the player puts back at the path is held before the
// log goes in, said, and its savegame and settings are left as they are
// (nothing read them); one another game holds by then keeps that game's log.
TEST_F(GameEndTest, TheFolderTheGameHoldsKeepsItsFilesOnEveryFileSystemAndWhereverItMoves)
{
    enum class Then { Stays, Moved, Removed, PutBack, TakenByAnother };
    struct Case {
        const char* how;
        bool nfsLocks;
        Then then;
    };
    const Case cases[] = {
        { "locks answered as NFS answers them", true, Then::Stays },
        { "the folder moved while the game runs", false, Then::Moved },
        { "the folder removed while the game runs", false, Then::Removed },
        { "a copy of the folder put back while the game runs", false, Then::PutBack },
        { "another game's folder at the path while the game runs", false, Then::TakenByAnother },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const fs::path folder = m_directory.path() / std::to_string(index++);
        const std::string environment = c.nfsLocks
            ? "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" LD_PRELOAD='"
                + std::string(QUERN_NFS_LOCK_LIBRARY) + "' QUERN_NFS_LOCKS=1"
            : std::string();
        GameRun game(folder, "SDL_VIDEODRIVER=dummy " + environment, "--graphics-backEnd=null --headless=1 --log=1");
        ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
        fs::path kept = folder / "user";
        if (c.then == Then::Moved) {
            kept = folder / "moved";
            fs::rename(folder / "user", kept);
        } else if (c.then != Then::Stays) {
            fs::remove_all(kept);
        }
        int otherGame[2] = { -1, -1 };
        if (c.then == Then::PutBack || c.then == Then::TakenByAnother) {
            fs::create_directory(kept);
            std::ofstream(kept / harmonize::kSavegameFileName) << "the copy's save";
            std::ofstream(kept / "settings.ini") << "[Audio]\nenabled = 0\n";
            std::ofstream(kept / "harmonizelog.txt") << "the other game's log";
        }
        if (c.then == Then::TakenByAnother) {
            // Its locks, as a game takes them: the folder's, then its lock file's.
            otherGame[0] = ::open(kept.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            otherGame[1] = ::open((kept / "game.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(::flock(otherGame[0], LOCK_EX | LOCK_NB), 0);
            ASSERT_EQ(::flock(otherGame[1], LOCK_EX | LOCK_NB), 0);
        }
        game.signal(SIGTERM);
        EXPECT_EQ(game.waitForEnd(), 0) << game.text();
        EXPECT_EQ(game.text().find("could not be locked"), std::string::npos) << game.text();
        EXPECT_TRUE(fs::is_regular_file(kept / "game.lock")) << game.text();
        if (c.then == Then::PutBack || c.then == Then::TakenByAnother) {
            EXPECT_EQ(readFile(kept / harmonize::kSavegameFileName), "the copy's save");
            EXPECT_EQ(readFile(kept / "settings.ini"), "[Audio]\nenabled = 0\n");
        }
        if (c.then == Then::TakenByAnother) {
            ::close(otherGame[0]);
            ::close(otherGame[1]);
            EXPECT_EQ(readFile(kept / "harmonizelog.txt"), "the other game's log");
            EXPECT_NE(game.text().find("is in use by another running game"), std::string::npos) << game.text();
            continue;
        }
        const std::string log = readFile(kept / "harmonizelog.txt");
        EXPECT_EQ(countOf(log, "Quitting on SIGTERM"), 1u) << game.text();
        if (c.then == Then::Moved) {
            EXPECT_FALSE(fs::exists(folder / "user")) << game.text();
            EXPECT_NE(log.find("was moved to '" + kept.string() + "' while the game ran"), std::string::npos) << log;
        }
        if (c.then == Then::Removed || c.then == Then::PutBack) {
            EXPECT_NE(log.find("was removed while the game ran"), std::string::npos) << log;
        }
        if (c.then == Then::PutBack) {
            EXPECT_NE(log.find("' was put back while the game ran: this game holds it"), std::string::npos) << log;
        }
    }
}

// Asks the window to close, as a window manager does when the player clicks
// its close button.
bool askWindowNamedToClose(const std::string& display, const std::string& title)
{
    return actOnWindowNamed(display, title, [](::Display* x, Window window) {
        XEvent close {};
        close.xclient.type = ClientMessage;
        close.xclient.window = window;
        close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &close);
    });
}

// The playground's replay as far as its closing board: from the first line
// of ticks whose comment says it goes on, the script is left out, so the
// board waits for a key.
void writeReplayToThePlaygroundsBoard(const fs::path& replays)
{
    std::istringstream lines(readFile(fs::path(QUERN_CONTENT_DIR) / "replays" / "playground.inputs"));
    std::string script;
    for (std::string line; std::getline(lines, line) && !(line.find("goes on") != std::string::npos && line[0] != '#');)
        script += line + "\n";
    fs::create_directories(replays);
    const fs::path source = replays / "playground.inputs";
    std::ofstream(source) << script;
    std::string error;
    ASSERT_TRUE(quern::replaybuild::buildReplayFile(source.string(), (replays / "playground.replay").string(), error))
        << error;
}

// The player finishes the playground and sees the board, then closes the
// game there. The closing scene once posted the level's finish only after
// the key that goes on: no savegame was written, the next start offered no
// CONTINUE and the cliffs stayed locked. The finish is kept from the moment
// the board shows, whichever way the game then ends: the save holds the
// playground finished once, and names it as the level CONTINUE goes on from,
// to the cliffs.
TEST_F(GameEndTest, AQuitAtTheClosingBoardKeepsTheLevelsFinish)
{
    struct Case {
        const char* how;
        int signal; // 0: the window is closed
    };
    const Case cases[] = {
        { "SIGTERM", SIGTERM },
        { "SIGINT", SIGINT },
        { "SIGHUP", SIGHUP },
        { "the window closed", 0 },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const fs::path folder = m_directory.path() / std::to_string(index++);
        writeReplayToThePlaygroundsBoard(folder / "replays");
        std::unique_ptr<OwnXServer> server;
        std::string environment = "SDL_VIDEODRIVER=dummy";
        std::string arguments = "--graphics-backEnd=null --log=1 --vsync=0 --maxFrameRate=0 "
                                "--startLevel=levels/playground --runTests=1 --directory=replays";
        if (c.signal == 0) {
            server = std::make_unique<OwnXServer>(kHangSeconds);
            ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
            environment = "DISPLAY=" + server->display();
        } else {
            arguments += " --headless=1";
        }
        GameRun game(folder, environment, arguments);
        // The board waits for its key, and the finish went to the savegame
        // with the load of the next level, which the same drain of the
        // game's events asks for.
        ASSERT_TRUE(game.waitFor("WAIT_FOR_INPUT")) << game.text();
        ASSERT_TRUE(game.waitFor("Loading level levels/cliffs")) << game.text();
        if (c.signal != 0) {
            game.signal(c.signal);
        } else {
            const auto limit = Clock::now() + std::chrono::seconds(kHangSeconds);
            while (!askWindowNamedToClose(server->display(), "Tin Lantern Run") && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const int status = game.waitForEnd();
        std::cout << c.how << ": ended " << game.seconds() << " s after the quit" << std::endl;
        EXPECT_EQ(status, 0) << game.text();
        EXPECT_EQ(game.text().find("not kept"), std::string::npos) << game.text();

        const fs::path save = folder / "user" / "default.save";
        ASSERT_TRUE(fs::exists(save)) << game.text();
        const std::string bytes = readFile(save);
        harmonize::Savegame savegame;
        ASSERT_TRUE(harmonize::Savegame::unscrambleImage(
            savegame.record, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_EQ(finishesIn(save), 1) << "the finish is counted once";
        const int playground = savegame.findSlot(101);
        ASSERT_GE(playground, 0);
        EXPECT_EQ(savegame.record.completions[playground], 1);
        EXPECT_EQ(savegame.record.lastLevelId, 101) << "CONTINUE goes on from the playground";
        EXPECT_EQ(savegame.record.nextLevelId, 102) << "to the cliffs";
    }
}

TEST_F(GameEndTest, ASecondSignalEndsTheGameAtOnce)
{
    GameRun game(m_directory.path() / "game", "SDL_VIDEODRIVER=dummy", "--graphics-backEnd=null");
    ASSERT_TRUE(game.waitFor("First frame presented")) << game.text();
    // Stopped, the program sees both signals together when it goes on: the
    // second arrives before the first could end anything.
    game.signal(SIGSTOP);
    game.signal(SIGTERM);
    game.signal(SIGINT);
    game.signal(SIGCONT);
    const int status = game.waitForEnd();
    EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << "\n" << game.text();
    EXPECT_NE(game.text().find(": a second request, ending at once"), std::string::npos) << game.text();
}

} // namespace
