/*
 * Drives the process-wide logger from outside: sinks are attached to levels of its LogBuffer,
 * lines are logged, and the text that reached each sink is compared. Levels 1 and 2 mark errors
 * and warnings, 3 is plain information, 4 and 5 are detail. The tests share one logger, so sinks
 * are attached for a scope and removed again, and the console sinks are put aside meanwhile. Tests
 * that destroy the logger or exit do so in a child process. The last tests cover HeldLogLines,
 * which keeps a thread's lines back until their release.
 */
#include "quern/debug/HeldLogLines.h"
#include "quern/debug/Logger.h"
#include "quern/debug/StackTrace.h"
#include "support/FileContents.h"

#include "RecordingSink.h"
#include "quern/platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using quern::debug::getLogger;
using quern::debug::log;
using quern::debug::LogBuffer;
using quern::debug::Logger;
using quern::testing::RecordingSink;

// Usable only while the logger exists: after destroyLogger(), getLogger() returns null.
LogBuffer& logBuffer() { return getLogger()->buffer(); }

// Registers a sink at some levels for the length of a test.
class AttachedSink {
public:
    AttachedSink(std::streambuf& sink, std::vector<int> levels)
        : m_sink(sink)
        , m_levels(std::move(levels))
    {
        // A level takes at most four sinks, so registration can fail; the expectation makes a full
        // level visible here.
        for (int level : m_levels)
            EXPECT_TRUE(logBuffer().addSink(&m_sink, level));
    }
    // The buffer was given the sink's address, so the sink must be taken out before it dies.
    // Locals are destroyed in reverse order, which is why tests declare the sink first and its
    // AttachedSink after it.
    ~AttachedSink()
    {
        for (int level : m_levels)
            logBuffer().removeSink(&m_sink, level);
    }

private:
    std::streambuf& m_sink;
    std::vector<int> m_levels;
};

// Takes the console sinks away while a test floods the log.
class QuietConsole {
public:
    // Information goes to standard output, warnings and errors to standard error. The destructor
    // has to add back exactly these three pairs.
    QuietConsole()
    {
        logBuffer().removeSink(std::cout.rdbuf(), 3);
        logBuffer().removeSink(std::cerr.rdbuf(), 2);
        logBuffer().removeSink(std::cerr.rdbuf(), 1);
    }
    // Each level needs a free place for the console sink to return to. A test may therefore have
    // at most three sinks of its own at one of these levels when this object is destroyed.
    ~QuietConsole()
    {
        logBuffer().addSink(std::cout.rdbuf(), 3);
        logBuffer().addSink(std::cerr.rdbuf(), 2);
        logBuffer().addSink(std::cerr.rdbuf(), 1);
    }
};

// The caller removes the directory and what it put there.
std::filesystem::path makeTemporaryDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quern-logger-XXXXXX").string();
    // mkdtemp writes over the six X in the string's own buffer, so pattern holds the real name
    // after the call.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

using quern::testing::readFile;

TEST(Logger, LinePrefixNamesTheSourceFileAndMarksErrorsAndWarnings)
{
    struct Case {
        int level;
        const char* file;
        int line;
        const char* expected;
    };
    // The prefix is the file name without its directories, cut at either kind of slash, and
    // without its last extension. "archive.tar.gz" loses only ".gz", and the dot in "dir.v2/file"
    // belongs to a directory, so nothing is cut there. Only levels 1 and 2 add the line number and
    // a word. A null file or a line of 0 leaves the prefix out altogether, even for an error.
    const Case cases[] = {
        { 1, "source/runtime/quern/debug/Logger.cpp", 294, "[Logger:294:error] text\n" },
        { 2, "source/runtime/quern/debug/Logger.cpp", 12, "[Logger:12:warning] text\n" },
        { 3, "source/runtime/quern/debug/Logger.cpp", 294, "[Logger] text\n" },
        { 4, "C:\\work\\engine\\Widget.h", 7, "[Widget] text\n" },
        { 0, "mixed\\dir/name.inl", 3, "[name] text\n" },
        { 5, "noextension", 9, "[noextension] text\n" },
        { 3, "dir.v2/file", 1, "[file] text\n" },
        { 3, "archive.tar.gz", 1, "[archive.tar] text\n" },
        { 3, nullptr, 5, "text\n" },
        { 1, "Logger.cpp", 0, "text\n" },
    };
    RecordingSink sink;
    AttachedSink attached(sink, { 0, 1, 2, 3 });
    RecordingSink detailSink;
    AttachedSink attachedDetail(detailSink, { 4, 5 });
    QuietConsole quiet;
    for (const Case& c : cases) {
        RecordingSink& target = c.level >= 4 ? detailSink : sink;
        // The sinks gather text over all the cases, so only what arrived after this point is
        // compared.
        const std::string before = target.text();
        log(c.level, c.file, c.line) << "text" << std::endl;
        EXPECT_EQ(target.text().substr(before.size()), c.expected) << "file " << (c.file ? c.file : "(null)");
    }
}

