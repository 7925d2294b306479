/*
 * Builds, runs and takes down the list of passes that makes up a frame. buildRenderPasses chooses
 * target formats from the settings, adds the passes in drawing order and notes in the process-wide
 * RenderPipeline those that can be switched. renderFrame copies the current settings into the
 * enabled flags of these passes, puts the post-processing targets back to their start and draws.
 * destroyRenderPasses forgets the noted pointers and empties the list. FrameTargets can carry
 * render targets over from one build to the next.
 */
#include "harmonize/render/RenderPipeline.h"

#include "harmonize/hud/HudRenderPass.h"
#include "harmonize/hud/OverlayBatch.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/collision/CollisionSystem.h"
#include "harmonize/components/Components.h"
#include "harmonize/display/DisplaySettings.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/render/PostEffects.h"
#include "harmonize/render/QuadPasses.h"
#include "harmonize/render/RenderTargetPool.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/EntityScenePass.h"
#include "harmonize/systems/RenderSystem.h"

#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/entity/World.h"
#include "quern/fx/shadows/ShadowMapRenderPass.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/graphics/PixelBufferFormat.h"
#include "quern/graphics/PixelFormat.h"
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/graphics/serialization/PixelBufferSerialization.h"
#include "quern/platform/FloatingPointTraps.h"
#include "quern/render/BoundingVolumePass.h"
#include "quern/bullet/BulletPass.h"
#include "quern/render/Gizmos.h"
#include "quern/render/PassList.h"
#include "quern/render/RenderQueue.h"
#include "quern/scene/Light.h"
#include "quern/debug/Log.h"

#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <algorithm>

namespace harmonize {
namespace {

using quern::graphics::Channel;
using quern::graphics::ChannelContent;
using quern::graphics::ChannelType;
using quern::graphics::PixelBufferFormat;
using quern::graphics::PixelFormat;
using quern::graphics::TextureRenderTarget;

constexpr u32 kShadowMapSize = 1024;
// A component type number, used as a bit index into an entity's enabled mask.
constexpr u32 kGameCameraRigType = 36;

PixelFormat depthFormat(u32 bits)
{
    return PixelFormat::fromOneChannel(Channel { ChannelContent::D, ChannelType::Unsigned, bits, 0, 0 }, 0);
}

// A 2D description with its row pitch and data size computed; `samples` goes
// where the device reads a multisampled image's sample count.
PixelBufferFormat targetFormat(u32 width, u32 height, const PixelFormat& pixels, i32 samples)
{
    PixelBufferFormat format = PixelBufferFormat::create2D(width, height, pixels);
    format.layerCount = samples;
    return format;
}

TextureRenderTarget* createTarget(const PixelBufferFormat* formats, u64 count, quern::graphics::Display& display)
{
    return TextureRenderTarget::createTextureRenderTarget({ formats, count }, display);
}

// The format's equality leaves out the sample count and tells depth channel
// types apart loosely; a kept target is reused only for the very same request.
bool sameRequest(const PixelBufferFormat& a, const PixelBufferFormat& b)
{
    // The count of 4 samples against 2 differs only in layerCount here, and that alone makes a
    // kept target unfit.
    return a == b && a.layerCount == b.layerCount && a.pixelFormat == b.pixelFormat && a.mipCount == b.mipCount;
}

// The texture limit of the DDS handler for textures loaded from here on.
void applyTextureLimit()
{
    quern::assets::AssetHandlerRegistry* registry = quern::assets::AssetHandlerRegistry::instance();
    if (!registry)
        return;
    // Handlers of other kinds fail the cast and are left alone. A negative size setting is raised
    // to 0 first, as -1 turned unsigned would be 4294967295.
    for (u64 i = 0; i < registry->count(); ++i)
        if (auto* handler = dynamic_cast<quern::graphics::PixelBufferHandler*>(registry->at(i)))
            handler->setMaxPixels(quern::graphics::textureMaxPixels(Settings::Renderer.quality,
                static_cast<u32>(std::max(Settings::Renderer.maxMipmapSize, 0)), handler->maxPixels()));
}

// Either mark is enough to rule a handle out: the index 0xFFFF or the generation 0.
bool validHandle(EntityHandle handle) { return handle.index() != 0xFFFF && handle.generation() != 0; }

// Sets the pass's flag; a change makes the owner record again.
template <class Pass> void setEnabled(Pass* pass, bool on)
{
    // Passes that were not built are null in the pipeline, so callers may hand over whatever is
    // noted there.
    if (!pass)
        return;
    const u8 wanted = on ? 1 : 0;
    if (pass->enabled != wanted) {
        pass->enabled = wanted;
        pass->invalidate();
    }
}

} // namespace

// Gives back the slot's target when the number of formats and each format match the last request,
// and otherwise makes a new one and remembers what was asked. A rebuild at an unchanged size and
// sample count thus creates nothing. The counts are compared first because the element comparison
// reads count entries from the remembered list.
TextureRenderTarget* FrameTargets::acquire(
    Slot slot, const PixelBufferFormat* formats, u64 count, quern::graphics::Display& display)
{
    Kept& kept = m_slots[slot];
    if (auto* target = kept.target.get<TextureRenderTarget>(); target && kept.formats.size() == count
        && std::equal(formats, formats + count, kept.formats.begin(), &sameRequest))
        return target;
    // The new target exists before the slot lets go of the old one, so both can take up memory for
    // a moment.
    TextureRenderTarget* made = createTarget(formats, count, display);
    kept.target = quern::Ref(made);
    kept.formats.assign(formats, formats + count);
    return made;
}

TextureRenderTarget* FrameTargets::kept(Slot slot) const { return m_slots[slot].target.get<TextureRenderTarget>(); }

void FrameTargets::release()
{
    // Clearing the formats along with the target leaves an empty slot, which acquire cannot match.
    for (Kept& kept : m_slots)
        kept = Kept {};
}

RenderPipeline& renderPipeline()
{
    static RenderPipeline pipeline;
    return pipeline;
}

// Looks through the whole world for an enabled camera rig and only then for an enabled lens, from
// the highest slot down each time. With a lens in slot 9 and a rig in slot 2 the answer is slot 2;
// with rigs in 2 and 5 it is 5. When neither is found the default handle comes back, to be tested
// before it is used.
EntityHandle findPostEffectSettingsEntity(quern::entity::World& world)
{
    const u64 slots = world.getSlotCount();
    for (u32 type : { kGameCameraRigType, static_cast<u32>(CameraLens::kType) })
        for (u64 i = slots; i-- > 0;)
            if (world.getEnabledMask(i).test(type))
                return EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i));
    return EntityHandle {};
}


