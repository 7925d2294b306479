/*
 * Runs the loading screen: plays a video, shows a prompt and an animated icon, and asks for the
 * world switch once loading is done. The video goes round in a cycle: a decode fills the decoder's
 * frame, stepVideo flips to the other texture set when the frame is due, copyVideoFrame uploads it
 * and queues the next decode. The decode thread and the callers share one task, whose busy flag
 * says who may touch the decoder. The state goes from Waiting to Finished by a skip or the video's
 * end, then to SwitchPosted, which keeps the switch to a single request.
 */
#include "harmonize/systems/LoadingScreenSystem.h"

#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/hud/OverlayBatch.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "harmonize/utils/AppEventQueue.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/assets/ResourceCache.h"
#include "quern/debug/Log.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/PixelBufferFormat.h"
#include "quern/graphics/PixelFormat.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/materials/YuvToRgbMaterial.h"
#include "quern/libvpx/VP8Decoder.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/Thread.h"

#include <cstdio>
#include <ostream>

namespace harmonize {
namespace {

using quern::entity::World;
using quern::graphics::PixelBufferFormat;
using quern::graphics::Texture;

// The device keeps one level: a frame is replaced whole every time.
constexpr u32 kNoMipLevels = 0x10;

// Returns a bare pointer that the caller must put into a Ref. The local Ref holds the pixel buffer
// until the texture has been built around it.
Texture* newPlaneTexture(const PixelBufferFormat& format, quern::graphics::GraphicsBackEnd& backEnd)
{
    quern::graphics::PixelBuffer* image = backEnd.createPixelBuffer(quern::graphics::GraphicsBackEnd::TextureImage);
    if (!image)
        QUERN_FATAL("The graphics back end made no pixel buffer for a video plane");
    const quern::Ref holdImage(image);
    image->create(format, kNoMipLevels);
    auto* texture = new Texture(image);
    texture->setFormatClass(quern::graphics::textureFormatClass(format.pixelFormat));
    return texture;
}

// The asset id as the log shows it: high word first, 8 digits each.
void formatAssetId(char (&out)[17], u64 id)
{
    // Sixteen digits and the closing zero fill the buffer exactly: the id 0x1234 reads
    // 0000000000001234.
    std::snprintf(out, sizeof out, "%08x%08x", static_cast<u32>(id >> 32), static_cast<u32>(id));
}

} // namespace

void VideoFrameTextures::create(const PixelBufferFormat& frameFormat, quern::graphics::GraphicsBackEnd& backEnd)
{
    const PixelBufferFormat luma
        = PixelBufferFormat::copyWithPixelFormat(frameFormat, quern::graphics::PixelFormat::L8);
    // The colour planes have half the luma's width and height, which is the size of its next mip
    // level: a 640 by 360 frame gets chroma planes of 320 by 180.
    const PixelBufferFormat chroma = luma.nextMipLevel();
    y = quern::Ref(newPlaneTexture(luma, backEnd));
    u = quern::Ref(newPlaneTexture(chroma, backEnd));
    v = quern::Ref(newPlaneTexture(chroma, backEnd));
}

void VideoFrameTextures::release()
{
    y = quern::Ref();
    u = quern::Ref();
    v = quern::Ref();
}

// Any index other than 0 and 1 gives the v plane. The result can be null when no textures were
// made, which copyVideoFrame checks for.
Texture* VideoFrameTextures::plane(i32 index) const
{
    const quern::Ref& ref = index == 0 ? y : index == 1 ? u : v;
    return ref.get<Texture>();
}

void LoadingScreenSystem::DecodeTask::run(quern::threads::TaskRange)
{
    // A missing video counts as no frame, which stepVideo takes for the end of playback.
    frameDecoded = video && video->decodeNextFrame() ? 1 : 0;
    // Has to be the last write: the release makes frameDecoded and the decoder's frame visible to
    // the thread that sees the flag drop in waitForDecode. The task may be queued again right
    // after it.
    busy.store(false, std::memory_order_release);
}

LoadingScreenSystem::LoadingScreenSystem(AppContext& context, RenderSystem* render)
    : m_context(&context)
    , m_render(render)
{
}

LoadingScreenSystem::~LoadingScreenSystem()
{
    // A world deleted without being cleared still has its thread.
    stopDecodingThread();
}

quern::graphics::YuvToRgbMaterial* LoadingScreenSystem::material() const
{
    return m_material.get<quern::graphics::YuvToRgbMaterial>();
}

void LoadingScreenSystem::attach(quern::memory::Allocator*)
{
    m_material = quern::Ref(new quern::graphics::YuvToRgbMaterial());
    m_loading = 0;
    m_frameReady = 0;
    m_copyPending = 0;
    m_currentSet = 0;
    m_framesCopied = 0;
}

void LoadingScreenSystem::detach(quern::memory::Allocator*)
{
    // First of all, because a decode still running uses the video released further down.
    stopDecodingThread();
    if (m_state != Idle) {
        // Only this screen's own input state is popped; if another lies on top, the stack is left
        // as it is.
        InputSwitcher* switcher = m_context->services.inputSwitcher;
        // Popping changes back to the state below.
        if (switcher && switcher->topState() == kInputStateLoadingScreen)
            switcher->popState();
        m_state = Idle;
    }
    for (VideoFrameTextures& set : m_frameTextures)
        set.release();
    releaseVideo();
    m_material = quern::Ref();
    m_frameReady = 0;
    m_copyPending = 0;
}

void LoadingScreenSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    m_videoTime = 0.0f;
    // Cleared before the search, which sets it only if it finds a prompt. The state below depends
    // on that, and a handle from an earlier world must not count.
    m_promptEntity = EntityHandle {};
    findEntities(world);
    m_state = m_promptEntity.isNull() ? Idle : Waiting;
}

