#pragma once
// The modules a process has loaded, read as a crash handler may: from the
// kernel's listing of the process's mappings (/proc/self/maps) and from the
// modules' ELF headers in memory, with no heap, no lock and no call into the
// dynamic loader, whose lock the crashed thread may hold. A report that lists
// them, and gives each frame it could not name as a module and an offset,
// can be read afterwards with addr2line even though the program was loaded
// at a random address.

#include "quern/Types.h"

namespace quern::platform {

// Room for a path as long as the system allows, with the " (deleted)" the
// listing appends to a file removed since it was mapped.
constexpr u64 kModulePathSize = 4096 + 64;
constexpr u32 kMaxBuildIdSize = 64;

// A run of consecutive mappings of one file that starts at the mapping of
// `offset`: how the loader lays out a module's segments, from offset 0.
struct MappedFile {
    u64 start; // the run's first byte
    u64 end; // one past its last byte
    u64 offset; // the file offset mapped at `start`
    bool executable; // one of its mappings may run code
    char path[kModulePathSize]; // as listed; cut, still terminated, when longer
};

// One mapping of the listing and what it lets the process do with it.
struct MappingRange {
    u64 start;
    u64 end;
    bool readable;
    bool writable;
    bool executable;
};

// Reads a mappings listing handed over in pieces of any size, and hands each
// run of mappings over as it ends, and each mapping, when asked, as it is
// read. Lines that are not mappings are passed over; a line too long for the
// record keeps its beginning.
class MappingReader {
public:
    // Returns false to end the reading.
    using Sink = bool (*)(const MappedFile& file, void* context);
    using RangeSink = void (*)(const MappingRange& range, void* context);

    MappingReader(Sink sink, void* context, RangeSink ranges = nullptr);
    MappingReader(const MappingReader&) = delete;
    MappingReader& operator=(const MappingReader&) = delete;

    // False once the sink has ended the reading.
    bool feed(const char* bytes, u64 length);
    // The listing's end: its last line, even without a line end, and the run
    // that line belongs to.
    void finish();

private:
    void takeLine();
    void handOver();

    Sink m_sink;
    void* m_context;
    RangeSink m_ranges;
    // A line: the mapping's fields (at most about 100 characters) and its path.
    char m_line[kModulePathSize + 160];
    u64 m_lineLength = 0;
    MappedFile m_file {};
    u64 m_device = 0;
    u64 m_inode = 0;
    bool m_open = false; // m_file holds a run not handed over yet
    bool m_stopped = false;
};

// Copies `size` bytes of the process's memory at `address` into `out`; false
// when any of them cannot be read (never mapped readable, or unmapped since).
using ReadMemory = bool (*)(u64 address, void* out, u64 size, void* context);

struct ModuleImage {
    // What the module's addresses were moved by when it was loaded: an
    // address less this is the one its file (and addr2line) knows.
    u64 loadBias;
    u8 buildId[kMaxBuildIdSize];
    u32 buildIdSize; // 0: the module has none (or one longer than the field)
};

// The ELF module whose first byte is mapped at `start`, read through `read`
// alone; false when no 64-bit ELF header of this machine's byte order lies
// there, or its program headers cannot be read. Whatever the headers hold,
// the walk reads a bounded number of them and stays inside each segment.
bool readModuleImage(u64 start, u64 pageSize, ReadMemory read, void* context, ModuleImage& image);

constexpr u32 kMaxModules = 1024;
constexpr u64 kModuleTablePathBytes = 256 * 1024;

struct LoadedModule {
    u64 start; // the module's run of mappings
    u64 end;
    u64 loadBias;
    u8 buildId[kMaxBuildIdSize];
    u32 buildIdSize;
    const char* path; // in the table's own storage
};

// The modules as one look at the listing found them, in fixed storage: the
// crash handler fills it once and names every frame and lists every module
// from it. A module that does not fit (too many, or the paths' storage used
// up) is counted, not kept.
class ModuleTable {
public:
    ModuleTable() = default;
    ModuleTable(const ModuleTable&) = delete;
    ModuleTable& operator=(const ModuleTable&) = delete;

    void clear();
    // False when it did not fit.
    bool add(const MappedFile& file, const ModuleImage& image);
    // The module whose run holds `address`; null when none does.
    const LoadedModule* find(u64 address) const;

    u32 count() const { return m_count; }
    const LoadedModule& operator[](u32 index) const { return m_modules[index]; }
    u32 leftOut() const { return m_leftOut; }

private:
    LoadedModule m_modules[kMaxModules];
    char m_paths[kModuleTablePathBytes];
    u32 m_count = 0;
    u64 m_pathBytes = 0;
    u32 m_leftOut = 0;
};

} // namespace quern::platform
