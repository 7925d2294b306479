#include "AnimationWorld.h"

#include "harmonize/display/DisplaySettings.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/utils/MusicVolume.h"
#include "quern/graphics/DisplayMode.h"

#include "harmonize/input/InputBindings.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/systems/ControlsMenuInputHandler.h"
#include "harmonize/systems/MenuOptions.h"
#include "harmonize/utils/AppEventQueue.h"

#include "quern/containers/EventQueue.h"
#include "quern/input/InputBackEnd.h"
#include "quern/input/InputManager.h"
#include "quern/input/InputOrigin.h"
#include "quern/input/KeyCodes.h"
#include "quern/io/HomeFileSystem.h"
#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/FailingReadFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace harmonize;
using quern::f32;
using quern::i32;
using quern::u16;
using quern::u64;
using quern::u8;
using quern::input::InputEvent;
using quern::input::InputOrigin;

namespace {

constexpr u8 kKeyboard = 0;
constexpr u8 kMouse = 1;
constexpr u8 kPad = 2;
constexpr u64 kShowClip = 0x2001;
constexpr u64 kHideClip = 0x2002;

// A keyboard, a mouse and an Xbox 360 pad whose inputs name their origins as
// the SDL back end names them; events wait for the next poll.
class OriginBackEnd final : public quern::input::InputBackEnd {
public:
    void open(quern::input::InputBackEndStatus& status) override { status = {}; }
    void close() override { }
    void warpMouse(i32, i32) override { }
    void showCursor(bool) override { }
    bool setRelativeMouseMode(bool) override { return true; }
    void pollEvents(quern::containers::EventQueue& ring) override
    {
        for (const InputEvent& event : pending)
            std::memcpy(ring.push(event.type, sizeof event), &event, sizeof event);
        pending.clear();
    }
    i32 getDeviceCount() override { return 3; }
    void getDeviceInfo(u8 device, quern::input::InputDeviceInfo& info) override
    {
        info = {};
        info.kind = device == kKeyboard ? quern::input::kInputDeviceKeyboard
            : device == kMouse          ? quern::input::kInputDeviceMouse
                                        : quern::input::kInputDeviceGameController;
    }
    void rumble(u8, u16, quern::u32) override { }
    const char* getStatusText() override { return ""; }
    InputOrigin getInputOrigin(u8 device, u16 type, i32 code) override
    {
        if (device == kKeyboard)
            return quern::input::keyCodeToInputOrigin(code);
        if (device == kPad)
            return quern::input::getArchetypeInputOrigin(quern::input::kArchetypeXbox360, type, code);
        return InputOrigin::Unknown;
    }

    std::vector<InputEvent> pending;
};

// The options over an animated front-end world whose controls overlay has
// its show and hide clips, with the App's input manager, switcher and event
// queue, saving into a folder of its own.
class ControlsMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parseBindings(Settings::Input);
        switcher.bindContexts();
        switcher.pushState(kInputStateMenu);
        files.setDirectory(directory.path().c_str());
        files.setQuiet(true);
        AppContext& context = w.context;
        context.services.inputManager = &manager;
        context.services.inputSwitcher = &switcher;
        context.services.appEventQueue = &events.queue;
        context.services.userFiles = &files;
        w.clip(kShowClip, kClipSource)->name = "controlsOverlayShow";
        w.clip(kHideClip, kClipSource)->name = "controlsOverlayHide";
        overlay = w.addAnimated("overlay", { kShowClip, kHideClip }, false);
        w.scene.set(overlay, "MenuOptionRow", "optionType", { kOptionControlsOverlay });
        options = std::make_unique<MenuOptions>(context);
        options->buildItems();
        w.start();
        options->worldStarted(w.world());
        options->controls().bind(cooldown, w.world());
    }
    void TearDown() override
    {
        options.reset();
        Settings::resetToDefaults();
        parseBindings(Settings::Input);
    }

    void activate(i32 action, i32 type) { options->apply(w.world(), MenuOption { action, type }); }
    // What the menu does when its input cool-down ran out after a rebinding.
    void menuResumes()
    {
        if (switcher.topState() != kInputStateMenuWaiting)
            return;
        switcher.changeState(kInputStateMenuWaiting, switcher.stateAt(switcher.stackDepth() - 2));
        switcher.popState();
    }
    void rebind(i32 type)
    {
        menuResumes();
        activate(kOptionActionRebind, type);
        w.tick(); // the events arrive in a later tick
    }

    // One input event through the input manager, then a tick for the clips.
    void press(u16 type, i32 code, u8 device)
    {
        InputEvent event;
        event.type = type;
        event.code = code;
        event.device = device;
        backEnd.pending.push_back(event);
        backEnd.pollEvents(manager.getEventQueue());
        manager.update();
        w.tick();
    }
    void key(i32 code) { press(quern::input::KeyDown, code, kKeyboard); }

    bool overlayPlays(u64 clip) const { return w.animation->isPlaying(overlay, clip); }
    std::optional<i32> takeContextChange()
    {
        InputContextChangedEvent event {};
        if (events.queue.popByType(event, storedTypeOf(AppEventType::InputContextChanged)))
            return event.switcherState;
        return std::nullopt;
    }
    std::vector<i32> keyboardCodes() const
    {
        const InputSettings& i = Settings::Input;
        return { i.keyboardLeft, i.keyboardRight, i.keyboardUp, i.keyboardDown, i.keyboardJump, i.keyboardSuit };
    }

    static constexpr const char* kClipSource = "duration 1\nwrap loop\ntrack - m_LocalPosition.y\nkey 0 0\nkey 1 1\n";

    mutable harmonize::testing::AnimationWorld w;
    OriginBackEnd backEnd;
    quern::input::InputManager manager { &backEnd };
    InputSwitcher switcher;
    AppEventQueueStorage events;
    quern::testing::TemporaryDirectory directory;
    quern::io::HomeFileSystem files;
    std::unique_ptr<MenuOptions> options;
    EntityHandle overlay;
    f32 cooldown = 0.0f;
};

