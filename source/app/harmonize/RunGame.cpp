#include "harmonize/RunGame.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/Startup.h"
#include "harmonize/app/App.h"
#include "harmonize/app/AudioOpening.h"
#include "harmonize/display/DisplaySettings.h"
#include "quern/animate/KeyframeAnimationHandler.h"
#include "quern/assets/AssetDatabase.h"
#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/BlobDepot.h"
#include "quern/assets/FileSystemDepot.h"
#include "quern/audio/AudioBackEndRegistry.h"
#include "quern/audio/AudioDevice.h"
#include "quern/debug/Log.h"
#include "quern/debug/Logger.h"
#include "quern/debug/ShownText.h"
#include "quern/graphics/NullShaderProgramHandler.h"
#include "quern/graphics/TextureAtlasHandler.h"
#include "quern/graphics/serialization/FontSerialization.h"
#include "quern/graphics/serialization/MaterialSerialization.h"
#include "quern/graphics/serialization/PixelBufferSerialization.h"
#include "quern/io/FilePath.h"
#include "quern/io/FileSource.h"
#include "quern/io/AsyncUserStorage.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/io/LzhamDecompressor.h"
#include "quern/io/StringSource.h"
#include "quern/io/QuitAwareRead.h"
#include "quern/libvpx/VideoHandler.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/oggvorbis/AudioStreamHandler.h"
#include "quern/openal/OpenALBackEnd.h"
#include "quern/opengl/GLSLShaderProgram.h"
#include "quern/platform/CurrentDirectory.h"
#include "quern/platform/Debugger.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/FileSystem.h"
#include "quern/platform/FloatingPointTraps.h"
#include "quern/profile/Profiler.h"
#include "quern/profile/StartupTimeline.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/sdl/SDL2ConnectionWatch.h"
#include "quern/sdl/SDL2MessageBox.h"
#include "quern/serialize/StringInternerSerialization.h"
#include "quern/settings/CommandLineParser.h"
#include "quern/visuals/MeshSerialization.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <vector>

