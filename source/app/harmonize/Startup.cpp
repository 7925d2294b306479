#include "harmonize/Startup.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/app/AudioOpening.h"
#include "harmonize/debug/DebugOverlay.h"
#include "harmonize/display/DisplaySettings.h"
#include "harmonize/input/InputReplayFiles.h"
#include "quern/audio/AudioBackEndRegistry.h"
#include "quern/debug/Log.h"
#include "quern/debug/Logger.h"
#include "quern/debug/ShownText.h"
#include "quern/debug/StackTrace.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/DisplayWindow.h"
#include "quern/io/AsyncUserStorage.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/memory/FallbackAllocator.h"
#include "quern/memory/PrivateHeapAllocator.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/CrashText.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/FileSystem.h"
#include "quern/platform/FloatingPointTraps.h"
#include "quern/platform/SystemInfo.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/serialize/StringInternerSerialization.h"
#include "quern/settings/CommandLineParser.h"
#include "quern/strings/String.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace harmonize {
namespace {

constexpr u64 kMegabyte = 1u << 20;
constexpr u64 kLevelHeapAlignment = 4096;
constexpr u64 kBootstrapBytes = 1024;

std::thread::id g_mainThread;
bool g_crashHandlerInstalled = false;
// Whether crash dumps go into the user folder (one the settings name, which
// no other game holds): a crash then finds where that folder is now.
bool g_dumpsInUserFolder = false;

alignas(16) unsigned char g_bootstrapBuffer[kBootstrapBytes];
void* g_largeBootstrap = nullptr;
std::optional<quern::memory::FallbackAllocator> g_bootstrap;

struct LevelHeaps {
    void* block = nullptr;
    u64 size = 0;
    std::optional<quern::memory::PrivateHeapAllocator> heaps[2];
};
LevelHeaps g_levelHeaps;

void installCrashReporting()
{
    if (!g_crashHandlerInstalled) {
        quern::platform::installCrashHandler();
        quern::platform::setCrashQuestion(kCrashQuestion);
        g_crashHandlerInstalled = true;
    }
    quern::platform::setCrashHandlingEnabled(true);
    quern::platform::setCrashCallback(onCrash);
}

// A full-screen window would hide the box that tells the player what happened.
void leaveFullscreenForTheErrorBox()
{
    quern::graphics::Display* display = quern::graphics::Display::current();
    if (!display || !display->isOpen())
        return;
    QUERN_LOG(3) << "Exiting fullscreen because an error occurred" << std::endl;
    quern::graphics::DisplayWindow* window = display->window();
    if (window && window->getWindowState() == quern::graphics::DisplayWindow::FullScreen)
        display->close();
}

} // namespace

namespace {

// One writer of the log at a time: two would write through the one
// temporary. The second is the quit's watch, come because the main thread
// is stuck in the log's own write: another try would wait on the same disk.
std::atomic<bool> g_writingLog { false };

bool saveLogOnce(int folder, const char* path)
{
    if (g_writingLog.exchange(true))
        return false;
    quern::debug::saveLogFile(folder, path);
    g_writingLog.store(false);
    return true;
}

} // namespace

bool saveLog()
{
    // The folder is another running game's (or may be): its log stays as
    // that game writes it. The folder this game holds gets it where it is
    // now, moved or not; one not there (removed while the game ran) is made
    // and held first, as for any user file.
    quern::io::FilePath folder;
    const int descriptor = quern::io::getHomeFileSystem().openForWriting(quern::debug::logFileName().c_str(), folder);
    if (descriptor < 0)
        return true;
    const bool written = saveLogOnce(descriptor, folder.c_str());
    ::close(descriptor);
    return written;
}

int openLogFolder(char (&path)[quern::platform::kHeldFolderPathSize])
{
    quern::io::HomeFileSystem& home = quern::io::getHomeFileSystem();
    quern::platform::HeldFolderLook look;
    const int held = home.openHeldPlace(path, look);
    if (held >= 0 || look == quern::platform::HeldFolderLook::Failed || home.refusal())
        return held;
    // None held (not made yet, or gone): taken as the log's save takes it,
    // made and held first.
    quern::io::FilePath folder;
    const int made = home.openForWriting(quern::debug::logFileName().c_str(), folder);
    if (made >= 0)
        quern::debug::copyToField(path, sizeof path, folder.c_str());
    return made;
}

