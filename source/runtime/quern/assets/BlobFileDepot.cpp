#include "quern/assets/BlobFileDepot.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/debug/ShownText.h"
#include "quern/io/FileUtility.h"
#include "quern/language/Exception.h"
#include "quern/memory/CrtAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/FileSystem.h"
#include "quern/strings/Format.h"
#include "quern/strings/PackedName.h"
#include "quern/LittleEndian.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace quern::assets {
namespace {

// The folder is wherever the game was started from, so its paths are quoted
// as any text from outside.
template <u64 N> std::string shown(const strings::format<N>& path) { return debug::shownPath(path.c_str()); }

[[noreturn]] void failIndex(const char* path, const char* why)
{
    QUERN_FATAL(strings::format<720>("Invalid asset blob index %s: %s", debug::shownPath(path).c_str(), why));
}

BlobIndexEntry parseEntry(const u8* p)
{
    BlobIndexEntry e;
    e.assetId = readLittleEndian64(p);
    e.offset = readLittleEndian64(p + 8);
    e.storedSize = readLittleEndian64(p + 16);
    e.assetSize = readLittleEndian64(p + 24);
    e.blobId = readLittleEndian64(p + 32);
    e.reserved = readLittleEndian64(p + 40);
    e.compressionTag = readLittleEndian32(p + 48);
    e.reserved2 = readLittleEndian32(p + 52);
    return e;
}

// An index the game cannot look at or open, named with the cause.
[[noreturn]] void failIndexOpen(const char* path, platform::FileStatus status)
{
    QUERN_FATAL(strings::format<720>(
        "Invalid asset blob index %s %s", debug::shownPath(path).c_str(), io::describeOpenFault(status).c_str()));
}

// Opens a blob file for the asset that first needs it; fatal, naming both,
// when it cannot.
FILE* openBlobFile(const char* path, u64 assetId)
{
    int descriptor = -1;
    const platform::FileStatus status = platform::openRegularFile(path, descriptor);
    FILE* file = status == platform::FileStatus::Success ? ::fdopen(descriptor, "rb") : nullptr;
    if (file)
        return file;
    // Wrapping the descriptor fails only for want of memory.
    const platform::FileStatus cause
        = status == platform::FileStatus::Success ? platform::fileStatusFromErrno(errno) : status;
    if (descriptor >= 0)
        ::close(descriptor);
    QUERN_FATAL(strings::format<720>("Blob file %s %s, needed by %s", debug::shownPath(path).c_str(),
        io::describeOpenFault(cause).c_str(), nameAsset(assetId).c_str()));
}

} // namespace

BlobFileDepot::BlobFileDepot()
    : m_index(sizeof(BlobIndexEntry), alignof(BlobIndexEntry)),
      m_lookup(sizeof(IdPosition), alignof(IdPosition)), m_slots(sizeof(BlobSlot), alignof(BlobSlot))
{
}

BlobFileDepot::~BlobFileDepot()
{
    // Entries left open by their users still own their read-ahead.
    m_entries.forEach([](void* open) { memory::CrtAllocator::instance().free(open); });
    for (u64 i = 0; i < m_slots.count(); ++i) {
        FILE* file = m_slots.at<BlobSlot>(i).file;
        if (file && std::fclose(file) != 0) {
            std::perror("fclose");
            QUERN_FATAL("fclose failed");
        }
    }
}

