#include "harmonize/systems/QuickSaveFile.h"

#include "harmonize/input/MemoryByteSink.h"
#include "quern/LittleEndian.h"
#include "quern/debug/Log.h"
#include "quern/debug/ShownText.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldSnapshot.h"
#include "quern/io/ByteSink.h"
#include "quern/io/StringSource.h"
#include "quern/io/QuitAwareRead.h"
#include "quern/io/UserStorage.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/strings/Hashes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace harmonize {
namespace {

using quern::entity::ComponentMask;
using quern::entity::World;
using quern::entity::WorldSnapshot;

using quern::entity::WorldFileExtent;

constexpr u64 kSlotRecordBytes = 1 + sizeof(ComponentMask);
constexpr u64 kHeaderBytes = 4 + 8; // slot count, store size
constexpr u64 kLevelIdBytes = 8;
static_assert(kHeaderBytes + kLevelIdBytes == kQuickSaveFixedBytes);
constexpr const char* kWrongLevel = "Persistent snapshot has the wrong size for this level, discarding save";

void writeLittleEndian(quern::ByteSink& sink, u64 value, quern::u32 bytes)
{
    u8 raw[8] = {};
    quern::writeLittleEndian(raw, value, bytes);
    sink.write(raw, bytes);
}

// Empty blocks are skipped: a sink may take a null pointer for a text.
void writeBytes(quern::ByteSink& sink, const void* data, u64 size)
{
    if (size > 0)
        sink.write(data, size);
}

// The longest file a world of this extent can take: every slot of its
// capacity saved.
u64 largestQuickSave(const WorldFileExtent& extent)
{
    return kQuickSaveFixedBytes + kQuickSaveChecksumBytes + extent.storeSize + extent.capacity * kSlotRecordBytes;
}

// Said once, as the level starts: the saves that follow are held in memory
// only, without a word each.
QuickSaveFileState unreadable(const char* name, const char* cause)
{
    QUERN_LOG(1) << "Quick save " << quern::debug::shownText(name) << " not read: " << cause
                 << "; it is not written over, and is read again at the next level start" << std::endl;
    return QuickSaveFileState::Unreadable;
}

// The bytes after the slot records: the asset id, and the checksum unless the
// file was written before there was one. 0 when the file's length is not what
// its slot count and store size give with either, as it is for every save
// the game writes, of any level.
u64 trailerBytes(const u8* bytes, u64 size)
{
    const u64 slotCount = quern::readLittleEndian32(bytes);
    const u64 storeSize = quern::readLittleEndian64(bytes + 4);
    // Each term is checked against what remains, so no sum can wrap.
    const u64 variable = size - kHeaderBytes;
    const u64 slotBytes = slotCount * kSlotRecordBytes;
    if (slotBytes > variable || storeSize > variable - slotBytes)
        return 0;
    const u64 trailer = variable - slotBytes - storeSize;
    return trailer == kLevelIdBytes || trailer == kLevelIdBytes + kQuickSaveChecksumBytes ? trailer : 0;
}

QuickSaveCheck damaged(const char* reason)
{
    QuickSaveCheck check;
    check.verdict = QuickSaveVerdict::Damaged;
    check.reason.print("%s", reason);
    return check;
}

// Passes the bytes on to the file's sink, keeping their checksum.
class ChecksummedSink final : public quern::ByteSink {
public:
    explicit ChecksummedSink(quern::ByteSink& sink) : m_sink(sink) {}
    u64 position() override { return m_sink.position(); }
    void write(const void* data, u64 size) override
    {
        m_crc = quern::strings::crc32Append(m_crc, data, size);
        m_sink.write(data, size);
    }
    quern::u32 crc() const { return m_crc; }

private:
    quern::ByteSink& m_sink;
    quern::u32 m_crc = 0;
};

} // namespace

u64 largestQuickSave(QuickSaveLevels& levels)
{
    u64 largest = 0;
    for (u64 level = 0; level < levels.levelCount(); ++level)
        largest = std::max(largest, largestQuickSave(levels.extentOf(level)));
    return largest;
}

