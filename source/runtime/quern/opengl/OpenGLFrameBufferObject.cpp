/*
 * Renders into textures in two ways: one target attaches them to a GL frame buffer object, the
 * other copies the drawn image into them when it is unbound. The frame buffer object is built at
 * the first bind() after its textures change, and its depth renderbuffer waits until depthNeeded()
 * finds the target bound. Two file-scope pointers record the current target of each kind, and a
 * shared counter of depth changes lets the copying target skip a depth copy. A display listener
 * frees the GL objects when the display closes. Occlusion queries, polled for their result, stand
 * apart from both.
 */
#include "quern/opengl/OpenGLFrameBufferObject.h"
#include "quern/debug/Log.h"
#include "quern/graphics/Texture.h"
#include "quern/language/Exception.h"
#include "quern/opengl/GLFunctions.h"
#include "quern/opengl/OpenGLException.h"
#include "quern/opengl/OpenGLPixelBuffer.h"
#include "quern/opengl/OpenGLWindowRenderTarget.h"
#include "quern/platform/ErrorReporting.h"
#include <algorithm>
#include <cstdio>

namespace quern::opengl {

namespace {

// Both pointers are borrowed. Each target's destructor clears the one that points to it, so
// neither is left naming a destroyed target.
OpenGLFrameBufferObject* g_currentFrameBuffer = nullptr;
OpenGLTextureRenderTarget* g_currentCopyTarget = nullptr;
// Depth clears and draws that may have written depth, since the start.
u64 g_depthChanges = 1;

// The cast is unchecked: every pixel buffer that reaches this back end has to be an
// OpenGLPixelBuffer. A texture without a pixel buffer gives null, like a null texture.
OpenGLPixelBuffer* imageOf(graphics::Texture* texture)
{
    if (!texture)
        return nullptr;
    return static_cast<OpenGLPixelBuffer*>(texture->pixelBuffer());
}

// Every bind of frame buffer 0 goes through here, so that a null current
// target means the window's frame buffer is bound.
void bindFrameBufferZero()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_currentFrameBuffer = nullptr;
}

// Decides where an image goes: an image with a depth channel takes the depth attachment and is
// copied in its own format, any other is handled as colour.
bool hasDepth(const OpenGLPixelBuffer& image) { return image.pixelFormat().hasChannel(graphics::ChannelContent::D); }

// The format's layer count is read as samples per pixel here; above 1 the image counts as
// multisample.
i32 sampleCount(const OpenGLPixelBuffer& image) { return image.format().layerCount; }

const char* layoutName(graphics::PixelBufferFormat::Type type)
{
    switch (type) {
    case graphics::PixelBufferFormat::Type::Image1D:
        return "1D";
    case graphics::PixelBufferFormat::Type::Image2D:
        return "2D";
    case graphics::PixelBufferFormat::Type::Volume:
        return "3D";
    case graphics::PixelBufferFormat::Type::CubeMap:
        return "cube";
    default:
        return "none";
    }
}

// Whether level 0 of the bound texture's `target` was specified with this
// internal format and size (by an earlier copy). Storage made as GL_RGB8
// takes a GL_RGB copy as it is: both keep 8 bits of each colour and no
// alpha, and specifying the image again would cost the driver fresh storage.
bool holdsImage(u32 target, u32 format, GLsizei width, GLsizei height)
{
    // Zeros stay in place if a query fails, and a zero size then matches no real image, so the
    // caller specifies the image anew. The texture has to be bound already, since the queries act
    // on the binding.
    GLint held[3] = { 0, 0, 0 };
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &held[0]);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &held[1]);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &held[2]);
    const u32 heldFormat = static_cast<u32>(held[0]);
    const bool sameFormat = heldFormat == format || (format == GL_RGB && heldFormat == GL_RGB8);
    // Both sides must match exactly: a texture held at 512x512 is refused for a 1024x512 copy, as
    // a sub-image copy cannot enlarge it.
    return sameFormat && held[1] == width && held[2] == height;
}

} // namespace

