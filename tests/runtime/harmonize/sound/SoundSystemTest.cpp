/*
 * Drives a SoundSystem on the silent back end through requests, world time and entity changes,
 * then checks the instances it keeps and the gains in its mixer. A test queues requests, fills in
 * their fields through the returned reference and calls frame(), whose three steps turn them into
 * instances and mixer records. start() has to come before frame(), and entities that announce a
 * sound or a listener are added before start(). The music and ambience channels and the Audio
 * settings outlive a test, so the fixture clears the first and restores the second. The last tests
 * cover the chunk header around a library.
 */
#include "SoundTestSupport.h"

#include "harmonize/Scenario.h"
#include "harmonize/components/Components.h"
#include "harmonize/systems/SoundLibraryChunk.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "harmonize/utils/MusicVolume.h"
#include "harmonize/ThreadingSettings.h"
#include "support/SleepingWorkers.h"

namespace harmonize::testing {
namespace {

using quern::debug::MutexLock;
using quern::entity::EntityHandle;

// Order counts here, because tests check indexes: Music is group 0, Atmo is group 1, and
// components are numbered from 0 across the sounds, so after jump's beep the three of step are 1,
// 2 and 3. The curve of Effects holds gain 1 up to half the audible distance and falls to 0 at the
// whole of it.
constexpr const char* kLibrary = R"(
group Music
group Atmo
group Effects curve 0.5 1 1 0
sound jump group Effects instances 2
component beep
sound step interval 0.5 pick cycle
component beep
component boop
component bip
sound plain
component beep gain 0.5
sound theme group Music loop
component music fadein 1 fadeout 2
sound other group Music loop
component music2
sound wind group Atmo loop
component wind
)";

class SoundSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetChannels();
        for (const char* name : { "beep", "boop", "bip", "music", "music2", "wind" })
            content.addSound(name);
        // The sounds have to be added first: building the library looks its component names up
        // among the ids that addSound recorded.
        libraryId = content.addLibrary("sounds", kLibrary);
        // Without a dispatcher the mixer pass needs no worker thread, so frame() gives the same
        // result on each run. The system keeps pointers to fixture members, which therefore have
        // to outlive it.
        sound = new SoundSystem(nullptr, &audio.device, &content.depot, &content.cache, &outsideMusic);
        scene.addSystem(sound);
    }
    void TearDown() override { resetChannels(); }

    // The library is loaded last, after the scene has started, so default music and a listener
    // announced by entities are recorded before there is a library to look them up in.
    void start()
    {
        scene.world().attachSystems(nullptr);
        scene.start();
        sound->loadSoundLibrary(libraryId, content.depot);
    }
    // One fixed tick and one update at `seconds` of world time.
    void frame(f64 seconds)
    {
        // World time counts in microseconds, so 2.0 seconds become 2,000,000. Fades and intervals
        // are measured in this time and not in frames, which lets a test jump from one interesting
        // moment to the next.
        scene.world().currentTime = static_cast<u64>(seconds * 1e6);
        sound->fixedTick(nullptr, scene.world());
        sound->update(nullptr, scene.world());
        sound->lateUpdate(scene.world());
    }
    // Reads the gain under the mixer's lock, since the record belongs to data that a mixing thread
    // may change. A handle without a record gives -1, which no expected gain between 0 and 1 can
    // match by accident.
    f32 recordGain(u32 handle)
    {
        MutexLock lock(sound->mixer().lock());
        const MixerVoice* record = sound->mixer().record(handle);
        return record ? record->gain : -1.0f;
    }
    // Needs at least one instance, since the index is the count minus one. A sound started by the
    // latest frame is found here, so tests start sounds one at a time when they want a particular
    // record.
    const SoundInstance& last() { return sound->instance(sound->instanceCount() - 1); }
    u64 key(const char* name) { return soundNameKey(name); }

    // Members are destroyed from the bottom up: the scene goes before the content, device and
    // latch that its sound system points to, and the saved settings are put back last.
    AudioSettingsScope settings;
    MusicVolumeLatch outsideMusic;
    NullAudio audio;
    SoundContent content;
    Scenario scene;
    SoundSystem* sound = nullptr;
    u64 libraryId = 0;
};

