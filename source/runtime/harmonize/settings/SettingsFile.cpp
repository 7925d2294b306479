// The settings file: its read at the start, its read again when it was not
// read (given up, failed, or its folder put back while the game ran), and its
// write.

#include "harmonize/settings/SettingValues.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/settings/SettingsUtility.h"

#include "quern/debug/Log.h"
#include "quern/io/FilePath.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/io/QuitAwareRead.h"
#include "quern/platform/Clock.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/platform/Thread.h"
#include "quern/settings/IniParser.h"
#include "quern/strings/String.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace harmonize::Settings {

using namespace detail;

namespace {

// The settings file as the last read found it, for the next save.
enum class FileState {
    Whole, // absent, or every line taken: it may be written over
    Damaged, // read, and something in it was not taken: kept aside before the first write
    UnknownKeys, // read, every line taken but keys this version does not know: kept aside under its own name
    // Not read, whatever kept it from being read (given up, a read that
    // failed, the folder changed): read before a change is made, never
    // written over unread. A read that failed once (EIO, a full descriptor
    // table) says nothing of what the file holds.
    Unread,
    Directory, // a folder stands in its place: never written
    NotRegular, // a FIFO, a device or a socket: never read, moved or written
};
FileState g_fileState = FileState::Whole;
// The last read ended unanswered and its worker is still in it: the read
// again waits until the disk answered that one.
bool g_readGivenUp = false;
// A save found the file unread and wrote nothing: it is written once the file
// is read, so that the player's changes of this run are not lost.
bool g_saveOwed = false;
// How the last load read the file, so a later read reads it the same way.
quern::io::AsyncUserStorage* g_reader = nullptr;
// The keys the player set in this run, by their address in the running
// values: each is this run's change whatever its value, one set back to what
// the file gave included.
std::unordered_set<const void*> g_setThisRun;
// The reads that set the running values; read by whatever shows them.
std::atomic<u32> g_reads { 0 };

struct Loading {
    std::string path;
    bool partial = false;
    // A key or section this version does not know: the rest may be whole (a
    // file of a newer version), and the copy kept says that, not "damaged".
    bool unknownKey = false;
    std::unordered_map<const SettingKey*, u32> lines; // where each key was last given
};

// A key given twice keeps only its later value; the earlier one is dropped
// from the file at the next save, so the player is told. False for a key
// this version does not know.
bool noteRepeatedKey(Loading& loading, const char* sectionName, const char* keyName, u32 line)
{
    for (const SettingsSection& section : kSettingsSections) {
        if (quern::strings::compareNoCase(section.name, sectionName) != 0)
            continue;
        const SettingKey* key = findKey(section, keyName);
        if (!key)
            return false;
        const auto [given, first] = loading.lines.try_emplace(key, line);
        const Origin origin { loading.path.c_str(), line, nullptr };
        if (!first && tells(origin))
            warn(origin) << "Setting " << section.name << '.' << key->key << " is given again (before on line "
                         << given->second << "); the value on this line is the one taken" << std::endl;
        given->second = line;
        return true;
    }
    return false;
}

i32 applyIniEntry(void* context, const char* section, const char* key, const char* value, u32 line)
{
    auto& loading = *static_cast<Loading*>(context);
    const bool known = noteRepeatedKey(loading, section, key, line);
    bool refused = false;
    const i32 result = applyFromFile(section, key, value, Origin { loading.path.c_str(), line, nullptr }, refused);
    if (!known)
        loading.unknownKey = true;
    else if (result != 0 || refused)
        loading.partial = true;
    return result;
}

void reportIniProblem(void* context, quern::settings::IniProblem problem, u32 line, const char* text)
{
    auto& loading = *static_cast<Loading*>(context);
    loading.partial = true;
    std::ostream& out = warn(Origin { loading.path.c_str(), line, nullptr });
    switch (problem) {
    case quern::settings::IniProblem::NulByte:
        // What comes before the zero usually shows the key the line was for.
        out << "the line \"" << shown(text) << "\" holds a zero byte after that and is skipped";
        break;
    case quern::settings::IniProblem::UnterminatedSection:
        out << "the section header has no ']'; read as [" << shown(text) << "]";
        break;
    case quern::settings::IniProblem::NoKey:
        out << "the line has no key before its '=' or ':' (value \"" << shown(text) << "\") and is skipped";
        break;
    }
    out << std::endl;
}

// Where the file is now: in the folder the game holds, wherever it was moved.
std::string pathOf(quern::io::HomeFileSystem& fileSystem, const char* name)
{
    return quern::io::HomeFileSystem::makePath(name, fileSystem.place().c_str(), false).c_str();
}

// Reads the file into the values, a line over what each key holds, and sets
// the file's state. `standing` says what the run goes on with when the file
// gives nothing. Through `reader` when it runs (see load), else on this
// thread.
bool readFile(quern::io::HomeFileSystem& fileSystem, quern::io::AsyncUserStorage* reader, const char* standing)
{
    Loading loading;
    loading.path = pathOf(fileSystem, kFileName);
    g_fileState = FileState::Whole;
    g_readGivenUp = false;
    const quern::io::WaitedRead answer = quern::io::readWholeUnlessQuit(fileSystem, reader, kFileName, kLargestFile);
    if (answer.end == quern::io::WaitedRead::End::Quit) {
        QUERN_LOG(3) << shownPath(loading.path) << " not read: the game was asked to end first; " << standing
                     << std::endl;
        g_fileState = FileState::Unread;
        return false;
    }
    if (answer.end == quern::io::WaitedRead::End::NoAnswer) {
        QUERN_LOG(1) << shownPath(loading.path) << " not read: the disk did not answer for "
                     << quern::platform::kQuitWaitLimitMilliseconds << " ms; " << standing
                     << ", and nothing is written over it until it is read" << std::endl;
        g_fileState = FileState::Unread;
        g_readGivenUp = true;
        return false;
    }
    const quern::io::UserStorageResult& read = answer.result;
    if (read.code == quern::io::UserStorageError::PathNotFound)
        return true;
    if (read.code == quern::io::UserStorageError::IsAFolder) {
        QUERN_LOG(2) << shownPath(loading.path) << " is a folder, not a settings file: " << standing
                     << ", and settings are not saved while it is there" << std::endl;
        g_fileState = FileState::Directory;
        return false;
    }
    // A FIFO reports no size and would hold the read until someone wrote to
    // it; whoever made it owns it, so it is neither read nor moved aside.
    if (read.code == quern::io::UserStorageError::NotRegularFile) {
        QUERN_LOG(2) << shownPath(loading.path)
                     << " is not a regular file (a FIFO, a device or a socket), so it is not read: " << standing
                     << ", and settings are not saved while it is there" << std::endl;
        g_fileState = FileState::NotRegular;
        return false;
    }
    if (read.code != quern::io::UserStorageError::NoError) {
        // Only the look failed when nothing was read into. Nothing was
        // learnt of the file: it is the player's as it stands, and the next
        // read may well take it (the error was the disk's or the process's).
        QUERN_LOG(2) << shownPath(loading.path) << (answer.bytes ? " cannot be read: " : " cannot be looked at: ")
                     << read.message << "; " << standing
                     << ", and it is read again before settings are saved: nothing is written over it until it is read"
                     << std::endl;
        g_fileState = FileState::Unread;
        return false;
    }
    if (answer.tooLarge) {
        QUERN_LOG(2) << quern::io::tooLargeToRead(
            shownPath(loading.path).c_str(), answer.size, kLargestFile, "a settings file")
                     << ", so it is not read: " << standing << ", and it is kept aside before settings are saved"
                     << std::endl;
        g_fileState = FileState::Damaged;
        return false;
    }
    const char* text = reinterpret_cast<const char*>(answer.bytes.get());
    const bool loaded
        = quern::settings::parseIniText(text, text + read.value, applyIniEntry, &loading, reportIniProblem) == 0;
    if (loading.partial)
        g_fileState = FileState::Damaged;
    else if (loading.unknownKey)
        g_fileState = FileState::UnknownKeys;
    return loaded;
}

// The running values as the run left them while the file is read again:
// each section's record, what the file had given, and the keys the run
// changed (the player set them, or the command line gave them for this run
// only, which holds for this run as before).
struct RunsValues {
    std::string values;
    std::string fileValues;
    std::vector<bool> changed;
};

std::vector<RunsValues> takeRunsValues()
{
    std::vector<RunsValues> taken;
    for (const SettingsSection& section : kSettingsSections) {
        RunsValues& run = taken.emplace_back();
        run.values.assign(static_cast<const char*>(section.values), section.recordSize);
        run.fileValues.assign(static_cast<const char*>(section.fileValues), section.recordSize);
        for (u32 i = 0; i < section.keyCount; ++i)
            run.changed.push_back(section.setOnCommandLine[i]
                || g_setThisRun.contains(static_cast<const char*>(section.values) + section.keys[i].offset));
        std::memcpy(section.values, section.defaults, section.recordSize);
        std::memcpy(section.fileValues, section.defaults, section.recordSize);
    }
    return taken;
}

// `read`: what the run changed goes over what the file gave; else every
// value is the run's again, as if nothing had been tried.
void putBackRunsValues(const std::vector<RunsValues>& taken, bool read)
{
    for (i32 s = 0; s < kSettingsCategoryCount; ++s) {
        const SettingsSection& section = kSettingsSections[s];
        if (!read) {
            std::memcpy(section.values, taken[s].values.data(), section.recordSize);
            std::memcpy(section.fileValues, taken[s].fileValues.data(), section.recordSize);
            continue;
        }
        for (u32 i = 0; i < section.keyCount; ++i)
            if (taken[s].changed[i])
                copyValue(section.values, taken[s].values.data(), section.keys[i]);
    }
}

// The unread file read now, through `reader` (else on this thread): what the
// run changed goes over what it holds. `standing` says what holds while it
// still cannot be read.
FileRead readAgain(quern::io::HomeFileSystem& fileSystem, quern::io::AsyncUserStorage* reader, const char* standing)
{
    const std::vector<RunsValues> taken = takeRunsValues();
    readFile(fileSystem, reader, standing);
    const bool read = g_fileState != FileState::Unread;
    putBackRunsValues(taken, read);
    if (!read)
        return FileRead::NotYet;
    g_reads.fetch_add(1, std::memory_order_release);
    // The player was told it was not read: he is told it is now.
    const std::string path = shownPath(pathOf(fileSystem, kFileName));
    QUERN_LOG(2) << path << " is read now: this run's changes go over what it holds" << std::endl;
    return FileRead::Now;
}

} // namespace

