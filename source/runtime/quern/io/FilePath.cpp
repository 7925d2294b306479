/*
 * Builds and rewrites path text in place, on the string that FilePath inherits. append splits its
 * input into root name, root separator and levels, and leaves ".." levels standing except right
 * after a drive root; normalize collapses the rest, so it has to run after append. fromSystem has
 * its own split on '/' alone and changes neither case nor backslashes. fileNamePosition is the
 * backward scan that parent and fileNamePart share, while findUncRootEnd finds the slash that
 * closes a share's host.
 */
#include "quern/io/FilePath.h"

#include "quern/platform/CurrentDirectory.h"

#include <cstring>

namespace quern::io {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char toUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Matches a whole level only: "/..a" is an ordinary name.
bool isDotDotAt(const char* p, u64 length, u64 at)
{
    return at + 3 <= length && p[at] == '/' && p[at + 1] == '.' && p[at + 2] == '.' &&
           (at + 3 == length || p[at + 3] == '/');
}

} // namespace

void FilePath::pushChars(const char* text, u64 count)
{
    if (count != 0)
        strings::String::append(text, text + count);
}

void FilePath::pushChar(char c) { pushChars(&c, 1); }

void FilePath::append(strings::StringRef component)
{
    const char* c = component.data();
    const u64 n = component.length();
    u64 i = 0;

    // Root name: a drive letter or a share's host.
    if (n >= 2) {
        if (c[1] == ':') {
            pushChar(toUpperAscii(c[0]));
            pushChar(':');
            i = 2;
        } else if (isSeparator(c[0]) && c[0] == c[1]) {
            pushChars("//", 2);
            i = 2;
            const u64 hostStart = i;
            while (i < n && !isSeparator(c[i]))
                ++i;
            pushChars(c + hostStart, i - hostStart);
        }
    }

    // Root directory: only where the path is at a root; elsewhere the separator is
    // dropped so the component lands below the path.
    if (i < n && isSeparator(c[i])) {
        ++i;
        const u64 len = length();
        const char* p = c_str();
        // At a root means empty, just after a drive colon, or a share whose host has no closing
        // slash yet. So "//host/x" gets its '/' after the host, while "/b" appended to "a" loses
        // its slash here and becomes "a/b".
        const bool atRoot = len == 0 || p[len - 1] == ':' ||
                            (len > 2 && p[0] == '/' && p[1] == '/' && findUncRootEnd() == -1);
        if (atRoot)
            pushChar('/');
    }

    while (i < n) {
        u64 end = i;
        while (end < n && !isSeparator(c[end]))
            ++end;
        const u64 count = end - i;
        // Steps past the separator now, because the continue statements below skip the rest of the
        // pass.
        i = end < n ? end + 1 : end;
        if (count == 0)
            continue; // doubled separator

        // A lone "." stands for an empty path, so the next level replaces it: "." and then "a"
        // gives "a", not "./a".
        if (length() == 1 && c_str()[0] == '.')
            clearText();
        if (count == 1 && c[end - 1] == '.') {
            if (length() == 0)
                pushChar('.');
            continue;
        }
        if (length() != 0 && c_str()[length() - 1] != '/')
            pushChar('/');
        pushChars(c + end - count, count);
    }

    // ".." directly after a drive root has nothing to climb to.
    while (length() >= 3 && c_str()[1] == ':' && isDotDotAt(c_str(), length(), 2))
        erase(3, 3);
}

i64 FilePath::findUncRootEnd() const
{
    const char* p = c_str();
    // Starts at 2 to pass the leading slashes; "//host/share" gives 6.
    for (u64 i = 2; i < length(); ++i) {
        if (p[i] == '/')
            return static_cast<i64>(i);
    }
    return -1;
}

// Where the root's own '/' stands, or -1 for a relative path.
i64 FilePath::rootSlash() const
{
    const char* p = c_str();
    const u64 len = length();
    if (len >= 3 && p[0] != '/' && p[1] == ':')
        return p[2] == '/' ? 2 : -1;
    if (len > 2 && p[0] == '/' && p[1] == '/')
        return findUncRootEnd();
    return (len != 0 && p[0] == '/') ? 0 : -1;
}

void FilePath::normalize()
{
    if (length() == 0)
        return;
    // No level is taken to begin before start, so a drive's "C:" cannot be erased along with one.
    const u64 start = (length() >= 3 && c_str()[0] != '/' && c_str()[1] == ':') ? 2 : 0;
    const i64 root = rootSlash();

    u64 from = 0;
    for (;;) {
        const char* p = c_str();
        const u64 len = length();
        u64 b = from;
        while (b + 3 <= len && !(p[b] == '/' && p[b + 1] == '.' && p[b + 2] == '.'))
            ++b;
        if (b + 3 > len)
            break;
        u64 e = b + 3;

        // After a leading "." or another kept ".." there is no name to collapse: in "../../a" the
        // match at 2 stays and the search resumes at 5. Names that merely begin with two dots are
        // passed over the same way.
        const bool leadingOrRepeated = (b == 1 && p[0] == '.') || (b == 2 && p[0] == '.' && p[1] == '.') ||
                                       (b > 2 && p[b - 3] == '/' && p[b - 2] == '.' && p[b - 1] == '.');
        if (leadingOrRepeated || (e < len && p[e] != '/')) {
            from = e;
            continue;
        }
        if (e < len)
            ++e; // the separator after ".." goes with it

        if (root >= 0 && b == static_cast<u64>(root)) {
            // A root has no parent: drop the ".." and keep the root.
            erase(b + 1, e - (b + 1));
            from = b;
            continue;
        }
        // In "a/b/../c" the match is at 3 and e has moved to 7. The level "b" starts at 2, so
        // erasing 5 characters leaves "a/c".
        u64 componentStart = start;
        for (u64 k = b; k > start; --k) {
            if (p[k - 1] == '/') {
                componentStart = k;
                break;
            }
        }
        erase(componentStart, e - componentStart);
        // Back to the slash before the removed level, since another ".." may now follow it:
        // "a/b/../../c" has become "a/../c", which must match at 1.
        from = componentStart > 0 ? componentStart - 1 : 0;
    }

    if (length() == 0)
        pushChar('.');
    // The drive is not counted, so "C:/" and "/" keep their slash while "C:/a/" becomes "C:/a".
    const u64 significant = length() - ((length() >= 2 && c_str()[1] == ':') ? 2 : 0);
    if (significant > 1 && c_str()[length() - 1] == '/')
        erase(length() - 1, 1);
}