// Releases the owner's GL objects while the display is closing, when their context can still take
// the calls. After detach() the owner is null: events are ignored, and the owner's destructor sees
// from attached() that it must leave the display alone.
class OpenGLFrameBufferObject::Listener final : public graphics::DisplayListener {
public:
    explicit Listener(OpenGLFrameBufferObject* owner)
        : m_owner(owner)
    {
    }
    void onDisplayEvent(const graphics::DisplayEvent& event) override
    {
        if (event.type != graphics::DisplayEvent::Closing || !m_owner)
            return;
        if (g_currentFrameBuffer == m_owner)
            bindFrameBufferZero();
        // Deleting sets the frame buffer's name to 0, so the owner stays usable: its next bind()
        // builds everything again.
        m_owner->destroyObjects();
        m_owner->forgetObjects();
    }
    void detach() override { m_owner = nullptr; }
    bool attached() const { return m_owner != nullptr; }

private:
    OpenGLFrameBufferObject* m_owner;
};

OpenGLFrameBufferObject* OpenGLFrameBufferObject::current() { return g_currentFrameBuffer; }

// Changes the binding and the current target alone; the sRGB and multisample switches that
// unbind() turns off stay as they are.
void OpenGLFrameBufferObject::bindWindow() { bindFrameBufferZero(); }

// Makes no GL call, so a target can be constructed before there is a context. The caps are kept by
// pointer and must outlive the target; null is allowed and turns off the features that depend on
// them.
OpenGLFrameBufferObject::OpenGLFrameBufferObject(const graphics::DisplayCaps* caps, graphics::StateObjectCache* cache)
    : m_caps(caps)
    , m_cache(cache)
    , m_listener(new Listener(this))
{
}

OpenGLFrameBufferObject::~OpenGLFrameBufferObject()
{
    // Goes through unbind() so that the sRGB and multisample switches set by bind() are undone
    // along with the binding.
    if (g_currentFrameBuffer == this)
        unbind();
    // The GL names mean something only while the display is open; after a close the listener has
    // already released them. The listener is taken off the display before it is deleted, so the
    // display keeps no dangling pointer.
    if (m_registered && m_listener->attached()) {
        if (graphics::Display* display = graphics::Display::current()) {
            if (display->isOpen())
                destroyObjects();
            display->removeListener(m_listener);
        }
    }
    delete m_listener;
}

// Resets what attachAll() worked out but not the GL names, so it has to follow destroyObjects(). A
// zero in m_attachments means that the texture has no attachment point.
void OpenGLFrameBufferObject::forgetObjects()
{
    std::fill(m_attachments.begin(), m_attachments.end(), 0u);
    m_multisample = false;
    m_lacksDepth = false;
}

// Can be called at any time, as each name is zeroed once deleted and a second call finds nothing
// to do. When there was a frame buffer, the window's is bound afterwards, even if another target
// was bound before.
void OpenGLFrameBufferObject::destroyObjects()
{
    if (m_depthRenderBuffer) {
        // GL detaches a deleted image by itself only from the frame buffer that is bound, so this
        // one is bound and the depth image taken off it before the deletion.
        if (m_frameBuffer) {
            glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        }
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glDeleteRenderbuffers(1, &m_depthRenderBuffer);
        m_depthRenderBuffer = 0;
    }
    if (m_depthTexture) {
        if (m_frameBuffer) {
            glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE, 0, 0);
        }
        deleteTexture(m_depthTexture);
        m_depthTexture = 0;
    }
    if (m_frameBuffer) {
        bindFrameBufferZero();
        glDeleteFramebuffers(1, &m_frameBuffer);
        m_frameBuffer = 0;
    }
}

