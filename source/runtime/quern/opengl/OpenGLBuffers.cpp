/*
 * Keeps a GL copy of each engine vertex or index buffer and draws from it, or from the memory copy
 * where there is no buffer object. The engine-facing classes forward creation, locking and binding
 * to an OpenGLDisplayBuffer, which owns the GL names and decides the storage mode. A write lock
 * marks the buffer, and the unlock uploads the memory copy. A vertex buffer remembers which
 * attribute layout its vertex array holds and skips the setup while the current state object still
 * matches, so the state object has to be bound before the buffer. File-level counters follow the
 * allocated bytes for the log.
 */
#include "quern/opengl/OpenGLBuffers.h"
#include "quern/debug/Log.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/opengl/GLFunctions.h"
#include "quern/opengl/OpenGLException.h"
#include "quern/opengl/OpenGLFrameBufferObject.h"
#include "quern/opengl/OpenGLStateObjects.h"
#include "quern/opengl/OpenGLWindowRenderTarget.h"
#include "quern/platform/ErrorReporting.h"
#include <cstdio>
#include <cstring>

namespace quern::opengl {

namespace {

constexpr u64 kReportStep = 0xA00000; // 10 MB

u64 g_totalBytes = 0;
u64 g_lastReported = 0;
bool g_reportedOnce = false;
bool g_fallbackLogged = false;

// Runs after each counted change of the total. If the first call sees 4 MB, the mark is set there;
// 12 MB is then only 8 MB away and stays silent, while 15 MB is 11 MB away and above the step, so
// it is logged and becomes the new mark.
void report()
{
    // The first report only notes where counting starts.
    if (!g_reportedOnce) {
        g_reportedOnce = true;
        g_lastReported = g_totalBytes;
        return;
    }
    // The counters are unsigned, so the smaller is taken from the larger; a plain subtraction
    // would wrap when memory was freed.
    const u64 difference
        = g_totalBytes > g_lastReported ? g_totalBytes - g_lastReported : g_lastReported - g_totalBytes;
    if (difference > kReportStep && g_totalBytes > kReportStep) {
        QUERN_LOG(3) << (g_totalBytes >> 20) << "MB VBO memory allocated overall" << std::endl;
        g_lastReported = g_totalBytes;
    }
}

// For example 1023 gives "1023B", 1536 gives "1.5K", and 1048576, the first value above 0xFFFFF,
// gives "1.0M".
std::string sizeText(u64 bytes)
{
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%uB", static_cast<unsigned>(bytes));
    else if (bytes <= 0xFFFFF)
        std::snprintf(text, sizeof text, "%.1fK", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1fM", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// Having no display at all does not count as gone: the GL calls are then still made.
bool contextGone()
{
    const graphics::Display* display = graphics::Display::current();
    return display && !display->isOpen();
}

} // namespace

u32 glPrimitiveMode(graphics::PrimitiveType type)
{
    switch (type) {
    case graphics::PrimitiveType::TriangleList:
        return GL_TRIANGLES;
    case graphics::PrimitiveType::LineList:
        return GL_LINES;
    case graphics::PrimitiveType::PointList:
        return GL_POINTS;
    case graphics::PrimitiveType::TriangleStrip:
        return GL_TRIANGLE_STRIP;
    case graphics::PrimitiveType::LineStrip:
        return GL_LINE_STRIP;
    case graphics::PrimitiveType::TriangleFan:
        return GL_TRIANGLE_FAN;
    }
    QUERN_FATAL_INVALID_ENUM("PrimitiveType");
}

u32 glIndexType(u64 indexSize)
{
    switch (indexSize) {
    case 1:
        return GL_UNSIGNED_BYTE;
    case 2:
        return GL_UNSIGNED_SHORT;
    case 4:
        return GL_UNSIGNED_INT;
    default:
        QUERN_FATAL("Invalid index buffer stride");
    }
}

// The hint is worked out here only for its check: an unsupported usage is fatal at construction,
// not later in the middle of an upload.
OpenGLDisplayBuffer::OpenGLDisplayBuffer(graphics::DisplayBufferKind kind, u32 usage, const graphics::DisplayCaps* caps)
    : m_kind(kind)
    , m_usage(usage)
    , m_caps(caps)
{
    (void)usageHint();
}

// The GL names are left out on purpose of ownership: two objects holding one name would each
// delete it. The lock count and the written mark start afresh too.
OpenGLDisplayBuffer::OpenGLDisplayBuffer(const OpenGLDisplayBuffer& other)
    : m_kind(other.m_kind)
    , m_usage(other.m_usage)
    , m_caps(other.m_caps)
{
}

u64 OpenGLDisplayBuffer::totalBytes() { return g_totalBytes; }

void OpenGLDisplayBuffer::resetStatistics()
{
    g_totalBytes = 0;
    g_lastReported = 0;
    g_reportedOnce = false;
    g_fallbackLogged = false;
}

u32 OpenGLDisplayBuffer::target() const
{
    return m_kind == graphics::DisplayBufferKind::Index ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
}

u32 OpenGLDisplayBuffer::usageHint() const
{
    switch (m_usage) {
    case 1:
        return GL_STATIC_READ;
    case 2:
        return GL_DYNAMIC_READ;
    case 5:
        return GL_STATIC_DRAW;
    case 6:
        return GL_DYNAMIC_DRAW;
    case 10:
        return GL_STREAM_DRAW;
    default:
        QUERN_FATAL("Unsupported vertex buffer usage");
    }
}

void OpenGLDisplayBuffer::createDeviceObject(const u8* data, u64 bytes)
{
    // Only the address is kept, not the bytes. In memory mode base() returns it and draws read
    // from it directly, so the data must stay in place until the next creation or release.
    m_systemCopy = reinterpret_cast<uintptr_t>(data);
    // A size of 0 would look like a refusal to createVBO and put the buffer in memory mode for
    // good. Returning here leaves a pending request open, so a later creation with data can still
    // get a buffer object.
    if (bytes == 0)
        return;
    // The request is settled once. Later creations find BufferObject or SystemMemory here and keep
    // to it.
    if (m_storageMode == BufferObjectRequested)
        m_storageMode = m_caps && m_caps->vertexBuffersDisabled ? SystemMemory : BufferObject;
    if (m_storageMode != BufferObject)
        return;
    if (createVBO(bytes) == 0) {
        // createVBO logs each refusal with its size; this general warning appears once until
        // resetStatistics is called.
        if (!g_fallbackLogged) {
            g_fallbackLogged = true;
            QUERN_LOG(2) << "Vertex buffer allocation failed, reverting to system memory" << std::endl;
        }
        m_storageMode = SystemMemory;
        return;
    }
    glBindBuffer(target(), m_vbo);
    // createVBO only reserved the storage, so the contents are copied in through a mapping.
    void* mapping = glMapBuffer(target(), GL_WRITE_ONLY);
    if (!mapping) {
        // A pending GL error goes to checkGLError first; the fatal error after it also covers a
        // mapping that failed with no error recorded.
        if (const GLenum error = glGetError())
            checkGLError(error, __FILE__, __LINE__, "quern::opengl::OpenGLDisplayBuffer::lockVBO");
        QUERN_FATAL("glMapBufferARB failed!");
    }
    std::memcpy(mapping, data, bytes);
    // GL must not draw from a buffer that is still mapped.
    glUnmapBuffer(target());
    glBindBuffer(target(), 0);
}

// Reserves storage without filling it. For a vertex buffer it also makes a vertex array and leaves
// that bound on success, which is why OpenGLVertexBuffer calls forgetVertexArray after creating.
u32 OpenGLDisplayBuffer::createVBO(u64 bytes)
{
    if (m_kind != graphics::DisplayBufferKind::Index) {
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);
    }
    glGenBuffers(1, &m_vbo);
    glBindBuffer(target(), m_vbo);
    glBufferData(target(), static_cast<GLsizeiptr>(bytes), nullptr, usageHint());
    // Success is judged by the size the driver reports, which is also the number added to the
    // total. deleteVBO asks for it in the same way, so both sides count alike.
    GLint size = 0;
    glGetBufferParameteriv(target(), GL_BUFFER_SIZE, &size);
    glBindBuffer(target(), 0);
    if (size > 0) {
        g_totalBytes += static_cast<u64>(size);
        report();
        return m_vbo;
    }
    QUERN_LOG(2) << "Failed to allocate " << sizeText(bytes) << " VBO memory, switching to system memory!" << std::endl;
    m_storageMode = SystemMemory;
    glDeleteBuffers(1, &m_vbo);
    m_vbo = 0;
    // The vertex array has to go as well: attribute pointers into plain memory need the default
    // array, and bind() gets that one only when m_vao is 0.
    if (m_vao) {
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &m_vao);
        m_vao = 0;
    }
    // Takes away the error of the failed allocation, so that a later check does not blame another
    // call for it.
    glGetError();
    return 0;
}

void OpenGLDisplayBuffer::deleteVBO()
{
    glBindBuffer(target(), m_vbo);
    // The size has to be read before the deletion, since it cannot be asked for afterwards.
    GLint size = 0;
    glGetBufferParameteriv(target(), GL_BUFFER_SIZE, &size);
    glBindBuffer(target(), 0);
    glDeleteBuffers(1, &m_vbo);
    m_vbo = 0;
    if (m_vao) {
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &m_vao);
        m_vao = 0;
    }
    const u64 freed = size > 0 ? static_cast<u64>(size) : 0;
    // Stops at 0, because resetStatistics may have cleared the total while this buffer was alive:
    // freeing 4096 bytes from a total of 0 gives 0 and does not wrap.
    g_totalBytes = freed < g_totalBytes ? g_totalBytes - freed : 0;
    report();
    if (g_totalBytes == 0)
        QUERN_LOG(3) << "All VBO memory freed" << std::endl;
}

