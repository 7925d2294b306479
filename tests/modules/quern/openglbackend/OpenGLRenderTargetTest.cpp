/*
 * Tests rendering to textures in two ways: a frame-buffer object draws straight into its
 * attachments, while a copy target draws in the window and copies into its textures when it is
 * unbound or another target is bound. Tests build images and targets with the fixture's helpers,
 * clear to known values, and read texels back with raw GL calls. For a copy target the readback
 * must follow the unbind or switch, since its textures hold their old content until then. Hooks on
 * GL entry points count copies and depth clears, so needless work fails a test as a wrong pixel
 * does.
 */
#include "DepthClearCount.h"
#include "OpenGLDisplayFixture.h"

#include "runtime/quern/opengl/GLCallRecorder.h"

#include "quern/graphics/EmbeddedPrograms.h"
#include "quern/graphics/Texture.h"
#include "quern/opengl/GLSLShaderProgram.h"
#include "quern/opengl/OpenGLBuffers.h"
#include "quern/opengl/OpenGLFrameBufferObject.h"
#include "quern/opengl/OpenGLPixelBuffer.h"
#include "quern/opengl/OpenGLWindowRenderTarget.h"

#include <array>
#include <functional>

namespace quern::opengl::testing {
namespace {

class OpenGLRenderTargetTest : public OpenGLDisplayTest {
protected:
    // A texture around a render-target image of that layout; `samples` above
    // 1 makes a multisample image.
    graphics::Texture* image(u32 width, u32 height, const graphics::PixelFormat& format, i32 samples = 1)
    {
        auto* pixels
            = static_cast<OpenGLPixelBuffer*>(device().createPixelBuffer(graphics::GraphicsBackEnd::RenderTargetImage));
        graphics::PixelBufferFormat layout = graphics::PixelBufferFormat::create2D(width, height, format, 0, 0, 0);
        // The sample count travels in the layer count of the layout, so the default of 1 gives an
        // ordinary 2D image.
        layout.layerCount = samples;
        pixels->create(layout, OpenGLPixelBuffer::NoMipLevels);
        auto* texture = new graphics::Texture(pixels);
        held.emplace_back(texture);
        return texture;
    }
    static OpenGLPixelBuffer& pixelsOf(graphics::Texture* texture)
    {
        // The cast is unchecked. It holds because the tests here wrap nothing but
        // OpenGLPixelBuffer objects in their textures.
        return *static_cast<OpenGLPixelBuffer*>(texture->pixelBuffer());
    }
    // The RGBA bytes of a colour texture's pixel.
    static std::array<u8, 4> texel(graphics::Texture* texture, u32 x, u32 y)
    {
        // Reads the whole of level 0, because glGetTexImage cannot fetch a part of it, and then
        // picks one pixel. In a 64 by 32 image, pixel (63, 31) starts at byte (31 * 64 + 63) * 4 =
        // 8188, the last four of 8192. A format without alpha reads back as 255 there. Multisample
        // images cannot be read this way.
        OpenGLPixelBuffer& pixels = pixelsOf(texture);
        std::vector<u8> rgba(static_cast<u64>(pixels.format().width) * pixels.format().height * 4);
        glBindTexture(pixels.target(), pixels.name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(pixels.target(), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(pixels.target(), 0);
        const u8* p = &rgba[(static_cast<u64>(y) * pixels.format().width + x) * 4];
        return { p[0], p[1], p[2], p[3] };
    }
    // Returns the first texel only, which is enough because the tests that call it clear the depth
    // to one value everywhere. Floats are four bytes wide, so the default row alignment adds no
    // padding.
    static f32 depthTexel(graphics::Texture* texture)
    {
        OpenGLPixelBuffer& pixels = pixelsOf(texture);
        std::vector<f32> depth(static_cast<u64>(pixels.format().width) * pixels.format().height);
        glBindTexture(pixels.target(), pixels.name());
        glGetTexImage(pixels.target(), 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        glBindTexture(pixels.target(), 0);
        return depth[0];
    }
    void clearTo(f32 r, f32 g, f32 b, f32 depth = 1.0f)
    {
        const f32 colour[4] = { r, g, b, 1.0f };
        clearFrameBufferWithDepth(colour, depth);
    }
    // Through the device, as the engine clears: copy targets learn of the
    // new depth.
    void clearFrameBufferWithDepth(const f32 colour[4], f32 depth)
    {
        clearFrameBuffer(graphics::GraphicsBackEnd::ClearColour | graphics::GraphicsBackEnd::ClearDepth, colour, depth,
            display->context().stateObjectCache);
    }
    OpenGLFrameBufferObject* frameBuffer()
    {
        auto* target = new OpenGLFrameBufferObject(&device().caps(), display->context().stateObjectCache);
        held.emplace_back(target);
        return target;
    }
    OpenGLTextureRenderTarget* copyTarget()
    {
        auto* target = new OpenGLTextureRenderTarget(display->context().stateObjectCache);
        held.emplace_back(target);
        return target;
    }

    // A copy target over a colour image and a 16-bit depth image of one size.
    struct CopyTargetImages {
        // Borrowed pointers: the fixture's held list keeps all three objects alive. The order of
        // the fields matters to tests that unpack the struct by position.
        OpenGLTextureRenderTarget* target;
        graphics::Texture* colour;
        graphics::Texture* depth;
    };
    CopyTargetImages copyTargetWithDepth(u32 width, u32 height)
    {
        CopyTargetImages made { copyTarget(), image(width, height, graphics::PixelFormat::A8B8G8R8),
            image(width, height, graphics::PixelFormat::D16) };
        made.target->addTexture(made.colour);
        made.target->addTexture(made.depth);
        return made;
    }

    // Keeps what the helpers make alive to the end of the test. The references go when the fixture
    // is destroyed, which is after TearDown has taken the display away.
    std::vector<Ref> held;
};

TEST_F(OpenGLRenderTargetTest, AFrameBufferObjectDrawsIntoItsColourTextureOverADepthRenderBuffer)
{
    OpenGLFrameBufferObject* target = frameBuffer();
    graphics::Texture* colour = image(64, 32, graphics::PixelFormat::A8B8G8R8);
    target->addTexture(colour);
    EXPECT_TRUE(target->isComplete());
    target->bind();
    EXPECT_EQ(OpenGLFrameBufferObject::current(), target);
    EXPECT_EQ(target->attachment(0), GL_COLOR_ATTACHMENT0);
    // The depth buffer comes with the first depth clear.
    EXPECT_EQ(target->depthRenderBufferName(), 0u);
    const f32 red[4] = { 1, 0, 0, 1 };
    // A colour clear has no use for depth, so the name must still be 0 after it. The same colour
    // array is passed to the depth clear below, where its values play no part.
    target->clear(graphics::GraphicsBackEnd::ClearColour, red);
    EXPECT_EQ(target->depthRenderBufferName(), 0u);
    target->clear(graphics::GraphicsBackEnd::ClearDepth, red);
    ASSERT_NE(target->depthRenderBufferName(), 0u);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // The render buffer must take its size from the colour texture, so its width is asked of GL
    // itself rather than of the target.
    glBindRenderbuffer(GL_RENDERBUFFER, target->depthRenderBufferName());
    GLint width = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_EQ(width, 64);
    const f32 green[4] = { 0, 1, 0, 1 };
    target->clear(graphics::GraphicsBackEnd::ClearColour | graphics::GraphicsBackEnd::ClearDepth, green);
    target->unbind();
    EXPECT_EQ(OpenGLFrameBufferObject::current(), nullptr);
    // The last texel of the 64 by 32 image shows that the clear reached the far corner, and green
    // rather than red shows that it was the later clear.
    EXPECT_EQ(texel(colour, 63, 31), (std::array<u8, 4> { 0, 255, 0, 255 }));

    // A new attachment drops the frame buffer; the next bind builds it again.
    target->addTexture(image(64, 32, graphics::PixelFormat::A8B8G8R8));
    EXPECT_EQ(target->frameBufferName(), 0u);
    target->bind();
    EXPECT_NE(target->frameBufferName(), 0u);
    EXPECT_EQ(target->attachment(1), GL_COLOR_ATTACHMENT1);
    target->unbind();
}

// A colour-only target gets its depth buffer only from what may test depth,
// and only while it is the bound frame buffer.
TEST_F(OpenGLRenderTargetTest, AColourOnlyFrameBufferGetsDepthOnlyWhenADrawMayTestIt)
{
    auto* triangles = static_cast<OpenGLVertexBuffer*>(
        device().createVertexBuffer(graphics::BufferUsage::Static | graphics::BufferUsage::Draw));
    held.emplace_back(triangles);
    // Forgets the current render state and then draws, so the draw has to assume that depth may be
    // tested. What matters is what the draw prepares beforehand, not its pixels: the vertex buffer
    // was never filled, and glDrawArrays goes to the recorder while the lambda runs.
    const auto drawWithNoStateKnown = [&] {
        device().unbindStateObject();
        GLCallRecorder recorder;
        QUERN_RECORD_GL(recorder, glDrawArrays);
        triangles->draw(nullptr, 0, 3);
    };

    // Bound, then left for the window behind its back: nothing is attached
    // to the window's frame buffer.
    OpenGLFrameBufferObject* target = frameBuffer();
    graphics::Texture* colour = image(16, 8, graphics::PixelFormat::A8B8G8R8);
    target->addTexture(colour);
    target->bind();
    // The raw call moves GL's binding to the window while the target was never told. Code that
    // trusted its own record of the current target would attach depth to frame buffer 0, which GL
    // refuses with an error; hence the error check below.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    drawWithNoStateKnown();
    EXPECT_EQ(target->depthRenderBufferName(), 0u);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);

    target->bind();
    drawWithNoStateKnown();
    ASSERT_NE(target->depthRenderBufferName(), 0u);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // A real depth buffer of the target's size: it holds what is cleared into it.
    GLint depthBits = 0;
    glGetFramebufferAttachmentParameteriv(
        GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depthBits);
    EXPECT_GE(depthBits, 16);
    const f32 black[4] = { 0, 0, 0, 1 };
    // A 16-bit depth buffer has steps of 1/65535, and 0.5 * 65535 = 32767.5 is no whole step, so
    // the value read back is compared with a tolerance.
    clearFrameBuffer(graphics::GraphicsBackEnd::ClearDepth, black, 0.5f, display->context().stateObjectCache);
    f32 depth = 0.0f;
    glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_NEAR(depth, 0.5f, 1e-3f);
    target->unbind();
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

// Only the window's depth clear waits for a draw that tests it: a
// frame-buffer object is cleared at once, and a waiting clear is made once.
TEST_F(OpenGLRenderTargetTest, ADepthClearBeforeATestWaitsOnlyInTheWindowAndIsMadeOnce)
{
    const f32 black[4] = { 0, 0, 0, 1 };
    auto* cache = display->context().stateObjectCache;
    const auto depthAt = [] {
        f32 depth = -1.0f;
        glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        return depth;
    };
    OpenGLFrameBufferObject* target = frameBuffer();
    target->addTexture(image(16, 8, graphics::PixelFormat::A8B8G8R8));
    target->addTexture(image(16, 8, graphics::PixelFormat::D16));
    target->bind();
    // Fills the depth with 0.5 first, so that the 1.0 read afterwards can only come from the clear
    // under test.
    clearFrameBuffer(graphics::GraphicsBackEnd::ClearDepth, black, 0.5f, cache);
    {
        // The block ends this count before the window's part of the test starts its own.
        const DepthClearCount clears;
        target->clear(graphics::GraphicsBackEnd::ClearDepthBeforeTest, black);
        EXPECT_EQ(clears.count(), 1u);
    }
    EXPECT_FLOAT_EQ(depthAt(), 1.0f);
    target->unbind();

    // With the target unbound this clear reaches the window. The 0.5 it leaves shows below whether
    // the waiting clear has been made too early.
    clearFrameBuffer(graphics::GraphicsBackEnd::ClearDepth, black, 0.5f, cache);
    const DepthClearCount clears;
    clearFrameBuffer(graphics::GraphicsBackEnd::ClearDepthBeforeTest, black, 1.0f, cache);
    EXPECT_EQ(clears.count(), 0u);
    EXPECT_NEAR(depthAt(), 0.5f, 1e-3f);
    // Not while a frame-buffer object is bound: its draws do not touch the window's depth.
    target->bind();
    clearDeferredWindowDepth();
    target->unbind();
    EXPECT_EQ(clears.count(), 0u);
    clearDeferredWindowDepth();
    // The second call finds nothing waiting, so the count stays at 1.
    clearDeferredWindowDepth();
    EXPECT_EQ(clears.count(), 1u);
    EXPECT_FLOAT_EQ(depthAt(), 1.0f);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

TEST_F(OpenGLRenderTargetTest, ADepthOnlyTargetDrawsToNoColourBuffer)
{
    OpenGLFrameBufferObject* target = frameBuffer();
    graphics::Texture* depth = image(32, 32, graphics::PixelFormat::D16);
    target->addTexture(depth);
    target->bind();
    // The depth texture itself takes the depth attachment, so no render buffer has to be made.
    EXPECT_EQ(target->attachment(0), GL_DEPTH_ATTACHMENT);
    EXPECT_EQ(target->depthRenderBufferName(), 0u);
    GLint drawBuffer = -1;
    GLint readBuffer = -1;
    // With no colour image attached, a draw or read buffer that still named a colour attachment
    // would make the frame buffer incomplete under GL 3.2 rules.
    glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    EXPECT_EQ(drawBuffer, GL_NONE);
    EXPECT_EQ(readBuffer, GL_NONE);
    glClearDepth(0.25);
    // glClear obeys the depth mask, so with writes left off by earlier state the clear would
    // change nothing.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    target->unbind();
    EXPECT_NEAR(depthTexel(depth), 0.25f, 1e-3f);
}

TEST_F(OpenGLRenderTargetTest, AMultisampleColourTargetGetsDepthOfTheSameSampleCount)
{
    if (!device().caps().ARB_texture_multisample)
        GTEST_SKIP() << "no multisample textures";
    OpenGLFrameBufferObject* target = frameBuffer();
    graphics::Texture* colour = image(32, 32, graphics::PixelFormat::A8B8G8R8, 4);
    ASSERT_EQ(pixelsOf(colour).target(), GL_TEXTURE_2D_MULTISAMPLE);
    target->addTexture(colour);
    // A single-sample depth buffer would make the frame buffer incomplete,
    // which is fatal at the bind.
    target->bind();
    EXPECT_TRUE(target->multisample());
    // Here the depth is a multisample texture and exists as soon as the target is bound, unlike
    // the single-sample case, where it waits for a clear or draw that needs it.
    ASSERT_NE(target->depthTextureName(), 0u);
    GLint samples = 0;
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, target->depthTextureName());
    glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &samples);
    GLint textureSamples = 0;
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, pixelsOf(colour).name());
    glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &textureSamples);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    // Compared with the colour texture's own count and not with 4, because a driver may give more
    // samples than were asked for.
    EXPECT_EQ(samples, textureSamples);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GL_FRAMEBUFFER_COMPLETE);
    target->unbind();
}

TEST_F(OpenGLRenderTargetTest, AnSRGBTargetTurnsSRGBWritesOnAtEveryBind)
{
    if (!device().caps().EXT_framebuffer_sRGB)
        GTEST_SKIP() << "no sRGB frame buffers";
    OpenGLFrameBufferObject* target = frameBuffer();
    target->addTexture(image(8, 8, graphics::PixelFormat::A8B8G8R8));
    target->setSRGB(true);
    // Two rounds, because a target that switched sRGB on only while building its frame buffer
    // would pass the first and fail the second. The unbind must switch it off, or later drawing in
    // the window would be converted as well.
    for (int bind = 0; bind < 2; ++bind) {
        target->bind();
        EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB)) << bind;
        target->unbind();
        EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB)) << bind;
    }
}

