/*
 * Runs INI text through the parser and checks the entries, line numbers and problems it reports,
 * along with its result. The parser calls `record` for each entry and `recordProblem` for each
 * damaged line; both get the same context pointer and append to one Recorder. `parse` is the short
 * path for undamaged text: it expects the result 0 and returns only the entries. The tests with
 * damaged lines or preset results use a Recorder directly, since there the result and the order of
 * events matter.
 */
#include "quern/settings/IniParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using quern::i32;

struct Entry {
    std::string section;
    std::string key;
    // A key without a separator has no value, while "flag=" has an empty one. The section is empty
    // for entries that come before the first header.
    std::optional<std::string> value;
    bool operator==(const Entry&) const = default;
};

struct Problem {
    quern::settings::IniProblem what;
    quern::u32 line;
    std::string text;
    bool operator==(const Problem&) const = default;
};

// GoogleTest finds these operators when it prints a failed comparison; without them it would fall
// back to a dump of raw bytes.
std::ostream& operator<<(std::ostream& out, const Problem& p)
{
    return out << "problem " << static_cast<int>(p.what) << " at line " << p.line << " '" << p.text << "'";
}

std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    return out << '[' << e.section << "] '" << e.key << "' = " << (e.value ? "'" + *e.value + "'" : "null");
}

// `entries` and `lines` grow together, so the same index in both refers to the same entry.
struct Recorder {
    std::vector<Entry> entries;
    std::vector<quern::u32> lines; // of the entries
    std::vector<Problem> problems;
    std::vector<i32> results; // returned in turn, 0 once exhausted
};

i32 record(void* context, const char* section, const char* key, const char* value, quern::u32 line)
{
    auto* recorder = static_cast<Recorder*>(context);
    // Taken before the push, so the first entry gets results[0].
    const size_t index = recorder->entries.size();
    recorder->entries.push_back({ section, key, value ? std::optional<std::string>(value) : std::nullopt });
    recorder->lines.push_back(line);
    return index < recorder->results.size() ? recorder->results[index] : 0;
}

void recordProblem(void* context, quern::settings::IniProblem what, quern::u32 line, const char* text)
{
    static_cast<Recorder*>(context)->problems.push_back({ what, line, text });
}

std::vector<Entry> parse(const std::string& text)
{
    Recorder recorder;
    // A null end means the text runs to its terminating zero byte, so this helper cannot be used
    // for text with a zero byte inside.
    EXPECT_EQ(quern::settings::parseIniText(text.c_str(), nullptr, &record, &recorder), 0);
    return recorder.entries;
}

struct IniCase {
    const char* name;
    const char* text;
    std::vector<Entry> expected;
};

