// The settings file: its read, its read again when it was not read, its write
// and the copies kept of it.

#include "SettingsTest.h"
#include "support/FailingReadFileSystem.h"
#include "support/FileContents.h"
#include "support/HeldReadFileSystem.h"
#include "support/LogCapture.h"

#include "quern/io/AsyncUserStorage.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/io/QuitAwareRead.h"
#include "quern/platform/Thread.h"
#include "quern/threads/TaskQueuePool.h"
#include "runtime/quern/platform/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace harmonize {
namespace {

using namespace Settings;
using quern::testing::readFile;

TEST_F(SettingsTest, MissingOrEmptyFileKeepsTheDefaults)
{
    EXPECT_TRUE(load(m_files));
    writeIni("");
    EXPECT_TRUE(load(m_files));
    EXPECT_EQ(Renderer.maxFrameRate, 300);
}

TEST_F(SettingsTest, DefaultsSaveOnlyTheSectionHeaders)
{
    ASSERT_TRUE(save(m_files));
    std::string expected;
    for (const SettingsSection& section : kSettingsSections)
        expected += std::string("\n[") + section.name + "]\n";
    EXPECT_EQ(readIni(), expected);
}

TEST_F(SettingsTest, SaveWritesChangedValuesThatReadBackUnchanged)
{
    Development.quickSaveFile = "other.save";
    Development.levelHeapSize = 1024;
    Graphics.windowX = -3;
    Development.retail = false;
    Graphics.openGLVersion = "3.3";
    Graphics.highDPI = true;
    Graphics.vbo = false;
    Renderer.maxParticleSize = 0.02f;
    Audio.volumePower = 1.5f;
    Graphics.brightness = 1e6f;
    Physics.fixedTimeStep = NAN;
    ASSERT_TRUE(save(m_files));
    const std::string text = readIni();
    for (const char* line :
        { "QuickSaveFile = other.save\n", "LevelHeapSize = 1024\n", "WindowX = -3\n", "Retail = 0\n", "OpenGLVersion = 3.3\n",
            "HighDPI = 1\n", "Vbo = 0\n", "MaxParticleSize = 0.02\n", "VolumePower = 1.5\n", "Brightness = 1e+06\n" })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("FixedTimeStep"), std::string::npos);

    resetToDefaults();
    ASSERT_TRUE(load(m_files));
    EXPECT_STREQ(Development.quickSaveFile, "other.save");
    EXPECT_EQ(Development.levelHeapSize, 1024);
    EXPECT_EQ(Graphics.windowX, -3);
    EXPECT_FALSE(Development.retail);
    EXPECT_STREQ(Graphics.openGLVersion, "3.3");
    EXPECT_TRUE(Graphics.highDPI);
    EXPECT_FALSE(Graphics.vbo);
    EXPECT_EQ(Renderer.maxParticleSize, 0.02f);
}

TEST_F(SettingsTest, CommandLineOnlyValuesAreNeverSaved)
{
    writeIni("[Development]\nlevelHeapSize = 64\n[Graphics]\nfullscreen = 0\n");
    const char* arguments[] = { "--levelHeapSize=256", "--test=1", "--simulateCrash", "--vsync=0", "--fullscreen=1" };
    for (const char* argument : arguments) {
        const std::string text = argument + 2;
        const size_t equals = text.find('=');
        const std::string key = text.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : text.substr(equals + 1);
        ASSERT_EQ(setFromCommandLine(key.c_str(), equals == std::string::npos ? nullptr : value.c_str()), 0);
    }
    ASSERT_TRUE(load(m_files));
    for (const char* argument : { "levelHeapSize", "fullscreen" }) // the second pass overrides the file again
        setFromCommandLine(argument, std::string(argument) == "fullscreen" ? "1" : "256");
    EXPECT_EQ(Development.levelHeapSize, 256);
    EXPECT_TRUE(Settings::Test.test);

    Graphics.vsync = true; // a menu changed the key after start-up: that is saved
    ASSERT_TRUE(save(m_files));
    const std::string text = readIni();
    EXPECT_NE(text.find("LevelHeapSize = 64\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Fullscreen = 0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Test = "), std::string::npos) << text;
    EXPECT_EQ(text.find("SimulateCrash"), std::string::npos) << text;
    EXPECT_EQ(text.find("Vsync"), std::string::npos) << text; // back at its default

    Graphics.vsync = false;
    Development.levelHeapSize = 100;
    ASSERT_TRUE(save(m_files));
    EXPECT_NE(readIni().find("LevelHeapSize = 100\n"), std::string::npos);
    EXPECT_NE(readIni().find("Vsync = 0\n"), std::string::npos);
}

