// The game's frame layout on the null device: which passes a level's
// settings components and the Renderer settings build, in which order, what
// the frame switches on and off, and what the teardown leaves.

#include "harmonize/render/RenderPipeline.h"

#include "harmonize/collision/CollisionSystem.h"
#include "quern/bullet/BulletPass.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/render/PostEffects.h"
#include "harmonize/render/QuadPasses.h"
#include "harmonize/render/RenderTargetPool.h"

#include "quern/fx/shadows/ShadowMapRenderPass.h"
#include "quern/graphics/NullDisplay.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/platform/FloatingPointTraps.h"
#include "quern/render/BoundingVolumePass.h"
#include "quern/render/Gizmos.h"
#include "quern/render/PassList.h"

#include "runtime/harmonize/systems/RenderWorld.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::graphics::TextureRenderTarget;

// Each id stands for one material that SetUp preloads. The tests need them only to differ from one
// another and from 0xDEAD, the id that one test uses for a material that was not preloaded.
constexpr u64 kFxaa = 0xF0A1, kBlur = 0xB1, kCombine = 0xC0, kBright = 0xB2, kVignette = 0x71, kAberration = 0xAB,
              kOverlay = 0x0F;

// Holds everything a build needs: a null display, a target pool, a world with a render system, and
// the level context that ties them to the builder. Tests change settings and components first and
// build afterwards, because the build decides which passes exist and what their targets look like.
class RenderPipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are process-wide. Both groups are saved whole and restored in TearDown, so
        // a test may change any of their fields.
        m_renderer = Settings::Renderer;
        m_graphics = Settings::Graphics;
        display = new quern::graphics::NullDisplay();
        quern::graphics::Display::set(display);
        quern::graphics::DisplayMode mode;
        mode.width = mode.drawableWidth = 1280;
        mode.height = mode.drawableHeight = 800;
        display->openWithVideoMode(mode, display->defaultConfiguration());
        // This display is 16:10, so the 16:9 frame inside it is 1280 x 720, because 1280 * 9 / 16
        // = 720.
        processDisplaySize() = { 1280, 800 };
        pool = std::make_unique<RenderTargetPool>(*display);
        w = std::make_unique<testing::RenderWorld>();
        // The builder and the tests share one render system, so the level pass that a build gives
        // a target is the one that w->render->pass(0) returns.
        level.render = w->render;
        level.gizmos = quern::Ref(new quern::render::Gizmos());
        for (u64 id : { kFxaa, kBlur, kCombine, kBright, kVignette, kAberration, kOverlay })
            w->preloadMaterial(id);
    }
    void TearDown() override
    {
        // Passes go first, while the world, the pool and the display they were built on still
        // exist. Several tests have already destroyed them by now, so the call must also accept an
        // empty list.
        destroyRenderPasses(passes);
        // destroyRenderPasses() is given only the list and does not know the level, so the pointer
        // to the destroyed shadow pass is cleared by hand before the world goes.
        level.shadowPass = nullptr;
        w.reset();
        pool.reset();
        quern::graphics::Display::set(nullptr);
        processDisplaySize() = {};
        Settings::Renderer = m_renderer;
        Settings::Graphics = m_graphics;
        Settings::Test.test = false;
    }

    // The level's camera, carrying every post-effect settings component.
    EntityHandle addCameraWithEffects()
    {
        const EntityHandle camera = w->scene.add("camera",
            { "Transform", "CameraLens", "GameCameraRig", "FxaaSettings", "BloomSettings", "VignetteSettings",
                "OverlaySettings" });
        w->scene.get<CameraLens>(camera).farPlane = 100.0f;
        w->scene.get<CameraLens>(camera).nearPlane = 0.1f;
        w->scene.get<CameraLens>(camera).fieldOfView = 40.0f;
        w->scene.get<FxaaSettings>(camera).material = kFxaa;
        BloomSettings& bloom = w->scene.get<BloomSettings>(camera);
        // Bloom and vignette need three materials each and share the blur.
        bloom.blurMaterial = kBlur;
        bloom.combineMaterial = kCombine;
        bloom.brightPassMaterial = kBright;
        bloom.threshold = 0.8f;
        VignetteSettings& vignette = w->scene.get<VignetteSettings>(camera);
        vignette.vignetteMaterial = kVignette;
        vignette.blurMaterial = kBlur;
        vignette.aberrationMaterial = kAberration;
        w->scene.get<OverlaySettings>(camera).material = kOverlay;
        return camera;
    }

    void build()
    {
        // The world is started here, so a test that builds more than once calls w->start() itself
        // and then buildRenderPasses() for each round.
        w->start();
        buildRenderPasses(passes, *pool, level, nullptr, *display, w->world(), w->worker);
    }

    // The passes by name, effects by what they run.
    std::vector<std::string> passNames() const
    {
        // The effects are members of one shared object, so comparing addresses is enough to tell
        // which effect a callback pass runs.
        PostEffects& fx = postEffects();
        const std::pair<const PostEffect*, const char*> effects[] = { { &fx.resolve, "resolve" },
            { &fx.brightness, "brightness" }, { &fx.fxaa, "fxaa" }, { &fx.bloom, "bloom" },
            { &fx.vignette, "vignette" }, { &fx.overlay, "overlay" }, { &fx.present, "present" } };
        std::vector<std::string> names;
        for (u64 i = 0; i < passes.passCount(); ++i) {
            quern::render::RenderPass* pass = passes.pass(i);
            // The pass's own name is the fallback, which is how "Level" and "AfterPost" get into
            // the result. The checks below replace it for callback passes with a known effect and
            // for the pass types they recognise.
            std::string name = pass->name();
            if (auto* quad = dynamic_cast<CallbackQuadPass*>(pass))
                for (const auto& [effect, effectName] : effects)
                    if (&quad->effect() == effect)
                        name = effectName;
            if (dynamic_cast<quern::fx::ShadowMapRenderPass*>(pass))
                name = "shadow";
            if (dynamic_cast<quern::render::Gizmos*>(pass))
                name = "gizmos";
            if (dynamic_cast<quern::render::BoundingVolumePass*>(pass))
                name = "volumes";
            if (dynamic_cast<quern::bullet::BulletPass*>(pass))
                name = "physics";
            names.push_back(name);
        }
        return names;
    }

    quern::graphics::NullDisplay* display = nullptr;
    std::unique_ptr<RenderTargetPool> pool;
    std::unique_ptr<testing::RenderWorld> w;
    AppContext level;
    quern::render::PassList passes;