void OpenGLDisplayBuffer::releaseDeviceObject()
{
    if (m_vbo != 0) {
        if (contextGone()) {
            m_vbo = 0;
            m_vao = 0;
        } else {
            deleteVBO();
        }
    }
    // The storage mode is not reset, so a fallback to memory outlasts the release.
    m_systemCopy = 0;
}

void OpenGLDisplayBuffer::bind()
{
    if (m_kind != graphics::DisplayBufferKind::Index) {
        // In memory mode m_vao is 0, so this selects the default array. The GL_ARRAY_BUFFER
        // binding is not part of a vertex array and has to be set separately.
        glBindVertexArray(m_vao);
        if (m_storageMode == BufferObject)
            glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    } else if (m_storageMode == BufferObject) {
        // GL records this binding in the vertex array bound at the time, so the index buffer has
        // to be bound after the array it is drawn with.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_vbo);
    }
}

void OpenGLDisplayBuffer::unbind()
{
    if (m_kind != graphics::DisplayBufferKind::Index) {
        if (m_storageMode == BufferObject)
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(0);
    } else if (m_storageMode == BufferObject) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
}

void OpenGLDisplayBuffer::lock(containers::Buffer::Lock mode)
{
    // Read locks leave m_written alone, so an unlock after nothing but reads uploads nothing.
    ++m_lockCount;
    if (containers::Buffer::isWriteLock(mode))
        m_written = true;
}