// A key given twice keeps its later value, as before, and the line says which
// one was dropped: the next save writes only the one taken.
TEST_F(SettingsTest, AKeyGivenTwiceIsNamedWithBothLines)
{
    writeIni("[Graphics]\nBrightness = 120\n[Audio]\nGlobalVolume = 50\n[graphics]\nbrightness = 80\n");
    quern::testing::LogCapture warnings(2);
    load(m_files);
    EXPECT_FLOAT_EQ(Settings::Graphics.brightness, 80.0f);
    EXPECT_TRUE(warnings.contains(std::string(m_directory / kFileName)
        + ", line 6: Setting Graphics.brightness is given again (before on line 2); the value on this line is the "
          "one taken"))
        << warnings.text();
    EXPECT_EQ(warnings.count("given again"), 1u) << warnings.text();
}

// What the player set survives a damaged line: the line is logged with the
// file, its number and its key, the lines after it are read, and the first
// save keeps the file as it was beside the new one. Before, reading stopped at
// a zero byte or a header without ']' and the next save (a window resize is
// enough) wrote the rest of the player's values away.
// A whole file whose only lines not taken name a key or a section this
// version does not know (a later version's) is not damaged: it was once kept
// as "settings.ini.damaged", "not read whole". Its copy and its line say what
// it holds; with damage beside the key, it is a damaged file.
TEST_F(SettingsTest, ADamagedSettingsFileKeepsThePlayersValuesAndACopy)
{
    const std::string players = "[Graphics]\nBrightness = 120\n[Input]\nKeyboardJump = 44\n";
    const std::string damaged = "settings.ini.damaged";
    const std::string unknown = "settings.ini.unknown-keys";
    const std::string notWhole = "which was not read whole";
    const std::string unknownKey = "which holds a key this version does not know";
    struct Case {
        const char* name;
        std::string damage; // before the player's values
        std::string logged; // after "<path>, line "
        std::string copy; // the name the file is kept as
        std::string why; // what the line that keeps it says of it
    };
    const Case cases[] = {
        { "zero byte", std::string("[Development]\nLog = 1\0 junk\n", 28),
            "2: the line \"Log = 1\" holds a zero byte after that", damaged, notWhole },
        { "header without ']'", "[Development\nGodMode = 1\n",
            "1: the section header has no ']'; read as [Development]", damaged, notWhole },
        { "line without a key", "[Development]\n = 1\n", "2: the line has no key", damaged, notWhole },
        { "unknown key", "[Development]\nNoSuchKey = 1\n", "2: Unknown key Development.NoSuchKey ignored", unknown,
            unknownKey },
        { "unknown section", "[NoSuchSection]\nKey = 1\n", "2: Unknown section [NoSuchSection]; key Key ignored",
            unknown, unknownKey },
        { "unknown key and a bad boolean word", "[Development]\nNoSuchKey = 1\nLog = maybe\n",
            "3: Setting Development.log = \"maybe\" is not a boolean word", damaged, notWhole },
        { "bad boolean word and an unknown key", "[Development]\nLog = maybe\nNoSuchKey = 1\n",
            "3: Unknown key Development.NoSuchKey ignored", damaged, notWhole },
        { "bad boolean word", "[Development]\nLog = maybe\n",
            "2: Setting Development.log = \"maybe\" is not a boolean word", damaged, notWhole },
        { "number out of range", "[Audio]\nGlobalVolume = 999\n",
            "2: Setting Audio.globalVolume = \"999\" is not a number", damaged, notWhole },
        { "escaping name", "[Development]\nQuickSaveFile = ../victim.txt\n",
            "2: Setting Development.quickSaveFile = \"../victim.txt\" is not a plain file name", damaged, notWhole },
    };
    const std::string path = m_directory / kFileName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetToDefaults();
        for (const std::string& copy : { damaged, unknown })
            std::filesystem::remove(m_directory.path() / copy);
        const std::string original = c.damage + players;
        writeIni(original);
        quern::testing::LogCapture warnings(2);
        load(m_files);
        EXPECT_TRUE(warnings.contains(path + ", line " + c.logged)) << warnings.text();
        EXPECT_EQ(Graphics.brightness, 120.0f);
        EXPECT_EQ(Input.keyboardJump, 44);

        ASSERT_TRUE(save(m_files));
        EXPECT_EQ(readFile((m_directory.path() / c.copy).c_str()), original);
        EXPECT_FALSE(std::filesystem::exists(m_directory.path() / (c.copy == damaged ? unknown : damaged)));
        EXPECT_TRUE(warnings.contains("Kept " + path + ", " + c.why + ", as " + c.copy)) << warnings.text();
        EXPECT_NE(readIni().find("Brightness = 120\n"), std::string::npos) << readIni();
        EXPECT_NE(readIni().find("KeyboardJump = 44\n"), std::string::npos) << readIni();
        // Once written whole, the file is the game's own again: no second copy.
        ASSERT_TRUE(save(m_files));
        EXPECT_FALSE(std::filesystem::exists(m_directory.path() / (c.copy + ".1")));
    }
}

