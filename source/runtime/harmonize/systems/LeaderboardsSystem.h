#pragma once
// The leaderboard of one level as a full-screen panel over the menu: a title,
// a page of up to 21 rows of rank, player name and time, and a footer of
// input prompts. The boards live with the storefront behind the platform
// services: the panel asks it to find the level's board, to download a page
// of rows and to name their players, and takes the answers from the App's
// dispatcher, which hands it the matching app events on the main thread.
// Front-end world only.

#include "harmonize/hud/OverlayStringPool.h"
#include "harmonize/platform/PlatformServices.h"

#include "quern/containers/Array.h"
#include "quern/entity/System.h"

#include <optional>

namespace harmonize {

using quern::f32;

struct AppContext;

struct LeaderboardRow {
    const char* name; // the panel's pooled copy; null until the storefront named the player
    LeaderboardEntry entry;
};

enum LeaderboardMode : i32 {
    kLeaderboardTop = 0, // the global list from rank 1
    kLeaderboardAroundPlayer = 1, // the global list around the player's own rank
    kLeaderboardFriends = 2,
};

enum LeaderboardRequestState : i32 {
    kLeaderboardRequestNeeded = 0,
    kLeaderboardRequestRunning = 1,
    kLeaderboardRowsComplete = 2, // entries and names
};

class LeaderboardsSystem final : public quern::entity::System {
public:
    static constexpr i32 kRowsPerPage = 21;

    explicit LeaderboardsSystem(AppContext& context);
    ~LeaderboardsSystem() override;

    void attach(quern::memory::Allocator* allocator) override;
    void detach(quern::memory::Allocator* allocator) override;
    // Input and requests, while shown.
    void fixedTick(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    // Draws the panel while shown, for a level of the list.
    void update(quern::entity::UpdateContext* context, quern::entity::World& world) override;

    // Asks the storefront for the board named in the shown level's record;
    // nothing for a level not listed or without a board name.
    void findLeaderboard();
    // The storefront found a board (LeaderboardFound): kept only when the
    // answer is to the panel's own search for the shown level's board
    // (nameTag of the name searched for).
    void setLeaderboard(u64 handle, u32 nameTag);
    // A download finished (LeaderboardScoresReceived).
    void onScoresReceived(i32 count, u64 download);
    // A user-information request finished (UserInfoReceived); only the one
    // the panel waits for is read.
    void onUserInfoReceived(i32 count, u64 request);

    // ShowLeaderboard: opens the panel on a level's board, around the
    // player's rank, and gives the panel the input.
    void show(i32 levelId);
    // CloseLeaderboard: the input goes back to whoever had it before.
    void hide();

    bool shown() const { return m_shown; }
    i32 shownLevel() const { return m_shownLevel; }
    u64 leaderboard() const { return m_leaderboard; }
    i32 mode() const { return m_mode; }
    i32 requestState() const { return m_requestState; }
    i32 pendingRequest() const { return m_pendingRequest; }
    u64 rowCount() const { return m_rows.count(); }
    const LeaderboardRow& row(u64 index) const { return m_rows.at<LeaderboardRow>(index); }
    const OverlayStringPool& names() const { return *m_names; }

private:
    bool pressed(i32 action) const;
    // The first and last rank of the next download; false when none is due.
    bool nextRequest(i32& first, i32& last);
    void requestNames();
    // The shown level's record in the level list, or null.
    const u8* shownRecord() const;
    void drawRows(f32& y) const;
    void drawFooter(f32 y) const;

    AppContext* m_context;
    u64 m_leaderboard = 0; // 0: none found yet
    u32 m_awaitedBoard = 0; // the name tag of the board searched for; 0: none
    i32 m_pendingRequest = 0; // the user-information request awaited; 0: none
    quern::containers::Array m_rows;
    i32 m_requestState = kLeaderboardRequestNeeded;
    i32 m_mode = kLeaderboardAroundPlayer;
    std::optional<OverlayStringPool> m_names;
    i32 m_shownLevel = -1;
    bool m_shown = false;
    bool m_pushedInputState = false; // the panel's input state is on the switcher's stack
};

} // namespace harmonize
