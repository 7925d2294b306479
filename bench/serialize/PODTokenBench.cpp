// POD-token read throughput:
// - binary: 64 MiB of fixed 32-byte records read through a byte source, as one
//   array and in 4,096-record arrays, against memcpy of the same bytes;
// - text: a 16 MiB document of record arrays and strings, against RapidJSON
//   parsing the same values written as JSON (same run). The ratio compares the
//   time to read the same values, since the two texts differ a little in size.
// Prints the ratios after the table.

#include "quern/io/StringSink.h"
#include "quern/io/StringSource.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/TextPODToken.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "support/BenchmarkMain.h"

namespace {

using namespace quern;
using namespace quern::serialize;

// The members pack without padding: 8 bytes of id, 12 of position, 4 of flags and 8 of stamp, 32
// in all. The benchmarks rely on this when they treat an array of records as raw bytes.
struct Record {
    u64 id;
    f32 position[3];
    u32 flags;
    i64 stamp;
};
static_assert(sizeof(Record) == 32);
// One entry per member, in declaration order: element count, kind, bits per element. The sizes add
// up to 64 + 96 + 32 + 64 = 256 bits, the 32 bytes of `Record`. A change to the struct needs the
// same change here.
const PODComponent kRecordComponents[] = {
    {1, PODKind::Unsigned, 64}, {3, PODKind::Float, 32}, {1, PODKind::Unsigned, 32}, {1, PODKind::Signed, 64}};
// The 4 is the number of entries in `kRecordComponents` and has to follow it.
const PODTypeDescriptor kRecordDescriptor{4, kRecordComponents};

constexpr u64 kBinaryBytes = 64u << 20;
// 67,108,864 / 32 = 2,097,152 records with no remainder, so the record vector holds exactly
// `kBinaryBytes`.
constexpr u64 kBinaryRecords = kBinaryBytes / sizeof(Record);
// Divides the record count evenly into 512 slices. The slice loop depends on this, since it asks
// for a full slice on each step.
constexpr u64 kSliceRecords = 4096;

Record randomRecord(std::mt19937_64& random)
{
    std::uniform_real_distribution<f32> coordinate(-1000.0f, 1000.0f);
    // A braced list is evaluated left to right, so the draws come in a fixed order. Flags keep 16
    // random bits. The stamp is cast to signed before the subtraction, which gives values from
    // -1000000 to 999999.
    return Record{random(), {coordinate(random), coordinate(random), coordinate(random)},
                  static_cast<u32>(random() & 0xFFFF), static_cast<i64>(random() % 2000000) - 1000000};
}

// Built on the first call and then shared by the three binary benchmarks, so they work on the same
// bytes. They call it before their timed loop, which keeps the generation out of the figures.
const std::vector<Record>& binaryRecords()
{
    static const std::vector<Record> records = [] {
        // A fixed seed makes the data repeat from run to run.
        std::mt19937_64 random(7);
        std::vector<Record> r(kBinaryRecords);
        for (Record& record : r)
            record = randomRecord(random);
        return r;
    }();
    return records;
}

void BM_BinaryReadWholeArray(benchmark::State& state)
{
    const auto& records = binaryRecords();
    // Allocated and zero-filled before timing, so the loop does not pay for first touching the
    // memory.
    std::vector<Record> out(records.size());
    BinaryPODToken token;
    for (auto _ : state) {
        // A new source per iteration, so that reading starts at the first record again.
        StringSource source(records.data(), kBinaryBytes);
        token.readPOD(source, out.data(), out.size(), &kRecordDescriptor);
        // Together with the clobber below, this makes the compiler treat the output as read, so
        // the writes to it can't be removed.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBinaryBytes));
}
BENCHMARK(BM_BinaryReadWholeArray)->Unit(benchmark::kMillisecond);

void BM_BinaryReadSlices(benchmark::State& state)
{
    const auto& records = binaryRecords();
    std::vector<Record> out(records.size());
    BinaryPODToken token;
    for (auto _ : state) {
        StringSource source(records.data(), kBinaryBytes);
        // All 512 reads continue from one source, so this covers the same 64 MiB as the
        // whole-array benchmark and adds the cost of more `readPOD` calls.
        for (u64 first = 0; first < out.size(); first += kSliceRecords)
            token.readPOD(source, out.data() + first, kSliceRecords, &kRecordDescriptor);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBinaryBytes));
}
BENCHMARK(BM_BinaryReadSlices)->Unit(benchmark::kMillisecond);

// The baseline for both binary reads: same input, same output size, no token or source in between.
void BM_BinaryMemcpy(benchmark::State& state)
{
    const auto& records = binaryRecords();
    std::vector<Record> out(records.size());
    for (auto _ : state) {
        std::memcpy(out.data(), records.data(), kBinaryBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBinaryBytes));
}
BENCHMARK(BM_BinaryMemcpy)->Unit(benchmark::kMillisecond);

// The text document: blocks of {u32 count, count records, one string} inside
// one chunk, until about 16 MiB. The JSON twin holds the same values.
constexpr u64 kTextBytes = 16u << 20;
constexpr u32 kBlockRecords = 64;

struct TextDocument {
    std::string text;
    std::string json;
    u64 blocks = 0;
};

// Writes each block to the text token and to the JSON writer in the same pass, from the same
// records, so both documents hold equal values. It is built once, and the benchmarks fetch it
// before timing.
const TextDocument& textDocument()
{
    static const TextDocument document = [] {
        TextDocument d;
        std::mt19937_64 random(11);
        TextPODToken token;
        StringSink sink;
        rapidjson::StringBuffer jsonText;
        rapidjson::Writer<rapidjson::StringBuffer> json(jsonText);
        json.StartObject();
        json.Key("blocks");
        json.StartArray();
        // The returned start has to be handed to `endWriteChunk` once the blocks are written.
        const u32 start = token.beginWriteChunk(sink, 0);
        // The size is checked only between blocks, so the text ends a little above 16 MiB. The
        // JSON length has no limit of its own and follows from the number of blocks.
        while (sink.text.size() < kTextBytes) {
            Record records[kBlockRecords];
            for (Record& record : records)
                record = randomRecord(random);
            const std::string name = "block name " + std::to_string(d.blocks);
            token.writePOD(sink, &kBlockRecords, 1, &kU32Descriptor, "count");
            token.writePOD(sink, records, kBlockRecords, &kRecordDescriptor, "records");
            token.writeString(sink, name.c_str(), "name");
            json.StartObject();
            json.Key("count");
            json.Uint(kBlockRecords);
            json.Key("records");
            json.StartArray();
            // The records go into one flat array without an object per record: 6 numbers each, 384
            // per block.
            for (const Record& record : records) {
                json.Uint64(record.id);
                // The float is widened to double before it is printed, so its JSON digits are
                // those of the double: 0.1f would appear as 0.10000000149011612.
                for (f32 c : record.position)
                    json.Double(c);
                json.Uint(record.flags);
                json.Int64(record.stamp);
            }
            json.EndArray();
            json.Key("name");
            json.String(name.c_str());
            json.EndObject();
            ++d.blocks;
        }
        token.endWriteChunk(sink, start);
        json.EndArray();
        json.EndObject();
        // The text is taken only after the chunk has been ended, so it is a complete document.
        d.text = std::move(sink.text);
        d.json.assign(jsonText.GetString(), jsonText.GetSize());
        return d;
    }();
    return document;
}

// Reads back in the order `textDocument` wrote: chunk start, then count, records and name for each
// block, then chunk end. Reordering the writes means reordering these calls too.
void BM_TextTokenRead(benchmark::State& state)
{
    const TextDocument& document = textDocument();
    TextPODToken token;
    for (auto _ : state) {
        StringSource source(document.text.data(), document.text.size());
        u64 id = 0;
        const u32 start = token.beginReadChunk(source, &id);
        for (u64 block = 0; block < document.blocks; ++block) {
            u32 count = 0;
            // Sized for the count that the writer stores in every block. A larger written count
            // would need a larger array.
            Record records[kBlockRecords];
            // "block name " is 11 characters and a 64-bit number has at most 20 digits, so a name
            // with its terminator fits in 32 bytes.
            char name[64];
            token.readPOD(source, &count, 1, &kU32Descriptor);
            token.readPOD(source, records, count, &kRecordDescriptor);
            token.readString(source, name, sizeof name);
            benchmark::DoNotOptimize(records);
        }
        token.endReadChunk(source, start);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.text.size()));
}
BENCHMARK(BM_TextTokenRead)->Unit(benchmark::kMillisecond);

