/*
 * Turns the visible nodes of a scene into sorted draw calls. renderScene pools the camera's and
 * each node's matrices, submitVisual copies the current pointers into the context and lets the
 * visual append its jobs, and finish sorts the jobs, dispatches them and resets the queue. Jobs
 * hold bare pointers into the pools, so the reset must follow the dispatch and no job or pooled
 * matrix may be kept past it. The setters take a new record rather than write to an old one, so
 * jobs submitted earlier keep their own matrices.
 */
#include "quern/render/RenderQueue.h"

#include "quern/graphics/Display.h"
#include "quern/graphics/IndexBuffer.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/StateObjectCache.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/VertexBuffer.h"
#include "quern/graphics/renderstate/ShaderProgramState.h"
#include "quern/graphics/renderstate/TextureState.h"
#include "quern/parameter/ParameterRegistry.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/render/RenderLists.h"
#include "quern/scene/Camera.h"
#include "quern/strings/PackedName.h"
#include "quern/visuals/Visual.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace quern::render {

namespace {

constexpr Vector4 kOrigin { 0.0f, 0.0f, 0.0f, 1.0f };
constexpr u64 kOpaqueBit = 1ull << 63;

// Bits 4 to 19 of the object's address: equal objects, equal identities.
u64 identity(const void* object) { return (reinterpret_cast<uintptr_t>(object) >> 4) & 0xffff; }

u64 stateKey(graphics::Shader& shader)
{
    // Sorting is descending, so bit 63 puts opaque jobs ahead of transparent ones, whose keys are
    // 32-bit depths and stay below 1 << 32.
    u64 key = kOpaqueBit;
    if (auto* textures
        = static_cast<graphics::TextureState*>(shader.renderState(graphics::RenderStateID::TextureState))) {
        // Texture 0 weighs most, then texture 1, the vertex program and the fragment program.
        // Equal states get equal keys and end up side by side, but different objects can share
        // address bits, so equal keys do not prove equal states.
        key |= identity(textures->texture(0)) << 36;
        key |= identity(textures->texture(1)) << 24;
    }
    if (auto* programs
        = static_cast<graphics::ShaderProgramState*>(shader.renderState(graphics::RenderStateID::ShaderProgramState))) {
        key |= identity(programs->vertexProgram()) << 12;
        key |= identity(programs->fragmentProgram());
    }
    return key;
}

u64 depthBits(f32 depth)
{
    // Non-negative floats order like their bit patterns read as unsigned integers: 1.0 gives
    // 0x3f800000 and 2.0 gives 0x40000000. Negative ones would not, which is why depthKey returns
    // a square.
    u32 bits;
    std::memcpy(&bits, &depth, sizeof bits);
    return bits;
}

Parameter* counter(const char* name)
{
    return ParameterRegistry::instance().getParameter(packName("renderqueue"), packName(name));
}

// The index range of a job: its own, else its index buffer's draw range, else
// everything. A count to the end is measured from the first index, and a
// first index at or past the end draws nothing.
void drawRange(const RenderJob& job, u32& first, i64& count)
{
    graphics::IndexBuffer* ib = job.indexBuffer;
    // An explicit count of 0 is a range of the job's own and draws nothing; only first index 0
    // with a negative count defers to the index buffer.
    if (job.firstIndex != 0 || job.indexCount >= 0) {
        first = job.firstIndex;
        count = job.indexCount;
    } else if (ib) {
        first = ib->start();
        count = ib->count();
    } else {
        first = 0;
        count = -1;
    }
    if (count >= 0)
        return;
    // An index buffer without bytes is passed over for the vertex count. With 36 elements and
    // count -1, first 30 gives 6 and first 40 gives 0; the comparison is needed because the
    // unsigned subtraction would wrap.
    const u64 total = (ib && ib->byteSize() != 0) ? ib->elementCount() : job.vertexBuffer->elementCount();
    count = first < total ? static_cast<i64>(total - first) : 0;
}

std::unique_ptr<RenderQueue>& prototype()
{
    static std::unique_ptr<RenderQueue> queue;
    return queue;
}

} // namespace

