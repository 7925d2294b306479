// Loading 200 DDS textures (256 x 256 DXT1 with every mip level) through the
// texture handler into the resource cache on the null device, against the
// floor any loader has to pay: copying the same files' bytes once into fresh
// memory. Prints ms per texture, MB/s and the ratio after the table.

#include "DDSTestFiles.h"
#include "MemoryDepot.h"

#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/DefaultResourceCache.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/NullDisplay.h"
#include "quern/graphics/serialization/PixelBufferSerialization.h"
#include "quern/memory/DefaultAllocator.h"
#include "support/BenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using quern::u64;
using quern::u8;
namespace testing = quern::graphics::testing;

// Times loads of synthetic DDS files through the registered texture handler and, as a floor, plain
// copies of the same bytes. Both benchmarks draw on one lazily built set of files, held in memory
// as a depot with its ids and as raw byte vectors. main installs the null display before the
// benchmarks run, and its report step reads the byte total before dropping the files and the
// display.
constexpr int kTextureCount = 200;
constexpr quern::u32 kSide = 256;
// 256 halves eight times to reach 1, so the full chain has nine levels.
constexpr quern::u32 kLevels = 9;

// ids[i] and files[i] describe the same texture: the handler benchmark walks the ids, the copy
// benchmark the files.
struct Content {
    Content() = default;
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;
    testing::MemoryDepot depot;
    std::vector<u64> ids;
    std::vector<std::vector<u8>> files;
    u64 totalBytes = 0;
};

void build(Content& built)
{
    const u64 payload = testing::dxt1ChainBytes(kSide, kSide, kLevels);
    for (int i = 0; i < kTextureCount; ++i) {
        std::vector<u8> file = testing::makeDDS(testing::dxt1Spec(kSide, kSide, kLevels), payload);
        // Byte 128 is the first after a DDS file's 4-byte magic and 124-byte header, so the header
        // stays intact. The largest index, 199, still fits in a byte.
        file[128] = static_cast<u8>(i); // every texture its own bytes
        built.totalBytes += file.size();
        // The depot gets the bytes before the next line moves the vector away; swapping the two
        // would register an empty file.
        built.ids.push_back(built.depot.add("texture" + std::to_string(i) + ".dds", file));
        built.files.push_back(std::move(file));
    }
}

std::unique_ptr<Content> g_content;

// Builds on first use, without a lock. The reference holds until main resets g_content; a later
// call would build the whole set again.
Content& content()
{
    if (!g_content) {
        g_content = std::make_unique<Content>();
        build(*g_content);
    }
    return *g_content;
}

void setCounters(benchmark::State& state)
{
    // The inverted rate of 200 items per iteration: seconds per texture.
    state.counters["per_texture"] = benchmark::Counter(
        kTextureCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content().totalBytes));
}

void BM_LoadThroughHandler(benchmark::State& state)
{
    Content& data = content();
    quern::assets::AssetHandlerRegistry registry;
    auto* handler = registry.create<quern::graphics::PixelBufferHandler>();
    // The registry is a local, so the global instance is cleared again below, before it goes out
    // of scope.
    quern::assets::AssetHandlerRegistry::setInstance(&registry);
    quern::assets::DefaultResourceCache cache;
    (void)handler;
    for (auto _ : state) {
        for (u64 id : data.ids) {
            const u64 key = quern::assets::loadAsset(id, quern::assets::ResourceType::Texture, data.depot, cache);
            benchmark::DoNotOptimize(key);
        }
        // Every iteration starts with an empty cache, and the clearing stays out of the measured
        // time.
        state.PauseTiming();
        cache.clear();
        state.ResumeTiming();
    }
    quern::assets::AssetHandlerRegistry::setInstance(nullptr);
    setCounters(state);
}
BENCHMARK(BM_LoadThroughHandler)->Unit(benchmark::kMillisecond);

void BM_CopyFileBytes(benchmark::State& state)
{
    Content& data = content();
    for (auto _ : state) {
        for (const std::vector<u8>& file : data.files) {
            void* copy = std::malloc(file.size());
            std::memcpy(copy, file.data(), file.size());
            // Together with the clobber this keeps the compiler from dropping a copy that nobody
            // reads.
            benchmark::DoNotOptimize(copy);
            benchmark::ClobberMemory();
            std::free(copy);
        }
    }
    setCounters(state);
}
BENCHMARK(BM_CopyFileBytes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarksWith(
        argc, argv,
        [&] {
            quern::graphics::Display::set(new quern::graphics::NullDisplay());
            return true;
        },
        [&](quern::bench::RatioReporter& reporter) {
            auto& t = reporter.seconds;
            // Megabytes per iteration, all 200 files together. An iteration of 20 ms gives 0.1 ms
            // per texture, and the rate divides by 0.02 s.
            const double megabytes = static_cast<double>(content().totalBytes) / (1024.0 * 1024.0);
            // Real times are per iteration (200 textures) in the report's unit (ms).
            for (const char* name : { "BM_LoadThroughHandler", "BM_CopyFileBytes" })
                if (t.count(name))
                    std::printf("%s: %.4f ms per texture, %.0f MB/s\n", name, t[name] / kTextureCount,
                        megabytes / (t[name] / 1000.0));
            if (t.count("BM_LoadThroughHandler") && t.count("BM_CopyFileBytes"))
                std::printf(
                    "Handler load / byte copy time: %.2fx\n", t["BM_LoadThroughHandler"] / t["BM_CopyFileBytes"]);
            g_content.reset();
            quern::graphics::Display::set(nullptr);
        });
}