void LoadingScreenSystem::findEntities(World& world)
{
    for (u64 i = 0; i < world.getSlotCount(); ++i) {
        const quern::u16 generation = world.getGeneration(i);
        if (generation == 0 || world.getState(i) == quern::entity::EntityState::Free)
            continue;
        const quern::entity::ComponentMask& enabled = world.getEnabledMask(i);
        const EntityHandle handle = EntityHandle::make(static_cast<quern::u16>(i), generation);
        // With several videos in the world the last one found plays, as each start releases the
        // one before.
        if (enabled.test(LoadingVideo::kType))
            startVideo(componentOf<LoadingVideo>(world, handle)->video);
        if (enabled.test(LoadingPrompt::kType)) {
            // The load is requested from here, so a world without a prompt entity requests none.
            if (AppEventQueue* events = m_context->services.appEventQueue)
                events->postLoadLevel({ -1, -1, 0, {} });
            m_promptEntity = handle;
            // Without a video under it the prompt is drawn over the post effects.
            if (!enabled.test(LoadingVideo::kType) && m_render)
                m_render->setVisibleRecursive(i, 1, world);
        }
        if (enabled.test(OverlayLayer::kType) && m_render)
            m_render->setVisibleRecursive(i, 1, world);
    }
}

// Leaves either a video with its first frame decoded and its thread running, or no video at all.
// Each early return before the decoder is set leaves m_video null, and update then skips the
// video.
void LoadingScreenSystem::startVideo(u64 videoId)
{
    // The old video may still be decoding, and its handle must not be given back under the running
    // task.
    waitForDecode();
    releaseVideo();
    LoadingWorker* worker = m_context->services.loadingWorker;
    if (!worker || !worker->depot())
        return;
    // An id that names no video leaves the screen without one; the icon and
    // the prompt still work.
    const quern::entity::WorldSwapper* swapper = m_context->services.worldSwapper;
    // Without a database this check is skipped, and the type reported by the cache decides alone.
    if (swapper && swapper->database) {
        const quern::assets::AssetRecord* record = swapper->database->findAsset(videoId);
        if (!record || record->typeId != quern::assets::ResourceType::Video) {
            char id[17];
            formatAssetId(id, videoId);
            QUERN_LOG(2) << "Loading video " << id << " is no video asset" << std::endl;
            return;
        }
    }
    m_videoRef = { videoId, 0 };
    m_videoRef.resolve(quern::assets::ResourceType::Video, *worker->depot(), worker->cache());
    u64 type = 0;
    void* resource = worker->cache().entry(m_videoRef.handle, type);
    if (type != quern::assets::ResourceType::Video || !resource) {
        // The handle was taken by the resolve above, so it is given back here, and the cleared
        // reference keeps releaseVideo from doing so twice.
        worker->cache().release(m_videoRef.handle);
        m_videoRef = {};
        return;
    }
    // Borrowed from the cache: the pointer is used only while m_videoRef holds its handle, and
    // releaseVideo drops both together.
    m_video = static_cast<quern::libvpx::VP8Decoder*>(resource);
    // A cached video may have played before.
    m_video->rewind();
    char id[17];
    formatAssetId(id, videoId);
    QUERN_LOG(3) << "Decoding initial frame of " << id << std::endl;
    // The first frame is decoded on the calling thread, so it is ready when stepVideo first asks
    // for one. Relaxed order is enough for the flag, as no other thread has the task yet.
    m_decodeTask.video = m_video;
    m_decodeTask.frameDecoded = 0;
    m_decodeTask.busy.store(true, std::memory_order_relaxed);
    quern::threads::Task::runInline(m_decodeTask);
    m_copyPending = 0;
    QUERN_LOG(3) << "Starting decoding thread" << std::endl;
    startDecodingThread();

    PixelBufferFormat frame;
    // The thread has started but nothing is queued, so the decoder can be read here without
    // waiting.
    m_video->getPixelBufferFormat(frame);
    quern::graphics::GraphicsBackEnd* backEnd = m_context->services.graphicsBackEnd;
    if (!backEnd)
        return;
    for (VideoFrameTextures& set : m_frameTextures)
        set.create(frame, *backEnd);
}

