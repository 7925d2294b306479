/*
 * Drives the leaderboards panel through whole request cycles against a scripted storefront and
 * checks what it asks for, keeps and draws. A test opens the panel by posting an event. A tick
 * then lets the panel read a key and ask the storefront, whose answers land in the same event
 * queue, and dispatch() hands them back to the panel until that queue is empty. Expected downloads
 * are read from the storefront's call log, rows from the panel and drawing from the overlay batch.
 * Drawing is a separate step, so a test that draws twice ends the batch's frame in between.
 */
#include "harmonize/systems/LeaderboardsSystem.h"

#include "runtime/harmonize/systems/TestOverlay.h"

#include "harmonize/Scenario.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/SystemRegistration.h"

#include "LevelListWriter.h"
#include "support/harmonize/ScriptedPlatformServices.h"

#include "quern/input/KeyCodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using test::PlatformCall;

// Level 2 names its board, level 1 has none, level 3 names another; no
// record has level 7.
void buildLevels(LevelList& levels)
{
    // The text is first built into a binary image, which the list then parses. The function fills
    // a reference and returns nothing because the fatal ASSERT macros only work in functions
    // returning void. A failure leaves this function, not the constructor that called it.
    std::vector<u8> image;
    std::string error;
    ASSERT_TRUE(quern::assetbuild::buildLevelList("world 0 0\nworld 0 1\nworld 1 1\nworld 1 2\n"
                                                  "level 1 id 11 name Plain\n"
                                                  "level 2 id 12 leaderboard caverns_time name Caverns\n"
                                                  "level 3 id 13 leaderboard summit_time name Summit\n",
        {}, image, error))
        << error;
    ASSERT_TRUE(levels.parse(image.data(), image.size(), &error)) << error;
}

// The front-end world with the panel and the App's services: the queue, the
// level list, a storefront answering through the queue, the input switcher
// (the menu has the input) and a real overlay batch. dispatch() hands the
// app events to the panel as the App's dispatcher does.
struct BoardsWorld {
    // The order matters: the levels are parsed and the context is filled before the panel is built
    // from that context, and the panel is in the scene before the scene starts.
    BoardsWorld()
    {
        // The settings are global, so they are reset here and again in the destructor. Neither an
        // earlier test's changes nor this one's can carry over.
        Settings::resetToDefaults();
        buildLevels(overlay.levels);
        context.frontEnd = 1;
        context.overlay = &overlay.batch;
        context.services.appEventQueue = &events.queue;
        context.services.levelList = &overlay.levels;
        context.services.platformServices = &platform;
        context.services.inputSwitcher = &overlay.switcher;
        context.services.prompter = &overlay.prompter;
        // The menu's input state lies below the panel's, so closing the panel has something to
        // return to. The stack is 2 deep with the menu and 3 deep while the panel is open.
        overlay.switcher.pushState(kInputStateMenu);
        // The scene gets the panel through addSystem(). The fixture keeps the pointer only to call
        // the panel and never deletes it.
        boards = new LeaderboardsSystem(context);
        context.leaderboards = boards;
        scene.addSystem(boards);
        scene.world().attachSystems(nullptr);
        scene.start();
        // The names are derived from the scripted entries, so the player of rank 7 is "player7"
        // and tests can compute the expected name from a rank.
        platform.scriptBoard(60);
        for (const LeaderboardEntry& entry : platform.entries)
            platform.names[entry.playerId] = "player" + std::to_string(entry.rank);
    }
    ~BoardsWorld() { Settings::resetToDefaults(); }

