/*
 * Keeps the process-wide counters and unlock flags and passes changes on to the platform. load
 * replaces both with the platform's values and opens the way for storing; clear empties them and
 * closes it again. Raising a statistic goes through statCounter for the range check, then
 * updateAchievements, then the store.
 */
#include "harmonize/platform/PlayerProfile.h"

#include "harmonize/platform/PlatformServices.h"
#include "quern/platform/ErrorReporting.h"

#include <cstring>

namespace harmonize::PlayerProfile {

void clear()
{
    std::memset(stats, 0, sizeof stats);
    std::memset(achievements, 0, sizeof achievements);
    statsReceived = false;
}

void load(PlatformServices& platform)
{
    u8 flags[kAchievementCount] = {};
    platform.readAchievements(kAchievementNames, flags, kAchievementCount);
    std::memcpy(achievements, flags, sizeof achievements);

    u32 values[kStatCount] = {};
    platform.readStatistics(kStatNames, values, kStatCount);
    statsReceived = true;
    std::memcpy(stats, values, sizeof stats);
}

u32* statCounter(i32 index)
{
    // Negative indices are as wrong as large ones: both would touch memory
    // outside the counters.
    if (index < 0 || index >= kStatCount)
        QUERN_FATAL("Invalid stat");
    return &stats[index];
}

void updateAchievements(PlatformServices& platform, i32 index, u32 value)
{
    // Called for its range check alone, before the index reaches the feed table.
    statCounter(index);
    const StatFeeds& fed = kStatFeeds[index];
    // A statistic's feeds are one run of the table: first 3 and count 2 visit rows 3 and 4, count
    // 0 visits none.
    for (u32 i = fed.first; i < u32(fed.first) + fed.count; ++i) {
        const AchievementFeed& feed = kAchievementFeeds[i];
        if (achievements[feed.achievement] == 0)
            platform.unlockAchievement(kAchievementNames[feed.achievement], value, feed.target);
    }
}

void addToStat(PlatformServices& platform, i32 index, u32 amount)
{
    u32* counter = statCounter(index);
    const u32 value = *counter + amount;
    updateAchievements(platform, index, value);
    // Before load the counters do not include the platform's totals, and storing one would
    // overwrite the player's saved value with a count begun at 0.
    if (statsReceived)
        platform.storeStatistic(kStatNames[index], value);
    *counter = value;
}

void addToStat(PlatformServices* platform, i32 index, u32 amount)
{
    if (platform)
        addToStat(*platform, index, amount);
    else
        *statCounter(index) += amount;
}

} // namespace harmonize::PlayerProfile
