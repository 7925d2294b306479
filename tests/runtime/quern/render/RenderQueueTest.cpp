/*
 * Checks how a render queue takes in jobs, orders them, draws them and empties itself. Jobs come
 * in by three routes: built by hand through addJob(), from a mesh through submitVisual(), or from
 * a list of visible nodes through renderScene(). flush() then sorts by the queue's mode, merges in
 * an override shader if there is one, draws each job that has something to draw, stores the job
 * count and resets the queue. The cases read the outcome from the recording device, so whatever
 * they need from a job or its sort key has to be read before that reset.
 */
#include "RenderTestSupport.h"

#include "quern/graphics/IndexBuffer.h"
#include "quern/graphics/ShaderProgram.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/renderstate/ShaderProgramState.h"
#include "quern/graphics/renderstate/TextureState.h"
#include "quern/parameter/Parameter.h"
#include "quern/render/RenderLists.h"

#include <gtest/gtest.h>

#include <vector>

namespace quern::test {
namespace {

using render::RenderJob;
using render::RenderQueue;
using SortMode = render::RenderQueue::SortMode;

// A pass that counts how often the override is merged into it.
class CountingShader final : public graphics::Shader {
public:
    // Called on a job's own shader, with the queue's merged shader as out. The base call has to
    // stay, since the merged result is what gets drawn.
    void overlay(const graphics::Shader& override, graphics::Shader& out) const override
    {
        ++merges;
        Shader::overlay(override, out);
    }
    // Mutable because overlay() is const.
    mutable int merges = 0;
};

class RenderQueueTest : public RecordingDisplayTest {
protected:
    void SetUp() override
    {
        RecordingDisplayTest::SetUp();
        // The Ref in held keeps the mesh alive, so the raw pointer stays good even when held grows
        // and moves its Refs.
        held.emplace_back(makeMesh());
        mesh = held.back().get<visuals::MeshVisual>();
    }

    // Builds a job directly, so a case can choose its shader and depth key. The job comes from the
    // queue's own pool: the returned pointer must not be used after flush() or reset(), which
    // empty that pool.
    RenderJob* addJob(graphics::Shader* shader, f32 depth)
    {
        RenderJob* job = queue.state().takeJob();
        job->shader = shader;
        job->depthKey = depth;
        job->vertexBuffer = mesh->vertexBuffer();
        // Appending keeps submission order, which is what Unsorted is expected to draw in.
        queue.state().jobs.append(job);
        return job;
    }

    // Works between sort() and reset() only; after a flush the queue holds no jobs and the result
    // is empty.
    std::vector<f32> depthOrder() const
    {
        std::vector<f32> order;
        for (u64 i = 0; i < queue.jobCount(); ++i)
            order.push_back(queue.job(i)->depthKey);
        return order;
    }

    // Takes ownership of a new shader for the rest of the case and hands the same pointer back, so
    // it can be wrapped around a call in place.
    graphics::Shader* keep(graphics::Shader* shader)
    {
        held.emplace_back(shader);
        return shader;
    }

    // The counter outlives the reset at the end of flush(), so it still tells how many jobs there
    // were when jobCount() is back at 0.
    f32 renderJobs() { return queue.state().renderJobs->value(); }

