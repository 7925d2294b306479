/*
 * Builds render targets from a list of image formats and keeps track of the textures attached to
 * them. createTextureRenderTarget attaches one image per format and asks after each whether the
 * target is complete; a refused image gets at most one retry at a power-of-two size before an
 * exception is raised. A target takes its size from the first attached texture that has one, and
 * forgets it when the last texture is removed.
 */
#include "quern/graphics/TextureRenderTarget.h"

#include "quern/debug/Log.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/NullPixelBuffer.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/language/Exception.h"

#include <algorithm>
#include <string>

namespace quern::graphics {
namespace {

constexpr u32 kRenderTargetImageFlags = 18;

// Remakes the image the texture already holds, with that image's own flags. The format class and
// change stamp must then follow the new layout.
void createImage(RenderTargetTexture& texture, const PixelBufferFormat& layout)
{
    PixelBuffer* image = texture.pixelBuffer();
    image->create(layout, image->createFlags());
    texture.setFormatClass(textureFormatClass(layout.pixelFormat));
    texture.markLoaded();
}

// The layout of one attached image at the target's size. Row pitch and data
// size are kept only when they still describe that size without mip levels.
PixelBufferFormat attachedLayout(const PixelBufferFormat& format, u32 width, u32 height)
{
    // For example, a 640x480 format on a target adjusted to 1024x512 passes 0 for both sizes.
    const bool keepSizes = width == format.width && height == format.height && format.mipCount == 0;
    return PixelBufferFormat::create(format.type, width, height, format.depth, format.pixelFormat,
                                     keepSizes ? format.rowPitch : 0, keepSizes ? format.dataSize : 0, 0,
                                     format.origin, format.layerCount);
}

std::string describeFormats(const TextureRenderTargetDescription& description)
{
    if (!description.formats || description.count == 0)
        return "no images";
    std::string text;
    for (u64 i = 0; i < description.count; ++i) {
        if (i)
            text += "; ";
        const PixelBufferFormat& format = description.formats[i];
        // toString is called only for types in this range, so the error text can be built from a
        // bad format too.
        const bool printable =
            format.type >= PixelBufferFormat::Type::Image1D && format.type <= PixelBufferFormat::Type::CubeMap;
        text += printable ? format.toString() : "no layout";
    }
    return text;
}

[[noreturn]] void unsupported(const std::string& what)
{
    const std::string message = "Texture render target unsupported: " + what;
    QUERN_RAISE(Exception, message.c_str());
}

// Gives the smallest power of two not below `value`, at least 2, but stops doubling once `maximum`
// is reached: 600 gives 1024, or 512 under a maximum of 512; 3 gives 4 and 0 gives 2.
u32 adjustSide(u32 value, u32 maximum)
{
    if (value < 3)
        return 2;
    u32 side = 2;
    while (side < maximum && side < value)
        side *= 2;
    return side;
}

} // namespace

RenderTargetTexture::RenderTargetTexture()
    : RenderTargetTexture(PixelBufferFormat::create2D(512, 512, PixelFormat::B8G8R8, 0, 0, 0))
{
}

RenderTargetTexture::RenderTargetTexture(const PixelBufferFormat& layout)
{
    // Replaces the image that the default Texture constructor set. If the device makes none, a
    // NullPixelBuffer steps in, so create below has an object to work on.
    PixelBuffer* image = display()->backEnd()->createPixelBuffer(GraphicsBackEnd::RenderTargetImage);
    if (!image)
        image = new NullPixelBuffer;
    setPixelBuffer(image);
    image->create(layout, kRenderTargetImageFlags);
    setFormatClass(textureFormatClass(layout.pixelFormat));
    markLoaded();
}

RenderTargetTexture* RenderTargetTexture::clone() const { return new RenderTargetTexture(*this); }

TextureRenderTarget::TextureRenderTarget() = default;

TextureRenderTarget::~TextureRenderTarget() = default;

void TextureRenderTarget::clear(u32, const f32[4]) {}

void TextureRenderTarget::printTextures(std::ostream&) {}

void TextureRenderTarget::readPixels(PixelBuffer&) {}

void TextureRenderTarget::setViewport(i32 x, i32 y, i32 width, i32 height)
{
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = width;
    m_viewport[3] = height;
}

void TextureRenderTarget::addTexture(Texture* texture)
{
    if (!texture)
        return;
    m_textures.emplace_back(texture);
    // A width of 0 means the target has no size yet; later textures leave a known size alone.
    if (m_width != 0)
        return;
    if (const PixelBuffer* image = texture->pixelBuffer()) {
        m_width = image->format().width;
        m_height = image->format().height;
    }
    // A viewport set beforehand is kept, and only an empty one is filled in. The product is taken
    // in 64 bits because two large i32 sides would overflow.
    if (static_cast<i64>(m_viewport[2]) * m_viewport[3] <= 0)
        setViewport(0, 0, static_cast<i32>(m_width), static_cast<i32>(m_height));
}

void TextureRenderTarget::removeTexture(Texture* texture)
{
    // Drops each hold the target has on the texture, which may destroy it. The size is cleared
    // only when no texture is left, so that the next addTexture can record a new one.
    std::erase_if(m_textures, [texture](const Ref& held) { return held.object() == texture; });
    if (!m_textures.empty())
        return;
    m_width = 0;
    m_height = 0;
    setViewport(0, 0, 0, 0);
}

std::string TextureRenderTarget::describe()
{
    std::string text;
    for (u64 i = 0; i < m_textures.size(); ++i) {
        if (i)
            text += "; ";
        text += texture(i)->getName();
    }
    return text;
}

Texture* TextureRenderTarget::findDepthTexture() const
{
    for (const Ref& held : m_textures) {
        Texture* candidate = held.get<Texture>();
        const PixelBuffer* image = candidate->pixelBuffer();
        if (image && image->pixelFormat().hasChannel(ChannelContent::D))
            return candidate;
    }
    return nullptr;
}

void TextureRenderTarget::adjustSize(const DisplayCaps& caps, u32& width, u32& height)
{
    const u32 adjustedWidth = adjustSide(width, caps.maxRenderbufferSize);
    const u32 adjustedHeight = adjustSide(height, caps.maxRenderbufferSize);
    if (adjustedWidth != width || adjustedHeight != height)
        QUERN_LOG(3) << "Creating render target with adjusted size: " << adjustedWidth << "x" << adjustedHeight
                     << " (requested: " << width << "x" << height << ")" << std::endl;
    width = adjustedWidth;
    height = adjustedHeight;
}

TextureRenderTarget* TextureRenderTarget::createTextureRenderTarget(const TextureRenderTargetDescription& description,
                                                                   Display& display)
{
    TextureRenderTarget* target = display.backEnd()->createRenderTarget();
    // A device that makes no usable target leaves nothing to attach to.
    if (!target || !target->isUsable() || !description.formats || description.count == 0) {
        if (target) {
            // Nothing holds the new target yet, so this pair of calls is what destroys it.
            RefCounted::retain(target);
            RefCounted::release(target);
        }
        unsupported(describeFormats(description));
    }
    RefCounted::retain(target);

    const DisplayCaps* caps = display.getCapabilities();
    const bool powerOfTwoOnly = caps && !caps->nonPowerOfTwoTargets;
    // The first format sets the size for the whole target; later images are made at that size
    // whatever their own format says.
    u32 width = description.formats[0].width;
    u32 height = description.formats[0].height;
    if (powerOfTwoOnly)
        adjustSize(*caps, width, height);

    for (u64 i = 0; i < description.count; ++i) {
        const PixelBufferFormat& format = description.formats[i];
        RenderTargetTexture* texture = new RenderTargetTexture(attachedLayout(format, width, height));
        // Keeps the texture alive across removeTexture below, which would otherwise drop its last
        // reference before the retry.
        const Ref holder(texture);
        target->addTexture(texture);
        const PixelBufferFormat& made = texture->pixelBuffer()->format();
        // addTexture does not touch a viewport that is already set, so it is fitted to the newest
        // image here.
        target->setViewport(0, 0, static_cast<i32>(made.width), static_cast<i32>(made.height));
        if (target->isComplete())
            continue;

        // Refused: try the image's own size made a power of two.
        target->removeTexture(texture);
        u32 retryWidth = format.width;
        u32 retryHeight = format.height;
        // With a large enough maximum, 600x300 becomes 1024x512. If the size stays the same, or
        // there are no caps to go by, nothing is left to try.
        if (caps)
            adjustSize(*caps, retryWidth, retryHeight);
        if (retryWidth == format.width && retryHeight == format.height)
            unsupported(describeFormats(description));
        // The retry makes a plain 2D image; apart from the size, only the pixel format carries
        // over.
        createImage(*texture, PixelBufferFormat::create2D(retryWidth, retryHeight, format.pixelFormat, 0, 0, 0));
        target->addTexture(texture);
        const PixelBufferFormat& retried = texture->pixelBuffer()->format();
        target->setViewport(0, 0, static_cast<i32>(retried.width), static_cast<i32>(retried.height));
        if (!target->isComplete()) {
            target->removeTexture(texture);
            unsupported(describeFormats(description));
        }
        // The images after this one are made at the size that worked.
        width = retryWidth;
        height = retryHeight;
    }
    // Gives up the hold taken above without destroying the target, so the caller must retain what
    // it gets.
    RefCounted::decrementRef(target);
    return target;
}

} // namespace quern::graphics