TEST(Logger, EachLevelReachesOnlyItsOwnSinks)
{
    RecordingSink errors, information, detail;
    AttachedSink a(errors, { 1 });
    AttachedSink b(information, { 3 });
    AttachedSink c(detail, { 4 });
    QuietConsole quiet;
    log(1, nullptr, 0) << "e" << std::endl;
    log(3, nullptr, 0) << "i" << std::endl;
    log(4, nullptr, 0) << "d" << std::endl;
    // This test attaches nothing at level 5, so the line may show up in none of the three sinks.
    log(5, nullptr, 0) << "dropped" << std::endl;
    EXPECT_EQ(errors.text(), "e\n");
    EXPECT_EQ(information.text(), "i\n");
    EXPECT_EQ(detail.text(), "d\n");
}

TEST(Logger, LevelsOutsideTheTableReachNoSink)
{
    RecordingSink sink;
    AttachedSink attached(sink, { 0, 1, 2, 3 });
    QuietConsole quiet;
    // Levels run from 0 to 5. For any of these other values log() must still return a stream that
    // can be written to, while the text goes nowhere.
    log(-1, "a.cpp", 1) << "negative" << std::endl;
    log(6, "a.cpp", 1) << "too high" << std::endl;
    log(1000, "a.cpp", 1) << "far too high" << std::endl;
    EXPECT_EQ(sink.text(), "");
    EXPECT_FALSE(logBuffer().addSink(&sink, 6));
    EXPECT_FALSE(logBuffer().addSink(&sink, -1));
}

TEST(Logger, LongMessageArrivesInOrderedPiecesOfAtMostTheLineBufferSize)
{
    RecordingSink sink;
    AttachedSink attached(sink, { 3 });
    QuietConsole quiet;
    std::string message;
    for (int i = 0; i < 300; ++i)
        message += static_cast<char>('a' + i % 26);
    log(3, "Long.cpp", 1) << message << std::endl;
    EXPECT_EQ(sink.text(), "[Long] " + message + "\n");
    const auto pieces = sink.pieces();
    // "[Long] ", 300 letters and the line end make 308 bytes. With an area of 128 bytes that takes
    // at least three pieces, such as 128 + 128 + 52.
    ASSERT_GE(pieces.size(), 3u);
    for (const std::string& piece : pieces)
        EXPECT_LE(piece.size(), quern::debug::ThreadLogBuffer::kAreaSize);
}

// Whatever a caller hands the log, every control byte shows escaped; the
// '\n' that ends the line (the one std::endl puts before its flush) is the
// only one written raw. The C1 controls count, both as UTF-8 and as lone
// bytes, and so does every byte that begins no valid UTF-8 character.
TEST(Logger, EveryControlByteAValueBringsShowsEscaped)
{
    // The first case is valid UTF-8 and passes unchanged. C2 9B is well formed too but encodes the
    // control U+009B, so both its bytes are escaped. C0 8A is an overlong form, ED A0 80 a
    // surrogate, F4 90 80 80 lies past U+10FFFF, and E2 82 is cut short: each of their bytes is
    // escaped by itself. Literals such as "\x9B" "31m" are split because a hex escape would
    // otherwise take in the digits after it.
    const struct {
        std::string value;
        std::string shown;
    } cases[] = {
        { "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80" },
        { "en\n[Settings:1:error] forged", "en\\n[Settings:1:error] forged" },
        { "\x1b]0;PWNED\a\x1b[2J\r\t\x7f", "\\x1b]0;PWNED\\x07\\x1b[2J\\r\\t\\x7f" },
        { "csi\xC2\x9B" "31m", "csi\\xc2\\x9b31m" },
        { "lone\x9B" "31m", "lone\\x9b31m" },
        { "next line\xC2\x85", "next line\\xc2\\x85" },
        { "\xC0\x8A\xED\xA0\x80\xF4\x90\x80\x80\xFF", "\\xc0\\x8a\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\\xff" },
        { "cut \xE2\x82", "cut \\xe2\\x82" },
    };
    RecordingSink sink;
    AttachedSink attached(sink, { 3 });
    QuietConsole quiet;
    for (const auto& c : cases) {
        const std::string before = sink.text();
        log(3, "Shown.cpp", 1) << "value '" << c.value << "'" << std::endl;
        EXPECT_EQ(sink.text().substr(before.size()), "[Shown] value '" + c.shown + "'\n") << c.shown;
    }
    // A value that ends in a line end leaves it escaped; the line's own is raw.
    const std::string before = sink.text();
    log(3, "Shown.cpp", 1) << "ends\n" << std::endl;
    EXPECT_EQ(sink.text().substr(before.size()), "[Shown] ends\\n\n");
}

