#include "quern/assets/FileSystemDepot.h"

#include "quern/io/FilePath.h"
#include "quern/io/FileUtility.h"
#include "quern/language/Exception.h"
#include "quern/platform/ErrorReporting.h"

#include <cstring>
#include <sys/stat.h>

namespace quern::assets {

FileSystemDepot::FileSystemDepot(const char* root) : m_entries(sizeof(Entry), alignof(Entry))
{
    std::strncpy(m_root, root ? root : "", kMaxRootLength);
    // The root is normalised once, the way a path joins it: every asset's
    // path is this prefix followed by its relative path, whose components
    // are plain hex digits that normalising leaves as they are.
    char relative[kRelativePathLength + 1];
    relativePath(0, relative);
    io::FilePath joined(m_root);
    joined.append(relative);
    const u64 length = joined.length();
    if (length < kRelativePathLength || length - kRelativePathLength > kMaxPrefixLength
        || std::strcmp(joined.c_str() + length - kRelativePathLength, relative) != 0)
        QUERN_FATAL("FileSystemDepot: the root does not join into an asset path");
    m_prefixLength = length - kRelativePathLength;
    std::memcpy(m_prefix, joined.c_str(), m_prefixLength);
    m_prefix[m_prefixLength] = 0;
}

FileSystemDepot::~FileSystemDepot()
{
    // Entries left open by their users still own a file.
    for (u64 i = 0; i < m_entries.slotCount(); ++i)
        if (m_entries.generationAt(i) != 0)
            io::closeFile(static_cast<Entry*>(m_entries.entryAt(i))->file);
}

void FileSystemDepot::relativePath(u64 assetId, char* buffer)
{
    static const char kDigits[] = "0123456789abcdef";
    u64 out = 0;
    for (int i = 15; i >= 0; --i) {
        buffer[out++] = kDigits[(assetId >> (i * 4)) & 0xf];
        if (i == 14)
            buffer[out++] = '/';
    }
    buffer[out] = 0;
}

void FileSystemDepot::assetPath(u64 assetId, char* buffer) const
{
    std::memcpy(buffer, m_prefix, m_prefixLength);
    relativePath(assetId, buffer + m_prefixLength);
}

u32 FileSystemDepot::open(u64 assetId)
{
    char path[kMaxPathBytes];
    assetPath(assetId, path);
    // Opened first, then asked about: the size and the kind come from the
    // open file, so the path is looked up once.
    FILE* file = std::fopen(path, "rb");
    if (!file)
        QUERN_RAISE(FileNotFoundException, "File not found", path);
    struct stat status {};
    const bool statted = ::fstat(fileno(file), &status) == 0;
    // A directory where the asset's file should be is no asset either.
    if (!statted || S_ISDIR(status.st_mode)) {
        std::fclose(file);
        QUERN_RAISE(FileNotFoundException, "File not found", path);
    }
    const u64 fileSize = static_cast<u64>(status.st_size);

    debug::MutexLock lock(m_mutex);
    u32 handle = 0;
    Entry* entry = m_entries.allocate<Entry>(handle);
    entry->file = file;
    entry->size = fileSize;
    entry->assetId = assetId;
    return handle;
}

FileSystemDepot::Entry& FileSystemDepot::entry(u32 handle)
{
    Entry* found = m_entries.lookup<Entry>(handle);
    if (!found)
        QUERN_FATAL("Invalid depot handle");
    return *found;
}

void FileSystemDepot::close(u32 handle)
{
    debug::MutexLock lock(m_mutex);
    FILE* file = entry(handle).file;
    m_entries.release(handle);
    io::closeFile(file);
}

u64 FileSystemDepot::read(u32 handle, u64 count, void* destination)
{
    if (count == 0)
        return 0;
    // Only the lookup needs the lock; one handle is read by one thread at a
    // time, so loaders reading different assets do not wait for each other.
    FILE* file;
    {
        debug::MutexLock lock(m_mutex);
        file = entry(handle).file;
    }
    return std::fread(destination, 1, count, file);
}

u64 FileSystemDepot::size(u32 handle)
{
    // The lookup needs the lock: another thread's open may move the table.
    debug::MutexLock lock(m_mutex);
    return entry(handle).size;
}

void FileSystemDepot::seek(u32 handle, u64 position)
{
    FILE* file;
    u64 assetId = 0;
    {
        debug::MutexLock lock(m_mutex);
        file = entry(handle).file;
        assetId = entry(handle).assetId;
    }
    // The path is only for the message of a seek that fails.
    if (position <= static_cast<u64>(INT64_MAX) && fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0)
        return;
    char path[kMaxPathBytes];
    assetPath(assetId, path);
    io::seekFile(file, position, path);
}

} // namespace quern::assets
