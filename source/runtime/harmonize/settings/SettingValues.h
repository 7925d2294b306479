#pragma once
// One key's value as the settings' own files handle it: taken from a text (a
// line of the settings file or a command-line option), checked against its
// use, compared, copied and written back as text. Callers outside
// harmonize/settings go through Settings.h.

#include "harmonize/SettingsTable.h"

#include <ostream>
#include <string>

namespace harmonize::Settings::detail {

template <class T> T& field(void* record, const SettingKey& key)
{
    return *reinterpret_cast<T*>(static_cast<unsigned char*>(record) + key.offset);
}

template <class T> const T& field(const void* record, const SettingKey& key)
{
    return *reinterpret_cast<const T*>(static_cast<const unsigned char*>(record) + key.offset);
}

// Where a value came from, so a message about it says where to look.
struct Origin {
    const char* file = nullptr; // the settings file's path
    u32 line = 0;
    const char* option = nullptr; // the option as given on the command line
};

// Problems with the file are always told (the file is read once the logger
// exists); values applied directly only once the process entry says so.
bool tells(const Origin& origin);
// A warning's stream, started with where the value came from.
std::ostream& warn(const Origin& origin);
// What the player gave is quoted by its start when long: a damaged file's
// 900,000-character value would otherwise fill the log and the console.
std::string shown(const char* text);
// The settings file's path comes from the user folder, which the environment
// or the command line may name.
std::string shownPath(const std::string& path);

// The section's key of that name, in any case; null when there is none.
const SettingKey* findKey(const SettingsSection& section, const char* name);
bool sameValue(const void* a, const void* b, const SettingKey& key);
void copyValue(void* to, const void* from, const SettingKey& key);
// The value as the settings file holds it.
void appendValue(std::string& out, const void* record, const SettingKey& key);

// One line of the settings file, applied to the key and remembered as the
// file's value. 0 applied (`refused` says whether its value was refused and
// the key took its default), 1 unknown section or key or no value, 2 not a
// boolean word.
i32 applyFromFile(const char* sectionName, const char* keyName, const char* value, const Origin& origin, bool& refused);

// No key's last value counts as refused any more.
void forgetRefusals();

} // namespace harmonize::Settings::detail
