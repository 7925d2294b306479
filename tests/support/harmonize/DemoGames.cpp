// Builds one of the demo games the end-to-end tests play, once per build
// folder, so that no test case runs the content tool over content/ again:
//   harmonize_demo_games --content DIR --root DIR [--level NAME [--words WORDS]]
// With --level, a game of that one demo level (see DemoLevelContent.h), the
// level's record in the list carrying WORDS; without it, the whole demo as a
// file-system depot. The game lands in <root>/out, replacing what was there.

#include "support/BuiltContent.h"
#include "support/harmonize/DemoLevelContent.h"

#include "quern/memory/DefaultAllocator.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    std::string content;
    std::string root;
    std::string level;
    std::string words;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--content") == 0)
            content = argv[i + 1];
        else if (std::strcmp(argv[i], "--root") == 0)
            root = argv[i + 1];
        else if (std::strcmp(argv[i], "--level") == 0)
            level = argv[i + 1];
        else if (std::strcmp(argv[i], "--words") == 0)
            words = argv[i + 1];
        else {
            std::fprintf(stderr, "harmonize_demo_games: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (argc % 2 == 0 || content.empty() || root.empty()) {
        std::fputs("usage: harmonize_demo_games --content DIR --root DIR [--level NAME [--words WORDS]]\n", stderr);
        return 2;
    }
    namespace fs = std::filesystem;
    quern::memory::initDefaultAllocators(quern::memory::AllocatorConfig {});
    // The game is made beside its folder and put in its place whole, so that
    // tests reading the folder while the build remakes it see the old game or
    // the new one, never half of one.
    const fs::path building = root + ".building";
    quern::testing::BuiltContent built;
    std::string error;
    bool ok = false;
    if (level.empty()) {
        fs::remove_all(building);
        ok = built.build(fs::path(content) / "assets.txt", content, building / "out", error, "game");
    } else {
        ok = harmonize::testing::buildDemoLevelContent(built, building, content, level, error, words);
        // The copy of the sources only served the build.
        fs::remove_all(building / "source");
    }
    if (!ok) {
        std::fprintf(stderr, "harmonize_demo_games: %s: %s\n", level.empty() ? "the whole demo" : level.c_str(),
            error.c_str());
        fs::remove_all(building);
        return 1;
    }
    const fs::path old = root + ".old";
    fs::remove_all(old);
    if (fs::exists(root))
        fs::rename(root, old);
    fs::rename(building, root);
    fs::remove_all(old);
    return 0;
}
