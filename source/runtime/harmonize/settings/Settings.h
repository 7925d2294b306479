#pragma once
// The game's configuration: typed process-wide values read directly as
// harmonize::Settings::Section.key, filled from the command line and
// "settings.ini" at start-up and written back by the menus.

#include "harmonize/SettingsTable.h"

#include <string>

namespace quern::io {
class AsyncUserStorage;
class HomeFileSystem;
}
namespace quern::memory {
class Allocator;
}

namespace harmonize {

class SettingsVisitor {
public:
    virtual ~SettingsVisitor() = default;
    virtual void visitCategory(i32 index, const char* name) = 0;
    virtual void visitString(const char* key, const char* text) = 0;
    virtual void visitBool(const char* key, bool* value) = 0;
    virtual void visitFloat(const char* key, f32* value) = 0;
    virtual void visitInt(const char* key, i32* value) = 0;
};

namespace Settings {

inline constexpr const char* kFileName = "settings.ini";
// A settings file that was not read whole is kept under its name with this
// after it before the first save writes it anew; older kept copies move on to
// ".1", ".2" and ".3" after it, and the oldest past those is dropped.
inline constexpr const char* kDamagedSuffix = ".damaged";
// A settings file read whole whose only lines not taken name keys or sections
// this version does not know (a later version's file, a key mistyped) is kept
// under its name with this after it, as a damaged one is: the save writes
// only the keys this version knows.
inline constexpr const char* kUnknownKeysSuffix = ".unknown-keys";
// The largest settings file read: every key written out with its longest
// value takes a few kilobytes, so a larger one is damaged or planted. It is
// not read (the defaults stand) and is kept aside like a damaged one.
inline constexpr u64 kLargestFile = u64 { 1 } << 20;

// 0 applied, 1 unknown section or key, 2 not a boolean word.
i32 setFromIni(const char* section, const char* key, const char* value);
// 0 applied, 1 not a boolean word, 2 unknown option (a string or number option
// without '=' counts as unknown). "help" prints the overview and exits with 0.
i32 setFromCommandLine(const char* key, const char* value);

// Every line that is not taken (a zero byte, a header without ']', a line
// without a key, an unknown section or key, a bad boolean word, a refused
// value) is logged with the file's path, its line and its key, and the rest
// of the file is still read. False when a line was not taken or the file
// could not be read; a file read but not taken whole (a line not taken, or
// one larger than kLargestFile, which is never read) is kept aside by the
// next save, as damaged, or when only unknown keys were not taken, under
// kUnknownKeysSuffix. A folder, FIFO, device or socket in its place is never
// read, moved or written.
// With `storage` (whose file system is `fileSystem`) the file is looked at
// and read on its worker while the caller waits, the look and the read within
// the disk limit together (quern::io::readWholeUnlessQuit). A request to end
// the process during that wait ends it at once; a file the disk does not
// answer for within the limit is given up. Either way, and when the look or
// the read failed with a fault that may pass (a disk's error, a full
// descriptor table), the defaults stand and the file counts as not read: see
// readIfUnread. One that lasts (a link to itself, a name too long) is said
// once: the file is left as it is, neither read again nor written, and this
// run's changes are not saved, until its folder changes.
bool load(quern::io::HomeFileSystem& fileSystem, quern::io::AsyncUserStorage* storage = nullptr);
// The file on disk counts as not read (the folder changed under the game):
// nothing is written over it until readIfUnread has read it.
void countFileAsUnread();
enum class FileRead : u8 {
    Before, // read at the start or by an earlier call: nothing to read
    Now, // read by this call: the running values may have changed
    NotYet, // it is still not read: the running values are as they were
};
// A step of its own, before a caller prepares what it saves: a file not read
// (its read given up or failed, or counted as not read, or one of a folder put
// back while the game ran) is read now, as load did, and this run's changes (the
// keys the player set, see keep, the changes made, see makeChange, and
// one-offs from the command line) go over what it holds in the running
// values. While it still does not answer, or its earlier read given up is
// still under way, save writes nothing.
FileRead readIfUnread(quern::io::HomeFileSystem& fileSystem);
// How many times the file was read into the running values: load and each
// read readIfUnread made. Whatever shows or is built from the values (the
// options' rows, the key bindings) builds again when it differs from the
// count it was built at, whoever made the read.
u32 readCount();
// The player set the key at `value` (its address, as
// &Settings::Graphics.fullscreen): it is this run's change whatever its
// value, so a later read of the file does not take it back, and it is saved
// from now on even while it equals a value the command line gave only for
// this run. An address that is no key's is fatal.
void keep(const void* value);
// A change the player makes over what the values hold, where setting the
// keys it touches whole would put more than he changed over his file (a key
// bound to an action joins that action's list and leaves the others'):
// `make` makes it over the running values, keeping (keep) each key it sets,
// and answers false when it changed nothing. Made while the file is not
// read, over values that are not the file's, it is made again over what the
// file holds once readIfUnread reads it, in turn with the keys set whole
// meanwhile, and only then are the keys it sets this run's. `make` is
// handed a copy of the `size` bytes at `change`.
using Change = bool (*)(const void* change);
bool makeChange(Change make, const void* change, u64 size);
// Writes the running values; it never changes one. False, with the file and
// the cause in the log, when nothing was written: a file not read yet (see
// readIfUnread) is never written over, and the save is owed until it is read
// (saveOwedOnceRead, saveOwedBeforeExit); one whose fault lasts (see load)
// is not either, and its read's line said so once.
bool save(quern::io::HomeFileSystem& fileSystem);
// Once a frame: a save owed (refused while the file was not read) is made
// once the file's own read given up has been answered, the file read again first as
// readIfUnread reads it, so this run's changes go over what it holds. A read
// that failed is not tried here: the next change or the exit tries it.
void saveOwedOnceRead(quern::io::HomeFileSystem& fileSystem);
// At the exit: a save owed is made over the file read now, on the calling
// thread, once the file's own read given up was answered (waited for within the quit's
// waits, or the disk limit where no quit began); else it is said that this
// run's changes are lost, and the file is left as it is.
void saveOwedBeforeExit(quern::io::HomeFileSystem& fileSystem);
// The text save writes.
std::string buildIniText();

// One write of the overview to standard output.
void printHelp();

// A value its use cannot take is refused wherever it comes from: a number
// outside its range, too large for its type or no number at all (a float also
// when not finite), a text longer than its use takes, a user-file name that
// is not a plain name in the user folder or that takes a file the game or
// another file-name key owns (with the copies kept of it and its temporary),
// a folder that climbs out with "..". Where a name from the command line and
// one from the settings file clash, the command line's is refused: a line of
// the file is never refused for a value given only for this run, and a
// command-line name may not take a file the settings file names.
// The key takes its default and keeps no trace of the text, so the file never
// gets it back. Refusals, unknown options and bad boolean words from the
// command line are logged at level 2, naming the key or option, once this is
// on; the process entry turns it on once the logger exists (the first
// command-line pass is applied again later). The settings file always logs.
void setRefusalsLogged(bool logged);

// Where copies of string values go; set before the first value is applied.
void setStringAllocator(quern::memory::Allocator* allocator);
// A copy of `text` in the settings' string store, for texts written into a
// record by code (the same text gives the same copy).
const char* internText(const char* text);
// Releases every string copy. Keys that point at copies go back to their
// defaults, so nothing reads freed text afterwards.
void free();

// The debug settings panel's visitor, handed every section by visitSections.
void setSectionVisitor(SettingsVisitor* visitor);
void visitSections();
void visitSection(i32 category, SettingsVisitor& visitor);

// Ends the process unless Development.timestep is a positive finite number:
// any other step would stop the fixed ticks or flood them. The file and the
// command line never give such a step; code that sets the key directly can.
void checkTimestep();

// Whether the last value given for the key at `value` (its address, as
// &Settings::Development.userFilePath), from the file or the command line,
// was refused; false when it was taken or none was given.
bool lastValueRefused(const void* value);

// Every value back to its default and nothing remembered from the file or the
// command line, nor the language chosen from them (the process starts this
// way; tests start each case this way).
void resetToDefaults();

} // namespace Settings

} // namespace harmonize
