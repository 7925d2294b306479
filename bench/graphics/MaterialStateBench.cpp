// Drawing 1,000 materials that share 20 render-state combinations: per draw
// the material's pass is read, an override pass is merged into it (copy on
// write: equal states are kept) and its device state object is looked up.
// Compared with the two obvious ways to keep the (Shader, vertex format) ->
// handle map: a list searched front to back, and std::unordered_map.
// Prints nanoseconds per lookup, the ratios, and the general heap's calls
// during the timed loops, which must be none.

#include "support/BenchmarkMain.h"

#include "quern/graphics/Material.h"
#include "quern/graphics/NullGraphicsBackEnd.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/StateObjectCache.h"
#include "quern/graphics/VertexFormat.h"
#include "quern/graphics/renderstate/AlphaBlendState.h"
#include "quern/graphics/renderstate/CullState.h"
#include "quern/graphics/renderstate/DepthBufferState.h"
#include "quern/memory/DefaultAllocator.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// The link wraps the general heap's entry points (see CMakeLists.txt), so
// every allocation of the process, whether by new or by an engine allocator,
// passes through here and is counted.
namespace {
// Counts heap calls through link-time wrappers while timing state-object lookups over a shared
// scene of materials. The scene merges and looks up every material once while it is built, so the
// timed loops repeat work already done. The two cache benchmarks read the counter around their
// loops and fail if it moved; the list and hash-map peers are only timed. Before any of this, main
// probes the counter to prove that the wrapping took effect.
std::atomic<unsigned long> g_heapCalls{0};
}
extern "C" {
// With the linker's symbol wrapping, __real_ names reach the wrapped function and calls to it land
// in __wrap_. The rest of each name is the C++ mangled symbol, so a changed signature or namespace
// of those functions has to be carried over here. extern "C" keeps the compiler from mangling
// these names once more.
void* __real__ZN5quern6memory9heapAllocEm(unsigned long size);
void* __real__ZN5quern6memory16heapAllocAlignedEPNS0_4HeapEmm(void* heap, unsigned long alignment, unsigned long size);
void* __real__ZN5quern6memory17heapResizeInPlaceEPvm(void* pointer, unsigned long size);
void* __wrap__ZN5quern6memory9heapAllocEm(unsigned long size)
{
    // Relaxed order is enough: only the number matters, and no other data is published through it.
    g_heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __real__ZN5quern6memory9heapAllocEm(size);
}
void* __wrap__ZN5quern6memory16heapAllocAlignedEPNS0_4HeapEmm(void* heap, unsigned long alignment, unsigned long size)
{
    g_heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __real__ZN5quern6memory16heapAllocAlignedEPNS0_4HeapEmm(heap, alignment, size);
}
// Resizing in place counts too, so a container growing within its block would also show up.
void* __wrap__ZN5quern6memory17heapResizeInPlaceEPvm(void* pointer, unsigned long size)
{
    g_heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __real__ZN5quern6memory17heapResizeInPlaceEPvm(pointer, size);
}
}

namespace {

using namespace quern;
using namespace quern::graphics;

// 1,000 materials over 20 combinations puts 50 materials on each.
constexpr int kMaterials = 1000;
constexpr int kCombinations = 20;

// One of the 20 combinations: cull mode, depth comparison and writes, blending.
class ComboMaterial final : public Material {
public:
    explicit ComboMaterial(int combination) : m_combination(combination) {}
    ComboMaterial* clone() const override { return new ComboMaterial(*this); }
    // Cull mode repeats every 3 and comparison every 4, so the pair repeats only after 12; the
    // split at 10 for writes and blending tells such pairs apart, making all 20 distinct.
    // Combination 13 gets cull mode 1, comparison 2, no depth writes and blending on; combination
    // 1 has the same first two but writes depth and doesn't blend.
    void setUpShader(Shader& shader) override
    {
        shader.getCullState()->setCullMode(static_cast<u8>(m_combination % 3));
        shader.getDepthBufferState()->setComparison(static_cast<Comparison>(1 + m_combination % 4));
        shader.getDepthBufferState()->setWriteEnabled(m_combination < 10);
        AlphaBlendState* blend = shader.getAlphaBlendState();
        blend->setEnabled(m_combination >= 10);
        blend->setDestinationFactor(AlphaBlendState::BlendFactor::OneMinusSourceAlpha);
    }

private:
    int m_combination;
};

// Owns one reference to each material and override. The cache is declared first and so destroyed
// last, after the destructor's body has released the shaders whose depth states were given its
// address.
struct Scene {
    Scene() : cache(&NullGraphicsBackEnd::instance()), format(VertexFormat::fromFlags(0x7))
    {
        for (int c = 0; c < kCombinations; ++c) {
            // What a render pass overrides: the depth test of its combination.
            Shader* override = new Shader();
            override->setDepthBufferState(new DepthBufferState(&cache));
            // The same formulas as in ComboMaterial::setUpShader, so the override's depth state
            // equals that of the materials it is merged into. Change one and the other must
            // follow, or the merges no longer meet equal states.
            override->getDepthBufferState()->setComparison(static_cast<Comparison>(1 + c % 4));
            override->getDepthBufferState()->setWriteEnabled(c < 10);
            RefCounted::retain(override);
            overrides.push_back(override);
        }
        for (int i = 0; i < kMaterials; ++i) {
            Material* material = new ComboMaterial(i % kCombinations);
            RefCounted::retain(material);
            materials.push_back(material);
            Shader* pass = material->getShader();
            // Material 27 takes override 7, matching its own combination 7. Merging and looking up
            // here leaves the first-time work outside the measured loops.
            pass->mergeStates(*overrides[i % kCombinations]);
            cache.getStateObject(pass, &format);
        }
    }
    ~Scene()
    {
        for (Material* material : materials)
            RefCounted::release(material);
        for (Shader* shader : overrides)
            RefCounted::release(shader);
    }

