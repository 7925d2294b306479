/*
 * Turns input enum values into names by table lookup, handing each value to enumName with its
 * table and the text for values outside it.
 */
#include "harmonize/input/InputActions.h"

#include "quern/strings/EnumName.h"

#include <iterator>

namespace harmonize {

namespace {

constexpr const char* kSwitcherStateNames[] = { "Game", "DebugCamera", "Menu", "MenuWaiting", "Cutscene",
    "LoadingScreen", "Leaderboards" };
// This checks the count only; the names must also stand in the enum's order.
static_assert(std::size(kSwitcherStateNames) == kInputSwitcherStateCount);

constexpr const char* kActionNames[] = { "Invalid", "Harmonize", "ProceedCutscene", "RepeatLevel", "Select", "Back",
    "Up", "Down", "Left", "Right", "MouseClick", "Pause", "Skip", "AnyKey", "AnyMouse", "Cancel", "LeaderboardsOpen",
    "LeaderboardsSwitch", "LeaderboardsTop" };
static_assert(std::size(kActionNames) == kActionLeaderboardsTop - kActionInvalid + 1);

constexpr const char* kHeldStateNames[] = { "Invalid", "Left", "Right", "Up", "Down", "Jump" };
static_assert(std::size(kHeldStateNames) == kHeldJump - kHeldInvalid + 1);

} // namespace

const char* inputSwitcherStateName(i32 state)
{
    return quern::strings::enumName(kSwitcherStateNames, state, "<Invalid InputSwitcherState>");
}

const char* inputActionName(i32 action)
{
    // The table starts at -1, so that first value is passed along: action 0 is the second name,
    // "Harmonize".
    return quern::strings::enumName(kActionNames, action, "<Invalid InputAction>", kActionInvalid);
}

const char* inputStateName(i32 state)
{
    return quern::strings::enumName(kHeldStateNames, state, "<Invalid InputState>", kHeldInvalid);
}

} // namespace harmonize
