/*
 * Swaps the GL function pointers for hooks during one frame; each hook forwards to the real entry
 * point, so the game draws as usual. While the recorder is in its scene phase, a hook also stores
 * a closure that repeats the call with copied arguments, or marks the scene as one that cannot be
 * repeated. The first clear opens that phase and the first change of target after it closes it.
 * The closures call the saved originals, so they can be replayed once the hooks are gone.
 */
#include "GLRecording.h"

#include "quern/opengl/GLFunctions.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace quern::bench {
namespace {

using namespace quern::opengl;

// Where the hooked calls go while a frame is recorded.
struct Recorder {
    // Moves forward only. A target bound before the first clear changes nothing, and a clear after
    // Done does not open a second scene.
    enum class Phase { BeforeClear, Scene, Done };
    Phase phase = Phase::BeforeClear;
    std::vector<GLRecording::Call> calls;
    const char* refused = nullptr; // the first call in the scene that cannot be made again
};

// The hooks are plain functions with no context argument, so they find the recorder here. It
// points at a local of scenePass and is null outside it.
Recorder* g_recorder = nullptr;

bool inScene() { return g_recorder && g_recorder->phase == Recorder::Phase::Scene; }

void keep(const char* name, std::function<void()> make)
{
    if (inScene())
        g_recorder->calls.push_back({ name, std::move(make) });
}

void refuse(const char* name)
{
    // The first refusal wins, so the error names the earliest call that spoiled the scene. Later
    // calls are still kept, but scenePass then discards them all.
    if (inScene() && !g_recorder->refused)
        g_recorder->refused = name;
}

// An entry point whose arguments are all values: the call is kept with them.
template <auto& Entry, class Function = std::remove_reference_t<decltype(Entry)>> struct Hook;
// Matches the entry point's pointer type to get its result and arguments. Entry itself is a
// template argument, so two entry points with the same signature still have separate originals and
// names.
template <auto& Entry, class Result, class... Args> struct Hook<Entry, Result (*)(Args...)> {
    using Function = Result (*)(Args...);
    static inline Function original = nullptr;
    static inline const char* name = "";

    static Result call(Args... args)
    {
        static_assert((!std::is_pointer_v<Args> && ...), "a pointer's target must be copied: hook the call by hand");
        // The arguments are captured by value, while original is a static read when the closure
        // runs. That is why remove leaves original set.
        keep(name, [args...] { original(args...); });
        return original(args...);
    }
    // Must be paired with remove: a second install in a row would save the hook as its own
    // original, and the next call would recurse without end.
    static void install(const char* entryName, Function hook = &call)
    {
        name = entryName;
        original = Entry;
        Entry = hook;
    }
    static void remove() { Entry = original; }
};

template <auto& Entry> auto real() { return Hook<Entry>::original; }

// The scene is what follows the frame's first clear; the clear itself is the
// floor's own.
void clear(GLbitfield mask)
{
    // The clear that opens the scene is forwarded but not kept. A second clear within the scene,
    // say of depth alone, goes to keep and is recorded.
    if (g_recorder && g_recorder->phase == Recorder::Phase::BeforeClear)
        g_recorder->phase = Recorder::Phase::Scene;
    else
        keep("glClear", [mask] { real<glClear>()(mask); });
    real<glClear>()(mask);
}

// A change of target ends the scene.
void endScene()
{
    if (inScene())
        g_recorder->phase = Recorder::Phase::Done;
}
void bindFramebuffer(GLenum target, GLuint frameBuffer)
{
    // Closes the scene before forwarding, so the change of target itself is not part of the
    // recording.
    endScene();
    real<glBindFramebuffer>()(target, frameBuffer);
}
void copyTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width,
    GLsizei height)
{
    endScene();
    real<glCopyTexSubImage2D>()(target, level, xoffset, yoffset, x, y, width, height);
}

// The device restates each texture's sampling at every bind; the texture
// object keeps it, so only a change is a call that matters.
template <auto& Entry, auto& Query, class Value> void texParameter(GLenum target, GLenum name, Value value)
{
    // Asks for the value of the texture bound to this target on the active unit. This has to come
    // before the real call, after which the old value is gone and a change could not be seen.
    Value current {};
    Query(target, name, &current);
    if (current != value)
        keep(Hook<Entry>::name, [=] { real<Entry>()(target, name, value); });
    real<Entry>()(target, name, value);
}
void texParameteri(GLenum t, GLenum n, GLint v) { texParameter<glTexParameteri, glGetTexParameteriv>(t, n, v); }
void texParameterf(GLenum t, GLenum n, GLfloat v) { texParameter<glTexParameterf, glGetTexParameterfv>(t, n, v); }

