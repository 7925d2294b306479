/*
 * Turns the polylines of a world's entities into vertex strips, in three stages that hand data on.
 * The fixed tick shifts the current points to the previous set, then lays and ages trail points.
 * The frame update extrapolates the whole store into one flat array and picks the lines to draw.
 * The main thread then builds a strip for each picked line and empties the list. A point has the
 * same index in the store and in the extrapolated array, so the draw records can carry plain
 * offsets. The Renderable bit of line entities is switched here too, so that empty lines stay
 * hidden.
 */
#include "harmonize/systems/LineRendererSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/RenderSystem.h"

#include "quern/entity/World.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/DisplayBuffer.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/graphics/VertexBuffer.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/visuals/LineStrip.h"
#include "quern/visuals/Visual.h"

#include <cmath>
#include <cstring>

namespace harmonize {

using quern::entity::EntityHandle;
using quern::entity::World;
using quern::math::Vector3;
using quern::visuals::PolylinePoint;

namespace {

// Room set aside in attach, not a limit kept here: extrapolate asks for as many points as the
// store holds.
constexpr u64 kReservedPoints = 8192;
constexpr u64 kReservedDrawRecords = 8;
constexpr u32 kDynamicDraw = quern::graphics::BufferUsage::Dynamic | quern::graphics::BufferUsage::Draw;

// Takes either an owned mask or an enabled mask: activation asks what the entity has,
// collectDrawRecords asks what is switched on.
bool drawsLine(const quern::entity::ComponentMask& mask)
{
    return mask.test(LineStrip::kType) || mask.test(Trail::kType);
}

void copyColour(f32 (&to)[4], const f32 (&from)[4]) { std::memcpy(to, from, sizeof to); }

} // namespace

LineRendererSystem::LineRendererSystem(AppContext& context)
    : m_context(&context)
{
}

// Runs for entities of every kind, so those without a line or trail are passed over first.
void LineRendererSystem::entitiesActivated(const EntityHandle* handles, u64 count, World& world)
{
    for (u64 i = 0; i < count; ++i) {
        const u64 index = handles[i].index();
        const quern::entity::ComponentMask& has = world.getComponentMask(index);
        if (!drawsLine(has))
            continue;
        // Shown once it has points.
        world.getEnabledMask(index).reset(Renderable::kType);
        // The slot may have served an earlier entity, whose line must not show up under the new
        // one. The store is sized in worldStarted, hence the range check.
        if (index < m_store.lineCount())
            m_store.releaseLine(index);
        // The zero position is only a filler: with `started` at 0 the first stepTrail takes the
        // entity's real place, so no trail is drawn from the origin.
        if (has.test(Trail::kType))
            m_trailRecords.append(TrailRecord { handles[i].value, { 0.0f, 0.0f, 0.0f }, 0.0f, 0 });
    }
}

void LineRendererSystem::entitiesDeactivated(const EntityHandle* handles, u64 count, World& world)
{
    for (u64 i = 0; i < count; ++i) {
        const u64 index = handles[i].index();
        const quern::entity::ComponentMask& has = world.getComponentMask(index);
        if (!drawsLine(has))
            continue;
        if (index < m_store.lineCount())
            m_store.releaseLine(index);
        if (!has.test(Trail::kType))
            continue;
        // Matches the whole handle, generation included, so a record of another entity that used
        // the same slot is not taken for this one. The erase shifts the later records down, and
        // the loop ends there instead of going on with a stale index.
        for (u64 r = 0; r < m_trailRecords.count(); ++r) {
            if (m_trailRecords.at<TrailRecord>(r).handle != handles[i].value)
                continue;
            TrailRecord* at = &m_trailRecords.at<TrailRecord>(r);
            m_trailRecords.erase(at, at + 1);
            break;
        }
    }
}

void LineRendererSystem::attach(quern::memory::Allocator* allocator)
{
    // Both arrays are made anew on the given allocator, or on the default one when it is null.
    // They hold per-frame data, so nothing has to be carried over.
    quern::memory::Allocator* from = allocator ? allocator : quern::memory::getDefaultAllocator();
    m_extrapolated = quern::containers::Array(sizeof(PolylinePoint), alignof(PolylinePoint), from);
    m_extrapolated.reserve(kReservedPoints);
    m_drawRecords = quern::containers::Array(sizeof(LineDrawRecord), alignof(LineDrawRecord), from);
    m_drawRecords.reserve(kReservedDrawRecords);
}

void LineRendererSystem::detach(quern::memory::Allocator*)
{
    m_snapshot.entries.release();
    m_snapshot.points.release();
    m_store.release();
    m_extrapolated.release();
    m_drawRecords.release();
    // Records of a stopped world must not step whatever a later world puts
    // in the same slots.
    m_trailRecords.clear();
}

void LineRendererSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    m_store.init(world.getCapacity(), world.allocator);
    // Equal times give extrapolate a span of zero, so points are drawn where they are until a tick
    // has run.
    m_newestTime = m_previousTime = 0;
}