u64 sortKey(const RenderJob& job, RenderQueue::SortMode mode)
{
    switch (mode) {
    case RenderQueue::SortMode::ByState:
        // Transparent jobs blend over what lies behind them, so depth replaces state as their key.
        if (job.shader->usesTransparency())
            return depthBits(job.depthKey);
        return stateKey(*job.shader);
    case RenderQueue::SortMode::FrontToBack:
        // The complement turns the order around: the nearest job has the smallest depth bits,
        // hence the largest key, and is drawn first.
        return ~depthBits(job.depthKey);
    case RenderQueue::SortMode::BackToFront:
        return depthBits(job.depthKey);
    case RenderQueue::SortMode::Unsorted:
        return 0;
    }
    QUERN_FATAL_INVALID_ENUM("RenderQueue::SortMode");
}

graphics::FrontFace frontFaceOf(const math::Matrix4& worldView)
{
    // The handedness lives in the 3x3 part alone; projections keep it.
    const f32* m = worldView.m;
    const f32 determinant = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[4] * (m[1] * m[10] - m[2] * m[9])
        + m[8] * (m[1] * m[6] - m[2] * m[5]);
    // A scale of (-1, 1, 1) gives -1 and Clockwise; (-1, -1, 1) gives 1 and CounterClockwise, as
    // two mirrorings cancel out. A zero determinant counts as not mirrored.
    return determinant < 0.0f ? graphics::FrontFace::Clockwise : graphics::FrontFace::CounterClockwise;
}

f32 depthKey(const math::Matrix4& vp, const math::Vector3& c)
{
    const f32* m = vp.m;
    // Adds the clip z row and the clip w row without dividing: z 3 and w 5 give 8, so the key is
    // 64. Squaring drops the sign, so sums of -4 and 4 both end as 16.
    const f32 sum = c.x * (m[2] + m[3]) + c.y * (m[6] + m[7]) + c.z * (m[10] + m[11]) + m[14] + m[15];
    return sum * sum;
}

// The current pointers start at constants, so a visual submitted before any setter still finds
// valid matrices.
RenderQueueState::RenderQueueState()
    : jobPool(nullptr, kRecordsPerBlock, 8)
    , matrixPool(nullptr, kRecordsPerBlock, 4)
    , vectorPool(nullptr, kRecordsPerBlock, 4)
    , jobs(sizeof(RenderJob*), 8)
    , world(&math::kIdentityMatrix)
    , worldView(&math::kIdentityMatrix)
    , worldViewProjection(&math::kIdentityMatrix)
    , view(&math::kIdentityMatrix)
    , projection(&math::kIdentityMatrix)
    , cameraPosition(&kOrigin)
    , renderJobs(counter("renderJobs"))
    , stateChanges(counter("stateChanges"))
{
}

RenderQueueState::~RenderQueueState()
{
    overrideState.reset();
    overrideShader.reset();
    jobs.release();
}

const math::Matrix4* RenderQueueState::pooledMatrix(const math::Matrix4& matrix)
{
    // Callers may pass a matrix that lives for one loop step, while jobs read theirs only at
    // dispatch; the copy bridges that gap.
    math::Matrix4* record = matrixPool.take();
    std::memcpy(record->m, matrix.m, sizeof(matrix.m));
    return record;
}

const Vector4* RenderQueueState::pooledVector(const Vector4& vector)
{
    Vector4* record = vectorPool.take();
    *record = vector;
    return record;
}

void RenderQueueState::reset()
{
    // The current pointers return to the constants because the records they point at are given up
    // below. The override shader is left alone and holds for later scenes.
    world = worldView = worldViewProjection = view = projection = &math::kIdentityMatrix;
    cameraPosition = &kOrigin;
    jobPool.clear();
    matrixPool.clear();
    vectorPool.clear();
    jobs.clear();
}

RenderQueue::RenderQueue()
    : m_state(new RenderQueueState())
{
}

RenderQueue::~RenderQueue() { delete m_state; }

// A subclass must override this, or its clones are plain queues.
RenderQueue* RenderQueue::clone() const { return new RenderQueue(); }

RenderQueue* RenderQueue::create()
{
    std::unique_ptr<RenderQueue>& held = prototype();
    if (!held)
        held = std::make_unique<RenderQueue>();
    return held->clone();
}

