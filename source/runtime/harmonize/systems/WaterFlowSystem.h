#pragma once
// Water jets pour from their entity along its local -Y axis until something
// solid stops them. Every fixed tick each jet is measured with a ray, grows
// towards that length at its growth speed (or is cut back at once), stretches
// its body between the source and the end, keeps its tip at the end, drops a
// splash where a sudden cut stops it, and kills a player of the opposite race
// that it touches.
//
// The jet steps run on the calling thread, one after another over one hit
// list: their queries line up on the collision system's lock, so workers would
// only wait for each other. A step writes only its own jet, body, tip and job;
// everything that creates entities, draws gizmos or kills comes after the
// steps.

#include "harmonize/components/Components.h"

#include "quern/containers/Array.h"
#include "quern/entity/System.h"
#include "quern/math/Vector3.h"

namespace harmonize {

struct AppContext;

// One jet's work in a tick and what it leaves for the calling thread.
struct WaterFlowJob {
    EntityHandle jet;
    EntityHandle splashPrefab; // 0: no splash this tick
    Vec2f splashPosition;
    Vec2f direction;
    u8 cut; // cut by more than the splash distance this tick
    quern::math::Vector3 cutFrom; // the gizmo line of the cut
    quern::math::Vector3 cutTo;
};

class WaterFlowSystem final : public quern::entity::System {
public:
    static constexpr quern::u64 kSetUpRandomSeed = 2345231;
    // A jet cut back by more than this in one tick splashes.
    static constexpr f32 kSplashCut = 10.0f;
    static constexpr quern::u64 kHitListRoom = 16;
    static constexpr f32 kBodyDepth = 3.0f;

    explicit WaterFlowSystem(AppContext& context);
    ~WaterFlowSystem() override;
    WaterFlowSystem(const WaterFlowSystem&) = delete;
    WaterFlowSystem& operator=(const WaterFlowSystem&) = delete;

    void attach(quern::memory::Allocator* allocator) override;
    void detach(quern::memory::Allocator* allocator) override;
    void fixedTick(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    void describe(quern::entity::SystemInfo* info) override;

    // The world direction a jet pours in: its world rotation applied to -Y.
    static quern::math::Vector3 jetDirection(quern::entity::World& world, const Transform& jet);

    // Read access for the level's checks.
    const quern::containers::Array& hits() const { return m_hits; }
    const quern::containers::Array& jobs() const { return m_jobs; }
    EntityHandle playerToKill() const { return m_playerToKill; }
    bool isSetUp() const { return m_setUpDone != 0; }

private:
    void stepJet(quern::entity::World& world, WaterFlowJob& job);
    void setUp(quern::entity::World& world);
    void collectJobs(quern::entity::World& world);
    void runJobs(quern::entity::World& world);
    void finishJobs(quern::entity::World& world);
    void spawnSplash(quern::entity::World& world, const WaterFlowJob& job);
    f32 measure(quern::entity::World& world, const WaterFlow& flow, const quern::math::Vector3& origin,
        const quern::math::Vector3& direction);
    void layOut(quern::entity::World& world, const WaterFlow& flow, const Transform& jet, f32 length,
        const quern::math::Vector3& source, const quern::math::Vector3& direction) const;
    EntityHandle playerInJet(quern::entity::World& world, EntityHandle jet, const WaterFlow& flow,
        const quern::math::Vector3& origin, const quern::math::Vector3& direction) const;

    AppContext* m_context;
    quern::containers::Array m_jobs;
    quern::containers::Array m_hits; // the last ray's hits
    // Steps run in index order: the last jet that names a player wins.
    EntityHandle m_playerToKill;
    u8 m_attached = 0;
    u8 m_setUpDone = 0;
};

} // namespace harmonize
