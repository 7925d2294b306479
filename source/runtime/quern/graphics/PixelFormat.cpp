/*
 * Answers questions about a pixel's channel list: masks, validity, row sizes, equality, ordering
 * and the stored format codes. Formats built here go through addChannel, which derives offsets and
 * sizes again, so channel order alone fixes where the bits lie. Equality accepts a mirrored
 * channel list under the opposite byte order, and the format codes rest on that same equality.
 */
#include "quern/graphics/PixelFormat.h"

#include "quern/platform/ErrorReporting.h"

#include <algorithm>
#include <bit>
#include <ostream>

namespace quern::graphics {
namespace {

// Swapped flags only mean something for channels of 16 bits or more.
bool sameChannel(const Channel& a, const Channel& b)
{
    // Offsets are left out because operator== also matches mirrored lists, where the same channel
    // sits at another offset: B is at 0 in B, G, R of 8 bits each and at 16 in R, G, B.
    if (a.content != b.content || a.type != b.type || a.bits != b.bits)
        return false;
    return a.bits < 16 || a.swapped == b.swapped;
}

constexpr PixelFormat kEmptyFormat{};

} // namespace

// Not constexpr, so a constant format with a ninth channel fails to compile instead of reaching
// the fatal error at run time.
void PixelFormat::tooManyChannels() { QUERN_FATAL("A pixel format holds at most eight channels"); }

PixelFormat PixelFormat::fromBitMasks(u32 red, u32 green, u32 blue, u32 alpha, u32 bitCount)
{
    struct Entry {
        u32 mask;
        ChannelContent content;
    };
    // Room for the four given masks and the X channel.
    Entry entries[5];
    u32 count = 0;
    const Entry candidates[] = {
        {red, ChannelContent::R}, {green, ChannelContent::G}, {blue, ChannelContent::B}, {alpha, ChannelContent::A}};
    for (const Entry& candidate : candidates)
        if (candidate.mask != 0)
            entries[count++] = candidate;
    const u32 used = red | green | blue | alpha;
    // With red 0xFF0000, green 0xFF00 and blue 0xFF at 32 bits, X gets 0xFF000000 and is sorted
    // last, giving B, G, R, X. At other bit counts free bits get no channel.
    if (bitCount == 32 && used != 0xFFFFFFFFu)
        entries[count++] = Entry{~used, ChannelContent::X};
    // Lowest mask first, equal masks in the order above (unsigned comparison:
    // an alpha mask of 0xFF000000 is the highest channel). An insertion sort:
    // a library stable sort asks the heap for a buffer, and texture loaders
    // on several threads met on the heap's lock for five entries.
    for (u32 i = 1; i < count; ++i) {
        const Entry entry = entries[i];
        u32 j = i;
        for (; j > 0 && entry.mask < entries[j - 1].mask; --j)
            entries[j] = entries[j - 1];
        entries[j] = entry;
    }

    PixelFormat format;
    // Only the width of each mask survives; its position is implied by the sorted order. The
    // result therefore matches the masks only if each is one unbroken run of bits and they neither
    // overlap nor leave gaps below a channel.
    for (u32 i = 0; i < count; ++i)
        format.addChannel(Channel{entries[i].content, ChannelType::Unsigned,
                                  static_cast<u32>(std::popcount(entries[i].mask)), 0, 0});
    return format;
}

PixelFormat PixelFormat::reversed() const
{
    PixelFormat result;
    result.byteOrder = byteOrder;
    // The test decrements i after comparing, so the unsigned counter also visits channel 0 and an
    // empty format skips the loop. B5G6R5 becomes R5G6B5, with offsets derived again by
    // addChannel.
    for (u32 i = channelCount; i-- > 0;) {
        Channel channel = channels[i];
        if (channel.bits >= 16)
            channel.swapped = channel.swapped ? 0 : 1;
        result.addChannel(channel);
    }
    return result;
}

// The reference points into this format and must not outlive it. Use findChannel where the channel
// may be absent.
const Channel& PixelFormat::getChannelWithContent(ChannelContent content) const
{
    const Channel* channel = findChannel(content);
    if (!channel)
        QUERN_FATAL("No channel in this pixel format matches the given content");
    return *channel;
}

u32 PixelFormat::getChannelMask(ChannelContent content) const
{
    const Channel* channel = findChannel(content);
    if (!channel)
        return 0;
    // Widths of 32 and more are capped first, since shifting a 64-bit value by 64 or more is
    // undefined.
    const u64 mask = channel->bits >= 32 ? 0xFFFFFFFFull : (1ull << channel->bits) - 1;
    // Byte order 1 counts offsets from the low end, byte order 0 from the top. D24S8 has byte
    // order 0, so D shifts by 32 - 0 - 24 = 8 and gives 0xFFFFFF00, while S shifts by 0 and gives
    // 0xFF.
    const i64 shift = byteOrder == 1 ? static_cast<i64>(channel->bitOffset)
                                     : static_cast<i64>(totalBits) - channel->bitOffset - channel->bits;
    // Channels beyond the 32-bit window have no mask bits.
    if (shift < 0 || shift >= 32)
        return 0;
    return static_cast<u32>(mask << shift);
}

bool PixelFormat::hasChannels(ChannelContent first, ChannelContent second) const
{
    return hasChannel(first) && hasChannel(second);
}

bool PixelFormat::hasRGB() const
{
    return hasChannel(ChannelContent::R) && hasChannel(ChannelContent::G) && hasChannel(ChannelContent::B);
}

bool PixelFormat::hasRGBAnd(ChannelContent content) const { return hasRGB() && hasChannel(content); }

// Goes by the channel type, so it also covers BC6H and BC7.
bool PixelFormat::hasCompressedChannel() const
{
    for (u32 i = 0; i < channelCount; ++i)
        if (channels[i].type == ChannelType::Compressed)
            return true;
    return false;
}

bool PixelFormat::isDXTCompressed() const
{
    for (u32 i = 0; i < channelCount; ++i)
        if (channels[i].isDXTCompressed())
            return true;
    return false;
}

bool PixelFormat::hasColorChannel() const
{
    for (u32 i = 0; i < channelCount; ++i) {
        switch (channels[i].content) {
        case ChannelContent::R:
        case ChannelContent::G:
        case ChannelContent::B:
        case ChannelContent::P:
        case ChannelContent::L: return true;
        default:
            if (channels[i].isDXTCompressed())
                return true;
        }
    }
    return false;
}

bool PixelFormat::isValid() const
{
    if (channelCount == 0)
        return false;
    for (u32 i = 0; i < channelCount; ++i) {
        const Channel& channel = channels[i];
        if (channel.content == ChannelContent::None)
            return false;
        // Padding may go without a type because its bits carry no value.
        if (channel.type == ChannelType::None && channel.content != ChannelContent::X)
            return false;
        if (channel.bits == 0 && channel.content != ChannelContent::D && channel.content != ChannelContent::S)
            return false;
    }
    return true;
}

u64 PixelFormat::computeRowPitch(u64 width) const
{
    // Partly covered blocks count whole: DXT1 at width 5 takes 2 blocks of 8 bytes, 16 in all. No
    // alignment padding is added in either case.
    if (isDXTCompressed())
        return ((width + 3) / 4) * elementSize;
    return width * static_cast<u64>(bytesPerPixel);
}

u64 PixelFormat::widthFromRowPitch(u64 rowPitch) const
{
    // Gives the width in whole blocks, so a DXT1 row of 16 bytes yields 8 even if it was computed
    // for width 5. A format without a size yields 0 rather than dividing by zero.
    if (isDXTCompressed())
        return elementSize ? (rowPitch / elementSize) * 4 : 0;
    return bytesPerPixel > 0 ? rowPitch / static_cast<u64>(bytesPerPixel) : 0;
}

bool PixelFormat::operator==(const PixelFormat& other) const
{
    if (totalBits != other.totalBits || channelCount != other.channelCount)
        return false;
    bool sameChannels = true;
    for (u32 i = 0; i < channelCount && sameChannels; ++i)
        sameChannels = sameChannel(channels[i], other.channels[i]);
    // Below 16 bits a pixel is one byte and its byte order means nothing.
    const bool orderAgrees = totalBits < 16 || byteOrder == other.byteOrder;
    if (orderAgrees)
        return sameChannels;
    // The same list read in opposite byte orders is a different layout. This must come before the
    // mirrored comparison, which would otherwise match a list that reads the same both ways, such
    // as a single 16-bit channel.
    if (sameChannels)
        return false;
    // Opposite byte orders: the same format lists its channels backwards.
    for (u32 i = 0; i < channelCount; ++i)
        if (!sameChannel(channels[i], other.channels[channelCount - 1 - i]))
            return false;
    return true;
}

bool PixelFormat::operator<(const PixelFormat& other) const
{
    if (channelCount == 0 && other.channelCount == 0)
        return false;
    if (totalBits != other.totalBits)
        return totalBits < other.totalBits;
    if (channelCount != other.channelCount)
        return channelCount < other.channelCount;
    u32 index = 0;
    // Stops at the last channel at the latest, so index stays in range and identical lists end up
    // comparing their last channels. Byte order takes no part in this ordering.
    while (index + 1 < channelCount && sameChannel(channels[index], other.channels[index]))
        ++index;
    return channels[index] < other.channels[index];
}

namespace {

// The position in this table is the stored code, from 0 for L8 to 12 for BC7. Moving or removing
// an entry changes the meaning of images already written; new formats go at the end.
const PixelFormat* const kCodedFormats[] = {
    &PixelFormat::L8,       &PixelFormat::B5G5R5A1, &PixelFormat::B5G6R5, &PixelFormat::B8G8R8, &PixelFormat::A8B8G8R8,
    &PixelFormat::X8B8G8R8, &PixelFormat::D16,      &PixelFormat::D32,    &PixelFormat::D24S8,  &PixelFormat::DXT1,
    &PixelFormat::DXT5,     &PixelFormat::BC6H,     &PixelFormat::BC7,
};

} // namespace

i32 PixelFormat::getFormatCode() const
{
    // Because operator== decides, a mirrored spelling gets the code of its table entry, and
    // fromFormatCode then returns the table's spelling. DXT1A has a second channel and so does not
    // match DXT1.
    for (i32 code = 0; code < static_cast<i32>(std::size(kCodedFormats)); ++code)
        if (*this == *kCodedFormats[code])
            return code;
    return -1;
}

const PixelFormat& PixelFormat::fromFormatCode(i32 code)
{
    // Also catches the -1 that getFormatCode gives for formats without a code.
    if (code < 0 || code >= static_cast<i32>(std::size(kCodedFormats)))
        return kEmptyFormat;
    return *kCodedFormats[code];
}

std::string PixelFormat::toString() const
{
    std::string text;
    for (u32 i = 0; i < channelCount; ++i)
        text += channels[i].toString();
    return text;
}

std::ostream& operator<<(std::ostream& stream, const PixelFormat& format) { return stream << format.toString(); }

} // namespace quern::graphics
