/*
 * Checks which input origin, display name and glyph atlas the prompter gives for a control,
 * depending on the device the player last used. One fixture runs real SDL events through the back
 * end, the manager and the switcher, and hands each device change on to the prompter. The other
 * calls the prompter directly with scripted devices, which allows controller types SDL does not
 * report. Both start from the default bindings, which are process-wide, and from a level list that
 * has the prompt atlases. The last test covers the fixed-size list that the origins are returned
 * in.
 */
#include "harmonize/input/InputPrompter.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/input/InputBindings.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/levels/LevelList.h"
#include "modules/quern/sdl/SDL2TestSupport.h"
#include "quern/input/InputManager.h"
#include "quern/input/KeyCodes.h"
#include "quern/sdl/SDL2InputBackEnd.h"
#include "runtime/harmonize/levels/LevelListBytes.h"
#include "runtime/quern/input/ScriptedInputBackEnd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace harmonize {
namespace {

using namespace quern::input;

// The level list's seventh, eighth and ninth ids: the prompt atlases of
// "Wireless Controller" pads, of every other pad, and of Xbox One pads.
constexpr u64 kWirelessAtlas = 0x3401;
constexpr u64 kDefaultAtlas = 0x3c01;
constexpr u64 kXboxOneAtlas = 0x4401;

// Short names for the two mapping types, to keep the queries below on one line.
constexpr i32 kAction = ControlName::Action;
constexpr i32 kState = ControlName::State;

// The default key bindings in the switcher's contexts, and a level list with
// every prompt atlas.
void prepareGame(InputSwitcher& switcher, LevelList& list)
{
    // The order counts: the settings are reset, the binding lists are parsed from them, and
    // bindContexts then builds the switcher's contexts out of those lists. Contexts bound earlier
    // would still hold the previous test's bindings.
    Settings::resetToDefaults();
    parseBindings(Settings::Input);
    switcher.bindContexts();
    // The level list is parsed from an image built in memory, so no game data is needed.
    const test::LevelListImage image = test::writeLevelListImage(test::fullLevelListSpec());
    ASSERT_TRUE(list.parse(image.bytes.data(), image.bytes.size(), nullptr));
}

// Copies the used entries into a vector, which gtest can compare and print.
std::vector<InputOrigin> originsOf(const InputOriginList& list)
{
    std::vector<InputOrigin> origins;
    for (u64 i = 0; i < list.count; ++i)
        origins.push_back(list.at(i));
    return origins;
}

// The prompter of a game whose input runs through SDL, with SDL's virtual
// pads for controllers and pushed key events for the keyboard.
class InputPrompterSDL : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareGame(switcher, levelList);
        // SDL reads the video driver when it starts, so the variable has to be set before
        // initSDL2. The dummy driver needs no screen.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        quern::sdl::initSDL2(quern::sdl::kInputSubsystems);
        backEnd = std::make_unique<quern::sdl::SDL2InputBackEnd>(nullptr);
        InputBackEndStatus status;
        backEnd->open(status);
        // Nothing after this works on a back end that failed to open, so the set-up stops here.
        ASSERT_EQ(status.code, 0);
        manager = std::make_unique<InputManager>(backEnd.get());
        switcher.attach(*manager);
        // Throws away a change noted while attaching, so that the next one reported comes from the
        // test's own input.
        switcher.takeDeviceChanged();
    }
    void TearDown() override
    {
        // Taken down in the reverse order of the set-up: the switcher leaves the manager while it
        // still exists, the manager goes before the back end it was given, and SDL is shut down
        // after both.
        switcher.detach(*manager);
        manager.reset();
        backEnd.reset();
        quern::sdl::shutdownSDL();
        unsetenv("SDL_VIDEODRIVER");
        Settings::resetToDefaults();
    }

    // Frames until the switcher saw the player move to another device, which
    // the App passes on to the prompter; false after a second without.
    bool deliverDeviceChange()
    {
        // One round is one frame: events are polled into the queue, the manager hands them out,
        // and then the switcher is asked. 50 rounds of 20 milliseconds make the second of waiting.
        for (int attempt = 0; attempt < 50; ++attempt) {
            backEnd->pollEvents(manager->getEventQueue());
            manager->update();
            // Taking the change also clears it, so each one reaches the prompter once.
            if (switcher.takeDeviceChanged()) {
                prompter.onInputDeviceChanged(switcher.lastDevice(), *manager);
                return true;
            }
            quern::test::sdlSymbol<void (*)(Uint32)>("SDL_Delay")(20);
        }
        return false;
    }
    void pressKey(SDL_Scancode scancode)
    {
        // The event only enters SDL's queue here. Nothing changes until deliverDeviceChange polls
        // it, so each call needs that to follow.
        SDL_Event event {};
        event.type = SDL_KEYDOWN;
        event.key.state = SDL_PRESSED;
        event.key.keysym.scancode = scancode;
        ASSERT_EQ(quern::test::sdlSymbol<int (*)(SDL_Event*)>("SDL_PushEvent")(&event), 1);
    }
    // Attaches a pad SDL opens as a game controller and presses its A button;
    // the pad's device number.
    u8 useNewPad(const char* name)
    {
        pads.attachController(name);
        // The poll is what opens the new pad and gives it a slot. It must come before the slot is
        // looked up, and the newest pad is expected in the last slot.
        backEnd->pollEvents(manager->getEventQueue());
        manager->update();
        const u64 slot = backEnd->slotCount() - 1;
        // Connecting a pad does not move the prompts; using it does. The button press is what
        // makes the switcher report the change.
        quern::test::VirtualPads::setButton(backEnd->slot(slot).joystick, SDL_CONTROLLER_BUTTON_A, true);
        EXPECT_TRUE(deliverDeviceChange()) << name;
        return backEnd->slot(slot).device;
    }
    // Asks the prompter for one control and returns its origins. The state defaults to the game's,
    // where most of the queries are made.
    std::vector<InputOrigin> bindings(i32 kind, i32 value, i32 state = kInputStateGame)
    {
        InputOriginList list;
        prompter.getBindings({ kind, value, state }, list);
        return originsOf(list);
    }

    LevelList levelList;
    InputSwitcher switcher;
    // Built after the level list and the switcher, which it is given.
    InputPrompter prompter { levelList, switcher };
    std::unique_ptr<quern::sdl::SDL2InputBackEnd> backEnd;
    std::unique_ptr<InputManager> manager;
    quern::test::VirtualPads pads;
};

