/*
 * Checks byte buffers that carry a size, an element size and a lock word, and the counted memory
 * behind them. Resize and assign reach the bytes through the virtual lock call, so a recording
 * subclass can see the mode and lock word of each step. The memory tests note the total of all
 * buffers first and compare with it afterwards, because that total is shared by every buffer in
 * the process. Pieces cut from one shared block are freed singly, also from several threads.
 */
#include "quern/containers/ElementBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace {

using quern::i32;
using quern::u64;
using quern::u8;
using quern::containers::Buffer;
using quern::containers::BufferBase;
using quern::containers::ElementBuffer;
using quern::containers::SharedBufferMemory;

void fillCounting(ElementBuffer& buffer)
{
    // The cast keeps the low eight bits, so values repeat after 256 bytes; the tests fill at most
    // 100, which leaves each byte equal to its index.
    for (u64 i = 0; i < buffer.byteSize(); ++i)
        buffer.data()[i] = static_cast<u8>(i);
}

// Sees every lock a buffer operation takes, with the lock word at that moment.
class RecordingBuffer : public ElementBuffer {
public:
    struct Entry {
        Lock mode;
        i32 word;
    };
    u8* lock(Lock mode, u64 firstElement, u64 elementCount) override
    {
        // The word is read before the base call, so the values the tests see were set by the
        // operation before it called lock.
        locks.push_back({mode, lockWord()});
        return ElementBuffer::lock(mode, firstElement, elementCount);
    }
    std::vector<Entry> locks;
};

TEST(Buffer, ShrinkingKeepsTheLeadingBytes)
{
    ElementBuffer buffer;
    buffer.setSize(100);
    fillCounting(buffer);
    buffer.resize(40);
    ASSERT_EQ(buffer.byteSize(), 40u);
    for (u64 i = 0; i < 40; ++i)
        ASSERT_EQ(buffer.data()[i], i);
    EXPECT_EQ(buffer.lockWord(), 0);
}

TEST(Buffer, GrowingKeepsTheOldBytes)
{
    ElementBuffer buffer;
    buffer.setSize(40);
    fillCounting(buffer);
    buffer.resize(100);
    ASSERT_EQ(buffer.byteSize(), 100u);
    for (u64 i = 0; i < 40; ++i)
        ASSERT_EQ(buffer.data()[i], i);
}

TEST(Buffer, ResizeToZeroOnlySetsTheSize)
{
    RecordingBuffer buffer;
    buffer.setSize(100);
    const u64 before = Buffer::totalBufferMemory();
    buffer.resize(0);
    EXPECT_EQ(buffer.byteSize(), 0u);
    EXPECT_EQ(buffer.data(), nullptr);
    // No bytes have to be carried over, so resize takes no lock; the empty list also shows that
    // setSize took none.
    EXPECT_TRUE(buffer.locks.empty());
    EXPECT_EQ(Buffer::totalBufferMemory(), before - 100);
}

TEST(Buffer, ResizeReadsUnderAReadLockAndWritesBackUnderMode3)
{
    RecordingBuffer buffer;
    buffer.setSize(16);
    buffer.resize(8);
    // Both entries come from resize: one lock to read the old bytes and one to write them back,
    // with the word at 4 and then 3. It must be 0 again at the end.
    ASSERT_EQ(buffer.locks.size(), 2u);
    EXPECT_EQ(buffer.locks[0].mode, BufferBase::Lock::Read);
    EXPECT_EQ(buffer.locks[0].word, 4);
    EXPECT_EQ(buffer.locks[1].mode, BufferBase::Lock::WriteBack);
    EXPECT_EQ(buffer.locks[1].word, 3);
    EXPECT_EQ(buffer.lockWord(), 0);
}

