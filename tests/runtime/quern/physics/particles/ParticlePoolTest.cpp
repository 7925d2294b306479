/*
 * Checks a particle pool that keeps each attribute in its own array, the emitters that append
 * particles to it, and the quads built from them. An emitter draws from its own random state and
 * writes behind pool.count, stopping when the pool is full; buildQuads then writes four
 * consecutive vertices per particle. A pool must be initialised with an allocator before it is
 * filled, and released before it is initialised again. Some tests bypass the emitters and fill the
 * arrays by hand, so that every expected vertex can be worked out.
 */
#include "quern/physics/particles/ParticlePool.h"
#include "quern/graphics/BatchVertex.h"
#include "quern/physics/particles/ParticleEmitter.h"
#include "support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quern::test {
namespace {

using graphics::BatchVertex;
using particles::EllipsoidEmitter;
using particles::EmissionSettings;
using particles::ParticleEmitter;
using particles::ParticlePool;
using particles::SphereEmitter;

// The allocator is declared before the pool and so is destroyed after it, and the pool is released
// while both still exist.
struct PoolFixture : ::testing::Test {
    ~PoolFixture() override { pool.release(); }
    testing::CountingAllocator allocator;
    ParticlePool pool;
};

using ParticlePoolTest = PoolFixture;

TEST_F(ParticlePoolTest, InitTakesSeparateAlignedChannelsAndReleaseGivesThemBack)
{
    pool.init(&allocator, 10, true);
    // One allocation per channel, plus the indices: 17 with texture rectangles and 16 without, as
    // the second half of the test shows.
    EXPECT_EQ(allocator.live, 17);
    // A sample of the channels, the indices included, each checked for a 16-byte boundary.
    for (const void* p : { (void*)pool.x, (void*)pool.vz, (void*)pool.a, (void*)pool.uvRects, (void*)pool.remaining,
             (void*)pool.indices })
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    // The indices start as the identity, so slot i refers to particle i.
    for (u32 i = 0; i < 10; ++i)
        EXPECT_EQ(pool.indices[i], i);
    EXPECT_EQ(pool.count, 0u);
    pool.release();
    EXPECT_EQ(allocator.live, 0);

    // A released pool can be initialised again with another capacity and without rectangles.
    pool.init(&allocator, 4, false);
    EXPECT_EQ(pool.uvRects, nullptr);
    EXPECT_EQ(allocator.live, 16);
}

TEST_F(ParticlePoolTest, EmitStopsAtTheFreeRoom)
{
    pool.init(&allocator, 4, false);
    ParticleEmitter emitter;
    EmissionSettings settings;
    EXPECT_EQ(emitter.emit(settings, 3, pool), 3u);
    const u64 stateAfterThree = emitter.random;
    // Five are asked for with room for one, so one is made and the return value says so.
    EXPECT_EQ(emitter.emit(settings, 5, pool), 1u);
    EXPECT_EQ(pool.count, 4u);
    EXPECT_EQ(emitter.emit(settings, 2, pool), 0u);
    EXPECT_EQ(pool.count, 4u);
    // One more particle drew its attributes, nothing beyond it.
    u64 expected = stateAfterThree;
    // A particle takes six draws from this emitter with these settings. Replaying six from the
    // saved state must land on the emitter's state, which shows that the four refused particles
    // and the later refused call drew nothing.
    for (int draw = 0; draw < 6; ++draw)
        particles::nextUnit(expected);
    EXPECT_EQ(emitter.random, expected);
}

TEST_F(ParticlePoolTest, AttributesFollowTheSettingsAndTheOrderOfDraws)
{
    pool.init(&allocator, 4, false);
    EmissionSettings settings;
    // Equal limits pin the lifetime whatever number is drawn. The spreads keep their defaults, so
    // velocity and spin come out as exactly their base values.
    settings.lifetimeMinimum = settings.lifetimeMaximum = 2.5f;
    settings.velocityBase[0] = 1;
    settings.velocityBase[1] = -2;
    settings.velocityBase[2] = 3;
    settings.spinBase = 0.75f;
    settings.colour[1] = 0.25f;
    ParticleEmitter emitter;
    emitter.emit(settings, 1, pool);
    EXPECT_EQ(pool.lifetime[0], 2.5f);
    // A new particle has its whole lifetime still to run.
    EXPECT_EQ(pool.remaining[0], 2.5f);
    EXPECT_EQ(pool.vx[0], 1.0f);
    EXPECT_EQ(pool.vy[0], -2.0f);
    EXPECT_EQ(pool.vz[0], 3.0f);
    EXPECT_EQ(pool.spin[0], 0.75f);
    EXPECT_EQ(pool.rotation[0], 0.0f);
    EXPECT_EQ(pool.g[0], 0.25f);
    EXPECT_EQ(pool.x[0], 0.0f);

    // Maximum below minimum: the lifetime is the first unit number itself.
    settings.lifetimeMinimum = 5;
    settings.lifetimeMaximum = 1;
    // nextUnit advances the state it is given, so the prediction works on a copy and leaves the
    // emitter where it was. It also fixes the lifetime as the first draw of a particle.
    u64 state = emitter.random;
    const f32 unit = particles::nextUnit(state);
    emitter.emit(settings, 1, pool);
    EXPECT_EQ(pool.lifetime[1], unit);

    // The rotation flag adds exactly one draw per particle.
    ParticleEmitter plain, rotating;
    // Both emitters start from the same default state, so any difference afterwards comes from the
    // flag. Their particles take slots 2 and 3, which fills the pool of four.
    settings.randomRotation = 1;
    rotating.emit(settings, 1, pool);
    settings.randomRotation = 0;
    plain.emit(settings, 1, pool);
    // One extra draw brings the plain emitter level with the rotating one.
    particles::nextUnit(plain.random);
    EXPECT_EQ(rotating.random, plain.random);
    // The angle lies in one full turn, with zero included and the upper end excluded.
    EXPECT_GE(pool.rotation[2], 0.0f);
    EXPECT_LT(pool.rotation[2], 6.2831855f);
}

TEST_F(ParticlePoolTest, SameSeedGivesTheSameStream)
{
    pool.init(&allocator, 8, false);
    EmissionSettings settings;
    settings.lifetimeMaximum = 4;
    settings.velocitySpread[0] = settings.velocitySpread[1] = settings.velocitySpread[2] = 2;
    // Two default emitters share a seed. The first fills slots 0 to 3 and the second 4 to 7, hence
    // the comparison of i with i + 4.
    SphereEmitter a, b;
    a.emit(settings, 4, pool);
    b.emit(settings, 4, pool);
    for (u64 i = 0; i < 4; ++i) {
        EXPECT_EQ(pool.x[i], pool.x[i + 4]);
        EXPECT_EQ(pool.vy[i], pool.vy[i + 4]);
        EXPECT_EQ(pool.lifetime[i], pool.lifetime[i + 4]);
    }
}

TEST_F(ParticlePoolTest, SpherePointsLieInTheBallAroundPositionAndOffset)
{
    pool.init(&allocator, 500, false);
    SphereEmitter emitter;
    emitter.radius = 2.0f;
    // Position and offset add up, so the centre is (10, 0, -5).
    emitter.position[0] = 10;
    emitter.offset[2] = -5;
    emitter.emit(EmissionSettings {}, 500, pool);
    f32 farthest = 0;
    for (u64 i = 0; i < pool.count; ++i) {
        const f32 d = std::sqrt(
            (pool.x[i] - 10) * (pool.x[i] - 10) + pool.y[i] * pool.y[i] + (pool.z[i] + 5) * (pool.z[i] + 5));
        // The small excess over the radius of 2 allows for rounding in the distance.
        EXPECT_LE(d, 2.0001f);
        farthest = std::max(farthest, d);
    }
    // The upper bound alone would accept a cloud collapsed onto the centre, so some point has to
    // come close to the surface.
    EXPECT_GT(farthest, 1.5f);
}

// Each point taken back into the emitter's frame (moved to the origin, then
// turned back) must lie in the ellipsoid of its half axes, and the cloud must
// reach out along the turned long axis. Turning the half axes as a vector, or
// scaling after the turn, puts points outside that ellipsoid whenever the turn
// is not a quarter turn about an axis.
TEST_F(ParticlePoolTest, EllipsoidPointsLieInTheTurnedScaledEllipsoidAroundTheSettingsPosition)
{
    struct Case {
        const char* name;
        math::Quaternion rotation;
    };
    const Case cases[] = {
        { "unturned", math::Quaternion {} },
        { "an eighth turn about z", math::Quaternion::fromAxisAngle(0.7853982f, { 0, 0, 1 }) },
        { "a turn about a slanted axis", math::Quaternion::fromAxisAngle(1.1f, { 1, 2, -0.5f }) },
        { "a quarter turn about y", math::Quaternion::fromAxisAngle(1.5707964f, { 0, 1, 0 }) },
    };
    const f32 half[3] = { 4, 1, 0.5f };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On the first pass the pool has not been initialised yet, so release has to accept an
        // empty pool.
        pool.release();
        pool.init(&allocator, 1000, false);
        EllipsoidEmitter emitter;
        // Extents are half axes, not full widths: the ellipsoid reaches 4 to either side along its
        // first axis.
        for (int k = 0; k < 3; ++k)
            emitter.extents[k] = half[k];
        EmissionSettings settings;
        settings.position[0] = -2;
        settings.position[1] = 3;
        settings.position[2] = 7;
        settings.rotation = c.rotation;
        ASSERT_EQ(emitter.emit(settings, 1000, pool), 1000u);
        const math::Matrix3 turn = c.rotation.toMatrix3();
        f32 farthestAlongLongAxis = 0;
        u64 outside = 0;
        for (u64 i = 0; i < pool.count; ++i) {
            const math::Vector3 d { pool.x[i] - settings.position[0], pool.y[i] - settings.position[1],
                pool.z[i] - settings.position[2] };
            // The transpose of a rotation turns back: local k = column k . d.
            f32 local[3];
            // The matrix stores its columns one after another, so m[3] to m[5] are column 1, the
            // turned y axis.
            for (int k = 0; k < 3; ++k)
                local[k] = turn.m[k * 3] * d.x + turn.m[k * 3 + 1] * d.y + turn.m[k * 3 + 2] * d.z;
            f32 reach = 0;
            // Sums the squared fractions of each half axis; a point is inside while the sum is at
            // most 1. The local point (2, 0.5, 0.25) gives 0.25 + 0.25 + 0.25 = 0.75.
            for (int k = 0; k < 3; ++k)
                reach += (local[k] / half[k]) * (local[k] / half[k]);
            // Points are counted instead of being reported one by one, so a wrong turn gives one
            // message and not hundreds.
            if (reach > 1.0001f)
                ++outside;
            farthestAlongLongAxis = std::max(farthestAlongLongAxis, std::fabs(local[0]));
        }
        EXPECT_EQ(outside, 0u) << "of " << pool.count << " points";
        // Reaching past 3 of the possible 4 shows that the long axis was turned along with the
        // rotation; the other half axes are far too short for that.
        EXPECT_GT(farthestAlongLongAxis, 3.0f);
    }
}