namespace harmonize {
namespace {

constexpr u64 kBaseDirectoryBytes = 512;

bool g_audioBackEndsRegistered = false;
bool g_workLeftBehind = false;
quern::graphics::PixelBufferHandler* g_pixelBufferHandler = nullptr;

template <class Handler> void registerOnce(quern::assets::AssetHandlerRegistry& registry)
{
    for (u64 i = 0; i < registry.count(); ++i)
        if (dynamic_cast<Handler*>(registry.at(i)))
            return;
    registry.create<Handler>();
}

std::string currentDirectory()
{
    char buffer[kBaseDirectoryBytes];
    quern::platform::CurrentDirectoryFault fault;
    if (!quern::platform::getCurrentDirectory(buffer, sizeof buffer, &fault)) {
        using enum quern::platform::CurrentDirectoryFault;
        QUERN_FATAL(fault == Removed ? "The current directory was removed: start the game from a folder that exists"
                : fault == TooLong   ? "The current directory is longer than 512 bytes"
                                     : "The current directory is unknown: the system refused it (a folder above it "
                                       "may not be searched)");
    }
    std::string base = buffer;
    if (base.empty() || base.back() != '/')
        base += '/';
    return base;
}

template <class T, class... Arguments> T* construct(Arguments&&... arguments)
{
    void* memory = quern::memory::getDefaultAllocator()->allocate(sizeof(T), alignof(T));
    if (!memory)
        QUERN_OUT_OF_MEMORY();
    return new (memory) T(std::forward<Arguments>(arguments)...);
}

template <class T> void destroy(T* object)
{
    if (!object)
        return;
    object->~T();
    quern::memory::getDefaultAllocator()->free(object);
}

// Runs on the audio device's own thread while the main thread opens the window.
const char* openAudioDevice()
{
    // OpenAL Soft's mixer thread takes the creating thread's floating-point
    // mask; its own arithmetic is not the game's to trap.
    quern::platform::UntrappedFloatingPointScope untrapped;
    if (!g_audioBackEndsRegistered) {
        quern::openal::registerBackEnds();
        quern::audio::AudioDevice::registerNullBackEnd();
        g_audioBackEndsRegistered = true;
    }
    if (const char* failure = quern::audio::AudioDevice::instance().tryOpen())
        return failure;
    quern::profile::markStartupPhase(quern::profile::StartupPhase::AudioOpen);
    reportAudioBackEndChoice();
    return nullptr;
}

void closeAudioDevice()
{
    quern::platform::UntrappedFloatingPointScope untrapped;
    quern::audio::AudioDevice::instance().close();
}

// The report is a user file like the saves: written whole into the user
// folder, and a failure is logged with the file and its cause. As at a
// start, the run's report goes over the one there, read or not.
void writeProfilerReport()
{
    std::ostringstream report;
    quern::profile::getProfiler().outputStatistics(report);
    const std::string text = report.str();
    quern::io::getHomeFileSystem().write(
        Settings::Profiler.outputFile, text.data(), text.size(), quern::io::HomeFileSystem::kWrittenOverUnread);
}

// What the game reads its assets from: the database, the depot over the
// asset folder's files, and the strings.
struct AssetStore {
    quern::FileSource* databaseFile = nullptr;
    quern::assets::AssetDatabase* database = nullptr;
    quern::io::LzhamDecompressor* decompressor = nullptr;
    quern::assets::Depot* depot = nullptr;
    quern::FileSource* stringsFile = nullptr;
    quern::serialize::StringTable* strings = nullptr;
};

// False as soon as a request to end the game comes between two of its
// reads: what was made by then is in `store`, for closeAssetStore.
bool openAssetStore(const AssetLocation& location, AssetStore& store)
{
    store.database = construct<quern::assets::AssetDatabase>();
    store.databaseFile = construct<quern::FileSource>();
    store.databaseFile->open(location.databasePath.c_str());
    {
        // The folder is wherever the game was started from.
        const std::string shownDatabase = quern::debug::shownPath(location.databasePath.c_str());
        quern::debug::FatalContext reading(shownDatabase.c_str());
        std::vector<quern::u8> bytes;
        if (!store.databaseFile->readWholeUnless(bytes, &quern::io::quitRequested))
            return false;
        quern::StringSource source(bytes.data(), bytes.size());
        quern::serialize::BinaryPODToken token;
        if (!quern::assets::readAssetDatabase(source, token, *store.database, shownDatabase.c_str())) {
            const std::string message = shownDatabase + " is not a valid asset database.";
            QUERN_FATAL(message.c_str());
        }
    }
    if (quern::io::quitRequested())
        return false;

    store.decompressor = construct<quern::io::LzhamDecompressor>();
    const std::string index = location.assetDirectory + "assets.index";
    // Blob files without their index cannot be read as loose files: name the
    // missing index rather than the first loose file that is not there.
    if (!quern::platform::fileExists(index.c_str())
        && quern::platform::fileExists((location.assetDirectory + "misc.blob").c_str())) {
        const std::string message = quern::debug::shownPath(index.c_str())
            + " not found: the folder holds blob files (misc.blob) but not their index";
        QUERN_FATAL(message.c_str());
    }
    if (quern::platform::fileExists(index.c_str())) {
        auto* blobs = construct<quern::assets::BlobDepot>();
        blobs->setDecompressor(store.decompressor);
        store.depot = blobs;
        blobs->openIndex(location.assetDirectory.c_str());
    } else {
        store.depot = construct<quern::assets::FileSystemDepot>(location.assetDirectory.c_str());
    }
    quern::assets::setNamingDatabase(store.database);
    quern::assets::setNamingDepot(store.depot);
    if (quern::io::quitRequested())
        return false;

    const std::string stringsPath = location.assetDirectory + "assets.l10n";
    store.stringsFile = construct<quern::FileSource>();
    store.stringsFile->open(stringsPath.c_str());
    store.strings = construct<quern::serialize::StringTable>();
    const std::string shownStrings = quern::debug::shownPath(stringsPath.c_str());
    quern::debug::FatalContext reading(shownStrings.c_str());
    quern::serialize::readStringTable(*store.stringsFile, *store.strings, nullptr);
    return true;
}

void closeAssetStore(AssetStore& store)
{
    quern::assets::setNamingDepot(nullptr);
    destroy(store.depot);
    quern::assets::setNamingDatabase(nullptr);
    destroy(store.database);
    if (store.strings)
        releaseStringTable(quern::memory::getDefaultAllocator(), store.strings);
    destroy(store.stringsFile);
    destroy(store.databaseFile);
    destroy(store.decompressor);
    store = {};
}

} // namespace

// Shader programs: the null handler for "null", GLSL for "opengl", in either
// case, as the display chooses its device.
void registerAssetHandlers(quern::assets::AssetHandlerRegistry& registry, const char* graphicsBackEnd)
{
    registerOnce<quern::visuals::MeshHandler>(registry);
    registerOnce<quern::graphics::MaterialHandler>(registry);
    registerOnce<quern::animate::KeyframeAnimationHandler>(registry);
    registerOnce<quern::graphics::FontHandler>(registry);
    registerOnce<quern::graphics::TextureAtlasHandler>(registry);
    registerOnce<quern::oggvorbis::AudioStreamHandler>(registry);
    registerOnce<quern::libvpx::VideoHandler>(registry);
    if (isBackEndNamed(graphicsBackEnd, "null"))
        registerOnce<quern::graphics::NullShaderProgramHandler>(registry);
    else if (isBackEndNamed(graphicsBackEnd, "opengl"))
        registerOnce<quern::opengl::GLSLShaderProgramHandler>(registry);
}

void createAssetHandlerRegistry()
{
    if (!quern::assets::AssetHandlerRegistry::instance())
        quern::assets::AssetHandlerRegistry::setInstance(construct<quern::assets::AssetHandlerRegistry>());
    quern::assets::AssetHandlerRegistry& registry = *quern::assets::AssetHandlerRegistry::instance();
    registerOnce<quern::graphics::PixelBufferHandler>(registry);
    for (u64 i = 0; i < registry.count(); ++i)
        if (auto* handler = dynamic_cast<quern::graphics::PixelBufferHandler*>(registry.at(i)))
            g_pixelBufferHandler = handler;
}

void destroyAssetHandlerRegistry()
{
    destroy(quern::assets::AssetHandlerRegistry::instance());
    quern::assets::AssetHandlerRegistry::setInstance(nullptr);
}

AssetLocation findAssetDatabase(const char* baseDirectory)
{
    AssetLocation location;
    location.assetDirectory = std::string(baseDirectory) + "bin/";
    location.databasePath = location.assetDirectory + "assets.db";
    if (quern::platform::fileExists(location.databasePath.c_str()))
        return location;

    quern::io::FilePath fallback(quern::strings::StringRef { baseDirectory, std::strlen(baseDirectory) });
    fallback.append(quern::strings::StringRef { "../bin/assets.db", 16 });
    fallback.normalize();
    const std::string first = location.databasePath;
    location.databasePath = fallback.c_str();
    if (!quern::platform::fileExists(location.databasePath.c_str())) {
        const std::string message = quern::debug::shownPath(location.databasePath.c_str()) + " not found. Nor is "
            + quern::debug::shownPath(first.c_str()) + ".";
        QUERN_FATAL(message.c_str());
    }
    location.assetDirectory = location.databasePath.substr(0, location.databasePath.rfind('/') + 1);
    return location;
}

i32 runGame(i32 argc, char** argv)
{
    if (quern::platform::isDebuggerPresent()) {
        std::cerr.rdbuf(&quern::debug::DebuggerLogSink::instance());
        std::clog.rdbuf(&quern::debug::DebuggerLogSink::instance());
    }
    logCommandLine(argc, argv);
    Settings::load(quern::io::getHomeFileSystem(), &quern::io::getUserStorage());
    // A request to end the game so far (during the read above, which may
    // hang) is taken here, as any quit is: nothing more starts, and the
    // caller writes the log as at any end.
    const auto endBeforeTheGame = [] {
        quern::assets::AssetHandlerRegistry::instance()->destroyHandlers();
        g_pixelBufferHandler = nullptr;
        return 0;
    };
    if (App::takeQuitRequest())
        return endBeforeTheGame();

    quern::assets::AssetHandlerRegistry& registry = *quern::assets::AssetHandlerRegistry::instance();
    registerAssetHandlers(registry, Settings::Graphics.backEnd);

    const std::string base = currentDirectory();
    const AssetLocation location = findAssetDatabase(base.c_str());

    AssetStore store;
    // Asked to end during the store's reads (on a slow disk, seconds of
    // them): nothing more is read, and the caller writes the log as at any
    // end.
    const bool opened = openAssetStore(location, store);
    if (App::takeQuitRequest() || !opened) {
        closeAssetStore(store);
        return endBeforeTheGame();
    }
    quern::serialize::StringTable* strings = store.strings;

    applyCommandLine(argc, argv, true);
    prepareUserFolder();
    initUserStorage();
    quern::profile::markStartupPhase(quern::profile::StartupPhase::Settings);

    quern::profile::getProfiler().setEnabled(Settings::Profiler.enabled);
    // Each step of the start looks for a request to end the game before it
    // loads more (the disk may take seconds a read); what was made is taken
    // down as at any end.
    if (!App::takeQuitRequest()) {
        // Joined in the App's start, before the worlds' sound systems use it.
        beginAudioOpen(&openAudioDevice);

        AppServices services;
        services.audioDevice = &quern::audio::AudioDevice::instance();
        services.stringTable = strings;
        // Boxes show over the game's window once it exists; standard error keeps the text.
        quern::sdl::installSDL2MessageBoxes();
        App* app = construct<App>(store.database, store.depot, services);
        app->setUserFiles(&quern::io::getHomeFileSystem());
        app->init();
        // An init a quit cut short did not join the open: its lines, and the
        // ones held meanwhile, reach the log.
        finishAudioOpen();
        if (!App::takeQuitRequest())
            app->warmUp();
        if (!App::takeQuitRequest())
            app->runMainLoop();
        if (!app->shutdown()) {
            // A load stuck in a read still uses the App, the depot and the
            // database: nothing it may touch is taken down.
            g_workLeftBehind = true;
            return runEndStatus();
        }
        destroy(app);
        quern::sdl::removeSDL2MessageBoxes();
    }

    closeAssetStore(store);
    closeAudioDevice();
    g_pixelBufferHandler = nullptr;
    registry.destroyHandlers();
    if (Settings::Profiler.enabled)
        writeProfilerReport();
    quern::profile::destroyProfiler();
    return runEndStatus();
}

bool runLeftWorkBehind() { return g_workLeftBehind; }

// The game ended because its display or its window went away, not because
// it was closed: the caller writes the log.
i32 runEndStatus() { return quern::sdl::displayConnectionLost() || quern::sdl::displayWindowLost() ? 1 : 0; }

} // namespace harmonize
