// The platform system's fixed tick against a plain peer in the same run:
// 2,000 race platforms and one player, each platform tested for range, race
// and flag and marked pending or released. Every platform is mid-sequence, so
// no side starts coroutines and both do exactly the same marks (checked for
// every platform before the run). The platforms wear no race look, so the
// tick tests every slot for one and shows none.
//
// The peer does the tick's job over the platforms' own values, one dense
// array per value: position, range, race, flag and a parent index with the
// parent's placement. It makes every test that can change a mark (the
// parent's transform, the negligible-offset rule, range, race, flag) and the
// same branch-free marks, and nothing else: it walks no world slots and reads
// no records, which is the cost the aim holds the tick to.

#include "support/BenchmarkMain.h"

#include "harmonize/components/Components.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/PlatformSystem.h"

#include "quern/entity/World.h"
#include "quern/memory/DefaultAllocator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace harmonize;
using quern::f32;
using quern::i32;
using quern::u64;
using quern::u8;
using quern::entity::World;
using quern::math::Vector3;

namespace {

constexpr u64 kPlatforms = 2'000;
constexpr f32 kArea = 200.0f; // platforms lie in a square of this side around the player
constexpr f32 kRange = 12.0f;

// A fixed-seed sequence, so every run places the same level.
struct Sequence {
    u64 state = 0x2545f4914f6cdd1dull;
    f32 next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<f32>(state >> 40) / static_cast<f32>(1ull << 24);
    }
};

// The peer's level: one array per value, by platform.
struct PlainPlatforms {
    // A parent's placement: position and its scaled, turned axes.
    struct Placement {
        f32 position[3];
        f32 axes[9];
    };
    std::vector<f32> x, y, z, range;
    std::vector<i32> race;
    std::vector<u8> hideWhenAway;
    std::vector<i32> parent; // into `placement`; -1: none
    std::vector<Placement> placement;
    std::vector<u8> pending, release;
};

struct PlatformLevel {
    World world;
    AppContext context;
    PlatformSystem* platforms = new PlatformSystem(context);
    PlainPlatforms plain;
    std::vector<EntityHandle> handles;
    Vector3 playerAt { kArea * 0.5f, kArea * 0.5f, 0.0f };
    i32 playerRace = 0;

    PlatformLevel()
    {
        world.allocateComponentStore(ComponentSizeTable, kComponentTypeCount, kPlatforms + 1, nullptr);
        world.addSystem(platforms);
        world.attachSystems(nullptr);
        const EntityHandle player = addEntity({ 5, 18, 23, 28, 41, 90 });
        component<Transform>(player).position = playerAt;
        component<Race>(player).value = playerRace;
        Sequence random;
        for (u64 i = 0; i < kPlatforms; ++i) {
            const Vector3 at { random.next() * kArea, random.next() * kArea, random.next() };
            const i32 race = static_cast<i32>(random.next() * 3.0f);
            const u8 flag = random.next() < 0.25f ? 1 : 0;
            const EntityHandle p = addEntity({ 5, 23, 53, 90, 93, 101 });
            component<Transform>(p).position = at;
            component<Race>(p).value = race;
            component<PlatformSensor>(p).range = kRange;
            component<PlatformSensor>(p).hideWhenAway = flag;
            component<Platform>(p).running = 1;
            handles.push_back(p);
            plain.x.push_back(at.x);
            plain.y.push_back(at.y);
            plain.z.push_back(at.z);
            plain.range.push_back(kRange);
            plain.race.push_back(race);
            plain.hideWhenAway.push_back(flag);
            // The game's race platforms stand on their own, as these do; the
            // link is tested each tick all the same.
            plain.parent.push_back(-1);
        }
        plain.pending.assign(kPlatforms, 0);
        plain.release.assign(kPlatforms, 0);
        world.start();
    }

    template <class Record> Record& component(EntityHandle e)
    {
        return *static_cast<Record*>(world.getComponent(e.index(), Record::kType));
    }

    EntityHandle addEntity(std::initializer_list<quern::u32> types)
    {
        const EntityHandle e = world.createEntity();
        for (const quern::u32 type : types) {
            world.getComponentMask(e.index()).set(type);
            world.getEnabledMask(e.index()).set(type);
        }
        component<Transform>(e) = Transform {};
        return e;
    }
};

PlatformLevel& level()
{
    static PlatformLevel* instance = new PlatformLevel;
    return *instance;
}

// The offsets the tick counts as none.
f32 significant(f32 offset) { return std::fabs(offset) < 1e-18f ? 0.0f : offset; }

