/*
 * Exercises the settings store from both of its inputs, the settings file and command line
 * options, and checks the values held, the codes returned, the warnings logged and the text saved.
 * Values live in one global record per section, described by the kSettingsSections table, so the
 * fixture resets them around each case and loops over several cases reset them again where a
 * leftover would matter. Logging of refusals is a separate global switch, which the tests that
 * read warnings turn on at their start and off at their end. Tests of a fatal path use death
 * tests, which run the statement in a child process.
 */
#include "SettingsTest.h"
#include "support/FileContents.h"
#include "support/LogCapture.h"

#include "quern/io/HomeFileSystem.h"
#include "runtime/quern/platform/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using namespace Settings;
using quern::testing::readFile;

TEST(SettingsHelp, OverviewMatchesTheWrittenReference)
{
    // The size is asserted before the texts are compared, so a missing or cut reference stops here
    // rather than in a long text difference. The length is passed to the string explicitly, so the
    // comparison covers the stated length and does not stop at a null byte.
    const std::string expected = readFile(QUERN_TEST_SOURCE_DIR "/help.txt");
    ASSERT_EQ(expected.size(), 3379u);
    EXPECT_EQ(std::string(kSettingsHelpText, kSettingsHelpTextLength), expected);
}

TEST(SettingsHelpDeathTest, HelpInAnyCaseExitsWithZero)
{
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The
    // empty pattern accepts whatever the child prints.
    for (const char* option : { "help", "HELP", "Help" })
        EXPECT_EXIT(setFromCommandLine(option, nullptr), ::testing::ExitedWithCode(0), "") << option;
    // A value after help changes nothing: it still exits with 0.
    EXPECT_EXIT(setFromCommandLine("help", "1"), ::testing::ExitedWithCode(0), "");
}

TEST_F(SettingsTest, IniSectionsAndKeysIgnoreCaseAndPickTheirSection)
{
    // Development, Steam and Gog share the key "enabled". Turning it on in one section and off in
    // the next, with the third left out, shows that a key lands in the section above it and
    // nowhere else.
    writeIni("[development]\nENABLED = Yes\n[Steam]\nenabled = 0\n[RENDERER]\nmaxframerate=144\n");
    EXPECT_TRUE(load(m_files));
    EXPECT_TRUE(Development.enabled);
    EXPECT_FALSE(Steam.enabled);
    EXPECT_TRUE(Gog.enabled);
    EXPECT_EQ(Renderer.maxFrameRate, 144);
}

TEST_F(SettingsTest, BadEntriesFailTheLoadButEveryOtherEntryApplies)
{
    struct Case {
        const char* text;
        i32 result;
    };
    const Case cases[] = {
        { "[Development]\nnoSuchKey = 1\n", 1 },
        { "[NoSection]\nenabled = 1\n", 1 },
        { "[Development]\nlog = maybe\n", 2 },
        { "[Development]\nlog = \n", 2 },
        { "[Development]\nlevelHeapSize\n", 1 },
    };
    for (const Case& c : cases) {
        resetToDefaults();
        writeIni(std::string(c.text) + "[Development]\nlog = 0\ngodMode = on\n[Test]\ntestStart = 4\n");
        EXPECT_FALSE(load(m_files)) << c.text;
        EXPECT_TRUE(Development.godMode) << c.text;
        EXPECT_EQ(Settings::Test.testStart, 4) << c.text;
        // 128 is the default: a key on a line without '=' must not touch the value.
        EXPECT_EQ(Development.levelHeapSize, 128) << c.text;
    }
    // The load only says that something failed; the single call tells the cause, 2 for a word that
    // is no boolean and 1 for an unknown key.
    EXPECT_EQ(setFromIni("Development", "log", "maybe"), 2);
    EXPECT_EQ(setFromIni("Development", "nope", "1"), 1);
}