TEST_F(InputPrompterSDL, BeforeAnyDeviceThePromptsShowTheGenericControllerGlyphs)
{
    // No device has been used yet, but the prompter already counts as showing a controller.
    // atlasId stays 0 because none was chosen, and promptAtlasId answers with the default atlas in
    // its place.
    EXPECT_EQ(prompter.activeDevice(), InputPrompter::kNoDevice);
    EXPECT_EQ(prompter.deviceKind(), kInputDeviceGameController);
    EXPECT_EQ(prompter.promptState(), kInputStateGame);
    EXPECT_EQ(prompter.atlasId(), 0u);
    EXPECT_EQ(prompter.promptAtlasId(), kDefaultAtlas);
    // The suit list starts with the pad's X button, before the Tab key.
    EXPECT_EQ(bindings(kAction, kActionHarmonize), std::vector<InputOrigin> { InputOrigin::Xbox360ButtonX });
    EXPECT_EQ(bindings(kState, kHeldJump), std::vector<InputOrigin> { InputOrigin::Xbox360ButtonA });
    EXPECT_STREQ(prompter.getBindingName({ kAction, kActionHarmonize, kInputStateGame }), "X");
}

TEST_F(InputPrompterSDL, AKeyPressSwitchesPromptsToTheBoundKeys)
{
    // Which key is pressed does not matter here; it only makes the keyboard the last used device.
    pressKey(SDL_SCANCODE_H);
    ASSERT_TRUE(deliverDeviceChange());
    EXPECT_EQ(prompter.activeDevice(), 0);
    EXPECT_EQ(prompter.deviceKind(), kInputDeviceKeyboard);
    // A prompt takes one origin from the list, the one fitting the device. The suit list has three
    // controller origins before Tab, and the keyboard passes over them.
    EXPECT_EQ(bindings(kAction, kActionHarmonize), std::vector<InputOrigin> { InputOrigin::KeyboardTab });
    EXPECT_EQ(bindings(kState, kHeldJump), std::vector<InputOrigin> { InputOrigin::KeyboardSpace });
    EXPECT_EQ(bindings(kAction, kActionSelect, kInputStateMenu), std::vector<InputOrigin> { InputOrigin::KeyboardReturn });
    EXPECT_STREQ(prompter.getBindingName({ kAction, kActionHarmonize, kInputStateGame }), "Tab");
    EXPECT_STREQ(prompter.getBindingName({ kState, kHeldJump, kInputStateGame }), "Space");
    // The cursor keys have no display name: the held state names itself.
    EXPECT_STREQ(prompter.getBindingName({ kState, kHeldUp, kInputStateGame }), "Up");
    // A keyboard has no glyph atlas of its own: the last one stays.
    EXPECT_EQ(prompter.atlasId(), 0u);
}