// Passes draw in the order they are added, so moving an addPass changes the picture: shadows come
// before the level, the effects run between the level and the present, and menus and debug drawing
// follow the present. The pipeline's pointers stay null for passes left out. Without keptTargets
// new render targets are created on each build.
void buildRenderPasses(quern::render::PassList& passes, RenderTargetPool& targetPool, AppContext& levelContext,
    AppContext* frontEndContext, quern::graphics::Display& display, quern::entity::World& levelWorld,
    LoadingWorker& loadingWorker, FrameTargets* keptTargets)
{
    RenderPipeline& pipeline = renderPipeline();
    PostEffects& effects = postEffects();
    RenderSystem& render = *levelContext.render;

    // Targets: the scene (multisampled when asked and possible), then the
    // two frame-sized targets the effects ping-pong between.
    const i32 wanted = Settings::Graphics.multisamples;
    const quern::graphics::DisplayCaps* caps = display.getCapabilities();
    const i32 maxSamples = caps ? static_cast<i32>(caps->maxSamples) : 1;
    // Asking for 8 where the device has 4 gives 4. A request of 0 or less, missing capabilities or
    // a reported maximum of 0 all give 1, which means no multisampling below.
    const i32 samples = wanted > 0 ? std::max(std::min(wanted, maxSamples), 1) : 1;
    if (wanted > samples)
        QUERN_LOG(2) << "Multisamples " << wanted << " is more than the device offers; drawing with " << samples
                     << std::endl;
    const FrameSize frame = computeFrameTargetSize();
    // Held to at least 1, so that an empty or negative frame size neither asks for a target
    // without pixels nor wraps around when made unsigned.
    const u32 width = static_cast<u32>(std::max(frame.width, 1));
    const u32 height = static_cast<u32>(std::max(frame.height, 1));
    // The format is fixed at build time. Switching anti-aliasing later toggles the FXAA pass in
    // renderFrame but leaves the targets as they are until the next build.
    const PixelFormat& colour = Settings::Renderer.antiAliasEnabled ? PixelFormat::R8G8B8A8 : PixelFormat::B8G8R8;
    const u32 depthBits = Settings::Graphics.depthBits != 0 ? static_cast<u32>(Settings::Graphics.depthBits) : 32;
    const PixelBufferFormat sceneFormats[] = {
        targetFormat(width, height, colour, samples),
        targetFormat(width, height, depthFormat(depthBits), samples),
    };
    const PixelBufferFormat postFormat = targetFormat(width, height, colour, 1);
    auto target = [&](FrameTargets::Slot slot, const PixelBufferFormat* formats, u64 count) {
        return keptTargets ? keptTargets->acquire(slot, formats, count, display)
                           : createTarget(formats, count, display);
    };
    // These references end with the function. After that the scene target is held by the
    // post-processing targets when single-sampled, and by the resolve effect when multisampled.
    const quern::Ref scene(target(FrameTargets::Scene, sceneFormats, 2));
    auto* sceneTarget = scene.get<TextureRenderTarget>();
    // With a single sample the scene target itself is the first of the pair: the first effect
    // reads it directly, and a later one may draw over it. A multisampled scene needs a separate
    // target here.
    const quern::Ref first(samples >= 2 ? target(FrameTargets::First, &postFormat, 1) : sceneTarget);
    const quern::Ref second(target(FrameTargets::Second, &postFormat, 1));
    effects.targets.set(first.get<TextureRenderTarget>(), second.get<TextureRenderTarget>());

    // Without the setting no shadow pass exists, so turning shadows on later has no effect until a
    // rebuild, while turning them off works from frame to frame.
    if (Settings::Renderer.renderShadows) {
        auto* shadow = new quern::fx::ShadowMapRenderPass();
        shadow->caster().setLight(new quern::scene::Light());
        // The pass's own caster culler walks a scene root; the level's casters
        // are the render system's nodes. Deleted again at teardown.
        shadow->culler = new ShadowCasterCuller(*render.pass(0));
        const PixelBufferFormat shadowFormats[] = {
            targetFormat(kShadowMapSize, kShadowMapSize, PixelFormat::B8G8R8, 0),
            targetFormat(kShadowMapSize, kShadowMapSize, depthFormat(0), 0),
        };
        const quern::Ref map(target(FrameTargets::ShadowMap, shadowFormats, 2));
        shadow->setOutput(map.get<TextureRenderTarget>());
        passes.addPass(shadow);
        pipeline.shadowPass = shadow;
        levelContext.shadowPass = shadow;
    }

    EntityScenePass& level = *render.pass(0);
    level.setOutput(sceneTarget);
    level.setName("Level");
    passes.addPass(&level);

    // The level's look: the post-effect components of its settings entity.
    const EntityHandle settingsEntity = findPostEffectSettingsEntity(levelWorld);
    auto component = [&](u32 type) -> const void* {
        // This tests the component mask, not the enabled mask by which the entity was found. The
        // handle check comes first because an invalid index must not reach the world.
        if (!validHandle(settingsEntity) || !levelWorld.getComponentMask(settingsEntity.index()).test(type))
            return nullptr;
        return levelWorld.getComponent(settingsEntity.index(), type);
    };
    const auto* fxaa = static_cast<const FxaaSettings*>(component(FxaaSettings::kType));
    // The quality setting drops effects: -2 leaves out bloom, and the vignette is built at 0 only.
    // The casts rely on the world storing under each kType the struct of that name.
    const auto* bloom = Settings::Renderer.quality == -2
        ? nullptr
        : static_cast<const BloomSettings*>(component(BloomSettings::kType));
    const auto* vignette = Settings::Renderer.quality != 0
        ? nullptr
        : static_cast<const VignetteSettings*>(component(VignetteSettings::kType));
    const auto* mask = static_cast<const VignetteMask*>(component(VignetteMask::kType));
    const auto* overlay = static_cast<const OverlaySettings*>(component(OverlaySettings::kType));

    // The new queue belongs to the quad renderer from here on, and its release deletes it.
    effects.quads.init(quern::render::RenderQueue::create(), display);
    // The pass is returned so that the caller can note it for renderFrame to switch. Resolve,
    // brightness and present are not noted, so renderFrame leaves their flags alone.
    auto addEffect = [&](PostEffect& effect) {
        CallbackQuadPass* pass = effects.makePass(effect, targetPool);
        passes.addPass(pass);
        return pass;
    };
    // A single-sampled scene is already the source the first effect reads, so nothing has to be
    // copied.
    if (samples >= 2) {
        effects.resolve.setUp(sceneTarget);
        addEffect(effects.resolve);
    }
    effects.brightness.setUp();
    addEffect(effects.brightness);
    // A settings component whose materials were not preloaded leaves its
    // effect out (the set-up names the missing asset).
    if (fxaa && effects.fxaa.setUp(*fxaa, loadingWorker))
        pipeline.fxaaPass = addEffect(effects.fxaa);
    if (bloom && effects.bloom.setUp(*bloom, loadingWorker))
        pipeline.bloomPass = addEffect(effects.bloom);
    if (vignette && effects.vignette.setUp(*vignette, mask, loadingWorker))
        pipeline.vignettePass = addEffect(effects.vignette);
    if (overlay && effects.overlay.setUp(*overlay, loadingWorker))
        pipeline.overlayPass = addEffect(effects.overlay);
    quern::graphics::DisplayContext& context = display.context();
    // Made once and left in the display's context, so later builds present into the same window
    // target.
    if (!context.windowRenderTarget)
        context.windowRenderTarget = display.backEnd()->createWindowRenderTarget();
    effects.present.setUp(context.windowRenderTarget);
    addEffect(effects.present);

    // Added after the present, so the effects do not touch what this pass draws.
    EntityScenePass& afterPost = *render.pass(1);
    afterPost.setName("AfterPost");
    passes.addPass(&afterPost);

    // Noted because the batch needs more than its pass: renderFrame ends its frame, and teardown
    // clears its lists.
    if (levelContext.overlay) {
        passes.addPass(levelContext.overlay->pass());
        pipeline.overlayBatch = levelContext.overlay;
    }

    if (frontEndContext && frontEndContext->render) {
        EntityScenePass& menu = *frontEndContext->render->pass(0);
        const ViewportRect viewport = computeOutputViewport();
        // The menu gets the same output area as the present, copied now and not followed
        // afterwards.
        menu.viewport[0] = viewport.x;
        menu.viewport[1] = viewport.y;
        menu.viewport[2] = viewport.width;
        menu.viewport[3] = viewport.height;
        // The menu starts hidden; renderFrame turns it on when told that a menu is shown.
        if (menu.enabled) {
            menu.enabled = 0;
            menu.invalidate();
        }
        menu.setName("Menu");
        passes.addPass(&menu);
        pipeline.menuPass = &menu;
    }

    // The level's physics world, drawn as lines when "renderPhysics" is on.
    if (levelContext.collision && levelContext.collision->dynamicsWorld()) {
        auto* physics = new quern::bullet::BulletPass(levelContext.collision->dynamicsWorld());
        // The debug passes take the camera that is current during the build; nothing in
        // renderFrame updates it.
        physics->setCamera(render.currentCamera());
        passes.addPass(physics);
        pipeline.physicsPass = physics;
    }

    passes.enableStatistics();
    if (auto* gizmos = levelContext.gizmos.get<quern::render::Gizmos>()) {
        gizmos->setCamera(render.currentCamera());
        passes.addPass(gizmos);
    }
    auto* volumes = new quern::render::BoundingVolumePass();
    volumes->setCamera(render.currentCamera());
    volumes->drawBoxes = 0;
    volumes->drawSpheres = 1;
    volumes->cullFirst = 0;
    passes.addPass(volumes);
    pipeline.boundingVolumePass = volumes;

    applyTextureLimit();
}

