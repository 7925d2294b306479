// The sound system's frame against OpenAL itself, in the same run, on an
// OpenAL Soft loopback device with 64 playing voices:
// - SoundSystem::update (64 instance gains, then the mixer pass: every voice's
//   looping, auxiliary value and gain, and the device's service of its
//   channels), against
// - the same 64 gain writes and the same per-source service (the state query
//   the back end makes) written directly against OpenAL on the same sources.

#include "support/BenchmarkMain.h"

#include "LevelListWriter.h"
#include "SoundLibraryWriter.h"
#include "harmonize/Scenario.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/systems/SoundMixer.h"
#include "harmonize/systems/SoundSystem.h"
#include "modules/quern/openal/Loopback.h"
#include "quern/assets/DefaultResourceCache.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/openal/OpenALOutputChannel.h"
#include "runtime/quern/graphics/MemoryDepot.h"
#include "support/MemorySampleStream.h"

#include <AL/al.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace harmonize;
using quern::f32;
using quern::u32;
using quern::u64;

namespace {

constexpr u32 kVoices = 64;

// Creation callback for the cache's acquireOrCreate: it builds the stream in place in the block it
// is handed, so that block must hold a whole MemorySampleStream, the size passed along with the
// callback. The second argument is unused.
void constructTone(void* memory, void*)
{
    // 44,100 frames at 44,100 Hz are one second, in which a 440 Hz sine makes 440 whole periods,
    // so the loop's end meets its start without a jump.
    const u64 frames = 44100;
    new (memory) quern::testing::MemorySampleStream(
        quern::testing::pcmFormat(1, 44100, 16), quern::testing::sineBytes16(1, 44100, 440.0, frames, 0.5));
}

// A level world whose sound system plays 64 voices of a looping tone.
struct SoundFrame {
    SoundFrame()
    {
        Settings::Audio.volumePower = 1.6f;
        // The depot's entry is a single byte and serves for its key. The samples come from
        // constructTone, stored under that key in the same cache the sound system is given.
        const u64 tone = depot.add("tone", { 1 });
        bool created = false;
        toneHandle = cache.acquireOrCreate(quern::assets::resourceKey(tone, quern::assets::ResourceType::AudioStream),
            quern::assets::ResourceType::AudioStream, sizeof(quern::testing::MemorySampleStream), 16, created,
            &constructTone);
        // One looping sound with a single component, so 64 plays of "hum" ask for 64 voices.
        std::vector<quern::u8> blob;
        std::string error;
        quern::assetbuild::buildSoundLibraryBlob("sound hum loop\ncomponent tone gain 0.8\n", { { "tone", tone } },
            blob, error);
        const u64 library = depot.add("sounds", quern::assetbuild::wrapSoundLibraryChunk(blob));
        sound = new SoundSystem(nullptr, &audio.device, &depot, &cache);
        scene.addSystem(sound);
        scene.world().attachSystems(nullptr);
        scene.start();
        sound->loadSoundLibrary(library, depot);
        for (u32 i = 0; i < kVoices; ++i)
            sound->playSound(soundNameKey("hum"));
        // The sounds are requested above; one tick and one update are then run by hand before the
        // voices' channels are read below.
        scene.world().currentTime = 1'000'000;
        sound->fixedTick(nullptr, scene.world());
        sound->update(nullptr, scene.world());
        for (u32 i = 0; i < kVoices; ++i) {
            // The cast relies on the loopback device handing out OpenAL channels. A voice without
            // a channel is left out, so a short list shows that not every voice plays.
            auto* channel = static_cast<quern::openal::OpenALOutputChannel*>(sound->mixer().voiceChannel(i));
            if (channel)
                sources.push_back(channel->source());
        }
    }
    ~SoundFrame()
    {
        // The world is cleared while the cache, depot and device still stand, and the tone's own
        // reference is given back only after that.
        scene.world().clear();
        cache.release(toneHandle);
    }

    // The device, depot and cache are declared before the scene, so they are destroyed after it;
    // the sound system holds pointers to all three.
    quern::openal::testing::LoopbackAudio audio;
    quern::graphics::testing::MemoryDepot depot;
    quern::assets::DefaultResourceCache cache;
    harmonize::testing::Scenario scene;
    SoundSystem* sound = nullptr;
    u32 toneHandle = 0;
    std::vector<ALuint> sources;
};

SoundFrame& frame()
{
    // Built on the first call, ahead of the timed loop, and shared by both benchmarks so that they
    // work on the same sources. It is destroyed after main returns.
    static SoundFrame f;
    return f;
}

void BM_SoundUpdateAndMixerPass(benchmark::State& state)
{
    SoundFrame& f = frame();
    // With fewer sources the two sides would do unequal work and the item count would be wrong;
    // after SkipWithError the loop below runs no iteration.
    if (f.sources.size() != kVoices)
        state.SkipWithError("not every voice plays");
    for (auto _ : state)
        f.sound->update(nullptr, f.scene.world());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kVoices));
}
BENCHMARK(BM_SoundUpdateAndMixerPass)->Unit(benchmark::kMicrosecond);

void BM_DirectOpenALGainsAndService(benchmark::State& state)
{
    SoundFrame& f = frame();
    // The gain alternates between 0.7 and 0.6, so from the second pass on no write repeats the
    // value a source already has. The exact comparison below works because gain is only ever set
    // from these literals.
    f32 gain = 0.7f;
    for (auto _ : state) {
        for (ALuint source : f.sources)
            alSourcef(source, AL_GAIN, gain);
        for (ALuint source : f.sources) {
            ALint playing = 0;
            alGetSourcei(source, AL_SOURCE_STATE, &playing);
            benchmark::DoNotOptimize(playing);
        }
        gain = gain == 0.7f ? 0.6f : 0.7f;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kVoices));
}
BENCHMARK(BM_DirectOpenALGainsAndService)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return quern::bench::runBenchmarks(
        argc, argv,
        [&](std::map<std::string, double>& t) {
            // Both names are looked up first, as a filtered run may lack one and operator[] would
            // then insert a zero time.
            if (t.count("BM_SoundUpdateAndMixerPass") && t.count("BM_DirectOpenALGainsAndService"))
                std::printf("sound update + mixer pass / direct OpenAL gains and service (64 voices, loopback): %.2fx "
                            "the time\n",
                    t["BM_SoundUpdateAndMixerPass"] / t["BM_DirectOpenALGainsAndService"]);
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false });
}
