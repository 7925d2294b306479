/*
 * Queues game events between a player and trigger entities, dispatches them and checks what the
 * dispatcher's rules leave in the trigger and player records. A test builds a TriggerWorld, writes
 * the start values straight into the components, queues pairs, race changes or facing changes, and
 * calls dispatch(); the records are read only after that. Start values are mostly chosen so that a
 * rule which acts when it should not, or twice, leaves a different number. Where one world serves
 * several cases, the fields under test are set back before each of them.
 */
#include "EventTestWorld.h"

#include "harmonize/components/Components.h"
#include "harmonize/systems/SubtitleSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace harmonize {
namespace {

using testing::EventTestWorld;

// Bits of SavePointTrigger::flags. The values are spelled out here, so a changed bit layout in the
// component makes these tests fail. Bits combine freely: a save point with the player inside and a
// matching race holds 1 | 2 = 3.
constexpr u32 kInside = 1u << 0;
constexpr u32 kRaceMatch = 1u << 1;
constexpr u32 kSaved = 1u << 2;
constexpr u32 kRespawn = 1u << 3;

// A player beside one trigger entity of each kind the dispatcher itself serves.
struct TriggerWorld : EventTestWorld {
    // The player and the save point both carry a Race, because the race-match bit is worked out
    // from the two values.
    EntityHandle player = scene.add("player", { "PlayerMovement", "PlayerState", "Race" });
    EntityHandle platform = scene.add("platform", { "Platform" });
    EntityHandle savePoint = scene.add("savepoint", { "SavePointTrigger", "Race" });
    EntityHandle subtitle = scene.add("subtitle", { "SubtitleTrigger" });
    EntityHandle bystander = scene.add("bystander", { "Race" }); // touches triggers, is no player