void BlobFileDepot::openIndex(const char* directory)
{
    const char* root = directory ? directory : "";
    // A longer folder cannot be held whole: cut, it would name another one.
    if (std::strlen(root) > kMaxDirectoryLength)
        QUERN_FATAL(strings::format<400>("Asset folder path too long (%llu bytes, at most %llu): %s",
            static_cast<unsigned long long>(std::strlen(root)), static_cast<unsigned long long>(kMaxDirectoryLength),
            debug::shownPath(root).c_str()));
    std::memcpy(m_directory, root, std::strlen(root) + 1);
    const auto path = indexPath();

    u64 fileSize = 0;
    const platform::FileStatus found = platform::getFileSize(path, fileSize);
    if (found != platform::FileStatus::Success)
        failIndexOpen(path, found);
    if (fileSize < kIndexHeaderSize)
        failIndex(path, strings::format<96>("%llu bytes, shorter than its %llu-byte header",
            static_cast<unsigned long long>(fileSize), static_cast<unsigned long long>(kIndexHeaderSize)).c_str());
    int descriptor = -1;
    const platform::FileStatus opened = platform::openRegularFile(path, descriptor);
    if (opened != platform::FileStatus::Success)
        failIndexOpen(path, opened);
    u8 header[kIndexHeaderSize];
    const bool headerRead = platform::readAt(descriptor, header, sizeof header, 0) == sizeof header;
    const u32 count = headerRead ? readLittleEndian32(header + 8) : 0;
    const char* fault = nullptr;
    if (!headerRead)
        fault = "its header cannot be read";
    else if (readLittleEndian32(header) != kIndexMagic)
        fault = "wrong magic";
    else if (readLittleEndian32(header + 4) != kIndexVersion)
        fault = "wrong version";
    else if (count == 0)
        fault = "no entries";
    else if (fileSize - kIndexHeaderSize < u64{count} * kIndexEntrySize)
        fault = "cut: fewer bytes than its entry count needs";
    containers::Array bytes(1, 8);
    if (!fault) {
        bytes.expand(u64{count} * kIndexEntrySize);
        if (platform::readAt(descriptor, bytes.data(), bytes.count(), kIndexHeaderSize) != bytes.count())
            fault = "its entries cannot be read";
    }
    ::close(descriptor);
    if (fault)
        failIndex(path, fault);

    m_index.clear();
    m_index.reserve(count);
    for (u64 i = 0; i < count; ++i) {
        const BlobIndexEntry entry = parseEntry(bytes.dataAs<u8>() + i * kIndexEntrySize);
        m_index.push(&entry);
    }
    buildLookup();
}

void BlobFileDepot::buildLookup()
{
    m_lookup.clear();
    m_lookup.reserve(m_index.count());
    for (u64 i = 0; i < m_index.count(); ++i) {
        const IdPosition item{m_index.at<BlobIndexEntry>(i).assetId, i};
        m_lookup.push(&item);
    }
    IdPosition* first = m_lookup.dataAs<IdPosition>();
    // Ties keep index order, so a repeated id finds its first entry.
    std::sort(first, first + m_lookup.count(), [](const IdPosition& a, const IdPosition& b) {
        return a.assetId != b.assetId ? a.assetId < b.assetId : a.position < b.position;
    });
}

const BlobIndexEntry* BlobFileDepot::findEntry(u64 assetId) const
{
    const IdPosition* first = m_lookup.dataAs<IdPosition>();
    const IdPosition* last = first + m_lookup.count();
    const IdPosition* found = std::lower_bound(
        first, last, assetId, [](const IdPosition& item, u64 id) { return item.assetId < id; });
    if (found == last || found->assetId != assetId)
        return nullptr;
    return &m_index.at<BlobIndexEntry>(found->position);
}

void BlobFileDepot::blobFileName(u64 blobId, char* buffer, u64 bufferSize)
{
    char name[18] = "misc";
    if (blobId != 0)
        unpackNameToBuffer(blobId, name, sizeof name);
    std::snprintf(buffer, bufferSize, "%s.blob", name);
}

u64 BlobFileDepot::slotFor(u64 blobId)
{
    for (u64 i = 0; i < m_slots.count(); ++i)
        if (m_slots.at<BlobSlot>(i).blobId == blobId)
            return i;
    const BlobSlot slot{blobId, nullptr, 0, 0};
    m_slots.push(&slot);
    return m_slots.count() - 1;
}

strings::format<BlobFileDepot::kMaxDirectoryLength + 40> BlobFileDepot::pathInFolder(const char* name) const
{
    // A folder given with its separator gets no second one, and no folder at
    // all means the current one, not the root.
    const u64 length = std::strlen(m_directory);
    const bool separated = length == 0 || m_directory[length - 1] == '/' || m_directory[length - 1] == '\\';
    return strings::format<kMaxDirectoryLength + 40>("%s%s%s", m_directory, separated ? "" : "/", name);
}

strings::format<BlobFileDepot::kMaxDirectoryLength + 40> BlobFileDepot::indexPath() const
{
    return pathInFolder("assets.index");
}

