/*
 * Checks how binding texts become lists of input origins and how those lists change, are written
 * back and turn into prompt variables. The lists, the settings and the text variables are shared
 * by the whole process, so the fixture restores the defaults before each of its tests and clears
 * up after it. The remaining tests cover the parsing of control names, the file names of replays
 * and the saving of a replay, and they clean up the shared state they touch themselves.
 */
#include "harmonize/input/InputBindings.h"

#include "harmonize/input/InputReplayFiles.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/utils/TextVariables.h"
#include "quern/input/InputContext.h"
#include "quern/input/InputManager.h"
#include "quern/io/HomeFileSystem.h"
#include "runtime/quern/input/ScriptedInputBackEnd.h"
#include "runtime/quern/platform/TemporaryDirectory.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::input::InputOrigin;

// Turns the used part of a list into names, so that a failed comparison prints readable origins.
// Only the first count entries are read.
std::vector<std::string> names(const InputOriginList& list)
{
    std::vector<std::string> out;
    for (quern::u64 i = 0; i < list.count; ++i)
        out.emplace_back(quern::input::toString(list.at(i)));
    return out;
}

class InputBindingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings must be reset before they are parsed, because the parse fills the shared
        // lists from the texts in them. This also undoes any assignKey of the test before.
        Settings::resetToDefaults();
        parseBindings(Settings::Input);
    }
    void TearDown() override
    {
        Settings::resetToDefaults();
        // Variables outlive the test that set them, and later tests count them from zero.
        TextVariables::clear();
    }
};

TEST_F(InputBindingsTest, EmptyTextsGiveTheBuiltInDefaults)
{
    // With no text in the settings a list falls back to its defaults, controller origins first and
    // keys after them. The order matters to prompts, which pick an origin from the list.
    EXPECT_EQ(names(bindingList(kBindingLeft)),
        (std::vector<std::string> { "Xbox360DPadLeft", "Xbox360LeftStickLeft", "KeyboardCursorLeft", "KeyboardA" }));
    EXPECT_EQ(names(bindingList(kBindingJump)),
        (std::vector<std::string> { "Xbox360ButtonA", "KeyboardSpace", "KeyboardShiftLeft" }));
    EXPECT_EQ(names(bindingList(kBindingSuit)).size(), 5u);
}

TEST_F(InputBindingsTest, BindingTextsParseIntoTheirLists)
{
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // Unknown names and trailing spaces are skipped. A text without a single known name gives the
    // defaults, not an empty list. Of seven valid names the first six are kept, as a list holds
    // six.
    const Case cases[] = {
        { "KeyboardSpace Xbox360ButtonB", { "KeyboardSpace", "Xbox360ButtonB" } },
        { "NoSuchOrigin KeyboardQ  ", { "KeyboardQ" } },
        { "NoSuchOrigin", { "Xbox360ButtonA", "KeyboardSpace", "KeyboardShiftLeft" } },
        { "KeyboardA KeyboardB KeyboardC KeyboardD KeyboardE KeyboardF KeyboardG",
            { "KeyboardA", "KeyboardB", "KeyboardC", "KeyboardD", "KeyboardE", "KeyboardF" } },
    };
    for (const Case& c : cases) {
        // Every case starts from fresh settings, so only the jump text differs from the defaults.
        InputSettings input;
        input.jump = c.text;
        parseBindings(input);
        EXPECT_EQ(names(bindingList(kBindingJump)), c.expected) << c.text;
    }
}

TEST_F(InputBindingsTest, AssignKeyMovesAnOriginBetweenLists)
{
    // The A key belongs to the left list by default. An origin sits in one list at a time, so
    // assigning it to the right removes it there, taking that list from four to three, and appends
    // it here.
    EXPECT_TRUE(assignKey(kBindingRight, InputOrigin::KeyboardA));
    EXPECT_FALSE(bindingList(kBindingLeft).contains(InputOrigin::KeyboardA));
    EXPECT_EQ(bindingList(kBindingLeft).count, 3u);
    EXPECT_EQ(names(bindingList(kBindingRight)).back(), "KeyboardA");
    const quern::u64 count = bindingList(kBindingRight).count;
    // Assigning an origin to the list that already has it succeeds without adding a second entry.
    EXPECT_TRUE(assignKey(kBindingRight, InputOrigin::KeyboardA));
    EXPECT_EQ(bindingList(kBindingRight).count, count);
}

TEST_F(InputBindingsTest, AFullListRefusesANewOriginAndChangesNothing)
{
    InputSettings input;
    // Six keys fill the suit list. The refusal has to come before the origin is taken from its old
    // list, or the A key would end up bound to nothing.
    input.suit = "KeyboardB KeyboardC KeyboardE KeyboardF KeyboardG KeyboardH";
    parseBindings(input);
    EXPECT_FALSE(assignKey(kBindingSuit, InputOrigin::KeyboardA));
    EXPECT_TRUE(bindingList(kBindingLeft).contains(InputOrigin::KeyboardA));
    EXPECT_EQ(bindingList(kBindingSuit).count, 6u);
}