private:
    RendererSettings m_renderer;
    GraphicsSettings m_graphics;
};

TEST_F(RenderPipelineTest, EveryEffectAndShadowsGiveTheFullOrder)
{
    Settings::Renderer.renderShadows = true;
    // Four samples are asked for but the device offers two, so the scene must get min(4, 2) = 2.
    // Both values have to be in place before the build, which creates the targets.
    Settings::Graphics.multisamples = 4;
    display->getCapabilities()->maxSamples = 2;
    addCameraWithEffects();
    build();

    EXPECT_EQ(passNames(),
        (std::vector<std::string> { "shadow", "Level", "resolve", "brightness", "fxaa", "bloom", "vignette", "overlay",
            "present", "AfterPost", "gizmos", "volumes" }));
    PostEffects& fx = postEffects();
    auto* scene = w->render->pass(0)->output();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->texture(0)->pixelBuffer()->format().layerCount, 2) << "the scene is multisampled, at most 2";
    // A multisampled scene is not part of the source and destination pair. The resolve pass copies
    // it into the first target, and the effects start from there.
    EXPECT_NE(fx.targets.first.get<TextureRenderTarget>(), scene) << "the resolve writes a target of its own";
    EXPECT_EQ(scene->width(), 1280u);
    EXPECT_EQ(scene->height(), 720u);
    ASSERT_NE(renderPipeline().shadowPass, nullptr);
    EXPECT_EQ(level.shadowPass, renderPipeline().shadowPass) << "the level's lighting drives its light";
    EXPECT_NE(renderPipeline().shadowPass->findDepthTarget(), nullptr);
}

TEST_F(RenderPipelineTest, ThePhysicsWorldIsDrawnOverTheLevelOnlyWhenAskedFor)
{
    // The level has to know its collision system before the build for the physics pass to be
    // added. The pass is then in the list whatever the setting says, between "AfterPost" and the
    // gizmos.
    auto* collision = new CollisionSystem(level);
    level.collision = collision;
    w->scene.addSystem(collision);
    build();
    EXPECT_EQ(passNames(),
        (std::vector<std::string> { "Level", "brightness", "present", "AfterPost", "physics", "gizmos", "volumes" }));
    quern::bullet::BulletPass* physics = renderPipeline().physicsPass;
    ASSERT_NE(physics, nullptr);
    EXPECT_EQ(physics->camera(), w->render->currentCamera());

    // The setting is read again on each frame and copied into the pass, so switching works in both
    // directions without a rebuild.
    for (bool on : { true, false }) {
        Settings::Renderer.renderPhysics = on;
        renderFrame(passes, *display, false);
        EXPECT_EQ(physics->enabled, on ? 1 : 0);
    }
}