void BlobFileDepot::failEntry(const BlobIndexEntry& entry, const char* why) const
{
    QUERN_FATAL(strings::format<1200>("Invalid asset blob index %s: the entry of %s in %s %s",
        shown(indexPath()).c_str(), nameAsset(entry.assetId).c_str(), shown(blobPath(entry.blobId)).c_str(), why));
}

strings::format<BlobFileDepot::kMaxDirectoryLength + 40> BlobFileDepot::blobPath(u64 blobId) const
{
    char name[32];
    blobFileName(blobId, name, sizeof name);
    return pathInFolder(name);
}

bool BlobFileDepot::locate(u64 assetId, char* buffer, u64 capacity) const
{
    const BlobIndexEntry* entry = findEntry(assetId);
    if (!entry || capacity == 0)
        return false;
    std::snprintf(buffer, capacity, "bytes %llu to %llu of %s", static_cast<unsigned long long>(entry->offset),
        static_cast<unsigned long long>(entry->offset + entry->storedSize), shown(blobPath(entry->blobId)).c_str());
    return true;
}

void BlobFileDepot::failMissing(u64 assetId) const
{
    QUERN_FATAL(strings::format<800>("Asset not found: %s is not in %s (%llu entries)", nameAsset(assetId).c_str(),
        shown(indexPath()).c_str(), static_cast<unsigned long long>(m_index.count())));
}

u32 BlobFileDepot::open(u64 assetId)
{
    const BlobIndexEntry* entry = findEntry(assetId);
    if (!entry)
        failMissing(assetId);

    int descriptor = -1;
    u64 slotIndex = 0;
    {
        debug::MutexLock lock(m_mutex);
        slotIndex = slotFor(entry->blobId);
        BlobSlot& slot = m_slots.at<BlobSlot>(slotIndex);
        if (!slot.file) {
            const auto path = blobPath(entry->blobId);
            FILE* file = openBlobFile(path.c_str(), assetId);
            // Every entry of the file is bounded by its length: a length that
            // cannot be had is a read error, not a file of no bytes. The file
            // is closed again, so a later open tries afresh.
            const off_t end = ::lseek(fileno(file), 0, SEEK_END);
            if (end < 0) {
                const int failure = errno;
                std::fclose(file);
                QUERN_FATAL(strings::format<720>("Read error in %s: its length cannot be read (%s), needed by %s",
                    shown(path).c_str(), std::strerror(failure), nameAsset(assetId).c_str()));
            }
            slot.file = file;
            slot.length = static_cast<u64>(end);
        }
        // An entry the file cannot hold would be read from past its end, or
        // sized (and allocated for) from a number the file never backs.
        if (entry->offset > slot.length || entry->storedSize > slot.length - entry->offset)
            failEntry(*entry, strings::format<200>("runs from byte %llu for %llu bytes, past the file's end at byte %llu",
                static_cast<unsigned long long>(entry->offset), static_cast<unsigned long long>(entry->storedSize),
                static_cast<unsigned long long>(slot.length)).c_str());
        descriptor = fileno(slot.file);
        ++slot.openCount;
    }
    // Taken once the blob file is open, so a blob file that fails leaves
    // nothing behind. From the C library's allocator, whose threads do not
    // share one lock: loaders open entries on several threads at once.
    void* block = memory::CrtAllocator::instance().allocate(sizeof(OpenEntry) + kReadAheadBytes, 16);
    if (!block)
        QUERN_OUT_OF_MEMORY();
    OpenEntry* open = new (block) OpenEntry{entry->offset, entry->storedSize, 0, slotIndex,
        static_cast<u64>(entry - m_index.dataAs<BlobIndexEntry>()), descriptor, entry->blobId, 0, 0};
    return m_entries.add(open);
}

BlobFileDepot::OpenEntry& BlobFileDepot::openEntry(u32 handle)
{
    OpenEntry* found = static_cast<OpenEntry*>(m_entries.find(handle));
    if (!found)
        QUERN_FATAL("Invalid depot handle");
    return *found;
}

const BlobIndexEntry& BlobFileDepot::entryOf(u32 handle)
{
    return m_index.at<BlobIndexEntry>(openEntry(handle).indexPosition);
}

void BlobFileDepot::close(u32 handle)
{
    OpenEntry* closing = static_cast<OpenEntry*>(m_entries.remove(handle));
    if (!closing)
        QUERN_FATAL("Invalid depot handle");
    {
        debug::MutexLock lock(m_mutex);
        --m_slots.at<BlobSlot>(closing->slot).openCount;
    }
    memory::CrtAllocator::instance().free(closing);
}

