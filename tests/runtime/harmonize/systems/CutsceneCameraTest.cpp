/*
 * Starts a cutscene by touching its trigger and follows the x position of the main camera's entity
 * through the cut, the script's end and the blend back. The script bytes have to be in the depot
 * before the level starts, because scripts load at start.
 */
#include "harmonize/systems/CutsceneSystem.h"

#include "CameraWorld.h"
#include "CutsceneWorld.h"

#include "harmonize/extensions/PlayerView.h"
#include "harmonize/systems/CoroutineSystem.h"

#include <gtest/gtest.h>

namespace harmonize {
namespace {

using quern::math::Vector3;
using testing::Cmd;

// A script that cuts to a camera and ends without switching back.
TEST(CutsceneCamera, AScriptEndingOnAnotherCameraBlendsBackToTheMainCameraOverASecond)
{
    testing::CameraWorld level;
    testing::ScriptDepot depot;
    LoadingWorker worker { &depot, nullptr };
    level.context.services.loadingWorker = &worker;
    level.context.coroutine = new CoroutineSystem(level.context);
    level.context.cutscene = new CutsceneSystem(level.context);
    level.scene.addSystem(level.context.coroutine);
    level.scene.addSystem(level.context.cutscene);
    level.buildLevel();
    level.addCamera("shot", { 10.0f, 0.0f, -20.0f }, 60.0f);
    const EntityHandle trigger = level.scene.add("trigger", { "Transform", "CutsceneTrigger" });
    level.scene.get<CutsceneTrigger>(trigger).script = 9;
    depot.add(9,
        testing::scriptBytes(
            { Cmd(kCmdSwitchToCamera).entity(4, "shot").put(24, 1u), Cmd(kCmdWaitSeconds).put(4, 0.1f) }));
    level.start();
    level.tick(3);
    const auto x = [&] { return worldPositionOf(level.world(), level.get<Transform>(level.game)).x; };
    EXPECT_NEAR(x(), 0.0f, 1e-4f);
    level.context.cutscene->onCutsceneTriggerContact(level.world(), { level.player.value, trigger.value });
    level.tick();
    EXPECT_NEAR(x(), 10.0f, 1e-4f) << "cut at once";
    // The script's 0.1 s wait runs out within these ticks, and with nothing left in the fixed tick
    // list, what moves the camera afterwards is no longer the script.
    level.tick(11);
    ASSERT_EQ(level.context.coroutine->fixedTickList().count(), 0u) << "the script is over";
    level.tick(50);
    // Halfway through the second, x has to lie between the two cameras at 0 and 10; a plain cut
    // back would already show 0.
    EXPECT_GT(x(), 0.5f);
    EXPECT_LT(x(), 9.5f);
    level.tick(55);
    EXPECT_NEAR(x(), 0.0f, 1e-3f);
    quern::strings::StringInterner::destroy(nullptr, level.world().entityNames);
    // Cleared because the pointer would otherwise still name the destroyed interner.
    level.world().entityNames = nullptr;
}

} // namespace
} // namespace harmonize