TEST_F(SettingsTest, NumbersTakeTheirLeadingDigits)
{
    // Key codes take any 32-bit number, so the parse itself shows here.
    struct IntCase {
        const char* text;
        i32 value;
    };
    // Reading stops at the first character that cannot belong to the number, so "12abc" gives 12.
    // Leading spaces and a sign are allowed, leading zeros do not make the number octal ("0042" is
    // 42), and both ends of the 32-bit range fit.
    const IntCase ints[] = { { "12abc", 12 }, { "  -7", -7 }, { "+15", 15 }, { "2147483647", INT_MAX },
        { "-2147483648", INT_MIN }, { "0042", 42 } };
    for (const IntCase& c : ints) {
        ASSERT_EQ(setFromIni("Input", "keyboardJump", c.text), 0);
        EXPECT_EQ(Input.keyboardJump, c.value) << c.text;
    }
    struct FloatCase {
        const char* text;
        f32 value;
    };
    // 1e-60 is too small for an f32 and becomes 0, which is accepted. Only a number too large
    // counts as overflow.
    const FloatCase floats[]
        = { { "1.5x", 1.5f }, { " 0.25", 0.25f }, { "+2e2", 200.0f }, { ".5", 0.5f }, { "1e-60", 0.0f } };
    for (const FloatCase& c : floats) {
        ASSERT_EQ(setFromCommandLine("brightness", c.text), 0);
        EXPECT_EQ(Graphics.brightness, c.value) << c.text;
    }
}

// A number too large for its type, or a text with no number at all, is no
// value the player meant: refused like one outside its range, from either
// source, logged with the key (and the option), and the default stands. Before,
// 45 nines read as 0 and muted the game, and --width=abc read as 0.
TEST_F(SettingsTest, NumbersThatOverflowOrAreNoNumbersAreRefusedAndLogged)
{
    Settings::setRefusalsLogged(true);
    struct Case {
        const char* section;
        const char* key;
        const char* text;
    };
    // About 1e45, beyond the largest f32 (about 3.4e38) and beyond any i32. The string must
    // outlive the table below, which keeps pointers into it.
    const std::string nines(45, '9');
    // The cases fail in different ways: 1e39 overflows an f32, 65536 fits one but lies outside the
    // key's range, "-" is a sign without a digit, and 2147483648 and -2147483649 are each one step
    // past an end of i32. Text after a number is ignored but text before it is not, so "x12" is no
    // number while "12abc" would be.
    const Case cases[] = {
        { "Audio", "globalVolume", nines.c_str() },
        { "Audio", "globalVolume", "65536" },
        { "Audio", "globalVolume", "1e39" },
        { "Audio", "globalVolume", "-1e39" },
        { "Audio", "globalVolume", "abc" },
        { "Audio", "globalVolume", "" },
        { "Graphics", "width", "abc" },
        { "Graphics", "width", "" },
        { "Graphics", "width", "-" },
        { "Input", "keyboardJump", "2147483648" },
        { "Input", "keyboardJump", "-2147483649" },
        { "Input", "keyboardJump", "99999999999" },
        { "Input", "keyboardJump", nines.c_str() },
        { "Input", "keyboardJump", "x12" },
    };
    for (const bool commandLine : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.section) + "." + c.key + " = " + c.text + (commandLine ? " (option)" : ""));
            resetToDefaults();
            // A new capture for each case, so that a warning from an earlier case cannot satisfy
            // this one.
            quern::testing::LogCapture warnings(2);
            if (commandLine) {
                // A refused number still returns 0. The code reports unknown keys and bad boolean
                // words; a refusal shows only in the log and in the value kept.
                EXPECT_EQ(setFromCommandLine(c.key, c.text), 0);
                EXPECT_TRUE(warnings.contains(std::string("Option --") + c.key + ": ")) << warnings.text();
            } else {
                writeIni(std::string("[") + c.section + "]\n" + c.key + " = " + c.text + "\n");
                EXPECT_TRUE(load(m_files));
                EXPECT_TRUE(warnings.contains((m_directory.path() / kFileName).string() + ", line 2: "))
                    << warnings.text();
            }
            EXPECT_TRUE(warnings.contains(
                std::string("Setting ") + c.section + "." + c.key + " = \"" + c.text + "\" is not a number from "))
                << warnings.text();
            // Every section is compared as raw bytes with its defaults, which also catches a
            // refused value that was written to some other key.
            for (const SettingsSection& section : kSettingsSections)
                EXPECT_EQ(std::memcmp(section.values, section.defaults, section.recordSize), 0) << section.name;
        }
    }
    // The switch is global, so it is turned off again before other tests run.
    Settings::setRefusalsLogged(false);
}