    // Answers posted while an event is being handled join the queue this loop is still draining. A
    // whole chain can therefore finish in one call: the scores arrive, the panel asks for the
    // names, and the names arrive. A negative type means the queue is empty.
    void dispatch()
    {
        AppEventQueue& queue = events.queue;
        for (i32 type = queue.frontStoredType(); type >= 0; type = queue.frontStoredType()) {
            switch (appEventTypeOf(static_cast<u16>(type))) {
            case AppEventType::LeaderboardFound: {
                LeaderboardFoundEvent found {};
                queue.popByType(found, static_cast<u16>(type));
                // A search that found nothing has no board to hand over, so the panel is not
                // called and stays without one.
                if (found.found)
                    boards->setLeaderboard(found.leaderboard, found.nameTag);
                break;
            }
            case AppEventType::LeaderboardScoresReceived: {
                LeaderboardScoresReceivedEvent received {};
                queue.popByType(received, static_cast<u16>(type));
                boards->onScoresReceived(received.count, received.download);
                break;
            }
            case AppEventType::UserInfoReceived: {
                UserInfoReceivedEvent received {};
                queue.popByType(received, static_cast<u16>(type));
                boards->onUserInfoReceived(received.count, received.user);
                break;
            }
            case AppEventType::ShowLeaderboard: {
                ShowLeaderboardEvent show {};
                queue.popByType(show, static_cast<u16>(type));
                boards->show(show.levelId);
                break;
            }
            // No payload is read, so the event is simply dropped. Counting it apart from hide()
            // lets a test tell how many closes were posted from what they did to the panel.
            case AppEventType::CloseLeaderboard:
                queue.drop();
                ++closes;
                boards->hide();
                break;
            // Events the panel does not take must leave the queue as well, or the loop would meet
            // the same front event for ever.
            default:
                queue.drop();
                break;
            }
        }
    }

    // No tick runs here. The search for the board and a prompt answer both happen inside
    // dispatch(), while the first download waits for the next tick.
    void open(i32 levelId)
    {
        const ShowLeaderboardEvent show { levelId };
        events.queue.postEvent(AppEventType::ShowLeaderboard, &show, sizeof show);
        dispatch();
    }
    // One fixed tick with `key` pressed (0: none), then the storefront's answers.
    void tick(i32 key = 0)
    {
        // The key goes to the context on top of the input stack, so it reaches the panel while
        // that is open and the menu otherwise.
        if (key != 0) {
            quern::input::InputEvent event {};
            event.type = quern::input::KeyDown;
            event.code = key;
            overlay.switcher.topContext().applyEvent(event);
        }
        scene.tick(1);
        // Drops the press after its one tick, so that one call of tick() stands for one key press.
        overlay.switcher.topContext().clearFrameState();
        dispatch();
    }
    // Opens the panel and lets the first page's rows arrive.
    void openPage(i32 levelId = 2)
    {
        // A player without a score needs two ticks: the page around the player comes back empty,
        // and the second tick asks for the top. The limit of three ticks ends the wait for a board
        // that never yields rows.
        open(levelId);
        for (int i = 0; i < 3 && boards->rowCount() == 0; ++i)
            tick();
    }
    // The same, with the page's names.
    void openComplete(i32 levelId = 2)
    {
        openPage(levelId);
        // With deferred names the request would still be running here, so a test that defers them
        // from the start uses openPage(). A failed ASSERT returns from this helper only, and the
        // test itself goes on.
        ASSERT_EQ(boards->requestState(), kLeaderboardRowsComplete);
    }
    void draw()
    {
        // variableUpdate() gets the running time and not a step, so the clock has to advance with
        // each draw.
        now += 16'666;
        scene.world().variableUpdate(now);
    }

    // The downloads asked for since the last call, as {mode, first, last}.
    std::vector<std::vector<i32>> takeDownloads()
    {
        std::vector<std::vector<i32>> asked;
        for (u64 i = seenCalls; i < platform.calls.size(); ++i) {
            const PlatformCall& call = platform.calls[i];
            // The mode is logged as decimal text in the name, and the range is packed into one
            // 64-bit value with the first entry in the upper half and the last in the lower. The
            // casts restore the sign, so a range of -10 to 10 comes back as exactly that.
            if (call.operation == "downloadEntries")
                asked.push_back({ std::stoi(call.name), static_cast<i32>(call.second >> 32),
                    static_cast<i32>(static_cast<u32>(call.second)) });
        }
        // Moves the mark past everything logged so far. Tests also call this function just to
        // discard earlier downloads before the step they check.
        seenCalls = platform.calls.size();
        return asked;
    }
    std::vector<PlatformCall> callsNamed(const char* operation) const { return platform.callsNamed(operation); }
    // A late answer: the board found for a search of that name.
    void answerLate(u64 board, const char* name)
    {
        LeaderboardFoundEvent found {};
        found.leaderboard = board;
        found.nameTag = leaderboardNameTag(name);
        found.found = 1;
        events.queue.postEvent(AppEventType::LeaderboardFound, &found, sizeof found);
        dispatch();
    }
    std::vector<i32> ranks() const
    {
        std::vector<i32> shown;
        for (u64 i = 0; i < boards->rowCount(); ++i)
            shown.push_back(boards->row(i).entry.rank);
        return shown;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> shown;
        // Quads drop out and the drawing order stays. The title is therefore at index 0, and row i
        // has its rank at 1 + 3i, its name at 2 + 3i and its score at 3 + 3i.
        for (const OverlayItem& item : overlay.items())
            if (item.kind == OverlayItemKind::AtlasText)
                shown.push_back(item.text);
        return shown;
    }

