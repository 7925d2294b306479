#pragma once
// What the crash handler learns of a crash once, and writes every copy of
// its report from (the dump, standard error, standard output): the loaded
// modules and the stack. Filled and written with no heap and no lock, from
// calls a signal handler may make.

#include "quern/debug/StackTrace.h"
#include "quern/platform/LoadedModules.h"

namespace quern::platform {

class CrashText;

struct CrashRecord {
    ModuleTable modules;
    int listingError; // 0 when the mappings listing was read; else errno
    debug::StackFrame frames[debug::StackTrace::kMaxFrames];
    u64 frameCount;
    bool walkCutShort; // the walk faulted: the frames are those found before
};

// Copies `size` bytes of this process's memory at `address` into `out`;
// false, without faulting, when any of them cannot be read.
bool readOwnMemory(u64 address, void* out, u64 size, void* context);

// The system's page size; read once outside a crash (sysconf is not among
// the calls a signal handler may make), then kept.
u64 pageSize();

// Fills `record.modules` from one read of /proc/self/maps, handing `ranges`
// (when given) each mapping as it is read.
void listModules(CrashRecord& record, MappingReader::RangeSink ranges, void* context);

// "0x<address>: " then the frame's name, file and line; a frame with no name
// is given as its module's path and the offset in it, which addr2line names.
CrashText& addFrame(CrashText& text, const debug::StackFrame& frame, const ModuleTable& modules);

// Writes `text` as debug::writeShown shows it, then a line end.
bool writeCrashLine(int descriptor, const CrashText& text);
// One line a frame.
bool writeFrames(int descriptor, const CrashRecord& record);
// One line a module: the address its offsets count from, its build id and
// its path.
bool writeModules(int descriptor, const CrashRecord& record);

} // namespace quern::platform