// Each value's use has a range; a value outside it, and a float that is no
// finite number, would end the game later (a frame size that overflows, a
// component store of terabytes, a NaN in the mixer, a clock that runs
// backwards). Such a value is refused from either source: the key keeps its
// default, the log names it, and the file never gets it back.
TEST_F(SettingsTest, NumbersOutsideTheirRangeAreRefusedLoggedAndNeverSaved)
{
    Settings::setRefusalsLogged(true);
    struct Case {
        const char* section;
        const char* key;
        const char* text;
    };
    // Most of these texts are well-formed numbers that only the key's range rules out. The words
    // for infinity and NaN need their own cases because they parse as floats, and a NaN compares
    // false with both ends of a range, so a check that asks whether the value is below or above an
    // end would let it through.
    const Case cases[] = {
        { "Renderer", "frameWidth", "2147483647" },
        { "Renderer", "frameHeight", "-1" },
        { "Development", "reservedEntities", "2147483647" },
        { "Development", "levelHeapSize", "0" },
        { "Development", "debugHeapSize", "99999999999" },
        { "Audio", "musicVolume", "nan" },
        { "Audio", "effectsVolume", "-inf" },
        { "Audio", "globalVolume", "inf" },
        { "Audio", "volumePower", "NaN" },
        { "Development", "timeScale", "1e30" },
        { "Development", "timeScale", "-1" },
        { "Development", "timeScale", "1e99" },
        { "Development", "timestep", "0" },
        { "Development", "maxDeltaTime", "infinity" },
        { "Graphics", "windowWidth", "100000" },
        { "Graphics", "multisamples", "-4" },
        { "Test", "testSecondsPerLevel", "-5" },
        { "Threading", "workers", "100000" },
    };
    for (const bool commandLine : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.section) + "." + c.key + " = " + c.text + (commandLine ? " (option)" : ""));
            resetToDefaults();
            const std::string line = std::string("[") + c.section + "]\n" + c.key + " = " + c.text + "\n";
            quern::testing::LogCapture warnings(2);
            if (commandLine) {
                // A value the file gave before does not survive a refused option either.
                writeIni(line);
                // The load succeeds although its one entry is refused, unlike a load with an
                // unknown key or a bad boolean word.
                ASSERT_TRUE(load(m_files));
                EXPECT_EQ(setFromCommandLine(c.key, c.text), 0);
            } else {
                writeIni(line);
                EXPECT_TRUE(load(m_files));
            }
            EXPECT_TRUE(warnings.contains(std::string("Setting ") + c.section + "." + c.key + " = \"" + c.text + "\""))
                << warnings.text();
            // The name is compared exactly here, so the table above must spell each section as
            // kSettingsSections does. The assertion after the loop stops a misspelt case before
            // the null pointer is used.
            const SettingsSection* section = nullptr;
            for (const SettingsSection& candidate : kSettingsSections)
                if (std::string(candidate.name) == c.section)
                    section = &candidate;
            ASSERT_NE(section, nullptr);
            EXPECT_EQ(std::memcmp(section->values, section->defaults, section->recordSize), 0);
            ASSERT_TRUE(save(m_files));
            // The saved file writes keys with a capital first letter, "FrameWidth = " for
            // frameWidth. Searching for the lower-case name would find nothing even if the value
            // had been saved, and the check would prove nothing. The cast is needed because
            // toupper is undefined for negative char values.
            std::string key = c.key;
            key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
            EXPECT_EQ(readIni().find(key + " = "), std::string::npos) << readIni();
        }
    }
    Settings::setRefusalsLogged(false);
}

