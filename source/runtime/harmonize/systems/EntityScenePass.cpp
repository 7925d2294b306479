#include "harmonize/systems/EntityScenePass.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/systems/TransformHierarchySystem.h"
#include "harmonize/tasks/TaskDispatcher.h"

#include "quern/graphics/VertexBuffer.h"
#include "quern/math/Frustum.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/Simd.h"
#include "quern/platform/Thread.h"
#include "quern/render/RenderCommand.h"
#include "quern/render/RenderLists.h"
#include "quern/render/RenderQueue.h"
#include "quern/scene/Node.h"
#include "quern/threads/Task.h"
#include "quern/visuals/Visual.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace harmonize {
namespace {

using quern::math::Frustum;
using quern::scene::Node;

// What the chunks leave for the calling thread, per slot.
enum Verdict : u8 {
    kSkip = 0, // nothing of this pass to draw here
    kDraw = 1,
    kNoVertices = 2, // a visual without a vertex buffer
    kInside = 3, // between the chunk's two sweeps: in view, node not looked at yet
    kDrawJudged = 4, // drawn, on the node's own word rather than the node sync's
};

// The six planes of a frustum, read once per cull, laid out component by
// component (and padded with two planes nothing is outside of) so that one
// sphere is tested against all of them with a few vector operations.
struct CullPlanes {
    explicit CullPlanes(const Frustum& frustum)
    {
        for (i32 side = 0; side < 8; ++side) {
            quern::math::Plane plane;
            if (side < 6)
                plane = frustum.getPlane(static_cast<Frustum::Side>(side));
            else
                plane.d = kFar;
            nx[side] = plane.nx;
            ny[side] = plane.ny;
            nz[side] = plane.nz;
            d[side] = plane.d;
        }
    }
    // Frustum::testSphere's outside: on the far side of a plane by the radius.
    // All planes are tested: about half of a level's spheres are in view, and
    // an early way out would be a branch the processor cannot guess.
    bool outside(const BoundingSphere& sphere) const
    {
        const f32 x = sphere.centre[0], y = sphere.centre[1], z = sphere.centre[2], limit = -sphere.radius;
#if QUERN_SIMD_X86
        // Four planes to a register, in the plain path's order of operations:
        // the same verdicts. The build pairs no scalar operations by itself,
        // and one at a time the planes made this test most of the cull.
        const __m128 vx = _mm_set1_ps(x), vy = _mm_set1_ps(y), vz = _mm_set1_ps(z), vlimit = _mm_set1_ps(limit);
        __m128 out = _mm_setzero_ps();
        for (i32 k = 0; k < 8; k += 4) {
            __m128 distance = _mm_add_ps(_mm_mul_ps(_mm_load_ps(nx + k), vx), _mm_mul_ps(_mm_load_ps(ny + k), vy));
            distance = _mm_add_ps(_mm_add_ps(distance, _mm_mul_ps(_mm_load_ps(nz + k), vz)), _mm_load_ps(d + k));
            out = _mm_or_ps(out, _mm_cmple_ps(distance, vlimit));
        }
        return _mm_movemask_ps(out) != 0;
#else
        i32 out = 0;
        for (i32 k = 0; k < 8; ++k)
            out |= nx[k] * x + ny[k] * y + nz[k] * z + d[k] <= limit ? 1 : 0;
        return out != 0;
#endif
    }

