// The loading screen over a real vpxenc video in a file depot: frames decoded
// on its own thread, copied by the render preparation, the switch asked for
// only once the load is done.

#include "modules/quern/libvpx/VideoTestSupport.h"
#include "runtime/harmonize/levels/LevelListBytes.h"
#include "runtime/quern/assets/DepotTestContent.h"
#include "support/BuiltContent.h"
#include "support/harmonize/Scenario.h"

#include "harmonize/components/Components.h"
#include "harmonize/hud/OverlayBatch.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputPrompter.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/LightingSystem.h"
#include "harmonize/systems/LoadingScreenSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/TransformHierarchySystem.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "harmonize/utils/AppEventQueue.h"

#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/ResourceCache.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/NullDisplay.h"
#include "quern/graphics/NullGraphicsBackEnd.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/materials/YuvToRgbMaterial.h"
#include "quern/libvpx/VP8Decoder.h"
#include "quern/libvpx/VideoHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace harmonize {
namespace {

namespace media = quern::testing::media;
using quern::u16;
using quern::u64;

// Microseconds, so 100 steps make a second. A 60 Hz frame of 16,667 is not a whole number of these
// steps, which is why the tests that count frames allow for one more or less.
constexpr u64 kStep = 10'000; // the world's fixed step, microseconds
constexpr u64 kSixtyHertz = 16'667;

// The name must be the one LoadingLevel builds into the depot. The encoded file on disk has
// another name, which carries its size.
u64 videoId() { return quern::test::assetId("intro.ivf"); }

// A plane texture's rows, without the row padding of its pitch.
media::Bytes planeBytes(const quern::graphics::Texture& texture)
{
    // Copies the rows out while the pixels are locked, so the result stays valid after the unlock.
    // Without the padding, the bytes can be compared directly with a reference decode.
    const quern::graphics::PixelBuffer& image = *texture.pixelBuffer();
    const quern::graphics::PixelBufferFormat& format = image.format();
    const quern::u8* pixels = image.lockPixels();
    media::Bytes rows = quern::libvpx::testing::crop(pixels, format.rowPitch, format.width, format.height);
    image.unlockPixels();
    return rows;
}

// A loading-screen level: a controller entity with the prompt and, when
// asked, the video on the same entity or on its own, and the systems that
// draw entities (install a display first).
struct LoadingLevel {
    // Builds everything but does not start the world, so that a test can still change components,
    // services or the level list before it calls start(). The default size is odd in both
    // directions, which puts the rounding of the chroma planes to the test.
    explicit LoadingLevel(
        u32 frames, bool prompt = true, bool video = true, bool drawn = false, u32 width = 33, u32 height = 17)
    {
        // TheCopiedPlanesAreTheDecodedFrame asks for this file again by name, size and frame count
        // for its reference. A change to the name pattern must be made there too.
        const media::Bytes file = quern::libvpx::testing::video(
            "loading-" + std::to_string(width) + "x" + std::to_string(height) + ".ivf", width, height, frames);
        content.build({ { "intro.ivf", std::string(file.begin(), file.end()), "", "video" } }, "files");
        depot = content.openDepot("files");
        quern::graphics::Display::set(nullptr);
        registry.create<quern::libvpx::VideoHandler>();
        quern::assets::AssetHandlerRegistry::setInstance(&registry);
        // The worker gets a bare pointer to the depot, so the depot has to outlive it. The member
        // order below sees to that.
        worker = std::make_unique<LoadingWorker>(depot.get(), nullptr);
        overlay = std::make_unique<OverlayBatch>(*worker, levels, prompter);

        context.services.appEventQueue = &events.queue;
        context.services.inputSwitcher = &switcher;
        context.services.loadingWorker = worker.get();
        context.services.graphicsBackEnd = &backEnd;
        context.services.levelList = &levels;
        context.overlay = overlay.get();
        // Without `drawn` there is no render system, and the loading screen gets a null one. The
        // transform and lighting systems come first because the render system's constructor takes
        // both.
        if (drawn) {
            auto* hierarchy = new TransformHierarchySystem;
            context.transformHierarchy = hierarchy;
            auto* lighting = new LightingSystem(context);
            context.lighting = lighting;
            render = new RenderSystem(context, *lighting, *hierarchy);
            context.render = render;
            scene.addSystem(hierarchy);
            scene.addSystem(lighting);
            scene.addSystem(render);
        }
        // The tests go on using this pointer after world().clear(), to check that the thread has
        // stopped and the video is gone.
        system = new LoadingScreenSystem(context, render);
        scene.addSystem(system);
        scene.world().clock.step = kStep;

        // Drawn, the prompt is a label as in the game's levels.
        if (prompt && drawn)
            controller = scene.add("controller", { "Transform", "Renderer", "TextLabel", "LoadingPrompt" });
        else if (prompt)
            controller = scene.add("controller", { "Transform", "Renderer", "LoadingPrompt" });
        // The id is set here but first used when the world starts, so a test can replace it in
        // between.
        if (video) {
            screen = scene.add("screen", { "Transform", "LoadingVideo" });
            scene.get<LoadingVideo>(screen).video = videoId();
        }
    }

