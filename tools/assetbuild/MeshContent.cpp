/*
 * Turns OBJ text, extended with "vs", "bone" and "form" lines, into a mesh file. parseObjMesh
 * feeds each line to an ObjReader, which collects the attribute lists, merges equal face corners
 * into vertices and fans polygons into triangles. After the last line it checks the whole, lays
 * the vertices out as floats and has engine buffers compute the bounds. writeMeshFile then writes
 * the finished document through a PODToken, and convertMeshContent ties the two together for
 * "mesh" assets.
 */
#include "MeshContent.h"

#include "SourceText.h"

#include "quern/graphics/IndexBuffer.h"
#include "quern/graphics/VertexBuffer.h"
#include "quern/graphics/VertexFormat.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/PODToken.h"
#include "quern/serialize/TextPODToken.h"
#include "quern/visuals/MeshSerialization.h"
#include "quern/visuals/SubMesh.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

namespace quern::assetbuild {
namespace {

constexpr u32 kStaticDraw = graphics::BufferUsage::Static | graphics::BufferUsage::Draw;
constexpr u32 kTriangleList = 9;
// The largest vertex count that still gets 2-byte indices. With 65535 vertices the highest index
// is 65534, so 65535 itself is never used as a short index.
constexpr u32 kLargestShortIndexCount = 65535;
// As many bones as a skinned entity can name.
constexpr u64 kMaxBones = 70;

// One OBJ corner: numbers into the v, vt and vn lists (-1: not given).
using Corner = std::tuple<i64, i64, i64>;

// Holds everything read so far. The per-position lists grow together, by 3 floats in positions, 8
// in skins and one entry each in positionLines and skinned for every "v", so one position number
// finds its data in all of them.
struct ObjReader {
    std::vector<f32> positions, texCoords, normals;
    // Per position: four bone indices then four weights, once any "vs" appears.
    std::vector<f32> skins;
    std::vector<u32> positionLines; // the line of each "v"
    std::vector<u8> skinned; // per position: a "vs" gave its influences
    std::vector<f32> boneMatrices; // 16 a bone, column-major
    // Zero means that no "vs" has been read, which makes the mesh unskinned.
    u32 firstSkinLine = 0;
    // Maps a resolved corner to its place in corners, so that equal corners become one vertex.
    std::map<Corner, u32> shared;
    std::vector<Corner> corners; // the mesh's vertices, in order of first use
    std::vector<MeshSubMeshDocument> subMeshes;
    // The name for the next submesh, used by faces that come before any "o", "g" or "usemtl".
    std::string pendingName = "default";
    u32 quotedNameLine = 0; // the first name holding a quote, which the text form cannot write
    // True when the next face has to open a new submesh.
    bool pendingStart = true;
    std::string error;

    // Accepts between least and most numbers but always appends width values, so the lists stay
    // evenly spaced. A missing one becomes 0: "vt 0.5" stores 0.5 and 0. Numbers beyond width
    // count towards the limit but are dropped without being parsed, like the fourth of a "v".
    bool floats(const SourceLine& line, u64 least, u64 most, std::vector<f32>& into, u64 width)
    {
        if (line.words.size() < least + 1 || line.words.size() > most + 1)
            return fail(line, "expected " + std::to_string(least) + " numbers after " + line.words[0]);
        for (u64 i = 0; i < width; ++i) {
            f32 value = 0;
            if (i + 1 < line.words.size() && !parseFloat(line.words[i + 1], value))
                return fail(line, "bad number " + line.words[i + 1]);
            into.push_back(value);
        }
        return true;
    }

    bool position(const SourceLine& line)
    {
        if (!floats(line, 3, 4, positions, 3))
            return false;
        positionLines.push_back(line.number);
        skinned.push_back(0);
        // Room for the influences is reserved even in an unskinned mesh, so a "vs" can simply
        // write to the last eight floats.
        skins.insert(skins.end(), 8, 0.0f);
        return true;
    }

