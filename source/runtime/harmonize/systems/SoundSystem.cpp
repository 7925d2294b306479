/*
 * Queues sound requests, turns them into instances at the fixed tick and works out each instance's
 * voice gain every frame before the mixer runs. A play request goes through playRequests to
 * startLibrarySound or startEntitySource, and then to addInstance, which starts the mixer record.
 * From there update drops instances whose record has ended, sets the gains under the mixer's lock,
 * lets the lock go and hands the mix to the dispatcher; lateUpdate joins it. The record handle
 * ties instance, channel and mixer voice together. Music and ambience live in two globals, so
 * detach can leave their voices running for the next system.
 */
#include "harmonize/systems/SoundSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/systems/SoundMixer.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "harmonize/utils/MathUtils.h"
#include "harmonize/utils/MusicVolume.h"
#include "quern/assets/Depot.h"
#include "quern/debug/Log.h"
#include "quern/entity/World.h"
#include "quern/memory/Allocator.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/strings/Hashes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace harmonize {

using quern::debug::MutexLock;
using quern::entity::EntityHandle;
using quern::entity::EntityState;
using quern::entity::World;
using quern::math::Vector3;

namespace {

bool namesEntity(u32 handle) { return isSomeEntity(EntityHandle { handle }); }

bool isAlive(const World& world, u32 handle) { return isAliveEntity(world, EntityHandle { handle }); }

bool hasEnabled(World& world, u64 index, u8 type) { return world.getEnabledMask(index).test(type); }

// The result of getComponent is dereferenced unchecked, so the caller must first have seen the
// type in the entity's component or enabled mask.
template <class T>
T& component(World& world, u64 index)
{
    return *static_cast<T*>(world.getComponent(index, T::kType));
}

// A handle whose index is past the slots, or an entity without a Transform, gives the zero vector.
// The generation is not compared, so callers that care whether the entity still lives ask isAlive
// first.
Vector3 worldPosition(World& world, u32 handle)
{
    const u64 index = EntityHandle { handle }.index();
    if (index >= world.getSlotCount() || !world.getComponentMask(index).test(Transform::kType))
        return {};
    return Transform::localToWorld(transformAt(world, index), Vector3 {}, world);
}

// Seconds in whole microseconds; anything not above 0 (NaN too) is none.
u64 microseconds(f32 seconds)
{
    if (!(seconds > 0.0f))
        return 0;
    // 0.5 s gives 500000. The product is taken in double because f32 holds every whole number only
    // up to 2^24, about 16.8 s in microseconds. The cap sits just under 2^64 (about 1.845e19), as
    // converting a double beyond the range of u64 is undefined.
    const double value = static_cast<double>(seconds) * 1000000.0;
    return value >= 1.8e19 ? ~0ull : static_cast<u64>(value);
}

// Shared by every system in the process: detach writes a channel's last gain here, and
// adoptChannel in the next system builds an instance from it.
SoundChannel g_music;
SoundChannel g_ambience;

} // namespace

// The name must not be null, as strlen reads it.
u64 soundNameKey(const char* name) { return quern::strings::murmurHash64A(name, std::strlen(name), kSoundNameSeed); }

void SoundChannel::play(SoundChannel& channel, SoundSystem& system, u64 soundId)
{
    if (soundId == 0 || soundId == channel.soundId)
        return;
    if (channel.soundId != 0)
        system.stopSound(channel.soundId);
    system.playSound(soundId);
    // The new record is unknown until the fixed tick starts the sound. Until then 0 marks the
    // channel as having none; addInstance fills it in by matching soundId.
    channel.record = 0;
    channel.savedGain = 0.0f;
    channel.soundId = soundId;
}

void SoundSystem::MixerTask::run(quern::threads::TaskRange)
{
    if (mixer)
        mixer->run();
}

SoundSystem::SoundSystem(TaskDispatcher* dispatcher, quern::audio::AudioDevice* device, quern::assets::Depot* depot,
    quern::assets::ResourceCache* cache, const MusicVolumeLatch* outsideMusic)
    : m_dispatcher(dispatcher)
    , m_outsideMusic(outsideMusic)
    , m_instances(sizeof(SoundInstance), 8)
    , m_requests(sizeof(SoundRequest), 4)
    , m_lastStartTimes(sizeof(u64), 8)
    , m_mixer(&SoundMixer::instance())
{
    m_mixer->init(device, depot, cache);
}

