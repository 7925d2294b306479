/*
 * Drives OpenGLStateObjects against replaced GL function pointers and checks which calls it sends,
 * in what order and how often. The fixture answers the queries a driver would answer and records
 * most other calls as text. A typical test builds reference-counted Shaders, allocates a handle,
 * creates its record from a Shader and a vertex format, and binds it. Uniforms, textures and
 * vertex attributes come after the bind, since they act on the current record. The recorder is
 * cleared just before the step under test, so counts and lists cover that step alone.
 */
#include "GLCallRecorder.h"

#include "quern/containers/HandleTable.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/Uniform.h"
#include "quern/graphics/VertexFormat.h"
#include "quern/graphics/renderstate/AlphaBlendState.h"
#include "quern/graphics/renderstate/DepthBufferState.h"
#include "quern/graphics/renderstate/FillState.h"
#include "quern/graphics/renderstate/ShaderProgramState.h"
#include "quern/opengl/GLFunctions.h"
#include "quern/opengl/GLSLShaderProgram.h"
#include "quern/opengl/OpenGLStateObjects.h"
#include "quern/render/RenderJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quern::opengl {
namespace {

using namespace graphics;
using testing::glCall;

// Source of the fake shader and program names. It lives outside the fixture because the
// replacements are lambdas without captures, as plain GL function pointers require, and these
// cannot reach a member.
GLuint g_nextName = 0;

// Every GL call the state objects make, recorded; programs link, shaders
// compile, "position" sits at location 0 and "texcoord0" at 3.
class StateObjectsTest : public ::testing::Test {
protected:
    // Each pointer is saved before it is overwritten, as the recorder would otherwise keep the
    // replacement instead of the real function. init() comes last so that whatever it calls
    // already meets the replacements.
    void SetUp() override
    {
        // Starting over for each test keeps the names predictable: the first object created is
        // 101. Shaders and programs draw from the same counter, so their names never coincide
        // within a test unless the test replaces a creator.
        g_nextName = 100;
        caps.textureUnits = 8;
        caps.maxAnisotropy = 4.0f;
        recorder.save(glCreateShader);
        glCreateShader = [](GLenum) { return ++g_nextName; };
        recorder.save(glCreateProgram);
        glCreateProgram = [] { return ++g_nextName; };
        recorder.save(glGetShaderiv);
        // Any shader query answers 1, so the compile status reads as success.
        glGetShaderiv = [](GLuint, GLenum, GLint* value) { *value = 1; };
        recorder.save(glGetProgramiv);
        // Only the link status answers 1. Other program queries answer 0, which is also what GL
        // reports for an empty info log.
        glGetProgramiv = [](GLuint, GLenum name, GLint* value) { *value = name == GL_LINK_STATUS ? 1 : 0; };
        recorder.save(glGetAttribLocation);
        glGetAttribLocation = [](GLuint program, const GLchar* name) {
            // The name is recorded by its length, not its text, next to the program that was
            // asked.
            testing::recordGLCall("glGetAttribLocation", program, std::string(name).size());
            // Any other name gets -1, GL's answer for an attribute the program does not use. The
            // colour of the fixture's vertex format falls in this group.
            return std::strcmp(name, "position") == 0 ? 0 : std::strcmp(name, "texcoord0") == 0 ? 3 : -1;
        };
        // A fixed GL_NO_ERROR also lets code that reads errors until none is left come to an end.
        QUERN_ANSWER_GL(recorder, glGetError, GLenum { GL_NO_ERROR });
        QUERN_RECORD_GL(recorder, glShaderSource);
        QUERN_RECORD_GL(recorder, glCompileShader);
        QUERN_RECORD_GL(recorder, glAttachShader);
        QUERN_RECORD_GL(recorder, glLinkProgram);
        QUERN_RECORD_GL(recorder, glDeleteProgram);
        QUERN_RECORD_GL(recorder, glUseProgram);
        QUERN_RECORD_GL(recorder, glEnable);
        QUERN_RECORD_GL(recorder, glDisable);
        QUERN_RECORD_GL(recorder, glBlendFunc);
        QUERN_RECORD_GL(recorder, glBlendColor);
        QUERN_RECORD_GL(recorder, glBlendEquation);
        QUERN_RECORD_GL(recorder, glCullFace);
        QUERN_RECORD_GL(recorder, glScissor);
        QUERN_RECORD_GL(recorder, glDepthFunc);
        QUERN_RECORD_GL(recorder, glDepthMask);
        QUERN_RECORD_GL(recorder, glPolygonOffset);
        QUERN_RECORD_GL(recorder, glPolygonMode);
        QUERN_RECORD_GL(recorder, glLineWidth);
        QUERN_RECORD_GL(recorder, glColorMask);
        QUERN_RECORD_GL(recorder, glLogicOp);
        QUERN_RECORD_GL(recorder, glStencilFunc);
        QUERN_RECORD_GL(recorder, glStencilOp);
        QUERN_RECORD_GL(recorder, glActiveTexture);
        QUERN_RECORD_GL(recorder, glBindTexture);
        QUERN_RECORD_GL(recorder, glTexParameteri);
        QUERN_RECORD_GL(recorder, glTexParameterf);
        QUERN_RECORD_GL(recorder, glEnableVertexAttribArray);
        QUERN_RECORD_GL(recorder, glDisableVertexAttribArray);
        QUERN_RECORD_GL(recorder, glVertexAttribPointer);
        QUERN_RECORD_GL(recorder, glUniform1f);
        QUERN_RECORD_GL(recorder, glUniform4f);
        QUERN_RECORD_GL(recorder, glUniformMatrix4fv);
        objects.init(16);
    }
    // Runs before the fixture's members are destroyed, so the calls made by shutdown() still go to
    // the replacements.
    void TearDown() override { objects.shutdown(); }

