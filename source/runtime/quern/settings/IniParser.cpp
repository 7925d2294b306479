#include "quern/settings/IniParser.h"

#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"

#include <cstring>

namespace quern::settings {
namespace {

// Blanks inside a line; line ends never reach a line's text.
bool isBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool isLineBreak(char c) { return c >= 10 && c <= 13; }
bool isCommentMark(char c) { return c == '#' || c == ';'; }

// Inside a line a '#' or ';' starts a comment only after a blank, so values
// such as "a;b" or "C#" survive being written out and read back.
bool startsTrailingComment(const char* p) { return isCommentMark(*p) && isBlank(p[-1]); }

char* trimBlanksBefore(char* begin, char* end)
{
    while (end > begin && isBlank(end[-1]))
        --end;
    return end;
}

struct Entry {
    char* key;
    char* keyEnd;
    char* value; // null when the line has no separator
};

// Reads the entry line starting at `p` (its first non-blank character; the
// line ends at a zero byte), terminating key and value in place. A trailing
// comment never reaches the value (the blanks before its mark are dropped).
Entry readEntry(char* p)
{
    Entry entry { p, p, nullptr };
    char* q = p;
    while (*q != '\0' && *q != '=' && *q != ':' && !startsTrailingComment(q))
        ++q;
    entry.keyEnd = trimBlanksBefore(p, q);
    if (*q != '=' && *q != ':') {
        // A key alone on its line: handed over without a value.
        *entry.keyEnd = '\0';
        return entry;
    }

    char* value = q + 1;
    while (*value == ' ' || *value == '\t' || *value == '=' || *value == ':')
        ++value;
    char* valueEnd = value;
    while (*valueEnd != '\0' && !startsTrailingComment(valueEnd))
        ++valueEnd;
    if (*valueEnd != '\0')
        valueEnd = trimBlanksBefore(value, valueEnd);
    *entry.keyEnd = '\0';
    *valueEnd = '\0';
    entry.value = value;
    return entry;
}

class Scanner {
public:
    Scanner(IniEntryCallback onEntry, IniProblemCallback onProblem, void* context)
        : m_onEntry(onEntry)
        , m_onProblem(onProblem)
        , m_context(context)
    {
    }

    // [p, end) with a zero byte at end.
    i32 scan(char* p, char* const end)
    {
        u32 line = 1;
        while (p < end) {
            char* lineEnd = p;
            while (lineEnd < end && !isLineBreak(*lineEnd))
                ++lineEnd;
            char* next = lineEnd;
            if (next < end)
                next += (*next == '\r' && next + 1 < end && next[1] == '\n') ? 2 : 1;
            const bool hasZero = std::memchr(p, '\0', static_cast<size_t>(lineEnd - p)) != nullptr;
            *lineEnd = '\0';
            if (hasZero)
                problem(IniProblem::NulByte, line, p);
            else
                readLine(p, lineEnd, line);
            p = next;
            ++line;
        }
        return m_result;
    }

private:
    void readLine(char* p, char* lineEnd, u32 line)
    {
        while (isBlank(*p))
            ++p;
        if (*p == '\0' || isCommentMark(*p))
            return;

        if (*p == '[') {
            char* close = std::strchr(p + 1, ']');
            if (close) {
                *close = '\0';
                m_section = p + 1;
                return;
            }
            // Most likely the ']' alone was lost: the name the line gives is
            // the best guess, and the entries below keep their section.
            *trimBlanksBefore(p + 1, lineEnd) = '\0';
            m_section = p + 1;
            problem(IniProblem::UnterminatedSection, line, m_section);
            return;
        }

        const Entry entry = readEntry(p);
        if (entry.keyEnd == entry.key && entry.value) {
            problem(IniProblem::NoKey, line, entry.value);
            return;
        }
        const i32 result = m_onEntry(m_context, m_section, entry.key, entry.value, line);
        if (m_result == 0)
            m_result = result;
    }

    void problem(IniProblem what, u32 line, const char* text)
    {
        if (m_onProblem)
            m_onProblem(m_context, what, line, text);
        if (m_result == 0)
            m_result = kIniMalformedLine;
    }

    IniEntryCallback m_onEntry;
    IniProblemCallback m_onProblem;
    void* m_context;
    const char* m_section = "";
    i32 m_result = 0;
};

} // namespace

i32 parseIniText(
    const char* text, const char* end, IniEntryCallback onEntry, void* context, IniProblemCallback onProblem)
{
    if (!text)
        return 0;
    const u64 length = end ? static_cast<u64>(end - text) : std::strlen(text);

    memory::Allocator* allocator = memory::getDefaultAllocator();
    char* copy = static_cast<char*>(allocator->allocate(length + 1, 4));
    if (!copy)
        QUERN_OUT_OF_MEMORY();
    std::memcpy(copy, text, length);
    copy[length] = '\0';

    // Editors that write a byte-order mark put it before the first section.
    char* start = copy;
    if (length >= 3 && std::memcmp(copy, "\xEF\xBB\xBF", 3) == 0)
        start += 3;
    Scanner scanner(onEntry, onProblem, context);
    const i32 result = scanner.scan(start, copy + length);
    allocator->free(copy);
    return result;
}

} // namespace quern::settings