// The arrays are read through pointers taken before the walk, as the tick
// reads its stores: the marks are bytes, and a byte's store may alias any
// vector's own pointers, which would otherwise be read again each platform.
void plainTick(PlainPlatforms& p, const Vector3& player, i32 playerRace)
{
    const u64 count = p.x.size();
    const f32* xs = p.x.data();
    const f32* ys = p.y.data();
    const f32* zs = p.z.data();
    const f32* ranges = p.range.data();
    const i32* races = p.race.data();
    const u8* hideWhenAway = p.hideWhenAway.data();
    const i32* parents = p.parent.data();
    const PlainPlatforms::Placement* placements = p.placement.data();
    u8* pending = p.pending.data();
    u8* release = p.release.data();
    for (u64 i = 0; i < count; ++i) {
        f32 at[3] = { xs[i], ys[i], zs[i] };
        if (parents[i] >= 0) {
            const PlainPlatforms::Placement& placed = placements[parents[i]];
            f32 world[3];
            for (int row = 0; row < 3; ++row)
                world[row] = placed.axes[row] * at[0] + placed.axes[3 + row] * at[1] + placed.axes[6 + row] * at[2]
                    + placed.position[row];
            at[0] = world[0];
            at[1] = world[1];
            at[2] = world[2];
        }
        const f32 dx = significant(at[0] - player.x);
        const f32 dy = significant(at[1] - player.y);
        const f32 dz = significant(at[2] - player.z);
        const bool triggered = std::sqrt(dx * dx + dy * dy + dz * dz) < ranges[i] ? racesOppose(races[i], playerRace)
                                                                                  : hideWhenAway[i] != 0;
        pending[i] = triggered ? 1 : 0;
        release[i] = triggered ? release[i] : 1;
    }
}

// The tick and its peer must leave every platform with the same marks.
void checkSameMarks(PlatformLevel& s)
{
    s.platforms->fixedTick(nullptr, s.world);
    plainTick(s.plain, s.playerAt, s.playerRace);
    u64 pending = 0;
    for (u64 i = 0; i < kPlatforms; ++i) {
        const Platform& record = s.component<Platform>(s.handles[i]);
        if (record.pending != s.plain.pending[i] || record.release != s.plain.release[i]) {
            std::fprintf(stderr, "The tick and its peer mark platform %llu differently\n",
                static_cast<unsigned long long>(i));
            std::exit(1);
        }
        pending += record.pending;
    }
    if (pending == 0 || pending == kPlatforms) {
        std::fprintf(
            stderr, "The level tests nothing: %llu of the platforms hide\n", static_cast<unsigned long long>(pending));
        std::exit(1);
    }
}

void BM_PlatformSystemTick(benchmark::State& state)
{
    PlatformLevel& s = level();
    for (auto _ : state) {
        s.platforms->fixedTick(nullptr, s.world);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPlatforms));
}
// Nine repetitions each, in a random order with the peer's, the ratio that of
// the medians: one run of each moved the ratio by a tenth from run to run.
BENCHMARK(BM_PlatformSystemTick)->Unit(benchmark::kMicrosecond)->Repetitions(9);

void BM_PlainArraysTick(benchmark::State& state)
{
    PlatformLevel& s = level();
    for (auto _ : state) {
        plainTick(s.plain, s.playerAt, s.playerRace);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPlatforms));
}
BENCHMARK(BM_PlainArraysTick)->Unit(benchmark::kMicrosecond)->Repetitions(9);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarksWith(
        argc, argv,
        [&] {
            checkSameMarks(level());
            return true;
        },
        [&](quern::bench::RatioReporter& reporter) {
            auto& t = reporter.seconds;
            const char* system = "BM_PlatformSystemTick/repeats:9";
            const char* plain = "BM_PlainArraysTick/repeats:9";
            // The aim: what the tick pays beyond its peer is finding its
            // platforms among the world's slots (the generation and
            // component-mask tests, the race looks' among them) and reading
            // their values out of the world's records, about 150 bytes a
            // platform in six arrays where the peer reads 27 bytes; in a
            // 2,000-slot world all of it stays in the second-level cache. The
            // aim holds all of that to half the peer's time again.
            if (t.count(system) && t.count(plain))
                std::printf("platform system tick / the same tests and marks over the platforms' values in dense "
                            "arrays (2,000 platforms, one player): %.2fx the time (aim: at most 1.5x)\n",
                    t[system] / t[plain]);
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false, .interleaveRepetitions = true });
}