void RenderQueue::submitVisual(visuals::Visual* visual, RenderContext& context)
{
    context.jobs = &m_state->jobs;
    context.state = m_state;
    context.worldMatrix = m_state->world;
    context.viewMatrix = m_state->view;
    context.projectionMatrix = m_state->projection;
    context.worldViewMatrix = m_state->worldView;
    context.worldViewProjectionMatrix = m_state->worldViewProjection;
    context.cameraPosition = m_state->cameraPosition;
    visual->submit(context);
}

void RenderQueue::setWorldMatrix(const math::Matrix4& matrix) { m_state->world = m_state->pooledMatrix(matrix); }

void RenderQueue::setWorldViewMatrix(const math::Matrix4& matrix)
{
    m_state->worldView = m_state->pooledMatrix(matrix);
}

void RenderQueue::setWorldViewProjectionMatrix(const math::Matrix4& matrix)
{
    m_state->worldViewProjection = m_state->pooledMatrix(matrix);
}

void RenderQueue::setProjectionMatrix(const math::Matrix4& matrix)
{
    m_state->projection = m_state->pooledMatrix(matrix);
}

void RenderQueue::setOverrideMaterial(graphics::Shader* shader)
{
    // Repeating the current override keeps the stripped clone instead of building it again.
    if (shader == overrideShader())
        return;
    m_state->overrideShader = shader ? Ref(shader) : Ref();
    if (!shader) {
        m_state->overrideState.reset();
        return;
    }
    // The clone is scratch space: dispatch has each job's shader and the override combined into
    // it. Its states are emptied so that it starts with none of its own.
    graphics::Shader* state = shader->clone();
    for (u32 i = 0; i < graphics::kRenderStateCount; ++i)
        state->setRenderState(static_cast<graphics::RenderStateID>(i), nullptr);
    m_state->overrideState = Ref(state);
}

void RenderQueue::finish(RenderContext& context)
{
    const u64 count = m_state->jobs.count();
    // Set even for an empty queue, so the counter falls to 0 instead of keeping the last scene's
    // number.
    m_state->renderJobs->setValue(static_cast<f32>(count));
    if (count != 0) {
        sort(sortMode);
        dispatch(context, m_state->jobs.dataAs<RenderJob*>(), count);
    }
    // Runs also when dispatch stopped early or drew nothing, so undrawn jobs are dropped rather
    // than carried into the next scene.
    reset();
}

void RenderQueue::flush(RenderContext& context) { finish(context); }

void RenderQueue::sort(SortMode mode)
{
    RenderJob** jobs = m_state->jobs.dataAs<RenderJob*>();
    const u64 count = m_state->jobs.count();
    for (u64 i = 0; i < count; ++i)
        jobs[i]->sortKey = sortKey(*jobs[i], mode);
    // Returning here keeps submission order; std::sort is not stable and could shuffle jobs whose
    // keys are all 0.
    if (mode == SortMode::Unsorted)
        return;
    std::sort(jobs, jobs + count, [](const RenderJob* a, const RenderJob* b) { return a->sortKey > b->sortKey; });
}

void RenderQueue::renderScene(RenderLists& lists, scene::Camera& camera)
{
    const math::Matrix4& cameraWorld = camera.getWorldTransform();
    // Elements 12 to 14 of the camera's world matrix are its translation, that is, its position in
    // the world.
    const Vector4 position { cameraWorld.m[12], cameraWorld.m[13], cameraWorld.m[14], 1.0f };
    camera.refresh();
    const math::Matrix4 view = camera.viewMatrix();
    const math::Matrix4& projection = camera.projectionMatrix();
    const math::Matrix4 viewProjection = projection * view;

    m_state->view = m_state->pooledMatrix(view);
    setProjectionMatrix(projection);
    m_state->cameraPosition = m_state->pooledVector(position);

    // One context serves every node, and its node, centre and depth key are overwritten at each
    // step. A job that points back at it sees the last node's values at draw time, so per-node
    // data belongs in the job; view and projection stay the same throughout.
    RenderContext context;
    context.viewMatrix = m_state->view;
    context.projectionMatrix = m_state->projection;
    context.cameraPosition = m_state->cameraPosition;

    for (u64 i = 0; i < lists.visibleCount(); ++i) {
        scene::Node* node = lists.visibleNode(i);
        visuals::Visual* visual = node->visual();
        if (!visual)
            continue;
        math::Matrix4 world;
        node->getRenderTransform(world);
        setWorldMatrix(world);
        // Becomes view * world, with world applied first: a node at the origin seen by an
        // unrotated camera at z = 10 ends at z = -10.
        math::Matrix4 worldView = view;
        worldView.multiplyAffine(world);
        setWorldViewMatrix(worldView);
        setWorldViewProjectionMatrix(projection * worldView);

        math::Vector3 centre;
        visual->getBoundingSphere(centre);
        // The sphere's centre is in the visual's own space, but depthKey applies only view and
        // projection, so the world matrix must be applied here.
        const math::Vector3 c = world.transformPoint(centre);
        context.node = node;
        context.nodeCentre = m_state->pooledVector({ c.x, c.y, c.z, 1.0f });
        context.depthKey = depthKey(viewProjection, c);
        submitVisual(visual, context);
    }
    finish(context);
}

