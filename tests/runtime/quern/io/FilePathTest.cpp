/*
 * Checks how paths are built, normalized, split and taken from the system, mostly as tables of
 * literal input and expected text. Rows of the operations table go through run(), which builds the
 * base path, applies one operation and hands back a std::string, so that unlike operations share
 * one comparison. The current directory test changes state of the whole process and puts it back
 * in each round.
 */
#include "quern/io/FilePath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

using quern::io::FilePath;
using quern::strings::StringRef;

StringRef ref(const char* text) { return StringRef{text, std::strlen(text)}; }

// Goes through FilePath's own append, which cleans what it takes: a base of "dir\" is already
// "dir" when the tested operation sees it.
FilePath makePath(const char* text)
{
    FilePath path;
    path.append(ref(text));
    return path;
}

// The text exactly as given, as a path read back from elsewhere may hold it.
FilePath rawPath(const char* text)
{
    FilePath path;
    // The qualified name picks the base class's append instead of FilePath's, so the slash ending
    // "a/b/" and the backslashes in "/home/a\b/c\d" stay.
    path.quern::strings::String::append(text);
    return path;
}

enum class Op { Append, Normalize, Parent, FileNamePart };

struct PathCase {
    Op op;
    const char* base;  // the path operated on (Append: the path appended to)
    const char* input; // Append only: the component
    const char* expected;
};

std::string run(const PathCase& c)
{
    switch (c.op) {
    case Op::Append: {
        FilePath path = makePath(c.base);
        // ref() measures the input with strlen, so an Append row must have one; the other rows
        // leave it null.
        path.append(ref(c.input));
        return path.c_str();
    }
    case Op::Normalize: {
        FilePath path = makePath(c.base);
        path.normalize();
        return path.c_str();
    }
    case Op::Parent:
        // Parent gets raw text, or "a/b/" would lose its last slash before the cut is tried. The
        // std::string is made before the temporaries go.
        return rawPath(c.base).parent().c_str();
    case Op::FileNamePart:
        return quern::io::fileNamePart(c.base);
    }
    return {};
}