void OpenGLDisplayBuffer::unlock(const u8* data, u64 bytes)
{
    // An unlock without a lock leaves the count at 0; an unsigned decrement would wrap.
    if (m_lockCount)
        --m_lockCount;
    if (!m_written)
        return;
    // The mark is dropped even without a buffer object: memory mode reads the data itself, and a
    // later createDeviceObject copies all of it.
    m_written = false;
    if (m_vbo == 0)
        return;
    glBindBuffer(target(), m_vbo);
    // This replaces the whole storage, so draws already issued keep the old contents, and the new
    // size may differ from the old one.
    glBufferData(target(), static_cast<GLsizeiptr>(bytes), data, usageHint());
    glBindBuffer(target(), 0);
}

OpenGLVertexBuffer::OpenGLVertexBuffer(u32 usage, const graphics::DisplayCaps* caps, OpenGLStateObjects* stateObjects)
    : VertexBuffer(usage)
    , m_device(graphics::DisplayBufferKind::Vertex, usage, caps)
    , m_stateObjects(stateObjects)
{
}

// m_bindings is not copied: the new buffer has no vertex array yet that it could describe.
OpenGLVertexBuffer::OpenGLVertexBuffer(const OpenGLVertexBuffer& other)
    : VertexBuffer(other)
    , m_device(other.m_device)
    , m_stateObjects(other.m_stateObjects)
{
}