SoundSystem::~SoundSystem()
{
    // A mix still on a worker uses the mixer, so it has to finish before teardown.
    if (m_taskSubmitted && m_dispatcher)
        m_dispatcher->wait(m_task);
    m_mixer->teardown();
    freeLibrary();
}

SoundChannel& SoundSystem::music() { return g_music; }

SoundChannel& SoundSystem::ambience() { return g_ambience; }

SoundRequest& SoundSystem::playSound(u64 soundId)
{
    SoundRequest request {};
    request.soundId = soundId;
    request.kind = SoundRequest::Play;
    // The reference points into the request array, so callers fill it in at once: a later append
    // may move the storage.
    return m_requests.append(request);
}

void SoundSystem::playAtPositionOf(u64 soundId, EntityHandle entity, World& world)
{
    SoundRequest& request = playSound(soundId);
    if (entity.index() < world.getSlotCount() && world.getComponentMask(entity.index()).test(Transform::kType))
        request.position = Transform::localToWorld(transformAt(world, entity.index()), Vector3 {}, world);
    // The request's entity stays 0, which is what keeps instanceGain from moving the sound later.
    request.positional = 1;
}

void SoundSystem::stopSound(u64 soundId)
{
    SoundRequest request {};
    request.soundId = soundId;
    request.kind = SoundRequest::Stop;
    m_requests.append(request);
}

void SoundSystem::playAtEntity(u64 soundId, u32 entity)
{
    if (!m_world || EntityHandle { entity }.index() >= m_world->getSlotCount())
        return;
    World& world = *m_world;
    const u64 index = EntityHandle { entity }.index();
    u32 target = entity;
    u8 positional = 1;
    if (hasEnabled(world, index, SoundOverride::kType)) {
        const SoundOverride& override = component<SoundOverride>(world, index);
        // A replacement of 0, or the key of the empty name, leaves the id that was passed in.
        const u64 replacement = override.sound;
        if (replacement != 0 && replacement != soundNameKey(""))
            soundId = replacement;
        if (namesEntity(override.placeAt.value)) {
            // A named place that has died cancels the sound altogether, with no fallback to the
            // entity. A placeAt that names nothing keeps the entity as the target.
            if (!isAlive(world, override.placeAt.value))
                return;
            target = override.placeAt.value;
        }
        positional = override.positional;
    }
    SoundRequest& request = playSound(soundId);
    request.entity = target;
    request.positional = positional;
    request.position = worldPosition(world, target);
}

void SoundSystem::playEntitySource(u32 entity)
{
    // Id 0 is what makes playRequests choose startEntitySource over the library.
    SoundRequest& request = playSound(0);
    request.entity = entity;
    request.positional = 1;
    if (m_world)
        request.position = worldPosition(*m_world, entity);
}

void SoundSystem::stopChannel(SoundChannel& channel)
{
    // The stop is queued before the id is wiped. Clearing the id also lets SoundChannel::play
    // accept the same sound again later, which it would otherwise take as already playing.
    if (channel.soundId != 0)
        stopSound(channel.soundId);
    channel.soundId = 0;
    channel.record = 0;
}

void SoundSystem::stopMusic() { stopChannel(g_music); }

void SoundSystem::stopAtmo() { stopChannel(g_ambience); }

void SoundSystem::setMuted(bool muted)
{
    QUERN_LOG(3) << "Sound " << (muted ? "off" : "on") << std::endl;
    // Only the master gain changes; requests, instances and fades carry on while muted.
    m_mixer->setMasterGain(muted ? 0.0f : 1.0f);
}