    // The world is cleared while the handler registry is still installed and the services still
    // exist. The registry is a member, so the global pointer to it is reset before it dies. Some
    // tests clear the world themselves, so clear() may run here a second time.
    ~LoadingLevel()
    {
        scene.world().clear();
        quern::assets::AssetHandlerRegistry::setInstance(nullptr);
    }

    // The systems are attached before the scene starts, so that they are there for the world's
    // start. Call it once, after the last change to the setup and before the first frame().
    void start()
    {
        scene.world().attachSystems(nullptr);
        scene.start();
        // The first update only starts the clock.
        scene.world().update(m_now);
    }

    // One frame of the App: the world update, then the render preparation.
    void frame(u64 microseconds, bool prepareRender = true)
    {
        // The argument is the length of the frame, not a point in time. After start() at
        // 1,000,000, frame(50'000) updates the world at 1,050,000, five fixed steps later.
        m_now += microseconds;
        scene.world().update(m_now);
        // The copy comes after the update, so a video frame copied here can first affect what the
        // next update draws. Passing false plays a frame that was updated but not rendered.
        if (prepareRender)
            system->copyVideoFrame();
    }

    // The stored types of the queued events, oldest first (the queue is emptied).
    std::vector<AppEventType> takeEvents()
    {
        std::vector<AppEventType> types;
        // A negative stored type means that the queue is empty, which ends the loop. drop()
        // removes the front event without reading its contents.
        for (i32 type = events.queue.frontStoredType(); type >= 0; type = events.queue.frontStoredType()) {
            types.push_back(appEventTypeOf(static_cast<u16>(type)));
            events.queue.drop();
        }
        return types;
    }
    // Counts the switch requests since the queue was last emptied and empties it again, other
    // events included. A second call right after the first therefore returns 0.
    u64 switchRequests()
    {
        u64 count = 0;
        for (AppEventType type : takeEvents())
            count += type == AppEventType::SwitchWorld ? 1 : 0;
        return count;
    }

    // Writes the action's count straight into the loading screen's input context, so no device or
    // key binding is needed. The tests run a frame() afterwards for the system to see it.
    void pressSkip()
    {
        quern::input::InputContext& input = switcher.context(kInputStateLoadingScreen);
        input.inputArrays().actionCounts->at<i32>(kActionSkip) = 1;
    }

