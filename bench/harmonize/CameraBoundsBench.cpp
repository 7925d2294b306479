// The game camera's clamp range: computeBounds over 4096 camera rigs (view,
// projection, three screen rays, the ground plane) against the same work
// written with glm (glm::inverse, glm::unProject) on the same cameras in the
// same run, in ns per rig. Cameras turn a little about each axis and stand
// 10 to 40 in front of the ground, fixed seed.

#include "support/BenchmarkMain.h"

#include "harmonize/components/Components.h"
#include "harmonize/systems/GameCameraSystem.h"

#include "quern/entity/World.h"
#include "quern/memory/DefaultAllocator.h"

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using harmonize::CameraLens;
using harmonize::GameCameraRig;
using harmonize::Transform;
using quern::f32;
using quern::u64;
using quern::entity::World;

// Sizes the component store and is the number of rigs in one benchmark iteration, so main's time
// per rig depends on it too.
constexpr u64 kCameras = 4096;
constexpr harmonize::FrameSizeF kFrame { 1920.0f, 1080.0f };
constexpr harmonize::ViewportRect kViewport { 0, 0, 1920, 1080 };

// Filled by glmBounds with min no greater than max on each axis, to be compared with the clamp
// fields of the rig.
struct Bounds {
    f32 minX, minY, maxX, maxY;
};

// Both benchmarks and the agreement check share this one world, so they work on the same cameras.
// It is built on the first call and never deleted.
World& cameraWorld()
{
    static World* world = [] {
        auto* w = new World();
        w->allocateComponentStore(harmonize::ComponentSizeTable, harmonize::kComponentTypeCount, kCameras, nullptr);
        std::mt19937 random(36);
        std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
        for (u64 i = 0; i < kCameras; ++i) {
            // Other functions reach the cameras by index from 0 to kCameras - 1 and keep no
            // handles, which relies on a new world giving out exactly those indices.
            const quern::entity::EntityHandle e = w->createEntity();
            for (quern::u8 type : { Transform::kType, CameraLens::kType, GameCameraRig::kType })
                w->getComponentMask(e.index()).set(type);
            Transform& t = harmonize::transformAt(*w, e.index());
            // Every field gets its default before the chosen ones are set, so nothing depends on
            // what the store held before.
            t = Transform {};
            // z lies between -40 and -10, and the ground is the plane z = 0, so the cameras look
            // towards positive z.
            t.position = { unit(random) * 200.0f, unit(random) * 100.0f, -25.0f + unit(random) * 15.0f };
            // The axis has a z part of 0.5 to 2.5, so it can never have zero length.
            t.rotation = quern::math::Quaternion::fromAxisAngle(
                0.1f * unit(random), quern::math::Vector3 { unit(random), unit(random), unit(random) + 1.5f });
            auto& lens = *static_cast<CameraLens*>(w->getComponent(e.index(), CameraLens::kType));
            lens = CameraLens {};
            lens.nearPlane = 0.3f;
            lens.farPlane = 500.0f;
            // Vertical angle in degrees, from 20 to 60.
            lens.fieldOfView = 40.0f + unit(random) * 20.0f;
            auto& rig = *static_cast<GameCameraRig*>(w->getComponent(e.index(), GameCameraRig::kType));
            rig = GameCameraRig {};
            rig.boundsLeft = -300.0f;
            rig.boundsBottom = -100.0f;
            rig.boundsRight = 300.0f + unit(random) * 50.0f;
            rig.boundsTop = 120.0f;
            rig.offsetX = unit(random);
        }
        return w;
    }();
    return *world;
}

GameCameraRig& rigAt(World& world, u64 index)
{
    return *static_cast<GameCameraRig*>(world.getComponent(index, GameCameraRig::kType));
}

