#pragma once
// A fresh directory per test, removed with everything in it afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quern::test {

class TempDirectory {
public:
    // A death test's child runs the test body again in a process of its own
    // and dies without running destructors, so its directory would be left
    // behind on every run. It makes a fresh one named after its parent's (same
    // test, same place in it), and the parent removes both.
    TempDirectory()
    {
        const bool child = ::testing::internal::InDeathTestChild();
        m_path = std::filesystem::temp_directory_path() /
                 ("quern-io-" + std::to_string(child ? ::getppid() : ::getpid()) + "-" + nextNameInTest() +
                  (child ? kChildSuffix : ""));
        removeAll(m_path); // one left by an earlier child, or by a process of the same number
        std::filesystem::create_directories(m_path);
    }
    ~TempDirectory()
    {
        removeAll(m_path);
        removeAll(m_path.string() + kChildSuffix);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

    void writeFile(const std::string& name, const std::string& contents) const
    {
        std::ofstream(m_path / name, std::ios::binary) << contents;
    }
    std::string readFile(const std::string& name) const
    {
        std::ifstream in(m_path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static constexpr const char* kChildSuffix = "-child";

    static void removeAll(const std::filesystem::path& path)
    {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path, ignored);
    }

    // The test's name and how many directories it made before this one.
    static std::string nextNameInTest()
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-tests";
        for (char& c : test)
            if (c == '/')
                c = '_';
        static std::string s_lastTest;
        static int s_count = 0;
        if (test != s_lastTest) {
            s_lastTest = test;
            s_count = 0;
        }
        return test + "-" + std::to_string(s_count++);
    }

    std::filesystem::path m_path;
};

} // namespace quern::test