TEST_F(SoundSystemTest, LoadingTheLibraryFindsTheGroupsAndPreloadsEveryComponent)
{
    start();
    EXPECT_EQ(sound->library().soundCount(), 6u);
    EXPECT_EQ(sound->musicGroup(), 0);
    EXPECT_EQ(sound->ambienceGroup(), 1);
    // The library has eight component lines but names six different sounds, with beep used three
    // times, so preloading counts each sound once.
    EXPECT_EQ(sound->mixer().preloadedCount(), 6u);
    // The same key again reads nothing.
    sound->loadSoundLibrary(libraryId, content.depot);
    EXPECT_EQ(sound->libraryKey(), libraryId);
}

// The expected gains multiply out. With global 50 and power 2, plain gives (0.5 * 0.5)^2 = 0.0625,
// so the power applies to the library gain as well. At 75 of 100 units, jump is halfway between
// the curve's points (0.5, 1) and (1, 0), which gives 0.5. A global volume of 400 gives 4 * 0.5 =
// 2, limited to 1.
TEST_F(SoundSystemTest, VoiceGainsFollowLibraryGainsVolumesDistanceAndTheVolumeCurve)
{
    start();
    struct Case {
        const char* name;
        const char* sound;
        f32 x;
        u8 positional;
        f32 global, effects, music, power;
        f32 expected;
    } cases[] = {
        { "all at 100", "plain", 0, 0, 100, 100, 100, 1, 0.5f },
        { "global 50 power 2", "plain", 0, 0, 50, 100, 100, 2, 0.0625f },
        { "effects 50", "plain", 0, 0, 100, 50, 100, 1, 0.25f },
        { "music volume spares effects", "plain", 0, 0, 100, 100, 10, 1, 0.5f },
        { "near: full", "jump", 40, 1, 100, 100, 100, 1, 1.0f },
        { "halfway down the curve", "jump", 75, 1, 100, 100, 100, 1, 0.5f },
        { "beyond the audible distance", "jump", 100, 1, 100, 100, 100, 1, 0.0f },
        { "not positional: no distance", "jump", 100, 0, 100, 100, 100, 1, 1.0f },
        { "music by the music volume", "other", 0, 0, 100, 20, 50, 1, 0.5f },
        { "ambience by the music volume", "wind", 0, 0, 100, 20, 50, 1, 0.5f },
        { "above 1 is limited", "plain", 0, 0, 400, 100, 100, 1, 1.0f },
    };
    f64 now = 1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings::Audio.globalVolume = c.global;
        Settings::Audio.effectsVolume = c.effects;
        Settings::Audio.musicVolume = c.music;
        Settings::Audio.volumePower = c.power;
        // The request is only queued at this point. Its position and flag can still be filled in
        // because it is not taken up before the fixed tick in frame().
        SoundRequest& request = sound->playSound(key(c.sound));
        request.position = { c.x, 0.0f, 0.0f };
        request.positional = c.positional;
        frame(now += 1.0);
        ASSERT_GE(sound->instanceCount(), 1u);
        EXPECT_NEAR(recordGain(last().record), c.expected, 1e-6f);
        // Two frames pass before the count has to be zero. The next case relies on an empty list,
        // or last() could return this case's sound instead of its own.
        sound->stopSound(key(c.sound));
        frame(now += 1.0);
        frame(now += 1.0);
        EXPECT_EQ(sound->instanceCount(), 0u);
    }
}