void LoadingScreenSystem::startDecodingThread()
{
    // Calling this again while the thread runs does nothing. stopDecodingThread resets the state,
    // so a later video can start a new thread.
    if (m_threadState == quern::threads::Thread::Started)
        return;
    if (!m_decodeThread.hasHandle())
        m_decodeThread.create("VideoDecode");
    if (!m_decodeThread.start(&m_decodeQueue))
        QUERN_FATAL("Thread start failed");
    m_threadState = quern::threads::Thread::Started;
}

void LoadingScreenSystem::stopDecodingThread()
{
    if (m_threadState != quern::threads::Thread::Started)
        return;
    QUERN_LOG(3) << "Stopping decoding thread" << std::endl;
    // The stop request queues behind a decode that may still run. The queue
    // reads "stopped" before its thread first runs too, so it is no sign
    // that the thread has ended: the request always goes.
    m_decodeQueue.push(nullptr);
    m_decodeThread.join();
    m_decodeThread.clear();
    m_threadState = quern::threads::Thread::NotCreated;
    // With the thread gone nobody else would lower the flag, and a later waitForDecode would spin
    // for ever if it were still up.
    m_decodeTask.busy.store(false, std::memory_order_release);
}

// There is one task object, so the previous decode must be over before its fields are set again.
void LoadingScreenSystem::queueDecode()
{
    waitForDecode();
    m_decodeTask.frameDecoded = 0;
    // Raised before the push: the thread could otherwise finish first, and the flag would then go
    // up with no decode left to lower it.
    m_decodeTask.busy.store(true, std::memory_order_release);
    if (m_threadState == quern::threads::Thread::Started)
        m_decodeQueue.push(&m_decodeTask);
    else
        quern::threads::Task::runInline(m_decodeTask);
}

