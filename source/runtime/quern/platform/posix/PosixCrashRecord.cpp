// The crash record on Linux: the modules from the kernel's listing of the
// process's mappings, read with open and read alone, and their headers
// copied by the kernel, which says when it cannot instead of faulting.

#include "quern/platform/CrashRecord.h"

#include "quern/debug/ShownText.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/CrashText.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace quern::platform {
namespace {

// A frame's line, or a module's: either may hold a path as long as the
// system allows.
using PathText = CrashTextBuffer<kModulePathSize + 512>;

std::atomic<u64> g_pageSize { 0 };

bool writeAll(int descriptor, const char* text, u64 length)
{
    while (length > 0) {
        const ssize_t written = ::write(descriptor, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text += written;
        length -= static_cast<u64>(written);
    }
    return true;
}

// A module: a file mapped from its start with code in it, whose ELF header
// says where it was loaded.
bool readModule(const MappedFile& file, ModuleImage& image)
{
    return file.executable && file.offset == 0 && file.path[0] == '/'
        && readModuleImage(file.start, pageSize(), &readOwnMemory, nullptr, image);
}

struct Listing {
    CrashRecord* record;
    MappingReader::RangeSink ranges;
    void* context;
};

bool addModule(const MappedFile& file, void* context)
{
    ModuleImage image;
    if (readModule(file, image))
        static_cast<Listing*>(context)->record->modules.add(file, image);
    return true;
}

void passRange(const MappingRange& range, void* context)
{
    const Listing& listing = *static_cast<Listing*>(context);
    if (listing.ranges)
        listing.ranges(range, listing.context);
}

} // namespace

bool readOwnMemory(u64 address, void* out, u64 size, void*)
{
    iovec local { out, size };
    iovec remote { reinterpret_cast<void*>(address), size };
    const ssize_t copied = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    if (copied >= 0 || (errno != ENOSYS && errno != EPERM))
        return copied == static_cast<ssize_t>(size);
    // A sandbox's filter may refuse that call; the memory file does the same.
    if (address > static_cast<u64>(INT64_MAX))
        return false;
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0)
        return false;
    const ssize_t read = ::pread(memory, out, size, static_cast<off_t>(address));
    ::close(memory);
    return read == static_cast<ssize_t>(size);
}

u64 pageSize()
{
    u64 size = g_pageSize.load(std::memory_order_relaxed);
    if (size == 0) {
        size = static_cast<u64>(sysconf(_SC_PAGESIZE));
        g_pageSize.store(size, std::memory_order_relaxed);
    }
    return size;
}

// The kernel's listing, not the loader's list: that would need the loader's
// lock, which the crashed thread may hold (a crash inside dlopen or dlclose,
// or a library's constructor), and the listing sees every module however it
// was loaded.
void listModules(CrashRecord& record, MappingReader::RangeSink ranges, void* context)
{
    record.modules.clear();
    record.listingError = 0;
    const int listing = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (listing < 0) {
        record.listingError = errno;
        return;
    }
    Listing state { &record, ranges, context };
    MappingReader reader(&addModule, &state, &passRange);
    char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(listing, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0 || !reader.feed(buffer, static_cast<u64>(length)))
            break;
    }
    reader.finish();
    ::close(listing);
}

CrashText& addFrame(CrashText& text, const debug::StackFrame& frame, const ModuleTable& modules)
{
    if (frame.address != 0)
        text.pointer(frame.address).add(": ");
    // A frame with no name still says where it lies: the program was loaded
    // at a random address, which nothing else would remember.
    if (frame.function[0] == '\0' && frame.address != 0)
        if (const LoadedModule* module = modules.find(frame.address))
            text.add(module->path).add('+').pointer(frame.address - module->loadBias);
    text.add(frame.function);
    if (frame.file[0] != '\0') {
        text.add(" (").add(frame.file);
        if (frame.line > 0)
            text.add(", line ").decimal(static_cast<u64>(frame.line));
        text.add(')');
    }
    return text;
}

bool writeShown(int descriptor, const char* text, u64 length)
{
    // Through a buffer on the stack: a write per escape would be slow, and
    // the heap is not to be touched.
    char buffer[256];
    u64 used = 0;
    bool ok = true;
    debug::writeShown(text, length, [&](const char* piece, u64 pieceLength) {
        while (pieceLength > 0) {
            if (used == sizeof buffer) {
                ok = writeAll(descriptor, buffer, used) && ok;
                used = 0;
            }
            const u64 taken = pieceLength < sizeof buffer - used ? pieceLength : sizeof buffer - used;
            std::memcpy(buffer + used, piece, taken);
            used += taken;
            piece += taken;
            pieceLength -= taken;
        }
    });
    return writeAll(descriptor, buffer, used) && ok;
}

bool writeCrashLine(int descriptor, const CrashText& text)
{
    return writeShown(descriptor, text.text(), text.length()) && writeAll(descriptor, "\n", 1);
}

bool writeFrames(int descriptor, const CrashRecord& record)
{
    bool ok = true;
    for (u64 i = 0; i < record.frameCount && ok; ++i) {
        PathText text;
        ok = writeCrashLine(descriptor, addFrame(text, record.frames[i], record.modules));
    }
    return ok;
}

bool writeModules(int descriptor, const CrashRecord& record)
{
    if (record.listingError != 0) {
        PathText text;
        text.add("Not listed (error ").decimal(static_cast<u64>(record.listingError)).add(')');
        return writeCrashLine(descriptor, text);
    }
    bool ok = true;
    constexpr char kDigits[] = "0123456789abcdef";
    for (u32 i = 0; i < record.modules.count() && ok; ++i) {
        const LoadedModule& module = record.modules[i];
        PathText text;
        text.pointer(module.loadBias).add(' ');
        for (u32 b = 0; b < module.buildIdSize; ++b)
            text.add(kDigits[module.buildId[b] >> 4]).add(kDigits[module.buildId[b] & 15]);
        if (module.buildIdSize == 0)
            text.add("none");
        text.add(' ').add(module.path);
        ok = writeCrashLine(descriptor, text);
    }
    if (record.modules.leftOut() > 0 && ok) {
        PathText text;
        text.add("(").decimal(record.modules.leftOut()).add(" more, past the table's room)");
        ok = writeCrashLine(descriptor, text);
    }
    return ok;
}

} // namespace quern::platform
