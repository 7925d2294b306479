#pragma once
// Shared by the fuzz targets: the fatal path becomes a C++ exception that the
// target catches (a rejected input is the reader working, not a crash), and
// one small structure read through any token and either stream family.

#include "quern/io/StringSource.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/PODToken.h"
#include "quern/serialize/TextPODToken.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace quern::fuzz {

struct FatalError {};

// Runs `read`; returns false when it ended in the fatal path.
template <typename Read> bool runGuarded(Read&& read)
{
    try {
        read();
        return true;
    } catch (const FatalError&) {
        return false;
    }
}

inline void initialize()
{
    static const bool initialized = [] {
        memory::initDefaultAllocators(memory::AllocatorConfig{});
        return true;
    }();
    (void)initialized;
}

// The allocators, then `read(token, source)` on the bytes once through each
// token form, each from the first byte and guarded on its own: a reader that
// takes files in either form must survive both.
template <typename Read> void readInEachTokenForm(const u8* data, std::size_t size, Read&& read)
{
    initialize();
    serialize::BinaryPODToken binary;
    serialize::TextPODToken text;
    for (serialize::PODToken* token : {static_cast<serialize::PODToken*>(&binary), static_cast<serialize::PODToken*>(&text)}) {
        runGuarded([&] {
            StringSource source(data, size);
            read(*token, source);
        });
    }
}

struct Mixed {
    u8 a;
    i8 b;
    u16 c;
    i16 d;
    u8 padding[2];
    u32 e;
    i32 f;
    u64 g;
    i64 h;
    f32 i[2];
    f64 j;
};
static_assert(sizeof(Mixed) == 48);
inline constexpr serialize::PODComponent kMixedComponents[] = {
    {1, serialize::PODKind::Unsigned, 8},  {1, serialize::PODKind::Signed, 8},
    {1, serialize::PODKind::Unsigned, 16}, {1, serialize::PODKind::Signed, 16},
    {2, serialize::PODKind::Skip, 8},      {1, serialize::PODKind::Unsigned, 32},
    {1, serialize::PODKind::Signed, 32},   {1, serialize::PODKind::Unsigned, 64},
    {1, serialize::PODKind::Signed, 64},   {2, serialize::PODKind::Float, 32},
    {1, serialize::PODKind::Float, 64},
};
inline constexpr serialize::PODTypeDescriptor kMixedDescriptor{11, kMixedComponents};
inline constexpr serialize::PODComponent kWideComponents[] = {{1, serialize::PODKind::Unsigned, 128}};
inline constexpr serialize::PODTypeDescriptor kWideDescriptor{1, kWideComponents};

// A chunk with a count, that many records (at most 16), strings read with
// several capacities, 128-bit values and a nested chunk that is left early.
// Buffers have exactly the size asked for, so an overrun shows.
template <typename Input> void readStructure(serialize::PODToken& token, Input& input)
{
    u64 id = 0;
    const u32 start = token.beginReadChunk(input, &id);
    u32 count = 0;
    token.readPOD(input, &count, 1, &serialize::kU32Descriptor);
    std::vector<Mixed> records(std::min<u32>(count, 16));
    token.readPOD(input, records.data(), records.size(), &kMixedDescriptor);
    std::vector<char> small(4);
    token.readString(input, small.data(), small.size());
    token.readString(input, nullptr, 0);
    std::vector<char> one(1);
    token.readString(input, one.data(), 0);
    token.readString(input, one.data(), one.size());
    std::vector<char> large(300);
    token.readString(input, large.data(), large.size());
    std::vector<u64> wide(4);
    token.readPOD(input, wide.data(), 2, &kWideDescriptor);
    const u32 inner = token.beginReadChunk(input, &id);
    f32 value = 0;
    token.readPOD(input, &value, 1, &serialize::kF32Descriptor);
    token.endReadChunk(input, inner);
    token.endReadChunk(input, start);
}

// readStructure on the bytes through each stream family, each guarded on its own.
inline void readStructureThroughEachFamily(serialize::PODToken& token, const u8* data, std::size_t size)
{
    initialize();
    runGuarded([&] {
        StringSource source(data, size);
        readStructure(token, source);
    });
    runGuarded([&] {
        std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
        readStructure(token, stream);
    });
}

} // namespace quern::fuzz

extern "C" [[noreturn]] void __wrap__ZN5quern5debug10fatalErrorEPKcS2_j(const char* message, const char*, unsigned)
{
    // A reader refusing its bytes is the reader working; code its author
    // held unreachable is a fault whatever the bytes were.
    if (message && std::strncmp(message, "Unreachable code hit", 20) == 0)
        __builtin_trap();
    throw quern::fuzz::FatalError{};
}

extern "C" quern::u64 __wrap__ZN5quern5debug17captureStackTraceEPNS0_10StackFrameEmi(void*, quern::u64, int)
{
    return 0;
}
