// The per-frame drive of a World: fixed ticks chosen by the clock, then one
// update and one late update, with the per-system limits of each frame.

#include "quern/entity/World.h"

#include "quern/debug/Log.h"
#include "quern/platform/Clock.h"

namespace quern::entity {

namespace {

// Multiplies before dividing to keep the fraction of a second: 25,000 ticks at 10,000,000 per
// second give 2,500 microseconds. The remainder is dropped.
u64 counterToMicroseconds(u64 ticks)
{
    static const u64 frequency = platform::getPerformanceFrequency();
    return ticks * 1'000'000 / frequency;
}

} // namespace

// The slot count is a copy, so the loops below refresh it after each system, which may have
// created entities.
UpdateContext World::makeUpdateContext()
{
    return UpdateContext { store, states.dataAs<EntityState>(), generations.dataAs<u16>(),
        enabledMasks.dataAs<ComponentMask>(), componentMasks.dataAs<ComponentMask>(), this, states.count(),
        storeSize };
}

void World::update(u64 now)
{
    // The limits are per frame, so their counters must be zero before fixedTick asks
    // shouldSkipTick about them.
    for (u64 s = 0; s < systemInfos.count(); ++s) {
        SystemInfo& info = systemInfos.at<SystemInfo>(s);
        info.frameTicks = 0;
        info.frameTime = 0;
        info.limitReached = false;
    }
    clock.timeScale = getTimeScale();
    const bool due = clock.advance(now);
    if (clock.clamped)
        QUERN_LOG(2) << "Very large delta time, clamping to " << static_cast<f32>(clock.maxDelta) / 1'000'000.0f << "s"
                     << std::endl;
    // Fixed ticks and the variable update are decided separately: a frame may run several ticks,
    // or none, whether or not an update is due.
    if (clock.tickCount > 0)
        fixedTick(clock.tickCount);
    if (due)
        variableUpdate(clock.simulatedTime);
}

bool World::shouldSkipTick(SystemInfo& info) const
{
    if (clock.forceAllTicks)
        return false;
    // Tested before the limits so that each limit is logged once per frame. With a tick limit of
    // 3, three ticks run, the fourth is logged and skipped, and later ones are skipped silently.
    if (info.limitReached)
        return true;
    if (info.tickLimit > 0 && info.frameTicks >= static_cast<u32>(info.tickLimit)) {
        QUERN_LOG(2) << info.name << " reached tick limit of " << info.tickLimit << " ticks per frame" << std::endl;
        return true;
    }
    // Time is added only for systems with a limit above 0, so a limit of 0 compares 0 with 0 and
    // doesn't trip. The check comes before a tick, so the one that overruns still finishes: at 900
    // microseconds a tick and a limit of 2000, the third tick reaches 2700 and the fourth is
    // skipped.
    if (static_cast<i64>(info.frameTime) > static_cast<i64>(info.timeLimit)) {
        QUERN_LOG(2) << info.name << " reached time limit of " << info.timeLimit / 1000 << "ms" << std::endl;
        return true;
    }
    return false;
}

void World::fixedTick(u32 count)
{
    UpdateContext context = makeUpdateContext();
    deltaTime = static_cast<f32>(clock.step) / 1'000'000.0f;
    for (u32 tick = 0; tick < count; ++tick) {
        ticking = true;
        // Counts the running tick too: for three ticks it reads 3, 2, 1.
        ticksLeft = count - tick;
        // Each tick has its own time: base 1,000,000 and step 16,000 give 1,032,000 for tick 2.
        currentTime = clock.tickBase + u64 { tick } * clock.step;
        for (u64 s = 0; s < systems.count(); ++s) {
            SystemInfo& info = systemInfos.at<SystemInfo>(s);
            if (info.state == SystemInfo::kDisabled)
                continue;
            if (shouldSkipTick(info)) {
                info.limitReached = true;
                continue;
            }
            System* system = systems.at<System*>(s);
            if (info.timeLimit > 0) {
                const u64 begin = platform::getPerformanceCounter();
                system->fixedTick(&context, *this);
                info.frameTime += counterToMicroseconds(platform::getPerformanceCounter() - begin);
            } else {
                system->fixedTick(&context, *this);
            }
            ++info.frameTicks;
            context.slotCount = states.count();
        }
        // Must drop before the queue is emptied, since it is what separates queued destroys from
        // immediate ones.
        ticking = false;
        ticksLeft = 0;
        if (!pendingDestroys.isEmpty()) {
            // Destroys requested by the systems below are immediate now; take
            // the queue first so that nothing is added to it while it is read.
            containers::Array queued = std::move(pendingDestroys);
            pendingDestroys = containers::Array(sizeof(EntityHandle), alignof(EntityHandle));
            destroyNow(queued.dataAs<EntityHandle>(), queued.count());
            queued.clear();
            pendingDestroys = std::move(queued);
        }
    }
}

void World::variableUpdate(u64 time)
{
    currentTime = time;
    UpdateContext context = makeUpdateContext();
    deltaTime = clock.deltaSeconds;
    for (u64 s = 0; s < systems.count(); ++s) {
        if (systemInfos.at<SystemInfo>(s).state == SystemInfo::kDisabled)
            continue;
        systems.at<System*>(s)->update(&context, *this);
        context.slotCount = states.count();
    }
    // A separate loop, so late updates begin only after the last system's update is done.
    for (u64 s = 0; s < systems.count(); ++s)
        systems.at<System*>(s)->lateUpdate(*this);
}

void World::restartClock()
{
    clock.restart();
    currentTime = 0;
}

} // namespace quern::entity
