#include "quern/platform/VirtualMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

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

} // namespace
} // namespace quern::platform
