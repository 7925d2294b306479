/*
 * Reads and writes recorded input runs through a POD token, in binary or text form. Reading takes
 * the main chunk, checks its counts against each other, then tries the optional checksum mark and
 * after it the optional level chunk; writing emits them in the same order. A probe that finds a
 * foreign chunk id puts the source back where it was, so the next probe can try the same bytes.
 * The token's dynamic type decides which form is used, and whatever is not a binary token is
 * handled as text.
 */
#include "quern/input/InputReplay.h"

#include "quern/io/ByteSource.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/PODToken.h"
#include "quern/serialize/PODUtility.h"
#include "quern/strings/Format.h"
#include "quern/strings/PackedName.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quern::input {

namespace {

// Does not return, so the code after a failed check needs no error path of its own.
[[noreturn]] void rejectReplay(const char* reason)
{
    QUERN_FATAL(strings::format<256>("Invalid input replay: %s", reason));
}

u32 readCount(ByteSource& source, serialize::PODToken& token, const char* what)
{
    u32 count = 0;
    token.readPOD(source, &count, 1, &serialize::kU32Descriptor);
    // Every element takes at least a byte in either token form, so a count
    // beyond the bytes left is a broken file, not a reason to allocate.
    const u64 left = source.size() > source.position ? source.size() - source.position : 0;
    // `left` is measured after the count itself has been consumed. With 3 bytes left a count of 5
    // is refused, while a count of 0 passes even at the end of the source.
    if (count > left)
        rejectReplay(strings::format<160>("%u %s in %llu bytes, at byte %llu", count, what,
            static_cast<unsigned long long>(left), static_cast<unsigned long long>(source.position)));
    return count;
}

// Every pair a frame record counts must be in the values, and no value may be
// left over: playback walks both arrays in step.
void checkPairCounts(const InputReplay& replay)
{
    u64 pairs = 0;
    for (u64 i = 0; i < replay.frameCount(); ++i) {
        const InputReplayFrame& frame = replay.frameAt(i);
        // Signs are checked before the sum because a negative count cast to u64 would become a
        // huge number and could wrap the total.
        if (frame.actionPairs < 0 || frame.statePairs < 0 || frame.axisPairs < 0)
            rejectReplay(strings::format<96>("frame record %llu has a negative count", static_cast<unsigned long long>(i)));
        pairs += static_cast<u64>(frame.actionPairs) + static_cast<u64>(frame.statePairs)
            + static_cast<u64>(frame.axisPairs);
    }
    // A pair is an index and a value, two numbers. One record with counts 1, 0 and 2 has 3 pairs
    // and needs 6 values; a replay without records must have none.
    if (pairs * 2 != replay.values.count())
        rejectReplay(strings::format<128>("the frame records count %llu values, the file has %llu",
                                          static_cast<unsigned long long>(pairs * 2),
                                          static_cast<unsigned long long>(replay.values.count())));
}

} // namespace

InputReplay::InputReplay(memory::Allocator* allocator)
    : frames(sizeof(InputReplayFrame), alignof(InputReplayFrame), allocator)
    , values(sizeof(i32), alignof(i32), allocator)
{
}

// Clears the names and flags along with the arrays, so nothing of an earlier replay is left
// behind.
void InputReplay::reset(memory::Allocator* allocator)
{
    origin[0] = '\0';
    level[0] = '\0';
    checksumsRecorded = false;
    checksumMarked = false;
    frames.release();
    values.release();
    // Element size and alignment must match those in the constructor, since frameAt reads the
    // block as InputReplayFrame.
    frames = containers::Array(sizeof(InputReplayFrame), alignof(InputReplayFrame), allocator);
    values = containers::Array(sizeof(i32), alignof(i32), allocator);
}

// Frees the arrays alone; the names and checksum flags keep their values, unlike in reset.
void InputReplay::release()
{
    frames.release();
    values.release();
}

InputReplayFrame& InputReplay::appendFrame(i32 frame)
{
    return frames.append(InputReplayFrame { frame, 0, 0, 0, 0 });
}

