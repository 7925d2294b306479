#include "quern/platform/LoadedModules.h"

#include <cstring>
#include <elf.h>

namespace quern::platform {
namespace {

// A cursor over one line of the listing. Each read takes one field and says
// whether it was there; a line that is not a mapping fails one of them.
struct Fields {
    const char* at;
    const char* end;

    bool hex(u64& value)
    {
        value = 0;
        u32 digits = 0;
        for (; at != end; ++at, ++digits) {
            const char c = *at;
            u64 digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<u64>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<u64>(c - 'a' + 10);
            else
                break;
            if (digits == 16)
                return false;
            value = value << 4 | digit;
        }
        return digits > 0;
    }

    bool decimal(u64& value)
    {
        value = 0;
        u32 digits = 0;
        for (; at != end && *at >= '0' && *at <= '9'; ++at, ++digits) {
            const u64 digit = static_cast<u64>(*at - '0');
            if (value > (~u64 { 0 } - digit) / 10)
                return false;
            value = value * 10 + digit;
        }
        return digits > 0;
    }

    bool take(char c)
    {
        if (at == end || *at != c)
            return false;
        ++at;
        return true;
    }

    bool skipSpaces()
    {
        const char* first = at;
        while (at != end && *at == ' ')
            ++at;
        return at != first;
    }
};

struct Mapping {
    u64 start;
    u64 end;
    u64 offset;
    u64 device;
    u64 inode;
    bool readable;
    bool writable;
    bool executable;
    const char* path;
    u64 pathLength;
};

// "start-end perms offset major:minor inode   path", the path optional.
bool parseMapping(const char* line, u64 length, Mapping& mapping)
{
    Fields fields { line, line + length };
    u64 major = 0;
    u64 minor = 0;
    if (!fields.hex(mapping.start) || !fields.take('-') || !fields.hex(mapping.end) || !fields.take(' '))
        return false;
    if (fields.end - fields.at < 5 || fields.at[4] != ' ')
        return false;
    mapping.readable = fields.at[0] == 'r';
    mapping.writable = fields.at[1] == 'w';
    mapping.executable = fields.at[2] == 'x';
    fields.at += 5;
    if (!fields.hex(mapping.offset) || !fields.take(' ') || !fields.hex(major) || !fields.take(':')
        || !fields.hex(minor) || !fields.take(' ') || !fields.decimal(mapping.inode))
        return false;
    if (major > 0xFFFFFFFF || minor > 0xFFFFFFFF)
        return false;
    mapping.device = major << 32 | minor;
    if (fields.at != fields.end && !fields.skipSpaces())
        return false;
    mapping.path = fields.at;
    mapping.pathLength = static_cast<u64>(fields.end - fields.at);
    return true;
}

} // namespace

MappingReader::MappingReader(Sink sink, void* context, RangeSink ranges)
    : m_sink(sink)
    , m_context(context)
    , m_ranges(ranges)
{
}

bool MappingReader::feed(const char* bytes, u64 length)
{
    for (const char* end = bytes + length; bytes != end && !m_stopped; ++bytes) {
        if (*bytes == '\n') {
            takeLine();
            m_lineLength = 0;
        } else if (m_lineLength < sizeof m_line) {
            m_line[m_lineLength++] = *bytes;
        }
    }
    return !m_stopped;
}

void MappingReader::finish()
{
    if (m_lineLength > 0 && !m_stopped)
        takeLine();
    m_lineLength = 0;
    handOver();
}

void MappingReader::takeLine()
{
    Mapping mapping {};
    if (!parseMapping(m_line, m_lineLength, mapping))
        return;
    if (m_ranges)
        m_ranges(MappingRange { mapping.start, mapping.end, mapping.readable, mapping.writable, mapping.executable },
            m_context);
    const u64 pathLength = mapping.pathLength < kModulePathSize - 1 ? mapping.pathLength : kModulePathSize - 1;
    // A module's later segments follow its first in the listing, each at a
    // later offset of the same file; anonymous memory (inode 0) is never a
    // module's, and a new mapping of a file's start begins a new run even
    // when the same file was mapped just before.
    const bool sameRun = m_open && mapping.inode != 0 && mapping.inode == m_inode && mapping.device == m_device
        && mapping.offset != 0 && std::strlen(m_file.path) == pathLength
        && std::memcmp(m_file.path, mapping.path, pathLength) == 0;
    if (sameRun) {
        m_file.end = mapping.end;
        m_file.executable = m_file.executable || mapping.executable;
        return;
    }
    handOver();
    if (m_stopped)
        return;
    m_file.start = mapping.start;
    m_file.end = mapping.end;
    m_file.offset = mapping.offset;
    m_file.executable = mapping.executable;
    std::memcpy(m_file.path, mapping.path, pathLength);
    m_file.path[pathLength] = '\0';
    m_device = mapping.device;
    m_inode = mapping.inode;
    m_open = true;
}

void MappingReader::handOver()
{
    if (!m_open || m_stopped)
        return;
    m_open = false;
    if (!m_sink(m_file, m_context))
        m_stopped = true;
}

namespace {

// Enough for any module a linker makes; a header claiming more is not read
// past it, so a damaged one costs a bounded walk.
constexpr u32 kMaxProgramHeaders = 256;
constexpr u64 kMaxNoteBytes = 64 * 1024;
constexpr u32 kMaxNotes = 64;

bool readProgramHeader(u64 start, const Elf64_Ehdr& header, u32 index, ReadMemory read, void* context,
    Elf64_Phdr& programHeader)
{
    const u64 at = start + header.e_phoff + static_cast<u64>(index) * sizeof(Elf64_Phdr);
    return read(at, &programHeader, sizeof programHeader, context);
}

u64 roundUp(u64 value, u64 alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The GNU build id among the notes of one segment, into `image`.
bool findBuildId(u64 at, u64 size, u64 alignment, ReadMemory read, void* context, ModuleImage& image)
{
    if (size > kMaxNoteBytes)
        size = kMaxNoteBytes;
    for (u32 n = 0; n < kMaxNotes && size >= sizeof(Elf64_Nhdr); ++n) {
        Elf64_Nhdr note;
        if (!read(at, &note, sizeof note, context))
            return false;
        // The description starts, and the next note follows, at the
        // segment's alignment.
        const u64 descriptionAt = roundUp(sizeof note + note.n_namesz, alignment);
        const u64 whole = roundUp(descriptionAt + note.n_descsz, alignment);
        if (whole > size)
            return false;
        char name[4];
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == sizeof name
            && read(at + sizeof note, name, sizeof name, context) && std::memcmp(name, "GNU", sizeof name) == 0) {
            if (note.n_descsz == 0 || note.n_descsz > kMaxBuildIdSize
                || !read(at + descriptionAt, image.buildId, note.n_descsz, context))
                return false;
            image.buildIdSize = note.n_descsz;
            return true;
        }
        at += whole;
        size -= whole;
    }
    return false;
}

} // namespace

bool readModuleImage(u64 start, u64 pageSize, ReadMemory read, void* context, ModuleImage& image)
{
    image = ModuleImage {};
    Elf64_Ehdr header;
    if (!read(start, &header, sizeof header, context))
        return false;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_ident[EI_DATA] != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB)
        || header.e_phentsize != sizeof(Elf64_Phdr))
        return false;
    const u32 count = header.e_phnum < kMaxProgramHeaders ? header.e_phnum : kMaxProgramHeaders;
    const u64 pageMask = ~(pageSize - 1);
    // The loadable segment that holds the file's first page is mapped at
    // `start`: its address in the file gives the bias.
    bool placed = false;
    for (u32 i = 0; i < count && !placed; ++i) {
        Elf64_Phdr segment;
        if (!readProgramHeader(start, header, i, read, context, segment))
            return false;
        if (segment.p_type == PT_LOAD && (segment.p_offset & pageMask) == 0) {
            image.loadBias = start - (segment.p_vaddr & pageMask);
            placed = true;
        }
    }
    if (!placed)
        return false;
    for (u32 i = 0; i < count; ++i) {
        Elf64_Phdr segment;
        if (!readProgramHeader(start, header, i, read, context, segment))
            break;
        // Notes are padded to 4 bytes, or to 8 in a segment aligned so (the
        // property notes); the build id's segment is either.
        if (segment.p_type == PT_NOTE
            && findBuildId(image.loadBias + segment.p_vaddr, segment.p_memsz, segment.p_align == 8 ? 8 : 4, read,
                context, image))
            break;
    }
    return true;
}

void ModuleTable::clear()
{
    m_count = 0;
    m_pathBytes = 0;
    m_leftOut = 0;
}

bool ModuleTable::add(const MappedFile& file, const ModuleImage& image)
{
    const u64 pathLength = strnlen(file.path, sizeof file.path - 1) + 1;
    if (m_count == kMaxModules || pathLength > sizeof m_paths - m_pathBytes) {
        ++m_leftOut;
        return false;
    }
    LoadedModule& module = m_modules[m_count++];
    module.start = file.start;
    module.end = file.end;
    module.loadBias = image.loadBias;
    module.buildIdSize = image.buildIdSize <= kMaxBuildIdSize ? image.buildIdSize : 0;
    std::memcpy(module.buildId, image.buildId, module.buildIdSize);
    char* path = m_paths + m_pathBytes;
    std::memcpy(path, file.path, pathLength - 1);
    path[pathLength - 1] = '\0';
    m_pathBytes += pathLength;
    module.path = path;
    return true;
}

const LoadedModule* ModuleTable::find(u64 address) const
{
    for (u32 i = 0; i < m_count; ++i)
        if (address >= m_modules[i].start && address < m_modules[i].end)
            return &m_modules[i];
    return nullptr;
}

} // namespace quern::platform