TEST_F(InputPrompterSDL, APadChoosesTheAtlasOfItsControllerType)
{
    struct Case {
        const char* name;
        u64 atlas;
        InputOrigin suit; // Unknown: the back end has no glyph names for the type
        const char* suitName;
    };
    // The first type appears twice with another in between, which shows that the atlas is chosen
    // anew for every pad and is not kept from the first. Where no origin is known, the list is
    // empty but the button still has its name.
    const Case cases[] = {
        { "Wireless Controller", kWirelessAtlas, InputOrigin::Unknown, "X" },
        { "Quern test pad", kDefaultAtlas, InputOrigin::Xbox360ButtonX, "X" },
        { "Wireless Controller", kWirelessAtlas, InputOrigin::Unknown, "X" },
        { "Xbox 360 Wired Controller", kDefaultAtlas, InputOrigin::Xbox360ButtonX, "X" },
    };
    for (const Case& c : cases) {
        const u8 device = useNewPad(c.name);
        EXPECT_EQ(prompter.activeDevice(), device) << c.name;
        EXPECT_EQ(prompter.deviceKind(), kInputDeviceGameController) << c.name;
        EXPECT_EQ(prompter.promptAtlasId(), c.atlas) << c.name;
        // Unknown stands for an empty list here, not for a list containing Unknown.
        const std::vector<InputOrigin> expected
            = c.suit == InputOrigin::Unknown ? std::vector<InputOrigin> {} : std::vector<InputOrigin> { c.suit };
        EXPECT_EQ(bindings(kAction, kActionHarmonize), expected) << c.name;
        EXPECT_STREQ(prompter.getBindingName({ kAction, kActionHarmonize, kInputStateGame }), c.suitName) << c.name;
    }
}

TEST_F(InputPrompterSDL, NoDeviceOnlyTakesTheManager)
{
    // A pad is used first, so there is a device, a kind and an atlas that the call with no device
    // could wrongly overwrite.
    useNewPad("Wireless Controller");
    const u8 device = prompter.activeDevice();
    prompter.onInputDeviceChanged(InputPrompter::kNoDevice, *manager);
    EXPECT_EQ(prompter.activeDevice(), device);
    EXPECT_EQ(prompter.deviceKind(), kInputDeviceGameController);
    EXPECT_EQ(prompter.promptAtlasId(), kWirelessAtlas);
}