TEST(IniParser, SplitsTextIntoEntries)
{
    // A '#' or ';' begins a comment only at the start of a line or after a blank: "w=3#x" keeps
    // its mark, while "list=a;b ; c" ends at "a;b". Blanks before such a comment are dropped, but
    // those at the end of a line without one stay in the value, as in "ab  ". The blanks after a
    // separator count too, so "k = ;note" is empty while "k=;x" gives ";x".
    const IniCase cases[] = {
        { "section and entry", "[Audio]\nenabled=0\n", { { "Audio", "enabled", "0" } } },
        { "blanks around separator", "key = value\n", { { "", "key", "value" } } },
        { "colon separator", "key:value\n", { { "", "key", "value" } } },
        { "doubled separator", "key==value\n", { { "", "key", "value" } } },
        { "mixed separators after key", "key =: \tvalue\n", { { "", "key", "value" } } },
        { "last line without line end", "a=1\nb=2", { { "", "a", "1" }, { "", "b", "2" } } },
        { "empty value before line end", "flag=\nnext=1\n", { { "", "flag", "" }, { "", "next", "1" } } },
        { "empty value at end of text", "flag=", { { "", "flag", "" } } },
        { "CR LF line ends", "[S]\r\na=1\r\nb=2\r\n", { { "S", "a", "1" }, { "S", "b", "2" } } },
        { "trailing blanks of value kept", "name=ab  \n", { { "", "name", "ab  " } } },
        { "inner blanks of value kept", "title=Tin Lantern\n", { { "", "title", "Tin Lantern" } } },
        { "indented lines", "  [Video]\n\t  width = 640\n", { { "Video", "width", "640" } } },
        { "comment lines", "# c\n; c\n[A]\n  # x=1\nk=v\n", { { "A", "k", "v" } } },
        { "trailing comments", "[A] # note\nk = v  ; note\nw=3\t#x\n", { { "A", "k", "v" }, { "A", "w", "3" } } },
        { "marks inside a value", "w=3#x\nlist=a;b ; c\n", { { "", "w", "3#x" }, { "", "list", "a;b" } } },
        { "comment right after the separator's blanks", "k = ;note\n", { { "", "k", "" } } },
        { "mark right after the separator", "k=;x\n", { { "", "k", ";x" } } },
        { "marks inside a key", "a;b=1\nc#d\n", { { "", "a;b", "1" }, { "", "c#d", std::nullopt } } },
        { "section name not trimmed", "[ Audio ]\nk=v\n", { { " Audio ", "k", "v" } } },
        { "section switches", "a=1\n[X]\nb=2\n[Y]\nc=3\n", { { "", "a", "1" }, { "X", "b", "2" }, { "Y", "c", "3" } } },
        { "key alone on its line", "headless\nworkers=4\n",
            { { "", "headless", std::nullopt }, { "", "workers", "4" } } },
        { "key alone at end of text", "workers=4\nheadless  ",
            { { "", "workers", "4" }, { "", "headless", std::nullopt } } },
        { "key alone before comment", "headless # on\n", { { "", "headless", std::nullopt } } },
        { "empty text", "", {} },
        { "only blanks and comments", " \n\t\n# x\n", {} },
        { "value may hold separators", "path=a:b=c\n", { { "", "path", "a:b=c" } } },
    };
    for (const IniCase& c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << c.name;
}

// Settings are saved one "key=value" line each; every value reads back exactly
// as it was written unless a blank stands before a '#' or ';' in it (that is
// where a comment begins).
TEST(IniParser, SavedValuesReadBackWhole)
{
    const char* const values[] = {
        "a;b",
        "a#b",
        "x;",
        "x#",
        ";",
        "#",
        ";lead",
        "#lead",
        "C:/games;D:/games",
        "[not a section]",
        "k=v",
        "a:b",
        "Tin Lantern",
        "",
        "3.5",
    };
    for (const char* value : values) {
        // The second entry shows that the value ended at its own line and that "[not a section]"
        // did not open a section.
        const std::string saved = std::string("[Game]\nkey=") + value + "\nnext=1\n";
        const std::vector<Entry> expected = { { "Game", "key", value }, { "Game", "next", "1" } };
        EXPECT_EQ(parse(saved), expected) << value;
    }
}

// A damaged line costs only itself: the entries after it are still read,
// each problem is reported with its line, and the result says the text was
// not taken whole. Lines are counted as an editor counts them.
TEST(IniParser, DamagedLinesAreReportedWithTheirLineAndReadingGoesOn)
{
    using quern::settings::IniProblem;
    struct Case {
        const char* name;
        // A std::string rather than a char pointer, because one text holds a zero byte and needs
        // an explicit length.
        std::string text;
        std::vector<Entry> entries;
        std::vector<quern::u32> lines;
        std::vector<Problem> problems;
    };
    const Case cases[] = {
        { "zero byte", std::string("[G]\na=1\nb=\0x\nc=3\n", 16), { { "G", "a", "1" }, { "G", "c", "3" } }, { 2, 4 },
            { { IniProblem::NulByte, 3, "b=" } } },
        { "header without ']'", "a=1\n[Graphics \nb=2\n[Input]\nc=3\n",
            { { "", "a", "1" }, { "Graphics", "b", "2" }, { "Input", "c", "3" } }, { 1, 3, 5 },
            { { IniProblem::UnterminatedSection, 2, "Graphics" } } },
        { "']' only on a later line", "[A\nk=v]\n", { { "A", "k", "v]" } }, { 2 },
            { { IniProblem::UnterminatedSection, 1, "A" } } },
        { "no key", "[A]\n = 5\n:x\nk=v\n", { { "A", "k", "v" } }, { 4 },
            { { IniProblem::NoKey, 2, "5" }, { IniProblem::NoKey, 3, "x" } } },
        { "CR LF, CR and LF line ends", "a=1\r\nb=2\rc=3\n\nd=4",
            { { "", "a", "1" }, { "", "b", "2" }, { "", "c", "3" }, { "", "d", "4" } }, { 1, 2, 3, 5 }, {} },
        { "byte-order mark", "\xEF\xBB\xBF[Audio]\nglobalVolume=50\n", { { "Audio", "globalVolume", "50" } }, { 2 },
            {} },
        { "byte-order mark only at the start", "a=\xEF\xBB\xBF\n", { { "", "a", "\xEF\xBB\xBF" } }, { 1 }, {} },
    };
    for (const Case& c : cases) {
        Recorder recorder;
        // The end is passed explicitly so that the zero byte does not end the text.
        const i32 result = quern::settings::parseIniText(
            c.text.data(), c.text.data() + c.text.size(), &record, &recorder, &recordProblem);
        // `record` answers 0 throughout, as no results are preset, so a non-zero result can come
        // only from a damaged line.
        EXPECT_EQ(result, c.problems.empty() ? 0 : quern::settings::kIniMalformedLine) << c.name;
        EXPECT_EQ(recorder.entries, c.entries) << c.name;
        EXPECT_EQ(recorder.lines, c.lines) << c.name;
        EXPECT_EQ(recorder.problems, c.problems) << c.name;
    }
}

TEST(IniParser, AnEntrysResultStillWinsOverALaterProblem)
{
    Recorder recorder;
    recorder.results = { 2 };
    const char text[] = "a=1\n[Broken\nb=2\n";
    EXPECT_EQ(quern::settings::parseIniText(text, nullptr, &record, &recorder, &recordProblem), 2);
    EXPECT_EQ(recorder.entries.size(), 2u);
    EXPECT_EQ(recorder.problems.size(), 1u);
}

TEST(IniParser, FirstNonZeroResultWinsAndEveryEntryIsApplied)
{
    Recorder recorder;
    // The entries answer 0, 1, 2 and 0 in turn. The result is 1, neither the last non-zero answer
    // nor the largest, and "d=4" is still delivered after both.
    recorder.results = { 0, 1, 2, 0 };
    EXPECT_EQ(quern::settings::parseIniText("a=1\nb=2\nc=3\nd=4\n", nullptr, &record, &recorder), 1);
    EXPECT_EQ(recorder.entries.size(), 4u);
}

TEST(IniParser, ParsesOnlyTheGivenRangeAndLeavesTheInputUntouched)
{
    const std::string text = "a=1\nb=2\nc=3\n";
    // The parser works on a pointer into `text`, so if it marked the ends of keys or values in
    // place, the comparison with this copy would fail.
    const std::string before = text;
    Recorder recorder;
    // The range ends inside the second value: it must not read on into "c=3".
    const char* end = text.c_str() + text.find("2");
    EXPECT_EQ(quern::settings::parseIniText(text.c_str(), end, &record, &recorder), 0);
    const std::vector<Entry> expected = { { "", "a", "1" }, { "", "b", "" } };
    EXPECT_EQ(recorder.entries, expected);
    EXPECT_EQ(text, before);
}

TEST(IniParser, NullTextHasNoEntries)
{
    Recorder recorder;
    // Null text counts as empty, not as an error: the result is 0 and the callback is not called.
    EXPECT_EQ(quern::settings::parseIniText(nullptr, nullptr, &record, &recorder), 0);
    EXPECT_TRUE(recorder.entries.empty());
}

} // namespace
