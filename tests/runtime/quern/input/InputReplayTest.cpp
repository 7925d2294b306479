/*
 * Exercises recording, playing, writing and reading of input replays. The tests change the three
 * arrays of an Inputs and pass them to a recorder once per frame; it turns them into frame records
 * plus a flat list of index and value pairs, which a player later applies to a second Inputs.
 * Recorder and player count frames themselves, so their calls must follow the frames one for one.
 * The file tests pass the same replays through the binary and text tokens, and the death tests
 * feed in broken data and match the fatal message. InfoLog listens on the shared logger for the
 * message that ends a playback.
 */
#include "quern/input/InputReplay.h"

#include "quern/debug/Logger.h"
#include "quern/io/StringSink.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/TextPODToken.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quern;
using namespace quern::input;

// The three arrays of an input context, sized as the game sizes them.
struct Inputs {
    // The default sizes 4, 3 and 2 matter beyond convenience: the playback death tests expect them
    // in their messages ("outside the 4 the input has").
    Inputs(u64 actionCount = 4, u64 stateCount = 3, u64 axisCount = 2)
    {
        zeroed(actions, actionCount);
        zeroed(held, stateCount);
        zeroed(axes, axisCount);
    }
    // Grows the array by count elements and clears their bytes, so a test begins with nothing
    // pressed. A count of 0 leaves the array empty and skips the memset, as in Inputs(200, 0, 0).
    static void zeroed(containers::Array& array, u64 count)
    {
        if (count > 0)
            std::memset(array.expand(count), 0, count * array.elementSize());
    }
    // Hands out pointers to the arrays themselves, not to their elements, so a test may go on
    // changing or growing them between frames; this object must outlive their use.
    InputArrays arrays() { return { &actions, &held, &axes }; }
    // Flattens the three arrays into one vector, actions first, then states widened from i8, then
    // axes, so that a whole frame compares with a single ==. With the default sizes, entries 0 to
    // 3 are actions, 4 to 6 states, 7 and 8 axes.
    std::vector<i32> state() const
    {
        std::vector<i32> all;
        for (u64 i = 0; i < actions.count(); ++i)
            all.push_back(actions.at<i32>(i));
        for (u64 i = 0; i < held.count(); ++i)
            all.push_back(held.at<i8>(i));
        for (u64 i = 0; i < axes.count(); ++i)
            all.push_back(axes.at<i32>(i));
        return all;
    }

    // The element sizes here must agree with the type given to at<T>() throughout the tests: i32
    // for actions and axes, i8 for states.
    containers::Array actions { sizeof(i32), alignof(i32) };
    containers::Array held { sizeof(i8), alignof(i8) };
    containers::Array axes { sizeof(i32), alignof(i32) };
};

