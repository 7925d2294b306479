/*
 * Checks the shortening of long texts for display: up to 80 bytes pass unchanged, and longer ones
 * end with their full byte count.
 */
#include "quern/strings/ShownText.h"

#include <gtest/gtest.h>

namespace quern::strings {
namespace {

TEST(ShownText, LongTextIsCutToItsStartWithItsLengthAndNeverInsideACharacter)
{
    const std::string eighty(80, 'k');
    // 79 ASCII bytes, then a two-byte character across the cut.
    const std::string across = std::string(79, 'a') + "\xC3\xA9" + std::string(100, 'b');
    // In the last case byte 80 is the first half of a character, so the cut moves back to 79. The
    // total is 79 + 2 + 100 = 181 bytes.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        { "", "" },
        { "volume", "volume" },
        { eighty, eighty },
        { eighty + "k", eighty + "... (81 bytes)" },
        { std::string(900000, '9'), std::string(80, '9') + "... (900000 bytes)" },
        { across, std::string(79, 'a') + "... (181 bytes)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownText(c.text.c_str()), c.shown) << c.text.size();
    EXPECT_EQ(shownText(nullptr), "");
}

} // namespace
} // namespace quern::strings
