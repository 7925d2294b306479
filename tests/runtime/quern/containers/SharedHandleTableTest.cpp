/*
 * Tests a table that maps handles to object pointers and can be used by several threads at once.
 * Its handles have the index and generation parts of HandleTable, whose static helpers take them
 * apart here. A pointer goes in with add, is looked up with find, and comes back from remove,
 * which also frees the slot; stale or forged handles give null from both. The objects belong to
 * the tests, which must keep them in place while the table holds their addresses.
 */
#include "quern/containers/SharedHandleTable.h"

#include "quern/containers/HandleTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using quern::u32;
using quern::u64;
using quern::containers::HandleTable;
using quern::containers::SharedHandleTable;

TEST(SharedHandleTable, EntriesOnEitherSideOfAChunkBoundaryKeepTheirObjects)
{
    SharedHandleTable table;
    // Two full chunks and ten slots of a third, so two boundaries are crossed whatever the chunk
    // size is.
    constexpr int kCount = SharedHandleTable::kChunkSlots * 2 + 10;
    // The vector gets its full size at once, because the addresses of its elements go into the
    // table and must not change.
    std::vector<int> objects(kCount);
    std::vector<u32> handles;
    for (int& object : objects)
        handles.push_back(table.add(&object));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(HandleTable::indexOf(handles[i]), static_cast<u32>(i));
        EXPECT_EQ(table.find(handles[i]), &objects[i]) << i;
    }
    EXPECT_EQ(table.slotCount(), static_cast<u64>(kCount));
}

TEST(SharedHandleTable, AHandleWhoseSlotWasReusedFindsNothing)
{
    SharedHandleTable table;
    int first = 1, second = 2;
    const u32 old = table.add(&first);
    EXPECT_EQ(table.remove(old), &first);
    EXPECT_EQ(table.find(old), nullptr);
    const u32 reused = table.add(&second);
    EXPECT_EQ(HandleTable::indexOf(reused), HandleTable::indexOf(old));
    EXPECT_NE(reused, old);
    EXPECT_EQ(table.find(old), nullptr);
    EXPECT_EQ(table.remove(old), nullptr);
    // The stale remove left the new entry alone.
    EXPECT_EQ(table.find(reused), &second);
}

TEST(SharedHandleTable, HandlesTheTableNeverGaveFindNothing)
{
    SharedHandleTable table;
    int object = 0;
    const u32 live = table.add(&object);
    const u32 generation = HandleTable::generationOf(live);
    // The second case takes a neighbouring generation: 9 gives 8, but 1 gives 2, since 0 is
    // already the first case.
    const u32 cases[] = {
        HandleTable::makeHandle(0, 0), // generation 0 is a free slot's
        HandleTable::makeHandle(0, generation == 1 ? 2 : generation - 1),
        HandleTable::makeHandle(1, generation), // a slot never handed out
        HandleTable::makeHandle(SharedHandleTable::kChunkSlots, generation), // a chunk never made
        HandleTable::makeHandle(HandleTable::kNoIndex, generation),
        HandleTable::kInvalidHandle,
    };
    for (u32 handle : cases) {
        EXPECT_EQ(table.find(handle), nullptr) << std::hex << handle;
        EXPECT_EQ(table.remove(handle), nullptr) << std::hex << handle;
    }
    // The failed removes above must not have freed the live entry.
    EXPECT_EQ(table.find(live), &object);
}

TEST(SharedHandleTable, ReleasedSlotsAreReusedLastInFirstOut)
{
    SharedHandleTable table;
    int objects[8];
    u32 handles[8];
    for (int i = 0; i < 8; ++i)
        handles[i] = table.add(&objects[i]);
    table.remove(handles[3]);
    table.remove(handles[7]);
    // objects[0] is still in slot 0, so these calls also show that one pointer may be added
    // several times and gets a slot of its own each time.
    EXPECT_EQ(HandleTable::indexOf(table.add(&objects[0])), 7u);
    EXPECT_EQ(HandleTable::indexOf(table.add(&objects[0])), 3u);
    EXPECT_EQ(table.slotCount(), 8u);
}

TEST(SharedHandleTable, ThreadsAddingFindingAndRemovingAtOnceEachSeeOnlyTheirOwnObjects)
{
    // Each thread keeps one long-lived entry it looks up all the time while
    // it adds and removes others, so lookups run while other threads grow the
    // table into new chunks and reuse each other's released slots.
    SharedHandleTable table;
    constexpr int kThreads = 6;
    constexpr int kRounds = 3000;
    // The threads only count mismatches here; the total is checked once they have all joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            int kept = t;
            const u32 keptHandle = table.add(&kept);
            int batch[40];
            u32 handles[40];
            for (int round = 0; round < kRounds; ++round) {
                // Gives 1 to 40, which fits the arrays, and differs between threads: thread 2 in
                // round 5 takes 1 + 37 % 40 = 38.
                const int n = 1 + (round * 7 + t) % 40;
                for (int i = 0; i < n; ++i) {
                    batch[i] = t * 1000 + i;
                    handles[i] = table.add(&batch[i]);
                }
                for (int i = 0; i < n; ++i) {
                    const int* found = static_cast<const int*>(table.find(handles[i]));
                    // The pointer is compared first, so a null or foreign result is counted
                    // without being read.
                    if (found != &batch[i] || *found != t * 1000 + i)
                        ++wrong;
                    if (table.find(keptHandle) != &kept)
                        ++wrong;
                }
                // A removed handle must find nothing at once, even if another thread has already
                // been given its slot.
                for (int i = 0; i < n; ++i)
                    if (table.remove(handles[i]) != &batch[i] || table.find(handles[i]) != nullptr)
                        ++wrong;
            }
            if (table.remove(keptHandle) != &kept)
                ++wrong;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Every thread removed all it added, so forEach must have nothing left to visit.
    int remaining = 0;
    table.forEach([&](void*) { ++remaining; });
    EXPECT_EQ(remaining, 0);
}

TEST(SharedHandleTableDeathTest, AddingPastTheLastSlotIsFatal)
{
    // The loop adds kMaxSlots + 1 times, one more than the table can hold.
    EXPECT_DEATH(
        {
            SharedHandleTable table;
            int object = 0;
            for (u64 i = 0; i <= SharedHandleTable::kMaxSlots; ++i)
                table.add(&object);
        },
        "HandleTable is full");
}

} // namespace