    // Declared ahead of queue, so it is destroyed after it: shaders and mesh outlive the jobs that
    // point to them.
    std::vector<Ref> held;
    visuals::MeshVisual* mesh = nullptr;
    RenderQueue queue;
};

TEST_F(RenderQueueTest, SortModesOrderTheJobs)
{
    graphics::Shader* opaque = keep(makeShader(false));
    graphics::Shader* clear = keep(makeShader(true));
    struct Job {
        bool transparent;
        f32 depth;
    };
    struct Case {
        SortMode mode;
        std::vector<Job> jobs;
        std::vector<f32> order;
    };
    // With ByState the opaque job goes first and the transparent ones follow with the larger key
    // ahead: 100, then 9, 4. The two depth modes pay no heed to transparency, so the transparent 4
    // lands between the opaque 1 and 16.
    const Case cases[] = {
        { SortMode::ByState, { { true, 4 }, { false, 100 }, { true, 9 } }, { 100, 9, 4 } },
        { SortMode::FrontToBack, { { false, 1 }, { false, 16 }, { true, 4 } }, { 1, 4, 16 } },
        { SortMode::BackToFront, { { false, 1 }, { false, 16 }, { true, 4 } }, { 16, 4, 1 } },
        { SortMode::Unsorted, { { false, 1 }, { false, 16 }, { true, 4 } }, { 1, 16, 4 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<u32>(c.mode));
        for (const Job& job : c.jobs)
            addJob(job.transparent ? clear : opaque, job.depth);
        // Sorts without flushing, since a flush would empty the queue before the order could be
        // read.
        queue.sort(c.mode);
        EXPECT_EQ(depthOrder(), c.order);
        // All cases share one queue, so jobs left over would turn up in the next order.
        queue.reset();
    }
}

TEST_F(RenderQueueTest, TheStateKeyGroupsTexturesAndPrograms)
{
    Ref vertexProgram(new graphics::NullShaderProgram(graphics::ShaderProgramType::Vertex));
    Ref fragmentProgram(new graphics::NullShaderProgram(graphics::ShaderProgramType::Fragment));
    Ref texture(new graphics::Texture());
    // Makes a new shader on each call with the same programs and texture, so equal keys show that
    // sorting groups by what is bound and not by shader object.
    auto dressed = [&]() {
        graphics::Shader* shader = keep(makeShader(false));
        graphics::ShaderProgramState* programs = shader->getShaderProgramState();
        programs->setVertexProgram(vertexProgram.get<graphics::ShaderProgram>());
        programs->setFragmentProgram(fragmentProgram.get<graphics::ShaderProgram>());
        shader->getTextureState()->setTexture(0, texture.get<graphics::Texture>());
        return shader;
    };
    RenderJob* a = addJob(dressed(), 1);
    RenderJob* b = addJob(dressed(), 2);
    RenderJob* plain = addJob(keep(makeShader(false)), 3);
    queue.sort(SortMode::ByState);

    // Drops the low 4 bits of an address and keeps the next 16: 0x12345670 gives 0x4567.
    auto bits = [](const void* object) { return (reinterpret_cast<uintptr_t>(object) >> 4) & 0xffff; };
    const u64 expected = (1ull << 63) | (bits(texture.object()) << 36)
        | (bits(vertexProgram.get<graphics::ShaderProgram>()) << 12)
        | bits(fragmentProgram.get<graphics::ShaderProgram>());
    EXPECT_EQ(a->sortKey, expected);
    EXPECT_EQ(b->sortKey, expected);
    // Without texture and programs only the top bit is left, the one an opaque job carries.
    EXPECT_EQ(plain->sortKey, 1ull << 63);
    queue.reset();
}

TEST_F(RenderQueueTest, FlushingAnEmptyQueueOnlyCountsAndResets)
{
    // Any matrix other than the identity would do: it gives the reset something to undo.
    queue.setWorldMatrix(math::Matrix4::perspective(1, 1, 1, 2, true));
    // A stale value, which a flush without jobs must still overwrite with 0.
    queue.state().renderJobs->setValue(7);
    render::RenderContext context;
    queue.flush(context);
    EXPECT_EQ(renderJobs(), 0.0f);
    EXPECT_TRUE(device.log.empty());
    // Compares addresses: after a reset the state points at the shared identity matrix itself, not
    // at an equal copy.
    EXPECT_EQ(queue.state().world, &math::kIdentityMatrix);
    EXPECT_EQ(queue.state().matrixPool.blockCount(), 0u);
}

TEST_F(RenderQueueTest, PoolsGrowByAHundredAndEmptyOnReset)
{
    render::RenderContext context;
    for (int i = 0; i < 150; ++i)
        queue.submitVisual(mesh, context);
    EXPECT_EQ(queue.jobCount(), 150u);
    // Blocks hold 100 jobs, so 150 jobs need a second one that is only half used.
    EXPECT_EQ(queue.state().jobPool.blockCount(), 2u);
    queue.flush(context);
    EXPECT_EQ(renderJobs(), 150.0f);
    EXPECT_EQ(queue.jobCount(), 0u);
    EXPECT_EQ(queue.state().jobPool.blockCount(), 0u);
    EXPECT_EQ(device.draws.size(), 150u);
}

TEST_F(RenderQueueTest, DispatchTellsTheDeviceEachDrawInOrder)
{
    graphics::Shader* shader = keep(makeShader(false));
    RenderJob* job = addJob(shader, 1);
    // A made-up address that is only compared and must never be dereferenced.
    auto* overrideImage = reinterpret_cast<graphics::PixelBuffer*>(0x4000);
    job->textures.images[1] = overrideImage;
    render::RenderContext context;
    queue.flush(context);
    // Only image slot 1 is filled, yet two textures are announced, because slot 0 counts as well.
    // The draw entry gives first element and count.
    const std::vector<std::string> expected = { "unbind state", "bind state 1", "textures 2", "uniforms", "draw 0 3" };
    EXPECT_EQ(device.log, expected);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].shader, shader);
    EXPECT_EQ(device.draws[0].textures[1], overrideImage);
    EXPECT_EQ(device.draws[0].indices, nullptr);
}

TEST_F(RenderQueueTest, NoJobIsDrawnOnceTheDisplayConnectionIsLost)
{
    graphics::Shader* shader = keep(makeShader(false));
    for (f32 depth : { 1.0f, 2.0f, 3.0f })
        addJob(shader, depth);
    // The server goes away while the first job draws.
    device.afterDraw = [this] { display->lost = true; };
    render::RenderContext context;
    queue.flush(context);
    // The loss is noticed between jobs: the first draw completes, and the other two are neither
    // bound nor drawn.
    EXPECT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.count("bind state"), 1u);
    // The queue is ready for another frame all the same.
    EXPECT_EQ(queue.jobCount(), 0u);
    EXPECT_EQ(queue.state().jobPool.blockCount(), 0u);
}

