/*
 * Feeds argument lists and single options to the command-line parser and checks what its callbacks
 * receive. The parser splits each option and calls `record` or `acceptAll` with the context
 * pointer given by the test; `record` appends to a Recorder and answers with its preset result,
 * which feeds into the parser's own result. Arguments that yield no option can be reported through
 * a second callback that uses the same context.
 */
#include "quern/settings/CommandLineParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using quern::i32;

struct Option {
    std::string key;
    // No value means the option had no '=', as in "--headless"; an empty string means that nothing
    // followed it, as in "--empty=".
    std::optional<std::string> value;
    bool operator==(const Option&) const = default;
};

struct Recorder {
    std::vector<Option> options;
    i32 result = 0;
};

i32 record(void* context, const char* key, const char* value)
{
    auto* recorder = static_cast<Recorder*>(context);
    // Key and value are copied into strings, so the record does not rely on the parser's pointers
    // after the call. The null check is needed because a std::string cannot be built from null.
    recorder->options.push_back({key, value ? std::optional<std::string>(value) : std::nullopt});
    return recorder->result;
}

TEST(CommandLineParser, SplitsOptionsIntoKeyAndValue)
{
    std::vector<std::string> storage = {"/usr/bin/game", "--workers=4", "--headless", "level1",
                                        "-x=1", "--path=a=b", "--empty="};
    // The pointers lead into the strings of `storage`, which must not be resized or changed while
    // argv is in use.
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());

    Recorder recorder;
    EXPECT_EQ(quern::settings::parseCommandLine(static_cast<i32>(argv.size()), argv.data(), &record, &recorder), 0);
    // Only arguments that begin with "--" become options, so "level1" and "-x=1" are absent
    // without causing an error. The split is at the first '=', which leaves "a=b" as the value of
    // "path".
    const std::vector<Option> expected = {
        {"workers", "4"}, {"headless", std::nullopt}, {"path", "a=b"}, {"empty", ""}};
    EXPECT_EQ(recorder.options, expected);
}

TEST(CommandLineParser, KeyLengthLimit)
{
    // 63 characters is the longest key accepted in front of '='. One more gives the result 1, and
    // the callback is not called.
    const std::string key63(63, 'k');
    const std::string key64(64, 'k');
    Recorder recorder;
    EXPECT_EQ(quern::settings::parseKeyValue((key64 + "=1").c_str(), &record, &recorder), 1);
    EXPECT_TRUE(recorder.options.empty());

    EXPECT_EQ(quern::settings::parseKeyValue((key63 + "=1").c_str(), &record, &recorder), 0);
    ASSERT_EQ(recorder.options.size(), 1u);
    EXPECT_EQ(recorder.options[0], (Option{key63, "1"}));

    // Without '=' the whole text is the key, whatever its length.
    EXPECT_EQ(quern::settings::parseKeyValue(key64.c_str(), &record, &recorder), 0);
    EXPECT_EQ(recorder.options.back(), (Option{key64, std::nullopt}));
}

TEST(CommandLineParser, KeepsGoingAfterErrorsAndReturnsTheLastError)
{
    std::vector<std::string> storage = {"game", "--", "--a=1", "--" + std::string(70, 'x') + "=1", "--b"};
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());

    // Bare "--" gives 1, the model answers 2 for a and b, the long key gives 1.
    Recorder recorder;
    recorder.result = 2;
    EXPECT_EQ(quern::settings::parseCommandLine(static_cast<i32>(argv.size()), argv.data(), &record, &recorder), 2);
    EXPECT_EQ(recorder.options.size(), 2u);

    // The errors now come in the opposite order, 2 and then 1. The result 1 shows that the last
    // error is returned, not the largest.
    std::vector<std::string> storage2 = {"--b", "--"};
    std::vector<char*> argv2 = {storage2[0].data(), storage2[1].data()};
    Recorder recorder2;
    recorder2.result = 2;
    EXPECT_EQ(quern::settings::parseCommandLine(2, argv2.data(), &record, &recorder2), 1);
}

TEST(CommandLineParser, ProgramPathIsAnArgumentLikeAnyOther)
{
    std::vector<std::string> storage = {"--first"};
    std::vector<char*> argv = {storage[0].data()};
    Recorder recorder;
    // An option at index 0 reaches the callback like the others, so a caller that does not want
    // this must leave the first argument out.
    quern::settings::parseCommandLine(1, argv.data(), &record, &recorder);
    ASSERT_EQ(recorder.options.size(), 1u);
    EXPECT_EQ(recorder.options[0].key, "first");
}

} // namespace

namespace {

struct Ignored {
    i32 index;
    std::string argument;
    quern::settings::IgnoredArgument why;
    bool operator==(const Ignored&) const = default;
};

void recordIgnored(void* context, i32 index, const char* argument, quern::settings::IgnoredArgument why)
{
    static_cast<std::vector<Ignored>*>(context)->push_back({ index, argument, why });
}

// The context is the vector of ignored arguments here, not a Recorder, so `record` could not be
// used in its place.
i32 acceptAll(void*, const char*, const char*) { return 0; }

// Whatever reaches no option is told, with its place; the program's own path
// is not the user's and is never told, even when it looks like an option.
TEST(CommandLineParser, ArgumentsThatReachNoOptionAreTold)
{
    using quern::settings::IgnoredArgument;
    const std::string longKey(64, 'k');
    // Index 5 has a key of 63 characters and index 6 is an ordinary option, so neither is expected
    // below. The reported indices are positions in argv, with the program path counted as 0.
    std::vector<std::string> storage
        = { "--game", "-x", "bare", "--", "--" + longKey + "=1", "--" + longKey.substr(1) + "=1", "--fine" };
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    std::vector<Ignored> ignored;
    quern::settings::parseCommandLine(static_cast<i32>(argv.size()), argv.data(), &acceptAll, &ignored, &recordIgnored);
    const std::vector<Ignored> expected
        = { { 1, "-x", IgnoredArgument::NotAnOption }, { 2, "bare", IgnoredArgument::NotAnOption },
              { 3, "--", IgnoredArgument::EmptyOption }, { 4, "--" + longKey + "=1", IgnoredArgument::KeyTooLong } };
    EXPECT_EQ(ignored, expected);
}

} // namespace