TEST_F(ControlsMenuTest, RebindingWaitsForAKeyWithTheMenuInputOff)
{
    rebind(kOptionLeft);
    ControlsMenuInputHandler& controls = options->controls();
    EXPECT_TRUE(controls.capturing());
    EXPECT_EQ(controls.capturedType(), kOptionLeft);
    EXPECT_EQ(manager.listenerCount(), 1u);
    EXPECT_EQ(switcher.stackDepth(), 3);
    EXPECT_EQ(switcher.stateAt(1), kInputStateMenu);
    EXPECT_EQ(switcher.topState(), kInputStateMenuWaiting);
    EXPECT_FALSE(switcher.context(kInputStateMenu).enabled);
    EXPECT_TRUE(switcher.context(kInputStateMenuWaiting).enabled);
    EXPECT_TRUE(overlayPlays(kShowClip));
}

TEST_F(ControlsMenuTest, BindingLeftToRightsKeyGivesRightTheOldLeftKey)
{
    rebind(kOptionLeft);
    key('d');
    EXPECT_EQ(keyboardCodes(), (std::vector<i32> { 'd', 'a', 'w', 's', ' ', 13 }));
    EXPECT_TRUE(bindingList(kBindingLeft).contains(InputOrigin::KeyboardD));
    EXPECT_FALSE(bindingList(kBindingRight).contains(InputOrigin::KeyboardD));
    EXPECT_NE(std::string(Settings::Input.left).find("KeyboardD"), std::string::npos);

    EXPECT_FALSE(options->controls().capturing());
    EXPECT_EQ(manager.listenerCount(), 0u);
    EXPECT_TRUE(overlayPlays(kHideClip));
    EXPECT_FLOAT_EQ(cooldown, ControlsMenuInputHandler::kInputCooldown);
    EXPECT_EQ(takeContextChange(), std::optional<i32>(kInputStateMenuWaiting));

    // The saved file holds the exchange.
    Settings::resetToDefaults();
    ASSERT_TRUE(Settings::load(files));
    EXPECT_EQ(Settings::Input.keyboardRight, 'a');
    EXPECT_EQ(Settings::Input.keyboardLeft, 'd');
}

// A settings file the game has not read yet (its read given up at the start
// answers, or its folder is put back, while the menu waits for the key) is
// read before the new key is put over the bindings: the save keeps the
// file's other settings and keys beside the exchange.
TEST_F(ControlsMenuTest, AKeyBoundAfterTheFileCountsAsNotReadKeepsTheFilesKeys)
{
    rebind(kOptionLeft);
    std::ofstream(directory.path() / "settings.ini") << "[Audio]\nMusicVolume = 30\n[Input]\nKeyboardJump = 44\n";
    Settings::countFileAsUnread();
    key('d');
    EXPECT_EQ(Settings::Input.keyboardJump, 44);

    Settings::resetToDefaults();
    ASSERT_TRUE(Settings::load(files));
    EXPECT_EQ(Settings::Input.keyboardLeft, 'd');
    EXPECT_EQ(Settings::Input.keyboardRight, 'a');
    EXPECT_EQ(Settings::Input.keyboardJump, 44);
    EXPECT_EQ(Settings::Audio.musicVolume, 30.0f);
}

