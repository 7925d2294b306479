/*
 * Keeps one input context per switcher state, holding the keys and controller buttons bound to its
 * actions and held states, and a stack of states whose top decides which context is enabled.
 * Bindings are made at construction, and the ones that follow the player's settings are rebuilt
 * once the settings have been read again. After the contexts are handed to the input manager, a
 * state change only flips enabled flags. The same object listens to the manager's events to note
 * the keyboard or controller used last. Pushes, pops and device changes raise flags here.
 */
#include "harmonize/input/InputSwitcher.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/input/InputBindings.h"
#include "quern/debug/Log.h"
#include "quern/input/GameControllerMapping.h"
#include "quern/input/InputManager.h"
#include "quern/input/KeyCodes.h"

#include <ostream>

namespace harmonize {
namespace {

using namespace quern::input;

// Given as the code of a binding that should match whatever key or button goes down.
constexpr i32 kAny = -1;

// These numbers are passed as the codes of ControllerButtonDown bindings, so renumbering one moves
// its fixed bindings to another button.
enum Button : i32 {
    kA = 0,
    kB = 1,
    kX = 2,
    kY = 3,
    kLeftBumper = 4,
    kRightBumper = 5,
    kBack = 6,
    kStart = 7,
    kDPadUp = 10,
    kDPadDown = 11,
    kDPadLeft = 12,
    kDPadRight = 13,
};

// Binds each origin of a list that names a key or a controller button; stick
// directions name neither and are read from the stick axes instead.
template <class Bind>
void bindOrigins(const InputOriginList& list, Bind&& bind)
{
    for (u64 i = 0; i < list.count; ++i) {
        const InputOrigin origin = list.at(i);
        // The two tests differ because 0 means no key while button 0 is a real one: an origin
        // giving key 0 and button 0 is bound as A, and one giving key 0 and a negative button is
        // skipped.
        if (const i32 key = inputOriginToKeyCode(origin); key != 0)
            bind(KeyDown, key);
        else if (const i32 button = inputOriginToControllerButton(origin); button >= 0)
            bind(ControllerButtonDown, button);
    }
}

} // namespace

// Clears the pointer m_self refers to, so that code reading through it later finds null rather
// than a destroyed switcher.
InputSwitcher::~InputSwitcher() { *m_self = nullptr; }

InputSwitcher::InputSwitcher()
{
    bindDebugCamera();
    bindContexts();
    bindMenu();
    bindLoadingScreen();
    bindLeaderboards();
    // Each context is bound by now whether enabled or not; later switches rely on that and touch
    // only this flag.
    for (i32 state = 0; state < kInputSwitcherStateCount; ++state)
        m_contexts[state].enabled = state == kInputStateGame;
}

// Holds just the contexts built from configurable controls. Both clear themselves first, so this
// may run repeatedly; the other bind methods only append and are meant for the single call in the
// constructor.
void InputSwitcher::bindContexts()
{
    bindGame();
    bindCutscene();
}

// Returns true when the controls were bound anew, false when the bindings in use already come from
// the latest settings read.
bool InputSwitcher::followSettingsReads()
{
    if (bindingsParsedAtRead() == Settings::readCount())
        return false;
    // Parsing has to come first, since bindGame takes its keys from the parsed lists; the other
    // way round it would bind the previous settings again.
    parseBindings(Settings::Input);
    bindContexts();
    return true;
}

void InputSwitcher::bindDebugCamera()
{
    InputContext& c = m_contexts[kInputStateDebugCamera];
    // States 0 to 3 move forward, back, left and right; state 4 runs faster.
    c.bindState(0, KeyDown, 'w').bindState(1, KeyDown, 's');
    c.bindState(2, KeyDown, 'a').bindState(3, KeyDown, 'd');
    // Two inputs feed the same held state, so either the key or the mouse button makes the camera
    // run.
    c.bindState(4, KeyDown, kKeyLeftShift).bindState(4, MouseButtonDown, 2);
    c.bindMouseAxis(0, 0, true).bindMouseAxis(1, 1, true);
}

void InputSwitcher::bindGame()
{
    InputContext& c = m_contexts[kInputStateGame];
    // Without this a rebind would add the new keys beside the old ones, and a key the player had
    // replaced would go on working.
    c.clearBindings();
    c.name = "Game";
    c.bindAction(kActionPause, KeyDown, kKeyEscape);
    c.bindAction(kActionLeaderboardsOpen, KeyDown, kKeyBackspace);
    c.bindControllerAxis(1, 0).bindControllerAxis(2, 1);
    c.bindAction(kActionPause, ControllerButtonDown, kStart);
    c.bindAction(kActionAnyKey, KeyDown, kAny).bindAction(kActionAnyKey, ControllerButtonDown, kAny);
    // The suit is bound as an action, jump and the moves below as held states that last while the
    // input is down.
    bindOrigins(bindingList(kBindingSuit), [&](u16 type, i32 code) { c.bindAction(kActionHarmonize, type, code); });
    bindOrigins(bindingList(kBindingJump), [&](u16 type, i32 code) { c.bindState(kHeldJump, type, code); });
    constexpr std::pair<i32, i32> kMoves[]
        = { { kBindingLeft, kHeldLeft }, { kBindingRight, kHeldRight }, { kBindingUp, kHeldUp },
              { kBindingDown, kHeldDown } };
    // One list may hold several origins, and each becomes its own binding to the same state: two
    // keys and a stick direction give two bindState calls.
    for (const std::pair<i32, i32>& move : kMoves) {
        const i32 state = move.second;
        bindOrigins(bindingList(move.first), [&](u16 type, i32 code) { c.bindState(state, type, code); });
    }
}

void InputSwitcher::bindCutscene()
{
    const InputSettings& input = Settings::Input;
    InputContext& c = m_contexts[kInputStateCutscene];
    c.clearBindings();
    c.name = "Cutscene";
    c.bindAction(kActionPause, KeyDown, kKeyEscape);
    c.bindAction(kActionProceedCutscene, KeyDown, kKeySpace);
    // The configured key comes on top of the fixed one, so Space still proceeds after jump has
    // been moved to another key.
    c.bindAction(kActionProceedCutscene, KeyDown, input.keyboardJump);
    c.bindAction(kActionRepeatLevel, KeyDown, kKeyBackspace);
    c.bindAction(kActionProceedCutscene, ControllerButtonDown, kA);
    c.bindAction(kActionProceedCutscene, ControllerButtonDown, input.controllerJump);
    c.bindAction(kActionRepeatLevel, ControllerButtonDown, kBack);
    c.bindAction(kActionPause, ControllerButtonDown, kStart);
    c.bindAction(kActionSkip, KeyDown, kKeyTab).bindAction(kActionSkip, ControllerButtonDown, kB);
    // Tab is bound to skip as well, just above, so in a cutscene it stands for both actions.
    c.bindAction(kActionHarmonize, KeyDown, kKeyTab);
    c.bindAction(kActionHarmonize, KeyDown, input.keyboardSuit);
    c.bindAction(kActionHarmonize, ControllerButtonDown, input.controllerSuit);
    c.bindAction(kActionAnyKey, KeyDown, kAny).bindAction(kActionAnyKey, ControllerButtonDown, kAny);
}

void InputSwitcher::bindMenu()
{
    InputContext& c = m_contexts[kInputStateMenu];
    c.name = "Menu";
    // This table and the four after it are read with one index, so their order must match: index 0
    // is up in each, pairing kActionUp with kHeldUp, kKeyUp, 'w' and kDPadUp.
    constexpr i32 kDirections[] = { kActionUp, kActionDown, kActionLeft, kActionRight };
    constexpr i32 kHeld[] = { kHeldUp, kHeldDown, kHeldLeft, kHeldRight };
    constexpr i32 kCursorKeys[] = { kKeyUp, kKeyDown, kKeyLeft, kKeyRight };
    constexpr i32 kLetterKeys[] = { 'w', 's', 'a', 'd' };
    constexpr i32 kPad[] = { kDPadUp, kDPadDown, kDPadLeft, kDPadRight };
    for (i32 i = 0; i < 4; ++i)
        c.bindAction(kDirections[i], KeyDown, kCursorKeys[i]);
    for (i32 i = 0; i < 4; ++i)
        c.bindAction(kDirections[i], KeyDown, kLetterKeys[i]);
    // The direction keys are bound a second time as held states, so the menu can see both the
    // press and how long it lasts.
    for (i32 i = 0; i < 4; ++i)
        c.bindState(kHeld[i], KeyDown, kCursorKeys[i]);
    for (i32 i = 0; i < 4; ++i)
        c.bindState(kHeld[i], KeyDown, kLetterKeys[i]);
    c.bindAction(kActionSelect, KeyDown, kKeyReturn).bindAction(kActionSelect, KeyDown, kKeySpace);
    c.bindAction(kActionBack, KeyDown, kKeyBackspace);
    c.bindAction(kActionPause, KeyDown, kKeyEscape);
    for (const i32 key : { 'l', 'y', 'z' })
        c.bindAction(kActionLeaderboardsOpen, KeyDown, key);
    for (i32 i = 0; i < 4; ++i)
        c.bindAction(kDirections[i], ControllerButtonDown, kPad[i]);
    for (i32 i = 0; i < 4; ++i)
        c.bindState(kHeld[i], ControllerButtonDown, kPad[i]);
    c.bindControllerAxis(1, 0).bindControllerAxis(2, 1);
    c.bindAction(kActionBack, ControllerButtonDown, kB);
    c.bindAction(kActionPause, ControllerButtonDown, kStart);
    c.bindAction(kActionSelect, ControllerButtonDown, kA);
    c.bindAction(kActionLeaderboardsOpen, ControllerButtonDown, kY);
    c.bindAction(kActionCancel, ControllerButtonDown, kBack);
    // Escape already means pause in this context; code handling menu actions has to expect both
    // from this key.
    c.bindAction(kActionCancel, KeyDown, kKeyEscape);
    c.bindAction(kActionAnyKey, KeyDown, kAny).bindAction(kActionAnyKey, ControllerButtonDown, kAny);
}

void InputSwitcher::bindLoadingScreen()
{
    InputContext& c = m_contexts[kInputStateLoadingScreen];
    // Space and A fall under these catch-all bindings too, besides their own proceed bindings
    // below.
    c.bindAction(kActionSkip, KeyDown, kAny).bindAction(kActionSkip, ControllerButtonDown, kAny);
    c.bindAction(kActionProceedCutscene, KeyDown, kKeySpace);
    c.bindAction(kActionProceedCutscene, ControllerButtonDown, kA);
}

void InputSwitcher::bindLeaderboards()
{
    InputContext& c = m_contexts[kInputStateLeaderboards];
    c.name = "Leaderboards";
    c.bindAction(kActionBack, KeyDown, kKeyEscape).bindAction(kActionBack, KeyDown, kKeyBackspace);
    // The paging keys, like the bumpers below, share the actions of the single-step directions, so
    // a handler can't tell them apart by action.
    c.bindAction(kActionUp, KeyDown, kKeyUp).bindAction(kActionUp, KeyDown, kKeyPageUp);
    c.bindAction(kActionDown, KeyDown, kKeyDown).bindAction(kActionDown, KeyDown, kKeyPageDown);
    c.bindAction(kActionLeaderboardsSwitch, KeyDown, kKeySpace);
    c.bindAction(kActionLeaderboardsTop, KeyDown, kKeyHome);
    c.bindAction(kActionBack, ControllerButtonDown, kB).bindAction(kActionBack, ControllerButtonDown, kBack);
    c.bindAction(kActionUp, ControllerButtonDown, kDPadUp).bindAction(kActionUp, ControllerButtonDown, kLeftBumper);
    c.bindAction(kActionDown, ControllerButtonDown, kDPadDown);
    c.bindAction(kActionDown, ControllerButtonDown, kRightBumper);
    c.bindAction(kActionLeaderboardsSwitch, ControllerButtonDown, kX);
    c.bindAction(kActionLeaderboardsTop, ControllerButtonDown, kY);
}

void InputSwitcher::attach(InputManager& manager)
{
    manager.addListener(this);
    for (InputContext& context : m_contexts) {
        // Resetting before the context is added keeps a key held at an earlier detach from still
        // counting as down.
        context.clearFrameState();
        context.resetHeldStates();
        // The manager is given the addresses of members, and the destructor does not take them
        // back, so detach must run while this object still exists.
        manager.addContext(&context);
    }
}

void InputSwitcher::detach(InputManager& manager)
{
    for (InputContext& context : m_contexts)
        manager.removeContext(&context);
    manager.removeListener(this);
}

void InputSwitcher::changeState(i32 from, i32 to)
{
    QUERN_LOG(3) << "Input state changing from " << inputSwitcherStateName(from) << " to "
                 << inputSwitcherStateName(to) << std::endl;
    // Disabling comes first so that a change from a state to itself leaves its context enabled.
    // The stack is left to the caller.
    m_contexts[from].enabled = false;
    m_contexts[to].enabled = true;
    m_contextChanged = true;
}

bool InputSwitcher::pushState(i32 state)
{
    // The callers pop only their own state, so a refused push is never popped.
    if (m_top + 1 >= kStackSize) {
        QUERN_LOG(2) << "Input state stack is full: " << inputSwitcherStateName(state) << " not pushed" << std::endl;
        return false;
    }
    // The old top is read before m_top moves: with Game at index 0, pushing Menu disables Game,
    // enables Menu and stores Menu at index 1.
    changeState(m_states[m_top], state);
    m_states[++m_top] = state;
    return true;
}

void InputSwitcher::popState()
{
    // The bottom state cannot be popped, so there is always a state to return to.
    if (m_top == 0)
        return;
    changeState(m_states[m_top], m_states[m_top - 1]);
    --m_top;
}

// There is room for one copy, so a second save replaces the first.
void InputSwitcher::saveStates()
{
    for (i32 i = 0; i < kStackSize; ++i)
        m_savedStates[i] = m_states[i];
    m_savedTop = m_top;
}

void InputSwitcher::restoreStates()
{
    for (i32 i = 0; i < kStackSize; ++i)
        m_states[i] = m_savedStates[i];
    m_top = m_savedTop;
    // The top is enabled last because a state may stand in the stack twice: for Game, Menu, Game
    // the loop disables Game and Menu, and the line after it enables Game again.
    for (i32 i = 0; i < m_top; ++i)
        m_contexts[m_states[i]].enabled = false;
    m_contexts[m_states[m_top]].enabled = true;
}

void InputSwitcher::onInputEvent(const InputEvent& event, InputManager&)
{
    const i32 kind = inputDeviceKindOfEvent(event.type);
    // Events of other kinds, such as the mouse's, change neither the last device nor the active
    // kind.
    if (kind != kInputDeviceKeyboard && kind != kInputDeviceGameController)
        return;
    if (event.device != m_lastDevice) {
        // Set only when the device number differs from the last one, so repeated input from one
        // device does not raise it again.
        m_deviceChanged = true;
        m_lastDevice = event.device;
    }
    m_activeDeviceKind = kind;
}

} // namespace harmonize
