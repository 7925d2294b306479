// The blob depot on arbitrary files: "assets.index" and "misc.blob" made from
// the input, every entry the index accepts opened and read whole, in pieces
// and after seeks, with LZHAM entries expanded by the codec the tests build.
// No read may leave its entry or its buffers, whatever the index promises.
//
// Input: u16 index length (little-endian), the index, then the blob file.

#include "FuzzSupport.h"

#include "quern/assets/BlobDepot.h"
#include "quern/assets/BlobFileDepot.h"
#include "quern/io/LzhamDecompressor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_folder;

void removeFolder()
{
    std::remove((g_folder + "/assets.index").c_str());
    std::remove((g_folder + "/misc.blob").c_str());
    std::remove(g_folder.c_str());
}

// The folder the two files are written to, made once per process (in memory
// where the system has it: the files change with every input) and removed
// at exit.
const std::string& folder()
{
    if (g_folder.empty()) {
        char inMemory[] = "/dev/shm/quern-blobfuzz-XXXXXX";
        char onDisk[] = "/tmp/quern-blobfuzz-XXXXXX";
        const char* made = mkdtemp(inMemory);
        if (!made)
            made = mkdtemp(onDisk);
        if (!made)
            __builtin_trap();
        g_folder = made;
        std::atexit(removeFolder);
    }
    return g_folder;
}

void writeFile(const std::string& path, const quern::u8* data, std::size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        __builtin_trap();
    if (size != 0 && std::fwrite(data, 1, size, file) != size)
        __builtin_trap();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    using namespace quern;
    fuzz::initialize();
    if (size < 2)
        return 0;
    const std::size_t indexLength = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    writeFile(folder() + "/assets.index", data + 2, indexLength);
    writeFile(folder() + "/misc.blob", data + 2 + indexLength, size - 2 - indexLength);

    static io::LzhamDecompressor* codec = [] {
        auto* made = new io::LzhamDecompressor(QUERN_FUZZ_LZHAM_CODEC);
        made->init();
        return made;
    }();

    std::vector<u64> ids;
    fuzz::runGuarded([&] {
        assets::BlobFileDepot index;
        index.openIndex(folder().c_str());
        for (u64 i = 0; i < index.entryCount() && i < 16; ++i)
            ids.push_back(index.entryAt(i).assetId);
    });
    for (const u64 id : ids) {
        fuzz::runGuarded([&] {
            assets::BlobDepot depot;
            depot.setDecompressor(codec);
            depot.openIndex(folder().c_str());
            const u32 handle = depot.open(id);
            const u64 total = depot.size(handle);
            std::vector<u8> whole(static_cast<std::size_t>(std::min<u64>(total, 1 << 16)));
            const u64 got = depot.read(handle, whole.size(), whole.data());
            if (got > whole.size())
                __builtin_trap();
            // Again in small pieces from the middle on, and past the end.
            depot.seek(handle, total / 2);
            u8 piece[7];
            for (int i = 0; i < 64 && depot.read(handle, sizeof piece, piece) == sizeof piece; ++i) {
            }
            depot.seek(handle, total + 5);
            if (depot.read(handle, sizeof piece, piece) != 0)
                __builtin_trap();
            depot.close(handle);
        });
    }
    return 0;
}
