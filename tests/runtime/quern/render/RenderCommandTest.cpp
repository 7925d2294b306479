/*
 * Builds render command lists, compiles them and executes them on a recording device, then
 * compares the command types or the device's log. Compiling drops clears without flags, inserts
 * missing targets and viewports, and gives each command the target and render lists it will use.
 * Executing walks the result between a begin and an end of the frame. A list must therefore be
 * compiled before it is executed, and adding commands afterwards calls for compiling again. Most
 * tests share the fixture's list, camera and root node; the tests of release and of a lost display
 * also build lists of their own.
 */
#include "RenderTestSupport.h"

#include "quern/render/Culler.h"
#include "quern/render/RenderCommand.h"
#include "quern/render/RenderLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quern::test {
namespace {

using render::RenderCommand;
using render::RenderCommandList;

// Counted outside the queues because they are gone when the tests look. SetUp sets it back to 0.
int g_queuesDestroyed = 0;

class CountingQueue final : public render::RenderQueue {
public:
    ~CountingQueue() override { ++g_queuesDestroyed; }
};

class Callback final : public render::RenderCallback {
public:
    // Stores a copy of the command as it is at the moment of the call, so a test can look at its
    // target and lists after execution.
    void run(RenderCommand& command) override { seen.push_back(command); }
    std::vector<RenderCommand> seen;
};

class RenderCommandTest : public RecordingDisplayTest {
protected:
    void SetUp() override
    {
        RecordingDisplayTest::SetUp();
        cameraHold = Ref(new scene::Camera());
        camera = cameraHold.get<scene::Camera>();
        rootHold = Ref(new scene::Node());
        root = rootHold.get<scene::Node>();
        g_queuesDestroyed = 0;
    }

    std::vector<u32> types() const
    {
        std::vector<u32> out;
        for (u64 i = 0; i < list.count(); ++i)
            out.push_back(list.at(i).type);
        return out;
    }

    Ref cameraHold;
    scene::Camera* camera = nullptr;
    Ref rootHold;
    scene::Node* root = nullptr;
    // Declared last and so destroyed first, while the camera and root that its commands point to
    // still exist.
    RenderCommandList list;
};

TEST_F(RenderCommandTest, AnEmptyListTouchesNothing)
{
    list.compile(*display);
    list.execute(*display);
    // Not even the begin and end of a frame are logged for an empty list.
    EXPECT_TRUE(device.log.empty());
}

TEST_F(RenderCommandTest, ClearStoresTheColourAsRoundedBytes)
{
    const f32 colour[4] = { 1.0f, 0.5f, 0.0f, 1.0f };
    list.clear(nullptr, 2, colour, 0.25f);
    // The clear's first operand packs two halves: the flags in the low one and the colour in the
    // high one, with red in the lowest byte. Here 0.5 * 255 = 127.5 rounds up to 128, so the
    // colour is 0xff0080ff.
    const u64 word = list.at(0).operands[0];
    EXPECT_EQ(RenderCommand::low(word), 2u);
    const u32 bytes = RenderCommand::high(word);
    EXPECT_EQ(bytes & 0xff, 255u);
    EXPECT_EQ((bytes >> 8) & 0xff, 128u);
    EXPECT_EQ((bytes >> 16) & 0xff, 0u);
    EXPECT_EQ(bytes >> 24, 255u);
}

TEST_F(RenderCommandTest, CompileDropsEmptyClearsAndKeepsDepthClears)
{
    const f32 colour[4] = { 0.0f, 0.0f, 1.0f, 1.0f };
    list.setRenderTarget(nullptr);
    // No flags means nothing to clear, so compiling removes this command. The target set before it
    // stays and gains a viewport.
    list.clear(nullptr, 0, colour, 1.0f);
    list.clear(nullptr, 2, colour, 1.0f);
    list.compile(*display);
    EXPECT_EQ(types(),
        (std::vector<u32> { RenderCommand::SetRenderTarget, RenderCommand::SetViewport, RenderCommand::Clear }));
    // The compiled commands are stored in exactly the room they need.
    EXPECT_EQ(list.commands().capacity(), 3u);
    list.execute(*display);
    const std::vector<std::string> expected = { "begin frame", "bind window", "viewport 0 0 640 480",
        "clear window 2 0 0 1 1", "unbind window", "end frame" };
    EXPECT_EQ(device.log, expected);
}

TEST_F(RenderCommandTest, DrawsWithoutATargetGetTheWindowFirst)
{
    list.renderScene(root, camera, nullptr, nullptr, nullptr);
    list.renderScene(root, camera, nullptr, nullptr, nullptr);
    list.compile(*display);
    // Each renderScene call compiles to five commands, with the window and its viewport put in
    // just before the scene is drawn. The second call gets them again although the first has
    // already bound the window.
    const std::vector<u32> expected = { RenderCommand::Cull, RenderCommand::SetViewport, RenderCommand::SetRenderTarget,
        RenderCommand::SetViewport, RenderCommand::RenderScene, RenderCommand::Cull, RenderCommand::SetViewport,
        RenderCommand::SetRenderTarget, RenderCommand::SetViewport, RenderCommand::RenderScene };
    EXPECT_EQ(types(), expected);
    graphics::TextureRenderTarget* window = display->context().windowRenderTarget;
    ASSERT_NE(window, nullptr);
    // The target is filled in on the culls too, although they come before the command that binds
    // it.
    for (u64 i = 0; i < list.count(); ++i)
        EXPECT_EQ(list.at(i).target, window) << i;
    // The window's target is asked of the device once and kept.
    list.reset();
    list.renderScene(root, camera, nullptr, nullptr, nullptr);
    list.compile(*display);
    EXPECT_EQ(device.windowTargetsMade, 1u);
}

TEST_F(RenderCommandTest, RenderSceneUsesTheListsOfTheCullBeforeIt)
{
    const i32 rect[4] = { 10, 20, 30, 40 };
    list.setRenderTarget(nullptr);
    list.renderScene(root, camera, nullptr, nullptr, rect);
    list.compile(*display);
    ASSERT_EQ(types(),
        (std::vector<u32> { RenderCommand::SetRenderTarget, RenderCommand::SetViewport, RenderCommand::Cull,
            RenderCommand::SetViewport, RenderCommand::RenderScene }));
    // The lists are assigned while compiling, before anything runs. The viewport and the draw
    // share those of the cull in front of them.
    render::RenderLists* lists = list.at(2).renderLists;
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(list.at(3).renderLists, lists);
    EXPECT_EQ(list.at(4).renderLists, lists);

    // A visible node is collected once per execution, into the same lists.
    Ref meshHold(makeMesh());
    auto* node = new scene::Node();
    node->setVisual(meshHold.get<visuals::Visual>());
    node->setTranslation(0, 0, -10);
    // The node joins the tree after compiling and is still drawn, because culling walks the tree
    // at execution.
    root->addChild(node);
    list.execute(*display);
    list.execute(*display);
    EXPECT_EQ(list.at(4).renderLists, lists);
    // Culling starts the lists afresh each time; if it only added to them, the second run would
    // leave two entries here.
    EXPECT_EQ(lists->visibleCount(), 1u);
    EXPECT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.count("viewport 10 20 30 40"), 2u);
}

