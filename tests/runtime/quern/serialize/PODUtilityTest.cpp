/*
 * Checks the helpers around the tokens: record sizes from descriptors, readable names for chunk
 * ids, the check that a chunk is the expected one, and the choice between text and binary from the
 * data. The name cases rest on base-37 packing, which the expected ids are computed from. The
 * chunk checks then use those names in their fatal messages. Most cases are tables of input and
 * expected result, with a new source for each row that reads data.
 */
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/PODUtility.h"
#include "quern/serialize/TextPODToken.h"
#include "quern/strings/PackedName.h"

#include "SerializeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

using namespace quern;
using namespace quern::serialize;
using quern::testing::littleEndian;
using quern::testing::OwnedSource;

// A packed name has 12 digits in base 37: 1 to 26 for letters, 27 to 36 for '0' to '9', and 0 for
// no character.
constexpr u64 kFirstDigitUnit = 177917621779460413ull; // 37^11: the weight of a name's first character

std::string hex16(u64 value)
{
    // Sixteen digits and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Each component adds whole bytes only. Two 4-bit components give 0 + 0, not one byte for the 8
// bits together, while two 128-bit elements and three skipped bytes give 32 + 3 = 35.
TEST(PODTypeDescriptor, ByteSizeTruncatesEachComponentOnItsOwn)
{
    const PODComponent threeFloats[] = {{3, PODKind::Float, 32}};
    const PODComponent nibble[] = {{1, PODKind::Unsigned, 4}};
    const PODComponent nibbles[] = {{1, PODKind::Unsigned, 4}, {1, PODKind::Unsigned, 4}};
    const PODComponent keyRecord[] = {{1, PODKind::Unsigned, 64}, {1, PODKind::Unsigned, 32}, {1, PODKind::Skip, 32}};
    const PODComponent wide[] = {{2, PODKind::Unsigned, 128}, {3, PODKind::Skip, 8}};
    const struct {
        PODTypeDescriptor descriptor;
        u64 size;
    } cases[] = {
        {{0, nullptr}, 0},   {{1, threeFloats}, 12}, {{1, nibble}, 0},
        {{2, nibbles}, 0},   {{3, keyRecord}, 16},   {{2, wide}, 35},
        {kU64Descriptor, 8}, {kU32Descriptor, 4},    {kF32Descriptor, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.descriptor.byteSize(), c.size) << c.descriptor.componentCount;
}

TEST(ChunkIdName, ShowsPackedNamesEmptyForZeroAndInvalidOtherwise)
{
    // Names are shown in lower case, so "A1" comes back as "a1". With leading digit 26 and eleven
    // digits of 36 the id is 27 * 37^11 - 1; one more makes the leading digit 27, a numeral, which
    // cannot begin a name.
    const struct {
        u64 id;
        const char* name;
    } cases[] = {
        {0, ""},
        {packName("stringintern"), "stringintern"},
        {packName("A1"), "a1"},
        {1, "<invalid>"},                            // leading digit 0
        {kFirstDigitUnit - 1, "<invalid>"},
        {kFirstDigitUnit, "a"},
        {27 * kFirstDigitUnit - 1, "z99999999999"}, // the largest id with a leading letter
        {27 * kFirstDigitUnit, "<invalid>"},        // leading digit is the character '0'
        {~u64{0}, "<invalid>"},
    };
    for (const auto& c : cases) {
        char name[16];
        chunkIdName(c.id, name);
        EXPECT_STREQ(name, c.name) << c.id;
    }
}

TEST(ExpectChunk, MatchingIdsPassAndReturnTheStart)
{
    BinaryPODToken token;
    // Two bytes of filler put the first id at 2 and the second at 2 + 8 = 10, so the returned
    // starts are positions in the source and not counts from the first chunk.
    const std::string data = "xx" + littleEndian<u64>(1) + littleEndian<u64>(0);
    OwnedSource source(data);
    source.position = 2;
    // An id that is no packed name passes when it is the one expected.
    EXPECT_EQ(expectChunk(source, token, 1), 2u);
    EXPECT_EQ(expectChunk(source, token, 0), 10u);
    EXPECT_EQ(source.position, 18u);

    // In the text form an unnamed chunk is a bare brace, which matches id 0.
    std::istringstream stream("{\n\"stringintern\":{\n");
    TextPODToken text;
    EXPECT_EQ(expectChunk(stream, text, 0), 0u);
    EXPECT_EQ(expectChunk(stream, text, packName("stringintern")), 1u); // the line end after "{" comes first
}

TEST(ExpectChunkDeathTest, MismatchNamesBothIds)
{
    // Messages are regular expressions searched for in the error output, so parentheses are
    // escaped and a row may give just part of the text. "font" fills four of the twelve digits;
    // adding 2 changes the last digit from 0 to 2, behind the zeros that end the name.
    const struct {
        u64 expected;
        u64 actual;
        std::string message;
    } cases[] = {
        {packName("stringintern"), packName("inputreplay"),
         "Unexpected chunk type, expected=stringintern, actual=inputreplay"},
        {packName("world"), 0, "Unexpected chunk type, expected=world, actual=<unnamed> \\(id 0\\), at byte 0"},
        {0, 5, "Unexpected chunk type, expected=<unnamed> \\(id 0\\), actual=<invalid> \\(id 0x0000000000000005\\)"},
        {packName("world"), 30 * kFirstDigitUnit, "expected=world, actual=<invalid> \\(id 0x"},
        // A damaged last byte leaves a zero digit inside the name, which ends
        // it early: the two would read alike without their values.
        {packName("font"), packName("font") + 2,
         "Unexpected chunk type, expected=font, actual=font \\(id 0x" + hex16(packName("font") + 2) + "\\), at byte 0"},
    };
    for (const auto& c : cases) {
        BinaryPODToken token;
        OwnedSource source(littleEndian(c.actual));
        EXPECT_DEATH(expectChunk(source, token, c.expected), c.message);
        // The same id through a standard stream has to produce the same message.
        std::istringstream stream(littleEndian(c.actual));
        EXPECT_DEATH(expectChunk(stream, token, c.expected), c.message);
    }
}

TEST(SelectPODToken, TextWhenTheFirstByteOpensABraceOrAQuote)
{
    // 0x7B00 is stored as the bytes 00 7B: the brace comes second, so the data counts as binary.
    // Empty data also selects binary.
    const struct {
        std::string data;
        bool text;
    } cases[] = {{"{\n}\n", true}, {"\"a\":{\n", true}, {littleEndian<u64>(0x7B00), false}, {"", false}};
    for (const auto& c : cases) {
        // The '#' in front shows that the byte at the current position decides, not the first byte
        // of the source.
        OwnedSource source("#" + c.data);
        source.position = 1;
        PODToken& token = selectPODToken(source);
        EXPECT_EQ(dynamic_cast<TextPODToken*>(&token) != nullptr, c.text) << c.data;
        // Choosing a token must only peek; the chosen token has to find that byte still unread.
        EXPECT_EQ(source.position, 1u);
    }
}

} // namespace