// Takes down what buildRenderPasses set up, in an order that matters. The shadow culler is reached
// through its pass, so it goes while the pass still exists, and the overlay pointer is saved
// before the pipeline is wiped.
void destroyRenderPasses(quern::render::PassList& passes)
{
    RenderPipeline& pipeline = renderPipeline();
    if (pipeline.shadowPass) {
        delete pipeline.shadowPass->culler;
        pipeline.shadowPass->culler = nullptr;
    }
    OverlayBatch* overlay = pipeline.overlayBatch;
    // From here the noted pointers are null, so a frame drawn after teardown switches nothing.
    pipeline = RenderPipeline {};
    postEffects().release();
    // Passes that belong to a render system can live on after the list is cleared, so their
    // outputs are unset while the list still reaches them.
    for (u64 i = 0; i < passes.passCount(); ++i)
        passes.pass(i)->setOutput(nullptr);
    passes.clearPasses();
    if (overlay)
        overlay->clearLists();
}

void renderFrame(quern::render::PassList& passes, quern::graphics::Display& display, bool menuShown)
{
    RenderPipeline& pipeline = renderPipeline();
    const auto& renderer = Settings::Renderer;
    setEnabled(pipeline.physicsPass, renderer.renderPhysics);
    setEnabled(pipeline.menuPass, menuShown);
    setEnabled(pipeline.fxaaPass, renderer.antiAliasEnabled);
    setEnabled(pipeline.bloomPass, renderer.renderBloom);
    setEnabled(pipeline.vignettePass, renderer.renderVignette);
    setEnabled(pipeline.overlayPass, renderer.renderOverlay);
    setEnabled(pipeline.boundingVolumePass, renderer.renderBoundingSpheres);
    setEnabled(pipeline.shadowPass, renderer.renderShadows);
    // The number of swaps varies with the enabled effects. With a single-sampled scene,
    // brightness, FXAA and present swap three times and leave the second target as source; without
    // the reset the next frame would start from that one and not from the scene.
    postEffects().targets.reset();

    // Drivers and the effects' arithmetic may raise what the game traps
    // elsewhere; the frame runs masked and leaves no flag behind.
    const bool trapped = Settings::Test.test || Settings::Development.floatExceptions;
    if (trapped)
        quern::platform::maskFloatingPointTraps();
    // Done before the list runs, since the batch's own pass is drawn as part of it.
    if (pipeline.overlayBatch)
        pipeline.overlayBatch->endFrame();
    passes.renderFrame(display);
    if (trapped)
        quern::platform::enableFloatingPointTraps();
}

} // namespace harmonize
