// The player's feet heard through OpenAL Soft's wave writer: a level plays
// its replay in step with the device's own sample clock, with the game's sound
// system on a real device, the music silenced, while OpenAL writes what it
// mixes into a wave file. Ticks are paced and timed by the samples the device
// has mixed (OpenAL Soft's device clock), the same timeline the file is
// written on: a writer thread starved by a busy machine holds back both
// alike, where the wall clock would run ahead of the file. The
// footfalls (a hiss above 2 kHz), the jump (a rising tone around 400 to
// 760 Hz) and the landing (a thump below 100 Hz, the landing's dust puff)
// must sound when the replay walks, jumps and lands, and not while the player
// stands. The moves level and the playground, the campaign's first course,
// each by the start of its own replay.

#include "DemoLevelTest.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/extensions/AnimationHandlerExt.h"
#include "quern/audio/AudioDevice.h"
#include "quern/openal/OpenALBackEnd.h"

#include <AL/alc.h>
#include <AL/alext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

constexpr u32 kRate = 44100;
// How far behind its time a tick may run before the ticks after it are moved
// along: two of the mixer's periods.
constexpr f64 kMixerPeriodsLate = 50.0;
// How long after its last landing a replay that stands may still sound a foot:
// 600 ms of the game's time.
constexpr size_t kStillAfterLandingTicks = 60;

struct SoundCase {
    const char* level;
    i32 ticks; // of the replay's start, played
    bool standsAtTheEnd; // the replay stands still from its last landing on
};

void PrintTo(const SoundCase& c, std::ostream* out) { *out << c.level; }

const SoundCase kCases[] = {
    // The landing at 13, the walk from 20, the jump at 160, the landing at
    // 234, standing after.
    { "moves", 330, true },
    // The landing at 10, the walk from 20 through a shard (its puff thuds
    // too), the jump at 195, the landing on the wobbling slab at about 262,
    // walking on.
    { "playground", 300, false },
};

class PlayerSoundTest : public testing::DemoLevelTest, public ::testing::WithParamInterface<SoundCase> {
protected:
    PlayerSoundTest() : DemoLevelTest(GetParam().level, testing::kDemoSoundWords) {}
};