TEST_F(OpenGLRenderTargetTest, SeventeenColourTexturesLeaveTheLastWithoutAnAttachment)
{
    OpenGLFrameBufferObject* target = frameBuffer();
    for (int i = 0; i < 17; ++i)
        target->addTexture(image(8, 8, graphics::PixelFormat::A8B8G8R8));
    // The driver may refuse the set; the attachment points are the test.
    target->isComplete();
    // Drops an error the refused set may have raised, so that it is not taken for a later call's.
    glGetError();
    // Indices count from 0: the sixteenth texture gets the last point, and the seventeenth reports
    // 0 instead of a point past the range.
    EXPECT_EQ(target->attachment(15), GL_COLOR_ATTACHMENT15);
    EXPECT_EQ(target->attachment(16), 0u);
}

using OpenGLRenderTargetDeathTest = OpenGLRenderTargetTest;

// GoogleTest runs suites whose name ends in DeathTest before the others.
TEST_F(OpenGLRenderTargetDeathTest, AnIncompleteFrameBufferIsFatalAtTheBind)
{
    // A colour image with no storage leaves the frame buffer incomplete.
    auto* empty = new OpenGLPixelBuffer(graphics::GraphicsBackEnd::RenderTargetImage, &device().caps());
    auto* texture = new graphics::Texture(empty);
    held.emplace_back(texture);
    OpenGLFrameBufferObject* broken = frameBuffer();
    broken->addTexture(texture);
    // The bind runs in a child process, so its abort leaves this process and its context running.
    // The text is matched against what the child wrote to stderr.
    EXPECT_DEATH(broken->bind(), "OpenGL FBO error: ");
}

