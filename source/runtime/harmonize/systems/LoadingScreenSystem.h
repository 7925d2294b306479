#pragma once
// A loading screen is a small level of its own: it plays the level's video
// full screen while the next level loads into the other level world, turns a
// loading icon while the load runs, shows its prompt entity once the load is
// done, and asks for the switch into the loaded level when the video has
// ended or the player skipped it, but never before the load is done.
//
// Frames are decoded on a thread of the screen's own. The hand-over is
// strict, so a frame is never copied while the next one decodes: the update
// takes a decoded frame once per 1/24 s of world time and flips the texture
// set the material draws; the render preparation (main thread) copies that
// frame once into the set, and only then queues the next decode. Playback
// follows world time, so with a fixed step it is the same on every run.

#include "quern/Types.h"
#include "quern/assets/AssetRef.h"
#include "quern/entity/EntityHandle.h"
#include "quern/entity/System.h"
#include "quern/language/RefCounted.h"
#include "quern/threads/Task.h"
#include "quern/threads/TaskQueue.h"
#include "quern/threads/Thread.h"

#include <atomic>

namespace quern::graphics {
class GraphicsBackEnd;
class PixelBufferFormat;
class Texture;
class YuvToRgbMaterial;
} // namespace quern::graphics
namespace quern::libvpx {
class VP8Decoder;
}

namespace harmonize {

using quern::f32;
using quern::i32;
using quern::u32;
using quern::u64;
using quern::u8;
using quern::entity::EntityHandle;

struct AppContext;
class RenderSystem;

// One set of plane textures of a video frame.
struct VideoFrameTextures {
    quern::Ref y;
    quern::Ref u;
    quern::Ref v;

    // New textures over new pixel buffers of the back end, in the engine's
    // one-channel 8-bit format: Y at the frame's size, U and V at half of it.
    void create(const quern::graphics::PixelBufferFormat& frameFormat, quern::graphics::GraphicsBackEnd& backEnd);
    void release();
    quern::graphics::Texture* plane(i32 index) const;
};

class LoadingScreenSystem final : public quern::entity::System {
public:
    enum State : i32 {
        Idle = 0, // no loading screen, or reset
        Waiting = 1, // the screen shows and waits for Skip or the video's end
        Finished = 2, // a switch is wanted
        SwitchPosted = 3,
    };
    static constexpr f32 kFrameInterval = 1.0f / 24.0f;
    // The loading icon: a 60 x 60 square 10 units from the top and right
    // edges of the overlay's virtual screen, ten frames at four per second.
    static constexpr f32 kIconRight = 1910.0f;
    static constexpr f32 kIconTop = 10.0f;
    static constexpr f32 kIconSize = 60.0f;
    static constexpr i32 kIconFramesPerSecond = 4;
    // The prompt: drawn on the overlay over the video, centred near the
    // bottom of the 1920 x 1080 virtual screen, at this scale (virtual units
    // per unit of its mesh) times the prompt entity's x scale. A loading
    // level's camera, 10 units away with a 40 degree field, shows about 148
    // virtual units per unit, so a label keeps the size it had in the scene.
    static constexpr f32 kPromptX = 960.0f;
    static constexpr f32 kPromptY = 990.0f;
    static constexpr f32 kPromptScale = 148.0f;

    // Without a render system the prompt and overlay layers keep their pass.
    LoadingScreenSystem(AppContext& context, RenderSystem* render);
    ~LoadingScreenSystem() override;
    LoadingScreenSystem(const LoadingScreenSystem&) = delete;
    LoadingScreenSystem& operator=(const LoadingScreenSystem&) = delete;

    void attach(quern::memory::Allocator* allocator) override;
    void detach(quern::memory::Allocator* allocator) override;
    void worldStarted(quern::entity::World& world, quern::memory::Allocator* allocator) override;
    void fixedTick(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    void update(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    void describe(quern::entity::SystemInfo* info) override;

    // The app event dispatcher's calls when a level load starts and finishes.
    void onLoadingStarted();
    void onLoadingFinished();

    // Main thread, render preparation: copies the frame the last update
    // flipped in into the shown texture set, then lets the decoding thread
    // decode the next one. Nothing when no frame waits.
    void copyVideoFrame();
    // Spins (yielding) until no decode runs; the decoder may be read after it.
    void waitForDecode() const;

    State state() const { return m_state; }
    bool loading() const { return m_loading != 0; }
    bool frameReady() const { return m_frameReady != 0; }
    i32 currentSet() const { return m_currentSet; }
    u32 framesCopied() const { return m_framesCopied; }
    EntityHandle promptEntity() const { return m_promptEntity; }
    quern::libvpx::VP8Decoder* video() const { return m_video; }
    quern::graphics::YuvToRgbMaterial* material() const;
    const VideoFrameTextures& frameTextures(i32 set) const { return m_frameTextures[set & 1]; }
    bool decodingThreadRunning() const { return m_threadState == quern::threads::Thread::Started; }

private:
    class DecodeTask final : public quern::threads::Task {
    public:
        DecodeTask()
            : Task(1)
        {
        }
        void run(quern::threads::TaskRange range) override;

        quern::libvpx::VP8Decoder* video = nullptr;
        u8 frameDecoded = 0;
        // Set by the main side before the push, cleared by the decoding
        // thread when the frame is done: the only hand-over of the decoder.
        std::atomic<bool> busy { false };
    };

    void findEntities(quern::entity::World& world);
    void startVideo(u64 videoId);
    void startDecodingThread();
    void stopDecodingThread();
    void queueDecode();
    void stepVideo(f32 dt);
    void flip();
    void drawPrompt(quern::entity::World& world);
    void drawLoadingIcon(f32 dt);
    void releaseVideo();

    quern::assets::AssetRef m_videoRef;
    quern::libvpx::VP8Decoder* m_video = nullptr;
    VideoFrameTextures m_frameTextures[2];
    AppContext* m_context;
    RenderSystem* m_render;
    quern::Ref m_material;
    quern::threads::TaskQueue m_decodeQueue;
    quern::threads::Thread m_decodeThread;
    i32 m_threadState = quern::threads::Thread::NotCreated;
    DecodeTask m_decodeTask;
    EntityHandle m_promptEntity {};
    i32 m_currentSet = 0;
    u32 m_framesCopied = 0;
    f32 m_videoTime = 0.0f;
    f32 m_frameInterval = kFrameInterval;
    f32 m_iconTime = 0.0f;
    State m_state = Idle;
    u8 m_loading = 0;
    u8 m_frameReady = 0;
    // The frame the last flip took waits for its copy; no decode is queued
    // until it is copied (or dropped unseen by the next step).
    u8 m_copyPending = 0;
};

} // namespace harmonize