TEST_F(RenderCommandTest, ViewportsFallBackToTheTargetThenTheDisplay)
{
    Ref texture(device.createRenderTarget());
    auto* target = texture.get<RecordingTarget>();
    Ref sized(device.createRenderTarget());
    auto* own = sized.get<RecordingTarget>();
    own->setSize(64, 32);
    list.setRenderTarget(nullptr); // the window: the display's size
    list.setRenderTarget(own); // its own viewport
    list.setRenderTarget(target); // a texture target without viewport: its size, 0 x 0
    const i32 rect[4] = { 1, 2, 3, 4 };
    list.setViewport(rect);
    list.compile(*display);
    list.execute(*display);
    // Switching targets binds the new one without unbinding the old. Only the last target is
    // unbound, at the end of the frame.
    const std::vector<std::string> expected = { "begin frame", "bind window", "viewport 0 0 640 480", "bind target",
        "viewport 0 0 64 32", "bind target", "viewport 0 0 0 0", "viewport 1 2 3 4", "unbind target", "end frame" };
    EXPECT_EQ(device.log, expected);
    // The display's context keeps the last viewport applied, whose width is 3.
    EXPECT_EQ(display->context().viewport[2], 3);
}

TEST_F(RenderCommandTest, EveryOwnedQueueAndListIsReleasedOnce)
{
    // The list takes over the queue passed to it. It must delete each one exactly once, whether
    // through reset or through its destructor.
    list.renderScene(root, camera, new CountingQueue(), nullptr, nullptr);
    list.renderScene(root, camera, new CountingQueue(), nullptr, nullptr);
    list.compile(*display); // moves the commands into new storage
    EXPECT_EQ(g_queuesDestroyed, 0);
    list.reset();
    EXPECT_EQ(g_queuesDestroyed, 2);
    EXPECT_EQ(list.count(), 0u);
    {
        // This list goes out of scope without a reset, so its destructor has to release the queue.
        RenderCommandList other;
        other.renderScene(root, camera, new CountingQueue(), nullptr, nullptr);
        other.compile(*display);
    }
    EXPECT_EQ(g_queuesDestroyed, 3);
}

TEST_F(RenderCommandTest, CustomCommandsSeeTheResolvedTargetAndLists)
{
    Callback callback;
    list.renderScene(root, camera, nullptr, nullptr, nullptr);
    RenderCommand custom;
    custom.type = RenderCommand::Custom;
    // Operand 0 of a custom command is the callback to run. The callback is not owned by the list
    // and must live until execution is over.
    custom.setPointer(0, &callback);
    list.append(custom);
    list.compile(*display);
    list.execute(*display);
    ASSERT_EQ(callback.seen.size(), 1u);
    EXPECT_EQ(callback.seen[0].target, display->context().windowRenderTarget);
    // A custom command gets the lists of the last cull before it, here the first command of the
    // list.
    EXPECT_EQ(callback.seen[0].renderLists, list.at(0).renderLists);
}