void RenderQueue::dispatch(RenderContext&, RenderJob** jobs, u64 count)
{
    graphics::Display& display = *graphics::Display::get();
    graphics::GraphicsBackEnd& device = *display.backEnd();
    graphics::StateObjectCache* displayCache = display.context().stateObjectCache;
    graphics::Shader* overrideWith = overrideShader();
    graphics::Shader* merged = overrideState();
    device.unbindStateObject();
    // A scene node's job goes by its own world-view: a mirrored node under a
    // plain camera turns its windings around as a mirrored camera does.
    // Screen draws (no node) go by the view alone: their quads may be flipped
    // by their own matrix and flipped back by their projection. The device
    // is told only when the face changes between jobs.
    const graphics::FrontFace viewFace = frontFaceOf(*m_state->view);
    graphics::FrontFace face = viewFace;
    // Told once unconditionally, so that face agrees with the device and the loop need only report
    // changes.
    device.setFrontFace(face);

    graphics::Shader* previous = nullptr;
    for (u64 i = 0; i < count; ++i) {
        // Draws for a server that is gone are shown nowhere, and a software
        // rasteriser may spend seconds on one (a program compiled at its
        // first draw): the game, ending, should not wait for the rest.
        if (display.connectionLost())
            break;
        RenderJob& job = *jobs[i];
        const graphics::FrontFace jobFace = job.node && job.modelViewMatrix ? frontFaceOf(*job.modelViewMatrix) : viewFace;
        if (jobFace != face) {
            face = jobFace;
            device.setFrontFace(face);
        }
        graphics::Shader* pass = job.shader;
        if (overrideWith) {
            // Combining is repeated only when the job's shader changes: jobs with shaders A, A, B,
            // A need it three times. The null start of previous makes the first job do it.
            if (job.shader != previous)
                job.shader->overlay(*overrideWith, *merged);
            pass = merged;
        }
        previous = job.shader;

        // A shader that reports no passes is still drawn once.
        const u32 passes = std::max(pass->passCount(), 1u);
        for (u32 p = 0; p < passes; ++p) {
            // A shader's own cache takes precedence over the display's. The lookup also takes the
            // vertex format, so it is made for each job even when the shader repeats.
            graphics::StateObjectCache* cache = pass->stateObjectCache() ? pass->stateObjectCache() : displayCache;
            device.bindStateObject(cache->getStateObject(pass, &job.vertexBuffer->format()));
            cache->bindTextures(
                static_cast<graphics::TextureState*>(pass->renderState(graphics::RenderStateID::TextureState)),
                &job.textures);
            device.setUniforms(static_cast<graphics::ShaderProgramState*>(
                                   pass->renderState(graphics::RenderStateID::ShaderProgramState)),
                &job);
            u32 first = 0;
            i64 indexCount = 0;
            drawRange(job, first, indexCount);
            if (indexCount > 0) {
                graphics::VertexBuffer* vb = job.vertexBuffer;
                // The device object is made at the first draw that needs it; a job with an empty
                // range creates none.
                if (!vb->hasDeviceObject())
                    vb->createDeviceObject();
                vb->bind();
                vb->draw(job.indexBuffer, first, static_cast<u32>(indexCount));
                vb->unbind();
            }
        }
        // Goes to the shader actually drawn with, the merged one under an override, once after all
        // its passes.
        pass->finishDraw();
    }
}

} // namespace quern::render
