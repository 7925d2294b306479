// The game program run as a process, in a temporary folder whose bin/ holds
// the demo content the build made.

#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/FileContents.h"
#include "support/TextOrder.h"

#include "quern/input/InputReplay.h"
#include "quern/io/StringSink.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/strings/Hashes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/X11MessageBoxAnswer.h"

namespace {

namespace fs = std::filesystem;

using quern::testing::readFile;

// The sanitizer builds run the program several times slower than the builds
// the deadlines were set for; they get more time, within the test's own
// limit of 300 seconds.
int deadlineSeconds(int seconds)
{
#if defined(QUERN_SANITIZED)
    return std::min(seconds * 4, 280);
#else
    return seconds;
#endif
}

// A file's size, 0 while it does not exist.
std::uintmax_t sizeOr0(const fs::path& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

struct ProcessRun {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

class ProgramTest : public ::testing::Test {
protected:
    fs::path root() const { return m_directory.path(); }

    // The demo content the build made for the game (<build>/game/bin) seen as
    // <root>/<folder>: a link to it, which the program only reads.
    void linkContent(const std::string& folder, const char* built = QUERN_GAME_BIN)
    {
        fs::create_directories((root() / folder).parent_path());
        fs::create_directory_symlink(built, root() / folder);
    }
    // A copy of it of the test's own, for a test that damages its files.
    void copyContent(const std::string& folder)
    {
        fs::create_directories(root() / folder);
        fs::copy(QUERN_GAME_BIN, root() / folder, fs::copy_options::recursive);
    }

    // The program in <root>/<folder> with the user folder <root>/user; the
    // platform's user folders point into the temporary folder too. The window
    // is SDL's dummy one. A run that gets as far as its window prints
    // `stopWhen` once SDL is up; it is then sent SIGTERM, which SDL turns into
    // a quit event that closes the display and so ends the main loop, as
    // closing the window would. A run that writes nothing to its output, its
    // errors or its log for `seconds` is killed as hung.
    ProcessRun run(const std::string& folder, const std::string& arguments,
        const std::string& environment = "ALSOFT_DRIVERS=null", const char* stopWhen = nullptr,
        const std::function<bool()>& stopOnceAlso = {}, int seconds = 60)
    {
        fs::create_directories(root() / folder);
        const fs::path home = root() / "home";
        const fs::path output = root() / "out.txt";
        const fs::path errors = root() / "err.txt";
        const std::string command = "cd '" + (root() / folder).string() + "' && " + m_inFolderFirst
            + "exec env -u APPDATA HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "data").string()
            + "' SDL_VIDEODRIVER=dummy " + environment + " " + QUERN_HARMONIZE_PROGRAM + " " + arguments + " >'"
            + output.string() + "' 2>'" + errors.string() + "'";
        std::ofstream(output).close();
        std::ofstream(errors).close();
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        m_running = pid;
        ProcessRun result;
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return result;
        }
        // The run is taken for hung only when it writes nothing for `seconds`:
        // a loaded machine slows it down, but it keeps logging as it plays.
        const auto stall = std::chrono::seconds(deadlineSeconds(seconds));
        auto deadline = std::chrono::steady_clock::now() + stall;
        std::uintmax_t written = 0;
        bool stopped = stopWhen == nullptr;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            const std::uintmax_t now = sizeOr0(output) + sizeOr0(errors) + sizeOr0(logFile());
            if (now != written) {
                written = now;
                deadline = std::chrono::steady_clock::now() + stall;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the program wrote nothing for " << stall.count() << " s and was killed: " << arguments;
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            if (!stopped && (readFile(output) + readFile(errors)).find(stopWhen) != std::string::npos
                && (!stopOnceAlso || stopOnceAlso())) {
                kill(pid, SIGTERM);
                stopped = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // As a shell reports it: a signal's death is 128 + the signal.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        m_running = -1;
        result.output = readFile(output);
        result.errors = readFile(errors);
        fs::remove(output);
        fs::remove(errors);
        return result;
    }

    // A run that plays: the null graphics back end, ended as a closed window
    // ends it once SDL's video is up.
    ProcessRun play(
        const std::string& folder, const std::string& arguments, const std::string& environment = "ALSOFT_DRIVERS=null")
    {
        return run(folder, "--graphics-backEnd=null " + arguments, environment, kVideoStarted);
    }

    static constexpr const char* kVideoStarted = "Number of displays: ";

    std::string userFolderOption() const { return "--userFilePath='" + (root() / "user").string() + "'"; }
    fs::path logFile() const { return root() / "user" / "harmonizelog.txt"; }

    quern::testing::TemporaryDirectory m_directory;
    // Shell commands run in the program's folder just before the program
    // starts there, each followed by " && ".
    std::string m_inFolderFirst;
    // The program while `run` runs it (the shell it starts execs it), for a
    // `stopOnceAlso` that looks at the process; -1 otherwise.
    pid_t m_running = -1;
};

using quern::testing::expectInOrder;

TEST_F(ProgramTest, HelpPrintsTheOverviewAndTouchesNoFile)
{
    // Long values are read before any heap exists: they once ended the
    // game with a false "Out of memory" before --help was reached.
    const std::string longValues
        = "--userFilePath=" + std::string(4000, 'u') + " --startLevel=" + std::string(4000, 's') + " --help";
    for (const std::string& arguments : { std::string("--help"), std::string("--test=1 --HELP --log"), longValues }) {
        const ProcessRun result = run("game", arguments);
        EXPECT_EQ(result.exitCode, 0) << arguments;
        EXPECT_EQ(result.output, readFile(QUERN_HELP_TEXT)) << arguments;
        EXPECT_EQ(result.errors, "") << arguments;
        EXPECT_TRUE(fs::is_empty(root() / "game")) << arguments;
        EXPECT_FALSE(fs::exists(root() / "home")) << arguments;
    }
}

TEST_F(ProgramTest, RunsOverTheBuiltContentAndWritesTheLogOnlyWhenAsked)
{
    linkContent("bin");
    struct Case {
        const char* arguments;
        bool writesLog;
    };
    const Case cases[] = {
        { "", false },
        { "--log", true },
        { "--retail=0", true },
        { "--development-enabled", true },
        { "--log=0 --retail=yes", false },
        { "--test=1 --floatExceptions", false }, // traps on: the audio library runs untrapped
        { "--debugHeap --debugHeapSize=256", false },
        { "--valgrind", false },
    };
    for (const Case& c : cases) {
        fs::remove(logFile());
        const ProcessRun result = play(".", userFolderOption() + " " + c.arguments);
        EXPECT_EQ(result.exitCode, 0) << c.arguments << result.errors;
        EXPECT_EQ(fs::exists(logFile()), c.writesLog) << c.arguments;
        EXPECT_NE((result.output + result.errors).find("Using back end 'OpenAL'"), std::string::npos) << result.errors;
        if (c.writesLog) {
            const std::string log = readFile(logFile());
            EXPECT_NE(log.find("Command line:"), std::string::npos) << log;
            EXPECT_NE(log.find("Using back end 'OpenAL'"), std::string::npos) << log;
        }
    }
    EXPECT_FALSE(fs::exists(root() / "user" / "settings.ini"));
}

TEST_F(ProgramTest, SettingsFileAndCommandLineBothReachTheRun)
{
    // The whole demo as a file-system depot: the program reads either kind.
    linkContent("bin", QUERN_DEMO_GAMES_DIR "/game/out");
    fs::create_directories(root() / "user");
    std::ofstream(root() / "user" / "settings.ini") << "[Development]\nLog = 1\n";
    ProcessRun result = play(".", userFolderOption());
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(fs::exists(logFile()));

    // The second pass overrides the file, and a user folder given only there
    // receives the log.
    fs::remove(logFile());
    std::ofstream(root() / "user" / "settings.ini") << "[Development]\nLog = 1\nuserFilePath = elsewhere\n";
    result = play(".", userFolderOption());
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(fs::exists(logFile()));
    EXPECT_FALSE(fs::exists(root() / "elsewhere"));
}

TEST_F(ProgramTest, AUserFolderNamedInTheSettingsFileTakesOverAfterItIsRead)
{
    // "settings.ini" is first read from the default user folder, the current one.
    linkContent("game/bin");
    std::ofstream(root() / "game" / "settings.ini")
        << "[Development]\nuserFilePath = " << (root() / "user").string() << "\nlog = yes\n";
    const ProcessRun result = play("game", "");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(fs::exists(logFile()));
    EXPECT_FALSE(fs::exists(root() / "game" / "harmonizelog.txt"));
}

// Where the player's files go: the game's folder by default, the platform's
// data folder for an empty name, else the folder named, made with the folders
// above it (a missing one once lost the log: "its folder is missing"). A
// backslash in the folder given, or in the one the environment names, is
// part of a name: it once split the name, and the game made and used
// another folder than the one its line named.
TEST_F(ProgramTest, TheLogGoesToTheUserFolderMadeWithTheFoldersAboveIt)
{
    linkContent("game/bin");
    struct Case {
        std::string option;
        fs::path folder;
        std::string environment;
        // Where the backslashes, taken for separators, would have led.
        fs::path astray;
    };
    const Case cases[] = {
        { "", root() / "game", "", "" },
        { "--userFilePath=", root() / "home" / "data" / "Tin Lantern Run", "", "" },
        { "--userFilePath='" + (root() / "saves" / "a b" / "\u00fcn\u00efc\u00f8d\u00e9" / "d").string() + "'",
            root() / "saves" / "a b" / "\u00fcn\u00efc\u00f8d\u00e9" / "d", "", "" },
        { "--userFilePath='relative/run 1'", root() / "game" / "relative" / "run 1", "", "" },
        { "--userFilePath='" + (root() / "back\\slash" / "d").string() + "'", root() / "back\\slash" / "d", "",
            root() / "back" },
        { "--userFilePath='run\\2'", root() / "game" / "run\\2", "", root() / "game" / "run" },
        { "--userFilePath=", root() / "xdg\\data" / "Tin Lantern Run",
            "XDG_DATA_HOME='" + (root() / "xdg\\data").string() + "'", root() / "xdg" },
        { "--userFilePath=", root() / "home\\me" / ".local" / "share" / "Tin Lantern Run",
            "XDG_DATA_HOME= HOME='" + (root() / "home\\me").string() + "'", root() / "home" / "me" },
        { "--userFilePath=", root() / "app\\data" / "Tin Lantern Run",
            "APPDATA='" + (root() / "app\\data").string() + "'", root() / "app" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.environment);
        const ProcessRun result = play("game", "--log=1 " + c.option, "ALSOFT_DRIVERS=null " + c.environment);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        const std::string log = readFile(c.folder / "harmonizelog.txt");
        EXPECT_NE(log.find("Command line:"), std::string::npos) << result.errors;
        EXPECT_EQ(result.errors.find("not written"), std::string::npos) << result.errors;
        // Named as it is shown: every backslash escaped.
        std::string shown;
        for (const char letter : c.folder.string())
            shown += letter == '\\' ? std::string("\\\\") : std::string(1, letter);
        EXPECT_NE(log.find("User files are kept in '" + shown + "'"), std::string::npos) << log;
        EXPECT_TRUE(c.astray.empty() || !fs::exists(c.astray)) << c.astray;
    }
}

// A user folder the player's files cannot go to once sent them elsewhere (a
// name longer than the game keeps fell back to the game's folder) or lost
// them (a link to nothing, a file in the path, a file or a device given as
// the folder): the start stops with the reason, and nothing is written
// anywhere, nor are the folders made on the way to it left behind.
TEST_F(ProgramTest, AUserFolderTheFilesCannotGoToStopsTheStartAndNothingIsWritten)
{
    linkContent("game/bin");
    fs::create_directory_symlink(root() / "gone", root() / "link");
    fs::create_directory_symlink(root() / "loop", root() / "loop");
    std::ofstream(root() / "file") << "a file";
    // What the game's own standard input is, whatever ran the test.
    m_inFolderFirst = "exec </dev/null && ";
    struct Case {
        std::string folder;
        const char* said;
        bool inSettingsFile = false; // else on the command line
    };
    const Case cases[] = {
        { (root() / std::string(5000, 'u')).string(), "bytes long, more than the 3072 its use takes" },
        { (root() / std::string(5000, 'u')).string(), "settings.ini names (Development.userFilePath) was refused", true },
        { (root() / "link").string(), "is a link to something that is not there" },
        { (root() / "link" / "saves").string(), "is a link to something that is not there" },
        { (root() / "loop" / "saves").string(), "is a link to something that is not there" },
        { (root() / "file" / "saves").string(), "cannot be made: a file stands where its folder should be" },
        { (root() / "new1" / "new2" / std::string(256, 'n') / "x").string(), "cannot be made: the path is too long" },
        { (root() / "file").string(), "it is not a folder" },
        { "/proc/self/fd/0", "it is not a folder" },
    };
    for (const Case& c : cases) {
        const std::string shown = c.folder.substr(0, 100);
        const fs::path settings = root() / "game" / "settings.ini";
        if (c.inSettingsFile)
            std::ofstream(settings) << "[Development]\nuserFilePath = " << c.folder << "\n";
        const ProcessRun result
            = play("game", c.inSettingsFile ? "--log=1" : "--log=1 --userFilePath='" + c.folder + "'");
        if (c.inSettingsFile)
            fs::remove(settings);
        EXPECT_EQ(result.exitCode, 1) << shown << "\n" << result.errors;
        EXPECT_NE(result.errors.find(c.said), std::string::npos) << shown << "\n" << result.errors;
        EXPECT_NE(result.errors.find("the game does not start"), std::string::npos) << shown << "\n" << result.errors;
        std::vector<std::string> entries;
        for (const fs::directory_entry& entry : fs::directory_iterator(root() / "game"))
            entries.push_back(entry.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string> { "bin" }) << shown;
        EXPECT_FALSE(fs::exists(root() / "home")) << shown;
        EXPECT_FALSE(fs::exists(root() / "new1")) << shown << ": the folders made for it stay";
        EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "gone"))) << shown;
        EXPECT_EQ(readFile(root() / "file"), "a file");
    }
}

// The report is one more user file: a plain name inside the user folder.
TEST_F(ProgramTest, TheProfilerReportIsWrittenIntoTheUserFolderWhenTheProfilerIsOn)
{
    linkContent("bin");
    const fs::path user = root() / "user";
    ProcessRun result = play(".", userFolderOption() + " --outputFile=report.txt");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_FALSE(fs::exists(user / "report.txt"));
    // Stopped once a frame has been shown, with worlds updated on workers: the
    // frames are measured and reported all the same.
    result = run(".",
        "--graphics-backEnd=null --workers=3 " + userFolderOption()
            + " --log --profiler-enabled --outputFile=report.txt",
        "ALSOFT_DRIVERS=null", "First frame presented");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    ASSERT_TRUE(fs::exists(user / "report.txt"));
    EXPECT_FALSE(fs::exists(root() / "report.txt"));
    EXPECT_NE(readFile(logFile()).find("Starting task scheduler with 3 threads"), std::string::npos);
    expectInOrder(readFile(user / "report.txt"),
        { "Profile Name", " Main loop\n", "Main loop statistics for ", " frames:", "Overall statistics:" });

    // A name that leaves the folder is refused, logged, and the default name used.
    const fs::path outside = root() / "outside.txt";
    result = play(".", userFolderOption() + " --log --profiler-enabled --outputFile='" + outside.string() + "'");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(user / "profile.txt"));
    EXPECT_NE(readFile(logFile()).find("Option --outputFile: Setting Profiler.outputFile = \"" + outside.string()
                  + "\" is not a plain file name"),
        std::string::npos);
}

