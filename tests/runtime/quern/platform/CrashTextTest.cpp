#include "quern/platform/CrashText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace quern::platform {
namespace {

TEST(CrashText, NumbersInDecimalAndHex)
{
    const struct {
        u64 value;
        u32 width;
        const char* decimal;
        const char* hex;
    } cases[] = {
        { 0, 0, "0", "0" },
        { 0, 4, "0000", "0" },
        { 7, 2, "07", "7" },
        { 1234, 2, "1234", "4d2" },
        { 0xffffffffffffffffull, 0, "18446744073709551615", "ffffffffffffffff" },
        { 0xffffffffffffffffull, 30, "18446744073709551615", "ffffffffffffffff" }, // width past 20 digits is ignored
    };
    for (const auto& c : cases) {
        CrashTextBuffer<64> decimal;
        decimal.decimal(c.value, c.width);
        EXPECT_STREQ(decimal.text(), c.decimal) << c.value;
        CrashTextBuffer<64> hex;
        hex.hex(c.value);
        EXPECT_STREQ(hex.text(), c.hex) << c.value;
    }
    CrashTextBuffer<64> pointer;
    EXPECT_STREQ(pointer.pointer(0xbeef).add(' ').add(nullptr).add('!').text(), "0xbeef !");
}

// A cause in words and errno's number in decimal, as errno is read.
TEST(CrashText, ErrorCausesInWordsWithTheirDecimalNumber)
{
    const struct {
        int error;
        const char* text;
    } cases[] = {
        { ENOSPC, "the disk is full (error 28)" },
        { EFBIG, "the file would pass the largest size allowed (error 27)" },
        { EXDEV, "a failure the system gives no words for here (error 18)" },
    };
    for (const auto& c : cases) {
        CrashTextBuffer<128> text;
        EXPECT_STREQ(text.errorCause(c.error).text(), c.text);
    }
}

// A long path keeps its start and its end, each cut on a character boundary;
// its bytes stay as they are (the crash messages' writer escapes them).
TEST(CrashText, ShownPathsAreCutInTheirMiddle)
{
    const struct {
        const char* path;
        u64 limit;
        const char* shown;
    } cases[] = {
        { "/a/b/c", 6, "/a/b/c" },
        { "/abc/defg/hij", 8, "/abc.../hij" },
        // A cut that would split a two-byte character: the start keeps less,
        // the end starts after the character.
        { "/ab\xc3\xa4" "cd\xc3\xa4" "ef", 8, "/ab...\xc3\xa4" "ef" },
        { "/ab\xc3\xa4" "cd\xc3\xa4" "ef", 6, "/ab...ef" },
        { "/x\ny/zzzz/w\x1bv", 8, "/x\ny.../w\x1bv" },
        { nullptr, 8, "" },
    };
    for (const auto& c : cases) {
        CrashTextBuffer<128> text;
        EXPECT_STREQ(text.addShownPath(c.path, c.limit).text(), c.shown) << (c.path ? c.path : "null");
    }
}

// What does not fit is cut off at the buffer's end, the text stays
// terminated, nothing is written past the capacity, and fits() says so.
TEST(CrashText, TextThatDoesNotFitIsCutOffAndReported)
{
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    CrashText text(buffer, 8);
    EXPECT_TRUE(text.add("abc").fits());
    text.add("defghij").decimal(42);
    EXPECT_FALSE(text.fits());
    EXPECT_STREQ(text.text(), "abcdefg");
    EXPECT_EQ(text.length(), 7u);
    EXPECT_EQ(std::string(buffer + 8, 4), "####");
    text.clear();
    EXPECT_TRUE(text.add("again").fits());
    EXPECT_STREQ(text.text(), "again");

    char one[1];
    CrashText empty(one, 1);
    EXPECT_FALSE(empty.add('x').fits());
    EXPECT_STREQ(empty.text(), "");
}

TEST(CrashText, DateTimeOfKnownMoments)
{
    const struct {
        i64 seconds;
        const char* text;
    } cases[] = {
        { 0, "19700101-000000" },
        { -1, "19691231-235959" },
        { 951782400, "20000229-000000" }, // a leap day of a year divisible by 400
        { 4107542399, "21000228-235959" }, // 2100 is not a leap year
        { 4107542400, "21000301-000000" },
        { 253402300799, "99991231-235959" },
        { -62135596800, "00010101-000000" },
        { -62135596801, "00001231-235959" }, // year 0 shows as such
    };
    for (const auto& c : cases) {
        CrashTextBuffer<32> text;
        EXPECT_STREQ(text.dateTime(c.seconds).text(), c.text) << c.seconds;
    }
}

// The hand-made calendar against the C library's over four centuries and
// more, at steps that land on every hour, day and month.
TEST(CrashText, DateTimeAgreesWithTheCLibrary)
{
    for (i64 seconds = -2208988800; seconds < 10000000000; seconds += 86400 * 7 + 3607) {
        const std::time_t time = static_cast<std::time_t>(seconds);
        std::tm utc {};
        ASSERT_NE(gmtime_r(&time, &utc), nullptr);
        char expected[32];
        std::strftime(expected, sizeof expected, "%Y%m%d-%H%M%S", &utc);
        CrashTextBuffer<32> text;
        ASSERT_STREQ(text.dateTime(seconds).text(), expected) << seconds;
    }
}

} // namespace
} // namespace quern::platform
