/*
 * Builds the engine's content by loading and converting each asset in memory, then writing the
 * depot, the asset database and the text table. Names are hashed to ids before the first file is
 * read, so an asset may refer to one listed further down. The built assets keep the manifest's
 * order, which the world script step and the blob index rely on. A failing step returns false with
 * its message and ends the build, and the output folder is not touched until every asset has been
 * converted.
 */
#include "ContentBuilder.h"
#include "MeshContent.h"

#include "AssetDatabaseWriter.h"
#include "CatalogueContent.h"
#include "CutsceneScriptWriter.h"
#include "GraphicsContent.h"
#include "KeyframeClipWriter.h"
#include "LevelListWriter.h"
#include "LevelSource.h"
#include "MaterialWriter.h"
#include "MediaContent.h"
#include "VideoRecipe.h"
#include "RunLengthCodec.h"
#include "ShaderProgramContent.h"
#include "SoundLibraryWriter.h"
#include "SoundRecipe.h"
#include "StringTableWriter.h"
#include "TextureContent.h"
#include "WorldWriter.h"

#include "quern/strings/Hashes.h"
#include "quern/strings/PackedName.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace quern::assetbuild {
namespace {

namespace fs = std::filesystem;

constexpr u32 kIndexMagic = 0x786f6c62; // "blox"
constexpr u32 kIndexVersion = 2;

// Low byte first whatever the host's byte order, so kIndexMagic lands in the file as the letters
// b, l, o, x.
void putU32(std::vector<u8>& out, u32 value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<u8>(value >> (i * 8)));
}

// The low half goes first, which keeps the eight bytes in the same low-to-high order as putU32.
void putU64(std::vector<u8>& out, u64 value)
{
    putU32(out, static_cast<u32>(value));
    putU32(out, static_cast<u32>(value >> 32));
}

bool readWholeFile(const fs::path& path, std::vector<u8>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    // On some platforms a folder opens like a file, so it is ruled out by name. An empty file is
    // accepted and gives no bytes.
    if (!in || fs::is_directory(path))
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

bool writeWholeFile(const fs::path& path, const std::vector<u8>& bytes, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the test below also catches a disk that fills up
    // at the last moment.
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

// `what` only names the word in the message. `id` keeps its value on failure.
bool packWord(const std::string& word, const char* what, const ManifestAsset& asset, u64& id, std::string& error)
{
    if (!isValidPackedName(word.c_str())) {
        error = "line " + std::to_string(asset.line) + ": " + what + " \"" + word +
                "\" is not a name of up to 12 letters and digits starting with a letter";
        return false;
    }
    id = packName(word.c_str());
    return true;
}

// Gives all 16 digits, leading zeros included, with a slash after the first two:
// 0x0123456789abcdef becomes "01/23456789abcdef". The slash spreads the files over up to 256
// folders.
std::string hexPath(u64 id)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 15; i >= 0; --i) {
        text.push_back(kDigits[(id >> (i * 4)) & 0xf]);
        if (i == 14)
            text.push_back('/');
    }
    return text;
}

std::string blobFileName(u64 blobId)
{
    // 0 is the id loadAssets leaves for an asset without a blob name, so it is not unpacked as a
    // name.
    if (blobId == 0)
        return "misc.blob";
    return unpackName(blobId).c_str() + std::string(".blob");
}

// World scripts are checked against the types of the assets they name and
// the level list that ends them, so they are built after everything else.
bool convertWorldScripts(const Manifest& manifest, const std::map<std::string, u64>& ids,
    std::vector<BuiltAsset>& assets, std::string& error)
{
    // Filled for the whole manifest before the first script is converted, since a script may name
    // an asset listed after it. assets[i] belongs to manifest.assets[i] because loadAssets appends
    // one built asset per entry, in order.
    WorldScriptAssets known;
    for (size_t i = 0; i < manifest.assets.size(); ++i) {
        const ManifestAsset& entry = manifest.assets[i];
        known.typeWords[entry.name] = entry.type;
        // loadAssets has converted the list by now, so the count is taken from its built bytes and
        // not from its source text.
        if (entry.type == "levellist")
            known.levelListEntries[entry.name] = levelListWorldEntryCount(assets[i].bytes);
    }
    for (size_t i = 0; i < manifest.assets.size(); ++i)
        if (!convertWorldScriptContent(manifest.assets[i], ids, known, assets[i].bytes, error))
            return false;
    return true;
}

} // namespace