// A character is shown whole wherever the line is cut on its way: at the
// edge of the 128-byte put area, or where a line too long to wait for its end
// is handed on before it ends (a '\n' there is no line end either). A message
// of several lines, each ended with std::endl, keeps them, as a stack trace
// printed to the log and a driver's log written with logLines do.
TEST(Logger, CharactersCutOnTheirWayShowWholeAndFlushedLinesStayLines)
{
    RecordingSink sink;
    AttachedSink attached(sink, { 3 });
    QuietConsole quiet;
    const struct {
        std::string unit;
        std::string shown;
    } units[] = {
        { "\xE2\x82\xAC", "\xE2\x82\xAC" },
        { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },
        { "a\n", "a\\n" },
    };
    // The units are at most four bytes long, so moving the text by 0 to 3 bytes puts a cut at each
    // possible place inside a unit, wherever the limits lie.
    for (const auto& unit : units)
        for (int shift = 0; shift < 4; ++shift) {
            std::string message(static_cast<std::size_t>(shift), 's');
            std::string shown = message;
            // At this length the text fills the 128-byte area more than 540 times.
            while (message.size() < 70000) {
                message += unit.unit;
                shown += unit.shown;
            }
            const std::string before = sink.text();
            log(3, "Cut.cpp", 1) << message << std::endl;
            // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 70000
            // bytes; the unit and the shift are enough to find the case.
            EXPECT_TRUE(sink.text().substr(before.size()) == "[Cut] " + shown + "\n")
                << unit.shown << " after " << shift << " bytes";
        }

    const std::string before = sink.text();
    std::ostream& out = log(3, "Lines.cpp", 1);
    out << "first" << std::endl;
    out << "second" << std::endl;
    // A '\n' in text given to logLines ends a line, where << would show it escaped. Other control
    // bytes are escaped as usual, as the \x1b in the expected text shows.
    quern::debug::logLines(out, "a driver's\nlog\x1b[2J\n");
    quern::debug::printStackTrace(out);
    const std::string lines = sink.text().substr(before.size());
    EXPECT_TRUE(lines.starts_with("[Lines] first\nsecond\na driver's\nlog\\x1b[2J\n")) << lines;
    EXPECT_GE(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
    EXPECT_EQ(lines.find("\\n"), std::string::npos) << lines;
}

// A line its caller never ends cannot be told from one still being built, so
// the lines after it go out whole and it waits; it is not lost: it goes out,
// at its own level, when its thread ends, or when the thread has left so many
// that the first must go.
TEST(Logger, UnfinishedLinesGoOutAtTheirOwnLevelAndTheLinesAfterThemWhole)
{
    // With 1 the line can wait until its thread ends; with 20 the first ones may have to go
    // sooner. What arrives must be the same either way.
    for (const int unfinished : { 1, 20 }) {
        RecordingSink errors, information;
        AttachedSink a(errors, { 1 });
        AttachedSink b(information, { 3 });
        QuietConsole quiet;
        std::thread thread([&] {
            for (int n = 0; n < unfinished; ++n)
                log(1, "Half.cpp", 4) << "no line end " << n << ";";
            log(3, "Half.cpp", 5) << "next" << std::endl;
        });
        // The thread's end sends out what still waits, so the error sink is complete only after
        // the join.
        thread.join();
        EXPECT_EQ(information.text(), "[Half] next\n") << unfinished;
        // Each once, whole, and nothing else.
        const std::string text = errors.text();
        // Each line is looked for on its own, and the sum of the sizes then rules out repeats,
        // added line ends and other text. The ';' closes the number, so "end 1;" is not found
        // inside "end 11;".
        std::size_t expectedSize = 0;
        for (int n = 0; n < unfinished; ++n) {
            const std::string line = "[Half:4:error] no line end " + std::to_string(n) + ";";
            EXPECT_NE(text.find(line), std::string::npos) << line;
            expectedSize += line.size();
        }
        EXPECT_EQ(text.size(), expectedSize) << text;
    }
}

// A value made while its line is being built may log a line of its own (a
// held folder's path says that it found its folder moved). Each line reaches
// its own sinks whole: the inner one when it ends, the line around it after.
TEST(Logger, ALineLoggedWhileAnotherIsBeingBuiltLeavesItWhole)
{
    // This sink takes both levels and so shows the order between errors and warnings, which the
    // two separate sinks cannot.
    RecordingSink all, errors, warnings;
    AttachedSink a(all, { 1, 2 });
    AttachedSink b(errors, { 1 });
    AttachedSink c(warnings, { 2 });
    QuietConsole quiet;
    // Logs one line per depth, the innermost first. For depth 3 the call waits for depth 2, which
    // waits for depth 1, so "User folder moved" ends first and two "moved to /new/place" lines
    // follow. It is a std::function because the lambda calls itself through the captured variable.
    const std::function<std::string(int)> pathThatLogs = [&](int depth) -> std::string {
        if (depth > 1)
            log(1, "Home.cpp", 208) << "moved to " << pathThatLogs(depth - 1) << std::endl;
        else
            log(1, "Home.cpp", 208) << "User folder moved" << std::endl;
        return "/new/place";
    };
    // 200 characters do not fit the 128-byte area, so part of the outer line has left it before
    // the inner line is logged.
    const std::string long_(200, 'k');
    struct Case {
        const char* what;
        std::function<void()> logLine;
        std::vector<std::string> errorLines;
        std::string warningLine;
        // False where a flush sends the start of the outer line ahead of the inner one. The sink
        // for both levels then holds the two interleaved, so only the separate sinks are compared.
        bool wholeInEverySink = true;
    };
    // The left side of << is evaluated before the right since C++17, so in each case the outer
    // line has already been started when pathThatLogs logs its own.
    const Case cases[] = {
        { "a value that logs",
            [&] { log(2, "Settings.cpp", 323) << "Kept " << pathThatLogs(1) << " as it was" << std::endl; },
            { "[Home:208:error] User folder moved" }, "[Settings:323:warning] Kept /new/place as it was" },
        { "past the line buffer when the value logs",
            [&] { log(2, "Settings.cpp", 323) << long_ << pathThatLogs(1) << std::endl; },
            { "[Home:208:error] User folder moved" }, "[Settings:323:warning] " + long_ + "/new/place" },
        { "a value that logs a line whose own value logs",
            [&] { log(2, "Settings.cpp", 323) << "Kept " << pathThatLogs(3) << std::endl; },
            { "[Home:208:error] User folder moved", "[Home:208:error] moved to /new/place",
                "[Home:208:error] moved to /new/place" },
            "[Settings:323:warning] Kept /new/place" },
        { "a line built over several statements",
            [&] {
                std::ostream& out = log(2, "Settings.cpp", 323);
                out << "Kept ";
                const std::string path = pathThatLogs(1);
                out << path;
                out << std::endl;
            },
            { "[Home:208:error] User folder moved" }, "[Settings:323:warning] Kept /new/place" },
        { "a value that ends in a line end before one that logs",
            [&] { log(2, "Settings.cpp", 323) << "Kept\n" << pathThatLogs(1) << std::endl; },
            { "[Home:208:error] User folder moved" }, "[Settings:323:warning] Kept\\n/new/place" },
        // Its first part went out with the flush; the rest keeps its level.
        { "a line its caller flushed before a value that logs",
            [&] {
                std::ostream& out = log(2, "Settings.cpp", 323);
                out << "Kept " << std::flush;
                out << pathThatLogs(1) << std::endl;
            },
            { "[Home:208:error] User folder moved" }, "[Settings:323:warning] Kept /new/place", false },
        { "a line without a prefix",
            [&] { log(2, nullptr, 0) << pathThatLogs(1) << std::endl; }, { "[Home:208:error] User folder moved" },
            "/new/place" },
    };
    for (const Case& test : cases) {
        const std::string allBefore = all.text(), errorsBefore = errors.text(), warningsBefore = warnings.text();
        test.logLine();
        std::string expectedErrors, expectedAll;
        for (const std::string& line : test.errorLines)
            expectedErrors += line + "\n";
        EXPECT_EQ(errors.text().substr(errorsBefore.size()), expectedErrors) << test.what;
        EXPECT_EQ(warnings.text().substr(warningsBefore.size()), test.warningLine + "\n") << test.what;
        // The inner lines end first and so must stand whole before the outer line.
        if (test.wholeInEverySink) {
            EXPECT_EQ(all.text().substr(allBefore.size()), expectedErrors + test.warningLine + "\n") << test.what;
        }
    }
}

TEST(Logger, LevelHoldsAtMostFourSinks)
{
    RecordingSink sinks[5];
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(logBuffer().addSink(&sinks[i], 5));
    // The rejected fifth sink must leave no trace: the count stays at 4, and hasSink, which
    // searches without a level, does not find it.
    EXPECT_FALSE(logBuffer().addSink(&sinks[4], 5));
    EXPECT_EQ(logBuffer().sinkCount(5), 4u);
    EXPECT_FALSE(logBuffer().hasSink(&sinks[4]));
    // The sinks are locals and the logger outlives them, so they must all come out. The loop
    // includes sinks[4], which was not registered; removing it must change nothing.
    for (auto& sink : sinks)
        logBuffer().removeSink(&sink, 5);
    EXPECT_EQ(logBuffer().sinkCount(5), 0u);
}

TEST(Logger, RemovingASinkDropsEveryOccurrenceAndKeepsTheOthersInOrder)
{
    // Each sink appends its own name, so the shared text shows the write order.
    struct NamedSink : std::streambuf {
        // In out(out) the outer name is the member and the inner one the parameter; the same goes
        // for name.
        NamedSink(std::string& out, char name)
            : out(out)
            , name(name)
        {
        }
        // Ignores the text and adds one letter per write, so the expected "BC" also means that the
        // short line and its line end reach each sink in a single call. Returning count tells the
        // caller that all characters were taken.
        std::streamsize xsputn(const char*, std::streamsize count) override
        {
            out += name;
            return count;
        }
        std::string& out;
        char name;
    };
    std::string order;
    NamedSink a(order, 'A'), b(order, 'B'), c(order, 'C');
    // A sink may stand at a level twice and then takes two of the four places. One removeSink call
    // must clear both, which leaves b and c.
    for (NamedSink* sink : { &a, &b, &a, &c })
        ASSERT_TRUE(logBuffer().addSink(sink, 0));
    logBuffer().removeSink(&a, 0);
    EXPECT_EQ(logBuffer().sinkCount(0), 2u);
    log(0, nullptr, 0) << "x" << std::endl;
    EXPECT_EQ(order, "BC");
    EXPECT_FALSE(logBuffer().hasSink(&a));
    logBuffer().removeSink(&b, 0);
    logBuffer().removeSink(&c, 0);
}

TEST(Logger, ConsoleSinksFollowVerbosityThree)
{
    // Makes sure the logger exists before its sinks are counted.
    getLogger();
    EXPECT_EQ(quern::debug::getVerbosity(), 3);
    const quern::u32 before = logBuffer().sinkCount(3);
    // Setting the verbosity again must not register the console sinks a second time, or each line
    // would be printed twice.
    quern::debug::setVerbosity();
    EXPECT_EQ(logBuffer().sinkCount(3), before);
    EXPECT_TRUE(logBuffer().hasSink(std::cout.rdbuf()));
    EXPECT_TRUE(logBuffer().hasSink(std::cerr.rdbuf()));

    ::testing::internal::CaptureStdout();
    // The capture redirects the file descriptor, so the registered buffer is still that of
    // std::cout and its output can be read back. At verbosity 3 the level 4 line must not appear.
    log(3, "Console.cpp", 1) << "shown" << std::endl;
    log(4, "Console.cpp", 2) << "detail only" << std::endl;
    const std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown, "[Console] shown\n"); // not a terminal: no colour escapes either

    ::testing::internal::CaptureStderr();
    log(2, "Console.cpp", 3) << "careful" << std::endl;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Console:3:warning] careful\n");
}