// Sets everything but `origin`, which is left as the caller set it.
void InputReplay::read(ByteSource& source, serialize::PODToken& token)
{
    const u32 start = serialize::expectChunk(source, token, kInputReplayChunkId);
    const u32 frameCount = readCount(source, token, "frame records");
    frames.clear();
    frames.expand(frameCount);
    // The text form does not carry the checksum byte: it must read as 0.
    if (frameCount > 0)
        std::memset(frames.data(), 0, frames.usedBytes());
    token.readPOD(source, frames.data(), frameCount, &kInputReplayFrameDescriptor);
    const u32 valueCount = readCount(source, token, "values");
    values.clear();
    values.expand(valueCount);
    token.readPOD(source, values.data(), valueCount, &kInputReplayValueDescriptor);
    token.endReadChunk(source, start);
    // Runs once the chunk is closed and before the optional chunks are tried, so disagreeing
    // counts are fatal before a mark or level is looked for.
    checkPairCounts(*this);
    // Anything after the replay other than the mark and the level was never
    // read, and still is not.
    checksumMarked = dynamic_cast<serialize::BinaryPODToken*>(&token) ? readBinaryMark(source, token)
                                                                        : readTextChecksums(source, token);
    // Replays recorded before the mark existed hold their checksums all the
    // same; one recorded without them holds 0 in every record.
    checksumsRecorded = checksumMarked;
    // Skipped when a mark was found; otherwise the first non-zero checksum ends the search. A
    // replay without a mark whose checksums all happen to be 0 counts as having none.
    for (u64 i = 0; i < frameCount && !checksumsRecorded; ++i)
        checksumsRecorded = frameAt(i).checksum != 0;
    readLevel(source, token);
}

namespace {

// True when a byte other than a blank follows the position; the position is
// left where it was. A text replay may end in a line break.
bool moreThanBlanksFollow(ByteSource& source)
{
    const u64 at = source.position;
    bool found = false;
    char buffer[64];
    // Scans in blocks of up to 64 bytes, so 100 remaining blanks take two reads, of 64 and 36
    // bytes. The first other byte ends the scan.
    while (!found && source.position < source.size()) {
        const u64 count = std::min<u64>(sizeof buffer, source.size() - source.position);
        source.read(buffer, count);
        for (u64 i = 0; i < count && !found; ++i)
            found = buffer[i] != ' ' && buffer[i] != '\t' && buffer[i] != '\n' && buffer[i] != '\r';
    }
    source.position = at;
    return found;
}

} // namespace

void InputReplay::readLevel(ByteSource& source, serialize::PODToken& token)
{
    // Cleared first, so that the early returns below leave an empty name and not that of a replay
    // read before.
    level[0] = '\0';
    const bool binary = dynamic_cast<serialize::BinaryPODToken*>(&token) != nullptr;
    // A binary chunk needs at least the 8 bytes of its id. In text a trailing line break must not
    // be taken for the start of a chunk.
    if (source.size() <= source.position || (binary ? source.size() - source.position < sizeof(u64) : !moreThanBlanksFollow(source)))
        return;
    const u64 at = source.position;
    u64 id = 0;
    const u32 start = token.beginReadChunk(source, &id);
    if (id != (binary ? kInputReplayLevelChunkId : textLevelChunkId())) {
        source.position = at;
        return;
    }
    // The size passed is that of the whole `level` array, 256 bytes.
    token.readString(source, level, sizeof level);
    token.endReadChunk(source, start);
}

bool InputReplay::readBinaryMark(ByteSource& source, serialize::PODToken& token)
{
    if (source.size() <= source.position || source.size() - source.position < sizeof(u64))
        return false;
    const u64 at = source.position;
    u64 id = 0;
    // Opens and closes the chunk at once because the mark has no contents; the id alone is the
    // answer.
    token.endReadChunk(source, token.beginReadChunk(source, &id));
    if (id == kInputReplayChecksumsChunkId)
        return true;
    // The chunk may be the level, which readLevel has to find from its beginning.
    source.position = at;
    return false;
}

