// The animation system's bindings: which memory each clip track drives, made
// once when an entity is created, and the pass that writes the blended samples
// into that memory every fixed tick.

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/tasks/PreloadedResources.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "quern/animate/KeyframeAnimation.h"
#include "quern/debug/Log.h"
#include "quern/entity/World.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/StringInterner.h"
#include "quern/threads/Task.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

namespace harmonize {
namespace {

using quern::animate::KeyframeAnimation;
using quern::animate::KeyframeCursor;
using quern::animate::KeyframeTrack;
using quern::animate::KeyframeTrackInfo;
using quern::containers::Array;
using quern::entity::ComponentMask;
using quern::entity::EntityHandle;
using quern::entity::World;

constexpr f32 kRandomStartSpan = 200.0f; // seconds

// What one track drives, before it is matched with the bindings made so far.
struct Candidate {
    AnimatedProperty::Type type = AnimatedProperty::None;
    void* pointer = nullptr;
    ComponentMask mask;
    u8 floatCount = 1;
};

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The text of a key of the clip's name table, or null when the table lacks it.
const char* clipText(const KeyframeAnimation& clip, u64 key)
{
    const quern::i64 found = clip.strings.find(key);
    return found < 0 ? nullptr : clip.strings.text(static_cast<u64>(found));
}

// The component is the last letter, so "m_LocalPosition.y" gives 1. The text must not be empty;
// vectorTarget is reached only after a prefix ending in a dot has matched.
i32 componentFromName(const char* property)
{
    switch (property[std::strlen(property) - 1]) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    case 'w': return 3;
    default: QUERN_FATAL("Invalid property name");
    }
}

// Colliders follow their shapes, renderers their drawables.
void addCompanionBits(ComponentMask& mask, i32 type)
{
    if (type == 2 || type == 4 || type == 10 || type == 20)
        mask.set(5);
    if (type == 9 || type == 13 || type == 16 || type == 19 || type == 22)
        mask.set(17);
}

// A vector property: `room` floats from the named component on. A selector
// whose float count or component reaches past the vector would write into the
// next field or record; such a track drives nothing.
Candidate vectorTarget(AnimatedProperty::Type type, f32* vector, i32 room, const char* property,
    const KeyframeTrackInfo* selector)
{
    Candidate candidate;
    // Selector byte 1 is the first component and byte 0 the float count. Without a selector the
    // name picks one single component.
    const i32 component = selector ? selector->bytes[1] : componentFromName(property);
    const i32 count = selector ? selector->bytes[0] : 1;
    // With room 3, component 1 and count 2 fit, since 1 + 2 is 3, and drive y and z; component 2
    // and count 2 reach 4 and are turned down. A rotation is written whole, so it has to begin at
    // component 0, and its count is not looked at.
    const bool fits = type == AnimatedProperty::Rotation ? component == 0
                                                          : component >= 0 && count >= 1 && component + count <= room;
    if (!fits)
        return candidate;
    candidate.type = type;
    // The address is stored in the binding and written through on later ticks, so the component
    // must stay where it is for as long as the binding is used.
    candidate.pointer = vector + component;
    candidate.floatCount = static_cast<u8>(type == AnimatedProperty::Rotation ? 4 : count);
    return candidate;
}

// Matches the property name to the memory it stands for on the target entity. A missing or unknown
// name, or a selector that does not fit, gives a candidate of type None, which apply() later
// passes over.
Candidate resolveProperty(const char* property, const KeyframeTrack& track, const KeyframeTrackInfo* selector,
    EntityHandle target, World& world)
{
    Candidate candidate;
    if (!property)
        return candidate;
    Transform& transform = transformAt(world, target.index());
    if (startsWith(property, "m_LocalPosition."))
        return vectorTarget(AnimatedProperty::Float, &transform.position.x, 3, property, selector);
    if (startsWith(property, "m_LocalScale."))
        return vectorTarget(AnimatedProperty::Float, &transform.scale.x, 3, property, selector);
    if (startsWith(property, "m_LocalRotation."))
        return vectorTarget(AnimatedProperty::Rotation, &transform.rotation.x, 4, property, selector);
    if (std::strcmp(property, "m_Intensity") == 0) {
        candidate.type = AnimatedProperty::Float;
        candidate.pointer = &static_cast<Light*>(world.getComponent(target.index(), Light::kType))->intensity;
        if (selector && selector->bytes[0] != 1)
            candidate.type = AnimatedProperty::None;
        return candidate;
    }
    if (std::strcmp(property, "m_Emit") == 0) {
        candidate.type = AnimatedProperty::Flag;
        candidate.pointer = &static_cast<ParticleSpawner*>(world.getComponent(target.index(), ParticleSpawner::kType))->emit;
        return candidate;
    }
    if (std::strcmp(property, "m_Enabled") == 0) {
        // A type past the mask would set a bit outside it.
        if (track.targetType < 0 || static_cast<u64>(track.targetType) >= world.componentTypeCount)
            return candidate;
        candidate.type = AnimatedProperty::ComponentEnabled;
        candidate.mask.set(static_cast<u32>(track.targetType));
        addCompanionBits(candidate.mask, track.targetType);
    }
    return candidate;
}

// Tells whether a candidate can join an existing binding: same entity, same type, and same memory
// or mask. None never matches, so each track that drives nothing gets a record of its own.
bool sameTarget(const AnimationBinding& binding, const Candidate& candidate, u32 entity)
{
    if (candidate.type == AnimatedProperty::None || binding.type != candidate.type || binding.entity != entity)
        return false;
    switch (candidate.type) {
    case AnimatedProperty::Float:
    case AnimatedProperty::Rotation:
    case AnimatedProperty::Flag: return binding.target.pointer == candidate.pointer;
    case AnimatedProperty::ComponentEnabled:
        return binding.target.maskWords[0] == candidate.mask.words[0]
            && binding.target.maskWords[1] == candidate.mask.words[1];
    default: QUERN_FATAL_INVALID_ENUM("AnimatedProperty::Type");
    }
}

// Steps the generator, which wraps modulo 2^64, and scales the new state to the span: a state of
// 2^63 gives 0.5 * 200 = 100 seconds. The state is passed by reference, so the next call draws
// another number.
f32 randomStartTime(u64& random)
{
    random = random * 4561u + 51349u;
    const f32 t = static_cast<f32>(random) / 18446744073709551616.0f * kRandomStartSpan;
    // The conversion rounds the largest states up to the span itself.
    return std::min(t, std::nextafter(kRandomStartSpan, 0.0f));
}

} // namespace

