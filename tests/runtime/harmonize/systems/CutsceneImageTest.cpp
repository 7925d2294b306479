#include "harmonize/systems/CutsceneSystem.h"

#include "RenderWorld.h"

#include "harmonize/systems/BubbleSystem.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/CutsceneRecords.h"

#include "quern/graphics/Texture.h"

#include <gtest/gtest.h>

namespace harmonize {
namespace {

using quern::graphics::GenericMaterial;
using quern::graphics::Texture;

constexpr u64 kQuad = 301;
constexpr u64 kSignMaterial = 302;
constexpr u64 kSameTexture = 401;
constexpr u64 kOpposedTexture = 402;

// A speech trigger whose bubble prefab has a drawn image two levels down.
class CutsceneImageTest : public testing::RenderWorldTest {
protected:
    void SetUp() override
    {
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

        const EntityHandle prefab = w->scene.add("bubble", { "Transform", "SpeechBubble" }, {}, true);
        const EntityHandle body = w->scene.add("body", { "Transform" }, prefab, true);
        const EntityHandle image = w->scene.add("image", { "Transform", "Renderer", "MeshReference" }, body, true);
        w->scene.set(image, "MeshReference", "mesh", { static_cast<f64>(kQuad) });
        w->scene.set(image, "Renderer", "material", { static_cast<f64>(kSignMaterial) });
        player
            = w->scene.add("player", { "Transform", "Collider", "RigidBody", "PlayerState", "PlayerMovement", "Race" });
        w->scene.get<Race>(player).value = 2;
        trigger = w->scene.add("sign", { "Transform", "SpeechTrigger", "Race" });
        w->scene.get<Race>(trigger).value = 0;
        SpeechTriggerRecord& s = speech();
        s.bubblePrefab = prefab;
        s.sameRaceTexture = kSameTexture;
        s.opposedRaceTexture = kOpposedTexture;
        s.holdTime = 5.0f;
        s.selfSpeaker = 1;
    }

    SpeechTriggerRecord& speech()
    {
        return *static_cast<SpeechTriggerRecord*>(w->scene.bytes(trigger, SpeechTriggerRecord::kType));
    }
    // The "_MainTex" texture of the open bubble's image.
    Texture* shownTexture()
    {
        quern::entity::World& world = w->world();
        const EntityHandle body = w->scene.get<SpeechBubble>(speech().openBubble).bodyEntity;
        for (u64 slot = 0; slot < world.getSlotCount(); ++slot) {
            if (!world.getComponentMask(slot).test(Transform::kType)
                || world.getState(slot) != quern::entity::EntityState::Active
                || transformAt(world, slot).parent.index() != body.index())
                continue;
            quern::visuals::Visual* visual = w->render->visual(slot);
            auto* material = visual ? static_cast<GenericMaterial*>(visual->material()) : nullptr;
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
    ASSERT_EQ(speech().state, SpeechTriggerRecord::kOpenOpposed);
    EXPECT_EQ(shownTexture(), opposed);
    w->scene.get<Race>(player).value = 0;
    w->tickAt(testing::RenderWorld::kTickStep);
    ASSERT_EQ(speech().state, SpeechTriggerRecord::kOpenSame);
    EXPECT_EQ(shownTexture(), same);
}

} // namespace
} // namespace harmonize