u64 BlobFileDepot::read(u32 handle, u64 count, void* destination)
{
    // No lock: each entry reads at its own offsets in the blob file (no
    // shared file position), so loaders reading different entries of one
    // blob neither wait for each other nor make each other seek and read
    // the same bytes again. One handle is read by one thread at a time.
    OpenEntry& entry = openEntry(handle);
    const int descriptor = entry.descriptor;
    const u64 blobId = entry.blobId;
    // At or past the end (a seek may put the position there) nothing is left.
    if (entry.position >= entry.storedSize || count == 0)
        return 0;
    const u64 wanted = std::min(count, entry.storedSize - entry.position);
    if (entry.offset + entry.position < entry.offset)
        QUERN_FATAL(strings::format<400>("fseek failed in %s: offset past 2^64", shown(blobPath(blobId)).c_str()));

    u8* out = static_cast<u8*>(destination);
    u64 done = 0;
    while (done < wanted) {
        const u64 at = entry.position + done;
        if (at >= entry.readAheadStart && at < entry.readAheadStart + entry.readAheadLength) {
            const u64 inBuffer = entry.readAheadStart + entry.readAheadLength - at;
            const u64 n = std::min(inBuffer, wanted - done);
            std::memcpy(out + done, entry.readAhead() + (at - entry.readAheadStart), n);
            done += n;
            continue;
        }
        const u64 rest = wanted - done;
        // A long read goes straight to its destination; a short one fills
        // the read-ahead with what follows too.
        const bool direct = rest >= kReadAheadBytes;
        const u64 ask = direct ? rest : std::min(kReadAheadBytes, entry.storedSize - at);
        u8* into = direct ? out + done : entry.readAhead();
        const u64 got = platform::readAt(descriptor, into, ask, entry.offset + at);
        if (got < ask && (direct || got < rest)) {
            // Within the entry the index promised the bytes: the blob file is
            // cut or cannot be read.
            const int failure = errno;
            const BlobIndexEntry& indexed = m_index.at<BlobIndexEntry>(entry.indexPosition);
            const auto span = strings::format<96>("bytes %llu to %llu",
                static_cast<unsigned long long>(indexed.offset),
                static_cast<unsigned long long>(indexed.offset + indexed.storedSize));
            struct stat status { };
            const u64 wantedEnd = entry.offset + at + std::min(ask, rest);
            if (::fstat(descriptor, &status) == 0 && static_cast<u64>(status.st_size) < wantedEnd)
                QUERN_FATAL(strings::format<720>("Read error: %s ends at byte %llu, inside the bytes of %s (%s)",
                    shown(blobPath(blobId)).c_str(), static_cast<unsigned long long>(status.st_size),
                    nameAsset(indexed.assetId).c_str(), span.c_str()));
            QUERN_FATAL(strings::format<720>("Read error in %s at byte %llu (%s), inside the bytes of %s (%s)",
                shown(blobPath(blobId)).c_str(), static_cast<unsigned long long>(entry.offset + at + got),
                std::strerror(failure), nameAsset(indexed.assetId).c_str(), span.c_str()));
        }
        if (direct) {
            done += got;
        } else {
            entry.readAheadStart = at;
            entry.readAheadLength = got;
        }
    }

    entry.position += wanted;
    return wanted;
}

u64 BlobFileDepot::size(u32 handle)
{
    return openEntry(handle).storedSize;
}

void BlobFileDepot::seek(u32 handle, u64 position)
{
    openEntry(handle).position = position;
}

u64 BlobFileDepot::blobFileCount()
{
    debug::MutexLock lock(m_mutex);
    u64 count = 0;
    for (u64 i = 0; i < m_slots.count(); ++i)
        count += m_slots.at<BlobSlot>(i).file != nullptr;
    return count;
}

i32 BlobFileDepot::openEntryCount(u64 blobId)
{
    debug::MutexLock lock(m_mutex);
    for (u64 i = 0; i < m_slots.count(); ++i)
        if (m_slots.at<BlobSlot>(i).blobId == blobId)
            return m_slots.at<BlobSlot>(i).openCount;
    return 0;
}

} // namespace quern::assets