    // The retain gives the caller a reference of its own, which the test has to release. The 13 is
    // the length of the source text with its newline and without the terminating zero.
    GLSLShaderProgram* compiled(ShaderProgramType type)
    {
        auto* program = new GLSLShaderProgram(type);
        RefCounted::retain(program);
        program->loadCodeImpl("//00000000 0\n", 13, "");
        return program;
    }

    // A Shader whose program state holds the two programs.
    Shader* shaderWith(GLSLShaderProgram* vertex, GLSLShaderProgram* fragment)
    {
        // As with compiled(), the caller owns one reference and releases it. Both programs may be
        // null, which the tests use when they need a record but no particular shader code.
        auto* shader = new Shader();
        RefCounted::retain(shader);
        auto* programs = new ShaderProgramState(nullptr);
        programs->setVertexProgram(vertex);
        programs->setFragmentProgram(fragment);
        shader->setShaderProgramState(programs);
        return shader;
    }

    // Answers glGetUniformLocation with `where`, recording each question.
    void answerUniformLocations(GLint (*where)(GLuint, const GLchar*))
    {
        // The replacement below cannot capture the argument, so a static carries it across. There
        // is one such slot, so a later call changes the answer for everybody.
        static GLint (*s_where)(GLuint, const GLchar*) = nullptr;
        s_where = where;
        recorder.save(glGetUniformLocation);
        glGetUniformLocation = [](GLuint program, const GLchar* name) {
            testing::recordGLCall("glGetUniformLocation", program, std::string(name).size());
            return s_where(program, name);
        };
    }

    // Two Shaders over one vertex program, each with a fragment program of its own.
    struct ShaderPair {
        // The shared vertex program and the two fragment programs make two different pairs, so the
        // Shaders end up with two GL programs when both records are alive.
        GLSLShaderProgram* vertex;
        GLSLShaderProgram* first;
        GLSLShaderProgram* second;
        Shader* a;
        Shader* b;
        ShaderProgramState& programsOf(Shader* shader) const
        {
            // renderState() hands out the general state type. The cast relies on the ID matching
            // the class, which holds because shaderWith() sets exactly this state.
            return *static_cast<ShaderProgramState*>(shader->renderState(RenderStateID::ShaderProgramState));
        }
        ~ShaderPair()
        {
            // Gives back the five references taken by compiled() and shaderWith(). A copy of the
            // struct would release them twice, so it is passed around by unique_ptr.
            for (RefCounted* object : std::initializer_list<RefCounted*> { a, b, vertex, first, second })
                RefCounted::release(object);
        }
    };
    std::unique_ptr<ShaderPair> shaderPair()
    {
        auto pair = std::make_unique<ShaderPair>();
        pair->vertex = compiled(ShaderProgramType::Vertex);
        pair->first = compiled(ShaderProgramType::Fragment);
        pair->second = compiled(ShaderProgramType::Fragment);
        pair->a = shaderWith(pair->vertex, pair->first);
        pair->b = shaderWith(pair->vertex, pair->second);
        return pair;
    }