TEST_F(InputBindingsTest, BindingTextsRoundTripThroughTheSettings)
{
    // The new key goes to the end of the three defaults, and the written text keeps that order
    // with single spaces between the names.
    assignKey(kBindingJump, InputOrigin::KeyboardJ);
    InputSettings written;
    getBindingTexts(written);
    EXPECT_STREQ(written.jump, "Xbox360ButtonA KeyboardSpace KeyboardShiftLeft KeyboardJ");
    EXPECT_EQ(bindingText(bindingList(kBindingJump)), written.jump) << "the same text is interned once";
    parseBindings(written);
    EXPECT_TRUE(bindingList(kBindingJump).contains(InputOrigin::KeyboardJ));
}

TEST(ControlName, ParsesPrefixesAndNames)
{
    struct Case {
        const char* text;
        i32 defaultState;
        i32 kind;
        i32 value;
        i32 state;
    };
    // A prefix with its dot selects the state, and "controls." selects -1. A name without a prefix
    // takes the caller's default, as "leaderboards_top" does with 6. "controls" alone is no prefix
    // and no known name, while "controls." sets the state but leaves the name empty. Names are
    // case sensitive, so "game.Jump" is not found.
    const Case cases[] = {
        { "controls.suit", 0, ControlName::Action, kActionHarmonize, -1 },
        { "menu.back", 0, ControlName::Action, kActionBack, kInputStateMenu },
        { "game.jump", 2, ControlName::State, kHeldJump, kInputStateGame },
        { "cutscene.proceed", 0, ControlName::Action, kActionProceedCutscene, kInputStateCutscene },
        { "loading.skip", 0, ControlName::Action, kActionSkip, kInputStateLoadingScreen },
        { "leaderboards_top", 6, ControlName::Action, kActionLeaderboardsTop, 6 },
        { "right", 0, ControlName::State, kHeldRight, 0 },
        { "controls", 0, ControlName::None, 0, 0 },
        { "controls.", 0, ControlName::None, 0, -1 },
        { "game.Jump", 0, ControlName::None, 0, 0 },
    };
    for (const Case& c : cases) {
        const ControlName name = parseControlName(c.text, c.defaultState);
        EXPECT_EQ(name.kind, c.kind) << c.text;
        EXPECT_EQ(name.value, c.value) << c.text;
        EXPECT_EQ(name.switcherState, c.state) << c.text;
    }
}

TEST(ReplayFileNames, TestRunsLookInTheReplayDirectory)
{
    char name[256];
    replayTestFileName(name, "replays", "room01");
    EXPECT_STREQ(name, "replays/room01.replay");
    replayTestFileName(name, "", "room01");
    EXPECT_STREQ(name, "room01.replay");
    // 300 characters cannot fit the buffer of 256, so 255 are kept and the last place holds the
    // terminator.
    const std::string longName(300, 'x');
    replayTestFileName(name, "replays", longName.c_str());
    EXPECT_EQ(std::string(name).size(), 255u) << "cut, never written past the buffer";
}

// "--directory=bin/replays" as a player types it in the game's folder: the
// file below the working folder is tried first, then the name in the user
// folder; with no directory, or an absolute one, only the name. Nothing is
// looked at here: the looks are the waited read's.
TEST(ReplayFileNames, ARelativeDirectoryIsTriedBelowTheWorkingFolderFirst)
{
    struct Case {
        const char* directory;
        const char* working;
        std::vector<std::string> names;
    };
    // The first row has two candidates in the order they are tried. In the others one candidate
    // remains: there is no working folder, no directory to look below it, or a directory that is
    // already absolute.
    const Case cases[] = {
        { "bin/replays", "/game", { "/game/bin/replays/moves.replay", "bin/replays/moves.replay" } },
        { "bin/replays", "", { "bin/replays/moves.replay" } },
        { "", "/game", { "moves.replay" } },
        { "/data/replays", "/game", { "/data/replays/moves.replay" } },
    };
    for (const Case& c : cases) {
        char names[2][256];
        const int count = replayTestFileNames(names, c.directory, "moves", c.working);
        // Only the first count entries are compared, since the second buffer is left unwritten
        // when there is one candidate.
        EXPECT_EQ(std::vector<std::string>(names, names + count), c.names) << c.directory << " in " << c.working;
    }
}

TEST(ReplayFileNames, SavedReplaysCarryTheLocalTime)
{
    std::tm local {};
    // tm counts years from 1900 and months from 0, so month 2 is March and appears as 03 in the
    // name. mktime reads the fields as local time, with -1 leaving daylight saving to it, so the
    // expected text does not depend on the machine's time zone.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    char name[256];
    replaySaveFileName(name, "room01", static_cast<quern::i64>(std::mktime(&local)));
    EXPECT_STREQ(name, "room01-20260304-050607.replay");
}