TEST_F(ProgramTest, FindsTheDatabaseInTheParentsBinFolder)
{
    linkContent("bin");
    const ProcessRun result = play("game", userFolderOption() + " --log");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(fs::exists(logFile()));
}

TEST_F(ProgramTest, WithoutAUsableOpenALDriverTheNullBackEndPlays)
{
    linkContent("bin");
    const ProcessRun result = play(".", userFolderOption(), "ALSOFT_DRIVERS=nonexistent");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE((result.output + result.errors).find("Using back end 'Null'"), std::string::npos) << result.errors;
}

// The loudest sample of a float wave file as OpenAL Soft's wave writer makes
// it (the data chunk follows the format chunk); -1 when there is none.
float wavePeak(const fs::path& path)
{
    const std::string bytes = readFile(path);
    const size_t data = bytes.find("data");
    if (data == std::string::npos || data + 8 > bytes.size())
        return -1.0f;
    float peak = 0.0f;
    for (size_t at = data + 8; at + 4 <= bytes.size(); at += 4) {
        float sample = 0.0f;
        std::memcpy(&sample, bytes.data() + at, 4);
        peak = std::max(peak, std::fabs(sample));
    }
    return peak;
}

TEST_F(ProgramTest, TheFirstLevelsMusicAndAmbienceReachOpenALSoftsWaveWriter)
{
    linkContent("bin");
    const fs::path wave = root() / "played.wav";
    std::ofstream(root() / "alsoft.conf") << "[wave]\nfile=" << wave.string() << "\n";
    // The run ends once the level started and the writer holds a sample above
    // the floor (a loaded machine may take a while to get there), or at the
    // run's deadline, when silence fails the test.
    const auto heard = [&] { return wavePeak(wave) > 0.0005f; };
    const ProcessRun result = run(".", "--graphics-backEnd=null " + userFolderOption(),
        "ALSOFT_DRIVERS=wave ALSOFT_CONF='" + (root() / "alsoft.conf").string() + "'", "Creating quick save", heard);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE((result.output + result.errors).find("Using back end 'OpenAL'"), std::string::npos) << result.errors;
    EXPECT_GT(wavePeak(wave), 0.0005f);
}

TEST_F(ProgramTest, AMissingDatabaseIsFatalInStandardErrorAndTheLog)
{
    const ProcessRun result = run("game", userFolderOption() + " --headless");
    const std::string expected = (root() / "bin" / "assets.db").string() + " not found.";
    EXPECT_EQ(result.exitCode, 128 + SIGABRT);
    EXPECT_NE(result.errors.find(expected), std::string::npos) << result.errors;
    EXPECT_NE(readFile(logFile()).find(expected), std::string::npos);
}

// A working folder the game cannot have is fatal, saying which of the reasons
// it is.
TEST_F(ProgramTest, AWorkingFolderThatIsGoneOrTooLongIsFatalSayingWhich)
{
    std::string deep = "deep";
    while ((root() / deep).string().size() <= 512)
        deep += "/" + std::string(100, 'd');
    const struct {
        const char* what;
        std::string folder;
        std::string first;
        const char* expected;
    } cases[] = {
        { "removed", "gone", "rmdir '" + (root() / "gone").string() + "' && ",
            "The current directory was removed: start the game from a folder that exists" },
        { "too long", deep, "", "The current directory is longer than 512 bytes" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_inFolderFirst = c.first;
        const ProcessRun result = run(c.folder, userFolderOption() + " --headless");
        EXPECT_EQ(result.exitCode, 128 + SIGABRT);
        EXPECT_NE(result.errors.find(c.expected), std::string::npos) << result.errors;
        EXPECT_NE(readFile(logFile()).find(c.expected), std::string::npos);
    }
}

// Numbers the game cannot use, from the file or the command line, are refused
// one by one: each is logged with its key, its default stands, and the game
// starts, loads its first level and ends normally.
TEST_F(ProgramTest, SettingsOutsideTheirRangeAreLoggedAndTheGamePlaysOn)
{
    linkContent("bin");
    fs::create_directories(root() / "user");
    const std::string ini = "[Renderer]\nframeWidth = 2147483647\n"
                            "[Development]\nreservedEntities = 2147483647\ntimeScale = 1e30\n"
                            "[Audio]\nmusicVolume = nan\n"
                            "[Graphics]\nfullscreen = 0\nwindowWidth = 3000\nwindowHeight = 2000\n";
    std::ofstream(root() / "user" / "settings.ini") << ini;
    const ProcessRun result = run(".",
        "--graphics-backEnd=null --log --test=1 --levelHeapSize=0 --effectsVolume=inf --maxDeltaTime=-1 "
            + userFolderOption(),
        "ALSOFT_DRIVERS=null", "Loading complete - memory footprint");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string log = readFile(logFile());
    for (const char* key : { "Renderer.frameWidth = \"2147483647\"", "Development.reservedEntities = \"2147483647\"",
             "Development.timeScale = \"1e30\"", "Audio.musicVolume = \"nan\"", "Development.levelHeapSize = \"0\"",
             "Audio.effectsVolume = \"inf\"", "Development.maxDeltaTime = \"-1\"" })
        EXPECT_NE(log.find(std::string("Setting ") + key), std::string::npos) << key << "\n" << log;
    EXPECT_NE(log.find("Loading complete"), std::string::npos);
    // The file is the user's as it was, or a save of the run that holds none of the refused values.
    const std::string after = readFile(root() / "user" / "settings.ini");
    if (after != ini) {
        for (const char* refused : { "2147483647", "1e30", "nan", "inf" })
            EXPECT_EQ(after.find(refused), std::string::npos) << after;
    }
}

// What the command line does not take is logged with what it was, and the
// game still starts: unknown options and arguments, back-end and level names
// nothing has, values too long for their use, user-file names outside the user
// folder. The long values are read before any heap exists.
TEST_F(ProgramTest, TheCommandLineLogsWhatItDoesNotTakeAndTheGameStarts)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const ProcessRun result = run("game",
        "--graphics-backEnd=null --headless --log --fullscreen=0 --userFilePath=" + std::string(4000, 'u')
            + " --startLevel=" + std::string(4000, 's')
            + " --startLevel=levels/nosuch --noSuchOption=1 -x bareword --audio-backEnd=NoSuch "
              "--persistentQuickSave --quickSaveFile=../victim.txt --outputFile=default.save --language=zz "
              "'--directory=bin\\replays' "
            + userFolderOption(),
        "ALSOFT_DRIVERS=null", "Loading complete - memory footprint");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors.find("Out of memory"), std::string::npos) << result.errors;
    const std::string log = readFile(logFile());
    for (const char* expected : { "Option --userFilePath: Setting Development.userFilePath is 4000 bytes long",
             "Option --startLevel: Setting Development.startLevel is 4000 bytes long",
             "Unknown option --noSuchOption=1 ignored", "Command-line argument \"-x\" ignored",
             "Command-line argument \"bareword\" ignored",
             "Audio back end \"NoSuch\" (option --audio-backEnd, Audio.backEnd) is not one of",
             "Start level \"levels/nosuch\" (option --startLevel, Development.startLevel) is no level to play; "
             "starting as without the option. The levels: levels/start, levels/playground, levels/cliffs, "
             "levels/caverns, levels/final, ",
             "Option --quickSaveFile: Setting Development.quickSaveFile = \"../victim.txt\" is not a plain file name",
             "Option --outputFile: Setting Profiler.outputFile = \"default.save\" is the progress save default.save",
             "Setting Game.language = \"zz\" is no language the game has",
             "Option --directory: Setting Replay.directory = \"bin\\\\replays\": '\\\\' is read as the folder "
             "separator '/'; using \"bin/replays\"" })
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log.substr(0, 6000);
    // The unknown start level starts play as without the option: on the
    // opening level, not on the menu's pages that the script holds first.
    EXPECT_LT(log.find("Loading level levels/start"), log.find("Loading complete - memory footprint"))
        << log.substr(0, 6000);
    // A refused folder option leaves the files elsewhere: the log says where.
    EXPECT_NE(log.find("User files are kept in '" + (root() / "user").string() + "'"), std::string::npos)
        << log.substr(0, 6000);
    EXPECT_FALSE(fs::exists(root() / "victim.txt"));
}

