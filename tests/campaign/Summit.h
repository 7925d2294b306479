#pragma once
// The summit (levels/final) started alone on the built content, with what
// its cases read of it: the player's state, the patrolling flyer's round,
// and a player put down where a case starts him.

#include "LevelAlone.h"

#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/SaveGameSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace harmonize::testing {

constexpr float kFloorTop = 6.0f; // of the alarm floor and the flyers' floor

class SummitTest : public LevelAloneTest<::testing::Test> {
protected:
    void start(const std::string& replay = "") { LevelAloneTest::start("final", replay); }
    int ticksPerFrame() const { return static_cast<int>(frameCounter / kTickCounter); }

    bool alive()
    {
        const quern::entity::EntityHandle player = context().saveGame->player();
        return world().isValid(player) && world().getComponentMask(player.index()).test(PlayerMovement::kType);
    }
    quern::i32 deaths() { return context().levelStatistics->deaths(); }
    const PlayerMovement& movement() { return *componentOf<PlayerMovement>(world(), context().saveGame->player()); }
    float playerX() { return transformAt(world(), context().saveGame->player().index()).position.x; }
    float playerY() { return transformAt(world(), context().saveGame->player().index()).position.y; }
    bool grounded() { return isGrounded(movement().movementState[kMachineState]); }
    std::string standsOn()
    {
        const PlayerMovement& m = movement();
        return grounded() && world().isValid(m.cluster) ? world().getEntityName(m.cluster) : "";
    }

    // Where the patrol is on its round, 0 to 2: out from its path's first
    // point to its last, then back.
    float patrolPhase()
    {
        const FlyingEnemy* patrol = componentOf<FlyingEnemy>(world(), namedIn(world(), "patrolEnemy"));
        return patrol->speed >= 0.0f ? patrol->pathPosition : 2.0f - patrol->pathPosition;
    }
    // Steps until the patrol is at `phase` of its round; false if it never is.
    bool waitForPatrolAt(float phase)
    {
        const FlyingEnemy* patrol = componentOf<FlyingEnemy>(world(), namedIn(world(), "patrolEnemy"));
        const float slack = std::fabs(patrol->speed) * 0.01f * static_cast<float>(ticksPerFrame()) * 1.05f;
        // The round closes: 2 is 0.
        const auto off = [&] {
            const float d = std::fabs(patrolPhase() - phase);
            return std::min(d, 2.0f - d);
        };
        for (int i = 0; i < 2000 && off() > slack; ++i)
            step();
        return off() <= slack;
    }

    // The player, alive, stands at x on the alarm floor or the flyers' floor
    // (their tops are level; after a death, once he is back), keys let go.
    void putAt(float x)
    {
        hold(kHeldRight, false);
        hold(kHeldJump, false);
        for (int i = 0; i < 1000 && !alive(); ++i)
            step();
        ASSERT_TRUE(alive()) << "never came back after a death";
        // A death brings the level back as it started, the launcher with it.
        world().setComponentEnabled(namedIn(world(), "headLauncher"), MissileLauncher::kType, launcherOn);
        context().movement->setScriptedTarget({ x, kFloorTop + 0.9f + 0.2f, 0.0f });
        for (int i = 0; i < 300 && !(grounded() && movement().velocity.x == 0.0f); ++i)
            step();
        ASSERT_TRUE(grounded()) << "never stood at x " << x;
    }

    bool launcherOn = true; // the patrolling flyer's
};

} // namespace harmonize::testing