// A key, a section or a value of hundreds of thousands of characters (a
// damaged or padded file) is quoted by its first 80 bytes and its length, as
// the command line's arguments are: the log and the console get one short
// line, not the whole text.
TEST_F(SettingsTest, LongKeysSectionsAndValuesAreQuotedByTheirStartAndLength)
{
    const std::string longKey(100000, 'k');
    const std::string longNumber(900000, '9');
    const std::string start80 = std::string(80, 'k') + "... (100000 bytes)";
    const struct {
        const char* name;
        std::string text;
        std::string logged;
    } cases[] = {
        { "key", "[Development]\n" + longKey + " = 1\n", "Unknown key Development." + start80 + " ignored" },
        { "section", "[" + longKey + "]\nLog = 1\n", "Unknown section [" + start80 + "]; key Log ignored" },
        { "section without ']'", "[" + longKey + "\nLog = 1\n", "read as [" + start80 + "]" },
        { "number", "[Audio]\nGlobalVolume = " + longNumber + "\n",
            "Setting Audio.globalVolume = \"" + std::string(80, '9') + "... (900000 bytes)\" is not a number" },
        { "boolean", "[Development]\nLog = " + longKey + "\n",
            "Setting Development.log = \"" + start80 + "\" is not a boolean word" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetToDefaults();
        writeIni(c.text);
        quern::testing::LogCapture warnings(2);
        load(m_files);
        EXPECT_TRUE(warnings.contains(c.logged)) << warnings.text().substr(0, 2000);
        EXPECT_LT(warnings.text().size(), 2000u);
    }

    Settings::setRefusalsLogged(true);
    quern::testing::LogCapture warnings(2);
    EXPECT_EQ(setFromCommandLine(longKey.c_str(), longNumber.c_str()), 2);
    EXPECT_TRUE(warnings.contains("Unknown option --" + start80 + "=" + std::string(80, '9') + "... (900000 bytes)"))
        << warnings.text().substr(0, 2000);
    EXPECT_LT(warnings.text().size(), 2000u);
    Settings::setRefusalsLogged(false);
}

TEST_F(SettingsTest, AByteOrderMarkIsSkippedAndTheFileStaysTheGames)
{
    writeIni("\xEF\xBB\xBF[Graphics]\nBrightness = 120\n");
    quern::testing::LogCapture warnings(2);
    EXPECT_TRUE(load(m_files));
    EXPECT_EQ(Graphics.brightness, 120.0f);
    ASSERT_TRUE(save(m_files));
    EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged"));
    EXPECT_EQ(warnings.text(), "");
}

// An earlier kept copy is never replaced by a later one.
TEST_F(SettingsTest, ASecondDamagedFileIsKeptBesideTheFirstCopy)
{
    std::ofstream(m_directory / "settings.ini.damaged", std::ios::binary) << "first";
    writeIni("[Development]\nLog = maybe\n");
    load(m_files);
    ASSERT_TRUE(save(m_files));
    EXPECT_EQ(readFile((m_directory / "settings.ini.damaged").c_str()), "[Development]\nLog = maybe\n");
    EXPECT_EQ(readFile((m_directory / "settings.ini.damaged.1").c_str()), "first");
}

// A file the game cannot read at all is not taken for absent: the defaults
// stand for the run, the log says why, and nothing is written over it, nor
// is it moved; a read that failed says nothing of what it holds. A folder in
// its place is never touched.
TEST_F(SettingsTest, AnUnreadableSettingsFileIsLoggedAndNeverWrittenOver)
{
    const std::string path = m_directory / kFileName;
    {
        // A link to itself: there, but nothing can be read through it, now
        // or later. Said once, with what holds: each change once promised a
        // save "then", and the exit both that the changes were lost and
        // that the file would be read again before a save.
        std::filesystem::create_symlink(kFileName, path);
        quern::testing::LogCapture warnings(2);
        quern::testing::LogCapture errors(1);
        EXPECT_FALSE(load(m_files));
        EXPECT_TRUE(errors.contains(path + " cannot be looked at: too many levels of symbolic links")) << errors.text();
        EXPECT_TRUE(errors.contains("; the defaults stand, and it is left as it is: this run's changes are not saved"))
            << errors.text();
        for (int change = 0; change < 2; ++change) {
            EXPECT_EQ(readIfUnread(m_files), FileRead::NotYet);
            Audio.musicVolume = 40.0f;
            keep(&Audio.musicVolume);
            EXPECT_FALSE(save(m_files));
        }
        saveOwedOnceRead(m_files);
        saveOwedBeforeExit(m_files);
        EXPECT_EQ(errors.count(path), 1u) << errors.text();
        EXPECT_EQ(warnings.text(), "");
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged"));
    }
    std::filesystem::remove(path);
    resetToDefaults();
    {
        // A fault that may pass (a full descriptor table) is tried again by
        // the next change and by the exit, and the exit says the changes
        // are not saved without a read to come.
        writeIni("[Audio]\nMusicVolume = 10\n");
        quern::testing::FailingReadFileSystem failing;
        failing.setDirectory(m_directory.path().c_str());
        failing.setQuiet(true);
        failing.failNext(quern::testing::FailingReadFileSystem::Fails::Read, 3, "Too many open files");
        quern::testing::LogCapture warnings(2);
        quern::testing::LogCapture errors(1);
        EXPECT_FALSE(load(failing));
        EXPECT_TRUE(warnings.contains("; the defaults stand, and it is read again before settings are saved"))
            << warnings.text();
        const int asked = failing.asked();
        EXPECT_EQ(readIfUnread(failing), FileRead::NotYet);
        EXPECT_GT(failing.asked(), asked) << "not tried again";
        keep(&Audio.musicVolume);
        EXPECT_FALSE(save(failing));
        EXPECT_TRUE(errors.contains("Settings not saved: " + path + " is not read yet")) << errors.text();
        saveOwedBeforeExit(failing);
        EXPECT_TRUE(errors.contains(
            path + " cannot be read: Too many open files; it is left as it is, and this run's changes are not saved"))
            << errors.text();
        EXPECT_EQ(warnings.count("read again"), 2u) << warnings.text();
        EXPECT_EQ(readIni(), "[Audio]\nMusicVolume = 10\n");
    }
    resetToDefaults();
    std::filesystem::remove(path);
    {
        std::filesystem::create_directory(path);
        std::ofstream(std::filesystem::path(path) / "inside") << "mine";
        quern::testing::LogCapture warnings(2);
        quern::testing::LogCapture errors(1);
        EXPECT_FALSE(load(m_files));
        EXPECT_TRUE(warnings.contains(path + " is a folder, not a settings file")) << warnings.text();
        EXPECT_FALSE(save(m_files));
        EXPECT_TRUE(errors.contains("Settings not saved: " + path + " is a folder")) << errors.text();
        EXPECT_EQ(readFile((std::filesystem::path(path) / "inside").c_str()), "mine");
        EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged"));
    }
    std::filesystem::remove_all(path);
    {
        // A FIFO once read as an empty file, without a word; no one writes to
        // this one, so a read of it would never end.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        quern::testing::LogCapture warnings(2);
        quern::testing::LogCapture errors(1);
        EXPECT_FALSE(load(m_files));
        EXPECT_TRUE(warnings.contains(path + " is not a regular file (a FIFO, a device or a socket), so it is not read"))
            << warnings.text();
        EXPECT_FALSE(save(m_files));
        EXPECT_TRUE(errors.contains("Settings not saved: " + path + " is not a regular file")) << errors.text();
        EXPECT_TRUE(std::filesystem::is_fifo(path));
        EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged"));
    }
}

// A settings file whose read the game gave up (a disk or a share that stopped
// answering) is the player's as it stands. It was once taken for damaged: the
// next save, a window's resize or an option's change, kept it aside and
// wrote the defaults in its place. Nothing is written over it while it does
// not answer, and the run's changes are not lost: once it answers, the next
// save reads it and puts them over what it holds.
TEST_F(SettingsTest, ASettingsFileWhoseReadWasGivenUpIsNotWrittenOverAndTheRunsChangesGoOverIt)
{
    const std::string players
        = "[Graphics]\nBrightness = 120\n[Audio]\nGlobalVolume = 50\n[Input]\nKeyboardJump = 44\n";
    writeIni(players);
    const std::string path = m_directory / kFileName;
    quern::testing::HeldReadFileSystem held;
    held.setDirectory(m_directory.path().c_str());
    held.setQuiet(true);
    quern::threads::TaskQueuePool pool;
    pool.setWorkers(new quern::threads::TaskQueue[1], 1);
    pool.startThreads(pool.worker(0));
    quern::io::AsyncUserStorage storage;
    storage.init(&held, &pool);
    {
        quern::testing::LogCapture errors(1);
        EXPECT_FALSE(load(held, &storage));
        EXPECT_TRUE(errors.contains(path + " not read: the disk did not answer for 10000 ms; the defaults stand"))
            << errors.text();
    }
    EXPECT_EQ(Graphics.brightness, 100.0f);

    // A resize, as the window's settings store it, then an option, each
    // trying the read first: the reader is still in the read given up.
    EXPECT_EQ(readIfUnread(held), FileRead::NotYet);
    Graphics.windowWidth = 800;
    keep(&Graphics.windowWidth);
    {
        quern::testing::LogCapture errors(1);
        EXPECT_FALSE(save(held));
        EXPECT_TRUE(errors.contains("Settings not saved: " + path + " is not read yet")) << errors.text();
    }
    EXPECT_EQ(readIfUnread(held), FileRead::NotYet);
    Audio.globalVolume = 70.0f;
    keep(&Audio.globalVolume);
    EXPECT_FALSE(save(held));
    EXPECT_EQ(readIni(), players);
    EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged"));
    EXPECT_EQ(Graphics.brightness, 100.0f);

    held.release();
    storage.waitUntilIdle();
    ASSERT_EQ(readIfUnread(held), FileRead::Now);
    ASSERT_TRUE(save(held));
    // What the run did not change is the file's, in the run too.
    EXPECT_EQ(Graphics.brightness, 120.0f);
    EXPECT_EQ(Input.keyboardJump, 44);
    EXPECT_EQ(Graphics.windowWidth, 800);
    EXPECT_EQ(Audio.globalVolume, 70.0f);
    const std::string saved = readIni();
    for (const char* line :
        { "Brightness = 120\n", "KeyboardJump = 44\n", "WindowWidth = 800\n", "GlobalVolume = 70\n" })
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
    EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged"));
    pool.stop();
    storage.shutdown();
}

// A folder on a disk that holds the reads of the settings file until they
// are let go, and every write of the quick save until the end.
class HeldSettingsAndQuickSave : public quern::io::HomeFileSystem {
public:
    quern::io::UserStorageResult read(
        const char* name, void* buffer, quern::u64 size, quern::io::UserStorageListener* listener) override
    {
        if (std::strcmp(name, kFileName) == 0)
            holdUntil(m_readsLetGo);
        return HomeFileSystem::read(name, buffer, size, listener);
    }
    quern::io::UserStorageResult write(const char* name, const void* data, quern::u64 size, quern::i32 flag,
        quern::io::UserStorageListener* listener) override
    {
        if (std::strcmp(name, "quick.save") == 0)
            holdUntil(m_writesLetGo);
        return HomeFileSystem::write(name, data, size, flag, listener);
    }
    void letReadsGo() { letGo(m_readsLetGo); }
    void letWritesGo() { letGo(m_writesLetGo); }

private:
    void holdUntil(const bool& letGo)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return letGo; });
    }
    void letGo(bool& flag)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        flag = true;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_readsLetGo = false;
    bool m_writesLetGo = false;
};