// A refused line of the file leaves the key its default, whatever an earlier
// line gave; a refused option leaves it what the file gives (the option was
// for this run only: the player's stored value stands), or its default.
TEST_F(SettingsTest, ARefusedValueLeavesTheDefaultOrForAnOptionTheStoredValue)
{
    // 1280 is in range and taken; 40000 is above 16384 and refused. The key ends at its default 0,
    // not at the 1280 given earlier by the same source.
    EXPECT_EQ(setFromIni("Renderer", "frameWidth", "1280"), 0);
    EXPECT_EQ(setFromIni("Renderer", "frameWidth", "40000"), 0);
    EXPECT_EQ(Renderer.frameWidth, 0);

    resetToDefaults();
    EXPECT_EQ(setFromIni("Renderer", "frameWidth", "1280"), 0);
    // Three values compete here: 1280 from the file, 1024 from a first option and the refused
    // 40000. The refusal goes back to the file's 1280, not to the option before it.
    EXPECT_EQ(setFromCommandLine("frameWidth", "1024"), 0);
    Settings::setRefusalsLogged(true);
    {
        quern::testing::LogCapture warnings(2);
        EXPECT_EQ(setFromCommandLine("frameWidth", "40000"), 0);
        EXPECT_TRUE(warnings.contains("Option --frameWidth: Setting Renderer.frameWidth = \"40000\" is not a number "
                                      "from 0 to 16384; using the value settings.ini gives, 1280"))
            << warnings.text();
    }
    Settings::setRefusalsLogged(false);
    EXPECT_EQ(Renderer.frameWidth, 1280);

    // The same two options without a file value: there is nothing stored to return to, so the key
    // ends at 0 and the accepted 1024 is dropped.
    resetToDefaults();
    EXPECT_EQ(setFromCommandLine("frameWidth", "1024"), 0);
    EXPECT_EQ(setFromCommandLine("frameWidth", "40000"), 0);
    EXPECT_EQ(Renderer.frameWidth, 0);
}

// The start asks whether the user folder's last value was refused: its
// default is another folder, which must not take the player's files.
TEST_F(SettingsTest, WhetherAKeysLastValueWasRefusedFollowsTheLastValueGiven)
{
    const std::string tooLong(4000, 'u');
    // A key is identified by the address of its field, so the question needs neither the section
    // nor the key name.
    const void* folder = &Development.userFilePath;
    EXPECT_FALSE(lastValueRefused(folder));
    EXPECT_EQ(setFromIni("Development", "userFilePath", tooLong.c_str()), 0);
    EXPECT_TRUE(lastValueRefused(folder));
    // A refusal is remembered for the key it hit and not for the settings as a whole.
    EXPECT_FALSE(lastValueRefused(&Renderer.frameWidth));
    // An accepted value clears the mark, whichever source set it. The next refused value sets it
    // again, and a reset forgets it.
    EXPECT_EQ(setFromCommandLine("userFilePath", "saves"), 0);
    EXPECT_FALSE(lastValueRefused(folder));
    setFromCommandLine("userFilePath", tooLong.c_str());
    EXPECT_TRUE(lastValueRefused(folder));
    resetToDefaults();
    EXPECT_FALSE(lastValueRefused(folder));
}