// The document is created and destroyed inside the loop body, so the time includes building and
// freeing RapidJSON's value tree.
void BM_TextRapidJsonParse(benchmark::State& state)
{
    const TextDocument& document = textDocument();
    for (auto _ : state) {
        rapidjson::Document parsed;
        parsed.Parse(document.json.data(), document.json.size());
        // The parse error is tested first, because "blocks" can only be looked up in a parsed
        // object. The size check then confirms that all blocks arrived.
        if (parsed.HasParseError() || parsed["blocks"].Size() != document.blocks)
            state.SkipWithError("RapidJSON could not parse the document");
        benchmark::DoNotOptimize(parsed);
    }
    // Counts the JSON's own bytes, so the bytes per second here and in the token benchmark refer
    // to texts of different length.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.json.size()));
}
BENCHMARK(BM_TextRapidJsonParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(
        argc, argv,
        [&](std::map<std::string, double>& t) { // milliseconds
            // 67,108,864 bytes in 10 ms give 6.71 GB/s, in decimal gigabytes.
            const auto gbPerSecond = [](double bytes, double ms) { return bytes / (ms * 1e-3) / 1e9; };
            // Either name can be absent when a command-line filter leaves a benchmark out, and a
            // ratio needs both times.
            if (t.count("BM_BinaryReadWholeArray") && t.count("BM_BinaryMemcpy")) {
                std::printf("Binary read, 64 MiB as one array: %.2f GB/s, %.2fx memcpy (%.2f GB/s)\n",
                    gbPerSecond(kBinaryBytes, t["BM_BinaryReadWholeArray"]),
                    t["BM_BinaryMemcpy"] / t["BM_BinaryReadWholeArray"],
                    gbPerSecond(kBinaryBytes, t["BM_BinaryMemcpy"]));
            }
            if (t.count("BM_BinaryReadSlices") && t.count("BM_BinaryMemcpy")) {
                std::printf("Binary read, 64 MiB in 4096-record arrays: %.2f GB/s, %.2fx memcpy\n",
                    gbPerSecond(kBinaryBytes, t["BM_BinaryReadSlices"]),
                    t["BM_BinaryMemcpy"] / t["BM_BinaryReadSlices"]);
            }
            if (t.count("BM_TextTokenRead") && t.count("BM_TextRapidJsonParse")) {
                const TextDocument& d = textDocument();
                // Rates are in decimal megabytes, sizes in MiB. The final ratio divides
                // RapidJSON's time by the token's, so a figure above 1 means the token read the
                // values faster.
                std::printf("Text read: %.0f MB/s (%.1f MiB); RapidJSON: %.0f MB/s (%.1f MiB of JSON); same values, "
                            "text token / RapidJSON: %.2fx\n",
                    gbPerSecond(static_cast<double>(d.text.size()), t["BM_TextTokenRead"]) * 1e3,
                    d.text.size() / 1048576.0,
                    gbPerSecond(static_cast<double>(d.json.size()), t["BM_TextRapidJsonParse"]) * 1e3,
                    d.json.size() / 1048576.0, t["BM_TextRapidJsonParse"] / t["BM_TextTokenRead"]);
            }
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false });
}