// While outside music plays, the music and the ambience already playing go
// silent and come back at the player's volume when it stops; effects play on,
// and the player's volume setting is never touched.
TEST_F(SoundSystemTest, OutsideMusicSilencesMusicAndAmbienceOnly)
{
    start();
    Settings::Audio.musicVolume = 50.0f;
    u32 records[3] = {};
    const char* names[3] = { "other", "wind", "plain" };
    f64 now = 1.0;
    for (u64 i = 0; i < 3; ++i) {
        // One frame per sound makes last() the sound just queued, which ties each record to its
        // name.
        sound->playSound(key(names[i]));
        frame(now += 1.0);
        records[i] = last().record;
    }
    // The three gains are equal for different reasons: other and wind get 0.5 from the music
    // volume of 50, while plain gets it from its component gain. That is why plain keeps 0.5 under
    // outside music.
    const f32 audible[3] = { 0.5f, 0.5f, 0.5f };
    const f32 silenced[3] = { 0.0f, 0.0f, 0.5f };
    for (const bool playing : { true, false }) {
        SCOPED_TRACE(playing ? "outside music playing" : "outside music stopped");
        outsideMusic.onPlaybackChanged(playing);
        frame(now += 1.0);
        for (u64 i = 0; i < 3; ++i)
            EXPECT_NEAR(recordGain(records[i]), playing ? silenced[i] : audible[i], 1e-6f) << names[i];
        EXPECT_EQ(Settings::Audio.musicVolume, 50.0f);
    }
}

TEST_F(SoundSystemTest, LimitsAndPicksDecideWhatStarts)
{
    start();
    // With an instance limit of 2 the third jump is refused. Playing or stopping a key the library
    // does not know is harmless and adds nothing to the count.
    for (int i = 0; i < 3; ++i)
        sound->playSound(key("jump"));
    sound->playSound(key("nothing"));
    sound->stopSound(key("nothing"));
    frame(1.0);
    EXPECT_EQ(sound->instanceCount(), 2u);

    // A minimum interval of 0.5 s: the start 0.3 s later is refused, but its
    // pick has moved the cycle on.
    const quern::audio::SoundComponent* components = sound->library().components();
    sound->playSound(key("step"));
    frame(2.0);
    // The cycle steps on before it picks, so the first step sound is boop at index 2 and not beep
    // at index 1.
    EXPECT_EQ(last().component, &components[2]);
    sound->playSound(key("step"));
    frame(2.3);
    EXPECT_EQ(last().component, &components[2]);
    // Two jumps and one step: the refused start added no instance, so last() is still the boop
    // from 2.0.
    EXPECT_EQ(sound->instanceCount(), 3u);
    sound->playSound(key("step"));
    frame(2.9);
    EXPECT_EQ(sound->instanceCount(), 4u);
    // The refused request used up bip, so this pick wraps round to beep. Were refused requests
    // left out of the cycle, it would be bip at index 3.
    EXPECT_EQ(last().component, &components[1]);
}

// The first fixed tick of a level runs at world time 0: a start there arms
// the interval like any other.
TEST_F(SoundSystemTest, AStartAtWorldTimeZeroArmsTheMinimumInterval)
{
    start();
    sound->playSound(key("step"));
    frame(0.0);
    EXPECT_EQ(sound->instanceCount(), 1u);
    sound->playSound(key("step"));
    frame(0.3);
    EXPECT_EQ(sound->instanceCount(), 1u);
    sound->playSound(key("step"));
    // Exactly 0.5 s after the accepted start is enough. The refused request at 0.3 did not restart
    // the interval, or only 0.2 s would have passed and this one would be refused too.
    frame(0.5);
    EXPECT_EQ(sound->instanceCount(), 2u);
}

TEST_F(SoundSystemTest, ARequestForAnEntityNotYetActiveIsDropped)
{
    const EntityHandle dormant = scene.add("dormant", { "Transform" }, {}, true);
    start();
    // The entity is written after playSound has returned, so the check that drops the request has
    // to happen in the fixed tick. The sound is not positional, yet an inactive entity still keeps
    // it from starting.
    sound->playSound(key("plain")).entity = dormant.value;
    frame(1.0);
    EXPECT_EQ(sound->instanceCount(), 0u);
}