TEST_F(SettingsTest, TheEndsOfEachRangeAreAccepted)
{
    struct Case {
        const char* section;
        const char* key;
        const char* text;
        f64 value;
    };
    // The expected value is an f64 because that holds every i32 and every f32 exactly. The
    // fractions are written as f32 constants: 0.01f widened to f64 is not equal to the f64 0.01,
    // so a plain 0.01 would fail against the stored float.
    const Case cases[] = {
        { "Renderer", "frameWidth", "16384", 16384 },
        { "Renderer", "quality", "-2", -2 },
        { "Development", "levelHeapSize", "1", 1 },
        { "Development", "timeScale", "0.01", 0.01f }, // the float nearest the text counts as the text
        { "Development", "timestep", "0.0001", 0.0001f },
        { "Audio", "musicVolume", "100", 100 },
        { "Audio", "musicVolume", "0", 0 },
        { "Graphics", "windowX", "-65536", -65536 },
    };
    for (const Case& c : cases) {
        resetToDefaults();
        ASSERT_EQ(setFromIni(c.section, c.key, c.text), 0);
        // The field is found through the section table, by name and then by byte offset into the
        // section's record. This lets one table of cases cover keys of several records and both
        // number types.
        for (const SettingsSection& section : kSettingsSections) {
            if (std::string(section.name) != c.section)
                continue;
            for (u32 i = 0; i < section.keyCount; ++i) {
                const SettingKey& key = section.keys[i];
                if (std::string(key.key) != c.key)
                    continue;
                const unsigned char* at = static_cast<const unsigned char*>(section.values) + key.offset;
                f64 stored = 0;
                // Any kind other than Int is read as an f32, so a case added above must name an
                // integer or float key; a string or boolean would be misread.
                if (key.kind == SettingKind::Int)
                    stored = *reinterpret_cast<const i32*>(at);
                else
                    stored = *reinterpret_cast<const f32*>(at);
                EXPECT_EQ(stored, c.value) << c.section << "." << c.key << " = " << c.text;
            }
        }
    }
}

TEST_F(SettingsTest, CommandLineOptionsUseTheirOwnNames)
{
    struct Case {
        const char* option;
        const char* value;
        i32 result;
    };
    // A null value stands for an option given without '='. That turns a boolean on, but a number
    // or a text needs a value and the option is refused with 2.
    const Case cases[] = {
        { "enabled", "1", 2 }, // shared keys take their section's prefix
        { "useCloud", "0", 2 },
        { "backEnd", "null", 2 },
        { "development-enabled", nullptr, 0 },
        { "GOG-USECLOUD", "off", 0 },
        { "graphics-backEnd", "null", 0 },
        { "test", "maybe", 1 }, // a bad boolean word: 1 here, 2 in the file
        { "noSuchOption", "1", 2 },
        { "levelHeapSize", nullptr, 2 }, // a number without '=' is refused, never read
        { "timeScale", nullptr, 2 },
        { "startLevel", nullptr, 2 },
    };
    // Nothing is reset between the cases, so the checks below see the combined effect of all of
    // them.
    for (const Case& c : cases)
        EXPECT_EQ(setFromCommandLine(c.option, c.value), c.result) << c.option;
    EXPECT_TRUE(Development.enabled);
    EXPECT_FALSE(Gog.useCloud);
    // The bare useCloud=0 was refused, and the GOG prefix limits the other one to Gog, so Steam
    // keeps its default. Audio.backEnd is likewise untouched by the graphics option.
    EXPECT_TRUE(Steam.useCloud);
    EXPECT_STREQ(Graphics.backEnd, "null");
    EXPECT_STREQ(Audio.backEnd, "OpenAL");
    EXPECT_FALSE(Settings::Test.test);
    EXPECT_EQ(Development.levelHeapSize, 128);
    EXPECT_STREQ(Development.startLevel, "");
}

TEST_F(SettingsTest, SettingAStringToItsCurrentTextKeepsTheSameCopy)
{
    ASSERT_EQ(setFromCommandLine("startLevel", "level2"), 0);
    // Keeps the address, not the text. EXPECT_EQ on two char pointers compares addresses, which is
    // how the check below can tell a kept copy from an equal new one.
    const char* first = Development.startLevel;
    ASSERT_EQ(setFromIni("Development", "startLevel", "level2"), 0);
    EXPECT_EQ(Development.startLevel, first);
    ASSERT_EQ(setFromIni("Development", "startLevel", "level3"), 0);
    EXPECT_STREQ(Development.startLevel, "level3");
    EXPECT_STREQ(first, "level2"); // a replaced copy stays readable until free
}

