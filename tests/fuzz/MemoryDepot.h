#pragma once
// A depot that serves the same bytes for every asset id: the fuzz input as
// whatever asset a reader asks its depot for.

#include "quern/assets/Depot.h"

#include <algorithm>
#include <cstring>

namespace quern::fuzz {

class MemoryDepot final : public assets::Depot {
public:
    MemoryDepot(const u8* data, u64 size)
        : m_data(data)
        , m_size(size)
    {
    }
    u32 open(u64) override
    {
        m_position = 0;
        return 1;
    }
    void close(u32) override { }
    u64 read(u32, u64 count, void* destination) override
    {
        const u64 n = m_position < m_size ? std::min(count, m_size - m_position) : 0;
        if (n)
            std::memcpy(destination, m_data + m_position, n);
        m_position += n;
        return n;
    }
    u64 size(u32) override { return m_size; }
    void seek(u32, u64 position) override { m_position = position; }

private:
    const u8* m_data;
    u64 m_size;
    u64 m_position = 0;
};

} // namespace quern::fuzz