    // One event of `type` between the player and each trigger, the player
    // named first or second.
    void touchAll(GameEventType type, bool playerFirst)
    {
        // Only queues the three events. The caller must still call dispatch() before reading any
        // record.
        for (EntityHandle trigger : { platform, savePoint, subtitle }) {
            if (playerFirst)
                pushPair(type, player, trigger);
            else
                pushPair(type, trigger, player);
        }
    }
};

TEST(GameEventRulesTest, APairTriggersTheSameRulesInEitherOrder)
{
    // Two worlds get the same events and differ only in which side of the pair names the player,
    // so a rule that looks at one side alone shows up as a difference.
    for (const GameEventType type : { GameEventType::TriggerEnter, GameEventType::TriggerExit }) {
        TriggerWorld forward;
        TriggerWorld reversed;
        for (TriggerWorld* world : { &forward, &reversed }) {
            // Starting from 1 lets both directions show: an entry gives 2 and an exit gives 0.
            // From 0, an exit would leave 0 and look like a rule that did not run.
            world->scene.get<Platform>(world->platform).occupancy = 1;
            world->touchAll(type, world == &forward);
            world->dispatch();
        }
        const bool enter = type == GameEventType::TriggerEnter;
        // Each rule acted, so equal records mean the same rules ran.
        EXPECT_EQ(forward.scene.get<Platform>(forward.platform).occupancy, enter ? 2 : 0);
        // The races match: entering and leaving both say so.
        EXPECT_EQ(forward.scene.get<SavePointTrigger>(forward.savePoint).flags, enter ? kInside | kRaceMatch : kRaceMatch);
        EXPECT_EQ(forward.scene.get<SubtitleTrigger>(forward.subtitle).done, enter ? 0 : 1);
        // Compares the whole records byte by byte, so a field that the checks above do not name
        // must also come out the same in both worlds.
        for (const u32 componentType : { Platform::kType, SavePointTrigger::kType, SubtitleTrigger::kType }) {
            // Finds the entity that owns the component type, since each of the three types sits on
            // its own trigger.
            const EntityHandle entity = componentType == Platform::kType ? forward.platform
                : componentType == SavePointTrigger::kType               ? forward.savePoint
                                                                         : forward.subtitle;
            EXPECT_EQ(std::memcmp(forward.scene.bytes(entity, componentType),
                          reversed.scene.bytes(entity, componentType), ComponentSizeTable[componentType]),
                0)
                << "type " << componentType << (enter ? " on enter" : " on exit");
        }
    }
}

TEST(GameEventRulesTest, PlatformOccupancyCountsOverlapsAndNeverGoesNegative)
{
    // One more entry on this count would overflow a signed integer, which is undefined in C++, so
    // the count has to stay where it is.
    constexpr i32 kLargest = std::numeric_limits<i32>::max();
    struct Step {
        GameEventType type;
        bool playerFirst;
    };
    // The negative start pins down where the limit applies: -5 + 1 = -4 is raised to 0, whereas
    // raising the start to 0 first would give 1. Contacts and stays are no overlap changes and
    // leave the count at 1.
    const struct {
        const char* what;
        i32 start;
        std::vector<Step> steps;
        i32 expected;
    } cases[] = {
        { "two triggers entering at once", 0,
            { { GameEventType::TriggerEnter, true }, { GameEventType::TriggerEnter, false } }, 2 },
        { "an exit without an enter", 0, { { GameEventType::TriggerExit, true } }, 0 },
        { "enter and exit named either way round", 0,
            { { GameEventType::TriggerEnter, false }, { GameEventType::TriggerExit, true } }, 0 },
        { "a negative count from the level file", -5, { { GameEventType::TriggerEnter, true } }, 0 },
        { "the largest count entered again", kLargest, { { GameEventType::TriggerEnter, true } }, kLargest },
        { "contacts and stays", 1,
            { { GameEventType::ContactBegin, true }, { GameEventType::ContactEnd, true },
                { GameEventType::TriggerStay, true } },
            1 },
    };
    for (const auto& c : cases) {
        TriggerWorld world;
        world.scene.get<Platform>(world.platform).occupancy = c.start;
        // All steps of a case are queued before the one dispatch(), so the result also depends on
        // the queue order. Enter then exit from 0 gives 1 and then 0; handled the other way round,
        // the exit would stop at 0 and the entry would leave 1.
        for (const Step& step : c.steps) {
            if (step.playerFirst)
                world.pushPair(step.type, world.player, world.platform);
            else
                world.pushPair(step.type, world.platform, world.player);
        }
        world.dispatch();
        EXPECT_EQ(world.scene.get<Platform>(world.platform).occupancy, c.expected) << c.what;
    }
}

TEST(GameEventRulesTest, SavePointInsideBitFollowsEnterAndExit)
{
    // An entry sets kInside and an exit clears it, and both work out kRaceMatch afresh while
    // kSaved and kRespawn stay. Entering from 2 with race 2 against the player's 0 gives 1: inside
    // is set, the match is dropped. A stay does not even refresh the match: kRespawn alone stays 8
    // although the races are equal. Rows that leave out the last value get race 0.
    const struct {
        u32 start;
        GameEventType type;
        u32 expected;
        i32 savePointRace = 0; // the player's is 0
    } cases[] = {
        { kRaceMatch, GameEventType::TriggerEnter, kInside, 2 },
        { kInside | kRaceMatch, GameEventType::TriggerExit, 0, 2 },
        { 0, GameEventType::TriggerEnter, kInside | kRaceMatch, 1 },
        { kRaceMatch | kSaved, GameEventType::TriggerEnter, kInside | kRaceMatch | kSaved },
        { kInside, GameEventType::TriggerEnter, kInside | kRaceMatch },
        { kInside | kRaceMatch | kSaved | kRespawn, GameEventType::TriggerExit, kRaceMatch | kSaved | kRespawn },
        { 0, GameEventType::TriggerExit, kRaceMatch },
        { kRespawn, GameEventType::TriggerStay, kRespawn },
    };
    for (const auto& c : cases) {
        TriggerWorld world;
        world.scene.get<SavePointTrigger>(world.savePoint).flags = c.start;
        // The race has to be in place before dispatch(), since the expected match bit depends on
        // it.
        world.scene.get<Race>(world.savePoint).value = c.savePointRace;
        world.pushPair(c.type, world.savePoint, world.player);
        world.dispatch();
        EXPECT_EQ(world.scene.get<SavePointTrigger>(world.savePoint).flags, c.expected)
            << "from " << c.start << " by type " << static_cast<int>(c.type);
    }
}

TEST(GameEventRulesTest, LeavingASpeechTriggerTakesTheDifferenceOfItsTimesOffItsThird)
{
    TriggerWorld world;
    const EntityHandle speech = world.scene.add("speech", { "SpeechTrigger" });
    SpeechTrigger& record = world.scene.get<SpeechTrigger>(speech);
    // One exit takes 5 - 2 = 3 off the remaining 10 and leaves 7. These values are exact in binary
    // floating point, so the check can ask for equality.
    record.holdTime = 5.0f;
    record.leaveHoldTime = 2.0f;
    record.remaining = 10.0f;
    // One event that counts and two that must not. Each further deduction would take another 3, so
    // 4 or 1 at the end would mean that the entry or the bystander's exit had counted too.
    world.pushPair(GameEventType::TriggerExit, speech, world.player);
    world.pushPair(GameEventType::TriggerEnter, world.player, speech);
    world.pushPair(GameEventType::TriggerExit, world.bystander, speech);
    world.dispatch();
    // Only the player's leaving counts; entering changes nothing.
    EXPECT_EQ(world.scene.get<SpeechTrigger>(speech).remaining, 7.0f);
}

TEST(GameEventRulesTest, TriggersTouchedByAnEntityThatIsNoPlayerKeepTheirState)
{
    TriggerWorld world;
    world.scene.get<Platform>(world.platform).occupancy = 1;
    // An exit that counted would clear this bit.
    world.scene.get<SavePointTrigger>(world.savePoint).flags = kInside;
    for (const EntityHandle trigger : { world.platform, world.savePoint, world.subtitle }) {
        world.pushPair(GameEventType::TriggerEnter, world.bystander, trigger);
        world.pushPair(GameEventType::TriggerExit, trigger, world.bystander);
        // A trigger paired with itself: neither side is a player, so the search for one must come
        // up empty on both.
        world.pushPair(GameEventType::TriggerExit, trigger, trigger);
    }
    world.dispatch();
    EXPECT_EQ(world.scene.get<Platform>(world.platform).occupancy, 1);
    EXPECT_EQ(world.scene.get<SavePointTrigger>(world.savePoint).flags, kInside);
    EXPECT_EQ(world.scene.get<SubtitleTrigger>(world.subtitle).done, 0);
}

TEST(GameEventRulesTest, RaceChangeSetsTheTouchedSavePointsRaceMatch)
{
    // The races match when they are equal or when either of them is 1. Only 0 against 2, in either
    // order, fails.
    const struct {
        i32 playerRace, savePointRace;
        bool match;
    } cases[] = {
        { 0, 2, false },
        { 2, 0, false },
        { 0, 0, true },
        { 2, 2, true },
        { 1, 0, true },
        { 1, 2, true },
        { 0, 1, true },
        { 1, 1, true },
    };
    for (const auto& c : cases) {
        TriggerWorld world;
        world.scene.get<Race>(world.player).value = c.playerRace;
        world.scene.get<Race>(world.savePoint).value = c.savePointRace;
        // The other bits stay; the race-match bit starts as the opposite of the answer.
        world.scene.get<SavePointTrigger>(world.savePoint).flags = kInside | kRespawn | (c.match ? 0 : kRaceMatch);
        // The event carries the new race, the player's handle and the handle of the touched save
        // point. The race equals the one just written to the player's Race.
        world.push(
            GameEventType::RaceChanged, RaceChangedEvent { c.playerRace, world.player.value, world.savePoint.value });
        world.dispatch();
        EXPECT_EQ(
            world.scene.get<SavePointTrigger>(world.savePoint).flags, kInside | kRespawn | (c.match ? kRaceMatch : 0))
            << c.playerRace << " against " << c.savePointRace;
    }
}

TEST(GameEventRulesTest, RaceChangeWithoutATouchedSavePointChangesNoFlags)
{
    TriggerWorld world;
    // Races 0 and 2 do not match, so a rule that went ahead would clear kRaceMatch. That makes a
    // kept bit proof that the event was dropped.
    world.scene.get<Race>(world.player).value = 0;
    world.scene.get<Race>(world.savePoint).value = 2;
    const EntityHandle noRace = world.scene.add("bare savepoint", { "SavePointTrigger" });
    const u32 savePointIndex = world.savePoint.index();
    // Each row breaks one condition for the rule: the trigger handle must name a live save point
    // with a race, and the player handle an entity with a race. The generation 0 row uses the save
    // point's own slot, so the index alone must not be enough to reach it.
    const struct {
        const char* what;
        u32 player, trigger;
    } cases[] = {
        { "no trigger", world.player.value, 0 },
        { "generation 0", world.player.value, EntityHandle::make(static_cast<u16>(savePointIndex), 0).value },
        { "the no-entity index", world.player.value, EntityHandle::make(EntityHandle::kNoIndex, 1).value },
        { "an index past the world's slots", world.player.value, EntityHandle::make(60, 1).value },
        { "a trigger that is no save point", world.player.value, world.platform.value },
        { "a save point without a race", world.player.value, noRace.value },
        { "a player past the world's slots", EntityHandle::make(60, 1).value, world.savePoint.value },
        { "a player without a race", world.subtitle.value, world.savePoint.value },
    };
    for (const auto& c : cases) {
        // The world is shared by all rows, so both flags are set back. Otherwise a bit cleared in
        // one row would also fail the rows after it.
        world.scene.get<SavePointTrigger>(world.savePoint).flags = kRaceMatch;
        world.scene.get<SavePointTrigger>(noRace).flags = kRaceMatch;
        world.push(GameEventType::RaceChanged, RaceChangedEvent { 0, c.player, c.trigger });
        world.dispatch();
        // Both save points are checked in each row, whichever of them the event names.
        EXPECT_EQ(world.scene.get<SavePointTrigger>(world.savePoint).flags, kRaceMatch) << c.what;
        EXPECT_EQ(world.scene.get<SavePointTrigger>(noRace).flags, kRaceMatch) << c.what;
    }
}

TEST(GameEventRulesTest, SubtitleTriggerIsDoneOnceThePlayerLeaves)
{
    TriggerWorld world;
    world.pushPair(GameEventType::TriggerEnter, world.player, world.subtitle);
    // Dispatched apart from the exit below, so that the flag can be read while the player is still
    // inside.
    world.dispatch();
    EXPECT_EQ(world.scene.get<SubtitleTrigger>(world.subtitle).done, 0);

    world.pushPair(GameEventType::TriggerExit, world.subtitle, world.player);
    world.dispatch();
    EXPECT_EQ(world.scene.get<SubtitleTrigger>(world.subtitle).done, 1);

    // Done for good: later visits leave the flag as it is.
    world.scene.get<SubtitleTrigger>(world.subtitle).done = 2;
    // The 2 just stored differs from the 1 that leaving writes, so a second write of the flag
    // would show.
    world.pushPair(GameEventType::TriggerEnter, world.player, world.subtitle);
    world.pushPair(GameEventType::TriggerExit, world.player, world.subtitle);
    world.dispatch();
    EXPECT_EQ(world.scene.get<SubtitleTrigger>(world.subtitle).done, 2);
}

TEST(GameEventRulesTest, ASubtitleTriggerShowsItsLineUntilThePlayerFirstLeaves)
{
    TriggerWorld world;
    SubtitleSystem subtitles(nullptr, nullptr);
    // The context keeps only a pointer, so the subtitle system must outlive the last dispatch() of
    // this test.
    world.context.subtitle = &subtitles;
    world.scene.get<SubtitleTrigger>(world.subtitle).text = 0x77;
    // Reads the keys of the three line slots in order; 0 means an empty slot.
    const auto keys = [&] {
        return std::vector<u64> { subtitles.lines()[0].key, subtitles.lines()[1].key, subtitles.lines()[2].key };
    };
    subtitles.pushSubtitle(0x11);
    world.pushPair(GameEventType::TriggerEnter, world.player, world.subtitle);
    // The bystander's entry must show nothing. If it counted, the third slot would hold 0x77 as
    // well.
    world.pushPair(GameEventType::TriggerEnter, world.bystander, world.subtitle);
    world.dispatch();
    EXPECT_EQ(keys(), (std::vector<u64> { 0x11, 0x77, 0 }));
    // Each entry shows the line again.
    world.pushPair(GameEventType::TriggerEnter, world.subtitle, world.player);
    world.dispatch();
    EXPECT_EQ(keys(), (std::vector<u64> { 0x11, 0x77, 0x77 }));
    // Leaving takes every line off, the cutscene's too.
    world.pushPair(GameEventType::TriggerExit, world.subtitle, world.player);
    world.dispatch();
    EXPECT_EQ(keys(), (std::vector<u64> { 0, 0, 0 }));
    EXPECT_EQ(world.scene.get<SubtitleTrigger>(world.subtitle).done, 1);
    // Done: neither entering nor leaving touches the lines again.
    subtitles.pushSubtitle(0x11);
    world.pushPair(GameEventType::TriggerEnter, world.player, world.subtitle);
    world.pushPair(GameEventType::TriggerExit, world.player, world.subtitle);
    world.dispatch();
    // Leaving again would have cleared the new line, giving three zeros, so the remaining 0x11
    // shows that the finished trigger no longer acts.
    EXPECT_EQ(keys(), (std::vector<u64> { 0x11, 0, 0 }));
}

TEST(GameEventRulesTest, FacingChangeSetsThePlayersFacingCode)
{
    TriggerWorld world;
    world.scene.get<PlayerState>(world.player).facingCode = 1;
    // The handle's generation is not looked at, only its index.
    const EntityHandle otherGeneration = EntityHandle::make(world.player.index(), world.player.generation() + 3);
    // The event holds the facing code and then the player's handle. The code -1 must arrive with
    // its sign.
    world.push(GameEventType::FacingChanged, PlayerEvent { -1, otherGeneration.value });
    world.dispatch();
    EXPECT_EQ(world.scene.get<PlayerState>(world.player).facingCode, -1);
}

TEST(GameEventRulesTest, FacingChangeOfNoPlayerWritesNothing)
{
    TriggerWorld world;
    // The platform was added without a PlayerState, but the bytes of that type at its slot can
    // still be read. The copy is compared with them after the dispatch, to show that the rule did
    // not write through an entity that lacks the component.
    const auto before = world.scene.get<PlayerState>(world.platform);
    world.push(GameEventType::FacingChanged, PlayerEvent { 7, world.platform.value });
    world.push(GameEventType::FacingChanged, PlayerEvent { 7, EntityHandle::make(60, 1).value });
    world.push(GameEventType::FacingChanged, PlayerEvent { 7, EntityHandle::make(EntityHandle::kNoIndex, 1).value });
    world.dispatch();
    EXPECT_EQ(std::memcmp(&before, world.scene.bytes(world.platform, PlayerState::kType), sizeof(PlayerState)), 0);
    // The code 7 must not have landed on the real player instead.
    EXPECT_NE(world.scene.get<PlayerState>(world.player).facingCode, 7);
}

} // namespace
} // namespace harmonize