TEST_F(OpenGLRenderTargetTest, ACopyTargetCopiesColourAndDepthEachFromItsOwnBuffer)
{
    const auto [target, colour, depth] = copyTargetWithDepth(32, 32);
    target->bind();
    EXPECT_EQ(OpenGLTextureRenderTarget::current(), target);
    // The clear lands in the window's buffers, and the unbind copies them. Red at 1.0 and depth at
    // 0.5 differ, so a depth image filled from the colour buffer would show.
    clearTo(1.0f, 0.0f, 0.0f, 0.5f);
    target->unbind();
    EXPECT_EQ(OpenGLTextureRenderTarget::current(), nullptr);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    EXPECT_EQ(texel(colour, 5, 5), (std::array<u8, 4> { 255, 0, 0, 255 }));
    // A shadow map holds the depth buffer, not the colour image.
    EXPECT_NEAR(depthTexel(depth), 0.5f, 1e-3f);
}

TEST_F(OpenGLRenderTargetTest, BindingASecondCopyTargetCopiesTheFirstOnesImage)
{
    OpenGLTextureRenderTarget* first = copyTarget();
    OpenGLTextureRenderTarget* second = copyTarget();
    graphics::Texture* a = image(16, 16, graphics::PixelFormat::A8B8G8R8);
    graphics::Texture* b = image(16, 16, graphics::PixelFormat::A8B8G8R8);
    first->addTexture(a);
    second->addTexture(b);
    first->bind();
    clearTo(0.0f, 0.0f, 1.0f);
    // The first target is still bound here. Its image must be copied before the next clear, since
    // both targets draw in the same window and yellow would replace the blue.
    second->bind();
    EXPECT_EQ(texel(a, 0, 0), (std::array<u8, 4> { 0, 0, 255, 255 }));
    clearTo(1.0f, 1.0f, 0.0f);
    second->unbind();
    EXPECT_EQ(texel(b, 0, 0), (std::array<u8, 4> { 255, 255, 0, 255 }));
    // Read again to show that the second target's unbind left the first one's texture alone.
    EXPECT_EQ(texel(a, 0, 0), (std::array<u8, 4> { 0, 0, 255, 255 }));
}