    testing::TestOverlay overlay;
    AppEventQueueStorage events;
    // Built from the queue inside events, so events has to be declared first: members are
    // constructed in the order of their declaration.
    test::ScriptedPlatformServices platform { events.queue };
    AppContext context;
    testing::Scenario scene;
    LeaderboardsSystem* boards;
    u64 now = 0;
    u64 seenCalls = 0;
    int closes = 0;
};

std::vector<i32> rankRange(i32 first, i32 last)
{
    // Both ends are included: rankRange(5, 25) holds 21 ranks. A first rank above the last gives
    // an empty list.
    std::vector<i32> range;
    for (i32 r = first; r <= last; ++r)
        range.push_back(r);
    return range;
}

TEST(LeaderboardsSystem, APlayerWithoutAScoreSeesTheGlobalTopAfterTheAroundPlayerPageCameBackEmpty)
{
    BoardsWorld w;
    w.open(2);
    EXPECT_TRUE(w.boards->shown());
    EXPECT_EQ(w.callsNamed("findLeaderboard"),
        (std::vector<PlatformCall> { PlatformCall { "findLeaderboard", "caverns_time", 2, 0 } }));
    // The board is known without a tick, because the storefront's answer was queued while
    // dispatch() handled the opening event and was taken up by the same loop.
    EXPECT_EQ(w.boards->leaderboard(), 0x5eedu);
    EXPECT_EQ(w.overlay.switcher.topState(), kInputStateLeaderboards);

    // The first tick asks for the page around the player, which is empty for a player without a
    // score. That answer only switches the mode to the top, and the rows come with the download of
    // the next tick.
    w.tick();
    EXPECT_EQ(w.boards->mode(), kLeaderboardTop);
    EXPECT_EQ(w.boards->rowCount(), 0u);
    w.tick();
    // Around the player the range is relative to the player's rank, while for the top it is given
    // in ranks. Ranks start at 1, so 0 to 21 yields the 21 rows 1 to 21.
    EXPECT_EQ(w.takeDownloads(), (std::vector<std::vector<i32>> { { 1, -10, 10 }, { 0, 0, 21 } }));
    EXPECT_EQ(w.ranks(), rankRange(1, 21));
    EXPECT_EQ(w.boards->requestState(), kLeaderboardRowsComplete);
    w.tick(); // complete: nothing more is asked
    EXPECT_TRUE(w.takeDownloads().empty());

    // With rank 15 the relative range -10 to 10 covers ranks 5 to 25, so the first page has rows
    // and no second download follows.
    BoardsWorld ranked;
    ranked.platform.playerRank = 15;
    ranked.openComplete();
    EXPECT_EQ(ranked.takeDownloads(), (std::vector<std::vector<i32>> { { 1, -10, 10 } }));
    EXPECT_EQ(ranked.boards->mode(), kLeaderboardAroundPlayer);
    EXPECT_EQ(ranked.ranks(), rankRange(5, 25));
}