TEST(Logger, ConcurrentLinesArriveWholeWithTheirOwnPrefixAndLevel)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    RecordingSink all, informationOnly;
    AttachedSink a(all, { 1, 2, 3 });
    AttachedSink b(informationOnly, { 3 });
    QuietConsole quiet;

    static const char* const kFiles[kThreads]
        = { "w0.cpp", "w1.cpp", "w2.cpp", "w3.cpp", "w4.cpp", "w5.cpp", "w6.cpp", "w7.cpp" };
    // Threads 0, 3 and 6 log errors, 1, 4 and 7 warnings, 2 and 5 information. The sink for level
    // 3 alone must therefore get 2 x 300 = 600 lines.
    auto levelOf = [](int thread) { return thread % 3 + 1; };
    // Builds the line without help from the logger, so the two can be compared. Thread 1 with n =
    // 3 gives "[w1:101:warning] t=1 n=3 bbb".
    auto expectedLine = [&](int thread, int n) {
        const int level = levelOf(thread);
        std::string prefix = "[w" + std::to_string(thread);
        if (level == 1)
            prefix += ":" + std::to_string(100 + thread) + ":error";
        else if (level == 2)
            prefix += ":" + std::to_string(100 + thread) + ":warning";
        prefix += "] ";
        // Lengths from a few bytes to well past the line buffer.
        return prefix + "t=" + std::to_string(thread) + " n=" + std::to_string(n) + " "
            + std::string(static_cast<std::size_t>(n % 260), static_cast<char>('a' + thread));
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLines; ++n)
                log(levelOf(t), kFiles[t], 100 + t)
                    << "t=" << t << " n=" << n << " " << std::string(static_cast<std::size_t>(n % 260), 'a' + t)
                    << std::endl;
        });
    for (auto& thread : threads)
        thread.join();

    // Counts whole lines. If two threads' lines were mixed, an expected line would be missing and
    // an unknown one would appear. A count of 1 for each line and 8 x 300 = 2400 different lines
    // in all rule out both, as well as repeats.
    std::map<std::string, int> seen;
    std::istringstream lines(all.text());
    for (std::string line; std::getline(lines, line);)
        ++seen[line];
    int informationLines = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int n = 0; n < kLines; ++n) {
            EXPECT_EQ(seen[expectedLine(t, n)], 1) << "thread " << t << " line " << n;
            informationLines += levelOf(t) == 3 ? 1 : 0;
        }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));

    std::istringstream information(informationOnly.text());
    int count = 0;
    // rfind with position 0 can match only at the start, so this checks that no line begins in the
    // middle of another.
    for (std::string line; std::getline(information, line); ++count)
        EXPECT_EQ(line.rfind("[w", 0), 0u) << line;
    EXPECT_EQ(count, informationLines);
}

