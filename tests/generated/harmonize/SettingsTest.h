#pragma once
// The settings tests' fixture: each case starts and ends with every value at
// its default and nothing remembered, and has a user folder of its own.

#include "harmonize/settings/Settings.h"

#include "quern/io/HomeFileSystem.h"
#include "runtime/quern/platform/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace harmonize {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::resetToDefaults();
        m_files.setDirectory(m_directory.path().c_str());
        m_files.setQuiet(true);
    }
    void TearDown() override { Settings::resetToDefaults(); }

    void writeIni(const std::string& text)
    {
        std::ofstream(m_directory / Settings::kFileName, std::ios::binary) << text;
    }
    std::string readIni() const
    {
        std::ifstream file(m_directory / Settings::kFileName, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    quern::testing::TemporaryDirectory m_directory;
    quern::io::HomeFileSystem m_files;
};

} // namespace harmonize
