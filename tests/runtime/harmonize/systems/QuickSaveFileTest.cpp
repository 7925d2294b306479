#include "harmonize/systems/QuickSaveFile.h"

#include "SaveGameLevel.h"

#include "fuzz/QuickSaveFuzzWorld.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/input/MemoryByteSink.h"
#include "quern/assets/DepotSource.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldFile.h"
#include "quern/entity/WorldSnapshot.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/serialize/PODUtility.h"
#include "quern/strings/Hashes.h"
#include "support/BuiltContent.h"
#include "support/FileContents.h"
#include "support/LogCapture.h"
#include "support/SoftAssertRecorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;
using quern::entity::World;
using quern::entity::WorldSnapshot;
using testing::kLevelAssetId;
using testing::SaveGameLevel;
using Bytes = std::vector<u8>;

constexpr const char* kWrongLevel = "Persistent snapshot has the wrong size for this level, discarding save";

fs::path testFolder(const char* kind)
{
    return fs::path(QUERN_TEST_BINARY_DIR) / kind
        / ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void putLittleEndian(Bytes& bytes, u64 at, u64 value, quern::u32 count)
{
    for (quern::u32 i = 0; i < count; ++i)
        bytes[at + i] = static_cast<u8>(value >> (8 * i));
}

u64 getLittleEndian(const Bytes& bytes, u64 at, quern::u32 count)
{
    u64 value = 0;
    for (quern::u32 i = 0; i < count; ++i)
        value |= u64 { bytes[at + i] } << (8 * i);
    return value;
}

// The store of a test level's world of `capacity` slots.
quern::entity::WorldFileExtent extentOf(u64 capacity)
{
    return { World::componentStoreSize(ComponentSizeTable, kComponentTypeCount, capacity), capacity };
}

// The game's levels in these tests: the one the tests play (32 slots), one of
// the same size, a smaller and a larger one.
constexpr u64 kTwinLevel = kLevelAssetId + 1;
constexpr u64 kSmallLevel = kLevelAssetId + 2;
constexpr u64 kLargeLevel = kLevelAssetId + 3;
constexpr u64 kNoLevel = kLevelAssetId + 99;

// The file with the checksum of its bytes as they are now, as a file made to
// pass it would have.
Bytes resealed(Bytes file)
{
    putLittleEndian(file, file.size() - 4, quern::strings::crc32(file.data(), file.size() - 4), 4);
    return file;
}

// The file with its level id replaced, and its checksum to match.
Bytes withLevelId(Bytes file, u64 levelId)
{
    putLittleEndian(file, file.size() - 12, levelId, 8);
    return resealed(file);
}

// The file as the game wrote it before it had a checksum.
Bytes withoutChecksum(Bytes file)
{
    file.resize(file.size() - 4);
    return file;
}

// Worlds of one level: a player and a few things beside it, the player at `x`.
class QuickSaveFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::resetToDefaults();
        Settings::Development.persistentQuickSave = true;
        Settings::Development.quickSaveFile = "level.save";
        folder = testFolder("quicksave");
        fs::remove_all(folder);
        fs::create_directories(folder);
        files.setDirectory(folder.c_str());
        files.setQuiet(true);
    }
    void TearDown() override { Settings::resetToDefaults(); }

    std::unique_ptr<SaveGameLevel> startLevel(f32 x, u64 assetId = kLevelAssetId, u64 capacity = 32)
    {
        auto level
            = std::make_unique<SaveGameLevel>(&files, AppEventQueueStorage::kInitialCapacity, capacity, &levels);
        level->context.levelAssetId = assetId;
        level->scene.add("ground", { "Transform", "Race" });
        player = level->addPlayer(x);
        level->scene.add("lamp", { "Transform", "Light" }, player);
        level->scene.start();
        return level;
    }
    // The file a save of the level writes.
    Bytes savedFile(u64 assetId = kLevelAssetId, u64 capacity = 32)
    {
        auto level = startLevel(1.0f, assetId, capacity);
        level->system->createQuickSave(level->scene.world());
        return toBytes(quern::testing::readFile(path()));
    }
    fs::path path() const { return folder / Settings::Development.quickSaveFile; }
    void writeFile(const Bytes& bytes)
    {
        std::ofstream(path(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    fs::path folder;
    quern::io::HomeFileSystem files;
    quern::fuzz::QuickSaveLevelTable levels { { kLevelAssetId, extentOf(32) }, { kTwinLevel, extentOf(32) },
        { kSmallLevel, extentOf(16) }, { kLargeLevel, extentOf(40) } };
    EntityHandle player;
};

TEST_F(QuickSaveFileTest, TheSameLevelStartedAgainRestoresTheFile)
{
    Bytes file;
    {
        auto level = startLevel(1.0f);
        World& world = level->scene.world();
        level->system->createQuickSave(world);
        file = toBytes(quern::testing::readFile(path()));
        const u64 n = world.getSlotCount();
        ASSERT_EQ(file.size(), 12 + world.storeSize + 17 * n + 8 + 4);
        EXPECT_EQ(getLittleEndian(file, 0, 4), n);
        EXPECT_EQ(getLittleEndian(file, 4, 8), world.storeSize);
        EXPECT_EQ(std::memcmp(file.data() + 12, world.store, world.storeSize), 0);
        EXPECT_EQ(file[12 + world.storeSize + player.index()], 3); // active
        EXPECT_EQ(getLittleEndian(file, file.size() - 12, 8), kLevelAssetId);
        EXPECT_EQ(getLittleEndian(file, file.size() - 4, 4), quern::strings::crc32(file.data(), file.size() - 4));
    }
    auto level = startLevel(5.0f);
    EXPECT_TRUE(level->system->holdsQuickSave());
    EXPECT_EQ(level->transform(player).position.x, 5.0f);
    level->system->restoreQuickSave(level->scene.world());
    EXPECT_EQ(level->transform(player).position.x, 1.0f);
    EXPECT_TRUE(isAliveEntity(level->scene.world(), player));
}

TEST_F(QuickSaveFileTest, WithoutTheSettingNoFileIsWrittenOrRead)
{
    const Bytes file = savedFile();
    Settings::Development.persistentQuickSave = false;
    fs::remove(path());
    auto level = startLevel(1.0f);
    level->system->createQuickSave(level->scene.world());
    EXPECT_FALSE(fs::exists(path()));
    writeFile(file);
    EXPECT_FALSE(startLevel(1.0f)->system->holdsQuickSave());
}

// A save of another of the game's levels is that level's: discarded for this
// one with the warning, and written over by its first save.
TEST_F(QuickSaveFileTest, AnotherLevelsFileIsDiscardedWithTheWarning)
{
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        { "a level of the same store size", savedFile(kTwinLevel) },
        { "a smaller level", savedFile(kSmallLevel, 16) },
        { "a larger level", savedFile(kLargeLevel, 40) },
        { "a larger level's, written before saves had a checksum", withoutChecksum(savedFile(kLargeLevel, 40)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.file);
        std::unique_ptr<SaveGameLevel> level;
        {
            quern::testing::LogCapture log(2);
            level = startLevel(1.0f);
            EXPECT_EQ(log.count(kWrongLevel), 1u) << log.text();
            EXPECT_EQ(log.count("Damaged"), 0u) << log.text();
        }
        EXPECT_FALSE(level->system->holdsQuickSave());
        level->system->createQuickSave(level->scene.world());
        EXPECT_FALSE(fs::exists(folder / "level.save.damaged"));
        const Bytes written = toBytes(quern::testing::readFile(path()));
        ASSERT_GT(written.size(), 12u);
        EXPECT_EQ(getLittleEndian(written, written.size() - 12, 8), kLevelAssetId);
    }
}

// Bytes no level of the game could have written, however well their first
// fields give their length, are discarded with their reason and kept aside
// whole before the first save writes over them. Each was once taken for
// another level's save and written over.
TEST_F(QuickSaveFileTest, AFileNoLevelCouldHaveWrittenIsKeptAside)
{
    const Bytes file = savedFile();
    const u64 storeSize = getLittleEndian(file, 4, 8);
    Bytes note = toBytes(std::string(100, 'n'));
    putLittleEndian(note, 0, 0, 4);
    putLittleEndian(note, 4, 100 - 20, 8); // no slots, and a store as long as the rest gives
    Bytes zeros(6'000'000, 0);
    putLittleEndian(zeros, 4, zeros.size() - 24, 8);
    Bytes inverted = file;
    for (u64 i = 0; i < std::min<u64>(4000, storeSize); ++i)
        inverted[12 + i] = static_cast<u8>(~inverted[12 + i]);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    const char* kNamesNoLevel = "it names no level of the game";
    const char* kNotItsLength = "it is not as long as a save of the level it names";
    const char* kTooLong = "bytes a save of any level can have";
    const Case cases[] = {
        { "a save with its level id changed", withLevelId(file, kNoLevel), kNamesNoLevel },
        { "the same before saves had a checksum", withoutChecksum(withLevelId(file, kNoLevel)), kNamesNoLevel },
        { "a save naming a smaller level", withLevelId(file, kSmallLevel), kNotItsLength },
        { "a larger world's save naming this level", withLevelId(savedFile(kLargeLevel, 40), kLevelAssetId),
            kNotItsLength },
        { "a 100-byte note", note, kNamesNoLevel },
        { "6,000,000 zero bytes", zeros, kTooLong },
        { "4,000 inverted store bytes", inverted, "its checksum doesn't match its bytes" },
    };
    const fs::path kept = folder / "level.save.damaged";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(kept);
        writeFile(c.bytes);
        std::unique_ptr<SaveGameLevel> level;
        {
            quern::testing::LogCapture log(2);
            level = startLevel(1.0f);
            EXPECT_EQ(log.count("Damaged quick save"), 1u) << log.text();
            EXPECT_TRUE(log.contains(c.reason)) << log.text();
            EXPECT_EQ(log.count(kWrongLevel), 0u) << log.text();
        }
        EXPECT_FALSE(level->system->holdsQuickSave());
        level->system->createQuickSave(level->scene.world());
        EXPECT_EQ(toBytes(quern::testing::readFile(kept)), c.bytes);
        EXPECT_EQ(toBytes(quern::testing::readFile(path())).size(), file.size()) << "this level's save in its place";
    }
}

// Saves written before the checksum was added are read as they were.
TEST_F(QuickSaveFileTest, ASaveWithoutAChecksumIsStillRestored)
{
    writeFile(withoutChecksum(savedFile()));
    auto level = startLevel(5.0f);
    ASSERT_TRUE(level->system->holdsQuickSave());
    level->system->restoreQuickSave(level->scene.world());
    EXPECT_EQ(level->transform(player).position.x, 1.0f);
}

// A file longer than any save of the level. A save of a level with a larger
// world (the level played before) is that level's: it is discarded and
// written over, and the copy kept aside before stays where it is. Anything
// else that long is no save of any level: named with its reason and kept
// aside whole, never written over; one longer than any level's save (a
// 64 GiB sparse file) is not read whole.
TEST_F(QuickSaveFileTest, AFileLongerThanAnySaveOfTheLevelIsKeptAsideOnlyWhenNoLevelWroteIt)
{
    const Bytes file = savedFile();
    const fs::path kept = folder / "level.save.damaged";
    const fs::path keptBefore = folder / "level.save.damaged.1";
    struct Case {
        const char* name;
        u64 size;
        u64 levelId;
        u64 capacity;
        bool keptAside;
        std::string reason;
    };
    const Case cases[] = {
        { "a save of a larger world", file.size(), kSmallLevel, 16, false, "" },
        { "a save of a larger world with bytes after it", file.size() + 1, kSmallLevel, 16, true,
            "its length doesn't match its slot count and store size" },
        { "a 64 GiB sparse file", u64 { 64 } << 30, kLevelAssetId, 32, true,
            "level.save is " + std::to_string(u64 { 64 } << 30) + " bytes, more than the" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(keptBefore);
        std::ofstream(kept) << "damaged before";
        // Five level starts: each would have moved the copies on one.
        for (int start = 0; start < 5; ++start) {
            writeFile(file);
            fs::resize_file(path(), c.size);
            std::unique_ptr<SaveGameLevel> level;
            {
                quern::testing::LogCapture log(2);
                level = startLevel(1.0f, c.levelId, c.capacity);
                if (c.keptAside) {
                    EXPECT_EQ(log.count("Damaged quick save"), 1u) << log.text();
                    EXPECT_TRUE(log.contains(c.reason)) << log.text();
                } else {
                    EXPECT_EQ(log.count(kWrongLevel), 1u) << log.text();
                    EXPECT_FALSE(log.contains("kept aside")) << log.text();
                }
            }
            EXPECT_FALSE(level->system->holdsQuickSave());
            level->system->createQuickSave(level->scene.world());
            EXPECT_LT(fs::file_size(path()), c.size) << "a save of this level in its place";
            if (c.keptAside)
                break;
        }
        if (!c.keptAside) {
            EXPECT_EQ(quern::testing::readFile(kept), "damaged before");
            EXPECT_FALSE(fs::exists(keptBefore));
            continue;
        }
        EXPECT_EQ(quern::testing::readFile(keptBefore), "damaged before");
        ASSERT_TRUE(fs::exists(kept));
        EXPECT_EQ(fs::file_size(kept), c.size);
        std::ifstream in(kept, std::ios::binary);
        Bytes start(file.size());
        in.read(reinterpret_cast<char*>(start.data()), std::streamsize(start.size()));
        EXPECT_EQ(start, file) << "kept byte for byte";
    }
    fs::remove(kept);
    fs::remove(keptBefore);
}

// A link that leads back to itself is named as such, not as an unknown error.
TEST_F(QuickSaveFileTest, ALinkLoopIsNamedAsTheCause)
{
    fs::create_symlink(path().filename(), path());
    quern::testing::LogCapture log(1);
    auto level = startLevel(1.0f);
    EXPECT_TRUE(log.contains("Quick save level.save not read: too many levels of symbolic links")) << log.text();
    EXPECT_FALSE(log.contains("Unknown error")) << log.text();
    level->system->createQuickSave(level->scene.world());
    EXPECT_TRUE(fs::is_symlink(path())) << "never written over";
}

TEST_F(QuickSaveFileTest, DamagedFilesAreDiscardedWithAWarning)
{
    const Bytes file = savedFile();
    const u64 n = getLittleEndian(file, 0, 4);
    const u64 s = getLittleEndian(file, 4, 8);
    const u64 states = 12 + s;
    const u64 masks = states + n;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, const char* reason, auto change) {
        Bytes bytes = file;
        change(bytes);
        cases.push_back({ name, bytes, reason });
    };
    const char* kLength = "its length doesn't match";
    add("cut short by one byte", kLength, [](Bytes& b) { b.pop_back(); });
    add("one byte too many", kLength, [](Bytes& b) { b.push_back(0); });
    add("part of the header", "shorter than its fixed fields", [](Bytes& b) { b.resize(7); });
    add("a slot more in the header", kLength, [&](Bytes& b) { putLittleEndian(b, 0, n + 1, 4); });
    add("a store size that wraps", kLength, [](Bytes& b) { putLittleEndian(b, 4, ~u64 { 0 }, 8); });
    add("a changed state byte", "its checksum doesn't match its bytes", [&](Bytes& b) { b[states + 1] ^= 1; });
    // Made to pass the checksum: the slot records are checked still.
    add("an unknown state, resealed", "slot 1 has the unknown state 9", [&](Bytes& b) {
        b[states + 1] = 9;
        b = resealed(b);
    });
    add("a type the world lacks, resealed", "slot 0 enables component type 127", [&](Bytes& b) {
        b[masks + 15] |= 0x80;
        b = resealed(b);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.bytes);
        quern::testing::LogCapture log(2);
        auto level = startLevel(1.0f);
        EXPECT_TRUE(log.contains("Damaged quick save")) << log.text();
        EXPECT_TRUE(log.contains(c.reason)) << log.text();
        EXPECT_FALSE(level->system->holdsQuickSave());
    }
}

TEST_F(QuickSaveFileTest, ADamagedFileIsKeptBesideTheFirstSaveAfterIt)
{
    const Bytes file = savedFile();
    Bytes cut = file;
    cut.resize(file.size() / 2);
    Bytes flipped = file;
    flipped[12 + getLittleEndian(file, 4, 8)] = 9; // slot 0's state
    const fs::path kept = folder / "level.save.damaged";
    for (const Bytes& damaged : { cut, flipped }) {
        std::ofstream(kept) << "an older damaged save";
        writeFile(damaged);
        auto level = startLevel(1.0f);
        ASSERT_FALSE(level->system->holdsQuickSave());
        EXPECT_EQ(toBytes(quern::testing::readFile(path())), damaged); // untouched until a save
        quern::testing::LogCapture log(2);
        level->system->createQuickSave(level->scene.world());
        EXPECT_TRUE(log.contains("Kept the damaged quick save as level.save.damaged")) << log.text();
        EXPECT_EQ(toBytes(quern::testing::readFile(kept)), damaged);
        // The copy kept before it is kept too, under the next number.
        EXPECT_EQ(quern::testing::readFile(folder / "level.save.damaged.1"), "an older damaged save");
        // The new save in its place: whole, of this world's size.
        const Bytes saved = toBytes(quern::testing::readFile(path()));
        EXPECT_EQ(saved.size(), file.size());
        EXPECT_NE(saved, damaged);
        level->system->createQuickSave(level->scene.world());
        EXPECT_EQ(toBytes(quern::testing::readFile(kept)), damaged);
    }
}

// The player's folder removed while the level runs and a copy of it put
// back: its quick save was refused for the rest of the run (never read, so
// never written over). It is taken as a level start takes one: another
// level's is written over, a damaged one kept aside first.
TEST_F(QuickSaveFileTest, AQuickSaveOfAFolderPutBackIsTakenAsAtAStart)
{
    const Bytes other = withLevelId(savedFile(), kTwinLevel);
    Bytes cut = other;
    cut.resize(cut.size() / 2);
    struct Case {
        const char* what;
        Bytes file;
        bool keptAside;
    };
    const Case cases[] = { { "another level's save", other, false }, { "a damaged save", cut, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(folder / "level.save.damaged");
        auto level = startLevel(1.0f);
        level->system->createQuickSave(level->scene.world());
        const Bytes mine = toBytes(quern::testing::readFile(path()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        writeFile(c.file);
        quern::testing::LogCapture said(1);
        level->system->createQuickSave(level->scene.world());
        EXPECT_FALSE(said.contains("Can't write the quick save")) << said.text();
        EXPECT_EQ(toBytes(quern::testing::readFile(path())), mine);
        EXPECT_EQ(fs::exists(folder / "level.save.damaged"), c.keptAside);
    }
}

// A folder, or a link to one, at the file's name is named as the cause once,
// as the level starts; the save points after it say nothing more.
TEST_F(QuickSaveFileTest, AFileThatCannotBeReadIsNeverWrittenOver)
{
    for (const bool link : { false, true }) {
        SCOPED_TRACE(link ? "a link to a folder" : "a folder");
        fs::remove_all(path());
        fs::remove_all(folder / "elsewhere");
        const fs::path target = link ? folder / "elsewhere" : path();
        fs::create_directories(target / "inside");
        if (link)
            fs::create_directory_symlink(target, path());
        std::unique_ptr<SaveGameLevel> level;
        {
            quern::testing::LogCapture log(1);
            level = startLevel(1.0f);
            for (int savePoint = 0; savePoint < 3; ++savePoint)
                level->system->createQuickSave(level->scene.world());
            EXPECT_EQ(log.count("level.save"), 1u) << log.text();
            EXPECT_TRUE(log.contains("Quick save level.save not read: Is a folder, not a file")) << log.text();
        }
        EXPECT_TRUE(fs::is_directory(target / "inside"));
        EXPECT_EQ(fs::is_symlink(path()), link);
        EXPECT_FALSE(fs::exists(folder / "level.save.damaged"));
        EXPECT_TRUE(level->system->holdsQuickSave()); // in memory it is there
    }

    // The next start of a level looks again.
    fs::remove_all(path());
    auto next = startLevel(1.0f);
    next->system->createQuickSave(next->scene.world());
    EXPECT_TRUE(fs::is_regular_file(path()));
}

TEST_F(QuickSaveFileTest, AMissingOrEmptyFileLeavesTheSystemEmptyWithoutAWord)
{
    for (const bool empty : { false, true }) {
        SCOPED_TRACE(empty);
        fs::remove(path());
        if (empty)
            writeFile({});
        quern::testing::LogCapture log(2);
        auto level = startLevel(1.0f);
        EXPECT_FALSE(level->system->holdsQuickSave());
        EXPECT_EQ(log.text(), "");
    }
}

TEST_F(QuickSaveFileTest, AFailedWriteIsLoggedAndTheSaveIsStillHeld)
{
    std::ofstream(folder / "blocker") << "a file where a folder should be";
    files.setDirectory((folder / "blocker" / "saves").c_str());
    auto level = startLevel(1.0f);
    quern::testing::LogCapture log(1);
    level->system->createQuickSave(level->scene.world());
    EXPECT_TRUE(log.contains("Can't write the quick save 'level.save'")) << log.text();
    EXPECT_TRUE(level->system->holdsQuickSave());
}

// A file whose size is known but whose bytes cannot be read.
class UnreadableStorage final : public quern::io::UserStorage {
public:
    quern::io::UserStorageResult fileSize(const char*, quern::io::UserStorageListener*) override
    {
        return quern::io::makeUserStorageResult(64, quern::io::UserStorageError::NoError);
    }
    quern::io::UserStorageResult read(const char*, void*, u64, quern::io::UserStorageListener*) override
    {
        return quern::io::makeUserStorageResult(0, quern::io::UserStorageError::ReadError);
    }
    quern::io::UserStorageResult write(const char*, const void*, u64, i32, quern::io::UserStorageListener*) override
    {
        return {};
    }
    quern::io::UserStorageResult remove(const char*, quern::io::UserStorageListener*) override { return {}; }
};

TEST_F(QuickSaveFileTest, AReadFailureIsReportedAndReadsNothing)
{
    auto level = startLevel(1.0f);
    UnreadableStorage storage;
    quern::testing::SoftAssertRecorder asserts;
    WorldSnapshot snapshot;
    EXPECT_FALSE(
        readQuickSaveFile(snapshot, storage, nullptr, "level.save", nullptr, level->scene.world(), kLevelAssetId, &levels));
    EXPECT_EQ(asserts.messages, std::vector<std::string> { quern::io::userStorageMessage(
                                    quern::io::UserStorageError::ReadError) });
    EXPECT_FALSE(snapshot.holdsStore());
}

// The fuzz target's seeds are quick saves of its levels' worlds: one of the
// level it reads, one of its other level, one naming no level. A changed file
// format shows here first; the fresh seeds are then written beside the test
// program to be copied over. The seed from before saves had a checksum stays
// as it was, and is still restored.
TEST(QuickSaveFuzzSeeds, AreQuickSavesOfTheFuzzTargetsWorld)
{
    struct Seed {
        const char* name;
        u64 assetId;
        u64 capacity;
        QuickSaveVerdict verdict;
    };
    const Seed seeds[] = {
        { "small-world", quern::fuzz::kQuickSaveLevel, quern::fuzz::kQuickSaveCapacity, QuickSaveVerdict::Fits },
        { "other-level", quern::fuzz::kQuickSaveOtherLevel, 2 * quern::fuzz::kQuickSaveCapacity,
            QuickSaveVerdict::OtherLevel },
        { "no-level", quern::fuzz::kQuickSaveLevel + 1, quern::fuzz::kQuickSaveCapacity, QuickSaveVerdict::Damaged },
    };
    const fs::path committed = fs::path(QUERN_TEST_SOURCE_DIR) / "../../../fuzz/seeds/QuickSaveFileFuzz";
    const fs::path fresh = testFolder("fuzzseeds");
    fs::create_directories(fresh);
    quern::fuzz::QuickSaveLevelTable levels = quern::fuzz::quickSaveLevels();
    World world;
    quern::fuzz::buildQuickSaveWorld(world);
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        World saved;
        quern::fuzz::buildQuickSaveWorld(saved, seed.capacity);
        WorldSnapshot snapshot;
        saved.takeSnapshot(snapshot, nullptr);
        MemoryByteSink sink;
        encodeQuickSave(snapshot, seed.assetId, sink);
        quern::entity::release(snapshot, nullptr);
        const std::string bytes(sink.bytes.c_str(), sink.bytes.length());
        const auto* data = reinterpret_cast<const u8*>(bytes.data());
        EXPECT_EQ(checkQuickSave(data, bytes.size(), world, quern::fuzz::kQuickSaveLevel, &levels).verdict,
            seed.verdict);
        if (quern::testing::readFile(committed / seed.name) != bytes) {
            std::ofstream(fresh / seed.name, std::ios::binary) << bytes;
            ADD_FAILURE() << "stale seed; the fresh one is " << (fresh / seed.name).string();
        }
    }
    const std::string before = quern::testing::readFile(committed / "small-world-without-checksum");
    WorldSnapshot snapshot;
    ASSERT_TRUE(readQuickSave(reinterpret_cast<const u8*>(before.data()), before.size(), snapshot, nullptr, world,
        quern::fuzz::kQuickSaveLevel, &levels));
    quern::entity::release(snapshot, nullptr);
}

// The demo's playground, built by the content tool, saved and restored with
// its player moved in between.
TEST(QuickSavePlayground, ThePlayerComesBackToWhereTheSaveFoundIt)
{
    Settings::resetToDefaults();
    const fs::path root = testFolder("playground");
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "manifest.txt") << "levels/playground level\n";
    quern::testing::BuiltContent content;
    std::string error;
    ASSERT_TRUE(content.build(root / "manifest.txt", QUERN_CONTENT_DIR, root / "out", error)) << error;
    const u64 id = quern::strings::murmurHash64A("levels/playground", std::strlen("levels/playground"), 0);

    AppEventQueueStorage events;
    AppContext context;
    context.services.appEventQueue = &events.queue;
    context.levelAssetId = id;
    World world;
    auto* system = new SaveGameSystem(context);
    world.addSystem(system);
    quern::assets::DepotSource source(*content.depot, content.depot->open(id), true);
    quern::entity::loadWorld(source, quern::serialize::selectPODToken(source), world, 16, nullptr, "playground");
    world.start();
    const EntityHandle player = system->player();
    ASSERT_TRUE(isPlayerEntity(world, player));
    EXPECT_STREQ(world.getEntityName(player), "player");

    world.fixedTick(2);
    ASSERT_EQ(testing::takeSaveRequests(events.queue), 1);
    system->createQuickSave(world);
    Transform& transform = transformAt(world, player.index());
    const quern::math::Vector3 saved = transform.position;
    const u32 checksum = world.worldChecksum();
    transform.position = { saved.x + 3.0f, saved.y - 2.0f, saved.z };
    const EntityHandle stray = world.createEntity();
    system->restoreQuickSave(world);
    EXPECT_EQ(transform.position.x, saved.x);
    EXPECT_EQ(transform.position.y, saved.y);
    EXPECT_EQ(world.worldChecksum(), checksum);
    EXPECT_FALSE(isAliveEntity(world, stray));
    Settings::resetToDefaults();
}

// A quick-save name from the settings file or the command line that reaches
// out of the user folder never gets there: the file it names is neither read,
// nor kept aside as damaged, nor written over. Once it was all three. The
// level reads and writes the default name in the user folder instead.
TEST_F(QuickSaveFileTest, ANameThatLeavesTheUserFolderTouchesNothingOutsideIt)
{
    const fs::path user = folder / "user";
    fs::create_directories(user);
    files.setDirectory(user.c_str());
    const fs::path victim = folder / "victim.txt";
    const std::string absolute = victim.string();
    for (const bool commandLine : { false, true }) {
        for (const std::string& name : { std::string("../victim.txt"), absolute }) {
            SCOPED_TRACE(name + (commandLine ? " (option)" : " (file)"));
            std::ofstream(victim) << "the player's own text";
            fs::remove(user / "quick.save");
            Settings::resetToDefaults();
            if (commandLine) {
                ASSERT_EQ(Settings::setFromCommandLine("persistentQuickSave", nullptr), 0);
                ASSERT_EQ(Settings::setFromCommandLine("quickSaveFile", name.c_str()), 0);
            } else {
                std::ofstream(user / Settings::kFileName)
                    << "[Development]\nPersistentQuickSave = 1\nQuickSaveFile = " << name << "\n";
                Settings::load(files);
            }
            ASSERT_TRUE(Settings::Development.persistentQuickSave);
            auto level = startLevel(1.0f); // reads the quick save
            level->system->createQuickSave(level->scene.world()); // writes it
            EXPECT_EQ(quern::testing::readFile(victim), "the player's own text");
            EXPECT_FALSE(fs::exists(folder / "victim.txt.damaged"));
            EXPECT_TRUE(fs::is_regular_file(user / "quick.save"));
        }
    }
}

} // namespace
} // namespace harmonize