TEST_F(SoundSystemTest, APositionalInstanceFollowsItsEntityAndStaysWhereItWasWhenTheEntityGoes)
{
    const EntityHandle mover = scene.add("mover", { "Transform" });
    start();
    scene.get<Transform>(mover).position = { 10.0f, 0.0f, 0.0f };
    sound->playAtEntity(key("jump"), mover.value);
    frame(1.0);
    ASSERT_EQ(sound->instanceCount(), 1u);
    scene.get<Transform>(mover).position = { 80.0f, 0.0f, 0.0f };
    frame(1.1);
    EXPECT_EQ(last().position.x, 80.0f);
    // At 80 of 100 units the curve gives (1 - 0.8) / (1 - 0.5) = 0.4. The instance started at 10
    // units, so this also shows the distance is measured again while the sound plays.
    EXPECT_NEAR(recordGain(last().record), 0.4f, 1e-5f);
    // The handle is kept because the instance may be gone by the last check, when last() would
    // have nothing to return.
    const u32 record = last().record;
    scene.world().destroyEntities(&mover, 1);
    frame(1.2);
    EXPECT_EQ(last().position.x, 80.0f);
    EXPECT_EQ(last().entity, 0u);
    frame(1.3);
    EXPECT_FALSE(sound->mixer().isValid(record));
}

TEST_F(SoundSystemTest, AnOverrideReplacesTheSoundAndWhereItPlays)
{
    const EntityHandle spot = scene.add("spot", { "Transform" });
    const EntityHandle caller = scene.add("caller", { "Transform", "SoundOverride" });
    start();
    scene.get<Transform>(spot).position = { 3.0f, 4.0f, 0.0f };
    SoundOverride& override = scene.get<SoundOverride>(caller);
    override.sound = key("plain");
    override.placeAt = spot;
    override.positional = 0;
    // The override is resolved while the request is queued, so the results can be read before any
    // tick: sound, entity, flag and position all come from the override and its spot, none from
    // the caller's own arguments.
    sound->playAtEntity(key("jump"), caller.value);
    ASSERT_EQ(sound->requestCount(), 1u);
    EXPECT_EQ(sound->request(0).soundId, key("plain"));
    EXPECT_EQ(sound->request(0).entity, spot.value);
    EXPECT_EQ(sound->request(0).positional, 0);
    EXPECT_EQ(sound->request(0).position.y, 4.0f);

    // An override naming an entity that is gone queues nothing.
    scene.world().destroyEntities(&spot, 1);
    sound->playAtEntity(key("jump"), caller.value);
    EXPECT_EQ(sound->requestCount(), 1u);
}

TEST_F(SoundSystemTest, WithAudioOffTheRequestsAreEmptiedAndNothingPlays)
{
    start();
    Settings::Audio.enabled = false;
    // The requests have to be thrown away even when nothing may play, or they would pile up and
    // start together once audio is switched on.
    for (int i = 0; i < 100; ++i)
        sound->playSound(key("plain"));
    frame(1.0);
    EXPECT_EQ(sound->requestCount(), 0u);
    EXPECT_EQ(sound->instanceCount(), 0u);
}