// Works in two passes: the first gives every name its id and turns down repeats, the second reads
// and converts. On failure `assets` holds the entries finished so far.
bool loadAssets(const Manifest& manifest, const std::string& sourceDirectory, std::vector<BuiltAsset>& assets,
                std::string& error)
{
    std::map<std::string, u64> ids;
    std::map<std::string, const ManifestAsset*> entries;
    std::set<u64> seenIds;
    for (const ManifestAsset& entry : manifest.assets) {
        const u64 id = strings::murmurHash64A(entry.name.data(), entry.name.size(), 0);
        // The first test finds a repeated name, the second two different names with the same hash.
        // Both have to be refused, because the depot tells assets apart by id alone.
        if (ids.count(entry.name) || !seenIds.insert(id).second) {
            error = "line " + std::to_string(entry.line) + ": asset " + entry.name + " is listed twice";
            return false;
        }
        ids[entry.name] = id;
        // Points into `manifest`, whose asset list must not change while the map is in use.
        entries[entry.name] = &entry;
    }
    for (const ManifestAsset& entry : manifest.assets) {
        BuiltAsset asset;
        asset.name = entry.name;
        asset.assetId = ids[entry.name];
        if (!packWord(entry.type, "type word", entry, asset.typeId, error))
            return false;
        // No blob name and "misc" both leave blobId at 0, so these assets end up in the same blob.
        if (!entry.blob.empty() && entry.blob != "misc" && !packWord(entry.blob, "blob name", entry, asset.blobId, error))
            return false;
        asset.runLength = entry.codec == "rle";
        asset.gameValue = entry.gameValue;
        for (const std::string& dependency : entry.dependencies) {
            // Looks in the complete id map, so a dependency may come later in the manifest. Order
            // and repeats are kept as written.
            auto found = ids.find(dependency);
            if (found == ids.end()) {
                error = "line " + std::to_string(entry.line) + ": dependency " + dependency + " of " + entry.name +
                        " is not in the manifest";
                return false;
            }
            asset.dependencies.push_back(found->second);
        }
        const fs::path file = fs::path(sourceDirectory) / entry.name;
        if (!readWholeFile(file, asset.bytes)) {
            error = "line " + std::to_string(entry.line) + ": cannot read " + file.string();
            return false;
        }
        // From here the converters run one after another on the same bytes, each given every asset
        // whatever its type. The first that fails ends the load with its own message.
        if (!convertWorldContent(entry, asset.bytes, error))
            return false;
        if (!convertLevelListContent(entry, ids, asset.bytes, error))
            return false;
        if (!convertLevelContent(entry, asset.bytes, error))
            return false;
        if (!convertMaterialContent(entry, ids, entries, asset.bytes, error))
            return false;
        if (!convertShaderProgramContent(entry, asset.bytes, error))
            return false;
        if (!convertTextureContent(entry, sourceDirectory, asset.bytes, error))
            return false;
        if (!convertSoundRecipe(entry, asset.bytes, error))
            return false;
        if (!convertVideoRecipe(entry, asset.bytes, error))
            return false;
        if (!convertCatalogueContent(entry, asset.bytes, error))
            return false;
        // Comes after the sound and video recipe steps, so it checks the bytes they leave and not
        // the recipe text.
        if (!checkMediaContent(entry, asset.bytes, error))
            return false;
        if (!convertGraphicsContent(entry, sourceDirectory, ids, asset.bytes, error))
            return false;
        if (!convertSoundLibraryContent(entry, ids, asset.bytes, error))
            return false;
        if (!convertMeshContent(entry, asset.bytes, error))
            return false;
        if (!convertKeyframeClipContent(entry, asset.bytes, error))
            return false;
        // Takes the entries as well as the bytes, because a cutscene's texture names are checked
        // against the manifest's types.
        if (!convertCutsceneContent(entry, entries, asset.bytes, error))
            return false;
        assets.push_back(std::move(asset));
    }
    return convertWorldScripts(manifest, ids, assets, error);
}