// Counts the two ways a copy target fills its textures while it lives.
class CopyCounter {
public:
    // The GL entry points are plain function pointers, so the lambdas can capture nothing and the
    // counts and saved pointers are static. Only one counter may live at a time: a second would
    // save the first one's lambda as the real function, and the lambda would then call itself
    // without end.
    CopyCounter()
    {
        s_specify = 0;
        s_update = 0;
        s_copyImage = glCopyTexImage2D;
        s_copySubImage = glCopyTexSubImage2D;
        glCopyTexImage2D = [](GLenum t, GLint l, GLenum f, GLint x, GLint y, GLsizei w, GLsizei h, GLint b) {
            ++s_specify;
            s_copyImage(t, l, f, x, y, w, h, b);
        };
        glCopyTexSubImage2D = [](GLenum t, GLint l, GLint dx, GLint dy, GLint x, GLint y, GLsizei w, GLsizei h) {
            ++s_update;
            s_copySubImage(t, l, dx, dy, x, y, w, h);
        };
    }
    ~CopyCounter()
    {
        glCopyTexImage2D = s_copyImage;
        glCopyTexSubImage2D = s_copySubImage;
    }
    // The counts outlive the counter and are set back to 0 when the next one is made.
    static inline int s_specify = 0;
    static inline int s_update = 0;

private:
    static inline PFN_glCopyTexImage2D s_copyImage = nullptr;
    static inline PFN_glCopyTexSubImage2D s_copySubImage = nullptr;
};

