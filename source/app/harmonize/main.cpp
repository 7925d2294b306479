// The game's process: error handling, the first look at the command line,
// memory, the user's folder, logging and the asset handlers around one run of
// the game, and their teardown.

#include "harmonize/LogFolderTake.h"
#include "harmonize/RunGame.h"
#include "harmonize/app/App.h"
#include "harmonize/app/AudioOpening.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/Startup.h"
#include "quern/debug/Log.h"
#include "quern/debug/Logger.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/platform/VirtualMemory.h"
#include "quern/profile/StartupTimeline.h"

#include <sstream>

namespace {

// What a quit has after its waits for the disk (the log, the teardown): it
// takes a second or two, and a busy machine can stretch it to several.
// Instrumented builds run several times slower: their quit needs longer.
#if defined(QUERN_SANITIZED)
constexpr quern::u32 kQuitGraceSeconds = 20;
#else
constexpr quern::u32 kQuitGraceSeconds = 5;
#endif

// The C library's heap in large pages for the start: the driver's frame
// targets, textures and compiled shaders of the first level fill about this
// much, the most the rule takes.
constexpr quern::u64 kLargePageHeapPad = 56 * 1024 * 1024;

bool logIsSaved(quern::i32 result)
{
    const auto& development = harmonize::Settings::Development;
    return result != 0 || development.enabled || !development.retail || development.log;
}

// On the quit's watch: the log, into the folder taken as the quit began,
// when that take answered; the watch never waits on the disk for it.
void saveLogFromTheWatch()
{
    int folder = -1;
    const char* path = nullptr;
    if (harmonize::takenLogFolder(folder, path) != harmonize::LogFolderTake::Answered)
        QUERN_LOG(1) << "Log file not written: the user folder has not answered since the quit began" << std::endl;
    else if (folder < 0)
        QUERN_LOG(1) << "Log file not written: the game had no user folder to write it in as its quit began"
                     << std::endl;
    else if (!harmonize::saveLogInto(folder, path))
        QUERN_LOG(1) << "Log file not written: the wait that did not answer is the log's own" << std::endl;
}

// On the quit's watch: the quit's waits are over while the main thread still
// waits for the disk in a call it began before then. What the rest of the
// quit would have kept is named, the log is written from here (unless the
// stuck call is the log's own), and the process ends as the quit would have
// ended it.
void endStuckQuit(const char* wait, const char* losses)
{
    const quern::i32 result = harmonize::runEndStatus();
    harmonize::App::takeQuitRequest();
    // The lines held while the audio device opens come first, as at any end.
    harmonize::settleAudioOpenForCrash();
    QUERN_LOG(1) << "The quit could wait no longer for " << wait << ": the game ends without the rest of its quit"
                 << std::endl;
    if (losses[0] != '\0')
        QUERN_LOG(1) << losses << std::endl;
    if (logIsSaved(result))
        saveLogFromTheWatch();
    quern::platform::endProcessNow(result);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace harmonize;
    quern::profile::markStartupPhase(quern::profile::StartupPhase::Main);

    // SIGTERM, SIGINT and SIGHUP quit the game as closing its window does;
    // a quit that has not ended within one disk limit and the grace period
    // is ended then, and a second SIGTERM or SIGINT ends it at once. A closed
    // console never ends it.
    // First of all, so that a request in the first moments is one like any
    // other rather than the signal's default end; it allocates nothing.
    quern::platform::installTerminationHandlers(kQuitGraceSeconds);
    // Before anything has grown the heap: most of the start-up's page faults
    // are the driver's memory, and in large pages they are a third as many.
    // The first frame presented ends the rule; what it keeps would otherwise
    // stay resident for the whole run.
    quern::platform::adviseLargePagesForTheCHeap(kLargePageHeapPad);
    installErrorHandlers();
    Settings::setStringAllocator(getSettingsBootstrapAllocator(argc, argv));
    // Silent: nothing can log yet. The second pass says what it did not take.
    applyCommandLine(argc, argv, false);

    initAllocators();
    prepareUserFolder();
    initUserStorage();

    applyErrorSettings();

    quern::debug::getLogger();
    Settings::setRefusalsLogged(true);
    auto* memoryLog = new std::ostringstream();
    quern::debug::Logger::attachStream(*memoryLog);
    QUERN_LOG(3) << "Minidumper installed" << std::endl;
    // From here a quit stuck in a read can still write the log.
    startLogFolderTaker();
    quern::platform::watchQuitWaits(&endStuckQuit, &beginLogFolderTake);

    createAssetHandlerRegistry();

    const i32 result = runGame(argc, argv);

    if (logIsSaved(result))
        saveLog();
    // A thread stuck in a read would be waited for, or find its memory gone.
    if (runLeftWorkBehind() || !settleLogFolderTake())
        quern::platform::endProcessNow(result);
    if (quern::debug::Logger::memoryLog() == memoryLog)
        quern::debug::Logger::detachStream();
    delete memoryLog;

    destroyAssetHandlerRegistry();
    Settings::free();
    releaseSettingsBootstrap();
    shutdownUserStorage();
    shutdownAllocators();
    quern::platform::endQuit();
    return result;
}
