#pragma once
// The build folder of the running test case, for the content it builds and
// the files it runs on. CTest runs every case as a process of its own and
// several side by side, so no two cases may share a folder that one of them
// empties and rebuilds.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace harmonize::testing {

// <test binary folder>/cases/<Suite.Case>/<name>; parameterised names have
// their slashes turned into underscores.
inline std::filesystem::path caseFolder(const std::string& name)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string id = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-a-case";
    std::replace(id.begin(), id.end(), '/', '_');
    return std::filesystem::path(QUERN_TEST_BINARY_DIR) / "cases" / id / name;
}

} // namespace harmonize::testing
