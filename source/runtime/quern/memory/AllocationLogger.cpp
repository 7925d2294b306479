/*
 * Wraps another allocator and records what passes through it, either to a file or to the debug
 * log. With a file name set, allocations and frees run under the mutex and append text or binary
 * records; without one they go to the log, and a per-thread flag stops the logging from reporting
 * its own allocations. Both counters are updated on each allocation path, and empty hooks next to
 * the wrapped calls leave room for extra bookkeeping. Resizes are forwarded without a log entry.
 */
#include "quern/memory/AllocationLogger.h"

#include "quern/debug/Log.h"
#include "quern/debug/ShownText.h"
#include "quern/debug/StackTrace.h"
#include "quern/platform/ErrorReporting.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace quern::memory {
namespace {

// Logging may itself allocate through this logger; those nested requests pass
// straight through instead of recursing without end.
thread_local bool t_writingLog = false;

// The destructor clears the flag rather than restoring it, so create one only where t_writingLog
// is false, as both users check first.
class WritingLog {
public:
    WritingLog() { t_writingLog = true; }
    ~WritingLog() { t_writingLog = false; }
};

} // namespace

// The name is kept as a pointer and opened again for each record, so it must outlive the logger.
// Null selects the debug log.
AllocationLogger::AllocationLogger(Allocator* wrapped, const char* fileName, i32 mode, bool stackTraces)
    : m_wrapped(wrapped)
    , m_fileName(fileName)
    , m_mode(mode)
    , m_stackTraces(stackTraces)
{
}

void* AllocationLogger::allocate(u64 size, u64 alignment)
{
    if (m_fileName) {
        debug::MutexLock lock(m_mutex);
        // The first allocation truncates the file; everything after it appends.
        const bool first = m_totalAllocations == 0;
        if (m_mode == kTextMode) {
            writeText(first, "Allocating %llu bytes, %llu bytes alignment", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(alignment));
        } else {
            // Tag 0, 8 bytes of size and 4 of alignment, packed with memcpy so that no padding
            // gets in. The 8-byte address follows as a separate write, and the lock held
            // throughout keeps the two halves together.
            unsigned char record[13];
            const u8 tag = 0;
            const u32 alignment32 = static_cast<u32>(alignment);
            std::memcpy(record, &tag, 1);
            std::memcpy(record + 1, &size, 8);
            std::memcpy(record + 9, &alignment32, 4);
            writeRecord(record, sizeof record, first);
        }
        void* result = wrappedAllocate(size, alignment);
        onAllocated(size, alignment, result);
        ++m_liveAllocations;
        ++m_totalAllocations;
        if (m_mode == kTextMode) {
            writeText(false, ": %p (#%llu)\n", result, static_cast<unsigned long long>(m_liveAllocations.load()));
        } else {
            const u64 address = reinterpret_cast<u64>(result);
            writeRecord(&address, sizeof address, false);
        }
        return result;
    }

    if (t_writingLog) {
        void* result = wrappedAllocate(size, alignment);
        onAllocated(size, alignment, result);
        ++m_liveAllocations;
        ++m_totalAllocations;
        return result;
    }
    WritingLog writing;
    if (m_totalAllocations == 0)
        QUERN_LOG(3) << "First allocation" << std::endl;
    QUERN_LOG(3) << "Allocating " << size << " bytes, " << alignment << " bytes alignment" << std::endl;
    if (m_stackTraces)
        debug::printStackTrace();
    void* result = wrappedAllocate(size, alignment);
    onAllocated(size, alignment, result);
    ++m_liveAllocations;
    ++m_totalAllocations;
    QUERN_LOG(3) << "Allocated pointer: " << result << std::endl;
    return result;
}

void AllocationLogger::free(void* pointer)
{
    if (m_fileName) {
        debug::MutexLock lock(m_mutex);
        if (pointer)
            --m_liveAllocations;
        if (m_mode == kTextMode) {
            writeText(false, "Deallocating %p (#%llu)\n", pointer, static_cast<unsigned long long>(m_liveAllocations.load()));
        } else {
            // Tag 1 and the 8-byte address; a reader tells the record kinds apart by the first
            // byte.
            unsigned char record[9];
            const u8 tag = 1;
            const u64 address = reinterpret_cast<u64>(pointer);
            std::memcpy(record, &tag, 1);
            std::memcpy(record + 1, &address, 8);
            writeRecord(record, sizeof record, false);
        }
        // The entry is written and the hook run before the block goes back, while its address
        // can't yet be handed out again.
        onFreeing(pointer);
        wrappedFree(pointer);
        return;
    }
    // The decremented value is taken here, so when several threads free at once only the one
    // reaching zero reports it.
    const u64 live = pointer ? --m_liveAllocations : m_liveAllocations.load();
    if (t_writingLog) {
        onFreeing(pointer);
        wrappedFree(pointer);
        return;
    }
    WritingLog writing;
    QUERN_LOG(3) << "Deallocating " << pointer << std::endl;
    if (m_stackTraces)
        debug::printStackTrace();
    onFreeing(pointer);
    wrappedFree(pointer);
    if (pointer && live == 0)
        QUERN_LOG(3) << "All memory was freed" << std::endl;
}

void* AllocationLogger::tryResize(void* pointer, u64 newSize)
{
    // The counters stay as they are, since a resize does not change the number of blocks; a null
    // result skips the hook.
    void* result = wrappedTryResize(pointer, newSize);
    if (result)
        onResized(result, newSize);
    return result;
}

void AllocationLogger::onAllocated(u64, u64, void*) {}
void AllocationLogger::onFreeing(void*) {}
void AllocationLogger::onResized(void*, u64) {}

void* AllocationLogger::wrappedAllocate(u64 size, u64 alignment) { return m_wrapped->allocate(size, alignment); }
void AllocationLogger::wrappedFree(void* pointer) { m_wrapped->free(pointer); }
void* AllocationLogger::wrappedTryResize(void* pointer, u64 newSize) { return m_wrapped->tryResize(pointer, newSize); }

void AllocationLogger::writeRecord(const void* data, u64 length, bool truncate)
{
    // Opening and closing for each record means earlier entries have already left the stdio buffer
    // if the program dies later.
    std::FILE* file = std::fopen(m_fileName, truncate ? "wb" : "ab");
    if (!file) {
        // Allocation goes on; the log is a diagnostic. Say once that it is incomplete.
        if (!m_openFailureReported) {
            m_openFailureReported = true;
            // Saved before the stdio calls below can change errno.
            const int error = errno;
            // Quoted byte by byte: an allocation made here would come back
            // through this logger.
            std::fputs("Can't open allocation log ", stderr);
            debug::writeShown(m_fileName, std::strlen(m_fileName),
                [](const char* text, u64 length) { std::fwrite(text, 1, length, stderr); });
            std::fprintf(stderr, ": %s\n", std::strerror(error));
        }
        return;
    }
    std::fwrite(data, 1, length, file);
    // Buffered bytes are written out at close, so a full disk may show up only here.
    if (std::fclose(file) != 0) {
        std::perror("fclose");
        QUERN_FATAL("fclose failed");
    }
}

void AllocationLogger::writeText(bool truncate, const char* format, ...)
{
    char line[128];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length it wanted, so a longer line is cut to the 127 characters that
    // fit; an error or an empty result writes nothing.
    if (length > 0)
        writeRecord(line, static_cast<u64>(length) < sizeof line ? static_cast<u64>(length) : sizeof line - 1, truncate);
}

} // namespace quern::memory