u64 FilePath::fileNamePosition(u64 end) const
{
    const char* p = c_str();
    if (end > length())
        end = length();
    // A trailing slash is itself the last component: "a/" gives 1, and its parent is "a".
    if (end > 0 && p[end - 1] == '/')
        return end - 1;

    i64 pos = -1;
    for (u64 k = end; k > 0; --k) {
        if (p[k - 1] == '/') {
            pos = static_cast<i64>(k - 1);
            break;
        }
    }
    if (pos < 0) {
        // Without a slash a colon divides the path, but not one in last place: "C:a" gives 2, "C:"
        // gives 0.
        for (u64 k = end >= 1 ? end - 1 : 0; k > 0; --k) {
            if (p[k - 1] == ':') {
                pos = static_cast<i64>(k - 1);
                break;
            }
        }
    }
    // In "//host" the last slash is at 1 and belongs to the share's prefix, so the whole text is
    // one component.
    if (pos < 0 || (pos == 1 && p[0] == '/'))
        return 0;
    return static_cast<u64>(pos) + 1;
}

FilePath FilePath::parent() const
{
    const char* p = c_str();
    u64 n = fileNamePosition(length());
    if (n > 0 && p[n - 1] == '/') {
        // A root keeps its slash, or it would stop being a root: "//host/a" gives "//host/", while
        // "a/b/c" gives "a/b".
        const bool rootSeparator = n == 1 || (n >= 2 && p[n - 2] == ':') ||
                                   (length() > 2 && p[0] == '/' && p[1] == '/' &&
                                    static_cast<i64>(n - 1) == findUncRootEnd());
        if (!rootSeparator)
            --n;
    }
    // As held: appended again, a system path's backslashes would turn into
    // separators.
    FilePath result;
    result.pushChars(p, n);
    return result;
}

FilePath FilePath::fromSystem(strings::StringRef text)
{
    const char* c = text.data();
    const u64 n = text.length();
    FilePath path;
    if (n != 0 && c[0] == '/')
        path.pushChar('/');
    for (u64 i = 0; i < n;) {
        u64 end = i;
        while (end < n && c[end] != '/')
            ++end;
        const u64 count = end - i;
        if (count != 0 && !(count == 1 && c[i] == '.')) {
            if (path.length() != 0 && path.c_str()[path.length() - 1] != '/')
                path.pushChar('/');
            path.pushChars(c + i, count);
        }
        i = end + 1;
    }
    // Only "." levels were given, as in "./"; empty input stays empty.
    if (path.length() == 0 && n != 0)
        path.pushChar('.');
    return path;
}

bool FilePath::isAbsolute(strings::StringRef text)
{
    const char* p = text.data();
    const u64 n = text.length();
    return (n >= 1 && (p[0] == '/' || p[0] == '\\')) ||
           (n >= 3 && p[1] == ':' && (p[2] == '/' || p[2] == '\\')) || (n >= 1 && p[n - 1] == ':');
}

bool FilePath::isAbsolute() const { return isAbsolute(strings::StringRef{c_str(), length()}); }

FilePath FilePath::currentDirectory()
{
    FilePath result;
    char buffer[platform::kMaxCurrentDirectoryBytes];
    if (platform::getCurrentDirectory(buffer, sizeof(buffer)))
        result = fromSystem(strings::StringRef{buffer, std::strlen(buffer)});
    return result;
}

const char* fileNamePart(const char* path)
{
    FilePath copy;
    // The base class append copies the text unchanged. FilePath's own would drop doubled slashes
    // and shift the offset, which must fit the caller's string because the result points into it.
    copy.strings::String::append(path, nullptr);
    return path + copy.fileNamePosition(copy.length());
}

bool exportScenesListPath(const char* base, strings::String& out)
{
    FilePath path;
    // 23 is the literal's length without its terminator and must change with it.
    path.append(strings::StringRef{".QuernExport/scenes.txt", 23});
    path.normalize();
    // Emptied before the tests, since the appends below add to what is there.
    out.assign("");
    if (!path.isAbsolute()) {
        out.strings::String::append(path.c_str(), nullptr);
        return true;
    }
    FilePath basePath;
    basePath.append(strings::StringRef{base, std::strlen(base)});
    basePath.normalize();
    const u64 baseLength = basePath.length();
    if (path.length() > baseLength && std::strncmp(path.c_str(), basePath.c_str(), baseLength) == 0) {
        out.strings::String::append(path.c_str() + baseLength + 1, nullptr);
        return true;
    }
    return false;
}

} // namespace quern::io
