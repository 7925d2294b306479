/*
 * Starts a program straight from an argument list, waits for it and turns its end into one yes or
 * no; also makes temporary folders that go with their object.
 */
#include "ExternalProgram.h"

#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quern::assetbuild {

bool runProgram(const std::vector<std::string>& arguments, const std::string& errorFile)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    pid_t child = 0;
    // The child opens the file on its own descriptor 2, so this process's standard error is not
    // touched.
    const bool redirected = errorFile.empty()
        || posix_spawn_file_actions_addopen(
               &actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
            == 0;
    const bool spawned = redirected && posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned)
        return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    // A child killed by a signal has no exit status and counts as failed too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ScratchFolder::ScratchFolder(const char* prefix)
{
    // mkdtemp replaces the six X in place, so it needs a writable string.
    std::string folder = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(folder.data()))
        m_path = folder;
}

ScratchFolder::~ScratchFolder()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace quern::assetbuild