void SoundSystem::attach(quern::memory::Allocator* allocator)
{
    m_musicGroup = -1;
    m_ambienceGroup = -1;
    // Both arrays are rebuilt on the given allocator. m_lastStartTimes is left to
    // loadSoundLibrary, which knows how many sounds it must cover.
    m_instances = quern::containers::Array(sizeof(SoundInstance), 8, allocator);
    m_requests = quern::containers::Array(sizeof(SoundRequest), 4, allocator);
    m_requests.reserve(16);
    // Without a mixer the task's run does nothing; update sets the pointer before it submits the
    // task.
    m_task.mixer = nullptr;
    m_allocator = allocator;
}

void SoundSystem::detach(quern::memory::Allocator*)
{
    {
        MutexLock lock(m_mixer->lock());
        // The voices of the two channels play on: their gain is saved and their instance dropped
        // without a stop. Every other voice is asked to stop. Testing the channel's record against
        // 0 keeps a channel that has no voice yet from matching.
        for (u64 i = 0; i < m_instances.count(); ++i) {
            const SoundInstance& instance = m_instances.at<SoundInstance>(i);
            if (g_ambience.record != 0 && instance.record == g_ambience.record)
                g_ambience.savedGain = instance.gain;
            else if (g_music.record != 0 && instance.record == g_music.record)
                g_music.savedGain = instance.gain;
            else
                stopRecord(instance.record);
        }
    }
    m_instances.release();
    m_requests.release();
    m_lastStartTimes.release();
    freeLibrary();
}

void SoundSystem::freeLibrary()
{
    // The block goes back to the allocator that made it, remembered at load. Both pointers are
    // then cleared, so the destructor can call this again after detach.
    if (m_pick.lastPicked && m_pickAllocator)
        m_pickAllocator->free(m_pick.lastPicked);
    m_pick.lastPicked = nullptr;
    m_pickAllocator = nullptr;
    m_library.clear();
    // With the old key left in place, loadSoundLibrary would take the same library as still loaded
    // and return early.
    m_libraryKey = 0;
}

void SoundSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    m_world = &world;
    m_listener = 0;
    // Because of this reset, entitiesCreated has to come later for an emitter's default music to
    // last, and applyLevelAudio after both to use it.
    m_defaultMusic = 0;
    if (!Settings::Audio.enabled)
        return;
    for (u64 i = 0; i < world.getSlotCount(); ++i) {
        // The last matching slot wins. With no camera rig the listener stays 0 and
        // listenerPosition gives the zero vector.
        if (world.getState(i) != EntityState::Free && world.getComponentMask(i).test(GameCameraRig::kType))
            m_listener = EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i)).value;
    }
}

void SoundSystem::entitiesCreated(
    const EntityHandle* handles, u64 count, World& world, quern::memory::Allocator*)
{
    // playAtEntity and playEntitySource, called below, take the world from m_world.
    m_world = &world;
    if (!Settings::Audio.enabled)
        return;
    for (u64 k = 0; k < count; ++k) {
        const u64 index = handles[k].index();
        if (index >= world.getSlotCount())
            continue;
        if (hasEnabled(world, index, SoundEmitter::kType)) {
            const SoundEmitter& emitter = component<SoundEmitter>(world, index);
            const u64 sound = emitter.sound;
            // The positional flag is looked at first, so a positional emitter plays at its entity
            // even if it is also marked as default music. Default music is not played here but
            // noted for applyLevelAudio; among several such emitters the last wins.
            if (emitter.positional)
                playAtEntity(sound, handles[k].value);
            else if (emitter.defaultMusic)
                m_defaultMusic = sound;
            else
                playSound(sound);
        }
        // The stream is preloaded even when the source is disabled or does not play on creation,
        // because startEntitySource gives up if findPreloaded has nothing for it.
        if (world.getComponentMask(index).test(AudioSource::kType)) {
            const AudioSource& source = component<AudioSource>(world, index);
            m_mixer->preload(source.stream);
            if (hasEnabled(world, index, AudioSource::kType) && source.playOnCreate)
                playEntitySource(handles[k].value);
        }
    }
}

i64 SoundSystem::findSound(u64 soundId) const
{
    for (u64 i = 0; i < m_library.soundCount(); ++i) {
        if (m_library.sounds()[i].id() == soundId)
            return static_cast<i64>(i);
    }
    return -1;
}

