// The escaper every shown text passes through, on arbitrary bytes, and the
// log line built from those bytes in arbitrary pieces: what comes out is
// valid UTF-8 holding no control character (C0, DEL, a C1 control), no
// bidirectional control and no line or paragraph separator; every backslash
// in it begins an escape; it reads back as the bytes that went in; and the
// log line's one raw '\n' is its end. The check decodes by the code point's
// value, not by the escaper's table of lead and second bytes.

#include "FuzzSupport.h"

#include "quern/debug/Logger.h"
#include "quern/debug/ShownText.h"

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace {

using quern::u32;
using quern::u8;

// What may not reach a reader raw: the controls, and the characters that
// reorder the text around them or start a line in an editor or a browser.
bool unsafe(u32 point)
{
    return point < 0x20 || (point >= 0x7F && point < 0xA0) || point == 0x061C || point == 0x200E
        || point == 0x200F || (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// The value of `count` lowercase hex digits at `at`; false when there are
// fewer or another character stands among them.
bool readHex(std::string_view text, std::size_t at, u32 count, u32& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (u32 i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c >= '0' && c <= '9')
            value = value << 4 | static_cast<u32>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value << 4 | static_cast<u32>(c - 'a' + 10);
        else
            return false;
    }
    return true;
}

void appendUtf8(u32 point, std::string& out)
{
    if (point < 0x800) {
        out += static_cast<char>(0xC0 | point >> 6);
    } else {
        out += static_cast<char>(0xE0 | point >> 12);
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    }
    out += static_cast<char>(0x80 | (point & 0x3F));
}

// One escape at `at` (a backslash) read back into `out`; its length, or 0
// for none the escaper makes.
std::size_t readEscape(std::string_view text, std::size_t at, std::string& out)
{
    if (at + 1 >= text.size())
        return 0;
    u32 value = 0;
    switch (text[at + 1]) {
    case 'n': out += '\n'; return 2;
    case 'r': out += '\r'; return 2;
    case 't': out += '\t'; return 2;
    case '\\': out += '\\'; return 2;
    case 'x':
        // Only a byte that may not show raw: a control, or one of UTF-8's.
        if (!readHex(text, at + 2, 2, value) || (value >= 0x20 && value < 0x7F) || value == '\n' || value == '\r'
            || value == '\t')
            return 0;
        out += static_cast<char>(value);
        return 4;
    case 'u':
        // Only what has no other escape.
        if (!readHex(text, at + 2, 4, value) || value < 0xA0 || !unsafe(value))
            return 0;
        appendUtf8(value, out);
        return 6;
    default: return 0;
    }
}

// The bytes `text` shows, into `out`; false when `text` is not valid UTF-8,
// holds a character that may not show raw, or a backslash that begins no
// escape.
bool readShown(std::string_view text, std::string& out)
{
    out.clear();
    const auto* bytes = reinterpret_cast<const u8*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '\\') {
            const std::size_t length = readEscape(text, at, out);
            if (length == 0)
                return false;
            at += length;
            continue;
        }
        const u8 first = bytes[at];
        u32 size = 1;
        u32 point = first;
        u32 least = 0;
        if (first >= 0x80) {
            if ((first & 0xE0) == 0xC0) {
                size = 2;
                point = first & 0x1F;
                least = 0x80;
            } else if ((first & 0xF0) == 0xE0) {
                size = 3;
                point = first & 0x0F;
                least = 0x800;
            } else if ((first & 0xF8) == 0xF0) {
                size = 4;
                point = first & 0x07;
                least = 0x10000;
            } else {
                return false;
            }
            if (at + size > text.size())
                return false;
            for (u32 i = 1; i < size; ++i) {
                if ((bytes[at + i] & 0xC0) != 0x80)
                    return false;
                point = point << 6 | (bytes[at + i] & 0x3F);
            }
            if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
                return false;
        }
        if (unsafe(point))
            return false;
        out.append(text.substr(at, size));
        at += size;
    }
    return true;
}

class Sink final : public std::streambuf {
public:
    std::string text;

protected:
    std::streamsize xsputn(const char* piece, std::streamsize count) override
    {
        text.append(piece, static_cast<std::size_t>(count));
        return count;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size)
{
    quern::fuzz::initialize();
    const char* text = reinterpret_cast<const char*>(data);
    std::string shown;
    quern::debug::writeShown(text, size, [&shown](const char* piece, quern::u64 length) { shown.append(piece, length); });
    std::string read;
    if (!readShown(shown, read) || read != std::string_view(text, size))
        __builtin_trap();

    // Level 0 has no sinks of its own: only this one sees the line. The
    // first byte chooses how the bytes are handed over, so characters are
    // cut across the stream's writes and its put area's edge.
    static Sink sink;
    static const bool attached = quern::debug::getLogger()->buffer().addSink(&sink, 0);
    if (!attached || size == 0)
        return 0;
    sink.text.clear();
    std::ostream& line = quern::debug::log(0, nullptr, 0);
    const std::size_t step = data[0] % 7 + 1;
    for (std::size_t at = 1; at < size; at += step)
        line.write(text + at, static_cast<std::streamsize>(std::min(step, size - at)));
    line << std::endl;
    const std::string_view written(sink.text);
    if (written.empty() || written.back() != '\n' || !readShown(written.substr(0, written.size() - 1), read)
        || read != std::string_view(text + 1, size - 1))
        __builtin_trap();
    return 0;
}