void LineRendererSystem::describe(quern::entity::SystemInfo* info) { info->name = "LineRendererSystem"; }

// Only the current set is written. The previous set keeps the segment of the tick before, which
// lets extrapolate carry a moving beam on between ticks.
void LineRendererSystem::setSegment(u64 index, const Vector3& start, const Vector3& end)
{
    if (index >= m_store.lineCount())
        return;
    m_store.setPointCount(index, 2);
    m_store.pointsA(index)[0] = { start.x, start.y, start.z };
    m_store.pointsA(index)[1] = { end.x, end.y, end.z };
    m_store.markChanged(index);
}

// Gates fixedTick and update alike. With both stopped, points, trail ages and tick times stay as
// they were and no new draw records are made.
bool LineRendererSystem::running() const { return Settings::Renderer.enabled && m_context->paused == 0; }

// Fixed tick --------------------------------------------------------------

void LineRendererSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    if (!running())
        return;
    // What this tick writes moves away from what the last one left.
    m_store.copyPointsAToB();
    for (u64 r = 0; r < m_trailRecords.count(); ++r) {
        TrailRecord& trail = m_trailRecords.at<TrailRecord>(r);
        const u64 index = EntityHandle { trail.handle }.index();
        if (index >= m_store.lineCount())
            continue;
        if (world.getEnabledMask(index).test(Trail::kType)) {
            stepTrail(trail, world);
        } else {
            // A switched-off trail loses its points at once instead of ageing away, and its age
            // restarts from zero.
            trail.age = 0.0f;
            m_store.setPointCount(index, 0);
        }
    }
    // Shifted once per tick that ran, after the points, so the two times belong to the two point
    // sets.
    m_previousTime = m_newestTime;
    m_newestTime = world.currentTime;
}

// Lays a point if the entity moved far enough this tick, then drops points that are too old. It
// leaves a trail with either no points or at least two. The entity must have both a Trail and a
// Transform, as both are read unchecked.
void LineRendererSystem::stepTrail(TrailRecord& trail, World& world)
{
    const u64 line = EntityHandle { trail.handle }.index();
    const Trail& settings = *static_cast<const Trail*>(world.getComponent(line, Trail::kType));
    const Transform& transform = *static_cast<const Transform*>(world.getComponent(line, Transform::kType));
    const Vector3 p = Transform::localToWorld(transform, Vector3 { 0.0f, 0.0f, 0.0f }, world);
    if (!trail.started) {
        trail.last[0] = p.x;
        trail.last[1] = p.y;
        trail.last[2] = p.z;
        trail.started = 1;
    }
    const PolylinePoint last { trail.last[0], trail.last[1], trail.last[2] };
    const PolylinePoint here { p.x, p.y, p.z };
    const f32 dx = last.x - here.x, dy = last.y - here.y, dz = last.z - here.z;
    // `last` is brought up to date on every step below, so this is the distance moved since the
    // previous step, not since the last point laid.
    if (std::sqrt(dx * dx + dy * dy + dz * dz) >= settings.minimumDistance) {
        // New points start where they are laid: both point sets hold them.
        const u64 count = m_store.record(line).count;
        // A strip needs two ends, so an empty trail starts with the place before the move and the
        // place after it.
        if (count == 0) {
            m_store.setPointCount(line, 2);
            m_store.pointsA(line)[0] = m_store.pointsB(line)[0] = last;
            m_store.pointsA(line)[1] = m_store.pointsB(line)[1] = here;
        } else {
            // The count is raised first and the pointers are fetched afterwards; none is kept
            // across the change.
            m_store.setPointCount(line, count + 1);
            m_store.pointsA(line)[count] = m_store.pointsB(line)[count] = here;
        }
        m_store.markChanged(line);
    }
    std::memcpy(trail.last, &here, sizeof trail.last);

    trail.age += world.deltaTime * m_timeMultiplier;
    // The share of the age that falls to one segment, worked out once before the loop changes the
    // count. With 5 points, a lifetime of 1.0 and an age of 1.0 it is 0.25: one point goes, the
    // age falls to 0.75, and the next goes 0.25 seconds later. With no points the loop does not
    // run and the value is unused.
    const f32 step = trail.age / (static_cast<f32>(m_store.record(line).count) - 1.0f);
    while (trail.age >= settings.pointLifetime && m_store.record(line).count > 0) {
        dropOldestPoint(line);
        trail.age -= step;
    }
    // A single point draws nothing, and left in place it would make the next step append to it
    // instead of starting a fresh pair.
    if (m_store.record(line).count == 1)
        m_store.setPointCount(line, 0);
}