// Gives the entity its slot, then for each preloaded clip a run of cursors, the track bindings and
// a clip record. The records are appended one after another, so the slot needs only the first
// index and a count to cover them.
void AnimationSystem::bindEntity(EntityHandle entity, World& world)
{
    const u64 index = entity.index();
    if (index >= m_slots.count()) {
        // Slots are indexed by entity, and growth can skip some: from 4 slots, index 6 adds 4, 5
        // and 6. The new ones are all zeroed, since a zero clip count is what tells the queries
        // that an entity has no clips.
        const u64 old = m_slots.count();
        m_slots.expand(index + 1);
        std::memset(m_slots.at(old), 0, (index + 1 - old) * sizeof(AnimationTrackSlot));
    }
    const auto& animation = *static_cast<const Animation*>(world.getComponent(index, Animation::kType));
    const bool enabled = world.getEnabledMask(index).test(Animation::kType);
    f32 start = 0.0f;
    if (world.getEnabledMask(index).test(AnimationStartTime::kType)) {
        const auto& startTime = *static_cast<const AnimationStartTime*>(world.getComponent(index, AnimationStartTime::kType));
        start = startTime.randomStart ? randomStartTime(m_random) : startTime.startTime;
    }
    AnimationTrackSlot& slot = m_slots.at<AnimationTrackSlot>(index);
    slot = {};
    slot.firstClip = static_cast<u32>(m_clips.count());
    LoadingWorker* worker = m_context->services.loadingWorker;
    // Counts the clips bound so far, not the array entries seen. For the entries A, 0, B it gives
    // A bit 0 and B bit 1, which keeps bit k in step with clip record firstClip + k.
    u32 taken = 0;
    for (u64 s = 0; s < kMaxClipsPerEntity; ++s) {
        const u64 assetId = animation.clips[s];
        if (assetId == 0)
            continue;
        KeyframeAnimation* clip = worker ? getPreloadedKeyframeAnimation(*worker, assetId) : nullptr;
        if (!clip) {
            QUERN_LOG(2) << "Clip " << assetId << " of entity \"" << world.getEntityName(entity)
                         << "\" is not a preloaded keyframe animation" << std::endl;
            continue;
        }
        const u64 nameLength = std::strlen(clip->name);
        const u64 nameId = quern::strings::murmurHash64A(clip->name, nameLength, quern::strings::kInternerSeed);
        if (world.texts)
            world.texts->intern(clip->name, nameLength, nameId);
        m_clipLookup[{ static_cast<u32>(index), nameId }] = assetId;
        if (enabled && animation.playAutomatically && assetId == animation.defaultClip)
            m_slots.at<AnimationTrackSlot>(index).activeBits |= u64 { 1 } << taken;

        // One cursor per track, in a block of the clip record's own. The record keeps the block's
        // start in cacheIndex, so two entities playing the same clip do not share cursors.
        const u32 cacheIndex = static_cast<u32>(m_cursors.count());
        m_cursors.expand(cacheIndex + clip->tracks.count());
        auto* cursors = m_cursors.dataAs<KeyframeCursor>();
        for (u64 t = cacheIndex; t < m_cursors.count(); ++t)
            cursors[t] = KeyframeCursor::empty();
        const u32 clipIndex = static_cast<u32>(m_clips.count());
        // The binding entries store the index the record is about to get, so nothing may be
        // appended to m_clips between reading the count and the append below.
        bindClip(entity, clipIndex, *clip, world);
        m_clips.append(AnimationClip { clip, assetId, start, 1.0f, cacheIndex, entity.value });
        ++taken;
    }
    m_slots.at<AnimationTrackSlot>(index).clipCount = static_cast<u8>(taken);
}

