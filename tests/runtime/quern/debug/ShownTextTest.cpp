#include "quern/debug/ShownText.h"

#include <gtest/gtest.h>

#include <string>

namespace quern::debug {
namespace {

enum class Form { Value, Path };

std::string shown(Form form, const std::string& text)
{
    return form == Form::Value ? shownText(text.c_str()) : shownPath(text.c_str());
}

std::string escaped(const std::string& text)
{
    std::string out;
    writeShown(text.data(), text.size(), [&out](const char* piece, u64 length) { out.append(piece, length); });
    return out;
}

// A long value or path from outside is cut, on a character boundary, a path
// kept at both ends; nothing is escaped here, where it is shown does that.
TEST(ShownText, LongTextIsCutOnACharacterBoundaryAndKeepsItsBytes)
{
    const std::string eighty(80, 'k');
    // 79 ASCII bytes, then a two-byte character across the cut.
    const std::string across = std::string(79, 'a') + "\xC3\xA9" + std::string(100, 'b');
    // Eighty-one escape characters: the cut counts the value's bytes.
    const std::string escapes(81, '\x1b');
    const std::string dir = "/home/player/";
    // A path whose start and end halves both end inside a three-byte character.
    const std::string longPath = std::string(79, 's') + "\xE2\x82\xAC" + std::string(200, 'm')
        + "\xE2\x82\xAC" + std::string(78, 'e');
    const struct {
        Form form;
        std::string text;
        std::string shown;
    } cases[] = {
        { Form::Value, "", "" },
        { Form::Value, "volume", "volume" },
        { Form::Value, eighty, eighty },
        { Form::Value, eighty + "k", eighty + "... (81 bytes)" },
        { Form::Value, std::string(900000, '9'), std::string(80, '9') + "... (900000 bytes)" },
        { Form::Value, across, std::string(79, 'a') + "... (181 bytes)" },
        { Form::Value, "en\nWarning: x\x1b[2J", "en\nWarning: x\x1b[2J" },
        { Form::Value, escapes, std::string(80, '\x1b') + "... (81 bytes)" },
        { Form::Path, dir + "quick.save", dir + "quick.save" },
        { Form::Path, std::string(160, 'p'), std::string(160, 'p') },
        { Form::Path, std::string(161, 'p'), std::string(80, 'p') + "..." + std::string(80, 'p') + " (161 bytes)" },
        { Form::Path, std::string(100, 'a') + std::string(100, 'z'),
            std::string(80, 'a') + "..." + std::string(80, 'z') + " (200 bytes)" },
        { Form::Path, longPath, std::string(79, 's') + "..." + std::string(78, 'e') + " (363 bytes)" },
        { Form::Path, dir + "\x1b[2J" + std::string(200, 'd') + "/a\nb",
            dir + "\x1b[2J" + std::string(63, 'd') + "..." + std::string(76, 'd') + "/a\nb (221 bytes)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.form, c.text), c.shown) << (c.form == Form::Value ? "value" : "path") << ", "
                                                  << c.text.size() << " bytes";
    EXPECT_EQ(shownText(nullptr), "");
    EXPECT_EQ(shownPath(nullptr), "");
}

// What may reach a terminal escaped: C0 controls and DEL, the C1 controls in
// both forms a terminal takes (U+0080 to U+009F as UTF-8, and as lone
// bytes), and every byte that begins no valid UTF-8 character; what may
// reach an editor or a browser escaped too: the bidirectional controls,
// which showed a logged path as another, and the line and paragraph
// separators; and the backslash, so that a name holding "\x1b" does not read
// as an escaped ESC. Text and every other valid character from U+00A0 on
// pass as they are.
TEST(ShownText, ControlsReorderingCharactersBackslashesAndInvalidUtf8AreEscaped)
{
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        { "text", "volume 1/2 = 'half'", "volume 1/2 = 'half'" },
        { "backslash", "C:\\x1b\\\\", "C:\\\\x1b\\\\\\\\" },
        { "escape's look-alike beside the real one", "a\\n\n", "a\\\\n\\n" },
        { "bidirectional controls", "\xD8\x9C" "\xE2\x80\x8E" "\xE2\x80\x8F" "\xE2\x80\xAA" "\xE2\x80\xAB"
            "\xE2\x80\xAC" "\xE2\x80\xAD" "\xE2\x80\xAE" "\xE2\x81\xA6" "\xE2\x81\xA7" "\xE2\x81\xA8" "\xE2\x81\xA9",
            "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069" },
        { "line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\u2028b\\u2029c" },
        { "a path read backwards", "/home/\xE2\x80\xAE" "txt.exe", "/home/\\u202etxt.exe" },
        { "their neighbours", "\xD8\x9B" "\xD8\x9D" "\xE2\x80\x8D" "\xE2\x80\x90" "\xE2\x80\xA7" "\xE2\x80\xAF"
            "\xE2\x81\xA5" "\xE2\x81\xAA",
            "\xD8\x9B" "\xD8\x9D" "\xE2\x80\x8D" "\xE2\x80\x90" "\xE2\x80\xA7" "\xE2\x80\xAF" "\xE2\x81\xA5"
            "\xE2\x81\xAA" },
        { "UTF-8", "caf\xC3\xA9 \xC2\xA0\xE2\x82\xAC\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
            "caf\xC3\xA9 \xC2\xA0\xE2\x82\xAC\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF" },
        { "C0 and DEL", std::string("a\nb\rc\td\x01\x1b[2J\x7f\0e", 15), "a\\nb\\rc\\td\\x01\\x1b[2J\\x7f\\x00e" },
        { "terminal title", "x\x1b]0;PWNED\a", "x\\x1b]0;PWNED\\x07" },
        { "8-bit CSI as UTF-8", "a\xC2\x9B" "31m", "a\\xc2\\x9b31m" },
        { "C1 bounds", "\xC2\x80\xC2\x9F\xC2\xA0", "\\xc2\\x80\\xc2\\x9f\xC2\xA0" },
        { "lone 8-bit CSI", "a\x9B" "31m", "a\\x9b31m" },
        { "lone C1 and lead bytes", "\x85\xC2 \xE2\x82 \xF0\x9F\x98", "\\x85\\xc2 \\xe2\\x82 \\xf0\\x9f\\x98" },
        { "cut short at the end", "ab\xE2\x82", "ab\\xe2\\x82" },
        { "overlong", "\xC0\x8A\xC1\xBF\xE0\x80\xAF\xF0\x80\x80\xAF", "\\xc0\\x8a\\xc1\\xbf\\xe0\\x80\\xaf\\xf0\\x80\\x80\\xaf" },
        { "surrogate", "\xED\xA0\x80\xED\x9F\xBF", "\\xed\\xa0\\x80\xED\x9F\xBF" },
        { "past U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", "\\xf4\\x90\\x80\\x80\\xf5\\x80" },
        { "never in UTF-8", "\xFE\xFF", "\\xfe\\xff" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(escaped(c.text), c.shown) << c.what;
}

} // namespace
} // namespace quern::debug