TEST(Logger, InMemoryLogTakesLevelsOneToFourAndDetachesWhenDestroyed)
{
    // Kept to ask about the sink once its stream is gone. The pointer dangles by then and serves
    // only as an address to search for.
    std::streambuf* memorySink = nullptr;
    {
        std::ostringstream memory;
        memorySink = memory.rdbuf();
        Logger::attachStream(memory);
        Logger::attachStream(memory); // a second attach adds nothing
        EXPECT_TRUE(logBuffer().hasSink(memorySink));
        EXPECT_EQ(logBuffer().sinkCount(4), 1u);
        EXPECT_EQ(Logger::memoryLog(), &memory);
        QuietConsole quiet;
        log(4, "Mem.cpp", 1) << "four" << std::endl;
        log(5, "Mem.cpp", 1) << "five" << std::endl;
        log(1, "Mem.cpp", 2) << "one" << std::endl;
        EXPECT_EQ(memory.str(), "[Mem] four\n[Mem:2:error] one\n");
    }
    // Nothing called detachStream here, so the end of the stream's life must itself have taken the
    // sink out of the levels. Otherwise the log call below would write into a destroyed buffer.
    EXPECT_FALSE(logBuffer().hasSink(memorySink));
    EXPECT_EQ(Logger::memoryLog(), nullptr);
    QuietConsole quiet;
    log(3, "Mem.cpp", 3) << "after the in-memory log is gone" << std::endl;
}

