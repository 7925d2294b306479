#include "quern/assets/FileSystemDepot.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/debug/ShownText.h"
#include "quern/io/FilePath.h"
#include "quern/io/FileUtility.h"
#include "quern/language/Exception.h"
#include "quern/memory/CrtAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/FileSystem.h"
#include "quern/strings/Format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace quern::assets {

namespace {

// Ends the process naming the asset's file, the asset and what went wrong.
[[noreturn]] void failOpen(const char* what, const char* path, u64 assetId, int errorNumber)
{
    // The folder is wherever the game was started from.
    const std::string shown = debug::shownPath(path);
    if (errorNumber != 0)
        QUERN_FATAL(strings::format<800>("%s ('%s', the file of %s): %s", what, shown.c_str(),
            nameAsset(assetId).c_str(), std::strerror(errorNumber)));
    QUERN_FATAL(strings::format<800>("%s ('%s', the file of %s)", what, shown.c_str(), nameAsset(assetId).c_str()));
}

} // namespace

FileSystemDepot::FileSystemDepot(const char* root)
{
    const char* text = root ? root : "";
    // A longer root cannot be held whole: cut, it would name another folder.
    if (std::strlen(text) > kMaxRootLength)
        QUERN_FATAL(strings::format<400>("Asset folder path too long (%llu bytes, at most %llu): %s",
            static_cast<unsigned long long>(std::strlen(text)), static_cast<unsigned long long>(kMaxRootLength),
            debug::shownPath(text).c_str()));
    std::memcpy(m_root, text, std::strlen(text) + 1);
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
    // Only an absolute root: a relative one follows the working directory.
    if (m_prefix[0] == '/')
        m_rootDirectory = ::open(m_prefix, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

FileSystemDepot::~FileSystemDepot()
{
    // Entries left open by their users still own a file or their bytes.
    m_entries.forEach([](void* open) { closeStream(static_cast<Stream*>(open)); });
    if (m_rootDirectory >= 0)
        ::close(m_rootDirectory);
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

bool FileSystemDepot::locate(u64 assetId, char* buffer, u64 capacity) const
{
    if (capacity == 0)
        return false;
    char path[kMaxPathBytes];
    assetPath(assetId, path);
    std::snprintf(buffer, capacity, "file %s", path);
    return true;
}

u32 FileSystemDepot::open(u64 assetId)
{
    char path[kMaxPathBytes];
    assetPath(assetId, path);
    // Opened first, then read: the size and the kind come from the open
    // file, so the path is looked up once. A root replaced since the
    // depot opened it holds none of the new files: the full path finds them.
    int descriptor = -1;
    if (m_rootDirectory >= 0)
        descriptor = ::openat(m_rootDirectory, path + m_prefixLength, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        const int failure = errno;
        if (failure == ENOENT || failure == ENOTDIR)
            failOpen("File not found", path, assetId, 0);
        failOpen("Error reading from file", path, assetId, failure);
    }
    // A file that fits a whole-file read is read by one call that asks for a
    // byte more than that: a regular file comes back short only at its end,
    // so the call that reads it also finds its size, and no stat is made
    // (four system calls per asset were three). A directory fails the read.
    void* block = memory::CrtAllocator::instance().allocate(sizeof(Stream) + kWholeFileBytes + 1, alignof(Stream));
    if (!block) {
        ::close(descriptor);
        QUERN_OUT_OF_MEMORY();
    }
    Stream* opened = new (block) Stream { nullptr, 0, 0, assetId };
    ssize_t got = -1;
    do
        got = ::pread(descriptor, opened->bytes(), kWholeFileBytes + 1, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int failure = errno;
        memory::CrtAllocator::instance().free(block);
        ::close(descriptor);
        if (failure == EISDIR)
            failOpen("Not a file, a folder", path, assetId, 0);
        // A FIFO or a device reads as "try again" (opened without waiting)
        // or fails to seek; neither holds an asset.
        if (failure == EAGAIN || failure == ESPIPE)
            failOpen("Not a regular file", path, assetId, 0);
        failOpen("Error reading from file", path, assetId, failure);
    }
    if (static_cast<u64>(got) <= kWholeFileBytes) {
        opened->size = static_cast<u64>(got);
        ::close(descriptor);
        return m_entries.add(opened);
    }

    // Larger: streamed from the file as it is asked for.
    memory::CrtAllocator::instance().free(block);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int failure = errno;
        const bool regular = S_ISREG(status.st_mode);
        ::close(descriptor);
        if (!regular)
            failOpen("Not a regular file", path, assetId, 0);
        failOpen("Error reading from file", path, assetId, failure);
    }
    // Streamed reads wait for the disk as reads should.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = ::fdopen(descriptor, "rb");
    if (!file) {
        const int failure = errno;
        ::close(descriptor);
        failOpen("Error reading from file", path, assetId, failure);
    }
    block = memory::CrtAllocator::instance().allocate(sizeof(Stream), alignof(Stream));
    if (!block) {
        std::fclose(file);
        QUERN_OUT_OF_MEMORY();
    }
    opened = new (block) Stream { file, static_cast<u64>(status.st_size), 0, assetId };
    return m_entries.add(opened);
}

FileSystemDepot::Stream& FileSystemDepot::stream(u32 handle)
{
    // One handle is read by one thread at a time, so loaders reading
    // different assets do not wait for each other.
    Stream* found = static_cast<Stream*>(m_entries.find(handle));
    if (!found)
        QUERN_FATAL("Invalid depot handle");
    return *found;
}

void FileSystemDepot::closeStream(Stream* stream)
{
    FILE* file = stream->file;
    memory::CrtAllocator::instance().free(stream);
    if (file)
        io::closeFile(file);
}

void FileSystemDepot::close(u32 handle)
{
    Stream* closing = static_cast<Stream*>(m_entries.remove(handle));
    if (!closing)
        QUERN_FATAL("Invalid depot handle");
    closeStream(closing);
}

u64 FileSystemDepot::read(u32 handle, u64 count, void* destination)
{
    if (count == 0)
        return 0;
    Stream& from = stream(handle);
    if (from.file)
        return std::fread(destination, 1, count, from.file);
    if (from.position >= from.size)
        return 0;
    const u64 available = from.size - from.position;
    const u64 taken = count < available ? count : available;
    std::memcpy(destination, from.bytes() + from.position, taken);
    from.position += taken;
    return taken;
}

u64 FileSystemDepot::size(u32 handle) { return stream(handle).size; }

void FileSystemDepot::seek(u32 handle, u64 position)
{
    Stream& at = stream(handle);
    if (position > static_cast<u64>(INT64_MAX))
        seekFailed(at, position);
    if (!at.file) {
        at.position = position;
        return;
    }
    if (fseeko(at.file, static_cast<off_t>(position), SEEK_SET) != 0)
        seekFailed(at, position);
}

void FileSystemDepot::seekFailed(const Stream& at, u64 position) const
{
    // The path is only for the message of a seek that fails.
    char path[kMaxPathBytes];
    assetPath(at.assetId, path);
    QUERN_FATAL(strings::format<512>(
        "fseek failed in %s at byte %llu", debug::shownPath(path).c_str(), static_cast<unsigned long long>(position)));
}

} // namespace quern::assets
