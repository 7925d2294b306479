#pragma once
// The demo content as the build step makes it: the content tool's library
// run over content/ with its texts, into a folder of the test's own (CTest
// runs tests side by side).

#include "ContentBuilder.h"

#include "quern/Types.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/assets/BlobDepot.h"
#include "quern/io/FileSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/strings/Hashes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace harmonize::testing {

inline quern::u64 assetId(const char* name) { return quern::strings::murmurHash64A(name, std::strlen(name), 0); }

// Builds into <test binary dir>/content/<folder> and returns that folder.
inline std::string buildDemoContent(const std::string& folder, const char* depotKind)
{
    const std::filesystem::path out = std::filesystem::path(QUERN_TEST_BINARY_DIR) / "content" / folder;
    std::filesystem::remove_all(out);
    quern::assetbuild::BuildOptions options;
    options.manifestPath = std::string(QUERN_CONTENT_DIR) + "/assets.txt";
    options.sourceDirectory = QUERN_CONTENT_DIR;
    options.outDirectory = out.string();
    options.depotKind = depotKind;
    options.localisedTextPath = std::string(QUERN_CONTENT_DIR) + "/strings.txt";
    std::string error;
    EXPECT_TRUE(quern::assetbuild::buildContent(options, error)) << error;
    return out.string();
}

// The demo content built into a folder of its own and opened as the game
// opens it: its asset database and its blob depot. The folder goes with it.
struct OpenedDemoContent {
    explicit OpenedDemoContent(const std::string& folderName)
        : folder(buildDemoContent(folderName, "blob"))
    {
        quern::FileSource file;
        file.open((folder + "/assets.db").c_str());
        quern::serialize::BinaryPODToken token;
        EXPECT_TRUE(quern::assets::readAssetDatabase(file, token, database));
        depot.openIndex(folder.c_str());
    }
    ~OpenedDemoContent() { std::filesystem::remove_all(folder); }

    std::string folder;
    quern::assets::AssetDatabase database;
    quern::assets::BlobDepot depot;
};

// A suite over one build of the demo content, shared by its tests and named
// after the suite (`Suite::kFolder`), so suites running side by side never share
// a folder.
template <class Suite> class DemoContentSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_content = new OpenedDemoContent(std::string(Suite::kFolder) + "-" + std::to_string(getpid()));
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