// A value the player gives is quoted by its start however long it is, on the
// command line or in settings.ini: lines of 100,000 bytes and more once
// copied them whole into the console and the log.
TEST_F(ProgramTest, NoLineCopiesALongValueWhole)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    fs::create_directories(root() / "user");
    const std::string language(100000, 'l');
    std::ofstream(root() / "user" / "settings.ini") << "[Game]\nLanguage = " << language << "\n";
    const ProcessRun result = run("game",
        "--graphics-backEnd=null --headless --log --fullscreen=0 --audio-backEnd=" + std::string(100000, 'a')
            + " --startLevel=levels/" + std::string(200, 's') + " " + userFolderOption(),
        "ALSOFT_DRIVERS=null", "Loading complete - memory footprint");
    EXPECT_EQ(result.exitCode, 0) << result.errors.substr(0, 4000);
    const std::string log = readFile(logFile());
    for (const std::string& expected : { "Command line: " + std::string(QUERN_HARMONIZE_PROGRAM).substr(0, 80),
             "--audio-backEnd=" + std::string(64, 'a') + "... (100016 bytes) --startLevel=levels/"
                 + std::string(60, 's') + "... (220 bytes) ",
             "Audio back end \"" + std::string(80, 'a') + "... (100000 bytes)\" (option --audio-backEnd",
             "Setting Game.language = \"" + std::string(80, 'l') + "... (100000 bytes)\" is no language",
             "Start level \"levels/" + std::string(73, 's') + "... (207 bytes)\" (option --startLevel" })
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log.substr(0, 6000);
    // The user folder from the environment, too long for any folder.
    const ProcessRun refused = run("game", "--graphics-backEnd=null --headless --userFilePath=",
        "ALSOFT_DRIVERS=null APPDATA='" + (root() / std::string(100000, 'h')).string() + "'");
    EXPECT_EQ(refused.exitCode, 1) << refused.errors.substr(0, 4000);
    EXPECT_NE(refused.errors.find(std::string(60, 'h') + " (100"), std::string::npos) << refused.errors.substr(0, 4000);
    EXPECT_NE(refused.errors.find("the game does not start"), std::string::npos) << refused.errors.substr(0, 4000);
    for (const std::string* text : { &log, &result.output, &result.errors, &refused.output, &refused.errors }) {
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 1000u) << line.substr(0, 300);
    }
}

// Bytes a terminal acts on, anywhere in a text from outside: the console and
// the log show them escaped. Raw, the audio option below retitled the
// terminal, cleared it and turned its text red, and a newline in a value
// forged a log line of its own. A C1 control (U+0080 to U+009F, or one such
// byte alone, which no UTF-8 holds) is one too: 9B is the 8-bit CSI. So are
// the characters an editor or a browser reorders a line around (the
// bidirectional controls: a path read as another) or starts a line at (the
// line and paragraph separators).
bool hasRawControl(const std::string& line)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    for (std::size_t at = 0; at < line.size(); ++at) {
        const unsigned char byte = bytes[at];
        if (byte < 0x20 || byte == 0x7f)
            return true;
        if (byte < 0x80)
            continue;
        const std::size_t size = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 0;
        if (size == 0 || at + size > line.size() || (byte == 0xc2 && bytes[at + 1] < 0xa0))
            return true;
        unsigned point = byte & (0x7f >> size);
        for (std::size_t next = 1; next < size; ++next) {
            if ((bytes[at + next] & 0xc0) != 0x80)
                return true;
            point = point << 6 | (bytes[at + next] & 0x3f);
        }
        if (point == 0x61c || point == 0x200e || point == 0x200f || (point >= 0x2028 && point <= 0x202e)
            || (point >= 0x2066 && point <= 0x2069))
            return true;
        at += size - 1;
    }
    return false;
}

std::vector<std::string> rawControlLines(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (hasRawControl(line))
            found.push_back(line.substr(0, 200));
    return found;
}

TEST_F(ProgramTest, NoTextFromOutsideReachesTheConsoleOrTheLogRaw)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    fs::create_directories(root() / "user");
    // A backslash, so that a value cannot pass for an escape, and the
    // right-to-left override, the first isolate and the line separator.
    const std::string steering
        = "x\x1b]0;PWNED\a\x1b[2J\x1b[31m\xc2\x9b" "32m\x9b" "33m\\x1b\xe2\x80\xae" "\xe2\x81\xa6" "\xe2\x80\xa8" "y";
    const std::string steeringShown
        = "x\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31m\\xc2\\x9b32m\\x9b33m\\\\x1b\\u202e\\u2066\\u2028y";
    std::ofstream(root() / "user" / "settings.ini")
        << "[Development]\nQuickSaveFile = q\x1b[31m\xe2\x80\xae.save\n[Audio]\nNo\x1b[2J\\x1b\xe2\x81\xa7SuchKey = "
           "1\n[Se\x1b]0;ction]\nKey = 1\n";
    // Single-quoted for the shell, which passes every byte but the quote as it is.
    const ProcessRun result = run("game",
        "--graphics-backEnd=null --headless --log --fullscreen=0 '--audio-backEnd=" + steering
            + "' '--language=en\nWarning: forged' '--startLevel=levels/\x1b[2J\xe2\x80\x8f\xe2\x80\xa9start' "
              "'--file=take\x1b[31m.rec' '--no\x1b[2Jsuch=1' 'bare\x1b]0;word\a' "
            + userFolderOption(),
        "ALSOFT_DRIVERS=null", "Loading complete - memory footprint");
    EXPECT_EQ(result.exitCode, 0) << result.errors.substr(0, 4000);
    const std::string log = readFile(logFile());
    for (const std::string& expected : { "Audio back end \"" + steeringShown + "\" (option --audio-backEnd",
             std::string("Setting Game.language = \"en\\nWarning: forged\" is no language"),
             std::string("Start level \"levels/\\x1b[2J\\u200f\\u2029start\" (option --startLevel"),
             std::string("take\\x1b[31m.rec"), std::string("Unknown option --no\\x1b[2Jsuch=1 ignored"),
             std::string("Command-line argument \"bare\\x1b]0;word\\x07\" ignored"),
             std::string("Setting Development.quickSaveFile = \"q\\x1b[31m\\u202e.save\" holds a control character"),
             std::string("Unknown key Audio.No\\x1b[2J\\\\x1b\\u2067SuchKey ignored"),
             std::string("Unknown section [Se\\x1b]; key Key ignored") })
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log.substr(0, 6000);
    EXPECT_EQ(log.find("\nWarning: forged"), std::string::npos) << log.substr(0, 6000);

    // The user folder from the environment: escaped, and a long one cut in
    // its middle, so its start and the folder that ends it both show.
    const std::string dataFolder = "data\x1b[2J\xe2\x81\xa8\xe2\x80\xab";
    const fs::path data = root() / dataFolder / std::string(200, 'd');
    const ProcessRun fromEnvironment = run("game", "--graphics-backEnd=null --headless --log --userFilePath=",
        "ALSOFT_DRIVERS=null XDG_DATA_HOME='" + data.string() + "'", "Loading complete - memory footprint");
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.errors.substr(0, 4000);
    std::string environmentLog;
    for (const auto& entry : fs::recursive_directory_iterator(root() / dataFolder))
        if (entry.path().filename() == "harmonizelog.txt")
            environmentLog = readFile(entry.path());
    ASSERT_NE(environmentLog, "");
    const std::size_t kept = environmentLog.find("User files are kept in '");
    ASSERT_NE(kept, std::string::npos) << environmentLog.substr(0, 6000);
    const std::string line = environmentLog.substr(kept, environmentLog.find('\n', kept) - kept);
    EXPECT_NE(line.find("User files are kept in '" + root().string().substr(0, 40)), std::string::npos) << line;
    EXPECT_NE(line.find("..."), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(40, 'd') + "/"), std::string::npos) << line;
    EXPECT_NE(line.find("/data\\x1b[2J\\u2068\\u202b/"), std::string::npos) << line;
    EXPECT_LT(line.size(), 300u) << line;

    const std::string* texts[]
        = { &log, &result.output, &result.errors, &environmentLog, &fromEnvironment.output, &fromEnvironment.errors };
    for (const std::string* text : texts)
        EXPECT_EQ(rawControlLines(*text), std::vector<std::string> {});
}

