// One frame of overlay items through the batch's locked adders: 10,000
// rectangles and 1,000 atlas texts (changing every frame), then the end of
// the frame; against pushing the same item records into a std::vector, with
// the texts copied into std::strings, in the same run.

#include "support/BenchmarkMain.h"

#include "harmonize/hud/OverlayBatch.h"
#include "harmonize/input/InputPrompter.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/tasks/LoadingWorker.h"

#include "quern/memory/DefaultAllocator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace harmonize;
using quern::u64;

// Builds the same frame of 11,000 items in two ways and compares the times. Each pass formats new
// texts off the clock, adds the rectangles and then the texts, closes the frame and hands the
// finished list to the benchmark library so that the work counts as used. The lists live across
// passes, so the figures describe a running overlay more than its first frame.
constexpr int kRectangles = 10'000;
constexpr int kTexts = 1'000;

struct Texts {
    // Room for the longest index and an 18-digit frame number: "999: " takes 5 characters, the
    // number 18 and the terminator 1, which makes 24. snprintf would cut anything longer.
    char buffer[kTexts][24];
    void format(u64 frame)
    {
        for (int i = 0; i < kTexts; ++i)
            std::snprintf(buffer[i], sizeof buffer[i], "%d: %llu", i, static_cast<unsigned long long>(frame));
    }
};

void BM_OverlayAdders(benchmark::State& state)
{
    // Declared ahead of the batch that is built on them, so they are destroyed after it.
    LoadingWorker worker { nullptr, nullptr };
    LevelList levelList;
    InputSwitcher switcher;
    InputPrompter prompter { levelList, switcher };
    OverlayBatch overlay { worker, levelList, prompter };
    Texts texts;
    const f32 colour[4] = { 0.2f, 0.4f, 0.6f, 0.5f };
    u64 frame = 0;
    for (auto _ : state) {
        // Formatting is paused out of both benchmarks; left in, its equal cost on each side would
        // pull the ratio towards 1.
        state.PauseTiming();
        texts.format(frame++);
        state.ResumeTiming();
        for (int i = 0; i < kRectangles; ++i) {
            // A grid of 100 columns with a gap of 1 between neighbours: item 250 has x = 50 * 19 =
            // 950 and y = 2 * 10 = 20, and spans 950 to 968 by 20 to 29.
            const f32 x = static_cast<f32>(i % 100) * 19.0f, y = static_cast<f32>(i / 100) * 10.0f;
            overlay.addRectangle({ x, y, x + 18.0f, y + 9.0f }, 0, colour);
        }
        for (const auto& text : texts.buffer)
            overlay.addAtlasText(text, 100.0f, 200.0f, 20.0f, 9);
        overlay.endFrame();
        benchmark::DoNotOptimize(overlay.drawingItems().data());
    }
}
BENCHMARK(BM_OverlayAdders)->Unit(benchmark::kMicrosecond);

// The peer: the same records pushed into a vector that is swapped and
// cleared like the batch's lists, the texts kept as strings.
void BM_VectorOfRecords(benchmark::State& state)
{
    std::vector<OverlayItem> building, drawing;
    std::vector<std::string> buildingTexts, drawingTexts;
    Texts texts;
    const f32 colour[4] = { 0.2f, 0.4f, 0.6f, 0.5f };
    u64 frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        texts.format(frame++);
        state.ResumeTiming();
        for (int i = 0; i < kRectangles; ++i) {
            const f32 x = static_cast<f32>(i % 100) * 19.0f, y = static_cast<f32>(i / 100) * 10.0f;
            OverlayItem& item = building.emplace_back();
            // The record holds a centre and half sizes, not edges: the rectangle at 950, 20
            // becomes centre 959, 24.5 with extent 9, 4.5.
            item.position[0] = x + 9.0f;
            item.position[1] = y + 4.5f;
            item.extent[0] = 9.0f;
            item.extent[1] = 4.5f;
            // Colour is multiplied by alpha: 0.2, 0.4, 0.6 at alpha 0.5 is stored as 0.1, 0.2,
            // 0.3.
            for (int c = 0; c < 3; ++c)
                item.colour[c] = colour[c] * colour[3];
            item.colour[3] = colour[3];
            item.destinationBlend = 5;
        }
        for (const auto& text : texts.buffer) {
            buildingTexts.emplace_back(text);
            OverlayItem& item = building.emplace_back();
            item.kind = OverlayItemKind::AtlasText;
            item.text = buildingTexts.back().c_str();
            item.position[0] = 100.0f;
            item.position[1] = 200.0f;
            item.extent[0] = 20.0f;
            item.alignment = 9;
        }
        // After the swap, building holds the previous frame's records. Clearing them keeps the
        // capacity, so from the third frame on neither item vector has to grow.
        building.swap(drawing);
        buildingTexts.swap(drawingTexts);
        building.clear();
        buildingTexts.clear();
        benchmark::DoNotOptimize(drawing.data());
    }
}
BENCHMARK(BM_VectorOfRecords)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(argc, argv, [&](std::map<std::string, double>& t) {
        if (t.count("BM_OverlayAdders") && t.count("BM_VectorOfRecords"))
            std::printf("overlay adders / vector of records (10,000 rectangles, 1,000 texts a frame): %.2fx the time\n",
                t["BM_OverlayAdders"] / t["BM_VectorOfRecords"]);
    });
}