// A save asked for before any level has run a tick (F6 as a level begins) has
// nothing to write and says so; a switch into the first level, with every
// recording kept, has no recording before it and asks for no save.
TEST(ReplayFileNames, ASaveWithNothingRecordedIsReportedAndWritesNothing)
{
    const quern::testing::TemporaryDirectory folder;
    quern::io::HomeFileSystem& home = quern::io::getHomeFileSystem();
    const std::string before = home.directory();
    // The user folder is pointed at an empty temporary one, so that a file written by mistake
    // would be seen, and is put back at the end. The checks in between are EXPECTs, which do not
    // leave the test early, so the restoring lines are reached.
    home.setDirectory(folder.path().c_str());
    Settings::Replay.persistent = true;
    shutdownReplay(); // whatever an earlier case left is forgotten
    {
        quern::testing::LogCapture log(2);
        // Shutting down twice is deliberate: the first call may still find a recording, this one
        // cannot, and it must stay silent.
        shutdownReplay();
        EXPECT_EQ(log.count("No replay to save"), 0u) << "the switch into the first level";
        saveReplay();
        EXPECT_EQ(log.count("No replay to save"), 1u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    Settings::resetToDefaults();
    home.setDirectory(before.c_str());
}

// The back end names a keyboard origin by key code and a controller's by button.
class PromptBackEnd final : public quern::input::InputBackEnd {
public:
    void open(quern::input::InputBackEndStatus& status) override { status = {}; }
    void close() override { }
    void warpMouse(i32, i32) override { }
    void showCursor(bool) override { }
    bool setRelativeMouseMode(bool) override { return true; }
    void pollEvents(quern::containers::EventQueue&) override { }
    // Three devices are reported: 0 is the keyboard, 1 the mouse and 2 a game controller. The
    // tests pass these numbers directly.
    i32 getDeviceCount() override { return 3; }
    void getDeviceInfo(quern::u8 device, quern::input::InputDeviceInfo& info) override
    {
        info = {};
        info.kind = device == 0 ? quern::input::kInputDeviceKeyboard
            : device == 1       ? quern::input::kInputDeviceMouse
                                : quern::input::kInputDeviceGameController;
    }
    void rumble(quern::u8, quern::u16, quern::u32) override { }
    const char* getStatusText() override { return ""; }
    InputOrigin getInputOrigin(quern::u8 device, quern::u16 type, i32 code) override
    {
        if (device == 0)
            return quern::input::keyCodeToInputOrigin(code);
        // Any device but the keyboard is named as an Xbox One pad, hence "XboxOneButtonB" below.
        return quern::input::getArchetypeInputOrigin(quern::input::kArchetypeXboxOne, type, code);
    }
};

TEST_F(InputBindingsTest, PromptVariablesNameTheInputsOfTheDevice)
{
    PromptBackEnd backEnd;
    quern::input::InputManager manager(&backEnd);
    quern::input::InputContext context;
    // The same action has a key and a button, and the device decides which one the variable names.
    // Key code 9 comes out as Tab and button 1 as B. The code -1 matches every key.
    context.bindAction(kActionSkip, quern::input::KeyDown, 9);
    context.bindAction(kActionSkip, quern::input::ControllerButtonDown, 1);
    context.bindAction(kActionProceedCutscene, quern::input::KeyDown, -1);
    context.bindAction(kActionAnyKey, quern::input::KeyDown, 32);

    updatePromptVariables(0, manager, context);
    ASSERT_NE(TextVariables::find("skip"), nullptr);
    EXPECT_STREQ(TextVariables::find("skip"), "KeyboardTab");
    EXPECT_EQ(TextVariables::find("proceed"), nullptr) << "a binding of every key names no key";
    // The controller's name replaces the keyboard's under the same variable. At the end only
    // "skip" exists: neither "proceed" nor the any-key action has left a variable.
    updatePromptVariables(2, manager, context);
    EXPECT_STREQ(TextVariables::find("skip"), "XboxOneButtonB");
    EXPECT_EQ(TextVariables::count(), 1u);
}

TEST(TextVariables, SetCutsTheValueAndReplacesByName)
{
    // A value keeps at most 31 characters, so 31 of the 40 remain.
    TextVariables::set("suit", std::string(40, 'a').c_str());
    EXPECT_EQ(std::string(TextVariables::find("suit")), std::string(31, 'a'));
    // Setting a name again overwrites its value, so two names are counted after three calls.
    TextVariables::set("suit", "KeyboardTab");
    TextVariables::set("skip", "B");
    EXPECT_EQ(TextVariables::count(), 2u);
    EXPECT_STREQ(TextVariables::find("suit"), "KeyboardTab");
    EXPECT_EQ(TextVariables::find("retry"), nullptr);
    TextVariables::clear();
    EXPECT_EQ(TextVariables::count(), 0u);
}

} // namespace
} // namespace harmonize
