// The game's process: error handling, the first look at the command line,
// memory, the user's folder, logging and the asset handlers around one run of
// the game, and their teardown.

#include "harmonize/RunGame.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/Startup.h"
#include "quern/debug/Log.h"
#include "quern/debug/Logger.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/platform/VirtualMemory.h"
#include "quern/profile/StartupTimeline.h"

#include <sstream>

namespace {

// A quit takes a second or two; a busy machine can stretch it to several.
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

} // namespace

int main(int argc, char** argv)
{
    using namespace harmonize;
    quern::profile::markStartupPhase(quern::profile::StartupPhase::Main);

    // SIGTERM, SIGINT and SIGHUP quit the game as closing its window does;
    // one that has not ended within the grace period is ended then, and a
    // second SIGTERM or SIGINT ends it at once. A closed console never ends it.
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

    createAssetHandlerRegistry();

    const i32 result = runGame(argc, argv);

    if (result != 0 || Settings::Development.enabled || !Settings::Development.retail || Settings::Development.log)
        saveLog();
    if (quern::debug::Logger::memoryLog() == memoryLog)
        quern::debug::Logger::detachStream();
    delete memoryLog;

    destroyAssetHandlerRegistry();
    Settings::free();
    releaseSettingsBootstrap();
    shutdownUserStorage();
    shutdownAllocators();
    return result;
}
