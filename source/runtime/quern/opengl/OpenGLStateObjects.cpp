/*
 * Turns shaders into records of ready GL values and makes GL match one record at a time. A handle
 * is allocated, then created, which translates the render states and finds or links the program,
 * then bound, which sends the differences from the record bound before. Uniforms and vertex
 * attributes are set from the bound record, so bind() has to come first. Records share programs by
 * a reference count, and a program at zero stays linked until its entry is reused. The members
 * that mirror GL state hold as long as nothing else changes it; unbind() drops them.
 */
#include "quern/opengl/OpenGLStateObjects.h"
#include "quern/debug/Log.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/Uniform.h"
#include "quern/graphics/VertexFormat.h"
#include "quern/graphics/renderstate/AlphaBlendState.h"
#include "quern/graphics/renderstate/CullState.h"
#include "quern/graphics/renderstate/DepthBufferState.h"
#include "quern/graphics/renderstate/FillState.h"
#include "quern/platform/FloatingPointTraps.h"
#include "quern/graphics/renderstate/LogicalBlendState.h"
#include "quern/graphics/renderstate/ShaderProgramState.h"
#include "quern/graphics/renderstate/StencilBufferState.h"
#include "quern/graphics/renderstate/TextureState.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/opengl/GLFunctions.h"
#include "quern/opengl/GLSLShaderProgram.h"
#include "quern/opengl/OpenGLPixelBuffer.h"
#include "quern/opengl/renderstate/RenderStateTranslation.h"

namespace quern::render {
struct RenderJob;
}
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/PackedName.h"
#include <cstring>

