// Parsing 10,000 vertex-format strings of one to eight attributes: the engine's
// parser against the same parse written the obvious way with standard string
// streams (a stream of tokens, a stream per attribute, a layout pass after
// every attribute). Prints microseconds per string and the ratio.

#include "support/BenchmarkMain.h"

#include "quern/graphics/VertexFormat.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/strings/PackedName.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quern::u32;
using quern::u64;
using quern::graphics::VertexAttribute;
using quern::graphics::VertexFormat;

// Number of strings in one benchmark iteration. main divides by it to get the time per string, so
// both benchmarks have to walk the whole list.
constexpr int kStrings = 10000;

// The fixed seed makes repeated runs of one build time the same strings. Each string has at least
// one attribute and no leading or trailing blank, which streamFormat depends on.
std::vector<std::string> makeFormats()
{
    static const char* const kTypes[] = { "f", "d", "b", "s", "i", "ub", "us", "ui" };
    static const char* const kNames[] = { "weights", "bones", "tangent", "binormal", "Extra", "size" };
    std::mt19937 random(12);
    std::vector<std::string> formats;
    formats.reserve(kStrings);
    for (int i = 0; i < kStrings; ++i) {
        std::string text;
        const int attributes = 1 + static_cast<int>(random() % 8);
        for (int a = 0; a < attributes; ++a) {
            // About one separator in five is two blanks, so a parser has to skip runs of blanks
            // rather than split at single ones.
            if (a != 0)
                text += random() % 5 == 0 ? "  " : " ";
            // Kinds are drawn independently, so one string can name the same attribute twice.
            switch (random() % 5) {
            case 0:
                text += "position";
                break;
            case 1:
                text += "normal";
                break;
            case 2:
                text += "color";
                break;
            case 3:
                text += "texcoord" + std::to_string(random() % 8) + "(2f)";
                break;
            default:
                // Writes a name, a count of 1 to 4 and a type, for example "bones(4ub)".
                text += std::string(kNames[random() % 6]) + "(" + std::to_string(1 + random() % 4)
                    + kTypes[random() % 8] + ")";
                break;
            }
        }
        formats.push_back(text);
    }
    return formats;
}

const std::vector<std::string>& formats()
{
    // Built on the first call and shared afterwards. The benchmarks fetch it before their timed
    // loops, so generating the strings is not counted.
    static const std::vector<std::string> all = makeFormats();
    return all;
}

// The peer: the same grammar through standard streams, valid input only.
VertexAttribute streamAttribute(const std::string& token)
{
    const std::size_t open = token.find('(');
    if (open == std::string::npos) {
        // makeFormats writes only three words without brackets, so whatever is neither position
        // nor normal is taken as color without a check.
        const u64 id = quern::packName(token.c_str());
        return id == VertexAttribute::kPositionID ? VertexAttribute::position()
            : id == VertexAttribute::kNormalID    ? VertexAttribute::normal()
                                                  : VertexAttribute::color();
    }
    const std::size_t close = token.rfind(')');
    // For "texcoord3(2f)" open is 9 and close is 12, so the two characters "2f" are read. The
    // number ends at the letter, which gives count 2 and word "f".
    std::istringstream inner(token.substr(open + 1, close - open - 1));
    unsigned count = 0;
    std::string word;
    inner >> count >> word;
    VertexAttribute attribute;
    attribute.id = quern::packName(token.substr(0, open).c_str());
    attribute.count = static_cast<quern::u8>(count);
    // The index is taken from the packed name, so id has to be set first.
    attribute.semanticIndex = static_cast<quern::u8>(VertexAttribute::indexOfID(attribute.id));
    attribute.type = VertexAttribute::typeFromName(word);
    return attribute;
}

VertexFormat streamFormat(const std::string& text)
{
    VertexFormat format;
    std::istringstream in(text);
    // eof turns true once a token has been read up to the end of the text. A trailing blank or an
    // empty text would cause a round with an empty token, which would still be added as an
    // attribute.
    while (!in.eof()) {
        std::string token;
        in >> token;
        format.addAttribute(streamAttribute(token));
    }
    return format;
}

void BM_VertexFormatFromString(benchmark::State& state)
{
    const std::vector<std::string>& all = formats();
    for (auto _ : state)
        for (const std::string& text : all) {
            VertexFormat format = quern::graphics::vertexFormatFromString(text);
            // Passing the hash on keeps the compiler from dropping a parse whose result is
            // otherwise unused.
            benchmark::DoNotOptimize(format.hash);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}
// main relies on this unit: it multiplies the recorded time by 1e3 to get microseconds.
BENCHMARK(BM_VertexFormatFromString)->Unit(benchmark::kMillisecond);

void BM_StreamParsePeer(benchmark::State& state)
{
    const std::vector<std::string>& all = formats();
    for (auto _ : state)
        for (const std::string& text : all) {
            VertexFormat format = streamFormat(text);
            benchmark::DoNotOptimize(format.hash);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_StreamParsePeer)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarksWith(
        argc, argv,
        [] {
            // Both parsers must agree on every string before their times mean anything.
            for (const std::string& text : formats())
                if (quern::graphics::vertexFormatFromString(text).hash != streamFormat(text).hash) {
                    std::printf("Parsers disagree on \"%s\"\n", text.c_str());
                    return false;
                }
            return true;
        },
        [](quern::bench::RatioReporter& reporter) {
            auto& t = reporter.seconds; // milliseconds per pass over every string
            // A pass of 5 ms gives 5 * 1000 / 10000 = 0.5 us per string. The count checks let a
            // run filtered to one benchmark still print its own line.
            if (t.count("BM_VertexFormatFromString"))
                std::printf(
                    "vertexFormatFromString: %.3f us per string\n", t["BM_VertexFormatFromString"] * 1e3 / kStrings);
            if (t.count("BM_StreamParsePeer"))
                std::printf("Stream-based peer: %.3f us per string\n", t["BM_StreamParsePeer"] * 1e3 / kStrings);
            // A ratio below 1 means the engine's parser is the faster one.
            if (t.count("BM_VertexFormatFromString") && t.count("BM_StreamParsePeer"))
                std::printf("vertexFormatFromString time / stream-based peer time: %.2fx\n",
                    t["BM_VertexFormatFromString"] / t["BM_StreamParsePeer"]);
        });
}