// Collects what the shared logger writes while the object lives. The destructor must detach the
// buffer with the same arguments, since the logger would otherwise keep a pointer to a string
// buffer that is gone.
class InfoLog {
public:
    InfoLog() { debug::getLogger()->buffer().addSink(&m_text, 3); }
    ~InfoLog() { debug::getLogger()->buffer().removeSink(&m_text, 3); }
    // Counts occurrences of a text in what was logged so far. The search resumes one character
    // after each hit, so overlapping hits count too: "aa" occurs twice in "aaa".
    u64 count(const std::string& needle) const
    {
        const std::string all = m_text.str();
        u64 n = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    std::stringbuf m_text;
};

// Copies the replay's flat value list into a vector, which gtest can compare and print. Two
// neighbouring entries form a pair: the index, then its value.
std::vector<i32> valuesOf(const InputReplay& replay)
{
    const i32* v = replay.values.dataAs<i32>();
    return std::vector<i32>(v, v + replay.values.count());
}

// Actions are per-frame counts and are written in each frame where they are not 0, while states
// and axes are written only when they differ from the frame before. A frame that yields no pair
// makes recordFrame return false and adds no record.
TEST(InputReplayRecorder, RecordsActionsEveryFrameAndStatesAndAxesOnChange)
{
    InputReplay replay;
    InputReplayRecorder recorder;
    Inputs in;

    EXPECT_FALSE(recorder.recordFrame(replay, in.arrays())); // frame 0: nothing pressed
    EXPECT_EQ(replay.frameCount(), 0u);

    in.actions.at<i32>(2) = 2; // pressed twice within the frame
    in.held.at<i8>(1) = 1;     // key goes down
    in.axes.at<i32>(0) = -300;
    EXPECT_TRUE(recorder.recordFrame(replay, in.arrays())); // frame 1

    in.actions.at<i32>(2) = 0;
    EXPECT_FALSE(recorder.recordFrame(replay, in.arrays())); // frame 2: key still held, nothing new

    in.held.at<i8>(1) = 0; // released
    EXPECT_TRUE(recorder.recordFrame(replay, in.arrays())); // frame 3

    // Frames 0 and 2 left no record, so the two records carry the frame numbers 1 and 3; playback
    // needs those numbers to keep the gaps.
    ASSERT_EQ(replay.frameCount(), 2u);
    const InputReplayFrame& first = replay.frameAt(0);
    EXPECT_EQ(first.frame, 1);
    EXPECT_EQ(first.actionPairs, 1);
    EXPECT_EQ(first.statePairs, 1);
    EXPECT_EQ(first.axisPairs, 1);
    const InputReplayFrame& second = replay.frameAt(1);
    EXPECT_EQ(second.frame, 3);
    EXPECT_EQ(second.actionPairs, 0);
    EXPECT_EQ(second.statePairs, 1);
    EXPECT_EQ(second.axisPairs, 0);
    // Pairs lie in the order actions, states, axes, with the records back to back. Record 0 gives
    // {2, 2}, {1, 1} and {0, -300}; record 1 gives {1, 0}, the release. The action falling back to
    // 0 in frame 2 leaves no pair.
    EXPECT_EQ(valuesOf(replay), (std::vector<i32> { 2, 2, 1, 1, 0, -300, 1, 0 }));
    // The counter moves on for frames without a record too, hence 4 after four calls.
    EXPECT_EQ(recorder.frameCounter, 4u);
}

TEST(InputReplayRecorder, FramesNeverShareARecordWithAChecksumRecord)
{
    // The recording system appends a record for the frame's checksum before the
    // recorder runs; the recorder fills that one and moves past it.
    InputReplay replay;
    InputReplayRecorder recorder;
    Inputs in;

    replay.appendFrame(0).checksum = 0xab;
    in.actions.at<i32>(0) = 1;
    EXPECT_TRUE(recorder.recordFrame(replay, in.arrays()));
    replay.appendFrame(1).checksum = 0xcd;
    in.actions.at<i32>(0) = 0;
    // False here means that no input was added, although frame 1 does have a record, the one made
    // for its checksum.
    EXPECT_FALSE(recorder.recordFrame(replay, in.arrays()));
    in.actions.at<i32>(1) = 5; // frame 2 has no checksum record of its own
    EXPECT_TRUE(recorder.recordFrame(replay, in.arrays()));

    ASSERT_EQ(replay.frameCount(), 3u);
    EXPECT_EQ(replay.frameAt(0).frame, 0);
    EXPECT_EQ(replay.frameAt(0).actionPairs, 1);
    EXPECT_EQ(replay.frameAt(0).checksum, 0xab);
    EXPECT_EQ(replay.frameAt(1).frame, 1);
    EXPECT_EQ(replay.frameAt(1).actionPairs, 0);
    EXPECT_EQ(replay.frameAt(1).checksum, 0xcd);
    EXPECT_EQ(replay.frameAt(2).frame, 2);
    EXPECT_EQ(replay.frameAt(2).actionPairs, 1);
    // The cursor has passed three records, including the one for frame 1 that gained no pairs.
    // Were it left on that one, frame 2's action would land in the record of frame 1.
    EXPECT_EQ(recorder.cursor, 3u);
}

TEST(InputReplayRecorder, ArraysThatGrowDuringRecordingStartFromZero)
{
    InputReplay replay;
    InputReplayRecorder recorder;
    Inputs in(1, 1, 1);
    // This frame shows the recorder one element per array. The states added next have no earlier
    // value, so they are compared with 0, and state 2 being down gives the single pair {2, 1}.
    recorder.recordFrame(replay, in.arrays());
    *static_cast<i8*>(in.held.expand(3)) = 0;
    in.held.at<i8>(2) = 1;
    EXPECT_TRUE(recorder.recordFrame(replay, in.arrays()));
    EXPECT_EQ(valuesOf(replay), (std::vector<i32> { 2, 1 }));
}

TEST(InputReplay, PlaybackReproducesARecordedRunFrameByFrame)
{
    InputReplay replay;
    InputReplayRecorder recorder;
    Inputs live(6, 5, 3);
    std::vector<std::vector<i32>> recorded;
    u32 seed = 12345;
    // Steps the seed, wrapping in 32 bits, then yields 15 of its upper bits through the comma
    // operator: 0 to 32767. The fixed start value makes each run of the test use the same input.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (u32 frame = 0; frame < 300; ++frame) {
        // The condition draws first and the value draws only if it held. A drawn count may itself
        // be 0, so the values run from 0 to 2.
        for (u64 i = 0; i < 6; ++i)
            live.actions.at<i32>(i) = next() % 7 == 0 ? static_cast<i32>(next() % 3) : 0;
        // States flip between 0 and 1 and otherwise stay as they were, so playback has to carry
        // them over frames that record no change.
        for (u64 i = 0; i < 5; ++i)
            if (next() % 11 == 0)
                live.held.at<i8>(i) = static_cast<i8>(live.held.at<i8>(i) == 0);
        // Moves an axis to a value from -16384 to 16383, which covers both signs.
        for (u64 i = 0; i < 3; ++i)
            if (next() % 5 == 0)
                live.axes.at<i32>(i) = static_cast<i32>(next()) - 16384;
        recorder.recordFrame(replay, live.arrays());
        recorded.push_back(live.state());
    }
    // The run may end with frames that recorded nothing, so the end of the replay is the frame of
    // its last record, not frame 299.
    const i32 lastRecordFrame = replay.frameAt(replay.frameCount() - 1).frame;

