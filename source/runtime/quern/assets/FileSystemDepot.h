#pragma once
// A depot over a directory tree with one file per asset: the file of asset id
// X is "<root>/<first 2 hex digits of X>/<other 14 hex digits>", lower case.

#include "quern/assets/Depot.h"
#include "quern/containers/SharedHandleTable.h"

#include <cstdio>

namespace quern::assets {

class FileSystemDepot : public Depot {
public:
    static constexpr u64 kMaxRootLength = 254;
    // Files up to this size are read whole when they are opened and served
    // from memory: an asset of a few kilobytes then costs an open, one read
    // and a close, where a buffered stream stat'ed it, read its start twice
    // (once to prepare, once to load) and sought in between. While it is
    // open its entry holds a block of this size. Larger files (streamed
    // sound, big images) are read as they are asked for.
    static constexpr u64 kWholeFileBytes = 64 * 1024;

    // Keeps a copy of the root; a root longer than 254 bytes is fatal (cut,
    // it would name another folder).
    explicit FileSystemDepot(const char* root);
    ~FileSystemDepot() override;

    // Fatal, naming the file and the asset: "File not found" when the asset's
    // file is missing, "Not a file" for a folder, a FIFO or a device in its
    // place, "Error reading from file" (with the system's reason) when it is
    // there but cannot be opened or read.
    u32 open(u64 assetId) override;
    void close(u32 handle) override;
    u64 read(u32 handle, u64 count, void* destination) override;
    u64 size(u32 handle) override;
    void seek(u32 handle, u64 position) override;
    // "file <path>": where the asset's file is, or would be.
    bool locate(u64 assetId, char* buffer, u64 capacity) const override;

    const char* root() const { return m_root; }

    // "<2 digits>/<14 digits>" of the id, into a buffer of at least 18 bytes.
    static void relativePath(u64 assetId, char* buffer);

private:
    static constexpr u64 kRelativePathLength = 17;
    // The root as a normalised path, with its separator: room for a root of
    // the longest length that normalising lengthens by a "./" and a '/'.
    static constexpr u64 kMaxPrefixLength = kMaxRootLength + 4;

    // The asset's full path, into a buffer of kMaxPathBytes. Built on the
    // stack: loaders open assets on several threads at once, and a path on
    // the heap made each of them take the heap's lock twice per file.
    static constexpr u64 kMaxPathBytes = kMaxPrefixLength + kRelativePathLength + 1;
    void assetPath(u64 assetId, char* buffer) const;

    // What one open entry reads from, at an address of its own.
    struct Stream {
        FILE* file; // null when the bytes follow in the same block
        u64 size;
        u64 position;
        u64 assetId;
        u8* bytes() { return reinterpret_cast<u8*>(this + 1); }
    };
    Stream& stream(u32 handle);
    static void closeStream(Stream* stream);
    [[noreturn]] void seekFailed(const Stream& stream, u64 position) const;

    // Looked up without a lock: loaders on several threads read their own
    // assets while others open and close theirs.
    containers::SharedHandleTable m_entries;
    char m_root[kMaxRootLength + 1] = {};
    char m_prefix[kMaxPrefixLength + 1] = {};
    u64 m_prefixLength = 0;
    // The root directory, held open: an asset is opened by its two-part
    // relative path from it, so the system walks two components per file
    // rather than the whole root again. -1 when the root could not be
    // opened (it may appear later): the full path is used then.
    int m_rootDirectory = -1;
};

} // namespace quern::assets