TEST(Buffer, ChangingElementSizeKeepsTheElementCount)
{
    ElementBuffer buffer;
    buffer.setElementSize(4);
    buffer.setSize(40);
    ASSERT_EQ(buffer.elementCount(), 10u);
    // The count is kept and the bytes follow: 40 bytes of 4-byte elements are 10 elements, which
    // need 80 bytes at 8 each. With no elements the size stays 0.
    buffer.setElementSize(8);
    EXPECT_EQ(buffer.byteSize(), 80u);
    EXPECT_EQ(buffer.elementSize(), 8u);
    EXPECT_EQ(buffer.elementCount(), 10u);

    ElementBuffer empty;
    empty.setElementSize(8);
    EXPECT_EQ(empty.byteSize(), 0u);
}

TEST(Buffer, LockAddressesElementsByTheElementSize)
{
    ElementBuffer buffer;
    buffer.setElementSize(12);
    buffer.setSize(120);
    // Element 3 of 12 bytes each starts at byte 36.
    EXPECT_EQ(buffer.lock(BufferBase::Lock::Read, 3, 1), buffer.data() + 36);
}

TEST(Buffer, AssignCopiesBytesAndSizeAndRecordsBothLocks)
{
    RecordingBuffer source;
    source.setElementSize(2);
    source.setSize(10);
    std::memcpy(source.data(), "abcdefghij", 10);
    RecordingBuffer target;
    target.setSize(3);
    target.assign(source);
    ASSERT_EQ(target.byteSize(), 10u);
    EXPECT_EQ(std::memcmp(target.data(), "abcdefghij", 10), 0);
    ASSERT_EQ(source.locks.size(), 1u);
    EXPECT_EQ(source.locks[0].mode, BufferBase::Lock::Read);
    EXPECT_EQ(source.locks[0].word, 4);
    // The target's three old bytes are not kept, so it takes a single write lock, where a resize
    // would first read.
    ASSERT_EQ(target.locks.size(), 1u);
    EXPECT_EQ(target.locks[0].mode, BufferBase::Lock::Write);
    EXPECT_EQ(target.locks[0].word, 1);
    EXPECT_EQ(source.lockWord(), 0);
    EXPECT_EQ(target.lockWord(), 0);

    target.assign(target);
    EXPECT_EQ(target.byteSize(), 10u);
    target.assign(ElementBuffer());
    EXPECT_EQ(target.byteSize(), 0u);
}

TEST(Buffer, CopyRowsUsesEachSidesStride)
{
    ElementBuffer buffer;
    buffer.setSize(12);
    std::memset(buffer.data(), '.', 12);
    const char source[] = "ABxxCDxxEF";
    // Three rows of 2 bytes, both strides 4, source offset 0 and destination offset 1: the pairs
    // at source bytes 0, 4 and 8 land at 1, 5 and 9, and the dots between them must survive.
    buffer.copyRows(source, 3, 4, 4, 2, 0, 1);
    EXPECT_EQ(std::memcmp(buffer.data(), ".AB..CD..EF.", 12), 0);
    EXPECT_EQ(buffer.lockWord(), 0);
}

TEST(BufferDeathTest, CopyRowsPastTheEndIsFatal)
{
    struct Case {
        u64 rows, destinationStride, rowBytes, destinationOffset;
    };
    const Case cases[] = {
        {3, 4, 2, 3},                      // last row ends at 13 of 12
        {1, 0, 13, 0},                     // one row longer than the buffer
        {1, 0, 1, 12},                     // starts at the end
        {2, UINT64_MAX / 2, 1, 0},         // stride that wraps the address
        {UINT64_MAX, 1, 1, 0},             // row count that wraps
    };
    for (const Case& c : cases) {
        // The source stride and offset are 0 and the longest row is 13 bytes, so reads stay within
        // the 16 source bytes and only the destination range is at fault.
        EXPECT_DEATH(
            {
                ElementBuffer buffer;
                buffer.setSize(12);
                static const char source[16] = {};
                buffer.copyRows(source, c.rows, 0, c.destinationStride, c.rowBytes, 0, c.destinationOffset);
            },
            "copyRows would write past the end of the buffer");
    }
}