void SoundSystem::addInstance(SoundInstance instance, const SoundRequest& request)
{
    // The request decides, overwriting the 1 that both callers put in the instance.
    instance.positional = request.positional;
    {
        MutexLock lock(m_mixer->lock());
        m_mixer->start(instance.record);
    }
    if (g_ambience.soundId == instance.soundId)
        g_ambience.record = instance.record;
    if (g_music.soundId == instance.soundId)
        g_music.record = instance.record;
    m_instances.append(instance);
}

void SoundSystem::startLibrarySound(const SoundRequest& request, World& world)
{
    const i64 soundIndex = findSound(request.soundId);
    if (soundIndex < 0)
        return;
    const quern::audio::Sound& sound = m_library.sounds()[soundIndex];
    // 0 means no limit. With a limit of 2 and two instances listed, the request is dropped.
    // Instances that are fading out count too, as does one whose voice has ended, until update
    // removes it.
    if (sound.maximumInstances() != 0) {
        u32 playing = 0;
        for (u64 i = 0; i < m_instances.count(); ++i) {
            const SoundInstance& instance = m_instances.at<SoundInstance>(i);
            if (instance.component && instance.component->soundIndex() == soundIndex)
                ++playing;
        }
        if (playing >= sound.maximumInstances())
            return;
    }
    const quern::audio::SoundComponent* picked = m_library.pickComponent(static_cast<u64>(soundIndex), m_pick);
    // A component with gain 0 would be inaudible, so it takes no record and leaves the last start
    // time alone.
    if (!picked || picked->audioAssetId() == 0 || m_library.getGain(*picked) == 0.0f)
        return;
    const u64 now = world.currentTime;
    u64& lastStart = m_lastStartTimes.at<u64>(static_cast<u64>(soundIndex));
    // With an interval of 0.5 s (500000) and a start at 2000000, a request at 2400000 is dropped
    // and one at 2500000 passes. The never-started mark needs its own test: now minus it wraps
    // round to now + 1, which early in a world would look like a recent start.
    if (lastStart != kNeverStarted && now - lastStart < microseconds(sound.minimumInterval()))
        return;
    lastStart = now;

    SoundInstance instance {};
    {
        // The lookup, the allocation and the record's setup share one lock, so a mix on a worker
        // cannot come between them.
        MutexLock lock(m_mixer->lock());
        const PreloadedStream* preloaded = m_mixer->findPreloaded(picked->audioAssetId());
        if (!preloaded || !preloaded->stream)
            return;
        instance.record = m_mixer->allocateRecord(preloaded->stream);
        m_mixer->record(instance.record)->looping = sound.isLooping() ? 1 : 0;
    }
    instance.component = picked;
    instance.soundId = request.soundId;
    instance.position = request.position;
    instance.entity = request.entity;
    instance.gain = 1.0f;
    instance.looping = sound.isLooping() ? 1 : 0;
    instance.positional = 1;
    // The gain of 1 set above holds only without a fade; otherwise the first instanceGain replaces
    // it with the ramp from 0 to 1.
    if (const u64 fade = microseconds(picked->fadeInTime()); fade != 0) {
        instance.fadeStartTime = now;
        instance.fadeEndTime = now + fade;
        instance.fadeStartGain = 0.0f;
        instance.fadeTargetGain = 1.0f;
    }
    addInstance(instance, request);
}

void SoundSystem::startEntitySource(const SoundRequest& request, World& world)
{
    const u64 index = EntityHandle { request.entity }.index();
    // The component must still be present when the tick runs, but it need not be enabled.
    if (!namesEntity(request.entity) || !world.getComponentMask(index).test(AudioSource::kType))
        return;
    const AudioSource& source = component<AudioSource>(world, index);
    SoundInstance instance {};
    {
        MutexLock lock(m_mixer->lock());
        const PreloadedStream* preloaded = m_mixer->findPreloaded(source.stream);
        if (!preloaded || !preloaded->stream)
            return;
        instance.record = m_mixer->allocateRecord(preloaded->stream);
        MixerVoice& record = *m_mixer->record(instance.record);
        record.looping = source.looping;
        record.auxiliaryValue = source.auxiliary;
        // The voice gets the limited gain while the instance keeps the raw one, from which update
        // works out the later values.
        record.gain = clampUnit(source.gain);
    }
    instance.positional = 1;
    instance.looping = source.looping;
    instance.gain = source.gain;
    instance.entity = request.entity;
    instance.position = request.position;
    addInstance(instance, request);
}

