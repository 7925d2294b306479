/*
 * Hands out blocks of two parallel point arrays to numbered lines and moves a line when it
 * outgrows its block. A record holds one index and size that serve both arrays, so growth, moves
 * and restores are done to both in step. init must come before sizing; setPointCount then tries
 * the line's own block, the array end, the free list and last a new block at the end. A snapshot
 * keeps only points A, and restoring one fills both arrays from it.
 */
#include "quern/visuals/PolylineStore.h"

#include "quern/memory/Allocator.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"

#include <cstring>
#include <initializer_list>

namespace quern::visuals {

namespace {

constexpr u64 kReservedPoints = 8192;

void copyPoints(containers::Array& points, u64 from, u64 to, u64 count)
{
    if (count)
        std::memmove(points.at(to), points.at(from), count * sizeof(PolylinePoint));
}

} // namespace

PolylineStore::~PolylineStore() { release(); }

void PolylineStore::init(u64 lineCount, memory::Allocator* allocator)
{
    // Must run before m_allocator is replaced, because the old records go back to the allocator
    // they came from.
    release();
    m_allocator = allocator ? allocator : memory::getDefaultAllocator();
    m_lineCount = lineCount;
    if (lineCount) {
        m_records = static_cast<PolylineRecord*>(
            m_allocator->allocate(lineCount * sizeof(PolylineRecord), alignof(PolylineRecord)));
        // A zeroed record owns no block: its capacity of 0 sends the first setPointCount above 0
        // to look for one.
        std::memset(m_records, 0, lineCount * sizeof(PolylineRecord));
    }
    m_freeBlocks = containers::Array(sizeof(PolylineRecord), alignof(PolylineRecord), m_allocator);
    m_pointsA = containers::Array(sizeof(PolylinePoint), alignof(PolylinePoint), m_allocator);
    m_pointsB = containers::Array(sizeof(PolylinePoint), alignof(PolylinePoint), m_allocator);
    m_pointsA.reserve(kReservedPoints);
    m_pointsB.reserve(kReservedPoints);
}

void PolylineStore::release()
{
    if (m_records)
        m_allocator->free(m_records);
    m_records = nullptr;
    m_lineCount = 0;
    m_freeBlocks.release();
    m_pointsA.release();
    m_pointsB.release();
}

void PolylineStore::growArrays(u64 length)
{
    if (length > kMaxPoints)
        QUERN_FATAL("Polyline store full: its 16-bit indices reach 65535 points");
    const u64 old = m_pointsA.count();
    // The arrays keep equal counts, which lets one `old` serve both and copyPointsAToB copy
    // without comparing sizes.
    for (containers::Array* points : { &m_pointsA, &m_pointsB }) {
        points->expand(length);
        std::memset(points->at(old), 0, (length - old) * sizeof(PolylinePoint));
    }
}

void PolylineStore::setPointCount(u64 line, u64 k)
{
    PolylineRecord& r = m_records[line];
    if (k == r.count)
        return;
    r.active = 1;
    // Shrinking keeps the block's capacity, so growing back within it moves nothing and finds the
    // old point values still there.
    if (k <= r.capacity) {
        r.count = static_cast<u16>(k);
        return;
    }
    const u64 length = m_pointsA.count();
    // A block that ends the arrays grows in place: first 10, capacity 4 and length 14 with k = 6
    // extend the arrays to 16. A line without a block also lands here while the arrays are empty.
    if (static_cast<u64>(r.first) + r.capacity == length) {
        growArrays(static_cast<u64>(r.first) + k);
        r.count = r.capacity = static_cast<u16>(k);
        return;
    }
    // The smallest free block that fits; the first of equals.
    PolylineRecord* best = nullptr;
    // Free capacities 8, 5, 5 with k = 4 pick the first 5. The block is taken whole, so the line's
    // capacity becomes 5 and not 4.
    for (u64 i = 0; i < m_freeBlocks.count(); ++i) {
        PolylineRecord& block = m_freeBlocks.at<PolylineRecord>(i);
        if (block.capacity >= k && (!best || block.capacity < best->capacity))
            best = &block;
    }
    if (best) {
        copyPoints(m_pointsA, r.first, best->first, r.count);
        copyPoints(m_pointsB, r.first, best->first, r.count);
        // The line and the free entry swap blocks; the copy keeps the old position while r is
        // overwritten.
        const PolylineRecord old = r;
        r.first = best->first;
        r.capacity = best->capacity;
        r.count = static_cast<u16>(k);
        *best = { old.first, 0, old.capacity, 0 };
        return;
    }
    if (r.capacity > 0)
        m_freeBlocks.append(PolylineRecord { r.first, 0, r.capacity, 0 });
    // Grow first: the copies look points up by index, so they find them even if the arrays have
    // moved. The old block is already listed as free, but nothing reuses it before the copies are
    // done. Passing the limit check also means that length and k fit in 16 bits.
    growArrays(length + k);
    copyPoints(m_pointsA, r.first, length, r.count);
    copyPoints(m_pointsB, r.first, length, r.count);
    r.first = static_cast<u16>(length);
    r.count = r.capacity = static_cast<u16>(k);
}

void PolylineStore::releaseLine(u64 line)
{
    PolylineRecord& r = m_records[line];
    if (r.capacity > 0)
        m_freeBlocks.append(PolylineRecord { r.first, 0, r.capacity, 0 });
    r = {};
}

void PolylineStore::copyPointsAToB()
{
    if (!m_pointsA.isEmpty())
        std::memcpy(m_pointsB.data(), m_pointsA.data(), m_pointsA.usedBytes());
}

void PolylineStore::saveSnapshot(PolylineSnapshot& snapshot) const
{
    snapshot.entries.clear();
    snapshot.points.clear();
    for (u64 line = 0; line < m_lineCount; ++line)
        if (m_records[line].count)
            snapshot.entries.append(
                PolylineSnapshot::Entry { static_cast<u16>(line), m_records[line].first, m_records[line].count });
    // Closes the gaps between blocks: lines with 3 and 2 points get packed positions 0 and 3,
    // whatever their positions in the store. Until its turn here, entry.first still holds the
    // store's index, so it is read for the copy before it is replaced.
    u64 packed = 0;
    for (u64 i = 0; i < snapshot.entries.count(); ++i) {
        PolylineSnapshot::Entry& entry = snapshot.entries.at<PolylineSnapshot::Entry>(i);
        void* to = snapshot.points.expand(packed + entry.count);
        std::memcpy(to, m_pointsA.at(entry.first), entry.count * sizeof(PolylinePoint));
        entry.first = static_cast<u16>(packed);
        packed += entry.count;
    }
}

void PolylineStore::restoreSnapshot(const PolylineSnapshot& snapshot)
{
    const u64 n = snapshot.points.count();
    if (n > kMaxPoints)
        QUERN_FATAL("Polyline store full: its 16-bit indices reach 65535 points");
    m_pointsA.clear();
    m_pointsB.clear();
    if (n) {
        std::memcpy(m_pointsA.expand(n), snapshot.points.data(), n * sizeof(PolylinePoint));
        std::memcpy(m_pointsB.expand(n), snapshot.points.data(), n * sizeof(PolylinePoint));
    }
    // The old free blocks describe positions in the arrays just replaced; keeping them would hand
    // out points that now belong to lines.
    m_freeBlocks.clear();
    if (m_lineCount)
        std::memset(m_records, 0, m_lineCount * sizeof(PolylineRecord));
    for (u64 i = 0; i < snapshot.entries.count(); ++i) {
        const auto& entry = snapshot.entries.at<PolylineSnapshot::Entry>(i);
        // Entries for lines this store lacks are skipped. Capacity equals count, so a restored
        // line has no spare room.
        if (entry.line < m_lineCount)
            m_records[entry.line] = { entry.first, entry.count, entry.count, 1 };
    }
}

} // namespace quern::visuals
