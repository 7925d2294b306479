/*
 * Adapts one open depot entry to a byte source whose reads either deliver the full count or end
 * the process. The size is asked for once, at construction, while the read position stays with the
 * depot's handle, so sources sharing a handle also share its position.
 */
#include "quern/assets/DepotSource.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Format.h"

#include <new>

namespace quern::assets {

DepotSource::DepotSource(Depot& depot, u32 handle, bool ownsHandle)
    : m_depot(depot), m_handle(handle), m_ownsHandle(ownsHandle), m_size(depot.size(handle))
{
}

DepotSource::~DepotSource()
{
    if (m_ownsHandle)
        m_depot.close(m_handle);
}

void DepotSource::implRead(void* destination, u64 count)
{
    // With 5 bytes left, a request for 8 returns 5, and the mismatch is fatal, so callers never
    // see a partly filled buffer.
    if (m_depot.read(m_handle, count, destination) == count)
        return;
    if (m_hasAssetId)
        QUERN_FATAL(strings::format<1000>("Read error: %s ends before %llu more bytes (%llu in all)",
            describeAsset(m_assetId).c_str(), static_cast<unsigned long long>(count),
            static_cast<unsigned long long>(m_size)));
    QUERN_FATAL(strings::format<160>("Read error: the asset ends before %llu more bytes (%llu in all)",
        static_cast<unsigned long long>(count), static_cast<unsigned long long>(m_size)));
}

void DepotSource::seek(u64 position)
{
    m_depot.seek(m_handle, position);
}

DepotSource* createDepotSource(memory::Allocator& allocator, Depot& depot, u64 assetId)
{
    void* memory = allocator.allocate(sizeof(DepotSource), alignof(DepotSource));
    if (!memory)
        QUERN_OUT_OF_MEMORY();
    const u32 handle = depot.open(assetId);
    // The constructor asks the depot for the size, so the handle must be open by now.
    DepotSource* source = new (memory) DepotSource(depot, handle, true);
    source->setAssetId(assetId);
    return source;
}

void destroyDepotSource(memory::Allocator& allocator, DepotSource* source)
{
    if (!source)
        return;
    // Placement new built the object, so its destructor is run by hand, closing the handle, before
    // the same allocator takes the memory back.
    source->~DepotSource();
    allocator.free(source);
}

} // namespace quern::assets