// Serves both glGetError() codes and completeness statuses. The target's description in brackets
// tells which of many targets the message is about.
std::string OpenGLFrameBufferObject::errorText(u32 code)
{
    std::string text;
    if (const char* name = glErrorName(code)) {
        text = name;
    } else if (code == GL_INVALID_FRAMEBUFFER_OPERATION) {
        text = "Invalid framebuffer operation";
    } else {
        // A local buffer keeps the text shared by glErrorText() untouched; the longest result
        // needs 26 bytes.
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "Unknown error: 0x%X", code);
        text = buffer;
    }
    return text + " (" + describe() + ")";
}

bool OpenGLFrameBufferObject::create()
{
    // The old state has to go first: attachAll() sets m_lacksDepth but never clears it, so a stale
    // flag would ask for a second depth buffer beside one that is now attached.
    destroyObjects();
    forgetObjects();
    glGenFramebuffers(1, &m_frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    attachAll();
    bindFrameBufferZero();
    if (const GLenum error = glGetError()) {
        QUERN_LOG(1) << "OpenGL FBO error: " << errorText(error) << std::endl;
        return false;
    }
    // Registers once, however often the target is rebuilt. With no display yet the flag stays
    // false and the next create() tries again.
    if (!m_registered) {
        if (graphics::Display* display = graphics::Display::current()) {
            display->addListener(m_listener);
            m_registered = true;
        }
    }
    return true;
}

// Returns the attachment point used, or 0 when the colour points are used up. The caller must
// store the result in m_attachments before the next call, because the search for a free point
// reads it there.
u32 OpenGLFrameBufferObject::attachTexture(OpenGLPixelBuffer& image)
{
    u32 attachment = 0;
    if (hasDepth(image)) {
        attachment = GL_DEPTH_ATTACHMENT;
    } else {
        // Takes the lowest free colour point. For textures in the order colour, depth, colour the
        // results are colour 0, depth, colour 1: a depth image uses up no colour number.
        for (u32 k = 0; k < kMaxColourAttachments; ++k) {
            if (std::find(m_attachments.begin(), m_attachments.end(), GL_COLOR_ATTACHMENT0 + k)
                == m_attachments.end()) {
                attachment = GL_COLOR_ATTACHMENT0 + k;
                break;
            }
        }
    }
    QUERN_LOG(4) << "Creating FBO texture " << layoutName(image.format().type) << " " << image.format().width << "x"
                 << image.format().height << " " << image.pixelFormat() << " at " << glEnumName(attachment)
                 << ", target " << glEnumName(image.target()) << std::endl;
    switch (image.format().type) {
    case graphics::PixelBufferFormat::Type::Image1D:
        glFramebufferTexture1D(GL_FRAMEBUFFER, attachment, image.target(), image.name(), 0);
        break;
    case graphics::PixelBufferFormat::Type::Image2D:
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, image.target(), image.name(), 0);
        break;
    // Drawing reaches mip level 0 only, and of a volume only slice 0.
    case graphics::PixelBufferFormat::Type::Volume:
        glFramebufferTexture3D(GL_FRAMEBUFFER, attachment, image.target(), image.name(), 0, 0);
        break;
    // A cube map is attached by attachAll(), which adds the face to draw.
    default:
        break;
    }
    return attachment;
}