// Resolves each track to an entity and a property, then adds it to the binding for that target,
// making one if none exists. Clips that animate the same target meet in one binding, which is how
// apply() can blend them.
void AnimationSystem::bindClip(EntityHandle entity, u32 clipIndex, const KeyframeAnimation& clip, World& world)
{
    const Transform& transform = transformAt(world, entity.index());
    const u64 trackCount = clip.tracks.count();
    for (u64 b = 0; b < trackCount; ++b) {
        const auto& track = clip.tracks.at<KeyframeTrack>(b);
        const KeyframeTrackInfo* selector
            = track.trackInfoIndex >= 0 ? &clip.trackInfo.at<KeyframeTrackInfo>(track.trackInfoIndex) : nullptr;
        if (selector && selector->bytes[3] != 0)
            continue;
        // An empty path means the entity itself. Other paths are looked up through the transform
        // hierarchy, so without one only the tracks on the entity itself are bound.
        const char* path = clipText(clip, track.targetKey);
        if (!path || (*path != '\0' && !m_context->transformHierarchy))
            continue;
        const EntityHandle target = *path == '\0'
            ? entity
            : Transform::findByPath(transform, path, world, *m_context->transformHierarchy);
        if (!world.isValid(target))
            continue;
        // A rotation takes four tracks: in a clip of 6 it can begin at track 2, as 2 + 4 is 6, but
        // at track 3 it would need a seventh and is set to None.
        Candidate candidate = resolveProperty(clipText(clip, track.propertyKey), track, selector, target, world);
        // Sampling reads the float count's tracks from this one on.
        if (candidate.type != AnimatedProperty::None && b + candidate.floatCount > trackCount)
            candidate.type = AnimatedProperty::None;

        AnimationBinding* binding = nullptr;
        for (u64 i = 0; i < m_bindings.count() && !binding; ++i)
            if (sameTarget(m_bindings.at<AnimationBinding>(i), candidate, target.value))
                binding = &m_bindings.at<AnimationBinding>(i);
        if (!binding) {
            binding = static_cast<AnimationBinding*>(m_bindings.expand(m_bindings.count() + 1));
            std::memset(binding, 0, sizeof *binding);
            binding->type = candidate.type;
            binding->entity = target.value;
            binding->floatCount = candidate.floatCount;
            if (candidate.type == AnimatedProperty::ComponentEnabled)
                std::memcpy(binding->target.maskWords, candidate.mask.words, sizeof candidate.mask.words);
            else
                binding->target.pointer = candidate.pointer;
        }
        if (binding->entryCount == AnimationBinding::kMaxEntries) {
            QUERN_LOG(2) << "Track " << b << " of clip \"" << clip.name << "\" on entity \""
                         << world.getEntityName(entity) << "\" is not bound: its target already has "
                         << AnimationBinding::kMaxEntries << " tracks" << std::endl;
            continue;
        }
        binding->entries[binding->entryCount++] = { clipIndex, static_cast<u16>(b), 0 };
    }
}

