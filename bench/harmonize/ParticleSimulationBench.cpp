// One frame of the particle simulation over 100,000 live particles (ageing,
// motion with growth and spin, colour over life, sprite-sheet cells) against
// a hand-written structure-of-arrays loop doing the same arithmetic in one
// pass, in the same run. Lifetimes are long, so no particle dies on either
// side and both keep doing the same work; the two sides are checked to agree
// bit for bit before anything is timed.

#include "support/BenchmarkMain.h"

#include "harmonize/systems/ParticleSimulation.h"

#include "quern/memory/DefaultAllocator.h"
#include "quern/physics/particles/ParticlePool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace harmonize;
using quern::f32;
using quern::i32;
using quern::u64;
using quern::particles::ParticlePool;

namespace {

constexpr u64 kParticles = 100'000;
constexpr f32 kStep = 1.0f / 60.0f;
constexpr f32 kDegreesToRadians = 3.1415927f / 180.0f;

// A 64-bit linear congruential generator with a fixed seed. Each fill starts a new one, so
// separate pools get identical particles, which the bit-for-bit check relies on.
struct Sequence {
    u64 state = 0x2545f4914f6cdd1dull;
    f32 next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 24 bits fit an f32 significand exactly, so the result lies in [0, 1) and is
        // never rounded up to 1; the largest is 16777215 / 16777216.
        return static_cast<f32>(state >> 40) / static_cast<f32>(1ull << 24);
    }
};

ParticleSettings settings()
{
    ParticleSettings s {};
    s.colourKeyCount = 4;
    // Each row is red, green, blue, alpha. The rows are spread evenly over the life, so alpha runs
    // 0, 1, 0.8, 0 at ages 0, 1/3, 2/3 and 1.
    const f32 keys[4][4] = { { 1, 1, 0.8f, 0 }, { 1, 0.7f, 0.2f, 1 }, { 0.8f, 0.2f, 0.1f, 0.8f }, { 0.2f, 0.2f, 0.2f, 0 } };
    std::memcpy(s.colourKeys, keys, sizeof keys);
    s.velocityKept = 0.8f;
    s.acceleration = { 0.0f, -2.0f, 0.0f };
    s.sizeGrowth = 0.1f;
    s.colourOverLife = 1;
    return s;
}

ParticleAppearance appearance()
{
    ParticleAppearance a {};
    a.sheetCycles = 2.0f;
    a.tilesAcross = 4;
    a.tilesDown = 2;
    return a;
}

// The plain loop leaves alpha untinted, so the fourth entry must stay 1 for alpha to mean the same
// on both sides.
const f32 kTint[4] = { 1.0f, 0.9f, 0.8f, 1.0f };

// A pool of live particles with long lives part-way through.
void fill(ParticlePool& pool)
{
    pool.init(quern::memory::getDefaultAllocator(), kParticles, true);
    Sequence random;
    for (u64 i = 0; i < kParticles; ++i) {
        pool.x[i] = random.next() * 100.0f;
        pool.y[i] = random.next() * 100.0f;
        pool.z[i] = random.next() * 10.0f;
        pool.vx[i] = random.next() * 4.0f - 2.0f;
        pool.vy[i] = random.next() * 4.0f - 2.0f;
        pool.vz[i] = random.next() * 4.0f - 2.0f;
        pool.size[i] = 0.1f + random.next();
        pool.rotation[i] = random.next() * 6.0f;
        pool.spin[i] = random.next() * 90.0f;
        pool.lifetime[i] = 1.0e6f;
        // Between 0.2 and 0.8 of the life is left, so ages start inside the colour keys. Even the
        // shortest remainder, about 200,000 seconds, outlasts ten million steps of kStep.
        pool.remaining[i] = 1.0e6f * (0.2f + 0.6f * random.next());
    }
    pool.count = kParticles;
}