bool load(quern::io::HomeFileSystem& fileSystem, quern::io::AsyncUserStorage* storage)
{
    g_reader = storage;
    const bool loaded = readFile(fileSystem, g_reader, "the defaults stand");
    g_reads.fetch_add(1, std::memory_order_release);
    return loaded;
}

u32 readCount() { return g_reads.load(std::memory_order_acquire); }

void countFileAsUnread() { g_fileState = FileState::Unread; }

FileRead readIfUnread(quern::io::HomeFileSystem& fileSystem)
{
    // A settings file of a folder put back while the game ran was not read
    // by this game, as one given up was not.
    if (fileSystem.unread(kFileName))
        g_fileState = FileState::Unread;
    if (g_fileState != FileState::Unread)
        return FileRead::Before;
    // The reader is still in an earlier read: a new one would only wait
    // behind it for the whole limit, at every change the player makes. The
    // save that follows says what is not written.
    if (quern::io::waitedReadsHeld())
        return FileRead::NotYet;
    return readAgain(fileSystem, g_reader, "this run's settings stand");
}

void saveOwedOnceRead(quern::io::HomeFileSystem& fileSystem)
{
    if (!g_saveOwed)
        return;
    // A read that failed is tried again by the next change or the quit, not
    // every frame: the disk that failed it would be asked sixty times a
    // second. One given up is tried once the disk answered it.
    if (g_fileState == FileState::Unread && (!g_readGivenUp || quern::io::waitedReadsHeld()))
        return;
    if (readIfUnread(fileSystem) != FileRead::NotYet)
        save(fileSystem);
}

