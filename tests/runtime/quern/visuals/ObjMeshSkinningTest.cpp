// The content tool's skinning statements in OBJ sources: bones become the
// mesh's inverse-bind matrices, "vs" lines the blend attributes the lit
// material and the CPU skinning read, and the engine loads both back.

#include "support/RecordingGraphicsBackEnd.h"

#include "MeshContent.h"

#include "quern/io/StringSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/PODUtility.h"
#include "quern/serialize/TextPODToken.h"
#include "quern/visuals/MeshSerialization.h"
#include "quern/visuals/MeshVisual.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace quern::test {
namespace {

using Bytes = std::vector<u8>;
using Floats = std::vector<f32>;

// Two bones up a column; the top corner shared by two faces.
const char* const kColumn = "bone 0 0 0\n"
                            "bone 1 0 0 0 0 1 0 0 0 0 1 0 0 -1.5 0 1\n"
                            "v 0 0 0\nvs 0 1\n"
                            "v 1 0 0\nvs 0 1\n"
                            "v 0 2 0\nvs 0 0.25 1 0.75\n"
                            "v 1 2 0\nvs 1 1 0 0 3 0 2 0\n"
                            "vt 0 0\n"
                            "f 1/1 2/1 3/1\nf 2/1 4/1 3/1\n";

// Hands the text over as raw bytes without a terminator, under the fixed mesh name "m". A bad
// source returns false and leaves the reason in error.
bool parse(const std::string& obj, assetbuild::MeshDocument& mesh, std::string& error)
{
    return assetbuild::parseObjMesh(Bytes(obj.begin(), obj.end()), "m", mesh, error);
}

TEST(ObjMeshSkinning, VsLinesAddBlendIndicesAndWeightsAfterTheOtherAttributes)
{
    assetbuild::MeshDocument mesh;
    std::string error;
    ASSERT_TRUE(parse(kColumn, mesh, error)) << error;
    EXPECT_EQ(mesh.format, "position(3f) texcoord0(2f) blendindices(4f) blendweight(4f)");
    // Six face corners give only four vertices, because 2/1 and 3/1 each appear in both faces and
    // are stored once.
    ASSERT_EQ(mesh.vertexCount, 4u);
    // A vertex takes 13 floats: 3 for position, 2 for texcoord, 4 for indices and 4 for weights.
    // The pairs of "vs 0 0.25 1 0.75" are split into indices 0 1 0 0 and weights 0.25 0.75 0 0,
    // with zeros in the unused slots.
    const Floats third(mesh.vertices.begin() + 2 * 13, mesh.vertices.begin() + 3 * 13);
    EXPECT_EQ(third, (Floats { 0, 2, 0, 0, 0, 0, 1, 0, 0, 0.25f, 0.75f, 0, 0 }));
    // Four pairs fill every slot in the order written, so indices 1 0 3 2 go with weights 1 0 0 0.
    // Bones 2 and 3 are not declared, but their zero weights let the mesh parse.
    const Floats fourth(mesh.vertices.begin() + 3 * 13, mesh.vertices.end());
    EXPECT_EQ(fourth, (Floats { 1, 2, 0, 0, 0, 1, 0, 3, 2, 1, 0, 0, 0 }));
    ASSERT_EQ(mesh.boneMatrices.size(), 32u);
    // Three numbers give a bone's position, and its inverse bind is the identity with that
    // position negated in elements 12 to 14. Negating 0 yields -0.0, which compares equal to 0.
    EXPECT_EQ(Floats(mesh.boneMatrices.begin(), mesh.boneMatrices.begin() + 16),
        (Floats { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.0f, -0.0f, -0.0f, 1 }));
    // Sixteen numbers are the matrix itself, so -1.5 keeps its sign here, where the three-number
    // form would negate it.
    EXPECT_EQ(mesh.boneMatrices[16 + 13], -1.5f);
}

TEST(ObjMeshSkinning, WithoutVsLinesTheFormatHasNoBlendAttributes)
{
    assetbuild::MeshDocument mesh;
    std::string error;
    // A bone without vs lines still yields its matrix, but adds nothing to the vertex format. Its
    // height of 1 becomes -1 in element 13.
    ASSERT_TRUE(parse("bone 0 1 0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", mesh, error)) << error;
    EXPECT_EQ(mesh.format, "position(3f)");
    ASSERT_EQ(mesh.boneMatrices.size(), 16u);
    EXPECT_EQ(mesh.boneMatrices[13], -1.0f);
}

using ObjMeshSkinningReadBack = RecordingDisplayTest;

TEST_F(ObjMeshSkinningReadBack, TheEngineLoadsTheBonesAndBlendAttributesInBothForms)
{
    assetbuild::MeshDocument document;
    std::string error;
    ASSERT_TRUE(parse(kColumn, document, error)) << error;
    for (const bool text : { false, true }) {
        SCOPED_TRACE(text ? "text" : "binary");
        serialize::BinaryPODToken binary;
        serialize::TextPODToken textToken;
        std::ostringstream out;
        // The cast gives both branches of the conditional the common base type, so one call writes
        // either form.
        assetbuild::writeMeshFile(out, text ? static_cast<serialize::PODToken&>(textToken) : binary, document);
        // The named string keeps its characters alive while the source reads from them.
        const std::string bytes = out.str();
        Ref held(new visuals::MeshVisual);
        visuals::MeshVisual& mesh = *held.get<visuals::MeshVisual>();
        StringSource source(bytes.data(), bytes.size());
        // The token is chosen from the source itself, so the reader is never told which form was
        // written.
        visuals::readMesh(source, serialize::selectPODToken(source), mesh);

        graphics::VertexBuffer& vb = *mesh.vertexBuffer();
        const graphics::VertexFormat& format = vb.format();
        EXPECT_EQ(format.toString(), "position(3f) texcoord0(2f) blendindices(4f) blendweight(4f)");
        // Offsets are in bytes: five floats of position and texcoord come first, making 20, and
        // four indices add 16, making 36.
        EXPECT_EQ(format.getAttributeWithID(0x05BFAAF119BDCA58ull).offset, 20);
        EXPECT_EQ(format.getAttributeWithID(0x05BFAAF9521AB1A9ull).offset, 36);
        const f32* data = reinterpret_cast<const f32*>(vb.data());
        EXPECT_EQ(Floats(data + 3 * 13, data + 4 * 13), (Floats { 1, 2, 0, 0, 0, 1, 0, 3, 2, 1, 0, 0, 0 }));
        ASSERT_EQ(mesh.boneMatrices().count(), 2u);
        const f32* bones = static_cast<const f32*>(mesh.boneMatrices().data());
        EXPECT_EQ(Floats(bones, bones + 32), document.boneMatrices);
    }
}

TEST(ObjMeshSkinning, BadSkinningStatementsNameTheirLine)
{
    std::string seventyOneBones;
    for (int i = 0; i < 71; ++i)
        seventyOneBones += "bone 0 0 0\n";
    const struct {
        std::string obj;
        const char* message;
    } cases[] = {
        { "vs 0 1\n", "line 1: vs before any v" },
        { "v 0 0 0\nvs 0 1\nvs 0 1\n", "line 3: a second vs for the same v" },
        { "v 0 0 0\nvs 0\n", "line 2: expected 1 to 4 pairs of bone index and weight after vs" },
        { "v 0 0 0\nvs 0 1 1\n", "line 2: expected 1 to 4 pairs of bone index and weight after vs" },
        { "v 0 0 0\nvs 0 1 1 1 2 1 3 1 4 1\n", "line 2: expected 1 to 4 pairs of bone index and weight after vs" },
        { "v 0 0 0\nvs 1.5 1\n", "line 2: bad bone index 1.5" },
        { "v 0 0 0\nvs -1 1\n", "line 2: bad bone index -1" },
        { "v 0 0 0\nvs 70 1\n", "line 2: bad bone index 70" },
        { "v 0 0 0\nvs 0 nan\n", "line 2: bad weight nan" },
        { "v 0 0 0\nvs 0 x\n", "line 2: bad weight x" },
        { "bone 0 0\n", "line 1: expected 3 or 16 numbers after bone" },
        { "bone 0 0 y\n", "line 1: bad number y" },
        { seventyOneBones, "line 71: more than 70 bones" },
        { "bone 0 0 0\nv 0 0 0\nvs 0 1\nv 1 0 0\nv 0 1 0\nvs 0 1\nf 1 2 3\n",
            "line 4: v without vs in a skinned mesh" },
        { "bone 0 0 0\nv 0 0 0\nvs 0 1\nv 1 0 0\nvs 0 1 1 0.5\nv 0 1 0\nvs 0 1\nf 1 2 3\n",
            "line 4: vs names bone 1 of 1 declared" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.obj);
        assetbuild::MeshDocument mesh;
        std::string error;
        EXPECT_FALSE(parse(c.obj, mesh, error));
        EXPECT_EQ(error, c.message);
    }
}

// No bone is declared here, yet indices 0, 3 and 5 pass because each has weight 0. The
// declared-bone check therefore has to look at the weight as well as the index.
TEST(ObjMeshSkinning, AnUndeclaredBoneWithNoWeightIsNoInfluence)
{
    assetbuild::MeshDocument mesh;
    std::string error;
    EXPECT_TRUE(parse("v 0 0 0\nvs 0 0 5 0\nv 1 0 0\nvs 0 0\nv 0 1 0\nvs 3 0\nf 1 2 3\n", mesh, error)) << error;
}

TEST(ObjMeshSkinning, TheDemoFigureIsSkinned)
{
    std::ifstream in(std::string(QUERN_CONTENT_DIR) + "/meshes/figure.obj", std::ios::binary);
    // The empty braces make the end-of-stream iterator, so the whole file is read.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    assetbuild::MeshDocument mesh;
    std::string error;
    ASSERT_TRUE(assetbuild::parseObjMesh(bytes, "figure", mesh, error)) << error;
    // Only the blend part is searched for, which leaves the figure free to carry other attributes.
    EXPECT_NE(mesh.format.find("blendindices(4f) blendweight(4f)"), std::string::npos);
    // Each bone takes 16 floats, so the figure must have two to four bones.
    EXPECT_GE(mesh.boneMatrices.size() / 16, 2u);
    EXPECT_LE(mesh.boneMatrices.size() / 16, 4u);
}

} // namespace
} // namespace quern::test