TEST_F(OpenGLRenderTargetTest, ACopyTargetSpecifiesItsTexturesOnceAndCopiesIntoThemAfterwards)
{
    const auto [target, colour, depth] = copyTargetWithDepth(16, 8);
    const CopyCounter counter;
    // Each frame's image lands, whichever way it was copied.
    const struct {
        std::array<f32, 3> clear;
        f32 depth;
    } frames[] = { { { 1, 0, 0 }, 0.25f }, { { 0, 1, 0 }, 0.5f }, { { 0, 0, 1 }, 0.75f } };
    for (const auto& frame : frames) {
        target->bind();
        clearTo(frame.clear[0], frame.clear[1], frame.clear[2], frame.depth);
        target->unbind();
        EXPECT_EQ(glGetError(), GL_NO_ERROR);
        // The clears use only 0 and 1, which become exactly 0 and 255, so the colours can be
        // compared without a tolerance.
        const std::array<u8, 4> expected = { static_cast<u8>(frame.clear[0] * 255),
            static_cast<u8>(frame.clear[1] * 255), static_cast<u8>(frame.clear[2] * 255), 255 };
        EXPECT_EQ(texel(colour, 15, 7), expected);
        EXPECT_NEAR(depthTexel(depth), frame.depth, 1e-3f);
    }
    // The colour image starts as the device made it (with alpha), so the
    // first copy specifies it as the copy's own format; the depth image
    // already has its format and size.
    EXPECT_EQ(CopyCounter::s_specify, 1);
    // Three frames of two images make six copies: one specifies the colour image, and the other
    // two colour copies and three depth copies are updates.
    EXPECT_EQ(CopyCounter::s_update, 5);

    // Storage of another size is specified anew at the layout's size.
    OpenGLPixelBuffer& pixels = pixelsOf(colour);
    glBindTexture(GL_TEXTURE_2D, pixels.name());
    // Shrinks the storage behind the pixel buffer's back, while its layout still says 16 by 8.
    // Copying 16 by 8 pixels into a 4 by 4 image would be a GL error, so the target has to notice
    // the real size.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    target->bind();
    clearTo(1.0f, 1.0f, 0.0f);
    target->unbind();
    EXPECT_EQ(CopyCounter::s_specify, 2);
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, pixels.name());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(texel(colour, 15, 7), (std::array<u8, 4> { 255, 255, 0, 255 }));
}