void saveOwedBeforeExit(quern::io::HomeFileSystem& fileSystem)
{
    if (!g_saveOwed)
        return;
    // A read given up may still be answered within the quit's waits; a read
    // asked for before then would only queue behind it.
    const auto milliseconds = quern::platform::readMonotonicMilliseconds;
    const u64 since = milliseconds();
    while (quern::io::waitedReadsHeld() && !quern::platform::quitWaitsOver()
        && milliseconds() - since < quern::platform::kQuitWaitLimitMilliseconds)
        quern::platform::sleepMilliseconds(1);
    if (quern::io::waitedReadsHeld()) {
        const std::string path = shownPath(pathOf(fileSystem, kFileName));
        QUERN_LOG(1) << "Settings not saved: " << path
                     << " still does not answer: it is left as it is, and this run's changes are lost" << std::endl;
        return;
    }
    if (fileSystem.unread(kFileName))
        g_fileState = FileState::Unread;
    // On this thread: the waited read gives way to the quit at once, and the
    // disk answered the read before this one.
    if (g_fileState == FileState::Unread
        && readAgain(fileSystem, nullptr, "this run's changes are not saved") != FileRead::Now)
        return;
    save(fileSystem);
}

std::string buildIniText()
{
    std::string out;
    out.reserve(4096);
    for (const SettingsSection& section : kSettingsSections) {
        out += "\n[";
        out += section.name;
        out += "]\n";
        for (u32 i = 0; i < section.keyCount; ++i) {
            const SettingKey& key = section.keys[i];
            // A value the command line gave and nothing changed since is a one-off:
            // the file keeps what it said before. Once something changed it, the
            // key is the user's again, even if it later returns to that value.
            if (section.setOnCommandLine[i] && !sameValue(section.values, section.commandLineValues, key))
                section.setOnCommandLine[i] = false;
            const bool oneOff = section.setOnCommandLine[i];
            const void* record = oneOff ? section.fileValues : section.values;
            if (sameValue(record, section.defaults, key))
                continue;
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(key.key[0])));
            out += key.key + 1;
            out += " = ";
            appendValue(out, record, key);
            out += '\n';
        }
    }
    return out;
}