// Spins, giving up the time slice each round. It must not be called on the decode thread, which
// would wait for itself. The acquire pairs with the release in run.
void LoadingScreenSystem::waitForDecode() const
{
    while (m_decodeTask.busy.load(std::memory_order_acquire))
        quern::platform::yieldThread();
}

// No decode may be running here: startVideo waits for it and detach joins the thread first. A zero
// handle means nothing is held, so a second call does no harm.
void LoadingScreenSystem::releaseVideo()
{
    if (m_videoRef.handle != 0) {
        if (LoadingWorker* worker = m_context->services.loadingWorker)
            worker->cache().release(m_videoRef.handle);
    }
    m_videoRef = {};
    m_video = nullptr;
    m_decodeTask.video = nullptr;
}

void LoadingScreenSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    if (world.isValid(m_promptEntity)) {
        quern::entity::ComponentMask& enabled = world.getEnabledMask(m_promptEntity.index());
        // The prompt invites the player to go on, so it is hidden for as long as the load runs.
        if (m_loading)
            enabled.reset(Renderable::kType);
        else
            enabled.set(Renderable::kType);
    }
    if (m_state == Waiting) {
        if (InputSwitcher* switcher = m_context->services.inputSwitcher) {
            // Pushing changes from the state on top.
            if (switcher->topState() != kInputStateLoadingScreen)
                switcher->pushState(kInputStateLoadingScreen);
            const quern::input::InputContext& input = switcher->context(kInputStateLoadingScreen);
            // A skip during loading is not lost: the state stays Finished, and the switch below
            // follows on the first tick after loading ends.
            if (input.enabled && input.getActionCount(kActionSkip) != 0)
                m_state = Finished;
        }
    }
    if (m_state == Finished && !m_loading) {
        if (AppEventQueue* events = m_context->services.appEventQueue)
            events->post(AppEventType::SwitchWorld);
        m_state = SwitchPosted;
    }
}

void LoadingScreenSystem::update(quern::entity::UpdateContext*, World& world)
{
    const f32 dt = world.deltaTime;
    if (m_video) {
        stepVideo(dt);
        // Until a first frame has been copied the plane textures hold no picture, so no quad is
        // drawn.
        if (m_framesCopied > 0 && m_context->overlay)
            m_context->overlay->addFullscreenQuad(material());
    }
    drawPrompt(world);
    drawLoadingIcon(dt);
}

// Shows at most one new frame per call. The remainder is kept: with an interval of 0.04 and a time
// of 0.05, 0.01 carries over. After a long frame the surplus is caught up one frame per update.
void LoadingScreenSystem::stepVideo(f32 dt)
{
    m_videoTime += dt;
    if (m_videoTime < m_frameInterval)
        return;
    m_videoTime -= m_frameInterval;
    // A frame no render preparation copied is dropped unseen: playback keeps
    // to world time whether or not frames are drawn.
    if (m_copyPending) {
        // Either this or copyVideoFrame queues the decode that follows a flip, never both, because
        // both test and clear the same flag.
        m_copyPending = 0;
        queueDecode();
    }
    waitForDecode();
    if (m_decodeTask.frameDecoded) {
        // Taken down so that the same frame is not flipped to a second time.
        m_decodeTask.frameDecoded = 0;
        flip();
    } else if (m_state != SwitchPosted) {
        // The video has ended. Once the switch is asked for it stays asked
        // for: a second request would switch twice.
        m_state = Finished;
    }
}