    InputReplayPlayer player;
    Inputs played(6, 5, 3);
    InfoLog log;
    for (u32 frame = 0; frame < 300; ++frame) {
        for (u64 i = 0; i < 6; ++i)
            played.actions.at<i32>(i) = 0; // action counts are per frame
        player.playFrame(replay, played.arrays());
        ASSERT_EQ(played.state(), recorded[frame]) << "frame " << frame;
        // The message must appear in the very call that plays the last record and must not be
        // repeated in later calls: the count is 0 before that frame and 1 from then on.
        EXPECT_EQ(log.count("Input replay finished"), static_cast<i32>(frame) >= lastRecordFrame ? 1u : 0u)
            << "frame " << frame;
    }
    // Each recorded value was consumed; a cursor that fell short would mean pairs were skipped
    // without showing in the state.
    EXPECT_EQ(player.valueCursor, replay.values.count());
}

// A replay played again, or after a level that left keys held and axes off
// their rest, starts from the state its recording started from.
TEST(InputReplay, PlaybackStartsFromNothingHeldWhateverTheArraysHeld)
{
    InputReplay replay;
    InputReplayRecorder recorder;
    Inputs live(2, 3, 2);
    std::vector<std::vector<i32>> recorded;
    for (u32 frame = 0; frame < 40; ++frame) {
        // Action 0 is pressed in frame 0, 9, 18 and so on, so the replay has a record for its very
        // first frame.
        live.actions.at<i32>(0) = frame % 9 == 0 ? 1 : 0;
        if (frame == 5)
            live.held.at<i8>(1) = 1;
        if (frame == 20)
            live.held.at<i8>(1) = 0;
        if (frame == 12)
            live.axes.at<i32>(0) = 700;
        recorder.recordFrame(replay, live.arrays());
        recorded.push_back(live.state());
    }
    Inputs played(2, 3, 2);
    for (int round = 0; round < 2; ++round) {
        // What the last round or level left behind.
        played.held.at<i8>(0) = 1;
        played.held.at<i8>(1) = 1;
        played.axes.at<i32>(0) = -300;
        // The recording never changes axis 1 or state 0, so no pair in the replay would overwrite
        // these leftovers. They can reach 0 only if the player clears the arrays when it starts.
        played.axes.at<i32>(1) = 55;
        played.actions.at<i32>(1) = 2;
        // A new player for each round begins again at frame 0, with the same replay and with
        // arrays that still hold the end of the round before.
        InputReplayPlayer player;
        for (u32 frame = 0; frame < 40; ++frame) {
            // Frame 0 is left out so that the 2 left in action 1 reaches the first playFrame,
            // which has to clear it as well.
            if (frame > 0)
                played.actions.at<i32>(0) = played.actions.at<i32>(1) = 0;
            player.playFrame(replay, played.arrays());
            ASSERT_EQ(played.state(), recorded[frame]) << "round " << round << ", frame " << frame;
        }
    }
}

