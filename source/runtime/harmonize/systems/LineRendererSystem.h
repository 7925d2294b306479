#pragma once
// World-space polylines, one per entity slot, in one polyline store that
// other systems write points into (lightning bolts, bubble tails, alarm
// beams). The store lives from world start to detach; the quick save keeps a
// packed copy of the lines that have points.

#include "quern/entity/System.h"
#include "quern/visuals/PolylineStore.h"

namespace harmonize {

struct AppContext;

class LineRendererSystem final : public quern::entity::System {
public:
    explicit LineRendererSystem(AppContext& context);

    void detach(quern::memory::Allocator* allocator) override;
    // One cleared line per slot the world can hold.
    void worldStarted(quern::entity::World& world, quern::memory::Allocator* allocator) override;
    void describe(quern::entity::SystemInfo* info) override;

    // The quick save's copy: taken when a quick save is made, put back when
    // it is restored.
    void saveSnapshot();
    void restoreSnapshot();

    // Trails age this many times faster than the world's time; a skipped
    // cutscene fast-forwards with 60 and puts back 1.
    void setTimeMultiplier(quern::f32 multiplier) { m_timeMultiplier = multiplier; }
    quern::f32 timeMultiplier() const { return m_timeMultiplier; }

    quern::visuals::PolylineStore& store() { return m_store; }
    const quern::visuals::PolylineSnapshot& snapshot() const { return m_snapshot; }

private:
    AppContext* m_context;
    quern::visuals::PolylineStore m_store;
    quern::visuals::PolylineSnapshot m_snapshot;
    quern::f32 m_timeMultiplier = 1.0f;
};

} // namespace harmonize