// The peer: the same arithmetic, one pass, fields read straight from arrays.
f32 plainFrame(ParticlePool& p, const ParticleMotion& m, const ParticleSettings& s, const ParticleAppearance& a)
{
    const i32 keys = s.colourKeyCount;
    const i32 across = a.tilesAcross, down = a.tilesDown, cells = across * down;
    const f32 width = 1.0f / static_cast<f32>(across), height = 1.0f / static_cast<f32>(down);
    // The bounds start inside out, so the first particle replaces both.
    f32 minX = 3.4028235e38f, maxX = -3.4028235e38f;
    for (u64 i = 0; i < p.count; ++i) {
        // Ageing comes before the age is taken below, as systemFrame ages the pool before it
        // colours it.
        p.remaining[i] -= m.dt;
        // The acceleration is added without dt, so it has to be a change of velocity per step. The
        // position then moves by the new velocity, not the old one.
        const f32 vx = m.keep * p.vx[i] + m.acceleration.x;
        const f32 vy = m.keep * p.vy[i] + m.acceleration.y;
        const f32 vz = m.keep * p.vz[i] + m.acceleration.z;
        p.vx[i] = vx;
        p.vy[i] = vy;
        p.vz[i] = vz;
        const f32 x = p.x[i] += vx * m.dt;
        p.y[i] += vy * m.dt;
        p.z[i] += vz * m.dt;
        const f32 grown = p.size[i] + p.size[i] * m.growth * m.dt;
        const f32 floored = grown < 0.0f ? 0.0f : grown;
        // The stored size is capped, but the bounds below use the uncapped size. The returned span
        // has to equal the system's exactly, so swapping one for the other can fail the check.
        p.size[i] = std::min(floored, m.maxSize);
        // Spin is in degrees per second and rotation in radians: a spin of 90 adds about 0.026 in
        // a step of 1/60.
        p.rotation[i] += p.spin[i] * kDegreesToRadians * m.dt;
        minX = std::min(minX, x - floored * 0.5f);
        maxX = std::max(maxX, x + floored * 0.5f);

        // With 600,000 of 1,000,000 left, age is 0.4 and t is 3 * 0.4 = 1.2, so keys 1 and 2 are
        // mixed 0.8 to 0.2 and alpha is 0.96. Age must stay in [0, 1): at 1, lower would be 3 and
        // the next key would lie past the four that are set.
        const f32 age = 1.0f - p.remaining[i] / p.lifetime[i];
        const f32 t = static_cast<f32>(keys - 1) * age;
        const i32 lower = static_cast<i32>(t);
        const f32 f = t - static_cast<f32>(lower);
        const f32* ka = s.colourKeys[lower];
        const f32* kb = s.colourKeys[lower + 1];
        p.r[i] = ((1.0f - f) * ka[0] + f * kb[0]) * kTint[0];
        p.g[i] = ((1.0f - f) * ka[1] + f * kb[1]) * kTint[1];
        p.b[i] = ((1.0f - f) * ka[2] + f * kb[2]) * kTint[2];
        p.a[i] = (1.0f - f) * ka[3] + f * kb[3];

        // At age 0.4 two cycles give a phase of 0.8, and 8 * 0.8 = 6.4 picks cell 6: column 2, row
        // 1, so the rectangle is 0.5, 0.5, 0.75, 1.
        const f32 cycles = age * a.sheetCycles;
        const f32 phase = cycles - std::floor(cycles);
        const i32 cell = static_cast<i32>(static_cast<f32>(cells) * phase);
        f32* rect = p.uvRects + i * 4;
        rect[0] = static_cast<f32>(cell % across) / static_cast<f32>(across);
        rect[1] = static_cast<f32>(cell / across) / static_cast<f32>(down);
        rect[2] = rect[0] + width;
        rect[3] = rect[1] + height;
    }
    return maxX - minX;
}