// With no records there is no starting state to restore: the axis keeps its 9, where a replay with
// records would put it to 0. The frame counter still advances with each call, and no end of
// playback is logged.
TEST(InputReplay, EmptyReplayPlaysAndLogsNothing)
{
    InputReplay replay;
    InputReplayPlayer player;
    Inputs in;
    in.axes.at<i32>(1) = 9;
    InfoLog log;
    for (int i = 0; i < 3; ++i)
        player.playFrame(replay, in.arrays());
    EXPECT_EQ(in.state(), (std::vector<i32> { 0, 0, 0, 0, 0, 0, 0, 0, 9 }));
    EXPECT_EQ(log.count("Input replay finished"), 0u);
    EXPECT_EQ(player.frameCounter, 3);
}

// Both records are for frame 0, but a call takes only one, so the second is played a call late
// instead of being merged or dropped. The action then reads 7, not 11, because playback sets a
// value and does not add to it.
TEST(InputReplay, PlaysAtMostOneRecordPerFrame)
{
    InputReplay replay;
    replay.appendFrame(0).actionPairs = 1;
    replay.appendFrame(0).actionPairs = 1;
    for (i32 v : { 0, 4, 0, 7 })
        replay.values.append(v);
    InputReplayPlayer player;
    Inputs in;
    player.playFrame(replay, in.arrays());
    EXPECT_EQ(in.actions.at<i32>(0), 4);
    player.playFrame(replay, in.arrays());
    EXPECT_EQ(in.actions.at<i32>(0), 7);
}

// Builds two records with two pairs each. Record 0 holds {3, 1} for the action and {1, -70000} for
// the axis, a value too large for 16 bits; record 1 holds {3, 1} again, as the action is still
// set, and {2, 1} for the state. Only record 1 gets a checksum, and checksumsRecorded is not set,
// so tests that need the mark set it themselves.
InputReplay makeSmallReplay()
{
    InputReplay replay;
    InputReplayRecorder recorder;
    Inputs in;
    in.actions.at<i32>(3) = 1;
    in.axes.at<i32>(1) = -70000;
    recorder.recordFrame(replay, in.arrays());
    in.held.at<i8>(2) = 1;
    recorder.recordFrame(replay, in.arrays());
    replay.frameAt(1).checksum = 0x5a;
    return replay;
}

TEST(InputReplay, RoundTripsThroughBothTokenForms)
{
    const InputReplay original = makeSmallReplay();
    serialize::BinaryPODToken binary;
    serialize::TextPODToken text;
    struct Case {
        serialize::PODToken* token;
        u8 checksumAfter; // the text form has no field for the checksum byte
    };
    // Both forms must give back the same records and values; they differ only in the checksum,
    // which the text form loses here because the replay is not flagged as having recorded any.
    for (const Case& c : { Case { &binary, 0x5a }, Case { &text, 0 } }) {
        StringSink sink;
        original.write(sink, *c.token);
        InputReplay copy;
        copy.appendFrame(99); // replaced, not appended to
        StringSource source(sink.text.data(), sink.text.size());
        copy.read(source, *c.token);
        ASSERT_EQ(copy.frameCount(), original.frameCount());
        for (u64 i = 0; i < copy.frameCount(); ++i) {
            EXPECT_EQ(copy.frameAt(i).frame, original.frameAt(i).frame);
            EXPECT_EQ(copy.frameAt(i).actionPairs, original.frameAt(i).actionPairs);
            EXPECT_EQ(copy.frameAt(i).statePairs, original.frameAt(i).statePairs);
            EXPECT_EQ(copy.frameAt(i).axisPairs, original.frameAt(i).axisPairs);
        }
        EXPECT_EQ(copy.frameAt(1).checksum, c.checksumAfter);
        EXPECT_EQ(valuesOf(copy), valuesOf(original));
    }
}