TEST_F(RenderPipelineTest, WithoutMultisamplingTheSceneIsTheFirstTargetAndThereIsNoResolve)
{
    addCameraWithEffects();
    w->start();
    // A sample count of 1 and a count of 0 both mean no multisampling.
    for (i32 samples : { 1, 0 }) {
        SCOPED_TRACE(samples);
        Settings::Graphics.multisamples = samples;
        buildRenderPasses(passes, *pool, level, nullptr, *display, w->world(), w->worker);
        const std::vector<std::string> names = passNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), "resolve"), 0);
        // With nothing to resolve, the level draws straight into the target that the first effect
        // reads.
        EXPECT_EQ(postEffects().targets.first.get<TextureRenderTarget>(), w->render->pass(0)->output());
        destroyRenderPasses(passes);
    }
}

TEST_F(RenderPipelineTest, QualityDropsTheVignetteAndThenTheBloomAndLimitsTextures)
{
    struct Case {
        i32 quality;
        bool vignette, bloom;
    };
    addCameraWithEffects();
    // The world starts once, and the loop then builds and destroys the passes for each quality.
    w->start();
    // Quality 0 keeps both effects, -1 drops the vignette and -2 drops the bloom as well. At 3 the
    // vignette is gone too while the bloom stays, so a higher value does not simply mean more
    // effects.
    for (const Case& c : { Case { 0, true, true }, Case { -1, false, true }, Case { -2, false, false },
             Case { 3, false, true } }) {
        SCOPED_TRACE(c.quality);
        Settings::Renderer.quality = c.quality;
        buildRenderPasses(passes, *pool, level, nullptr, *display, w->world(), w->worker);
        const std::vector<std::string> names = passNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), "vignette"), c.vignette ? 1 : 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "bloom"), c.bloom ? 1 : 0);
        // Anti-aliasing and overlay do not depend on the quality.
        EXPECT_EQ(std::count(names.begin(), names.end(), "fxaa"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "overlay"), 1);
        destroyRenderPasses(passes);
    }
}

TEST_F(RenderPipelineTest, AnEffectWhoseMaterialWasNotPreloadedIsLeftOut)
{
    const EntityHandle camera = addCameraWithEffects();
    // One unknown material out of three is enough to drop the whole effect; the others are built
    // as usual.
    w->scene.get<BloomSettings>(camera).combineMaterial = 0xDEAD;
    // The capture has to begin before the build, which is when the missing material is reported.
    quern::testing::LogCapture log(1);
    build();
    const std::vector<std::string> names = passNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "bloom"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "fxaa"), 1);
    // The report gives the id in lowercase hexadecimal, so 0xDEAD shows up as "dead".
    EXPECT_NE(log.text().find("dead"), std::string::npos) << log.text();
}

TEST_F(RenderPipelineTest, ALevelWithoutSettingsGetsOnlyBrightnessAndPresent)
{
    // The camera has a lens but no effect settings. Brightness and present need no component,
    // while each of the other effects is built only when its component is found.
    w->scene.add("camera", { "Transform", "CameraLens" });
    build();
    EXPECT_EQ(passNames(),
        (std::vector<std::string> { "Level", "brightness", "present", "AfterPost", "gizmos", "volumes" }));
}

TEST_F(RenderPipelineTest, TheFrameSwitchesPassesFromTheSettingsAndRecordsOnlyAfterAChange)
{
    Settings::Renderer.renderShadows = true;
    addCameraWithEffects();
    build();
    RenderPipeline& pipeline = renderPipeline();
    renderFrame(passes, *display, false);
    EXPECT_EQ(passes.compiled, 1);
    EXPECT_EQ(pipeline.boundingVolumePass->enabled, 0) << "off by default";
    EXPECT_EQ(pipeline.bloomPass->enabled, 1);

    // Switching an effect off leaves its pass in the list and only clears its enabled flag, so it
    // can come back without a rebuild.
    Settings::Renderer.renderBloom = false;
    renderFrame(passes, *display, false);
    EXPECT_EQ(pipeline.bloomPass->enabled, 0);
    // Taken after the frame that recorded the list without bloom, so the next frame, with no
    // setting changed, must arrive at the same count.
    const u64 recorded = passes.commandList().count();

    renderFrame(passes, *display, false);
    EXPECT_EQ(passes.commandList().count(), recorded) << "nothing changed: the compiled list is kept";
    EXPECT_EQ(passes.compiled, 1);

    // Two settings change at once and in opposite directions, and a single frame has to pick up
    // both.
    Settings::Renderer.renderBloom = true;
    Settings::Renderer.renderShadows = false;
    renderFrame(passes, *display, false);
    EXPECT_EQ(pipeline.bloomPass->enabled, 1);
    EXPECT_EQ(pipeline.shadowPass->enabled, 0);
}