TEST_F(InputPrompterSDL, WithoutAControllerThePromptsStartOnTheKeyboard)
{
    // With no controller connected the starting device is 0, the keyboard. It is passed to the
    // prompter by hand, as no key has been pressed that would report it.
    const u8 device = startingPromptDevice(*manager);
    ASSERT_EQ(device, 0);
    prompter.onInputDeviceChanged(device, *manager);
    EXPECT_EQ(prompter.deviceKind(), kInputDeviceKeyboard);
    EXPECT_EQ(bindings(kState, kHeldJump), std::vector<InputOrigin> { InputOrigin::KeyboardSpace });
    EXPECT_STREQ(prompter.getBindingName({ kState, kHeldJump, kInputStateGame }), "Space");

    // A controller connected at the start is the one prompts begin with.
    pads.attachController("Quern test pad");
    backEnd->pollEvents(manager->getEventQueue());
    manager->update();
    // The pad was only connected, no button pressed, and it is still preferred over the keyboard
    // as the starting device.
    const u8 pad = backEnd->slot(backEnd->slotCount() - 1).device;
    EXPECT_EQ(startingPromptDevice(*manager), pad);
}

// The controls menu writes the key it took into the settings and adds it to
// the binding, whose list keeps the older keys: the prompt names the new one.
TEST_F(InputPrompterSDL, ARebindingIsTheKeyThePromptNames)
{
    // Prompts for the keyboard are wanted without an event, so its device number is given
    // directly.
    prompter.onInputDeviceChanged(0, *manager);
    ASSERT_STREQ(prompter.getBindingName({ kState, kHeldJump, kInputStateGame }), "Space");
    // Both steps are needed. The list now ends in J with Space still before it, so its order alone
    // would give Space; the key in the settings is what singles out J. bindContexts then brings
    // the contexts up to date.
    Settings::Input.keyboardJump = 'j';
    ASSERT_TRUE(assignKey(kBindingJump, InputOrigin::KeyboardJ));
    switcher.bindContexts();
    EXPECT_EQ(prompter.promptName({ kState, kHeldJump, kInputStateGame }), "J");
    EXPECT_EQ(bindings(kState, kHeldJump), std::vector<InputOrigin> { InputOrigin::KeyboardJ });
    // The defaults again: the first key of the list, as before.
    Settings::Input.keyboardJump = InputSettings {}.keyboardJump;
    // Parsing again drops J from the shared list, which resetting the setting alone would not do.
    parseBindings(Settings::Input);
    switcher.bindContexts();
    EXPECT_STREQ(prompter.getBindingName({ kState, kHeldJump, kInputStateGame }), "Space");
}

// Controller types the SDL back end never reports, from a scripted back end.
class InputPrompterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareGame(switcher, levelList);
        // Device 0 keeps its default kind and serves as the keyboard, 1 is the mouse and 2 the
        // controller whose type the tests change.
        backEnd.devices.resize(3);
        backEnd.devices[1].kind = kInputDeviceMouse;
        backEnd.devices[2].kind = kInputDeviceGameController;
    }
    void TearDown() override { Settings::resetToDefaults(); }

    // Gives device 2 a controller type and reports it as the device in use. The change has to be
    // reported every time, because the prompter picks its atlas in that call and not when it is
    // asked for the id.
    void usePad(i32 archetype, bool hasMapping = true)
    {
        backEnd.devices[2].hasMapping = hasMapping;
        backEnd.devices[2].mapping.archetype = archetype;
        prompter.onInputDeviceChanged(2, manager);
    }
    std::vector<InputOrigin> bindings(i32 kind, i32 value, i32 state)
    {
        InputOriginList list;
        list.count = 3; // whatever was there before goes
        // getBindings replaces the contents and does not append: with the stale count of 3 left in
        // place, the results would start with three foreign entries.
        prompter.getBindings({ kind, value, state }, list);
        return originsOf(list);
    }

    quern::testing::ScriptedInputBackEnd backEnd;
    InputManager manager { &backEnd };
    LevelList levelList;
    InputSwitcher switcher;
    InputPrompter prompter { levelList, switcher };
};

