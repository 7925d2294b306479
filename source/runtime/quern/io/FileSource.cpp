#include "quern/io/FileSource.h"

#include "quern/io/FileUtility.h"
#include "quern/language/Exception.h"
#include "quern/platform/FileSystem.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/strings/Format.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace quern {

FileSource::~FileSource()
{
    if (m_file)
        io::closeFile(m_file);
}

namespace {

// "File not found", "File is a folder, not a file", ...: the name the
// exception gives the path is "File".
strings::format<176> openFault(platform::FileStatus status)
{
    return strings::format<176>("File %s", io::describeOpenFault(status).c_str());
}

} // namespace

void FileSource::open(const char* path)
{
    u64 size = 0;
    const platform::FileStatus found = platform::getFileSize(path, size);
    if (found != platform::FileStatus::Success)
        QUERN_RAISE(FileNotFoundException, openFault(found).c_str(), path);
    // Opened without waiting: a FIFO in the file's place would hold the
    // open until something writes to it, which may be never.
    int descriptor = -1;
    const platform::FileStatus opened = platform::openRegularFile(path, descriptor);
    FILE* file = opened == platform::FileStatus::Success ? ::fdopen(descriptor, "rb") : nullptr;
    if (!file) {
        // Wrapping the descriptor fails only for want of memory.
        const platform::FileStatus status
            = opened == platform::FileStatus::Success ? platform::fileStatusFromErrno(errno) : opened;
        if (descriptor >= 0)
            ::close(descriptor);
        QUERN_RAISE(FileNotFoundException, openFault(status).c_str(), path);
    }
    if (m_file)
        io::closeFile(m_file);
    m_file = file;
    m_size = size;
    m_path = path;
    position = 0;
    devicePosition = 0;
}

void FileSource::implRead(void* destination, u64 count)
{
    if (count == 0)
        return;
    if (!m_file)
        QUERN_RAISE(FileReadException);
    const platform::QuitWait waiting(m_path.c_str(), "read");
    if (std::fread(destination, 1, count, m_file) != count)
        QUERN_RAISE(FileReadException, m_path.c_str(), position);
}

bool FileSource::readWholeUnless(std::vector<u8>& bytes, bool (*stop)())
{
    if (!m_file)
        QUERN_RAISE(FileReadException);
    // Blocks small enough that a slow disk is asked for no more than a
    // moment's reading after the stop.
    constexpr u64 kBlock = 16 * 1024;
    bytes.resize(m_size);
    const int descriptor = ::fileno(m_file);
    for (u64 done = 0; done < m_size;) {
        if (stop && stop())
            return false;
        const platform::QuitWait waiting(m_path.c_str(), "read");
        const ssize_t got = ::pread(descriptor, bytes.data() + done, std::min(kBlock, m_size - done),
            static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            QUERN_RAISE(FileReadException, m_path.c_str(), done);
        done += static_cast<u64>(got);
    }
    return true;
}

void FileSource::seek(u64 newPosition)
{
    // A failure shows as a short read next.
    if (m_file && newPosition <= static_cast<u64>(INT64_MAX))
        fseeko(m_file, static_cast<off_t>(newPosition), SEEK_SET);
}

} // namespace quern
