/*
 * Answers questions about event types from one constant table, indexed by the enumeration's value,
 * and makes the tags that match leaderboard answers to searches. Values outside the table get a
 * fixed name and size 0.
 */
#include "harmonize/utils/AppEventType.h"

#include "quern/strings/Hashes.h"

#include <cstring>

namespace harmonize {
namespace {

struct AppEventInfo {
    const char* name;
    u32 payloadSize;
};

// Rows must stay in the order of AppEventType, and each size must equal its payload struct's. A
// missing row would still compile and leave a null name at the end.
constexpr AppEventInfo kAppEvents[kAppEventTypeCount] = {
    { "Invalid", 0 },
    { "LoadLevel", 12 },
    { "TestLevel", 12 },
    { "LevelFinished", 0 },
    { "SwitchWorld", 0 },
    { "LevelReload", 0 },
    { "LoadingFinished", 16 },
    { "SaveProgress", 0 },
    { "LoadSaveGame", 0 },
    { "Quit", 0 },
    { "Resume", 0 },
    { "MouseModeChange", 2 },
    { "ShowMenu", 2 },
    { "ChangeDisplayResolution", 1 },
    { "AchievementUnlocked", 0 },
    { "LeaderboardFound", 16 },
    { "LeaderboardScoreSubmitted", 24 },
    { "LeaderboardScoresReceived", 24 },
    { "UserInfoReceived", 16 },
    { "ShowLeaderboard", 4 },
    { "CloseLeaderboard", 0 },
    { "PlayerStatsReceived", 0 },
    { "PlayerStatUpdated", 0 },
    { "MusicPlaybackChanged", 8 },
    { "PlayerAuth", 16 },
    { "SavegameFound", 16 },
    { "SavegameMissing", 16 },
    { "SavegameLoaded", 16 },
    { "SavegameStored", 16 },
    { "InputDeviceChanged", 1 },
    { "InputContextChanged", 4 },
    { "SwitchProfile", 0 },
};

// Invalid (0) passes and has its own row; -1 and 32 do not.
bool isValid(AppEventType type)
{
    const i32 value = static_cast<i32>(type);
    return value >= 0 && value < kAppEventTypeCount;
}

} // namespace

const char* toString(AppEventType type)
{
    return isValid(type) ? kAppEvents[static_cast<i32>(type)].name : "<Invalid AppEventType>";
}

u32 appEventPayloadSize(AppEventType type)
{
    return isValid(type) ? kAppEvents[static_cast<i32>(type)].payloadSize : 0;
}

u32 leaderboardNameTag(const char* name)
{
    const u32 tag = quern::strings::murmurHash2(name, std::strlen(name));
    // A hash of 0 becomes 1, because 0 marks no search.
    return tag != 0 ? tag : 1;
}

} // namespace harmonize
