#include "harmonize/settings/Settings.h"
#include "support/FileContents.h"
#include "support/HeldReadFileSystem.h"
#include "support/LogCapture.h"

#include "quern/io/AsyncUserStorage.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/threads/TaskQueuePool.h"
#include "runtime/quern/platform/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using namespace Settings;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetToDefaults();
        m_files.setDirectory(m_directory.path().c_str());
        m_files.setQuiet(true);
    }
    void TearDown() override { resetToDefaults(); }

    void writeIni(const std::string& text) { std::ofstream(m_directory / kFileName, std::ios::binary) << text; }
    std::string readIni() const
    {
        std::ifstream file(m_directory / kFileName, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    quern::testing::TemporaryDirectory m_directory;
    quern::io::HomeFileSystem m_files;
};

using quern::testing::readFile;

TEST(SettingsHelp, OverviewMatchesTheWrittenReference)
{
    const std::string expected = readFile(QUERN_TEST_SOURCE_DIR "/help.txt");
    ASSERT_EQ(expected.size(), 3379u);
    EXPECT_EQ(std::string(kSettingsHelpText, kSettingsHelpTextLength), expected);
}

TEST(SettingsHelpDeathTest, HelpInAnyCaseExitsWithZero)
{
    for (const char* option : { "help", "HELP", "Help" })
        EXPECT_EXIT(setFromCommandLine(option, nullptr), ::testing::ExitedWithCode(0), "") << option;
    EXPECT_EXIT(setFromCommandLine("help", "1"), ::testing::ExitedWithCode(0), "");
}

TEST_F(SettingsTest, IniSectionsAndKeysIgnoreCaseAndPickTheirSection)
{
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
        EXPECT_EQ(Development.levelHeapSize, 128) << c.text;
    }
    EXPECT_EQ(setFromIni("Development", "log", "maybe"), 2);
    EXPECT_EQ(setFromIni("Development", "nope", "1"), 1);
}

TEST_F(SettingsTest, MissingOrEmptyFileKeepsTheDefaults)
{
    EXPECT_TRUE(load(m_files));
    writeIni("");
    EXPECT_TRUE(load(m_files));
    EXPECT_EQ(Renderer.maxFrameRate, 300);
}

