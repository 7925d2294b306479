#include "quern/entity/InputRecordingSystem.h"

#include "quern/entity/World.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/io/StringSink.h"
#include "quern/serialize/BinaryPODToken.h"

#include "WorldTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using namespace quern;
using namespace quern::entity;
using quern::entity::testing::Journal;
using quern::entity::testing::RecordingSystem;

// Component 0: position (two i32), component 1: velocity (two i32), component 2: a tag byte.
constexpr u16 kSizes[] = { 8, 8, 1 };

struct Body {
    i32 x;
    i32 y;
};

// A small deterministic game: action 0 pushes the player right, state 0 held
// pushes it up, axis 0 sets its horizontal speed; a crowd of other bodies drifts.
struct Game {
    Game()
    {
        world.addSystem(journalSystem = new RecordingSystem("J", journal));
        world.addSystem(recording = new InputRecordingSystem);
        world.allocateComponentStore(kSizes, 3, 16, nullptr);
        player = spawn(0, 0);
        for (i32 i = 1; i <= 5; ++i)
            spawn(i * 10, -i);
        world.start();
        std::memset(actions.expand(2), 0, 2 * sizeof(i32));
        std::memset(held.expand(1), 0, 1);
        std::memset(axes.expand(1), 0, sizeof(i32));
        recording->inputs = &arrays;
        journal.clear();
    }

    EntityHandle spawn(i32 x, i32 y)
    {
        const EntityHandle h = world.createEntity();
        world.getComponentMask(h.index()).set(0);
        world.getComponentMask(h.index()).set(1);
        *static_cast<Body*>(world.getComponent(h.index(), 0)) = { x, y };
        *static_cast<Body*>(world.getComponent(h.index(), 1)) = { 1, 0 };
        world.activateEntities(&h, 1);
        return h;
    }

    Body& position(EntityHandle h) { return *static_cast<Body*>(world.getComponent(h.index(), 0)); }
    Body& velocity(EntityHandle h) { return *static_cast<Body*>(world.getComponent(h.index(), 1)); }

    void simulate()
    {
        velocity(player).x = axes.at<i32>(0) + 3 * actions.at<i32>(0);
        velocity(player).y = held.at<i8>(0) ? 2 : 0;
        for (u64 s = 0; s < world.getSlotCount(); ++s) {
            const EntityHandle h = EntityHandle::make(static_cast<u16>(s), world.getGeneration(s));
            if (world.isActive(h)) {
                position(h).x += velocity(h).x;
                position(h).y += velocity(h).y;
            }
        }
    }

    // The live input of a recorded frame.
    void press(u32 frame)
    {
        actions.at<i32>(0) = frame % 7 == 3 ? 1 : 0;
        actions.at<i32>(1) = frame % 11 == 0 ? 2 : 0;
        if (frame % 9 == 4)
            held.at<i8>(0) = static_cast<i8>(!held.at<i8>(0));
        if (frame % 13 == 6)
            axes.at<i32>(0) = static_cast<i32>(frame % 5) - 2;
    }

    void clearInput()
    {
        std::memset(actions.data(), 0, actions.usedBytes());
        std::memset(held.data(), 0, held.usedBytes());
        std::memset(axes.data(), 0, axes.usedBytes());
    }

    // Records `frames` frames; returns the world checksum each frame was recorded at.
    std::vector<u32> record(u32 frames)
    {
        recording->mode = InputRecordingSystem::Record;
        std::vector<u32> sums;
        for (u32 f = 0; f < frames; ++f) {
            press(f);
            sums.push_back(world.worldChecksum());
            recording->recordFrame(world);
            simulate();
        }
        return sums;
    }

    void startPlayback()
    {
        recording->mode = InputRecordingSystem::Play;
        recording->player.reset();
        clearInput();
    }

    // One played frame; returns the checksum the world had when it was checked.
    u32 playFrame()
    {
        actions.at<i32>(0) = actions.at<i32>(1) = 0;
        recording->replayFrame(world);
        const u32 sum = world.worldChecksum();
        simulate();
        return sum;
    }

