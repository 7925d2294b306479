// The program runs the general heap's tests on the engine's own heap even in
// the builds whose other programs hand heap requests to the C library.

#include "quern/memory/GeneralHeap.h"

#include <gtest/gtest.h>

namespace quern::memory {
namespace {

static_assert(QUERN_SYSTEM_ALLOCATOR == 0, "this program must keep the engine's own general heap");

TEST(OwnGeneralHeap, ServesThisProgramsHeapRequests)
{
    // The C library's version leaves the heap's own records untouched.
    void* block = heapAlloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_GT(heapFootprint(getGeneralHeap()), 0u);
    EXPECT_EQ(heapUsableSize(getGeneralHeap(), block), 104u);
    heapFree(block);
}

} // namespace
} // namespace quern::memory