TEST_F(RenderPipelineTest, OnlyTheEnabledEffectsRunAndEachSwapsTheTargets)
{
    addCameraWithEffects();
    build();
    PostEffects& fx = postEffects();
    auto* first = fx.targets.first.get<TextureRenderTarget>();
    // Brightness and present always run; each effect that runs swaps source
    // and destination, so the parity of the count shows where the frame ends.
    for (bool bloomOn : { false, true }) {
        SCOPED_TRACE(bloomOn);
        // All optional effects are off except bloom, which the loop varies.
        Settings::Renderer.antiAliasEnabled = false;
        Settings::Renderer.renderBloom = bloomOn;
        Settings::Renderer.renderVignette = false;
        Settings::Renderer.renderOverlay = false;
        renderFrame(passes, *display, false);
        // Without bloom, brightness and present make two swaps and the source is the first target
        // again. With bloom there are three swaps, and the source ends up as the other target.
        EXPECT_EQ(fx.targets.source == first, !bloomOn);
    }
}

TEST_F(RenderPipelineTest, TeardownEmptiesTheListAndReleasesTheEffects)
{
    Settings::Renderer.renderShadows = true;
    addCameraWithEffects();
    build();
    destroyRenderPasses(passes);
    EXPECT_EQ(passes.passCount(), 0u);
    EXPECT_EQ(passes.compiled, 0);
    EXPECT_EQ(renderPipeline().shadowPass, nullptr);
    EXPECT_EQ(renderPipeline().bloomPass, nullptr);
    EXPECT_EQ(postEffects().targets.first.get<TextureRenderTarget>(), nullptr);
    EXPECT_EQ(postEffects().bloom.combineMaterial(), nullptr);
    // The level pass belongs to the render system and not to the list, so it is still there when
    // the list is empty. It must let go of its target, though, since the build that supplied it is
    // gone.
    EXPECT_EQ(w->render->pass(0)->output(), nullptr) << "the level pass survives without its target";
    // A second build on the same passes works as the first did.
    buildRenderPasses(passes, *pool, level, nullptr, *display, w->world(), w->worker);
    EXPECT_NE(w->render->pass(0)->output(), nullptr);
}

// A rebuild at the same size and formats (a level switch, the front end
// arriving) draws into the targets of the build before; anything else that
// changes a target's request makes that target anew.
TEST_F(RenderPipelineTest, ARebuildKeepsTheTargetsWhoseRequestIsUnchanged)
{
    struct Targets {
        TextureRenderTarget *scene, *second, *shadow;
    };
    // Reads each target from the place that uses it: the level pass, the post effects and the
    // shadow pass. The plain pointers serve only for comparing one build with the next.
    auto built = [&] {
        return Targets { w->render->pass(0)->output(), postEffects().targets.second.get<TextureRenderTarget>(),
            renderPipeline().shadowPass->output() };
    };
    // Held while the next build runs: a target made anew could otherwise
    // take the address of one let go and pass for the one kept.
    auto hold = [](const Targets& targets) {
        return std::array<quern::Ref, 3> { quern::Ref(targets.scene), quern::Ref(targets.second),
            quern::Ref(targets.shadow) };
    };
    struct Case {
        const char* change;
        // A plain function pointer takes only lambdas without captures, so a change can reach
        // nothing but process-wide state.
        void (*apply)();
        bool sceneKept, secondKept, shadowKept;
    };
    // The changes add up, because nothing is undone between cases: the smaller frame and the 16
    // depth bits still apply when the sample count changes. Depth bits and sample count concern
    // the scene target alone, size and colour format concern the scene and the second target, and
    // the shadow map depends on none of them.
    const Case cases[] = {
        { "nothing", [] {}, true, true, true },
        { "frame size", [] { processDisplaySize() = { 1024, 600 }; }, false, false, true },
        { "colour format", [] { Settings::Renderer.antiAliasEnabled = !Settings::Renderer.antiAliasEnabled; }, false,
            false, true },
        { "depth bits", [] { Settings::Graphics.depthBits = 16; }, false, true, true },
        { "sample count", [] { Settings::Graphics.multisamples = 2; }, false, true, true },
        { "nothing, multisampled", [] {}, true, true, true },
    };
    Settings::Renderer.renderShadows = true;
    // The device must offer two samples, or the case that asks for two would not change the
    // scene's request.
    display->getCapabilities()->maxSamples = 2;
    addCameraWithEffects();
    w->start();
    // Lives across all builds and holds on to their targets while the passes are destroyed. The
    // other tests leave this argument out.
    FrameTargets kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // The first build of a round uses the state the previous case left behind, so the only
        // difference between the two builds is this case's own change.
        buildRenderPasses(passes, *pool, level, nullptr, *display, w->world(), w->worker, &kept);
        const Targets before = built();
        const auto held = hold(before);
        destroyRenderPasses(passes);
        c.apply();
        buildRenderPasses(passes, *pool, level, nullptr, *display, w->world(), w->worker, &kept);
        const Targets after = built();
        EXPECT_EQ(after.scene == before.scene, c.sceneKept);
        EXPECT_EQ(after.second == before.second, c.secondKept);
        EXPECT_EQ(after.shadow == before.shadow, c.shadowKept);
        // Kept or new, the scene and the second target must never be the same one, or an effect
        // would read the target it writes.
        EXPECT_NE(after.scene, after.second);
        EXPECT_EQ(after.scene->width(), static_cast<u32>(computeFrameTargetSize().width));
        destroyRenderPasses(passes);
    }
    // Released, the next build makes every target again.
    buildRenderPasses(passes, *pool, level, nullptr, *display, w->world(), w->worker, &kept);
    const Targets before = built();
    const auto held = hold(before);
    destroyRenderPasses(passes);
    // The references in held still keep the old targets alive, so a different address below can
    // only mean a newly made target.
    kept.release();
    EXPECT_EQ(kept.kept(FrameTargets::Scene), nullptr);
    buildRenderPasses(passes, *pool, level, nullptr, *display, w->world(), w->worker, &kept);
    EXPECT_NE(built().scene, before.scene);
    EXPECT_NE(built().shadow, before.shadow);
    destroyRenderPasses(passes);
}