// A locale whose decimal mark is a comma, made once per build folder (making
// one takes seconds); empty when the system cannot make one. It is made
// aside and renamed into place, so a run cut short never leaves half of one.
std::string commaDecimalLocale()
{
    const std::string folder = QUERN_TEST_BINARY_DIR "/locales";
    const std::string made = folder + "/de_DE.UTF-8";
    // Passing an error code keeps the filesystem calls from throwing. A failure here shows up
    // later, when the locale cannot be set and the test is skipped.
    std::error_code ignored;
    if (!std::filesystem::exists(made + "/LC_NUMERIC", ignored)) {
        // The process id keeps two test runs in the same build folder from writing into one
        // another's half-made locale.
        const std::string aside = folder + "/making-" + std::to_string(::getpid());
        std::filesystem::create_directories(folder, ignored);
        std::filesystem::remove_all(aside, ignored);
        const std::string command = "localedef -i de_DE -f UTF-8 '" + aside + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) > 1) // 1: made, with warnings
            return {};
        // If another run has put its locale in place meanwhile, renaming onto that non-empty
        // folder fails. The finished one is then used, and the next line deletes the spare copy.
        // After a successful rename there is nothing left to delete.
        std::filesystem::rename(aside, made, ignored);
        std::filesystem::remove_all(aside, ignored);
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    return "de_DE.UTF-8";
}

TEST_F(SettingsTest, NumbersReadAndWriteTheSameWhateverTheLocale)
{
    const std::string locale = commaDecimalLocale();
    // A name alone does not prove that the locale exists, so a null from setlocale skips the test
    // as well.
    if (locale.empty() || !std::setlocale(LC_ALL, locale.c_str()))
        GTEST_SKIP() << "no locale with a decimal comma";
    // snprintf follows the locale's decimal mark. If it still printed "1.5", the checks below
    // would pass without testing anything.
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, "%g", 1.5);
    EXPECT_STREQ(formatted, "1,5"); // the locale is in force

    // A parser that followed the locale would stop at the point and read 2.75 as 2.
    writeIni("[Audio]\nvolumePower = 2.75\n[Renderer]\nmaxParticleSize = 1e3\n");
    EXPECT_TRUE(load(m_files));
    EXPECT_EQ(Audio.volumePower, 2.75f);
    EXPECT_EQ(Renderer.maxParticleSize, 1000.0f);
    // Written straight to the field, so that the save, made while the comma is still in force, has
    // a fraction of its own to format.
    Audio.globalVolume = 12.5f;
    ASSERT_TRUE(save(m_files));
    // The locale belongs to the whole process, so it goes back to "C" as soon as the file is
    // written.
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(readIni().find("VolumePower = 2.75\n"), std::string::npos) << readIni();
    EXPECT_NE(readIni().find("GlobalVolume = 12.5\n"), std::string::npos) << readIni();
}

// Notes each visit as the key and a mark for its type ("=" text, ":on" or ":off" boolean, "~"
// float, "#" integer), then changes the value through the pointer it was given. The list shows
// order and type; the changed settings show that the pointers lead to the live records and not to
// copies.
class RecordingVisitor : public SettingsVisitor {
public:
    void visitCategory(i32 index, const char* name) override { entries.push_back(std::to_string(index) + name); }
    void visitString(const char* key, const char* text) override { entries.push_back(std::string(key) + "=" + text); }
    void visitBool(const char* key, bool* value) override
    {
        // Noted before the flip, so the entry holds the value as the visitor found it.
        entries.push_back(std::string(key) + (*value ? ":on" : ":off"));
        *value = !*value;
    }
    void visitFloat(const char* key, f32* value) override
    {
        entries.push_back(std::string(key) + "~");
        *value = 2.5f;
    }
    void visitInt(const char* key, i32* value) override
    {
        entries.push_back(std::string(key) + "#");
        *value = 7;
    }
    std::vector<std::string> entries;
};