TEST_F(RenderQueueTest, DrawRangesStayInsideTheBuffers)
{
    struct Case {
        const char* name;
        u64 vertices;
        int indices; // -1: no index buffer
        // The range set on the index buffer itself; a count of -1 runs to the end. The job's own
        // first index and count follow, with the same meaning for -1.
        u32 bufferStart;
        i32 bufferCount;
        u32 jobFirst;
        i32 jobCount;
        int drawnFirst; // -1: nothing drawn
        u32 drawnCount;
    };
    // An open count is what remains after the first element: 12 - 4 = 8 from the buffer's start,
    // 12 - 5 = 7 from the job's. A start at or past the end leaves nothing, so no draw is made. In
    // the last row the index buffer is empty: vertices are drawn instead, but its start still
    // applies, giving 6 - 2 = 4.
    const Case cases[] = {
        { "whole vertex buffer", 6, -1, 0, -1, 0, -1, 0, 6 },
        { "no vertices", 0, -1, 0, -1, 0, -1, -1, 0 },
        { "the index buffer's range", 6, 12, 3, 6, 0, -1, 3, 6 },
        { "to the end of the indices", 6, 12, 4, -1, 0, -1, 4, 8 },
        { "the job's own range", 6, 12, 0, -1, 2, 3, 2, 3 },
        { "the job's first index to the end", 6, 12, 0, -1, 5, -1, 5, 7 },
        { "a first index at the end", 6, 12, 12, -1, 0, -1, -1, 0 },
        { "a first index past the end", 6, 12, 0, -1, 40, -1, -1, 0 },
        { "vertices from a first vertex", 6, 0, 2, -1, 0, -1, 2, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref holdMesh(makeMesh(c.vertices));
        auto* drawn = holdMesh.get<visuals::MeshVisual>();
        RenderJob* job = addJob(keep(makeShader(false)), 1);
        job->vertexBuffer = drawn->vertexBuffer();
        // Declared outside the branch so that the index buffer lives until the flush has drawn
        // from it.
        Ref holdIndices;
        // Zero counts as having a buffer, one without elements; only -1 leaves the job without
        // any.
        if (c.indices >= 0) {
            holdIndices = Ref(device.createIndexBuffer(kStaticDraw));
            auto* ib = holdIndices.getCounted<graphics::IndexBuffer>();
            ib->setElementSize(2);
            ib->resizeElements(static_cast<u64>(c.indices));
            ib->setDrawRange(c.bufferStart, c.bufferCount);
            job->indexBuffer = ib;
        }
        job->firstIndex = c.jobFirst;
        job->indexCount = c.jobCount;
        render::RenderContext context;
        // Clears the draws of the previous case, as the checks below expect one draw at most.
        device.forget();
        queue.flush(context);
        if (c.drawnFirst < 0) {
            EXPECT_TRUE(device.draws.empty());
        } else {
            ASSERT_EQ(device.draws.size(), 1u);
            EXPECT_EQ(device.draws[0].first, static_cast<u32>(c.drawnFirst));
            EXPECT_EQ(device.draws[0].count, c.drawnCount);
        }
    }
}

TEST_F(RenderQueueTest, TheOverrideIsMergedOnlyWhenTheShaderChanges)
{
    auto* first = new CountingShader();
    auto* second = new CountingShader();
    keep(first);
    keep(second);
    graphics::Shader* override = keep(makeShader(true));
    queue.setOverrideMaterial(override);
    graphics::Shader* merged = queue.overrideState();
    ASSERT_NE(merged, nullptr);
    ASSERT_NE(merged, override);
    // Before the first merge the merged shader is empty: setting the override does not copy its
    // states in.
    for (u32 i = 0; i < graphics::kRenderStateCount; ++i)
        EXPECT_EQ(merged->renderState(static_cast<graphics::RenderStateID>(i)), nullptr);

    addJob(first, 1);
    addJob(first, 1);
    addJob(second, 1);
    addJob(first, 1);
    // Keeps the order first, first, second, first. The shader changes three times, the initial job
    // included, so first is merged twice and second once; sorting by state could bring the equal
    // shaders together and change those counts.
    queue.sortMode = SortMode::Unsorted;
    render::RenderContext context;
    queue.flush(context);
    EXPECT_EQ(first->merges, 2);
    EXPECT_EQ(second->merges, 1);
    // The four draws share one merged shader object, refilled at each change, so the pointer is
    // the same for all of them.
    ASSERT_EQ(device.draws.size(), 4u);
    for (const RecordedDraw& draw : device.draws)
        EXPECT_EQ(draw.shader, merged);
    // The override's blending reached the drawn pass.
    EXPECT_TRUE(merged->usesTransparency());

    queue.setOverrideMaterial(override); // the same: nothing changes
    EXPECT_EQ(queue.overrideState(), merged);
    queue.setOverrideMaterial(nullptr);
    EXPECT_EQ(queue.overrideShader(), nullptr);
    EXPECT_EQ(queue.overrideState(), nullptr);
}

TEST_F(RenderQueueTest, ACloneIsAFreshQueueOfTheSameClass)
{
    queue.sortMode = SortMode::BackToFront;
    queue.setOverrideMaterial(keep(makeShader(false)));
    // clone() returns a raw pointer that the caller owns. Class is what carries over; sort mode
    // and override start at their defaults.
    std::unique_ptr<RenderQueue> copy(queue.clone());
    EXPECT_EQ(copy->sortMode, SortMode::ByState);
    EXPECT_EQ(copy->overrideShader(), nullptr);

    render::CollectingRenderQueue collecting;
    std::unique_ptr<RenderQueue> collectingCopy(collecting.clone());
    EXPECT_NE(dynamic_cast<render::CollectingRenderQueue*>(collectingCopy.get()), nullptr);
    std::unique_ptr<RenderQueue> created(RenderQueue::create());
    EXPECT_EQ(dynamic_cast<render::CollectingRenderQueue*>(created.get()), nullptr);
}

TEST_F(RenderQueueTest, ACollectingQueueCountsButNeverDraws)
{
    render::CollectingRenderQueue collecting;
    render::RenderContext context;
    collecting.submitVisual(mesh, context);
    collecting.submitVisual(mesh, context);
    collecting.flush(context);
    EXPECT_EQ(collecting.state().renderJobs->value(), 2.0f);
    EXPECT_EQ(collecting.jobCount(), 0u);
    // Not even the state unbinding that opens an ordinary flush reaches the device.
    EXPECT_TRUE(device.log.empty());
}

TEST_F(RenderQueueTest, RenderSceneDrawsEachVisibleNodeWithItsMatrices)
{
    Ref holdCamera(new scene::Camera());
    auto& camera = *holdCamera.get<scene::Camera>();
    camera.setTranslation(0, 0, 10);
    Ref holdNode(new scene::Node());
    auto* node = holdNode.get<scene::Node>();
    node->setVisual(mesh);
    // Unequal offsets together with a scale make a swapped factor or a left-out matrix show up in
    // the products below.
    node->setTranslation(1, 2, -3);
    node->setScale(2, 2, 2);
    render::RenderLists lists;
    lists.addVisible(node);

    // Does the whole round by itself, from making the jobs to flushing them, which is why the
    // queue is empty afterwards.
    queue.renderScene(lists, camera);
    ASSERT_EQ(device.draws.size(), 1u);
    const math::Matrix4 view = camera.viewMatrix();
    const math::Matrix4 world = node->getWorldTransform();
    // Applied from right to left: node to world, world to view, view to clip space.
    const math::Matrix4 expected = camera.projectionMatrix() * view * world;
    EXPECT_TRUE(nearMatrix(device.draws[0].worldViewProjection, expected));
    EXPECT_TRUE(nearMatrix(device.draws[0].world, world));
    EXPECT_EQ(queue.jobCount(), 0u);
    EXPECT_EQ(renderJobs(), 1.0f);
}

// The device's front face follows the handedness of the view each scene is
// drawn with, so culling back faces keeps the near ones under any camera; a
// later queue drawn without a camera (a screen draw) gets its own setting
// back rather than the mirror left by the last scene.
TEST_F(RenderQueueTest, TheFrontFaceFollowsTheViewsHandedness)
{
    using graphics::FrontFace;
    struct Case {
        const char* what;
        math::Vector3 scale;
        u8 orthographic;
        FrontFace expected;
    };
    // What counts is the sign of the product of the three scales: 1 * 1 * -1 is negative and turns
    // the face, while -1 * -1 * 1 is positive and leaves it. The kind of projection makes no
    // difference.
    const Case cases[] = {
        { "plain perspective", { 1, 1, 1 }, 0, FrontFace::CounterClockwise },
        { "plain orthographic", { 1, 1, 1 }, 1, FrontFace::CounterClockwise },
        { "mirrored along z (the game's camera)", { 1, 1, -1 }, 0, FrontFace::Clockwise },
        { "mirrored along z, orthographic", { 1, 1, -1 }, 1, FrontFace::Clockwise },
        { "mirrored along x", { -1, 1, 1 }, 0, FrontFace::Clockwise },
        { "two mirrors are a half turn", { -1, -1, 1 }, 0, FrontFace::CounterClockwise },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref holdCamera(new scene::Camera());
        auto& camera = *holdCamera.get<scene::Camera>();
        camera.setTranslation(0, 0, 10);
        camera.setScale(c.scale.x, c.scale.y, c.scale.z);
        camera.orthographic = c.orthographic;
        // The orthographic flag is a plain field, so the camera has to be told that its projection
        // is out of date.
        camera.markProjectionDirty();
        Ref holdNode(new scene::Node());
        auto* node = holdNode.get<scene::Node>();
        node->setVisual(mesh);
        render::RenderLists lists;
        lists.addVisible(node);
        device.forget();
        queue.renderScene(lists, camera);
        ASSERT_EQ(device.draws.size(), 1u);
        EXPECT_EQ(device.draws[0].frontFace, c.expected);

        // A screen draw after it: the identity view.
        addJob(keep(new graphics::Shader()), 0.0f);
        render::RenderContext context;
        queue.flush(context);
        // The scene's draw is still recorded, so the screen draw is the second one, at index 1.
        ASSERT_EQ(device.draws.size(), 2u);
        EXPECT_EQ(device.draws[1].frontFace, FrontFace::CounterClockwise);
    }
}

// A node scaled negatively along one axis (or all three) is a mirror of its
// own: its draws, and only its, turn the front face around, whichever way
// the camera turns it; a scene mixing such nodes switches the face between
// their draws and back.
TEST_F(RenderQueueTest, AMirroredNodeTurnsTheFrontFaceOfItsOwnDraws)
{
    using graphics::FrontFace;
    struct Case {
        const char* what;
        math::Vector3 camera;
        math::Vector3 node;
        FrontFace expected;
    };
    // The signs of camera and node multiply: 2 * -0.5 * 3 = -3 is a mirror under a plain camera,
    // whereas a mirrored node under a mirrored camera comes out positive again.
    const Case cases[] = {
        { "plain node", { 1, 1, 1 }, { 1, 1, 1 }, FrontFace::CounterClockwise },
        { "mirrored along x", { 1, 1, 1 }, { -1, 1, 1 }, FrontFace::Clockwise },
        { "mirrored along y and stretched", { 1, 1, 1 }, { 2, -0.5f, 3 }, FrontFace::Clockwise },
        { "mirrored along all three", { 1, 1, 1 }, { -1, -1, -1 }, FrontFace::Clockwise },
        { "two mirrors are a half turn", { 1, 1, 1 }, { -1, -1, 1 }, FrontFace::CounterClockwise },
        { "mirrored under the game's mirrored camera", { 1, 1, -1 }, { -1, 1, 1 }, FrontFace::CounterClockwise },
        { "plain under the game's mirrored camera", { 1, 1, -1 }, { 1, 1, 1 }, FrontFace::Clockwise },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref holdCamera(new scene::Camera());
        auto& camera = *holdCamera.get<scene::Camera>();
        camera.setTranslation(0, 0, 10);
        camera.setScale(c.camera.x, c.camera.y, c.camera.z);
        camera.markProjectionDirty();
        // The case's node between two plain ones, drawn in that order.
        std::vector<Ref> nodes;
        render::RenderLists lists;
        for (i32 i = 0; i < 3; ++i) {
            nodes.emplace_back(new scene::Node());
            auto* node = nodes.back().get<scene::Node>();
            node->setVisual(mesh);
            node->setTranslation(static_cast<f32>(i), 0, 0);
            if (i == 1)
                node->setScale(c.node.x, c.node.y, c.node.z);
            lists.addVisible(node);
        }
        // Draws must come in list order for the indices below to name the right nodes.
        queue.sortMode = render::RenderQueue::SortMode::Unsorted;
        device.forget();
        queue.renderScene(lists, camera);
        ASSERT_EQ(device.draws.size(), 3u);
        // The outer nodes are expected to have the face of the view alone, so a face left switched
        // after the middle node would show at index 2.
        const FrontFace plain = render::frontFaceOf(camera.viewMatrix());
        EXPECT_EQ(device.draws[0].frontFace, plain);
        EXPECT_EQ(device.draws[1].frontFace, c.expected);
        EXPECT_EQ(device.draws[2].frontFace, plain);
    }

    // A screen draw flipped by its own matrix is flipped back by its
    // projection: being no node, it keeps the view's face.
    math::Matrix4 flipped = math::kIdentityMatrix;
    // Element 5 is the y entry on the diagonal, so this mirrors top and bottom.
    flipped.m[5] = -1.0f;
    // No renderScene() is involved here to derive the matrices from a node and a camera, so both
    // are set by hand before the submit.
    queue.setWorldMatrix(flipped);
    queue.setWorldViewMatrix(flipped);
    render::RenderContext context;
    device.forget();
    queue.submitVisual(mesh, context);
    queue.flush(context);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].frontFace, FrontFace::CounterClockwise);
}