TEST(InputReplay, BinaryFormIsTheChunkIdCountsAndRecords)
{
    const InputReplay replay = makeSmallReplay();
    StringSink sink;
    serialize::BinaryPODToken token;
    // The parts are 8 bytes of chunk id, 4 of record count, two records of 8, 4 of value count,
    // and 4 pairs of two 4-byte values: 8 + 4 + 16 + 4 + 32 = 64.
    replay.write(sink, token);
    // Action 3 is counted in both frames, the axis once, the state once: 4 pairs.
    ASSERT_EQ(sink.text.size(), 8 + 4 + 2 * 8 + 4 + 4 * 2 * 4);
    u64 id = 0;
    std::memcpy(&id, sink.text.data(), 8);
    EXPECT_EQ(id, kInputReplayChunkId);
    // Byte 8 is the first of the four bytes of the record count, which are stored lowest first, so
    // it holds the 2.
    EXPECT_EQ(static_cast<u8>(sink.text[8]), 2);
}

// Whether the checksums were recorded travels with the file, after the
// replay's own chunk where readers that know nothing of it stop: an empty
// mark in the binary form, the checksums themselves in the text form, whose
// records have no field for them. A binary file without the mark (every
// replay made before it) counts as holding checksums when any is not 0.
TEST(InputReplay, TheMarkOfRecordedChecksumsTravelsWithBothForms)
{
    serialize::BinaryPODToken binary;
    serialize::TextPODToken text;
    struct Case {
        const char* what;
        serialize::PODToken* token;
        bool recorded;
        u8 checksum; // frame record 1's; the other is 0
        std::string after; // bytes appended to the written file
        bool marked;
        bool verified;
        u8 checksumAfter;
    };
    // The rows with bytes appended check that whatever follows the replay is not mistaken for the
    // mark, and that a real mark is still found with another chunk behind it. The rows with every
    // checksum 0 show that the mark alone is enough to count as recorded.
    const Case cases[] = {
        { "binary, recorded", &binary, true, 0x5a, "", true, true, 0x5a },
        { "binary, recorded, every checksum 0", &binary, true, 0, "", true, true, 0 },
        { "binary, recorded before the mark", &binary, false, 0x5a, "", false, true, 0x5a },
        { "binary, without checksums", &binary, false, 0, "", false, false, 0 },
        { "binary, without checksums, other bytes after", &binary, false, 0, "something else after it", false,
            false, 0 },
        { "text, recorded", &text, true, 0x5a, "", true, true, 0x5a },
        { "text, recorded, every checksum 0", &text, true, 0, "", true, true, 0 },
        { "text, recorded, other text after", &text, true, 0x5a, "\"other\":{\n}\n", true, true, 0x5a },
        { "text, without the mark", &text, false, 0x5a, "", false, false, 0 },
        { "text, without the mark, another chunk after", &text, false, 0x5a, "\"other\":{\n}\n", false, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InputReplay original = makeSmallReplay();
        original.frameAt(1).checksum = c.checksum;
        original.checksumsRecorded = c.recorded;
        StringSink sink;
        original.write(sink, *c.token);
        const std::string bytes = sink.text + c.after;
        InputReplay copy;
        copy.checksumsRecorded = !c.verified; // replaced by what the file says
        // Both flags start as the opposite of the expected result, so a read that leaves either of
        // them alone fails the test.
        copy.checksumMarked = !c.marked;
        StringSource source(bytes.data(), bytes.size());
        copy.read(source, *c.token);
        EXPECT_EQ(copy.checksumMarked, c.marked);
        EXPECT_EQ(copy.checksumsRecorded, c.verified);
        EXPECT_EQ(copy.frameAt(1).checksum, c.checksumAfter);
        EXPECT_EQ(copy.frameAt(0).checksum, 0);
        EXPECT_EQ(valuesOf(copy), valuesOf(original));
    }
    // Without the mark the binary file is exactly what it always was.
    InputReplay plain = makeSmallReplay();
    StringSink sink;
    // makeSmallReplay sets neither the checksum flag nor a level, so nothing may follow the same
    // 64 bytes.
    plain.write(sink, binary);
    EXPECT_EQ(sink.text.size(), 8 + 4 + 2 * 8 + 4 + 4 * 2 * 4);
}

// The level a replay was recorded on travels last in the file, in both forms,
// with or without the checksum mark; a file without it (every replay made
// before it) reads as of no level, and its replay is read as before.
TEST(InputReplay, TheLevelOfTheRecordingTravelsWithBothForms)
{
    serialize::BinaryPODToken binary;
    serialize::TextPODToken text;
    // Both pointers are cast to the base class because a braced list in a range-for needs elements
    // of one type.
    for (serialize::PODToken* token : { static_cast<serialize::PODToken*>(&binary), static_cast<serialize::PODToken*>(&text) }) {
        for (bool checksums : { true, false }) {
            for (const char* level : { "levels/hazards", "" }) {
                SCOPED_TRACE(std::string(token == &binary ? "binary " : "text ") + (checksums ? "marked " : "") + level);
                InputReplay original = makeSmallReplay();
                original.checksumsRecorded = checksums;
                std::snprintf(original.level, sizeof original.level, "%s", level);
                StringSink sink;
                original.write(sink, *token);
                InputReplay copy;
                // Starting from a filled name matters for the empty level: the read has to clear
                // the name, not merely leave it alone.
                std::snprintf(copy.level, sizeof copy.level, "levels/old"); // replaced by what the file says
                StringSource source(sink.text.data(), sink.text.size());
                copy.read(source, *token);
                EXPECT_STREQ(copy.level, level);
                EXPECT_EQ(copy.checksumMarked, checksums);
                EXPECT_EQ(copy.frameCount(), original.frameCount());
                EXPECT_EQ(valuesOf(copy), valuesOf(original));
                // All of it read, up to a text file's last line break.
                EXPECT_EQ(sink.text.find_first_not_of(" \t\r\n", source.position), std::string::npos);
            }
        }
    }
}

// A text mark that does not give one checksum per frame record is a broken
// file, named as the other broken counts are.
TEST(InputReplayDeathTest, ATextMarkWithTheWrongNumberOfChecksumsIsRejected)
{
    InputReplay replay = makeSmallReplay();
    replay.checksumsRecorded = true;
    serialize::TextPODToken text;
    StringSink sink;
    replay.write(sink, text);
    std::string bytes = sink.text;
    const size_t count = bytes.find("\"numChecksums\":2 ");
    // If the writer's wording changes, this stops the test with the whole text shown; replace() at
    // npos would throw instead.
    ASSERT_NE(count, std::string::npos) << bytes;
    bytes.replace(count, std::strlen("\"numChecksums\":2 "), "\"numChecksums\":1 ");
    // The checksums are written in decimal, so the 0x5a of record 1 appears as 90.
    const size_t values = bytes.find("\"checksums\":0 90 ");
    ASSERT_NE(values, std::string::npos) << bytes;
    bytes.replace(values, std::strlen("\"checksums\":0 90 "), "\"checksums\":0 ");
    EXPECT_DEATH(
        {
            InputReplay read;
            StringSource source(bytes.data(), bytes.size());
            read.read(source, text);
        },
        "Invalid input replay: 1 checksums for 2 frame records");
}

// A binary replay file from parts, so each can be broken on its own.
std::string binaryReplay(u64 id, std::vector<InputReplayFrame> frames, std::vector<i32> values, i64 frameCount = -1)
{
    std::string bytes(reinterpret_cast<const char*>(&id), 8);
    const u32 count = frameCount < 0 ? static_cast<u32>(frames.size()) : static_cast<u32>(frameCount);
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    bytes.append(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(InputReplayFrame));
    const u32 valueCount = static_cast<u32>(values.size());
    bytes.append(reinterpret_cast<const char*>(&valueCount), 4);
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(i32));
    return bytes;
}

