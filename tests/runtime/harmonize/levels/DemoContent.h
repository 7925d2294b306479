#pragma once
// The demo content as the build made it, read by the levels' tests in place.

#include "quern/Types.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/assets/BlobDepot.h"
#include "quern/io/FileSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/strings/Hashes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace harmonize::testing {

inline quern::u64 assetId(const char* name) { return quern::strings::murmurHash64A(name, std::strlen(name), 0); }

// The demo content as the build made it for the game (<build>/game/bin: the
// content tool run over content/ with its texts, into a blob depot). The
// build remakes it whenever a source changes; no test writes into it.
inline std::string builtDemoContentFolder() { return QUERN_GAME_BIN; }

// The whole demo as a file-system depot, as the build made it for the
// end-to-end tests (harmonize_demo_games).
inline std::string builtDemoFilesFolder() { return std::string(QUERN_DEMO_GAMES_DIR) + "/game/out"; }

// The demo content the build made, opened as the game opens it: its asset
// database and its blob depot.
struct OpenedDemoContent {
    OpenedDemoContent()
        : folder(builtDemoContentFolder())
    {
        quern::FileSource file;
        file.open((folder + "/assets.db").c_str());
        quern::serialize::BinaryPODToken token;
        EXPECT_TRUE(quern::assets::readAssetDatabase(file, token, database)) << folder;
        depot.openIndex(folder.c_str());
    }

    std::string folder;
    quern::assets::AssetDatabase database;
    quern::assets::BlobDepot depot;
};

// A suite over the demo content the build made, opened once per process (CTest
// runs every case as a process of its own, so opening is all a case repeats).
template <class Suite> class DemoContentSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_content = new OpenedDemoContent();
        s_database = &s_content->database;
        s_depot = &s_content->depot;
    }
    static void TearDownTestSuite()
    {
        delete s_content;
        s_content = nullptr;
        s_database = nullptr;
        s_depot = nullptr;
    }

    inline static OpenedDemoContent* s_content = nullptr;
    inline static quern::assets::AssetDatabase* s_database = nullptr;
    inline static quern::assets::BlobDepot* s_depot = nullptr;
};

} // namespace harmonize::testing
