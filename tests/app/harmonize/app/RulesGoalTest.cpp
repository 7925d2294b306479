// The rules level's goal, of race 2, played through the App: a player of its
// race that walks in starts the closing scene, and a key goes on from it,
// Space to the next level and Backspace into this one again; the goal is no
// dead end.

#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"

#include "harmonize/components/Components.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "quern/entity/World.h"

#include "OpenGLGameTest.h"
#include "SdlInput.h"

#include <gtest/gtest.h>

#include <optional>

namespace harmonize {
namespace {

struct GoalKey {
    const char* name;
    SDL_Scancode key;
    bool sameLevel; // the key plays the level again
};

void PrintTo(const GoalKey& c, std::ostream* out) { *out << c.name; }

class RulesGoalTest : public testing::OpenGLGameTest, public ::testing::WithParamInterface<GoalKey> {
protected:
    RulesGoalTest()
        : OpenGLGameTest(480, 270)
    {
    }

    void tap(SDL_Scancode key)
    {
        testing::pushKey(key, true);
        play(2);
        testing::pushKey(key, false);
        play(2);
    }
};

TEST_P(RulesGoalTest, TheGoalStartsTheClosingSceneAndAKeyGoesOn)
{
    // The whole game, so that a level follows this one.
    ASSERT_TRUE(openWholeGame());
    Settings::Development.startLevel = "levels/rules";
    ASSERT_TRUE(startLevel());
    ASSERT_TRUE(playUntil([&] { return !app->menuShown(); }, 100));
    std::optional<testing::UndrawnFrames> undrawn(std::in_place);
    const i32 levelWorld = app->currentLevelWorld();
    const i32 level = AppTestPeer::currentLevel(*app);
    AppContext& rules = context();
    const EntityHandle player = rules.saveGame->player();
    const EntityHandle goal = testing::entityNamed(world(), "goal");
    ASSERT_FALSE(goal.isNull());
    const auto movement = [&] { return componentOf<PlayerMovement>(world(), player); };
    const auto race = [&] { return componentOf<Race>(world(), player)->value; };

    // Put down before the goal, turned to its race.
    const Vector3 at = worldPositionOf(world(), transformAt(world(), goal.index()));
    rules.movement->setScriptedTarget({ at.x - 3.0f, at.y + 0.5f, 0.0f });
    ASSERT_TRUE(playUntil([&] { return isGrounded(movement()->movementState[kMachineState]); }, 300));
    tap(SDL_SCANCODE_TAB);
    ASSERT_TRUE(playUntil([&] { return race() == 2; }, 50));

    // Walked in, it reaches the goal and the closing scene starts.
    testing::pushKey(SDL_SCANCODE_D, true);
    ASSERT_TRUE(playUntil([&] { return rules.cutscene->currentTrigger == goal; }, 300)) << "the goal starts no scene";
    testing::pushKey(SDL_SCANCODE_D, false);
    // The board counts the run up; then the key goes on.
    play(300);
    EXPECT_EQ(app->currentLevelWorld(), levelWorld) << "the scene went on without a key";
    tap(GetParam().key);
    ASSERT_TRUE(playUntil([&] { return app->currentLevelWorld() != levelWorld; }, 3000)) << "the goal is a dead end";
    ASSERT_TRUE(playUntil([&] { return !app->menuShown(); }, 100));
    if (GetParam().sameLevel)
        EXPECT_EQ(AppTestPeer::currentLevel(*app), level);
    else
        EXPECT_NE(AppTestPeer::currentLevel(*app), level);
}

const GoalKey kKeys[] = {
    { "Space", SDL_SCANCODE_SPACE, false },
    { "Backspace", SDL_SCANCODE_BACKSPACE, true },
};

INSTANTIATE_TEST_SUITE_P(Keys, RulesGoalTest, ::testing::ValuesIn(kKeys),
    [](const ::testing::TestParamInfo<GoalKey>& info) { return std::string(info.param.name); });

} // namespace
} // namespace harmonize
