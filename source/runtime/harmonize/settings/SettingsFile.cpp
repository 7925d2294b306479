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
    // Its look or read failed with a fault that does not pass by itself (a
    // link to itself, a name too long): left as it is, neither read again
    // nor written, until its folder changes.
    Unreadable,
    Directory, // a folder stands in its place: never written
    NotRegular, // a FIFO, a device or a socket: never read, moved or written
};
FileState g_fileState = FileState::Whole;
// The last read failed (the disk's error, a full descriptor table): a frame
// does not try it again, a change or the exit does.
bool g_readFailed = false;
// A save found the file unread and wrote nothing: it is written once the file
// is read, so that the player's changes of this run are not lost.
bool g_saveOwed = false;
// How the last load read the file, so a later read reads it the same way.
quern::io::AsyncUserStorage* g_reader = nullptr;
// The keys the player set in this run, by their address in the running
// values: each is this run's change whatever its value, one set back to what
// the file gave included.
std::unordered_set<const void*> g_setThisRun;
// What the player changed while the file was unread, in turn: a key set
// whole (`key`), or a change made over what the values held (`make` with
// its bytes), which is made again over what the file holds once it is read.
struct UnreadChange {
    const void* key = nullptr;
    Change make = nullptr;
    std::vector<u8> change;
};
std::vector<UnreadChange> g_unreadChanges;
// A change is being made over values that are not the file's: the keys it
// sets are its own, not the player's whole.
bool g_changingUnread = false;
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

// Who reads the file: what holds when it gives nothing differs.
enum class Reader : u8 {
    Start, // the defaults stand
    Change, // the run's settings stand, and a later change or the exit reads it again
    Exit, // the run's settings stand, and nothing reads it after
};

const char* standingFor(Reader reader)
{
    return reader == Reader::Start ? "the defaults stand" : "this run's settings stand";
}

// A fault of the look or the read that the next try meets again (the file
// is a link to itself, its name is too long), unlike a disk's error or a
// full descriptor table, which may pass.
bool lasts(const quern::io::UserStorageResult& result)
{
    return result.cause == quern::platform::FileStatus::LinkLoop
        || result.cause == quern::platform::FileStatus::NameTooLong;
}

// Reads the file into the values, a line over what each key holds, and sets
// the file's state. Through `storage` when it runs (see load), else on this
// thread.
bool readFile(quern::io::HomeFileSystem& fileSystem, quern::io::AsyncUserStorage* storage, Reader reader)
{
    const char* standing = standingFor(reader);
    Loading loading;
    loading.path = pathOf(fileSystem, kFileName);
    g_fileState = FileState::Whole;
    g_readFailed = false;
    const quern::io::WaitedRead answer = quern::io::readWholeUnlessQuit(fileSystem, storage, kFileName, kLargestFile);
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
        // learnt of the file: it is the player's as it stands. A fault that
        // may pass (the disk's, the process's) has it read again; one that
        // lasts would only fail each time, and promise a save never made.
        const char* failed = answer.bytes ? " cannot be read: " : " cannot be looked at: ";
        if (lasts(read)) {
            QUERN_LOG(1) << shownPath(loading.path) << failed << read.message << "; " << standing
                         << ", and it is left as it is: this run's changes are not saved" << std::endl;
            g_fileState = FileState::Unreadable;
        } else if (reader == Reader::Exit) {
            QUERN_LOG(1) << shownPath(loading.path) << failed << read.message
                         << "; it is left as it is, and this run's changes are not saved" << std::endl;
            g_fileState = FileState::Unread;
            g_readFailed = true;
        } else {
            QUERN_LOG(2) << shownPath(loading.path) << failed << read.message << "; " << standing
                         << ", and it is read again before settings are saved: nothing is written over it until it "
                            "is read"
                         << std::endl;
            g_fileState = FileState::Unread;
            g_readFailed = true;
        }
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

// The run's value of the key at `key` (its address in the running values)
// over what the file gave it.
void putBackKey(const std::vector<RunsValues>& taken, const void* key)
{
    for (i32 s = 0; s < kSettingsCategoryCount; ++s) {
        const SettingsSection& section = kSettingsSections[s];
        for (u32 i = 0; i < section.keyCount; ++i)
            if (static_cast<const char*>(section.values) + section.keys[i].offset == key)
                copyValue(section.values, taken[s].values.data(), section.keys[i]);
    }
}

// `read`: what the run changed goes over what the file gave, the changes
// made while it was unread in the order made; else every value is the
// run's again, as if nothing had been tried.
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
    if (!read)
        return;
    // A key set whole after a change is the run's value again, whatever the
    // change made of it; one set before it, the change goes over. The keys a
    // change sets over the file's values are the player's from now on.
    const std::vector<UnreadChange> changes = std::move(g_unreadChanges);
    g_unreadChanges.clear();
    for (const UnreadChange& change : changes) {
        if (change.make)
            change.make(change.change.data());
        else
            putBackKey(taken, change.key);
    }
}