    // "vs index weight ...": one to four influences of the last "v".
    bool skin(const SourceLine& line)
    {
        if (positionLines.empty())
            return fail(line, "vs before any v");
        // The skinned flag is set only at the end of this method, so it marks a "v" whose
        // influences were all read.
        if (skinned.back())
            return fail(line, "a second vs for the same v");
        const u64 numbers = line.words.size() - 1;
        if (numbers < 2 || numbers > 8 || numbers % 2 != 0)
            return fail(line, "expected 1 to 4 pairs of bone index and weight after vs");
        // The block belonging to the last "v". Influence slots that the line does not fill keep
        // index 0 and weight 0.
        f32* out = &skins[skins.size() - 8];
        for (u64 pair = 0; pair < numbers / 2; ++pair) {
            const std::string& index = line.words[1 + pair * 2];
            const std::string& weight = line.words[2 + pair * 2];
            char* end = nullptr;
            const long long bone = std::strtoll(index.c_str(), &end, 10);
            // Checks the index only against the fixed limit, because "bone" lines may still
            // follow; checkSkins compares it with the declared count.
            if (index.empty() || end != index.c_str() + index.size() || bone < 0
                || bone >= static_cast<long long>(kMaxBones))
                return fail(line, "bad bone index " + index);
            f32 w = 0;
            if (!parseFloat(weight, w))
                return fail(line, "bad weight " + weight);
            // Indices are stored as floats to match the "blendindices(4f)" attribute. For "vs 2
            // 0.75 5 0.25" the block becomes 2 5 0 0 0.75 0.25 0 0.
            out[pair] = static_cast<f32>(bone);
            out[4 + pair] = w;
        }
        skinned.back() = 1;
        if (firstSkinLine == 0)
            firstSkinLine = line.number;
        return true;
    }

    // "bone x y z": the bone's joint in the bind pose, so its inverse bind
    // is the shift back; "bone" and 16 numbers: the inverse bind itself.
    bool bone(const SourceLine& line)
    {
        const u64 numbers = line.words.size() - 1;
        if (numbers != 3 && numbers != 16)
            return fail(line, "expected 3 or 16 numbers after bone");
        // Tested before adding, so the 70th bone is accepted and the 71st refused.
        if (boneMatrices.size() / 16 >= kMaxBones)
            return fail(line, "more than " + std::to_string(kMaxBones) + " bones");
        f32 values[16];
        for (u64 i = 0; i < numbers; ++i)
            if (!parseFloat(line.words[i + 1], values[i]))
                return fail(line, "bad number " + line.words[i + 1]);
        if (numbers == 3) {
            const f32 joint[3] = { values[0], values[1], values[2] };
            // Column-major, so the translation sits in elements 12 to 14. A joint at (0, 2, 0)
            // gives a shift of (0, -2, 0), which moves a point at the joint to the origin.
            const f32 shift[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -joint[0], -joint[1], -joint[2], 1 };
            std::memcpy(values, shift, sizeof values);
        }
        boneMatrices.insert(boneMatrices.end(), values, values + 16);
        return true;
    }

    // Skinning, once asked for, covers every position and names only bones
    // the file declares.
    bool checkSkins()
    {
        // Must run after the last line has been read and before boneMatrices is moved out, since
        // the bone count comes from its size.
        if (firstSkinLine == 0)
            return true;
        const u64 bones = boneMatrices.size() / 16;
        for (u64 v = 0; v < skinned.size(); ++v) {
            if (!skinned[v]) {
                error = "line " + std::to_string(positionLines[v]) + ": v without vs in a skinned mesh";
                return false;
            }
            // Influences of weight 0 are skipped, so unused slots with index 0 do not call for a
            // bone. With 3 bones declared, index 2 passes and index 3 is refused.
            for (int k = 0; k < 4; ++k)
                if (skins[v * 8 + 4 + k] != 0.0f && skins[v * 8 + k] >= static_cast<f32>(bones)) {
                    error = "line " + std::to_string(positionLines[v]) + ": vs names bone "
                        + std::to_string(static_cast<long long>(skins[v * 8 + k])) + " of " + std::to_string(bones)
                        + " declared";
                    return false;
                }
        }
        return true;
    }

    // Returns false so that callers can record the message and leave in one statement.
    bool fail(const SourceLine& line, const std::string& what)
    {
        error = "line " + std::to_string(line.number) + ": " + what;
        return false;
    }