TEST_F(InputPrompterTest, ControllerTypeTable)
{
    struct Step {
        i32 archetype;
        bool hasMapping;
        u64 atlas; // after the step
    };
    // Types without an atlas of their own keep the last one.
    const Step steps[] = {
        { kArchetypeXboxOne, true, kXboxOneAtlas },
        { 5, true, kXboxOneAtlas },
        { kArchetypeWirelessB, true, kWirelessAtlas },
        { -1, true, kWirelessAtlas },
        { kArchetypeWirelessA, true, kDefaultAtlas },
        { kArchetypeWirelessB, true, kWirelessAtlas },
        { kArchetypeXboxOne, false, kDefaultAtlas },
        { kArchetypeXboxOne, true, kXboxOneAtlas },
        { kArchetypeXbox360, true, kDefaultAtlas },
    };
    // The same prompter runs through all the steps, so their order matters. Type 5 follows Xbox
    // One and keeps that atlas, and -1 keeps the wireless one. A pad without a mapping gets the
    // default atlas whatever its type says, so the seventh step leaves the Xbox One type without
    // effect.
    for (const Step& step : steps) {
        usePad(step.archetype, step.hasMapping);
        EXPECT_EQ(prompter.promptAtlasId(), step.atlas) << step.archetype << " " << step.hasMapping;
    }
}

TEST_F(InputPrompterTest, XboxOneAtlasOutlivesNoDeviceAndAMouse)
{
    // Start from an atlas other than the default; otherwise a fallback to the default would look
    // the same as keeping the last one.
    usePad(kArchetypeXboxOne);
    prompter.onInputDeviceChanged(InputPrompter::kNoDevice, manager);
    EXPECT_EQ(prompter.promptAtlasId(), kXboxOneAtlas);
    // A mouse changes the device kind but has no glyphs of its own, so the controller's atlas is
    // kept for later.
    prompter.onInputDeviceChanged(1, manager);
    EXPECT_EQ(prompter.deviceKind(), kInputDeviceMouse);
    EXPECT_EQ(prompter.promptAtlasId(), kXboxOneAtlas);
}

TEST_F(InputPrompterTest, WithoutPromptAtlasesInTheLevelListTheIdIsZero)
{
    // This list was never parsed and has no ids. The answer is 0 both before a device is known and
    // after a controller was chosen, so callers have to expect 0.
    LevelList empty;
    InputPrompter bare { empty, switcher };
    EXPECT_EQ(bare.promptAtlasId(), 0u);
    bare.onInputDeviceChanged(2, manager);
    EXPECT_EQ(bare.promptAtlasId(), 0u);
}

TEST_F(InputPrompterTest, BindingsOfUnnamedOrUnboundControls)
{
    // The keyboard is the device for all the cases.
    prompter.onInputDeviceChanged(0, manager);
    struct Case {
        i32 kind;
        i32 value;
        i32 state;
        const char* name;
    };
    // Each of these has no origin to show, so the name falls back to that of the control. Without
    // a usable type it is "unknown", and an action number outside the known ones gets a marker
    // text. Up has bindings in the game but none in the cutscene state, so there it is named like
    // an unbound control.
    const Case cases[] = {
        { ControlName::None, kActionHarmonize, kInputStateGame, "unknown" },
        { 3, kActionHarmonize, kInputStateGame, "unknown" },
        // Bound only to "every key", which names no key.
        { kAction, kActionAnyKey, kInputStateGame, "AnyKey" },
        { kAction, kActionLeaderboardsTop, kInputStateGame, "LeaderboardsTop" },
        { kAction, 40, kInputStateGame, "<Invalid InputAction>" },
        { kState, kHeldUp, kInputStateCutscene, "Up" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bindings(c.kind, c.value, c.state), std::vector<InputOrigin> {}) << c.name;
        EXPECT_STREQ(prompter.getBindingName({ c.kind, c.value, c.state }), c.name);
    }
}