// A colour image the device made without alpha already holds what a copy
// specifies; one made with alpha is specified once as the copy's format.
TEST_F(OpenGLRenderTargetTest, ACopyTargetSpecifiesItsColourImageOnlyWhenTheDeviceMadeItWithAlpha)
{
    const struct {
        graphics::PixelFormat format;
        int specified;
    } cases[] = { { graphics::PixelFormat::B8G8R8, 0 }, { graphics::PixelFormat::R8G8B8, 0 },
        { graphics::PixelFormat::A8B8G8R8, 1 } };
    for (const auto& c : cases) {
        OpenGLTextureRenderTarget* target = copyTarget();
        graphics::Texture* colour = image(16, 8, c.format);
        target->addTexture(colour);
        const CopyCounter counter;
        // Two frames per format separate the first copy from a later one. Cyan, the second colour,
        // would read back as yellow if red and blue were exchanged.
        for (const std::array<f32, 3> clear : { std::array<f32, 3> { 1, 0, 1 }, std::array<f32, 3> { 0, 1, 1 } }) {
            target->bind();
            clearTo(clear[0], clear[1], clear[2]);
            target->unbind();
            EXPECT_EQ(glGetError(), GL_NO_ERROR) << c.format;
            const std::array<u8, 4> expected = { static_cast<u8>(clear[0] * 255), static_cast<u8>(clear[1] * 255),
                static_cast<u8>(clear[2] * 255), 255 };
            EXPECT_EQ(texel(colour, 15, 7), expected) << c.format;
            EXPECT_EQ(texel(colour, 0, 0), expected) << c.format;
        }
        EXPECT_EQ(CopyCounter::s_specify, c.specified) << c.format;
        // Two copies in all: a format with alpha gives one specify and one update, the others give
        // two updates.
        EXPECT_EQ(CopyCounter::s_update, 2 - c.specified) << c.format;
    }
}

