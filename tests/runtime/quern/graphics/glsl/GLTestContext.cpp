/*
 * Gives the shader tests an OpenGL context without a window, plus small helpers to compile, link,
 * draw and read pixels back. The context is made through EGL, first on Mesa's surfaceless platform
 * and otherwise on the default display with a tiny pbuffer. After that the usual path is to link a
 * program, make a RenderTarget, which stays bound as the framebuffer, set textures and uniforms,
 * draw, and read pixels. The helpers work on GL's current state, so the active texture unit and
 * the bound framebuffer matter between calls.
 */
#include "GLTestContext.h"

#include "quern/platform/DynamicLibrary.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <sstream>

namespace quern::testgl {
namespace {

std::string eglErrorText(const char* step)
{
    std::ostringstream out;
    // eglGetError reports the most recent EGL call and resets the code, so this must run straight
    // after the failing step, before another EGL call.
    out << step << " failed (EGL error 0x" << std::hex << eglGetError() << ")";
    return out.str();
}

EGLDisplay surfacelessDisplay()
{
    // Asking without a display returns the client extensions, or null where EGL does not support
    // that query. Each failure here yields EGL_NO_DISPLAY, which sends the constructor to the
    // default display.
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || std::string(extensions).find("EGL_MESA_platform_surfaceless") == std::string::npos)
        return EGL_NO_DISPLAY;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return EGL_NO_DISPLAY;
    return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

} // namespace

// Each step that fails stores its reason in m_error and ends the setup, so an empty m_error means
// the context is current on this thread. Callers must check it before using GL.
GLTestContext::GLTestContext()
{
    // Keeps the surfaceless failure, which is reported only if the default display fails as well.
    std::string reasons;
    EGLDisplay display = surfacelessDisplay();
    bool surfaceless = display != EGL_NO_DISPLAY;
    EGLint major = 0;
    EGLint minor = 0;
    if (surfaceless && !eglInitialize(display, &major, &minor)) {
        reasons += eglErrorText("surfaceless eglInitialize") + "; ";
        surfaceless = false;
    }
    if (!surfaceless) {
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            m_error = reasons + eglErrorText("default-display eglInitialize");
            return;
        }
    }
    // Stored only once the display is initialised. From here on the destructor cleans up, even if
    // a later step fails.
    m_display = display;
    // Needed before the context is created, because EGL's default API is OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        m_error = eglErrorText("eglBindAPI(OpenGL)");
        return;
    }

    EGLConfig config = nullptr;
    // The value is a mask of required surface kinds. Zero requires none; leaving the attribute out
    // would ask for window support.
    const EGLint surfaceType = surfaceless ? 0 : EGL_PBUFFER_BIT;
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, surfaceType, EGL_NONE};
    // Starts at zero, so a failed eglChooseConfig is handled like one that found no match.
    EGLint configCount = 0;
    eglChooseConfig(display, configAttributes, &config, 1, &configCount);
    if (configCount == 0) {
        if (!surfaceless) {
            m_error = eglErrorText("eglChooseConfig (pbuffer)");
            return;
        }
        config = nullptr; // surfaceless Mesa takes a context without a config
    }

    // The version is a minimum: the driver may return a later compatible one.
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    m_context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (!m_context) {
        m_error = eglErrorText("eglCreateContext (OpenGL 3.1)");
        return;
    }
    if (!surfaceless) {
        // The size hardly matters, since the tests draw into framebuffer objects; the surface is
        // there only so that the context can be made current.
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        m_surface = eglCreatePbufferSurface(display, config, pbufferAttributes);
        if (!m_surface) {
            m_error = eglErrorText("eglCreatePbufferSurface");
            return;
        }
    }
    EGLSurface surface = m_surface ? m_surface : EGL_NO_SURFACE;
    if (!eglMakeCurrent(display, surface, surface, m_context))
        m_error = eglErrorText("eglMakeCurrent");
}

GLTestContext::~GLTestContext()
{
    if (!m_display)
        return;
    // Released first, because EGL puts off destroying a context or surface while it is current.
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_surface)
        eglDestroySurface(m_display, m_surface);
    if (m_context)
        eglDestroyContext(m_display, m_context);
#if defined(__SANITIZE_ADDRESS__)
    // The driver goes with the display: kept, its own leaks are named by library.
    quern::platform::keepLoadedLibrariesUntilExit();
#endif
    eglTerminate(m_display);
}

std::string GLTestContext::description() const
{
    const auto text = [](GLenum name) {
        const GLubyte* value = glGetString(name);
        // glGetString returns null on error, for instance with no current context, and a
        // std::string must not be built from null.
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string("?");
    };
    return text(GL_RENDERER) + ", OpenGL " + text(GL_VERSION) + ", GLSL " + text(GL_SHADING_LANGUAGE_VERSION);
}

CompileResult compileShader(GLenum stage, const char* text, long length)
{
    CompileResult result;
    result.shader = glCreateShader(stage);
    const GLint glLength = static_cast<GLint>(length);
    glShaderSource(result.shader, 1, &text, &glLength);
    glCompileShader(result.shader);
    GLint status = 0;
    glGetShaderiv(result.shader, GL_COMPILE_STATUS, &status);
    GLint logLength = 0;
    glGetShaderiv(result.shader, GL_INFO_LOG_LENGTH, &logLength);
    // The reported length counts the terminating null, so 1 still means an empty log. For a log of
    // three characters it is 4: the buffer takes four and is then cut to three, so comparing with
    // an empty or plain string works.
    if (logLength > 1) {
        result.log.resize(static_cast<size_t>(logLength));
        glGetShaderInfoLog(result.shader, logLength, nullptr, result.log.data());
        result.log.resize(static_cast<size_t>(logLength - 1));
    }
    result.ok = status == GL_TRUE;
    return result;
}

