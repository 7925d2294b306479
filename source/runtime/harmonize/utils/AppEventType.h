#pragma once
// The requests that game systems, workers and platform services send to the
// application shell, and the payload each carries. In the queue every event is
// stored under its value minus one, so Invalid never reaches the ring.

#include "quern/Types.h"
#include "quern/io/UserStorage.h"

#include <cstddef>

namespace harmonize {

using quern::i32;
using quern::u16;
using quern::u32;
using quern::u64;
using quern::u8;

enum class AppEventType : i32 {
    Invalid = 0,
    LoadLevel,
    TestLevel,
    LevelFinished,
    SwitchWorld,
    LevelReload,
    LoadingFinished,
    SaveProgress,
    LoadSaveGame,
    Quit,
    Resume,
    MouseModeChange,
    ShowMenu,
    ChangeDisplayResolution,
    AchievementUnlocked,
    LeaderboardFound,
    LeaderboardScoreSubmitted,
    LeaderboardScoresReceived,
    UserInfoReceived,
    ShowLeaderboard,
    CloseLeaderboard,
    PlayerStatsReceived,
    PlayerStatUpdated,
    MusicPlaybackChanged,
    PlayerAuth,
    SavegameFound,
    SavegameMissing,
    SavegameLoaded,
    SavegameStored,
    InputDeviceChanged,
    InputContextChanged,
    SwitchProfile,
};

inline constexpr i32 kAppEventTypeCount = 32;
// The largest stored type a record may carry (SwitchProfile).
inline constexpr u16 kMaxStoredAppEventType = kAppEventTypeCount - 2;

// "<Invalid AppEventType>" for any value outside the enumeration.
const char* toString(AppEventType type);

constexpr u16 storedTypeOf(AppEventType type) { return static_cast<u16>(static_cast<i32>(type) - 1); }
constexpr AppEventType appEventTypeOf(u16 storedType) { return static_cast<AppEventType>(i32 { storedType } + 1); }

// Payloads, laid out byte for byte as posters and the dispatcher share them.
// Padding bytes are never read.

// LoadLevel and TestLevel. level: -1 the next level, -2 the current one;
// world: -1 the inactive level world, else 0, 1 or 2.
struct LoadLevelEvent {
    i32 level;
    i32 world;
    u8 switchWhenLoaded;
    u8 unused[3];
};
static_assert(sizeof(LoadLevelEvent) == 12);

struct LoadingFinishedEvent {
    u64 worldAssetId;
    i32 targetWorld;
    u8 switchWhenLoaded;
    u8 unused[3];
};
static_assert(sizeof(LoadingFinishedEvent) == 16);

struct MouseModeChangeEvent {
    u8 relative;
    u8 cursorShown;
};
static_assert(sizeof(MouseModeChangeEvent) == 2);

struct ShowMenuEvent {
    u8 show;
    u8 pauseLevel; // also mark the current level world paused
};
static_assert(sizeof(ShowMenuEvent) == 2);

struct ChangeDisplayResolutionEvent {
    u8 changeMode; // 0: only the internal frame size changed
};
static_assert(sizeof(ChangeDisplayResolutionEvent) == 1);

struct InputDeviceChangedEvent {
    u8 activeController; // 255: none
};
static_assert(sizeof(InputDeviceChangedEvent) == 1);

struct InputContextChangedEvent {
    i32 switcherState;
};
static_assert(sizeof(InputContextChangedEvent) == 4);

struct MusicPlaybackChangedEvent {
    u8 unused[4];
    u8 playing;
    u8 unused2[3];
};
static_assert(sizeof(MusicPlaybackChangedEvent) == 8 && offsetof(MusicPlaybackChangedEvent, playing) == 4);

// result: 0 success, 1 to 3 failure, anything else neither.
struct PlayerAuthEvent {
    u64 userId;
    u8 result;
    u8 unused[7];
};
static_assert(sizeof(PlayerAuthEvent) == 16 && offsetof(PlayerAuthEvent, result) == 8);

// SavegameFound, SavegameMissing, SavegameLoaded and SavegameStored; a
// failure's storage code with its text, for the savegame to act on the code.
// What a failed savegame request found that the storage's code does not
// say: the file there is no savegame (kept aside before the next save), or
// such a file could not be kept aside (so nothing is written over it).
enum class SavegameFault : u8 { None = 0, NotASavegame = 1, DamagedNotKept = 2 };

struct SavegameResultEvent {
    const char* errorText;
    u8 succeeded;
    SavegameFault fault;
    u8 unused[2];
    quern::io::UserStorageError code;
};
static_assert(sizeof(SavegameResultEvent) == 16 && offsetof(SavegameResultEvent, succeeded) == 8);

// The answer to a find-leaderboard request. Two systems search boards at
// once (the level statistics and the leaderboards panel), and answers may
// come late: nameTag (leaderboardNameTag of the name searched for) tells each
// whether the answer is to its own search.
struct LeaderboardFoundEvent {
    u64 leaderboard;
    u32 nameTag;
    u8 found;
    u8 unused2[3];
};
static_assert(sizeof(LeaderboardFoundEvent) == 16 && offsetof(LeaderboardFoundEvent, nameTag) == 8
    && offsetof(LeaderboardFoundEvent, found) == 12);

// The tag of a leaderboard name in LeaderboardFound answers: a 32-bit hash of
// its bytes, never 0 (0 marks no search).
u32 leaderboardNameTag(const char* name);

struct LeaderboardScoreSubmittedEvent {
    u8 unused[12];
    i32 rank;
    u8 succeeded;
    u8 unused2[7];
};
static_assert(sizeof(LeaderboardScoreSubmittedEvent) == 24 && offsetof(LeaderboardScoreSubmittedEvent, rank) == 12
    && offsetof(LeaderboardScoreSubmittedEvent, succeeded) == 16);

// A finished download of leaderboard rows.
struct LeaderboardScoresReceivedEvent {
    u8 unused[8];
    u64 download;
    i32 count;
    u8 unused2[4];
};
static_assert(sizeof(LeaderboardScoresReceivedEvent) == 24 && offsetof(LeaderboardScoresReceivedEvent, download) == 8
    && offsetof(LeaderboardScoresReceivedEvent, count) == 16);

// A finished user-information request: the menu reads user as the user it
// awaits, the leaderboards as their request, with count records.
struct UserInfoReceivedEvent {
    u64 user;
    i32 count;
    u8 unused[4];
};
static_assert(sizeof(UserInfoReceivedEvent) == 16 && offsetof(UserInfoReceivedEvent, count) == 8);

struct ShowLeaderboardEvent {
    i32 levelId;
};
static_assert(sizeof(ShowLeaderboardEvent) == 4);

// Payload size of each event type, by value; 0 for the types without one.
u32 appEventPayloadSize(AppEventType type);

} // namespace harmonize