void keep(const void* value)
{
    for (const SettingsSection& section : kSettingsSections)
        for (u32 i = 0; i < section.keyCount; ++i)
            if (static_cast<const char*>(section.values) + section.keys[i].offset == value) {
                section.setOnCommandLine[i] = false;
                g_setThisRun.insert(value);
                return;
            }
    QUERN_FATAL("Settings::keep was handed no setting's value");
}

bool save(quern::io::HomeFileSystem& fileSystem)
{
    // Only a message names the file: where the folder is now is looked up
    // as one is said, not on every save.
    const auto path = [&] { return shownPath(pathOf(fileSystem, kFileName)); };
    g_saveOwed = false;
    if (g_fileState == FileState::Unread) {
        QUERN_LOG(1) << "Settings not saved: " << path()
                     << " is not read yet: nothing is written over it until it is, and this run's changes are "
                     << "saved then" << std::endl;
        g_saveOwed = true;
        return false;
    }
    if (g_fileState == FileState::Directory) {
        QUERN_LOG(1) << "Settings not saved: " << path() << " is a folder" << std::endl;
        return false;
    }
    if (g_fileState == FileState::NotRegular) {
        QUERN_LOG(1) << "Settings not saved: " << path() << " is not a regular file (a FIFO, a device or a socket)"
                     << std::endl;
        return false;
    }
    if (g_fileState == FileState::Damaged || g_fileState == FileState::UnknownKeys) {
        // What the game could not take is the player's too: its bytes stay
        // as they are, beside the file written now, under a name that says
        // why. Earlier copies move along; none is replaced.
        const bool damaged = g_fileState == FileState::Damaged;
        const std::string copy = std::string(kFileName) + (damaged ? kDamagedSuffix : kUnknownKeysSuffix);
        const char* why = damaged ? "was not read whole" : "holds a key this version does not know";
        const quern::io::UserStorageResult kept = fileSystem.keepAside(kFileName, copy.c_str());
        if (kept.code == quern::io::UserStorageError::NoError) {
            QUERN_LOG(2) << "Kept " << path() << ", which " << why << ", as " << copy << std::endl;
        } else if (kept.code != quern::io::UserStorageError::PathNotFound) {
            QUERN_LOG(1) << "Settings not saved: " << path() << ' ' << why << " and could not be kept as " << copy
                         << " (" << kept.message << ")" << std::endl;
            return false;
        }
        g_fileState = FileState::Whole;
    }
    const std::string text = buildIniText();
    const quern::io::UserStorageResult written = fileSystem.write(kFileName, text.data(), text.size());
    if (written.code != quern::io::UserStorageError::NoError) {
        QUERN_LOG(1) << "Settings not saved to " << path() << ": " << written.message << std::endl;
        return false;
    }
    return true;
}

void resetToDefaults()
{
    g_fileState = FileState::Whole;
    g_readGivenUp = false;
    g_saveOwed = false;
    g_reader = nullptr;
    g_setThisRun.clear();
    forgetRefusals();
    forgetLanguage();
    for (const SettingsSection& section : kSettingsSections) {
        std::memcpy(section.values, section.defaults, section.recordSize);
        std::memcpy(section.fileValues, section.defaults, section.recordSize);
        std::memcpy(section.commandLineValues, section.defaults, section.recordSize);
        std::memset(section.setOnCommandLine, 0, section.keyCount);
    }
}

} // namespace harmonize::Settings