    static constexpr f32 kFar = 3.0e38f;
    alignas(16) f32 nx[8];
    alignas(16) f32 ny[8];
    alignas(16) f32 nz[8];
    alignas(16) f32 d[8];
};


// Pauses the calling thread spins, at most, for the blocks the helpers are
// still culling when it finds none left: about 10 us here, three blocks'
// time.
constexpr u32 kFinishSpins = 512;

// What one block of slots left for the calling thread.
struct BlockResult {
    u32 kept; // nodes drawn, packed at the front of the block's part of the output
    u32 noVertices; // slots whose visual has no vertex buffer
};

// The culling of one pass, in blocks of slots. A block reads nodes, pass
// bytes, draw states, the node sync's pointers and world spheres, which
// nothing writes while culling runs, and writes only its own slots'
// visibility bytes and verdicts and its own slots' part of the output. It
// tests the packed spheres first, visits the nodes of the slots in view that
// the node sync could not vouch for, and packs the nodes it draws at the
// front of its part, in slot order: the calling thread only closes the gaps
// between the blocks' parts, and the list reads the same however the blocks
// were shared out.
//
// Blocks are claimed one at a time by whoever is free, the calling thread
// first and each helper (an item of the task) once it wakes: a helper that
// wakes late finds the blocks taken, instead of holding a share the caller
// then waits for.
class EntityCullTask final : public quern::threads::Task {
public:
    struct Input {
        const CullPlanes* planes;
        const std::vector<quern::Ref>* nodes;
        const u8* passIndices;
        const u8* drawStates;
        Node* const* synced; // the node sync's pointer for each kNodeDraw slot
        const TransformHierarchySystem* hierarchy;
        u8 pass;
        bool resetVisible; // pass 0: every slot starts visible in a frame
    };
    struct Output {
        u8* visible;
        u8* verdicts;
        Node** drawn; // room for one node per slot
        BlockResult* blocks;
    };

    EntityCullTask(const Input& input, const Output& output, u32 count, u32 blockSlots, u32 helpers)
        : Task(helpers)
        , m_in(input)
        , m_out(output)
        , m_count(count)
        , m_blockSlots(blockSlots)
        , m_blocks((count + blockSlots - 1) / blockSlots)
    {
    }

    u32 blocks() const { return m_blocks; }
    u32 blockSlots() const { return m_blockSlots; }

    // Every item is a helper: it culls blocks until none is left.
    void run(quern::threads::TaskRange) override { cullBlocks(); }

    void cullBlocks()
    {
        for (;;) {
            const u32 block = m_nextBlock.fetch_add(1, std::memory_order_relaxed);
            if (block >= m_blocks)
                return;
            const u32 first = block * m_blockSlots;
            m_out.blocks[block] = cullSlots(first, std::min(m_count, first + m_blockSlots));
            m_blocksDone.fetch_add(1, std::memory_order_release);
        }
    }

    // Whether every block was culled, its output visible to the caller.
    bool finished() const { return m_blocksDone.load(std::memory_order_acquire) == m_blocks; }

private:
    BlockResult cullSlots(const u32 first, const u32 end) const
    {
        // Locals: the byte stores below could alias the members otherwise,
        // and the planes stay in registers.
        const CullPlanes planes = *m_in.planes;
        const TransformHierarchySystem& hierarchy = *m_in.hierarchy;
        const u8* passIndices = m_in.passIndices;
        const u8* drawStates = m_in.drawStates;
        Node* const* synced = m_in.synced;
        u8* visible = m_out.visible;
        u8* verdicts = m_out.verdicts;
        Node** drawn = m_out.drawn + first;
        const u8 pass = m_in.pass;
        const u8 reset = m_in.resetVisible ? 1 : 0;
        // What a slot in view becomes, by the node sync's word on its node:
        // skipped, drawn, or left for the node itself to say.
        static constexpr u8 kInView[3] = { kSkip, kDraw, kInside };
        u32 kept = 0;
        u32 judged = 0;
        for (u32 i = first; i < end; ++i) {
            const u8 tested = passIndices[i] == pass ? 1 : 0;
            const u8 inside = static_cast<u8>(tested & (planes.outside(hierarchy.worldBounds(i)) ? 0 : 1));
            // Outside: culled. Inside or another pass's: as it was.
            visible[i] = static_cast<u8>((visible[i] | reset) & (inside | (tested ^ 1)));
            const u8 state = drawStates[i] < 3 ? drawStates[i] : static_cast<u8>(kNodeJudge);
            const u8 verdict = static_cast<u8>(kInView[state] & static_cast<u8>(-inside));
            verdicts[i] = verdict;
            // Written whatever the verdict and kept when drawn: no branch on
            // a verdict that is as likely one way as the other.
            drawn[kept] = synced[i];
            kept += verdict == kDraw ? 1 : 0;
            judged += verdict == kInside ? 1 : 0;
        }
        if (judged == 0)
            return { kept, 0 };
        // The nodes something changed since the node sync, then the block's
        // list again with their word.
        for (u32 i = first; i < end; ++i) {
            if (verdicts[i] != kInside)
                continue;
            prefetch(i, end);
            verdicts[i] = judge((*m_in.nodes)[i].get<Node>());
        }
        BlockResult result { 0, 0 };
        for (u32 i = first; i < end; ++i) {
            const u8 verdict = verdicts[i];
            if (verdict == kDraw)
                drawn[result.kept++] = synced[i];
            else if (verdict == kDrawJudged)
                drawn[result.kept++] = (*m_in.nodes)[i].get<Node>();
            else if (verdict == kNoVertices)
                ++result.noVertices;
        }
        return result;
    }

