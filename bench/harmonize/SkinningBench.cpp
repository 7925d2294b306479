// The CPU skinning kernel against plain peers in the same run: skinVertices
// over 65,536 interleaved vertices with four influences each, against
// hand-written loops over separate position, index and weight arrays. The
// aim stands against the loop that makes the kernel's checks too (a weight of
// zero or no number adds nothing, an index outside the palette names no
// bone); the bare arithmetic without them is printed beside it.

#include "support/BenchmarkMain.h"

#include "harmonize/systems/SkinningSystem.h"

#include "quern/memory/DefaultAllocator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using quern::f32;
using quern::u64;
using quern::u8;
using quern::math::Matrix4;

namespace {

constexpr u64 kVertices = 65'536;
constexpr u64 kBones = 24;
// Position, normal, texture coordinates, bone indices, bone weights.
constexpr u64 kStride = 12 + 12 + 8 + 16 + 16;
constexpr u64 kIndexOffset = 32;
constexpr u64 kWeightOffset = 48;

struct SkinData {
    std::vector<Matrix4> palette;
    std::vector<f32> bind; // 3 a vertex
    std::vector<u8> interleaved; // kStride a vertex
    // The peer's arrays.
    std::vector<f32> indices; // 4 a vertex
    std::vector<f32> weights; // 4 a vertex
    std::vector<f32> out; // 3 a vertex

    SkinData()
        : palette(kBones)
        , bind(kVertices * 3)
        , interleaved(kVertices * kStride)
        , indices(kVertices * 4)
        , weights(kVertices * 4)
        , out(kVertices * 3)
    {
        for (u64 b = 0; b < kBones; ++b) {
            const f32 a = static_cast<f32>(b) * 0.1f;
            Matrix4& m = palette[b];
            m.m[0] = std::cos(a);
            m.m[1] = std::sin(a);
            m.m[4] = -std::sin(a);
            m.m[5] = std::cos(a);
            m.m[12] = a;
            m.m[13] = 1.0f - a;
            m.m[14] = 0.5f * a;
        }
        for (u64 v = 0; v < kVertices; ++v) {
            for (u64 c = 0; c < 3; ++c)
                bind[v * 3 + c] = static_cast<f32>((v * 7 + c * 13) % 101) * 0.01f;
            const f32 w[4] = { 0.4f, 0.3f, 0.2f, 0.1f };
            for (u64 k = 0; k < 4; ++k) {
                indices[v * 4 + k] = static_cast<f32>((v + k * 5) % kBones);
                weights[v * 4 + k] = w[k];
            }
            std::memcpy(&interleaved[v * kStride + kIndexOffset], &indices[v * 4], 16);
            std::memcpy(&interleaved[v * kStride + kWeightOffset], &weights[v * 4], 16);
        }
    }
};

SkinData& data()
{
    static SkinData d;
    return d;
}

void BM_SkinVertices(benchmark::State& state)
{
    SkinData& d = data();
    u8* base = d.interleaved.data();
    for (auto _ : state) {
        harmonize::skinVertices(base, base + kIndexOffset, base + kWeightOffset, d.bind.data(), kVertices, kStride,
            d.palette.data(), kBones);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kVertices));
}
// Nine repetitions each, in a random order with the peer's, the ratio that of
// the medians: one run of each moved the ratio by a twentieth from run to run.
BENCHMARK(BM_SkinVertices)->Unit(benchmark::kMicrosecond)->Repetitions(9);

// The same four weighted matrix products a vertex, over arrays of their own.
void BM_HandWrittenSkinLoop(benchmark::State& state)
{
    SkinData& d = data();
    for (auto _ : state) {
        const f32* bind = d.bind.data();
        const f32* indices = d.indices.data();
        const f32* weights = d.weights.data();
        f32* out = d.out.data();
        for (u64 v = 0; v < kVertices; ++v) {
            const f32 x = bind[v * 3], y = bind[v * 3 + 1], z = bind[v * 3 + 2];
            f32 sx = 0.0f, sy = 0.0f, sz = 0.0f;
            for (u64 k = 0; k < 4; ++k) {
                const f32 w = weights[v * 4 + k];
                const f32* m = d.palette[static_cast<u64>(indices[v * 4 + k] + 0.5f)].m;
                sx += (m[0] * x + m[4] * y + m[8] * z + m[12]) * w;
                sy += (m[1] * x + m[5] * y + m[9] * z + m[13]) * w;
                sz += (m[2] * x + m[6] * y + m[10] * z + m[14]) * w;
            }
            out[v * 3] = sx;
            out[v * 3 + 1] = sy;
            out[v * 3 + 2] = sz;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kVertices));
}
BENCHMARK(BM_HandWrittenSkinLoop)->Unit(benchmark::kMicrosecond)->Repetitions(9);

// The same products with the kernel's checks, over arrays of their own.
void BM_HandWrittenCheckedSkinLoop(benchmark::State& state)
{
    SkinData& d = data();
    for (auto _ : state) {
        const f32* bind = d.bind.data();
        const f32* indices = d.indices.data();
        const f32* weights = d.weights.data();
        const Matrix4* palette = d.palette.data();
        f32* out = d.out.data();
        for (u64 v = 0; v < kVertices; ++v) {
            const f32 x = bind[v * 3], y = bind[v * 3 + 1], z = bind[v * 3 + 2];
            f32 sx = 0.0f, sy = 0.0f, sz = 0.0f;
            for (u64 k = 0; k < 4; ++k) {
                const f32 w = weights[v * 4 + k];
                const f32 slot = indices[v * 4 + k] + 0.5f;
                if (w == 0.0f || std::isnan(w) || !(slot >= 0.0f && slot < static_cast<f32>(kBones)))
                    continue;
                const f32* m = palette[static_cast<u64>(slot)].m;
                sx += (m[0] * x + m[4] * y + m[8] * z + m[12]) * w;
                sy += (m[1] * x + m[5] * y + m[9] * z + m[13]) * w;
                sz += (m[2] * x + m[6] * y + m[10] * z + m[14]) * w;
            }
            out[v * 3] = sx;
            out[v * 3 + 1] = sy;
            out[v * 3 + 2] = sz;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kVertices));
}
BENCHMARK(BM_HandWrittenCheckedSkinLoop)->Unit(benchmark::kMicrosecond)->Repetitions(9);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(
        argc, argv,
        [&](std::map<std::string, double>& t) {
            const char* kernel = "BM_SkinVertices/repeats:9";
            const char* checked = "BM_HandWrittenCheckedSkinLoop/repeats:9";
            const char* peer = "BM_HandWrittenSkinLoop/repeats:9";
            // The aim: the peer makes the kernel's checks, so what is left is
            // the kernel's reading of its indices and weights from the
            // interleaved vertices (64 bytes a vertex where the peer's arrays
            // hold 32) and its writing of the skinned positions back into them.
            if (t.count(kernel) && t.count(checked))
                std::printf("skinVertices / hand-written loop with the same checks (65,536 vertices, 4 influences): "
                            "%.2fx the time (aim: at most 1.3x)\n",
                    t[kernel] / t[checked]);
            if (t.count(kernel) && t.count(peer))
                std::printf("skinVertices / bare hand-written loop, no checks: %.2fx the time (no aim: the loop "
                            "skips the kernel's checks)\n",
                    t[kernel] / t[peer]);
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false, .interleaveRepetitions = true });
}
