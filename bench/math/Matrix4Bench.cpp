// Matrix4 product and general inverse over a ring of 1,024 different matrices
// (fixed seed), in ns per operation. Beside them, the same product written as
// the plain triple loop, so the ratio shows what product() costs over it.

#include "quern/math/Matrix4.h"

#include <benchmark/benchmark.h>

#include "support/BenchmarkMain.h"
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using quern::f32;
using quern::math::Matrix4;

// Times the library's product, a hand-written product and the inverse over one shared table, which
// matrices() fills on its first call. Both product loops pair a matrix with its successor in the
// same order, so their times can be divided by one another. The report lambda in main gets the
// times keyed by benchmark name. The table size must stay a power of two, because the indices wrap
// with a mask: 1023 + 1 = 1024, and 1024 & 1023 = 0.
constexpr std::size_t kMatrices = 1024;

const std::vector<Matrix4>& matrices()
{
    static const std::vector<Matrix4> made = [] {
        std::vector<Matrix4> all(kMatrices);
        std::mt19937 random(17);
        std::uniform_real_distribution<f32> value(-2.0f, 2.0f);
        for (Matrix4& m : all)
            for (f32& e : m.m)
                e = value(random);
        return all;
    }();
    return made;
}

void BM_Matrix4Multiply(benchmark::State& state)
{
    const std::vector<Matrix4>& all = matrices();
    std::size_t i = 0;
    for (auto _ : state) {
        Matrix4 out = all[i] * all[(i + 1) & (kMatrices - 1)];
        // Without this the product is unused and the compiler could drop the work being timed.
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (kMatrices - 1);
    }
}
BENCHMARK(BM_Matrix4Multiply);

void BM_PlainLoopMultiply(benchmark::State& state)
{
    const std::vector<Matrix4>& all = matrices();
    std::size_t i = 0;
    for (auto _ : state) {
        const Matrix4& a = all[i];
        const Matrix4& b = all[(i + 1) & (kMatrices - 1)];
        Matrix4 out;
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                // Column c, row r is m[c * 4 + r]. For c = 1, r = 2 the loop adds a.m[2] * b.m[4],
                // a.m[6] * b.m[5], a.m[10] * b.m[6] and a.m[14] * b.m[7] into out.m[6].
                f32 sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += a.m[k * 4 + r] * b.m[c * 4 + k];
                out.m[c * 4 + r] = sum;
            }
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (kMatrices - 1);
    }
}
BENCHMARK(BM_PlainLoopMultiply);

void BM_Matrix4Inverse(benchmark::State& state)
{
    const std::vector<Matrix4>& all = matrices();
    std::size_t i = 0;
    for (auto _ : state) {
        Matrix4 out = all[i].inverse();
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (kMatrices - 1);
    }
}
BENCHMARK(BM_Matrix4Inverse);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(
        argc, argv,
        [&](std::map<std::string, double>& t) {
            // A filter can leave a benchmark out, and t[name] would then add a zero entry, so
            // count() is asked first.
            for (const char* name : { "BM_Matrix4Multiply", "BM_PlainLoopMultiply", "BM_Matrix4Inverse" })
                if (t.count(name))
                    std::printf("%s: %.1f ns\n", name, t[name]);
            if (t.count("BM_Matrix4Multiply") && t.count("BM_PlainLoopMultiply"))
                std::printf("Matrix4 product time / plain triple loop time: %.2fx\n",
                    t["BM_Matrix4Multiply"] / t["BM_PlainLoopMultiply"]);
        },
        quern::bench::BenchmarkProgram { .defaultAllocators = false });
}