bool saveLogInto(int folder, const char* path) { return saveLogOnce(folder, path); }

namespace {

quern::memory::DefaultAllocatorType chosenAllocatorType()
{
    if (Settings::Development.valgrind)
        return quern::memory::DefaultAllocatorType::Crt;
    if (Settings::Development.debugHeap)
        return quern::memory::DefaultAllocatorType::DebugHeap;
    return quern::memory::DefaultAllocatorType::Heap;
}

void makeLevelHeaps()
{
    const i32 megabytes = Settings::Development.levelHeapSize;
    if (megabytes < 1) {
        const std::string message
            = "Development.levelHeapSize must be at least 1 (MB), but it is " + std::to_string(megabytes);
        QUERN_FATAL(message.c_str());
    }
    // 64-bit arithmetic: a size of 2,048 MB or more must not wrap.
    const u64 heapBytes = static_cast<u64>(megabytes) * kMegabyte;
    void* block = quern::memory::getPageAllocator()->allocate(2 * heapBytes, kLevelHeapAlignment);
    if (!block)
        QUERN_OUT_OF_MEMORY();
    g_levelHeaps.block = block;
    g_levelHeaps.size = 2 * heapBytes;
    g_levelHeaps.heaps[0].emplace();
    g_levelHeaps.heaps[0]->init(block, heapBytes);
    g_levelHeaps.heaps[1].emplace();
    g_levelHeaps.heaps[1]->init(static_cast<unsigned char*>(block) + heapBytes, heapBytes);
    DebugOverlay::setLevelHeaps(&*g_levelHeaps.heaps[0], &*g_levelHeaps.heaps[1], heapBytes);
}

} // namespace

void installErrorHandlers()
{
    g_mainThread = std::this_thread::get_id();
    quern::debug::setFatalErrorCallback(onFatalError);
    quern::platform::installRuntimeErrorHandlers();
    installCrashReporting();
}

bool isMainThread() { return std::this_thread::get_id() == g_mainThread; }

void applyErrorSettings()
{
    prepareCrashReports();
    if (Settings::Test.test || Settings::Development.floatExceptions)
        quern::platform::enableFloatingPointTraps();
    if (Settings::Test.test || Settings::Development.headless) {
        quern::platform::setNoDialogs(true);
        quern::platform::installRuntimeErrorHandlers();
    }
}

void onFatalError(const char* message, const char* sourceFile, u32 line)
{
    // Lines held while the audio device opens on its thread come first.
    settleAudioOpenForFatal();
    QUERN_LOG(1) << message << " (" << sourceFile << ":" << line << ")" << std::endl;
    quern::debug::printStackTrace(QUERN_LOG(1));
    QUERN_LOG(1) << std::endl;

    // The display and message boxes belong to the main thread: from any other
    // thread the message and stack in the log are all the user gets.
    const bool dialogs = !quern::platform::noDialogs() && isMainThread();
    if (dialogs) {
        leaveFullscreenForTheErrorBox();
        saveLog();
        quern::platform::showErrorMessage(message);
    }
    installCrashReporting();
    onCrash(0, nullptr, dialogs);
    saveLog();
}

void prepareCrashReports()
{
    quern::platform::setDumpType(Settings::Development.retail ? 0 : kFullDumpType);
    const char* userFilePath = Settings::Development.userFilePath;
    // A folder another game holds gets no file of this one's: the dump goes
    // beside the executable, as with no folder given.
    g_dumpsInUserFolder = false;
    if (quern::io::getHomeFileSystem().refusal())
        quern::platform::setDumpDirectory(nullptr);
    else if (userFilePath && userFilePath[0] != '\0')
        g_dumpsInUserFolder
            = quern::platform::setDumpDirectory(quern::io::resolveUserDirectory(userFilePath).c_str());
}