// A handle that no longer has a record is ignored. detach and instanceGain get here with the
// mixer's lock already held by the same thread, so that lock has to allow re-entry.
void SoundSystem::stopRecord(u32 handle)
{
    MutexLock lock(m_mixer->lock());
    if (MixerVoice* record = m_mixer->record(handle))
        record->stopRequested = 1;
}

void SoundSystem::stopInstance(SoundInstance& instance, u64 now)
{
    // An entity's own source has no component, hence no fade out, and stops at once.
    const u64 fade = instance.component ? microseconds(instance.component->fadeOutTime()) : 0;
    if (fade == 0) {
        stopRecord(instance.record);
        return;
    }
    // The fade starts from the gain reached so far, so a stop during a fade in does not jump. From
    // gain 0.6 with a fade of 0.5 s, instanceGain gives 0.6 + 0.5 * (0 - 0.6) = 0.3 after 250000
    // microseconds.
    instance.fadeStartTime = now;
    instance.fadeEndTime = now + fade;
    instance.fadeStartGain = instance.gain;
    instance.fadeTargetGain = 0.0f;
    instance.stopAtFadeEnd = 1;
}

void SoundSystem::playRequests(World& world)
{
    for (u64 r = 0; r < m_requests.count(); ++r) {
        const SoundRequest request = m_requests.at<SoundRequest>(r);
        // Requests run in the order they were queued, so a stop reaches the instances already
        // started, all those with its id, and not a play queued after it.
        if (request.kind == SoundRequest::Stop) {
            for (u64 i = 0; i < m_instances.count(); ++i) {
                SoundInstance& instance = m_instances.at<SoundInstance>(i);
                if (instance.soundId == request.soundId)
                    stopInstance(instance, world.currentTime);
            }
            continue;
        }
        // A sound bound to an entity that is not active at the tick is dropped. Entity 0 names
        // none and skips the test.
        if (namesEntity(request.entity) && !isActiveEntity(world, EntityHandle { request.entity }))
            continue;
        if (request.soundId != 0)
            startLibrarySound(request, world);
        else
            startEntitySource(request, world);
    }
}

void SoundSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    m_world = &world;
    // Requests queued while audio is off would otherwise pile up for ever.
    if (Settings::Audio.enabled)
        playRequests(world);
    m_requests.clear();
}

Vector3 SoundSystem::listenerPosition(World& world)
{
    if (!namesEntity(m_listener) || !isAlive(world, m_listener))
        return {};
    Vector3 position = worldPosition(world, m_listener);
    const u64 index = EntityHandle { m_listener }.index();
    // x and y come from the rig's transform, but z is the rig's own listenerZ.
    if (world.getComponentMask(index).test(GameCameraRig::kType))
        position.z = component<GameCameraRig>(world, index).listenerZ;
    return position;
}

