/*
 * Checks render passes, the list that records and replays them, and the renderer that runs them
 * over a scene. The base fixture supplies a device that keeps its calls as text in device.log and
 * its draws in device.draws, so a case drives a pass and then compares what reached the device. A
 * pass is reached in two ways here: PassList::renderFrame() goes through recorded commands, while
 * renderImmediate() and renderFromCamera() draw at once for a given camera. Cases that run twice
 * call device.forget() in between where they compare the log as a whole.
 */
#include "RenderTestSupport.h"

#include "quern/parameter/Parameter.h"
#include "quern/parameter/ParameterRegistry.h"
#include "quern/render/PassList.h"
#include "quern/render/RenderLists.h"
#include "quern/render/RenderPass.h"
#include "quern/render/Renderer.h"
#include "quern/render/ScenePass.h"
#include "quern/scene/Light.h"
#include "quern/strings/PackedName.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quern::test {
namespace {

using render::PassList;
using render::Renderer;
using render::RenderPass;
using render::ScenePass;

// The counts tell a pass being recorded anew from its earlier recording being replayed. Recording
// still goes through the base class, so the list receives the usual commands.
class CountingPass final : public RenderPass {
public:
    void setUp() override { ++setUps; }
    void recordCommands(render::RenderCommandList& list) override
    {
        ++recordings;
        RenderPass::recordCommands(list);
    }
    int setUps = 0;
    int recordings = 0;
};

// Adds nothing to the base listener: its presence on a parameter is all that the statistics case
// needs.
class Watcher final : public ParameterListener { };

using RenderPassTest = RecordingDisplayTest;

TEST_F(RenderPassTest, Defaults)
{
    Ref hold(new RenderPass());
    const RenderPass& pass = *hold.get<RenderPass>();
    EXPECT_EQ(pass.enabled, 1);
    EXPECT_FALSE(pass.isSetUp());
    EXPECT_EQ(pass.clearFlags, 0u);
    EXPECT_EQ(pass.clearDepth, 1.0f);
    EXPECT_EQ(pass.clearColour[3], 1.0f);
    EXPECT_EQ(pass.name(), "RenderPass");
    EXPECT_EQ(pass.output(), nullptr);
    ASSERT_NE(pass.queue(), nullptr);
    EXPECT_EQ(pass.queue()->sortMode, render::RenderQueue::SortMode::ByState);
}

TEST_F(RenderPassTest, SetOutputRecompilesOnlyForAnotherTarget)
{
    PassList passes;
    Ref hold(new RenderPass());
    auto* pass = hold.get<RenderPass>();
    passes.addPass(pass);
    EXPECT_EQ(pass->owner(), &passes);
    Ref target(device.createRenderTarget());
    auto* output = target.get<graphics::TextureRenderTarget>();

    struct Step {
        graphics::TextureRenderTarget* output;
        u8 compiledAfter;
    };
    const Step steps[] = { { output, 0 }, { output, 1 }, { nullptr, 0 }, { nullptr, 1 } };
    for (const Step& step : steps) {
        // Set by hand before each step, so a 0 afterwards can only come from setOutput(). The
        // steps go new target, same target, null, null again, and only the first of each pair
        // clears the flag.
        passes.compiled = 1;
        pass->setOutput(step.output);
        EXPECT_EQ(passes.compiled, step.compiledAfter);
    }
    // The Ref still holds the pass once the list lets go, which is why owner() can be read on the
    // next line.
    passes.clearPasses();
    EXPECT_EQ(pass->owner(), nullptr);
}

TEST_F(RenderPassTest, DescribeNamesThePassAndItsOutput)
{
    Ref hold(new RenderPass());
    auto* pass = hold.get<RenderPass>();
    std::ostringstream plain;
    pass->describe(plain);
    EXPECT_EQ(plain.str(), "RenderPass\n");

    pass->setName("Gizmos");
    pass->enabled = 0;
    Ref target(new RecordingTarget(device, "shadow map"));
    pass->setOutput(target.get<graphics::TextureRenderTarget>());
    std::ostringstream described;
    pass->describe(described);
    // The suffix comes from enabled being 0, and the last line is the target's own name. Without
    // an output, as in the first half, the heading is left out as well.
    EXPECT_EQ(described.str(), "Gizmos (disabled)\nOutputs:\nshadow map\n");
}

TEST_F(RenderPassTest, DisabledPassesRecordNothingAndSetUpRunsOnce)
{
    PassList passes;
    // No Ref is taken here: the list's own references keep both passes alive for the length of the
    // case.
    auto* first = new CountingPass();
    auto* second = new CountingPass();
    passes.addPass(first);
    passes.addPass(second);
    second->enabled = 0;
    passes.renderFrame(*display);
    passes.renderFrame(*display);
    // Two frames but one recording, because the second frame replays the list compiled by the
    // first.
    EXPECT_EQ(first->recordings, 1);
    EXPECT_EQ(first->setUps, 1);
    EXPECT_EQ(second->recordings, 0);
    EXPECT_EQ(second->setUps, 0);

    second->enabled = 1;
    // The flag is a plain assignment, so invalidate() is what makes the next frame record again.
    // That covers the whole list: first is recorded a second time too, yet its set-up is not
    // repeated.
    second->invalidate();
    passes.renderFrame(*display);
    EXPECT_EQ(first->recordings, 2);
    EXPECT_EQ(first->setUps, 1);
    EXPECT_EQ(second->recordings, 1);
    EXPECT_EQ(second->setUps, 1);
}

TEST_F(RenderPassTest, AddingAPassFromTheListItselfIsSafe)
{
    PassList passes;
    passes.addPass(new RenderPass());
    // The argument is an element the list already holds, so an append that has to enlarge the
    // storage must still end up with the right pass.
    for (int i = 0; i < 20; ++i)
        passes.addPass(passes.pass(0));
    EXPECT_EQ(passes.passCount(), 21u);
    // The list counts one reference per entry, not per distinct pass: 1 from the first add and 20
    // from the loop.
    EXPECT_EQ(passes.pass(0)->refCount(), 21);
}

TEST_F(RenderPassTest, EnableStatisticsMakesTheRendererCounters)
{
    PassList passes;
    passes.enableStatistics();
    EXPECT_EQ(passes.statistics, 1);
    ParameterRegistry& registry = ParameterRegistry::instance();
    // Taken after enableStatistics(), so an unchanged count means the lookups below found existing
    // parameters instead of adding new ones.
    const u64 before = registry.parameterCount();
    registry.getParameter(packName("renderer"), packName("visibleNodes"));
    registry.getParameter(packName("renderer"), packName("triangles"));
    registry.getParameter(packName("renderer"), packName("vertices"));
    EXPECT_EQ(registry.parameterCount(), before);
}

TEST_F(RenderPassTest, AnImmediateRunDrawsIntoTheOutputAndRestoresTheViewport)
{
    Ref rendererHold(new Renderer());
    auto& renderer = *rendererHold.get<Renderer>();
    Ref cameraHold(new scene::Camera());
    auto& camera = *cameraHold.get<scene::Camera>();
    Ref hold(new RenderPass());
    auto* pass = hold.get<RenderPass>();
    Ref target(new RecordingTarget(device, "map"));
    target.get<RecordingTarget>()->setSize(256, 128);
    pass->setOutput(target.get<graphics::TextureRenderTarget>());

    pass->clearFlags = 3;
    pass->renderImmediate(renderer, camera);
    // The viewport takes the target's 256 by 128 before the clear, and the display's 640 by 480
    // comes back before the target is unbound. With clearFlags at 0 only the clear line drops out;
    // binding and viewport stay.
    std::vector<std::string> expected
        = { "bind map", "viewport 0 0 256 128", "display clear 3", "viewport 0 0 640 480", "unbind map" };
    EXPECT_EQ(device.log, expected);
    EXPECT_EQ(display->context().viewport[2], 640);

    device.forget();
    pass->clearFlags = 0;
    pass->renderImmediate(renderer, camera);
    expected = { "bind map", "viewport 0 0 256 128", "viewport 0 0 640 480", "unbind map" };
    EXPECT_EQ(device.log, expected);

    device.forget();
    // A disabled pass returns before it touches the device, so not even the bind is logged.
    pass->enabled = 0;
    pass->renderImmediate(renderer, camera);
    EXPECT_TRUE(device.log.empty());
}

TEST_F(RenderPassTest, RecordingAScenePassDrawsWithAFreshSortMode)
{
    Ref hold(new ScenePass());
    auto* pass = hold.get<ScenePass>();
    Ref cameraHold(new scene::Camera());
    Ref rootHold(new scene::Node());
    pass->setCamera(cameraHold.get<scene::Camera>());
    pass->setSceneRoot(rootHold.get<scene::Node>());
    // Differs from the default on purpose: had the recorded queue copied the mode, the ByState
    // check below would fail.
    pass->queue()->sortMode = render::RenderQueue::SortMode::BackToFront;
    Ref override(makeShader(true));
    pass->queue()->setOverrideMaterial(override.get<graphics::Shader>());

    render::RenderCommandList list;
    pass->recordCommands(list);
    // The scene draw is the last command recorded. Its pointer 0 is the queue and pointer 1 the
    // camera.
    const render::RenderCommand& draw = list.at(list.count() - 1);
    ASSERT_EQ(draw.type, render::RenderCommand::RenderScene);
    auto* queue = draw.pointer<render::RenderQueue>(0);
    // The command carries a queue of its own, which takes over the override shader but not the
    // sort mode.
    EXPECT_NE(queue, pass->queue());
    EXPECT_EQ(queue->sortMode, render::RenderQueue::SortMode::ByState);
    EXPECT_EQ(queue->overrideShader(), override.get<graphics::Shader>());
    EXPECT_EQ(draw.pointer<scene::Camera>(1), cameraHold.get<scene::Camera>());
}

// root with two meshes ahead of the camera, one hidden.
class ImmediateSceneTest : public RecordingDisplayTest {
protected:
    void SetUp() override
    {
        RecordingDisplayTest::SetUp();
        rendererHold = Ref(new Renderer());
        renderer = rendererHold.get<Renderer>();
        cameraHold = Ref(new scene::Camera());
        camera = cameraHold.get<scene::Camera>();
        rootHold = Ref(new scene::Node());
        root = rootHold.get<scene::Node>();
        // The meshes have 3 and 4 vertices, so the count of a recorded draw tells which node it
        // came from.
        for (int i = 0; i < 2; ++i) {
            auto* node = new scene::Node();
            node->setVisual(makeMesh(3 + i));
            node->setTranslation(static_cast<f32>(i), 0, -10);
            root->addChild(node);
        }
        root->child(1)->hidden = 1;
    }

