#pragma once
// The game's frame layout: one pass list that draws the level world, its post
// effects, the front-end world and the debug passes. The App builds it when a
// level starts and after a resolution change, destroys it before either and
// at shutdown, and renders it once per frame.

#include "quern/Types.h"
#include "quern/entity/EntityHandle.h"
#include "quern/graphics/PixelBufferFormat.h"
#include "quern/language/RefCounted.h"

#include <vector>

namespace quern::bullet {
class BulletPass;
}
namespace quern::entity {
class World;
}
namespace quern::fx {
class ShadowMapRenderPass;
}
namespace quern::graphics {
class Display;
class TextureRenderTarget;
} // namespace quern::graphics
namespace quern::render {
class BoundingVolumePass;
class PassList;
} // namespace quern::render

namespace harmonize {

struct AppContext;
class CallbackQuadPass;
class EntityScenePass;
class OverlayBatch;
class LoadingWorker;
class RenderTargetPool;

// What the build keeps between a build and the next teardown, one per
// process. The pointers hold no references: the pass list does.
struct RenderPipeline {
    CallbackQuadPass* fxaaPass = nullptr;
    CallbackQuadPass* bloomPass = nullptr;
    CallbackQuadPass* vignettePass = nullptr;
    CallbackQuadPass* overlayPass = nullptr;
    quern::fx::ShadowMapRenderPass* shadowPass = nullptr;
    quern::render::BoundingVolumePass* boundingVolumePass = nullptr;
    EntityScenePass* menuPass = nullptr;
    quern::bullet::BulletPass* physicsPass = nullptr;
    // The level context's overlay, whose HUD pass is in the list.
    OverlayBatch* overlayBatch = nullptr;
};

RenderPipeline& renderPipeline();

// The targets a build makes for itself (the scene, the post effects' frame
// targets, the shadow map), kept by the owner of the pass list between a
// teardown and the next build. A build that asks for the same formats draws
// into the same targets: a frame-sized texture costs the driver fresh storage
// (milliseconds each on a software rasteriser), and a level switch or the
// front end arriving rebuilds the pipeline at an unchanged size. Released
// before the display changes its size or closes.
class FrameTargets {
public:
    enum Slot : quern::u32 { Scene, First, Second, ShadowMap, SlotCount };

    // The kept target of `slot` when it was made from formats equal to these
    // (size, pixel format, sample count), else a new one, kept from now on.
    quern::graphics::TextureRenderTarget* acquire(Slot slot, const quern::graphics::PixelBufferFormat* formats,
        quern::u64 count, quern::graphics::Display& display);
    quern::graphics::TextureRenderTarget* kept(Slot slot) const;
    void release();

private:
    struct Kept {
        quern::Ref target;
        std::vector<quern::graphics::PixelBufferFormat> formats;
    };
    Kept m_slots[SlotCount];
};

// `keptTargets` null: every target is made anew.
void buildRenderPasses(quern::render::PassList& passes, RenderTargetPool& targetPool, AppContext& levelContext,
    AppContext* frontEndContext, quern::graphics::Display& display, quern::entity::World& levelWorld,
    LoadingWorker& loadingWorker, FrameTargets* keptTargets = nullptr);
void destroyRenderPasses(quern::render::PassList& passes);
void renderFrame(quern::render::PassList& passes, quern::graphics::Display& display, bool menuShown);

// The last entity with a game camera rig, else the last with a camera lens;
// the null handle when there is neither.
quern::entity::EntityHandle findPostEffectSettingsEntity(quern::entity::World& world);

} // namespace harmonize
