#include "quern/io/StringSource.h"

#include "quern/language/Exception.h"

#include <cstdio>
#include <cstring>

namespace quern {

void StringSource::implRead(void* destination, u64 count)
{
    if (count == 0)
        return;
    // The position is whatever the user assigned: it may lie past the end.
    if (position > m_size || count > m_size - position) {
        char text[160];
        std::snprintf(text, sizeof text, "%s: %llu bytes asked for at byte %llu, the data ends at byte %llu",
            FileReadException::kMessage, static_cast<unsigned long long>(count),
            static_cast<unsigned long long>(position), static_cast<unsigned long long>(m_size));
        QUERN_RAISE(FileReadException, text, nullptr, false, 0);
    }
    std::memcpy(destination, m_data + position, count);
}

} // namespace quern
