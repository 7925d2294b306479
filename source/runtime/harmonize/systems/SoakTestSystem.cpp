/*
 * Steps a test run from level to level with counters that live in one driver, while a system in
 * each world watches that world's clock. setUp comes first, since it fixes the range and the
 * queue. When a world's time is up, its system takes the next start from the driver and posts a
 * level request, or posts Quit once the count is used up.
 */
#include "harmonize/systems/SoakTestSystem.h"

#include "harmonize/levels/NextLevel.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/utils/AppEventQueue.h"
#include "quern/debug/Log.h"
#include "quern/entity/World.h"

namespace harmonize {

void SoakTestDriver::setUp(i32 levels, i32 testStart, i32 testLevels, AppEventQueue* events)
{
    total = levels > 0 ? levels : 0;
    // A start at or past the end would name the level list itself, which is
    // no level: the soak starts at the last level instead.
    first = clampLevelIndex(testStart, total);
    count = testLevels;
    // Cuts the run off at the last level: with 10 levels, start 7 and 5 asked for, 7 + 5 exceeds
    // 10, so the count becomes 3 and an ordered run plays 7, 8 and 9.
    if (count <= 0 || first + count > total)
        count = total - first;
    if (count < 0)
        count = 0;
    queue = events;
    started.store(0, std::memory_order_relaxed);
}

void AppContext::startTestLevel(i32 level)
{
    SoakTestDriver& driver = *soakTest;
    const LoadLevelEvent request { level, -1, 1, {} };
    driver.queue->postTestLevel(request);
    QUERN_LOG(3) << "Level " << level << " out of " << driver.total << " ("
                 << driver.count - driver.started.load(std::memory_order_relaxed) << " remaining)" << std::endl;
}

void AppContext::finishSoakTest()
{
    soakTest->queue->post(AppEventType::Quit);
    QUERN_LOG(3) << "Soak test complete" << std::endl;
}

SoakTestSystem::SoakTestSystem(
    AppContext& context, SoakTestDriver& driver, u64 seed, f32 secondsPerLevel, bool randomOrder)
    : m_context(context)
    , m_driver(driver)
    , m_random(seed)
    , m_secondsPerLevel(secondsPerLevel)
    , m_randomOrder(randomOrder)
{
}

void SoakTestSystem::worldStarted(quern::entity::World&, quern::memory::Allocator*) { m_done = 0; }

void SoakTestSystem::update(quern::entity::UpdateContext*, quern::entity::World& world)
{
    const double elapsed = static_cast<double>(world.clock.simulatedTime) / 1'000'000.0;
    if (elapsed < static_cast<double>(m_secondsPerLevel) || m_done)
        return;
    // Set before either branch so that a world posts a single request however many updates follow;
    // worldStarted arms it again.
    m_done = 1;
    const i32 started = m_driver.started.load(std::memory_order_relaxed);
    if (started >= m_driver.count || m_driver.total <= 0) {
        m_context.finishSoakTest();
        return;
    }
    i32 level = 0;
    if (m_randomOrder) {
        // Picks among the levels only: the world script's last entry is the
        // level list, never a level to load.
        m_random = m_random * 4561u + 51349u;
        // From state 1 the step gives 55910, which picks level 2 of 12. Levels can repeat, and the
        // test of total above keeps the divisor from being 0.
        level = static_cast<i32>(m_random % static_cast<u64>(m_driver.total));
    } else {
        level = m_driver.first + started;
    }
    // Counted before startTestLevel, whose log line subtracts it: the first of 5 starts reports 4
    // remaining.
    m_driver.started.store(started + 1, std::memory_order_relaxed);
    m_context.startTestLevel(level);
}

void SoakTestSystem::describe(quern::entity::SystemInfo* info) { info->name = "SoakTestSystem"; }

} // namespace harmonize