// The names of the threads of process `pid` but its main thread. A thread
// starts with the name of the one that started it, and the main thread's is
// the program's.
std::vector<std::string> otherThreadNames(pid_t pid)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (task.path().filename() == std::to_string(pid))
            continue;
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.push_back(name);
    }
    return names;
}

// Every thread the game starts has a name of its own, which a debugger, a
// crash's stacks and top show: the user-file workers once ran under the
// program's name, and the one for waited reads, which every start now uses,
// made one more such thread. The null back ends keep library threads out
// (the OpenGL driver names not all of its own).
TEST_F(ProgramTest, EveryThreadOfARunningGameHasANameOfItsOwn)
{
    linkContent("game");
    const std::string program = fs::path(QUERN_HARMONIZE_PROGRAM).filename().string().substr(0, 15);
    std::vector<std::string> names;
    std::vector<std::string> unnamed;
    int looks = 0;
    // A thread names itself as it begins, so one seen with the program's name
    // may be starting: it is looked at again, within a limit against a name
    // that never comes.
    const auto allNamed = [&] {
        names = otherThreadNames(m_running);
        unnamed.clear();
        std::copy_if(names.begin(), names.end(), std::back_inserter(unnamed),
            [&](const std::string& name) { return name == program; });
        return unnamed.empty() || ++looks == 500;
    };
    const ProcessRun result = run("game", "--graphics-backEnd=null --headless " + userFolderOption(),
        "ALSOFT_DRIVERS=null", "Loading complete - memory footprint", allNamed);
    EXPECT_EQ(result.exitCode, 0) << result.errors.substr(0, 4000);
    EXPECT_EQ(unnamed, std::vector<std::string> {});
    // The look saw the game at work: its task and user-file workers running.
    for (const char* name : { "TaskDispatcher", "UserFiles", "WaitedReads" })
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST_F(ProgramTest, AnUnknownGraphicsBackEndIsFatalNamingTheOption)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const ProcessRun result = run("game", "--graphics-backEnd=nosuch --headless " + userFolderOption());
    EXPECT_EQ(result.exitCode, 128 + SIGABRT);
    EXPECT_NE(result.errors.find("Failed to create display: the graphics back end \"nosuch\" (option "
                                 "--graphics-backEnd, Graphics.backEnd) is neither opengl nor null"),
        std::string::npos)
        << result.errors;
    EXPECT_NE(readFile(logFile()).find("Graphics back end \"nosuch\" (option --graphics-backEnd"), std::string::npos);
}

// The files the game reads first name themselves when they are damaged.
TEST_F(ProgramTest, ADamagedAssetFileIsFatalNamingTheFile)
{
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const fs::path&)> damage;
        const char* cause = ""; // what standard error says before the path
    };
    const auto cut = [](const fs::path& path) { fs::resize_file(path, fs::file_size(path) / 2); };
    const auto empty = [](const fs::path& path) { fs::resize_file(path, 0); };
    // Once waited on for good, as an open of a FIFO waits for a writer.
    const auto fifo = [](const fs::path& path) {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    const Case cases[] = {
        { "an empty database", "assets.db", empty },
        { "a cut database", "assets.db", cut },
        { "a FIFO for the database", "assets.db", fifo, "File is not a regular file (a FIFO, a device or a socket) ('" },
        // Once said to be "File not found".
        { "a folder for the database", "assets.db",
            [](const fs::path& path) {
                fs::remove(path);
                fs::create_directory(path);
            },
            "File is a folder, not a file ('" },
        { "empty strings", "assets.l10n", empty },
        { "cut strings", "assets.l10n", cut },
        { "a FIFO for the strings", "assets.l10n", fifo },
    };
    copyContent("bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = root() / "bin" / c.file;
        const std::string good = readFile(path);
        c.damage(path);
        const ProcessRun result = run(".", userFolderOption() + " --headless --graphics-backEnd=null");
        EXPECT_EQ(result.exitCode, 128 + SIGABRT);
        EXPECT_NE(result.errors.find(c.cause + path.string()), std::string::npos) << result.errors;
        fs::remove(path);
        std::ofstream(path, std::ios::binary) << good;
    }
}

TEST_F(ProgramTest, ACutBlobFileIsFatalNamingTheFileAndTheAsset)
{
    copyContent("bin");
    // The largest blob holds what the first level needs.
    fs::path largest;
    for (const auto& entry : fs::directory_iterator(root() / "bin"))
        if (entry.path().extension() == ".blob" && (largest.empty() || entry.file_size() > fs::file_size(largest)))
            largest = entry.path();
    ASSERT_FALSE(largest.empty());
    fs::resize_file(largest, fs::file_size(largest) / 2);
    const ProcessRun result = run(".", userFolderOption() + " --headless --graphics-backEnd=null");
    EXPECT_EQ(result.exitCode, 128 + SIGABRT);
    // Refused when the index is opened, naming the asset whose bytes the
    // blob no longer holds and where the file really ends.
    EXPECT_NE(result.errors.find("Invalid asset blob index "), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("the entry of asset "), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find(" in " + largest.string() + " runs from byte "), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("past the file's end at byte " + std::to_string(fs::file_size(largest))),
        std::string::npos)
        << result.errors;
}

// The demo content the build made, copied into <root>/<folder> so a test may
// damage it.
void copyBuiltContent(const fs::path& to)
{
    fs::create_directories(to);
    fs::copy(QUERN_GAME_BIN, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Where the bytes of the asset `name` lie in its blob file.
std::pair<uint64_t, uint64_t> storedStretch(const fs::path& bin, const std::string& name)
{
    const std::string index = readFile(bin / "assets.index");
    const uint64_t id = quern::strings::murmurHash64A(name.data(), name.size(), 0);
    const auto field = [&](size_t at) {
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(index[at + static_cast<size_t>(i)]);
        return value;
    };
    for (size_t at = 12; at + 56 <= index.size(); at += 56)
        if (field(at) == id)
            return { field(at + 8), field(at + 16) };
    ADD_FAILURE() << name << " is not in the index";
    return { 0, 0 };
}

// A default.save that is a FIFO never holds the storage: it is named and
// refused at once, the level is played to its goal, the progress is written
// (the FIFO kept aside as a damaged copy) and the game ends normally.
TEST_F(ProgramTest, AFifoInPlaceOfTheSavegameNeitherBlocksTheSavesNorTheExit)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    fs::create_directories(root() / "user");
    ASSERT_EQ(::mkfifo((root() / "user" / "default.save").c_str(), 0600), 0);
    const fs::path output = root() / "out.txt";
    const ProcessRun result = run("game",
        "--graphics-backEnd=null --headless=1 --log=1 --fullscreen=0 --vsync=0 --maxFrameRate=0 "
        "--startLevel=levels/playground --runTests=1 --directory=bin/replays " + userFolderOption(),
        "ALSOFT_DRIVERS=null", "Loading level levels/cliffs",
        [&] {
            return (readFile(output) + readFile(root() / "err.txt")).find("Kept the damaged savegame")
                != std::string::npos;
        },
        150);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string log = readFile(logFile());
    expectInOrder(log, { "User file '" + (root() / "user" / "default.save").string() + "' not read: it is not a regular file",
        "Kept the damaged savegame as default.save.damaged",
        "Writing user file '" + (root() / "user" / "default.save").string() + "'" });
    EXPECT_TRUE(fs::is_regular_file(root() / "user" / "default.save"));
    EXPECT_EQ(fs::file_size(root() / "user" / "default.save"), 2086u);
    EXPECT_TRUE(fs::is_fifo(root() / "user" / "default.save.damaged"));
}

// A settings file far past any real one (sparse, so it takes no disk) once
// ended the start in the heap's refusal, naming no file. It is refused unread
// with a line naming it, its size and the limit, and the game starts on its
// defaults. A replay file of that size is fatal, naming it the same way.
TEST_F(ProgramTest, AHugeSettingsFileIsRefusedAndTheGameStartsAHugeReplayIsRefusedNamingIt)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const fs::path user = root() / "user";
    fs::create_directories(user);
    const std::uintmax_t huge = std::uintmax_t { 64 } << 30;
    std::ofstream(user / "settings.ini") << "[Graphics]\nBrightness = 120\n";
    fs::resize_file(user / "settings.ini", huge);
    ProcessRun result = play("game", "--headless=1 --log=1 --fullscreen=0 " + userFolderOption());
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors.find("of memory"), std::string::npos) << result.errors;
    const std::string settings = (user / "settings.ini").string();
    EXPECT_NE(readFile(logFile()).find(settings + " is 68719476736 bytes, more than the 1048576 bytes a settings file "
                                                  "is read up to, so it is not read: the defaults stand"),
        std::string::npos)
        << readFile(logFile()).substr(0, 4000);
    // Not read, and never written over: there still, or kept aside whole.
    EXPECT_EQ(fs::exists(user / "settings.ini.damaged") ? fs::file_size(user / "settings.ini.damaged")
                                                        : fs::file_size(user / "settings.ini"),
        huge);

    const std::string good = readFile(fs::path(QUERN_GAME_BIN) / "replays" / "start.replay");
    std::ofstream(user / "huge.replay", std::ios::binary) << good;
    fs::resize_file(user / "huge.replay", huge);
    result = run("game", "--graphics-backEnd=null --headless=1 --startLevel=levels/start --file=huge.replay "
            + userFolderOption());
    EXPECT_EQ(result.exitCode, 128 + SIGABRT);
    EXPECT_NE(result.errors.find("Can't read input replay huge.replay: huge.replay is 68719476736 bytes, more than "
                                 "the 48960000 bytes an input replay (an hour of input) is read up to"),
        std::string::npos)
        << result.errors;
    EXPECT_EQ(result.errors.find("of memory"), std::string::npos) << result.errors;
}

// The profiler's report named as the quick save once replaced the quick save
// at the end of the run, without a word. The name is refused with its key,
// the report goes to its default file and the quick save stays one.
TEST_F(ProgramTest, TheProfilerReportCannotTakeTheQuickSavesName)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const fs::path user = root() / "user";
    const ProcessRun result = run("game",
        "--graphics-backEnd=null --headless=1 --log=1 --fullscreen=0 --startLevel=levels/playground "
        "--persistentQuickSave=1 --profiler-enabled=1 --outputFile=quick.save " + userFolderOption(),
        "ALSOFT_DRIVERS=null", kVideoStarted, [&] { return sizeOr0(user / "quick.save") > 0; });
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string quickSave = readFile(user / "quick.save");
    ASSERT_FALSE(quickSave.empty());
    EXPECT_EQ(quickSave.find("Profile Name"), std::string::npos);
    expectInOrder(readFile(user / "profile.txt"), { "Profile Name", " Main loop\n" });
    EXPECT_NE(readFile(logFile()).find("Option --outputFile: Setting Profiler.outputFile = \"quick.save\" is the default "
                                       "file of Development.quickSaveFile (\"quick.save\"); using the default "
                                       "\"profile.txt\""),
        std::string::npos)
        << readFile(logFile()).substr(0, 4000);
}