OpenGLVertexBuffer::~OpenGLVertexBuffer()
{
    if (hasDeviceObject())
        m_device.releaseDeviceObject();
}

void OpenGLVertexBuffer::createDeviceObject()
{
    VertexBuffer::createDeviceObject();
    m_device.createDeviceObject(data(), byteSize());
    // Making the array left it bound.
    if (m_stateObjects)
        m_stateObjects->forgetVertexArray();
}

// The recorded bindings describe a vertex array that is about to be deleted, and a new one starts
// with no attributes set. The state objects must forget the array too, since GL may hand out the
// same name again.
void OpenGLVertexBuffer::releaseDeviceObject()
{
    m_bindings.valid = false;
    m_device.releaseDeviceObject();
    if (m_stateObjects)
        m_stateObjects->forgetVertexArray();
    VertexBuffer::releaseDeviceObject();
}

// Compares layouts, not state objects, so two state objects with equal locations share one setup.
// The count is compared first because it sets the length of the memcmp: 3 attributes compare 12
// bytes.
bool OpenGLVertexBuffer::arrayHoldsBindings() const
{
    if (!m_bindings.valid || m_device.vaoName() == 0 || !m_stateObjects->current())
        return false;
    const OpenGLStateObject& object = m_stateObjects->record(m_stateObjects->current());
    return m_bindings.count == object.attributeCount && m_bindings.formatHash == format().hash
        && std::memcmp(m_bindings.locations, object.attributeLocations, sizeof(i32) * object.attributeCount) == 0;
}

void OpenGLVertexBuffer::bind()
{
    if (!hasDeviceObject())
        createDeviceObject();
    // The buffer's own array already points its attributes at its buffer:
    // binding the array is all a draw needs, and consecutive draws of one
    // buffer need not even that.
    if (m_device.vaoName() != 0 && m_stateObjects->current() && arrayHoldsBindings()) {
        m_stateObjects->bindVertexArray(m_device.vaoName());
        // GL_ARRAY_BUFFER was not touched on this path, so unbind() has nothing to undo.
        m_arrayBufferBound = false;
        return;
    }
    // m_device.bind() calls glBindVertexArray directly, past the state objects, so what they
    // remember as bound would no longer be true.
    m_stateObjects->forgetVertexArray();
    m_device.bind();
    m_arrayBufferBound = true;
    // Without a current state object there are no attribute locations to set up, so only the
    // buffer itself is bound.
    if (!m_stateObjects->current() || arrayHoldsBindings())
        return;
    if (m_device.vaoName() != 0) {
        // The array's old bindings go before the new ones are set.
        if (m_bindings.valid) {
            for (u64 i = 0; i < m_bindings.count; ++i) {
                // Negative locations are skipped; cast to unsigned, -1 would become the index
                // 4294967295.
                if (m_bindings.locations[i] >= 0)
                    glDisableVertexAttribArray(static_cast<GLuint>(m_bindings.locations[i]));
            }
        }
        const OpenGLStateObject& object = m_stateObjects->record(m_stateObjects->current());
        m_bindings.valid = true;
        m_bindings.count = object.attributeCount;
        // Copies all 16 slots, though arrayHoldsBindings compares only the first count of them.
        std::memcpy(m_bindings.locations, object.attributeLocations, sizeof m_bindings.locations);
        m_bindings.formatHash = format().hash;
    }
    // With a buffer object the base is 0 and the pointers are offsets into it; in memory mode the
    // base is the data's address. GL ties each pointer to the buffer bound at this moment, so
    // m_device.bind() has to come first.
    m_stateObjects->bindVertexAttributes(format(), m_device.base());
}

void OpenGLVertexBuffer::unbind()
{
    // A buffer's own vertex array keeps its arrays enabled for the next bind
    // and stays bound until another array is: every draw binds the array it
    // needs, and the next dispatch forgets which one that was. The shared
    // default array must be left clean.
    if (m_device.vaoName() == 0) {
        m_stateObjects->disableVertexAttributes();
        m_device.unbind();
        return;
    }
    if (m_arrayBufferBound)
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_arrayBufferBound = false;
}

