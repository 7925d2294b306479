#include "quern/serialize/PODUtility.h"

#include "quern/containers/Array.h"
#include "quern/io/ByteSource.h"
#include "quern/language/Exception.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/serialize/PODToken.h"
#include "quern/serialize/PODTypeDescriptor.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/TextPODToken.h"
#include "quern/strings/Format.h"
#include "quern/strings/PackedName.h"

#include <cstring>
#include <istream>
#include <string>

namespace quern::serialize {
namespace {

constexpr u64 kFirstDigitUnit = 177917621779460413ull; // 37^11: the weight of a name's first character

// A chunk id as a message shows it: its name, or what it is and its value. A
// damaged id can read as a name it is not (a zero digit ends the name early,
// so "font" with a changed last byte still reads "font"): only an id its name
// packs back to is shown by the name alone.
std::string chunkLabel(u64 id)
{
    char name[16];
    chunkIdName(id, name);
    if (id == 0)
        return "<unnamed> (id 0)";
    if (std::strcmp(name, "<invalid>") != 0 && packName(name) == id)
        return name;
    return strings::format<48>("%s (id 0x%016llx)", name, static_cast<unsigned long long>(id)).c_str();
}

u64 positionOf(ByteSource& source) { return source.position; }
u64 positionOf(std::istream& stream)
{
    const std::streamoff at = stream.tellg();
    return at < 0 ? 0 : static_cast<u64>(at);
}

template <typename Stream> u32 expectChunkIn(Stream& stream, PODToken& token, u64 expectedId)
{
    const u64 at = positionOf(stream);
    u64 actualId = 0;
    const u32 start = token.beginReadChunk(stream, &actualId);
    if (actualId == expectedId)
        return start;
    const std::string message = "Unexpected chunk type, expected=" + chunkLabel(expectedId) + ", actual="
        + chunkLabel(actualId) + ", at byte " + std::to_string(at);
    QUERN_RAISE(Exception, message.c_str());
}

} // namespace

void chunkIdName(u64 id, char (&name)[16])
{
    std::memset(name, 0, sizeof name);
    if (id == 0)
        return;
    if (id < kFirstDigitUnit || id / kFirstDigitUnit > 26) {
        std::strcpy(name, "<invalid>");
        return;
    }
    unpackNameToBuffer(id, name, sizeof name);
}

u32 expectChunk(ByteSource& source, PODToken& token, u64 expectedId)
{
    return expectChunkIn(source, token, expectedId);
}

u32 expectChunk(std::istream& stream, PODToken& token, u64 expectedId)
{
    return expectChunkIn(stream, token, expectedId);
}

bool isTextPODForm(u8 firstByte) { return firstByte == '{' || firstByte == '"'; }

PODToken& selectPODToken(ByteSource& source)
{
    static BinaryPODToken binary;
    static TextPODToken text;
    const u64 position = source.position;
    if (position >= source.size())
        return binary;
    u8 first = 0;
    source.read(&first, 1);
    source.position = position;
    return isTextPODForm(first) ? static_cast<PODToken&>(text) : binary;
}

void readCountedArray(ByteSource& source, PODToken& token, containers::Array& array,
                      const PODTypeDescriptor& descriptor, const char* what, const char* fileKind)
{
    u32 count = 0;
    token.readPOD(source, &count, 1, &kU32Descriptor);
    // Every record takes at least a byte in either form: a larger count is a
    // broken file, not a reason to allocate.
    const u64 left = source.size() > source.position ? source.size() - source.position : 0;
    if (count > left)
        QUERN_FATAL(strings::format<256>("Invalid %s: %u %s in %llu bytes, at byte %llu", fileKind, count, what,
            static_cast<unsigned long long>(left), static_cast<unsigned long long>(source.position)));
    array.clear();
    array.expand(count);
    // Skipped bytes are not read in the text form; they must not be garbage.
    if (count > 0)
        std::memset(array.data(), 0, array.usedBytes());
    token.readPOD(source, array.data(), count, &descriptor);
}

} // namespace quern::serialize
