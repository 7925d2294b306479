#pragma once
// What a player does to a folder a running game holds: moves it elsewhere,
// moves it and makes another at its path, or removes it with its files.

#include <filesystem>
#include <string>
#include <vector>

namespace quern::testing {

enum class FolderChange { Moved, MovedAndMadeAnew, Removed };

// Changes `folder` so; a moved one goes to `moved`.
inline void changeFolder(FolderChange change, const std::filesystem::path& folder, const std::filesystem::path& moved)
{
    if (change == FolderChange::Removed) {
        std::filesystem::remove_all(folder);
        return;
    }
    std::filesystem::rename(folder, moved);
    if (change == FolderChange::MovedAndMadeAnew)
        std::filesystem::create_directory(folder);
}

// The files in `folder` whose names end with `extension` (".dmp").
inline std::vector<std::filesystem::path> filesEndingWith(const std::filesystem::path& folder, const std::string& extension)
{
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    return files;
}

} // namespace quern::testing
