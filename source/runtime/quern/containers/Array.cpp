/*
 * Manages a growable block of elements whose size and alignment are known only at run time.
 * Elements are moved as raw bytes, so no constructors or destructors run. Growth picks a capacity
 * in growCapacity and then reallocates through tryResizeBlock; resizeBlock turns its failure into
 * an out-of-memory error, while tryReserve reports it to the caller.
 */
#include "quern/containers/Array.h"

#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quern::containers {
namespace {

// Takes the pointer by reference so the default allocator, once looked up, is stored in the array.
// The block is later freed through that same allocator.
memory::Allocator& resolveAllocator(memory::Allocator*& allocator)
{
    if (!allocator)
        allocator = memory::getDefaultAllocator();
    if (!allocator)
        QUERN_FATAL("Array grown before the default allocator exists");
    return *allocator;
}

u64 byteSize(u64 count, u64 elementSize)
{
    u64 bytes = 0;
    // A wrapped product would yield a block far smaller than the count claims.
    if (__builtin_mul_overflow(count, elementSize, &bytes))
        QUERN_OUT_OF_MEMORY();
    return bytes;
}

} // namespace

Array::Array(u64 elementSize, u64 alignment, memory::Allocator* allocator)
    : m_allocator(allocator), m_elementSize(elementSize), m_alignment(alignment)
{
}

Array::Array(u64 count, u64 elementSize, u64 alignment, memory::Allocator* allocator)
    : m_allocator(allocator), m_elementSize(elementSize), m_alignment(alignment)
{
    // An empty array allocates nothing and leaves the allocator to be looked up on first growth.
    if (count == 0)
        return;
    const u64 bytes = byteSize(count, elementSize);
    m_data = resolveAllocator(m_allocator).allocate(bytes, alignment);
    if (!m_data && bytes != 0)
        QUERN_OUT_OF_MEMORY();
    m_count = count;
    m_capacity = count;
}

Array::~Array() { release(); }