// Returns the x extent of the bounds, as plainFrame does, so the check can compare it and the
// timed loop has a result to keep alive.
f32 systemFrame(ParticlePool& pool, const ParticleMotion& m, const ParticleSettings& s, const ParticleAppearance& a)
{
    ageParticles(pool, m.dt);
    const ParticleBounds bounds = moveParticles(pool, m);
    applyColourOverLife(pool, s, kTint);
    applySpriteCells(pool, a);
    return bounds.max.x - bounds.min.x;
}

ParticleMotion motion()
{
    ParticleSettings s = settings();
    // The same seed on every call gives the check and both benchmarks the same starting state for
    // the motion.
    u64 random = 1234567;
    return makeParticleMotion(s, quern::math::Matrix3::identity(), kStep, 64.0f, random);
}

bool sameChannels(const ParticlePool& a, const ParticlePool& b)
{
    // Spin and lifetime are left out, as the plain loop only reads them. Comparing bytes also
    // tells 0 from -0, which == would not.
    const f32* const channels[][2] = { { a.x, b.x }, { a.y, b.y }, { a.z, b.z }, { a.vx, b.vx }, { a.vy, b.vy },
        { a.vz, b.vz }, { a.size, b.size }, { a.rotation, b.rotation }, { a.r, b.r }, { a.g, b.g }, { a.b, b.b },
        { a.a, b.a }, { a.remaining, b.remaining } };
    for (const auto& c : channels)
        if (std::memcmp(c[0], c[1], a.count * sizeof(f32)) != 0)
            return false;
    return a.count == b.count && std::memcmp(a.uvRects, b.uvRects, a.count * 4 * sizeof(f32)) == 0;
}

void checkSameWork()
{
    ParticlePool system, plain;
    fill(system);
    fill(plain);
    const ParticleMotion m = motion();
    const ParticleSettings s = settings();
    const ParticleAppearance a = appearance();
    // Each frame works on the last one's output, so a difference that carries over shows up too.
    for (int frame = 0; frame < 3; ++frame) {
        const f32 spanSystem = systemFrame(system, m, s, a);
        const f32 spanPlain = plainFrame(plain, m, s, a);
        if (!sameChannels(system, plain) || spanSystem != spanPlain) {
            std::fprintf(stderr, "the simulation and the plain loop part at frame %d\n", frame);
            std::exit(1);
        }
    }
    system.release();
    plain.release();
}

using Frame = f32 (*)(ParticlePool&, const ParticleMotion&, const ParticleSettings&, const ParticleAppearance&);

// The pool is filled once, outside the timing, and runs on from one iteration to the next. Both
// sides are called through the same pointer type, so the call costs them alike.
void runFrames(benchmark::State& state, Frame frame)
{
    ParticlePool pool;
    fill(pool);
    const ParticleMotion m = motion();
    const ParticleSettings s = settings();
    const ParticleAppearance a = appearance();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame(pool, m, s, a));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kParticles));
    pool.release();
}

void BM_ParticleSimulation(benchmark::State& state) { runFrames(state, systemFrame); }
BENCHMARK(BM_ParticleSimulation)->Unit(benchmark::kMicrosecond);

void BM_PlainParticleLoop(benchmark::State& state) { runFrames(state, plainFrame); }
BENCHMARK(BM_PlainParticleLoop)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarksWith(
        argc, argv,
        [&] {
            // A mismatch exits the process inside this call, so returning true means the two sides
            // agreed.
            checkSameWork();
            return true;
        },
        [&](quern::bench::RatioReporter& reporter) {
            auto& t = reporter.seconds;
            // A benchmark filter can leave either time out, and indexing the map would then insert
            // a zero. Above 1x the system is the slower side: 150 against 100 prints 1.50x.
            if (t.count("BM_ParticleSimulation") && t.count("BM_PlainParticleLoop"))
                std::printf("particle simulation / plain loop (100,000 particles): %.2fx the time\n",
                    t["BM_ParticleSimulation"] / t["BM_PlainParticleLoop"]);
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false });
}