TEST(LeaderboardsSystem, SwitchingTwiceReturnsToTheListAroundThePlayer)
{
    BoardsWorld w;
    w.platform.playerRank = 15;
    // Player ids are 1000 plus the rank. The friends' page covers ranks up to 21, so the friend of
    // rank 40 is not among its rows.
    w.platform.friends = { 1003, 1015, 1040 };
    w.openComplete();
    w.takeDownloads();

    w.tick(quern::input::kKeySpace);
    EXPECT_EQ(w.boards->mode(), kLeaderboardFriends);
    EXPECT_EQ(w.ranks(), (std::vector<i32> { 3, 15 }));
    w.tick(quern::input::kKeySpace);
    EXPECT_EQ(w.boards->mode(), kLeaderboardAroundPlayer);
    EXPECT_EQ(w.ranks(), rankRange(5, 25));
    EXPECT_EQ(w.takeDownloads(), (std::vector<std::vector<i32>> { { 2, 0, 21 }, { 1, -10, 10 } }));

    // A switch does not wait for the running request.
    w.platform.deferUserInformation = true;
    w.tick(quern::input::kKeySpace);
    ASSERT_EQ(w.boards->requestState(), kLeaderboardRequestRunning);
    w.tick(quern::input::kKeySpace);
    EXPECT_EQ(w.takeDownloads(), (std::vector<std::vector<i32>> { { 2, 0, 21 }, { 1, -10, 10 } }));
}

TEST(LeaderboardsSystem, PagesStepByTwentyRanksFromTheFirstRowShown)
{
    const struct {
        i32 playerRank; // the first page is around this rank, or the top without one
        i32 key;
        std::vector<std::vector<i32>> asked; // {mode, first, last}
    } cases[] = {
        { 0, quern::input::kKeyUp, {} }, // rank 1 is on top already
        { 0, quern::input::kKeyDown, { { 0, 21, 41 } } },
        { 15, quern::input::kKeyUp, { { 0, 1, 21 } } },
        { 15, quern::input::kKeyDown, { { 0, 25, 45 } } },
        { 40, quern::input::kKeyUp, { { 0, 10, 30 } } },
        { 15, quern::input::kKeyHome, { { 0, 1, 21 } } },
        { 40, quern::input::kKeyHome, { { 0, 1, 21 } } },
    };
    for (const auto& c : cases) {
        // A new world for each case, so that every key acts on the first page and not on one left
        // by the case before.
        BoardsWorld w;
        w.platform.playerRank = c.playerRank;
        w.openComplete();
        w.takeDownloads();
        w.tick(c.key);
        EXPECT_EQ(w.takeDownloads(), c.asked) << c.playerRank << " " << c.key;
    }

    // Friends stay friends while paging; nothing turns while a page is on its way.
    BoardsWorld w;
    w.platform.friends = { 1001, 1030, 1055 };
    w.openComplete();
    w.tick(quern::input::kKeySpace);
    w.takeDownloads();
    // The friends' page shows rank 1 first, so the next one covers 21 to 41. The friend of rank 30
    // is the only one in that range.
    w.tick(quern::input::kKeyDown);
    EXPECT_EQ(w.takeDownloads(), (std::vector<std::vector<i32>> { { 2, 21, 41 } }));
    EXPECT_EQ(w.ranks(), (std::vector<i32> { 30 }));
    // This page's names are held back, so its request stays open and the two keys that follow must
    // be ignored, Home as well as Down.
    w.platform.deferUserInformation = true;
    w.tick(quern::input::kKeyDown);
    w.takeDownloads();
    w.tick(quern::input::kKeyDown);
    w.tick(quern::input::kKeyHome);
    EXPECT_TRUE(w.takeDownloads().empty());
}

