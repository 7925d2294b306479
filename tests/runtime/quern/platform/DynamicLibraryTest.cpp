/*
 * Runs loading, symbol lookup and unloading of shared libraries against the system's real loader.
 * The first tests check the handle, code and message that a load gives for a system library, a
 * missing one and a file that is no library. The last test does its loading, keeping and unloading
 * in child processes, so the test process itself never has its libraries kept.
 */
#include "quern/platform/DynamicLibrary.h"

#include "TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>

namespace {

using namespace quern::platform;

TEST(DynamicLibrary, LoadsASystemLibraryAndFindsItsSymbols)
{
    const LibraryResult result = loadDynamicLibrary("libm.so.6");
    ASSERT_NE(result.handle, nullptr) << result.message;
    EXPECT_EQ(result.code, kLibraryLoaded);
    EXPECT_STREQ(result.message, "");
    auto* cosine = reinterpret_cast<double (*)(double)>(getLibrarySymbol(result.handle, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(getLibrarySymbol(result.handle, "no_such_function_here"), nullptr);
    unloadDynamicLibrary(result.handle);
}

TEST(DynamicLibrary, MissingLibraryIsNotFoundWithTheSystemText)
{
    // The bare name is looked for along the loader's search path, the one with slashes is opened
    // as given; both must end in the same code.
    for (const char* name : { "libquern-missing.so.1", "/no/such/dir/libx.so" }) {
        const LibraryResult result = loadDynamicLibrary(name);
        EXPECT_EQ(result.handle, nullptr);
        EXPECT_EQ(result.code, kLibraryNotFound) << name;
        EXPECT_THAT(result.message, ::testing::HasSubstr("No such file or directory"));
    }
}

TEST(DynamicLibrary, FileThatIsNoLibraryIsAnOtherFailure)
{
    quern::testing::TemporaryDirectory temporary;
    const std::string path = temporary / "libfake.so";
    std::ofstream(path) << "not an executable image";
    const LibraryResult result = loadDynamicLibrary(path.c_str());
    EXPECT_EQ(result.handle, nullptr);
    EXPECT_EQ(result.code, kLibraryFailed);
    EXPECT_STRNE(result.message, "");
    EXPECT_EQ(loadLibraryQuietly(path.c_str()), nullptr);
}

TEST(DynamicLibrary, SystemErrorTextHasNoTrailingLineBreak)
{
    EXPECT_EQ(getSystemErrorText(ENOENT), "No such file or directory");
    const std::string unknown = getSystemErrorText(99999);
    EXPECT_FALSE(unknown.empty());
    EXPECT_NE(unknown.back(), '\n');
}

// Loads a library nothing else in the process has, keeps the loaded libraries
// or not, closes the handle, and exits 0 when the library is still mapped.
void closeALibraryAfterKeeping(const std::string& path, bool keep)
{
    const LibraryHandle library = loadLibraryQuietly(path.c_str());
    // 2 is neither of the codes the test expects, so a failed load cannot pass for either outcome.
    if (!library)
        std::_Exit(2);
    if (keep)
        keepLoadedLibrariesUntilExit();
    unloadDynamicLibrary(library);
    // With RTLD_NOLOAD dlopen loads nothing and gives a handle only for a library that is still
    // mapped.
    std::_Exit(::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD) != nullptr ? 0 : 1);
}

TEST(DynamicLibraryDeathTest, ALibraryLoadedWhenTheLibrariesAreKeptStaysAfterItIsUnloaded)
{
    quern::testing::TemporaryDirectory temporary;
    const std::string path = temporary / "libkept.so";
    // The copy is a file of its own, so no earlier load of the module can hold it in memory.
    std::filesystem::copy_file(QUERN_TEST_LOADABLE_MODULE, path);
    EXPECT_EXIT(closeALibraryAfterKeeping(path, false), ::testing::ExitedWithCode(1), "") << "unloaded without the call";
    EXPECT_EXIT(closeALibraryAfterKeeping(path, true), ::testing::ExitedWithCode(0), "");
}

} // namespace