TEST_F(SettingsTest, VisitorSeesKeysInTableOrderAndWritesThroughTheAddresses)
{
    RecordingVisitor visitor;
    visitSection(static_cast<i32>(SettingsCategory::Menu), visitor);
    visitSection(static_cast<i32>(SettingsCategory::Profiler), visitor);
    visitSection(static_cast<i32>(SettingsCategory::Physics), visitor);
    // The three sections share one visitor, so their keys follow each other in the order of the
    // calls. "enabled" appears twice, from two sections.
    const std::vector<std::string> expected = { "showPCOptions:on", "showProfile:on", "switchProfile:off",
        "outputFile=profile.txt", "enabled:off", "fixedTimeStep~", "maxSubSteps#", "enabled:on" };
    EXPECT_EQ(visitor.entries, expected);
    // It was on when visited, so the visitor's flip leaves it off; Profiler.enabled goes the other
    // way.
    EXPECT_FALSE(Menu.showPCOptions);
    EXPECT_TRUE(Profiler.enabled);
    EXPECT_EQ(Physics.fixedTimeStep, 2.5f);
    EXPECT_EQ(Physics.maxSubSteps, 7);

    RecordingVisitor sections;
    // visitSections takes no argument and uses the registered visitor. The pointer is cleared
    // afterwards because the visitor is a local that ends with this test.
    setSectionVisitor(&sections);
    visitSections();
    setSectionVisitor(nullptr);
    // One entry for each section and none for their keys: this walk calls visitCategory only. An
    // entry joins index and name, so the first is "0Development".
    ASSERT_EQ(sections.entries.size(), 17u);
    EXPECT_EQ(sections.entries.front(), "0Development");
    EXPECT_EQ(sections.entries.back(), "16Input");
}

TEST(SettingsDeathTest, VisitingAnUnknownCategoryIsFatal)
{
    RecordingVisitor visitor;
    // Valid indices run from 0 to 16, so these are the nearest wrong ones on either side.
    EXPECT_DEATH(visitSection(17, visitor), "Invalid settings category");
    EXPECT_DEATH(visitSection(-1, visitor), "Invalid settings category");
}

TEST_F(SettingsTest, ATimestepThatIsNotAboveZeroIsFatal)
{
    // The values are put straight into the field, since the setters would refuse them before
    // checkTimestep saw them. -0.0 equals zero, and a NaN is neither above nor below it, so a test
    // for "step <= 0" would miss the NaN. Infinity is fatal too, although it is above 0.
    for (const f32 step : { 0.0f, -0.01f, -0.0f, std::numeric_limits<f32>::infinity(),
             -std::numeric_limits<f32>::infinity(), std::numeric_limits<f32>::quiet_NaN() }) {
        Development.timestep = step;
        EXPECT_DEATH(checkTimestep(), "Development.timestep must be above 0") << step;
    }
    // The ends of the key's range run.
    for (const f32 step : { 0.0001f, 1.0f, std::numeric_limits<f32>::denorm_min() }) {
        Development.timestep = step;
        checkTimestep();
    }
}

TEST_F(SettingsTest, AnimationAndMenuKeysFollowTheBooleanOrder)
{
    // The entries give the defaults, as each was noted before the visitor flipped it. The
    // fixture's reset at the end undoes the flips.
    RecordingVisitor visitor;
    visitSection(static_cast<i32>(SettingsCategory::Animation), visitor);
    const std::vector<std::string> expected
        = { "animationEnabled:on", "gpuSkinning:on", "interpolateBetweenTicks:off", "skinningEnabled:on" };
    EXPECT_EQ(visitor.entries, expected);
}

TEST_F(SettingsTest, FreeReleasesCopiesAndLeavesDefaultsReadable)
{
    // One text from each source, so both kinds of copy are there to release.
    setFromCommandLine("userFilePath", "/tmp/somewhere");
    setFromIni("Game", "language", "fr");
    // This is the settings' own free, chosen over the C library's because it takes no argument.
    // The text fields must point at their defaults again afterwards; left alone they would point
    // into released memory.
    free();
    EXPECT_STREQ(Development.userFilePath, ".");
    EXPECT_STREQ(Game.language, "");
}