// The unread file read now, through `storage` (else on this thread): what
// the run changed goes over what it holds.
FileRead readAgain(quern::io::HomeFileSystem& fileSystem, quern::io::AsyncUserStorage* storage, Reader reader)
{
    const std::vector<RunsValues> taken = takeRunsValues();
    readFile(fileSystem, storage, reader);
    const bool read = g_fileState != FileState::Unread && g_fileState != FileState::Unreadable;
    putBackRunsValues(taken, read);
    if (!read)
        return FileRead::NotYet;
    g_reads.fetch_add(1, std::memory_order_release);
    // The player was told it was not read: he is told it is now.
    const std::string path = shownPath(pathOf(fileSystem, kFileName));
    QUERN_LOG(2) << path << " is read now: this run's changes go over what it holds" << std::endl;
    return FileRead::Now;
}

// Who asks for the unread file to be read.
enum class Asker : u8 {
    Change, // a change of a setting, before its save
    Frame, // the frame's end, for a save owed
    Exit, // the exit, for a save owed, on its own thread
};

// The one rule for whether the unread file is read now. Never while its
// own read given up is still held by the disk: a read now would only wait
// behind it, at every change. A frame reads it once that read answered, but
// not after a read that failed: the disk that failed it would be asked
// sixty times a second; the next change or the exit asks.
bool readsNow(Asker asker)
{
    if (quern::io::waitedRequestHeld(kFileName))
        return false;
    return asker != Asker::Frame || !g_readFailed;
}

void countAsUnread()
{
    g_fileState = FileState::Unread;
    g_readFailed = false;
}

// The file read when it is unread and `asker` may read it now.
FileRead readIfUnreadFor(quern::io::HomeFileSystem& fileSystem, Asker asker)
{
    // A settings file of a folder put back while the game ran was not read
    // by this game, as one given up was not.
    if (fileSystem.unread(kFileName) && g_fileState != FileState::Unread)
        countAsUnread();
    if (g_fileState == FileState::Unreadable)
        return FileRead::NotYet;
    if (g_fileState != FileState::Unread)
        return FileRead::Before;
    if (!readsNow(asker))
        return FileRead::NotYet;
    // The exit reads on its own thread: the waited read gives way to the
    // quit at once, and the disk answered the read before this one.
    if (asker == Asker::Exit)
        return readAgain(fileSystem, nullptr, Reader::Exit);
    return readAgain(fileSystem, g_reader, Reader::Change);
}

} // namespace

bool load(quern::io::HomeFileSystem& fileSystem, quern::io::AsyncUserStorage* storage)
{
    g_reader = storage;
    const bool loaded = readFile(fileSystem, g_reader, Reader::Start);
    g_reads.fetch_add(1, std::memory_order_release);
    return loaded;
}

u32 readCount() { return g_reads.load(std::memory_order_acquire); }

void countFileAsUnread() { countAsUnread(); }

FileRead readIfUnread(quern::io::HomeFileSystem& fileSystem) { return readIfUnreadFor(fileSystem, Asker::Change); }

void saveOwedOnceRead(quern::io::HomeFileSystem& fileSystem)
{
    if (g_saveOwed && readIfUnreadFor(fileSystem, Asker::Frame) != FileRead::NotYet)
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
    while (quern::io::waitedRequestHeld(kFileName) && !quern::platform::quitWaitsOver()
        && milliseconds() - since < quern::platform::kQuitWaitLimitMilliseconds)
        quern::platform::sleepMilliseconds(1);
    if (quern::io::waitedRequestHeld(kFileName)) {
        const std::string path = shownPath(pathOf(fileSystem, kFileName));
        QUERN_LOG(1) << "Settings not saved: " << path
                     << " still does not answer: it is left as it is, and this run's changes are lost" << std::endl;
        return;
    }
    if (readIfUnreadFor(fileSystem, Asker::Exit) != FileRead::NotYet)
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
                // Set by a change over values that are not the file's: the
                // change is made again over the file's once it is read.
                if (g_changingUnread)
                    return;
                g_setThisRun.insert(value);
                // Its value as the run leaves it goes back at its last place
                // among the changes: what it was set to before is gone.
                if (g_fileState == FileState::Unread) {
                    std::erase_if(g_unreadChanges, [&](const UnreadChange& made) { return made.key == value; });
                    g_unreadChanges.push_back(UnreadChange { value, nullptr, {} });
                }
                return;
            }
    QUERN_FATAL("Settings::keep was handed no setting's value");
}

bool makeChange(Change make, const void* change, u64 size)
{
    const bool unread = g_fileState == FileState::Unread;
    g_changingUnread = unread;
    const bool made = make(change);
    g_changingUnread = false;
    if (made && unread) {
        const u8* bytes = static_cast<const u8*>(change);
        g_unreadChanges.push_back(UnreadChange { nullptr, make, std::vector<u8>(bytes, bytes + size) });
    }
    return made;
}

bool save(quern::io::HomeFileSystem& fileSystem)
{
    // Only a message names the file: where the folder is now is looked up
    // as one is said, not on every save.
    const auto path = [&] { return shownPath(pathOf(fileSystem, kFileName)); };
    g_saveOwed = false;
    // Said once, as the read failed: nothing more holds at each change.
    if (g_fileState == FileState::Unreadable)
        return false;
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
    g_readFailed = false;
    g_saveOwed = false;
    g_reader = nullptr;
    g_setThisRun.clear();
    g_unreadChanges.clear();
    g_changingUnread = false;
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
