// One movement-system fixed tick of the demo's moves level, the player
// standing on its start block, against the collision system's fixed tick of the same world,
// in the same run. The App runs the level headless (null graphics, dummy
// window, threading off) until the player has landed; then each benchmark
// calls its system's fixed tick on the level world directly.

#include "support/BenchmarkMain.h"
#include "support/DemoLevelApp.h"

#include "harmonize/collision/CollisionSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "quern/entity/World.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

using namespace harmonize;

namespace {

quern::bench::DemoLevelApp* g_level = nullptr;

void BM_MovementFixedTick(benchmark::State& state)
{
    quern::entity::World& world = g_level->world();
    MovementSystem& movement = *g_level->context().movement;
    for (auto _ : state) {
        quern::entity::UpdateContext context = world.makeUpdateContext();
        movement.fixedTick(&context, world);
    }
}
BENCHMARK(BM_MovementFixedTick)->Unit(benchmark::kMicrosecond);

void BM_CollisionFixedTick(benchmark::State& state)
{
    quern::entity::World& world = g_level->world();
    CollisionSystem& collision = *g_level->context().collision;
    for (auto _ : state) {
        quern::entity::UpdateContext context = world.makeUpdateContext();
        collision.fixedTick(&context, world);
    }
}
BENCHMARK(BM_CollisionFixedTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    std::optional<quern::bench::DemoLevelApp> level;
    return quern::bench::runBenchmarksWith(
        argc, argv,
        [&] {
            g_level = &level.emplace("moves", 200);
            return true;
        },
        [&](quern::bench::RatioReporter& reporter) {
            auto& t = reporter.seconds;
            if (t.count("BM_MovementFixedTick") && t.count("BM_CollisionFixedTick"))
                std::printf("player tick / collision tick (demo moves level, threading off): %.2fx the time\n",
                    t["BM_MovementFixedTick"] / t["BM_CollisionFixedTick"]);
            g_level = nullptr;
            level.reset();
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false });
}
