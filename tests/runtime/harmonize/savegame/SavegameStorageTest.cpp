// The savegame through the real user storage: a home file system in a fresh
// folder and the background worker, with the events handled as the
// dispatcher handles them.

#include "harmonize/savegame/Savegame.h"
#include "harmonize/savegame/SavegameStorage.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/SettingsTable.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/platform/Clock.h"
#include "quern/platform/FileSystem.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/threads/TaskQueuePool.h"

#include "SavegameTestSupport.h"
#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/GateTask.h"
#include "support/LogCapture.h"
#include "support/harmonize/RecordingPlatformServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace harmonize {
namespace {

using quern::testing::GateTask;
using test::HandledEvent;
using test::imageOf;
using quern::io::UserStorageError;

constexpr u64 kFirstWrite = 1'650'000'000;
constexpr u64 kLater = 1'650'000'900;

constexpr const char* kLevels = "world 0 0\nworld 0 1\nworld 0 2\n"
                                "level 0 id 11 chapter 0 name One\n"
                                "level 1 id 12 chapter 0 name Two\n"
                                "level 2 id 13 chapter 1 name Three\n";

bool sameRecord(const ProgressRecord& a, const ProgressRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A disk that fails the next reads it is told to, as a failing sector does:
// the file is there, its size answers, its bytes do not come. Reads of a
// file named `held` do not answer until they are let go.
class FailingReadFileSystem : public quern::io::HomeFileSystem {
public:
    quern::io::UserStorageResult read(
        const char* name, void* buffer, u64 size, quern::io::UserStorageListener* listener) override
    {
        if (held && std::strcmp(name, held) == 0) {
            ++heldReads;
            while (held)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (failingReads.load() > 0) {
            --failingReads;
            quern::io::UserStorageResult failed
                = quern::io::makeUserStorageResult(0, quern::io::UserStorageError::UnknownError);
            failed.message = quern::platform::describeFileFault(quern::platform::FileStatus::Error);
            return failed;
        }
        if (std::strcmp(name, kSavegameFileName) == 0)
            ++savegameReads;
        return HomeFileSystem::read(name, buffer, size, listener);
    }
    // A folder found put back at every write, as one let go and taken again
    // at every look is: the savegame's writes answer NotReadYet.
    quern::io::UserStorageResult write(const char* name, const void* data, u64 size, i32 flag,
        quern::io::UserStorageListener* listener) override
    {
        if (writesUnread.load() && std::strcmp(name, kSavegameFileName) == 0)
            return quern::io::makeUserStorageResult(0, quern::io::UserStorageError::NotReadYet);
        return HomeFileSystem::write(name, data, size, flag, listener);
    }
    std::atomic<int> savegameReads { 0 };
    std::atomic<bool> writesUnread { false };
    std::atomic<int> failingReads { 0 };
    std::atomic<const char*> held { nullptr };
    std::atomic<int> heldReads { 0 };
};

class IgnoredAnswer : public quern::io::UserStorageListener {
public:
    void onUserStorageComplete(const quern::io::UserStorageResult&) override {}
};

class SavegameStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::resetToDefaults();
        PlayerProfile::clear();
        std::string error;
        ASSERT_TRUE(test::buildLevels(kLevels, levels, error)) << error;
        fileSystem.setDirectory(dir.path().c_str());
        fileSystem.setQuiet(true);
        quern::threads::startBackgroundWorker();
        storage.init(&fileSystem, quern::threads::getBackgroundPool());
    }
    void TearDown() override
    {
        quern::threads::stopBackgroundWorker();
        storage.shutdown();
        Settings::resetToDefaults();
    }

    HandledEvent next(Savegame& savegame)
    {
        return test::dispatchSavegameEvent(savegame, storage, events.queue, levels);
    }
    void finish(Savegame& savegame, i32 finished, i32 next, const LevelResult& result = {})
    {
        savegame.onLevelFinished(finished, next, result, levels, platform, storage, events.queue);
    }
    std::vector<u8> file() const
    {
        std::ifstream in(dir / kSavegameFileName, std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
    }
    void writeFile(const std::vector<u8>& bytes) const
    {
        std::ofstream(dir / kSavegameFileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    quern::platform::FixedCalendarSource calendar { kFirstWrite };
    quern::platform::ScopedCalendarSource calendarScope { calendar };
    quern::testing::TemporaryDirectory dir;
    FailingReadFileSystem fileSystem;
    quern::io::AsyncUserStorage storage;
    AppEventQueueStorage events;
    LevelList levels;
    test::RecordingPlatformServices platform;
};

TEST_F(SavegameStorageTest, WithoutAFileTheSavegameIsMissingWhichIsNoFailure)
{
    Savegame savegame;
    savegame.load(storage, events.queue);
    EXPECT_EQ(savegame.status, SavegameStatus::SizeRequested);

    const HandledEvent missing = next(savegame);
    EXPECT_EQ(missing.type, AppEventType::SavegameMissing);
    EXPECT_TRUE(missing.succeeded);
    EXPECT_EQ(missing.errorText, "Path not found");
    EXPECT_EQ(savegame.status, SavegameStatus::None);
    EXPECT_GE(savegame.findSlot(13), 0);
}

TEST_F(SavegameStorageTest, AFinishIsStoredAndAnotherSavegameReadsItBack)
{
    Savegame first;
    first.load(storage, events.queue);
    ASSERT_EQ(next(first).type, AppEventType::SavegameMissing);
    finish(first, 1, 2, { 0, 6, 2, 3 });
    const HandledEvent stored = next(first);
    EXPECT_EQ(stored.type, AppEventType::SavegameStored);
    EXPECT_TRUE(stored.succeeded);
    EXPECT_EQ(first.status, SavegameStatus::Loaded);
    EXPECT_EQ(file(), imageOf(first.record));

    calendar.set(kLater);
    Savegame second;
    second.load(storage, events.queue);
    const HandledEvent found = next(second);
    EXPECT_EQ(found.type, AppEventType::SavegameFound);
    EXPECT_TRUE(found.succeeded);
    EXPECT_EQ(second.status, SavegameStatus::Reading);

    // The read has finished once its event is queued; the record changes only
    // when the main thread handles that event.
    ASSERT_TRUE(test::waitForEvent(events.queue));
    EXPECT_EQ(second.record.savedAt(), i64(kLater));
    EXPECT_EQ(second.record.lastLevelId, 0);

    const HandledEvent loaded = next(second);
    EXPECT_EQ(loaded.type, AppEventType::SavegameLoaded);
    EXPECT_TRUE(loaded.succeeded);
    EXPECT_EQ(second.status, SavegameStatus::Loaded);
    EXPECT_TRUE(sameRecord(second.record, first.record));
    EXPECT_EQ(second.record.lastLevelId, 12);
    EXPECT_EQ(second.record.savedAt(), i64(kFirstWrite));
}

TEST_F(SavegameStorageTest, DamagedFilesAreInvalidAndLeaveTheProgressEmpty)
{
    Savegame writer;
    writer.status = SavegameStatus::None; // known to have no savegame: a finish is written as it is
    writer.refreshLevelTable(levels);
    finish(writer, 0, 1, { 0, 3, 0, 0 });
    ASSERT_EQ(next(writer).type, AppEventType::SavegameStored);
    const std::vector<u8> good = file();
    ASSERT_EQ(good.size(), kSavegameImageSize);

    struct Case {
        const char* what;
        std::vector<u8> bytes;
        const char* said;
    };
    const char* const invalid = "Invalid savegame default.save (damaged, or no savegame at all): it is kept aside "
                                "as default.save.damaged before the next save";
    std::vector<Case> cases = {
        { "a wrong magic", good, invalid },
        { "a wrong size field", good, invalid },
        { "reserved above 256", good, invalid },
        { "a short file", std::vector<u8>(good.begin(), good.begin() + 100),
            "Invalid savegame default.save (100 bytes, where a savegame has 2086): it is kept aside as "
            "default.save.damaged before the next save" },
        { "an empty file", {},
            "Invalid savegame default.save (0 bytes, where a savegame has 2086): it is kept aside as "
            "default.save.damaged before the next save" },
    };
    cases[0].bytes[3] ^= 0x40;
    cases[1].bytes[11] ^= 0x01;
    cases[2].bytes[14 + 20 + 1] ^= 0x02; // 512 + the original 0
    for (const Case& c : cases) {
        writeFile(c.bytes);
        Savegame savegame;
        savegame.record.lastLevelId = 12;
        savegame.record.completions[4] = 9;
        savegame.load(storage, events.queue);
        ASSERT_EQ(next(savegame).type, AppEventType::SavegameFound) << c.what;
        const HandledEvent loaded = next(savegame);
        EXPECT_EQ(loaded.type, AppEventType::SavegameLoaded) << c.what;
        EXPECT_FALSE(loaded.succeeded) << c.what;
        EXPECT_EQ(loaded.errorText, c.said) << c.what;
        EXPECT_EQ(savegame.status, SavegameStatus::Damaged) << c.what;
        EXPECT_EQ(savegame.record.version, 2) << c.what;
        EXPECT_EQ(savegame.record.lastLevelId, 0) << c.what;
        EXPECT_EQ(savegame.record.completions[4], 0) << c.what;
    }
}

// A savegame that does not load is the player's progress all the same: the
// first write after it moves it aside, so the fresh record never takes its
// place unseen; a copy kept before it moves on to the next number.
TEST_F(SavegameStorageTest, ADamagedSavegameIsKeptBesideTheFirstWriteAfterIt)
{
    Savegame writer;
    writer.status = SavegameStatus::None; // known to have no savegame: a finish is written as it is
    writer.refreshLevelTable(levels);
    finish(writer, 0, 1, { 0, 3, 0, 0 });
    ASSERT_EQ(next(writer).type, AppEventType::SavegameStored);
    const std::vector<u8> good = file();

    struct Case {
        const char* what;
        std::vector<u8> bytes;
    };
    std::vector<Case> cases = {
        { "cut", std::vector<u8>(good.begin(), good.begin() + 1000) },
        { "a bit flipped in the magic", good },
        { "a bit flipped in the reserved field", good },
    };
    cases[1].bytes[5] ^= 0x10;
    cases[2].bytes[14 + 20 + 1] ^= 0x02;
    const std::filesystem::path kept = dir / kDamagedSavegameFileName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(kept) << "an older damaged savegame";
        writeFile(c.bytes);
        quern::testing::LogCapture warnings(2);
        Savegame savegame;
        savegame.load(storage, events.queue);
        ASSERT_EQ(next(savegame).type, AppEventType::SavegameFound);
        ASSERT_FALSE(next(savegame).succeeded);
        EXPECT_EQ(savegame.status, SavegameStatus::Damaged);
        EXPECT_EQ(file(), c.bytes); // nothing happens to it before a write

        finish(savegame, 1, 2);
        const HandledEvent stored = next(savegame);
        EXPECT_TRUE(stored.succeeded) << stored.errorText;
        EXPECT_EQ(file(), imageOf(savegame.record));
        std::ifstream in(kept, std::ios::binary);
        EXPECT_EQ(std::vector<u8>(std::istreambuf_iterator<char>(in), {}), c.bytes);
        std::ifstream older(dir / "default.save.damaged.1", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "an older damaged savegame");
        EXPECT_TRUE(warnings.contains("Kept the damaged savegame as default.save.damaged")) << warnings.text();

        // Later writes replace the new file only.
        finish(savegame, 2, 0);
        ASSERT_TRUE(next(savegame).succeeded);
        std::ifstream again(kept, std::ios::binary);
        EXPECT_EQ(std::vector<u8>(std::istreambuf_iterator<char>(again), {}), c.bytes);
    }
}

// A file that is there but cannot be read says nothing about its bytes: no
// write goes over it in this run, and the next start reads it again.
TEST_F(SavegameStorageTest, ASavegameThatCannotBeReadIsNeverWrittenOver)
{
    const std::filesystem::path path = dir / kSavegameFileName;
    std::filesystem::create_directory(path);
    std::ofstream(path / "inside") << "x";
    Savegame savegame;
    savegame.load(storage, events.queue);
    const HandledEvent looked = next(savegame);
    EXPECT_EQ(looked.type, AppEventType::SavegameMissing);
    EXPECT_FALSE(looked.succeeded);
    EXPECT_EQ(savegame.status, SavegameStatus::Unreadable);

    {
        quern::testing::LogCapture errors(1);
        // Each finish looks again; the folder answers as before.
        for (const i32 level : { 0, 1, 1 }) {
            finish(savegame, level, level + 1);
            EXPECT_EQ(savegame.status, SavegameStatus::FinishedWhileSizing);
            const HandledEvent again = next(savegame);
            EXPECT_EQ(again.type, AppEventType::SavegameMissing);
            EXPECT_EQ(again.errorText, "Savegame default.save not read: Is a folder, not a file");
            EXPECT_EQ(savegame.status, SavegameStatus::Unreadable);
        }
        EXPECT_TRUE(errors.contains("Savegame not written yet: default.save could not be read; it is read again now"))
            << errors.text();
        storage.waitUntilIdle();
        EXPECT_TRUE(events.queue.isEmpty());
        EXPECT_TRUE(std::filesystem::is_directory(path));
        EXPECT_FALSE(std::filesystem::exists(dir / kDamagedSavegameFileName));
        // The progress of the run is still there to play with.
        EXPECT_EQ(savegame.record.completions[savegame.findSlot(12)], 2);
    }
    {
        // The exit tries once more and says, in one line, what is not kept and why.
        quern::testing::LogCapture errors(1);
        EXPECT_FALSE(savegame.finishForExit(storage, events.queue, levels));
        EXPECT_EQ(errors.count("not written at the exit"), 1u) << errors.text();
        EXPECT_TRUE(errors.contains("Savegame default.save not written at the exit (Savegame default.save not read: "
                                    "Is a folder, not a file): the levels finished in this run are not kept: One, "
                                    "Two (2 times)"))
            << errors.text();
        EXPECT_TRUE(std::filesystem::is_directory(path));
    }

    // The next start finds a savegame there and loads it.
    std::filesystem::remove_all(path);
    Savegame writer;
    writer.status = SavegameStatus::None; // known to have no savegame: a finish is written as it is
    writer.refreshLevelTable(levels);
    finish(writer, 2, 0);
    ASSERT_TRUE(next(writer).succeeded);
    Savegame restarted;
    restarted.load(storage, events.queue);
    ASSERT_EQ(next(restarted).type, AppEventType::SavegameFound);
    EXPECT_TRUE(next(restarted).succeeded);
    EXPECT_EQ(restarted.status, SavegameStatus::Loaded);
    EXPECT_EQ(restarted.record.lastLevelId, 13);
}

TEST_F(SavegameStorageTest, WritesRunInOrderEachSendingTheProgressOfItsOwnFinish)
{
    Savegame savegame;
    savegame.status = SavegameStatus::Loaded;
    quern::threads::TaskQueuePool& worker = *quern::threads::getBackgroundPool();

    GateTask beforeFirst;
    GateTask beforeSecond;
    ASSERT_TRUE(worker.push(&beforeFirst));
    beforeFirst.waitUntilEntered();
    finish(savegame, 0, 1, { 0, 1, 0, 0 });
    const ProgressRecord firstFinish = savegame.record;
    ASSERT_TRUE(worker.push(&beforeSecond));
    calendar.set(kLater);
    finish(savegame, 1, 2, { 0, 2, 0, 0 });
    const ProgressRecord secondFinish = savegame.record;

    // The second finish changed the progress while the first write waited:
    // the first write still sends the first finish.
    beforeFirst.open();
    beforeSecond.waitUntilEntered();
    EXPECT_EQ(file(), imageOf(firstFinish));

    beforeSecond.open();
    for (int i = 0; i < 2; ++i) {
        const HandledEvent stored = next(savegame);
        EXPECT_EQ(stored.type, AppEventType::SavegameStored);
        EXPECT_TRUE(stored.succeeded);
    }
    EXPECT_EQ(file(), imageOf(secondFinish));
}

TEST_F(SavegameStorageTest, AFailedWriteIsReportedAndKeepsTheProgressInMemory)
{
    std::filesystem::create_directory(dir / kSavegameFileName);
    Savegame savegame;
    savegame.status = SavegameStatus::Loaded;
    finish(savegame, 0, 1);
    const HandledEvent stored = next(savegame);
    EXPECT_EQ(stored.type, AppEventType::SavegameStored);
    EXPECT_FALSE(stored.succeeded);
    EXPECT_EQ(stored.errorText, "Savegame default.save not written: File not writable");
    // The finished level stays unlocked: the progress is still there.
    EXPECT_EQ(savegame.status, SavegameStatus::Unwritten);
    EXPECT_TRUE(savegame.isLevelUnlocked(levels.levelRecord(0)));
    EXPECT_EQ(savegame.record.lastLevelId, 11);
    EXPECT_EQ(savegame.record.completions[savegame.findSlot(11)], 1);
}

// A finish made while the stored progress is still unknown (its size or its
// read held up by slow storage) waits for the read: what was read and the
// finish go to the file together, in one write, wherever the read was when
// the level was finished.
TEST_F(SavegameStorageTest, AFinishWhileTheSaveIsReadIsMergedIntoWhatWasReadAndWrittenOnce)
{
    ProgressRecord stored;
    resetProgress(stored);
    Savegame slots;
    slots.refreshLevelTable(levels);
    std::memcpy(stored.levelIds, slots.record.levelIds, sizeof stored.levelIds);
    const i32 one = slots.findSlot(11), two = slots.findSlot(12);
    stored.completions[one] = 7;
    stored.deathScore[one] = 250;
    stored.savedNibbles[one] = (15 - 3) << 4 | 2;
    stored.collected[one] = 3;
    stored.completions[two] = 7;
    stored.deathScore[two] = 255;
    stored.lastLevelId = 12;
    stored.nextLevelId = 13;

    enum class Held { SizeQueued, ReadQueued };
    for (const Held held : { Held::SizeQueued, Held::ReadQueued }) {
        SCOPED_TRACE(held == Held::SizeQueued ? "the size asked for" : "the read asked for");
        storage.waitUntilIdle();
        while (!events.queue.isEmpty())
            events.queue.drop();
        writeFile(imageOf(stored));
        quern::threads::TaskQueuePool& worker = *quern::threads::getBackgroundPool();
        GateTask slowStorage;
        Savegame savegame;
        savegame.refreshLevelTable(levels);
        if (held == Held::SizeQueued) {
            ASSERT_TRUE(worker.push(&slowStorage));
            slowStorage.waitUntilEntered();
            savegame.load(storage, events.queue);
        } else {
            savegame.load(storage, events.queue);
            ASSERT_TRUE(test::waitForEvent(events.queue));
            ASSERT_TRUE(worker.push(&slowStorage));
            slowStorage.waitUntilEntered();
            ASSERT_EQ(next(savegame).type, AppEventType::SavegameFound);
        }
        // The first level finished again: without a death, five of six shards.
        finish(savegame, 0, 1, { 0, 5, 5, 6 });
        slowStorage.open();
        std::vector<AppEventType> answers;
        while (answers.empty() || answers.back() != AppEventType::SavegameStored) {
            const HandledEvent handled = next(savegame);
            ASSERT_TRUE(handled.succeeded) << handled.errorText;
            answers.push_back(handled.type);
        }
        storage.waitUntilIdle();
        EXPECT_TRUE(events.queue.isEmpty()) << "written once";
        EXPECT_EQ(savegame.status, SavegameStatus::Loaded);

        ProgressRecord written {};
        const std::vector<u8> bytes = file();
        ASSERT_TRUE(Savegame::unscrambleImage(written, bytes.data(), bytes.size()));
        EXPECT_TRUE(sameRecord(written, savegame.record));
        const i32 mergedOne = findLevelSlot(written, 11), mergedTwo = findLevelSlot(written, 12);
        ASSERT_GE(mergedOne, 0);
        ASSERT_GE(mergedTwo, 0);
        EXPECT_EQ(written.completions[mergedOne], 8);
        EXPECT_EQ(written.deathScore[mergedOne], 255);
        EXPECT_EQ(written.savedNibbles[mergedOne], (15 - 6) << 4 | 5);
        EXPECT_EQ(written.collected[mergedOne], 5);
        EXPECT_EQ(written.completions[mergedTwo], 7) << "the earlier progress is kept";
        EXPECT_EQ(written.deathScore[mergedTwo], 255);
        EXPECT_EQ(written.lastLevelId, 11);
        EXPECT_EQ(written.nextLevelId, 12);
        EXPECT_TRUE(savegame.isLevelUnlocked(levels.levelRecord(1)));
    }
}

// With no savegame and a folder that takes no write (here the write's
// temporary file has a folder in its way, which stops the superuser too),
// the finish is still the player's progress for the run; the next finish
// writes it again.
TEST_F(SavegameStorageTest, AFinishWhoseFirstWriteFailsStaysRecordedAndIsWrittenAtTheNextFinish)
{
    const std::filesystem::path inTheWay = dir.path() / (std::string(kSavegameFileName) + ".tmp");
    std::filesystem::create_directory(inTheWay);
    Savegame savegame;
    savegame.load(storage, events.queue);
    ASSERT_EQ(next(savegame).type, AppEventType::SavegameMissing);
    finish(savegame, 0, 1);
    const HandledEvent failed = next(savegame);
    EXPECT_EQ(failed.type, AppEventType::SavegameStored);
    EXPECT_FALSE(failed.succeeded);
    EXPECT_TRUE(savegame.isLevelUnlocked(levels.levelRecord(0))) << "the finished level locked again";
    EXPECT_FALSE(std::filesystem::exists(dir / kSavegameFileName));

    std::filesystem::remove(inTheWay);
    finish(savegame, 1, 2);
    EXPECT_TRUE(next(savegame).succeeded);
    ProgressRecord written {};
    const std::vector<u8> bytes = file();
    ASSERT_TRUE(Savegame::unscrambleImage(written, bytes.data(), bytes.size()));
    EXPECT_EQ(written.completions[findLevelSlot(written, 11)], 1);
    EXPECT_EQ(written.completions[findLevelSlot(written, 12)], 1);
}

// A file of another size is no savegame of this game; it is named by its
// size, however large (a sparse file here).
TEST_F(SavegameStorageTest, AFileOfTheWrongSizeIsReportedByItsSize)
{
    const struct {
        u64 size;
        const char* text;
    } cases[] = {
        { u64(64) << 30, "Invalid savegame default.save (68719476736 bytes, where a savegame has 2086): it is kept "
                         "aside as default.save.damaged before the next save" },
        { 100, "Invalid savegame default.save (100 bytes, where a savegame has 2086): it is kept aside as "
               "default.save.damaged before the next save" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        writeFile({});
        std::filesystem::resize_file(dir / kSavegameFileName, c.size);
        Savegame savegame;
        savegame.load(storage, events.queue);
        ASSERT_EQ(next(savegame).type, AppEventType::SavegameFound);
        const HandledEvent loaded = next(savegame);
        EXPECT_FALSE(loaded.succeeded);
        EXPECT_EQ(loaded.errorText, c.text);
        finish(savegame, 0, 1);
        EXPECT_TRUE(next(savegame).succeeded);
        EXPECT_EQ(std::filesystem::file_size(dir / kDamagedSavegameFileName), c.size);
        std::filesystem::remove(dir / kDamagedSavegameFileName);
    }
}

// A link that leads back to itself is named as such.
TEST_F(SavegameStorageTest, ALinkLoopAtTheSavegameIsNamed)
{
    std::filesystem::create_symlink(kSavegameFileName, dir / kSavegameFileName);
    Savegame savegame;
    savegame.load(storage, events.queue);
    const HandledEvent looked = next(savegame);
    EXPECT_FALSE(looked.succeeded);
    EXPECT_EQ(looked.errorText, "Savegame default.save not read: too many levels of symbolic links (a link that "
                                "leads back to itself)");
    EXPECT_EQ(savegame.status, SavegameStatus::Unreadable);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / kSavegameFileName));
}

// A stored savegame of the first level finished seven times.
ProgressRecord sevenFinishesOfOne(const LevelList& levels)
{
    Savegame slots;
    slots.refreshLevelTable(levels);
    ProgressRecord stored = slots.record;
    stored.completions[slots.findSlot(11)] = 7;
    stored.lastLevelId = 11;
    return stored;
}

i32 completionsIn(const std::vector<u8>& bytes, u32 levelId)
{
    ProgressRecord written {};
    if (!Savegame::unscrambleImage(written, bytes.data(), bytes.size()))
        return -1;
    const i32 slot = findLevelSlot(written, levelId);
    return slot < 0 ? 0 : written.completions[slot];
}

// The player's folder removed while the game runs and a copy of it put back
// at its path (one with more finishes, or an older one): the next finish
// once wrote the record in memory over the copy's savegame unread, and the
// copy's finishes were lost. The copy's savegame is read as at a start:
// each level keeps the more finishes of the two, the finish of this run
// that no file has is added, the best results are kept, and it is written
// once.
TEST_F(SavegameStorageTest, ASavegamePutBackAtThePathIsReadAndMergedNotWrittenOver)
{
    struct Case {
        const char* what;
        u8 copyOne;
        u8 copyTwo;
        i32 one;
    };
    // Read: One finished 7 times; this run finishes it once (8 written),
    // then the copy is put back, then it finishes it again.
    const Case cases[] = {
        { "a copy with more finishes", 20, 4, 21 },
        { "an older copy", 3, 0, 9 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = dir / c.what;
        std::filesystem::create_directory(folder);
        fileSystem.setDirectory(folder.c_str());
        const auto put = [&](const ProgressRecord& record) {
            const std::vector<u8> bytes = imageOf(record);
            std::ofstream(folder / kSavegameFileName, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        };
        const auto saved = [&] {
            std::ifstream in(folder / kSavegameFileName, std::ios::binary);
            return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
        };
        const auto settle = [&](Savegame& savegame) {
            for (int answers = 0; answers < 8; ++answers) {
                const HandledEvent handled = next(savegame);
                if (handled.type == AppEventType::Invalid)
                    break;
                if (handled.type == AppEventType::SavegameStored && handled.succeeded)
                    break;
            }
            storage.waitUntilIdle();
        };
        put(sevenFinishesOfOne(levels));
        Savegame savegame;
        savegame.load(storage, events.queue);
        ASSERT_EQ(next(savegame).type, AppEventType::SavegameFound);
        ASSERT_EQ(next(savegame).type, AppEventType::SavegameLoaded);
        finish(savegame, 0, 1, { 0, 5, 5, 6 });
        settle(savegame);
        ASSERT_EQ(completionsIn(saved(), 11), 8);

        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        ProgressRecord copy = sevenFinishesOfOne(levels);
        copy.completions[findLevelSlot(copy, 11)] = c.copyOne;
        copy.deathScore[findLevelSlot(copy, 11)] = 200;
        copy.completions[findLevelSlot(copy, 12)] = c.copyTwo;
        put(copy);
        finish(savegame, 0, 1, { 3, 5, 5, 6 });
        settle(savegame);
        EXPECT_TRUE(events.queue.isEmpty()) << "written once";
        EXPECT_EQ(savegame.status, SavegameStatus::Loaded);
        ProgressRecord written {};
        const std::vector<u8> bytes = saved();
        ASSERT_TRUE(Savegame::unscrambleImage(written, bytes.data(), bytes.size()));
        EXPECT_TRUE(sameRecord(written, savegame.record));
        EXPECT_EQ(completionsIn(bytes, 11), c.one);
        EXPECT_EQ(completionsIn(bytes, 12), c.copyTwo);
        EXPECT_EQ(written.deathScore[findLevelSlot(written, 11)], 255) << "the best result kept";
    }
}

// A folder found put back at every write (once, in a chroot, every look let
// it go and took it again) had the savegame read, refused its write as not
// read yet, and read again without end: 1.57 million lines in 5 minutes.
// The reads for one finish are bounded, the end is said once, and the next
// finish tries again.
TEST_F(SavegameStorageTest, ASavegameRefusedAsUnreadAtEveryWriteIsReadABoundedNumberOfTimes)
{
    writeFile(imageOf(sevenFinishesOfOne(levels)));
    Savegame savegame;
    savegame.load(storage, events.queue);
    ASSERT_EQ(next(savegame).type, AppEventType::SavegameFound);
    ASSERT_EQ(next(savegame).type, AppEventType::SavegameLoaded);
    fileSystem.writesUnread.store(true);
    quern::test::LogCapture said(1);
    const auto settle = [&] {
        for (int answers = 0; answers < 100; ++answers) {
            storage.waitUntilIdle();
            if (events.queue.isEmpty())
                return true;
            next(savegame);
        }
        return false;
    };
    for (int finishes = 1; finishes <= 2; ++finishes) {
        SCOPED_TRACE(finishes);
        const int readsBefore = fileSystem.savegameReads.load();
        finish(savegame, 0, 1, { 0, 5, 5, 6 });
        ASSERT_TRUE(settle()) << "the savegame still reads and writes";
        EXPECT_EQ(fileSystem.savegameReads.load() - readsBefore, 3);
        EXPECT_EQ(savegame.status, SavegameStatus::Unwritten);
        EXPECT_EQ(said.count("Savegame default.save not written: its folder was found put back again after each of 3 "
                             "reads in a row"),
            static_cast<quern::u64>(finishes))
            << said.text();
    }
    // Once the folder holds still, the next finish writes both.
    fileSystem.writesUnread.store(false);
    finish(savegame, 0, 1, { 0, 5, 5, 6 });
    ASSERT_TRUE(settle());
    EXPECT_EQ(savegame.status, SavegameStatus::Loaded);
    EXPECT_EQ(completionsIn(file(), 11), 10);
}

// A failed request is decided by the storage's code and by what the file was
// found to be, whatever its text: a write answered NotReadYet is read first
// and merged; a damaged file that could not be kept aside is not written
// over; a read of no savegame marks it damaged. No other failure does any of
// these, even with their texts.
TEST_F(SavegameStorageTest, AFailedRequestIsDecidedByItsCodeAndFaultNeverByItsText)
{
    struct Case {
        AppEventType type;
        SavegameStatus before;
        const char* text;
        UserStorageError code;
        SavegameFault fault;
        SavegameStatus after;
    };
    const AppEventType stored = AppEventType::SavegameStored;
    const AppEventType loaded = AppEventType::SavegameLoaded;
    const Case cases[] = {
        { stored, SavegameStatus::Loaded, quern::io::userStorageMessage(UserStorageError::NotReadYet),
            UserStorageError::NotReadYet, SavegameFault::None, SavegameStatus::FinishedWhileSizing },
        { stored, SavegameStatus::Loaded, kSavegameNotReadYet, UserStorageError::WriteError, SavegameFault::None,
            SavegameStatus::Unwritten },
        { stored, SavegameStatus::Loaded, "Write error", UserStorageError::WriteError, SavegameFault::DamagedNotKept,
            SavegameStatus::Unreadable },
        { stored, SavegameStatus::Loaded, kSavegameNotKept, UserStorageError::WriteError, SavegameFault::None,
            SavegameStatus::Unwritten },
        { loaded, SavegameStatus::Reading, "Read error", UserStorageError::ReadError, SavegameFault::NotASavegame,
            SavegameStatus::Damaged },
        { loaded, SavegameStatus::Reading, kInvalidSavegame, UserStorageError::ReadError, SavegameFault::None,
            SavegameStatus::Unreadable },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Savegame savegame;
        savegame.status = c.before;
        const SavegameResultEvent refused { c.text, 0, c.fault, {}, c.code };
        savegame.handleStorageResult(c.type, refused, storage, events.queue, levels);
        EXPECT_EQ(savegame.status, c.after);
        // What the read asked for ends before the next case.
        for (storage.waitUntilIdle(); events.queue.frontStoredType() >= 0; storage.waitUntilIdle())
            next(savegame);
    }
}

// Slow storage: the levels are finished while the read is held, and the game
// ends before its answer is taken in. The exit waits for the read, wherever
// it is, merges and writes. A read someone else waits for (a level's replay)
// stuck on the storage's other worker answers nothing of the savegame: once
// the exit waited until the storage held no request at all, and the finish
// was not written, or written and still named not kept. The exit waits for
// the savegame's own requests, and takes each answer as it comes.
TEST_F(SavegameStorageTest, TheExitWaitsForTheReadFinishesWaitForAndWritesThem)
{
    enum class Read { HeldAsTheExitStarts, AnsweredButNotTakenIn };
    IgnoredAnswer ignored;
    std::vector<char> replay(8);
    for (const bool replayStuck : { false, true }) {
        SCOPED_TRACE(replayStuck ? "a replay's read stuck" : "nothing else asked");
        if (replayStuck) {
            fileSystem.held = "stuck.replay";
            ASSERT_EQ(storage.requestWaitedRead("stuck.replay", replay.data(), replay.size(), &ignored).code,
                quern::io::UserStorageError::NoError);
            while (fileSystem.heldReads.load() == 0)
                std::this_thread::yield();
        }
        for (const Read read : { Read::HeldAsTheExitStarts, Read::AnsweredButNotTakenIn }) {
            SCOPED_TRACE(read == Read::HeldAsTheExitStarts ? "held" : "answered");
            while (storage.pendingCount() != (replayStuck ? 1u : 0u))
                std::this_thread::yield();
            while (!events.queue.isEmpty())
                events.queue.drop();
            writeFile(imageOf(sevenFinishesOfOne(levels)));
            GateTask slowStorage;
            ASSERT_TRUE(quern::threads::getBackgroundPool()->push(&slowStorage));
            slowStorage.waitUntilEntered();
            Savegame savegame;
            savegame.refreshLevelTable(levels);
            savegame.load(storage, events.queue);
            finish(savegame, 0, 1);
            finish(savegame, 1, 2);
            std::thread opener;
            if (read == Read::AnsweredButNotTakenIn) {
                slowStorage.open();
                // The size answered, its event not taken in.
                while (events.queue.isEmpty())
                    std::this_thread::yield();
            } else {
                opener = std::thread([&] { slowStorage.open(); });
            }
            quern::testing::LogCapture errors(1);
            // Far beyond the exit's own waits: only a wait for the stuck read
            // would reach it.
            EXPECT_TRUE(savegame.finishForExit(storage, events.queue, levels, 60000));
            if (opener.joinable())
                opener.join();
            EXPECT_FALSE(errors.contains("not kept")) << errors.text();
            EXPECT_EQ(completionsIn(file(), 11), 8);
            EXPECT_EQ(completionsIn(file(), 12), 1);
        }
    }
    fileSystem.held = nullptr;
    storage.waitUntilIdle();
}

// The storage hangs: the exit waits only while it keeps answering, then
// says what is not kept.
TEST_F(SavegameStorageTest, TheExitGivesUpOnAReadThatNoLongerAnswers)
{
    const std::vector<u8> stored = imageOf(sevenFinishesOfOne(levels));
    writeFile(stored);
    GateTask hung;
    ASSERT_TRUE(quern::threads::getBackgroundPool()->push(&hung));
    hung.waitUntilEntered();
    Savegame savegame;
    savegame.load(storage, events.queue);
    finish(savegame, 1, 2);
    {
        quern::testing::LogCapture errors(1);
        EXPECT_FALSE(savegame.finishForExit(storage, events.queue, levels, 20));
        EXPECT_TRUE(errors.contains("Savegame default.save not written at the exit (the storage did not answer for "
                                    "20 ms): the levels finished in this run are not kept: Two"))
            << errors.text();
    }
    // The storage's own exit then gives the read up: a second exit of the
    // savegame finds nothing will answer and does not wait for it.
    EXPECT_FALSE(storage.finishForExit(20));
    hung.open();
    storage.waitUntilIdle();
    {
        quern::testing::LogCapture errors(1);
        EXPECT_FALSE(savegame.finishForExit(storage, events.queue, levels, 20));
        EXPECT_TRUE(errors.contains("(the storage gave its requests up)")) << errors.text();
    }
    EXPECT_EQ(file(), stored);
}

// A read that fails (an input/output error after the size answered) leaves
// the file as it is and the finishes in the record; the read is tried again
// at the next finish and at the exit.
TEST_F(SavegameStorageTest, AFailedReadKeepsTheFinishesAndIsTriedAgain)
{
    enum class Retry { AtTheNextFinish, AtTheExit, FailingAtTheExitToo };
    for (const Retry retry : { Retry::AtTheNextFinish, Retry::AtTheExit, Retry::FailingAtTheExitToo }) {
        SCOPED_TRACE(static_cast<int>(retry));
        const std::vector<u8> stored = imageOf(sevenFinishesOfOne(levels));
        writeFile(stored);
        Savegame savegame;
        savegame.refreshLevelTable(levels);
        fileSystem.failingReads = 1;
        GateTask slowStorage;
        ASSERT_TRUE(quern::threads::getBackgroundPool()->push(&slowStorage));
        slowStorage.waitUntilEntered();
        savegame.load(storage, events.queue);
        finish(savegame, 0, 1);
        finish(savegame, 0, 1);
        slowStorage.open();
        ASSERT_EQ(next(savegame).type, AppEventType::SavegameFound);
        const HandledEvent failed = next(savegame);
        EXPECT_FALSE(failed.succeeded);
        EXPECT_EQ(failed.errorText, "Savegame default.save not read: the system reported an input/output error");
        EXPECT_EQ(savegame.status, SavegameStatus::Unreadable);
        EXPECT_EQ(savegame.record.completions[savegame.findSlot(11)], 2) << "the finishes kept";
        EXPECT_EQ(file(), stored) << "the file untouched";

        if (retry == Retry::AtTheNextFinish) {
            finish(savegame, 1, 2);
            while (savegame.status != SavegameStatus::Loaded)
                ASSERT_TRUE(next(savegame).succeeded);
            EXPECT_EQ(completionsIn(file(), 11), 9);
            EXPECT_EQ(completionsIn(file(), 12), 1);
            EXPECT_TRUE(savegame.finishForExit(storage, events.queue, levels));
        } else if (retry == Retry::AtTheExit) {
            EXPECT_TRUE(savegame.finishForExit(storage, events.queue, levels));
            EXPECT_EQ(completionsIn(file(), 11), 9);
        } else {
            fileSystem.failingReads = 1;
            quern::testing::LogCapture errors(1);
            EXPECT_FALSE(savegame.finishForExit(storage, events.queue, levels));
            EXPECT_TRUE(errors.contains("not written at the exit (Savegame default.save not read: the system "
                                        "reported an input/output error): the levels finished in this run are not "
                                        "kept: One (2 times)"))
                << errors.text();
            EXPECT_EQ(file(), stored);
        }
        storage.waitUntilIdle();
        while (!events.queue.isEmpty())
            events.queue.drop();
    }
}

// A write that failed is tried again at the exit; when that fails too, the
// exit says which finishes are not kept. A write the exit itself sent (the
// finishes that waited for the read) was tried again at once as well, and
// its failure said twice for one write: it is tried once.
TEST_F(SavegameStorageTest, AFailedWriteIsTriedAgainAtTheExit)
{
    struct Case {
        const char* how;
        bool sentByTheExit;
        bool stillFailing;
        u64 failuresSaid;
    };
    const Case cases[] = {
        { "failed before the exit, writable again", false, false, 0 },
        { "failed before the exit, still failing", false, true, 1 },
        { "sent by the exit", true, true, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::filesystem::remove(dir / kSavegameFileName);
        const std::filesystem::path inTheWay = dir.path() / (std::string(kSavegameFileName) + ".tmp");
        std::filesystem::create_directory(inTheWay);
        Savegame savegame;
        GateTask slowStorage;
        std::thread opener;
        if (c.sentByTheExit) {
            writeFile(imageOf(Savegame().record));
            ASSERT_TRUE(quern::threads::getBackgroundPool()->push(&slowStorage));
            slowStorage.waitUntilEntered();
            savegame.load(storage, events.queue);
            finish(savegame, 2, 0);
            opener = std::thread([&] { slowStorage.open(); });
        } else {
            savegame.load(storage, events.queue);
            ASSERT_EQ(next(savegame).type, AppEventType::SavegameMissing);
            finish(savegame, 2, 0);
            EXPECT_FALSE(next(savegame).succeeded);
        }
        if (!c.stillFailing)
            std::filesystem::remove(inTheWay);
        quern::testing::LogCapture errors(1);
        EXPECT_EQ(savegame.finishForExit(storage, events.queue, levels), !c.stillFailing);
        if (opener.joinable())
            opener.join();
        EXPECT_EQ(errors.count("Savegame default.save not written: File not writable\n"), c.failuresSaid)
            << errors.text();
        if (c.stillFailing) {
            EXPECT_TRUE(errors.contains("Savegame default.save not written at the exit (Savegame default.save not "
                                        "written: File not writable): the levels finished in this run are not "
                                        "kept: Three"))
                << errors.text();
        } else {
            EXPECT_EQ(completionsIn(file(), 13), 1);
            EXPECT_FALSE(errors.contains("at the exit")) << errors.text();
        }
        storage.waitUntilIdle();
        while (!events.queue.isEmpty())
            events.queue.drop();
        std::filesystem::remove_all(inTheWay);
    }
}

// A failure that a later write made good is not named as the cause of one
// the exit could not send.
TEST_F(SavegameStorageTest, TheExitNamesNoFailureThatALaterWriteMadeGood)
{
    const std::filesystem::path inTheWay = dir.path() / (std::string(kSavegameFileName) + ".tmp");
    std::filesystem::create_directory(inTheWay);
    Savegame savegame;
    savegame.load(storage, events.queue);
    ASSERT_EQ(next(savegame).type, AppEventType::SavegameMissing);
    finish(savegame, 2, 0);
    EXPECT_FALSE(next(savegame).succeeded);
    std::filesystem::remove(inTheWay);
    finish(savegame, 1, 2);
    EXPECT_TRUE(next(savegame).succeeded);
    EXPECT_EQ(completionsIn(file(), 13), 1);
    // The storage gone, the next finish's write is refused unsent.
    quern::threads::stopBackgroundWorker();
    storage.shutdown();
    finish(savegame, 0, 1);
    quern::testing::LogCapture errors(1);
    EXPECT_FALSE(savegame.finishForExit(storage, events.queue, levels));
    EXPECT_TRUE(errors.contains("not written at the exit (it could not be written): the levels finished in this "
                                "run are not kept: One"))
        << errors.text();
    EXPECT_FALSE(errors.contains("File not writable")) << errors.text();
}

// The line kept ready for an end before the exit's own (a second request,
// the deadline, a crash) names the finishes the file lacks, and only those,
// from the moment each write lands. It once changed only when the main
// thread took the storage's answer: a finish on disk was still named until
// the next frame, and a quit pair at that moment told the player a level
// was lost that the save held.
TEST_F(SavegameStorageTest, TheLossesKeptReadyFollowEachWriteAsItLandsHeardOrNot)
{
    const auto keptReady = [] {
        char line[quern::platform::kQuitLossesSize];
        return quern::platform::readQuitLosses(line) ? std::string(line) : std::string();
    };
    const std::string lost = "Savegame default.save not written: the levels finished in this run are not kept: ";
    Savegame savegame;
    savegame.load(storage, events.queue);
    ASSERT_EQ(next(savegame).type, AppEventType::SavegameMissing);

    quern::threads::TaskQueuePool& worker = *quern::threads::getBackgroundPool();
    GateTask beforeFirst;
    GateTask beforeSecond;
    ASSERT_TRUE(worker.push(&beforeFirst));
    beforeFirst.waitUntilEntered();
    finish(savegame, 0, 1);
    ASSERT_TRUE(worker.push(&beforeSecond));
    finish(savegame, 1, 2);
    EXPECT_EQ(keptReady(), lost + "One, Two");

    // The first write landed with the first finish; nobody heard of it yet.
    beforeFirst.open();
    beforeSecond.waitUntilEntered();
    EXPECT_EQ(completionsIn(file(), 11), 1);
    EXPECT_EQ(keptReady(), lost + "Two");
    beforeSecond.open();
    storage.waitUntilIdle();
    EXPECT_EQ(completionsIn(file(), 12), 1);
    EXPECT_EQ(keptReady(), "");
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(next(savegame).succeeded);
    EXPECT_EQ(keptReady(), "");

    // A write that fails leaves its finish named, heard or not.
    const std::filesystem::path inTheWay = dir.path() / (std::string(kSavegameFileName) + ".tmp");
    std::filesystem::create_directory(inTheWay);
    finish(savegame, 2, 0);
    storage.waitUntilIdle();
    EXPECT_EQ(keptReady(), lost + "Three");
    EXPECT_FALSE(next(savegame).succeeded);
    EXPECT_EQ(keptReady(), lost + "Three");
    std::filesystem::remove(inTheWay);
    finish(savegame, 0, 1);
    storage.waitUntilIdle();
    EXPECT_EQ(completionsIn(file(), 13), 1);
    EXPECT_EQ(keptReady(), "");
    EXPECT_TRUE(next(savegame).succeeded);
    EXPECT_TRUE(savegame.finishForExit(storage, events.queue, levels));
}

TEST_F(SavegameStorageTest, ResetProgressRemovesTheFileAndAsksNothingElse)
{
    writeFile(imageOf(Savegame().record));
    Settings::Development.resetProgress = true;
    Savegame savegame;
    savegame.record.completions[4] = 9;
    savegame.load(storage, events.queue);
    EXPECT_EQ(savegame.status, SavegameStatus::None);
    EXPECT_EQ(savegame.record.completions[4], 0);

    quern::threads::stopBackgroundWorker(); // runs the queued removal to the end
    EXPECT_FALSE(std::filesystem::exists(dir / kSavegameFileName));
    EXPECT_TRUE(events.queue.isEmpty());
}

TEST(SavegameStorageDeathTest, ASizeOrReadRequestTheStorageRefusesIsFatal)
{
    quern::io::AsyncUserStorage stopped;
    AppEventQueueStorage events;
    Savegame savegame;
    EXPECT_DEATH(savegame.load(stopped, events.queue), "File system currently unavailable");
    EXPECT_DEATH(savegame.onStorageEvent(AppEventType::SavegameFound, stopped, events.queue),
        "File system currently unavailable");
}

} // namespace
} // namespace harmonize
