/*
 * Checks how a process's memory map becomes a list of modules and how a module's load bias and
 * build id are read from its mapped image. MappingReader takes the listing in pieces and hands
 * file runs and single mappings to callbacks. ModuleTable stores modules and finds them by
 * address, and readModuleImage reads ELF headers through a read function it is given. The expected
 * values come from fixed text, from the dynamic loader and readelf, and from a small image built
 * in a buffer and then damaged.
 */
#include "quern/platform/LoadedModules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using quern::platform::kModulePathSize;
using quern::platform::MappedFile;
using quern::platform::MappingReader;
using quern::platform::ModuleImage;
using quern::platform::readModuleImage;

// A copy of MappedFile that can be compared: with the path in a std::string, equality looks at its
// text and not at the whole fixed-size array.
struct MappedRun {
    unsigned long long start;
    unsigned long long end;
    unsigned long long offset;
    bool executable;
    std::string path;

    bool operator==(const MappedRun&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a failed comparison in
// hex.
void PrintTo(const MappedRun& run, std::ostream* out)
{
    *out << std::hex << run.start << '-' << run.end << " @" << run.offset << (run.executable ? " x " : " - ")
         << run.path;
}

struct Collected {
    std::vector<MappedRun> runs;
    // All bits set, so by default the sink never asks the reader to stop.
    std::size_t stopAfter = ~std::size_t { 0 };
};

// Returning false tells the reader to stop. The run is stored before the count is checked, so a
// stopAfter of 2 keeps exactly two runs.
bool collect(const MappedFile& file, void* context)
{
    Collected& collected = *static_cast<Collected*>(context);
    collected.runs.push_back(MappedRun { file.start, file.end, file.offset, file.executable, file.path });
    return collected.runs.size() < collected.stopAfter;
}

std::vector<MappedRun> readListing(const std::string& listing, std::size_t piece)
{
    Collected collected;
    MappingReader reader(&collect, &collected);
    // The last piece is shortened to what remains. A piece of 0 would never advance, so it must be
    // at least 1.
    for (std::size_t at = 0; at < listing.size(); at += piece)
        reader.feed(listing.data() + at, std::min(piece, listing.size() - at));
    // Needed after the last piece: a final line without a line end is only known to be complete
    // here.
    reader.finish();
    return collected.runs;
}

// A module's segments, its bss, the heap, a data file mapped twice from its
// start, a library removed since it was loaded, the vdso, a line that is no
// mapping, and a last line with no line end.
const std::string kListing
    = "55d6fc18a000-55d6fc1b0000 r--p 00000000 08:01 1234                       /opt/game/harmonize\n"
      "55d6fc1b0000-55d6fc290000 r-xp 00026000 08:01 1234                       /opt/game/harmonize\n"
      "55d6fc290000-55d6fc2c0000 r--p 00106000 08:01 1234                       /opt/game/harmonize\n"
      "55d6fc2c0000-55d6fc2c4000 rw-p 00136000 08:01 1234                       /opt/game/harmonize\n"
      "55d6fc2c4000-55d6fc2d0000 rw-p 00000000 00:00 0 \n"
      "55d6fe000000-55d6fe100000 rw-p 00000000 00:00 0                          [heap]\n"
      "7f0000000000-7f0000001000 r--p 00000000 fd:01 77                         /usr/share/fonts/a font.ttf\n"
      "7f0000001000-7f0000002000 r--p 00000000 fd:01 77                         /usr/share/fonts/a font.ttf\n"
      "7f1000000000-7f1000010000 r--p 00000000 08:01 99                         /usr/lib/libdriver.so (deleted)\n"
      "7f1000010000-7f1000020000 r-xp 00010000 08:01 99                         /usr/lib/libdriver.so (deleted)\n"
      "7ffd00000000-7ffd00002000 r-xp 00000000 00:00 0                          [vdso]\n"
      "not a mapping\n"
      "7fff00000000-7fff00001000 r-xp 00000000 08:02 5                          /last/line/without/end";

// Mappings of one file that continue each other become one run, executable if one of its parts is:
// the game's four lines give a single run from offset 0. The bss touches that run but has no path,
// so it stands alone. The font's second mapping starts at offset 0 again and stays separate, and
// the line that is no mapping leaves nothing.
const std::vector<MappedRun> kRuns = {
    { 0x55d6fc18a000, 0x55d6fc2c4000, 0, true, "/opt/game/harmonize" },
    { 0x55d6fc2c4000, 0x55d6fc2d0000, 0, false, "" },
    { 0x55d6fe000000, 0x55d6fe100000, 0, false, "[heap]" },
    { 0x7f0000000000, 0x7f0000001000, 0, false, "/usr/share/fonts/a font.ttf" },
    { 0x7f0000001000, 0x7f0000002000, 0, false, "/usr/share/fonts/a font.ttf" },
    { 0x7f1000000000, 0x7f1000020000, 0, true, "/usr/lib/libdriver.so (deleted)" },
    { 0x7ffd00000000, 0x7ffd00002000, 0, true, "[vdso]" },
    { 0x7fff00000000, 0x7fff00001000, 0, true, "/last/line/without/end" },
};

// The listing is read in whatever pieces read(2) returns.
TEST(MappingReader, GroupsEachFilesMappingsWhateverPiecesTheListingComesIn)
{
    // A piece of 1 splits every field and line end, while the last size gives the whole listing in
    // one call.
    for (std::size_t piece : { std::size_t { 1 }, std::size_t { 2 }, std::size_t { 7 }, std::size_t { 100 },
             kListing.size() }) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(readListing(kListing, piece), kRuns);
    }
}

TEST(MappingReader, ASinkThatStopsGetsNothingMore)
{
    Collected collected;
    collected.stopAfter = 2;
    MappingReader reader(&collect, &collected);
    // False passes the sink's refusal on to whoever is feeding, who can stop reading the listing.
    EXPECT_FALSE(reader.feed(kListing.data(), kListing.size()));
    // finish must not hand over a run that was still being gathered when the sink refused.
    reader.finish();
    ASSERT_EQ(collected.runs.size(), 2u);
    EXPECT_EQ(collected.runs[1], kRuns[1]);
}

TEST(MappingReader, APathLongerThanTheRecordIsCutAndTheNextLineReadWhole)
{
    const std::string longPath = "/" + std::string(kModulePathSize + 500, 'a');
    const std::string listing = "1000-2000 r-xp 00000000 08:01 3 " + longPath + "\n"
        + "3000-4000 r-xp 00000000 08:01 4 /next\n";
    // Pieces of 64 spread the long path over many calls. What does not fit has to be skipped up to
    // the line end, or its tail would spoil the line for /next.
    const std::vector<MappedRun> runs = readListing(listing, 64);
    ASSERT_EQ(runs.size(), 2u);
    // One place in the record goes to the terminating zero, which leaves kModulePathSize - 1
    // characters.
    EXPECT_EQ(runs[0].path, longPath.substr(0, kModulePathSize - 1));
    EXPECT_EQ(runs[1], (MappedRun { 0x3000, 0x4000, 0, true, "/next" }));
}

struct Range {
    unsigned long long start;
    unsigned long long end;
    std::string permissions;