TEST(LeaderboardsSystem, NamesOfAnOlderRequestAreIgnored)
{
    BoardsWorld w;
    w.platform.playerRank = 15;
    w.platform.friends = { 1003, 1015 };
    w.platform.deferUserInformation = true;
    w.openPage(2);
    ASSERT_EQ(w.boards->requestState(), kLeaderboardRequestRunning);
    // The number of the request is kept, because the panel tells answers apart by it once a second
    // request is out.
    const i32 older = w.boards->pendingRequest();
    w.tick(quern::input::kKeySpace); // friends: a new page and a new request
    const i32 newer = w.boards->pendingRequest();
    ASSERT_NE(older, newer);
    ASSERT_EQ(w.ranks(), (std::vector<i32> { 3, 15 }));

    w.platform.answerUserInformation(older);
    w.dispatch();
    EXPECT_EQ(w.boards->requestState(), kLeaderboardRequestRunning);
    // The older answer must not put names on the friends' rows, which have replaced the rows it
    // was asked for.
    for (u64 i = 0; i < w.boards->rowCount(); ++i)
        EXPECT_EQ(w.boards->row(i).name, nullptr) << i;

    w.platform.answerUserInformation(newer);
    w.dispatch();
    EXPECT_EQ(w.boards->requestState(), kLeaderboardRowsComplete);
    EXPECT_STREQ(w.boards->row(0).name, "player3");
    // Zero stands for no request in flight once the names have arrived.
    EXPECT_EQ(w.boards->pendingRequest(), 0);
    // An answer that came before completes nothing the second time.
    w.tick(quern::input::kKeySpace);
    ASSERT_EQ(w.boards->requestState(), kLeaderboardRequestRunning);
    // The number belongs to a finished request by now, and the current page waits for another one,
    // so the repeated answer changes neither its state nor its names.
    w.platform.answerUserInformation(newer);
    w.dispatch();
    EXPECT_EQ(w.boards->requestState(), kLeaderboardRequestRunning);
    EXPECT_EQ(w.boards->row(0).name, nullptr);
}

TEST(LeaderboardsSystem, NamesArePooledCopiesAndUnknownUntilTheStorefrontNamesThem)
{
    BoardsWorld w;
    w.platform.scriptBoard(3);
    // The player of rank 2 is left out on purpose: the storefront answers the request but has no
    // name for that row.
    w.platform.names = { { 1001, "ada" }, { 1003, "cy" } };
    w.platform.deferUserInformation = true;
    w.openPage();
    w.draw();
    std::vector<std::string> texts = w.texts();
    // One title, three rows of three texts, and four prompts with a text each: 1 + 9 + 8 = 18.
    ASSERT_EQ(texts.size(), 18u);
    // Each footer text follows its prompt.
    for (u64 prompt : { 16u, 14u, 12u, 10u })
        texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(prompt));
    EXPECT_EQ(texts, (std::vector<std::string> { "caverns_time - Global Leaderboard", "#  1", "<unknown>", " 1:00.25",
                         "#  2", "<unknown>", " 1:00.50", "#  3", "<unknown>", " 1:00.75", "scroll up", "scroll down",
                         "toggle leaderboard", "close" }));

    w.platform.answerUserInformation(w.boards->pendingRequest());
    w.dispatch();
    ASSERT_EQ(w.boards->rowCount(), 3u);
    EXPECT_STREQ(w.boards->row(0).name, "ada");
    EXPECT_EQ(w.boards->row(1).name, nullptr); // never named
    EXPECT_STREQ(w.boards->row(2).name, "cy");
    // The panel keeps its own copy, not the storefront's.
    EXPECT_NE(w.boards->row(0).name, w.platform.names[1001].c_str());
    w.platform.names[1001] = "zed";
    EXPECT_STREQ(w.boards->row(0).name, "ada");
    EXPECT_EQ(w.boards->names().useCount("ada"), 1u);

    // Ends the first drawing, so that the batch holds only the second one and the fixed indices
    // below count from its title.
    w.overlay.batch.endFrame();
    w.draw();
    texts = w.texts();
    EXPECT_EQ(texts[2], "ada");
    EXPECT_EQ(texts[5], "<unknown>");
    EXPECT_EQ(texts[8], "cy");

    // The same page again takes the pooled copies once more and keeps the
    // old name; detaching lets them go.
    w.platform.deferUserInformation = false;
    w.tick(quern::input::kKeyHome);
    EXPECT_STREQ(w.boards->row(0).name, "zed");
    // The pool holds "ada" from the first load, "zed" from the second and "cy" from both, so three
    // names are live and "cy" has two uses. Names of replaced rows stay pooled until the panel is
    // detached.
    EXPECT_EQ(w.boards->names().liveCount(), 3u);
    EXPECT_EQ(w.boards->names().useCount("cy"), 2u);
    w.boards->detach(nullptr);
    EXPECT_EQ(w.boards->rowCount(), 0u);
    EXPECT_EQ(w.boards->names().liveCount(), 0u);
}