void OpenGLFrameBufferObject::attachAll()
{
    m_attachments.assign(textureCount(), 0u);
    std::vector<GLenum> drawBuffers;
    bool depthAttached = false;
    u32 width = 0;
    u32 height = 0;
    i32 samples = 1;
    for (u64 i = 0; i < textureCount(); ++i) {
        OpenGLPixelBuffer* image = imageOf(texture(i));
        if (!image)
            continue;
        // GL attaches images by name, so the texture must exist before attachTexture() asks for
        // it.
        if (!image->hasDeviceObject())
            image->createDeviceObject();
        const u32 attachment = attachTexture(*image);
        m_attachments[i] = attachment;
        if (hasDepth(*image))
            depthAttached = true;
        if (image->pixelFormat().hasColorChannel() && attachment != 0)
            drawBuffers.push_back(attachment);
        // The six face enumerants follow one another, so the face is added to the first: face 2
        // gives GL_TEXTURE_CUBE_MAP_POSITIVE_Y. The face has to lie in 0 to 5.
        if (image->format().type == graphics::PixelBufferFormat::Type::CubeMap)
            glFramebufferTexture2D(
                GL_FRAMEBUFFER, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + cubeFace(), image->name(), 0);
        // Overwritten by each image in turn, so the last one decides the sample count and size of
        // the depth made below. The attached images are expected to agree in both.
        samples = sampleCount(*image);
        m_multisample = samples > 1;
        width = image->format().width;
        height = image->format().height;
    }
    if (!depthAttached && m_multisample) {
        // A multisample colour image needs depth of the same sample count, and
        // GL only completes a mix of renderbuffers and textures whose sample
        // locations are fixed: the depth is a multisample texture made like
        // the colour image.
        GLint realSamples = samples;
        GLint fixedLocations = GL_FALSE;
        OpenGLPixelBuffer* last = imageOf(texture(textureCount() - 1));
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, last->name());
        // The requested count is a minimum that the driver may raise, so the colour image itself
        // is asked. If 4 were requested and 8 given, depth made with 4 would leave the frame
        // buffer incomplete.
        glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &realSamples);
        glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_FIXED_SAMPLE_LOCATIONS, &fixedLocations);
        m_depthTexture = genTexture();
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, m_depthTexture);
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, realSamples, GL_DEPTH_COMPONENT24,
            static_cast<GLsizei>(width), static_cast<GLsizei>(height), static_cast<GLboolean>(fixedLocations));
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE, m_depthTexture, 0);
    } else if (!depthAttached) {
        // Depth is put off until depthNeeded(), so a target drawn without depth costs no depth
        // storage. The size is kept because the renderbuffer is made later, outside this loop.
        m_lacksDepth = true;
        m_width = width;
        m_height = height;
    }
    // With depth alone, as for a shadow map, there is no colour image to write or read, and a draw
    // or read buffer naming one can make the frame buffer incomplete. These settings belong to the
    // frame buffer object, so they are made once here and not at each bind.
    if (drawBuffers.empty()) {
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
    } else if (m_caps && m_caps->ARB_draw_buffers) {
        glDrawBuffers(static_cast<GLsizei>(drawBuffers.size()), drawBuffers.data());
    }
}