TEST(InputReplayDeathTest, BadFilesAreRejectedWithAMessage)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // A record's fields are frame, action, state and axis pairs, checksum. Two action pairs call
    // for 4 values, one state pair for 2. In the negative case -1 and 1 add up to 0, matching the
    // empty value list, so only a check of each single count catches it. In the last case
    // 0x40000000 records of 8 bytes would be 8 GiB, a product that wraps to 0 in 32 bits, in a
    // file of 16 bytes.
    const Case cases[] = {
        { "other chunk", binaryReplay(0x1234, {}, {}), "Unexpected chunk type" },
        { "values missing", binaryReplay(kInputReplayChunkId, { { 0, 2, 0, 0, 0 } }, { 0, 1 }),
          "Invalid input replay: the frame records count 4 values, the file has 2" },
        { "values left over", binaryReplay(kInputReplayChunkId, { { 0, 0, 1, 0, 0 } }, { 0, 1, 2, 3 }),
          "Invalid input replay: the frame records count 2 values, the file has 4" },
        { "negative count", binaryReplay(kInputReplayChunkId, { { 0, -1, 1, 0, 0 } }, {}),
          "Invalid input replay: frame record 0 has a negative count" },
        { "count beyond the file", binaryReplay(kInputReplayChunkId, {}, {}, 0x40000000),
          "Invalid input replay: 1073741824 frame records in" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_DEATH runs the block in a child process, so the loop goes on after the fatal
        // error; the message only has to match part of the output.
        EXPECT_DEATH(
            {
                InputReplay replay;
                serialize::BinaryPODToken token;
                StringSource source(c.bytes.data(), c.bytes.size());
                replay.read(source, token);
            },
            c.message);
    }
}