    // Looks for the complete text of one call, arguments included, anywhere since the last
    // clear().
    bool called(const std::string& call) const
    {
        return std::find(recorder.calls().begin(), recorder.calls().end(), call) != recorder.calls().end();
    }
    // Counts calls whose text starts with the prefix. The open bracket matters where names
    // overlap: "glEnable" alone would also count glEnableVertexAttribArray.
    u64 countOf(const std::string& prefix) const
    {
        return std::count_if(recorder.calls().begin(), recorder.calls().end(),
            [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    }

    // Members are destroyed in reverse order, so the recorder outlives the state objects. The caps
    // have to come before the objects, which are constructed from them.
    testing::GLCallRecorder recorder;
    DisplayCaps caps;
    OpenGLStateObjects objects { caps };
    VertexFormat format = VertexFormat::fromFlags(VertexFormat::kHasPosition | VertexFormat::kHasColor);
};

// Slots and generations are separate parts of a handle. Freed slots are reused last in, first out,
// while the generation comes from one counter that allocate() shares with direct calls to
// nextGeneration().
TEST_F(StateObjectsTest, HandlesCarryTheSharedGenerationAndReuseTheLastFreedSlot)
{
    const u32 a = objects.allocate();
    const u32 b = objects.allocate();
    EXPECT_EQ(containers::HandleTable::indexOf(a), 0u);
    EXPECT_EQ(containers::HandleTable::indexOf(b), 1u);
    EXPECT_NE(containers::HandleTable::generationOf(a), 0u);
    objects.destroy(a);
    objects.destroy(b);
    // Last freed first.
    EXPECT_EQ(containers::HandleTable::indexOf(objects.allocate()), 1u);
    // The counter wraps from 0xffff to 1, never 0.
    while (containers::HandleTable::nextGeneration() != 0xfffe) { }
    // The loop stops once 0xfffe has been handed out, so the next allocation gets 0xffff and the
    // one after it 1, with 0 left out.
    EXPECT_EQ(containers::HandleTable::generationOf(objects.allocate()), 0xffffu);
    EXPECT_EQ(containers::HandleTable::generationOf(objects.allocate()), 1u);
}

// With nothing bound before, no state can be assumed, so the whole record is sent. The test fixes
// the order as well as the content.
TEST_F(StateObjectsTest, TheFirstBindAppliesEverythingInOrder)
{
    GLSLShaderProgram* vertex = compiled(ShaderProgramType::Vertex);
    GLSLShaderProgram* fragment = compiled(ShaderProgramType::Fragment);
    Shader* shader = shaderWith(vertex, fragment);
    const u32 handle = objects.allocate();
    objects.create(handle, shader, &format);
    // The name is read from the record because the fake counter also serves the shaders, so the
    // program's number depends on how many came first.
    const u32 program = objects.record(handle).program;
    // The key is vertex then fragment, attached in that order.
    EXPECT_TRUE(called(glCall("glAttachShader", program, vertex->shaderName())));
    EXPECT_EQ(objects.record(handle).attributeLocations[0], 0);
    // The second attribute is the colour, for which the fixture answers -1. The record keeps that
    // answer rather than dropping the entry.
    EXPECT_EQ(objects.record(handle).attributeLocations[1], -1);
    recorder.clear();
    objects.bind(handle);
    // A feature that is off sends its glDisable and none of its parameters: there is no
    // glBlendFunc, glScissor, glPolygonOffset, glLogicOp or glStencilFunc in the list. Comparing
    // whole vectors catches an extra or misplaced call too.
    const std::vector<std::string> expected = {
        glCall("glDisable", GL_BLEND),
        glCall("glEnable", GL_CULL_FACE),
        glCall("glCullFace", GL_BACK),
        glCall("glDisable", GL_SCISSOR_TEST),
        glCall("glEnable", GL_DEPTH_TEST),
        glCall("glDepthFunc", GL_LESS),
        glCall("glDepthMask", GLboolean { 1 }),
        glCall("glDisable", GL_POLYGON_OFFSET_FILL),
        glCall("glPolygonMode", GL_FRONT_AND_BACK, GL_FILL),
        glCall("glDisable", GL_LINE_SMOOTH),
        glCall("glLineWidth", 1.0f),
        glCall("glColorMask", GLboolean { 1 }, GLboolean { 1 }, GLboolean { 1 }, GLboolean { 1 }),
        glCall("glDisable", GL_COLOR_LOGIC_OP),
        glCall("glDisable", GL_STENCIL_TEST),
        glCall("glUseProgram", program),
    };
    EXPECT_EQ(recorder.calls(), expected);
    // Binding the current handle again sends nothing.
    recorder.clear();
    objects.bind(handle);
    EXPECT_TRUE(recorder.calls().empty());
    // Re-creating it makes the next bind a full one.
    objects.create(handle, shader, &format);
    recorder.clear();
    objects.bind(handle);
    // The same list is expected, down to the program name, because the same pair of shaders leads
    // to the same GL program again.
    EXPECT_EQ(recorder.calls(), expected);
    RefCounted::release(shader);
    RefCounted::release(vertex);
    RefCounted::release(fragment);
}

// Moves between two records that differ in blending and depth comparison. Blend parameters are
// sent on every switch between blended records, while other settings are sent when they differ.
TEST_F(StateObjectsTest, IncrementalBindsResendBlendButOnlyChangedDepthFunctions)
{
    GLSLShaderProgram* vertex = compiled(ShaderProgramType::Vertex);
    GLSLShaderProgram* fragment = compiled(ShaderProgramType::Fragment);
    Shader* blended = shaderWith(vertex, fragment);
    blended->getAlphaBlendState()->setEnabled(true);
    blended->getAlphaBlendState()->setSourceFactor(AlphaBlendState::BlendFactor::SourceAlpha);
    blended->getAlphaBlendState()->setDestinationFactor(AlphaBlendState::BlendFactor::OneMinusSourceAlpha);
    Shader* other = shaderWith(vertex, fragment);
    other->getAlphaBlendState()->setEnabled(true);
    other->getDepthBufferState()->setComparison(Comparison::LessOrEqual);
    const u32 a = objects.allocate();
    const u32 b = objects.allocate();
    objects.create(a, blended, &format);
    objects.create(b, other, &format);
    // Both Shaders use the same pair: one GL program with two references.
    EXPECT_EQ(objects.record(a).program, objects.record(b).program);
    ASSERT_EQ(objects.programs().size(), 1u);
    // The count is one per record that uses the program, not one per Shader program object.
    EXPECT_EQ(objects.programs()[0].references, 2);

    objects.bind(a);
    recorder.clear();
    objects.bind(b);
    // Blending is on in both records, so the switch itself is not repeated. The three calls below
    // are, although blend colour and equation were set on neither Shader.
    EXPECT_EQ(countOf("glEnable(" + std::to_string(GL_BLEND)), 0u);
    EXPECT_EQ(countOf("glBlendFunc"), 1u);
    EXPECT_EQ(countOf("glBlendColor"), 1u);
    EXPECT_EQ(countOf("glBlendEquation"), 1u);
    EXPECT_TRUE(called(glCall("glDepthFunc", GL_LEQUAL)));
    EXPECT_EQ(countOf("glCullFace"), 0u);
    EXPECT_EQ(countOf("glDepthMask"), 0u);
    EXPECT_EQ(countOf("glPolygonMode"), 0u);
    EXPECT_EQ(countOf("glLineWidth"), 0u);
    EXPECT_EQ(countOf("glColorMask"), 0u);
    EXPECT_EQ(countOf("glDisable(" + std::to_string(GL_LINE_SMOOTH)), 0u);
    // Both records share a GL program, so changing between them does not select it again.
    EXPECT_EQ(countOf("glUseProgram"), 0u);
    recorder.clear();
    objects.bind(a);
    EXPECT_TRUE(called(glCall("glDepthFunc", GL_LESS)));
    EXPECT_EQ(countOf("glBlendFunc"), 1u);

    // Destroying both leaves the entry at count 0 with its program alive...
    const u32 program = objects.record(a).program;
    objects.destroy(a);
    objects.destroy(b);
    EXPECT_EQ(objects.programs()[0].references, 0);
    EXPECT_FALSE(called(glCall("glDeleteProgram", program)));
    // ...until a new pair reuses it.
    GLSLShaderProgram* third = compiled(ShaderProgramType::Fragment);
    Shader* another = shaderWith(vertex, third);
    const u32 c = objects.allocate();
    objects.create(c, another, &format);
    // The unreferenced entry is taken over for the new pair: its old GL program is deleted at this
    // point and the list stays at one entry instead of growing.
    EXPECT_TRUE(called(glCall("glDeleteProgram", program)));
    EXPECT_EQ(objects.programs().size(), 1u);
    for (RefCounted* object : std::initializer_list<RefCounted*> { blended, other, another, vertex, fragment, third })
        RefCounted::release(object);
}

// Each fill setting that differs between two records is sent when binding
// from one to the other, in both directions, and nothing else of the fill.
TEST_F(StateObjectsTest, IncrementalBindsSendOnlyTheFillThatChanged)
{
    // Each row holds one change to a default fill state, the call expected on the way to the
    // changed record, and the call expected on the way back.
    struct Case {
        const char* name;
        void (*change)(FillState&);
        std::string there;
        std::string back;
    };
    // The mask row clears the lowest byte of the mask, which switches off the last glColorMask
    // argument, alpha, and leaves the other three at 1.
    const Case cases[] = {
        { "lines", [](FillState& fill) { fill.setFillMode(FillState::FillMode::Lines); },
            glCall("glPolygonMode", GL_FRONT_AND_BACK, GL_LINE), glCall("glPolygonMode", GL_FRONT_AND_BACK, GL_FILL) },
        { "width", [](FillState& fill) { fill.setLineWidth(3.0f); }, glCall("glLineWidth", 3.0f),
            glCall("glLineWidth", 1.0f) },
        { "smoothing", [](FillState& fill) { fill.setLineSmoothing(true); }, glCall("glEnable", GL_LINE_SMOOTH),
            glCall("glDisable", GL_LINE_SMOOTH) },
        { "mask", [](FillState& fill) { fill.setColourWriteMask(0xffffff00u); },
            glCall("glColorMask", GLboolean { 1 }, GLboolean { 1 }, GLboolean { 1 }, GLboolean { 0 }),
            glCall("glColorMask", GLboolean { 1 }, GLboolean { 1 }, GLboolean { 1 }, GLboolean { 1 }) },
    };
    GLSLShaderProgram* vertex = compiled(ShaderProgramType::Vertex);
    GLSLShaderProgram* fragment = compiled(ShaderProgramType::Fragment);
    Shader* plain = shaderWith(vertex, fragment);
    const u32 a = objects.allocate();
    objects.create(a, plain, &format);
    // Keeps just the calls that belong to the fill. Line smoothing goes through glEnable and
    // glDisable, which serve other features too, so it is recognised by its argument instead of
    // the function name.
    auto fillCalls = [&] {
        std::vector<std::string> calls;
        for (const std::string& call : recorder.calls()) {
            if (call.rfind("glPolygonMode", 0) == 0 || call.rfind("glLineWidth", 0) == 0
                || call.rfind("glColorMask", 0) == 0 || call.find("(" + std::to_string(GL_LINE_SMOOTH)) != std::string::npos)
                calls.push_back(call);
        }
        return calls;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shader* changed = shaderWith(vertex, fragment);
        c.change(*changed->getFillState());
        const u32 b = objects.allocate();
        objects.create(b, changed, &format);
        // Makes the plain record current first, so the bind after clear() is a step from one known
        // state to another and not a full one.
        objects.bind(a);
        recorder.clear();
        objects.bind(b);
        // Comparing with a list of one element shows that the change was sent and that no other
        // fill setting came along.
        EXPECT_EQ(fillCalls(), std::vector<std::string> { c.there });
        recorder.clear();
        objects.bind(a);
        EXPECT_EQ(fillCalls(), std::vector<std::string> { c.back });
        // The plain record is current again by now, so the record destroyed here is not the bound
        // one.
        objects.destroy(b);
        RefCounted::release(changed);
    }
    RefCounted::release(plain);
    RefCounted::release(vertex);
    RefCounted::release(fragment);
}

// A uniform's location and last sent value depend on the program, so sharing one Uniform between
// programs must not make them overwrite each other's bookkeeping.
TEST_F(StateObjectsTest, UniformLocationsAndValuesAreSentPerProgram)
{
    // One uniform object shared by two programs that place it differently.
    answerUniformLocations([](GLuint program, const GLchar* name) {
        // Places the uniform at 2 in programs with an even name and at 5 in those with an odd one.
        // Any other name is reported as absent.
        return std::strcmp(name, "shadowMatrix") == 0 ? GLint(program % 2 == 0 ? 2 : 5) : GLint { -1 };
    });
    const std::unique_ptr<ShaderPair> pair = shaderPair();
    Shader* a = pair->a;
    Shader* b = pair->b;
    Uniform* shared = new Uniform("shadowMatrix", UniformType::Float, 1);
    shared->setFloat(0.5f);
    Uniform* unused = new Uniform("notInTheProgram", UniformType::Float, 1);
    for (Shader* shader : { a, b }) {
        pair->programsOf(shader).addUniform(shared, ShaderProgramState::FragmentStage);
        pair->programsOf(shader).addUniform(unused, ShaderProgramState::FragmentStage);
    }
    const u32 ha = objects.allocate();
    const u32 hb = objects.allocate();
    objects.create(ha, a, &format);
    objects.create(hb, b, &format);
    const u32 pa = objects.record(ha).program;
    const u32 pb = objects.record(hb).program;
    // The two programs are created one after the other from a single counter, so their names
    // should be neighbours. With equal parity both would use the same location and the test would
    // prove nothing.
    ASSERT_NE(pa % 2, pb % 2) << "the fixture needs one odd and one even program name";
    render::RenderJob job;
    recorder.clear();
    // Three rounds over two records make six draws, enough to tell a remembered answer from one
    // that is asked for on every draw.
    for (int frame = 0; frame < 3; ++frame) {
        for (u32 handle : { ha, hb }) {
            objects.bind(handle);
            objects.setUniforms(static_cast<ShaderProgramState*>(
                                    (handle == ha ? a : b)->renderState(RenderStateID::ShaderProgramState)),
                &job);
        }
    }
    // Two uniforms times two programs. The -1 for the unused uniform has to be remembered as well,
    // or it would be asked for again on each of the six draws.
    EXPECT_EQ(countOf("glGetUniformLocation"), 4u);
    // Each program got the value at its own location, once while it stays the same.
    EXPECT_EQ(countOf(glCall("glUniform1f", pa % 2 == 0 ? 2 : 5, 0.5f)), 1u);
    EXPECT_EQ(countOf(glCall("glUniform1f", pb % 2 == 0 ? 2 : 5, 0.5f)), 1u);
    // Rules out a value sent to a wrong location, which the two exact counts above would miss.
    EXPECT_EQ(countOf("glUniform1f"), 2u);

    // A changed value is sent again; so is one another uniform object put
    // at the same location in between.
    shared->setFloat(0.25f);
    objects.bind(ha);
    objects.setUniforms(static_cast<ShaderProgramState*>(a->renderState(RenderStateID::ShaderProgramState)), &job);
    EXPECT_EQ(countOf(glCall("glUniform1f", pa % 2 == 0 ? 2 : 5, 0.25f)), 1u);
    // Has the same name but is a different object, so it resolves to the same location in the
    // bound program.
    Uniform* other = new Uniform("shadowMatrix", UniformType::Float, 1);
    other->setFloat(0.5f);
    ShaderProgramState otherState(nullptr);
    otherState.addUniform(other, ShaderProgramState::FragmentStage);
    // Uniforms go to the program that is bound, still the one of the first record, so this puts
    // 0.5 where 0.25 was. The shared uniform has not changed since, yet it must be sent again,
    // which brings its count to 2.
    objects.setUniforms(&otherState, &job);
    objects.setUniforms(static_cast<ShaderProgramState*>(a->renderState(RenderStateID::ShaderProgramState)), &job);
    EXPECT_EQ(countOf(glCall("glUniform1f", pa % 2 == 0 ? 2 : 5, 0.25f)), 2u);
}

// A uniform keeps the location it was last given; a new name, or a program
// linked again under the same GL name with another layout, must not reuse it.
TEST_F(StateObjectsTest, ARenamedUniformOrARelinkedProgramIsAskedForItsLocationAgain)
{
    // Static so that the lambda can read it without a capture. It is initialised just once per
    // process, so the assignment below resets it when the test is repeated.
    static int layout = 0;
    layout = 0;
    recorder.save(glCreateProgram);
    // Handing out 77 for every program means that a relinked program cannot be told from the old
    // one by its name.
    glCreateProgram = [] { return GLuint { 77 }; };
    answerUniformLocations([](GLuint, const GLchar* name) {
        // The layout shifts both names by the same amount: with 10, "tint" moves from 1 to 11 and
        // "fade" from 4 to 14.
        return std::strcmp(name, "tint") == 0 ? 1 + layout : std::strcmp(name, "fade") == 0 ? 4 + layout : -1;
    });
    const std::unique_ptr<ShaderPair> pair = shaderPair();
    Shader* a = pair->a;
    Shader* b = pair->b;
    Uniform* uniform = new Uniform("tint", UniformType::Float, 1);
    uniform->setFloat(0.5f);
    for (Shader* shader : { a, b })
        pair->programsOf(shader).addUniform(uniform, ShaderProgramState::FragmentStage);
    auto draw = [&](u32 handle, Shader* shader) {
        objects.bind(handle);
        render::RenderJob job;
        objects.setUniforms(static_cast<ShaderProgramState*>(shader->renderState(RenderStateID::ShaderProgramState)),
            &job);
    };
    const u32 ha = objects.allocate();
    objects.create(ha, a, &format);
    recorder.clear();
    draw(ha, a);
    draw(ha, a);
    EXPECT_EQ(countOf("glGetUniformLocation"), 1u);
    // The second draw repeats record, location and value and sends nothing, so the last call
    // recorded is still the one from the first draw.
    EXPECT_EQ(recorder.calls().back(), glCall("glUniform1f", 1, 0.5f));

    uniform->setName("fade");
    recorder.clear();
    draw(ha, a);
    EXPECT_EQ(countOf("glGetUniformLocation"), 1u);
    // The value is still 0.5, but location 4 has not received it yet, so the new name causes a
    // send as well as a question.
    EXPECT_EQ(recorder.calls().back(), glCall("glUniform1f", 4, 0.5f));

    // The only program is released and its entry relinked for another pair,
    // under the same GL name, which places the uniform elsewhere.
    objects.destroy(ha);
    layout = 10;
    const u32 hb = objects.allocate();
    objects.create(hb, b, &format);
    // The test depends on the name being the same as before. If it differed, a fresh question
    // below would prove nothing about relinking.
    ASSERT_EQ(objects.record(hb).program, 77u);
    recorder.clear();
    draw(hb, b);
    EXPECT_EQ(countOf("glGetUniformLocation"), 1u);
    // The uniform is still called "fade", so the new layout puts it at 4 + 10 = 14. A location
    // kept from before the relink would show up as 4.
    EXPECT_EQ(recorder.calls().back(), glCall("glUniform1f", 14, 0.5f));
}

// Connects the attributes of a format to the locations found when the record was created, so
// create() and bind() have to come first.
TEST_F(StateObjectsTest, VertexAttributesTakeTheFormatsTypesAndTheBase)
{
    const u32 handle = objects.allocate();
    // The shifted 1 asks for one set of texture coordinates beside the position, which matches the
    // two names the fixture gives a location.
    VertexFormat textured = VertexFormat::fromFlags(VertexFormat::kHasPosition | (1u << VertexFormat::kTexCoordShift));
    Shader* shader = shaderWith(nullptr, nullptr);
    objects.create(handle, shader, &textured);
    objects.bind(handle);
    recorder.clear();
    objects.bindVertexAttributes(textured, 64);
    // The position is three floats at location 0 and the texture coordinates two floats at
    // location 3. Both use the stride of the whole vertex, as the attributes are interleaved.
    const std::vector<std::string> expected = {
        glCall("glEnableVertexAttribArray", 0u),
        glCall("glVertexAttribPointer", 0u, 3, GL_FLOAT, GLboolean { 0 }, static_cast<GLsizei>(textured.stride),
            static_cast<const void*>(nullptr)),
        glCall("glEnableVertexAttribArray", 3u),
        glCall("glVertexAttribPointer", 3u, 2, GL_FLOAT, GLboolean { 0 }, static_cast<GLsizei>(textured.stride),
            static_cast<const void*>(nullptr)),
    };
    EXPECT_EQ(recorder.calls(), expected);
    RefCounted::release(shader);
}

TEST_F(StateObjectsTest, BindTexturesSkipsEmptyUnitsAndLeavesUnitSevenActive)
{
    const u32 handle = objects.allocate();
    Shader* shader = shaderWith(nullptr, nullptr);
    objects.create(handle, shader, &format);
    objects.bind(handle);
    recorder.clear();
    // All the entries are null, so the three units asked for have nothing to bind, and neither
    // glBindTexture nor any parameter call may appear.
    PixelBuffer* none[8] = {};
    objects.bindTextures(none, 3);
    EXPECT_EQ(recorder.calls(), std::vector<std::string> { glCall("glActiveTexture", GL_TEXTURE7) });
    RefCounted::release(shader);
}

using StateObjectsDeathTest = StateObjectsTest;

// EXPECT_DEATH runs its statement in a child process. Handles allocated and objects created inside
// it therefore do not touch the state of the test itself.
TEST_F(StateObjectsDeathTest, LinkFailuresAndUnknownAttributeTypesAreFatal)
{
    const u32 handle = objects.allocate();
    Shader* shader = shaderWith(nullptr, nullptr);
    VertexFormat doubles;
    doubles.addAttribute({ VertexAttribute::kPositionID, 3, 0, 0, 0, VertexAttribute::Double, 0 });
    // Creating and binding a record with a double attribute goes through. The type is rejected
    // later, when the attribute pointers are set.
    objects.create(handle, shader, &doubles);
    objects.bind(handle);
    EXPECT_DEATH(objects.bindVertexAttributes(doubles, 0), "Unsupported vertex attribute type");

    // Now the link status reads 0 as well. SetUp() has already saved the real function, so it can
    // simply be replaced again.
    glGetProgramiv = [](GLuint, GLenum, GLint* value) { *value = 0; };
    EXPECT_DEATH(objects.create(objects.allocate(), shaderWith(compiled(ShaderProgramType::Vertex), nullptr), &format),
        "glLinkProgram\\(\\) failed");
    // 0 is how GL reports that no program could be created. Linking would still fail under the
    // replacement above, so the expected message also shows that the creation is checked first.
    glCreateProgram = [] { return GLuint { 0 }; };
    EXPECT_DEATH(
        objects.create(objects.allocate(), shaderWith(compiled(ShaderProgramType::Fragment), nullptr), &format),
        "glCreateProgram\\(\\) failed");
    RefCounted::release(shader);
}

} // namespace
} // namespace quern::opengl
