#pragma once
// A demo level as a game of one level: everything it draws,
// its level list and the world script naming both, built by the content tool
// into a folder of its own. Shared by the App tests and the benchmarks.
//
// The tests do not build these games themselves: the build makes each one
// once per build folder (harmonize_demo_games, tests/support/CMakeLists.txt)
// and every case opens it read-only with openDemoGame.

#include "quern/io/FilePath.h"
#include "support/BuiltContent.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

namespace harmonize::testing {

// Writes the sources of a game of the one demo level `level` (a name under
// levels/) under `root`/source and builds them into `root`/out; false with
// `error` set when the build fails. `levelWords` go into the level's record
// of the list before its name (its sound library and music, say).
inline bool buildDemoLevelContent(quern::testing::BuiltContent& content, const std::filesystem::path& root,
    const std::filesystem::path& contentDirectory, const std::string& level, std::string& error,
    const std::string& levelWords = "")
{
    namespace fs = std::filesystem;
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(contentDirectory, root / "source", fs::copy_options::recursive);
    quern::strings::String scriptPath;
    if (!quern::io::exportScenesListPath("game", scriptPath)) {
        error = "no world script path";
        return false;
    }
    std::ofstream(root / "source" / scriptPath.c_str(), std::ios::binary) << "levels/" << level << "\nlevels/list\n";
    std::string name = level;
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    // The global assets (the HUD font, the counter's icon, the prompt
    // atlases) as the demo's own list names them.
    std::ofstream(root / "source/levels/list")
        << "global 36 fonts/hud.font\nglobal 20 textures/counter.glyphs\nglobal 52 textures/prompts_ps4.atlas\n"
           "global 60 textures/prompts_default.atlas\nglobal 68 textures/prompts_xboxone.atlas\n"
           "world 0 0\nlevel 0 id 1 "
        << levelWords << (levelWords.empty() ? "" : " ") << "name " << name << "\n";
    // Every asset of the demo but the other levels, their list and script.
    std::ifstream demo(contentDirectory / "assets.txt");
    std::ofstream manifest(root / "manifest.txt");
    for (std::string line; std::getline(demo, line);) {
        const bool other = line.rfind("levels/", 0) == 0 && line.rfind("levels/" + level + " ", 0) != 0;
        if (!other && line.find(" worldscript") == std::string::npos)
            manifest << line << "\n";
    }
    manifest << "levels/list levellist\n" << scriptPath.c_str() << " worldscript\n";
    manifest.close();
    return content.build(root / "manifest.txt", root / "source", root / "out", error, "game");
}

// The words a level's record carries for the tests that hear it: its sound
// library and its music, which the other one-level games leave out.
inline constexpr const char* kDemoSoundWords = "sound sounds/demo.sounds music theme";

#ifdef QUERN_DEMO_GAMES_DIR
// The folder the build made the game of `level` in (its record carrying
// `levelWords`), or the whole demo's for an empty `level`; empty when the
// build makes no such game.
inline std::filesystem::path demoGameFolder(const std::string& level, const std::string& levelWords = "")
{
    const std::filesystem::path games(QUERN_DEMO_GAMES_DIR);
    if (level.empty())
        return levelWords.empty() ? games / "game" / "out" : std::filesystem::path();
    if (levelWords.empty())
        return games / level / "out";
    if (levelWords == kDemoSoundWords)
        return games / (level + "-sounds") / "out";
    return {};
}

// Opens the game the build made of the demo level `level` ("moves" for
// levels/moves; empty for the whole demo as one game): its database read,
// its depot opened over the build's folder, which no test writes into.
// False with `error` set when the build made no such game.
inline bool openDemoGame(quern::testing::BuiltContent& content, const std::string& level, std::string& error,
    const std::string& levelWords = "")
{
    const std::filesystem::path folder = demoGameFolder(level, levelWords);
    if (folder.empty() || !std::filesystem::exists(folder / "assets.db")) {
        error = "the build made no demo game of '" + level + "' with '" + levelWords
            + "' (the games are listed in tests/support/CMakeLists.txt)";
        return false;
    }
    return content.read(folder, error);
}
#endif

} // namespace harmonize::testing