    // Each Ref owns the object that the raw pointer after it gives access to; replacing the Ref
    // alone would leave that pointer dangling.
    Ref rendererHold;
    Renderer* renderer = nullptr;
    Ref cameraHold;
    scene::Camera* camera = nullptr;
    Ref rootHold;
    scene::Node* root = nullptr;
};

TEST_F(ImmediateSceneTest, AScenePassWithoutRootDrawsNothing)
{
    Ref hold(new ScenePass());
    auto* pass = hold.get<ScenePass>();
    pass->renderImmediate(*renderer, *camera);
    EXPECT_TRUE(device.draws.empty());
    pass->setSceneRoot(root);
    pass->renderImmediate(*renderer, *camera);
    ASSERT_EQ(device.draws.size(), 1u);
    // Three vertices is the mesh of child 0; the hidden child 1 would have drawn 4.
    EXPECT_EQ(device.draws[0].count, 3u);
}

TEST_F(ImmediateSceneTest, ACollectingScenePassCountsWithoutDrawing)
{
    Ref hold(new render::CollectingScenePass());
    auto* pass = hold.get<render::CollectingScenePass>();
    pass->setSceneRoot(root);
    pass->renderImmediate(*renderer, *camera);
    EXPECT_TRUE(device.draws.empty());
    // The visible node still became a job and was counted, although nothing was drawn.
    EXPECT_EQ(pass->queue()->state().renderJobs->value(), 1.0f);
}

TEST_F(ImmediateSceneTest, ARendererWithoutPassesAddsOneAndSaysSoOnce)
{
    LogCapture warnings(2);
    renderer->renderFromCamera(root, *camera);
    renderer->renderFromCamera(root, *camera);
    EXPECT_EQ(renderer->passCount(), 1u);
    const std::string text = warnings.text();
    const std::string line = "Renderer has no render passes, adding default pass!";
    ASSERT_NE(text.find(line), std::string::npos);
    // The second search starts one character past the first hit, so it finds only a repeated
    // message.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
    // The default pass draws the visible node each frame.
    EXPECT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.count("begin frame"), 2u);
}

