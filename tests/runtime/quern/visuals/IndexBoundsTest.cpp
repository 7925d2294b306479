#include "quern/visuals/IndexBounds.h"

#include <gtest/gtest.h>

#include <vector>

namespace quern::test {
namespace {

// `count` indices of `size` bytes, one byte into the storage so that no load
// of them is aligned, every one `value`.
struct Indices {
    Indices(u32 size, u64 count, u32 value)
        : size(size)
        , count(count)
        , storage(1 + size * count)
    {
        for (u64 i = 0; i < count; ++i)
            set(i, value);
    }
    void set(u64 i, u32 value)
    {
        for (u32 b = 0; b < size; ++b)
            storage[1 + i * size + b] = static_cast<u8>(value >> (8 * b));
    }
    const u8* data() const { return storage.data() + 1; }

    u32 size;
    u64 count;
    std::vector<u8> storage;
};

// Every scan this processor runs, narrowest first.
std::vector<visuals::IndexScan> scansHere()
{
    std::vector<visuals::IndexScan> scans;
    for (int scan = 0; scan <= static_cast<int>(visuals::widestIndexScan()); ++scan)
        scans.push_back(static_cast<visuals::IndexScan>(scan));
    return scans;
}

// With each scan and at each index size, one bad index at every position of
// a buffer that is two 256-byte steps of the widest scan and a tail that is
// not a whole vector, so it sits in every lane of every vector of a step, in
// each step and in the tail. The others are one below the limit: a comparison
// off by one, a signed one (the bad values include the top of the type) or a
// lane a scan never looks at returns the wrong position.
TEST(IndexBounds, ABadIndexIsFoundInEveryLaneAndInTheTail)
{
    struct Case {
        u32 size;
        u32 limit;
        u32 bad[3];
    };
    const Case cases[] = {
        { 1, 200, { 200, 201, 0xFF } },
        { 1, 1, { 1, 0x80, 0xFF } },
        { 2, 1000, { 1000, 0x8000, 0xFFFF } },
        { 4, 70000, { 70000, 0x80000000u, 0xFFFFFFFFu } },
        { 4, 0x80000001u, { 0x80000001u, 0x80000002u, 0xFFFFFFFFu } },
    };
    for (const visuals::IndexScan scan : scansHere()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                << "scan " << static_cast<int>(scan) << ", size " << c.size << ", limit " << c.limit);
            const u64 count = 2 * 256 / c.size + 31;
            Indices indices(c.size, count, c.limit - 1);
            EXPECT_EQ(visuals::firstIndexAtOrAbove(indices.data(), count, c.size, c.limit, scan), count);
            for (u32 bad : c.bad) {
                for (u64 at = 0; at < count; ++at) {
                    indices.set(at, bad);
                    ASSERT_EQ(visuals::firstIndexAtOrAbove(indices.data(), count, c.size, c.limit, scan), at)
                        << "value " << bad;
                    // A later bad index does not hide this one.
                    indices.set(count - 1, bad);
                    ASSERT_EQ(visuals::firstIndexAtOrAbove(indices.data(), count, c.size, c.limit, scan), at)
                        << "value " << bad << " and the last";
                    indices.set(count - 1, c.limit - 1);
                    indices.set(at, c.limit - 1);
                }
            }
        }
    }
}

// Limits the index type cannot reach, none and zero, and buffers shorter than
// one vector or empty.
TEST(IndexBounds, LimitsAtTheEdgesOfTheIndexType)
{
    struct Case {
        const char* what;
        u32 size;
        u64 count;
        u32 value;
        u64 limit;
        u64 expected;
    };
    const Case cases[] = {
        { "bytes: 256 vertices take every byte", 1, 300, 0xFF, 256, 300 },
        { "halves: 65536 vertices take every half", 2, 300, 0xFFFF, 65536, 300 },
        { "words: a limit past 32 bits", 4, 300, 0xFFFFFFFFu, u64 { 1 } << 32, 300 },
        { "no vertices: the first index is bad", 4, 300, 0, 0, 0 },
        { "shorter than one vector", 2, 3, 7, 7, 0 },
        { "empty", 4, 0, 0, 0, 0 },
    };
    for (const visuals::IndexScan scan : scansHere()) {
        for (const Case& c : cases) {
            const Indices indices(c.size, c.count, c.value);
            EXPECT_EQ(visuals::firstIndexAtOrAbove(indices.data(), c.count, c.size, c.limit, scan), c.expected)
                << c.what << ", scan " << static_cast<int>(scan);
        }
    }
}

} // namespace
} // namespace quern::test