TEST(Buffer, CopyIsIndependentAndCloneOfNullIsNull)
{
    ElementBuffer original;
    original.setElementSize(4);
    original.setSize(8);
    std::memcpy(original.data(), "12345678", 8);
    ElementBuffer copy(original);
    EXPECT_EQ(copy.elementSize(), 4u);
    EXPECT_EQ(copy.byteSize(), 8u);
    EXPECT_TRUE(copy.ownsData());
    EXPECT_NE(copy.data(), original.data());
    // Writing through the copy shows that the two do not share storage.
    copy.data()[0] = 'X';
    EXPECT_EQ(original.data()[0], '1');

    EXPECT_EQ(quern::containers::cloneElementBuffer(nullptr), nullptr);
    // The caller owns the clone, so it goes straight into a unique_ptr.
    std::unique_ptr<Buffer> clone(quern::containers::cloneElementBuffer(&original));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->byteSize(), 8u);
    EXPECT_EQ(std::memcmp(static_cast<ElementBuffer*>(clone.get())->data(), "12345678", 8), 0);
}

TEST(Buffer, AdoptedMemoryThatIsNotOwnedIsNeverFreed)
{
    const u64 before = Buffer::totalBufferMemory();
    u8 outside[32] = {};
    {
        ElementBuffer buffer;
        // Gives the buffer a block of its own first, so that adopt has something to release. The
        // adopted array lies on the stack and never enters the total.
        buffer.setSize(64);
        buffer.adopt(outside, sizeof outside, false);
        EXPECT_EQ(Buffer::totalBufferMemory(), before); // the owned block went back
        EXPECT_EQ(buffer.byteSize(), 32u);
        EXPECT_EQ(buffer.data(), outside);
    }
    EXPECT_EQ(Buffer::totalBufferMemory(), before);
}

TEST(Buffer, AllocatorKeepsTheTotalOfLiveBlocks)
{
    const u64 before = Buffer::totalBufferMemory();
    void* hundred = Buffer::allocateBufferMemory(100);
    void* fifty = Buffer::allocateBufferMemory(50);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(hundred) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fifty) % 16, 0u);
    EXPECT_EQ(Buffer::totalBufferMemory(), before + 150);
    // Only the pointer is passed, yet the total drops by exactly 100, so the size of a block is
    // known from the block itself or its allocator.
    Buffer::freeBufferMemory(hundred);
    EXPECT_EQ(Buffer::totalBufferMemory(), before + 50);
    Buffer::freeBufferMemory(fifty);
    Buffer::freeBufferMemory(nullptr);
    EXPECT_EQ(Buffer::totalBufferMemory(), before);
}

TEST(Buffer, TotalStaysExactWhenThreadsAllocate)
{
    const u64 before = Buffer::totalBufferMemory();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Sizes run from 1 to 64 and each block is freed at once, so after the joins the total
            // must be back at its start; one lost update would leave a difference.
            for (int i = 0; i < 20000; ++i)
                Buffer::freeBufferMemory(Buffer::allocateBufferMemory(static_cast<u64>(1 + i % 64)));
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(Buffer::totalBufferMemory(), before);
}