u8* OpenGLVertexBuffer::lock(Lock mode, u64 firstElement, u64 elementCount)
{
    // The check comes before the device side counts the lock, so the count stays unchanged if the
    // check raises an error.
    checkLock(mode);
    m_device.lock(mode);
    return VertexBuffer::lock(mode, firstElement, elementCount);
}

void OpenGLVertexBuffer::unlock()
{
    VertexBuffer::unlock();
    // The upload follows the engine buffer's own unlock and sends the whole memory copy, whatever
    // range was locked.
    m_device.unlock(data(), byteSize());
}

void OpenGLVertexBuffer::draw(graphics::IndexBuffer* indices, u32 first, u32 count)
{
    // With an index buffer its primitive type decides; the vertex buffer's own type counts only
    // without one.
    const u32 mode = glPrimitiveMode(indices ? indices->primitiveType() : primitiveType());
    // Without a bound record the depth state is not known here.
    const u32 current = m_stateObjects ? m_stateObjects->current() : 0;
    // A draw with no known record is treated as one that may write depth. A record that cannot
    // write depth skips all three calls.
    if (current == 0 || m_stateObjects->record(current).mayWriteDepth()) {
        clearDeferredWindowDepth();
        OpenGLTextureRenderTarget::depthMayHaveChanged();
        OpenGLFrameBufferObject::depthNeeded();
    }
    // An index buffer with no bytes draws like none at all, so first and count then mean vertices,
    // but its primitive type has already been taken above.
    if (!indices || indices->byteSize() == 0) {
        glDrawArrays(mode, static_cast<GLint>(first), static_cast<GLsizei>(count));
        return;
    }
    auto& glIndices = static_cast<OpenGLIndexBuffer&>(*indices);
    const u32 type = glIndexType(glIndices.indexSize());
    // Creating and binding the index buffer happens while the vertex array is bound, as that array
    // holds the element binding the draw reads.
    if (!glIndices.hasDeviceObject())
        glIndices.createDeviceObject();
    glIndices.bind();
    // The position is counted in indices: first 6 with 2-byte indices lies 12 bytes past the base,
    // which is 0 for a buffer object and an address in memory mode.
    const uintptr_t offset = glIndices.device().base() + static_cast<uintptr_t>(first) * glIndices.indexSize();
    glDrawElements(mode, static_cast<GLsizei>(count), type, reinterpret_cast<const void*>(offset));
    glIndices.unbind();
}

OpenGLIndexBuffer::OpenGLIndexBuffer(u32 usage, const graphics::DisplayCaps* caps)
    : IndexBuffer(usage)
    , m_device(graphics::DisplayBufferKind::Index, usage, caps)
{
}

OpenGLIndexBuffer::OpenGLIndexBuffer(const OpenGLIndexBuffer& other)
    : IndexBuffer(other)
    , m_device(other.m_device)
{
}

OpenGLIndexBuffer::~OpenGLIndexBuffer()
{
    if (hasDeviceObject())
        m_device.releaseDeviceObject();
}

// An index buffer makes no vertex array, so there is no bound array for the state objects to
// forget here.
void OpenGLIndexBuffer::createDeviceObject()
{
    IndexBuffer::createDeviceObject();
    m_device.createDeviceObject(data(), byteSize());
}

void OpenGLIndexBuffer::releaseDeviceObject()
{
    m_device.releaseDeviceObject();
    IndexBuffer::releaseDeviceObject();
}

void OpenGLIndexBuffer::bind() { m_device.bind(); }

void OpenGLIndexBuffer::unbind() { m_device.unbind(); }

u8* OpenGLIndexBuffer::lock(Lock mode, u64 firstElement, u64 elementCount)
{
    checkLock(mode);
    m_device.lock(mode);
    return IndexBuffer::lock(mode, firstElement, elementCount);
}

void OpenGLIndexBuffer::unlock()
{
    IndexBuffer::unlock();
    // As with vertices, the whole copy is sent again after a write lock, even when only a few
    // indices changed.
    m_device.unlock(data(), byteSize());
}

} // namespace quern::opengl