// Whether `bytes` are a whole quick save: a slot count N and a store size S,
// S store bytes, N state bytes, N enabled masks of 16 bytes and a level's id.
bool isWholeQuickSave(const std::string& bytes)
{
    const auto number = [&](size_t at, int size) {
        uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
        return value;
    };
    if (bytes.size() < 12)
        return false;
    const uint64_t slots = number(0, 4);
    const uint64_t store = number(4, 8);
    // The slot count, the store size, the store, the slots, the level id and
    // the checksum.
    return store < bytes.size() && slots > 0 && bytes.size() == 4 + 8 + store + 17 * slots + 8 + 4;
}

// The quick save named in settings.ini once lost to a report name given on
// the command line for one run: the file's line was refused, the quick save
// went to quick.save, and the profiler's report was written over the player's
// file at the end of the run. The option is the one refused; the player's
// file is the quick save, and settings.ini is neither set aside nor changed.
// The refused option leaves the report the name the player stored for it
// (it once went to the default profile.txt).
TEST_F(ProgramTest, AOneOffReportNameCannotTakeTheQuickSaveTheSettingsFileNames)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const fs::path user = root() / "user";
    fs::create_directories(user);
    const std::string settings
        = "[Development]\nQuickSaveFile = mine.dat\nPersistentQuickSave = 1\n[Profiler]\nOutputFile = report.txt\n";
    std::ofstream(user / "settings.ini") << settings;
    const ProcessRun result = run("game",
        "--graphics-backEnd=null --headless=1 --log=1 --fullscreen=0 --startLevel=levels/playground "
        "--profiler-enabled=1 --outputFile=mine.dat " + userFolderOption(),
        "ALSOFT_DRIVERS=null", kVideoStarted,
        [&] { return sizeOr0(user / "mine.dat") > 0 || sizeOr0(user / "quick.save") > 0; });
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(isWholeQuickSave(readFile(user / "mine.dat"))) << readFile(user / "mine.dat").substr(0, 200);
    EXPECT_FALSE(fs::exists(user / "quick.save"));
    expectInOrder(readFile(user / "report.txt"), { "Profile Name", " Main loop\n" });
    EXPECT_FALSE(fs::exists(user / "profile.txt"));
    const std::string log = readFile(logFile());
    EXPECT_NE(log.find("Option --outputFile: Setting Profiler.outputFile = \"mine.dat\" is the file of "
                       "Development.quickSaveFile (\"mine.dat\"); using the value settings.ini gives, "
                       "\"report.txt\""),
        std::string::npos)
        << log.substr(0, 4000);
    EXPECT_EQ(log.find("settings.ini, line"), std::string::npos) << log.substr(0, 4000);
    EXPECT_FALSE(fs::exists(user / "settings.ini.damaged"));
    EXPECT_NE(readFile(user / "settings.ini").find("QuickSaveFile = mine.dat\n"), std::string::npos)
        << readFile(user / "settings.ini");
    EXPECT_NE(readFile(user / "settings.ini").find("OutputFile = report.txt\n"), std::string::npos)
        << readFile(user / "settings.ini");
}

// A quick save of another of the game's levels is that level's: discarded
// with the warning as this level starts, and written over. The same save
// changed to name no level of the game is logged and kept aside whole before
// this level's save takes its place; once it was written over alike.
TEST_F(ProgramTest, AQuickSaveOfAnotherLevelIsWrittenOverAndOneOfNoLevelIsKeptAside)
{
    linkContent("game/bin");
    const fs::path user = root() / "user";
    fs::create_directories(user);
    const fs::path save = user / "quick.save";
    // Each run ends once its level's first save has replaced what was there.
    const auto playUntilSaved = [&](const std::string& level) {
        const std::string before = fs::exists(save) ? readFile(save) : "";
        return run("game",
            "--graphics-backEnd=null --headless=1 --log=1 --fullscreen=0 --persistentQuickSave=1 --startLevel="
                + level + " " + userFolderOption(),
            "ALSOFT_DRIVERS=null", kVideoStarted, [&] { return sizeOr0(save) > 0 && readFile(save) != before; });
    };
    const auto levelIdOf = [](const std::string& bytes) {
        uint64_t id = 0;
        for (int i = 7; i >= 0; --i)
            id = id << 8 | static_cast<unsigned char>(bytes[bytes.size() - 12 + static_cast<size_t>(i)]);
        return id;
    };
    const auto assetId = [](const char* name) { return quern::strings::murmurHash64A(name, std::strlen(name), 0); };

    ProcessRun result = playUntilSaved("levels/playground");
    ASSERT_EQ(result.exitCode, 0) << result.errors.substr(0, 4000);
    const std::string playground = readFile(save);
    ASSERT_TRUE(isWholeQuickSave(playground)) << playground.size();
    ASSERT_EQ(levelIdOf(playground), assetId("levels/playground"));

    // Named no level: the id changed, and the checksum made to match it.
    std::string noLevel = playground;
    noLevel[noLevel.size() - 12] = static_cast<char>(noLevel[noLevel.size() - 12] ^ 0x5a);
    const uint32_t crc = quern::strings::crc32(noLevel.data(), noLevel.size() - 4);
    for (int i = 0; i < 4; ++i)
        noLevel[noLevel.size() - 4 + static_cast<size_t>(i)] = static_cast<char>(crc >> (8 * i));
    std::ofstream(save, std::ios::binary) << noLevel;
    result = playUntilSaved("levels/start");
    EXPECT_EQ(result.exitCode, 0) << result.errors.substr(0, 4000);
    EXPECT_NE(readFile(logFile()).find("Damaged quick save (it names no level of the game), discarding save"),
        std::string::npos)
        << readFile(logFile()).substr(0, 6000);
    EXPECT_EQ(readFile(user / "quick.save.damaged"), noLevel);
    EXPECT_EQ(levelIdOf(readFile(save)), assetId("levels/start"));

    fs::remove(user / "quick.save.damaged");
    std::ofstream(save, std::ios::binary) << playground;
    result = playUntilSaved("levels/start");
    EXPECT_EQ(result.exitCode, 0) << result.errors.substr(0, 4000);
    const std::string log = readFile(logFile());
    EXPECT_NE(log.find("Persistent snapshot has the wrong size for this level, discarding save"), std::string::npos)
        << log.substr(0, 6000);
    EXPECT_EQ(log.find("Damaged quick save"), std::string::npos) << log.substr(0, 6000);
    EXPECT_FALSE(fs::exists(user / "quick.save.damaged"));
    EXPECT_EQ(levelIdOf(readFile(save)), assetId("levels/start"));
}

// Whatever stands at a user file's temporary name is left as it is: a link
// there once carried the progress save outside the user folder and put the
// link in the save's place, a FIFO blocked the writer. Each write is refused
// with a line naming the file, the game plays on and ends normally.
TEST_F(ProgramTest, NothingAtAUserFilesTemporaryNameIsWrittenThroughOrWaitedOn)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const fs::path user = root() / "user";
    fs::create_directories(user);
    fs::create_directories(root() / "outside");
    const fs::path outside = root() / "outside" / "outside.txt";
    std::ofstream(outside) << "outside";
    fs::create_symlink(outside, user / "default.save.tmp");
    ASSERT_EQ(::mkfifo((user / "quick.save.tmp").c_str(), 0600), 0);
    const fs::path output = root() / "out.txt";
    const ProcessRun result = run("game",
        "--graphics-backEnd=null --headless=1 --log=1 --fullscreen=0 --vsync=0 --maxFrameRate=0 "
        "--startLevel=levels/playground --runTests=1 --directory=bin/replays --persistentQuickSave=1 "
            + userFolderOption(),
        "ALSOFT_DRIVERS=null", "Loading level levels/cliffs",
        [&] {
            const std::string text = readFile(output) + readFile(root() / "err.txt");
            return text.find("default.save' not written") != std::string::npos
                && text.find("quick.save' not written") != std::string::npos;
        },
        150);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(readFile(outside), "outside");
    EXPECT_TRUE(fs::is_symlink(user / "default.save.tmp"));
    EXPECT_TRUE(fs::is_fifo(user / "quick.save.tmp"));
    EXPECT_FALSE(fs::is_symlink(user / "default.save"));
    const std::string log = readFile(logFile());
    for (const char* name : { "default.save", "quick.save" }) {
        const std::string file = (user / name).string();
        EXPECT_NE(log.find("User file '" + file + "' not written: "), std::string::npos) << name << "\n" << log;
        EXPECT_NE(log.find("('" + file + ".tmp')"), std::string::npos) << name;
    }
}

