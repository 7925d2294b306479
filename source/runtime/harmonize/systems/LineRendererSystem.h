#pragma once
// World-space polylines drawn as ribbons, one per entity slot, in one polyline
// store. Line entities get their points from other systems (lightning bolts,
// alarm beams); trail entities get theirs from here, a point laid behind the
// entity each time it has moved far enough, the oldest ageing away.
//
// The store keeps two point sets: the current points and the points as the
// fixed tick before left them. Every fixed tick first copies current to
// previous, so a frame between ticks extrapolates each point along its last
// tick's move and never falls back behind a frame drawn before it. Points
// laid during a tick are their own previous and stay where laid.
//
// fixedTick and update run in the world's update task; buildLineVisuals on
// the main thread after it (render preparation), writing each line's strip
// into the visual the render system made for its entity.

#include "quern/containers/Array.h"
#include "quern/entity/System.h"
#include "quern/math/Vector3.h"
#include "quern/visuals/PolylineStore.h"

namespace harmonize {

using quern::f32;
using quern::u32;
using quern::u64;
using quern::u8;
using quern::math::Vector3;

struct AppContext;

// A trail's own state beside its points.
struct TrailRecord {
    u32 handle; // the entity; its index is the polyline's
    f32 last[3]; // where the entity was at the last step
    f32 age; // seconds towards removing the oldest point
    u8 started; // `last` holds a position
};
static_assert(sizeof(TrailRecord) == 24);

// What one frame draws of a line, from update to buildLineVisuals.
struct LineDrawRecord {
    u32 handle;
    f32 startColour[4];
    f32 endColour[4];
    f32 startWidth;
    f32 endWidth;
    u32 firstPoint; // into the extrapolated points
    u32 pointCount;
};
static_assert(sizeof(LineDrawRecord) == 52);

class LineRendererSystem final : public quern::entity::System {
public:
    // Draws into the visuals of the context's render system; stops while the
    // context's paused flag is set.
    explicit LineRendererSystem(AppContext& context);

    void entitiesActivated(const quern::entity::EntityHandle* handles, u64 count, quern::entity::World& world) override;
    void entitiesDeactivated(
        const quern::entity::EntityHandle* handles, u64 count, quern::entity::World& world) override;
    void attach(quern::memory::Allocator* allocator) override;
    void detach(quern::memory::Allocator* allocator) override;
    // One cleared line per slot the world can hold.
    void worldStarted(quern::entity::World& world, quern::memory::Allocator* allocator) override;
    void fixedTick(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    void update(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    void describe(quern::entity::SystemInfo* info) override;

    // Main thread: writes the strips of the lines update chose into their
    // entities' visuals, with their bounding spheres.
    void buildLineVisuals(quern::entity::World& world);

    // The quick save's copy: taken when a quick save is made, put back when
    // it is restored. Restoring empties the trails, which start afresh from
    // where their entities are put back.
    void saveSnapshot();
    void restoreSnapshot();

    // Trails age this many times faster than the world's time; a skipped
    // cutscene fast-forwards with 60 and puts back 1.
    void setTimeMultiplier(f32 multiplier) { m_timeMultiplier = multiplier; }
    f32 timeMultiplier() const { return m_timeMultiplier; }

    quern::visuals::PolylineStore& store() { return m_store; }
    // Makes the entity's line the two points given, both marked changed (the
    // tails and beams other systems draw); an index past the store is left alone.
    void setSegment(u64 index, const Vector3& start, const Vector3& end);
    const quern::visuals::PolylineSnapshot& snapshot() const { return m_snapshot; }
    const quern::containers::Array& trailRecords() const { return m_trailRecords; } // TrailRecord
    const quern::containers::Array& drawRecords() const { return m_drawRecords; } // LineDrawRecord
    const quern::containers::Array& extrapolatedPoints() const { return m_extrapolated; } // PolylinePoint

private:
    void stepTrail(TrailRecord& trail, quern::entity::World& world);
    // Drops the line's oldest point from both point sets.
    void dropOldestPoint(u64 line);
    void extrapolate(quern::entity::World& world);
    void collectDrawRecords(quern::entity::World& world);
    bool running() const;

    AppContext* m_context;
    quern::containers::Array m_drawRecords { sizeof(LineDrawRecord), alignof(LineDrawRecord) };
    quern::visuals::PolylineStore m_store;
    quern::containers::Array m_extrapolated { sizeof(quern::visuals::PolylinePoint),
        alignof(quern::visuals::PolylinePoint) };
    u64 m_newestTime = 0; // world microseconds of the last two fixed ticks
    u64 m_previousTime = 0;
    quern::containers::Array m_trailRecords { sizeof(TrailRecord), alignof(TrailRecord) };
    quern::visuals::PolylineSnapshot m_snapshot;
    f32 m_timeMultiplier = 1.0f;
};

} // namespace harmonize