TEST(Logger, SaveLogFileWritesTheInMemoryLogSynchronouslyAndReplacesTheOldFile)
{
    const auto directory = makeTemporaryDirectory();
    const auto target = directory / "harmonizelog.txt";
    std::ofstream(target) << "old run\n";

    std::ostringstream memory;
    Logger::attachStream(memory);
    {
        QuietConsole quiet;
        log(1, "Save.cpp", 7) << "first" << std::endl;
        log(3, "Save.cpp", 8) << "second" << std::endl;
    }
    ASSERT_TRUE(quern::debug::saveLogFile(directory.c_str()));
    // The file is read right after the call, so the text must be written in full by the time
    // saveLogFile returns.
    EXPECT_EQ(readFile(target), "[Save:7:error] first\n[Save] second\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 1); // no temporary left

    // Two ways to fail: the directory does not exist, and later no in-memory log is attached. The
    // file saved before must survive both.
    EXPECT_FALSE(quern::debug::saveLogFile((directory / "missing").c_str()));
    Logger::detachStream();
    EXPECT_FALSE(quern::debug::saveLogFile(directory.c_str()));
    EXPECT_EQ(readFile(target), "[Save:7:error] first\n[Save] second\n");
    std::filesystem::remove_all(directory);
}

// Something other than a file at the log's name, or at its temporary name, is
// left as it is, never written through nor blocked on; a line says why the
// log was not written.
TEST(Logger, SaveLogFileLeavesWhatIsNoFileAtItsNamesAndSaysSo)
{
    const auto directory = makeTemporaryDirectory();
    const auto outside = makeTemporaryDirectory();
    // Hides the log() function for the rest of this test.
    const auto log = directory / "harmonizelog.txt";
    const std::string temporary = log.string() + ".tmp";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string named;
        const char* cause;
    };
    // Opening a FIFO for writing blocks while nobody reads it, and writing through the link would
    // change outside.txt. A hang or a changed file would therefore give away a save that did not
    // look at what it opens.
    const Case cases[] = {
        { "FIFO at the log's name", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, log.string(),
            "not a regular file" },
        { "link to a file outside at the temporary name",
            [&] { std::filesystem::create_symlink(outside / "outside.txt", temporary); }, temporary,
            "temporary name is taken" },
        { "FIFO at the temporary name", [&] { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }, temporary,
            "temporary name is taken" },
    };
    std::ostringstream memory;
    Logger::attachStream(memory);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Written afresh for each case, so that one case's damage cannot show up in the next.
        std::ofstream(outside / "outside.txt") << "outside";
        test.make();
        RecordingSink sink;
        {
            AttachedSink attached(sink, { 1 });
            QuietConsole quiet;
            EXPECT_FALSE(quern::debug::saveLogFile(directory.c_str()));
        }
        EXPECT_NE(sink.text().find("Log file '" + log.string() + "' not written: "), std::string::npos)
            << sink.text();
        EXPECT_NE(sink.text().find(test.named), std::string::npos) << sink.text();
        EXPECT_NE(sink.text().find(test.cause), std::string::npos) << sink.text();
        EXPECT_EQ(readFile(outside / "outside.txt"), "outside");
        // remove deletes a link itself and not its target, and a name that does not exist is no
        // error, so the same two calls clean up after each case.
        std::filesystem::remove(log);
        std::filesystem::remove(temporary);
    }
    Logger::detachStream();
    std::filesystem::remove_all(directory);
    std::filesystem::remove_all(outside);
}