// Leaves its name in the device's log; the one told to cuts the display's
// server off while it runs.
class NamedCallback final : public render::RenderCallback {
public:
    NamedCallback(RecordingGraphicsBackEnd& device, RecordingDisplay& display, const char* name)
        : m_device(device)
        , m_display(display)
        , m_name(name)
    {
    }
    void run(RenderCommand&) override
    {
        m_device.log.push_back(m_name);
        if (losesConnection)
            m_display.lost = true;
    }

    bool losesConnection = false;

private:
    RecordingGraphicsBackEnd& m_device;
    RecordingDisplay& m_display;
    const char* m_name;
};

TEST_F(RenderCommandTest, ALostDisplayConnectionEndsTheFrameAfterTheCommandInHand)
{
    struct Case {
        const char* when;
        bool lostBefore;
        int losingCallback; // -1: none
        bool reported; // what execute returns
        std::vector<std::string> log;
        // The default lets every row but the last leave this field out.
        bool lostAtBegin = false;
    };
    const Case cases[] = {
        { "never", false, -1, true,
            { "begin frame", "bind scratch", "viewport 0 0 64 32", "first", "second", "third", "unbind scratch",
                "end frame" } },
        // The target is left bound: its unbind could wait for every draw.
        { "in the second of three callbacks", false, 1, false,
            { "begin frame", "bind scratch", "viewport 0 0 64 32", "first", "second", "end frame" } },
        { "in the last callback", false, 2, false,
            { "begin frame", "bind scratch", "viewport 0 0 64 32", "first", "second", "third", "end frame" } },
        { "before the frame", true, -1, false, {} },
        // Nothing is drawn into a window the display finds gone as it begins.
        { "as the frame begins", false, -1, false, { "begin frame", "end frame" }, true },
    };
    // Losing the display in the second callback still lets "second" finish, but "third" never
    // runs, the target is not unbound, and the frame is ended all the same. Losing it in the last
    // callback skips only the unbind, yet execute still returns false. A display lost beforehand
    // does not even begin a frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        Ref scratchHold(new RecordingTarget(device, "scratch"));
        auto* scratch = scratchHold.get<RecordingTarget>();
        scratch->setSize(64, 32);
        NamedCallback callbacks[] = { { device, *display, "first" }, { device, *display, "second" },
            { device, *display, "third" } };
        if (c.losingCallback >= 0)
            callbacks[c.losingCallback].losesConnection = true;
        RenderCommandList frame;
        frame.setRenderTarget(scratch);
        for (NamedCallback& callback : callbacks) {
            RenderCommand custom;
            custom.type = RenderCommand::Custom;
            custom.setPointer(0, static_cast<render::RenderCallback*>(&callback));
            frame.append(custom);
        }
        frame.compile(*display);
        // Set after compiling, so that the loss meets execution alone.
        display->lost = c.lostBefore;
        display->losesAtBegin = c.lostAtBegin;
        // Empties the log, so each case is compared with the entries of its own execution.
        device.forget();

        EXPECT_EQ(frame.execute(*display), c.reported);
        EXPECT_EQ(device.log, c.log);
        // The display is shared by all cases, so both switches go back before the next one.
        display->lost = false;
        display->losesAtBegin = false;
    }
}

TEST_F(RenderCommandTest, RenderVisualDrawsWithTheGivenMatrices)
{
    Ref meshHold(makeMesh());
    const math::Matrix4 projection = math::Matrix4::perspective(1.0f, 1.5f, 1.0f, 50.0f, true);
    math::Matrix4 worldView;
    worldView.m[12] = 3;
    worldView.m[14] = -7;
    RenderCommand command;
    command.type = RenderCommand::RenderVisual;
    // The operands by position are the queue, the projection, the world-view matrix and the
    // visual. The matrices are passed by address, so both must outlive the execution.
    command.setPointer(0, new render::RenderQueue());
    command.setPointer(1, &projection);
    command.setPointer(2, &worldView);
    command.setPointer(3, meshHold.get<visuals::Visual>());
    list.append(command);
    list.compile(*display);
    list.execute(*display);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_TRUE(nearMatrix(device.draws[0].worldViewProjection, projection * worldView));
    // No target was set, so compiling put the window in front of the draw.
    EXPECT_EQ(device.count("bind window"), 1u);
}

TEST_F(RenderCommandTest, ACullWithItsOwnCullerUsesIt)
{
    // Stands in for the normal culling and empties the lists, so nothing is left to draw. It lives
    // on the stack, which works because the list does not own the culler.
    class Collector final : public render::Culler {
    public:
        void cull(const math::Frustum&, render::RenderLists& lists) override
        {
            ++runs;
            lists.clear();
        }
        int runs = 0;
    } culler;
    // The root can be null here because this culler never looks at a scene tree.
    list.renderScene(nullptr, camera, nullptr, &culler, nullptr);
    list.compile(*display);
    list.execute(*display);
    EXPECT_EQ(culler.runs, 1);
    EXPECT_EQ(list.at(0).pointer<render::Culler>(1), &culler);
}

} // namespace
} // namespace quern::test
