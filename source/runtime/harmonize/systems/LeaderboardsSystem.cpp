/*
 * Drives the panel as a state machine spread over ticks and platform answers. show() marks a
 * request as needed, fixedTick() turns that into a download once a board handle is known,
 * onScoresReceived() replaces the rows and asks for the players' names, and onUserInfoReceived()
 * fills these in and marks the page complete. The page keys count only in that last state.
 * update() draws whatever rows are held, so a page can appear before its names. Rows point into
 * the name pool, so attach and detach renew or drop both together.
 */
#include "harmonize/systems/LeaderboardsSystem.h"

#include "harmonize/hud/OverlayBatch.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/utils/AppEventQueue.h"

#include "quern/memory/DefaultAllocator.h"

#include <cstdio>
#include <vector>

namespace harmonize {
namespace {

// A page step of 20 ranks shows the last row of one page again at the top
// of the next.
constexpr i32 kPageStep = 20;

constexpr f32 kRuleColour[4] = { 0.9f, 0.9f, 0.9f, 1.0f };
constexpr f32 kBackdropColour[4] = { 0.0f, 0.0f, 0.0f, 0.5f };

// drawRows() adds kRowSpacing per row, so a full page of 21 ends at 145 + 21 * 41 = 1006.
constexpr f32 kFirstRowY = 145.0f;
constexpr f32 kRowSpacing = 41.0f;

// Font atlas alignment flags of the panel's texts.
constexpr i32 kAlignTitle = 2;
constexpr i32 kAlignLeft = 1;
constexpr i32 kAlignName = 4;
constexpr i32 kAlignFooter = 9;

struct FooterEntry {
    i32 action;
    f32 promptX;
    f32 textX;
    const char* text;
};

constexpr FooterEntry kFooter[] = {
    { kActionUp, 60.0f, 130.0f, "scroll up" },
    { kActionDown, 310.0f, 380.0f, "scroll down" },
    { kActionLeaderboardsSwitch, 580.0f, 650.0f, "toggle leaderboard" },
    { kActionBack, 940.0f, 1010.0f, "close" },
};

quern::containers::Array makeRows(quern::memory::Allocator* allocator)
{
    // The array is untyped: this size and alignment must match the LeaderboardRow that at() and
    // the cast in onScoresReceived() assume.
    return quern::containers::Array(sizeof(LeaderboardRow), alignof(LeaderboardRow), allocator);
}

} // namespace

LeaderboardsSystem::LeaderboardsSystem(AppContext& context)
    : m_context(&context)
    , m_rows(makeRows(nullptr))
{
    // A pool exists from construction on, so names() and the destructor can dereference the
    // optional without a test.
    m_names.emplace(nullptr);
}

LeaderboardsSystem::~LeaderboardsSystem()
{
    m_names->destroy();
    m_rows.release();
}

void LeaderboardsSystem::attach(quern::memory::Allocator* allocator)
{
    if (!allocator)
        allocator = quern::memory::getDefaultAllocator();
    m_rows.release();
    m_rows = makeRows(allocator);
    m_names->destroy();
    m_names.emplace(allocator);
    m_requestState = kLeaderboardRequestNeeded;
}

void LeaderboardsSystem::detach(quern::memory::Allocator*)
{
    m_rows.release();
    m_names->destroy();
    // With 0 here, onUserInfoReceived() drops a late answer instead of acquiring names from the
    // destroyed pool.
    m_pendingRequest = 0;
    m_requestState = kLeaderboardRequestNeeded;
}

const u8* LeaderboardsSystem::shownRecord() const
{
    const LevelList* levels = m_context->services.levelList;
    if (!levels || !levels->loaded())
        return nullptr;
    return levels->findRecordOfIndex(m_shownLevel);
}

void LeaderboardsSystem::findLeaderboard()
{
    m_awaitedBoard = findLevelLeaderboard(m_context->services.platformServices, m_context->services.levelList, m_shownLevel);
}

void LeaderboardsSystem::setLeaderboard(u64 handle, u32 nameTag)
{
    // m_awaitedBoard is 0 while no search runs, so without the first test an answer tagged 0 would
    // match it.
    if (nameTag == 0 || nameTag != m_awaitedBoard)
        return;
    m_leaderboard = handle;
    m_awaitedBoard = 0;
}

void LeaderboardsSystem::show(i32 levelId)
{
    // The same level keeps its handle, and its old rows stay in view until the fresh download
    // replaces them.
    if (levelId != m_shownLevel) {
        m_shownLevel = levelId;
        m_leaderboard = 0;
        m_awaitedBoard = 0;
        m_rows.clear();
        // The names asked for the other board are of no use here.
        m_pendingRequest = 0;
        m_requestState = kLeaderboardRequestNeeded;
    }
    if (m_leaderboard == 0)
        findLeaderboard();
    m_requestState = kLeaderboardRequestNeeded;
    m_mode = kLeaderboardAroundPlayer;
    InputSwitcher* switcher = m_context->services.inputSwitcher;
    // Showing an open panel again must not push a second state, since hide() pops just one.
    if (!m_shown && switcher)
        m_pushedInputState = switcher->pushState(kInputStateLeaderboards);
    m_shown = true;
}

void LeaderboardsSystem::hide()
{
    // Back may post CloseLeaderboard in several ticks before the dispatcher
    // runs: only the first may give the input back, or the later ones would
    // take it from the menu too.
    if (!m_shown)
        return;
    m_shown = false;
    InputSwitcher* switcher = m_context->services.inputSwitcher;
    if (m_pushedInputState && switcher && switcher->topState() == kInputStateLeaderboards)
        switcher->popState();
    m_pushedInputState = false;
}

bool LeaderboardsSystem::pressed(i32 action) const
{
    const InputSwitcher* switcher = m_context->services.inputSwitcher;
    return switcher && switcher->context(switcher->topState()).getActionCount(action) > 0;
}

void LeaderboardsSystem::fixedTick(quern::entity::UpdateContext*, quern::entity::World&)
{
    if (!m_shown)
        return;
    if (pressed(kActionBack)) {
        if (AppEventQueue* queue = m_context->services.appEventQueue)
            queue->post(AppEventType::CloseLeaderboard);
    }
    // Until the board is found no key below is read, so an early press of the switch key has no
    // effect.
    if (m_leaderboard == 0)
        return;
    i32 first = 0;
    i32 last = 0;
    if (!nextRequest(first, last))
        return;
    if (PlatformServices* platform = m_context->services.platformServices)
        platform->downloadEntries(m_leaderboard, m_mode, first, last);
    m_requestState = kLeaderboardRequestRunning;
}

// Changes m_mode and m_requestState itself; first and last hold a range only when it returns true.
// While a download runs, only the switch key can make a new one due.
bool LeaderboardsSystem::nextRequest(i32& first, i32& last)
{
    if (pressed(kActionLeaderboardsSwitch)) {
        m_requestState = kLeaderboardRequestNeeded;
        m_mode = m_mode == kLeaderboardFriends ? kLeaderboardAroundPlayer : kLeaderboardFriends;
    }
    if (m_requestState == kLeaderboardRequestNeeded) {
        if (m_mode == kLeaderboardAroundPlayer) {
            // Ranks relative to the player's own: ten above, ten below.
            first = kRowsPerPage / -2;
            // 21 / -2 truncates to -10 and 21 - 10 - 1 is 10, so the range is -10 to 10 with the
            // player at 0.
            last = kRowsPerPage + first - 1;
        } else {
            first = 0;
            last = kRowsPerPage;
        }
    } else if (m_requestState == kLeaderboardRowsComplete) {
        const bool down = pressed(kActionDown);
        const bool up = !down && pressed(kActionUp);
        if (pressed(kActionLeaderboardsTop)) {
            m_requestState = kLeaderboardRequestNeeded;
            // The range below is in absolute ranks, so the view around the player has to become
            // the global list; the friends list stays as it is.
            if (m_mode == kLeaderboardAroundPlayer)
                m_mode = kLeaderboardTop;
            first = 1;
            last = kRowsPerPage;
        }
        const i32 topRank = m_rows.isEmpty() ? 0 : m_rows.at<LeaderboardRow>(0).entry.rank;
        // Overwrites the range of the top key when both are pressed in one tick. An empty page
        // cannot turn, having no rank to count from.
        if (!m_rows.isEmpty() && (down || (up && topRank > 1))) {
            m_requestState = kLeaderboardRequestNeeded;
            if (m_mode == kLeaderboardAroundPlayer)
                m_mode = kLeaderboardTop;
            // From a top rank of 41, down asks for 61 to 81 and up for 21 to 41. From 15, up gives
            // -5, which becomes 1 to 21.
            const i32 d = down ? topRank + kPageStep : topRank - kPageStep;
            first = d > 0 ? d : 1;
            last = d > 0 ? d + kPageStep : kRowsPerPage;
        }
    }
    return m_requestState == kLeaderboardRequestNeeded;
}

void LeaderboardsSystem::onScoresReceived(i32 count, u64 download)
{
    if (count <= 0) {
        // A player without a score of their own has nothing around them: the
        // top of the list is shown in its place.
        if (m_mode == kLeaderboardAroundPlayer) {
            m_mode = kLeaderboardTop;
            // The next fixedTick() sends the new request. As the mode has changed, a second empty
            // answer ends as complete instead of asking forever.
            m_requestState = kLeaderboardRequestNeeded;
        } else {
            m_requestState = kLeaderboardRowsComplete;
        }
        return;
    }
    std::vector<LeaderboardEntry> entries(static_cast<u64>(count));
    if (PlatformServices* platform = m_context->services.platformServices)
        platform->getDownloadedEntries(download, entries.data(), count);
    m_rows.clear();
    auto* rows = static_cast<LeaderboardRow*>(m_rows.expand(static_cast<u64>(count)));
    for (u64 i = 0; i < entries.size(); ++i)
        rows[i] = LeaderboardRow { nullptr, entries[i] };
    requestNames();
}

// The state stays at running while an answer is awaited, so the page keys wait for the names too.
void LeaderboardsSystem::requestNames()
{
    std::vector<u64> players(m_rows.count());
    for (u64 i = 0; i < players.size(); ++i)
        players[i] = m_rows.at<LeaderboardRow>(i).entry.playerId;
    PlatformServices* platform = m_context->services.platformServices;
    m_pendingRequest =
        platform ? platform->requestUserInformation(players.data(), static_cast<i32>(players.size())) : 0;
    // A storefront that takes no request will never answer: the rows are
    // complete with their players unnamed, and the pages still turn.
    if (m_pendingRequest == 0)
        m_requestState = kLeaderboardRowsComplete;
}

void LeaderboardsSystem::onUserInfoReceived(i32 count, u64 request)
{
    if (m_pendingRequest == 0 || request != static_cast<u64>(m_pendingRequest))
        return;
    // Kept aside because the member is cleared first, while the platform still needs the number to
    // hand over the answer.
    const i32 answered = m_pendingRequest;
    m_pendingRequest = 0;
    if (count > 0) {
        std::vector<UserInformation> users(static_cast<u64>(count));
        if (PlatformServices* platform = m_context->services.platformServices)
            platform->getUserInformation(answered, users.data(), count);
        for (const UserInformation& user : users) {
            // Matched by player id, so the answer's order and length need not follow the rows. A
            // user without a name leaves the row's name null.
            for (u64 i = 0; i < m_rows.count(); ++i) {
                LeaderboardRow& row = m_rows.at<LeaderboardRow>(i);
                if (row.entry.playerId == user.playerId && user.name)
                    row.name = m_names->acquire(user.name);
            }
        }
    }
    // Also reached with a count of 0 or less, so a failed name request does not block the page
    // keys.
    m_requestState = kLeaderboardRowsComplete;
}

void LeaderboardsSystem::update(quern::entity::UpdateContext*, quern::entity::World&)
{
    OverlayBatch* overlay = m_context->overlay;
    const u8* record = shownRecord();
    if (!m_shown || !overlay || !record)
        return;
    const u32 white = overlay->whiteTexture();
    overlay->addRectangle({ 20.0f, 20.0f, 1900.0f, 1060.0f }, white, kBackdropColour);
    char title[64];
    std::snprintf(title, sizeof title, "%s - %s Leaderboard", LevelList::recordLeaderboardName(record),
        m_mode == kLeaderboardFriends ? "Friends" : "Global");
    overlay->addAtlasText(title, 960.0f, 70.0f, 50.0f, kAlignTitle);
    overlay->addRectangle({ 30.0f, 85.0f, 1890.0f, 88.0f }, white, kRuleColour);
    f32 y = kFirstRowY;
    // Moves y below the last row, so the closing rule and the footer follow the page's length: no
    // rows leave it at 145, three move it to 268.
    drawRows(y);
    overlay->addRectangle({ 30.0f, y - 5.0f, 1890.0f, y - 2.0f }, white, kRuleColour);
    drawFooter(y + 5.0f);
}

void LeaderboardsSystem::drawRows(f32& y) const
{
    OverlayBatch& overlay = *m_context->overlay;
    for (u64 i = 0; i < m_rows.count(); ++i, y += kRowSpacing) {
        const LeaderboardRow& row = m_rows.at<LeaderboardRow>(i);
        char rank[16];
        std::snprintf(rank, sizeof rank, "#%3i", row.entry.rank);
        overlay.addAtlasText(rank, 50.0f, y, 35.0f, kAlignLeft);
        overlay.addAtlasText(row.name ? row.name : "<unknown>", 940.0f, y, 50.0f, kAlignName);
        char time[64];
        formatLevelTime(time, sizeof time, static_cast<u32>(row.entry.score));
        overlay.addAtlasText(time, 980.0f, y, 50.0f, kAlignLeft);
    }
}

void LeaderboardsSystem::drawFooter(f32 y) const
{
    OverlayBatch& overlay = *m_context->overlay;
    for (const FooterEntry& entry : kFooter) {
        overlay.addInputPrompt(entry.action, entry.promptX, y);
        overlay.addAtlasText(entry.text, entry.textX, y, 34.0f, kAlignFooter);
    }
}

} // namespace harmonize
