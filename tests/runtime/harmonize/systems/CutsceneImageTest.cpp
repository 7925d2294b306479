/*
 * Checks which pictures a cutscene puts on screen, by reading back the visuals and overlay items
 * it leaves behind. The first fixture opens a speech bubble from a dormant prefab and looks up the
 * texture on the clone's image, before and after the player's race changes. The second runs a
 * script that waits for input and inspects the overlay quads drawn for the two prompts. Both
 * advance the simulation with tickAt, while the prompt tests also need a separate frame call,
 * since the overlay is filled by the system's update.
 */
#include "harmonize/systems/CutsceneSystem.h"

#include "CutsceneWorld.h"
#include "RenderWorld.h"

#include "harmonize/components/Components.h"
#include "harmonize/systems/BubbleSystem.h"
#include "harmonize/systems/CoroutineSystem.h"

#include "quern/graphics/Texture.h"

#include <gtest/gtest.h>

namespace harmonize {
namespace {

using quern::graphics::GenericMaterial;
using quern::graphics::Texture;

// These ids tie the two halves of the setup together: an asset is preloaded under one and a
// component field then names it by the same number.
constexpr u64 kQuad = 301;
constexpr u64 kSignMaterial = 302;
constexpr u64 kSameTexture = 401;
constexpr u64 kOpposedTexture = 402;

// A speech trigger whose bubble prefab has a drawn image two levels down.
class CutsceneImageTest : public testing::RenderWorldTest {
protected:
    void SetUp() override
    {
        // The base setup comes first because w is used from the next line on.
        RenderWorldTest::SetUp();
        w->preloadMesh(kQuad, { { -1, -1, 0 }, { 1, 1, 0 } });
        w->preloadMaterial(kSignMaterial);
        same = w->preload<Texture>(kSameTexture, quern::assets::ResourceType::Texture);
        opposed = w->preload<Texture>(kOpposedTexture, quern::assets::ResourceType::Texture);
        AppContext& c = w->context;
        c.coroutine = new CoroutineSystem(c);
        c.bubble = new BubbleSystem(c);
        c.cutscene = new CutsceneSystem(c);
        w->scene.addSystem(c.coroutine);
        w->scene.addSystem(c.bubble);
        w->scene.addSystem(c.cutscene);

        // The last argument adds the entity inactive, so prefab, body and image stay dormant and a
        // search for active entities finds just their clones.
        const EntityHandle prefab = w->scene.add("bubble", { "Transform", "SpeechBubble" }, {}, true);
        const EntityHandle body = w->scene.add("body", { "Transform" }, prefab, true);
        const EntityHandle image = w->scene.add("image", { "Transform", "Renderer", "MeshReference" }, body, true);
        w->scene.set(image, "MeshReference", "mesh", { static_cast<f64>(kQuad) });
        w->scene.set(image, "Renderer", "material", { static_cast<f64>(kSignMaterial) });
        player
            = w->scene.add("player", { "Transform", "Collider", "RigidBody", "PlayerState", "PlayerMovement", "Race" });
        // Races 2 and 0 oppose each other, so the first bubble opens with the opposed texture.
        w->scene.get<Race>(player).value = 2;
        trigger = w->scene.add("sign", { "Transform", "SpeechTrigger", "Race" });
        w->scene.get<Race>(trigger).value = 0;
        SpeechTrigger& s = speech();
        s.bubblePrefab = prefab;
        s.sameRaceTexture = kSameTexture;
        s.opposedRaceTexture = kOpposedTexture;
        // Long enough that the bubble is still open after the single tick in which the race change
        // is noticed.
        s.holdTime = 5.0f;
        s.selfSpeaker = 1;
    }