// Arrays of uniform values are copied.
template <auto& Entry> void uniformArray(GLint location, GLsizei count, const GLfloat* values, u64 each)
{
    // The caller's array may be gone by replay, so the closure owns a copy. For glUniform4fv with
    // a count of 2 that is 2 * 4 = 8 floats.
    std::vector<GLfloat> copy(values, values + static_cast<u64>(count) * each);
    keep(Hook<Entry>::name, [location, count, copy] { real<Entry>()(location, count, copy.data()); });
    real<Entry>()(location, count, values);
}
void uniform1fv(GLint l, GLsizei n, const GLfloat* v) { uniformArray<glUniform1fv>(l, n, v, 1); }
void uniform4fv(GLint l, GLsizei n, const GLfloat* v) { uniformArray<glUniform4fv>(l, n, v, 4); }
template <auto& Entry> void uniformMatrices(GLint location, GLsizei count, GLboolean transpose, const GLfloat* values, u64 each)
{
    // As for the arrays, with 9 or 16 floats a matrix: two 4x4 matrices take 32. The values stay
    // in the caller's layout, so transpose is kept with them.
    std::vector<GLfloat> copy(values, values + static_cast<u64>(count) * each);
    keep(Hook<Entry>::name,
        [location, count, transpose, copy] { real<Entry>()(location, count, transpose, copy.data()); });
    real<Entry>()(location, count, transpose, values);
}
void uniformMatrix3fv(GLint l, GLsizei n, GLboolean t, const GLfloat* v) { uniformMatrices<glUniformMatrix3fv>(l, n, t, v, 9); }
void uniformMatrix4fv(GLint l, GLsizei n, GLboolean t, const GLfloat* v) { uniformMatrices<glUniformMatrix4fv>(l, n, t, v, 16); }

// A pointer that is an offset into the bound buffer is kept as the offset;
// one into the game's memory could not be followed later.
bool bufferBound(GLenum binding)
{
    GLint buffer = 0;
    glGetIntegerv(binding, &buffer);
    return buffer != 0;
}
void vertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* offset)
{
    if (bufferBound(GL_ARRAY_BUFFER_BINDING))
        keep("glVertexAttribPointer",
            [=] { real<glVertexAttribPointer>()(index, size, type, normalized, stride, offset); });
    else
        refuse("glVertexAttribPointer");
    real<glVertexAttribPointer>()(index, size, type, normalized, stride, offset);
}
void drawElements(GLenum mode, GLsizei count, GLenum type, const void* offset)
{
    // The element buffer binding belongs to the bound vertex array, so the query answers for the
    // one this draw uses.
    if (bufferBound(GL_ELEMENT_ARRAY_BUFFER_BINDING))
        keep("glDrawElements", [=] { real<glDrawElements>()(mode, count, type, offset); });
    else
        refuse("glDrawElements");
    real<glDrawElements>()(mode, count, type, offset);
}

// Data sent to a buffer or a texture in the middle of the scene.
void bufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    // Replay would find only the buffer's final contents, not what each draw saw. Uploads before
    // the first clear or after the scene pass through without being refused.
    refuse("glBufferData");
    real<glBufferData>()(target, size, data, usage);
}
void bufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
{
    refuse("glBufferSubData");
    real<glBufferSubData>()(target, offset, size, data);
}
void* mapBuffer(GLenum target, GLenum access)
{
    // The game writes through the returned pointer without any GL call, so no hook could see the
    // data.
    refuse("glMapBuffer");
    return real<glMapBuffer>()(target, access);
}
void* mapBufferRange(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access)
{
    refuse("glMapBufferRange");
    return real<glMapBufferRange>()(target, offset, length, access);
}
void texSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
    GLenum type, const void* pixels)
{
    refuse("glTexSubImage2D");
    real<glTexSubImage2D>()(target, level, x, y, width, height, format, type, pixels);
}
void texImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,
    GLenum format, GLenum type, const void* pixels)
{
    refuse("glTexImage2D");
    real<glTexImage2D>()(target, level, internalFormat, width, height, border, format, type, pixels);
}

