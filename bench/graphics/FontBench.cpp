// Measuring text with the built-in bitmap font: 10,000 UTF-8 strings (mostly
// ASCII, some Latin-1 letters) per iteration, reported as ns per character.
// Two peers in the same run: the bare UTF-8 decode of the same strings (the
// floor any measurer pays) and a measurer over a flat advance table indexed by
// code point (what a single-size font could do instead of the size index).

#include "support/BenchmarkMain.h"

#include "quern/graphics/Font.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/strings/Utf8.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using quern::f32;
using quern::u32;
using quern::u8;

// Builds one reproducible corpus of UTF-8 strings and runs it through the font's own width
// measurement, a bare decoder and a flat-table measurer. All of them walk the same strings and
// report against the same character count, so their times divide directly. The corpus is made on
// first use and shared by the benchmarks and the final report.
constexpr u32 kStrings = 10000;

struct Corpus {
    std::vector<std::string> texts;
    // Code points, line feeds included, and not bytes: a Latin-1 letter counts once though it
    // takes two bytes.
    u32 characters = 0;
};

// The fixed seed makes the texts repeat from run to run with the same standard library. The static
// local is built once, by whichever caller comes first, and stays unchanged after that.
const Corpus& corpus()
{
    static const Corpus made = [] {
        Corpus c;
        std::mt19937 random(11);
        std::uniform_int_distribution<u32> length(4, 60);
        std::uniform_int_distribution<u32> ascii(32, 126);
        std::uniform_int_distribution<u32> latin(0xC0, 0xFF);
        std::uniform_int_distribution<u32> percent(0, 99);
        for (u32 i = 0; i < kStrings; ++i) {
            std::string text;
            const u32 n = length(random);
            for (u32 k = 0; k < n; ++k) {
                const u32 roll = percent(random);
                // Rolls 0-84 give printable ASCII (85%), 85-96 a Latin-1 letter (12%) and 97-99 a
                // line feed (3%).
                if (roll < 85) {
                    text.push_back(static_cast<char>(ascii(random)));
                } else if (roll < 97) {
                    const u32 c = latin(random);
                    // The two-byte UTF-8 form. For 0xE9 the lead is 0xC0 | 3 = 0xC3 and the trail
                    // 0x80 | 0x29 = 0xA9.
                    text.push_back(static_cast<char>(0xC0 | (c >> 6)));
                    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
                } else {
                    text.push_back('\n');
                }
            }
            c.characters += n;
            c.texts.push_back(std::move(text));
        }
        return c;
    }();
    return made;
}

void setCharacterRate(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * corpus().characters);
}

void measureCorpus(benchmark::State& state, f32 size)
{
    // The holder keeps the font alive for the reference below, so it has to outlive the loop.
    // Creating the font stays outside the measured time.
    quern::Ref holder(quern::graphics::createBuiltinFont(nullptr));
    const auto& font = *holder.get<quern::graphics::Font>();
    const Corpus& c = corpus();
    for (auto _ : state) {
        f32 total = 0;
        for (const std::string& text : c.texts)
            total += font.getTextWidth(text.c_str(), size, 1.0f, true);
        benchmark::DoNotOptimize(total);
    }
    setCharacterRate(state);
}

// At 16 pixels no record has the asked size, so every lookup weighs the code
// point's records for the nearest size.
void BM_FontTextWidth(benchmark::State& state) { measureCorpus(state, 16.0f); }
// At the font's own 22 pixels a lookup stops at the code point's record.
void BM_FontTextWidthOwnSize(benchmark::State& state) { measureCorpus(state, 22.0f); }