TEST(Logger, StartupBannerLogsOneLinePerFact)
{
    RecordingSink sink;
    AttachedSink attached(sink, { 3 });
    QuietConsole quiet;
    quern::platform::OSInfo os;
    os.version = "Linux 6.1.0";
    os.architecture = "x64";
    // 1536 << 20 is 1536 MB in bytes, which the banner prints as "1536MB".
    os.availablePhysicalMemory = 1536ull << 20;
    os.totalPhysicalMemory = 4096ull << 20;
    quern::debug::logStartupBanner("Test CPU @ 3.00GHz", os);
    // A zero here means the figure is unknown, so the second banner has to leave its memory line
    // out.
    os.availablePhysicalMemory = 0;
    quern::debug::logStartupBanner("Second", os);

    std::vector<std::string> lines;
    std::istringstream text(sink.text());
    // Cuts the "[...] " prefix off, so that the facts are compared without the name of the file
    // that logs them.
    for (std::string line; std::getline(text, line);)
        lines.push_back(line.substr(line.find("] ") + 2));
    // Six lines from the first banner and five from the second, which starts at index 6.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0].rfind("Log timestamp: ", 0), 0u);
    EXPECT_GT(lines[0].size(), std::string("Log timestamp: ").size());
    EXPECT_EQ(lines[1].rfind("Compiler: ", 0), 0u);
    EXPECT_EQ(lines[2], "Build configuration: retail static x64");
    EXPECT_EQ(lines[3], "OS: Linux 6.1.0 x64");
    EXPECT_EQ(lines[4], "Memory: 1536MB free, 4096MB total");
    EXPECT_EQ(lines[5], "CPU: Test CPU @ 3.00GHz");
    EXPECT_EQ(lines[9], "OS: Linux 6.1.0 x64");
    EXPECT_EQ(lines[10], "CPU: Second"); // no memory line without both figures
}

TEST(DebuggerLogSink, SendsWholeTextToStandardErrorOnFlush)
{
    const std::string longText(600, 'q');
    ::testing::internal::CaptureStderr();
    std::ostream debugger(&quern::debug::DebuggerLogSink::instance());
    debugger << "hello " << 42 << std::flush;
    debugger << longText << std::endl;
    // The flush adds nothing to the text, so both parts stand directly after each other, and the
    // one line end comes from std::endl.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "hello 42" + longText + "\n");
}