TEST(LeaderboardsSystem, TheTitleNamesTheBoardAndWhoseListItShows)
{
    // This player has no score, so the panel is on the global top when the title is first read,
    // and one switch leads to the friends.
    BoardsWorld w;
    w.openComplete();
    w.draw();
    ASSERT_FALSE(w.texts().empty());
    EXPECT_EQ(w.texts()[0], "caverns_time - Global Leaderboard");
    w.overlay.batch.endFrame();
    w.tick(quern::input::kKeySpace);
    w.draw();
    EXPECT_EQ(w.texts()[0], "caverns_time - Friends Leaderboard");
}

TEST(LeaderboardsSystem, APageIsDrawnAsRowsBetweenTwoRulesOverAHalfDarkBackdrop)
{
    BoardsWorld w;
    w.openComplete();
    ASSERT_EQ(w.boards->rowCount(), 21u);
    w.draw();
    const std::vector<OverlayItem>& items = w.overlay.items();
    // Backdrop, title, rule, three texts a row, rule, four prompts and their texts.
    ASSERT_EQ(items.size(), 3u + 21 * 3 + 1 + 8);

    const OverlayItem& backdrop = items[0];
    EXPECT_EQ(backdrop.kind, OverlayItemKind::Quad);
    EXPECT_FLOAT_EQ(backdrop.position[0], 960.0f);
    EXPECT_FLOAT_EQ(backdrop.position[1], 540.0f);
    EXPECT_FLOAT_EQ(backdrop.extent[0], 940.0f);
    EXPECT_FLOAT_EQ(backdrop.extent[1], 520.0f);
    EXPECT_FLOAT_EQ(backdrop.colour[3], 0.5f);
    EXPECT_FLOAT_EQ(backdrop.colour[0], 0.0f);
    const OverlayItem& title = items[1];
    EXPECT_FLOAT_EQ(title.position[0], 960.0f);
    EXPECT_FLOAT_EQ(title.position[1], 70.0f);
    EXPECT_FLOAT_EQ(title.extent[0], 50.0f);
    EXPECT_EQ(title.alignment, 2);
    EXPECT_FLOAT_EQ(items[2].position[1], 86.5f);

    for (u64 i = 0; i < 21; ++i) {
        // Row i starts at item 3 + 3i with its rank, followed by its name and its score, all on
        // the same height.
        const OverlayItem* row = &items[3 + 3 * i];
        const f32 y = 145.0f + 41.0f * static_cast<f32>(i);
        // The rank is padded to three places: "#  9", then "# 10".
        EXPECT_EQ(std::string(row[0].text), "#" + std::string(i + 1 < 10 ? "  " : " ") + std::to_string(i + 1));
        EXPECT_EQ(std::string(row[1].text), "player" + std::to_string(i + 1));
        EXPECT_FLOAT_EQ(row[0].position[0], 50.0f);
        EXPECT_FLOAT_EQ(row[1].position[0], 940.0f);
        EXPECT_FLOAT_EQ(row[2].position[0], 980.0f);
        EXPECT_EQ(row[0].alignment, 1);
        EXPECT_EQ(row[1].alignment, 4);
        EXPECT_EQ(row[2].alignment, 1);
        EXPECT_FLOAT_EQ(row[0].extent[0], 35.0f);
        EXPECT_FLOAT_EQ(row[1].extent[0], 50.0f);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(row[k].position[1], y) << i;
    }
    // The scripted times grow by a quarter second per rank from 1:00.25, so rank 21 has 1:00.25
    // plus 20 quarters, which is 1:05.25.
    EXPECT_STREQ(items[3 + 20 * 3 + 2].text, " 1:05.25");

    // The lower rule and the footer follow the last row.
    const f32 below = 145.0f + 41.0f * 21;
    // Item 66 comes right after the 3 + 63 items of the head and the rows. The next row would
    // stand at 145 + 41 * 21 = 1006, so the rule lies at 1002.5 and the footer text at 1011.
    const OverlayItem& rule = items[66];
    EXPECT_EQ(rule.kind, OverlayItemKind::Quad);
    EXPECT_FLOAT_EQ(rule.position[1], below - 3.5f);
    EXPECT_FLOAT_EQ(rule.colour[0], 0.9f);
    const OverlayItem& close = items.back();
    EXPECT_STREQ(close.text, "close");
    EXPECT_FLOAT_EQ(close.position[0], 1010.0f);
    EXPECT_FLOAT_EQ(close.position[1], below + 5.0f);
    EXPECT_FLOAT_EQ(close.extent[0], 34.0f);
    EXPECT_EQ(close.alignment, 9);
}