// Every entry point that sets state a draw reads, or draws, or ends the scene.
#define QUERN_VALUE_CALLS(X)                                                                                           \
    X(glViewport) X(glScissor) X(glClearColor) X(glClearDepth) X(glClearStencil) X(glEnable) X(glDisable)            \
    X(glDepthMask) X(glDepthFunc) X(glCullFace) X(glFrontFace) X(glPolygonMode) X(glPolygonOffset) X(glLineWidth)    \
    X(glColorMask) X(glStencilFunc) X(glStencilOp) X(glStencilMask) X(glBlendFunc) X(glBlendFuncSeparate)             \
    X(glBlendEquation) X(glBlendEquationSeparate) X(glBlendColor) X(glUseProgram) X(glActiveTexture)                 \
    X(glBindTexture) X(glBindSampler) X(glUniform1i) X(glUniform1f) X(glUniform2f) X(glUniform3f) X(glUniform4f)     \
    X(glBindVertexArray) X(glBindBuffer) X(glEnableVertexAttribArray) X(glDisableVertexAttribArray)                 \
    X(glVertexAttrib4f) X(glDrawArrays)
// Entry points that take pointers or move the phase, each paired with its own hook. An entry may
// stand in only one of the two lists, since both are installed in turn.
#define QUERN_HAND_CALLS(X)                                                                                            \
    X(glClear, clear) X(glBindFramebuffer, bindFramebuffer) X(glCopyTexSubImage2D, copyTexSubImage2D)               \
    X(glTexParameteri, texParameteri) X(glTexParameterf, texParameterf) X(glUniform1fv, uniform1fv)                 \
    X(glUniform4fv, uniform4fv) X(glUniformMatrix3fv, uniformMatrix3fv) X(glUniformMatrix4fv, uniformMatrix4fv)     \
    X(glVertexAttribPointer, vertexAttribPointer) X(glDrawElements, drawElements) X(glBufferData, bufferData)       \
    X(glBufferSubData, bufferSubData) X(glMapBuffer, mapBuffer) X(glMapBufferRange, mapBufferRange)                 \
    X(glTexSubImage2D, texSubImage2D) X(glTexImage2D, texImage2D)

void installHooks()
{
#define QUERN_INSTALL_VALUE(entry) Hook<entry>::install(#entry);
#define QUERN_INSTALL_HAND(entry, hook) Hook<entry>::install(#entry, &hook);
    QUERN_VALUE_CALLS(QUERN_INSTALL_VALUE)
    QUERN_HAND_CALLS(QUERN_INSTALL_HAND)
#undef QUERN_INSTALL_VALUE
#undef QUERN_INSTALL_HAND
}

void removeHooks()
{
#define QUERN_REMOVE_VALUE(entry) Hook<entry>::remove();
#define QUERN_REMOVE_HAND(entry, hook) Hook<entry>::remove();
    QUERN_VALUE_CALLS(QUERN_REMOVE_VALUE)
    QUERN_HAND_CALLS(QUERN_REMOVE_HAND)
#undef QUERN_REMOVE_VALUE
#undef QUERN_REMOVE_HAND
}

} // namespace

// Repeats the scene's calls only: state set before the first clear must already hold, and the GL
// objects they name must still exist.
void GLRecording::replay() const
{
    for (const Call& call : m_calls)
        call.make();
}

u64 GLRecording::drawCount() const
{
    u64 draws = 0;
    // Comparing six characters counts glDrawArrays and glDrawElements alike, but not glDepthMask.
    for (const Call& call : m_calls)
        draws += std::strncmp(call.name, "glDraw", 6) == 0 ? 1 : 0;
    return draws;
}

GLRecording GLRecording::scenePass(const std::function<void()>& frame, std::string& error)
{
    Recorder recorder;
    // Set before the hooks go in and cleared after they come out. The closures hold no reference
    // to the recorder, so they outlive it.
    g_recorder = &recorder;
    installHooks();
    frame();
    removeHooks();
    g_recorder = nullptr;

    // error is written only on failure, so the caller must pass it in empty. A frame that never
    // changes target after its clear is accepted, with everything up to its end kept.
    GLRecording recording;
    if (recorder.phase == Recorder::Phase::BeforeClear)
        error = "the frame cleared nothing";
    else if (recorder.refused)
        error = std::string("the scene calls ") + recorder.refused + ", which a recording cannot make again";
    else
        recording.m_calls = std::move(recorder.calls);
    return recording;
}

} // namespace quern::bench
