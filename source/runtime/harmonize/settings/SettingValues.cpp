// One key's value from a text: the settings file's lines and the command
// line's options parsed, checked against the key's use (its range, its form,
// the user file it would take) and stored, or refused and said; the copies of
// texts the values point at.

#include "harmonize/settings/SettingValues.h"
#include "harmonize/settings/Settings.h"

#include "harmonize/savegame/Savegame.h"
#include "quern/debug/Log.h"
#include "quern/debug/Logger.h"
#include "quern/debug/ShownText.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/settings/BoolWords.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/String.h"
#include "quern/strings/StringInterner.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

namespace harmonize::Settings {

using namespace detail;

namespace {

quern::strings::StringInterner g_strings;

bool isBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// A number read from the front of a text: blanks and a sign allowed before
// it, the rest of the text ignored. `ok` is false for a text with no number
// and for one too large for the type, which is refused rather than cut.
template <class T> struct Parsed {
    T value = 0;
    bool ok = false;
};

Parsed<i32> parseLeadingInt(const char* text)
{
    while (isBlank(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    Parsed<i32> parsed;
    i64 value = 0;
    const i64 limit = negative ? -static_cast<i64>(INT_MIN) : static_cast<i64>(INT_MAX);
    for (; *text >= '0' && *text <= '9'; ++text) {
        parsed.ok = true;
        value = value * 10 + (*text - '0');
        if (value > limit)
            return {};
    }
    parsed.value = static_cast<i32>(negative ? -value : value);
    return parsed;
}

// The same for a float, read the same whatever the process locale says about
// decimal points. A value too small for a float counts as 0; one too large is
// refused like a text that is no number.
Parsed<f32> parseLeadingFloat(const char* text)
{
    while (isBlank(*text))
        ++text;
    if (*text == '+' && text[1] != '-')
        ++text;
    const char* const end = text + std::strlen(text);
    f32 value = 0.0f;
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error == std::errc())
        return { value, true };
    if (error != std::errc::result_out_of_range)
        return {};
    // Too large or too small for a float: a double tells which.
    f64 wide = 0.0;
    if (std::from_chars(text, stop, wide).ec == std::errc())
        return std::fabs(wide) > 1.0 ? Parsed<f32> {} : Parsed<f32> { 0.0f, true };
    // Past a double's range too: only a negative exponent makes it tiny.
    for (const char* p = text; p < stop; ++p)
        if ((*p == 'e' || *p == 'E') && p[1] == '-')
            return { 0.0f, true };
    return {};
}

void storeString(const char*& slot, const char* text)
{
    if (std::strcmp(slot, text) != 0)
        slot = internText(text);
}

bool g_logProblems = false;

// A value the command line gives holds for this run only.
bool isOneOff(const Origin& origin) { return origin.option != nullptr; }

bool withinRange(const SettingKey& key, i32 value) { return value >= key.minimum && value <= key.maximum; }

// Compared in single precision, so the text of a limit itself is accepted.
bool withinRange(const SettingKey& key, f32 value)
{
    return std::isfinite(value) && value >= static_cast<f32>(key.minimum) && value <= static_cast<f32>(key.maximum);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isControlByte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool holdsControlByte(const char* text)
{
    for (const char* p = text; *p; ++p)
        if (isControlByte(*p))
            return true;
    return false;
}

// A name the user folder holds directly: joined to the folder it can name
// nothing outside it, and no file system reads it as a drive or a stream.
// Only '/' separates here: a backslash is part of the name, as the user
// folder takes it.
bool isPlainFileName(const char* text)
{
    if (text[0] == '\0' || std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0)
        return false;
    for (const char* p = text; *p; ++p)
        if (*p == '/' || *p == ':' || isControlByte(*p))
            return false;
    return true;
}

// True when `text` ends with one or more digits after `from`.
bool isNumberFrom(const char* text, std::size_t from)
{
    const std::size_t length = std::strlen(text);
    if (length <= from)
        return false;
    for (std::size_t i = from; i < length; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

std::string lowerCase(const char* text)
{
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// How a name stands to a user file's name (both lower case): the file itself,
// a copy the game keeps of it ("<file>.damaged", and "settings.ini.unknown-keys",
// then with ".1" and on), the
// temporary either is written through ("<...>.tmp"), or a file whose own
// copies or temporary would take the user file's name.
enum class NameRelation { None, Same, KeptCopy, Temporary, CopiedOver };

NameRelation relationTo(std::string name, const std::string& file)
{
    const std::string temporarySuffix = ".tmp";
    bool temporary = false;
    if (name.size() > temporarySuffix.size()
        && name.compare(name.size() - temporarySuffix.size(), temporarySuffix.size(), temporarySuffix) == 0) {
        name.resize(name.size() - temporarySuffix.size());
        temporary = true;
    }
    if (name == file)
        return temporary ? NameRelation::Temporary : NameRelation::Same;
    // The settings file alone is also kept aside for keys this version does
    // not know.
    for (const char* suffix :
        { Settings::kDamagedSuffix, file == Settings::kFileName ? Settings::kUnknownKeysSuffix : nullptr }) {
        if (!suffix)
            continue;
        const std::string kept = file + suffix;
        if (name == kept
            || (name.compare(0, kept.size() + 1, kept + ".") == 0 && isNumberFrom(name.c_str(), kept.size() + 1)))
            return temporary ? NameRelation::Temporary : NameRelation::KeptCopy;
    }
    return NameRelation::None;
}

// The file a user-file name would take from its owner, when it would.
struct NameOwner {
    NameRelation relation = NameRelation::None;
    std::string owner; // "the settings file settings.ini", "the file of Development.quickSaveFile (\"quick.save\")"
};

// Each user file has one owner: the game's files of fixed names (the progress
// save, the settings, the log, the lock file) and the file each file-name key names, now
// and by default. A name that is any of them, a copy kept of one or its
// temporary is taken, and so is one whose own copies or temporary would be
// one of them; `key` would write over that file, or it over `key`'s.
// The key's own default file may go on being its own, but not a copy kept of
// it nor its temporary, which the game writes itself. Compared without case:
// some file systems hold one name for both.
// Where two sources clash, the player's stored choice wins over a one-off
// from the command line: a line of the settings file is measured against
// what the file gives the other keys, never against a value given only for
// this run, and a command-line value must also leave alone every file the
// settings file names, even for a key the command line moves elsewhere, since
// that file holds the player's data from earlier runs.
NameOwner ownerOfFileName(const SettingsSection& keySection, const SettingKey& key, const char* text, bool oneOff)
{
    const std::string name = lowerCase(text);
    NameOwner found;
    // `allowed` is the one relation to `file` that does not take it.
    const auto check = [&](const char* file, NameRelation allowed, const std::string& owner) {
        if (found.relation != NameRelation::None || file[0] == '\0')
            return;
        const std::string other = lowerCase(file);
        NameRelation relation = relationTo(name, other);
        if (relation == NameRelation::None && relationTo(other, name) != NameRelation::None)
            relation = NameRelation::CopiedOver;
        if (relation != NameRelation::None && relation != allowed)
            found = { relation, owner };
    };
    const std::string logName = quern::debug::logFileName();
    check(Settings::kFileName, NameRelation::None, std::string("the settings file ") + Settings::kFileName);
    check(harmonize::kSavegameFileName, NameRelation::None,
        std::string("the progress save ") + harmonize::kSavegameFileName);
    check(logName.c_str(), NameRelation::None, "the log " + logName);
    const char* lockName = quern::io::HomeFileSystem::kLockFileName;
    check(lockName, NameRelation::None, std::string("the running game's lock file ") + lockName);
    for (const SettingsSection& section : kSettingsSections) {
        for (u32 i = 0; i < section.keyCount; ++i) {
            const SettingKey& other = section.keys[i];
            if (other.kind != SettingKind::String || other.text != SettingText::FileName)
                continue;
            const std::string owner = std::string(section.name) + "." + other.key;
            const char* current = field<const char*>(section.values, other);
            const char* stored = field<const char*>(section.fileValues, other);
            const char* byDefault = field<const char*>(section.defaults, other);
            const bool self = &other == &key && &section == &keySection;
            // What the other key holds now (or, for a line of the file, what
            // the file gives it). While that is its default, the default's
            // check names it: true whatever the file's later lines give it.
            const char* given = !oneOff && section.setOnCommandLine[i] ? stored : current;
            if (!self && std::strcmp(given, byDefault) != 0)
                check(given, NameRelation::None, "the file of " + owner + " (\"" + given + "\")");
            check(byDefault, self ? NameRelation::Same : NameRelation::None,
                "the default file of " + owner + " (\"" + byDefault + "\")");
            if (!self && oneOff && std::strcmp(stored, current) != 0 && std::strcmp(stored, byDefault) != 0)
                check(stored, NameRelation::None,
                    std::string("the file ") + Settings::kFileName + " gives " + owner + " (\"" + stored + "\")");
        }
    }
    return found;
}

// A folder below whatever it is joined to: no root, no drive, and no ".."
// component to climb out with. Empty means none.
bool isRelativeFolder(const char* text)
{
    if (isSeparator(text[0]))
        return false;
    for (const char* p = text; *p; ++p)
        if (*p == ':' || isControlByte(*p))
            return false;
    for (const char* component = text; *component;) {
        const char* end = component;
        while (*end && !isSeparator(*end))
            ++end;
        if (end - component == 2 && component[0] == '.' && component[1] == '.')
            return false;
        component = *end ? end + 1 : end;
    }
    return true;
}

enum class Applied { Stored, StoredWithSlashes, NotBoolean, OutOfRange, NotAllowedText, TakenFileName, TooLong };

// Converts and stores one value; a value refused for its range or form
// leaves the record alone. `oneOff`: the value comes from the command line.
Applied apply(const SettingsSection& section, const SettingKey& key, const char* value, bool oneOff)
{
    void* record = section.values;
    switch (key.kind) {
    case SettingKind::Bool: {
        if (!value) {
            field<bool>(record, key) = true;
            return Applied::Stored;
        }
        bool parsed = false;
        if (!quern::settings::parseBool(value, &parsed))
            return Applied::NotBoolean;
        field<bool>(record, key) = parsed;
        return Applied::Stored;
    }
    case SettingKind::Int: {
        const Parsed<i32> number = parseLeadingInt(value);
        if (!number.ok || !withinRange(key, number.value))
            return Applied::OutOfRange;
        field<i32>(record, key) = number.value;
        return Applied::Stored;
    }
    case SettingKind::Float: {
        const Parsed<f32> number = parseLeadingFloat(value);
        if (!number.ok || !withinRange(key, number.value))
            return Applied::OutOfRange;
        field<f32>(record, key) = number.value;
        return Applied::Stored;
    }
    case SettingKind::String:
        if (key.maxLength != 0 && std::strlen(value) > key.maxLength)
            return Applied::TooLong;
        // An empty name means "none" where the default is none.
        if (key.text == SettingText::FileName && !isPlainFileName(value)
            && !(value[0] == '\0' && field<const char*>(section.defaults, key)[0] == '\0'))
            return Applied::NotAllowedText;
        if (key.text == SettingText::FileName
            && ownerOfFileName(section, key, value, oneOff).relation != NameRelation::None)
            return Applied::TakenFileName;
        if (key.text == SettingText::Folder && !isRelativeFolder(value))
            return Applied::NotAllowedText;
        if (key.text == SettingText::Folder && std::strchr(value, '\\')) {
            // Taken as a separator, as it is on the systems where it is one:
            // kept in the name, it would name a folder no one meant.
            std::string forward = value;
            for (char& c : forward)
                c = c == '\\' ? '/' : c;
            storeString(field<const char*>(record, key), forward.c_str());
            return Applied::StoredWithSlashes;
        }
        storeString(field<const char*>(record, key), value);
        return Applied::Stored;
    }
    QUERN_FATAL_INVALID_ENUM("SettingKind");
}

void writeNumber(std::ostream& out, const SettingKey& key, f64 number)
{
    char text[32];
    if (key.kind == SettingKind::Int)
        *std::to_chars(text, text + 31, static_cast<i32>(number)).ptr = '\0';
    else
        *std::to_chars(text, text + 31, static_cast<f32>(number), std::chars_format::general, 6).ptr = '\0';
    out << text;
}

// What a refused value leaves the key: a line of the file, its default;
// a one-off, the player's stored value where the file gave one (the value
// refused was for this run only; the player's choice stands).
const void* fallbackRecord(const SettingsSection& section, const Origin& origin)
{
    return isOneOff(origin) ? section.fileValues : section.defaults;
}

// "the default \"profile.txt\"", or "the value settings.ini gives, \"report.txt\"".
void writeFallback(std::ostream& out, const SettingsSection& section, const SettingKey& key, const void* record)
{
    if (sameValue(record, section.defaults, key))
        out << "the default ";
    else
        out << "the value " << Settings::kFileName << " gives, ";
    if (key.kind == SettingKind::String)
        out << '"' << field<const char*>(record, key) << '"';
    else
        writeNumber(out, key, key.kind == SettingKind::Int ? field<i32>(record, key) : field<f32>(record, key));
}

// A value its use cannot take never reaches the record: the key takes what
// fallbackRecord gives, which is also what the file gets back.
void refuse(const SettingsSection& section, const SettingKey& key, const char* value, Applied why, const Origin& origin)
{
    const NameOwner taken
        = why == Applied::TakenFileName ? ownerOfFileName(section, key, value, isOneOff(origin)) : NameOwner {};
    const void* fallback = fallbackRecord(section, origin);
    copyValue(section.values, fallback, key);
    if (!tells(origin))
        return;
    std::ostream& out = warn(origin);
    if (why == Applied::TooLong) {
        out << "Setting " << section.name << '.' << key.key << " is " << std::strlen(value)
            << " bytes long, more than the " << key.maxLength << " its use takes; using ";
        writeFallback(out, section, key, fallback);
        out << std::endl;
        return;
    }
    out << "Setting " << section.name << '.' << key.key << " = \"" << shown(value) << "\" ";
    if (why == Applied::TakenFileName) {
        static constexpr const char* kRelations[] = { "", "is ", "is a copy kept of ", "is the temporary written for ",
            "would keep a copy or write a temporary under the name of " };
        out << kRelations[static_cast<int>(taken.relation)] << taken.owner;
    } else if (key.kind == SettingKind::String && holdsControlByte(value)) {
        out << "holds a control character, which no " << (key.text == SettingText::FileName ? "file" : "folder")
            << " name here may hold";
    } else if (key.kind == SettingKind::String) {
        out << (key.text == SettingText::FileName
                ? "is not a plain file name in the user folder (no '/', '\\\\', ':' or \"..\")"
                : "is not a folder below the game's or the user folder (no root, drive or \"..\")");
    } else {
        out << "is not a number from ";
        writeNumber(out, key, key.minimum);
        out << " to ";
        writeNumber(out, key, key.maximum);
    }
    out << "; using ";
    writeFallback(out, section, key, fallback);
    out << std::endl;
}

void reportNotBoolean(const SettingsSection& section, const SettingKey& key, const char* value, const Origin& origin)
{
    if (tells(origin))
        warn(origin) << "Setting " << section.name << '.' << key.key << " = \"" << shown(value)
                     << "\" is not a boolean word (1, 0, true, false, yes, no, on, off); it stays "
                     << (field<bool>(section.values, key) ? "on" : "off") << std::endl;
}

// The keys (by the address of their live value) whose last value given was
// refused.
std::unordered_set<const void*> g_refusedKeys;

// Applies one value to a key that exists. Result: 0 applied (or refused
// and defaulted), -1 not a boolean word, -2 no value for a key that needs one.
i32 applyToKey(const SettingsSection& section, const SettingKey& key, const char* value, const Origin& origin)
{
    if (!value && key.kind != SettingKind::Bool) {
        if (tells(origin))
            warn(origin) << "Setting " << section.name << '.' << key.key << " has no value; ignored" << std::endl;
        return -2;
    }
    const Applied applied = apply(section, key, value, isOneOff(origin));
    const void* live = static_cast<const char*>(section.values) + key.offset;
    if (applied == Applied::Stored || applied == Applied::StoredWithSlashes)
        g_refusedKeys.erase(live);
    else if (applied != Applied::NotBoolean)
        g_refusedKeys.insert(live);
    if (applied == Applied::StoredWithSlashes) {
        if (tells(origin))
            warn(origin) << "Setting " << section.name << '.' << key.key << " = \"" << shown(value)
                         << "\": '\\' is read as the folder separator '/'; using \""
                         << field<const char*>(section.values, key) << '"' << std::endl;
        return 0;
    }
    if (applied == Applied::NotBoolean) {
        reportNotBoolean(section, key, value, origin);
        return -1;
    }
    if (applied != Applied::Stored)
        refuse(section, key, value, applied, origin);
    return applied == Applied::Stored ? 0 : 1;
}

} // namespace

bool detail::tells(const Origin& origin) { return g_logProblems || origin.file; }

std::ostream& detail::warn(const Origin& origin)
{
    std::ostream& out = QUERN_LOG(2);
    if (origin.file)
        out << shownPath(origin.file) << ", line " << origin.line << ": ";
    else if (origin.option)
        out << "Option --" << shown(origin.option) << ": ";
    return out;
}

std::string detail::shown(const char* text) { return quern::debug::shownText(text); }

std::string detail::shownPath(const std::string& path) { return quern::debug::shownPath(path.c_str()); }

const SettingKey* detail::findKey(const SettingsSection& section, const char* name)
{
    for (u32 i = 0; i < section.keyCount; ++i)
        if (quern::strings::compareNoCase(section.keys[i].key, name) == 0)
            return &section.keys[i];
    return nullptr;
}

bool detail::sameValue(const void* a, const void* b, const SettingKey& key)
{
    switch (key.kind) {
    case SettingKind::Bool:
        return field<bool>(a, key) == field<bool>(b, key);
    case SettingKind::Int:
        return field<i32>(a, key) == field<i32>(b, key);
    case SettingKind::Float:
        // Only a value below or above the other counts as a change, so a NaN
        // never reaches the file.
        return !(field<f32>(a, key) < field<f32>(b, key) || field<f32>(a, key) > field<f32>(b, key));
    case SettingKind::String:
        return std::strcmp(field<const char*>(a, key), field<const char*>(b, key)) == 0;
    }
    QUERN_FATAL_INVALID_ENUM("SettingKind");
}

void detail::copyValue(void* to, const void* from, const SettingKey& key)
{
    const u32 size = key.kind == SettingKind::Bool ? 1 : key.kind == SettingKind::String ? sizeof(void*) : 4;
    std::memcpy(
        static_cast<unsigned char*>(to) + key.offset, static_cast<const unsigned char*>(from) + key.offset, size);
}

void detail::appendValue(std::string& out, const void* record, const SettingKey& key)
{
    char buffer[64];
    switch (key.kind) {
    case SettingKind::Bool:
        out += field<bool>(record, key) ? '1' : '0';
        return;
    case SettingKind::Int: {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, field<i32>(record, key));
        out.append(buffer, result.ptr);
        return;
    }
    case SettingKind::Float: {
        // General notation with six significant digits, as %g writes in the "C" locale.
        const auto result
            = std::to_chars(buffer, buffer + sizeof buffer, field<f32>(record, key), std::chars_format::general, 6);
        out.append(buffer, result.ptr);
        return;
    }
    case SettingKind::String:
        out += field<const char*>(record, key);
        return;
    }
    QUERN_FATAL_INVALID_ENUM("SettingKind");
}

i32 detail::applyFromFile(
    const char* sectionName, const char* keyName, const char* value, const Origin& origin, bool& refused)
{
    for (const SettingsSection& section : kSettingsSections) {
        if (quern::strings::compareNoCase(section.name, sectionName) != 0)
            continue;
        const SettingKey* key = findKey(section, keyName);
        if (!key) {
            if (tells(origin))
                warn(origin) << "Unknown key " << section.name << '.' << shown(keyName) << " ignored" << std::endl;
            return 1;
        }
        const i32 applied = applyToKey(section, *key, value, origin);
        if (applied == -2)
            return 1;
        if (applied == -1)
            return 2;
        refused = applied != 0;
        copyValue(section.fileValues, section.values, *key);
        return 0;
    }
    if (tells(origin))
        warn(origin) << "Unknown section [" << shown(sectionName) << "]; key " << shown(keyName) << " ignored"
                     << std::endl;
    return 1;
}

void detail::forgetRefusals() { g_refusedKeys.clear(); }

i32 setFromIni(const char* sectionName, const char* keyName, const char* value)
{
    bool refused = false;
    return applyFromFile(sectionName, keyName, value, Origin {}, refused);
}

i32 setFromCommandLine(const char* option, const char* value)
{
    if (quern::strings::compareNoCase(option, "help") == 0) {
        printHelp();
        std::exit(0);
    }
    const Origin origin { nullptr, 0, option };
    for (const SettingsSection& section : kSettingsSections) {
        for (u32 i = 0; i < section.keyCount; ++i) {
            const SettingKey& key = section.keys[i];
            if (quern::strings::compareNoCase(key.option, option) != 0)
                continue;
            // Only a boolean option means something without a value.
            const i32 applied = applyToKey(section, key, value, origin);
            if (applied == -2)
                return 2;
            if (applied == -1)
                return 1;
            copyValue(section.commandLineValues, section.values, key);
            section.setOnCommandLine[i] = true;
            return 0;
        }
    }
    if (g_logProblems)
        QUERN_LOG(2) << "Unknown option --" << shown(option) << (value ? "=" : "") << (value ? shown(value) : "")
                     << " ignored (--help lists the options)" << std::endl;
    return 2;
}

const char* internText(const char* text)
{
    const u64 length = std::strlen(text);
    return g_strings.intern(text, length, quern::strings::murmurHash64A(text, length, quern::strings::kInternerSeed));
}

void setStringAllocator(quern::memory::Allocator* allocator) { g_strings.setAllocator(allocator); }

void free()
{
    for (const SettingsSection& section : kSettingsSections) {
        for (u32 i = 0; i < section.keyCount; ++i) {
            const SettingKey& key = section.keys[i];
            if (key.kind != SettingKind::String)
                continue;
            copyValue(section.values, section.defaults, key);
            copyValue(section.fileValues, section.defaults, key);
            copyValue(section.commandLineValues, section.defaults, key);
        }
    }
    g_strings.clear();
}

void setRefusalsLogged(bool logged) { g_logProblems = logged; }

bool lastValueRefused(const void* value) { return g_refusedKeys.contains(value); }

} // namespace harmonize::Settings