// The binding lists a key is bound into are the ones the settings file gave
// once it is read late (its read given up at the start), by the binding
// itself or by a change before it (a window resized): the lists the game
// parsed at its start once went over the file's, and the save wrote the
// built-in Left over the player's.
TEST_F(ControlsMenuTest, AKeyBoundAfterALateReadKeepsTheFilesBindings)
{
    quern::graphics::DisplayMode window;
    window.width = 900;
    window.height = 500;
    struct Case {
        const char* what;
        std::function<void()> before;
    };
    const Case cases[] = {
        { "read as the key is bound", [] {} },
        { "read by a window resized before", [&] { storeWindowSettings(window, kWindowNormal, files); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings::resetToDefaults();
        parseBindings(Settings::Input);
        std::ofstream(directory.path() / "settings.ini") << "[Input]\nLeft = KeyboardJ\n";
        Settings::countFileAsUnread();
        c.before();
        rebind(kOptionUp);
        key('k');
        EXPECT_TRUE(bindingList(kBindingLeft).contains(InputOrigin::KeyboardJ));
        EXPECT_FALSE(bindingList(kBindingLeft).contains(InputOrigin::KeyboardA));
        EXPECT_TRUE(bindingList(kBindingUp).contains(InputOrigin::KeyboardK));
        Settings::resetToDefaults();
        ASSERT_TRUE(Settings::load(files));
        EXPECT_STREQ(Settings::Input.left, "KeyboardJ");
    }
}

// A key bound while the settings file is still unread (its read failed,
// and fails again as the key is bound) is bound over the lists the player was
// shown, the built-in ones. Once the file was read, the whole of the lists
// shown then went over the player's: the built-in Jump list and the new key
// brought back the two keys he had taken out of it, and the code exchange
// was lost (Left kept the code Jump took). What goes over the file is the
// binding itself, in turn with a restore of the defaults.
TEST_F(ControlsMenuTest, AKeyBoundWhileTheFileIsUnreadGoesOverThePlayersBindingsOnceItIsRead)
{
    struct Case {
        const char* what;
        bool restoreBefore;
        bool restoreAfter;
    };
    const Case cases[] = {
        { "bound", false, false },
        { "bound, then the defaults restored", false, true },
        { "the defaults restored, then bound", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings::resetToDefaults();
        parseBindings(Settings::Input);
        std::ofstream(directory.path() / "settings.ini")
            << "[Input]\nJump = KeyboardSpace\nLeft = KeyboardJ KeyboardK\nKeyboardLeft = 107\nKeyboardJump = 44\n";
        quern::testing::FailingReadFileSystem unread;
        unread.setDirectory(directory.path().c_str());
        unread.setQuiet(true);
        unread.failNext(quern::testing::FailingReadFileSystem::Fails::Read, 1000);
        w.context.services.userFiles = &unread;
        EXPECT_FALSE(Settings::load(unread));
        if (c.restoreBefore)
            options->controls().restoreDefaults();
        rebind(kOptionJump);
        key('k');
        EXPECT_TRUE(bindingList(kBindingJump).contains(InputOrigin::KeyboardK)) << "bound over what was shown";
        if (c.restoreAfter)
            options->controls().restoreDefaults();

        unread.failNext(quern::testing::FailingReadFileSystem::Fails::Read, 0);
        ASSERT_EQ(Settings::readIfUnread(unread), Settings::FileRead::Now);
        w.context.services.userFiles = &files;
        parseBindings(Settings::Input);
        if (c.restoreAfter) {
            EXPECT_EQ(std::memcmp(&Settings::Input, &Settings::kInputDefaults, sizeof Settings::kInputDefaults), 0);
            continue;
        }
        EXPECT_TRUE(bindingList(kBindingJump).contains(InputOrigin::KeyboardK));
        EXPECT_EQ(Settings::Input.keyboardJump, 'k');
        EXPECT_FALSE(bindingList(kBindingLeft).contains(InputOrigin::KeyboardK));
        if (c.restoreBefore) {
            EXPECT_TRUE(bindingList(kBindingJump).contains(InputOrigin::KeyboardShiftLeft));
            EXPECT_TRUE(bindingList(kBindingLeft).contains(InputOrigin::KeyboardA));
            EXPECT_EQ(Settings::Input.keyboardLeft, 'a');
            continue;
        }
        EXPECT_STREQ(Settings::Input.jump, "KeyboardSpace KeyboardK");
        EXPECT_STREQ(Settings::Input.left, "KeyboardJ");
        EXPECT_EQ(Settings::Input.keyboardLeft, 44) << "the code Jump had goes to the binding it took 'k' from";
        ASSERT_TRUE(Settings::save(files));
        Settings::resetToDefaults();
        ASSERT_TRUE(Settings::load(files));
        EXPECT_STREQ(Settings::Input.jump, "KeyboardSpace KeyboardK");
        EXPECT_STREQ(Settings::Input.left, "KeyboardJ");
    }
}

// A binding set by the player is his whatever it holds: one bound back to
// what the settings file gave stays when another file is read (its folder
// put back while the game ran), and the bindings he left are the new file's.
TEST_F(ControlsMenuTest, ABindingSetBackToTheFilesStaysThePlayersWhenAnotherFileIsRead)
{
    rebind(kOptionJump);
    key('j');
    rebind(kOptionJump);
    key(' ');
    const std::string jump = Settings::Input.jump;
    std::ofstream(directory.path() / "settings.ini")
        << "[Input]\nJump = KeyboardQ\nKeyboardJump = 44\nLeft = KeyboardZ\n";
    Settings::countFileAsUnread();
    ASSERT_EQ(Settings::readIfUnread(files), Settings::FileRead::Now);
    EXPECT_EQ(Settings::Input.jump, jump);
    EXPECT_EQ(Settings::Input.keyboardJump, ' ');
    EXPECT_STREQ(Settings::Input.left, "KeyboardZ");
}

TEST_F(ControlsMenuTest, AControllerButtonExchangesTheControllerCodes)
{
    rebind(kOptionJump);
    press(quern::input::ControllerButtonDown, 2, kPad); // Suit's button
    EXPECT_EQ(Settings::Input.controllerJump, 2);
    EXPECT_EQ(Settings::Input.controllerSuit, 0);
    EXPECT_EQ(Settings::Input.keyboardJump, ' ') << "the keyboard codes stay";
    EXPECT_FALSE(options->controls().capturing());
}

TEST_F(ControlsMenuTest, CancelKeepsEveryBindingAndHidesTheOverlay)
{
    struct Case {
        u16 type;
        i32 code;
        u8 device;
    };
    const Case cases[] = { { quern::input::KeyDown, quern::input::kKeyEscape, kKeyboard },
        { quern::input::ControllerButtonDown, 6, kPad } };
    const InputSettings before = Settings::Input;
    for (const Case& c : cases) {
        rebind(kOptionUp);
        press(c.type, c.code, c.device);
        EXPECT_FALSE(options->controls().capturing()) << c.code;
        EXPECT_EQ(manager.listenerCount(), 0u);
        EXPECT_TRUE(overlayPlays(kHideClip)) << c.code;
        EXPECT_FALSE(overlayPlays(kShowClip)) << c.code;
        EXPECT_EQ(std::memcmp(&Settings::Input, &before, sizeof before), 0);
        EXPECT_FALSE(takeContextChange().has_value());
    }
}

TEST_F(ControlsMenuTest, OtherDevicesAreIgnoredWhileCapturing)
{
    rebind(kOptionDown);
    press(quern::input::MouseButtonDown, 0, kMouse);
    press(quern::input::KeyUp, 'x', kKeyboard);
    press(quern::input::ControllerAxis, 0, kPad);
    EXPECT_TRUE(options->controls().capturing());
    EXPECT_EQ(manager.listenerCount(), 1u);
    EXPECT_EQ(Settings::Input.keyboardDown, 's');
    key('x');
    EXPECT_EQ(Settings::Input.keyboardDown, 'x');
}

TEST_F(ControlsMenuTest, AFullBindingKeepsListeningAndDropsTheExchange)
{
    Settings::Input.suit = Settings::internText("KeyboardB KeyboardC KeyboardE KeyboardF KeyboardG KeyboardH");
    parseBindings(Settings::Input);
    rebind(kOptionSuit);
    key(' ');
    EXPECT_TRUE(options->controls().capturing());
    EXPECT_EQ(Settings::Input.keyboardSuit, 13);
    EXPECT_EQ(Settings::Input.keyboardJump, ' ');
    EXPECT_FALSE(takeContextChange().has_value());
    key(quern::input::kKeyEscape);
    EXPECT_FALSE(options->controls().capturing());
}

TEST_F(ControlsMenuTest, AppliedBindingTextsOutliveTheEventThatMadeThem)
{
    rebind(kOptionJump);
    key('j');
    const char* jump = Settings::Input.jump;
    const std::string expected = "Xbox360ButtonA KeyboardSpace KeyboardShiftLeft KeyboardJ";
    ASSERT_STREQ(jump, expected.c_str());
    // Later rebindings make and drop texts of their own.
    for (i32 code : { 'k', 'l', 'm' }) {
        rebind(kOptionUp);
        key(code);
    }
    EXPECT_EQ(Settings::Input.jump, jump);
    EXPECT_EQ(std::string(jump), expected);
    EXPECT_EQ(Settings::internText(expected.c_str()), jump) << "the settings own the copy";
}

TEST_F(ControlsMenuTest, RestoringTheDefaultsSetsTheBuiltInCodesAndSaves)
{
    rebind(kOptionLeft);
    key('z');
    rebind(kOptionSuit);
    key('q');
    ASSERT_NE(keyboardCodes(), (std::vector<i32> { 97, 100, 119, 115, 32, 13 }));
    while (!events.queue.isEmpty())
        events.queue.drop();
    menuResumes();

    activate(kOptionActionDefaultControls, kOptionNone);
    EXPECT_EQ(keyboardCodes(), (std::vector<i32> { 97, 100, 119, 115, 32, 13 }));
    EXPECT_FALSE(bindingList(kBindingLeft).contains(InputOrigin::KeyboardZ));
    EXPECT_TRUE(bindingList(kBindingLeft).contains(InputOrigin::KeyboardA));
    EXPECT_EQ(takeContextChange(), std::optional<i32>(kInputStateMenu));

    // The file saved before held the rebound keys.
    Settings::resetToDefaults();
    ASSERT_TRUE(Settings::load(files));
    EXPECT_EQ(keyboardCodes(), (std::vector<i32> { 97, 100, 119, 115, 32, 13 }));
}

// Outside music silences the game's music while the player changes an option,
// binds a key, restores the default keys or resizes the window: each save
// keeps the player's music volume, and a step of the music row is the
// player's new volume, the one the music plays at when the outside music stops.
TEST_F(ControlsMenuTest, EverySaveWhileOutsideMusicPlaysKeepsThePlayersMusicVolume)
{
    MusicVolumeLatch outsideMusic;
    quern::graphics::DisplayMode window;
    window.width = 900;
    window.height = 500;
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* savedLine;
        f32 volumeAfter;
    };
    const Case cases[] = {
        { "effects row", [&] { activate(kOptionActionPrevious, kOptionEffects); }, "MusicVolume = 80\n", 80.0f },
        { "brightness row", [&] { activate(kOptionActionPrevious, kOptionBrightness); }, "MusicVolume = 80\n",
            80.0f },
        { "music row", [&] { activate(kOptionActionPrevious, kOptionMusic); }, "MusicVolume = 70\n", 70.0f },
        { "key bound", [&] { rebind(kOptionJump), key('j'); }, "MusicVolume = 80\n", 80.0f },
        { "default keys restored", [&] { activate(kOptionActionDefaultControls, kOptionNone); },
            "MusicVolume = 80\n", 80.0f },
        { "window resized", [&] { storeWindowSettings(window, kWindowNormal, files); },
            "MusicVolume = 80\n", 80.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        menuResumes();
        std::filesystem::remove(directory.path() / Settings::kFileName);
        Settings::Audio.musicVolume = 80.0f;
        options->buildItems();
        outsideMusic.onPlaybackChanged(true);

        c.change();
        std::ifstream in(directory.path() / Settings::kFileName);
        const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(saved.find(c.savedLine), std::string::npos) << saved;

        outsideMusic.onPlaybackChanged(false);
        EXPECT_EQ(Settings::Audio.musicVolume, c.volumeAfter);
    }
}

TEST(ControlsMenuBindings, OptionTypesMapToTheirBindingLists)
{
    const std::pair<i32, i32> cases[]
        = { { kOptionLeft, kBindingLeft }, { kOptionRight, kBindingRight }, { kOptionUp, kBindingUp },
              { kOptionDown, kBindingDown }, { kOptionJump, kBindingJump }, { kOptionSuit, kBindingSuit } };
    for (const auto& [type, list] : cases)
        EXPECT_EQ(bindingIndexOfOption(type), list) << type;
}

using ControlsMenuDeathTest = ControlsMenuTest;

TEST_F(ControlsMenuDeathTest, RebindingAnOptionThatIsNoBindingIsFatal)
{
    EXPECT_DEATH(rebind(kOptionControlsOverlay), "Unreachable code hit");
    EXPECT_DEATH(options->controls().startRebinding(kOptionMusic), "Unreachable code hit");
    EXPECT_DEATH(bindingIndexOfOption(0), "Unreachable code hit");
}

} // namespace