    StateObjectCache cache;
    VertexFormat format;
    std::vector<Shader*> overrides;
    std::vector<Material*> materials;
};

Scene& scene()
{
    // Held by a pointer that is never deleted, so the scene's shaders and cache stay valid through
    // every benchmark and the report.
    static Scene* instance = new Scene();
    return *instance;
}

// The caller reads the counter after its own set-up and passes it as before; the difference covers
// the loop alone. A difference other than zero marks the benchmark as failed.
void reportHeapCalls(benchmark::State& state, unsigned long before)
{
    const unsigned long calls = g_heapCalls.load() - before;
    state.counters["heap_calls"] = static_cast<double>(calls);
    if (calls != 0)
        state.SkipWithError("repeated lookups allocated");
}

void BM_MergeAndLookup(benchmark::State& state)
{
    Scene& s = scene();
    const unsigned long before = g_heapCalls.load();
    for (auto _ : state) {
        for (int i = 0; i < kMaterials; ++i) {
            Shader* pass = s.materials[i]->getShader();
            pass->mergeStates(*s.overrides[i % kCombinations]);
            benchmark::DoNotOptimize(s.cache.getStateObject(pass, &s.format));
        }
    }
    reportHeapCalls(state, before);
    state.SetItemsProcessed(state.iterations() * kMaterials);
}

void BM_Lookup(benchmark::State& state)
{
    Scene& s = scene();
    std::vector<Shader*> passes;
    for (Material* material : s.materials)
        passes.push_back(material->getShader());
    // Taken after the vector is filled, so its growth can't be mistaken for an allocation by a
    // lookup.
    const unsigned long before = g_heapCalls.load();
    for (auto _ : state) {
        for (Shader* pass : passes)
            benchmark::DoNotOptimize(s.cache.getStateObject(pass, &s.format));
    }
    reportHeapCalls(state, before);
    state.SetItemsProcessed(state.iterations() * kMaterials);
}

// The entry list walked front to back on every draw.
void BM_ListSearchLookup(benchmark::State& state)
{
    Scene& s = scene();
    struct Entry {
        Shader* shader;
        u32 formatHash;
        u32 handle;
        u8 dirty;
    };
    // Entries stand in the order the passes are asked for, so with a shader per material pass i is
    // found at entry i + 1. Over all 1,000 that averages 500.5 entries per lookup.
    std::vector<Entry> entries;
    std::vector<Shader*> passes;
    for (u32 i = 0; i < kMaterials; ++i) {
        passes.push_back(s.materials[i]->getShader());
        entries.push_back({passes.back(), s.format.hash, i, 0});
    }
    for (auto _ : state) {
        for (Shader* pass : passes) {
            u32 handle = 0;
            for (const Entry& entry : entries) {
                if (entry.shader == pass && entry.formatHash == s.format.hash) {
                    handle = entry.handle;
                    break;
                }
            }
            benchmark::DoNotOptimize(handle);
        }
    }
    state.SetItemsProcessed(state.iterations() * kMaterials);
}

void BM_UnorderedMapLookup(benchmark::State& state)
{
    Scene& s = scene();
    std::unordered_map<u64, u32> map;
    std::vector<u64> keys;
    for (u32 i = 0; i < kMaterials; ++i) {
        // The format is the same for all, and XOR with one fixed value maps different shader
        // addresses to different keys.
        const u64 key = reinterpret_cast<uintptr_t>(s.materials[i]->getShader()) ^ s.format.hash;
        map.emplace(key, i);
        keys.push_back(key);
    }
    for (auto _ : state) {
        // Each key was inserted above, so find can't return end() and the dereference holds.
        // Computing the keys beforehand leaves only the map's own search in the loop.
        for (u64 key : keys)
            benchmark::DoNotOptimize(map.find(key)->second);
    }
    state.SetItemsProcessed(state.iterations() * kMaterials);
}

BENCHMARK(BM_MergeAndLookup);
BENCHMARK(BM_Lookup);
BENCHMARK(BM_ListSearchLookup);
BENCHMARK(BM_UnorderedMapLookup);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarksWith(
        argc, argv,
        [] {
            // The count proves nothing unless allocations really pass through it.
            const unsigned long probe = g_heapCalls.load();
            // 64 characters are more than the usual standard libraries keep inside the string, so
            // both the object and its text should ask for memory.
            delete new std::string(64, 'x');
            if (g_heapCalls.load() == probe) {
                std::fprintf(stderr, "general heap calls are not counted: the link did not wrap them\n");
                return false;
            }
            return true;
        },
        [](quern::bench::RatioReporter& reporter) {
            // Nanoseconds per pass over every material, as lookups.
            std::map<std::string, double> ns;
            // Times come in nanoseconds, the default unit, per pass over all materials: 8,000 ns
            // becomes 8 ns. For BM_MergeAndLookup that figure includes the merge.
            for (const auto& [name, time] : reporter.seconds)
                ns[name] = time / kMaterials;
            for (const auto& [name, value] : ns)
                std::printf("%-24s %8.2f ns per lookup\n", name.c_str(), value);
            // All three names are checked first, since at() throws for a benchmark that was
            // filtered out.
            if (ns.count("BM_Lookup") && ns.count("BM_ListSearchLookup") && ns.count("BM_UnorderedMapLookup")) {
                std::printf("list search / cache lookup: %.2f\n", ns.at("BM_ListSearchLookup") / ns.at("BM_Lookup"));
                std::printf(
                    "unordered_map / cache lookup: %.2f\n", ns.at("BM_UnorderedMapLookup") / ns.at("BM_Lookup"));
            }
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false });
}