// What the game cannot start without, missing or damaged, is named with the
// file, the asset and the position.
TEST_F(ProgramTest, MissingOrDamagedGameFilesAreFatalNamingWhatAndWhere)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        std::vector<std::string> expected; // in standard error
    };
    const fs::path bin = root() / "game" / "bin";
    const std::string menu = "levels/menu";
    // The world script's first or last entry made an id the index lacks.
    const auto missingScriptEntry = [](bool first) {
        return [first](const fs::path& at) {
            const auto [offset, stored] = storedStretch(at, ".QuernExport/scenes.txt");
            ASSERT_GT(stored, 12u);
            std::fstream blob(at / "misc.blob", std::ios::binary | std::ios::in | std::ios::out);
            blob.seekp(static_cast<std::streamoff>(first ? offset + 4 : offset + stored - 8));
            blob.write("\x94\x23\x55\x51\x82\x56\x8b\x96", 8);
        };
    };
    const Case cases[] = {
        { "the index deleted", [](const fs::path& at) { fs::remove(at / "assets.index"); },
            { (bin / "assets.index").string() + " not found: the folder holds blob files" } },
        { "the database deleted", [](const fs::path& at) { fs::remove(at / "assets.db"); },
            { (root() / "bin" / "assets.db").string() + " not found. Nor is " + (bin / "assets.db").string() } },
        { "the first level's chunk damaged",
            [&](const fs::path& at) {
                const auto [offset, stored] = storedStretch(at, menu);
                ASSERT_GT(stored, 8u);
                std::fstream blob(at / "misc.blob", std::ios::binary | std::ios::in | std::ios::out);
                blob.seekp(static_cast<std::streamoff>(offset));
                blob.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
            },
            { "Unexpected chunk type, expected=<unnamed> (id 0), actual=<invalid> (id 0xffffffffffffffff), at byte 0",
                "(reading asset ", " (" + menu + "), bytes ", " of " + (bin / "misc.blob").string() + ")" } },
        // Every word of the first command from its id on, every fourth one,
        // all ones: the script names a command no script has.
        { "a cutscene script damaged",
            [](const fs::path& at) {
                const auto [offset, stored] = storedStretch(at, "cutscenes/closing.cut");
                ASSERT_GT(stored, 36u);
                std::fstream blob(at / "misc.blob", std::ios::binary | std::ios::in | std::ios::out);
                for (uint64_t word = 4; word + 4 <= stored; word += 16) {
                    blob.seekp(static_cast<std::streamoff>(offset + word));
                    blob.write("\xff\xff\xff\xff", 4);
                }
            },
            { "Cutscene script asset ", " (cutscenes/closing.cut), bytes ",
                " of " + (bin / "misc.blob").string() + ": command 0 has id -1; command ids run from 0 to 33" } },
        // The script's last entry, the level list's id, made one the index
        // does not hold: the message names the script that asked for it.
        { "the world script's level list entry damaged", missingScriptEntry(false),
            { "Asset not found: asset 968b568251552394 is not in " + (bin / "assets.index").string() + " (",
                "(reading the level list, entry ", " of world script asset ", "scenes.txt), bytes ",
                " of " + (bin / "misc.blob").string() + ")" } },
        // So does its first entry, the first level loaded.
        { "the world script's first level entry damaged", missingScriptEntry(true),
            { "Asset not found: asset 968b568251552394 is not in " + (bin / "assets.index").string() + " (",
                "(reading asset 968b568251552394, entry 1 of ", " of world script asset ", "scenes.txt), bytes " } },
        // A blob file of zeros, 64 GiB and sparse: every entry lies inside it.
        { "the blob file replaced by 64 GiB of zeros",
            [](const fs::path& at) {
                fs::remove(at / "misc.blob");
                std::ofstream(at / "misc.blob").close();
                fs::resize_file(at / "misc.blob", std::uintmax_t { 64 } << 30);
            },
            { "No worlds in script: its level count is 0", "(reading world script asset ", "scenes.txt), bytes ",
                " of " + (bin / "misc.blob").string() + ")" } },
        { "every index entry's id 0",
            [](const fs::path& at) {
                std::fstream index(at / "assets.index", std::ios::binary | std::ios::in | std::ios::out);
                const uint64_t entries = fs::file_size(at / "assets.index") / 56;
                for (uint64_t entry = 0; entry < entries; ++entry) {
                    index.seekp(static_cast<std::streamoff>(12 + entry * 56));
                    index.write("\0\0\0\0\0\0\0\0", 8);
                }
            },
            { "Asset not found: asset ", " is not in " + (bin / "assets.index").string() + " (" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root() / "game");
        copyBuiltContent(bin);
        c.damage(bin);
        const ProcessRun result = run("game", userFolderOption() + " --headless --graphics-backEnd=null");
        EXPECT_EQ(result.exitCode, 128 + SIGABRT);
        for (const std::string& text : c.expected)
            EXPECT_NE(result.errors.find(text), std::string::npos) << text << "\n" << result.errors;
    }
}

// A replay file given to play that is empty, cut or no replay at all ends the
// game with a message that names it and says where its bytes ran out.
TEST_F(ProgramTest, ABadReplayFileIsFatalNamingTheFile)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    fs::create_directories(root() / "user");
    const std::string good = readFile(fs::path(QUERN_GAME_BIN) / "replays" / "start.replay");
    ASSERT_GT(good.size(), 64u);
    // The first value is the index of the first change played: one no input
    // has is found only when it is played, long after the read.
    std::string badIndex = good;
    std::uint32_t records = 0;
    std::memcpy(&records, badIndex.data() + 8, sizeof records);
    const size_t firstValue = 12 + 8 * size_t { records } + 4;
    ASSERT_LT(firstValue + 4, badIndex.size());
    const std::int32_t outside = 0x7fffffff;
    std::memcpy(badIndex.data() + firstValue, &outside, sizeof outside);
    const struct {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        { "empty.replay", "", "Input replay empty.replay is empty" },
        { "cut.replay", good.substr(0, good.size() / 2), "Invalid input replay: " },
        { "random.replay", std::string("\x13\x57\x9b\xdf\x02\x46\x8a\xce not a replay at all"),
            "Unexpected chunk type, expected=inputreplay, actual=" },
        { "bad-index.replay", badIndex, " index 2147483647 outside the " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(root() / "user" / c.name, std::ios::binary) << c.bytes;
        const ProcessRun result = run("game",
            std::string("--graphics-backEnd=null --headless=1 --startLevel=levels/start --file=") + c.name + " "
                + userFolderOption());
        EXPECT_EQ(result.exitCode, 128 + SIGABRT);
        EXPECT_NE(result.errors.find(c.expected), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find(std::string("(reading input replay ") + c.name + ")"), std::string::npos)
            << result.errors;
    }
}

// A built replay written again into the user folder as a recording of
// `level` ("" for one made before recordings carried their level), its
// records' checksums marked as recorded or not, cut to its first `records`
// frame records when that is not 0.
void writeReplayVariant(
    const fs::path& to, const char* builtName, const char* level, bool checksums, uint64_t records = 0)
{
    const std::string built = readFile(fs::path(QUERN_GAME_BIN) / "replays" / builtName);
    ASSERT_GT(built.size(), 64u);
    quern::input::InputReplay replay;
    quern::StringSource source(built.data(), built.size());
    quern::serialize::BinaryPODToken token;
    replay.read(source, token);
    replay.checksumsRecorded = checksums;
    std::snprintf(replay.level, sizeof replay.level, "%s", level);
    if (records != 0) {
        ASSERT_LT(records, replay.frameCount());
        uint64_t pairs = 0;
        for (uint64_t i = 0; i < records; ++i) {
            const quern::input::InputReplayFrame& frame = replay.frameAt(i);
            pairs += static_cast<uint64_t>(frame.actionPairs + frame.statePairs + frame.axisPairs);
        }
        replay.frames.expand(records);
        replay.values.expand(2 * pairs);
    }
    quern::StringSink sink;
    replay.write(sink, token);
    std::ofstream(to, std::ios::binary) << sink.text;
}

// A recording carries its level: given with --file to a game that starts
// another level, it is not played there (it would walk the player through
// walls, every frame's checksum differing) and the player is told once which
// level it is of and, when the game has that level, how to play it.
TEST_F(ProgramTest, AReplayOfAnotherLevelSaysWhichLevelItIsOf)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    fs::create_directories(root() / "user");
    const struct {
        const char* level;
        std::string told;
        std::string untold;
    } cases[] = {
        { "levels/hazards", "this replay is of levels/hazards (--startLevel=levels/hazards plays it)", "" },
        { "levels/nowhere", "this replay is of levels/nowhere, a level this game does not have",
            "--startLevel=levels/nowhere" },
        // The menu's pages are a level of the script, but no start.
        { "levels/menu", "this replay is of levels/menu, which --startLevel does not start",
            "--startLevel=levels/menu" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        fs::remove(logFile());
        writeReplayVariant(root() / "user" / "hazards-recorded.replay", "hazards.replay", c.level, true);
        // Two levels start, neither of them the replay's.
        const ProcessRun result = run("game",
            "--graphics-backEnd=null --headless=1 --log=1 --verify=1 --file=hazards-recorded.replay "
            "--test=1 --testSecondsPerLevel=0.2 --testStart=1 --testLevels=2 "
                + userFolderOption());
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        const std::string log = readFile(logFile());
        EXPECT_NE(log.find("Input replay hazards-recorded.replay not played on levels/"), std::string::npos) << log;
        EXPECT_NE(log.find(c.told), std::string::npos) << log;
        EXPECT_EQ(log.find(c.told), log.rfind(c.told)) << log;
        if (!c.untold.empty()) {
            EXPECT_EQ(log.find(c.untold), std::string::npos) << log;
        }
        // Known to be of another level, it is not read again where the next
        // level, not its own either, starts.
        EXPECT_NE(log.find("Level 1 out of"), std::string::npos) << log;
        const std::string read = "hazards-recorded.replay'";
        EXPECT_NE(log.find(read), std::string::npos) << log;
        EXPECT_EQ(log.find(read), log.rfind(read)) << log;
        EXPECT_EQ(log.find("Input replay checksum differs"), std::string::npos) << log;
    }
}

// A recording made before recordings carried their level plays on whatever
// level starts, and its checksums differ from that level's at nearly every
// frame: one line for each play of the level says at which frame they began
// to and at how many frames they did, once that is known: at the replay's
// end, the level's or the game's.
TEST_F(ProgramTest, AReplayOffItsLevelSaysItsDifferingChecksumsInOneLine)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    fs::create_directories(root() / "user");
    const struct {
        const char* what;
        uint64_t records; // of the opening's replay, 0 for all
        std::string arguments;
        const char* stopWhen; // then the run is ended by a signal
        const char* saidBefore; // the last line comes before this one, or
        const char* saidAfter; // after this one
    } cases[] = {
        { "the replay ends first", 8, "", "Input replay finished", "Input replay finished", nullptr },
        // The next level loads while this one plays; the line comes as
        // this one's world stops.
        { "the level ends first", 0, "", "Loading level levels/title", nullptr, "Loading level levels/title" },
        // The soak test plays its first level twice, from the start-up and
        // as its own, and then quits.
        { "the game quits first", 0, "--test=1 --testStart=1 --testLevels=1 --testSecondsPerLevel=2", nullptr, nullptr,
            "Soak test complete" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(logFile());
        writeReplayVariant(root() / "user" / "old.replay", "start.replay", "", true, c.records);
        const ProcessRun result = run("game",
            "--graphics-backEnd=null --headless=1 --log=1 --verify=1 --vsync=0 --maxFrameRate=0 --file=old.replay "
                + c.arguments + " " + userFolderOption(),
            "ALSOFT_DRIVERS=null", c.stopWhen);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        const std::string log = readFile(logFile());
        const std::string line = "Input replay checksum differs at frame ";
        std::vector<size_t> at;
        for (size_t found = log.find(line); found != std::string::npos; found = log.find(line, found + 1))
            at.push_back(found);
        size_t plays = 0;
        for (size_t found = log.find("Loading level levels/start"); found != std::string::npos;
             found = log.find("Loading level levels/start", found + 1))
            ++plays;
        ASSERT_FALSE(at.empty()) << log.substr(0, 6000);
        EXPECT_LE(at.size(), plays) << log.substr(0, 6000);
        for (const size_t where : at) {
            const std::string said = log.substr(where, log.find('\n', where) - where);
            // Every record's checksum is 0 where the level's are not: most differ.
            unsigned first = 0, differing = 0, checked = 0;
            ASSERT_EQ(std::sscanf(said.c_str() + line.size(), "%u: %u of the %u frames checked differ", &first,
                          &differing, &checked),
                3)
                << said;
            EXPECT_GT(differing, checked / 2) << said;
            EXPECT_LE(differing, checked) << said;
        }
        if (c.saidBefore) {
            EXPECT_LT(at.back(), log.find(c.saidBefore)) << log.substr(0, 6000);
        }
        if (c.saidAfter) {
            EXPECT_GT(at.back(), log.find(c.saidAfter)) << log.substr(0, 6000);
        }
    }
}

