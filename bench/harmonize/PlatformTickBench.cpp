// The platform system's fixed tick against plain peers in the same run:
// 2,000 race platforms and one player, each platform tested for range, race
// and flag and marked pending or released. Every platform is mid-sequence, so
// no side starts coroutines and all do exactly the same marks (checked before
// the run).
//
// The peer the aim stands against does the tick's work over plain arrays: for
// every slot of the world, the generation and component-mask tests (the race
// looks' walk and the platforms' own), the parent link with the parent's
// transform, the negligible-offset test of the distance, then the range, race
// and flag tests and the marks. The ratio is then the cost of the world's
// records: 48-byte transforms and platform records whose marks lie a cache
// line apart from one platform to the next. The bare arithmetic over dense
// arrays, with none of those tests, is printed beside it for reference.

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

// The peers' level: one array per value, by platform.
struct PlainPlatforms {
    std::vector<f32> x, y, z, range;
    std::vector<i32> race;
    std::vector<u8> hideWhenAway, pending, release;
};

// The fair peer's level: one array per value, by world slot, with the
// world's generations and masks and each slot's parent link.
struct PlainSlots {
    struct Mask {
        u64 words[2];
        bool containsAll(const Mask& required) const
        {
            return (words[0] & required.words[0]) == required.words[0]
                && (words[1] & required.words[1]) == required.words[1];
        }
    };
    // A parent's placement: position and its scaled, turned axes.
    struct Placement {
        f32 position[3];
        f32 axes[9];
    };
    std::vector<quern::u16> generation;
    std::vector<Mask> mask;
    std::vector<i32> parent; // -1: none
    std::vector<Placement> placement;
    std::vector<f32> x, y, z, range;
    std::vector<i32> race;
    std::vector<u8> hideWhenAway, pending, release;
    Mask platformMask {};
    Mask raceLookMask {};
    u64 raceLooks = 0; // counted by the looks' walk, so the walk is not dropped
};