// A plain function without parameters, as std::atexit requires. QUERN_LOG supplies this file's
// name and line, which gives the prefix the test below looks for.
void logAfterExit() { QUERN_LOG(1) << "after exit" << std::endl; }

TEST(LoggerDeathTest, LoggingAfterExitTimeDestructionIsMarkedDefunct)
{
    // Exit handlers and destructors of static objects run in reverse order of registration. The
    // handler must therefore be registered before the block first uses the logger: what is
    // registered later runs sooner. GoogleTest runs suites whose names end in DeathTest ahead of
    // the others, so the ordinary tests have not used the logger yet. The pattern accepts any line
    // number, so the code above may move.
    EXPECT_EXIT(
        {
            std::atexit(&logAfterExit); // runs after the logger's own exit-time destruction
            QUERN_LOG(3) << "alive" << std::endl;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "<logger defunct> \\[LoggerTest:[0-9]+:error\\] after exit");
}

TEST(LoggerDeathTest, DestroyedLoggerSendsLinesToStandardError)
{
    // getLogger() comes first so that there is a logger to destroy. The line is logged only if the
    // logger then reports itself defunct and the pointer is null; otherwise the expected text is
    // missing and the test fails. Even an information line goes to standard error now, with its
    // control bytes still escaped. Four backslashes in the pattern stand for one in the output.
    EXPECT_EXIT(
        {
            quern::debug::getLogger();
            quern::debug::destroyLogger();
            if (quern::debug::isLoggerDefunct() && !quern::debug::getLogger())
                QUERN_LOG(3) << "late line\x1b[2J\xC2\x9B" << std::endl;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "<logger defunct> \\[LoggerTest\\] late line\\\\x1b\\[2J\\\\xc2\\\\x9b\n");
}

} // namespace

namespace {

using quern::debug::HeldLogLines;

// Work moved to another thread keeps the log's order: its lines, held, go
// first; the lines the waiting thread logged meanwhile, held too, follow;
// what either logs after the release goes straight through, after them.
TEST(Logger, HeldLinesReachTheSinksInTheOrderTheyAreReleased)
{
    RecordingSink errors, information;
    AttachedSink a(errors, { 1 });
    AttachedSink b(information, { 3 });
    QuietConsole quiet;
    // Declared after the attached sinks and so destroyed before they are removed: lines still held
    // at that point can reach them.
    HeldLogLines moved;
    HeldLogLines waiting;
    waiting.hold();
    std::thread worker([&] {
        // hold() acts on the thread that calls it, so this call has to stand inside the worker.
        moved.hold();
        log(3, nullptr, 0) << "moved 1" << std::endl;
        log(1, nullptr, 0) << "moved error" << std::endl;
        log(3, nullptr, 0) << "moved 2" << std::endl;
        // Ends the holding but writes nothing: the three lines wait for release(), while the next
        // one goes straight to its sink and so comes before them.
        moved.stopHolding();
        log(3, nullptr, 0) << "moved, not held" << std::endl;
    });
    log(3, nullptr, 0) << "waiting 1" << std::endl;
    log(1, nullptr, 0) << "waiting error" << std::endl;
    worker.join();
    EXPECT_EQ(information.text(), "moved, not held\n");
    EXPECT_EQ(errors.text(), "");
    // Called on the waiting thread although the worker logged these lines. The join above makes
    // sure that the worker has finished with the holder. The order of the two releases decides the
    // order in the log.
    moved.release();
    waiting.release();
    log(3, nullptr, 0) << "waiting after" << std::endl;
    waiting.stopHolding();
    log(3, nullptr, 0) << "last" << std::endl;
    EXPECT_EQ(information.text(), "moved, not held\nmoved 1\nmoved 2\nwaiting 1\nwaiting after\nlast\n");
    // Held lines keep their level: the two errors reach the error sink alone, in the order of the
    // releases.
    EXPECT_EQ(errors.text(), "moved error\nwaiting error\n");
}

// A holder that goes away without a release loses nothing.
TEST(Logger, HeldLinesAreWrittenWhenTheirHolderGoesAway)
{
    RecordingSink information;
    AttachedSink a(information, { 3 });
    QuietConsole quiet;
    {
        // The end of this block destroys the holder, which must write its line and end the
        // holding. Otherwise "after" would come first or be held as well.
        HeldLogLines held;
        held.hold();
        log(3, nullptr, 0) << "held" << std::endl;
        EXPECT_EQ(information.text(), "");
    }
    log(3, nullptr, 0) << "after" << std::endl;
    EXPECT_EQ(information.text(), "held\nafter\n");
}

} // namespace