// Post effects draw colour alone into the target that holds the scene's
// depth; the depth buffer they leave is the one the target copied already.
TEST_F(OpenGLRenderTargetTest, ACopyTargetCopiesItsDepthImageAgainOnlyAfterTheDepthMayHaveChanged)
{
    constexpr u32 kColour = graphics::GraphicsBackEnd::ClearColour;
    constexpr u32 kDepth = graphics::GraphicsBackEnd::ClearDepth;
    const f32 blue[4] = { 0.0f, 0.0f, 1.0f, 1.0f };
    // The window's depth set to 0.75 behind the device's back.
    const auto rawDepthClear = [] {
        glClearDepth(0.75);
        glClear(GL_DEPTH_BUFFER_BIT);
    };
    const struct {
        const char* between;
        // Runs between the bind and the colour clear, while the target is current. The two values
        // after it are the depth copies expected and the depth the image must then hold.
        std::function<void(const CopyTargetImages&)> act;
        int depthCopies;
        f32 depth;
    } cases[] = {
        { "nothing", [](const CopyTargetImages&) {}, 0, 0.25f },
        { "a colour clear", [&](const CopyTargetImages& t) { t.target->clear(kColour, blue); }, 0, 0.25f },
        { "a depth clear",
            [&](const CopyTargetImages&) {
                // Goes through the device, which tells the bound copy target that its depth image
                // is out of date.
                clearFrameBuffer(kDepth, blue, 0.75f, display->context().stateObjectCache);
            },
            1, 0.75f },
        { "a draw with no render state known",
            [&](const CopyTargetImages&) {
                rawDepthClear();
                auto* triangles = static_cast<OpenGLVertexBuffer*>(
                    device().createVertexBuffer(graphics::BufferUsage::Static | graphics::BufferUsage::Draw));
                held.emplace_back(triangles);
                // With no state known the draw may write depth, so the target must plan a new
                // copy. The recorded draw cannot be relied on to change any depth, which is why
                // the raw clear comes first.
                device().unbindStateObject();
                GLCallRecorder recorder;
                QUERN_RECORD_GL(recorder, glDrawArrays);
                triangles->draw(nullptr, 0, 3);
            },
            1, 0.75f },
        { "its depth texture taken off and put back",
            [&](const CopyTargetImages& t) {
                rawDepthClear();
                // Putting the same texture back must not revive the belief that it is up to date,
                // since its contents could have changed while it was off.
                t.target->removeTexture(t.depth);
                t.target->addTexture(t.depth);
            },
            1, 0.75f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.between);
        // New images and a new target for each case, so nothing a target remembers from one case
        // can reach the next.
        const CopyTargetImages made = copyTargetWithDepth(16, 8);
        made.target->bind();
        clearTo(1.0f, 0.0f, 0.0f, 0.25f);
        made.target->unbind();
        ASSERT_NEAR(depthTexel(made.depth), 0.25f, 1e-3f);

        // Made after the first pass, so that pass's copies of both images are not counted.
        const CopyCounter counter;
        made.target->bind();
        c.act(made);
        // Colour drawn as a post effect draws it, leaving depth alone.
        made.target->clear(kColour, blue);
        made.target->unbind();
        EXPECT_EQ(glGetError(), GL_NO_ERROR);
        EXPECT_EQ(texel(made.colour, 3, 3), (std::array<u8, 4> { 0, 0, 255, 255 }));
        // One colour copy, and a depth copy only where the depth may have changed.
        EXPECT_EQ(CopyCounter::s_update + CopyCounter::s_specify, 1 + c.depthCopies);
        EXPECT_NEAR(depthTexel(made.depth), c.depth, 1e-3f);
    }
}