TEST(LeaderboardsSystem, ALevelNotListedOrWithoutABoardNameShowsNoRows)
{
    BoardsWorld unnamed;
    unnamed.open(1);
    unnamed.tick();
    unnamed.tick();
    EXPECT_TRUE(unnamed.callsNamed("findLeaderboard").empty());
    EXPECT_TRUE(unnamed.takeDownloads().empty());
    // The level is listed, so the panel still opens and draws its frame: the title with an empty
    // board name, both rules and the footer, but no rows.
    unnamed.draw();
    EXPECT_EQ(unnamed.texts()[0], " - Global Leaderboard");
    EXPECT_EQ(unnamed.overlay.items().size(), 3u + 1 + 8);

    BoardsWorld unlisted;
    unlisted.open(7);
    unlisted.tick();
    EXPECT_TRUE(unlisted.callsNamed("findLeaderboard").empty());
    EXPECT_TRUE(unlisted.takeDownloads().empty());
    // A level that is not in the list brings up nothing at all, not even the backdrop.
    unlisted.draw();
    EXPECT_TRUE(unlisted.overlay.items().empty());
}

TEST(LeaderboardsSystem, AnotherLevelDropsTheBoardAndItsRowsTheSameLevelKeepsItsBoard)
{
    BoardsWorld w;
    w.openComplete(2);
    w.tick(quern::input::kKeyEscape);
    ASSERT_FALSE(w.boards->shown());

    w.open(2);
    // Opening the same level again finds the board already known and makes no second search. The
    // old rows stay visible, but the mode is back at the player's own page and a new request is
    // due.
    EXPECT_EQ(w.callsNamed("findLeaderboard").size(), 1u);
    EXPECT_EQ(w.boards->rowCount(), 21u);
    EXPECT_EQ(w.boards->mode(), kLeaderboardAroundPlayer);
    EXPECT_EQ(w.boards->requestState(), kLeaderboardRequestNeeded);
    w.tick(quern::input::kKeyEscape);

    w.platform.leaderboard = 0x70b;
    w.open(3);
    EXPECT_EQ(w.callsNamed("findLeaderboard").back(), (PlatformCall { "findLeaderboard", "summit_time", 2, 0 }));
    EXPECT_EQ(w.boards->leaderboard(), 0x70bu);
    // Checked before any tick, so the rows are gone because the level changed and not because a
    // new page replaced them.
    EXPECT_EQ(w.boards->rowCount(), 0u);
    EXPECT_EQ(w.boards->shownLevel(), 3);
}

// The level statistics search boards too, and answers come late: the panel
// keeps only the answer to its own search for the shown level's board.
TEST(LeaderboardsSystem, KeepsOnlyTheAnswerToItsOwnSearchForTheShownLevel)
{
    BoardsWorld w;
    w.platform.leaderboard = 0; // nothing found at once: the answers come later
    w.open(3);
    // The answer carries a tag made from the board's name. It does not match the name the shown
    // level searches for, so the panel refuses it.
    w.answerLate(0x5eed, "caverns_time"); // the level statistics' search
    EXPECT_EQ(w.boards->leaderboard(), 0u);
    w.answerLate(0x70b, "summit_time");
    EXPECT_EQ(w.boards->leaderboard(), 0x70bu);

    // Another level: the summit board goes, and a late summit answer stays
    // out of the caverns page.
    w.open(2);
    EXPECT_EQ(w.boards->leaderboard(), 0u);
    w.answerLate(0x70b, "summit_time");
    EXPECT_EQ(w.boards->leaderboard(), 0u);
    w.answerLate(0x5eed, "caverns_time");
    EXPECT_EQ(w.boards->leaderboard(), 0x5eedu);
    w.tick();
    // Only this tick had a board to ask about, so it accounts for the single download since the
    // world was made.
    EXPECT_EQ(w.takeDownloads().size(), 1u);
}