// The two sets take turns, so a new frame is not written over the planes shown last. The material
// is pointed at the new set before its pixels arrive; copyVideoFrame fills them in later.
void LoadingScreenSystem::flip()
{
    m_currentSet = 1 - m_currentSet;
    const VideoFrameTextures& set = m_frameTextures[m_currentSet];
    if (quern::graphics::YuvToRgbMaterial* yuv = material()) {
        yuv->setPlanes(set.plane(0), set.plane(1), set.plane(2));
        yuv->setDirty();
    }
    m_frameReady = 1;
    m_copyPending = 1;
}

void LoadingScreenSystem::copyVideoFrame()
{
    if (!m_frameReady || !m_copyPending || !m_video)
        return;
    // No decode runs: the next is queued only below.
    const VideoFrameTextures& set = m_frameTextures[m_currentSet];
    Texture* y = set.plane(0);
    Texture* u = set.plane(1);
    Texture* v = set.plane(2);
    // Without a full set of planes the upload is left out, but the next decode is still queued, so
    // playback runs on to its end.
    if (y && u && v && y->pixelBuffer() && u->pixelBuffer() && v->pixelBuffer()) {
        m_video->copyFramePlanes(*y->pixelBuffer(), *u->pixelBuffer(), *v->pixelBuffer());
        y->markLoaded();
        u->markLoaded();
        v->markLoaded();
    }
    ++m_framesCopied;
    m_copyPending = 0;
    // Only after the copy, since the next decode replaces the frame the planes are read from.
    queueDecode();
}

void LoadingScreenSystem::drawPrompt(World& world)
{
    // The video is an overlay item, and the overlay is drawn after the scene
    // pass the prompt's subtree sits in: drawn there alone it would be hidden.
    if (m_loading || !m_render || !m_context->overlay || !world.isValid(m_promptEntity))
        return;
    quern::visuals::Visual* visual = m_render->visual(m_promptEntity.index());
    const Transform* transform = componentOf<Transform>(world, m_promptEntity);
    const f32 position[2] = { kPromptX, kPromptY };
    // The entity's own x scale multiplies the fixed prompt scale, so 2 doubles the size; without a
    // Transform it counts as 1.
    m_context->overlay->addVisualQuad(0, &visual, position, kPromptScale * (transform ? transform->scale.x : 1.0f));
}

void LoadingScreenSystem::drawLoadingIcon(f32 dt)
{
    const LevelList* levels = m_context->services.levelList;
    const u8* icons = levels ? levels->startLevel() : nullptr;
    if (!m_loading || !icons)
        return;
    m_iconTime += dt;
    // Cuts to whole frames and wraps round: if time times rate is 9.7 and there are 8 textures,
    // frame 9 becomes 1.
    const i32 frame = static_cast<i32>(m_iconTime * kIconFramesPerSecond) % LevelList::kStartTextureCount;
    if (!m_context->overlay)
        return;
    // The overlay keeps the handle until its resources go: the item is drawn
    // after this update, so a handle given back here would be stale by then.
    const u32 texture = m_context->overlay->acquireTexture(LevelList::startTextureId(icons, frame));
    static constexpr f32 kWhite[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    // Placed from its top right corner; the size extends to the left and down.
    const OverlayRect rect { kIconRight - kIconSize, kIconTop, kIconRight, kIconTop + kIconSize };
    m_context->overlay->addRectangle(rect, texture, kWhite);
}

// While this flag is up the icon is drawn, the prompt is hidden and the world switch is held back.
// The icon's animation starts from its first frame on every load.
void LoadingScreenSystem::onLoadingStarted()
{
    QUERN_LOG(3) << "Loading started" << std::endl;
    m_loading = 1;
    m_iconTime = 0.0f;
}

void LoadingScreenSystem::onLoadingFinished()
{
    QUERN_LOG(3) << "Loading complete" << std::endl;
    // Only lowers the flag; if the screen is already Finished, the next fixedTick posts the
    // switch.
    m_loading = 0;
}

void LoadingScreenSystem::describe(quern::entity::SystemInfo* info) { info->name = "LoadingScreenSystem"; }

} // namespace harmonize
