/*
 * Checks what is printed or shown for fatal errors, soft asserts, warnings and error messages, and
 * how the process ends. Paths that end the process run in death-test children, so a fatal hook set
 * there is gone with the child. The other tests capture standard error or put their own presenter
 * in place of the message box. The no-dialogs flag, the soft assert hook and the presenter outlive
 * a test, so each test that sets one puts it back. The last tests follow nested contexts into the
 * text of a fatal error.
 */
#include "quern/platform/ErrorReporting.h"

#include "quern/platform/MessageBox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

int g_hookCalls = 0;

// The count goes up before the line is printed, so the first call reports itself as "hook 1",
// which is what the test's pattern looks for.
void countingHook(const char* message, const char*, quern::u32)
{
    ++g_hookCalls;
    fprintf(stderr, "hook %d: %s\n", g_hookCalls, message);
    // A fatal error raised from inside the hook must abort without re-entering it.
    quern::debug::fatalError("nested", __FILE__, __LINE__);
}

TEST(ErrorReporting, FatalRaisedInsideHookAbortsWithoutSecondCall)
{
    EXPECT_DEATH(
        {
            quern::debug::setFatalErrorCallback(&countingHook);
            QUERN_FATAL("outer");
        },
        "hook 1: outer");
}

TEST(ErrorReporting, DefaultHandlerPrintsPathAfterEngineWordLineAndMessage)
{
    EXPECT_DEATH(
        quern::debug::fatalError("broken", "source/runtime/quern/io/File.cpp", 42), "io/File.cpp \\(42\\): broken");
}

} // namespace