TEST(DepthKey, IsTheSquareOfClipZPlusW)
{
    const math::Matrix4 projection = math::Matrix4::perspective(1.0f, 1.0f, 1.0f, 100.0f, true);
    // On the near plane clip z = -w: the key is 0; farther away it grows.
    EXPECT_NEAR(render::depthKey(projection, { 0, 0, -1 }), 0.0f, 1e-6f);
    const f32 at10 = render::depthKey(projection, { 0, 0, -10 });
    // The sideways offset of 3 does not matter, as depth alone feeds clip z and w in this
    // projection.
    const f32 at50 = render::depthKey(projection, { 3, 0, -50 });
    EXPECT_GT(at10, 0.0f);
    EXPECT_GT(at50, at10);
    f32 clip[4];
    projection.transform(0, 0, -10, 1, clip);
    // Squaring keeps the order only while z + w is not negative, that is from the near plane
    // outwards; behind it the key would grow again.
    EXPECT_FLOAT_EQ(at10, (clip[2] + clip[3]) * (clip[2] + clip[3]));
}

using RenderQueueDeathTest = RenderQueueTest;

TEST_F(RenderQueueDeathTest, AnUnknownSortModeIsFatal)
{
    addJob(keep(makeShader(false)), 1);
    // One past the four modes covered above, which the enum type lets through without complaint
    // until the queue sorts.
    queue.sortMode = static_cast<SortMode>(4);
    render::RenderContext context;
    EXPECT_DEATH(queue.flush(context), "Invalid enum value for type RenderQueue::SortMode");
    // The death check runs the flush in a child process, so here the job is still queued and has
    // to be cleared.
    queue.reset();
}

} // namespace
} // namespace quern::test
