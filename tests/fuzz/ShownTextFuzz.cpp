// The escaper every shown text passes through, on arbitrary bytes, and the
// log line built from those bytes in arbitrary pieces: what comes out holds
// no control byte (C0, DEL, a C1 control) and is valid UTF-8, and the log
// line's one raw '\n' is its end. The check decodes by the code point's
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

// True when `text` is valid UTF-8 holding no C0 control, DEL or C1 control.
bool showsNoControl(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const u8*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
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
        if (point < 0x20 || (point >= 0x7F && point < 0xA0))
            return false;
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
    if (!showsNoControl(shown))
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
    if (written.empty() || written.back() != '\n' || !showsNoControl(written.substr(0, written.size() - 1)))
        __builtin_trap();
    return 0;
}
