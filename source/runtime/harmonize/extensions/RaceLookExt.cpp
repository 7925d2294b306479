/*
 * Shows a race on a frame animation in three steps: the race gives a state name, the name is
 * hashed to a key, and the slot holding that key gives the value to show. A race without a name,
 * or a look without an animation, ends the work early.
 */
#include "harmonize/extensions/RaceLook.h"

#include "harmonize/extensions/PlayerView.h"

#include "quern/strings/Hashes.h"
#include "quern/strings/StringInterner.h"

#include <cstring>

namespace harmonize {

u64 worldTextKey(const quern::entity::World& world, const char* name)
{
    // Keys are compared as bare hashes, so a seed other than the one behind stateKeys would match
    // no slot.
    const u64 seed = world.texts ? world.texts->seed() : quern::strings::kInternerSeed;
    return quern::strings::murmurHash64A(name, std::strlen(name), seed);
}

bool selectFrameAnimationState(FrameAnimation& animation, const char* name, const quern::entity::World& world)
{
    const u64 key = worldTextKey(world, name);
    for (u64 slot = 0; slot < 6; ++slot) {
        if (animation.stateKeys[slot] != key)
            continue;
        const f32 value = animation.stateValues[slot];
        // Selecting the value already shown leaves the frame alone, so repeated calls don't hold
        // the animation at its start.
        if (value != animation.currentValue)
            animation.currentFrame = 0;
        animation.currentValue = value;
        return true;
    }
    return false;
}

namespace {

const char* raceLookName(i32 race) { return race == 2 ? "spike" : race == 0 ? "hairy" : nullptr; }
// Any race but 2 gets the hairy name, so callers must rule out races other than 0 and 2 first, as
// applyPlatformRaceLook does through raceLookName.
const char* passableLookName(i32 race) { return race == 2 ? "spikePassable" : "hairyPassable"; }

// The look names its entity by index only; a level may name a slot that
// holds no frame animation, or none at all.
FrameAnimation* lookAnimation(const RaceLook& look, quern::entity::World& world)
{
    return componentOf<FrameAnimation>(world, look.frameAnimationEntity);
}

} // namespace

void applyRaceLook(const RaceLook& look, i32 race, quern::entity::World& world)
{
    const char* name = raceLookName(race);
    if (!name)
        return;
    if (FrameAnimation* animation = lookAnimation(look, world))
        selectFrameAnimationState(*animation, name, world);
}

void applyPlatformRaceLook(const RaceLook& look, i32 platformRace, i32 playerRace, quern::entity::World& world)
{
    const char* name = raceLookName(platformRace);
    FrameAnimation* animation = name ? lookAnimation(look, world) : nullptr;
    if (!animation)
        return;
    // The select runs only when the races oppose, and its false result leads on to the plain look:
    // an opposed platform of race 2 without a "spikePassable" slot shows "spike".
    if (racesOppose(platformRace, playerRace) && selectFrameAnimationState(*animation, passableLookName(platformRace), world))
        return;
    selectFrameAnimationState(*animation, name, world);
}

} // namespace harmonize