bool InputReplay::readTextChecksums(ByteSource& source, serialize::PODToken& token)
{
    const u64 at = source.position;
    if (source.size() <= at)
        return false;
    u64 id = 0;
    const u32 start = token.beginReadChunk(source, &id);
    if (id != textChecksumsChunkId()) {
        source.position = at;
        return false;
    }
    const u32 count = readCount(source, token, "checksums");
    // Checksums are matched to records by position, so with 10 records a list of 9 or 11 is fatal.
    if (count != frameCount())
        rejectReplay(strings::format<128>("%u checksums for %llu frame records", count,
                                          static_cast<unsigned long long>(frameCount())));
    // The token fills a run of adjacent bytes, but in the records the checksums lie 8 bytes apart,
    // so they pass through a temporary list.
    std::vector<u8> checksums(count);
    token.readPOD(source, checksums.data(), count, &serialize::kU8Descriptor);
    token.endReadChunk(source, start);
    for (u32 i = 0; i < count; ++i)
        frameAt(i).checksum = checksums[i];
    return true;
}

// The order of counts and arrays must stay the one read expects. Pair counts are not checked here;
// a replay whose records and values disagree is written as it is and refused when read.
void InputReplay::write(ByteSink& sink, serialize::PODToken& token) const
{
    const u32 start = token.beginWriteChunk(sink, kInputReplayChunkId);
    const u32 frameCount = static_cast<u32>(frames.count());
    const u32 valueCount = static_cast<u32>(values.count());
    token.writePOD(sink, &frameCount, 1, &serialize::kU32Descriptor, "numDeltas");
    token.writePOD(sink, frames.data(), frameCount, &kInputReplayFrameDescriptor, "deltas");
    token.writePOD(sink, &valueCount, 1, &serialize::kU32Descriptor, "numValues");
    token.writePOD(sink, values.data(), valueCount, &kInputReplayValueDescriptor, "values");
    token.endWriteChunk(sink, start);
    const bool binary = dynamic_cast<serialize::BinaryPODToken*>(&token) != nullptr;
    // Depends on checksumsRecorded, not checksumMarked: a replay read without a mark but with
    // non-zero checksums gains the mark when written again.
    if (checksumsRecorded)
        writeChecksumMark(sink, token, binary);
    if (level[0] == '\0')
        return;
    const u32 named = token.beginWriteChunk(sink, binary ? kInputReplayLevelChunkId : textLevelChunkId());
    token.writeString(sink, level, "level");
    token.endWriteChunk(sink, named);
}

void InputReplay::writeChecksumMark(ByteSink& sink, serialize::PODToken& token, bool binary) const
{
    // The binary records hold the checksums: an empty mark says they count.
    // The text records have no field for them, so the mark carries them.
    if (binary) {
        token.endWriteChunk(sink, token.beginWriteChunk(sink, kInputReplayChecksumsChunkId));
        return;
    }
    const u32 frameCount = static_cast<u32>(frames.count());
    // Gathers the checksums in record order, the order in which readTextChecksums hands them back.
    std::vector<u8> checksums(frameCount);
    for (u32 i = 0; i < frameCount; ++i)
        checksums[i] = frameAt(i).checksum;
    const u32 mark = token.beginWriteChunk(sink, textChecksumsChunkId());
    token.writePOD(sink, &frameCount, 1, &serialize::kU32Descriptor, "numChecksums");
    token.writePOD(sink, checksums.data(), frameCount, &serialize::kU8Descriptor, "checksums");
    token.endWriteChunk(sink, mark);
}

// The id is packed from the name on the first call and kept. Writer and reader both use this
// function, so changing the name would leave existing text replays with an unrecognised mark.
u64 InputReplay::textChecksumsChunkId()
{
    static const u64 id = packName("checksums");
    return id;
}

u64 InputReplay::textLevelChunkId()
{
    static const u64 id = packName("level");
    return id;
}

} // namespace quern::input