    // Looks the component up again on each call instead of keeping a reference; trigger has to be
    // set first, as SetUp does.
    SpeechTrigger& speech() { return w->scene.get<SpeechTrigger>(trigger); }
    // The "_MainTex" texture of the open bubble's image.
    Texture* shownTexture()
    {
        quern::entity::World& world = w->world();
        // Starts from the bubble that is open now, so after a reopening the search follows the new
        // clone and not the closed one.
        const EntityHandle body = w->scene.get<SpeechBubble>(speech().openBubble).bodyEntity;
        // Finds the image by its parent: an active entity with a Transform whose parent has the
        // body's slot. The first match decides the result, which is enough because the prefab's
        // body has a single child.
        for (u64 slot = 0; slot < world.getSlotCount(); ++slot) {
            if (!world.getComponentMask(slot).test(Transform::kType)
                || world.getState(slot) != quern::entity::EntityState::Active
                || transformAt(world, slot).parent.index() != body.index())
                continue;
            quern::visuals::Visual* visual = w->render->visual(slot);
            auto* material = visual ? static_cast<GenericMaterial*>(visual->material()) : nullptr;
            // Property index 0 stands for "not found", so a missing visual, material or property
            // gives null, and the comparison in the test fails instead of reading through a null
            // pointer.
            const i32 index = material ? material->findProperty("_MainTex") : 0;
            return index ? material->property(index).texture : nullptr;
        }
        return nullptr;
    }

    Texture* same = nullptr;
    Texture* opposed = nullptr;
    EntityHandle player;
    EntityHandle trigger;
};

TEST_F(CutsceneImageTest, TheBubbleImageShowsTheTextureOfTheRaceMatch)
{
    w->start();
    w->context.cutscene->onSpeechTriggerEnter(w->world(), player, trigger);
    ASSERT_EQ(speech().state, SpeechTrigger::kOpenOpposed);
    EXPECT_EQ(shownTexture(), opposed);
    // Race 0 now equals the sign's race. The trigger is not entered again, so the tick alone has
    // to notice the change and swap the texture.
    w->scene.get<Race>(player).value = 0;
    w->tickAt(testing::RenderWorld::kTickStep);
    ASSERT_EQ(speech().state, SpeechTrigger::kOpenSame);
    EXPECT_EQ(shownTexture(), same);
}

} // namespace
} // namespace harmonize

namespace harmonize {
namespace {

// The prompts of the current trigger drawn from their entities' visuals.
class CutscenePromptTest : public testing::RenderWorldTest {
protected:
    void SetUp() override
    {
        RenderWorldTest::SetUp();
        // Settings are shared by the whole process, so they are reset before the bindings are
        // parsed from them and again in TearDown; otherwise values from one test would reach the
        // next.
        Settings::resetToDefaults();
        parseBindings(Settings::Input);
        switcher.bindContexts();
        w->preloadMesh(kQuad, { { -1, -1, 0 }, { 1, 1, 0 } });
        AppContext& c = w->context;
        c.services.inputSwitcher = &switcher;
        c.services.loadingWorker = &worker;
        c.overlay = &overlay.batch;
        input = std::make_unique<InputSystem>(c);
        input->movementEnabled = true;
        c.input = input.get();
        c.coroutine = new CoroutineSystem(c);
        c.cutscene = new CutsceneSystem(c);
        w->scene.addSystem(c.coroutine);
        w->scene.addSystem(c.cutscene);
    }
    void TearDown() override
    {
        Settings::resetToDefaults();
        RenderWorldTest::TearDown();
    }
    // Adds a quad with a uniform scale. The two prompts get different scales, so the size drawn
    // shows that the entity's own scale was used.
    EntityHandle prompt(const char* name, f32 scale)
    {
        const EntityHandle e = w->addMeshEntity(name, kQuad, { 0, 0, 0 });
        w->scene.get<Transform>(e).scale = { scale, scale, scale };
        return e;
    }
    // Runs one rendered frame of the cutscene system without a fixed tick. The lists are cleared
    // first, so the overlay afterwards holds what this frame drew and nothing older.
    void frame(f32 seconds)
    {
        overlay.batch.clearLists();
        w->world().deltaTime = seconds;
        quern::entity::UpdateContext update = w->world().makeUpdateContext();
        w->context.cutscene->update(&update, w->world());
    }