    // An OBJ number: 1 the first defined, -1 the last; false for 0 or one past what is defined.
    static bool resolve(const std::string& word, u64 defined, i64& out)
    {
        if (word.empty())
            return false;
        char* end = nullptr;
        const long long value = std::strtoll(word.c_str(), &end, 10);
        if (end != word.c_str() + word.size() || value == 0)
            return false;
        // With 5 defined, 1 becomes 0, 5 becomes 4 and -1 becomes 5 - 1 = 4. Negative numbers
        // count back from what is defined at this line, so they must be resolved now and not after
        // the whole file is read.
        const i64 index = value > 0 ? value - 1 : static_cast<i64>(defined) + value;
        if (index < 0 || index >= static_cast<i64>(defined))
            return false;
        out = index;
        return true;
    }

    // Splits "v/vt/vn" at the slashes and returns the number of the matching vertex, adding one if
    // the combination is new. The parts after the first may be empty: "7//2" has a position and a
    // normal but no texture coordinate.
    bool corner(const SourceLine& line, const std::string& word, u32& vertex)
    {
        std::string parts[3];
        u64 part = 0;
        for (char c : word) {
            if (c == '/') {
                if (++part > 2)
                    return fail(line, "bad face vertex " + word);
            } else {
                parts[part] += c;
            }
        }
        // Parts not given stay -1, so "7" and "7//" produce the same key, while "7/1" is a
        // different vertex.
        Corner key { -1, -1, -1 };
        if (!resolve(parts[0], positions.size() / 3, std::get<0>(key))
            || (!parts[1].empty() && !resolve(parts[1], texCoords.size() / 2, std::get<1>(key)))
            || (!parts[2].empty() && !resolve(parts[2], normals.size() / 3, std::get<2>(key))))
            return fail(line, "face vertex " + word + " names nothing defined");
        // The key holds resolved positions in the lists, so "-1" and "5" share a vertex when five
        // positions are defined.
        const auto found = shared.find(key);
        if (found != shared.end()) {
            vertex = found->second;
            return true;
        }
        vertex = static_cast<u32>(corners.size());
        shared.emplace(key, vertex);
        corners.push_back(key);
        return true;
    }

    bool face(const SourceLine& line)
    {
        if (line.words.size() < 4)
            return fail(line, "a face needs at least three vertices");
        std::vector<u32> polygon;
        for (u64 i = 1; i < line.words.size(); ++i) {
            u32 vertex = 0;
            if (!corner(line, line.words[i], vertex))
                return false;
            polygon.push_back(vertex);
        }
        // A submesh is created only once a complete face exists, so a name line without faces
        // leaves no empty submesh behind. Coming back to an earlier name opens another submesh of
        // that name.
        if (pendingStart) {
            subMeshes.push_back({});
            subMeshes.back().name = pendingName;
            pendingStart = false;
        }
        std::vector<u32>& indices = subMeshes.back().indices;
        // Fans the polygon around its first corner: corners 0 1 2 3 give the triangles 0 1 2 and 0
        // 2 3. A polygon of n corners yields n - 2 triangles.
        for (u64 i = 1; i + 1 < polygon.size(); ++i)
            indices.insert(indices.end(), { polygon[0], polygon[i], polygon[i + 1] });
        return true;
    }

