// Keys that name a user file: refused where they would leave the user folder
// or take a file another key or the game owns.

#include "SettingsTest.h"
#include "support/LogCapture.h"

#include "quern/io/HomeFileSystem.h"
#include "runtime/quern/platform/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using namespace Settings;

// The text a string key holds now, found by its section and key.
const char* textOf(const char* sectionName, const char* keyName)
{
    for (const SettingsSection& section : kSettingsSections) {
        if (std::string(section.name) != sectionName)
            continue;
        for (u32 i = 0; i < section.keyCount; ++i) {
            if (std::string(section.keys[i].key) != keyName)
                continue;
            const char* text = nullptr;
            std::memcpy(&text, static_cast<const char*>(section.values) + section.keys[i].offset, sizeof text);
            return text;
        }
    }
    ADD_FAILURE() << "no key " << sectionName << "." << keyName;
    return "";
}

// Every user-file name from the file or the command line stays a plain name
// in the user folder, and the replay folder stays below the folder it is
// joined to: "../victim.txt" as the quick save once made the game read,
// rename and overwrite a file outside the user folder. A refused name is
// logged with its key (and option), and the default stands, so neither the
// read nor the write side ever sees it.
TEST_F(SettingsTest, UserFileNamesThatLeaveTheUserFolderAreRefused)
{
    Settings::setRefusalsLogged(true);
    struct Case {
        const char* section;
        const char* key;
        const char* text;
        bool accepted;
        const char* refusal = "is not a ";
        const char* shown = nullptr; // the text as the message quotes it, when not as it is
    };
    // A name of one of the game's own files would have the user file written
    // over it (a profile report over the progress save), or the other way.
    const char* const save = "is the progress save default.save";
    const char* const saveCopy = "is a copy kept of the progress save default.save";
    const char* const saveTemporary = "is the temporary written for the progress save default.save";
    const Case cases[] = {
        { "Development", "quickSaveFile", "default.save", false, save },
        { "Development", "quickSaveFile", "Default.Save", false, save },
        { "Development", "quickSaveFile", "default.save.damaged", false, saveCopy },
        { "Development", "quickSaveFile", "default.save.damaged.3", false, saveCopy },
        { "Development", "quickSaveFile", "default.save.tmp", false, saveTemporary },
        { "Development", "quickSaveFile", "settings.ini", false, "is the settings file settings.ini" },
        { "Development", "quickSaveFile", "settings.ini.damaged.tmp", false,
            "is the temporary written for the settings file settings.ini" },
        { "Development", "quickSaveFile", "settings.ini.unknown-keys", false,
            "is a copy kept of the settings file settings.ini" },
        { "Profiler", "outputFile", "Settings.ini.Unknown-Keys.2", false,
            "is a copy kept of the settings file settings.ini" },
        { "Development", "quickSaveFile", "default.save.unknown-keys", true },
        { "Development", "quickSaveFile", "harmonizelog.txt", false, "is the log harmonizelog.txt" },
        // Written over, the lock file a running game holds would be another
        // file, and a second game would lock that one too.
        { "Development", "quickSaveFile", "Game.Lock", false, "is the running game's lock file game.lock" },
        { "Profiler", "outputFile", "game.lock.tmp", false, "is the temporary written for the running game's lock" },
        { "Profiler", "outputFile", "default.save", false, save },
        { "Profiler", "outputFile", "settings.ini.tmp", false,
            "is the temporary written for the settings file settings.ini" },
        { "Profiler", "outputFile", "harmonizelog.txt.tmp", false, "is the temporary written for the log" },
        { "Replay", "file", "default.save", false, save },
        { "Development", "quickSaveFile", "default.save.damaged.x", true },
        { "Development", "quickSaveFile", "default.saves", true },
        { "Profiler", "outputFile", "settings.ini.txt", true },
        { "Development", "quickSaveFile", "../victim.txt", false },
        { "Development", "quickSaveFile", "/tmp/victim.txt", false },
        { "Development", "quickSaveFile", "saves/quick.save", false },
        // A backslash is part of a name here: one file in the user folder.
        { "Development", "quickSaveFile", "..\\victim.txt", true },
        { "Replay", "file", "runs\\first.replay", true },
        { "Development", "quickSaveFile", "C:victim.txt", false },
        { "Development", "quickSaveFile", "..", false },
        { "Development", "quickSaveFile", ".", false },
        { "Development", "quickSaveFile", "", false },
        { "Development", "quickSaveFile", "my.save", true },
        { "Development", "quickSaveFile", "..my.save", true },
        { "Replay", "file", "../other/run.replay", false },
        { "Replay", "file", "/home/someone/run.replay", false },
        { "Replay", "file", "run.replay", true },
        { "Replay", "file", "", true }, // none, as by default
        { "Replay", "directory", "../replays", false },
        { "Replay", "directory", "bin/../../replays", false },
        { "Replay", "directory", "bin/..", false },
        { "Replay", "directory", "/var/replays", false },
        { "Replay", "directory", "\\\\server\\share", false, "is not a ", "\\\\\\\\server\\\\share" },
        { "Replay", "directory", "C:/replays", false },
        { "Replay", "directory", "bin/replays", true },
        { "Replay", "directory", "bin/..replays", true },
        // Control bytes were refused "for" a separator, ':' or "..".
        { "Replay", "file", "run\x1b[2J.replay", false, "holds a control character, which no file name here may",
            "run\\x1b[2J.replay" },
        { "Development", "quickSaveFile", "my\x7f.save", false, "holds a control character", "my\\x7f.save" },
        { "Replay", "directory", "bin/re\aplays", false, "holds a control character, which no folder name here may",
            "bin/re\\x07plays" },
    };
    for (const bool commandLine : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.section) + "." + c.key + " = " + c.text + (commandLine ? " (option)" : ""));
            resetToDefaults();
            quern::testing::LogCapture warnings(2);
            if (commandLine) {
                EXPECT_EQ(setFromCommandLine(c.key, c.text), 0);
            } else {
                writeIni(std::string("[") + c.section + "]\n" + c.key + " = " + c.text + "\n");
                EXPECT_TRUE(load(m_files));
            }
            const SettingsSection* section = nullptr;
            for (const SettingsSection& candidate : kSettingsSections)
                if (std::string(candidate.name) == c.section)
                    section = &candidate;
            ASSERT_NE(section, nullptr);
            const char* value = nullptr;
            for (u32 i = 0; i < section->keyCount; ++i)
                if (std::string(section->keys[i].key) == c.key)
                    std::memcpy(
                        &value, static_cast<const char*>(section->values) + section->keys[i].offset, sizeof value);
            ASSERT_NE(value, nullptr);
            if (c.accepted) {
                EXPECT_STREQ(value, c.text);
                EXPECT_EQ(warnings.text(), "");
                continue;
            }
            EXPECT_EQ(std::memcmp(section->values, section->defaults, section->recordSize), 0);
            EXPECT_TRUE(warnings.contains(
                std::string("Setting ") + c.section + "." + c.key + " = \"" + (c.shown ? c.shown : c.text) + "\" "
                + c.refusal))
                << warnings.text();
            if (commandLine) {
                EXPECT_TRUE(warnings.contains(std::string("Option --") + c.key + ": ")) << warnings.text();
            }
        }
    }
    Settings::setRefusalsLogged(false);
}