struct PlatformLevel {
    World world;
    AppContext context;
    PlatformSystem* platforms = new PlatformSystem(context);
    PlainPlatforms plain;
    PlainSlots slots;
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
        }
        plain.pending.assign(kPlatforms, 0);
        plain.release.assign(kPlatforms, 0);
        world.start();
        copySlots();
    }

    // The world's slots as the fair peer's arrays, the same values at the
    // same indices.
    void copySlots()
    {
        const u64 count = world.getSlotCount();
        slots.generation.assign(count, 0);
        slots.mask.assign(count, PlainSlots::Mask {});
        slots.parent.assign(count, -1);
        slots.placement.assign(count, PlainSlots::Placement {});
        slots.x.assign(count, 0.0f);
        slots.y.assign(count, 0.0f);
        slots.z.assign(count, 0.0f);
        slots.range.assign(count, 0.0f);
        slots.race.assign(count, 0);
        slots.hideWhenAway.assign(count, 0);
        slots.pending.assign(count, 0);
        slots.release.assign(count, 0);
        const auto plainMask = [](const quern::entity::ComponentMask& m) {
            return PlainSlots::Mask { { m.words[0], m.words[1] } };
        };
        slots.platformMask = plainMask(kPlatformMask);
        slots.raceLookMask = plainMask(makeComponentMask({ Race::kType, Platform::kType, RaceLook::kType }));
        for (u64 slot = 0; slot < count; ++slot) {
            slots.generation[slot] = world.getGeneration(slot);
            if (slots.generation[slot] == 0)
                continue;
            const quern::entity::ComponentMask& m = world.getComponentMask(slot);
            slots.mask[slot] = plainMask(m);
            if (!m.containsAll(kPlatformMask))
                continue;
            const EntityHandle e = EntityHandle::make(static_cast<quern::u16>(slot), slots.generation[slot]);
            const Transform& t = component<Transform>(e);
            slots.x[slot] = t.position.x;
            slots.y[slot] = t.position.y;
            slots.z[slot] = t.position.z;
            slots.range[slot] = component<PlatformSensor>(e).range;
            slots.hideWhenAway[slot] = component<PlatformSensor>(e).hideWhenAway;
            slots.race[slot] = component<Race>(e).value;
        }
        // Placements for parents; this level's platforms have none, as the
        // game's race platforms have none, but the link is tested each tick.
        for (PlainSlots::Placement& p : slots.placement)
            p = PlainSlots::Placement { { 0, 0, 0 }, { 1, 0, 0, 0, 1, 0, 0, 0, 1 } };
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

void plainTick(PlainPlatforms& p, const Vector3& player, i32 playerRace)
{
    for (u64 i = 0; i < kPlatforms; ++i) {
        const f32 dx = p.x[i] - player.x;
        const f32 dy = p.y[i] - player.y;
        const f32 dz = p.z[i] - player.z;
        const bool triggered = std::sqrt(dx * dx + dy * dy + dz * dz) < p.range[i] ? racesOppose(p.race[i], playerRace)
                                                                                   : p.hideWhenAway[i] != 0;
        if (triggered) {
            p.pending[i] = 1;
        } else {
            p.release[i] = 1;
            p.pending[i] = 0;
        }
    }
}

// The offsets the tick counts as none.
f32 significant(f32 offset) { return std::fabs(offset) < 1e-18f ? 0.0f : offset; }

// The arrays are read through pointers taken before the walks, as the tick
// reads its stores: the marks are bytes, and a byte's store may alias any
// vector's own pointers, which would otherwise be read again each slot.
void plainSlotsTick(PlainSlots& p, const Vector3& player, i32 playerRace)
{
    const u64 count = p.generation.size();
    const quern::u16* generation = p.generation.data();
    const PlainSlots::Mask* mask = p.mask.data();
    const PlainSlots::Mask raceLookMask = p.raceLookMask;
    const PlainSlots::Mask platformMask = p.platformMask;
    u64 raceLooks = 0;
    for (u64 slot = 0; slot < count; ++slot) {
        if (generation[slot] == 0 || !mask[slot].containsAll(raceLookMask))
            continue;
        ++raceLooks;
    }
    p.raceLooks += raceLooks;
    const i32* parents = p.parent.data();
    const PlainSlots::Placement* placements = p.placement.data();
    const f32* xs = p.x.data();
    const f32* ys = p.y.data();
    const f32* zs = p.z.data();
    const f32* ranges = p.range.data();
    const i32* races = p.race.data();
    const u8* hideWhenAway = p.hideWhenAway.data();
    u8* pending = p.pending.data();
    u8* release = p.release.data();
    for (u64 slot = 0; slot < count; ++slot) {
        if (generation[slot] == 0 || !mask[slot].containsAll(platformMask))
            continue;
        f32 at[3] = { xs[slot], ys[slot], zs[slot] };
        const i32 parent = parents[slot];
        if (parent >= 0 && static_cast<u64>(parent) < count && generation[static_cast<u64>(parent)] != 0) {
            const PlainSlots::Placement& placed = placements[static_cast<u64>(parent)];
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
        const bool triggered = std::sqrt(dx * dx + dy * dy + dz * dz) < ranges[slot]
            ? racesOppose(races[slot], playerRace)
            : hideWhenAway[slot] != 0;
        pending[slot] = triggered ? 1 : 0;
        release[slot] = triggered ? release[slot] : 1;
    }
}

// Every tick must leave every platform with the same marks.
void checkSameMarks(PlatformLevel& s)
{
    s.platforms->fixedTick(nullptr, s.world);
    plainTick(s.plain, s.playerAt, s.playerRace);
    plainSlotsTick(s.slots, s.playerAt, s.playerRace);
    u64 pending = 0;
    for (u64 i = 0; i < kPlatforms; ++i) {
        const Platform& record = s.component<Platform>(s.handles[i]);
        const u64 slot = s.handles[i].index();
        if (record.pending != s.plain.pending[i] || record.release != s.plain.release[i]
            || record.pending != s.slots.pending[slot] || record.release != s.slots.release[slot]) {
            std::fprintf(stderr, "The two ticks mark platform %llu differently\n", static_cast<unsigned long long>(i));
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

void BM_PlainSlotsTick(benchmark::State& state)
{
    PlatformLevel& s = level();
    for (auto _ : state) {
        plainSlotsTick(s.slots, s.playerAt, s.playerRace);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(s.slots.raceLooks);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPlatforms));
}
BENCHMARK(BM_PlainSlotsTick)->Unit(benchmark::kMicrosecond)->Repetitions(9);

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
            const char* slots = "BM_PlainSlotsTick/repeats:9";
            const char* plain = "BM_PlainArraysTick/repeats:9";
            // The aim: the peer makes every test the tick makes, so what is
            // left is the width of the world's records (a platform's values
            // spread over five records, about 150 bytes, where the peer's
            // arrays hold 46) and the parent link read from inside the
            // transform; in a 2,000-slot world all of it stays in the
            // second-level cache.
            if (t.count(system) && t.count(slots))
                std::printf("platform system tick / plain arrays with the same slot tests (2,000 platforms, one "
                            "player): %.2fx the time (aim: at most 1.5x)\n",
                    t[system] / t[slots]);
            if (t.count(system) && t.count(plain))
                std::printf("platform system tick / bare arithmetic over dense arrays, no slot tests: %.2fx the "
                            "time (no aim: the arrays skip the tick's tests)\n",
                    t[system] / t[plain]);
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false, .interleaveRepetitions = true });
}
