// The loading screen's frame copy (one decoded 1280 x 720 frame into the
// three plane textures the screen makes for it) against memcpy of the same
// plane bytes, in the same run; libvpx's decode time per frame is printed
// beside them for scale.

#include "support/BenchmarkMain.h"

#include "support/MediaFiles.h"

#include "harmonize/systems/LoadingScreenSystem.h"

#include "quern/graphics/Display.h"
#include "quern/graphics/NullDisplay.h"
#include "quern/graphics/NullGraphicsBackEnd.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/PixelBufferFormat.h"
#include "quern/graphics/Texture.h"
#include "quern/libvpx/VP8Decoder.h"
#include "quern/memory/DefaultAllocator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quern::u32;
using quern::u64;
using quern::u8;
namespace media = quern::testing::media;

// Copies the planes of one decoded frame over and over, copies plain buffers of the same size as
// the peer, and times the decoder over the whole clip. The clip's bytes are made once and shared,
// while each benchmark that needs a decoder opens its own. The setup step in main installs the
// null display and makes the clip, the benchmarks follow, and the last step turns their times into
// the printed figures.
constexpr u32 kWidth = 1280, kHeight = 720, kFrames = 24;

const media::Bytes& clip()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls do no file work.
    static const media::Bytes bytes
        = media::benchmarkClip(media::benchmarkFolder(), "pan-1280x720.ivf", kWidth, kHeight, kFrames);
    return bytes;
}

std::unique_ptr<quern::libvpx::VP8Decoder> openClip()
{
    const media::Bytes& file = clip();
    auto decoder = std::make_unique<quern::libvpx::VP8Decoder>();
    // The stringbuf holds its own copy of the bytes, so each decoder starts at the first frame and
    // reads on without moving another's position.
    decoder->open(std::make_unique<std::stringbuf>(std::string(file.begin(), file.end()), std::ios::in));
    return decoder;
}

// The screen's own texture set for the clip's frames.
harmonize::VideoFrameTextures frameTextures(const quern::libvpx::VP8Decoder& decoder)
{
    quern::graphics::PixelBufferFormat format;
    decoder.getPixelBufferFormat(format);
    harmonize::VideoFrameTextures set;
    set.create(format, quern::graphics::NullGraphicsBackEnd::instance());
    return set;
}

void BM_LoadingScreenFrameCopy(benchmark::State& state)
{
    auto decoder = openClip();
    // Decoded once, ahead of the loop: the copy needs a frame to read, and reusing that frame
    // keeps decoding out of the measured time.
    decoder->decodeNextFrame();
    const harmonize::VideoFrameTextures set = frameTextures(*decoder);
    quern::graphics::PixelBuffer& y = *set.plane(0)->pixelBuffer();
    quern::graphics::PixelBuffer& u = *set.plane(1)->pixelBuffer();
    quern::graphics::PixelBuffer& v = *set.plane(2)->pixelBuffer();
    for (auto _ : state) {
        decoder->copyFramePlanes(y, u, v);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LoadingScreenFrameCopy)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The same bytes as whole planes: the decoder's rows are padded, so this is
// the floor no row-by-row copy can beat.
void BM_MemcpyPlanes(benchmark::State& state)
{
    // Luma is 1280 x 720 = 921,600 bytes and each chroma plane, halved both ways, is 640 x 360 =
    // 230,400, so one pass moves 1,382,400 bytes.
    const u64 luma = u64 { kWidth } * kHeight, chroma = u64 { kWidth / 2 } * (kHeight / 2);
    const std::vector<u8> source(luma + 2 * chroma, 0x80);
    std::vector<u8> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), luma);
        std::memcpy(target.data() + luma, source.data() + luma, chroma);
        std::memcpy(target.data() + luma + chroma, source.data() + luma + chroma, chroma);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyPlanes)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_Libvpx_DecodeFrame(benchmark::State& state)
{
    auto decoder = openClip();
    for (auto _ : state) {
        // When the frames run out, the rewind happens off the clock and the first frame is decoded
        // on it, so a pass that wraps round still pays for a decoded frame.
        if (!decoder->decodeNextFrame()) {
            state.PauseTiming();
            decoder->rewind();
            state.ResumeTiming();
            decoder->decodeNextFrame();
        }
    }
}
BENCHMARK(BM_Libvpx_DecodeFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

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
            // MinTime adds a suffix to the reported benchmark names, so the times are looked up by
            // bare function name.
            std::map<std::string, double> t = quern::bench::byFunctionName(reporter.seconds); // microseconds
            // A filtered run lacks some times, and indexing the map unchecked would insert 0 and
            // divide by it.
            if (t.count("BM_LoadingScreenFrameCopy") && t.count("BM_MemcpyPlanes"))
                std::printf("1280x720 frame copy / memcpy of the plane bytes: %.2fx (%.0f us / %.0f us)\n",
                    t["BM_LoadingScreenFrameCopy"] / t["BM_MemcpyPlanes"], t["BM_LoadingScreenFrameCopy"],
                    t["BM_MemcpyPlanes"]);
            if (t.count("BM_Libvpx_DecodeFrame"))
                std::printf("libvpx decode per 1280x720 frame: %.0f us\n", t["BM_Libvpx_DecodeFrame"]);
            quern::graphics::Display::set(nullptr);
        });
}