TEST_F(OpenGLRenderTargetTest, OcclusionQueriesReportOnlyFinishedResults)
{
    graphics::OcclusionQuery* query = device().createQuery();
    u32 samples = 1234;
    // A query that was never begun has no result: the call returns false and leaves the caller's
    // value alone, as the 1234 shows.
    EXPECT_FALSE(query->getResult(samples));
    EXPECT_EQ(samples, 1234u);
    query->begin();
    query->end();
    // Waits for GL to finish, so the result is ready at the first request. Nothing was drawn
    // between begin and end, so the sample count is 0.
    glFinish();
    EXPECT_TRUE(query->getResult(samples));
    EXPECT_EQ(samples, 0u);
    // The query is not in the held list, so the test deletes it while the context still exists.
    delete query;
}

TEST_F(OpenGLRenderTargetTest, ClosingTheDisplayDropsFrameBuffersAndShaderObjects)
{
    OpenGLFrameBufferObject* target = frameBuffer();
    target->addTexture(image(16, 16, graphics::PixelFormat::A8B8G8R8));
    target->bind();
    ASSERT_NE(target->frameBufferName(), 0u);
    auto* program = new GLSLShaderProgram(graphics::ShaderProgramType::Vertex);
    held.emplace_back(program);
    const graphics::EmbeddedProgramSource& source = graphics::glslProgramSource(graphics::EmbeddedProgram::UnlitVertex);
    program->setCode(source.text, source.length, source.name);
    // The name is there as soon as the code is set, so the close below has a shader object to
    // drop.
    ASSERT_NE(program->shaderName(), 0u);

    // Only the GL objects go. The target and the program live on in the held list and must forget
    // their names, which mean nothing in a later context.
    display->close();
    EXPECT_EQ(OpenGLFrameBufferObject::current(), nullptr);
    EXPECT_EQ(target->frameBufferName(), 0u);
    EXPECT_EQ(target->depthRenderBufferName(), 0u);
    // The attachment point is forgotten although the texture was never taken off the target.
    EXPECT_EQ(target->attachment(0), 0u);
    EXPECT_EQ(program->shaderName(), 0u);
    EXPECT_EQ(program->state(), assets::Resource::Suspended);
    // Released while closed, the name stays for the next compile to replace.
    program->releaseDeviceObject();
    EXPECT_EQ(program->shaderName(), 0u);
}

} // namespace
} // namespace quern::opengl::testing