TEST_F(SoundSystemTest, SwitchingTheMusicFadesTheOldOutAndTheNewIn)
{
    start();
    SoundChannel::play(SoundSystem::music(), *sound, key("theme"));
    frame(1.0);
    const u32 theme = last().record;
    EXPECT_EQ(SoundSystem::music().record, theme);
    // The fade-in of 1 s starts at silence: 0 at 1.0, half at 1.5 and full at 2.0.
    EXPECT_NEAR(recordGain(theme), 0.0f, 1e-6f);
    frame(1.5);
    EXPECT_NEAR(recordGain(theme), 0.5f, 1e-6f);
    frame(2.0);
    EXPECT_NEAR(recordGain(theme), 1.0f, 1e-6f);

    SoundChannel::play(SoundSystem::music(), *sound, key("other"));
    frame(3.0);
    const u32 other = last().record;
    EXPECT_NE(other, theme);
    EXPECT_EQ(SoundSystem::music().record, other);
    // The fade-out of 2 s begins with this frame, so theme still has its full gain here, half of
    // it at 4.0 and none at 5.0. The channel already holds the new record, while the old one lives
    // on until its fade is over.
    EXPECT_NEAR(recordGain(theme), 1.0f, 1e-6f);
    frame(4.0);
    EXPECT_NEAR(recordGain(theme), 0.5f, 1e-6f);
    EXPECT_NEAR(recordGain(other), 1.0f, 1e-6f);
    frame(5.0);
    frame(5.1);
    EXPECT_FALSE(sound->mixer().isValid(theme));
}

TEST_F(SoundSystemTest, EntitiesAnnounceTheirSoundsAtCreation)
{
    const EntityHandle music = scene.add("music", { "SoundEmitter" });
    const EntityHandle source = scene.add("source", { "Transform", "AudioSource" });
    const u64 beep = content.ids["beep"];
    scene.get<SoundEmitter>(music).sound = key("theme");
    scene.get<SoundEmitter>(music).defaultMusic = 1;
    AudioSource& audioSource = scene.get<AudioSource>(source);
    audioSource.stream = beep;
    audioSource.gain = 1.5f;
    audioSource.auxiliary = 0.25f;
    audioSource.looping = 1;
    audioSource.playOnCreate = 1;
    start();
    // The default music is only remembered, not started: the single instance after the next frame
    // belongs to the audio source.
    EXPECT_EQ(sound->defaultMusic(), key("theme"));
    frame(1.0);
    ASSERT_EQ(sound->instanceCount(), 1u);
    MutexLock lock(sound->mixer().lock());
    const MixerVoice* record = sound->mixer().record(last().record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->looping, 1);
    EXPECT_EQ(record->auxiliaryValue, 0.25f);
    // The instance keeps the requested gain of 1.5, while the mixer record holds it limited to 1.
    EXPECT_EQ(record->gain, 1.0f);
    EXPECT_EQ(last().gain, 1.5f);
}

TEST_F(SoundSystemTest, TheLastCameraRigIsTheListenerWithTheRigsDepth)
{
    scene.add("first", { "Transform", "GameCameraRig" });
    const EntityHandle rig = scene.add("rig", { "Transform", "GameCameraRig" });
    scene.get<GameCameraRig>(rig).listenerZ = 0.0f;
    start();
    EXPECT_EQ(sound->listener(), rig.value);
    scene.get<Transform>(rig).position = { 50.0f, 0.0f, 9.0f };
    SoundRequest& request = sound->playSound(key("jump"));
    request.position = { 75.0f, 0.0f, 0.0f };
    request.positional = 1;
    frame(1.0);
    // 25 away in the plane: the rig's depth 0 replaces the camera's 9.
    EXPECT_NEAR(recordGain(last().record), 1.0f, 1e-6f);
}

TEST_F(SoundSystemTest, ClipStatisticsCountInstancesPerSoundMostFirst)
{
    start();
    sound->playSound(key("plain"));
    sound->playSound(key("jump"));
    sound->playSound(key("jump"));
    frame(1.0);
    quern::containers::Array counts(sizeof(SoundClipCount), 8);
    sound->collectClipStatistics(counts);
    ASSERT_EQ(counts.count(), 2u);
    EXPECT_EQ(counts.at<SoundClipCount>(0).soundId, key("jump"));
    EXPECT_EQ(counts.at<SoundClipCount>(0).count, 2u);
    EXPECT_EQ(counts.at<SoundClipCount>(1).count, 1u);
    EXPECT_FLOAT_EQ(sound->maximumGain(), 1.0f);
    // Two jumps at 1 and one plain at 0.5 make 2.5 over three instances.
    EXPECT_FLOAT_EQ(sound->averageGain(), 2.5f / 3.0f);
}