TEST_F(SettingsTest, NumbersTakeTheirLeadingDigits)
{
    // Key codes take any 32-bit number, so the parse itself shows here.
    struct IntCase {
        const char* text;
        i32 value;
    };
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
    const std::string nines(45, '9');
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
            quern::testing::LogCapture warnings(2);
            if (commandLine) {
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
            for (const SettingsSection& section : kSettingsSections)
                EXPECT_EQ(std::memcmp(section.values, section.defaults, section.recordSize), 0) << section.name;
        }
    }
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
                ASSERT_TRUE(load(m_files));
                EXPECT_EQ(setFromCommandLine(c.key, c.text), 0);
            } else {
                writeIni(line);
                EXPECT_TRUE(load(m_files));
            }
            EXPECT_TRUE(warnings.contains(std::string("Setting ") + c.section + "." + c.key + " = \"" + c.text + "\""))
                << warnings.text();
            const SettingsSection* section = nullptr;
            for (const SettingsSection& candidate : kSettingsSections)
                if (std::string(candidate.name) == c.section)
                    section = &candidate;
            ASSERT_NE(section, nullptr);
            EXPECT_EQ(std::memcmp(section->values, section->defaults, section->recordSize), 0);
            ASSERT_TRUE(save(m_files));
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
    EXPECT_EQ(setFromIni("Renderer", "frameWidth", "1280"), 0);
    EXPECT_EQ(setFromIni("Renderer", "frameWidth", "40000"), 0);
    EXPECT_EQ(Renderer.frameWidth, 0);

    resetToDefaults();
    EXPECT_EQ(setFromIni("Renderer", "frameWidth", "1280"), 0);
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
    const void* folder = &Development.userFilePath;
    EXPECT_FALSE(lastValueRefused(folder));
    EXPECT_EQ(setFromIni("Development", "userFilePath", tooLong.c_str()), 0);
    EXPECT_TRUE(lastValueRefused(folder));
    EXPECT_FALSE(lastValueRefused(&Renderer.frameWidth));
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
        for (const SettingsSection& section : kSettingsSections) {
            if (std::string(section.name) != c.section)
                continue;
            for (u32 i = 0; i < section.keyCount; ++i) {
                const SettingKey& key = section.keys[i];
                if (std::string(key.key) != c.key)
                    continue;
                const unsigned char* at = static_cast<const unsigned char*>(section.values) + key.offset;
                f64 stored = 0;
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
    for (const Case& c : cases)
        EXPECT_EQ(setFromCommandLine(c.option, c.value), c.result) << c.option;
    EXPECT_TRUE(Development.enabled);
    EXPECT_FALSE(Gog.useCloud);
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
    const char* first = Development.startLevel;
    ASSERT_EQ(setFromIni("Development", "startLevel", "level2"), 0);
    EXPECT_EQ(Development.startLevel, first);
    ASSERT_EQ(setFromIni("Development", "startLevel", "level3"), 0);
    EXPECT_STREQ(Development.startLevel, "level3");
    EXPECT_STREQ(first, "level2"); // a replaced copy stays readable until free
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

// A locale whose decimal mark is a comma, made once per build folder (making
// one takes seconds); empty when the system cannot make one. It is made
// aside and renamed into place, so a run cut short never leaves half of one.
std::string commaDecimalLocale()
{
    const std::string folder = QUERN_TEST_BINARY_DIR "/locales";
    const std::string made = folder + "/de_DE.UTF-8";
    std::error_code ignored;
    if (!std::filesystem::exists(made + "/LC_NUMERIC", ignored)) {
        const std::string aside = folder + "/making-" + std::to_string(::getpid());
        std::filesystem::create_directories(folder, ignored);
        std::filesystem::remove_all(aside, ignored);
        const std::string command = "localedef -i de_DE -f UTF-8 '" + aside + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) > 1) // 1: made, with warnings
            return {};
        std::filesystem::rename(aside, made, ignored);
        std::filesystem::remove_all(aside, ignored);
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    return "de_DE.UTF-8";
}

TEST_F(SettingsTest, NumbersReadAndWriteTheSameWhateverTheLocale)
{
    const std::string locale = commaDecimalLocale();
    if (locale.empty() || !std::setlocale(LC_ALL, locale.c_str()))
        GTEST_SKIP() << "no locale with a decimal comma";
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, "%g", 1.5);
    EXPECT_STREQ(formatted, "1,5"); // the locale is in force

    writeIni("[Audio]\nvolumePower = 2.75\n[Renderer]\nmaxParticleSize = 1e3\n");
    EXPECT_TRUE(load(m_files));
    EXPECT_EQ(Audio.volumePower, 2.75f);
    EXPECT_EQ(Renderer.maxParticleSize, 1000.0f);
    Audio.globalVolume = 12.5f;
    ASSERT_TRUE(save(m_files));
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(readIni().find("VolumePower = 2.75\n"), std::string::npos) << readIni();
    EXPECT_NE(readIni().find("GlobalVolume = 12.5\n"), std::string::npos) << readIni();
}