TEST_F(ParticlePoolTest, BuildQuadsMakesTurnedSquaresWithPackedColours)
{
    pool.init(&allocator, 2, true);
    // Set by hand because no emitter runs here; buildQuads handles as many particles as this says.
    pool.count = 2;
    for (u64 i = 0; i < 2; ++i) {
        pool.x[i] = 1;
        pool.y[i] = 2;
        pool.z[i] = 3;
        pool.size[i] = 2;
        pool.r[i] = 1;
        pool.g[i] = 0.5f;
        pool.b[i] = 0;
        pool.a[i] = 1;
    }
    pool.rotation[0] = 0;
    pool.rotation[1] = 1.5707964f;
    const f32 rect[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
    // Each particle owns four consecutive floats, so particle 1 starts at index 4. They are the
    // low u, low v, high u and high v.
    for (int k = 0; k < 4; ++k)
        pool.uvRects[4 + k] = rect[k];
    pool.uvRects[0] = pool.uvRects[1] = 0;
    pool.uvRects[2] = pool.uvRects[3] = 1;

    BatchVertex v[8];
    pool.buildQuads(v);
    // Size 2 around (1, 2) puts the edges one unit away. Corners run from low x, low y round
    // through high x. After a quarter turn, corner 0 at offset (-1, -1) moves to (1, -1), which is
    // (2, 1), the place corner 1 had before.
    const f32 unturned[4][2] = { { 0, 1 }, { 2, 1 }, { 2, 3 }, { 0, 3 } };
    const f32 turned[4][2] = { { 2, 1 }, { 2, 3 }, { 0, 3 }, { 0, 1 } };
    const f32 uvs[4][2] = { { 0.25f, 0.5f }, { 0.75f, 0.5f }, { 0.75f, 1.0f }, { 0.25f, 1.0f } };
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(v[k].x, unturned[k][0]);
        EXPECT_FLOAT_EQ(v[k].y, unturned[k][1]);
        // The angle is only the nearest float to a quarter turn, so these corners are compared
        // with a tolerance.
        EXPECT_NEAR(v[4 + k].x, turned[k][0], 1e-5f);
        EXPECT_NEAR(v[4 + k].y, turned[k][1], 1e-5f);
        EXPECT_EQ(v[k].z, 3.0f);
        // Texture coordinates stay with their corner number and do not turn with the square, so
        // the image turns with the particle.
        EXPECT_EQ(v[4 + k].u, uvs[k][0]);
        EXPECT_EQ(v[4 + k].v, uvs[k][1]);
        EXPECT_EQ(v[k].colour[0], 255);
        // Half intensity is 127.5 of 255 and rounds up to 128.
        EXPECT_EQ(v[k].colour[1], 128);
        EXPECT_EQ(v[k].colour[2], 0);
        EXPECT_EQ(v[k].colour[3], 255);
    }
}