    // Reads the component's enabled bit, not what was drawn, so it works without a render system.
    // It needs the controller entity, so the level must have been made with a prompt.
    bool promptShown() { return scene.world().getEnabledMask(controller.index()).test(Renderable::kType); }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // scene goes before the context, the overlay before the worker, and the worker before the
    // depot it reads from.
    quern::test::DepotContent content;
    std::unique_ptr<quern::assets::Depot> depot;
    quern::assets::AssetHandlerRegistry registry;
    std::unique_ptr<LoadingWorker> worker;
    LevelList levels;
    InputSwitcher switcher;
    InputPrompter prompter { levels, switcher };
    std::unique_ptr<OverlayBatch> overlay;
    quern::graphics::NullGraphicsBackEnd backEnd;
    AppEventQueueStorage events;
    AppContext context;
    testing::Scenario scene;
    // Null unless the level was made with `drawn`.
    RenderSystem* render = nullptr;
    LoadingScreenSystem* system = nullptr;
    EntityHandle controller {};
    EntityHandle screen {};

private:
    u64 m_now = 1'000'000;
};

// The first frame has to be decoded by the time start() returns, before any frame() call, so that
// the screen has a picture ready for its first copy.
TEST(LoadingScreenSystem, WorldStartAsksForTheNextLevelAndDecodesTheFirstFrame)
{
    LoadingLevel level(8);
    level.start();
    ASSERT_NE(level.system->video(), nullptr);
    EXPECT_EQ(level.system->video()->framesDecoded(), 1);
    EXPECT_TRUE(level.system->decodingThreadRunning());
    EXPECT_EQ(level.system->state(), LoadingScreenSystem::Waiting);
    EXPECT_EQ(level.system->promptEntity(), level.controller);

    // The request must be the oldest event in the queue. It names neither a level nor a world (-1
    // for both), and it leaves the switch out, since the loading screen posts that itself later.
    ASSERT_EQ(level.events.queue.frontStoredType(), storedTypeOf(AppEventType::LoadLevel));
    LoadLevelEvent load {};
    level.events.queue.popByType(load, storedTypeOf(AppEventType::LoadLevel));
    EXPECT_EQ(load.level, -1);
    EXPECT_EQ(load.world, -1);
    EXPECT_EQ(load.switchWhenLoaded, 0);

    // Odd sizes: U and V are the integer halves.
    const VideoFrameTextures& set = level.system->frameTextures(0);
    // For 33x17 the halves are 16 and 8. Rounding up would give 17 and 9, so an even size could
    // not tell the two rules apart.
    EXPECT_EQ(set.plane(0)->pixelBuffer()->format().width, 33u);
    EXPECT_EQ(set.plane(0)->pixelBuffer()->format().height, 17u);
    EXPECT_EQ(set.plane(1)->pixelBuffer()->format().width, 16u);
    EXPECT_EQ(set.plane(2)->pixelBuffer()->format().height, 8u);
}

// Compares the textures byte for byte with what the vpxdec tool makes of the same encoded file, so
// an error in the decoder, the copy or the row pitch shows up.
TEST(LoadingScreenSystem, TheCopiedPlanesAreTheDecodedFrame)
{
    LoadingLevel level(8);
    level.start();
    level.frame(50'000);
    // Exactly one copy is required because the reference below is video frame 0. A second copy
    // would put a later frame in the current set.
    ASSERT_EQ(level.system->framesCopied(), 1u);
    const media::Bytes reference = quern::libvpx::testing::vpxdecOf(
        media::readFile(media::vp8Video(quern::libvpx::testing::videoDirectory(), "loading-33x17.ivf", 33, 17, 8)),
        "loading-reference");
    const VideoFrameTextures& shown = level.system->frameTextures(level.system->currentSet());
    const quern::libvpx::testing::Planes copied { planeBytes(*shown.plane(0)), planeBytes(*shown.plane(1)),
        planeBytes(*shown.plane(2)) };
    EXPECT_EQ(copied, quern::libvpx::testing::referencePlanes(reference, 33, 17, 0));
    // The material draws the set that holds it.
    EXPECT_EQ(level.system->material()->yPlane(), shown.plane(0));
    EXPECT_EQ(level.system->material()->vPlane(), shown.plane(2));
}

// The same second of world time is cut into updates of different lengths. At 60 Hz the video's own
// rate sets the count, 24 frames. At 10 Hz there are 10 updates with at most one new frame each,
// so 10 is the limit and the video falls behind.
TEST(LoadingScreenSystem, FramesStepWithWorldTimeAtMostOncePerUpdate)
{
    struct Case {
        const char* name;
        u64 frameMicroseconds;
        u32 frames;
        u32 expectedFlips;
    };
    const Case cases[] = {
        { "60 Hz for one second", kSixtyHertz, 60, 24 },
        { "10 Hz for one second", 100'000, 10, 10 },
        { "20 Hz for one second", 50'000, 20, 20 },
    };
    // A fresh level for each case starts the video at its beginning. Its 40 frames are more than
    // the 24 that the longest case needs, so it does not end early.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadingLevel level(40);
        level.start();
        u32 flips = 0;
        i32 shown = level.system->currentSet();
        for (u32 f = 0; f < c.frames; ++f) {
            level.frame(c.frameMicroseconds);
            // A change of the current set counts as a new picture. This works because a copy goes
            // to a set other than the one being shown.
            flips += level.system->currentSet() != shown ? 1 : 0;
            shown = level.system->currentSet();
        }
        // One more or less is accepted, since the last frame step may fall just before or just
        // after the end of the second.
        EXPECT_NEAR(static_cast<f64>(flips), c.expectedFlips, 1.0);
        // This one is exact: a copy that changed no set, or two copies within one frame, would
        // break it.
        EXPECT_EQ(level.system->framesCopied(), flips);
    }
}

TEST(LoadingScreenSystem, PlaybackKeepsToWorldTimeWithoutRendering)
{
    // The same frames with and without render preparation: frames no one
    // copied are dropped, not held back.
    u32 decoded[2] = {};
    for (bool render : { true, false }) {
        LoadingLevel level(40);
        level.start();
        // Thirty frames are half a second, about 12 video frames out of 40, so the video is still
        // running when the state is checked.
        for (u32 f = 0; f < 30; ++f)
            level.frame(kSixtyHertz, render);
        // The decoding thread may still be busy with a frame. Without this wait the count would
        // depend on how the threads happened to run.
        level.system->waitForDecode();
        decoded[render ? 1 : 0] = static_cast<u32>(level.system->video()->framesDecoded());
        EXPECT_EQ(level.system->state(), LoadingScreenSystem::Waiting);
    }
    EXPECT_NEAR(static_cast<f64>(decoded[0]), decoded[1], 1.0);
}

// Two conditions must meet before the switch: the video is over and the load is done. Here the
// video ends first, so the system has to stay in Finished and keep the prompt hidden until the
// load catches up.
TEST(LoadingScreenSystem, AVideoThatEndsDuringTheLoadWaitsForIt)
{
    LoadingLevel level(3);
    level.start();
    // Drops the LoadLevel request from the world's start, so that later counts begin with an empty
    // queue.
    level.takeEvents();
    level.system->onLoadingStarted();
    // Twenty frames are a third of a second, well over the eighth of a second that three video
    // frames take at 24 a second.
    for (u32 f = 0; f < 20; ++f)
        level.frame(kSixtyHertz);
    EXPECT_EQ(level.system->state(), LoadingScreenSystem::Finished);
    EXPECT_FALSE(level.promptShown());
    EXPECT_EQ(level.switchRequests(), 0u);

    // The test reports the start and the end of the load by hand, so no level is really loaded.
    // The result is checked after one more frame.
    level.system->onLoadingFinished();
    level.frame(kSixtyHertz);
    EXPECT_TRUE(level.promptShown());
    EXPECT_EQ(level.system->state(), LoadingScreenSystem::SwitchPosted);
    // This call also empties the queue, so the 0 expected below covers just the twenty frames that
    // follow.
    EXPECT_EQ(level.switchRequests(), 1u);
    // The ended video asks for the switch once, not at every later frame step.
    for (u32 f = 0; f < 20; ++f)
        level.frame(kSixtyHertz);
    EXPECT_EQ(level.switchRequests(), 0u);
}

TEST(LoadingScreenSystem, SkipDuringTheLoadSwitchesOnceItIsDone)
{
    // With 40 frames the video cannot run out in the few frames of this test, so Finished can come
    // from the skip alone.
    LoadingLevel level(40);
    level.start();
    level.takeEvents();
    level.system->onLoadingStarted();
    level.frame(kSixtyHertz);
    // pressSkip() writes to the loading screen's input context, so that state has to be the active
    // one for the press to count.
    EXPECT_EQ(level.switcher.topState(), kInputStateLoadingScreen);
    level.pressSkip();
    level.frame(kSixtyHertz);
    EXPECT_EQ(level.system->state(), LoadingScreenSystem::Finished);
    // One more frame with the load still running shows that the skip is remembered but not acted
    // on yet.
    level.frame(kSixtyHertz);
    EXPECT_EQ(level.switchRequests(), 0u);
    level.system->onLoadingFinished();
    level.frame(kSixtyHertz);
    EXPECT_EQ(level.switchRequests(), 1u);

    // Clearing the world gives the input state back and stops the thread.
    level.scene.world().clear();
    EXPECT_NE(level.switcher.topState(), kInputStateLoadingScreen);
    EXPECT_FALSE(level.system->decodingThreadRunning());
    EXPECT_EQ(level.system->video(), nullptr);
}

// Without a prompt the state begins as Idle instead of Waiting, but the end of the video still
// leads to Finished, and the switch still waits for a load that has been reported as started.
TEST(LoadingScreenSystem, AVideoWithoutPromptSwitchesWhenItEndsAndNothingLoads)
{
    LoadingLevel level(3, false);
    level.start();
    EXPECT_TRUE(level.takeEvents().empty()); // no prompt: no level asked for
    EXPECT_EQ(level.system->state(), LoadingScreenSystem::Idle);
    level.system->onLoadingStarted();
    for (u32 f = 0; f < 20; ++f)
        level.frame(kSixtyHertz);
    EXPECT_EQ(level.system->state(), LoadingScreenSystem::Finished);
    EXPECT_EQ(level.switchRequests(), 0u);
    level.system->onLoadingFinished();
    level.frame(kSixtyHertz);
    EXPECT_EQ(level.switchRequests(), 1u);
}

TEST(LoadingScreenSystem, TheVideoDrawsFullScreenOnceAFrameWasCopied)
{
    LoadingLevel level(8);
    level.start();
    // Recognises the video by its material, compared by pointer, among the items collected for the
    // frame being built.
    const auto quads = [&] {
        u32 count = 0;
        for (const OverlayItem& item : level.overlay->buildingItems())
            count += item.kind == OverlayItemKind::Quad && item.ownMaterial == level.system->material() ? 1 : 0;
        return count;
    };
    // One fixed step is too short for a video frame to fall due, so nothing has been copied yet
    // and there is nothing to draw.
    level.frame(10'000);
    EXPECT_EQ(quads(), 0u);
    level.frame(50'000);
    // Closes the frame in which the copy was made, so that the count below covers the next frame
    // alone. That frame's update is the first to run after the copy.
    level.overlay->endFrame();
    level.frame(10'000);
    EXPECT_EQ(quads(), 1u);
}

// The video is an overlay item, drawn after every scene pass: the prompt must
// be an overlay item after it to be seen.
TEST(LoadingScreenSystem, ThePromptDrawsOnTheOverlayOverTheVideoOnceTheLoadIsDone)
{
    quern::graphics::Display::set(new quern::graphics::NullDisplay);
    {
        LoadingLevel level(40, true, true, true);
        // Just x is scaled, yet the expected extents below are 74 both ways: the prompt is to stay
        // square.
        level.scene.get<Transform>(level.controller).scale.x = 0.5f;
        level.start();
        const quern::visuals::Visual* prompt = level.render->visual(level.controller.index());
        // A null visual would match the overlay items that have none and make the search below
        // meaningless, so the test stops here.
        ASSERT_NE(prompt, nullptr);
        // Positions in the frame's overlay items of the video and the prompt.
        const auto drawn = [&] {
            // -1 stands for an item that was not found. Otherwise the value is the place in the
            // list, and a later place is drawn over an earlier one.
            i32 video = -1, shown = -1, at = 0;
            for (const OverlayItem& item : level.overlay->buildingItems()) {
                if (item.ownMaterial == level.system->material())
                    video = at;
                if (item.visual == prompt) {
                    shown = at;
                    EXPECT_EQ(item.position[0], 960.0f);
                    EXPECT_EQ(item.position[1], 990.0f);
                    EXPECT_EQ(item.extent[0], 74.0f);
                    EXPECT_EQ(item.extent[1], 74.0f);
                }
                ++at;
            }
            // Ends the overlay's frame, so `drawn` must be called exactly once after each frame().
            // Otherwise items of an earlier frame would still be in the list.
            level.overlay->endFrame();
            return std::pair { video, shown };
        };
        level.system->onLoadingStarted();
        // Six frames are 100 milliseconds, long enough for the video to be on the screen while the
        // load keeps the prompt away.
        for (u32 f = 0; f < 6; ++f) {
            level.frame(kSixtyHertz);
            EXPECT_EQ(drawn().second, -1) << "frame " << f;
        }
        level.system->onLoadingFinished();
        level.frame(kSixtyHertz);
        const auto [video, shown] = drawn();
        // Without this check a missing video (-1) would let a prompt at any place pass the
        // comparison below.
        ASSERT_GE(video, 0);
        EXPECT_GT(shown, video);
        level.overlay->releaseResources();
        level.scene.world().clear();
    }
    quern::graphics::Display::set(nullptr);
}

// The decoder's state lives in the cached video, so a second start has to rewind it. Otherwise the
// video would go on from where the first run stopped.
TEST(LoadingScreenSystem, ACachedVideoPlaysFromItsStartAgain)
{
    LoadingLevel level(8);
    level.start();
    for (u32 f = 0; f < 10; ++f)
        level.frame(kSixtyHertz);
    level.system->waitForDecode();
    // More than two decoded frames prove that the video has moved on, so the count of 1 after the
    // restart can come from a rewind alone.
    EXPECT_GT(level.system->video()->framesDecoded(), 2);
    // The world is cleared and started again while the cache keeps the video.
    const u32 hold
        = level.worker->cache().acquire(quern::assets::resourceKey(videoId(), quern::assets::ResourceType::Video));
    // The extra cache reference taken above keeps the video loaded while the system lets go of it.
    // Without it a newly loaded video would also report one frame and hide a missing rewind. The
    // system is detached, attached and started directly, in that order, and the world itself stays
    // as it is.
    level.system->detach(nullptr);
    level.system->attach(nullptr);
    level.system->worldStarted(level.scene.world(), nullptr);
    ASSERT_NE(level.system->video(), nullptr);
    EXPECT_EQ(level.system->video()->framesDecoded(), 1);
    EXPECT_TRUE(level.system->decodingThreadRunning());
    // Gives back the test's own reference. The system still has its video, which goes when the
    // level is destroyed.
    level.worker->cache().release(hold);
}

// A missing video must not block the way on: the prompt still waits, shows and accepts a skip,
// with no decoding thread behind it.
TEST(LoadingScreenSystem, AnIdThatNamesNoVideoLeavesTheScreenWithoutOne)
{
    LoadingLevel level(8);
    quern::testing::BuiltContent built;
    std::string error;
    ASSERT_TRUE(built.read(level.content.out(), error)) << error;
    quern::entity::WorldSwapper swapper(&built.database, built.depot.get());
    level.context.services.worldSwapper = &swapper;
    // The depot holds just intro.ivf, so this id finds nothing. It has to be set before start(),
    // which is when the video is looked up.
    level.scene.get<LoadingVideo>(level.screen).video = quern::test::assetId("missing.ivf");
    level.start();
    EXPECT_EQ(level.system->video(), nullptr);
    EXPECT_FALSE(level.system->decodingThreadRunning());
    EXPECT_EQ(level.system->state(), LoadingScreenSystem::Waiting);
    level.takeEvents();
    // No load was reported as started, so the prompt shows after the first frame and the skip
    // below leads to a switch at once.
    level.frame(kSixtyHertz);
    EXPECT_TRUE(level.promptShown());
    level.pressSkip();
    level.frame(kSixtyHertz);
    EXPECT_EQ(level.switchRequests(), 1u);
    // The swapper is a local made after the level, so it is destroyed first. Resetting the pointer
    // keeps the level's destructor from reaching a dead object through the context.
    level.context.services.worldSwapper = nullptr;
}

TEST(LoadingScreenSystem, TheLoadingIconTurnsFourFramesASecondWhileTheLoadRuns)
{
    LoadingLevel level(40);
    // Set after the level is made, because the constructor of LoadingLevel removes the current
    // display. It has to be there before the textures below are created.
    quern::graphics::Display::set(new quern::graphics::NullDisplay);
    // The start record's ten textures, cached as a load preloads them.
    test::LevelListSpec list;
    list.worldEntries = { { 0, 0 } };
    list.start = test::ReferenceSpec { 0, 0 };
    std::vector<quern::graphics::Texture*> icons;
    // The id in the list and the texture in the cache come from the same name, which is how the
    // overlay finds the texture for a record. The order of the list is the order of the animation.
    for (int i = 0; i < 10; ++i) {
        const std::string name = "icon" + std::to_string(i);
        list.startTextures.push_back(quern::test::assetId(name));
        icons.push_back(quern::graphics::createTexture(name, level.worker->cache()));
        ASSERT_NE(icons.back(), nullptr);
    }
    const test::LevelListImage image = test::writeLevelListImage(list);
    std::string error;
    // Fills the level list that the overlay was given at construction, so the overlay sees the ten
    // ids without being made again.
    ASSERT_TRUE(level.levels.parse(image.bytes.data(), image.bytes.size(), &error)) << error;
    level.start();
    // Finds the icon by its place and size, since the texture is what is being tested. Null means
    // that no icon was drawn. If the icon is moved in the overlay, these numbers must follow.
    const auto iconShown = [&]() -> const quern::graphics::Texture* {
        for (const OverlayItem& item : level.overlay->buildingItems())
            if (item.position[0] == 1880.0f && item.position[1] == 40.0f && item.extent[0] == 30.0f
                && item.extent[1] == 30.0f)
                return item.texture;
        return nullptr;
    };

    level.frame(kSixtyHertz);
    EXPECT_EQ(iconShown(), nullptr); // nothing loads
    level.overlay->endFrame();
    level.system->onLoadingStarted();
    // Adds up the world's own time steps, not the 16,667 microseconds passed in, because the
    // world's delta is what has to drive the icon.
    f64 iconTime = 0;
    for (u32 f = 0; f < 200; ++f) {
        level.frame(kSixtyHertz);
        iconTime += static_cast<f64>(level.scene.world().deltaTime);
        // Each texture stays for a quarter of a second. At 1.3 seconds, 5.2 gives icon 5; at 2.6
        // seconds, 10.4 gives 10 and wraps to icon 0. The 200 frames last about 3.3 seconds, so
        // the wrap is covered.
        const int expected = static_cast<int>(iconTime * 4) % 10;
        ASSERT_EQ(iconShown(), icons[static_cast<size_t>(expected)]) << "frame " << f;
        // Without this, the search would keep finding the icon of an earlier frame, which comes
        // first in the list.
        level.overlay->endFrame();
    }
    level.system->onLoadingFinished();
    level.frame(kSixtyHertz);
    EXPECT_EQ(iconShown(), nullptr);
    level.overlay->endFrame();
    // The overlay's resources and the world go while the display is still installed. The display
    // is removed last.
    level.overlay->releaseResources();
    level.scene.world().clear();
    quern::graphics::Display::set(nullptr);
}

} // namespace
} // namespace harmonize