// The source is left empty but keeps its allocator, element size and alignment.
Array::Array(Array&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_allocator(other.m_allocator),
      m_count(std::exchange(other.m_count, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_elementSize(other.m_elementSize),
      m_alignment(other.m_alignment)
{
}

Array& Array::operator=(Array&& other) noexcept
{
    // Moving an array onto itself would otherwise release its own block first.
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_allocator = other.m_allocator;
        m_count = std::exchange(other.m_count, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_elementSize = other.m_elementSize;
        m_alignment = other.m_alignment;
    }
    return *this;
}

// With 8-byte elements an empty array starts at 8 slots (64 bytes) and doubles. At 512 slots, 4096
// bytes, it grows by half to 768, and beyond 131072 bytes it doubles again. A larger `wanted`
// wins.
u64 Array::growCapacity(u64 wanted) const
{
    const u64 c = m_capacity;
    const u64 s = m_elementSize;
    if (c == 0) {
        if (s == 0)
            return std::max<u64>(wanted, 1);
        return s <= 64 ? std::max(wanted, 64 / s) : std::max<u64>(wanted, 1);
    }
    const u64 bytes = byteSize(c, s);
    if (bytes >= 4096 && bytes <= 131072)
        return std::max(wanted, (3 * c + 1) / 2);
    return std::max(wanted, 2 * c);
}

void Array::grow(u64 n)
{
    const u64 newCapacity = growCapacity(n);
    if (newCapacity > m_capacity)
        resizeBlock(newCapacity);
}

void Array::resizeBlock(u64 newCapacity)
{
    if (!tryResizeBlock(newCapacity))
        QUERN_OUT_OF_MEMORY();
}

// On failure the block and capacity stay as they were. A null block counts as failure only when
// bytes were asked for.
bool Array::tryResizeBlock(u64 newCapacity)
{
    memory::Allocator& allocator = resolveAllocator(m_allocator);
    u64 bytes = 0;
    if (__builtin_mul_overflow(newCapacity, m_elementSize, &bytes))
        return false;
    void* block = memory::reallocate(m_data, usedBytes(), m_alignment, bytes, allocator);
    if (!block && bytes != 0)
        return false;
    m_data = block;
    m_capacity = newCapacity;
    return true;
}

void* Array::pushGrowing(const void* element)
{
    const auto* source = static_cast<const u8*>(element);
    const auto* begin = static_cast<const u8*>(m_data);
    // The pushed element may lie in this array, and growing may move the block. Its offset is kept
    // so it can be found again in the new one.
    const bool inside = m_data && source >= begin && source < begin + usedBytes();
    const u64 offset = inside ? static_cast<u64>(source - begin) : 0;
    void* place = expand(m_count + 1);
    std::memcpy(place, inside ? static_cast<const u8*>(m_data) + offset : source, m_elementSize);
    return place;
}

void Array::failElementSize() { QUERN_FATAL("Array element size does not match the pushed type"); }

void Array::reserve(u64 n)
{
    if (m_capacity < n)
        resizeBlock(n);
}

bool Array::tryReserve(u64 n) { return m_capacity >= n || tryResizeBlock(n); }

void Array::assign(const void* begin, const void* end)
{
    const auto bytes = static_cast<u64>(static_cast<const u8*>(end) - static_cast<const u8*>(begin));
    // Trailing bytes short of a whole element are dropped: 10 bytes of 4-byte elements give 2.
    const u64 count = m_elementSize ? bytes / m_elementSize : 0;
    if (count > m_capacity) {
        // A source this large cannot lie inside the block, and the old contents are replaced.
        m_count = 0;
        resizeBlock(count);
    }
    // The source may overlap this block, which rules out memcpy.
    if (count != 0)
        std::memmove(m_data, begin, count * m_elementSize);
    m_count = count;
}

void* Array::erase(void* first, void* last)
{
    auto* f = static_cast<u8*>(first);
    auto* l = static_cast<u8*>(last);
    auto* e = static_cast<u8*>(end());
    // An empty range returns before the bounds check, even for null pointers.
    if (f == l)
        return first;
    if (f < static_cast<u8*>(m_data) || l < f || l > e)
        QUERN_FATAL("Array::erase range lies outside the array");
    const auto gap = static_cast<u64>(l - f);
    const auto tail = static_cast<u64>(e - l);
    // Order is not kept when the tail is at least as long as the gap: the last elements fill the
    // hole, so erasing 2 and 3 from 1 2 3 4 5 6 7 leaves 1 6 7 4 5. A shorter tail slides down in
    // order.
    if (tail >= gap)
        std::memcpy(f, e - gap, gap);
    else if (tail != 0)
        std::memmove(f, l, tail);
    m_count -= gap / m_elementSize;
    return first;
}

// Removes only the first match and, unlike erase, keeps the order of the rest. The block is then
// cut to the exact count, even when nothing matched.
void Array::removeValue(const void* value)
{
    if (m_elementSize != 8)
        QUERN_FATAL("Array::removeValue needs 8-byte elements");
    const auto wanted = reinterpret_cast<std::uintptr_t>(value);
    auto* elements = static_cast<u8*>(m_data);
    for (u64 i = 0; i < m_count; ++i) {
        u64 element = 0;
        std::memcpy(&element, elements + i * 8, 8);
        if (element == wanted) {
            std::memmove(elements + i * 8, elements + (i + 1) * 8, (m_count - i - 1) * 8);
            --m_count;
            break;
        }
    }
    if (!m_data)
        return;
    const u64 bytes = m_count * 8;
    void* block = memory::reallocate(m_data, bytes, m_alignment, bytes, *m_allocator);
    if (!block && bytes != 0)
        return; // no smaller block to be had: keep the current one
    m_data = block;
    m_capacity = m_count;
}

void Array::release()
{
    // A block exists only after the allocator was resolved, so the pointer is set here. Clearing
    // the fields makes a second release do nothing.
    if (m_data)
        m_allocator->free(m_data);
    m_data = nullptr;
    m_count = 0;
    m_capacity = 0;
}

} // namespace quern::containers