// Stores each asset's bytes unpacked under its id. The blob name and the run-length flag play no
// part in this kind of depot.
bool writeFileSystemDepot(const std::vector<BuiltAsset>& assets, const std::string& outDirectory, std::string& error)
{
    for (const BuiltAsset& asset : assets) {
        const fs::path path = fs::path(outDirectory) / hexPath(asset.assetId);
        std::error_code code;
        // A folder that exists already is no error here, which matters as soon as two ids share
        // their first two digits.
        fs::create_directories(path.parent_path(), code);
        if (code) {
            error = "cannot create " + path.parent_path().string() + ": " + code.message();
            return false;
        }
        if (!writeWholeFile(path, asset.bytes, error))
            return false;
    }
    return true;
}

// Gathers the blobs in memory while it writes the index: a 12-byte header, then 56 bytes per
// asset, so two assets make 124 bytes. The index goes to disk before the blobs.
bool writeBlobDepot(const std::vector<BuiltAsset>& assets, const std::string& outDirectory, std::string& error)
{
    if (assets.empty()) {
        error = "a blob index needs at least one asset";
        return false;
    }
    std::map<u64, std::vector<u8>> blobs;
    std::vector<u8> index;
    putU32(index, kIndexMagic);
    putU32(index, kIndexVersion);
    putU32(index, static_cast<u32>(assets.size()));
    for (const BuiltAsset& asset : assets) {
        // The first asset of a blob creates it empty.
        std::vector<u8>& blob = blobs[asset.blobId];
        const std::vector<u8> stored =
            asset.runLength ? runLengthEncode(asset.bytes.data(), asset.bytes.size()) : asset.bytes;
        putU64(index, asset.assetId);
        // The asset's offset in its blob, so it must be taken before the bytes are appended below.
        // Two assets of 100 and 40 stored bytes in one blob get offsets 0 and 100.
        putU64(index, blob.size());
        putU64(index, stored.size());
        // The unpacked size, which differs from the stored size above only for a run-length asset.
        putU64(index, asset.bytes.size());
        putU64(index, asset.blobId);
        putU64(index, 0);
        putU32(index, asset.runLength ? kRunLengthTag : 0);
        putU32(index, 0);
        blob.insert(blob.end(), stored.begin(), stored.end());
    }
    std::error_code code;
    // The result is not tested here: if the folder is missing, writing the index fails and gives
    // the message.
    fs::create_directories(outDirectory, code);
    if (!writeWholeFile(fs::path(outDirectory) / "assets.index", index, error))
        return false;
    for (const auto& [blobId, bytes] : blobs)
        if (!writeWholeFile(fs::path(outDirectory) / blobFileName(blobId), bytes, error))
            return false;
    return true;
}

bool buildContent(const BuildOptions& options, std::string& error)
{
    // Checked before any work is done, and it lets the choice further down treat everything but
    // "files" as "blob".
    if (options.depotKind != "files" && options.depotKind != "blob") {
        error = "unknown depot kind " + options.depotKind + " (files or blob)";
        return false;
    }
    std::ifstream in(options.manifestPath, std::ios::binary);
    if (!in) {
        error = "cannot read the manifest " + options.manifestPath;
        return false;
    }
    const std::string text(std::istreambuf_iterator<char>(in), {});
    Manifest manifest;
    if (!parseManifest(text, manifest, error))
        return false;
    std::vector<BuiltAsset> assets;
    if (!loadAssets(manifest, options.sourceDirectory, assets, error))
        return false;
    std::error_code code;
    fs::create_directories(options.outDirectory, code);
    const bool depotWritten = options.depotKind == "files"
                                  ? writeFileSystemDepot(assets, options.outDirectory, error)
                                  : writeBlobDepot(assets, options.outDirectory, error);
    if (!depotWritten)
        return false;
    // Opened only once the depot is complete, so a failed depot leaves an earlier assets.db as it
    // was.
    std::ofstream database(fs::path(options.outDirectory) / "assets.db", std::ios::binary | std::ios::trunc);
    if (!database) {
        error = "cannot write " + (fs::path(options.outDirectory) / "assets.db").string();
        return false;
    }
    if (!writeAssetDatabase(database, options.databaseName, assets, options.strings, error))
        return false;
    const fs::path texts = fs::path(options.outDirectory) / kStringTableFileName;
    // The last step, whose result and message become those of the whole build.
    return writeStringTableFile(options.localisedTextPath, texts.string(), error);
}

} // namespace quern::assetbuild
