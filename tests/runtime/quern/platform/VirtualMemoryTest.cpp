#include "quern/platform/VirtualMemory.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <sstream>
#include <string>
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

// The cases on the C library's heap: the sanitizers' allocator stands in
// for it, so there they only skip.
#if defined(__GLIBC__) && !defined(QUERN_SANITIZED)
// The flags the kernel keeps for the mapping that holds `address`, from
// /proc/self/smaps; empty when no mapping holds it.
std::string mappingFlags(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long first = 0, end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> first >> dash >> end && dash == '-') {
            inside = at >= first && at < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.substr(8) + " ";
    }
    return "";
}

// Whether `address` lies in the mapping the kernel names the C library's
// heap, from /proc/self/maps.
bool inCHeap(const void* address)
{
    std::ifstream maps("/proc/self/maps");
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("[heap]") == std::string::npos)
            continue;
        unsigned long long first = 0, end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> first >> dash >> end && dash == '-' && at >= first && at < end)
            return true;
    }
    return false;
}

[[noreturn]] void failInChild(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
}

// The rule is written for the GNU C library's heap (measured on glibc 2.36,
// Debian 12), whose thresholds and counters (mallinfo2) these cases read.
// The rule holds for the whole process, so it is tried in a child of its
// own, which exits 0 when every check held and otherwise names the one that
// failed. While the rule is in force, a block the size of a frame target the
// driver makes comes from the C heap, and the heap's mapping is advised onto
// large pages; once it ends, the free top goes back to the system, and the
// library's own rule for large blocks holds again, with the threshold the
// rule slid: a large block still comes from the heap, and one freed is kept
// for the next, which is not a fresh mapping to be faulted in page by page.
// A pad of nothing, or of more than the heap keeps free, is refused.
[[noreturn]] void growTheCHeapInLargePagesThenEndIt()
{
    for (const u64 pad : { u64 { 0 }, u64 { 56 } * 1024 * 1024 + 1, u64 { 4 } << 30 })
        if (adviseLargePagesForTheCHeap(pad))
            failInChild("a pad of nothing or of more than 56 MiB was taken");
    if (!adviseLargePagesForTheCHeap(32 * 1024 * 1024))
        failInChild("the heap was not grown and advised");
    // A 1920 x 1080 target, about four large pages. The block may start in
    // what was free at the heap's old end, below the part grown for the
    // advice; its last whole large page lies in the grown part.
    constexpr u64 kTargetBytes = 1920 * 1080 * 4;
    static_assert(kTargetBytes >= 3 * kHugePageSize);
    void* const target = std::malloc(kTargetBytes);
    if (!target || !inCHeap(target))
        failInChild("a target-size block did not come from the heap under the rule");
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(target) + kTargetBytes;
    const std::uintptr_t lastWhole = (end & ~std::uintptr_t { kHugePageSize - 1 }) - kHugePageSize;
    if (mappingFlags(reinterpret_cast<void*>(lastWhole)).find(" hg ") == std::string::npos)
        failInChild("the heap under the target is not advised onto large pages");
    std::free(target);
    char* const grown = static_cast<char*>(sbrk(0));

    endLargePagesForTheCHeap();
    char* const ended = static_cast<char*>(sbrk(0));
    // Volatile: a block only made and freed may be left out by the compiler.
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    void* volatile first = std::malloc(2 * kTargetBytes);
    std::free(first);
    void* volatile again = std::malloc(2 * kTargetBytes);
    const bool freshMapping = mallinfo2().hblkhd > mappedBefore;
    const bool fromTheHeap = inCHeap(again);
    std::free(again);
    if (!fromTheHeap)
        failInChild("a large block made after the rule ended did not come from the heap");
    if (freshMapping)
        failInChild("a large block made again after the rule ended was a fresh mapping");
    if (ended >= grown)
        failInChild("the heap's free top was kept after the rule ended");
    std::_Exit(0);
}

// Where the library's thresholds were set by hand (mallopt, or its tunables)
// large blocks come from mappings whatever the rule does: it declines.
[[noreturn]] void declineOverAThresholdSetByHand(bool setHere)
{
    if (setHere)
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    if (adviseLargePagesForTheCHeap(32 * 1024 * 1024))
        failInChild("the rule was taken over a threshold set by hand");
    std::_Exit(0);
}

// The tunables are read as the process starts: the child runs this test
// program again, with them set, on this case alone.
constexpr const char* kTunablesChild = "QUERN_TEST_CHEAP_TUNABLES_CHILD";

[[noreturn]] void runAgainWithTheThresholdInTheTunables()
{
    const std::string filter = "--gtest_filter=VirtualMemory.TheCHeapRuleDeclinesOverAThresholdSetByHand";
    char* const arguments[] = { const_cast<char*>("quern_platform_tests"), const_cast<char*>(filter.c_str()),
        nullptr };
    // Its own report of the one case is not this one's.
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet < 0 || ::dup2(quiet, STDOUT_FILENO) < 0)
        failInChild("no /dev/null for the child's report");
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072", 1);
    ::setenv(kTunablesChild, "1", 1);
    ::execv("/proc/self/exe", arguments);
    failInChild("the test program could not be run again");
}
#endif

TEST(VirtualMemory, TheCHeapTakesLargeBlocksInLargePagesAndKeepsThemFromTheHeapAfterTheRuleEnds)
{
#if defined(QUERN_SANITIZED)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's heap";
#elif !defined(__GLIBC__)
    GTEST_SKIP() << "the rule is written for the GNU C library's heap";
#else
    EXPECT_EXIT(growTheCHeapInLargePagesThenEndIt(), ::testing::ExitedWithCode(0), "");
#endif
}

// Set through mallopt in the child, and through the tunables in a child
// started with them.
TEST(VirtualMemory, TheCHeapRuleDeclinesOverAThresholdSetByHand)
{
#if defined(QUERN_SANITIZED)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's heap";
#elif !defined(__GLIBC__)
    GTEST_SKIP() << "the rule is written for the GNU C library's heap";
#else
    if (std::getenv(kTunablesChild))
        declineOverAThresholdSetByHand(false);
    EXPECT_EXIT(declineOverAThresholdSetByHand(true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(runAgainWithTheThresholdInTheTunables(), ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
} // namespace quern::platform