LinkResult linkProgram(GLuint vertex, GLuint fragment)
{
    LinkResult result;
    result.program = glCreateProgram();
    glAttachShader(result.program, vertex);
    glAttachShader(result.program, fragment);
    // Attribute and output locations take effect only at the next link, so they are bound before
    // it. They are the same indices draw uses, which lets one vertex layout serve each program;
    // names a program lacks are ignored.
    glBindAttribLocation(result.program, Position, "position");
    glBindAttribLocation(result.program, Texcoord0, "texcoord0");
    glBindAttribLocation(result.program, Texcoord1, "texcoord1");
    glBindAttribLocation(result.program, Color, "color");
    glBindFragDataLocation(result.program, 0, "fragColor");
    glLinkProgram(result.program);
    GLint status = 0;
    glGetProgramiv(result.program, GL_LINK_STATUS, &status);
    GLint logLength = 0;
    glGetProgramiv(result.program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 1) {
        result.log.resize(static_cast<size_t>(logLength));
        glGetProgramInfoLog(result.program, logLength, nullptr, result.log.data());
        result.log.resize(static_cast<size_t>(logLength - 1));
    }
    result.ok = status == GL_TRUE;
    return result;
}

// Leaves its framebuffer bound, the viewport set to its size and the picture cleared, so the next
// draw goes here. Making a second target redirects drawing to that one.
RenderTarget::RenderTarget(int width, int height) : m_width(width), m_height(height)
{
    // Made on a unit the programs never sample, so it replaces none of their textures.
    GLint activeUnit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    glActiveTexture(GL_TEXTURE15);
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // Float storage keeps results outside 0 to 1. With null data the contents are undefined until
    // the clear below.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(static_cast<GLenum>(activeUnit));
    glGenFramebuffers(1, &m_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
    m_complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

RenderTarget::~RenderTarget()
{
    // Framebuffer 0 is bound afterwards, so a new target is needed before drawing again.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &m_framebuffer);
    glDeleteTextures(1, &m_texture);
}

Pixel RenderTarget::pixel(int x, int y) const
{
    Pixel value{};
    // Binds only the read side, so drawing may go on elsewhere. Row 0 is the bottom row.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, value.data());
    return value;
}

// Leaves the texture bound to the active unit; the caller picks the unit first and deletes the
// texture later. The list must hold at least width * height texels, with the row at texture
// coordinate 0 first.
GLuint makeTexture(int width, int height, const std::vector<Pixel>& texels)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, texels.data());
    // The default minifying filter needs mipmaps; with this single level the texture would be
    // incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

std::vector<Vertex> screenQuad()
{
    const auto corner = [](float x, float y) {
        // Maps corner 0 to -1 and corner 1 to 1, filling clip space, with texture coordinate (0,
        // 0) at the bottom left.
        return Vertex{{x * 2.0f - 1.0f, y * 2.0f - 1.0f, 0.0f, 1.0f}, {x, y}, {0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    };
    return {corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 0), corner(1, 1), corner(0, 1)};
}

void draw(GLuint program, const std::vector<Vertex>& vertices)
{
    GLuint array = 0;
    GLuint buffer = 0;
    glGenVertexArrays(1, &array);
    glBindVertexArray(array);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                 GL_STATIC_DRAW);
    const auto attribute = [](GLuint index, GLint size, size_t offset) {
        glEnableVertexAttribArray(index);
        // With a buffer bound to GL_ARRAY_BUFFER, the pointer argument is read as a byte offset
        // into that buffer, so the buffer must be bound before these calls.
        glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offset));
    };
    attribute(Position, 4, offsetof(Vertex, position));
    attribute(Texcoord0, 2, offsetof(Vertex, texcoord0));
    attribute(Texcoord1, 2, offsetof(Vertex, texcoord1));
    attribute(Color, 4, offsetof(Vertex, color));
    glUseProgram(program);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
    // Waits until the drawing is complete before the buffer and array are released.
    glFinish();
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &array);
}

namespace {
GLint location(GLuint program, const char* name)
{
    // glUniform calls write to the program in use, so it is made current here and stays so for the
    // caller's write.
    glUseProgram(program);
    return glGetUniformLocation(program, name);
}
} // namespace

bool setUniform(GLuint program, const char* name, float value)
{
    const GLint at = location(program, name);
    glUniform1f(at, value);
    // A missing name gives location -1, for which GL silently drops the write; false tells the
    // caller so.
    return at >= 0;
}

bool setUniform(GLuint program, const char* name, int value)
{
    const GLint at = location(program, name);
    // Samplers take their texture unit through this overload, so units must be passed as int and
    // not as float.
    glUniform1i(at, value);
    return at >= 0;
}

bool setUniform(GLuint program, const char* name, const Pixel& value)
{
    const GLint at = location(program, name);
    glUniform4fv(at, 1, value.data());
    return at >= 0;
}

bool setMatrix(GLuint program, const char* name, const std::array<float, 16>& columnMajor)
{
    const GLint at = location(program, name);
    // No transposing: the first four values are the first column, so element 0 scales x.
    glUniformMatrix4fv(at, 1, GL_FALSE, columnMajor.data());
    return at >= 0;
}

std::array<float, 16> identityMatrix() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

} // namespace quern::testgl