TEST_F(ProgramTest, LogsItsStartUpInOrderAndEndsThroughTheClosedWindow)
{
    linkContent("bin");
    // Stopped only once the first level is loaded and playing.
    const ProcessRun result = run(".", "--graphics-backEnd=null --log " + userFolderOption(), "ALSOFT_DRIVERS=null",
        "Loading complete - memory footprint");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    expectInOrder(readFile(logFile()),
        { "Command line:", "Using back end 'OpenAL'", "Build 4090", "Starting task dispatcher",
            "Creating display device: SDLDisplay", "Video driver: dummy", "Input devices: ",
            "Loading level levels/start", "Loading started", "Loading complete",
            "Loading complete - memory footprint", "Closing display", "Exiting main loop because display was closed",
            "Closing back-end" });
}

TEST_F(ProgramTest, AnErrorInFullScreenLeavesItAndAsksInTheWindowingLibrarysBoxes)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server";
    linkContent("bin");
    const quern::testing::MessageBoxFont font(root() / "box-font");
    // The run's boxes, answered as a player would as each one shows: the
    // warning before the simulated failure, the error, then the crash-dump
    // question, answered No.
    const std::pair<const char*, KeySym> boxes[] = { { "This might be a problem...", XK_Return },
        { "There is something we have to tell you...", XK_Return }, { "Crash dump", XK_Escape } };
    std::vector<std::string> answered;
    std::atomic<bool> over { false }; // a box not shown by then never will be
    std::thread player([&] {
        for (const auto& [title, key] : boxes)
            if (quern::testing::answerMessageBox(title, key, std::chrono::seconds(200), &over))
                answered.push_back(title);
    });
    const ProcessRun result = run(".", userFolderOption() + " --graphics-backEnd=null --fullscreen=1 --simulateError=1",
        "ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11");
    over = true;
    player.join();
    EXPECT_EQ(result.exitCode, 128 + SIGABRT) << result.errors;
    EXPECT_EQ(answered.size(), 3u);
    expectInOrder(readFile(logFile()),
        { "Simulated error", "Exiting fullscreen because an error occurred", "Closing display" });
    // Standard error keeps every message, and the No left no dump behind.
    expectInOrder(result.errors, { "This might be a problem...", "Simulated error", "Crash dump" });
    for (const auto& entry : fs::recursive_directory_iterator(root()))
        EXPECT_NE(entry.path().extension(), ".dmp") << entry.path();
}

TEST_F(ProgramTest, HeadlessAnErrorNeitherLeavesFullScreenNorAsks)
{
    linkContent("bin");
    const ProcessRun result = run(".", userFolderOption() + " --headless --graphics-backEnd=null --simulateError=1");
    EXPECT_EQ(result.exitCode, 128 + SIGABRT) << result.errors;
    const std::string log = readFile(logFile());
    EXPECT_NE(log.find("Simulated error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Exiting fullscreen"), std::string::npos) << log;
}

TEST_F(ProgramTest, TheBackEndNameIsTakenInEitherCaseForTheShaderProgramsToo)
{
    linkContent("bin");
    const ProcessRun result = run(".", "--graphics-backEnd=NULL --log " + userFolderOption(), "ALSOFT_DRIVERS=null",
        "Loading complete - memory footprint");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors.find("No asset handler"), std::string::npos) << result.errors;
}

// The start's timeline: every phase once, in the order of its time, which is
// the order the start promises (the audio device is open before anything
// loads; the first draw comes last). The menu's load is queued behind the
// first level's and need not end before the first frame: when it does not,
// it is no part of the wait and has no line.
void expectStartupTimeline(const std::string& log)
{
    std::vector<std::pair<std::string, double>> phases;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("Start-up: ");
        if (at == std::string::npos)
            continue;
        std::string rest = line.substr(at + 10);
        const size_t ms = rest.find(" ms");
        ASSERT_NE(ms, std::string::npos) << line;
        const size_t number = rest.find_last_of(' ', ms - 1);
        std::string name = rest.substr(0, number);
        name.erase(name.find_last_not_of(' ') + 1);
        phases.emplace_back(name, std::stod(rest.substr(number + 1, ms - number - 1)));
    }
    std::vector<std::string> names;
    for (const auto& [name, ms] : phases)
        names.push_back(name);
    ASSERT_GE(names.size(), 6u) << log;
    ASSERT_LE(names.size(), 7u) << log;
    const auto count = [&](const char* name) { return std::count(names.begin(), names.end(), name); };
    for (const char* name : { "process start to main", "settings", "audio open", "window and context", "level load",
             "first draw" })
        EXPECT_EQ(count(name), 1) << name << "\n" << log;
    EXPECT_LE(count("menu load"), 1) << log;
    EXPECT_EQ(names.front(), "process start to main") << log;
    EXPECT_EQ(names.back(), "first draw") << log;
    const auto position = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(position("settings"), position("audio open")) << log;
    EXPECT_LT(position("settings"), position("window and context")) << log;
    EXPECT_LT(position("audio open"), position("level load")) << log;
    if (count("menu load") == 1) {
        EXPECT_LT(position("audio open"), position("menu load")) << log;
    }
    EXPECT_LT(position("window and context"), position("level load")) << log;
    for (size_t i = 1; i < phases.size(); ++i)
        EXPECT_LE(phases[i - 1].second, phases[i].second) << log;
    EXPECT_GT(phases.front().second, 0.0) << log;
}

TEST_F(ProgramTest, TheDefaultOpenGLBackEndOpensItsWindowAndRunsTheLoop)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server";
    linkContent("bin");
    // The default graphics back end needs a GL context, which the dummy video
    // driver cannot give: this run uses the test command's X server. It runs
    // to the first frame's timeline, the start's last line.
    const ProcessRun result = run(".", userFolderOption() + " --log --fullscreen=0",
        "ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11", "Start-up: first draw");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string log = readFile(logFile());
    // Its textures and materials load through the OpenGL device too.
    expectInOrder(log,
        { "Creating display device: SDLDisplay", "Requested OpenGL version 3.2", "Loading level levels/start",
            "Loading complete - memory footprint", "First frame presented", "Start-up: first draw",
            "Exiting main loop because display was closed" });
    expectStartupTimeline(log);
}

} // namespace

// The soak test: the built program on the demo content the build made, in test
// mode, plays every level of the world script in order and quits by itself.
class SoakTest : public ProgramTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The levels in play order: the world script's entries but its last, the level list.
    static std::vector<std::string> scriptLevels()
    {
        std::istringstream script(readFile(fs::path(QUERN_CONTENT_DIR) / ".QuernExport/scenes.txt"));
        std::vector<std::string> names;
        for (std::string line; std::getline(script, line);) {
            const size_t end = line.find_last_not_of(" \t\r");
            if (!line.empty() && line[0] != '#' && end != std::string::npos)
                names.push_back(line.substr(0, end + 1));
        }
        if (!names.empty())
            names.pop_back();
        return names;
    }
};