    Journal journal;
    World world;
    RecordingSystem* journalSystem = nullptr;
    InputRecordingSystem* recording = nullptr;
    EntityHandle player;
    containers::Array actions { sizeof(i32), alignof(i32) };
    containers::Array held { sizeof(i8), alignof(i8) };
    containers::Array axes { sizeof(i32), alignof(i32) };
    input::InputArrays arrays { &actions, &held, &axes };
};

struct Mismatches {
    static void note(const ComponentDifference& difference, void* user)
    {
        static_cast<Mismatches*>(user)->seen.push_back(difference);
    }
    std::vector<ComponentDifference> seen;
};

TEST(InputRecordingSystem, PlaybackRepeatsTheRecordedChecksumEveryFrame)
{
    Game game;
    game.recording->checksums = true;
    game.recording->trackedEntity = game.player;
    Mismatches mismatches;
    game.recording->mismatchCallback = &Mismatches::note;
    game.recording->mismatchUser = &mismatches;
    const std::vector<u32> recorded = game.record(120);
    const Body end = game.position(game.player);
    ASSERT_NE(end.x, 0);

    game.startPlayback();
    for (u32 f = 0; f < recorded.size(); ++f)
        ASSERT_EQ(game.playFrame(), recorded[f]) << "frame " << f;
    EXPECT_EQ(game.position(game.player).x, end.x);
    EXPECT_EQ(game.position(game.player).y, end.y);
    EXPECT_TRUE(mismatches.seen.empty());
}

TEST(InputRecordingSystem, AChangedByteOfTheTrackedEntityIsReported)
{
    Game game;
    game.recording->checksums = true;
    game.recording->trackedEntity = game.player;
    Mismatches mismatches;
    game.recording->mismatchCallback = &Mismatches::note;
    game.recording->mismatchUser = &mismatches;
    game.record(40);

    game.startPlayback();
    for (u32 f = 0; f < 20; ++f)
        game.playFrame();
    ASSERT_TRUE(mismatches.seen.empty());
    // The simulation goes astray: one byte of the player's velocity changes.
    u8* velocity = static_cast<u8*>(game.world.getComponent(game.player.index(), 1));
    velocity[2] ^= 0x40;
    game.playFrame();
    ASSERT_FALSE(mismatches.seen.empty());
    const ComponentDifference& first = mismatches.seen.front();
    EXPECT_EQ(first.type, 1);
    EXPECT_EQ(first.byteIndex, 2u);
    EXPECT_EQ(first.component, velocity);
}