TEST(FilePath, Operations)
{
    // Append keeps a ".." after a name ("a" and ".." give "a/.."), and normalize resolves it. In
    // "x/../../y" the first ".." cancels x and the second has nothing left to cancel, so "../y"
    // remains; right below a root such a ".." is dropped, so "/../x" gives "/x".
    const PathCase cases[] = {
        {Op::Append, "", "c:\\games\\save", "C:/games/save"},
        {Op::Append, "C:", "a", "C:/a"},
        {Op::Append, "", "//server\\share\\x", "//server/share/x"},
        {Op::Append, ".", "../x", "../x"},
        {Op::Append, "", "/usr/local", "/usr/local"},
        {Op::Append, "/usr", "lib", "/usr/lib"},
        {Op::Append, "/usr/", "lib", "/usr/lib"},
        {Op::Append, "/home/me", "/abs/file", "/home/me/abs/file"},
        {Op::Append, "a", "./b/./c", "a/b/c"},
        {Op::Append, "", ".", "."},
        {Op::Append, "", "./x", "x"},
        {Op::Append, "a", "b//c", "a/b/c"},
        {Op::Append, "a", "..", "a/.."},
        {Op::Append, "a", ".hidden", "a/.hidden"},
        {Op::Append, "", "C:/../../x", "C:/x"},
        {Op::Append, "//host", "share", "//host/share"},
        {Op::Append, "", "dir\\", "dir"},
        {Op::Normalize, "a/b/../c", nullptr, "a/c"},
        {Op::Normalize, "../a", nullptr, "../a"},
        {Op::Normalize, "a/..", nullptr, "."},
        {Op::Normalize, "a/b/../../c", nullptr, "c"},
        {Op::Normalize, "x/../../y", nullptr, "../y"},
        {Op::Normalize, "../../a/..", nullptr, "../.."},
        {Op::Normalize, "a/..b/c", nullptr, "a/..b/c"},
        {Op::Normalize, "/a/../x", nullptr, "/x"},
        {Op::Normalize, "/../x", nullptr, "/x"},
        {Op::Normalize, "/..", nullptr, "/"},
        {Op::Normalize, "C:/a/../..", nullptr, "C:/"},
        {Op::Normalize, "//host/share/../..", nullptr, "//host"},
        {Op::Normalize, "a/b/c", nullptr, "a/b/c"},
        {Op::Parent, "C:/a", nullptr, "C:/"},
        {Op::Parent, "/a", nullptr, "/"},
        {Op::Parent, "a/b/", nullptr, "a/b"},
        {Op::Parent, "a", nullptr, ""},
        {Op::Parent, "/home/me/file.txt", nullptr, "/home/me"},
        {Op::Parent, "//host/share", nullptr, "//host/"},
        {Op::Parent, "/home/a\\b/c\\d", nullptr, "/home/a\\b"},
        {Op::Parent, "/home/c:x/y", nullptr, "/home/c:x"},
        {Op::FileNamePart, "dir/file.txt", nullptr, "file.txt"},
        {Op::FileNamePart, "dir/", nullptr, "/"},
        {Op::FileNamePart, "file.txt", nullptr, "file.txt"},
        {Op::FileNamePart, "C:file.txt", nullptr, "file.txt"},
        {Op::FileNamePart, "", nullptr, ""},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(run(c), c.expected) << "op " << static_cast<int>(c.op) << " on '" << c.base << "'"
                                      << (c.input ? std::string(" with '") + c.input + "'" : std::string());
}

// A folder from outside the game keeps every byte of its names: only '/'
// separates, and only "." levels and empty ones go.
TEST(FilePath, AFolderFromTheSystemIsTakenAsTheSystemTakesIt)
{
    // The same "c:\games\save" that append turns into "C:/games/save" stays as it is here. A ".."
    // stays too, since the level before it may be a link.
    const struct {
        const char* given;
        const char* taken;
    } cases[] = {
        {"/home/a\\b/c", "/home/a\\b/c"},
        {"c:\\games\\save", "c:\\games\\save"},
        {"c:/games", "c:/games"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"/x/./y//z/", "/x/y/z"},
        {"//srv/x", "/srv/x"},
        {"/a/../b", "/a/../b"},
        {"./a", "a"},
        {".", "."},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(FilePath::fromSystem(ref(c.given)).c_str()), c.taken) << c.given;
}

TEST(FilePath, AbsoluteForms)
{
    // A drive with nothing after its colon counts as absolute, while "C:x" does not.
    const struct {
        const char* text;
        bool absolute;
    } cases[] = {{"/x", true}, {"C:/x", true}, {"C:", true}, {"\\x", true},
                 {"x", false}, {"C:x", false}, {"./x", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(FilePath::isAbsolute(ref(c.text)), c.absolute) << c.text;
}

TEST(FilePath, CurrentDirectoryFollowsTheProcess)
{
    const std::filesystem::path before = std::filesystem::current_path();
    // On Linux a backslash is an ordinary character of a name, so the second folder must come back
    // with it unchanged.
    for (const char* name : {"quern-cwd-test", "quern-cwd\\test"}) {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        const FilePath current = FilePath::currentDirectory();
        // Put back before the folder is removed, so that the process is not left in a deleted
        // directory.
        std::filesystem::current_path(before);
        // canonical resolves links in the temporary path, as the system does for the current
        // directory; the folder must still exist for it.
        EXPECT_EQ(std::string(current.c_str()), std::filesystem::canonical(dir).string());
        std::filesystem::remove(dir);
    }
}

TEST(FilePath, ExportScenesListIsRelative)
{
    quern::strings::String out;
    EXPECT_TRUE(quern::io::exportScenesListPath("/project", out));
    EXPECT_STREQ(out.c_str(), ".QuernExport/scenes.txt");
}

} // namespace