TEST(LeaderboardsSystem, BackPostsCloseLeaderboardAndTheInputGoesBackToTheMenuOnce)
{
    BoardsWorld w;
    w.tick(quern::input::kKeyEscape); // hidden: nothing
    EXPECT_EQ(w.closes, 0);

    w.openComplete();
    // The panel has put its own input state on top of the menu's.
    ASSERT_EQ(w.overlay.switcher.stackDepth(), 3);
    // Back in two ticks before the dispatcher runs: two events, one close.
    for (int i = 0; i < 2; ++i) {
        // The press is fed in by hand, because tick() would dispatch after the first one. The
        // panel stays shown until the close is dispatched, so the second press posts another
        // event.
        w.overlay.switcher.topContext().applyEvent({ quern::input::kKeyEscape, 0, 0, quern::input::KeyDown, 0 });
        w.scene.tick(1);
        w.overlay.switcher.topContext().clearFrameState();
    }
    w.dispatch();
    EXPECT_EQ(w.closes, 2);
    EXPECT_FALSE(w.boards->shown());
    EXPECT_EQ(w.overlay.switcher.topState(), kInputStateMenu);
    // The second hide() finds the panel hidden and must not take another state off the stack, or
    // the menu would lose the input.
    EXPECT_EQ(w.overlay.switcher.stackDepth(), 2);

    w.overlay.batch.endFrame();
    w.draw();
    EXPECT_TRUE(w.overlay.items().empty());
    w.takeDownloads();
    w.tick(quern::input::kKeyDown);
    EXPECT_TRUE(w.takeDownloads().empty());
}

// A storefront that takes no user-information request never answers one.
class UnnamingPlatform : public test::ScriptedPlatformServices {
public:
    using ScriptedPlatformServices::ScriptedPlatformServices;
    // Zero tells the panel that no request was started, so it has no answer to wait for.
    i32 requestUserInformation(const u64*, i32) override { return 0; }
};

TEST(LeaderboardsSystem, RowsWhoseNamesCannotBeAskedForAreCompleteAndStillTurn)
{
    BoardsWorld w;
    UnnamingPlatform unnaming(w.events.queue);
    // This storefront starts without a board of its own and gets the world's entries. It replaces
    // the world's storefront before the panel is opened, so every request goes to it.
    unnaming.entries = w.platform.entries;
    w.context.services.platformServices = &unnaming;
    w.open(2);
    w.tick();
    w.tick();
    // The first tick's page is empty and the second brings the top. Its rows count as complete
    // without names, because a request left running would block the paging checked below.
    ASSERT_EQ(w.boards->requestState(), kLeaderboardRowsComplete);
    EXPECT_EQ(w.boards->row(0).name, nullptr);
    w.tick(quern::input::kKeyDown);
    EXPECT_EQ(w.boards->row(0).entry.rank, 21);
}

TEST(LeaderboardsSystem, OnlyTheFrontEndGetsThePanelRightAfterTheLevelStatistics)
{
    const std::span<const SystemRow> rows = systemRegistrationTable();
    // The table's size stands for "not found", so the ASSERT below fails for a missing row before
    // anything is indexed past the end.
    u64 statistics = rows.size();
    for (u64 i = 0; i < rows.size(); ++i)
        if (std::string(rows[i].name) == "LevelStatisticsSystem")
            statistics = i;
    // The loading screen's row between them is the level worlds' alone.
    ASSERT_LT(statistics + 2, rows.size());
    EXPECT_STREQ(rows[statistics + 1].name, "LoadingScreenSystem");
    EXPECT_FALSE(worldGetsSystem(rows[statistics + 1], true, {}));
    const SystemRow& row = rows[statistics + 2];
    EXPECT_STREQ(row.name, "LeaderboardsSystem");
    EXPECT_TRUE(worldGetsSystem(row, true, {}));
    EXPECT_FALSE(worldGetsSystem(row, false, {}));

    AppContext context;
    // Creating the system from its row also has to enter it in the context. The test owns the
    // result, and the pointer is deleted before the context goes.
    std::unique_ptr<quern::entity::System> made(row.create(context, {}));
    EXPECT_EQ(made.get(), static_cast<quern::entity::System*>(context.leaderboards));
}

} // namespace
} // namespace harmonize
