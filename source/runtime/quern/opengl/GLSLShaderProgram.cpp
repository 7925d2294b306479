/*
 * Turns GLSL text into one GL shader object per program and loads such texts as assets. The
 * handler works in two steps that share a scratch record: load reads the text into an allocated
 * buffer and gets the program object, then finalize hands the text to the program and frees the
 * buffer. Compiling is done in loadCodeImpl, which createDeviceObject also calls with the kept
 * text when the shader object has to be made again. A text that does not compile raises a
 * ParseException that carries the driver's log.
 */
#include "quern/opengl/GLSLShaderProgram.h"
#include "quern/assets/AssetLoaderContext.h"
#include "quern/assets/ResourceCache.h"
#include "quern/debug/Log.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/EmbeddedPrograms.h"
#include "quern/io/ByteSource.h"
#include "quern/language/Exception.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/opengl/GLFunctions.h"
#include "quern/opengl/OpenGLException.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/FloatingPointTraps.h"
#include <cstdint>
#include <string>
#include <string_view>

namespace quern::opengl {

GLSLShaderProgram::GLSLShaderProgram(graphics::ShaderProgramType type)
    : ShaderProgram(graphics::ShaderLanguage::GLSL, type)
{
}

// After an earlier release m_shader is 0, and this does nothing.
GLSLShaderProgram::~GLSLShaderProgram() { releaseDeviceObject(); }

void GLSLShaderProgram::loadCodeImpl(const char* text, u64 length, const char* name)
{
    // Takes away an error left by earlier GL calls, so that the glGetError in the failure path
    // below does not report it as this compile's.
    glGetError();
    m_shader = glCreateShader(type() == graphics::ShaderProgramType::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    if (m_shader == 0)
        QUERN_FATAL("glCreateShader() failed");
    // The length is passed explicitly, so the text needs no terminating zero; the handler reads
    // its text without adding one.
    const GLint count = static_cast<GLint>(length);
    glShaderSource(m_shader, 1, &text, &count);
    {
        // As for linking: the driver's compiler runs without the game's traps.
        platform::UntrappedFloatingPointScope untrapped;
        glCompileShader(m_shader);
    }
    GLint status = 0;
    glGetShaderiv(m_shader, GL_COMPILE_STATUS, &status);
    if (status != 0)
        return;

    std::ostream& log = QUERN_LOG(1);
    log << "Error compiling GLSL shader:" << std::endl;
    debug::logLines(log, std::string_view(text, length));
    std::string message;
    GLint logLength = 0;
    glGetShaderiv(m_shader, GL_INFO_LOG_LENGTH, &logLength);
    // The length GL reports counts the terminating zero, so 1 or less means there is no log text
    // and the GL error code has to serve as the message.
    if (logLength > 1) {
        memory::Allocator& allocator = *memory::getDefaultAllocator();
        char* log = static_cast<char*>(allocator.allocate(static_cast<u64>(logLength), 4));
        if (!log)
            QUERN_OUT_OF_MEMORY();
        GLsizei written = 0;
        glGetShaderInfoLog(m_shader, logLength, &written, log);
        // The written count leaves out the terminating zero; zero or less gives an empty message.
        message.assign(log, static_cast<u64>(written > 0 ? written : 0));
        // The message is one line: the driver's last line end has no place in it.
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        allocator.free(log);
    } else {
        const GLenum error = glGetError();
        message = error == GL_NO_ERROR ? "Unknown error" : glErrorText(error);
    }
    QUERN_RAISE(ParseException, message.c_str(), name ? name : "", -1);
}

void GLSLShaderProgram::releaseDeviceObject()
{
    if (m_shader == 0)
        return;
    // Deleting needs a current context, so a missing display is treated like a closed one.
    const graphics::Display* display = graphics::Display::current();
    if (!display || !display->isOpen())
        return;
    glDeleteShader(m_shader);
    m_shader = 0;
}

void GLSLShaderProgram::createDeviceObject() { loadCodeImpl(text().data(), text().size(), getName()); }

void GLSLShaderProgramHandler::load(ByteSource& source, assets::AssetLoaderContext& context)
{
    auto& scratch = *static_cast<Scratch*>(context.scratch());
    const u64 size = source.size();
    if (size > static_cast<u64>(PTRDIFF_MAX))
        QUERN_FATAL("File too large for buffer on this platform");
    // The kind character must be inside the text.
    if (size <= graphics::kEmbeddedStageOffset)
        QUERN_FATAL("Shader program text too short to name its stage");
    memory::Allocator& allocator = *memory::getDefaultAllocator();
    // The scratch owns this buffer from here on, until finalize frees it.
    scratch.text = static_cast<char*>(allocator.allocate(size, 4));
    if (!scratch.text)
        QUERN_OUT_OF_MEMORY();
    scratch.length = size;
    source.read(scratch.text, size);
    // The kind is a digit in the text: '1' is 49, minus 48 gives enum value 1. Going through u8
    // first keeps a byte above 127 from turning negative.
    const auto type = static_cast<graphics::ShaderProgramType>(
        static_cast<u32>(static_cast<u8>(scratch.text[graphics::kEmbeddedStageOffset]) - u8 { '0' }));

    assets::ResourceRecord record;
    bool created = false;
    scratch.program = context.createResourceObject<GLSLShaderProgram>(
        assets::ResourceType::ShaderProgram, 0, record, created, type);
}

void GLSLShaderProgramHandler::finalize(assets::AssetLoaderContext& context)
{
    auto& scratch = *static_cast<Scratch*>(context.scratch());
    // Without a program the text is not used, but it is still freed below.
    if (scratch.program)
        scratch.program->setCode(scratch.text, scratch.length, "");
    if (scratch.text)
        memory::getDefaultAllocator()->free(scratch.text);
    scratch.text = nullptr;
}

void GLSLShaderProgramHandler::describe(assets::AssetHandlerInfo& info)
{
    info.format = assets::kNativeAssetFormat;
    info.typeId = assets::ResourceType::ShaderProgram;
    // load and finalize both cast context.scratch() to Scratch, so the size asked for here must
    // stay that of the struct.
    info.scratchBytes = sizeof(Scratch);
    info.keepOpen = false;
    info.mainThreadStages = true;
    info.preloadOnAnyThread = true; // the default preload
}

} // namespace quern::opengl