// The target's frame buffer must be bound, since the attachment goes to whichever one is. Clearing
// the flag first makes this run once for each build.
void OpenGLFrameBufferObject::attachDepthRenderBuffer()
{
    m_lacksDepth = false;
    glGenRenderbuffers(1, &m_depthRenderBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_depthRenderBuffer);
    glRenderbufferStorage(
        GL_RENDERBUFFER, GL_DEPTH_COMPONENT, static_cast<GLsizei>(m_width), static_cast<GLsizei>(m_height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depthRenderBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

void OpenGLFrameBufferObject::depthNeeded()
{
    OpenGLFrameBufferObject* target = g_currentFrameBuffer;
    // The window, a target with depth and one not yet built return here, before the driver is
    // asked for its binding.
    if (!target || !target->m_lacksDepth || target->m_frameBuffer == 0)
        return;
    // The window may have been bound since without this target's unbind.
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // On a mismatch the flag stays set, so a later call with this target bound still adds the
    // depth.
    if (static_cast<u32>(bound) == target->m_frameBuffer)
        target->attachDepthRenderBuffer();
}

void OpenGLFrameBufferObject::bind()
{
    if (m_frameBuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    } else {
        create();
        // create() leaves the window's frame buffer bound, so this one is bound again before its
        // status is asked.
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        // GL returns 0 when the check itself raises an error, which says nothing about
        // completeness, so 0 is let through.
        if (status != GL_FRAMEBUFFER_COMPLETE && status != 0) {
            const std::string message = "OpenGL FBO error: " + errorText(status);
            QUERN_RAISE(Exception, message.c_str());
        }
    }
    // unbind() tests the same conditions to switch this off again, so they must not change while
    // the target is bound.
    if (sRGB() && m_caps && m_caps->EXT_framebuffer_sRGB)
        glEnable(GL_FRAMEBUFFER_SRGB);
    // The face to draw may change between binds.
    for (u64 i = 0; i < textureCount(); ++i) {
        OpenGLPixelBuffer* image = imageOf(texture(i));
        if (image && image->format().type == graphics::PixelBufferFormat::Type::CubeMap)
            glFramebufferTexture2D(
                GL_FRAMEBUFFER, attachment(i), GL_TEXTURE_CUBE_MAP_POSITIVE_X + cubeFace(), image->name(), 0);
    }
    if (m_multisample)
        glEnable(GL_MULTISAMPLE);
    g_currentFrameBuffer = this;
}

void OpenGLFrameBufferObject::unbind()
{
    bindFrameBufferZero();
    if (sRGB() && m_caps && m_caps->EXT_framebuffer_sRGB)
        glDisable(GL_FRAMEBUFFER_SRGB);
    if (m_multisample)
        glDisable(GL_MULTISAMPLE);
}

void OpenGLFrameBufferObject::clear(u32 flags, const f32 colour[4]) { clearFrameBuffer(flags, colour, 1.0f, m_cache); }

void OpenGLFrameBufferObject::addTexture(graphics::Texture* texture)
{
    // The base class goes first because the new textureCount() sizes the attachment list. Dropping
    // the GL objects makes the next bind() build a frame buffer with the added texture.
    TextureRenderTarget::addTexture(texture);
    destroyObjects();
    m_attachments.assign(textureCount(), 0u);
    m_multisample = false;
}

void OpenGLFrameBufferObject::removeTexture(graphics::Texture* texture)
{
    // The frame buffer is taken down while the texture is still in the list, so it no longer
    // refers to the texture when the base class removes it.
    if (m_frameBuffer) {
        destroyObjects();
        forgetObjects();
    }
    TextureRenderTarget::removeTexture(texture);
    m_attachments.assign(textureCount(), 0u);
}

bool OpenGLFrameBufferObject::isComplete()
{
    if (!m_frameBuffer)
        return create();
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    const GLenum error = glGetError();
    // The window's frame buffer is bound on return, so a target that was in use has to be bound
    // again before drawing goes on.
    bindFrameBufferZero();
    return (status == GL_FRAMEBUFFER_COMPLETE || status == 0) && error == GL_NO_ERROR;
}

OpenGLTextureRenderTarget* OpenGLTextureRenderTarget::current() { return g_currentCopyTarget; }

// Has to be called for each clear or draw that may write depth. A missed call would leave the
// counter equal to the recorded one, and unbind() would keep an outdated depth image.
void OpenGLTextureRenderTarget::depthMayHaveChanged() { ++g_depthChanges; }

OpenGLTextureRenderTarget::OpenGLTextureRenderTarget(graphics::StateObjectCache* cache)
    : m_cache(cache)
{
}

OpenGLTextureRenderTarget::~OpenGLTextureRenderTarget()
{
    if (g_currentCopyTarget == this)
        g_currentCopyTarget = nullptr;
}

// Binds nothing in GL: drawing goes to whatever frame buffer is bound. Switching from another
// target first unbinds that one, which is when its textures receive their image; binding the same
// target again copies nothing.
void OpenGLTextureRenderTarget::bind()
{
    if (g_currentCopyTarget && g_currentCopyTarget != this)
        g_currentCopyTarget->unbind();
    g_currentCopyTarget = this;
}

void OpenGLTextureRenderTarget::unbind()
{
    for (u64 i = 0; i < textureCount(); ++i) {
        OpenGLPixelBuffer* image = imageOf(texture(i));
        if (!image)
            continue;
        // Noted before the object is created, as the question would be answered differently
        // afterwards. A new texture can be given the name of a deleted one, so a matching name
        // alone would not prove that it holds the earlier copy.
        const bool made = !image->hasDeviceObject();
        if (made)
            image->createDeviceObject();
        // The size query and both copy calls act on the bound texture, so it stays bound until the
        // copy is finished.
        image->bind();
        const u32 target = image->format().type == graphics::PixelBufferFormat::Type::CubeMap
            ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + cubeFace()
            : image->target();
        const bool depth = hasDepth(*image);
        // A depth image (a shadow map) takes the depth buffer as every clear
        // asked of it left it, in its own format; GL_RGB would fill it with
        // the colour image.
        if (depth)
            clearDeferredWindowDepth();
        const u32 format = depth ? image->internalFormat() : GL_RGB;
        const auto width = static_cast<GLsizei>(image->format().width);
        const auto height = static_cast<GLsizei>(image->format().height);
        const bool held = holdsImage(target, format, width, height);
        // A depth image that already holds the depth buffer as it still is
        // needs no copy.
        const bool unchanged = depth && held && !made && image->name() == m_copiedDepthName
            && target == m_copiedDepthTarget && m_copiedDepthAt == g_depthChanges;
        // Once the texture holds an image of this size and format the copy
        // goes into it instead of specifying the image again each time.
        if (!unchanged) {
            if (held)
                glCopyTexSubImage2D(target, 0, 0, 0, 0, 0, width, height);
            else
                glCopyTexImage2D(target, 0, format, 0, 0, width, height, 0);
        }
        // Copied when the counter is 5, the image is skipped at the next unbind if it is still 5
        // and copied again at 6. There is one record for the target, so two depth images replace
        // each other's entry and are both copied every time.
        if (depth) {
            m_copiedDepthName = image->name();
            m_copiedDepthTarget = target;
            m_copiedDepthAt = g_depthChanges;
        }
        image->unbind();
    }
    if (g_currentCopyTarget == this)
        g_currentCopyTarget = nullptr;
}

void OpenGLTextureRenderTarget::addTexture(graphics::Texture* texture)
{
    TextureRenderTarget::addTexture(texture);
    // GL gives no texture the name 0, so this matches no image and the next unbind() copies the
    // depth again.
    m_copiedDepthName = 0;
}

void OpenGLTextureRenderTarget::removeTexture(graphics::Texture* texture)
{
    TextureRenderTarget::removeTexture(texture);
    m_copiedDepthName = 0;
}

void OpenGLTextureRenderTarget::clear(u32 flags, const f32 colour[4])
{
    clearFrameBuffer(flags, colour, 1.0f, m_cache);
}

// Reads the frame buffer at the size of the display mode, not the target's textures. Without a
// display the destination is left untouched.
void OpenGLTextureRenderTarget::readPixels(graphics::PixelBuffer& destination)
{
    const graphics::Display* display = graphics::Display::current();
    if (!display)
        return;
    readFrameBuffer(
        destination, static_cast<u32>(display->currentMode().width), static_cast<u32>(display->currentMode().height));
}

OpenGLOcclusionQuery::~OpenGLOcclusionQuery()
{
    if (m_name)
        glDeleteQueries(1, &m_name);
}

// The query is made at first use, so construction needs no context, and later rounds reuse the
// same name. Name 0 means that begin() has not run yet, which end() and getResult() check for.
void OpenGLOcclusionQuery::begin()
{
    if (m_name == 0)
        glGenQueries(1, &m_name);
    glBeginQuery(GL_SAMPLES_PASSED, m_name);
}

void OpenGLOcclusionQuery::end()
{
    if (m_name)
        glEndQuery(GL_SAMPLES_PASSED);
}

// Polls without waiting: asking for the result before it is available would stall until the GPU
// had finished. On false `samples` is unchanged, and the caller can try again later.
bool OpenGLOcclusionQuery::getResult(u32& samples)
{
    if (m_name == 0)
        return false;
    GLuint available = 0;
    glGetQueryObjectuiv(m_name, GL_QUERY_RESULT_AVAILABLE, &available);
    if (available != 1)
        return false;
    glGetQueryObjectuiv(m_name, GL_QUERY_RESULT, &samples);
    return true;
}

} // namespace quern::opengl