namespace {

// In the crash: the dump goes into the user folder the game holds, through
// its descriptor, wherever it is now, moved or not, and whatever stands at
// its path meanwhile (a link to another folder). A folder this game does
// not hold (none yet, or removed or out of reach while it ran, and not made
// again yet) takes nothing, since another game may have made one at its
// path; nor does one moved to a path too long for the dump's name. The dump
// goes beside the executable then, as with no folder given, and the crash
// messages say why.
void followUserFolderForTheDump()
{
    if (!g_dumpsInUserFolder)
        return;
    char folder[quern::platform::kHeldFolderPathSize];
    const quern::io::HomeFileSystem& home = quern::io::getHomeFileSystem();
    quern::platform::HeldFolderLook look;
    const int descriptor = home.openHeldPlace(folder, look);
    const bool held = descriptor >= 0;
    if (held && quern::platform::setDumpDirectory(folder, descriptor))
        return;
    if (held)
        ::close(descriptor);
    quern::platform::setDumpDirectory(nullptr);
    quern::platform::CrashTextBuffer<2 * quern::debug::kShownPathBytes + 256> text;
    if (held)
        text.add("The user folder is now at '").addShownPath(folder, quern::debug::kShownPathBytes)
            .add("', too long a path for the crash dump's name");
    else
        text.add("The user folder '").addShownPath(home.directory(), quern::debug::kShownPathBytes)
            .add("' ").add(quern::platform::describeHeldFolderLook(look));
    text.add(": the crash dump goes beside the executable");
    quern::platform::writeCrashMessageLine(text);
}

} // namespace

// Runs inside the crash signal's handler: it uses what prepareCrashReports
// stored and the user folder's record for a crash, and allocates nothing.
void onCrash(u32, quern::platform::ExceptionPointers* pointers, bool interactive)
{
    // Lines held while the audio device opens on its thread are often the
    // ones that explain the crash (a driver that faults as the display opens).
    settleAudioOpenForCrash();
    if (quern::platform::isCrashHandlingEnabled()) {
        followUserFolderForTheDump();
        quern::platform::writeMiniDump(pointers, interactive && isMainThread());
    }
    // The same frames as the dump's, in its form: a frame with no name as its
    // module and offset, which a bare address of a program loaded at a
    // random place would not say.
    quern::platform::writeCrashStack(STDOUT_FILENO);
    if (Settings::Replay.enabled && Settings::Replay.persistent)
        saveReplayFromCrash();
    // What a crash loses is what any end before the quit's own would lose:
    // the line the quit keeps ready.
    char losses[quern::platform::kQuitLossesSize];
    if (quern::platform::readQuitLosses(losses)) {
        quern::platform::CrashTextBuffer<quern::platform::kQuitLossesSize> text;
        quern::platform::writeCrashMessageLine(text.add(losses));
    }
}

void logCommandLine(i32 argc, char** argv)
{
    if (argc <= 0)
        return;
    // Each argument is quoted as any value a user gave, and a line of
    // thousands of arguments names the first ones and how many there are.
    std::string line = "Command line:";
    const i32 shown = argc < kShownArguments ? argc : kShownArguments;
    for (i32 i = 0; i < shown; ++i) {
        line += ' ';
        line += quern::debug::shownText(argv[i]);
    }
    if (shown < argc)
        line += " ... (" + std::to_string(argc) + " arguments)";
    QUERN_LOG(3) << line << std::endl;
}

u64 settingsBootstrapBytes(i32 argc, char** argv)
{
    // Each argument becomes at most one copy: its bytes, its zero, and the
    // arena's padding below a 4-byte aligned block.
    u64 bytes = 0;
    for (i32 i = 0; i < argc; ++i)
        bytes += (argv && argv[i] ? std::strlen(argv[i]) : 0) + 1 + 8;
    // The store's two arrays of 8-byte entries grow as containers::Array
    // grows them; the arena keeps every block they leave behind.
    const u64 entries = argc > 0 ? static_cast<u64>(argc) : 0;
    u64 capacity = 0;
    u64 arrayBytes = 0;
    while (capacity < entries) {
        if (capacity == 0)
            capacity = 8;
        else if (capacity * 8 >= 4096 && capacity * 8 <= 131072)
            capacity = (3 * capacity + 1) / 2;
        else
            capacity *= 2;
        arrayBytes += capacity * 8 + 16;
    }
    return bytes + 2 * arrayBytes + 64;
}