// Whole-world checksums keep no copies to compare: a mismatch must still not
// pass silently. A run off its recording differs at nearly every frame from
// the first on: one line says where it began and how far it went, once the
// count is known, however the playback ends.
TEST(InputRecordingSystem, DifferingChecksumsAreToldInOneLineOnceTheirCountIsKnown)
{
    struct Case {
        const char* what;
        u32 played; // frames of the 10 recorded
        bool putRight; // the world put right again at the next frame
        bool stopWorld;
        const char* line; // null: nothing yet
    };
    const Case cases[] = {
        { "played to the replay's end", 10, false, false,
            "Input replay checksum differs at frame 5: 5 of the 10 frames checked differ\n" },
        { "the level left at frame 8", 8, false, true,
            "Input replay checksum differs at frame 5: 3 of the 8 frames checked differ\n" },
        { "still playing at frame 8", 8, false, false, nullptr },
        { "one frame off", 10, true, false,
            "Input replay checksum differs at frame 5: 1 of the 10 frames checked differs\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game game;
        game.recording->checksums = true;
        game.recording->componentCapture = false;
        game.record(10);
        game.startPlayback();
        quern::entity::testing::LogCapture warnings(2);
        for (u32 f = 0; f < c.played; ++f) {
            if (f == 5)
                game.position(game.player).y += 1;
            if (f == 6 && c.putRight)
                game.position(game.player).y -= 1;
            game.playFrame();
        }
        if (c.stopWorld)
            game.world.stop();
        EXPECT_EQ(warnings.count("checksum differs"), c.line ? 1u : 0u) << warnings.text();
        if (c.line) {
            EXPECT_TRUE(warnings.contains(c.line)) << warnings.text();
        }
        // The world's stop says what is still untold, and nothing twice.
        game.world.stop();
        EXPECT_EQ(warnings.count("checksum differs"), c.line || c.played < 10 ? 1u : 0u) << warnings.text();
    }
}

TEST(InputRecordingSystem, FirstPlayedFrameRestoresTheWorldTellingOnlyWhatDiffers)
{
    Game game;
    game.record(10);
    const EntityHandle late = game.spawn(99, 99);
    const EntityHandle first = EntityHandle::make(1, game.world.getGeneration(1));
    game.world.destroyEntities(&first, 1);
    game.journal.clear();

    game.startPlayback();
    game.recording->replayFrame(game.world);
    EXPECT_EQ(game.journal, (Journal { "J:deactivated[6:1]", "J:destroyed[6:1]", "J:created[1:1]", "J:activated[1:1]" }));
    EXPECT_FALSE(game.world.isValid(late));
    EXPECT_TRUE(game.world.isActive(first));
    EXPECT_EQ(game.position(game.player).x, 0);
    game.journal.clear();
    game.recording->replayFrame(game.world); // only the first played frame restores
    EXPECT_TRUE(game.journal.empty());
}

TEST(InputRecordingSystem, ChecksumsGiveEveryRecordedFrameARecord)
{
    for (bool checksums : { false, true }) {
        Game game;
        game.recording->checksums = checksums;
        std::vector<u32> sums = game.record(30);
        u64 changeFrames = 0;
        for (u64 i = 0; i < game.recording->replay.frameCount(); ++i) {
            const input::InputReplayFrame& frame = game.recording->replay.frameAt(i);
            changeFrames += frame.actionPairs + frame.statePairs + frame.axisPairs > 0 ? 1 : 0;
            if (checksums) {
                EXPECT_EQ(frame.frame, static_cast<i32>(i));
                // No tracked entity: the whole world's checksum.
                EXPECT_EQ(frame.checksum, static_cast<u8>(sums[i])) << i;
            } else {
                EXPECT_NE(frame.actionPairs + frame.statePairs + frame.axisPairs, 0);
                EXPECT_EQ(frame.checksum, 0);
            }
        }
        EXPECT_EQ(game.recording->replay.frameCount(), checksums ? 30u : changeFrames);
        EXPECT_LT(changeFrames, 30u);
    }
}

TEST(InputRecordingSystem, ReplayRecordedWithoutChecksumsNeverReportsMismatches)
{
    Game game;
    Mismatches mismatches;
    game.recording->mismatchCallback = &Mismatches::note;
    game.recording->mismatchUser = &mismatches;
    game.recording->trackedEntity = game.player;
    game.record(20);
    game.recording->checksums = true; // switched on for playback only
    game.startPlayback();
    // The records hold 0 where no checksum was recorded: comparing against it
    // reported a difference at nearly every record, real or not.
    quern::entity::testing::LogCapture warnings(2);
    for (u32 f = 0; f < 20; ++f) {
        game.position(game.player).x += 1000; // way off the recording
        game.playFrame();
    }
    EXPECT_TRUE(mismatches.seen.empty());
    EXPECT_EQ(warnings.count("checksum differs"), 0u) << warnings.text();
    EXPECT_EQ(warnings.count("was recorded without checksums"), 1u) << warnings.text();
}

TEST(InputRecordingSystem, EmptyReplayWithChecksumsPlaysNothing)
{
    Game game;
    game.recording->checksums = true;
    Mismatches mismatches;
    game.recording->mismatchCallback = &Mismatches::note;
    game.recording->mismatchUser = &mismatches;
    game.startPlayback();
    const u32 before = game.world.worldChecksum();
    for (u32 f = 0; f < 3; ++f)
        game.recording->replayFrame(game.world);
    EXPECT_EQ(game.world.worldChecksum(), before);
    EXPECT_TRUE(mismatches.seen.empty());
    EXPECT_EQ(game.recording->player.frameCounter, 3);
}

TEST(InputRecordingSystem, RecordingCallbackHearsOfTheStartAndOfEveryChange)
{
    struct Calls {
        static void note(input::InputReplay&, const char* name, void* user)
        {
            static_cast<std::vector<std::string>*>(user)->push_back(name);
        }
    };
    Game game;
    std::vector<std::string> calls;
    game.recording->recordingCallback = &Calls::note;
    game.recording->recordingUser = &calls;
    game.record(12);
    // Frame 0 starts the recording and has a change (action 1 on frame 0).
    u64 changes = game.recording->replay.frameCount();
    EXPECT_EQ(calls.size(), changes + 1);
    EXPECT_EQ(calls.front(), "level");
}

TEST(InputRecordingSystem, ModeOffDoesNothingAndWorldStopFreesTheReplay)
{
    Game game;
    game.press(0);
    game.recording->recordFrame(game.world);
    game.recording->replayFrame(game.world);
    EXPECT_EQ(game.recording->replay.frameCount(), 0u);
    EXPECT_FALSE(game.recording->snapshot.holdsStore());

    game.record(5);
    EXPECT_TRUE(game.recording->snapshot.holdsStore());
    game.world.stop();
    EXPECT_FALSE(game.recording->snapshot.holdsStore());
    EXPECT_EQ(game.recording->replay.frameCount(), 0u);
    EXPECT_EQ(game.recording->replay.frames.capacity(), 0u);
}

TEST(ComponentFrameStore, EqualNeighboursShareBytesAndEveryFrameKeepsItsOwn)
{
    Game game;
    ComponentFrameStore store;
    const i32 xs[] = { 5, 5, 5, 8, 8, 5 };
    for (i32 x : xs) {
        game.position(game.player).x = x;
        store.store(game.world, game.player);
    }
    ASSERT_EQ(store.frameCount(), 6u);
    for (u64 f = 0; f < 6; ++f) {
        ASSERT_EQ(store.frameLength(f), 16u); // position and velocity; the player has no tag
        Body copy;
        std::memcpy(&copy, store.frameBytes(f), sizeof copy);
        EXPECT_EQ(copy.x, xs[f]) << f;
    }
    EXPECT_EQ(store.bytes.count(), 3u * 16u);
    store.release();
}

TEST(InputRecordingSystem, LoadsAReplayFileFromTheUserFileSystem)
{
    Game game;
    game.record(25);
    StringSink sink;
    serialize::BinaryPODToken token;
    game.recording->replay.write(sink, token);

    const std::filesystem::path directory = std::filesystem::path(QUERN_TEST_BINARY_DIR) / "replay-files";
    std::filesystem::create_directories(directory);
    io::HomeFileSystem files;
    files.setDirectory(directory.c_str());
    ASSERT_EQ(files.write("level.replay", sink.text.data(), sink.text.size()).code, io::UserStorageError::NoError);

    input::InputReplay loaded;
    loadInputRecording(loaded, "level.replay", files);
    ASSERT_EQ(loaded.frameCount(), game.recording->replay.frameCount());
    EXPECT_EQ(loaded.values.count(), game.recording->replay.values.count());
    EXPECT_EQ(std::memcmp(loaded.values.data(), game.recording->replay.values.data(), loaded.values.usedBytes()), 0);
    loaded.release();
}

// A replay file read back from the user folder: verified when its records
// carry checksums, marked or, as every replay recorded with them before the
// mark existed, not; one with neither is played unverified, and the line says
// what is known: that the file has no mark and no checksum.
TEST(InputRecordingSystem, AReplayFileIsVerifiedWhenItsRecordsCarryChecksumsWithOrWithoutTheMark)
{
    const std::filesystem::path directory = std::filesystem::path(QUERN_TEST_BINARY_DIR) / "replay-marks";
    std::filesystem::create_directories(directory);
    io::HomeFileSystem files;
    files.setDirectory(directory.c_str());
    struct Case {
        const char* what;
        bool checksums;
        bool stripMark;
        bool differs; // a frame off the recording is logged
        const char* unverified; // the line when it is not verified, or null
    };
    const Case cases[] = {
        { "with checksums and the mark", true, false, true, nullptr },
        { "with checksums, before the mark", true, true, true, nullptr },
        { "without checksums", false, false, false,
            "Not verified: input replay level.replay has no checksum mark, and its frame checksums are all 0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        {
            Game recorded;
            recorded.recording->checksums = c.checksums;
            recorded.record(30);
            StringSink sink;
            serialize::BinaryPODToken token;
            recorded.recording->replay.write(sink, token);
            bytes = sink.text;
        }
        if (c.stripMark) {
            ASSERT_EQ(std::memcmp(bytes.data() + bytes.size() - 8, &input::kInputReplayChecksumsChunkId, 8), 0);
            bytes.resize(bytes.size() - 8);
        }
        ASSERT_EQ(files.write("level.replay", bytes.data(), bytes.size()).code, io::UserStorageError::NoError);
        Game game;
        game.recording->checksums = true;
        game.recording->componentCapture = false;
        loadInputRecording(game.recording->replay, "level.replay", files);
        game.startPlayback();
        quern::entity::testing::LogCapture warnings(2);
        for (u32 f = 0; f < 5; ++f)
            game.playFrame();
        game.position(game.player).y += 1;
        game.playFrame();
        game.world.stop();
        EXPECT_EQ(warnings.count("Input replay checksum differs at frame 5"), c.differs ? 1u : 0u) << warnings.text();
        EXPECT_EQ(warnings.count("Not verified"), c.unverified ? 1u : 0u) << warnings.text();
        if (c.unverified) {
            EXPECT_TRUE(warnings.contains(c.unverified)) << warnings.text();
        }
    }
}

// A replay file past the largest an hour of input makes is refused before
// anything is allocated for it: a sparse 64 GiB file once ended in the heap's
// refusal, naming no file.
TEST(InputRecordingSystemDeathTest, AReplayFileLargerThanAnHourOfInputIsRefusedNamingItsSizeAndTheLimit)
{
    const std::filesystem::path directory = std::filesystem::path(QUERN_TEST_BINARY_DIR) / "replay-sizes";
    std::filesystem::create_directories(directory);
    io::HomeFileSystem files;
    files.setDirectory(directory.c_str());
    Game game;
    game.record(25);
    StringSink sink;
    serialize::BinaryPODToken token;
    game.recording->replay.write(sink, token);
    for (const u64 size : { u64 { 64 } << 30, input::kLargestInputReplayFile + 1 }) {
        SCOPED_TRACE(size);
        // Written past the user storage: a storage that wrote the folder holds
        // it, and each death test's child is another process on the folder.
        {
            std::ofstream out(directory / "big.replay", std::ios::binary | std::ios::trunc);
            out.write(sink.text.data(), static_cast<std::streamsize>(sink.text.size()));
            ASSERT_TRUE(out.good());
        }
        std::filesystem::resize_file(directory / "big.replay", size);
        EXPECT_DEATH(
            {
                input::InputReplay replay;
                loadInputRecording(replay, "big.replay", files);
            },
            "Can't read input replay big.replay: big.replay is " + std::to_string(size)
                + " bytes, more than the 48960000 bytes an input replay \\(an hour of input\\) is read up to");
    }
    // At the limit it is read: the replay, then zero bytes the reader passes.
    std::filesystem::resize_file(directory / "big.replay", input::kLargestInputReplayFile);
    input::InputReplay replay;
    loadInputRecording(replay, "big.replay", files);
    EXPECT_EQ(replay.frameCount(), game.recording->replay.frameCount());
    replay.release();
}

// What stands at the name, or its absence, is named as settings.ini's reader
// names it.
TEST(InputRecordingSystemDeathTest, AReplayFileThatCannotBeReadIsFatalNamingWhy)
{
    const std::filesystem::path directory = std::filesystem::path(QUERN_TEST_BINARY_DIR) / "replay-unreadable";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory / "folder.replay");
    ASSERT_EQ(::mkfifo((directory / "fifo.replay").c_str(), 0600), 0);
    io::HomeFileSystem files;
    files.setDirectory(directory.c_str());
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        { "no-such.replay", "Can't read input replay no-such.replay: Path not found" },
        { "fifo.replay",
            "Can't read input replay fifo.replay: it is not a regular file \\(a FIFO, a device or a socket\\)" },
        { "folder.replay", "Can't read input replay folder.replay: Is a folder, not a file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                input::InputReplay replay;
                loadInputRecording(replay, c.name, files);
            },
            c.message);
    }
}

} // namespace
