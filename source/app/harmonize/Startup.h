#pragma once
// The process around the game: error handling, memory, the user's folder and
// the fatal-error and crash callbacks that end it.

#include "quern/Types.h"
#include "quern/platform/FolderHold.h"

namespace quern::memory {
class Allocator;
}
namespace quern::platform {
struct ExceptionPointers;
}
namespace quern::serialize {
struct StringTable;
}

namespace harmonize {

using quern::i32;
using quern::u32;
using quern::u64;

inline constexpr const char* kCrashQuestion
    = "Tin Lantern Run crashed. We're very sorry about that!\nDo you want to save a crash dump?";
// The dump type when not in retail mode: full auxiliary state, thread
// information, full memory information, process and thread data, unloaded
// modules and handle data.
inline constexpr u32 kFullDumpType = 0x9924;

// Stores onFatalError as the fatal-error callback, turns the runtime's own
// reports into the engine's, installs the crash handler with onCrash and the
// crash question, and remembers the calling thread as the main thread.
void installErrorHandlers();
// The fatal-error callback: logs the message and the stack; on the main thread
// and with dialogs allowed also leaves full screen (closing a full-screen
// display), saves the log and shows the message; then runs
// onCrash without exception information and saves the log again. The caller aborts.
void onFatalError(const char* message, const char* sourceFile, u32 line);
// The dump type (Development.retail) and the dump folder (Development.
// userFilePath resolved) for a later crash, which may not allocate: run
// whenever those settings are read (the user storage's start, the error
// settings).
void prepareCrashReports();
// The crash callback: the dump where prepareCrashReports said, and the stack
// on standard output, both from the crash's one capture.
void onCrash(u32 exceptionCode, quern::platform::ExceptionPointers* pointers, bool interactive);
bool isMainThread();
// Under Test.test or Development.floatExceptions the floating-point traps go
// on; under Test.test or Development.headless no dialog is ever shown.
void applyErrorSettings();

// Arguments the "Command line:" line quotes; it counts the rest.
inline constexpr i32 kShownArguments = 32;
// "Command line:" and the first kShownArguments arguments, each after a
// blank and quoted as debug::shownText quotes it, at level 3.
void logCommandLine(i32 argc, char** argv);

// Where the settings' strings live before any heap exists: a small static
// buffer, or a block sized for a longer command line, then the default
// allocator. The first call decides; `argc` and `argv` are the command line
// the first pass reads.
quern::memory::Allocator* getSettingsBootstrapAllocator(i32 argc = 0, char** argv = nullptr);
// The bytes the settings' string store can ask for while it reads this
// command line, before any heap exists.
u64 settingsBootstrapBytes(i32 argc, char** argv);
// Gives back a block getSettingsBootstrapAllocator took for a long command
// line; after Settings::free only.
void releaseSettingsBootstrap();

// One pass of the command line into the settings. With `report` (once the
// logger exists) every argument that sets nothing is logged: one that is no
// option, an unknown option, a bad value; and so are back-end names no back
// end has.
void applyCommandLine(i32 argc, char** argv, bool report);
// The audio back end the settings name when no back end of that name is
// registered: logged, with the names there are (the first that opens is used).
void reportAudioBackEndChoice();

// The engine allocators from the Development settings, then the level heaps.
void initAllocators();
void shutdownAllocators();
// Level heap 0 or 1; null when there is no level-heap block.
quern::memory::Allocator* getLevelHeap(i32 index);
// The whole level-heap block's size in bytes (0 without one).
u64 levelHeapBlockSize();

// The user directory the settings name, made with every folder above it that
// is missing. A folder the player's files cannot go to (one the command line
// named but the settings refused as too long, a link to nothing, one that
// cannot be made) ends the process with exit code 1 and the reason on the
// console, before anything is read or written: files sent to another folder
// would be lost to the player.
void prepareUserFolder();
// The user directory from Development.userFilePath (or the platform's user
// folder when it is empty); the first call also starts the storage worker.
void initUserStorage();
void shutdownUserStorage();
// The user directory in use.
const char* userDirectory();

// Writes the in-memory log to "harmonizelog.txt" in the user directory.
// False, with nothing done, while another thread is writing it.
bool saveLog();
// For the quit's watch, taken on a thread of its own (LogFolderTake.h): a
// descriptor of the user folder this game holds (the caller closes it) and
// its path, for saveLogInto, found with no call of the user storage, which
// the main thread may be stuck inside; with none held,
// the folder the log's save would take (made and held first). -1 when
// there is none to write in.
int openLogFolder(char (&path)[quern::platform::kHeldFolderPathSize]);
// Writes the log as saveLog does, into `folder` (a descriptor of the folder
// `path` names), without the user storage. False, with nothing done, while
// another thread is writing it.
bool saveLogInto(int folder, const char* path);

// Frees the table's block through its own allocator, then the record through
// `allocator`; a null table does nothing.
void releaseStringTable(quern::memory::Allocator* allocator, quern::serialize::StringTable* table);

} // namespace harmonize