quern::memory::Allocator* getSettingsBootstrapAllocator(i32 argc, char** argv)
{
    if (!g_bootstrap) {
        // A long command line needs more than the static block, and no engine
        // heap exists yet: the C library's heap lends the block until exit.
        const u64 needed = settingsBootstrapBytes(argc, argv);
        if (needed > kBootstrapBytes) {
            g_largeBootstrap = std::malloc(needed);
            if (!g_largeBootstrap)
                QUERN_OUT_OF_MEMORY();
            g_bootstrap.emplace(g_largeBootstrap, needed);
        } else {
            g_bootstrap.emplace(g_bootstrapBuffer, kBootstrapBytes);
        }
    }
    return &*g_bootstrap;
}

void releaseSettingsBootstrap()
{
    g_bootstrap.reset();
    std::free(g_largeBootstrap);
    g_largeBootstrap = nullptr;
}

namespace {

// The length of a user folder the command line named but the settings
// refused (0 when the last one named was taken).
u64 g_refusedUserFolderBytes = 0;

i32 applyOption(void*, const char* key, const char* value)
{
    const i32 result = Settings::setFromCommandLine(key, value);
    // A refused folder leaves the key at its default, another folder: the
    // start stops rather than write the player's files there.
    if (value && quern::strings::compareNoCase(key, "userFilePath") == 0)
        g_refusedUserFolderBytes
            = Settings::lastValueRefused(&Settings::Development.userFilePath) ? std::strlen(value) : 0;
    return result;
}

void reportIgnoredArgument(void*, i32, const char* argument, quern::settings::IgnoredArgument why)
{
    switch (why) {
    case quern::settings::IgnoredArgument::NotAnOption:
        QUERN_LOG(2) << "Command-line argument \"" << quern::debug::shownText(argument)
                     << "\" ignored: options are written --name=value (--help lists them)" << std::endl;
        return;
    case quern::settings::IgnoredArgument::EmptyOption:
        QUERN_LOG(2) << "Command-line argument \"--\" ignored: it names no option" << std::endl;
        return;
    case quern::settings::IgnoredArgument::KeyTooLong:
        QUERN_LOG(2) << "Command-line argument \"" << quern::debug::shownText(argument)
                     << "\" ignored: no option has a name of " << quern::settings::kMaxOptionKeyBytes
                     << " bytes or more" << std::endl;
        return;
    }
}

} // namespace

void applyCommandLine(i32 argc, char** argv, bool report)
{
    quern::settings::parseCommandLine(argc, argv, applyOption, nullptr, report ? reportIgnoredArgument : nullptr);
    if (!report)
        return;
    const char* graphics = Settings::Graphics.backEnd;
    if (!isBackEndNamed(graphics, "opengl") && !isBackEndNamed(graphics, "null"))
        QUERN_LOG(2) << "Graphics back end \"" << quern::debug::shownText(graphics)
                     << "\" (option --graphics-backEnd, Graphics.backEnd) is neither opengl nor null: no display "
                        "can be made with it"
                     << std::endl;
}

void reportAudioBackEndChoice()
{
    const char* wanted = Settings::Audio.backEnd;
    const quern::audio::AudioBackEndRegistry& registry = quern::audio::AudioBackEndRegistry::instance();
    std::string names;
    for (i32 i = 0; i < registry.count(); ++i) {
        if (quern::strings::compareNoCase(registry.entry(i).name, wanted) == 0)
            return;
        names += i == 0 ? "" : ", ";
        names += registry.entry(i).name;
    }
    QUERN_LOG(2) << "Audio back end \"" << quern::debug::shownText(wanted)
                 << "\" (option --audio-backEnd, Audio.backEnd) is not one of "
                 << (names.empty() ? std::string("(none)") : names) << "; the first of them that opens is used"
                 << std::endl;
}

void initAllocators()
{
    quern::memory::AllocatorConfig config;
    config.temporaryBlockSize = 4 * kMegabyte;
    const i32 debugHeapMegabytes = Settings::Development.debugHeapSize;
    config.debugHeapSize = debugHeapMegabytes > 0 ? static_cast<u64>(debugHeapMegabytes) * kMegabyte : 0;
    config.defaultType = chosenAllocatorType();
    config.temporaryType = config.defaultType;
    config.logAllocations = false;
    if (config.defaultType == quern::memory::DefaultAllocatorType::DebugHeap)
        QUERN_LOG(3) << "Using DebugHeap" << std::endl;
    quern::memory::initDefaultAllocators(config);
    // The runtime's heap and the debug heap exist to find memory faults: worlds
    // then allocate from the default allocator, where those tools see them.
    if (config.defaultType == quern::memory::DefaultAllocatorType::Heap)
        makeLevelHeaps();
}