// One user file has one key: a name another file-name key gives (now or by
// default), a copy the game keeps of that file or its temporary is refused,
// or the profiler's report replaced the quick save at the end of the run. A
// key may go on naming its own default file, but not copies kept of it.
TEST_F(SettingsTest, AUserFileNameIsRefusedWhereAnotherKeyOwnsIt)
{
    Settings::setRefusalsLogged(true);
    struct Given {
        const char* option;
        const char* text;
    };
    struct Case {
        std::vector<Given> before; // applied first, each taken
        Given given;
        const char* refusal; // after "= \"<text>\" ", or null when taken
    };
    const Case cases[] = {
        { {}, { "outputFile", "quick.save" }, "is the default file of Development.quickSaveFile (\"quick.save\")" },
        { {}, { "outputFile", "QUICK.SAVE.damaged.2" },
            "is a copy kept of the default file of Development.quickSaveFile (\"quick.save\")" },
        { {}, { "file", "quick.save.tmp" },
            "is the temporary written for the default file of Development.quickSaveFile (\"quick.save\")" },
        { {}, { "quickSaveFile", "profile.txt" }, "is the default file of Profiler.outputFile (\"profile.txt\")" },
        { {}, { "quickSaveFile", "quick.save.damaged" },
            "is a copy kept of the default file of Development.quickSaveFile (\"quick.save\")" },
        { {}, { "quickSaveFile", "quick.save.tmp" },
            "is the temporary written for the default file of Development.quickSaveFile (\"quick.save\")" },
        { { { "quickSaveFile", "same.dat" } }, { "outputFile", "same.dat" },
            "is the file of Development.quickSaveFile (\"same.dat\")" },
        // The default file stays taken while the key names another one.
        { { { "quickSaveFile", "mine.save" } }, { "outputFile", "quick.save" },
            "is the default file of Development.quickSaveFile (\"quick.save\")" },
        { { { "file", "run.replay" } }, { "outputFile", "Run.Replay.damaged" },
            "is a copy kept of the file of Replay.file (\"run.replay\")" },
        { { { "outputFile", "report.txt" } }, { "file", "report.txt" },
            "is the file of Profiler.outputFile (\"report.txt\")" },
        // The other way round: this key's kept copies would take that file.
        { { { "outputFile", "mine.save.damaged" } }, { "quickSaveFile", "mine.save" },
            "would keep a copy or write a temporary under the name of the file of Profiler.outputFile "
            "(\"mine.save.damaged\")" },
        { {}, { "quickSaveFile", "quick.save" }, nullptr },
        { {}, { "outputFile", "profile.txt" }, nullptr },
        { { { "outputFile", "report.txt" } }, { "outputFile", "report.txt" }, nullptr },
        { { { "quickSaveFile", "same.dat" }, { "quickSaveFile", "other.dat" } }, { "outputFile", "same.dat" }, nullptr },
        { {}, { "outputFile", "quick.saves" }, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given.option) + " = " + c.given.text);
        resetToDefaults();
        for (const Given& given : c.before)
            ASSERT_EQ(setFromCommandLine(given.option, given.text), 0);
        quern::testing::LogCapture warnings(2);
        EXPECT_EQ(setFromCommandLine(c.given.option, c.given.text), 0);
        if (!c.refusal) {
            EXPECT_EQ(warnings.text(), "");
            continue;
        }
        EXPECT_TRUE(warnings.contains(std::string("Option --") + c.given.option + ": Setting ")) << warnings.text();
        EXPECT_TRUE(warnings.contains(std::string(" = \"") + c.given.text + "\" " + c.refusal + "; using the default"))
            << warnings.text();
    }
    // The same from the settings file: the later line loses, whichever key it is.
    resetToDefaults();
    writeIni("[Development]\nQuickSaveFile = same.dat\n[Profiler]\nOutputFile = same.dat\n");
    {
        quern::testing::LogCapture warnings(2);
        load(m_files);
        EXPECT_STREQ(Development.quickSaveFile, "same.dat");
        EXPECT_STREQ(Profiler.outputFile, "profile.txt");
        EXPECT_TRUE(warnings.contains(", line 4: Setting Profiler.outputFile = \"same.dat\" is the file of "
                                      "Development.quickSaveFile (\"same.dat\"); using the default \"profile.txt\""))
            << warnings.text();
    }
    // A key's default file stays its own while the file moves the key
    // elsewhere, before the line that takes it or after: the line is refused
    // naming the default file, whatever the order, never as the key's file
    // (a line further down gives the key another one).
    const char* const orders[] = {
        "[Development]\nQuickSaveFile = profile.txt\n[Profiler]\nOutputFile = report.txt\n",
        "[Profiler]\nOutputFile = report.txt\n[Development]\nQuickSaveFile = profile.txt\n",
    };
    for (const char* text : orders) {
        SCOPED_TRACE(text);
        resetToDefaults();
        writeIni(text);
        quern::testing::LogCapture warnings(2);
        load(m_files);
        EXPECT_STREQ(Development.quickSaveFile, "quick.save");
        EXPECT_STREQ(Profiler.outputFile, "report.txt");
        EXPECT_TRUE(warnings.contains(": Setting Development.quickSaveFile = \"profile.txt\" is the default file of "
                                      "Profiler.outputFile (\"profile.txt\"); using the default \"quick.save\""))
            << warnings.text();
        EXPECT_EQ(warnings.count("Setting "), 1u) << warnings.text();
    }
    Settings::setRefusalsLogged(false);
}