// Needs at least one point, since the count is unsigned and would wrap below zero; the loop in
// stepTrail checks this.
void LineRendererSystem::dropOldestPoint(u64 line)
{
    const u64 remaining = m_store.record(line).count - 1u;
    if (remaining) {
        // Both sets shift together, or a point would be paired with its neighbour's previous
        // place. The ranges overlap, hence memmove: points 0 to 3 become 1 to 3, and the count is
        // cut only afterwards.
        std::memmove(m_store.pointsA(line), m_store.pointsA(line) + 1, remaining * sizeof(PolylinePoint));
        std::memmove(m_store.pointsB(line), m_store.pointsB(line) + 1, remaining * sizeof(PolylinePoint));
    }
    m_store.setPointCount(line, remaining);
}

// Frame update ------------------------------------------------------------

void LineRendererSystem::update(quern::entity::UpdateContext*, World& world)
{
    if (!running() || m_store.allPointsA().isEmpty())
        return;
    // Must come before the collecting: the offsets put into the draw records are read against the
    // array filled here.
    extrapolate(world);
    collectDrawRecords(world);
}

void LineRendererSystem::extrapolate(World& world)
{
    // Signed: a frame stamped before the newest tick extrapolates backwards a
    // little instead of wrapping round to a huge factor.
    const quern::i64 since = static_cast<quern::i64>(world.currentTime - m_newestTime);
    const quern::i64 span = static_cast<quern::i64>(m_newestTime - m_previousTime);
    // How far the frame lies past the newest tick, in tick lengths. With ticks at 100000 and
    // 120000 and a frame at 130000 it is 0.5, so a point that went from 0 to 0.2 is drawn at 0.3.
    const f32 x = span == 0 ? 0.0f : static_cast<f32>(since) / static_cast<f32>(span);
    const u64 n = m_store.allPointsA().count();
    const auto* current = m_store.allPointsA().dataAs<PolylinePoint>();
    const auto* previous = m_store.allPointsB().dataAs<PolylinePoint>();
    m_extrapolated.clear();
    // Covers all points of the store, hidden lines included, so that indices match those of the
    // store.
    auto* out = static_cast<PolylinePoint*>(m_extrapolated.expand(n));
    for (u64 i = 0; i < n; ++i) {
        const PolylinePoint& c = current[i];
        const f32 dx = c.x - previous[i].x, dy = c.y - previous[i].y, dz = c.z - previous[i].z;
        // A jump of a unit or more is a new place, not a move: drawn as it is.
        if (dx * dx + dy * dy + dz * dz < 1.0f)
            out[i] = PolylinePoint { c.x + dx * x, c.y + dy * x, c.z + dz * x };
        else
            out[i] = c;
    }
}