    // Nodes and visuals live wherever their allocations put them: ask for
    // the node a few slots ahead, and for the visual of a nearer one whose
    // node has arrived by now, so the misses overlap instead of queueing.
    static constexpr u32 kNodeDistance = 32;
    static constexpr u32 kVisualDistance = 16;

    bool judged(u32 i) const { return m_out.verdicts[i] == kInside; }
    void prefetch(u32 i, u32 end) const
    {
        const std::vector<quern::Ref>& nodes = *m_in.nodes;
        if (i + kNodeDistance < end && judged(i + kNodeDistance))
            if (const Node* ahead = nodes[i + kNodeDistance].get<Node>()) {
                // The drawing flags, and the visual's handle less than a line after them.
                __builtin_prefetch(&ahead->hidden);
                __builtin_prefetch(&ahead->hidden + 64);
            }
        if (i + kVisualDistance < end && judged(i + kVisualDistance))
            if (const Node* near = nodes[i + kVisualDistance].get<Node>())
                __builtin_prefetch(near->visual());
    }

    static u8 judge(const Node* node)
    {
        if (!node || node->hidden || !node->visual())
            return kSkip;
        const quern::graphics::VertexBuffer* vertices = node->visual()->vertexBuffer();
        if (!vertices)
            return kNoVertices;
        return vertices->byteSize() == 0 && hasRenderFlags(*node) ? kSkip : kDrawJudged;
    }

    const Input m_in;
    const Output m_out;
    const u32 m_count;
    const u32 m_blockSlots;
    const u32 m_blocks;
    // Claimed and finished blocks: each on its own line, away from the
    // fields every block reads.
    alignas(64) std::atomic<u32> m_nextBlock { 0 };
    alignas(64) std::atomic<u32> m_blocksDone { 0 };
};

} // namespace

EntityScenePass::~EntityScenePass() { nodes.clear(); }

void EntityScenePass::recordCommands(quern::render::RenderCommandList& list)
{
    // Bind and clear as every pass does; the scene pass's own cull of a root
    // is replaced by the entity culler.
    RenderPass::recordCommands(list);
    const bool hasArea = static_cast<quern::i64>(viewport[2]) * viewport[3] > 0;
    list.renderScene(nullptr, camera(), quern::render::RenderQueue::create(), culler, hasArea ? viewport : nullptr);
}

EntityCuller::EntityCuller(EntityScenePass& mainPass, i32 passIndex, quern::containers::Array& passIndices,
    quern::containers::Array& visible, quern::containers::Array& drawStates, quern::containers::Array& drawNodes,
    TaskDispatcher* dispatcher, TransformHierarchySystem& hierarchy)
    : m_mainPass(mainPass)
    , m_passIndex(passIndex)
    , m_verdicts(sizeof(u8), 1)
    , m_blocks(sizeof(BlockResult), alignof(BlockResult))
    , m_passIndices(passIndices)
    , m_visible(visible)
    , m_drawStates(drawStates)
    , m_drawNodes(drawNodes)
    , m_dispatcher(dispatcher)
    , m_hierarchy(hierarchy)
{
}

