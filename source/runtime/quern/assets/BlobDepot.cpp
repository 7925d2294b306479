#include "quern/assets/BlobDepot.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/io/LzhamDecompressor.h"
#include "quern/memory/CrtAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Format.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace quern::assets {

namespace {

// The four characters of a compression tag in memory order, those that are
// not printable as '?', for messages.
strings::format<8> tagText(u32 tag)
{
    char text[5];
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(tag >> (8 * i) & 0xff);
        text[i] = c >= 0x20 && c < 0x7f ? c : '?';
    }
    text[4] = '\0';
    return strings::format<8>("%s", text);
}

// Expanded sizes come from the index. The general heap ends the process when
// the system refuses it a block, so these blocks are asked of the C
// library's heap, which says no instead, and the entry then fails naming
// itself.
containers::Array entryBytes() { return containers::Array(1, 16, &memory::CrtAllocator::instance()); }

} // namespace

BlobDepot::BlobDepot() = default;

BlobDepot::~BlobDepot()
{
    m_records.forEach([](void* open) { destroy(static_cast<Record*>(open)); });
}

void BlobDepot::destroy(Record* record)
{
    record->~Record();
    memory::CrtAllocator::instance().free(record);
}

void BlobDepot::openIndex(const char* directory) { m_files.openIndex(directory); }

u32 BlobDepot::open(u64 assetId)
{
    const BlobIndexEntry* entry = m_files.findEntry(assetId);
    if (!entry)
        m_files.failMissing(assetId);

    io::Decompressor* decompressor = nullptr;
    if (m_decompressor && entry->compressionTag == m_decompressor->formatTag())
        decompressor = m_decompressor;
    else if (entry->compressionTag == io::LzhamDecompressor::kFormatTag)
        // Served raw, compressed bytes would pass for the asset.
        QUERN_FATAL(strings::format<160>("Asset %016llx is LZHAM-compressed but the depot has no LZHAM decompressor",
            static_cast<unsigned long long>(assetId)));
    else if (entry->compressionTag != 0)
        // Served raw, bytes of a codec the depot lacks would pass for the asset.
        m_files.failEntry(*entry, strings::format<160>("is compressed with tag 0x%08x (\"%s\"), for which the "
                                                       "depot has no decompressor",
            entry->compressionTag, tagText(entry->compressionTag).c_str()).c_str());

    // A stored entry is served as it is: an index that gives it another size
    // than its stored one is damaged, and a reader bounded by one size would
    // be served the other.
    if (entry->compressionTag == 0 && entry->assetSize != entry->storedSize)
        m_files.failEntry(*entry, strings::format<160>("is stored uncompressed in %llu bytes but %llu bytes long",
            static_cast<unsigned long long>(entry->storedSize), static_cast<unsigned long long>(entry->assetSize)).c_str());
    // The whole asset is allocated at its first read: a size its stored bytes
    // cannot expand to is damage, refused before anything is allocated.
    if (decompressor && entry->assetSize > decompressor->expandedSizeBound(entry->storedSize))
        m_files.failEntry(*entry, strings::format<200>("claims %llu bytes from %llu stored bytes, more than the "
                                                       "codec can expand them to (%llu)",
            static_cast<unsigned long long>(entry->assetSize), static_cast<unsigned long long>(entry->storedSize),
            static_cast<unsigned long long>(decompressor->expandedSizeBound(entry->storedSize))).c_str());
    // The blob file first: one that cannot be opened leaves nothing behind.
    const u32 inner = m_files.open(assetId);
    // From the C library's allocator, whose threads do not share one lock.
    void* block = memory::CrtAllocator::instance().allocate(sizeof(Record), alignof(Record));
    if (!block)
        QUERN_OUT_OF_MEMORY();
    return m_records.add(new (block)
            Record { entryBytes(), false, decompressor, inner, entry->storedSize, entry->assetSize, 0, assetId });
}

BlobDepot::Record& BlobDepot::record(u32 handle)
{
    Record* found = static_cast<Record*>(m_records.find(handle));
    if (!found)
        QUERN_FATAL("Invalid depot handle");
    return *found;
}

void BlobDepot::expand(Record& r)
{
    // Both blocks are had, or the entry fails, before anything is read.
    const BlobIndexEntry& entry = m_files.entryOf(r.inner);
    containers::Array output = entryBytes();
    if (!output.tryReserve(r.assetSize))
        m_files.failEntry(entry, strings::format<160>("expands to %llu bytes, more memory than the process can get",
            static_cast<unsigned long long>(r.assetSize)).c_str());
    containers::Array stored = entryBytes();
    if (!stored.tryReserve(r.storedSize))
        m_files.failEntry(entry, strings::format<160>("is stored in %llu bytes, more memory than the process can get",
            static_cast<unsigned long long>(r.storedSize)).c_str());
    stored.expand(r.storedSize);
    const u64 got = m_files.read(r.inner, r.storedSize, stored.data());
    if (got != r.storedSize)
        QUERN_FATAL(strings::format<160>("Short read of compressed asset %016llx: %llu of %llu bytes",
            static_cast<unsigned long long>(r.assetId), static_cast<unsigned long long>(got),
            static_cast<unsigned long long>(r.storedSize)));

    // Straight into the block the entry keeps: no second copy of the asset.
    output.expand(r.assetSize);
    io::DecompressReport report;
    r.decompressor->decompressWithReport(output, stored.data(), r.storedSize, report);
    if (!report.succeeded)
        QUERN_FATAL(strings::format<160>("Failed to decompress asset %016llx: codec status %d",
            static_cast<unsigned long long>(r.assetId), report.codecStatus));
    if (report.outputSize != r.assetSize)
        QUERN_FATAL(strings::format<192>("Decompressed asset %016llx has %llu bytes instead of %llu",
            static_cast<unsigned long long>(r.assetId), static_cast<unsigned long long>(report.outputSize),
            static_cast<unsigned long long>(r.assetSize)));
    // Kept only once the expanded bytes are good: a fatal error above, which
    // a host may catch and go on from, leaves nothing allocated behind.
    r.expanded = std::move(output);
    r.isExpanded = true;
}

u64 BlobDepot::read(u32 handle, u64 count, void* destination)
{
    // No lock: one handle is read by one thread at a time, and a record
    // stays where it is until its handle is closed.
    Record& r = record(handle);
    // Stored entries are read piecewise.
    if (!r.decompressor)
        return m_files.read(r.inner, count, destination);

    if (!r.isExpanded)
        expand(r);
    const u64 n = r.position >= r.assetSize ? 0 : std::min(count, r.assetSize - r.position);
    if (n != 0)
        std::memcpy(destination, r.expanded.dataAs<u8>() + r.position, n);
    r.position += n;
    return n;
}

u64 BlobDepot::size(u32 handle)
{
    // An entry served as stored is as long as its stored bytes.
    const Record& r = record(handle);
    return r.decompressor ? r.assetSize : r.storedSize;
}

void BlobDepot::seek(u32 handle, u64 position)
{
    Record& r = record(handle);
    if (r.decompressor)
        r.position = position;
    else
        m_files.seek(r.inner, position);
}

void BlobDepot::close(u32 handle)
{
    Record* r = static_cast<Record*>(m_records.remove(handle));
    if (!r)
        QUERN_FATAL("Invalid depot handle");
    m_files.close(r->inner);
    destroy(r);
}

u64 BlobDepot::openCount() { return m_records.liveCount(); }

} // namespace quern::assets