TEST_F(InputPrompterTest, TheControlsFormListsTheConfiguredBindings)
{
    using O = InputOrigin;
    const std::vector<O> up { O::Xbox360DPadUp, O::Xbox360LeftStickUp, O::KeyboardCursorUp, O::KeyboardW };
    const std::vector<O> suit { O::Xbox360ButtonX, O::Xbox360LeftBumper, O::Xbox360RightBumper, O::KeyboardTab,
        O::KeyboardReturn };
    // These states do not select a switcher context. The query returns the whole configured list,
    // controller origins and keys together, whichever device is in use.
    for (const i32 state : { -1, 7, 1000 }) {
        EXPECT_EQ(bindings(kState, kHeldUp, state), up) << state;
        EXPECT_EQ(bindings(kAction, kActionHarmonize, state), suit) << state;
    }
    EXPECT_EQ(parseControlName("controls.suit", kInputStateGame).switcherState, -1);

    // A list the controls menu emptied lists nothing and is named by its control.
    ASSERT_TRUE(assignKey(kBindingLeft, O::Xbox360ButtonA));
    // An origin belongs to one list, so handing each of jump's three defaults to another control
    // empties jump. The next test's set-up parses the defaults back in.
    ASSERT_TRUE(assignKey(kBindingRight, O::KeyboardSpace));
    ASSERT_TRUE(assignKey(kBindingUp, O::KeyboardShiftLeft));
    EXPECT_EQ(bindingList(kBindingJump).count, 0u);
    EXPECT_EQ(bindings(kState, kHeldJump, -1), std::vector<O> {});
    EXPECT_STREQ(prompter.getBindingName({ kState, kHeldJump, -1 }), "Jump");
}

TEST_F(InputPrompterTest, OtherControlsOfTheControlsFormAreFatal)
{
    InputOriginList list;
    // For these states only controls with a configurable list have an answer. Others stop the
    // program, so a caller must not ask for them. EXPECT_DEATH runs the call in a child process,
    // which leaves this one able to go on to the next query.
    for (const ControlName& query : { ControlName { kAction, kActionSkip, -1 }, ControlName { kState, 5, 7 },
             ControlName { ControlName::None, 0, -1 } })
        EXPECT_DEATH(prompter.getBindings(query, list), "Unreachable code hit") << query.kind << " " << query.value;
}

TEST_F(InputPrompterTest, MappingTypesBeyondTheListAreFatal)
{
    InputOriginList list;
    // One value below the range and one above it. Type 3 is still accepted and named "unknown" in
    // the table of unbound controls, so 4 is the first one refused. Both methods check this for
    // themselves.
    for (const i32 kind : { -1, 4 }) {
        EXPECT_DEATH(prompter.getBindings({ kind, 0, kInputStateGame }, list),
            "Invalid enum value for type InputMappingType");
        EXPECT_DEATH(prompter.getBindingName({ kind, 0, kInputStateGame }),
            "Invalid enum value for type InputMappingType");
    }
}

// append returns the place where the new entries begin, so a caller can pass null and fill the
// reserved room itself. The list holds six origins and going past that is fatal, not cut short.
TEST(InputOriginList, AppendCopiesOrReservesAndNeverOverflows)
{
    InputOriginList list;
    const i32 two[] = { 7, 9 };
    EXPECT_EQ(list.append(two, 2), list.origins);
    // Two entries are in, so three reserved ones start at index 2 and bring the count to 5. The
    // entries before them are untouched.
    i32* reserved = list.append(nullptr, 3);
    EXPECT_EQ(reserved, list.origins + 2);
    EXPECT_EQ(list.count, 5u);
    EXPECT_EQ(list.origins[1], 9);
    EXPECT_EQ(reserved[0], 0);
    // Appending nothing is allowed and returns the end of the list, leaving the count at 5. The
    // next append fills the sixth and last place.
    EXPECT_EQ(list.append(two, 0), list.origins + 5);
    list.append(two, 1);
    EXPECT_EQ(list.count, 6u);
    EXPECT_DEATH(list.append(nullptr, 1), "Input origin list is full");
    // Emptying the list is done by setting the count. A single request for seven then fails even
    // though nothing is stored, because the limit applies to the sum and not only to a full list.
    list.count = 0;
    EXPECT_DEATH(list.append(nullptr, 7), "Input origin list is full");
}

} // namespace
} // namespace harmonize