namespace {

// Writes the blended samples of one binding's active clips into its target.
class BindingApplier {
public:
    // Holds bare pointers into the system's lists, so it is usable only while these do not grow;
    // applyBindings builds a new one each tick. The const is cast away because sampling updates
    // the cursors.
    BindingApplier(World& world, const AnimationSystem& system, const u32* wrapModes, const u8* active)
        : m_world(world)
        , m_clips(system.clips().dataAs<AnimationClip>())
        , m_cursors(const_cast<KeyframeCursor*>(system.cursors().dataAs<KeyframeCursor>()))
        , m_wrapModes(wrapModes)
        , m_active(active)
    {
    }

    // Adds up the weights of the active clips first, then blends each with its share. Weights 1.0
    // and 0.25 add up to 1.25 and become 0.8 and 0.2, so the shares total 1 even in the middle of
    // a fade.
    void apply(AnimationBinding& binding) const
    {
        if (binding.type == AnimatedProperty::None || !m_world.isActive(EntityHandle { binding.entity }))
            return;
        f32 sum = 0.0f;
        for (u32 e = 0; e < binding.entryCount; ++e) {
            const u32 clip = binding.entries[e].clip;
            if (m_active[clip] && m_clips[clip].weight != 0.0f)
                sum += m_clips[clip].weight;
        }
        // Written as a negated comparison so that a NaN sum stops here too. The target then keeps
        // its last value, and no weight is divided by a sum close to zero.
        if (!(sum > kAnimationEpsilon))
            return;
        // The first active entry passes 0 to replace what the last tick left in the target, and
        // the later ones pass 1 to add to it.
        f32 keep = 0.0f;
        for (u32 e = 0; e < binding.entryCount; ++e) {
            const u32 clip = binding.entries[e].clip;
            if (!m_active[clip])
                continue;
            applyEntry(binding, m_clips[clip], binding.entries[e].track, m_wrapModes[clip], m_clips[clip].weight / sum,
                keep);
            keep = 1.0f;
        }
    }

private:
    void applyEntry(AnimationBinding& binding, const AnimationClip& clip, u16 track, u32 mode, f32 w, f32 keep) const
    {
        KeyframeCursor* cursors = m_cursors + clip.cacheIndex;
        const KeyframeAnimation& resource = *clip.resource;
        switch (binding.type) {
        case AnimatedProperty::Float:
            resource.blendFloatTracks(clip.time, track, static_cast<f32*>(binding.target.pointer), binding.floatCount,
                cursors, mode, w, keep);
            return;
        case AnimatedProperty::Rotation:
            resource.blendRotationTrack(clip.time, track, static_cast<f32*>(binding.target.pointer), cursors, mode, w, keep);
            return;
        // An on/off value cannot be blended: each active entry overwrites the one before, so the
        // last active entry decides, whatever its weight.
        case AnimatedProperty::Flag:
            *static_cast<u8*>(binding.target.pointer) = sample(resource, clip, track, mode) != 0.0f ? 1 : 0;
            return;
        case AnimatedProperty::ComponentEnabled: {
            ComponentMask& enabled = m_world.getEnabledMask(EntityHandle { binding.entity }.index());
            const bool on = sample(resource, clip, track, mode) != 0.0f;
            // Only the binding's own bits change. With a mask of 0x24 over an enabled word of
            // 0x27, an off sample leaves 0x03 and an on sample leaves 0x27.
            for (u32 w2 = 0; w2 < 2; ++w2)
                enabled.words[w2] = on ? enabled.words[w2] | binding.target.maskWords[w2]
                                       : enabled.words[w2] & ~binding.target.maskWords[w2];
            return;
        }
        case AnimatedProperty::None: return;
        }
        QUERN_FATAL_INVALID_ENUM("AnimatedProperty::Type");
    }