// Pieces of one block are aligned like blocks of their own, lie apart, are
// counted in the total, and keep their bytes until each is freed: in any
// order, and after the object they were taken from is gone.
TEST(SharedBufferMemory, PiecesLiveUntilEachIsFreed)
{
    const u64 before = Buffer::totalBufferMemory();
    const u64 sizes[] = {1, 15, 16, 17, 1000};
    u64 capacity = 0;
    u64 bytes = 0;
    for (u64 size : sizes) {
        // Each piece gets 32 bytes beyond its size for alignment and bookkeeping, 1209 bytes in
        // all, while the total counts just the 1049 requested.
        capacity += size + 32;
        bytes += size;
    }
    std::vector<u8*> pieces;
    {
        SharedBufferMemory block(capacity);
        for (u64 i = 0; i < std::size(sizes); ++i) {
            u8* piece = static_cast<u8*>(block.take(sizes[i]));
            ASSERT_NE(piece, nullptr) << sizes[i];
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % 16, 0u) << sizes[i];
            // Each piece gets its own fill value, 1 to 5, so a write that strays into a neighbour
            // shows up in the checks below.
            std::memset(piece, static_cast<int>(i + 1), sizes[i]);
            pieces.push_back(piece);
        }
        EXPECT_EQ(Buffer::totalBufferMemory(), before + bytes);
    }
    const u64 order[] = {2, 0, 4, 1, 3};
    for (u64 k = 0; k < std::size(order); ++k) {
        // Before each free, the pieces still live are checked again, so damage done by an earlier
        // free is caught.
        for (u64 j = k; j < std::size(order); ++j) {
            const u64 i = order[j];
            for (u64 b = 0; b < sizes[i]; ++b)
                ASSERT_EQ(pieces[i][b], i + 1) << "piece " << i << " byte " << b;
        }
        Buffer::freeBufferMemory(pieces[order[k]]);
    }
    EXPECT_EQ(Buffer::totalBufferMemory(), before);
}

TEST(SharedBufferMemory, APieceTheRestCannotHoldIsRefused)
{
    SharedBufferMemory block(100 + 32);
    EXPECT_EQ(block.take(0), nullptr);
    // 117 is less than the capacity of 132 but is refused, since a piece needs room beyond its own
    // bytes. The refusals use nothing up, as the 100 bytes taken next still fit.
    EXPECT_EQ(block.take(117), nullptr);
    void* piece = block.take(100);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(block.take(1), nullptr);
    Buffer::freeBufferMemory(piece);
}

// A buffer that adopts a piece frees it like its own block; the last of the
// buffers, on whichever thread, gives the memory back.
TEST(SharedBufferMemory, BuffersOnSeveralThreadsFreeTheirPieces)
{
    const u64 before = Buffer::totalBufferMemory();
    for (int round = 0; round < 200; ++round) {
        std::vector<std::unique_ptr<ElementBuffer>> buffers;
        {
            SharedBufferMemory block(4 * (64 + 32));
            for (int i = 0; i < 4; ++i) {
                buffers.push_back(std::make_unique<ElementBuffer>());
                buffers.back()->adopt(block.take(64), 64, true);
                std::memset(buffers.back()->data(), i, 64);
            }
        }
        // The block object is already gone here, so the four adopted pieces alone keep the memory
        // alive.
        std::vector<std::thread> threads;
        // Each thread resets a different pointer, and the vector is not changed before the joins,
        // so the captured references stay valid.
        for (std::unique_ptr<ElementBuffer>& buffer : buffers)
            threads.emplace_back([&buffer] { buffer.reset(); });
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_EQ(Buffer::totalBufferMemory(), before);
}

TEST(BufferDeathTest, FailedAllocationNamesTheRequestAndTheTotal)
{
    // The request is so near the top of the 64-bit range that adding 9 bytes or more would wrap to
    // a small size. The total depends on what else is live, so the pattern accepts any number.
    EXPECT_DEATH(Buffer::allocateBufferMemory(UINT64_MAX - 8),
                 "Failed to allocate 18446744073709551607 bytes of buffer memory. Size of all buffers: [0-9]+");
}

TEST(BufferDeathTest, UnknownLockModeIsFatal)
{
    // Returning from this call shows that ReadWrite is accepted; the value 2 below is not.
    BufferBase::checkLock(BufferBase::Lock::ReadWrite);
    EXPECT_DEATH(BufferBase::checkLock(static_cast<BufferBase::Lock>(2)),
                 "Invalid enum value for type BufferBase::Lock");
}

} // namespace