namespace quern::opengl {

namespace {

// The cast relies on the kind: what a shader stores under State::kKind must be a State. Without a
// shader the translate functions receive null.
template <class State> const State* stateOf(const graphics::Shader* shader)
{
    return shader ? static_cast<const State*>(shader->renderState(State::kKind)) : nullptr;
}

u32 shaderNameOf(const graphics::ShaderProgram* program)
{
    return program ? static_cast<const GLSLShaderProgram*>(program)->shaderName() : 0;
}

// Numbers every link in the process, so that a uniform's remembered location
// never outlives its program, whichever table made it.
u32 g_lastProgramSerial = 0;

// Skips 0 when the counter wraps, because 0 is the serial of a record that has had no program yet:
// after 0xFFFFFFFF comes 1.
u32 nextProgramSerial()
{
    if (++g_lastProgramSerial == 0)
        ++g_lastProgramSerial;
    return g_lastProgramSerial;
}

void enable(u32 capability, bool on)
{
    if (on)
        glEnable(capability);
    else
        glDisable(capability);
}

// Enables or disables only when the switch changes.
void toggle(u32 capability, bool on, bool was)
{
    if (on != was)
        enable(capability, on);
}

void applyFill(const OpenGLStateObject& next)
{
    glPolygonMode(GL_FRONT_AND_BACK, next.polygonMode);
    enable(GL_LINE_SMOOTH, next.lineSmoothing);
    glLineWidth(next.lineWidth);
    glColorMask(next.colourMask[0], next.colourMask[1], next.colourMask[2], next.colourMask[3]);
}

// Only what differs from the record bound before: nothing else in the device
// sets these, and each call makes the driver revalidate its state.
void applyFill(const OpenGLStateObject& next, const OpenGLStateObject& previous)
{
    if (next.polygonMode != previous.polygonMode)
        glPolygonMode(GL_FRONT_AND_BACK, next.polygonMode);
    toggle(GL_LINE_SMOOTH, next.lineSmoothing != 0, previous.lineSmoothing != 0);
    if (next.lineWidth != previous.lineWidth)
        glLineWidth(next.lineWidth);
    if (std::memcmp(next.colourMask, previous.colourMask, sizeof next.colourMask) != 0)
        glColorMask(next.colourMask[0], next.colourMask[1], next.colourMask[2], next.colourMask[3]);
}

} // namespace

OpenGLStateObjects::OpenGLStateObjects(const graphics::DisplayCaps& caps)
    : m_caps(caps)
{
}

OpenGLStateObjects::~OpenGLStateObjects() = default;

void OpenGLStateObjects::init(u64 capacity)
{
    m_table = std::make_unique<containers::HandleTable>(sizeof(OpenGLStateObject), alignof(OpenGLStateObject));
    (void)capacity;
    // Nothing is known of the GL state yet, so the first bind sends a full state instead of
    // differences.
    unbind();
    m_initialised = true;
}

void OpenGLStateObjects::shutdown()
{
    // Cleared so that a destroy() after the shutdown returns before it touches the table, which is
    // gone.
    m_initialised = false;
    m_table.reset();
    for (const LinkedProgram& entry : m_programs) {
        if (entry.program)
            glDeleteProgram(entry.program);
    }
    m_programs.clear();
    m_programs.shrink_to_fit();
    m_uniformLocations.clear();
    m_sentValues.clear();
    m_current = 0;
}

OpenGLStateObject& OpenGLStateObjects::record(u32 handle)
{
    return *static_cast<OpenGLStateObject*>(m_table->entryAt(containers::HandleTable::indexOf(handle)));
}

// The program is set to 0 because create() gives back whatever program it finds in the record; a
// leftover name would take away a reference that this record does not hold.
u32 OpenGLStateObjects::allocate()
{
    u32 handle = 0;
    auto* object = m_table->allocate<OpenGLStateObject>(handle);
    // A reused slot keeps its old values until it is created.
    object->program = 0;
    return handle;
}

void OpenGLStateObjects::destroy(u32 handle)
{
    if (!m_initialised)
        return;
    // bind() reads the record of m_current to find the differences, so m_current must not point at
    // a slot that is given back.
    if (handle == m_current)
        m_current = 0;
    OpenGLStateObject& object = record(handle);
    if (object.program != 0)
        release(object.program);
    object.program = 0;
    m_table->release(handle);
}

void OpenGLStateObjects::create(u32 handle, graphics::Shader* shader, const graphics::VertexFormat* format)
{
    // The record is about to change under its handle. If it stayed current, bind() would return
    // early and the new values would not reach GL.
    if (handle == m_current)
        m_current = 0;
    OpenGLStateObject& object = record(handle);
    translateAlphaBlend(stateOf<graphics::AlphaBlendState>(shader), object);
    translateCull(stateOf<graphics::CullState>(shader), object);
    translateDepthBuffer(stateOf<graphics::DepthBufferState>(shader), object);
    translateFill(stateOf<graphics::FillState>(shader), object);
    translateLogicalBlend(stateOf<graphics::LogicalBlendState>(shader), object);
    translateStencilBuffer(stateOf<graphics::StencilBufferState>(shader), object);
    translateTextureState(stateOf<graphics::TextureState>(shader), m_caps, object);

    // The old program is given back before the new one is asked for. If the shaders are the same
    // and nobody else uses them, the count goes from 1 to 0, getOrLink finds the entry by its key
    // and raises it to 1 again, with no new link.
    if (object.program != 0) {
        release(object.program);
        object.program = 0;
    }
    const LinkedProgram& linked = getOrLink(stateOf<graphics::ShaderProgramState>(shader));
    object.program = linked.program;
    object.programSerial = linked.serial;

    // A format may have up to kMaxAttributes entries, 16, the size of attributeLocations. Without
    // a format the count is 0 and no vertex arrays are touched later.
    object.attributeCount = format ? format->count : 0;
    for (u64 i = 0; i < object.attributeCount; ++i) {
        char name[16];
        unpackNameToBuffer(format->attributes[i].id, name, sizeof name);
        object.attributeLocations[i] = glGetAttribLocation(object.program, name);
    }
}

// Returns a program with one reference added, which the caller owes back through release(). It
// looks for the same key, then for an entry nobody uses, and adds an entry if there is neither.
const LinkedProgram& OpenGLStateObjects::getOrLink(const graphics::ShaderProgramState* state)
{
    u32 key[4] = {};
    u64 length = 0;
    if (state) {
        for (const graphics::ShaderProgram* program : { state->vertexProgram(), state->fragmentProgram() }) {
            // A missing shader takes no place in the key. Vertex shader 5 with fragment shader 9
            // gives {5, 9} and length 2; the fragment shader alone gives {9} and length 1.
            if (program)
                key[length++] = shaderNameOf(program);
        }
    }
    // The count is not looked at here, so an entry that fell to 0 is revived by the same shaders.
    for (LinkedProgram& entry : m_programs) {
        if (entry.keyLength == length && std::memcmp(entry.key, key, length * sizeof(u32)) == 0) {
            ++entry.references;
            return entry;
        }
    }
    LinkedProgram* entry = nullptr;
    for (LinkedProgram& candidate : m_programs) {
        if (candidate.references == 0) {
            entry = &candidate;
            break;
        }
    }
    if (entry) {
        // GL can hand out a deleted name again, so the locations and sent values filed under it go
        // too, or a new program could inherit them. This has to happen before the entry is reset,
        // while its old name can still be read. Program 3 at location 7 has the sent-value key (3
        // << 32) | 7, and shifting it right by 32 gives 3.
        glDeleteProgram(entry->program);
        std::erase_if(m_uniformLocations, [&](const auto& item) { return item.first.first == entry->program; });
        std::erase_if(m_sentValues, [&](const auto& item) { return (item.first >> 32) == entry->program; });
    } else {
        entry = &m_programs.emplace_back();
    }
    *entry = LinkedProgram {};
    entry->references = 1;
    std::memcpy(entry->key, key, sizeof key);
    entry->keyLength = length;

    entry->program = glCreateProgram();
    if (entry->program == 0)
        QUERN_FATAL("glCreateProgram() failed");
    entry->serial = nextProgramSerial();
    for (u64 i = 0; i < length; ++i)
        glAttachShader(entry->program, key[i]);
    {
        // The driver's compiler may compute with denormals and worse; the
        // game's floating-point traps are for the game's own arithmetic.
        platform::UntrappedFloatingPointScope untrapped;
        glLinkProgram(entry->program);
    }

    GLint logLength = 0;
    glGetProgramiv(entry->program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 1) {
        memory::Allocator& allocator = *memory::getDefaultAllocator();
        char* log = static_cast<char*>(allocator.allocate(static_cast<u64>(logLength), 4));
        if (!log)
            QUERN_OUT_OF_MEMORY();
        GLsizei written = 0;
        glGetProgramInfoLog(entry->program, logLength, &written, log);
        if (std::strncmp(log, "No errors.", 10) != 0)
            debug::logLines(QUERN_LOG(2), std::string_view(log, static_cast<u64>(written > 0 ? written : 0)));
        allocator.free(log);
    }
    GLint linked = 0;
    glGetProgramiv(entry->program, GL_LINK_STATUS, &linked);
    // The name is cleared after the deletion so that shutdown() does not delete it a second time.
    if (linked == 0) {
        glDeleteProgram(entry->program);
        entry->program = 0;
        QUERN_FATAL("glLinkProgram() failed");
    }
    return *entry;
}

// Just counts down; deleting is left to getOrLink, when it reuses the entry, and to shutdown(). A
// name found in no entry is fatal, since records get their programs from getOrLink.
void OpenGLStateObjects::release(u32 program)
{
    for (LinkedProgram& entry : m_programs) {
        if (entry.program == program) {
            --entry.references;
            return;
        }
    }
    QUERN_FATAL("Unreachable code hit");
}

// A handle that is already current sends nothing, so whatever changes its record or the GL state
// must clear m_current. With 0 there, apply() gets no previous record.
void OpenGLStateObjects::bind(u32 handle)
{
    if (handle == m_current)
        return;
    const OpenGLStateObject* previous = m_current ? &record(m_current) : nullptr;
    apply(record(handle), previous);
    m_current = handle;
}

// Without a previous record each switch is set outright. In both paths the parameters of a switch
// that is off are left out, as GL does not use them meanwhile.
void OpenGLStateObjects::apply(const OpenGLStateObject& next, const OpenGLStateObject* previous)
{
    if (!previous) {
        enable(GL_BLEND, next.blendEnabled);
        if (next.blendEnabled) {
            glBlendFunc(next.blendSource, next.blendDestination);
            glBlendColor(next.blendColour[0], next.blendColour[1], next.blendColour[2], next.blendColour[3]);
            glBlendEquation(next.blendEquation);
        }
        enable(GL_CULL_FACE, next.cullFace != 0);
        if (next.cullFace != 0)
            glCullFace(next.cullFace);
        enable(GL_SCISSOR_TEST, next.scissorEnabled);
        if (next.scissorEnabled)
            glScissor(next.scissor[0], next.scissor[1], next.scissor[2], next.scissor[3]);
        enable(GL_DEPTH_TEST, next.depthTestEnabled);
        if (next.depthTestEnabled)
            glDepthFunc(next.depthFunction);
        // Sent whether or not the depth test is on, because the mask also governs depth clears.
        glDepthMask(next.depthWriteEnabled);
        enable(GL_POLYGON_OFFSET_FILL, next.polygonOffsetEnabled);
        if (next.polygonOffsetEnabled)
            glPolygonOffset(next.polygonOffsetFactor, next.polygonOffsetUnits);
        applyFill(next);
        enable(GL_COLOR_LOGIC_OP, next.logicEnabled);
        if (next.logicEnabled)
            glLogicOp(next.logicOperation);
        enable(GL_STENCIL_TEST, next.stencilEnabled);
        if (next.stencilEnabled) {
            glStencilFunc(next.stencilFunction, next.stencilReference, next.stencilMask);
            glStencilOp(next.stencilFail, next.stencilDepthFail, next.stencilPass);
        }
        glUseProgram(next.program);
        return;
    }

    const OpenGLStateObject& p = *previous;
    toggle(GL_BLEND, next.blendEnabled, p.blendEnabled);
    if (next.blendEnabled) {
        glBlendFunc(next.blendSource, next.blendDestination);
        glBlendColor(next.blendColour[0], next.blendColour[1], next.blendColour[2], next.blendColour[3]);
        glBlendEquation(next.blendEquation);
    }
    // One field holds both switch and face. From 0 to GL_BACK the values differ, so culling is
    // enabled and the face sent; from GL_FRONT to GL_BACK the enable is repeated without effect.
    if (next.cullFace != p.cullFace) {
        if (next.cullFace != 0) {
            glEnable(GL_CULL_FACE);
            glCullFace(next.cullFace);
        } else {
            glDisable(GL_CULL_FACE);
        }
    }
    toggle(GL_SCISSOR_TEST, next.scissorEnabled, p.scissorEnabled);
    if (next.scissorEnabled)
        glScissor(next.scissor[0], next.scissor[1], next.scissor[2], next.scissor[3]);
    toggle(GL_DEPTH_TEST, next.depthTestEnabled, p.depthTestEnabled);
    if (next.depthTestEnabled && next.depthFunction != p.depthFunction)
        glDepthFunc(next.depthFunction);
    if (next.depthWriteEnabled != p.depthWriteEnabled)
        glDepthMask(next.depthWriteEnabled);
    toggle(GL_POLYGON_OFFSET_FILL, next.polygonOffsetEnabled, p.polygonOffsetEnabled);
    if (next.polygonOffsetEnabled)
        glPolygonOffset(next.polygonOffsetFactor, next.polygonOffsetUnits);
    applyFill(next, p);
    toggle(GL_COLOR_LOGIC_OP, next.logicEnabled, p.logicEnabled);
    if (next.logicEnabled && next.logicOperation != p.logicOperation)
        glLogicOp(next.logicOperation);
    toggle(GL_STENCIL_TEST, next.stencilEnabled, p.stencilEnabled);
    if (next.stencilEnabled) {
        glStencilFunc(next.stencilFunction, next.stencilReference, next.stencilMask);
        glStencilOp(next.stencilFail, next.stencilDepthFail, next.stencilPass);
    }
    // Records with the same shaders share a program, so going from one to another can leave it in
    // use.
    if (next.program != p.program)
        glUseProgram(next.program);
}

// Makes no GL call; it forgets what GL holds, for use after other code has changed it. Sent
// uniform values are kept, because GL stores them in the program object.
void OpenGLStateObjects::unbind()
{
    m_current = 0;
    for (BoundUnit& unit : m_boundUnits)
        unit.valid = false;
    m_activeUnit = -1;
    m_vertexArrayKnown = false;
}

// A separate flag tells whether the name is known, since 0 can itself be bound and so cannot stand
// for unknown.
void OpenGLStateObjects::bindVertexArray(u32 name)
{
    if (m_vertexArrayKnown && m_vertexArray == name)
        return;
    glBindVertexArray(name);
    m_vertexArray = name;
    m_vertexArrayKnown = true;
}

namespace {

// Compares the parameters that bindTextures sends, and enabled as well: a unit recorded while
// disabled had none sent, so it must count as different once it is enabled.
bool sameSampling(const OpenGLTextureUnitState& a, const OpenGLTextureUnitState& b)
{
    return a.enabled == b.enabled && a.minFilter == b.minFilter && a.magFilter == b.magFilter && a.wrapS == b.wrapS
        && a.wrapT == b.wrapT && a.maxAnisotropy == b.maxAnisotropy;
}

} // namespace

void OpenGLStateObjects::bindTextures(graphics::PixelBuffer* const* images, u32 count)
{
    // With none bound, the first slot's sampling stands in.
    if (!m_table || m_table->slotCount() == 0)
        return;
    const OpenGLStateObject& object = record(m_current);
    for (u32 i = 0; i < count && i < kMaxTextureUnitsTracked; ++i) {
        const auto* image = static_cast<const OpenGLPixelBuffer*>(images[i]);
        if (!image)
            continue;
        const OpenGLTextureUnitState& unit = object.units[i];
        // Multisample textures have no filter or wrap parameters and GL rejects setting them, so
        // they are bound and nothing more.
        const bool sampled = image->target() != GL_TEXTURE_2D_MULTISAMPLE && unit.enabled;
        BoundUnit& bound = m_boundUnits[i];
        if (bound.valid && bound.target == image->target() && bound.name == image->name()
            && (!sampled || sameSampling(bound.sampling, unit)))
            continue;
        glActiveTexture(GL_TEXTURE0 + i);
        m_activeUnit = static_cast<i32>(i);
        glBindTexture(image->target(), image->name());
        bound.valid = true;
        bound.target = image->target();
        bound.name = image->name();
        bound.sampling = unit;
        if (!sampled)
            continue;
        glTexParameteri(image->target(), GL_TEXTURE_MIN_FILTER, static_cast<GLint>(unit.minFilter));
        glTexParameteri(image->target(), GL_TEXTURE_MAG_FILTER, static_cast<GLint>(unit.magFilter));
        glTexParameteri(image->target(), GL_TEXTURE_WRAP_S, static_cast<GLint>(unit.wrapS));
        glTexParameteri(image->target(), GL_TEXTURE_WRAP_T, static_cast<GLint>(unit.wrapT));
        if (m_caps.EXT_texture_filter_anisotropic)
            glTexParameterf(image->target(), GL_TEXTURE_MAX_ANISOTROPY_EXT, unit.maxAnisotropy);
    }
    // Image uploads bind on the active unit: unit 7 keeps them off the units draws use.
    if (m_activeUnit != 7) {
        glActiveTexture(GL_TEXTURE7);
        m_activeUnit = 7;
    }
}

// Remembers the location by program and uniform object. The name is compared too, because another
// uniform can later live at the same address; the location is then looked up afresh. A missing
// uniform is stored as kLocationAbsent, so GL is not asked again.
i32 OpenGLStateObjects::uniformLocation(u32 program, const void* uniform, const std::string& name)
{
    auto [slot, added] = m_uniformLocations.try_emplace({ program, uniform }, UniformSlot { name, 0 });
    if (added || slot->second.name != name) {
        slot->second.name = name;
        const GLint location = glGetUniformLocation(program, name.c_str());
        slot->second.location = location < 0 ? graphics::Uniform::kLocationAbsent : location;
    }
    return slot->second.location;
}

// Tells whether a value must be sent and already notes it as sent, so the caller has to follow a
// true with the GL call. The comparison is by bits: 0.0 and -0.0 differ. Values of 0 or more than
// 16 words are not remembered and give true.
bool OpenGLStateObjects::changesUniform(u32 program, i32 location, const void* value, u32 words)
{
    if (words == 0 || words > 16)
        return true;
    const u64 key = (static_cast<u64>(program) << 32) | static_cast<u32>(location);
    auto [slot, added] = m_sentValues.try_emplace(key);
    SentValue& sent = slot->second;
    if (!added && sent.words == words && std::memcmp(sent.value, value, words * 4u) == 0)
        return false;
    sent.words = words;
    std::memcpy(sent.value, value, words * 4u);
    return true;
}

// The glUniform calls act on the program in use, the one bind() selected. The location is settled
// first, so that no value is fetched for an absent uniform, and a null value leaves the program
// with what it has.
void OpenGLStateObjects::setUniforms(const graphics::ShaderProgramState* state, const void* context)
{
    if (!state || !m_current)
        return;
    const OpenGLStateObject& bound = record(m_current);
    const u32 program = bound.program;
    const u32 serial = bound.programSerial;
    const auto& job = *static_cast<const render::RenderJob*>(context);
    for (u32 stage = 0; stage < graphics::ShaderProgramState::kStageCount; ++stage) {
        const graphics::UniformList& list = state->uniforms(static_cast<graphics::ShaderProgramState::Stage>(stage));
        for (u64 i = 0; i < list.count(); ++i) {
            graphics::Uniform* uniform = list.at(i);
            i32 location = uniform->location();
            // A uniform remembers one location and the serial of its link. When two programs take
            // turns with it the serials differ, and the location comes from the table in
            // uniformLocation. Names would not do here, since GL reuses them.
            if (uniform->locationProgram() != serial) {
                location = uniformLocation(program, uniform, uniform->name());
                uniform->setLocation(location, serial);
            }
            if (location < 0)
                continue;
            const auto* value = static_cast<const f32*>(uniform->getValue(job));
            if (!value)
                continue;
            const auto count = static_cast<GLsizei>(uniform->count());
            // Size of the value in 32-bit words. Array counts are in floats and are cut to whole
            // elements: a Vector4Array of 10 gives 10 / 4 * 4 = 8 words, and glUniform4fv gets 2
            // vectors. Two matrices are 32 words, more than changesUniform remembers, so they are
            // sent each time.
            u32 words = 0;
            switch (uniform->type()) {
            case graphics::UniformType::Float:
            case graphics::UniformType::Int:
            case graphics::UniformType::Sampler:
                words = 1;
                break;
            case graphics::UniformType::Vector:
                words = count >= 2 && count <= 4 ? static_cast<u32>(count) : 0;
                break;
            case graphics::UniformType::Matrix4:
                words = 16;
                break;
            case graphics::UniformType::FloatArray:
                words = static_cast<u32>(count);
                break;
            case graphics::UniformType::Vector4Array:
                words = static_cast<u32>(count / 4 * 4);
                break;
            case graphics::UniformType::Matrix4Array:
                words = static_cast<u32>(count / 16 * 16);
                break;
            }
            if (words != 0 && !changesUniform(program, location, value, words))
                continue;
            switch (uniform->type()) {
            case graphics::UniformType::Float:
                glUniform1f(location, value[0]);
                break;
            case graphics::UniformType::Int:
            case graphics::UniformType::Sampler:
                // The value pointer was cast to floats for all types, so integers are read back by
                // their bits and not converted.
                glUniform1i(location, *reinterpret_cast<const i32*>(value));
                break;
            case graphics::UniformType::Vector:
                if (count == 2)
                    glUniform2f(location, value[0], value[1]);
                else if (count == 3)
                    glUniform3f(location, value[0], value[1], value[2]);
                else if (count == 4)
                    glUniform4f(location, value[0], value[1], value[2], value[3]);
                break;
            case graphics::UniformType::Matrix4:
                glUniformMatrix4fv(location, 1, GL_FALSE, value);
                break;
            case graphics::UniformType::FloatArray:
                glUniform1fv(location, count, value);
                break;
            case graphics::UniformType::Vector4Array:
                glUniform4fv(location, count / 4, value);
                break;
            case graphics::UniformType::Matrix4Array:
                glUniformMatrix4fv(location, count / 16, GL_FALSE, value);
                break;
            }
        }
    }
}

// format must be the one the state object was created with, because locations are stored by its
// attribute index. With base 256, offset 12 and stride 32, the first vertex is read at 268 and the
// next at 300.
void OpenGLStateObjects::bindVertexAttributes(const graphics::VertexFormat& format, uintptr_t base)
{
    // Without a bound state object there are no locations to point.
    if (!m_current)
        return;
    const OpenGLStateObject& object = record(m_current);
    for (u64 i = 0; i < object.attributeCount; ++i) {
        const i32 location = object.attributeLocations[i];
        if (location < 0)
            continue;
        const graphics::VertexAttribute& attribute = format.attributes[i];
        glEnableVertexAttribArray(static_cast<GLuint>(location));
        GLenum type = 0;
        GLboolean normalised = GL_FALSE;
        if (attribute.type == graphics::VertexAttribute::Float) {
            type = GL_FLOAT;
        } else if (attribute.type == graphics::VertexAttribute::UnsignedByte) {
            type = GL_UNSIGNED_BYTE;
            // Bytes are scaled to the range 0 to 1, so 255 reaches the shader as 1.0.
            normalised = GL_TRUE;
        } else {
            QUERN_FATAL("Unsupported vertex attribute type");
        }
        glVertexAttribPointer(static_cast<GLuint>(location), attribute.count, type, normalised,
            static_cast<GLsizei>(format.stride), reinterpret_cast<const void*>(base + attribute.offset));
    }
}

// Works from the same stored locations as bindVertexAttributes, so it has to run while the same
// state object and vertex array are bound; otherwise arrays stay enabled.
void OpenGLStateObjects::disableVertexAttributes()
{
    if (!m_current)
        return;
    const OpenGLStateObject& object = record(m_current);
    for (u64 i = 0; i < object.attributeCount; ++i) {
        if (object.attributeLocations[i] >= 0)
            glDisableVertexAttribArray(static_cast<GLuint>(object.attributeLocations[i]));
    }
}

} // namespace quern::opengl