TEST_F(SoundSystemTest, MutingLogsAndSilencesThroughTheMasterGain)
{
    start();
    sound->setMuted(true);
    // Muting acts on the mixer as a whole and leaves the gains of single records alone.
    EXPECT_EQ(sound->mixer().masterGain(), 0.0f);
    sound->setMuted(false);
    EXPECT_EQ(sound->mixer().masterGain(), 1.0f);
}

// With threads the mixer pass is a task that the late update joins. Every
// other system updates before that first wait, so a worker mixes meanwhile:
// with every worker asleep when the update starts, the pass still runs
// before the late update waits for it.
TEST_F(SoundSystemTest, WithThreadsAWorkerMixesBeforeTheLateUpdateJoinsTheMix)
{
    TaskDispatcher dispatcher;
    dispatcher.start(threading(true, 3, 0), 4);
    SoundSystem* threaded = new SoundSystem(&dispatcher, &audio.device, &content.depot, &content.cache);
    scene.addSystem(threaded);
    start();
    // start() loads the library for the fixture's own system, so the second system needs its own
    // load before it can play anything.
    threaded->loadSoundLibrary(libraryId, content.depot);
    threaded->playSound(key("plain"));
    scene.world().currentTime = 1'000'000;
    threaded->fixedTick(nullptr, scene.world());
    ASSERT_NE(threaded->mixer().pendingCount(), 0u);
    // Both conditions come before the update: there is work waiting, and no worker is awake to
    // pick it up by chance. An empty queue afterwards then means that the update itself woke one.
    ASSERT_TRUE(quern::testing::allWorkerThreadsAsleep(dispatcher.engine()));
    threaded->update(nullptr, scene.world());
    EXPECT_TRUE(quern::testing::becomesTrue([&] {
        MutexLock lock(threaded->mixer().lock());
        return threaded->mixer().pendingCount() == 0;
    })) << "the mix waited for the late update";
    threaded->lateUpdate(scene.world());
    EXPECT_NE(sound->mixer().voiceChannel(0), nullptr);
    EXPECT_EQ(sound->mixer().pendingCount(), 0u);
}

TEST(SoundLibraryChunk, HeadersThatHoldNoLibraryAreNamed)
{
    // The header takes 12 bytes, with the byte count of the contents from byte 8 on. An asset of
    // 16 bytes leaves room for 4, so a count of 4 passes and 5 runs past the end.
    struct Case {
        std::vector<quern::u8> header;
        u64 size;
        const char* error;
    } cases[] = {
        { { 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0 }, 16, nullptr },
        { { 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0 }, 16, "the byte count runs past the end of the asset" },
        { { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 12, "the chunk is not of type 0" },
        { { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 11, "shorter than its chunk header" },
    };
    for (const Case& c : cases) {
        // The vector holds the header alone, even where the size says 16, so the reader may check
        // the contents against the size but must not touch them. A null error means the chunk was
        // accepted.
        const SoundLibraryChunk chunk = readSoundLibraryChunk(c.header.data(), c.size);
        EXPECT_STREQ(chunk.error, c.error);
    }
}

TEST_F(SoundSystemTest, ALibraryAssetWithABadChunkIsFatalNamingIt)
{
    // The header claims 99 bytes and 2 follow. The message has to carry the asset's id in
    // hexadecimal, so that a broken library can be found from the log.
    const u64 broken = content.depot.add("broken", { 0, 0, 0, 0, 0, 0, 0, 0, 99, 0, 0, 0, 1, 2 });
    start();
    EXPECT_DEATH(sound->loadSoundLibrary(broken, content.depot),
        "Bad sound library [0-9a-f]+: the byte count runs past the end of the asset");
}

} // namespace
} // namespace harmonize::testing
