#include "quern/platform/VirtualMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

#include <vector>

namespace quern::platform {
namespace {

// How many pages of [address, address + pages * page size) are in memory.
u64 residentPages(void* address, u64 pages)
{
    std::vector<unsigned char> resident(pages);
    if (mincore(address, pages * getPageSize(), resident.data()) != 0)
        return ~u64 { 0 };
    u64 count = 0;
    for (unsigned char r : resident)
        count += r & 1;
    return count;
}

// Prefaulting brings in exactly the whole pages inside the range: the pages
// an unaligned range only touches at its ends stay out, the memory reads as
// zeros and keeps what is written to it.
TEST(VirtualMemory, PrefaultBringsInTheWholePagesInsideTheRange)
{
    const u64 page = getPageSize();
    constexpr u64 kPages = 8;
    auto* block = static_cast<u8*>(allocateVirtualMemory(kPages * page));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(residentPages(block, kPages), 0u);

    ASSERT_TRUE(prefaultVirtualMemory(block + 100, 6 * page));
    EXPECT_EQ(residentPages(block, 1), 0u); // only its tail is in the range
    EXPECT_EQ(residentPages(block + page, 5), 5u);
    EXPECT_EQ(residentPages(block + 6 * page, 2), 0u); // only its head is
    EXPECT_TRUE(prefaultVirtualMemory(block + 10, 20)); // inside one page: nothing to do

    for (u64 i = page; i < 6 * page; i += 997)
        ASSERT_EQ(block[i], 0) << i;
    block[page + 5] = 42;
    EXPECT_EQ(block[page + 5], 42);
    EXPECT_TRUE(releaseVirtualMemory(block, kPages * page));
}

// True when no page of [address, address + size) is mapped.
bool unmapped(void* address, u64 size)
{
    for (u64 at = 0; at < size; at += getPageSize())
        if (msync(static_cast<u8*>(address) + at, getPageSize(), MS_ASYNC) == 0 || errno != ENOMEM)
            return false;
    return true;
}

// Large blocks start on a 2 MiB boundary, whether the system placed them there
// or they were cut out of a larger mapping (sizes that are not whole large
// pages): every byte of the block is usable, and releasing the block leaves
// no mapping behind.
TEST(VirtualMemory, LargeBlocksAreWholeAlignedAndLeaveNothingBehind)
{
    const u64 page = getPageSize();
    constexpr u64 kHuge = 2 * 1024 * 1024;
    for (const u64 size : { kHuge - page, kHuge, kHuge + page, 3 * kHuge + 5 * page, 8 * kHuge }) {
        SCOPED_TRACE(size);
        auto* block = static_cast<u8*>(allocateVirtualMemory(size));
        ASSERT_NE(block, nullptr);
        if (size >= kHuge) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHuge, 0u);
        }
        for (u64 at = 0; at < size; at += page)
            block[at] = static_cast<u8>(at / page);
        block[size - 1] = 7;
        for (u64 at = 0; at < size; at += page)
            ASSERT_EQ(block[at], static_cast<u8>(at / page)) << at;
        EXPECT_EQ(block[size - 1], 7);
        ASSERT_TRUE(releaseVirtualMemory(block, size));
        EXPECT_TRUE(unmapped(block, size));
    }
}

} // namespace
} // namespace quern::platform