TEST_F(ImmediateSceneTest, TheRendererCollectsVisibleNodesEnabledLightsAndCameras)
{
    auto* on = new scene::Light();
    auto* off = new scene::Light();
    off->enabled = 0;
    root->addChild(on);
    root->addChild(off);
    auto* seen = new scene::Camera();
    root->addChild(seen);
    auto* bare = new scene::Node(); // no visual
    bare->setTranslation(0, 0, -5);
    root->addChild(bare);
    renderer->addPass(new RenderPass());

    // The camera drawn from is not in the tree, so it is not collected; only the one added under
    // root is.
    renderer->renderFromCamera(root, *camera);
    ASSERT_EQ(renderer->lightCount(), 1u);
    EXPECT_EQ(renderer->light(0), on);
    ASSERT_EQ(renderer->cameraCount(), 1u);
    EXPECT_EQ(renderer->camera(0), seen);
    // The bare node lies in front of the camera but has no visual, and child 1 is hidden, which
    // leaves child 0.
    ASSERT_EQ(renderer->renderLists().visibleCount(), 1u);
    EXPECT_EQ(renderer->renderLists().visibleNode(0), root->child(0));
    EXPECT_EQ(renderer->renderLists().all.count(), 1u);
}

TEST_F(ImmediateSceneTest, RendererViewportIsRestoredAfterwards)
{
    renderer->addPass(new RenderPass());
    // Elements 2 and 3 are width and height, as the first log entry shows.
    renderer->viewport[2] = 100;
    renderer->viewport[3] = 50;
    renderer->renderFromCamera(root, *camera);
    EXPECT_EQ(device.log.front(), "viewport 0 0 100 50");
    EXPECT_EQ(device.log.back(), "viewport 0 0 640 480");
    EXPECT_EQ(display->context().viewport[2], 640);
}