TEST(InputReplayDeathTest, IndicesOutsideTheArraysAreFatalWhenPlayed)
{
    struct Case {
        InputReplayFrame frame;
        std::vector<i32> values;
        const char* message;
    };
    // The indices lie just outside the arrays: 4 of 4 actions, -1 for a state, 2 of 2 axes.
    // Reading cannot catch these, as the file does not hold the array sizes; they are known only
    // when a frame is played.
    const Case cases[] = {
        { { 0, 1, 0, 0, 0 }, { 4, 1 }, "Invalid input replay: action index 4 outside the 4 the input has" },
        { { 0, 0, 1, 0, 0 }, { -1, 1 }, "Invalid input replay: state index -1 outside the 3 the input has" },
        { { 0, 0, 0, 1, 0 }, { 2, 1 }, "Invalid input replay: axis index 2 outside the 2 the input has" },
    };
    for (const Case& c : cases) {
        InputReplay replay;
        replay.frames.append(c.frame);
        for (i32 v : c.values)
            replay.values.append(v);
        EXPECT_DEATH(
            {
                Inputs in;
                InputReplayPlayer player;
                player.playFrame(replay, in.arrays());
            },
            c.message);
    }
}

// All 200 actions are set at once and need 200 pairs, more than the count in a record can hold.
// The recorder has to stop here, since a count cut short would no longer match the values written.
TEST(InputReplayDeathTest, MoreChangesInOneFrameThanARecordCountsIsFatal)
{
    EXPECT_DEATH(
        {
            InputReplay replay;
            InputReplayRecorder recorder;
            Inputs in(200, 0, 0);
            for (u64 i = 0; i < 200; ++i)
                in.actions.at<i32>(i) = 1;
            recorder.recordFrame(replay, in.arrays());
        },
        "Too many input changes in one frame");
}

} // namespace
