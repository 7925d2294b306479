// The crash report's readers of the process's module list, on arbitrary
// bytes: the mappings listing, which must give the same runs and mappings
// whatever pieces it is read in, and an ELF image read only through bounds-checked reads, so
// the sanitizer sees any read the header's numbers could steer outside it.

#include "quern/platform/LoadedModules.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using quern::u64;
using quern::u8;
using quern::platform::MappedFile;
using quern::platform::MappingReader;

struct Runs {
    std::vector<std::string> described;
};

void collectRange(const quern::platform::MappingRange& range, void* context)
{
    std::string described(reinterpret_cast<const char*>(&range.start), 2 * sizeof(u64));
    described += range.readable ? 'r' : '-';
    described += range.writable ? 'w' : '-';
    described += range.executable ? 'x' : '-';
    static_cast<Runs*>(context)->described.push_back(described);
}

bool collect(const MappedFile& file, void* context)
{
    const u64 length = strnlen(file.path, sizeof file.path);
    if (length == sizeof file.path)
        __builtin_trap();
    std::string run(reinterpret_cast<const char*>(&file.start), 3 * sizeof(u64));
    run += file.executable ? 'x' : '-';
    run.append(file.path, length);
    static_cast<Runs*>(context)->described.push_back(run);
    return true;
}

std::vector<std::string> readInPieces(const char* text, std::size_t size, std::size_t piece)
{
    Runs runs;
    MappingReader reader(&collect, &runs, &collectRange);
    for (std::size_t at = 0; at < size; at += piece)
        reader.feed(text + at, piece < size - at ? piece : size - at);
    reader.finish();
    return runs.described;
}

constexpr u64 kBase = 0x10000;

struct Memory {
    const u8* data;
    std::size_t size;
};

bool readMemory(u64 address, void* out, u64 size, void* context)
{
    const Memory& memory = *static_cast<Memory*>(context);
    if (address < kBase || address - kBase > memory.size || size > memory.size - (address - kBase))
        return false;
    std::memcpy(out, memory.data + (address - kBase), size);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const std::size_t piece = size == 0 ? 1 : data[0] % 13 + 1;
    if (readInPieces(text, size, size == 0 ? 1 : size) != readInPieces(text, size, piece))
        __builtin_trap();

    Memory memory { data, size };
    quern::platform::ModuleImage image;
    if (quern::platform::readModuleImage(kBase, 4096, &readMemory, &memory, image)
        && image.buildIdSize > quern::platform::kMaxBuildIdSize)
        __builtin_trap();
    return 0;
}
