#pragma once
// Platform services that answer leaderboard requests the way a storefront
// does: through app events posted to the queue, from whichever thread asked.
// Finding a board answers with the scripted handle (found when not 0); an
// upload keeps the score and its details and answers with the scripted rank.
// Downloads serve the rows of a scripted board; user-information requests
// name the players the script names (others are left out of the answer);
// the signed-in user has a small B-G-R-A picture.

#include "harmonize/utils/AppEventQueue.h"

#include "support/harmonize/RecordingPlatformServices.h"

#include "quern/memory/Allocator.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harmonize::test {

class ScriptedPlatformServices : public RecordingPlatformServices {
public:
    explicit ScriptedPlatformServices(AppEventQueue& queue)
        : m_queue(&queue)
    {
    }

    void findLeaderboard(const char* name, i32 sortMethod, i32 displayType) override
    {
        RecordingPlatformServices::findLeaderboard(name, sortMethod, displayType);
        LeaderboardFoundEvent found {};
        found.leaderboard = leaderboard;
        found.nameTag = leaderboardNameTag(name);
        found.found = leaderboard != 0;
        m_queue->postEvent(AppEventType::LeaderboardFound, &found, sizeof found);
    }

    void uploadScore(u64 board, const LeaderboardScore& score) override
    {
        {
            std::lock_guard lock(m_mutex);
            const u8* bytes = static_cast<const u8*>(score.details);
            uploads.push_back({ board, score.score, std::vector<u8>(bytes, bytes + score.detailsSize),
                std::this_thread::get_id() });
        }
        LeaderboardScoreSubmittedEvent submitted {};
        submitted.rank = rank;
        submitted.succeeded = 1;
        m_queue->postEvent(AppEventType::LeaderboardScoreSubmitted, &submitted, sizeof submitted);
        uploadCount.fetch_add(1, std::memory_order_release);
    }

    // Mode 0: ranks first to last; mode 1: ranks relative to playerRank
    // (nothing when the player has none); mode 2: the friends' rows among
    // ranks first to last. Answered at once with the count served.
    void downloadEntries(u64 board, i32 mode, i32 first, i32 last) override
    {
        RecordingPlatformServices::downloadEntries(board, mode, first, last);
        if (mode == 1) {
            first = playerRank == 0 ? 1 : playerRank + first;
            last = playerRank == 0 ? 0 : playerRank + last;
        }
        std::vector<LeaderboardEntry> served;
        for (const LeaderboardEntry& entry : entries) {
            const bool listed = mode != 2 || std::find(friends.begin(), friends.end(), entry.playerId) != friends.end();
            if (listed && entry.rank >= first && entry.rank <= last)
                served.push_back(entry);
        }
        const u64 download = m_downloads.size() + 1;
        m_downloads.push_back(served);
        LeaderboardScoresReceivedEvent received {};
        received.download = download;
        received.count = static_cast<i32>(served.size());
        m_queue->postEvent(AppEventType::LeaderboardScoresReceived, &received, sizeof received);
    }

    void getDownloadedEntries(u64 download, LeaderboardEntry* out, i32 count) override
    {
        RecordingPlatformServices::getDownloadedEntries(download, out, count);
        if (download == 0 || download > m_downloads.size())
            return;
        const std::vector<LeaderboardEntry>& served = m_downloads[download - 1];
        for (i32 i = 0; i < count && static_cast<u64>(i) < served.size(); ++i)
            out[i] = served[static_cast<u64>(i)];
    }

    // Answered at once with the named players, unless deferUserInformation
    // holds the answers until answerUserInformation.
    i32 requestUserInformation(const u64* userIds, i32 count) override
    {
        RecordingPlatformServices::requestUserInformation(userIds, count);
        std::vector<u64> named;
        for (i32 i = 0; i < count; ++i)
            if (names.count(userIds[i]))
                named.push_back(userIds[i]);
        m_requests.push_back(named);
        const i32 request = static_cast<i32>(m_requests.size());
        if (!deferUserInformation)
            answerUserInformation(request);
        return request;
    }

    void answerUserInformation(i32 request)
    {
        UserInfoReceivedEvent received {};
        received.user = static_cast<u64>(request);
        received.count = static_cast<i32>(m_requests.at(static_cast<u64>(request - 1)).size());
        m_queue->postEvent(AppEventType::UserInfoReceived, &received, sizeof received);
    }