TEST_P(SoakTest, WalksEveryDemoLevelInOrderAndQuits)
{
    const std::vector<std::string> levels = scriptLevels();
    ASSERT_GE(levels.size(), 3u);
    // The OpenGL run draws every level on the X server the test runs on.
    const bool drawing = std::string(GetParam()).find("opengl") != std::string::npos;
    if (drawing && !std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server";
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const ProcessRun result = run("game",
        std::string("--graphics-backEnd=null --headless=1 --test=1 --testSecondsPerLevel=1 --log=1 --fullscreen=0 ")
            + GetParam() + " " + userFolderOption(),
        drawing ? "ALSOFT_DRIVERS=null SDL_VIDEODRIVER=x11" : "ALSOFT_DRIVERS=null");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string log = readFile(logFile());

    // Start-up loads the first level, then the soak test plays each in turn.
    std::vector<std::string> expected { "Loading level " + levels[0] };
    for (size_t i = 0; i < levels.size(); ++i) {
        expected.push_back("Level " + std::to_string(i) + " out of " + std::to_string(levels.size()));
        expected.push_back("Loading level " + levels[i]);
        expected.push_back("Loading complete - memory footprint");
    }
    expected.push_back("Soak test complete");
    expectInOrder(log, expected);
    EXPECT_EQ(log.find("Loading level", log.find("Soak test complete")), std::string::npos);
}

TEST_F(SoakTest, AStartBelowZeroPlaysFromTheFirstLevel)
{
    const std::vector<std::string> levels = scriptLevels();
    ASSERT_GE(levels.size(), 2u);
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const ProcessRun result = run("game",
        "--graphics-backEnd=null --headless=1 --test=1 --testSecondsPerLevel=0.2 --log=1 --fullscreen=0 "
        "--testStart=-3 --testLevels=1 "
            + userFolderOption());
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string log = readFile(logFile());
    expectInOrder(log, { "Loading level " + levels[0], "Level 0 out of", "Soak test complete" });
    EXPECT_EQ(log.find("is not one of the"), std::string::npos) << log;
}

// The replays watched as a player watches them, from the game folder with the
// replay folder given relative to it and the user folder elsewhere: the
// opening's replay reaches its goal and goes on to the title; the campaign's,
// started on its first level, play each level through its goal and closing
// scene into the next, dying where they were made to die, up to the title.
// Frames are not paced, so the levels run faster than real time.
TEST_F(ProgramTest, TheReplaysWatchedInTheGamePlayEachLevelThroughItsGoalIntoTheNext)
{
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    struct Watch {
        const char* first;
        std::vector<const char*> levels; // the first and those its replays lead to
        size_t deaths;
    };
    const Watch watches[] = {
        { "levels/start", { "levels/start", "levels/title" }, 0 },
        { "levels/playground",
            { "levels/playground", "levels/cliffs", "levels/caverns", "levels/final", "levels/title" }, 2 },
    };
    const auto count = [](const std::string& text, const std::string& what) {
        size_t found = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++found;
        return found;
    };
    for (const Watch& watch : watches) {
        fs::remove_all(root() / "user");
        // Each level's closing scene ends by going on to the next.
        const size_t goals = watch.levels.size() - 1;
        const fs::path output = root() / "out.txt";
        const ProcessRun result = run("game",
            std::string("--graphics-backEnd=null --headless=1 --log=1 --fullscreen=0 --vsync=0 --maxFrameRate=0 --startLevel=")
                + watch.first + " --runTests=1 --verify=1 --directory=bin/replays " + userFolderOption(),
            "ALSOFT_DRIVERS=null", "Loading level levels/title",
            [&] { return count(readFile(output), "GO_TO_NEXT_LEVEL") >= goals; }, 150);
        EXPECT_EQ(result.exitCode, 0) << watch.first << "\n" << result.errors;
        std::vector<std::string> expected;
        for (size_t i = 0; i < watch.levels.size(); ++i) {
            expected.push_back(std::string("Loading level ") + watch.levels[i]);
            if (i + 1 < watch.levels.size())
                expected.insert(expected.end(), { "Using replay file", "LOAD_NEXT_LEVEL" });
        }
        expectInOrder(result.output, expected);
        EXPECT_EQ(count(result.output, "Player died after "), watch.deaths) << watch.first;
        EXPECT_EQ(result.output.find("not found"), result.output.find("Replay file 'bin/replays/title.replay' not found"))
            << "every level before the title has its replay";
        // The shipped replays hold no checksums: there is nothing to compare,
        // and no difference is made up from the zeros in their place.
        const std::string said = result.output + result.errors;
        EXPECT_EQ(said.find("checksum differs"), std::string::npos) << watch.first;
        for (size_t i = 0; i < goals; ++i) {
            const std::string replay = "bin/replays/" + fs::path(watch.levels[i]).filename().string() + ".replay";
            EXPECT_NE(said.find(replay + " has no checksum mark, and its frame checksums are all 0"), std::string::npos)
                << replay;
        }
    }
}

// The moves level with its replay from the demo's replay folder: the player
// walks, jumps, rides, harmonizes and dies as the replay drives it, and the
// quick save brings it back at the level start, in both plays of the level.
TEST_F(SoakTest, TheMovesLevelPlaysItsReplayToTheDeathAndTheRespawn)
{
    const std::vector<std::string> levels = scriptLevels();
    const auto moves = std::find(levels.begin(), levels.end(), "levels/moves");
    ASSERT_NE(moves, levels.end());
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const ProcessRun result = run("game",
        "--graphics-backEnd=null --headless=1 --test=1 --testLevels=1 --testSecondsPerLevel=31 --log=1 "
        "--fullscreen=0 --vsync=0 --maxFrameRate=0 --threading-enabled=1 --workers=3 --runTests=1 --testStart="
            + std::to_string(moves - levels.begin()) + " --directory=bin/replays " + userFolderOption(),
        "ALSOFT_DRIVERS=null", nullptr, {}, 150);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string log = readFile(logFile());
    std::vector<std::string> play { "Loading level levels/moves", "Using replay file", "Player died after ",
        "Restoring quick save" };
    std::vector<std::string> expected = play;
    expected.insert(expected.end(), play.begin(), play.end());
    expected.push_back("Soak test complete");
    expectInOrder(log, expected);
    EXPECT_EQ(log.find("checksum differs"), std::string::npos);
}

// The rules level with its replay, as far as the death: in both plays of the
// level the moving platform arrives, the achievement unlocks, the save point
// takes the coin and saves, and after the death the quick save restores the
// player there.
TEST_F(SoakTest, TheRulesLevelPlaysItsReplayToTheSavePointsRestore)
{
    const std::vector<std::string> levels = scriptLevels();
    const auto rules = std::find(levels.begin(), levels.end(), "levels/rules");
    ASSERT_NE(rules, levels.end());
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const ProcessRun result = run("game",
        "--graphics-backEnd=null --headless=1 --test=1 --testLevels=1 --testSecondsPerLevel=24 --log=1 "
        "--fullscreen=0 --vsync=0 --maxFrameRate=0 --threading-enabled=1 --workers=3 --runTests=1 --testStart="
            + std::to_string(rules - levels.begin()) + " --directory=bin/replays " + userFolderOption(),
        "ALSOFT_DRIVERS=null", nullptr, {}, 150);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string log = readFile(logFile());
    std::vector<std::string> play { "Loading level levels/rules", "Using replay file", "Creating quick save",
        "Achievement unlocked: room01", "OutStation -> InStation", "toggle", "Creating quick save",
        "Player died after ", "Restoring quick save", "Deaths: 1" };
    std::vector<std::string> expected = play;
    expected.insert(expected.end(), play.begin(), play.end());
    expected.push_back("Soak test complete");
    expectInOrder(log, expected);
    EXPECT_EQ(log.find("checksum differs"), std::string::npos);
}

// The hazards level with its replay: in both plays of the level the corridor
// launcher's missile kills the player on its way in and the jet in the path at
// the end of its tour, and each time the quick save of the level's start
// brings it back, the same way in both plays.
TEST_F(SoakTest, TheHazardsLevelPlaysItsReplayThroughTheMissilesDeathsAndRestores)
{
    const std::vector<std::string> levels = scriptLevels();
    const auto hazards = std::find(levels.begin(), levels.end(), "levels/hazards");
    ASSERT_NE(hazards, levels.end());
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const ProcessRun result = run("game",
        "--graphics-backEnd=null --headless=1 --test=1 --testLevels=1 --testSecondsPerLevel=48 --log=1 "
        "--fullscreen=0 --vsync=0 --maxFrameRate=0 --threading-enabled=1 --workers=3 --runTests=1 --testStart="
            + std::to_string(hazards - levels.begin()) + " --directory=bin/replays " + userFolderOption(),
        "ALSOFT_DRIVERS=null", nullptr, {}, 150);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string log = readFile(logFile());
    std::vector<std::string> play { "Loading level levels/hazards", "Using replay file", "Creating quick save",
        "Player died after ", "Restoring quick save", "Player died after ", "Restoring quick save",
        "Input replay finished" };
    std::vector<std::string> expected = play;
    expected.insert(expected.end(), play.begin(), play.end());
    expected.push_back("Soak test complete");
    expectInOrder(log, expected);
    EXPECT_EQ(log.find("checksum differs"), std::string::npos);
}

// Replays recorded with checksums verify in other processes. One process
// records the rules level twice (the soak test plays its first level again)
// and then the hazards level, with lightning, animations started at random
// times, particle effects and fades; each recording plays back in a process
// of its own, threading off and on, without a checksum warning, all of its
// frames compared. A checksum byte changed in a recording is reported at its
// frame and nowhere else. Frames are not paced (no vsync, no frame cap), so
// the levels run faster than real time.
TEST_F(SoakTest, ReplaysRecordedWithChecksumsVerifyInOtherProcesses)
{
    const std::vector<std::string> levels = scriptLevels();
    const auto rules = std::find(levels.begin(), levels.end(), "levels/rules");
    ASSERT_NE(rules, levels.end());
    ASSERT_NE(rules + 1, levels.end());
    ASSERT_EQ(rules[1], "levels/hazards") << "the recording plays the two levels in a row";
    fs::create_directories(root() / "game");
    fs::create_directory_symlink(QUERN_GAME_BIN, root() / "game" / "bin");
    const std::string common = "--graphics-backEnd=null --headless=1 --test=1 --log=1 --fullscreen=0 --vsync=0 "
                               "--maxFrameRate=0 --verify=1 "
        + userFolderOption();
    const std::string rulesIndex = std::to_string(rules - levels.begin());
    // Past frame 480, where the rules level's dust of the first landing goes.
    const ProcessRun recording = run("game",
        common + " --threading-enabled=1 --workers=3 --persistent=1 --testLevels=2 --testSecondsPerLevel=5.5 --testStart="
            + rulesIndex,
        "ALSOFT_DRIVERS=null", nullptr, {}, 120);
    ASSERT_EQ(recording.exitCode, 0) << recording.errors;
    std::vector<fs::path> replays;
    for (const fs::directory_entry& entry : fs::directory_iterator(root() / "user"))
        if (entry.path().extension() == ".replay")
            replays.push_back(entry.path());
    std::sort(replays.begin(), replays.end());
    ASSERT_EQ(replays.size(), 3u);

    // The recordings are named after their levels.
    const auto isHazards = [](const fs::path& replay) { return replay.filename().string().rfind("hazards-", 0) == 0; };
    const std::string hazardsIndex = std::to_string(rules + 1 - levels.begin());
    // A playback runs longer than its recording, which goes on while the next
    // level loads: every recorded frame is compared, in both plays of the level.
    const auto playBack = [&](const fs::path& replay, const std::string& level, const std::string& threading) {
        fs::remove(logFile());
        const ProcessRun result = run("game",
            common + " " + threading + " --testLevels=1 --testSecondsPerLevel=9 --testStart=" + level + " --file='"
                + replay.filename().string() + "'",
            "ALSOFT_DRIVERS=null", nullptr, {}, 120);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        return readFile(logFile());
    };
    for (const fs::path& replay : replays) {
        for (const char* threading : { "--threading-enabled=0", "--threading-enabled=1 --workers=3" }) {
            const std::string log = playBack(replay, isHazards(replay) ? hazardsIndex : rulesIndex, threading);
            const std::string where = replay.filename().string() + " " + threading;
            expectInOrder(log, { "Input replay finished", "Input replay finished", "Soak test complete" });
            EXPECT_EQ(log.find("checksum differs"), std::string::npos) << where << "\n" << log.substr(0, 4000);
        }
    }

    // One byte of the hazards recording changed: the checksum of frame 300.
    // A record is {i32 frame, three i8 counts, u8 checksum} after the 8-byte
    // type id and the u32 record count; with checksums every frame has one.
    const fs::path hazards = isHazards(replays.front()) ? replays.front() : replays.back();
    ASSERT_TRUE(isHazards(hazards));
    std::string bytes = readFile(hazards);
    constexpr size_t kFrame = 300;
    const size_t record = 12 + 8 * kFrame;
    ASSERT_GT(bytes.size(), record + 8);
    std::int32_t frame = 0;
    std::memcpy(&frame, bytes.data() + record, sizeof frame);
    ASSERT_EQ(frame, static_cast<std::int32_t>(kFrame));
    bytes[record + 7] = static_cast<char>(bytes[record + 7] ^ 0x5a);
    const fs::path changed = root() / "user" / "changed.replay";
    std::ofstream(changed, std::ios::binary) << bytes;
    const std::string log = playBack(changed, hazardsIndex, "--threading-enabled=1 --workers=3");
    const std::string line = "Input replay checksum differs at frame ";
    std::vector<std::string> reported;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        reported.push_back(log.substr(at + line.size(), log.find('\n', at) - at - line.size()));
    ASSERT_EQ(reported.size(), 2u) << "once in each play of the level\n" << log.substr(0, 4000);
    for (const std::string& said : reported) {
        EXPECT_EQ(said.rfind("300: 1 of the ", 0), 0u) << said;
        EXPECT_NE(said.find(" frames checked differs"), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Threading, SoakTest,
    ::testing::Values("--threading-enabled=0", "--threading-enabled=1 --workers=3"));
INSTANTIATE_TEST_SUITE_P(Drawing, SoakTest,
    ::testing::Values("--threading-enabled=1 --workers=3 --graphics-backEnd=opengl --renderShadows=1"));
