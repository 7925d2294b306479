// The sound system's level start: the level's sound library, its reverb and
// its music and ambience; and the debug statistics.

#include "harmonize/levels/LevelList.h"
#include "harmonize/systems/SoundLibraryChunk.h"
#include "harmonize/systems/SoundMixer.h"
#include "harmonize/systems/SoundSystem.h"
#include "harmonize/settings/Settings.h"
#include "quern/assets/Depot.h"
#include "quern/memory/Allocator.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace harmonize {
namespace {

// QUERN_FATAL must not return, since callers go on as if the failed case were excluded.
[[noreturn]] void failLibrary(u64 key, const char* what)
{
    char message[160];
    std::snprintf(message, sizeof message, "Bad sound library %016llx: %s", static_cast<unsigned long long>(key), what);
    QUERN_FATAL(message);
}

// The blob of the library asset, in a block of `allocator`.
void* readLibraryBlob(u64 key, quern::assets::Depot& depot, quern::memory::Allocator& allocator, u64& blobSize)
{
    const u32 entry = depot.open(key);
    quern::u8 header[SoundLibraryChunk::kHeaderSize] = {};
    const u64 got = depot.read(entry, sizeof header, header);
    // When the header comes up short, the bytes actually read stand in for the asset's size, so
    // the chunk reader is not told of more data than there was.
    const SoundLibraryChunk chunk = readSoundLibraryChunk(header, got < sizeof header ? got : depot.size(entry));
    if (chunk.error) {
        depot.close(entry);
        failLibrary(key, chunk.error);
    }
    // At least one byte is asked for, so an empty blob still gets a block and null can mean
    // failure. The caller owns the block.
    void* blob = allocator.allocate(chunk.blobSize ? chunk.blobSize : 1, 16);
    if (!blob)
        failLibrary(key, "no memory for the blob");
    const u64 read = depot.read(entry, chunk.blobSize, blob);
    depot.close(entry);
    if (read != chunk.blobSize) {
        allocator.free(blob);
        failLibrary(key, "the asset ends inside the blob");
    }
    blobSize = chunk.blobSize;
    return blob;
}

i32 findGroup(const quern::audio::AudioLibrary& library, u64 key)
{
    for (u64 i = 0; i < library.groupCount(); ++i) {
        if (library.groups()[i].id() == key)
            return static_cast<i32>(i);
    }
    return -1;
}

} // namespace

// Has to run before applyLevelAudio, whose adoptChannel looks the channels' sounds up in this
// library, and while no instance still points at a component of the old one.
void SoundSystem::loadSoundLibrary(u64 key, quern::assets::Depot& depot)
{
    if (!Settings::Audio.enabled)
        return;
    static const u64 musicKey = soundNameKey("Music");
    static const u64 atmoKey = soundNameKey("Atmo");
    // The same key keeps the library along with its pick state and last start times. Key 0 also
    // returns here when no library is loaded.
    if (key == m_libraryKey)
        return;
    quern::memory::Allocator& allocator = m_allocator ? *m_allocator : *quern::memory::getDefaultAllocator();
    u64 blobSize = 0;
    void* blob = readLibraryBlob(key, depot, allocator, blobSize);
    // freeLibrary resets m_libraryKey to 0, so the new key is stored after it.
    freeLibrary();
    m_libraryKey = key;
    m_library.setData(blob, blobSize, &allocator);

    // A fixed start state makes the random picks begin alike after each load.
    m_pick.randomState = 42;
    const u64 soundCount = m_library.soundCount();
    m_pick.lastPicked = static_cast<u32*>(allocator.allocate((soundCount ? soundCount : 1) * sizeof(u32), 4));
    std::memset(m_pick.lastPicked, 0, (soundCount ? soundCount : 1) * sizeof(u32));
    m_pickAllocator = &allocator;

    m_musicGroup = findGroup(m_library, musicKey);
    m_ambienceGroup = findGroup(m_library, atmoKey);

    m_lastStartTimes = quern::containers::Array(sizeof(u64), 8, m_allocator);
    // One entry per sound, at the index findSound returns; startLibrarySound relies on that match.
    u64* lastStarts = static_cast<u64*>(m_lastStartTimes.expand(soundCount));
    std::fill(lastStarts, lastStarts + soundCount, kNeverStarted);

    // startLibrarySound drops a sound whose stream is not preloaded, so every component's asset is
    // requested up front.
    for (u64 i = 0; i < m_library.componentCount(); ++i) {
        if (const u64 asset = m_library.components()[i].audioAssetId(); asset != 0)
            m_mixer->preload(asset);
    }
}