TEST_F(ImmediateSceneTest, StatisticsCountTrianglesOnlyForListeners)
{
    ParameterRegistry& registry = ParameterRegistry::instance();
    renderer->visibleNodesCounter = registry.getParameter(packName("test"), packName("visible"));
    renderer->trianglesCounter = registry.getParameter(packName("test"), packName("triangles"));
    renderer->verticesCounter = registry.getParameter(packName("test"), packName("vertices"));
    renderer->statistics = 1;
    renderer->addPass(new RenderPass());
    root->child(1)->hidden = 0; // two visible: 3 and 4 vertices, drawn as triangle lists
    // No count can be negative, so finding -1 after the frame proves that the counter was not
    // written.
    renderer->trianglesCounter->setValue(-1);

    renderer->renderFromCamera(root, *camera);
    EXPECT_EQ(renderer->visibleNodesCounter->value(), 2.0f);
    EXPECT_EQ(renderer->trianglesCounter->value(), -1.0f);

    // The registry's parameters live for the process: the listener goes
    // with the case, which a later one (or this one run again) starts without.
    Ref watcher(new Watcher());
    renderer->trianglesCounter->addListener(watcher.get<Watcher>());
    renderer->renderFromCamera(root, *camera);
    // Triangle lists use whole triples: 3 / 3 gives 1 and 4 / 3 gives 1, together 2. The vertices
    // are simply 3 + 4 = 7.
    EXPECT_EQ(renderer->trianglesCounter->value(), 2.0f);
    EXPECT_EQ(renderer->verticesCounter->value(), 7.0f);
    EXPECT_EQ(renderer->trianglesCounter->removeListener(watcher.get<Watcher>()), 1u);
}

TEST_F(ImmediateSceneTest, RemovingAPassTakesEveryReference)
{
    auto* twice = new RenderPass();
    renderer->addPass(twice);
    renderer->addPass(new RenderPass());
    renderer->addPass(twice);
    std::ostringstream text;
    renderer->describe(text);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix and leaves the rest of the text open.
    EXPECT_EQ(text.str().rfind("Render passes (3):\n- RenderPass\n- RenderPass\n- RenderPass\n", 0), 0u);
    // Must come before removePass(): the renderer holds the only other references, and dropping
    // both entries would destroy the pass that refCount() is asked of.
    Ref keep(twice);
    renderer->removePass(twice);
    EXPECT_EQ(renderer->passCount(), 1u);
    EXPECT_EQ(twice->refCount(), 1);
}

} // namespace
} // namespace quern::test