    f32 sample(const KeyframeAnimation& resource, const AnimationClip& clip, u16 track, u32 mode) const
    {
        f32 value = 0.0f;
        resource.blendFloatTracks(clip.time, track, &value, 1, m_cursors + clip.cacheIndex, mode, 1.0f, 0.0f);
        return value;
    }

    World& m_world;
    const AnimationClip* m_clips;
    KeyframeCursor* m_cursors;
    // Indexed by clip like m_active, but filled in only for the clips active this tick, so
    // m_active has to be tested first.
    const u32* m_wrapModes;
    const u8* m_active;
};

// The bindings of one tick, spread over the dispatcher's workers. Every target
// has one binding, so workers never write the same memory; enabled masks are
// shared by an entity's bindings and are left to the calling thread. One
// task serves every tick: its bindings' cost is far from even (the last
// range can take a quarter of the mean), so one chunk is a poor sample of
// the rest, and the dispatcher weighs a task it ran before by its last run.
class BindingTask final : public quern::threads::Task {
public:
    // The task outlives the applier, which is a local of applyBindings, so this has to run before
    // every dispatch.
    void prepare(const BindingApplier& applier, AnimationBinding* bindings, u32 count)
    {
        setItemCount(count);
        m_applier = &applier;
        m_bindings = bindings;
    }

    void run(quern::threads::TaskRange range) override
    {
        for (u32 i = range.firstItem; i < range.firstItem + range.itemCount; ++i)
            if (m_bindings[i].type != AnimatedProperty::ComponentEnabled)
                m_applier->apply(m_bindings[i]);
    }

private:
    const BindingApplier* m_applier = nullptr;
    AnimationBinding* m_bindings = nullptr;
};

} // namespace

// Works out the active flag and wrap mode of each clip, spreads the bindings over the workers, and
// after they are done switches the enabled masks on the calling thread.
void AnimationSystem::applyBindings(World& world)
{
    if (m_bindings.isEmpty())
        return;
    // Per clip, worked out once per tick rather than once per track.
    const u64 clipCount = m_clips.count();
    m_clipWrapModes.resize(clipCount);
    m_clipActive.resize(clipCount);
    for (u32 i = 0; i < clipCount; ++i) {
        m_clipActive[i] = isClipActive(i) ? 1 : 0;
        // The wrap mode comes from the Animation component of the clip's entity. Asking for active
        // clips only keeps records left behind by destroyed entities from being looked up here.
        if (m_clipActive[i])
            m_clipWrapModes[i] = wrapModeOf(m_clips.at<AnimationClip>(i), world);
    }
    const BindingApplier applier(world, *this, m_clipWrapModes.data(), m_clipActive.data());
    auto* bindings = m_bindings.dataAs<AnimationBinding>();
    const u32 count = static_cast<u32>(m_bindings.count());
    if (!m_bindingTask)
        m_bindingTask = std::make_unique<BindingTask>();
    BindingTask& task = static_cast<BindingTask&>(*m_bindingTask);
    task.prepare(applier, bindings, count);
    TaskDispatcher* dispatcher = m_context->services.taskDispatcher;
    if (Settings::Threading.enabled && dispatcher) {
        dispatcher->runAndWait(task);
    } else {
        quern::threads::Task::runInline(task);
    }
    for (u32 i = 0; i < count; ++i)
        if (bindings[i].type == AnimatedProperty::ComponentEnabled)
            applier.apply(bindings[i]);
}

} // namespace harmonize