// Makes an instance for a voice that detach left running, at its saved gain and with no fade. If
// the new library lacks the sound, component stays null and instanceGain applies only that gain
// and the global volume. Each call appends an instance, so it belongs once at a level's start.
void SoundSystem::adoptChannel(const SoundChannel& channel)
{
    if (channel.record == 0)
        return;
    SoundInstance instance {};
    instance.record = channel.record;
    instance.soundId = channel.soundId;
    instance.gain = channel.savedGain;
    if (const i64 sound = findSound(channel.soundId); sound >= 0)
        instance.component = m_library.pickComponent(static_cast<u64>(sound), m_pick);
    m_instances.append(instance);
}

void SoundSystem::applyLevelAudio(i32 levelIndex, const LevelList& levels)
{
    const quern::u8* record = levels.findLevelOfIndex(levelIndex);
    const bool reverb = record && LevelList::recordReverbEnabled(record);
    if (m_mixer->reverbOn() != reverb)
        m_mixer->setReverbEnabled(reverb);
    // reverb is true only with a non-null record, so the record can be read here.
    if (reverb)
        m_mixer->setReverbParameters(LevelList::recordReverbParameters(record));

    std::string musicName = record ? LevelList::recordMusicName(record) : std::string();
    std::string ambienceName = record ? LevelList::recordAmbienceName(record) : std::string();
    // An extra entry replaces both names, even with empty ones.
    if (const quern::u8* extra = levels.findExtraEntry(levelIndex)) {
        musicName = LevelList::extraMusicName(extra);
        ambienceName = LevelList::extraAmbienceName(extra);
    }

    // Adoption comes before the changes below because a queued stop finds its voice through
    // m_instances. If the old level played X and the new one names Y, the stop of X needs the
    // adopted instance; if it names X again, play changes nothing and X carries on.
    adoptChannel(ambience());
    adoptChannel(music());

    // An empty name falls back to the music an emitter gave in entitiesCreated, and to silence
    // when that is 0. Ambience has no such fallback.
    const u64 musicId = musicName.empty() ? m_defaultMusic : soundNameKey(musicName.c_str());
    if (musicId != 0)
        SoundChannel::play(music(), *this, musicId);
    else
        stopMusic();
    if (!ambienceName.empty())
        SoundChannel::play(ambience(), *this, soundNameKey(ambienceName.c_str()));
    else
        stopAtmo();
}

void SoundSystem::collectClipStatistics(quern::containers::Array& out) const
{
    // Entries already in out are left alone: counting and sorting cover only what this call adds.
    const u64 first = out.count();
    for (u64 i = 0; i < m_instances.count(); ++i) {
        const SoundInstance& instance = m_instances.at<SoundInstance>(i);
        if (!instance.component)
            continue;
        // Both pointers are taken afresh for each instance, since the append below may move the
        // storage. Instances of A, B, A give (A, 2) and (B, 1).
        SoundClipCount* entry = out.dataAs<SoundClipCount>() + first;
        SoundClipCount* end = out.dataAs<SoundClipCount>() + out.count();
        while (entry != end && entry->soundId != instance.soundId)
            ++entry;
        if (entry != end)
            ++entry->count;
        else
            out.append(SoundClipCount { instance.soundId, 1 });
    }
    // The sort is stable, so sounds with equal counts stay in the order they were first met.
    std::stable_sort(out.dataAs<SoundClipCount>() + first, out.dataAs<SoundClipCount>() + out.count(),
        [](const SoundClipCount& a, const SoundClipCount& b) { return a.count > b.count; });
}

} // namespace harmonize