void encodeQuickSave(const WorldSnapshot& snapshot, u64 levelAssetId, quern::ByteSink& file)
{
    ChecksummedSink sink(file);
    writeLittleEndian(sink, snapshot.slotCount, 4);
    writeLittleEndian(sink, snapshot.storeSize, 8);
    writeBytes(sink, snapshot.store, snapshot.storeSize);
    writeBytes(sink, snapshot.states, snapshot.slotCount);
    for (u64 j = 0; j < snapshot.slotCount; ++j) {
        writeLittleEndian(sink, snapshot.enabledMasks[j].words[0], 8);
        writeLittleEndian(sink, snapshot.enabledMasks[j].words[1], 8);
    }
    writeLittleEndian(sink, levelAssetId, 8);
    writeLittleEndian(file, sink.crc(), kQuickSaveChecksumBytes);
}

quern::io::WaitedRead writeQuickSaveFile(const WorldSnapshot& snapshot, u64 levelAssetId,
    quern::io::UserStorage& files, quern::io::AsyncUserStorage* storage, const char* name)
{
    MemoryByteSink sink;
    encodeQuickSave(snapshot, levelAssetId, sink);
    // A write given up keeps its bytes with the worker that may still write them.
    const u64 size = sink.bytes.length();
    std::unique_ptr<u8[]> bytes(new u8[size > 0 ? size : 1]);
    std::memcpy(bytes.get(), sink.bytes.c_str(), size);
    quern::io::WaitedRead write = quern::io::writeUnlessQuit(files, storage, name, std::move(bytes), size);
    const quern::io::UserStorageError code = write.result.code;
    if (write.end == quern::io::WaitedRead::End::Answered && code != quern::io::UserStorageError::NoError
        && code != quern::io::UserStorageError::NotReadYet)
        QUERN_LOG(1) << "Can't write the quick save '" << quern::debug::shownText(name) << "': " << write.result.message
                     << std::endl;
    return write;
}

QuickSaveCheck checkQuickSave(
    const u8* bytes, u64 size, const World& world, u64 levelAssetId, QuickSaveLevels* levels)
{
    if (size < kQuickSaveFixedBytes)
        return damaged("shorter than its fixed fields");
    const u64 trailer = trailerBytes(bytes, size);
    if (trailer == 0)
        return damaged("its length doesn't match its slot count and store size");
    const u64 snapshotBytes = size - trailer;
    const u64 checksummed = snapshotBytes + kLevelIdBytes;
    if (trailer > kLevelIdBytes
        && quern::strings::crc32(bytes, checksummed) != quern::readLittleEndian32(bytes + checksummed))
        return damaged("its checksum doesn't match its bytes");
    const u64 slotCount = quern::readLittleEndian32(bytes);
    const u64 storeSize = quern::readLittleEndian64(bytes + 4);
    const u64 savedLevel = quern::readLittleEndian64(bytes + snapshotBytes);
    if (savedLevel == levelAssetId && storeSize == world.storeSize) {
        quern::StringSource stream(bytes, snapshotBytes);
        const auto fault = quern::entity::findWorldSnapshotFault(stream, world);
        if (fault.c_str()[0] != 0)
            return damaged(fault.c_str());
        return {};
    }
    for (u64 level = 0; levels && level < levels->levelCount(); ++level) {
        if (levels->levelAssetId(level) != savedLevel)
            continue;
        const WorldFileExtent extent = levels->extentOf(level);
        if (storeSize != extent.storeSize || slotCount > extent.capacity)
            return damaged("it is not as long as a save of the level it names");
        QuickSaveCheck check;
        check.verdict = QuickSaveVerdict::OtherLevel;
        return check;
    }
    return damaged(savedLevel == levelAssetId ? "it is not as long as a save of the level it names"
                                              : "it names no level of the game");
}

namespace {

bool readQuickSaveChecked(const u8* bytes, u64 size, WorldSnapshot& snapshot, quern::memory::Allocator* allocator,
    World& world, u64 levelAssetId, QuickSaveLevels* levels, QuickSaveFileState& state)
{
    const QuickSaveCheck check = checkQuickSave(bytes, size, world, levelAssetId, levels);
    switch (check.verdict) {
    case QuickSaveVerdict::Fits: break;
    case QuickSaveVerdict::OtherLevel:
        QUERN_LOG(2) << kWrongLevel << std::endl;
        state = QuickSaveFileState::OtherLevel;
        return false;
    case QuickSaveVerdict::Damaged:
        QUERN_LOG(2) << "Damaged quick save (" << check.reason.c_str() << "), discarding save" << std::endl;
        state = QuickSaveFileState::Damaged;
        return false;
    }
    quern::StringSource stream(bytes, size - trailerBytes(bytes, size));
    quern::entity::readWorldSnapshot(stream, snapshot, allocator, world);
    state = QuickSaveFileState::Restored;
    return true;
}

} // namespace