    void startSubMesh(const SourceLine& line)
    {
        std::string name;
        // Joins the words with single spaces, so "g left  arm" is named "left arm".
        for (u64 i = 1; i < line.words.size(); ++i)
            name += (i > 1 ? " " : "") + line.words[i];
        pendingName = name.empty() ? "default" : name;
        // Only remembered here, because a later "form" line may still choose the text form.
        if (quotedNameLine == 0 && name.find('"') != std::string::npos)
            quotedNameLine = line.number;
        pendingStart = true;
    }
};

// Appends one vertex as consecutive floats. The order of the parts must match the order in which
// parseObjMesh adds attributes to the format, and the flags must be those that built it, or all
// following vertices would be read shifted.
void putVertex(const ObjReader& obj, const Corner& corner, bool hasNormals, bool hasTexCoords, bool hasSkins,
    std::vector<f32>& out)
{
    const auto [v, vt, vn] = corner;
    out.insert(out.end(), obj.positions.begin() + v * 3, obj.positions.begin() + v * 3 + 3);
    if (hasNormals) {
        // A corner without a normal gets zeros when other corners have one, since every vertex
        // must have the same size. Texture coordinates below work the same way.
        if (vn >= 0)
            out.insert(out.end(), obj.normals.begin() + vn * 3, obj.normals.begin() + vn * 3 + 3);
        else
            out.insert(out.end(), { 0.0f, 0.0f, 0.0f });
    }
    if (hasTexCoords) {
        if (vt >= 0)
            out.insert(out.end(), obj.texCoords.begin() + vt * 2, obj.texCoords.begin() + vt * 2 + 2);
        else
            out.insert(out.end(), { 0.0f, 0.0f });
    }
    if (hasSkins)
        out.insert(out.end(), obj.skins.begin() + v * 8, obj.skins.begin() + v * 8 + 8);
}

// The bounds exactly as the engine computes them from the vertices.
void computeBounds(MeshDocument& mesh, const graphics::VertexFormat& format)
{
    // Temporary engine buffers receive copies of the data and are used only to compute the bounds;
    // nothing but the resulting numbers goes into the document.
    Ref held(new graphics::VertexBuffer(kStaticDraw));
    graphics::VertexBuffer& vb = *held.getCounted<graphics::VertexBuffer>();
    vb.setVertexFormat(format);
    vb.resizeElements(mesh.vertexCount);
    if (mesh.vertexCount > 0) {
        u8* data = vb.lockVertices(containers::BufferBase::Lock::Write, 0, mesh.vertexCount);
        std::memcpy(data, mesh.vertices.data(), mesh.vertices.size() * sizeof(f32));
        vb.unlockVertices();
    }
    vb.updateBoundingBox();
    vb.updateBoundingSphere();
    mesh.radius = vb.radius();
    for (int axis = 0; axis < 3; ++axis) {
        mesh.centre[axis] = vb.centre()[axis];
        // Turns the box's corners into centre and half size: a minimum of -1 and a maximum of 3
        // give centre 1 and half extent 2.
        mesh.boxCentre[axis] = (vb.boxMin()[axis] + vb.boxMax()[axis]) * 0.5f;
        mesh.boxHalfExtents[axis] = (vb.boxMax()[axis] - vb.boxMin()[axis]) * 0.5f;
    }
    for (MeshSubMeshDocument& part : mesh.subMeshes) {
        Ref ibHeld(new graphics::IndexBuffer(kStaticDraw));
        graphics::IndexBuffer& ib = *ibHeld.getCounted<graphics::IndexBuffer>();
        // Four bytes because part.indices is a list of u32 that is copied whole; the indexSize
        // chosen for the file plays no part here.
        ib.setElementSize(4);
        ib.resizeElements(part.indices.size());
        u8* data = ib.lockIndices(containers::BufferBase::Lock::Write, 0, part.indices.size());
        std::memcpy(data, part.indices.data(), part.indices.size() * sizeof(u32));
        ib.unlockIndices();
        Ref subHeld(new visuals::SubMesh());
        visuals::SubMesh& subMesh = *subHeld.get<visuals::SubMesh>();
        subMesh.setIndexBuffer(&ib);
        subMesh.updateBounds(&vb);
        part.radius = subMesh.radius();
        part.centre[0] = subMesh.centre().x;
        part.centre[1] = subMesh.centre().y;
        part.centre[2] = subMesh.centre().z;
    }
}

} // namespace

bool parseObjMesh(const std::vector<u8>& bytes, const std::string& name, MeshDocument& mesh, std::string& error)
{
    ObjReader obj;
    mesh = MeshDocument {};
    mesh.name = name;
    // The first word selects the handler, and lines with any other keyword are ignored. Each line
    // must have at least one word, since words[0] is read unchecked.
    for (const SourceLine& line : splitLines(bytes)) {
        const std::string& word = line.words[0];
        bool ok = true;
        if (word == "v")
            ok = obj.position(line);
        else if (word == "vs")
            ok = obj.skin(line);
        else if (word == "bone")
            ok = obj.bone(line);
        else if (word == "vt")
            ok = obj.floats(line, 1, 3, obj.texCoords, 2);
        else if (word == "vn")
            ok = obj.floats(line, 3, 3, obj.normals, 3);
        else if (word == "f")
            ok = obj.face(line);
        else if (word == "o" || word == "g" || word == "usemtl")
            obj.startSubMesh(line);
        else if (word == "form") {
            if (line.words.size() != 2 || (line.words[1] != "binary" && line.words[1] != "text"))
                ok = obj.fail(line, "expected form binary or form text");
            else
                mesh.text = line.words[1] == "text";
        }
        if (!ok) {
            error = obj.error;
            return false;
        }
    }
    // Checked after the loop because the "form" line may stand anywhere, and the last one decides.
    if (mesh.text && obj.quotedNameLine != 0) {
        error = "line " + std::to_string(obj.quotedNameLine) + ": the text form cannot hold a quote in a name";
        return false;
    }
    if (mesh.text && name.find('"') != std::string::npos) {
        error = "the text form cannot hold a quote in the mesh's name";
        return false;
    }
    // Each submesh comes from a face, so an empty list means there is nothing to draw.
    if (obj.subMeshes.empty()) {
        error = "the mesh has no faces";
        return false;
    }
    if (!obj.checkSkins()) {
        error = obj.error;
        return false;
    }
    const bool hasSkins = obj.firstSkinLine != 0;
    // One "vn" or "vt" anywhere in the file gives the attribute to every vertex, even when no face
    // refers to it.
    const bool hasNormals = !obj.normals.empty();
    const bool hasTexCoords = !obj.texCoords.empty();
    graphics::VertexFormat format;
    // Position is always present; the others follow in the order putVertex writes them. A mesh
    // with normals and texture coordinates but no skin has 3 + 3 + 2 = 8 floats a vertex.
    format.addAttribute(graphics::VertexAttribute::position());
    if (hasNormals)
        format.addAttribute(graphics::VertexAttribute::normal());
    if (hasTexCoords)
        format.addAttribute(graphics::VertexAttribute::texCoord(0));
    if (hasSkins) {
        format.addAttribute(graphics::VertexAttribute::fromString("blendindices(4f)"));
        format.addAttribute(graphics::VertexAttribute::fromString("blendweight(4f)"));
    }
    mesh.format = format.toString();
    mesh.boneMatrices = std::move(obj.boneMatrices);
    mesh.vertexCount = static_cast<u32>(obj.corners.size());
    for (const Corner& corner : obj.corners)
        putVertex(obj, corner, hasNormals, hasTexCoords, hasSkins, mesh.vertices);
    mesh.subMeshes = std::move(obj.subMeshes);
    // One size serves all submeshes because they index the same vertex list: 65535 vertices give 2
    // bytes, 65536 give 4.
    const u8 indexSize = mesh.vertexCount > kLargestShortIndexCount ? 4 : 2;
    for (MeshSubMeshDocument& part : mesh.subMeshes)
        part.indexSize = indexSize;
    computeBounds(mesh, format);
    return true;
}

// Writes chunks nested as mesh, then vertex buffer and submeshes, with an index buffer inside each
// submesh. Each count comes before its array, and empty arrays are left out, so the order and
// conditions here define the layout of the file.
void writeMeshFile(std::ostream& out, serialize::PODToken& token, const MeshDocument& mesh)
{
    const u32 meshStart = token.beginWriteChunk(out, visuals::kMeshChunkId);
    token.writeString(out, mesh.name.c_str(), "name");

    const u32 vertexStart = token.beginWriteChunk(out, visuals::kVertexBufferChunkId);
    token.writeString(out, mesh.format.c_str(), "format");
    token.writePOD(out, &mesh.vertexCount, 1, &serialize::kU32Descriptor, "vertexCount");
    if (mesh.vertexCount > 0) {
        // Rebuilt from the stored string, so the layout of the vertex data is described by the
        // same text that the file carries.
        const graphics::VertexFormat format = graphics::vertexFormatFromString(mesh.format);
        visuals::MeshVertexDescriptor descriptor;
        std::string refused;
        describeMeshVertices(format, descriptor, refused);
        token.writePOD(out, mesh.vertices.data(), mesh.vertexCount, &descriptor.descriptor, "vertices");
    }
    token.writePOD(out, &mesh.radius, 1, &serialize::kF32Descriptor, "radius");
    const serialize::PODComponent three[] = { { 3, serialize::PODKind::Float, 32 } };
    const serialize::PODTypeDescriptor vector3 { 1, three };
    token.writePOD(out, mesh.centre, 1, &vector3, "centre");
    token.writePOD(out, mesh.boxCentre, 1, &vector3, "boxCentre");
    token.writePOD(out, mesh.boxHalfExtents, 1, &vector3, "boxHalfExtents");
    token.endWriteChunk(out, vertexStart);

    const u32 subMeshCount = static_cast<u32>(mesh.subMeshes.size());
    token.writePOD(out, &subMeshCount, 1, &serialize::kU32Descriptor, "subMeshCount");
    for (const MeshSubMeshDocument& part : mesh.subMeshes) {
        const u32 subStart = token.beginWriteChunk(out, visuals::kSubMeshChunkId);
        token.writeString(out, part.name.c_str(), "name");
        const u8 hasIndices = 1;
        token.writePOD(out, &hasIndices, 1, &serialize::kU8Descriptor, "hasIndexBuffer");
        const u32 indexStart = token.beginWriteChunk(out, visuals::kIndexBufferChunkId);
        token.writePOD(out, &kTriangleList, 1, &serialize::kU32Descriptor, "primitiveType");
        token.writePOD(out, &part.indexSize, 1, &serialize::kU8Descriptor, "indexSize");
        const u32 count = static_cast<u32>(part.indices.size());
        token.writePOD(out, &count, 1, &serialize::kU32Descriptor, "indexCount");
        if (count > 0) {
            std::vector<u8> packed;
            // Packs each index low byte first in the chosen width: 258 as 2 bytes becomes 2, 1.
            for (u32 index : part.indices)
                for (u32 b = 0; b < part.indexSize; ++b)
                    packed.push_back(static_cast<u8>(index >> (8 * b)));
            // The element is one unsigned number of 16 or 32 bits, so writePOD is given the number
            // of indices and not of packed bytes.
            const serialize::PODComponent width[]
                = { { 1, serialize::PODKind::Unsigned, static_cast<u8>(part.indexSize * 8) } };
            const serialize::PODTypeDescriptor indexDescriptor { 1, width };
            token.writePOD(out, packed.data(), count, &indexDescriptor, "indices");
        }
        token.endWriteChunk(out, indexStart);
        token.writePOD(out, &part.radius, 1, &serialize::kF32Descriptor, "radius");
        token.writePOD(out, part.centre, 1, &vector3, "centre");
        token.endWriteChunk(out, subStart);
    }
    // Sixteen floats make one bone. The count is written even when it is 0, and the matrices
    // follow only when there are some.
    const u32 bones = static_cast<u32>(mesh.boneMatrices.size() / 16);
    token.writePOD(out, &bones, 1, &serialize::kU32Descriptor, "boneCount");
    if (bones > 0) {
        const serialize::PODComponent matrix[] = { { 16, serialize::PODKind::Float, 32 } };
        const serialize::PODTypeDescriptor matrixDescriptor { 1, matrix };
        token.writePOD(out, mesh.boneMatrices.data(), bones, &matrixDescriptor, "boneMatrices");
    }
    token.endWriteChunk(out, meshStart);
}

bool convertMeshContent(const ManifestAsset& asset, std::vector<u8>& bytes, std::string& error)
{
    if (asset.type != "mesh")
        return true;
    MeshDocument mesh;
    // The mesh is named after the file without folder or extension: "props/crate.obj" gives
    // "crate".
    if (!parseObjMesh(bytes, std::filesystem::path(asset.name).stem().string(), mesh, error)) {
        error = asset.name + ": " + error;
        return false;
    }
    std::ostringstream out;
    serialize::BinaryPODToken binary;
    serialize::TextPODToken text;
    writeMeshFile(out, mesh.text ? static_cast<serialize::PODToken&>(text) : binary, mesh);
    const std::string written = out.str();
    // Reached only after a successful parse, so a refused mesh leaves bytes as it was.
    bytes.assign(written.begin(), written.end());
    return true;
}

} // namespace quern::assetbuild