// A backslash in a folder setting is a separator, as '/' is; the line says so
// and gives the folder used. Kept in the name, it named a folder no one meant.
TEST_F(SettingsTest, BackslashesInAFolderSettingAreReadAsSeparators)
{
    Settings::setRefusalsLogged(true);
    for (const bool commandLine : { false, true }) {
        SCOPED_TRACE(commandLine ? "option" : "file");
        resetToDefaults();
        quern::testing::LogCapture warnings(2);
        if (commandLine) {
            // The C++ literal holds a single backslash. The option and the file line below give
            // the same text.
            EXPECT_EQ(setFromCommandLine("directory", "bin\\replays"), 0);
        } else {
            writeIni("[Replay]\nDirectory = bin\\replays\n");
            load(m_files);
        }
        EXPECT_STREQ(Settings::Replay.directory, "bin/replays");
        // Shown as any text: each backslash escaped.
        EXPECT_TRUE(warnings.contains("Setting Replay.directory = \"bin\\\\replays\": '\\\\' is read as the folder "
                                      "separator '/'; using \"bin/replays\""))
            << warnings.text();
    }
    Settings::setRefusalsLogged(false);
}

// A text longer than its use takes is refused naming the option: the long
// command line that once ended the game before it had a heap now reaches
// the settings, which say what they did not take.
TEST_F(SettingsTest, TextsLongerThanTheirUseTakesAreRefusedNamingTheOption)
{
    Settings::setRefusalsLogged(true);
    struct Case {
        const char* option;
        size_t length;
        bool accepted;
    };
    // The limits are tested from both sides where they are tight: 255 bytes of startLevel are
    // taken and 256 are not, 200 of quickSaveFile are taken and 201 are not.
    const Case cases[] = {
        { "userFilePath", 4000, false }, { "userFilePath", 3072, true }, { "startLevel", 4000, false },
        { "startLevel", 256, false }, { "startLevel", 255, true }, { "quickSaveFile", 201, false },
        { "quickSaveFile", 200, true }, { "directory", 129, false },
        { "language", 4000, true }, // a text whose use takes any length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " of " + std::to_string(c.length) + " bytes");
        resetToDefaults();
        const std::string text(c.length, 'a');
        quern::testing::LogCapture warnings(2);
        // The code is 0 whether the text is taken or refused, so only the log tells the two apart:
        // empty for a taken text, a warning with the length for a refused one.
        EXPECT_EQ(setFromCommandLine(c.option, text.c_str()), 0);
        if (c.accepted) {
            EXPECT_EQ(warnings.text(), "");
            continue;
        }
        EXPECT_TRUE(warnings.contains(std::string("Option --") + c.option + ": Setting ")) << warnings.text();
        EXPECT_TRUE(warnings.contains(" is " + std::to_string(c.length) + " bytes long")) << warnings.text();
    }
    // The argument is a temporary that is gone after this statement. Reading the setting
    // afterwards shows that it holds the default text.
    EXPECT_EQ(setFromCommandLine("userFilePath", std::string(4000, 'u').c_str()), 0);
    EXPECT_STREQ(Development.userFilePath, ".");
    Settings::setRefusalsLogged(false);
}

TEST_F(SettingsTest, UnknownOptionsAndBadBooleanWordsOnTheCommandLineAreLogged)
{
    Settings::setRefusalsLogged(true);
    // One capture serves all three calls, because each warning names its own option.
    quern::testing::LogCapture warnings(2);
    EXPECT_EQ(setFromCommandLine("noSuchOption", "1"), 2);
    EXPECT_EQ(setFromCommandLine("log", "maybe"), 1);
    EXPECT_EQ(setFromCommandLine("width", nullptr), 2);
    // An unknown option is logged with its value, in the form it would have on the command line.
    EXPECT_TRUE(warnings.contains("Unknown option --noSuchOption=1 ignored")) << warnings.text();
    EXPECT_TRUE(warnings.contains("Option --log: Setting Development.log = \"maybe\" is not a boolean word"))
        << warnings.text();
    EXPECT_TRUE(warnings.contains("Option --width: Setting Graphics.width has no value")) << warnings.text();
    Settings::setRefusalsLogged(false);
}

} // namespace
} // namespace harmonize