// A quick save's write the disk holds while the settings file's read given
// up at the start is late: once that read answered, the quick save's write
// still kept the settings from being read (every waited request given up
// counted as the settings' own), and the exit said the settings file still
// did not answer and the run's changes were lost, though nothing of it was
// asked. Once its own read answered, the file is read and the changes
// saved, by the next change, and, for a file counted unread again (its
// folder changed), by a frame and by the exit; no line blames it.
TEST_F(SettingsTest, AQuickSavesHeldWriteKeepsNoSettingsFromBeingRead)
{
    const std::string path = m_directory / kFileName;
    writeIni("[Graphics]\nBrightness = 120\n");
    HeldSettingsAndQuickSave files;
    files.setDirectory(m_directory.path().c_str());
    files.setQuiet(true);
    quern::threads::TaskQueuePool pool;
    pool.setWorkers(new quern::threads::TaskQueue[1], 1);
    pool.startThreads(pool.worker(0));
    quern::io::AsyncUserStorage storage;
    storage.init(&files, &pool);
    // Before the worker is stopped, however the case ends.
    struct LetGo {
        HeldSettingsAndQuickSave& files;
        ~LetGo()
        {
            files.letReadsGo();
            files.letWritesGo();
        }
    } letGo { files };
    quern::testing::LogCapture errors(1);
    EXPECT_FALSE(load(files, &storage));
    std::unique_ptr<quern::u8[]> bytes(new quern::u8[4] { 's', 'a', 'v', 'e' });
    EXPECT_EQ(quern::io::writeUnlessQuit(files, &storage, "quick.save", std::move(bytes), 4, 0, 20).end,
        quern::io::WaitedRead::End::NoAnswer);
    files.letReadsGo();
    while (quern::io::waitedRequestHeld(kFileName))
        quern::platform::sleepMilliseconds(1);
    ASSERT_TRUE(quern::io::waitedRequestHeld("quick.save"));

    struct Step {
        const char* door;
        const char* players;
        float volume;
    };
    const Step steps[] = {
        { "a change", "[Graphics]\nBrightness = 120\n", 40.0f },
        { "a frame", "[Graphics]\nBrightness = 110\n", 30.0f },
        { "the exit", "[Graphics]\nBrightness = 130\n", 20.0f },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.door);
        writeIni(step.players);
        if (step.door != steps[0].door)
            countFileAsUnread();
        Audio.musicVolume = step.volume;
        keep(&Audio.musicVolume);
        if (step.door == steps[0].door) {
            ASSERT_EQ(readIfUnread(files), FileRead::Now);
            ASSERT_TRUE(save(files));
        } else {
            EXPECT_FALSE(save(files));
            if (step.door == steps[1].door)
                saveOwedOnceRead(files);
            else
                saveOwedBeforeExit(files);
        }
        const std::string saved = readIni();
        const std::string volume = "MusicVolume = " + std::to_string(static_cast<int>(step.volume)) + "\n";
        EXPECT_NE(saved.find(step.players + 11), std::string::npos) << saved;
        EXPECT_NE(saved.find(volume), std::string::npos) << saved;
    }
    EXPECT_FALSE(errors.contains("still does not answer")) << errors.text();
    // Its read given up at the start, and the two saves refused while unread.
    EXPECT_EQ(errors.count(path), 3u) << errors.text();

    files.letWritesGo();
    storage.waitUntilIdle();
    pool.stop();
    storage.shutdown();
}

