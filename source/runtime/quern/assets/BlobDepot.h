#pragma once
// The depot the game reads from when "assets.index" exists: entries of the
// blob files, with compressed ones expanded whole on their first read and
// kept in memory until they are closed.

#include "quern/assets/BlobFileDepot.h"
#include "quern/containers/Array.h"
#include "quern/containers/SharedHandleTable.h"
#include "quern/io/Decompressor.h"

namespace quern::assets {

class BlobDepot : public Depot {
public:
    BlobDepot();
    ~BlobDepot() override;
    BlobDepot(const BlobDepot&) = delete;
    BlobDepot& operator=(const BlobDepot&) = delete;

    // Fatal "Invalid asset blob index" when the index cannot be read.
    void openIndex(const char* directory);

    // Entries whose compression tag is the decompressor's are expanded with
    // it; entries without a tag (0) are served as stored. Set before the
    // first open.
    void setDecompressor(io::Decompressor* decompressor) { m_decompressor = decompressor; }
    io::Decompressor* decompressor() const { return m_decompressor; }

    // Fatal "Asset not found" for an id the index does not hold, and for an
    // LZHAM entry when the depot cannot expand LZHAM; fatal "Invalid asset
    // blob index", naming the index, the blob file and the asset, for an entry
    // whose bytes run past its blob file, whose size its decompressor cannot
    // reach from them, or whose compression tag no decompressor of the depot
    // has. Nothing is allocated for such an entry.
    u32 open(u64 assetId) override;
    void close(u32 handle) override;
    // A compressed entry is expanded at its first read. One whose expanded
    // or stored bytes the process cannot get memory for is fatal "Invalid
    // asset blob index", naming the index, the blob file and the asset; one
    // whose stored bytes are short, whose codec fails or whose expanded size
    // is not the asset size is fatal too.
    u64 read(u32 handle, u64 count, void* destination) override;
    // The asset size (after decompression); the stored size of an entry
    // served as stored.
    u64 size(u32 handle) override;
    void seek(u32 handle, u64 position) override;
    bool locate(u64 assetId, char* buffer, u64 capacity) const override
    {
        return m_files.locate(assetId, buffer, capacity);
    }

    BlobFileDepot& files() { return m_files; }
    // Entries open now.
    u64 openCount();

private:
    // One open entry, at an address of its own: reads look it up without
    // the depot's lock.
    struct Record {
        containers::Array expanded; // the whole asset, once read
        bool isExpanded;
        io::Decompressor* decompressor;
        u32 inner; // the entry's handle in the blob files' depot
        u64 storedSize;
        u64 assetSize;
        u64 position;
        u64 assetId;
    };
    Record& record(u32 handle);
    void expand(Record& record);
    static void destroy(Record* record);

    io::Decompressor* m_decompressor = nullptr;
    BlobFileDepot m_files;
    containers::SharedHandleTable m_records;
};

} // namespace quern::assets
