#include "quern/assets/BlobDepot.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/io/LzhamDecompressor.h"
#include "quern/memory/CrtAllocator.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Format.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quern::assets {

BlobDepot::BlobDepot() = default;

BlobDepot::~BlobDepot()
{
    m_records.forEach([this](void* open) {
        Record* r = static_cast<Record*>(open);
        if (r->buffer)
            m_allocator->free(r->buffer);
        memory::CrtAllocator::instance().free(r);
    });
}

void BlobDepot::openIndex(const char* directory) { m_files.openIndex(directory); }

u32 BlobDepot::open(u64 assetId)
{
    {
        debug::MutexLock lock(m_mutex);
        if (!m_allocator)
            m_allocator = memory::getDefaultAllocator();
    }
    const BlobIndexEntry* entry = m_files.findEntry(assetId);
    if (!entry)
        QUERN_FATAL(strings::format<400>("Asset not found: %s", describeAsset(assetId).c_str()));

    io::Decompressor* decompressor = nullptr;
    if (m_decompressor && entry->compressionTag == m_decompressor->formatTag())
        decompressor = m_decompressor;
    else if (entry->compressionTag == io::LzhamDecompressor::kFormatTag)
        // Served raw, compressed bytes would pass for the asset.
        QUERN_FATAL(strings::format<160>("Asset %016llx is LZHAM-compressed but the depot has no LZHAM decompressor",
            static_cast<unsigned long long>(assetId)));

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
    return m_records.add(
        new (block) Record { nullptr, decompressor, inner, entry->storedSize, entry->assetSize, 0, assetId });
}

BlobDepot::Record& BlobDepot::record(u32 handle)
{
    Record* found = static_cast<Record*>(m_records.find(handle));
    if (!found)
        QUERN_FATAL("Invalid depot handle");
    return *found;
}

u8* BlobDepot::expand(const Record& r)
{
    containers::Array stored(r.storedSize, 1, 16, m_allocator);
    const u64 got = m_files.read(r.inner, r.storedSize, stored.data());
    if (got != r.storedSize)
        QUERN_FATAL(strings::format<160>("Short read of compressed asset %016llx: %llu of %llu bytes",
            static_cast<unsigned long long>(r.assetId), static_cast<unsigned long long>(got),
            static_cast<unsigned long long>(r.storedSize)));

    containers::Array output(r.assetSize, 1, 16, m_allocator);
    io::DecompressReport report;
    r.decompressor->decompressWithReport(output, stored.data(), r.storedSize, report);
    if (!report.succeeded)
        QUERN_FATAL(strings::format<160>("Failed to decompress asset %016llx: codec status %d",
            static_cast<unsigned long long>(r.assetId), report.codecStatus));
    if (report.outputSize != r.assetSize)
        QUERN_FATAL(strings::format<192>("Decompressed asset %016llx has %llu bytes instead of %llu",
            static_cast<unsigned long long>(r.assetId), static_cast<unsigned long long>(report.outputSize),
            static_cast<unsigned long long>(r.assetSize)));
    // Taken only once the expanded bytes are good: a fatal error above, which
    // a host may catch and go on from, leaves nothing allocated behind.
    u8* buffer = static_cast<u8*>(m_allocator->allocate(std::max<u64>(r.assetSize, 1), 16));
    if (!buffer)
        QUERN_OUT_OF_MEMORY();
    if (r.assetSize != 0)
        std::memcpy(buffer, output.data(), r.assetSize);
    return buffer;
}

u64 BlobDepot::read(u32 handle, u64 count, void* destination)
{
    // No lock: one handle is read by one thread at a time, and a record
    // stays where it is until its handle is closed.
    Record& r = record(handle);
    // Stored entries are read piecewise.
    if (!r.decompressor)
        return m_files.read(r.inner, count, destination);

    if (!r.buffer)
        r.buffer = expand(r);
    const u64 n = r.position >= r.assetSize ? 0 : std::min(count, r.assetSize - r.position);
    if (n != 0)
        std::memcpy(destination, r.buffer + r.position, n);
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
    if (r->buffer)
        m_allocator->free(r->buffer);
    memory::CrtAllocator::instance().free(r);
}

u64 BlobDepot::openCount() { return m_records.liveCount(); }

} // namespace quern::assets