// Feeds the decoder byte by byte; a zero result means a code point is complete, and only then is
// it added. The sum may wrap, which is harmless for an unsigned value that only keeps the work
// from being optimised away.
void BM_Utf8DecodeOnly(benchmark::State& state)
{
    const Corpus& c = corpus();
    for (auto _ : state) {
        u32 sum = 0;
        for (const std::string& text : c.texts) {
            // State starts afresh for each string, so one text can't affect the decoding of the
            // next.
            u32 decoder = quern::strings::kUtf8Accept, codePoint = 0;
            for (const char* p = text.c_str(); *p; ++p)
                if (quern::strings::utf8DecodeStep(decoder, codePoint, static_cast<u8>(*p)) == 0)
                    sum += codePoint;
        }
        benchmark::DoNotOptimize(sum);
    }
    setCharacterRate(state);
}

void BM_FlatTableWidth(benchmark::State& state)
{
    // One slot for each code point up to 255, which covers all the corpus holds. The equal
    // advances don't matter for the timing, since each character still costs a table read.
    f32 advance[256];
    for (f32& a : advance)
        a = 12.0f;
    const Corpus& c = corpus();
    const f32 scale = 16.0f / 22.0f;
    for (auto _ : state) {
        f32 total = 0;
        for (const std::string& text : c.texts) {
            u32 decoder = quern::strings::kUtf8Accept, codePoint = 0;
            f32 cursor = 0, width = 0;
            for (const char* p = text.c_str(); *p; ++p) {
                if (quern::strings::utf8DecodeStep(decoder, codePoint, static_cast<u8>(*p)) != 0)
                    continue;
                // A line feed starts a new line at zero, while width keeps the widest line so far.
                if (codePoint == '\n') {
                    cursor = 0;
                    continue;
                }
                // Here end leaves out the spacing, and the 1.0 is added only to the cursor, so no
                // gap trails the last character. With a scaled advance of 12 * 16 / 22 = 8.73, two
                // letters end at 8.73 and then 9.73 + 8.73 = 18.45. Code points past the table
                // count as zero wide.
                const f32 end = cursor + (codePoint < 256 ? scale * advance[codePoint] : 0.0f);
                width = std::max(width, end);
                cursor = end + 1.0f;
            }
            total += width;
        }
        benchmark::DoNotOptimize(total);
    }
    setCharacterRate(state);
}

BENCHMARK(BM_FontTextWidth)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FontTextWidthOwnSize)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Utf8DecodeOnly)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FlatTableWidth)->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(argc, argv, [](std::map<std::string, double>& times) {
        // The best repetition of each, by the benchmark's name.
        std::map<std::string, double> t = quern::bench::byFunctionName(times);
        // Times are in ms per pass over the corpus, so 1e6 turns them into nanoseconds: 3 ms over
        // 320,000 characters is 9.38 ns each.
        const double characters = corpus().characters;
        for (const char* name :
            { "BM_FontTextWidth", "BM_FontTextWidthOwnSize", "BM_Utf8DecodeOnly", "BM_FlatTableWidth" })
            if (t.count(name))
                std::printf("%s: %.2f ns per character (%u strings, %.0f characters)\n", name,
                    t[name] * 1e6 / characters, kStrings, characters);
        // Both names are checked first because a command-line filter can leave a benchmark out,
        // and operator[] would then insert a zero time.
        if (t.count("BM_FontTextWidth") && t.count("BM_Utf8DecodeOnly"))
            std::printf(
                "Font width time / bare UTF-8 decode time: %.2fx\n", t["BM_FontTextWidth"] / t["BM_Utf8DecodeOnly"]);
        if (t.count("BM_FontTextWidth") && t.count("BM_FlatTableWidth"))
            std::printf("Font width time / flat advance-table width time: %.2fx\n",
                t["BM_FontTextWidth"] / t["BM_FlatTableWidth"]);
        if (t.count("BM_FontTextWidthOwnSize") && t.count("BM_FlatTableWidth"))
            std::printf("Font width time at the font's own size / flat advance-table width time: %.2fx\n",
                t["BM_FontTextWidthOwnSize"] / t["BM_FlatTableWidth"]);
    });
}