class RecordingVisitor : public SettingsVisitor {
public:
    void visitCategory(i32 index, const char* name) override { entries.push_back(std::to_string(index) + name); }
    void visitString(const char* key, const char* text) override { entries.push_back(std::string(key) + "=" + text); }
    void visitBool(const char* key, bool* value) override
    {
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
    const std::vector<std::string> expected = { "showPCOptions:on", "showProfile:on", "switchProfile:off",
        "outputFile=profile.txt", "enabled:off", "fixedTimeStep~", "maxSubSteps#", "enabled:on" };
    EXPECT_EQ(visitor.entries, expected);
    EXPECT_FALSE(Menu.showPCOptions);
    EXPECT_TRUE(Profiler.enabled);
    EXPECT_EQ(Physics.fixedTimeStep, 2.5f);
    EXPECT_EQ(Physics.maxSubSteps, 7);

    RecordingVisitor sections;
    setSectionVisitor(&sections);
    visitSections();
    setSectionVisitor(nullptr);
    ASSERT_EQ(sections.entries.size(), 17u);
    EXPECT_EQ(sections.entries.front(), "0Development");
    EXPECT_EQ(sections.entries.back(), "16Input");
}

TEST(SettingsDeathTest, VisitingAnUnknownCategoryIsFatal)
{
    RecordingVisitor visitor;
    EXPECT_DEATH(visitSection(17, visitor), "Invalid settings category");
    EXPECT_DEATH(visitSection(-1, visitor), "Invalid settings category");
}

TEST_F(SettingsTest, ATimestepThatIsNotAboveZeroIsFatal)
{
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
    RecordingVisitor visitor;
    visitSection(static_cast<i32>(SettingsCategory::Animation), visitor);
    const std::vector<std::string> expected
        = { "animationEnabled:on", "gpuSkinning:on", "interpolateBetweenTicks:off", "skinningEnabled:on" };
    EXPECT_EQ(visitor.entries, expected);
}

TEST_F(SettingsTest, FreeReleasesCopiesAndLeavesDefaultsReadable)
{
    setFromCommandLine("userFilePath", "/tmp/somewhere");
    setFromIni("Game", "language", "fr");
    free();
    EXPECT_STREQ(Development.userFilePath, ".");
    EXPECT_STREQ(Game.language, "");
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
        { "Development", "quickSaveFile", "..\\victim.txt", false },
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
        { "Replay", "directory", "\\\\server\\share", false },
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
            EXPECT_EQ(setFromCommandLine("directory", "bin\\replays"), 0);
        } else {
            writeIni("[Replay]\nDirectory = bin\\replays\n");
            load(m_files);
        }
        EXPECT_STREQ(Settings::Replay.directory, "bin/replays");
        EXPECT_TRUE(warnings.contains("Setting Replay.directory = \"bin\\replays\": '\\' is read as the folder "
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
        EXPECT_EQ(setFromCommandLine(c.option, text.c_str()), 0);
        if (c.accepted) {
            EXPECT_EQ(warnings.text(), "");
            continue;
        }
        EXPECT_TRUE(warnings.contains(std::string("Option --") + c.option + ": Setting ")) << warnings.text();
        EXPECT_TRUE(warnings.contains(" is " + std::to_string(c.length) + " bytes long")) << warnings.text();
    }
    EXPECT_EQ(setFromCommandLine("userFilePath", std::string(4000, 'u').c_str()), 0);
    EXPECT_STREQ(Development.userFilePath, ".");
    Settings::setRefusalsLogged(false);
}

TEST_F(SettingsTest, UnknownOptionsAndBadBooleanWordsOnTheCommandLineAreLogged)
{
    Settings::setRefusalsLogged(true);
    quern::testing::LogCapture warnings(2);
    EXPECT_EQ(setFromCommandLine("noSuchOption", "1"), 2);
    EXPECT_EQ(setFromCommandLine("log", "maybe"), 1);
    EXPECT_EQ(setFromCommandLine("width", nullptr), 2);
    EXPECT_TRUE(warnings.contains("Unknown option --noSuchOption=1 ignored")) << warnings.text();
    EXPECT_TRUE(warnings.contains("Option --log: Setting Development.log = \"maybe\" is not a boolean word"))
        << warnings.text();
    EXPECT_TRUE(warnings.contains("Option --width: Setting Graphics.width has no value")) << warnings.text();
    Settings::setRefusalsLogged(false);
}

// What the player set survives a damaged line: the line is logged with the
// file, its number and its key, the lines after it are read, and the first
// save keeps the file as it was beside the new one. Before, reading stopped at
// a zero byte or a header without ']' and the next save (a window resize is
// enough) wrote the rest of the player's values away.
TEST_F(SettingsTest, ADamagedSettingsFileKeepsThePlayersValuesAndACopy)
{
    const std::string players = "[Graphics]\nBrightness = 120\n[Input]\nKeyboardJump = 44\n";
    struct Case {
        const char* name;
        std::string damage; // before the player's values
        std::string logged; // after "<path>, line "
    };
    const Case cases[] = {
        { "zero byte", std::string("[Development]\nLog = 1\0 junk\n", 28),
            "2: the line \"Log = 1\" holds a zero byte after that" },
        { "header without ']'", "[Development\nGodMode = 1\n",
            "1: the section header has no ']'; read as [Development]" },
        { "line without a key", "[Development]\n = 1\n", "2: the line has no key" },
        { "unknown key", "[Development]\nNoSuchKey = 1\n", "2: Unknown key Development.NoSuchKey ignored" },
        { "unknown section", "[NoSuchSection]\nKey = 1\n", "2: Unknown section [NoSuchSection]; key Key ignored" },
        { "bad boolean word", "[Development]\nLog = maybe\n",
            "2: Setting Development.log = \"maybe\" is not a boolean word" },
        { "number out of range", "[Audio]\nGlobalVolume = 999\n",
            "2: Setting Audio.globalVolume = \"999\" is not a number" },
        { "escaping name", "[Development]\nQuickSaveFile = ../victim.txt\n",
            "2: Setting Development.quickSaveFile = \"../victim.txt\" is not a plain file name" },
    };
    const std::string path = m_directory / kFileName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetToDefaults();
        std::filesystem::remove(m_directory / "settings.ini.damaged");
        const std::string original = c.damage + players;
        writeIni(original);
        quern::testing::LogCapture warnings(2);
        load(m_files);
        EXPECT_TRUE(warnings.contains(path + ", line " + c.logged)) << warnings.text();
        EXPECT_EQ(Graphics.brightness, 120.0f);
        EXPECT_EQ(Input.keyboardJump, 44);

        ASSERT_TRUE(save(m_files));
        EXPECT_EQ(readFile((m_directory / "settings.ini.damaged").c_str()), original);
        EXPECT_TRUE(warnings.contains("Kept " + path + ", which was not read whole, as settings.ini.damaged"))
            << warnings.text();
        EXPECT_NE(readIni().find("Brightness = 120\n"), std::string::npos) << readIni();
        EXPECT_NE(readIni().find("KeyboardJump = 44\n"), std::string::npos) << readIni();
        // Once written whole, the file is the game's own again: no second copy.
        ASSERT_TRUE(save(m_files));
        EXPECT_FALSE(std::filesystem::exists(m_directory / "settings.ini.damaged.1"));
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
// stand for the run, the log says why, and the file is kept aside before the
// first save. A folder in its place is never touched.
TEST_F(SettingsTest, AnUnreadableSettingsFileIsLoggedAndNeverWrittenOver)
{
    const std::string path = m_directory / kFileName;
    {
        // A link to itself: there, but nothing can be read through it.
        std::filesystem::create_symlink(kFileName, path);
        quern::testing::LogCapture warnings(2);
        EXPECT_FALSE(load(m_files));
        EXPECT_TRUE(warnings.contains(path + " cannot be looked at: ")) << warnings.text();
        ASSERT_TRUE(save(m_files));
        EXPECT_TRUE(std::filesystem::is_symlink(m_directory / "settings.ini.damaged"));
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
    }
    std::filesystem::remove(path);
    std::filesystem::remove(m_directory / "settings.ini.damaged");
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