    // The storefront tells the game about the signed-in user.
    void announceSignedInUser()
    {
        UserInfoReceivedEvent received {};
        received.user = signedInUser;
        received.count = 1;
        m_queue->postEvent(AppEventType::UserInfoReceived, &received, sizeof received);
    }

    // A request's named players; any other number is read as a user id and
    // answers for the signed-in user when it is theirs.
    void getUserInformation(i32 request, UserInformation* records, i32 count) override
    {
        RecordingPlatformServices::getUserInformation(request, records, count);
        if (request > 0 && static_cast<u64>(request) <= m_requests.size()) {
            const std::vector<u64>& named = m_requests[static_cast<u64>(request - 1)];
            for (i32 i = 0; i < count && static_cast<u64>(i) < named.size(); ++i)
                records[i] = userRecord(named[static_cast<u64>(i)]);
        } else if (count > 0 && static_cast<u32>(request) == static_cast<u32>(signedInUser)) {
            records[0] = userRecord(signedInUser);
        }
    }

    UserPicture getPicture(u32 id, quern::memory::Allocator* allocator) override
    {
        RecordingPlatformServices::getPicture(id, allocator);
        if (id == 0 || id != pictureId || !allocator)
            return {};
        UserPicture picture {};
        picture.width = pictureWidth;
        picture.height = pictureHeight;
        picture.size = u64 { pictureWidth } * pictureHeight * 4;
        picture.data = allocator->allocate(picture.size, 4);
        u8* pixel = static_cast<u8*>(picture.data);
        for (u32 y = 0; y < pictureHeight; ++y)
            for (u32 x = 0; x < pictureWidth; ++x, pixel += 4)
                pictureColour(x, y, pixel);
        return picture;
    }

    // The calls of one operation, in order.
    std::vector<PlatformCall> callsNamed(const char* operation) const
    {
        std::vector<PlatformCall> named;
        for (const PlatformCall& call : calls)
            if (call.operation == operation)
                named.push_back(call);
        return named;
    }

    // The picture's pixel at (x, y), blue, green, red, alpha.
    static void pictureColour(u32 x, u32 y, u8* bgra)
    {
        bgra[0] = static_cast<u8>(x * 40);
        bgra[1] = static_cast<u8>(y * 40);
        bgra[2] = 0xc0;
        bgra[3] = 0xff;
    }

    // A board of `count` players: player ids 1000 + rank, ranks 1 to count,
    // times 60 s plus 250 ms per rank.
    void scriptBoard(i32 count)
    {
        entries.clear();
        for (i32 rank = 1; rank <= count; ++rank) {
            LeaderboardEntry entry {};
            entry.playerId = 1000 + static_cast<u64>(rank);
            entry.rank = rank;
            entry.score = 60'000 + 250 * rank;
            entries.push_back(entry);
        }
    }

    struct Upload {
        u64 leaderboard;
        i32 score;
        std::vector<u8> details;
        std::thread::id thread;
    };

    u64 leaderboard = 0x5eed; // the handle a search finds; 0: none
    i32 rank = 3;
    std::vector<Upload> uploads; // read once uploadCount says they are there
    std::atomic<int> uploadCount { 0 };

    std::vector<LeaderboardEntry> entries; // the board, by rank
    i32 playerRank = 0; // the signed-in player's rank; 0: no score
    std::vector<u64> friends;
    std::map<u64, std::string> names; // players the storefront can name
    bool deferUserInformation = false;
    u64 signedInUser = 0x7e57;
    u32 pictureId = 9; // 0: no picture
    u32 pictureWidth = 4;
    u32 pictureHeight = 2;

private:
    UserInformation userRecord(u64 player) const
    {
        UserInformation record {};
        record.playerId = player;
        const auto named = names.find(player);
        record.name = named != names.end() ? named->second.c_str() : nullptr;
        record.pictureId = player == signedInUser ? pictureId : 0;
        return record;
    }

    AppEventQueue* m_queue;
    std::mutex m_mutex;
    std::vector<std::vector<LeaderboardEntry>> m_downloads; // by download handle less one
    std::vector<std::vector<u64>> m_requests; // the named players of each request, by number less one
};

} // namespace harmonize::test