void LineRendererSystem::collectDrawRecords(World& world)
{
    m_drawRecords.clear();
    // The smaller of the two counts, because each index is used on both the world and the store.
    const u64 slots = world.getSlotCount() < m_store.lineCount() ? world.getSlotCount() : m_store.lineCount();
    for (u64 i = 0; i < slots; ++i) {
        quern::entity::ComponentMask& enabled = world.getEnabledMask(i);
        const quern::visuals::PolylineRecord& line = m_store.record(i);
        if (world.getState(i) == quern::entity::EntityState::Free || !drawsLine(enabled) || !line.active)
            continue;
        // Hides a line that has run out of points. The bit is set again below once points return,
        // but only for entities that own a Renderable.
        if (line.count == 0) {
            enabled.reset(Renderable::kType);
            continue;
        }
        if (world.getComponentMask(i).test(Renderable::kType))
            enabled.set(Renderable::kType);
        LineDrawRecord record {};
        record.handle = EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i)).value;
        // An entity with both components enabled is drawn with the settings of its LineStrip.
        if (enabled.test(LineStrip::kType)) {
            const auto& strip = *static_cast<const LineStrip*>(world.getComponent(i, LineStrip::kType));
            copyColour(record.startColour, strip.startColour);
            copyColour(record.endColour, strip.endColour);
            record.startWidth = strip.startWidth;
            record.endWidth = strip.endWidth;
        } else {
            const auto& trail = *static_cast<const Trail*>(world.getComponent(i, Trail::kType));
            copyColour(record.startColour, trail.startColour);
            copyColour(record.endColour, trail.endColour);
            record.startWidth = trail.startWidth;
            record.endWidth = trail.endWidth;
        }
        record.firstPoint = line.first;
        record.pointCount = line.count;
        m_drawRecords.append(record);
    }
}

// Main thread -------------------------------------------------------------

void LineRendererSystem::buildLineVisuals(World& world)
{
    RenderSystem* render = m_context->render;
    for (u64 r = 0; render && r < m_drawRecords.count(); ++r) {
        const LineDrawRecord& record = m_drawRecords.at<LineDrawRecord>(r);
        const EntityHandle entity { record.handle };
        // The entity may have gone since update made the record. The handle carries the
        // generation, so a newcomer in the same slot does not get its strip.
        if (!isAliveEntity(world, entity))
            continue;
        quern::visuals::Visual* visual = render->visual(entity.index());
        if (!visual)
            continue;
        // Made once, on the first draw, and refilled afterwards; hence the dynamic usage.
        if (!visual->vertexBuffer())
            visual->setVertexBuffer(quern::graphics::Display::get()->backEnd()->createVertexBuffer(kDynamicDraw));
        const PolylinePoint* points
            = m_extrapolated.isEmpty() ? nullptr : m_extrapolated.dataAs<PolylinePoint>() + record.firstPoint;
        const f32 colours[2][4] = {
            { record.startColour[0], record.startColour[1], record.startColour[2], record.startColour[3] },
            { record.endColour[0], record.endColour[1], record.endColour[2], record.endColour[3] },
        };
        f32 min[3], max[3];
        quern::visuals::buildLineStrip(*visual->vertexBuffer(), points, points ? record.pointCount : 0, colours, 2,
            record.startWidth, record.endWidth, min, max);
        // The sphere around the strip's box: its middle, and the distance from there to a corner.
        // A box from (0, 0, 0) to (2, 4, 4) gives the centre (1, 2, 2) and the radius 3.
        const f32 centre[3] = { (min[0] + max[0]) * 0.5f, (min[1] + max[1]) * 0.5f, (min[2] + max[2]) * 0.5f };
        const f32 ex = min[0] - centre[0], ey = min[1] - centre[1], ez = min[2] - centre[2];
        render->setBoundingSphere(entity, centre, std::sqrt(ex * ex + ey * ey + ez * ez));
    }
    // Each record is used once. If update does not run before the next call, the strips are not
    // rebuilt.
    m_drawRecords.clear();
}

// Quick save --------------------------------------------------------------

void LineRendererSystem::saveSnapshot() { m_store.saveSnapshot(m_snapshot); }

void LineRendererSystem::restoreSnapshot()
{
    // Comes first, since it may bring back trail points as well; the loop then empties those and
    // leaves the other lines as restored.
    m_store.restoreSnapshot(m_snapshot);
    for (u64 r = 0; r < m_trailRecords.count(); ++r) {
        TrailRecord& trail = m_trailRecords.at<TrailRecord>(r);
        trail.age = 0.0f;
        // The entity is back where the save found it: a trail laid from its
        // last place would streak across the level to there.
        trail.started = 0;
        const u64 line = EntityHandle { trail.handle }.index();
        if (line < m_store.lineCount())
            m_store.setPointCount(line, 0);
    }
}

} // namespace harmonize