void EntityCuller::cull(const Frustum& frustum, quern::render::RenderLists& lists)
{
    const std::vector<quern::Ref>& nodes = m_mainPass.nodes;
    const u64 count = std::min<u64>({ nodes.size(), m_passIndices.count(), m_visible.count(), m_drawStates.count(),
        m_drawNodes.count() });
    lists.clear();
    if (count == 0)
        return;
    if (m_verdicts.count() < count)
        m_verdicts.expand(count);
    quern::containers::Array& drawn = lists.visible;
    drawn.reserve(count);

    const CullPlanes planes(frustum);
    const u32 workers = Settings::Threading.enabled && m_dispatcher && m_dispatcher->threaded()
        ? m_dispatcher->workerCount()
        : 1;
    const bool threaded = workers > 1 && count >= kThreadedCullSlots;
    const u32 blockSlots = threaded ? kCullBlockSlots : static_cast<u32>(count);
    const u32 blocks = static_cast<u32>((count + blockSlots - 1) / blockSlots);
    if (m_blocks.count() < blocks)
        m_blocks.expand(blocks);
    // Pass 0 culls first in every frame: what the previous frame culled is
    // tested again.
    const EntityCullTask::Input input { &planes, &nodes, m_passIndices.dataAs<u8>(), m_drawStates.dataAs<u8>(),
        m_drawNodes.dataAs<Node*>(), &m_hierarchy, static_cast<u8>(m_passIndex), m_passIndex == 0 };
    const EntityCullTask::Output output { m_visible.dataAs<u8>(), m_verdicts.dataAs<u8>(), drawn.dataAs<Node*>(),
        m_blocks.dataAs<BlockResult>() };
    EntityCullTask task(
        input, output, static_cast<u32>(count), blockSlots, threaded ? std::min(workers, blocks) - 1 : 0);
    if (task.itemCount() > 0) {
        // Every helper woken at once and the calling thread at work at once:
        // the whole cull is a few hundred microseconds at most, and helpers
        // called in one at a time arrived when it was nearly done.
        m_dispatcher->runWide(task);
        task.cullBlocks();
        // The blocks still running are short: spin for them rather than
        // nap (a nap lasts tens of microseconds past its end). A helper
        // not started yet has nothing left to do; one held off its processor
        // mid-block is waited for the dispatcher's way.
        for (u32 spins = 0; !task.finished() && spins < kFinishSpins; ++spins)
            quern::platform::spinPause();
        m_dispatcher->wait(task);
    } else {
        task.cullBlocks();
    }

    // Each block's nodes lie at the front of its part of the list: close the
    // gaps, in block order.
    Node** out = drawn.dataAs<Node*>();
    const BlockResult* results = m_blocks.dataAs<BlockResult>();
    u64 kept = 0;
    for (u32 block = 0; block < blocks; ++block) {
        const u64 first = static_cast<u64>(block) * blockSlots;
        if (kept != first && results[block].kept > 0)
            std::memmove(out + kept, out + first, results[block].kept * sizeof(Node*));
        kept += results[block].kept;
        if (results[block].noVertices == 0)
            continue;
        // Reported here rather than in the blocks: the assertion hook is not
        // the workers' to call.
        const u8* verdicts = m_verdicts.dataAs<u8>();
        for (u64 i = first; i < std::min<u64>(count, first + blockSlots); ++i)
            if (verdicts[i] == kNoVertices)
                quern::debug::softAssert(nodes[i].get<Node>()->name().c_str(), "", __FILE__, __LINE__);
    }
    drawn.expand(kept);
    lists.all.assign(drawn.data(), drawn.end());
}

void ShadowCasterCuller::cull(const Frustum& frustum, quern::render::RenderLists& lists)
{
    lists.clear();
    for (const quern::Ref& held : m_mainPass.nodes) {
        Node* node = held.get<Node>();
        if (!node || node->hidden || (node->shadowMode != 1 && node->shadowMode != 2))
            continue;
        quern::visuals::Visual* visual = node->visual();
        if (!visual)
            continue;
        quern::math::Matrix4 world;
        node->getRenderTransform(world);
        quern::math::Vector3 localCentre;
        const quern::f32 localRadius = visual->getBoundingSphere(localCentre);
        const quern::math::Vector3 centre = world.transformPoint(localCentre);
        const quern::f32 radius = localRadius * quern::visuals::largestAxisScale(world.m);
        if (std::fabs(radius) > 0.00001f && frustum.testSphere(centre, radius) != Frustum::TestResult::Outside)
            lists.addVisible(node);
    }
}

} // namespace harmonize