TEST_F(ParticlePoolTest, QuadsWithoutRectanglesCoverTheWholeTexture)
{
    // Without rectangles uvRects is null, and the quad has to fall back to 0 to 1 in both
    // directions.
    pool.init(&allocator, 1, false);
    pool.count = 1;
    pool.x[0] = pool.y[0] = pool.z[0] = pool.rotation[0] = 0;
    pool.size[0] = 1;
    pool.r[0] = pool.g[0] = pool.b[0] = pool.a[0] = 1;
    BatchVertex v[4];
    pool.buildQuads(v);
    const f32 uvs[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(v[k].u, uvs[k][0]);
        EXPECT_EQ(v[k].v, uvs[k][1]);
    }
}

// Blocks of eight (where the processor has them), of four and the particles
// after them must give the same bits as the one-particle sine, cosine and
// colour bytes, whatever the angle.
TEST_F(ParticlePoolTest, EveryParticleTurnsByTheSameBitsInBlocksAndAfterThem)
{
    constexpr u64 kCount = 15; // eight, four and three
    for (const bool rectangles : { false, true }) {
        SCOPED_TRACE(rectangles ? "with texture rectangles" : "plain");
        pool.release();
        pool.init(&allocator, kCount, rectangles);
        pool.count = kCount;
        // Includes quarter turns of both signs and angles many turns out, such as 1000, so
        // bringing an angle into range is tested in the blocks and in the remainder alike.
        const f32 angles[kCount] = { 0, -0.5f, 1.5707964f, -1.5707964f, 3.1415927f, -3.1415927f, 7.853982f, -40.3f,
            100.0f, 2.3561945f, -2.3561945f, 0.75f, -7.853982f, 1000.0f, 4.712389f };
        for (u64 i = 0; i < kCount; ++i) {
            // Most inputs depend on the index, so a value written to the wrong particle within a
            // block shows up.
            const f32 f = static_cast<f32>(i);
            pool.x[i] = f;
            pool.y[i] = -f * 0.5f;
            pool.z[i] = 1 + f;
            pool.size[i] = 0.25f + f;
            pool.rotation[i] = angles[i];
            // Red rises from 0 to 1 while green falls from 1 to 0, which covers both ends of the
            // byte range and values between.
            pool.r[i] = f / 14;
            pool.g[i] = 1 - f / 14;
            pool.b[i] = 0.5f;
            pool.a[i] = f / 17;
            if (rectangles)
                for (u64 k = 0; k < 4; ++k)
                    pool.uvRects[i * 4 + k] = f / 16 + static_cast<f32>(k) / 4;
        }
        BatchVertex v[kCount * 4];
        pool.buildQuads(v);
        for (u64 i = 0; i < kCount; ++i) {
            f32 s, c;
            particles::fastSinCos(angles[i], s, c);
            const f32 h = 0.5f * pool.size[i];
            // (ax, ay) is half a side along the turned x axis and (bx, by) half a side along the
            // turned y axis. At angle zero they are (h, 0) and (0, h).
            const f32 ax = c * h, ay = s * h, bx = -s * h, by = c * h;
            // The order of the subtractions and additions matters: float sums round at each step,
            // and the comparison below accepts no difference.
            const f32 corners[4][2] = { { pool.x[i] - ax - bx, pool.y[i] - ay - by },
                { pool.x[i] + ax - bx, pool.y[i] + ay - by }, { pool.x[i] + ax + bx, pool.y[i] + ay + by },
                { pool.x[i] - ax + bx, pool.y[i] - ay + by } };
            const f32 plain[4] = { 0, 0, 1, 1 };
            const f32* rect = rectangles ? pool.uvRects + i * 4 : plain;
            const f32 uvs[4][2] = { { rect[0], rect[1] }, { rect[2], rect[1] }, { rect[2], rect[3] }, { rect[0], rect[3] } };
            u8 colour[4];
            graphics::packColour(colour, pool.r[i], pool.g[i], pool.b[i], pool.a[i]);
            for (int k = 0; k < 4; ++k) {
                const BatchVertex& got = v[i * 4 + k];
                SCOPED_TRACE(::testing::Message() << "particle " << i << " corner " << k);
                EXPECT_EQ(got.x, corners[k][0]);
                EXPECT_EQ(got.y, corners[k][1]);
                EXPECT_EQ(got.z, pool.z[i]);
                // Compares the four colour bytes at once, against the result of packing one colour
                // alone.
                EXPECT_EQ(std::memcmp(got.colour, colour, 4), 0);
                EXPECT_EQ(got.u, uvs[k][0]);
                EXPECT_EQ(got.v, uvs[k][1]);
            }
        }
    }
}

TEST(FastSinCos, MatchesTheLibraryOverSeveralTurns)
{
    struct Case {
        f32 angle, sine, cosine;
    };
    // Angles whose sine and cosine are known without the library, held to a tighter tolerance than
    // the sweep.
    const Case exact[] = { { 0, 0, 1 }, { 3.1415927f, 0, -1 }, { 1.5707964f, 1, 0 } };
    for (const Case& c : exact) {
        f32 s, co;
        particles::fastSinCos(c.angle, s, co);
        EXPECT_NEAR(s, c.sine, 1e-6f) << c.angle;
        EXPECT_NEAR(co, c.cosine, 1e-6f) << c.angle;
    }
    // About three turns each way. Rounding builds up in the step, but both sides get the same
    // angle, so the comparison is not affected.
    for (f32 angle = -20.0f; angle <= 20.0f; angle += 0.01f) {
        f32 s, co;
        particles::fastSinCos(angle, s, co);
        // Stops at the first miss, since a bad approximation would otherwise report thousands of
        // angles.
        ASSERT_NEAR(s, std::sin(angle), 2e-6f) << angle;
        ASSERT_NEAR(co, std::cos(angle), 2e-6f) << angle;
    }
}

} // namespace
} // namespace quern::test