TEST_F(RenderPipelineTest, TheSettingsEntityIsTheLastGameCameraElseTheLastLens)
{
    const EntityHandle lensA = w->scene.add("lensA", { "Transform", "CameraLens" });
    // The rig is added between the two plain lenses, so neither the first nor the last entity is
    // the right answer while it is enabled.
    const EntityHandle rig = w->scene.add("rig", { "Transform", "CameraLens", "GameCameraRig" });
    const EntityHandle lensB = w->scene.add("lensB", { "Transform", "CameraLens" });
    w->start();
    EXPECT_EQ(findPostEffectSettingsEntity(w->world()), rig);
    // Clearing an entity's enabled mask takes it out of the search. Step by step the answer falls
    // from the rig to lensB, the later lens, then to lensA, and finally to the value 0, which
    // means no entity.
    w->world().getEnabledMask(rig.index()) = {};
    EXPECT_EQ(findPostEffectSettingsEntity(w->world()), lensB);
    w->world().getEnabledMask(lensB.index()) = {};
    EXPECT_EQ(findPostEffectSettingsEntity(w->world()), lensA);
    w->world().getEnabledMask(lensA.index()) = {};
    EXPECT_EQ(findPostEffectSettingsEntity(w->world()).value, 0u);
}

// A pass that divides by zero while it records.
class DividingPass final : public quern::render::RenderPass {
public:
    void recordCommands(quern::render::RenderCommandList&) override { result = one / zero; }
    // Volatile forces the division to happen when the pass records. Otherwise the compiler could
    // work it out in advance or drop the unused result, and no floating-point flag would be
    // raised.
    volatile f32 one = 1.0f, zero = 0.0f, result = 0.0f;
};

TEST_F(RenderPipelineTest, InTestModeTheFrameRunsWithTrapsMaskedAndEndsWithThemOnAndNothingPending)
{
    addCameraWithEffects();
    build();
    // Added after the build and before the first frame, so that frame records it and the division
    // happens inside renderFrame().
    passes.addPass(new DividingPass());
    // The block runs in a child process, so the traps and the test setting do not reach the other
    // tests. If the division trapped, a signal would end the child and the exit code would not
    // match. Code 0 also requires that traps are on again after the frame and that the flag raised
    // by the division has been cleared.
    EXPECT_EXIT(
        {
            Settings::Test.test = true;
            quern::platform::enableFloatingPointTraps();
            renderFrame(passes, *display, false);
            std::exit(quern::platform::floatingPointTrapsEnabled() && std::fetestexcept(FE_ALL_EXCEPT) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace harmonize