// A save refused while the file was not read is owed, and made once the
// file is read: the player's changes of this run go over what it holds.
// They were once lost when nothing read the file again: a read given up at
// the start answered later, the game quit, and the file stayed the player's
// old one. A read given up is tried again once a frame finds its answer in;
// one that failed, not every frame (the disk that failed it would be asked
// each frame), but at the exit, which reads it on its own thread.
TEST_F(SettingsTest, ASaveRefusedWhileTheFileWasUnreadIsMadeOnceItIsRead)
{
    const std::string players = "[Graphics]\nBrightness = 120\n[Input]\nKeyboardJump = 44\n";
    const std::string path = m_directory / kFileName;
    struct Case {
        const char* name;
        bool givenUp; // else the reads failed
        bool atExit; // else once a frame
    };
    const Case cases[] = {
        { "given up, then a frame", true, false },
        { "given up, then the exit", true, true },
        { "failed twice, then the exit", false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetToDefaults();
        writeIni(players);
        quern::testing::HeldReadFileSystem held;
        quern::testing::FailingReadFileSystem failing;
        quern::io::HomeFileSystem& files = c.givenUp ? static_cast<quern::io::HomeFileSystem&>(held) : failing;
        files.setDirectory(m_directory.path().c_str());
        files.setQuiet(true);
        quern::threads::TaskQueuePool pool;
        quern::io::AsyncUserStorage storage;
        if (c.givenUp) {
            pool.setWorkers(new quern::threads::TaskQueue[1], 1);
            pool.startThreads(pool.worker(0));
            storage.init(&held, &pool);
        } else {
            failing.failNext(quern::testing::FailingReadFileSystem::Fails::Read, 2, "Too many open files");
        }
        quern::testing::LogCapture warnings(2);
        quern::testing::LogCapture errors(1);
        EXPECT_FALSE(load(files, c.givenUp ? &storage : nullptr));

        // The options' step reads first, then the change is saved.
        EXPECT_EQ(readIfUnread(files), FileRead::NotYet);
        Audio.musicVolume = 40.0f;
        keep(&Audio.musicVolume);
        EXPECT_FALSE(save(files));
        EXPECT_TRUE(errors.contains("Settings not saved: " + path + " is not read yet")) << errors.text();

        // Frames before the answer, or after a read that failed, write
        // nothing and ask nothing of the disk.
        const int asked = failing.asked();
        saveOwedOnceRead(files);
        EXPECT_EQ(readIni(), players);
        EXPECT_EQ(failing.asked(), asked);
        EXPECT_FALSE(warnings.contains("is read now")) << warnings.text();

        if (c.givenUp) {
            held.release();
            // Answered before either asks: the exit's own wait for it is
            // bounded by the quit's limit, which no test may count on.
            storage.waitUntilIdle();
        }
        if (c.atExit)
            saveOwedBeforeExit(files);
        else
            saveOwedOnceRead(files);
        EXPECT_TRUE(warnings.contains(path + " is read now: this run's changes go over what it holds"))
            << warnings.text();
        EXPECT_EQ(Graphics.brightness, 120.0f);
        EXPECT_EQ(Audio.musicVolume, 40.0f);
        const std::string saved = readIni();
        for (const char* line : { "Brightness = 120\n", "KeyboardJump = 44\n", "MusicVolume = 40\n" })
            EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
        EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged"));

        // Paid: neither writes again.
        writeIni("[Audio]\nMusicVolume = 10\n");
        saveOwedOnceRead(files);
        saveOwedBeforeExit(files);
        EXPECT_EQ(readIni(), "[Audio]\nMusicVolume = 10\n");
        if (c.givenUp) {
            pool.stop();
            storage.shutdown();
        }
    }
}

// A file counted as not read after it was (the folder changed under the game:
// another file stands at its name) is read again before a save: what the run
// changed since the first read goes over what the new file holds, a one-off
// from the command line stays this run's, and the rest is the new file's.
TEST_F(SettingsTest, AFileCountedAsUnreadIsReadAgainBeforeASave)
{
    writeIni("[Graphics]\nBrightness = 120\n[Audio]\nGlobalVolume = 50\n");
    ASSERT_TRUE(load(m_files));
    EXPECT_EQ(setFromCommandLine("vsync", "0"), 0);
    const std::string other
        = "[Graphics]\nBrightness = 90\n[Audio]\nGlobalVolume = 30\n[Input]\nKeyboardJump = 44\n";
    writeIni(other);
    countFileAsUnread();
    Audio.globalVolume = 70.0f;
    keep(&Audio.globalVolume);
    ASSERT_EQ(readIfUnread(m_files), FileRead::Now);
    ASSERT_TRUE(save(m_files));
    EXPECT_EQ(Graphics.brightness, 90.0f);
    EXPECT_EQ(Input.keyboardJump, 44);
    EXPECT_EQ(Audio.globalVolume, 70.0f);
    EXPECT_FALSE(Graphics.vsync);
    const std::string saved = readIni();
    for (const char* line : { "Brightness = 90\n", "KeyboardJump = 44\n", "GlobalVolume = 70\n" })
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
    EXPECT_EQ(saved.find("Vsync"), std::string::npos) << saved;

    // Read whole now: the next save writes as any does.
    Graphics.brightness = 80.0f;
    ASSERT_TRUE(save(m_files));
    EXPECT_NE(readIni().find("Brightness = 80\n"), std::string::npos) << readIni();
    EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged"));
}

// A key the player set is this run's change whatever its value. It was once
// told by comparing the value with what the file had last given: after a
// read given up at the start the defaults stand, so a volume the player set
// and then set back to its default gave way to the file's at the late read.
TEST_F(SettingsTest, AValueThePlayerSetBackToItsDefaultSurvivesALateRead)
{
    writeIni("[Audio]\nMusicVolume = 30\nEffectsVolume = 40\n");
    countFileAsUnread(); // as a read given up at the start leaves it
    for (const f32 volume : { 80.0f, 100.0f }) {
        Audio.musicVolume = volume;
        keep(&Audio.musicVolume);
    }
    ASSERT_EQ(readIfUnread(m_files), FileRead::Now);
    EXPECT_EQ(Audio.musicVolume, 100.0f);
    EXPECT_EQ(Audio.effectsVolume, 40.0f) << "what the player did not set is the file's";
    ASSERT_TRUE(save(m_files));
    EXPECT_EQ(readIni().find("MusicVolume"), std::string::npos) << readIni();
    EXPECT_NE(readIni().find("EffectsVolume = 40\n"), std::string::npos) << readIni();
}

TEST(SettingsKeepDeathTest, AnAddressThatIsNoKeysIsFatal)
{
    const GraphicsSettings copy = Graphics;
    EXPECT_DEATH(keep(&copy.fullscreen), "Settings::keep was handed no setting's value");
}

// A settings file past its largest size is refused before anything is
// allocated for it: a sparse 64 GiB file once ended the start in the heap's
// refusal, naming no file. The defaults stand, the line names the file, its
// size and the limit, and the file is kept aside as a damaged one is.
TEST_F(SettingsTest, ASettingsFileLargerThanItsLimitIsRefusedUnreadAndKeptAside)
{
    const std::string path = m_directory / kFileName;
    const std::string values = "[Graphics]\nBrightness = 120\n";
    struct Case {
        u64 size;
        bool read;
    };
    for (const Case c : { Case { u64 { 64 } << 30, false }, Case { kLargestFile + 1, false },
             Case { kLargestFile, true } }) {
        SCOPED_TRACE(c.size);
        resetToDefaults();
        std::filesystem::remove(m_directory / "settings.ini.damaged");
        writeIni(values);
        // Blanks after the values: a file that is read takes them all.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        quern::testing::LogCapture warnings(2);
        if (c.read) {
            // Zero bytes fill a file made longer: the line they make is named
            // and skipped, and the values before it are read.
            EXPECT_FALSE(load(m_files));
            EXPECT_EQ(Graphics.brightness, 120.0f);
            EXPECT_FALSE(warnings.contains("bytes, more than")) << warnings.text();
            continue;
        }
        EXPECT_FALSE(load(m_files));
        EXPECT_NE(Graphics.brightness, 120.0f);
        EXPECT_TRUE(warnings.contains(path + " is " + std::to_string(c.size) + " bytes, more than the 1048576 bytes "
                                      "a settings file is read up to, so it is not read: the defaults stand"))
            << warnings.text();
        ASSERT_TRUE(save(m_files));
        EXPECT_EQ(std::filesystem::file_size(m_directory / "settings.ini.damaged"), c.size);
        EXPECT_LT(std::filesystem::file_size(path), 4096u);
    }
}

TEST_F(SettingsTest, AFailedSaveIsLoggedWithTheFileAndTheCause)
{
    // The user folder's place is taken by a file: nothing can be written in it.
    const std::string folder = m_directory / "notafolder";
    std::ofstream(folder) << "x";
    m_files.setDirectory(folder.c_str());
    quern::testing::LogCapture errors(1);
    EXPECT_FALSE(save(m_files));
    EXPECT_TRUE(errors.contains("Settings not saved to " + folder + "/settings.ini: ")) << errors.text();
    EXPECT_FALSE(errors.contains("settings.ini: \n")) << errors.text();
}

// A folder put back at the user folder's path while the game runs (a backup,
// a link to one) holds the player's own file, which this game never read: a
// save once wrote the settings in memory over it. It is read before the
// change is made, keeps what it holds and takes only this run's changes.
TEST_F(SettingsTest, ASettingsFileInAFolderPutBackIsReadBeforeASaveAndTakesTheRunsChanges)
{
    writeIni("[Renderer]\nmaxFrameRate = 120\n");
    ASSERT_TRUE(load(m_files));
    ASSERT_TRUE(save(m_files));
    std::filesystem::remove_all(m_directory.path());
    std::filesystem::create_directory(m_directory.path());
    writeIni("[Audio]\nGlobalVolume = 50\n[Renderer]\nmaxFrameRate = 60\n");
    ASSERT_EQ(readIfUnread(m_files), FileRead::Now);
    Renderer.maxFrameRate = 144;
    EXPECT_TRUE(save(m_files));
    EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged"));
    const std::string text = readIni();
    EXPECT_NE(text.find("MaxFrameRate = 144"), std::string::npos) << text;
    EXPECT_NE(text.find("GlobalVolume = 50"), std::string::npos) << text;
    EXPECT_FLOAT_EQ(Audio.globalVolume, 50.0f) << text;
}

// The running values as they are: every section's record, what the file
// gave and what the command line gave.
std::string runningValues()
{
    std::string bytes;
    for (const SettingsSection& section : kSettingsSections)
        for (const void* record : { static_cast<const void*>(section.values),
                 static_cast<const void*>(section.fileValues), static_cast<const void*>(section.commandLineValues) })
            bytes.append(static_cast<const char*>(record), section.recordSize);
    return bytes;
}

// A save writes what it is given and never changes a value in memory: it
// once read a file not read yet and set the running values from it, so a
// caller that set a value aside for the save and put it back afterwards
// left the run's stale value, which the next save wrote as a change. A file
// not read yet is not written over; the player's file stays as it is.
TEST_F(SettingsTest, ASaveNeverChangesAValueInMemory)
{
    const std::string players = "[Audio]\nMusicVolume = 25\n[Input]\nKeyboardJump = 44\n";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool written;
    };
    const Case cases[] = {
        { "a file counted as not read",
            [&] {
                writeIni(players);
                countFileAsUnread();
            },
            false },
        { "a folder put back holding another file",
            [&] {
                ASSERT_TRUE(save(m_files));
                std::filesystem::remove_all(m_directory.path());
                std::filesystem::create_directory(m_directory.path());
                writeIni(players);
            },
            false },
        { "a file not read whole",
            [&] {
                writeIni(players + "Bogus = 1\n");
                EXPECT_FALSE(load(m_files));
            },
            true },
        { "a file read whole",
            [&] {
                writeIni(players);
                ASSERT_TRUE(load(m_files));
            },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetToDefaults();
        std::filesystem::remove_all(m_directory.path());
        std::filesystem::create_directory(m_directory.path());
        m_files.setDirectory(m_directory.path().c_str());
        c.prepare();
        EXPECT_EQ(setFromCommandLine("vsync", "0"), 0);
        Audio.effectsVolume = 40.0f;
        Graphics.windowWidth = 640;
        const std::string before = runningValues();
        EXPECT_EQ(save(m_files), c.written);
        EXPECT_EQ(runningValues(), before);
        if (!c.written) {
            EXPECT_EQ(readIni(), players);
        }
    }
}

// A file the storage answers NotRegularFile for (a FIFO, a device or a
// socket) is neither read, moved nor written, whatever the answer's message
// says: the settings once told it by the message's text alone.
TEST_F(SettingsTest, AFileTheStorageCallsNoRegularFileIsLeftAsItIsWhateverItsMessage)
{
    class NotRegular : public quern::io::HomeFileSystem {
    public:
        quern::io::UserStorageResult read(const char*, void*, u64, quern::io::UserStorageListener*) override
        {
            quern::io::UserStorageResult result
                = quern::io::makeUserStorageResult(0, quern::io::UserStorageError::NotRegularFile);
            result.message = "a pipe";
            return result;
        }
    } files;
    files.setDirectory(m_directory.path().c_str());
    files.setQuiet(true);
    writeIni("[Audio]\nMusicVolume = 25\n");
    const std::string path = m_directory / kFileName;
    quern::testing::LogCapture warnings(2);
    EXPECT_FALSE(load(files));
    EXPECT_TRUE(warnings.contains(path + " is not a regular file (a FIFO, a device or a socket), so it is not read"))
        << warnings.text();
    EXPECT_EQ(readIfUnread(files), FileRead::Before);
    quern::testing::LogCapture errors(1);
    EXPECT_FALSE(save(files));
    EXPECT_TRUE(errors.contains("Settings not saved: " + path + " is not a regular file")) << errors.text();
    EXPECT_EQ(readIni(), "[Audio]\nMusicVolume = 25\n");
    EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged"));
}

} // namespace
} // namespace harmonize