    bool operator==(const Range&) const = default;
};

void PrintTo(const Range& range, std::ostream* out)
{
    *out << std::hex << range.start << '-' << range.end << ' ' << range.permissions;
}

// The crash handler tells code from data, and finds the crashed thread's
// stack, from each mapping with what it allows, read in the same pass as
// the modules.
TEST(MappingReader, HandsOverEachMappingWithWhatItAllows)
{
    // Mappings are not joined here: the listing's 13 lines give 12 ranges, one for each line that
    // is a mapping.
    const std::vector<Range> expected = {
        { 0x55d6fc18a000, 0x55d6fc1b0000, "r--" },
        { 0x55d6fc1b0000, 0x55d6fc290000, "r-x" },
        { 0x55d6fc290000, 0x55d6fc2c0000, "r--" },
        { 0x55d6fc2c0000, 0x55d6fc2c4000, "rw-" },
        { 0x55d6fc2c4000, 0x55d6fc2d0000, "rw-" },
        { 0x55d6fe000000, 0x55d6fe100000, "rw-" },
        { 0x7f0000000000, 0x7f0000001000, "r--" },
        { 0x7f0000001000, 0x7f0000002000, "r--" },
        { 0x7f1000000000, 0x7f1000010000, "r--" },
        { 0x7f1000010000, 0x7f1000020000, "r-x" },
        { 0x7ffd00000000, 0x7ffd00002000, "r-x" },
        { 0x7fff00000000, 0x7fff00001000, "r-x" },
    };
    // A mapping that allows nothing is still handed over, with all three permissions off.
    const std::string guarded = "7ffe00000000-7ffe00001000 ---p 00000000 00:00 0 \n";
    for (std::size_t piece : { std::size_t { 1 }, std::size_t { 13 }, kListing.size() }) {
        SCOPED_TRACE(piece);
        struct Read {
            Collected runs;
            std::vector<Range> ranges;
        } read;
        // Both callbacks receive the same context pointer, so each casts it back to Read and picks
        // its own member.
        MappingReader reader(
            [](const MappedFile& file, void* context) { return collect(file, &static_cast<Read*>(context)->runs); },
            &read,
            [](const quern::platform::MappingRange& range, void* context) {
                std::string permissions = { range.readable ? 'r' : '-', range.writable ? 'w' : '-',
                    range.executable ? 'x' : '-' };
                static_cast<Read*>(context)->ranges.push_back(Range { range.start, range.end, permissions });
            });
        const std::string listing = guarded + kListing;
        for (std::size_t at = 0; at < listing.size(); at += piece)
            reader.feed(listing.data() + at, std::min(piece, listing.size() - at));
        reader.finish();
        // The guard's address is higher than most of the others, yet it comes first: ranges keep
        // the order of the listing and are not sorted.
        std::vector<Range> withGuard = { { 0x7ffe00000000, 0x7ffe00001000, "---" } };
        withGuard.insert(withGuard.end(), expected.begin(), expected.end());
        EXPECT_EQ(read.ranges, withGuard);
        // The guard has no path but still makes a run of its own, so there are 9 and not 8.
        EXPECT_EQ(read.runs.runs.size(), kRuns.size() + 1);
    }
}

// A crash finds each frame's module in the table filled once; what does not
// fit is counted, and what did stays whole.
TEST(ModuleTable, FindsTheModuleHoldingAnAddressAndCountsWhatDidNotFit)
{
    auto table = std::make_unique<quern::platform::ModuleTable>();
    // The record made here is destroyed once the add that uses it is done, so the paths found
    // later must be the table's own copies.
    const auto file = [](quern::u64 start, quern::u64 end, const std::string& path) {
        auto mapped = std::make_unique<MappedFile>();
        mapped->start = start;
        mapped->end = end;
        std::snprintf(mapped->path, sizeof mapped->path, "%s", path.c_str());
        return mapped;
    };
    ModuleImage image {};
    image.loadBias = 0x1000;
    image.buildIdSize = 2;
    image.buildId[0] = 0xab;
    image.buildId[1] = 0xcd;
    ASSERT_TRUE(table->add(*file(0x1000, 0x5000, "/game"), image));
    ASSERT_TRUE(table->add(*file(0x8000, 0x9000, "/lib.so"), image));
    // A module covers its start but not its end: 0x1000 and 0x4fff belong to /game, 0xfff and
    // 0x5000 to nothing.
    EXPECT_EQ(table->find(0xfff), nullptr);
    ASSERT_NE(table->find(0x1000), nullptr);
    EXPECT_STREQ(table->find(0x4fff)->path, "/game");
    EXPECT_EQ(table->find(0x5000), nullptr);
    EXPECT_STREQ(table->find(0x8000)->path, "/lib.so");
    EXPECT_EQ(table->find(0x8000)->buildId[1], 0xcd);

    // Long paths use up the paths' room before the table's slots run out.
    const std::string longPath = "/" + std::string(4000, 'p');
    // Counts the two modules already in and also spaces out the new ones: the first is added at
    // 0x102000 to 0x103000.
    quern::u32 added = 2;
    while (table->add(*file(0x100000 + added * 0x1000, 0x100000 + added * 0x1000 + 0x1000, longPath), image))
        ++added;
    EXPECT_LT(added, quern::platform::kMaxModules);
    EXPECT_EQ(table->count(), added);
    // The loop ends at the first refusal, so exactly one module was left out.
    EXPECT_EQ(table->leftOut(), 1u);
    EXPECT_STREQ((*table)[0].path, "/game");
    // The last module that fitted keeps its whole path; the refused one must not have written over
    // it.
    EXPECT_EQ(std::string((*table)[added - 1].path), longPath);
    // A short one still fits in what is left.
    EXPECT_TRUE(table->add(*file(0x90000000, 0x90001000, "/s"), image));
    EXPECT_STREQ(table->find(0x90000000)->path, "/s");

    table->clear();
    EXPECT_EQ(table->count(), 0u);
    EXPECT_EQ(table->leftOut(), 0u);
    EXPECT_EQ(table->find(0x1000), nullptr);
}

// Copies straight from this process's memory and cannot report failure, so it suits only addresses
// that are mapped and readable, such as the loaded modules' headers.
bool readOwn(quern::u64 address, void* out, quern::u64 size, void*)
{
    std::memcpy(out, reinterpret_cast<const void*>(address), size);
    return true;
}

std::string hexOf(const quern::u8* bytes, quern::u32 size)
{
    std::string text;
    // Two digits and the terminating zero.
    char digits[3];
    for (quern::u32 i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// The build id readelf finds in the file at `path`; empty when none.
std::string buildIdOf(const std::string& path)
{
    std::string output;
    // readelf's complaints are dropped, and if it cannot run the output is empty. The comparison
    // then fails for a module that does have a build id, so the test needs readelf installed.
    if (FILE* pipe = popen(("readelf -n '" + path + "' 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t length; (length = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, length);
        pclose(pipe);
    }
    // The label is 10 characters long, and the id runs from there to the end of the line.
    const std::size_t at = output.find("Build ID: ");
    return at == std::string::npos ? std::string() : output.substr(at + 10, output.find('\n', at) - at - 10);
}

struct LoadedModule {
    std::string path;
    // What the loader adds to the file's virtual addresses. It equals start only when the segment
    // at file offset 0 has virtual address 0.
    quern::u64 bias;
    quern::u64 start; // where its file's first byte is mapped
};

// dl_iterate_phdr stops at the first non-zero result, so a module that is passed over returns 0 as
// well.
int listModule(dl_phdr_info* info, size_t, void* data)
{
    auto& modules = *static_cast<std::vector<LoadedModule>*>(data);
    std::string path = info->dlpi_name ? info->dlpi_name : "";
    // The loader reports the main program first and with an empty name, so its path is taken from
    // /proc/self/exe. An empty name later on stays empty and is skipped below.
    if (path.empty() && modules.empty()) {
        char exe[4096];
        // readlink writes no terminating zero, so the string is built from the length it returns.
        const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
        path = length > 0 ? std::string(exe, static_cast<std::size_t>(length)) : "";
    }
    // Drops entries with no file path, such as the vdso, which readelf could not open.
    if (!path.starts_with('/'))
        return 0;
    // The segment at file offset 0 holds the ELF header, which is where readModuleImage has to
    // start.
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_offset == 0) {
            modules.push_back({ path, info->dlpi_addr, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr });
            break;
        }
    return 0;
}

// Against the loader's own record and readelf's reading of each file.
TEST(ModuleImage, EveryLoadedModuleGivesTheLoadersBiasAndItsFilesBuildId)
{
    std::vector<LoadedModule> modules;
    dl_iterate_phdr(&listModule, &modules);
    ASSERT_GE(modules.size(), 2u);
    const quern::u64 pageSize = static_cast<quern::u64>(sysconf(_SC_PAGESIZE));
    for (const LoadedModule& module : modules) {
        SCOPED_TRACE(module.path);
        ModuleImage image;
        // Only the mapped start is passed in, so the bias must be worked out from the headers and
        // can then be checked against the loader's.
        ASSERT_TRUE(readModuleImage(module.start, pageSize, &readOwn, nullptr, image));
        EXPECT_EQ(image.loadBias, module.bias);
        // A module without a build id passes too: both sides are then empty.
        EXPECT_EQ(hexOf(image.buildId, image.buildIdSize), buildIdOf(module.path));
    }
}

// A small image in a buffer, read only through bounds-checked reads: a
// header that claims more than there is costs a refused read, never one
// outside the buffer.
struct Image {
    // The address at which the buffer pretends to be mapped. Being non-zero, it shows up a reader
    // that mixes up file offsets and addresses.
    static constexpr quern::u64 kBase = 0x400000;
    std::vector<quern::u8> bytes = std::vector<quern::u8>(4096);

    // Not bounds-checked: offset plus the size of T must stay within the 4096 bytes.
    template <typename T> T& at(quern::u64 offset) { return *reinterpret_cast<T*>(bytes.data() + offset); }
};

bool readImage(quern::u64 address, void* out, quern::u64 size, void* context)
{
    const auto& bytes = static_cast<Image*>(context)->bytes;
    // The size is compared with the bytes left and not added to the address, because that sum
    // could wrap round. At kBase + 4090 six bytes are left, so a read of 10 is refused.
    if (address < Image::kBase || address - Image::kBase > bytes.size() || size > bytes.size() - (address - Image::kBase))
        return false;
    std::memcpy(out, bytes.data() + (address - Image::kBase), size);
    return true;
}

// Clear of the headers: 64 bytes of ELF header and two program headers of 56 end at 176, and this
// is 512.
constexpr quern::u64 kNotes = 0x200;

// An ELF header, a loadable segment from the file's start and a note segment
// at kNotes holding a property note (8-byte padding) then a build id.
Image makeImage(quern::u32 idSize)
{
    Image image;
    auto& header = image.at<Elf64_Ehdr>(0);
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 2;
    auto* segments = &image.at<Elf64_Phdr>(header.e_phoff);
    // Its virtual address is 0, so the load bias must come out as kBase itself.
    segments[0] = Elf64_Phdr { PT_LOAD, PF_R, 0, 0, 0, 4096, 4096, 4096 };
    quern::u64 at = kNotes;
    auto& property = image.at<Elf64_Nhdr>(at);
    property = Elf64_Nhdr { 4, 4, NT_GNU_PROPERTY_TYPE_0 };
    std::memcpy(&image.at<char>(at + 12), "GNU", 4);
    // Header 12, name 4, and a descriptor of 4 padded to 8, so the id's note starts at 0x218. A
    // reader that padded to 4 would look for it at 0x214.
    at += 12 + 4 + 8;
    auto& id = image.at<Elf64_Nhdr>(at);
    id = Elf64_Nhdr { 4, idSize, NT_GNU_BUILD_ID };
    std::memcpy(&image.at<char>(at + 12), "GNU", 4);
    for (quern::u32 i = 0; i < idSize; ++i)
        image.at<quern::u8>(at + 16 + i) = static_cast<quern::u8>(i + 1);
    // The id is rounded up to a multiple of 8: 20 bytes take 24, which makes this note 40 and the
    // whole segment 64.
    at += 16 + (idSize + 7) / 8 * 8;
    segments[1] = Elf64_Phdr { PT_NOTE, PF_R, kNotes, kNotes, kNotes, at - kNotes, at - kNotes, 8 };
    return image;
}

TEST(ModuleImage, DamagedHeadersAreReadNoFurtherThanTheyHold)
{
    struct Case {
        const char* what;
        void (*damage)(Image&);
        bool read;
        quern::u32 idSize;
    };
    // Bad notes cost only the build id, while a missing header or start segment fails the read.
    // With 65535 headers the two real ones still come first, so both results are found. The last
    // case's address, added to the base, wraps round to 0x3FFFF7, just below the buffer, where
    // readImage refuses it. The oversized note is the property note, so the id behind it is never
    // reached.
    const Case cases[] = {
        { "whole", [](Image&) {}, true, 20 },
        { "no ELF magic", [](Image& image) { image.at<char>(1) = 'X'; }, false, 0 },
        { "program headers past the end",
            [](Image& image) { image.at<Elf64_Ehdr>(0).e_phoff = 0xFFFFFFFFFFFFFF00; }, false, 0 },
        { "65535 program headers", [](Image& image) { image.at<Elf64_Ehdr>(0).e_phnum = 0xFFFF; }, true, 20 },
        { "no segment maps the file's start",
            [](Image& image) { image.at<Elf64_Phdr>(sizeof(Elf64_Ehdr)).p_offset = 0x10000; }, false, 0 },
        { "a note larger than its segment",
            [](Image& image) { image.at<Elf64_Nhdr>(kNotes).n_descsz = 0xFFFFFFFF; }, true, 0 },
        { "a note segment past the end",
            [](Image& image) { image.at<Elf64_Phdr>(sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr)).p_vaddr = ~0ULL - 8; },
            true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image = makeImage(20);
        c.damage(image);
        ModuleImage read;
        EXPECT_EQ(readModuleImage(Image::kBase, 4096, &readImage, &image, read), c.read);
        // Checked after a failed read as well: buildIdSize must be 0 then, while the bias is only
        // compared on success.
        EXPECT_EQ(read.buildIdSize, c.idSize);
        if (c.read) {
            EXPECT_EQ(read.loadBias, Image::kBase);
        }
    }
}

TEST(ModuleImage, ABuildIdLongerThanTheFieldIsNotCut)
{
    // An id of exactly kMaxBuildIdSize is kept whole. One byte more gives size 0 and not a
    // shortened id, which would not match the file's own, and the read as a whole still succeeds.
    for (quern::u32 size : { quern::platform::kMaxBuildIdSize, quern::platform::kMaxBuildIdSize + 1 }) {
        SCOPED_TRACE(size);
        Image image = makeImage(size);
        ModuleImage read;
        ASSERT_TRUE(readModuleImage(Image::kBase, 4096, &readImage, &image, read));
        EXPECT_EQ(read.buildIdSize, size <= quern::platform::kMaxBuildIdSize ? size : 0u);
    }
}

} // namespace
