// Frames per second of the video decoder (decodeNextFrame and the plane copy
// the loading screen makes of every frame) against a plain libvpx loop that
// decodes and takes each frame, over the same 300-frame 640 x 360 clip in memory.

#include "support/BenchmarkMain.h"

#include "support/MediaFiles.h"

#include "quern/LittleEndian.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/NullDisplay.h"
#include "quern/graphics/NullPixelBuffer.h"
#include "quern/libvpx/IVFFile.h"
#include "quern/libvpx/VP8Decoder.h"
#include "quern/memory/DefaultAllocator.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using quern::u32;
using quern::u64;
using quern::u8;
namespace media = quern::testing::media;

// Decodes one clip through VP8Decoder, copying planes out, and through bare libvpx calls, then
// compares frame rates. clip() supplies the same bytes to both, loaded in main's setup step. Both
// start a new decoder for each pass, so its setup is timed too, and both check that kFrames frames
// came out, since the rates are worked out from that constant. The null display is set before the
// benchmarks make their pixel buffers and cleared at the end of the report.
constexpr u32 kWidth = 640, kHeight = 360, kFrames = 300;

const media::Bytes& clip()
{
    static const media::Bytes bytes
        = media::benchmarkClip(media::benchmarkFolder(), "pan-640x360.ivf", kWidth, kHeight, kFrames);
    return bytes;
}

quern::Ref planeImage(u32 width, u32 height)
{
    auto* image = new quern::graphics::NullPixelBuffer;
    // Held before create() runs, so the buffer has an owner from the start and the returned
    // reference keeps it alive.
    quern::Ref held(image);
    image->create(
        quern::graphics::PixelBufferFormat::create2D(width, height, quern::graphics::PixelFormat::L8, 0, 0, 0), 0);
    return held;
}

void BM_VP8Decoder(benchmark::State& state)
{
    const media::Bytes& file = clip();
    // The two colour planes have half the width and height of the brightness plane, 320 x 180
    // against 640 x 360. They are made once, outside the timed loop, and overwritten by each
    // frame.
    quern::Ref y = planeImage(kWidth, kHeight), u = planeImage(kWidth / 2, kHeight / 2),
               v = planeImage(kWidth / 2, kHeight / 2);
    for (auto _ : state) {
        quern::libvpx::VP8Decoder decoder;
        decoder.open(std::make_unique<std::stringbuf>(std::string(file.begin(), file.end()), std::ios::in));
        while (decoder.decodeNextFrame())
            decoder.copyFramePlanes(*y.get<quern::graphics::PixelBuffer>(), *u.get<quern::graphics::PixelBuffer>(),
                *v.get<quern::graphics::PixelBuffer>());
        if (decoder.framesDecoded() != static_cast<int>(kFrames))
            state.SkipWithError("the decoder lost frames");
    }
    // The library multiplies this by the iterations and divides by the time, so passes of 0.15 s
    // show as 300 / 0.15 = 2,000 fps.
    state.counters["fps"]
        = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VP8Decoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PlainLibvpx(benchmark::State& state)
{
    const media::Bytes& file = clip();
    for (auto _ : state) {
        vpx_codec_ctx_t codec {};
        vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), nullptr, 0);
        u32 shown = 0;
        // Walks the IVF layout: the file header is skipped, then frame headers and their data
        // alternate. The loop ends when no whole frame header is left.
        for (u64 at = quern::libvpx::kIVFHeaderBytes; at + quern::libvpx::kIVFFrameHeaderBytes <= file.size();) {
            // A frame header opens with the data's length. With IVF's 32-byte file header and
            // 12-byte frame headers, a first frame of 1,000 bytes has its data at 44 and the next
            // header at 1,044.
            const u32 size = quern::readLittleEndian32(file.data() + at);
            at += quern::libvpx::kIVFFrameHeaderBytes;
            vpx_codec_decode(&codec, file.data() + at, size, nullptr, 0);
            at += size;
            // A null iterator starts a new walk over the frames this decode call produced;
            // vpx_codec_get_frame returns null when there are no more.
            vpx_codec_iter_t iterator = nullptr;
            while (vpx_image_t* image = vpx_codec_get_frame(&codec, &iterator)) {
                benchmark::DoNotOptimize(image);
                ++shown;
            }
        }
        // Frees the codec's memory, which would otherwise pile up with each pass.
        vpx_codec_destroy(&codec);
        if (shown != kFrames)
            state.SkipWithError("libvpx lost frames");
    }
    state.counters["fps"]
        = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainLibvpx)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarksWith(
        argc, argv,
        [] {
            quern::graphics::Display::set(new quern::graphics::NullDisplay());
            clip(); // made before any timing
            return true;
        },
        [](quern::bench::RatioReporter& reporter) {
            // Milliseconds per clip, keyed by the name without its run options.
            std::map<std::string, double> t = quern::bench::byFunctionName(reporter.seconds);
            for (const char* name : { "BM_VP8Decoder", "BM_PlainLibvpx" })
                if (t.count(name))
                    std::printf("%s: %.0f frames/s\n", name, kFrames / (t[name] / 1000.0));
            // Times divide the other way round from rates: 120 ms for libvpx and 150 ms for the
            // decoder give 0.80x.
            if (t.count("BM_VP8Decoder") && t.count("BM_PlainLibvpx"))
                std::printf("VP8Decoder / plain libvpx frame rate: %.2fx\n", t["BM_PlainLibvpx"] / t["BM_VP8Decoder"]);
            quern::graphics::Display::set(nullptr);
        });
}