namespace {

using quern::debug::fatalError;

// Comes back to its caller on purpose: ending the process is then left to fatalError itself.
void returningHook(const char* message, const char*, quern::u32)
{
    fprintf(stderr, "returning hook saw: %s\n", message);
}

TEST(ErrorReporting, HookThatReturnsStillEndsInAbort)
{
    EXPECT_DEATH(
        {
            quern::debug::setFatalErrorCallback(&returningHook);
            QUERN_FATAL("keep going?");
        },
        "returning hook saw: keep going\\?");
}

TEST(ErrorReporting, DefaultHandlerPrintsTheWholeOfALongMessage)
{
    // 610 characters in all. The pattern needs both "start-" and "-end" around the run of m's, so
    // a message cut short on the way would not match.
    const std::string message = "start-" + std::string(600, 'm') + "-end";
    EXPECT_DEATH(
        fatalError(message.c_str(), "source/runtime/quern/io/File.cpp", 7), "io/File.cpp \\(7\\): start-m+-end");
}

// Calls the handler directly and not through fatalError, because the child has to go on afterwards
// to look at the captured output and exit with 0.
TEST(ErrorReporting, DefaultHandlerFollowsTheMessageWithTheCallStack)
{
    // The stack goes to standard output; the death test sees standard error, so
    // a child checks that something was printed there after the message.
    EXPECT_EXIT(
        {
            ::testing::internal::CaptureStdout();
            quern::platform::defaultFatalErrorHandler("with stack", "quern/x.cpp", 1);
            const std::string stack = ::testing::internal::GetCapturedStdout();
            fprintf(stderr, "stack lines: %s\n", stack.empty() ? "none" : "some");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "x.cpp \\(1\\): with stack\n(.|\n)*stack lines: some");
}

TEST(ErrorReporting, ShortPathStartsAfterTheEngineFolderWhereverItIs)
{
    struct Case {
        const char* file;
        const char* expected;
    };
    // "quernish" only begins like the engine folder, so the third path is cut after the real
    // "quern/" and leaves a.cpp; a path without that folder is shown whole. The eight backslashes
    // in the second pattern reach the regex as four, which match the two that are printed for one.
    const Case cases[] = {
        { "source/runtime/quern/io/File.cpp", "^io/File.cpp \\(3\\): m\n" },
        // Shown as any text: its backslash escaped.
        { "C:\\build\\quern\\debug\\Log.cpp", "^debug\\\\\\\\Log.cpp \\(3\\): m\n" },
        { "quernish/quern/a.cpp", "^a.cpp \\(3\\): m\n" },
        { "elsewhere/b.cpp", "^elsewhere/b.cpp \\(3\\): m\n" },
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        quern::platform::printWarning("m", c.file, 3);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::ContainsRegex(c.expected)) << c.file;
    }
}

TEST(ErrorReporting, SoftAssertWithoutHookDoesNothingAndHookIsNotReentered)
{
    quern::debug::softAssert("ignored", "x", "f.cpp", 1);
    static int calls; // the hook takes no captures
    // A static keeps its value when the test is repeated in the same process, so the count starts
    // over here.
    calls = 0;
    quern::debug::setSoftAssertCallback([](const char*, const char*, const char*, quern::u32) {
        ++calls;
        // Raised while the hook is still running. If it reached the hook again, calls would go
        // past 1 and the recursion would not end.
        quern::debug::softAssert("inner", "y", "f.cpp", 2);
        return false;
    });
    quern::debug::softAssert("outer", "x", "f.cpp", 1);
    // Cleared before the check, so that no later soft assert in this process reaches the hook.
    quern::debug::setSoftAssertCallback(nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(ErrorReporting, ErrorMessageWithoutDialogsGoesToStandardError)
{
    quern::platform::setNoDialogs(true);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(quern::platform::showErrorMessage("Disk on fire"));
    quern::platform::announceSimulatedErrors();
    const std::string text = ::testing::internal::GetCapturedStderr();
    quern::platform::setNoDialogs(false);
    // The place shown is in ErrorReporting.cpp and not in this test; its line number is left open
    // so that edits there do not break the pattern.
    EXPECT_THAT(text, ::testing::ContainsRegex("ErrorReporting.cpp \\([0-9]+\\): Disk on fire\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("About to simulate errors, you can attach a debugger now if you like."));
}

TEST(ErrorReporting, ErrorMessageWithDialogsUsesTheMessageBoxCaption)
{
    // Static, because the presenter is a lambda without captures and can reach only such
    // variables.
    static std::string seen;
    auto previous = quern::platform::setMessageBoxPresenter([](const char* text, const char* caption, quern::u32) {
        seen = std::string(caption) + "|" + text;
        return quern::platform::MessageBoxButton::Ok;
    });
    EXPECT_FALSE(quern::platform::showErrorMessage("Disk on fire"));
    EXPECT_EQ(seen, "There is something we have to tell you...|Disk on fire");
    quern::platform::announceSimulatedErrors();
    EXPECT_EQ(seen, "This might be a problem...|About to simulate errors, you can attach a debugger now if you like.");
    quern::platform::setMessageBoxPresenter(previous);
}

// The lines on standard error and a message box show what they are handed
// as the log does, so a value quoted in a fatal message cannot steer the
// terminal; a box keeps its own '\n's as its layout.
TEST(ErrorReporting, StandardErrorLinesAndMessageBoxesShowControlBytesEscaped)
{
    // The last row shows the difference between the two outputs: its '\n' becomes a visible \n in
    // the line, which ends with a line break of its own, but stays a real break in the box. In the
    // second row C2 9B is one control character in UTF-8, escaped byte by byte, while the lone 9B
    // and FF are not valid UTF-8. Its literals are split because "31" would otherwise be read as
    // more digits of the hex escape.
    const struct {
        const char* message;
        const char* line;
        const char* box;
    } cases[] = {
        { "Level 'a\x1b[2J' lost", "Level 'a\\x1b[2J' lost\n", "Level 'a\\x1b[2J' lost" },
        { "csi\xC2\x9B" "31m lone\x9B" "31m\xFF", "csi\\xc2\\x9b31m lone\\x9b31m\\xff\n",
            "csi\\xc2\\x9b31m lone\\x9b31m\\xff" },
        { "first\r\nsecond\t", "first\\r\\nsecond\\t\n", "first\\r\nsecond\\t" },
    };
    static std::string seen;
    for (const auto& c : cases) {
        quern::platform::setNoDialogs(true);
        ::testing::internal::CaptureStderr();
        quern::platform::showErrorMessage(c.message);
        const std::string text = ::testing::internal::GetCapturedStderr();
        quern::platform::setNoDialogs(false);
        // Compares from the "): " after the line number to the very end, so text added after the
        // message would fail too.
        EXPECT_TRUE(text.ends_with(std::string("): ") + c.line)) << text;

        auto previous = quern::platform::setMessageBoxPresenter([](const char* shown, const char*, quern::u32) {
            seen = shown;
            return quern::platform::MessageBoxButton::Ok;
        });
        quern::platform::showErrorMessage(c.message);
        quern::platform::setMessageBoxPresenter(previous);
        EXPECT_EQ(seen, c.box);
    }
}

TEST(ErrorReporting, InvalidParameterCallsTheHookWithPlaceholdersThenTraps)
{
    // Both null arguments come out as "Undefined" placeholders, and the process ends by SIGTRAP
    // where abort would give SIGABRT.
    EXPECT_EXIT(quern::platform::invalidParameterHandler(nullptr, "f", nullptr, 12), ::testing::KilledBySignal(SIGTRAP),
        "Undefined file \\(12\\): Undefined expression");
}

TEST(ErrorReporting, TerminateReachesThePureCallHandler)
{
    // Without an installed handler std::terminate calls abort and the child would die of SIGABRT,
    // so SIGTRAP shows that the installed one ran. Installing it in the child leaves the test
    // process as it was.
    EXPECT_EXIT(
        {
            quern::platform::installRuntimeErrorHandlers();
            std::terminate();
        },
        ::testing::KilledBySignal(SIGTRAP), "");
}

} // namespace

namespace {

TEST(ErrorReportingDeathTest, AFatalErrorNamesWhatTheThreadIsReading)
{
    EXPECT_DEATH(
        {
            quern::debug::FatalContext outer("bin/assets.db");
            quern::debug::fatalError("Error reading from file", __FILE__, __LINE__);
        },
        "Error reading from file \\(reading bin/assets.db\\)");
    // The innermost scope names it; a message that names it already is left alone.
    EXPECT_DEATH(
        {
            quern::debug::FatalContext outer("bin/assets.db");
            quern::debug::FatalContext inner("asset 00000000000000ab (music/theme.ogg)");
            quern::debug::fatalError("Read error", __FILE__, __LINE__);
        },
        "Read error \\(reading asset 00000000000000ab \\(music/theme.ogg\\)\\)");
    // The message already holds the context's text, so no "(reading ...)" is added; the pattern
    // checks this by wanting the line break right after "cut".
    EXPECT_DEATH(
        {
            quern::debug::FatalContext outer("bin/assets.l10n");
            quern::debug::fatalError("bin/assets.l10n is cut", __FILE__, __LINE__);
        },
        "bin/assets.l10n is cut\n");
}

int g_descriptions = 0;

// The id is padded to 16 hex digits, so 0xab gives 00000000000000ab. snprintf cuts the text to
// size and terminates it.
void describeTheme(quern::u64 id, char* out, quern::u64 size)
{
    ++g_descriptions;
    std::snprintf(out, size, "asset %016llx (music/theme.ogg)", static_cast<unsigned long long>(id));
}

// A described scope costs nothing until an error asks for its text, which
// then reads as a written one would.
TEST(ErrorReportingDeathTest, ADescribedContextIsDescribedOnlyForAnError)
{
    g_descriptions = 0;
    {
        quern::debug::FatalContext loading(&describeTheme, 0xab);
    }
    // Has to come before the calls of current() below, since asking for the text of a described
    // scope runs the description. Descriptions made in the death test's child do not change this
    // count.
    EXPECT_EQ(g_descriptions, 0);
    EXPECT_DEATH(
        {
            quern::debug::FatalContext outer("bin/assets.db");
            quern::debug::FatalContext loading(&describeTheme, 0xab);
            quern::debug::fatalError("Read error", __FILE__, __LINE__);
        },
        "Read error \\(reading asset 00000000000000ab \\(music/theme.ogg\\)\\)");
    {
        quern::debug::FatalContext loading(&describeTheme, 0xab);
        {
            // A written scope hides the described one around it; once it ends, current() gives the
            // outer description again.
            quern::debug::FatalContext inner("b");
            EXPECT_STREQ(quern::debug::FatalContext::current(), "b");
        }
        EXPECT_STREQ(quern::debug::FatalContext::current(), "asset 00000000000000ab (music/theme.ogg)");
    }
    EXPECT_EQ(quern::debug::FatalContext::current(), nullptr);
}

TEST(ErrorReporting, AContextEndsWithItsScope)
{
    // No scope is open yet, so null here also shows that earlier tests left no context behind.
    EXPECT_EQ(quern::debug::FatalContext::current(), nullptr);
    {
        quern::debug::FatalContext outer("a");
        {
            quern::debug::FatalContext inner("b");
            EXPECT_STREQ(quern::debug::FatalContext::current(), "b");
        }
        EXPECT_STREQ(quern::debug::FatalContext::current(), "a");
    }
    EXPECT_EQ(quern::debug::FatalContext::current(), nullptr);
}

} // namespace