// The current OpenAL device's sample clock: the time of the samples it has
// mixed since it opened. The wave writer writes every sample it mixes, so
// this is also the time into the file.
class DeviceClock {
public:
    DeviceClock()
        : m_device(alcGetContextsDevice(alcGetCurrentContext()))
    {
        if (m_device && alcIsExtensionPresent(m_device, "ALC_SOFT_device_clock"))
            m_read = reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(m_device, "alcGetInteger64vSOFT"));
    }
    bool valid() const { return m_read != nullptr; }
    f64 ms() const
    {
        ALCint64SOFT ns = 0;
        m_read(m_device, ALC_DEVICE_CLOCK_SOFT, 1, &ns);
        return static_cast<f64>(ns) / 1e6;
    }
    // Waits, without a deadline of its own, until the device has mixed up to
    // `ms`: the writer makes progress however slowly the machine lets it,
    // and CTest's limit stands against a hang.
    void waitUntil(f64 ms) const
    {
        while (this->ms() < ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    ALCdevice* m_device = nullptr;
    LPALCGETINTEGER64VSOFT m_read = nullptr;
};

// One tick of the run: when it ran (ms of the device's clock, read before the
// tick, so its sounds can only follow), when it ended, and the player's
// animation kind after it.
struct TickRecord {
    i32 tick = 0;
    f64 ms = 0.0;
    f64 endMs = 0.0;
    i32 kind = 0;
};

std::vector<f32> readMonoWave(const fs::path& path, u32& rate)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto read32 = [&](size_t at) {
        return static_cast<u32>(static_cast<u8>(bytes[at]) | static_cast<u8>(bytes[at + 1]) << 8
            | static_cast<u8>(bytes[at + 2]) << 16 | static_cast<u32>(static_cast<u8>(bytes[at + 3])) << 24);
    };
    std::vector<f32> samples;
    u32 channels = 0;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0)
        return samples;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const u32 size = read32(at + 4);
        if (id == "fmt ") {
            channels = read32(at + 10) & 0xffff;
            rate = read32(at + 12);
        } else if (id == "data" && channels) {
            // The writer may not have patched the size of an open-ended file.
            const size_t end = std::min<size_t>(bytes.size(), size ? at + 8 + size : bytes.size());
            for (size_t p = at + 8; p + 2 * channels <= end; p += 2 * channels) {
                f32 sum = 0.0f;
                for (u32 c = 0; c < channels; ++c)
                    sum += static_cast<f32>(static_cast<std::int16_t>(static_cast<u8>(bytes[p + 2 * c])
                               | static_cast<u8>(bytes[p + 2 * c + 1]) << 8))
                        / 32768.0f;
                samples.push_back(sum / static_cast<f32>(channels));
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The power of one frequency over a window (Goertzel).
f64 power(const std::vector<f32>& s, size_t from, size_t count, f64 hz, u32 rate)
{
    const f64 w = 2.0 * 3.14159265358979 * hz / rate;
    const f64 c = 2.0 * std::cos(w);
    f64 a = 0.0, b = 0.0;
    for (size_t i = from; i < from + count && i < s.size(); ++i) {
        const f64 n = s[i] + c * a - b;
        b = a;
        a = n;
    }
    return a * a + b * b - c * a * b;
}

struct Band {
    const char* name;
    std::vector<f64> hz;
};

// Per 10 ms hop, the band's power over a 20 ms window.
std::vector<f64> bandTrack(const std::vector<f32>& s, const Band& band, u32 rate)
{
    const size_t hop = rate / 100, window = rate / 50;
    std::vector<f64> track;
    for (size_t from = 0; from + window <= s.size(); from += hop) {
        f64 sum = 0.0;
        for (f64 hz : band.hz)
            sum += power(s, from, window, hz, rate);
        track.push_back(sum);
    }
    return track;
}

// Times (ms) where the band's power rises past a fifth of its loudest; a
// rise within 150 ms of the one before belongs to the same sound.
std::vector<f64> onsets(const std::vector<f64>& track)
{
    const f64 loudest = *std::max_element(track.begin(), track.end());
    std::vector<f64> found;
    bool above = false;
    for (size_t i = 0; i < track.size(); ++i) {
        const bool now = track[i] > loudest * 0.2;
        const f64 t = static_cast<f64>(i) * 10.0;
        if (now && !above && (found.empty() || t - found.back() > 150.0))
            found.push_back(t);
        above = now;
    }
    return found;
}

// How many onsets lie within [from, to) ms.
i32 countIn(const std::vector<f64>& times, f64 from, f64 to)
{
    return static_cast<i32>(std::count_if(times.begin(), times.end(), [&](f64 t) { return t >= from && t < to; }));
}

TEST_P(PlayerSoundTest, StepsJumpsAndLandingsSoundWhenTheReplayWalksJumpsAndLands)
{
    const SoundCase& c = GetParam();
    const fs::path folder = testing::caseFolder(std::string("player-sound-") + c.level);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path conf = folder / "alsoft.conf";
    const fs::path wave = folder / (std::string(c.level) + ".wav");
    const fs::path timeline = folder / "ticks.txt";
    std::ofstream(conf) << "[general]\nchannels = stereo\nsample-type = int16\nfrequency = " << kRate
                        << "\n[wave]\nfile = " << wave.string() << "\n";

    // OpenAL reads its driver list once per process: the run has one of its own.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "wave", 1);
            setenv("ALSOFT_CONF", conf.c_str(), 1);
            quern::openal::registerBackEnds();
            quern::audio::AudioDevice::registerNullBackEnd();
            quern::audio::AudioDevice& device = quern::audio::AudioDevice::instance();
            device.open();
            const DeviceClock clock;
            if (!clock.valid()) {
                std::fputs("OpenAL Soft has no device clock\n", stderr);
                std::exit(1);
            }
            Settings::Audio.musicVolume = 0.0f;
            const std::string replay = replayName(); // the setting keeps the pointer
            Settings::Replay.file = replay.c_str();
            AppServices services;
            services.audioDevice = &device;
            {
                App app(&content.database, content.depot.get(), services);
                app.init();
                testing::runUntilLevelLoads(app, time, kTickCounter, false);
                const EntityHandle player = testing::entityNamed(levelWorld(app), "player");
                std::ofstream out(timeline);
                // A tick every 10 ms of the device's clock. One held back (the
                // machine busy elsewhere) moves the ticks after it along rather
                // than hurrying them to catch up, which would pile their sounds
                // into one mixer period.
                f64 start = clock.ms();
                for (i32 tick = 0; tick < c.ticks; ++tick) {
                    clock.waitUntil(start + 10.0 * tick);
                    const f64 at = clock.ms();
                    if (at > start + 10.0 * tick + kMixerPeriodsLate)
                        start = at - 10.0 * tick;
                    step(app);
                    const auto& state = *static_cast<const PlayerState*>(
                        levelWorld(app).getComponent(player.index(), PlayerState::kType));
                    out << tick << " " << at << " " << clock.ms() << " " << state.currentKind << "\n";
                }
                // The last sounds reach the file.
                clock.waitUntil(clock.ms() + 300.0);
                app.shutdown();
            }
            device.close();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_FALSE(HasFailure()) << "the run did not play through";

    std::vector<TickRecord> ticks;
    {
        std::ifstream in(timeline);
        for (TickRecord r; in >> r.tick >> r.ms >> r.endMs >> r.kind;)
            ticks.push_back(r);
    }
    ASSERT_EQ(ticks.size(), static_cast<size_t>(c.ticks));
    u32 rate = 0;
    const std::vector<f32> samples = readMonoWave(wave, rate);
    ASSERT_EQ(rate, kRate);
    ASSERT_GT(samples.size(), static_cast<size_t>(rate) * 3);

    // When the replay starts walking, jumps and lands, by the animation kinds.
    // A move's sound is played by the tick that makes it or the one after
    // (the game hears of it a frame late), so it reaches the file by the end
    // of that next tick: on a slow machine a tick lasts far longer than the
    // mixer takes.
    std::vector<f64> walks, jumps, lands, jumpsHeardBy, landsHeardBy;
    std::vector<i32> walkTicks, jumpTicks;
    size_t lastLanding = 0;
    for (size_t i = 1; i < ticks.size(); ++i) {
        if (ticks[i].kind == ticks[i - 1].kind)
            continue;
        if (ticks[i].kind == kAnimationWalk) {
            walks.push_back(ticks[i].ms);
            walkTicks.push_back(ticks[i].tick);
        }
        const f64 heardBy = ticks[std::min(i + 1, ticks.size() - 1)].endMs;
        if (ticks[i].kind == kAnimationJump) {
            jumps.push_back(ticks[i].ms);
            jumpsHeardBy.push_back(heardBy);
            jumpTicks.push_back(ticks[i].tick);
        }
        const auto inAir = [](i32 kind) { return kind == kAnimationFall || kind == kAnimationJump; };
        if (inAir(ticks[i - 1].kind) && !inAir(ticks[i].kind)) {
            lands.push_back(ticks[i].ms);
            landsHeardBy.push_back(heardBy);
            lastLanding = i;
        }
    }
    ASSERT_FALSE(walks.empty());
    ASSERT_EQ(jumps.size(), 1u);
    ASSERT_EQ(lands.size(), 2u);

    const std::vector<f64> steps = onsets(bandTrack(samples, { "step", { 3000, 4500, 6000, 8000 } }, rate));
    const std::vector<f64> jumped = onsets(bandTrack(samples, { "jump", { 450, 550, 650, 750 } }, rate));
    const std::vector<f64> landed = onsets(bandTrack(samples, { "land", { 60, 75, 90 } }, rate));
    std::ostringstream heard;
    heard << "steps";
    for (f64 t : steps)
        heard << " " << t;
    heard << "\njumps";
    for (f64 t : jumped)
        heard << " " << t;
    heard << "\nlandings";
    for (f64 t : landed)
        heard << " " << t;
    std::ofstream(folder / "heard.txt") << heard.str() << "\n";
    SCOPED_TRACE(heard.str());

    // What the game mixes reaches the file within a few mixer periods.
    constexpr f64 kEarly = 20.0, kLate = 250.0;
    EXPECT_EQ(countIn(jumped, jumps[0] - kEarly, jumpsHeardBy[0] + kLate), 1) << "the jump at " << jumps[0] << " ms";
    for (size_t i = 0; i < lands.size(); ++i)
        EXPECT_GE(countIn(landed, lands[i] - kEarly, landsHeardBy[i] + kLate), 1)
            << "the landing at " << lands[i] << " ms";
    // The walk from its start to the jump: a footfall every quarter second of
    // the game's time.
    const f64 walking = 10.0 * (jumpTicks[0] - walkTicks[0]);
    const i32 footfalls = countIn(steps, walks[0] - kEarly, jumps[0] + kEarly);
    EXPECT_GE(footfalls, static_cast<i32>(walking / 250.0) - 2);
    EXPECT_LE(footfalls, static_cast<i32>(walking / 250.0) + 2);
    // No second jump; and standing after the last landing, no feet.
    EXPECT_EQ(countIn(jumped, jumpsHeardBy[0] + kLate, ticks.back().ms), 0);
    // Counted from the landing in the game's ticks, not in the device's
    // milliseconds: the walk's clip blends out after the landing and may put
    // down a last foot a quarter second of game time later, and a busy machine
    // stretches that quarter second over far more of the device's time.
    if (c.standsAtTheEnd) {
        const size_t still = std::min(lastLanding + kStillAfterLandingTicks, ticks.size() - 1);
        EXPECT_EQ(countIn(steps, ticks[still].ms, ticks.back().ms), 0)
            << "standing from tick " << ticks[still].tick << " at " << ticks[still].ms << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(DemoLevels, PlayerSoundTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<SoundCase>& info) { return std::string(info.param.level); });

} // namespace
} // namespace harmonize