// A one-off name given on the command line once displaced the name the player
// stored: the file's line was refused, the file set aside as damaged at the
// next save and written without the key, and the profiler's report written
// over the player's quick save. Whichever two keys clash, the command line's
// name is the one refused, by its option; the file's line is taken and saved
// again as it was. Start-up's order: the command line, the file, the command
// line again.
TEST_F(SettingsTest, APlayersStoredFileNameWinsOverAOneOffName)
{
    struct Key {
        const char* section;
        const char* key;
        const char* text;
    };
    struct Option {
        const char* option;
        const char* text;
    };
    struct Case {
        Key stored; // the line of settings.ini
        std::vector<Option> options;
        const char* refusedOption; // null when nothing is refused
        const char* refusal; // after `= "<text>" `
        std::vector<Key> run; // the values the run takes
        const char* fallback = "the default"; // what the refused key takes, after "; using "
    };
    const char* const quickSave = "is the file of Development.quickSaveFile (\"mine.dat\")";
    const Case cases[] = {
        { { "Development", "quickSaveFile", "mine.dat" }, { { "outputFile", "mine.dat" } }, "outputFile", quickSave,
            { { "Profiler", "outputFile", "profile.txt" } } },
        { { "Profiler", "outputFile", "shared.dat" }, { { "quickSaveFile", "shared.dat" } }, "quickSaveFile",
            "is the file of Profiler.outputFile (\"shared.dat\")",
            { { "Development", "quickSaveFile", "quick.save" } } },
        { { "Development", "quickSaveFile", "mine.dat" }, { { "file", "Mine.dat" } }, "file", quickSave,
            { { "Replay", "file", "" } } },
        { { "Replay", "file", "run.replay" }, { { "quickSaveFile", "run.replay" } }, "quickSaveFile",
            "is the file of Replay.file (\"run.replay\")", { { "Development", "quickSaveFile", "quick.save" } } },
        { { "Profiler", "outputFile", "report.txt" }, { { "file", "report.txt" } }, "file",
            "is the file of Profiler.outputFile (\"report.txt\")", { { "Replay", "file", "" } } },
        { { "Replay", "file", "run.replay" }, { { "outputFile", "run.replay" } }, "outputFile",
            "is the file of Replay.file (\"run.replay\")", { { "Profiler", "outputFile", "profile.txt" } } },
        // A copy kept of the player's file counts as the file, either way round.
        { { "Development", "quickSaveFile", "mine.dat" }, { { "outputFile", "mine.dat.damaged.1" } }, "outputFile",
            "is a copy kept of the file of Development.quickSaveFile (\"mine.dat\")",
            { { "Profiler", "outputFile", "profile.txt" } } },
        { { "Profiler", "outputFile", "mine.save.damaged" }, { { "quickSaveFile", "mine.save" } }, "quickSaveFile",
            "would keep a copy or write a temporary under the name of the file of Profiler.outputFile "
            "(\"mine.save.damaged\")",
            { { "Development", "quickSaveFile", "quick.save" } } },
        // The command line moves the quick save elsewhere for the run: the
        // player's file still holds the quick save of earlier runs.
        { { "Development", "quickSaveFile", "mine.dat" },
            { { "quickSaveFile", "other.dat" }, { "outputFile", "mine.dat" } }, "outputFile",
            "is the file settings.ini gives Development.quickSaveFile (\"mine.dat\")",
            { { "Development", "quickSaveFile", "other.dat" }, { "Profiler", "outputFile", "profile.txt" } } },
        // A refused one-off leaves the key the player's stored name, not
        // its default: the report goes where the player's runs put it.
        { { "Profiler", "outputFile", "report.txt" }, { { "outputFile", "quick.save" } }, "outputFile",
            "is the default file of Development.quickSaveFile (\"quick.save\")",
            { { "Profiler", "outputFile", "report.txt" } }, "the value settings.ini gives, \"report.txt\"" },
        { { "Profiler", "outputFile", "report.txt" }, { { "outputFile", "../report.txt" } }, "outputFile",
            "is not a plain file name in the user folder", { { "Profiler", "outputFile", "report.txt" } },
            "the value settings.ini gives, \"report.txt\"" },
        // For the same key the command line still wins, for the run only.
        { { "Development", "quickSaveFile", "mine.dat" }, { { "quickSaveFile", "other.dat" } }, nullptr, nullptr,
            { { "Development", "quickSaveFile", "other.dat" } } },
    };
    const std::string path = m_directory / kFileName;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored.key) + " = " + c.stored.text + " in the file, --" + c.options.back().option
            + "=" + c.options.back().text);
        resetToDefaults();
        std::filesystem::remove(m_directory / "settings.ini.damaged");
        const std::string line = std::string(1, static_cast<char>(std::toupper(c.stored.key[0]))) + (c.stored.key + 1)
            + " = " + c.stored.text + "\n";
        writeIni(std::string("[") + c.stored.section + "]\n" + line);
        quern::testing::LogCapture warnings(2);
        for (const Option& option : c.options)
            ASSERT_EQ(setFromCommandLine(option.option, option.text), 0);
        EXPECT_TRUE(load(m_files));
        Settings::setRefusalsLogged(true);
        for (const Option& option : c.options)
            ASSERT_EQ(setFromCommandLine(option.option, option.text), 0);
        Settings::setRefusalsLogged(false);

        EXPECT_FALSE(warnings.contains(path)) << warnings.text();
        if (c.refusedOption) {
            EXPECT_TRUE(warnings.contains(std::string("Option --") + c.refusedOption + ": Setting "))
                << warnings.text();
            EXPECT_TRUE(warnings.contains(std::string(" = \"") + c.options.back().text + "\" " + c.refusal))
                << warnings.text();
            EXPECT_TRUE(warnings.contains(std::string("; using ") + c.fallback)) << warnings.text();
            EXPECT_EQ(warnings.count("Setting "), 1u) << warnings.text();
        } else {
            EXPECT_EQ(warnings.text(), "");
        }
        if (c.stored.key != std::string(c.options.front().option)) {
            EXPECT_STREQ(textOf(c.stored.section, c.stored.key), c.stored.text);
        }
        for (const Key& key : c.run)
            EXPECT_STREQ(textOf(key.section, key.key), key.text);

        ASSERT_TRUE(save(m_files));
        EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged"));
        EXPECT_NE(readIni().find(std::string("[") + c.stored.section + "]\n" + line), std::string::npos) << readIni();
        for (const Option& option : c.options) {
            const std::string given = std::string("\n") + static_cast<char>(std::toupper(option.option[0]))
                + (option.option + 1) + " = " + option.text + "\n";
            EXPECT_EQ(readIni().find(given), std::string::npos) << readIni();
        }
    }
}

} // namespace
} // namespace harmonize
