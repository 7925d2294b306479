/*
 * Decides what the platform under the player does, from the components it carries and the two
 * races. Immediate effects, such as hiding or making the player fall, happen in the call itself;
 * crumbling and detonating run as coroutines that wait between steps and look their entities up
 * again on resuming. Since the entry point may run repeatedly while the player stands still, flags
 * on the platform's records keep hiding and detonation from starting twice, while crumble
 * coroutines may overlap.
 */
#include "harmonize/extensions/PlatformReactionExt.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/extensions/Prefabs.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/PlatformSystem.h"

#include "quern/entity/World.h"

namespace harmonize {

using quern::entity::World;

namespace {

// Resume points of the two coroutines.
constexpr i32 kCrumbleGiveWay = 30;
constexpr i32 kDetonatorBreak = 38;
constexpr i32 kDetonatorHitTarget = 43;

// Handles, not pointers: the player may die, and its slot be reused, while
// the platform warns.
struct CrumbleLocals {
    EntityHandle player;
    EntityHandle platform;
};

struct DetonatorLocals {
    EntityHandle platform;
};

// Standing on a solid platform of the opposite race, or where either race is
// the neutral one, hides it.
void standHide(World& world, AppContext& context, EntityHandle platform, i32 race)
{
    Collider* collider = componentOf<Collider>(world, platform);
    Platform* record = componentOf<Platform>(world, platform);
    const Race* platformRace = componentOf<Race>(world, platform);
    // A trigger collider means the platform is already not solid, so a hide sequence is not
    // started on top of that.
    if (!collider || !record || !platformRace || collider->trigger != 0)
        return;
    const i32 p = platformRace->value;
    if (p != 1 && race != 1 && !racesOppose(p, race))
        return;
    if (context.coroutine)
        PlatformSystem::startHideShow(platform, world, *context.coroutine);
    // Set even without a coroutine system. reactToPlatformUnderPlayer tests it, so standing on
    // does not call in here again while it is set.
    record->hiddenByStanding = 1;
}

// The player sees the warning while it stands there: the warning clip plays
// on the platform's animated entity, again whenever it has ended.
void showCrumbleWarning(World& world, AppContext& context, EntityHandle platform, const PlatformWarning& warning)
{
    const Platform* record = componentOf<Platform>(world, platform);
    // Overlapping crumble coroutines all come through here; without the isPlaying test each of
    // them would start the clip from its beginning again.
    if (!record || warning.clip == 0 || !context.animation || !isValidEntity(world, record->animated)
        || context.animation->isPlaying(record->animated, warning.clip))
        return;
    context.animation->play(record->animated, warning.clip, 0.0f);
}

// Runs in two steps: the first shows the warning and sleeps for warning.delay, the second takes
// the platform's collider away and drops the player. userData points at the platform's own
// PlatformWarning, while the locals hold the handles that are checked before the platform or
// player is touched.
bool crumblePlatform(void* userData, Coroutine& coroutine, World& world, AppContext& context)
{
    const auto& warning = *static_cast<const PlatformWarning*>(userData);
    const CrumbleLocals locals = coroutine.localsAs<CrumbleLocals>();
    switch (coroutine.resumePoint) {
    case 0:
        if (isAliveEntity(world, locals.platform))
            showCrumbleWarning(world, context, locals.platform, warning);
        coroutine.wait = warning.delay;
        coroutine.resumePoint = kCrumbleGiveWay;
        return true;
    case kCrumbleGiveWay: {
        // The platform may have gone while the warning ran, and its slot
        // been taken by another entity.
        Collider* collider = componentOf<Collider>(world, locals.platform);
        if (!isAliveEntity(world, locals.platform) || !collider)
            return endCoroutine(coroutine);
        // Every tick the player stood there started a warning: the first to
        // end gives way, and only it is seen and heard.
        if (world.getEnabledMask(locals.platform.index()).test(Collider::kType))
            if (const Platform* record = componentOf<Platform>(world, locals.platform))
                PlatformSystem::showGivingWay(context, world, *record, locals.platform);
        // Has to follow the mask test above: the enabled collider is what tells the first
        // coroutine to finish from the later ones. The trigger flag is set as well because
        // standHide and the player's contact rule read that flag, not the enabled mask.
        world.setComponentEnabled(locals.platform, Collider::kType, false);
        collider->trigger = 1;
        // The player may have walked or jumped off during the delay, so it falls only if this
        // platform is still its cluster.
        PlayerView player;
        if (isAliveEntity(world, locals.player) && findPlayerView(world, locals.player, player)
            && player.movement->cluster == locals.platform)
            fall(player.movement->movementState);
        return endCoroutine(coroutine);
    }
    default:
        return endCoroutine(coroutine);
    }
}

void breakPlatform(World& world, AppContext& context, EntityHandle platform)
{
    Platform* record = componentOf<Platform>(world, platform);
    const Transform* transform = componentOf<Transform>(world, platform);
    const Race* race = componentOf<Race>(world, platform);
    if (!record || !transform || !race)
        return;
    if (context.transformHierarchy)
        Transform::setComponentEnabledInSubtree(*transform, Renderer::kType, false, world, *context.transformHierarchy);
    // Either prefab may be unset; the other is still spawned at the platform's place.
    for (const EntityHandle prefab : { record->breakPrefab, record->effectPrefab }) {
        if (isValidEntity(world, prefab))
            instantiatePrefabAt(prefab, *transform, world);
    }
    // No player is involved here, so the platform's opposite race is passed to get through
    // standHide's race test: 0 gives 2, 2 gives 0, and anything else gives the neutral 1, which is
    // accepted without comparing.
    standHide(world, context, platform, race->value == 0 ? 2 : race->value == 2 ? 0 : 1);
    record->pending = 1;
}

void hitTarget(World& world, AppContext& context, EntityHandle target)
{
    // A detonation counts one statistic in every case: a kill for an enabled FlyingEnemy, a bomb
    // for another target or for one that no longer exists.
    if (!isValidEntity(world, target)) {
        PlayerProfile::addToStat(context.services.platformServices, kStatBombs, 1);
        return;
    }
    if (enabledComponentOf<FlyingEnemy>(world, target)) {
        PlayerProfile::addToStat(context.services.platformServices, kStatKills, 1);
        // An enemy goes with its whole subtree, which is reached through its Transform; without
        // one only the entity itself can be destroyed.
        if (const Transform* transform = componentOf<Transform>(world, target))
            Transform::destroySubtree(*transform, world);
        else
            world.destroyEntities(&target, 1);
        return;
    }
    world.destroyEntities(&target, 1);
    PlayerProfile::addToStat(context.services.platformServices, kStatBombs, 1);
}

bool detonatePlatform(void* userData, Coroutine& coroutine, World& world, AppContext& context)
{
    auto& detonator = *static_cast<Detonator*>(userData);
    const EntityHandle platform = coroutine.localsAs<DetonatorLocals>().platform;
    // Tested before every step, so a platform that became inactive during the delay neither breaks
    // nor hits its target.
    if (!isActiveEntity(world, platform))
        return endCoroutine(coroutine);
    switch (coroutine.resumePoint) {
    case 0: {
        detonator.running = 1;
        const u64 clip = detonator.clip;
        const Platform* record = componentOf<Platform>(world, platform);
        // Without a clip the delay below still runs, so the break comes at the same time, just
        // unannounced.
        if (clip != 0 && record && context.animation)
            context.animation->play(record->animated, clip, 0.0f);
        coroutine.wait = detonator.delay;
        coroutine.resumePoint = kDetonatorBreak;
        return true;
    }
    case kDetonatorBreak:
        breakPlatform(world, context, platform);
        detonator.running = 0;
        // Breaking and hitting the target are separate steps, so the active test above runs once
        // more between them.
        coroutine.wait = 0.0f;
        coroutine.resumePoint = kDetonatorHitTarget;
        return true;
    case kDetonatorHitTarget:
        hitTarget(world, context, detonator.target);
        return endCoroutine(coroutine);
    default:
        return endCoroutine(coroutine);
    }
}

// Keeps no running flag, so each call adds a coroutine. Needs a coroutine system in the context,
// as startDetonator does.
void startCrumble(AppContext& context, const PlayerView& player, EntityHandle platform, PlatformWarning& warning)
{
    context.coroutine->start(crumblePlatform, &warning, CrumbleLocals { player.entity, platform });
}

void startDetonator(AppContext& context, EntityHandle platform, Detonator& detonator)
{
    // Marked at once: the rule may run again in this tick, before the
    // coroutine's first step.
    detonator.running = 1;
    context.coroutine->start(detonatePlatform, &detonator, DetonatorLocals { platform });
}

} // namespace

void reactToPlatformUnderPlayer(World& world, AppContext& context, const PlayerView& player, EntityHandle cluster)
{
    const u64 index = cluster.index();
    if (index < world.getSlotCount() && world.getGeneration(index) != 0
        && world.getComponentMask(index).containsAll(kSnapboxClusterMask)) {
        // The mask test above is what allows these components to be dereferenced without a null
        // check.
        Platform& platform = *componentOf<Platform>(world, cluster);
        const i32 platformRace = componentOf<Race>(world, cluster)->value;
        const i32 playerRace = player.race->value;
        if (PlatformWarning* warning = componentOf<PlatformWarning>(world, cluster))
            startCrumble(context, player, cluster, *warning);
        // A detonator replaces the hide and fall rules: the player keeps standing until the
        // platform breaks. A warning, in contrast, is started whatever the races are and does not
        // stop the rules below.
        if (Detonator* detonator = componentOf<Detonator>(world, cluster)) {
            if (detonator->running == 0 && racesOppose(platformRace, playerRace))
                startDetonator(context, cluster, *detonator);
        } else {
            if (platform.standProof == 0 && platform.hiddenByStanding == 0)
                standHide(world, context, cluster, playerRace);
            // Separate from hiding: a platform that is stand-proof or already hidden still drops a
            // player of the opposite race, while a neutral one may hide without making the player
            // fall here.
            if (racesOppose(platformRace, playerRace))
                fall(player.movement->movementState);
        }
    }
    // Outside the mask test, so a moving platform that lacks the snapbox cluster components starts
    // too.
    if (context.animation)
        MovingPlatform::startOnTouch(cluster, world, *context.animation, player);
}

} // namespace harmonize