void shutdownAllocators()
{
    if (g_levelHeaps.block) {
        DebugOverlay::setLevelHeaps(nullptr, nullptr, 0);
        g_levelHeaps.heaps[1].reset();
        g_levelHeaps.heaps[0].reset();
        quern::memory::getPageAllocator()->free(g_levelHeaps.block);
        g_levelHeaps.block = nullptr;
        g_levelHeaps.size = 0;
    }
    quern::memory::shutdownDefaultAllocators();
}

quern::memory::Allocator* getLevelHeap(i32 index)
{
    if (index < 0 || index > 1 || !g_levelHeaps.heaps[index])
        return nullptr;
    return &*g_levelHeaps.heaps[index];
}

u64 levelHeapBlockSize() { return g_levelHeaps.size; }

namespace {

u32 userFolderLongest()
{
    for (const SettingsSection& section : kSettingsSections)
        for (u32 i = 0; i < section.keyCount; ++i)
            if (std::strcmp(section.keys[i].key, "userFilePath") == 0)
                return section.keys[i].maxLength;
    return 0;
}

[[noreturn]] void refuseUserFolder(const std::string& why)
{
    QUERN_LOG(1) << why
                 << "; the game does not start, so that no file of the player's (settings, saves, replays, the log) "
                    "is read from another folder or written to one"
                 << std::endl;
    std::cerr.flush();
    std::fflush(nullptr);
    // The folder the settings file was read from was taken for this game:
    // a lock file made there goes with the hold.
    quern::io::getHomeFileSystem().setDirectory(nullptr);
    // Nothing is open that the player's files need, and the log must not go
    // anywhere: the process ends here.
    std::_Exit(1);
}

} // namespace

void prepareUserFolder()
{
    if (g_refusedUserFolderBytes != 0)
        refuseUserFolder("The user folder given (option --userFilePath) is " + std::to_string(g_refusedUserFolderBytes)
            + " bytes long, more than the " + std::to_string(userFolderLongest()) + " its use takes");
    // The settings file's line, refused, is logged with its reason as it is read.
    if (Settings::lastValueRefused(&Settings::Development.userFilePath))
        refuseUserFolder(std::string("The user folder ") + Settings::kFileName
            + " names (Development.userFilePath) was refused");
    const char* userFilePath = Settings::Development.userFilePath;
    const std::string folder = userFilePath && userFilePath[0] != '\0'
        ? std::string(quern::io::resolveUserDirectory(userFilePath).c_str())
        : quern::platform::getUserDataFolder(kProductTitle);
    if (folder.empty())
        return;
    const quern::io::FolderCreation made = quern::io::createFolderWithParents(
        quern::io::FilePath::fromSystem(quern::strings::StringRef { folder.data(), folder.size() }), false);
    // The folder may come from the environment, as long as it is set.
    const std::string shownFolder = quern::debug::shownPath(folder.c_str());
    const std::string shownLevel = quern::debug::shownPath(made.level.c_str());
    if (made.linkToNothing)
        refuseUserFolder("User folder '" + shownFolder + "' cannot be used: '" + shownLevel
            + "' is a link to something that is not there (a link loop, a drive not mounted, or a folder moved "
              "or removed)");
    if (made.status != quern::platform::FileStatus::Success)
        refuseUserFolder("User folder '" + shownFolder + "' cannot be used: '" + shownLevel
            + "' cannot be made: " + quern::platform::describeFileFault(made.status));
    u64 size = 0;
    if (quern::platform::getFileSize(folder.c_str(), size) == quern::platform::FileStatus::Success)
        refuseUserFolder(
            "User folder '" + shownFolder + "' cannot be used: it is not a folder (a file, a FIFO or a device)");
}

void initUserStorage()
{
    quern::io::startUserStorage(Settings::Development.userFilePath, kProductTitle);
    prepareCrashReports();
}

void shutdownUserStorage() { quern::io::stopUserStorage(); }

const char* userDirectory() { return quern::io::getHomeFileSystem().directory(); }

void releaseStringTable(quern::memory::Allocator* allocator, quern::serialize::StringTable* table)
{
    if (!table)
        return;
    table->release();
    allocator->free(table);
}

} // namespace harmonize