    // Declared before the worker that is given its address, so it is destroyed after it.
    testing::ScriptDepot depot;
    LoadingWorker worker { &depot, nullptr };
    InputSwitcher switcher;
    testing::TestOverlay overlay;
    std::unique_ptr<InputSystem> input;
};

TEST_F(CutscenePromptTest, AWaitForInputShowsItsPromptAndAnyKeyTheSkipPrompt)
{
    const EntityHandle player
        = w->scene.add("player", { "Transform", "Collider", "RigidBody", "PlayerState", "PlayerMovement", "Race" });
    const EntityHandle ask = prompt("ask", 2.0f);
    const EntityHandle skip = prompt("skip", 0.5f);
    const EntityHandle trigger = w->scene.add("trigger", { "Transform", "CutsceneTrigger" });
    auto& record = w->scene.get<CutsceneTrigger>(trigger);
    record.script = 55;
    record.inputPrompt = ask;
    record.skipPrompt = skip;
    // Control is taken away, the script waits for input, and the 100 s wait then keeps the scene
    // running while the skip prompt is tested.
    depot.add(55,
        testing::scriptBytes({ testing::Cmd(kCmdSetPlayerActive).put(4, 0), testing::Cmd(kCmdWaitForInput),
            testing::Cmd(kCmdWaitSeconds).put(4, 100.0f) }));
    w->start();
    w->context.cutscene->onCutsceneTriggerContact(w->world(), { player.value, trigger.value });
    w->tickAt(testing::RenderWorld::kTickStep);
    frame(0.2f);
    // Picks the items drawn from an entity's visual with no material of their own, which leaves
    // out the other overlay quads. The pointers refer to the current lists, so they have to be
    // collected again after each frame.
    const auto visualQuads = [&] {
        std::vector<const OverlayItem*> found;
        for (const OverlayItem& item : overlay.items())
            if (item.visual && !item.itemMaterial)
                found.push_back(&item);
        return found;
    };
    std::vector<const OverlayItem*> shown = visualQuads();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->visual, w->render->visual(ask.index()));
    // 960 is the middle of an overlay 1920 wide. The prompt's scale of 2 gives an extent of 20,
    // while the skip prompt below, at scale 0.5, gives 3.
    EXPECT_EQ(shown[0]->position[0], 960.0f);
    EXPECT_EQ(shown[0]->position[1], 1030.0f);
    EXPECT_EQ(shown[0]->extent[0], 20.0f);

    quern::containers::Array& counts = *switcher.context(kInputStateCutscene).inputArrays().actionCounts;
    // Written straight into the counts of the Cutscene state, which is on top while the script has
    // control. The press ends the wait for input.
    counts.at<i32>(kActionProceedCutscene) = 1;
    w->tickAt(2 * testing::RenderWorld::kTickStep);
    // Without this the same press would still be counted in the following ticks.
    switcher.context(kInputStateCutscene).clearFrameState();
    // Half a second of grace, then any key.
    for (u64 t = 3; t < 40; ++t)
        w->tickAt(t * testing::RenderWorld::kTickStep);
    counts.at<i32>(kActionAnyKey) = 1;
    w->tickAt(40 * testing::RenderWorld::kTickStep);
    switcher.context(kInputStateCutscene).clearFrameState();
    frame(0.02f);
    shown = visualQuads();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->visual, w->render->visual(skip.index()));
    EXPECT_EQ(shown[0]->position[0], 1800.0f);
    EXPECT_EQ(shown[0]->position[1], 1050.0f);
    EXPECT_EQ(shown[0]->extent[0], 3.0f);
}

} // namespace
} // namespace harmonize