f32 SoundSystem::instanceGain(SoundInstance& instance, const Vector3& listener, u64 now, World& world)
{
    if (namesEntity(instance.entity)) {
        if (isAlive(world, instance.entity)) {
            if (instance.positional)
                instance.position = worldPosition(world, instance.entity);
        } else {
            // Clearing the entity makes this happen once; otherwise every frame would restart the
            // fade out. The position keeps its last value, so attenuation goes on from there.
            stopInstance(instance, now);
            instance.entity = 0;
        }
    }
    if (instance.fadeEndTime != 0) {
        // A finished fade is switched off by an end time of 0, with the gain left at the target. A
        // stopping fade keeps its end time, so later frames go on returning 0 until update drops
        // the instance.
        if (now >= instance.fadeEndTime) {
            if (instance.stopAtFadeEnd) {
                instance.gain = 0.0f;
                stopRecord(instance.record);
                return 0.0f;
            }
            instance.gain = instance.fadeTargetGain;
            instance.fadeEndTime = 0;
        } else {
            const f32 t = static_cast<f32>(now - instance.fadeStartTime)
                / static_cast<f32>(instance.fadeEndTime - instance.fadeStartTime);
            instance.gain = instance.fadeStartGain + t * (instance.fadeTargetGain - instance.fadeStartGain);
        }
    }
    f32 g = instance.gain;
    if (instance.component) {
        const quern::audio::Sound& sound = m_library.sounds()[instance.component->soundIndex()];
        const i32 group = sound.groupIndex();
        // Both group fields are -1 when the library lacks that group, so without the test for
        // group >= 0 an ungrouped sound would count as music.
        const bool musical = group >= 0 && (group == m_musicGroup || group == m_ambienceGroup);
        const f32 music = m_outsideMusic ? m_outsideMusic->audibleVolume(Settings::Audio.musicVolume)
                                         : Settings::Audio.musicVolume;
        const f32 category = (musical ? music : Settings::Audio.effectsVolume) / 100.0f;
        g *= m_library.getGain(*instance.component) * category;
        if (instance.positional && group >= 0)
            g *= m_library.groups()[group].attenuation((instance.position - listener).length(), sound.audibleDistance());
    }
    // With instance gain 1, library gain 0.5, effects volume 80 and no attenuation, g is 0.4;
    // global volume 50 makes it 0.2, and a volumePower of 2 gives 0.04. An entity's own source
    // skips the library and category factors and the attenuation.
    return std::pow(Settings::Audio.globalVolume / 100.0f * g, Settings::Audio.volumePower);
}

void SoundSystem::update(quern::entity::UpdateContext*, World& world)
{
    m_world = &world;
    if (!Settings::Audio.enabled)
        return;
    {
        MutexLock lock(m_mixer->lock());
        // Closes the gaps in place and keeps the order: if the second of four records is gone, the
        // others move to 0, 1 and 2, kept ends at 3 and the tail from there is erased.
        u64 kept = 0;
        for (u64 i = 0; i < m_instances.count(); ++i) {
            if (m_mixer->isValid(m_instances.at<SoundInstance>(i).record))
                m_instances.at<SoundInstance>(kept++) = m_instances.at<SoundInstance>(i);
        }
        m_instances.erase(m_instances.at(kept), m_instances.end());

        const Vector3 listener = listenerPosition(world);
        const u64 now = world.currentTime;
        f32 sum = 0.0f;
        f32 largest = 0.0f;
        for (u64 i = 0; i < m_instances.count(); ++i) {
            SoundInstance& instance = m_instances.at<SoundInstance>(i);
            const f32 h = instanceGain(instance, listener, now, world);
            sum += h;
            largest = std::max(largest, h);
            // A voice asked to stop keeps the gain it had; the 0 that instanceGain returns at the
            // end of a fade is not written to it.
            if (MixerVoice* record = m_mixer->record(instance.record); record && !record->stopRequested)
                record->gain = clampUnit(h);
        }
        m_maximumGain = largest;
        // With no instances the average keeps its last value, which avoids dividing by 0.
        if (m_instances.count() != 0)
            m_averageGain = sum / static_cast<f32>(m_instances.count());
    }
    m_task.mixer = m_mixer;
    if (m_dispatcher && m_dispatcher->threaded()) {
        // Submitted: the first wait for the mix is the late update's, after
        // every other system's update, so a worker mixes meanwhile when the
        // mix pays for its wake-up. The dispatcher weighs that, and runs a
        // cheaper mix here, before run returns: the mixer's lock, which the
        // mix takes, is let go above first.
        m_dispatcher->run(m_task);
        m_taskSubmitted = true;
    } else {
        m_mixer->run();
    }
}

void SoundSystem::lateUpdate(World&)
{
    // The flag is set only where m_dispatcher is not null, so no check is needed here. m_task is
    // one object reused each frame, so this wait has to come before the next update submits it
    // again.
    if (m_taskSubmitted) {
        m_dispatcher->wait(m_task);
        m_taskSubmitted = false;
    }
}

void SoundSystem::describe(quern::entity::SystemInfo* info) { info->name = "SoundSystem"; }

} // namespace harmonize
