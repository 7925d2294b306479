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

// What a value or a path from outside looks like in a message: no control byte
// raw, cut on a character boundary, a path kept at both ends.
TEST(ShownText, ControlBytesAreEscapedAndLongTextIsCutOnACharacterBoundary)
{
    const std::string eighty(80, 'k');
    // 79 ASCII bytes, then a two-byte character across the cut.
    const std::string across = std::string(79, 'a') + "\xC3\xA9" + std::string(100, 'b');
    // A terminal's title, clear and colour sequences, as a user could type them.
    const std::string steering = "x\x1b]0;PWNED\a\x1b[2J\x1b[31my";
    // Eighty escape characters: the cut counts the value's bytes, not the shown ones.
    const std::string escapes(81, '\x1b');
    std::string escapesShown;
    for (int i = 0; i < 80; ++i)
        escapesShown += "\\x1b";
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
        { Form::Value, "caf\xC3\xA9", "caf\xC3\xA9" },
        { Form::Value, eighty, eighty },
        { Form::Value, eighty + "k", eighty + "... (81 bytes)" },
        { Form::Value, std::string(900000, '9'), std::string(80, '9') + "... (900000 bytes)" },
        { Form::Value, across, std::string(79, 'a') + "... (181 bytes)" },
        { Form::Value, steering, "x\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31my" },
        { Form::Value, "en\nWarning: forged line", "en\\nWarning: forged line" },
        { Form::Value, "a\rb\tc\x7f" "d\x01", "a\\rb\\tc\\x7fd\\x01" },
        { Form::Value, "C:\\Users\\x", "C:\\Users\\x" }, // a backslash is no control byte
        { Form::Value, escapes, escapesShown + "... (81 bytes)" },
        { Form::Path, dir + "quick.save", dir + "quick.save" },
        { Form::Path, std::string(160, 'p'), std::string(160, 'p') },
        { Form::Path, std::string(161, 'p'), std::string(80, 'p') + "..." + std::string(80, 'p') + " (161 bytes)" },
        { Form::Path, std::string(100, 'a') + std::string(100, 'z'),
            std::string(80, 'a') + "..." + std::string(80, 'z') + " (200 bytes)" },
        { Form::Path, longPath, std::string(79, 's') + "..." + std::string(78, 'e') + " (363 bytes)" },
        { Form::Path, dir + "\x1b[2J" + std::string(200, 'd') + "/a\nb",
            dir + "\\x1b[2J" + std::string(63, 'd') + "..." + std::string(76, 'd') + "/a\\nb (221 bytes)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.form, c.text), c.shown) << (c.form == Form::Value ? "value" : "path") << ", "
                                                  << c.text.size() << " bytes";
    EXPECT_EQ(shownText(nullptr), "");
    EXPECT_EQ(shownPath(nullptr), "");
}

} // namespace
} // namespace quern::debug