// The peer: the same clamp range from glm's matrices and unprojection.
Bounds glmBounds(World& world, u64 index)
{
    const Transform& t = harmonize::transformAt(world, index);
    const auto& lens = *static_cast<const CameraLens*>(world.getComponent(index, CameraLens::kType));
    const GameCameraRig& rig = rigAt(world, index);

    // The glm constructor takes w first.
    const glm::quat rotation(t.rotation.w, t.rotation.x, t.rotation.y, t.rotation.z);
    // A point is rotated, then scaled, then moved. The negated z scale turns the view direction
    // from glm's negative z to the world's positive z, where the ground is.
    const glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(t.position.x, t.position.y, t.position.z))
        * glm::scale(glm::mat4(1.0f), glm::vec3(t.scale.x, t.scale.y, -t.scale.z)) * glm::mat4_cast(rotation);
    const glm::mat4 view = glm::inverse(model);
    // Cotangent of half the vertical angle: 60 degrees gives 1 / tan(30 degrees), about 1.732.
    const f32 f = 1.0f / std::tan(lens.fieldOfView * 3.1415927f * (1.0f / 180.0f) * 0.5f);
    glm::mat4 projection(0.0f);
    // 0.5625 is 1080 / 1920, the height of kViewport over its width. As a literal it does not
    // follow a change to that constant.
    projection[0][0] = 0.5625f * f;
    projection[1][1] = f;
    // glm indexes the column first. With these signs the near plane lands at depth 1 and the far
    // plane at -1, the reverse of the usual OpenGL projection.
    projection[2][2] = (lens.farPlane + lens.nearPlane) / (lens.farPlane - lens.nearPlane);
    projection[2][3] = -1.0f;
    projection[3][2] = 2.0f * lens.nearPlane * lens.farPlane / (lens.farPlane - lens.nearPlane);

    const f32 vw = static_cast<f32>(kViewport.width);
    const f32 vh = static_cast<f32>(kViewport.height);
    const glm::vec4 viewport(0.0f, 0.0f, vw, vh);
    const auto groundAt = [&](f32 sx, f32 sy) {
        // Screen y grows downwards, window y upwards.
        const f32 x = static_cast<f32>(kViewport.x) + sx;
        // With this frame and viewport it comes to 1080 - sy: the top row, sy = 0, gives 1080 and
        // the bottom gives 0.
        const f32 y = vh - (static_cast<f32>(kViewport.y) + vh - kFrame.height + sy);
        // Because depth is reversed, window depth 0 is a point on the far plane and depth 1 one on
        // the near plane, despite the names. The crossing with the ground is the same, since both
        // orders describe one line.
        const glm::vec3 nearPoint = glm::unProject(glm::vec3(x, y, 0.0f), view, projection, viewport);
        const glm::vec3 farPoint = glm::unProject(glm::vec3(x, y, 1.0f), view, projection, viewport);
        const glm::vec3 d = glm::normalize(farPoint - nearPoint);
        // Moves along the line until z is 0: from z = -10 with d.z = 0.5 the step is 20, and -10 +
        // 20 * 0.5 = 0. A line parallel to the ground has no crossing and yields the origin
        // instead of a division by zero.
        return d.z == 0.0f ? glm::vec3(0.0f) : nearPoint + d * (nearPoint.z / -d.z);
    };
    const glm::vec3 topLeft = groundAt(0.0f, 0.0f);
    const glm::vec3 bottomRight = groundAt(kFrame.width, kFrame.height);
    const glm::vec3 centre = groundAt(kFrame.width * 0.5f, kFrame.height * 0.5f);
    // Each limit is moved inwards by the visible distance from the centre to that edge. With 20
    // units visible to the left, a left bound of -300 and no offset, x1 is -280.
    const f32 x1 = (centre.x - topLeft.x) + rig.boundsLeft + rig.offsetX;
    const f32 x2 = rig.boundsRight - (bottomRight.x - centre.x) + rig.offsetX;
    // y grows upwards in the world, so centre minus top left is negative here and subtracting it
    // raises the lower limit: -100 - (-10) = -90.
    const f32 y1 = rig.boundsBottom - (centre.y - topLeft.y) + rig.offsetY;
    const f32 y2 = (bottomRight.y - centre.y) + rig.boundsTop + rig.offsetY;
    // A view wider than the bounds makes the limits cross. With 400 units visible on each side of
    // bounds from -300 to 300, x1 is 100 and x2 is -100, and sorting gives -100 to 100.
    return { std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2) };
}

void BM_ComputeBounds(benchmark::State& state)
{
    World& world = cameraWorld();
    for (auto _ : state) {
        for (u64 i = 0; i < kCameras; ++i)
            harmonize::GameCameraSystem::computeBounds(rigAt(world, i), world, kFrame, kViewport);
        // The results go into the rigs in the world, so the compiler has to treat that memory as
        // read for the writes to stay.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCameras));
}
BENCHMARK(BM_ComputeBounds)->Unit(benchmark::kMillisecond);

void BM_GlmBounds(benchmark::State& state)
{
    World& world = cameraWorld();
    // Allocated before the timed loop, so only the calculation and the stores are measured.
    std::vector<Bounds> out(kCameras);
    for (auto _ : state) {
        for (u64 i = 0; i < kCameras; ++i)
            out[i] = glmBounds(world, i);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCameras));
}
BENCHMARK(BM_GlmBounds)->Unit(benchmark::kMillisecond);

// How far the two clamp ranges lie apart, in world units.
void reportAgreement()
{
    World& world = cameraWorld();
    f32 largest = 0.0f;
    for (u64 i = 0; i < kCameras; ++i) {
        GameCameraRig& rig = rigAt(world, i);
        // Computed afresh, so the comparison also holds when a filter left BM_ComputeBounds out of
        // the run.
        harmonize::GameCameraSystem::computeBounds(rig, world, kFrame, kViewport);
        const Bounds peer = glmBounds(world, i);
        for (const f32 d : { rig.clampMinX - peer.minX, rig.clampMinY - peer.minY, rig.clampMaxX - peer.maxX,
                 rig.clampMaxY - peer.maxY })
            largest = std::fmax(largest, std::fabs(d));
    }
    std::printf("largest difference between the two clamp ranges: %.2e\n", static_cast<double>(largest));
}

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(
        argc, argv,
        [&](std::map<std::string, double>& t) {
            if (t.count("BM_ComputeBounds") && t.count("BM_GlmBounds")) {
                // Converts milliseconds per pass to nanoseconds per rig: 1e6 / 4096 is about 244,
                // so a 2 ms pass is about 488 ns per rig.
                const double perRig = 1e6 / static_cast<double>(kCameras);
                std::printf("computeBounds: %.1f ns per rig; glm: %.1f ns per rig\n", t["BM_ComputeBounds"] * perRig,
                    t["BM_GlmBounds"] * perRig);
                std::printf("computeBounds / glm (%llu rigs): %.2fx the time\n",
                    static_cast<unsigned long long>(kCameras), t["BM_ComputeBounds"] / t["BM_GlmBounds"]);
            }
            // Outside the check above, so the difference is printed even if only one benchmark
            // ran.
            reportAgreement();
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false });
}
