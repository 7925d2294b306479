// The game's process: error handling, the first look at the command line,
// memory, the user's folder, logging and the asset handlers around one run of
// the game, and their teardown.

#include "harmonize/RunGame.h"
#include "harmonize/Settings.h"
#include "harmonize/Startup.h"
#include "harmonize/display/DisplaySettings.h"
#include "quern/debug/Log.h"
#include "quern/debug/Logger.h"
#include "quern/platform/MallocPages.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/settings/CommandLineParser.h"

#include <sstream>

namespace {

quern::i32 applyOption(void*, const char* key, const char* value)
{
    return harmonize::Settings::setFromCommandLine(key, value);
}

// A quit takes a second or two; a busy machine can stretch it to several.
// Instrumented builds run several times slower: their quit needs longer.
#if defined(QUERN_SANITIZED)
constexpr quern::u32 kQuitGraceSeconds = 20;
#else
constexpr quern::u32 kQuitGraceSeconds = 5;
#endif

} // namespace

int main(int argc, char** argv)
{
    using namespace harmonize;

    installErrorHandlers();
    // SIGTERM and SIGINT quit the game as closing its window does; one that
    // has not ended within the grace period is ended then, and a second
    // signal ends it at once.
    quern::platform::installTerminationHandlers(kQuitGraceSeconds);
    Settings::setStringAllocator(getSettingsBootstrapAllocator());
    quern::settings::parseCommandLine(argc, argv, applyOption);
    // The OpenGL driver draws in software here: its render targets, textures
    // and compiled programs are fresh memory from malloc, faulted in 4 KiB at
    // a time unless the C library is told at start to use 2 MiB pages. The
    // restart comes before anything is opened or written; the null back end,
    // which allocates little through malloc, starts once.
    if (isBackEndNamed(Settings::Graphics.backEnd, "opengl"))
        quern::platform::restartWithMallocHugePages("/proc/self/exe", argv);

    initAllocators();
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
    shutdownUserStorage();
    shutdownAllocators();
    return result;
}