bool readQuickSave(const u8* bytes, u64 size, WorldSnapshot& snapshot, quern::memory::Allocator* allocator,
    World& world, u64 levelAssetId, QuickSaveLevels* levels)
{
    QuickSaveFileState state = QuickSaveFileState::Absent;
    return readQuickSaveChecked(bytes, size, snapshot, allocator, world, levelAssetId, levels, state);
}

bool readQuickSaveFile(WorldSnapshot& snapshot, quern::io::UserStorage& files, quern::io::AsyncUserStorage* storage,
    const char* name, quern::memory::Allocator* allocator, World& world, u64 levelAssetId, QuickSaveLevels* levels,
    QuickSaveFileState* state)
{
    QuickSaveFileState found = QuickSaveFileState::Absent;
    if (!state)
        state = &found;
    *state = QuickSaveFileState::Absent;
    // A file longer than any save of any level of the game is no save the
    // game wrote, and is not read whole: kept aside, as a damaged one is,
    // since it may be something the player put there. The other levels'
    // files are looked at only for a file longer than this level's saves,
    // and the file is then read again for that length.
    u64 largest = largestQuickSave(WorldFileExtent { world.storeSize, world.getCapacity() });
    quern::io::WaitedRead answer = quern::io::readWholeUnlessQuit(files, storage, name, largest);
    if (answer.end == quern::io::WaitedRead::End::Answered && answer.tooLarge && levels) {
        const u64 anyLevel = std::max(largest, largestQuickSave(*levels));
        if (answer.size <= anyLevel)
            answer = quern::io::readWholeUnlessQuit(files, storage, name, largest = anyLevel);
    }
    // Not known: never written over. A quit ends the level's start anyway.
    if (answer.end == quern::io::WaitedRead::End::Quit) {
        *state = QuickSaveFileState::Unreadable;
        return false;
    }
    if (answer.end == quern::io::WaitedRead::End::NoAnswer) {
        const std::string cause = "the storage did not answer for "
            + std::to_string(quern::platform::kQuitWaitLimitMilliseconds) + " ms";
        *state = unreadable(name, cause.c_str());
        return false;
    }
    const quern::io::UserStorageResult& read = answer.result;
    if (read.code == quern::io::UserStorageError::PathNotFound && !answer.bytes)
        return false;
    if (read.code != quern::io::UserStorageError::NoError && !answer.bytes) {
        // The look failed: nothing was read.
        *state = unreadable(name, read.message);
        return false;
    }
    if (answer.tooLarge) {
        const std::string shown = quern::debug::shownText(name);
        QUERN_LOG(2) << "Damaged quick save (" << shown << " is " << answer.size << " bytes, more than the "
                     << largest << " bytes a save of any level can have), discarding save; it is kept aside as "
                     << shown << kQuickSaveDamagedSuffix << " before the next save" << std::endl;
        *state = QuickSaveFileState::Damaged;
        return false;
    }
    if (answer.size == 0)
        return false;
    if (read.code != quern::io::UserStorageError::NoError || read.value != answer.size) {
        quern::debug::softAssert(read.message, "", __FILE__, __LINE__);
        // Shorter than its size said: cut while being read, so damaged; any
        // other failure says nothing about the bytes.
        if (read.code == quern::io::UserStorageError::ReadError) {
            QUERN_LOG(2) << "Damaged quick save (" << quern::debug::shownText(name)
                         << " is shorter than its size said), discarding save" << std::endl;
            *state = QuickSaveFileState::Damaged;
        } else {
            *state = unreadable(name, read.message);
        }
        return false;
    }
    return readQuickSaveChecked(answer.bytes.get(), answer.size, snapshot, allocator, world, levelAssetId, levels, *state);
}

} // namespace harmonize
