/*
 * Checks that meshes survive the way from file to engine. Hand-written bytes pin down the binary
 * layout and let single fields be damaged, with each damaged file read in a death test because a
 * bad mesh ends the process. The second half starts from OBJ text: the content tool parses it into
 * a document, writes that in binary or text form, and the engine's reader must give back the same
 * vertices, indices and bounds. The last fixture goes through a built depot, the asset handler and
 * the cache.
 */
#include "support/RecordingGraphicsBackEnd.h"

#include "VisualTestSupport.h"

#include "../assets/DepotTestContent.h"
#include "MeshContent.h"

#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/BlobDepot.h"
#include "quern/assets/DefaultResourceCache.h"
#include "quern/assets/ResourceCache.h"
#include "quern/graphics/VertexFormat.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/PODUtility.h"
#include "quern/serialize/TextPODToken.h"
#include "quern/strings/PackedName.h"
#include "quern/visuals/MeshSerialization.h"
#include "quern/visuals/MeshVisual.h"
#include "quern/visuals/SubMesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quern::test {
namespace {

using visuals::MeshVisual;
using visuals::SubMesh;
using Bytes = std::vector<u8>;
using Floats = std::vector<f32>;
using Indices = std::vector<u32>;

// Builds binary test files by hand. Numbers are written lowest byte first by shifting, so the
// result does not depend on the machine's own byte order, and a text is its 32-bit length followed
// by its characters with no terminator.
struct ByteWriter {
    Bytes bytes;
    void u8s(u8 value) { bytes.push_back(value); }
    void u32s(u32 value)
    {
        for (u32 i = 0; i < 4; ++i)
            bytes.push_back(static_cast<u8>(value >> (8 * i)));
    }
    void u64s(u64 value)
    {
        for (u32 i = 0; i < 8; ++i)
            bytes.push_back(static_cast<u8>(value >> (8 * i)));
    }
    void f32s(std::initializer_list<f32> values)
    {
        for (f32 value : values) {
            // The float's bit pattern is copied unchanged, so it goes through the same byte order
            // as an integer.
            u32 bits;
            std::memcpy(&bits, &value, 4);
            u32s(bits);
        }
    }
    void text(const std::string& value)
    {
        u32s(static_cast<u32>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
};

// A mesh chunk named `name` opening a vertex buffer chunk of `count`
// vertices in `format`, whose bytes follow.
void meshAndVertexHeader(ByteWriter& out, const std::string& name, const std::string& format, u32 count)
{
    out.u64s(visuals::kMeshChunkId);
    out.text(name);
    out.u64s(visuals::kVertexBufferChunkId);
    out.text(format);
    out.u32s(count);
}

// After a vertex buffer chunk: one sub-mesh named `name` whose index buffer
// chunk holds `count` triangle-list indices of `size` bytes, which follow.
void oneSubMeshIndexHeader(ByteWriter& out, const std::string& name, u8 size, u32 count)
{
    // The order is the file's: the number of sub-meshes, then for this one its chunk id, its name
    // and a byte of 1 saying that an index buffer chunk follows.
    out.u32s(1);
    out.u64s(visuals::kSubMeshChunkId);
    out.text(name);
    out.u8s(1);
    out.u64s(visuals::kIndexBufferChunkId);
    out.u32s(9);
    out.u8s(size);
    out.u32s(count);
}

// What the hand-made file below may vary.
struct TriangleFile {
    // The defaults make a valid file. The counts are separate from the data that is written, so a
    // test can let a count claim more than the file holds.
    std::string name = "tri";
    std::string format = "position";
    u32 vertexCount = 3;
    u32 primitiveType = 9;
    u8 indexSize = 2;
    u32 indexCount = 3;
    Indices indices = { 0, 1, 2 };
    u32 subMeshCount = 1;
    u32 boneCount = 1;
    u32 boneFloats = 16;
};

// One triangle, one indexed sub-mesh and one bone, byte for byte.
Bytes triangleFile(const TriangleFile& f = {})
{
    // The three positions are written whatever `vertexCount` and `format` say, so changing either
    // makes the header disagree with the bytes behind it.
    ByteWriter out;
    out.u64s(visuals::kMeshChunkId);
    out.text(f.name);
    out.u64s(visuals::kVertexBufferChunkId);
    out.text(f.format);
    out.u32s(f.vertexCount);
    out.f32s({ 0, 0, 0, 1, 0, 0, 0, 1, 0 });
    out.f32s({ 0.75f, 0.5f, 0.5f, 0 }); // sphere
    out.f32s({ 0.5f, 0.5f, 0, 0.5f, 0.5f, 0 }); // box centre, half extents
    out.u32s(f.subMeshCount);
    out.u64s(visuals::kSubMeshChunkId);
    out.text("part");
    out.u8s(1);
    out.u64s(visuals::kIndexBufferChunkId);
    out.u32s(f.primitiveType);
    out.u8s(f.indexSize);
    out.u32s(f.indexCount);
    // Only the low `indexSize` bytes of each index are written, lowest first. With the damaged
    // size of 3 the file still has matching three-byte indices, so the size itself is what the
    // reader rejects.
    for (u32 index : f.indices)
        for (u32 b = 0; b < f.indexSize; ++b)
            out.u8s(static_cast<u8>(index >> (8 * b)));
    // The sub-mesh sphere, radius first and then the centre. Its values differ from the mesh's
    // sphere above, so a mix-up of the two would show.
    out.f32s({ 0.7f, 0.25f, 0.25f, 0 });
    out.u32s(f.boneCount);
    // The values count up from 0, so a matrix that was transposed or shifted on the way would not
    // compare equal.
    for (u32 i = 0; i < f.boneFloats; ++i)
        out.f32s({ static_cast<f32>(i) });
    return out.bytes;
}

// The token is picked from the source's own content, so the same helper reads the binary and the
// text form.
void read(const Bytes& bytes, MeshVisual& mesh)
{
    StringSource source(bytes.data(), bytes.size());
    visuals::readMesh(source, serialize::selectPODToken(source), mesh);
}

// Returns every float of every vertex, not the positions alone: the count is vertices * stride /
// 4. With position, normal and texture coordinate that is 8 floats a vertex, the same layout as a
// mesh document's `vertices`.
Floats positionsOf(MeshVisual& mesh)
{
    graphics::VertexBuffer& vb = *mesh.vertexBuffer();
    const f32* data = reinterpret_cast<const f32*>(vb.data());
    return Floats(data, data + vb.vertexCount() * vb.format().stride / 4);
}

// A file that cannot be opened gives an empty result rather than an error here; the parse that
// follows then fails.
Bytes fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes written(const assetbuild::MeshDocument& mesh, bool text)
{
    serialize::BinaryPODToken binary;
    serialize::TextPODToken textToken;
    std::ostringstream out;
    // The cast gives both arms of the conditional the common base type; without it the two token
    // classes have no type in common.
    assetbuild::writeMeshFile(out, text ? static_cast<serialize::PODToken&>(textToken) : binary, mesh);
    const std::string bytes = out.str();
    return Bytes(bytes.begin(), bytes.end());
}

assetbuild::MeshDocument parsed(const std::string& obj)
{
    assetbuild::MeshDocument mesh;
    std::string error;
    // A function that returns a value cannot use ASSERT_TRUE, so a failed parse is recorded and
    // the test goes on with whatever the document holds.
    EXPECT_TRUE(assetbuild::parseObjMesh(Bytes(obj.begin(), obj.end()), "m", mesh, error)) << error;
    return mesh;
}

using MeshReading = RecordingDisplayTest;

TEST_F(MeshReading, TheTriangleFileReadsBack)
{
    Ref held(new MeshVisual);
    MeshVisual& mesh = *held.get<MeshVisual>();
    read(triangleFile(), mesh);
    EXPECT_EQ(mesh.name(), "tri");
    graphics::VertexBuffer& vb = *mesh.vertexBuffer();
    EXPECT_EQ(vb.usage(), graphics::BufferUsage::Static | graphics::BufferUsage::Draw);
    EXPECT_EQ(vb.format().toString(), "position(3f)");
    EXPECT_EQ(positionsOf(mesh), (Floats { 0, 0, 0, 1, 0, 0, 0, 1, 0 }));
    // The stored bounds are taken as they are, not recomputed.
    EXPECT_FALSE(vb.isSphereStale());
    EXPECT_FALSE(vb.isBoxStale());
    // The smallest sphere around this triangle with that centre has a radius of about 0.707. The
    // stored 0.75 is larger, so a radius computed from the vertices would be noticed.
    EXPECT_EQ(vb.radius(), 0.75f);
    EXPECT_EQ(Floats(vb.centre(), vb.centre() + 3), (Floats { 0.5f, 0.5f, 0 }));
    // The file stores the box as centre and half extents while the buffer gives corners: 0.5 - 0.5
    // is 0 and 0.5 + 0.5 is 1.
    EXPECT_EQ(Floats(vb.boxMin(), vb.boxMin() + 3), (Floats { 0, 0, 0 }));
    EXPECT_EQ(Floats(vb.boxMax(), vb.boxMax() + 3), (Floats { 1, 1, 0 }));
    ASSERT_EQ(mesh.subMeshCount(), 1u);
    SubMesh& part = *mesh.subMesh(0);
    EXPECT_EQ(part.name, "part");
    EXPECT_FALSE(part.boundsStale());
    EXPECT_EQ(part.radius(), 0.7f);
    EXPECT_EQ(part.centre(), (math::Vector3 { 0.25f, 0.25f, 0 }));
    ASSERT_NE(part.indexBuffer(), nullptr);
    EXPECT_EQ(part.indexBuffer()->indexSize(), 2u);
    EXPECT_EQ(part.indexBuffer()->primitiveType(), graphics::PrimitiveType::TriangleList);
    EXPECT_EQ(indicesOf(*part.indexBuffer()), (Indices { 0, 1, 2 }));
    // Bone matrices keep their stored order: nothing is transposed.
    ASSERT_EQ(mesh.boneMatrices().count(), 1u);
    const f32* bone = static_cast<const f32*>(mesh.boneMatrices().data());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bone[i], static_cast<f32>(i));
}

// A mesh large enough that its buffers are read in one piece into memory of
// their own, brought in ahead: every vertex and index byte arrives as stored.
TEST_F(MeshReading, ALargeMeshReadsBackByteForByte)
{
    // 70,000 * 32 is 2,240,000 bytes and 300,000 * 4 is 1,200,000. Making either count much
    // smaller would take the test off the path it is meant for.
    constexpr u32 kVertices = 70'000; // 32 bytes each: over a large page
    constexpr u32 kIndices = 300'000; // 4 bytes each: over half of one
    ByteWriter out;
    meshAndVertexHeader(out, "large", "position(3f) normal(3f) texcoord0(2f)", kVertices);
    const u64 vertexStart = out.bytes.size();
    // A fixed start value and wrapping 32-bit arithmetic give the same varied bytes on every run.
    u32 bits = 12345;
    for (u64 i = 0; i < u64 { kVertices } * 8; ++i) {
        bits = bits * 1664525u + 1013904223u;
        // The mask clears some of the exponent's bits, so the exponent can never be all ones and
        // no value is an infinity or a NaN.
        out.u32s(bits & 0x3F7FFFFFu); // finite floats of every sign and size
    }
    const u64 vertexEnd = out.bytes.size();
    // The ten floats every vertex buffer chunk ends with: sphere radius and centre, then box
    // centre and half extents.
    out.f32s({ 1, 0, 0, 0, 0, 0, 0, 1, 1, 1 });
    oneSubMeshIndexHeader(out, "all", 4, kIndices);
    const u64 indexStart = out.bytes.size();
    for (u32 i = 0; i < kIndices; ++i)
        out.u32s((i * 7919u) % kVertices);
    const u64 indexEnd = out.bytes.size();
    out.f32s({ 1, 0, 0, 0 });
    out.u32s(0);

    Ref held(new MeshVisual);
    MeshVisual& mesh = *held.get<MeshVisual>();
    read(out.bytes, mesh);
    const graphics::VertexBuffer& vb = *mesh.vertexBuffer();
    ASSERT_EQ(vb.vertexCount(), kVertices);
    ASSERT_EQ(vb.byteSize(), vertexEnd - vertexStart);
    EXPECT_EQ(std::memcmp(vb.data(), out.bytes.data() + vertexStart, vertexEnd - vertexStart), 0);
    ASSERT_EQ(mesh.subMeshCount(), 1u);
    const graphics::IndexBuffer& ib = *mesh.subMesh(0)->indexBuffer();
    ASSERT_EQ(ib.indexCount(), kIndices);
    EXPECT_EQ(std::memcmp(ib.data(), out.bytes.data() + indexStart, indexEnd - indexStart), 0);
}

// A binary mesh's buffers are pieces of one block, which outlives the mesh
// and whichever buffer goes first.
TEST_F(MeshReading, ABinaryMeshsBuffersShareABlockThatOutlivesEither)
{
    const Bytes bytes = triangleFile();
    // Both orders of release are tried, since the shared block must stay until the last of the two
    // buffers is gone.
    for (bool verticesFirst : { true, false }) {
        Ref held(new MeshVisual);
        MeshVisual& mesh = *held.get<MeshVisual>();
        read(bytes, mesh);
        // These references keep the two buffers alive once the mesh is released below.
        Ref vertices(mesh.vertexBuffer());
        Ref indices(mesh.subMesh(0)->indexBuffer());
        const u8* vertexBytes = vertices.getCounted<graphics::VertexBuffer>()->data();
        const u8* indexBytes = indices.getCounted<graphics::IndexBuffer>()->data();
        // Each piece follows the one before, with no more than 32 bytes of
        // header and alignment between them.
        const u8* vertexEnd = vertexBytes + 9 * sizeof(f32);
        EXPECT_GT(indexBytes, vertexEnd);
        // In the file 78 bytes of bounds and headers lie between the vertices and the indices. A
        // gap of at most 32 therefore means the buffers were packed into a block of their own and
        // do not point into the source.
        EXPECT_LE(indexBytes, vertexEnd + 32);
        held.reset();
        (verticesFirst ? vertices : indices).reset();
        // The mesh id, its name, the vertex chunk id, the format and the count.
        constexpr u64 kVertexStart = 8 + (4 + 3) + 8 + (4 + 8) + 4;
        // Only the buffer that is left can be read. The mesh and the other buffer are gone by now,
        // so correct contents show that it holds on to the block by itself.
        if (verticesFirst)
            EXPECT_EQ(indicesOf(*indices.getCounted<graphics::IndexBuffer>()), (Indices { 0, 1, 2 }));
        else
            EXPECT_EQ(std::memcmp(vertices.getCounted<graphics::VertexBuffer>()->data(), bytes.data() + kVertexStart,
                          9 * sizeof(f32)),
                0);
    }
}

TEST_F(MeshReading, ANameOverTheLimitKeepsItsStartAndReadingGoesOn)
{
    TriangleFile f;
    // The name is 1026 characters long, three more than are kept. The reader must still step over
    // those three, or it would take them for the start of the next chunk id and stop.
    f.name = std::string(1023, 'a') + "bcd";
    Ref held(new MeshVisual);
    MeshVisual& mesh = *held.get<MeshVisual>();
    read(triangleFile(f), mesh);
    EXPECT_EQ(mesh.name(), std::string(1023, 'a'));
    EXPECT_EQ(mesh.subMeshCount(), 1u);
    EXPECT_EQ(mesh.boneMatrices().count(), 1u);
}

TEST_F(MeshReading, AnEmptyMeshKeepsItsBoundsAndASubMeshWithoutIndices)
{
    ByteWriter out;
    out.u64s(visuals::kMeshChunkId);
    out.text("empty");
    out.u64s(visuals::kVertexBufferChunkId);
    out.text("position normal");
    out.u32s(0);
    // Radius 2 around (1, 1, 1), then a box with centre 1 and half extent 3 on each axis, so its
    // lower corner is 1 - 3 = -2. With no vertices these numbers can come from nowhere but the
    // file.
    out.f32s({ 2, 1, 1, 1, 1, 1, 1, 3, 3, 3 });
    out.u32s(1);
    out.u64s(visuals::kSubMeshChunkId);
    out.text("");
    // A zero byte means that no index buffer chunk follows; the sub-mesh's sphere comes next and
    // its index buffer stays null.
    out.u8s(0);
    out.f32s({ 5, 6, 7, 8 });
    out.u32s(0);
    Ref held(new MeshVisual);
    MeshVisual& mesh = *held.get<MeshVisual>();
    read(out.bytes, mesh);
    graphics::VertexBuffer& vb = *mesh.vertexBuffer();
    EXPECT_EQ(vb.vertexCount(), 0u);
    EXPECT_EQ(vb.radius(), 2.0f);
    EXPECT_EQ(Floats(vb.boxMin(), vb.boxMin() + 3), (Floats { -2, -2, -2 }));
    ASSERT_EQ(mesh.subMeshCount(), 1u);
    EXPECT_EQ(mesh.subMesh(0)->indexBuffer(), nullptr);
    EXPECT_EQ(mesh.subMesh(0)->radius(), 5.0f);
    EXPECT_EQ(mesh.subMesh(0)->centre(), (math::Vector3 { 6, 7, 8 }));
    EXPECT_EQ(mesh.boneMatrices().count(), 0u);
}

TEST_F(MeshReading, UntrustedFieldsAreFatalNamingTheMesh)
{
    // `damage` changes one field of the valid file. `message` is matched as a regular expression,
    // which is why the parentheses of the attribute name are escaped.
    struct Case {
        const char* what;
        std::function<void(TriangleFile&)> damage;
        const char* message;
    };
    // Each count asks for more than the bytes left: two bone matrices need 128 bytes where 64 are
    // present. In the second case index number 2 holds 3 while the vertices end at 2. The empty
    // message of the last case matches any output, so only the death itself is required there.
    const Case cases[] = {
        { "index size 3", [](TriangleFile& f) { f.indexSize = 3; },
            "Invalid mesh 'tri': index size 3 is not 1, 2 or 4" },
        { "index past the vertices",
            [](TriangleFile& f) {
                f.indices = { 0, 1, 3 };
            },
            "Invalid mesh 'tri': index 2 names vertex 3 of 3" },
        { "vertex count past the file", [](TriangleFile& f) { f.vertexCount = 0x10000000; },
            "Invalid mesh 'tri': 268435456 vertices do not fit" },
        { "index count past the file", [](TriangleFile& f) { f.indexCount = 0xFFFFFFFFu; },
            "Invalid mesh 'tri': 4294967295 indices do not fit" },
        { "sub-mesh count past the file", [](TriangleFile& f) { f.subMeshCount = 1000; },
            "Invalid mesh 'tri': 1000 sub-meshes do not fit" },
        { "bone count past the file", [](TriangleFile& f) { f.boneCount = 2; },
            "Invalid mesh 'tri': 2 bone matrices do not fit" },
        { "short attribute", [](TriangleFile& f) { f.format = "position(3s)"; },
            "Invalid mesh 'tri': attribute position\\(3s\\) is neither f32 nor unsigned byte" },
        { "primitive type 11", [](TriangleFile& f) { f.primitiveType = 11; },
            "Invalid enum value for type PrimitiveType" },
        { "truncated bone", [](TriangleFile& f) { f.boneFloats = 15; }, "" },
    };
    for (const Case& c : cases) {
        TriangleFile f;
        c.damage(f);
        const Bytes bytes = triangleFile(f);
        EXPECT_DEATH(
            {
                Ref held(new MeshVisual);
                read(bytes, *held.get<MeshVisual>());
            },
            c.message)
            << c.what;
    }
}

// `vertices` positions at the origin and one sub-mesh of `size`-byte indices.
Bytes indexedFile(u32 vertices, u8 size, const Indices& indices)
{
    // All positions and bounds are zero because only the vertex count matters for checking
    // indices. An index that does not fit in `size` bytes would lose its upper part without
    // notice, so callers must pass values that fit.
    ByteWriter out;
    meshAndVertexHeader(out, "ix", "position", vertices);
    for (u64 i = 0; i < u64 { vertices } * 3; ++i)
        out.f32s({ 0 });
    out.f32s({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    oneSubMeshIndexHeader(out, "", size, static_cast<u32>(indices.size()));
    for (u32 index : indices)
        for (u32 b = 0; b < size; ++b)
            out.u8s(static_cast<u8>(index >> (8 * b)));
    out.f32s({ 0, 0, 0, 0 });
    out.u32s(0);
    return out.bytes;
}

// Indices 0, 1, 2, ... below `vertices`, with `bad` written at the given positions.
Indices indexRun(u64 count, u32 vertices, std::initializer_list<std::pair<u64, u32>> bad = {})
{
    // `vertices` must not be zero, as it is a divisor, and each position in `bad` must be below
    // `count`. Where the run is longer than the vertices it starts over: with 256 vertices, index
    // 299 holds 43.
    Indices indices(count);
    for (u64 i = 0; i < count; ++i)
        indices[i] = static_cast<u32>(i % vertices);
    for (const auto& [at, value] : bad)
        indices[at] = value;
    return indices;
}

// Every index must name a vertex: at each index size, at the first, a middle
// and the last position of buffers whose length is no multiple of a vector,
// with values at the top of the index type, and where the vertex count is
// beyond what the index type can hold. The first bad index is the one named.
TEST_F(MeshReading, EveryIndexIsCheckedAgainstTheVertexCount)
{
    struct Case {
        const char* what;
        u32 vertices;
        u8 size;
        Indices indices;
        const char* message; // null: the mesh reads and keeps every index
    };
    // The long buffers are bad around the 262,144-byte mark, which is 65,536 words or 131,072
    // halves: position 65535 is the last word before it, and 65543 and 131075 lie behind it. The
    // value 0x80000000 would be negative, and so below 10, in a signed comparison.
    const Case cases[] = {
        { "bytes, 256 vertices: every byte value fits", 256, 1, indexRun(300, 256, { { 7, 255 } }), nullptr },
        { "bytes, the last vertex", 255, 1, indexRun(41, 255, { { 40, 254 } }), nullptr },
        { "bytes, the vertex count after a vector's worth", 255, 1, indexRun(41, 255, { { 17, 255 } }),
            "index 17 names vertex 255 of 255" },
        { "halves, 65536 vertices: every value fits", 65536, 2, indexRun(70, 65536, { { 0, 65535 } }), nullptr },
        { "halves, the last position", 1000, 2, indexRun(37, 1000, { { 36, 1000 } }),
            "index 36 names vertex 1000 of 1000" },
        { "halves, the top value", 1000, 2, indexRun(37, 1000, { { 5, 65535 } }),
            "index 5 names vertex 65535 of 1000" },
        { "words, the first of two", 10, 4, indexRun(45, 10, { { 30, 11 }, { 9, 10 } }),
            "index 9 names vertex 10 of 10" },
        { "words, the top value first", 10, 4, indexRun(45, 10, { { 0, 0xFFFFFFFFu } }),
            "index 0 names vertex 4294967295 of 10" },
        { "words, the sign bit", 10, 4, indexRun(45, 10, { { 44, 0x80000000u } }),
            "index 44 names vertex 2147483648 of 10" },
        { "words, all below", 10, 4, indexRun(45, 10, { { 44, 9 } }), nullptr },
        // A long buffer is read and checked a part at a time: positions count
        // from the buffer's start, and an earlier part's bad index is named
        // before a later one's.
        { "words, long, all below", 10, 4, indexRun(70000, 10), nullptr },
        { "words, long, past the first part", 10, 4, indexRun(70000, 10, { { 65543, 10 } }),
            "index 65543 names vertex 10 of 10" },
        { "words, long, the first part's last and one after", 10, 4,
            indexRun(70000, 10, { { 65535, 12 }, { 65540, 10 } }), "index 65535 names vertex 12 of 10" },
        { "halves, long, past the first part", 1000, 2, indexRun(140000, 1000, { { 131075, 1000 } }),
            "index 131075 names vertex 1000 of 1000" },
    };
    for (const Case& c : cases) {
        const Bytes bytes = indexedFile(c.vertices, c.size, c.indices);
        if (c.message) {
            // The fatal read happens in a child process, so the loop goes on to the next case
            // afterwards.
            EXPECT_DEATH(
                {
                    Ref held(new MeshVisual);
                    read(bytes, *held.get<MeshVisual>());
                },
                std::string("Invalid mesh 'ix': ") + c.message)
                << c.what;
            continue;
        }
        Ref held(new MeshVisual);
        MeshVisual& mesh = *held.get<MeshVisual>();
        read(bytes, mesh);
        ASSERT_EQ(mesh.subMeshCount(), 1u) << c.what;
        // `good` cases compare the whole list, so an index changed or dropped anywhere by the
        // reader fails, not just one at the positions under test.
        EXPECT_EQ(indicesOf(*mesh.subMesh(0)->indexBuffer()), c.indices) << c.what;
    }
}

// Buffers of many wide steps at each index size read back whole, and the
// last index of such a buffer is checked like the first; so is an index of
// the text form.
TEST_F(MeshReading, LargeBuffersAreCheckedToTheLastIndexInBothForms)
{
    // 40,963 bytes, which divided by the index size gives 40,963, 20,481 and 10,240 indices. The
    // odd three bytes keep the one-byte and two-byte counts from being multiples of a vector.
    constexpr u32 kBytes = 40 * 1024 + 3;
    struct Size {
        u8 size;
        u32 vertices;
        u32 bad;
    };
    // Each `bad` value fits its index size but is not below the vertex count, so it reaches the
    // reader unshortened and must be refused there.
    const Size sizes[] = { { 1, 200, 200 }, { 2, 60000, 0xFFFF }, { 4, 70000, 0x80000000u } };
    for (const Size& s : sizes) {
        const u32 count = kBytes / s.size;
        const Indices good = indexRun(count, s.vertices);
        {
            Ref held(new MeshVisual);
            MeshVisual& mesh = *held.get<MeshVisual>();
            read(indexedFile(s.vertices, s.size, good), mesh);
            ASSERT_EQ(mesh.subMeshCount(), 1u);
            EXPECT_EQ(indicesOf(*mesh.subMesh(0)->indexBuffer()), good) << unsigned { s.size };
        }
        // The same run as the one that just read back, with only its last index replaced, so
        // nothing but that index can cause the failure.
        const Bytes bytes = indexedFile(s.vertices, s.size, indexRun(count, s.vertices, { { count - 1, s.bad } }));
        EXPECT_DEATH(
            {
                Ref held(new MeshVisual);
                read(bytes, *held.get<MeshVisual>());
            },
            "Invalid mesh 'ix': index " + std::to_string(count - 1) + " names vertex " + std::to_string(s.bad))
            << unsigned { s.size };
    }
    assetbuild::MeshDocument mesh;
    mesh.name = "tx";
    mesh.format = "position";
    mesh.vertexCount = 3;
    mesh.vertices.assign(9, 0.0f);
    mesh.subMeshes.resize(1);
    mesh.subMeshes[0].indexSize = 4;
    // Position 66 would hold 66 % 3 = 0; it gets 3, the smallest value that names no vertex here.
    // The document is written as text, so this goes through the other form's reading path.
    mesh.subMeshes[0].indices = indexRun(70, 3, { { 66, 3 } });
    const Bytes text = written(mesh, true);
    EXPECT_DEATH(
        {
            Ref held(new MeshVisual);
            read(text, *held.get<MeshVisual>());
        },
        "Invalid mesh 'tx': index 66 names vertex 3 of 3");
}

TEST_F(MeshReading, AWrongChunkIsFatal)
{
    Bytes bytes = triangleFile();
    // Flipping one bit of the first byte spoils the mesh chunk id, which is the first thing in the
    // file.
    bytes[0] ^= 1;
    EXPECT_DEATH(
        {
            Ref held(new MeshVisual);
            read(bytes, *held.get<MeshVisual>());
        },
        "Unexpected chunk type");
}

TEST_F(MeshReading, UnsignedByteColoursReadAsBytes)
{
    TriangleFile f;
    f.format = "position color";
    ByteWriter out;
    out.u64s(visuals::kMeshChunkId);
    out.text("c");
    out.u64s(visuals::kVertexBufferChunkId);
    out.text("position color");
    out.u32s(1);
    out.f32s({ 1, 2, 3 });
    for (u8 b : { 10, 20, 30, 40 })
        out.u8s(b);
    out.f32s({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    out.u32s(0);
    out.u32s(0);
    Ref held(new MeshVisual);
    MeshVisual& mesh = *held.get<MeshVisual>();
    read(out.bytes, mesh);
    // The position takes the first 12 bytes of the vertex, so the colour is bytes 12 to 15. They
    // must come through unchanged, not turned into floats.
    const u8* vertex = mesh.vertexBuffer()->data();
    EXPECT_EQ(Bytes(vertex + 12, vertex + 16), (Bytes { 10, 20, 30, 40 }));
}

// The tool's OBJ reader.

TEST(ObjMesh, EveryFaceFormAndRelativeIndicesShareVertices)
{
    // Vertices are shared only when position, texture coordinate and normal all agree, and a
    // missing part counts as different from a given one. Negative numbers count back from the
    // newest: with four positions, -4 is the first.
    const assetbuild::MeshDocument mesh = parsed("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                                 "vt 0 0\nvt 1 1\nvn 0 0 1\n"
                                                 "f 1 2 3\n"
                                                 "f 1/1 2/2 3/1\n"
                                                 "f -4//1 -3//1 -2//1\n"
                                                 "f 1/1/1 2/2/1 3/1/1 4/2/1\n");
    EXPECT_EQ(mesh.format, "position(3f) normal(3f) texcoord0(2f)");
    // (1,-,-) (2,-,-) (3,-,-) (1,1,-) (2,2,-) (3,1,-) (1,-,1) (2,-,1) (3,-,1)
    // (1,1,1) (2,2,1) (3,1,1) (4,2,1)
    ASSERT_EQ(mesh.vertexCount, 13u);
    ASSERT_EQ(mesh.subMeshes.size(), 1u);
    // The first three faces share nothing and use 0 to 8. The last face has four corners and is
    // split into a fan around its first: 9, 10, 11 and 9, 11, 12.
    EXPECT_EQ(mesh.subMeshes[0].indices, (Indices { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 9, 11, 12 }));
    EXPECT_EQ(mesh.subMeshes[0].indexSize, 2u);
    // A corner without a normal or texture coordinate gets zeros.
    const Floats first(mesh.vertices.begin(), mesh.vertices.begin() + 8);
    EXPECT_EQ(first, (Floats { 0, 0, 0, 0, 0, 0, 0, 0 }));
    // The thirteenth vertex, eight floats each, came from 4/2/1. An OBJ corner lists the texture
    // coordinate before the normal, while the document stores position (0, 1, 0), normal (0, 0, 1)
    // and then (1, 1).
    const Floats last(mesh.vertices.begin() + 12 * 8, mesh.vertices.end());
    EXPECT_EQ(last, (Floats { 0, 1, 0, 0, 0, 1, 1, 1 }));
}

TEST(ObjMesh, GroupsObjectsAndMaterialsStartSubMeshes)
{
    const assetbuild::MeshDocument mesh = parsed("v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                                 "f 1 2 3\n"
                                                 "o first\ng a b\nf 1 2 3\n"
                                                 "usemtl stone\nf 3 2 1\nf 1 2 3\n"
                                                 "unknownstatement 1 2\ns off\n");
    EXPECT_EQ(mesh.format, "position(3f)");
    // No sub-mesh is called "first": the group statement renames before any face follows, so
    // nothing empty is kept. Faces ahead of any name go to "default", and the unknown statements
    // at the end are passed over.
    ASSERT_EQ(mesh.subMeshes.size(), 3u);
    EXPECT_EQ(mesh.subMeshes[0].name, "default");
    EXPECT_EQ(mesh.subMeshes[1].name, "a b");
    EXPECT_EQ(mesh.subMeshes[2].name, "stone");
    EXPECT_EQ(mesh.subMeshes[2].indices, (Indices { 2, 1, 0, 0, 1, 2 }));
}

TEST(ObjMesh, BadStatementsNameTheirLine)
{
    // Lines count from 1. Face numbers start at 1 too, so 0 is invalid, and -4 reaches before the
    // first of three positions. A mesh without faces is noticed only at the end, so that message
    // has no line.
    const struct {
        const char* obj;
        const char* message;
    } cases[] = {
        { "v 0 0\n", "line 1: expected 3 numbers after v" },
        { "v 0 0 x\n", "line 1: bad number x" },
        { "v 0 0 0\nv 1 0 0\nf 1 2\n", "line 3: a face needs at least three vertices" },
        { "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "line 4: face vertex 4 names nothing defined" },
        { "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "line 4: face vertex 0 names nothing defined" },
        { "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 1 2\n", "line 4: face vertex -4 names nothing defined" },
        { "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2 3\n", "line 4: face vertex 1/1 names nothing defined" },
        { "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/2/3/4 2 3\n", "line 4: bad face vertex 1/2/3/4" },
        { "v 0 0 0\nform fancy\n", "line 2: expected form binary or form text" },
        { "v 0 0 0\n", "the mesh has no faces" },
        { "form text\nv 0 0 0\ng say \"hi\"\n", "line 3: the text form cannot hold a quote in a name" },
    };
    for (const auto& c : cases) {
        assetbuild::MeshDocument mesh;
        std::string error;
        const std::string obj = c.obj;
        EXPECT_FALSE(assetbuild::parseObjMesh(Bytes(obj.begin(), obj.end()), "m", mesh, error)) << c.obj;
        EXPECT_EQ(error, c.message);
    }
}

TEST(ObjMesh, MoreThan65535VerticesTakeFourByteIndices)
{
    std::string obj;
    // One triangle fewer would give 65,535 vertices; this one takes the total past that number,
    // where two-byte indices are given up.
    const int triangles = 21846; // 65,538 vertices, none shared
    for (int t = 0; t < triangles; ++t)
        obj += "v " + std::to_string(t) + " 0 0\nv " + std::to_string(t) + " 1 0\nv " + std::to_string(t) + " 0 1\n";
    // OBJ numbers vertices from 1, so triangle t uses 3t + 1 to 3t + 3.
    for (int t = 0; t < triangles; ++t)
        obj += "f " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2) + " " + std::to_string(3 * t + 3)
            + "\n";
    const assetbuild::MeshDocument mesh = parsed(obj);
    EXPECT_EQ(mesh.vertexCount, 65538u);
    EXPECT_EQ(mesh.subMeshes[0].indexSize, 4u);
}

// The demo cube, built by the tool, in both forms.
class DemoCube : public RecordingDisplayTest {
protected:
    assetbuild::MeshDocument source()
    {
        assetbuild::MeshDocument mesh;
        std::string error;
        EXPECT_TRUE(assetbuild::parseObjMesh(
            fileBytes(std::string(QUERN_CONTENT_DIR) + "/meshes/cube.obj"), "cube", mesh, error))
            << error;
        return mesh;
    }
};

TEST_F(DemoCube, BothFormsLoadTheSourcesVerticesIndicesAndBounds)
{
    const assetbuild::MeshDocument cube = source();
    // Four corners a face, each with the face's own normal.
    ASSERT_EQ(cube.vertexCount, 24u);
    EXPECT_EQ(cube.format, "position(3f) normal(3f) texcoord0(2f)");
    // A corner of the unit cube is sqrt(3 * 0.25), about 0.866, from the centre; the tool adds a
    // margin of 1e-5 on top.
    EXPECT_EQ(cube.radius, std::sqrt(0.75f) + 1e-5f);
    for (const bool text : { false, true }) {
        SCOPED_TRACE(text ? "text" : "binary");
        const Bytes bytes = written(cube, text);
        // The first byte tells the forms apart, and this makes sure that each loop really tests
        // the one it names.
        EXPECT_EQ(bytes[0] == '{' || bytes[0] == '"', text);
        Ref held(new MeshVisual);
        MeshVisual& mesh = *held.get<MeshVisual>();
        read(bytes, mesh);
        EXPECT_EQ(mesh.name(), "cube");
        graphics::VertexBuffer& vb = *mesh.vertexBuffer();
        EXPECT_EQ(vb.format().toString(), cube.format);
        // Compares all 24 * 8 floats, normals and texture coordinates included.
        EXPECT_EQ(positionsOf(mesh), cube.vertices);
        EXPECT_EQ(vb.radius(), cube.radius);
        EXPECT_EQ(Floats(vb.boxMin(), vb.boxMin() + 3), (Floats { -0.5f, -0.5f, -0.5f }));
        EXPECT_EQ(Floats(vb.boxMax(), vb.boxMax() + 3), (Floats { 0.5f, 0.5f, 0.5f }));
        ASSERT_EQ(mesh.subMeshCount(), 1u);
        EXPECT_EQ(mesh.subMesh(0)->name, "cube");
        EXPECT_EQ(indicesOf(*mesh.subMesh(0)->indexBuffer()), cube.subMeshes[0].indices);
        // The stored sphere is the one the engine would compute.
        const f32 stored = mesh.subMesh(0)->radius();
        // Recomputing overwrites the sphere read from the file, which is why its radius was put
        // aside first.
        mesh.subMesh(0)->updateBounds(&vb);
        EXPECT_EQ(mesh.subMesh(0)->radius(), stored);
        EXPECT_EQ(mesh.boneMatrices().count(), 0u);
    }
}

TEST(ObjMesh, FilesAnotherProgramWroteRead)
{
    // The cube's 24 vertices are four for each of six faces, and its 36 indices two triangles a
    // face. The ramp's 24 indices make 8 triangles over 6 shared vertices.
    const struct {
        const char* file;
        u32 vertices;
        u64 subMeshes;
        u64 indices;
        const char* format;
    } cases[] = {
        { "cube-converted.obj", 24, 1, 36, "position(3f) normal(3f) texcoord0(2f)" },
        { "ramp-converted.obj", 6, 1, 24, "position(3f) normal(3f)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        assetbuild::MeshDocument mesh;
        std::string error;
        ASSERT_TRUE(
            assetbuild::parseObjMesh(fileBytes(std::string(QUERN_VISUALS_FIXTURES) + "/" + c.file), "m", mesh, error))
            << error;
        EXPECT_EQ(mesh.vertexCount, c.vertices);
        ASSERT_EQ(mesh.subMeshes.size(), c.subMeshes);
        EXPECT_EQ(mesh.subMeshes[0].indices.size(), c.indices);
        EXPECT_EQ(mesh.format, c.format);
    }
}

// Meshes loaded through their handler from a depot the content tool built.
class MeshLoading : public RecordingDisplayTest {
protected:
    // The handler must be registered and the registry made the current one before a test loads
    // anything.
    void SetUp() override
    {
        RecordingDisplayTest::SetUp();
        registry.create<visuals::MeshHandler>();
        assets::AssetHandlerRegistry::setInstance(&registry);
    }
    void TearDown() override
    {
        // The registry is a member of this fixture, so the global pointer is cleared before the
        // object it points to is destroyed.
        assets::AssetHandlerRegistry::setInstance(nullptr);
        RecordingDisplayTest::TearDown();
    }

    // Members are destroyed in reverse order, so the cache with its loaded meshes goes first and
    // the registry last.
    assets::AssetHandlerRegistry registry;
    test::DepotContent content;
    assets::BlobDepot depot;
    assets::DefaultResourceCache cache;
};

TEST_F(MeshLoading, TheHandlerLoadsBothFormsFromTheDepot)
{
    EXPECT_EQ(packName("mesh"), assets::ResourceType::Mesh);
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // The two sources describe the same triangle; the added statement makes the tool store the
    // second in text form. The index is opened only after the build has written it.
    content.build({ { "a.obj", obj, "", "mesh" }, { "b.obj", obj + "form text\n", "", "mesh" } });
    depot.openIndex(content.out().c_str());
    for (const char* name : { "a.obj", "b.obj" }) {
        SCOPED_TRACE(name);
        const u64 key = assets::loadAsset(test::assetId(name), assets::ResourceType::Mesh, depot, cache);
        assets::CacheEntry* entry = cache.find(key);
        ASSERT_NE(entry, nullptr);
        // The cache entry keeps the mesh; the test only borrows the pointer and must not release
        // it.
        MeshVisual* mesh = static_cast<MeshVisual*>(entry->resource);
        // The mesh is named after its source file without the extension, so "a.obj" gives "a".
        EXPECT_EQ(mesh->name(), std::string(name).substr(0, 1));
        EXPECT_EQ(positionsOf(*mesh), (Floats { 0, 0, 0, 1, 0, 0, 0, 1, 0 }));
        EXPECT_EQ(indicesOf(*mesh->subMesh(0)->indexBuffer()), (Indices { 0, 1, 2 }));
    }
}

TEST(MeshHandlerInfo, DescribesTheNativeMeshType)
{
    visuals::MeshHandler handler;
    // Starts zeroed, so a field that the handler failed to fill would read as null, zero or false
    // and fail below.
    assets::AssetHandlerInfo info {};
    handler.describe(info);
    EXPECT_STREQ(info.format, "native");
    EXPECT_EQ(info.typeId, 0x207777010fd8f91dull);
    EXPECT_TRUE(info.mainThreadStages);
}

} // namespace
} // namespace quern::test
