/*
 * Finds a usable SDL 2 at run time, fills the table `sdl2` from it and starts or stops its
 * subsystems. Control enters at initSDL2, which calls bootstrapSDL while g_record is null; that
 * walks the candidate names and keeps the first library that has the required symbols and an
 * accepted version. A non-null g_record means loaded, and the state queries read it or g_version.
 * System access goes through g_access, so a replacement must be installed before the first load.
 * shutdownSDL clears the record, after which initSDL2 loads afresh.
 */
#include "quern/sdl/SDL2Library.h"

#include "quern/debug/Log.h"
#include "quern/platform/SystemInfo.h"
#include "quern/sdl/SDL2ConnectionWatch.h"

#include <ostream>
#include <string>

namespace quern::sdl {

SDL2EntryPoints sdl2;

namespace {

#define QUERN_SDL2_COUNT(name) +1
// Each listed name expands to +1, so the sum is the length of the list; adding or removing an
// entry point fails to compile until kRequiredEntryPointCount is changed too.
static_assert(0 QUERN_SDL2_ENTRY_POINTS(QUERN_SDL2_COUNT) == kRequiredEntryPointCount);
#undef QUERN_SDL2_COUNT

// The version the engine was written and tested against; any other logs a warning.
constexpr u32 kCompiledMajor = 2;
constexpr u32 kCompiledMinor = 0;
constexpr u32 kCompiledPatch = 7;

struct LibraryRecord {
    platform::LibraryHandle handle = nullptr;
};

SDL2LibraryAccess g_platformAccess;
SDL2LibraryAccess* g_access = &g_platformAccess;
LibraryRecord* g_record = nullptr;
SDL_version g_version {};

bool isAbsolutePath(const char* name) { return name[0] == '/'; }

// One load attempt; a failure other than "not found" is worth a warning.
platform::LibraryHandle tryLoad(const char* candidate, const char* path)
{
    const platform::LibraryResult result = g_access->load(path);
    // Codes above kLibraryNotFound are the failures worth reporting; a library that is simply
    // absent stays quiet because another path or candidate may still succeed.
    if (result.code > platform::kLibraryNotFound)
        QUERN_LOG(2) << candidate << ": " << result.message << std::endl;
    return result.code == platform::kLibraryLoaded ? result.handle : nullptr;
}

platform::LibraryHandle loadCandidate(const char* candidate, const std::string& executableDirectory)
{
    if (platform::LibraryHandle handle = tryLoad(candidate, candidate))
        return handle;
    // The bare name has already gone through the system's own search. Only a relative name can be
    // retried in the program's folder, and an empty folder means there is none to try.
    if (isAbsolutePath(candidate) || executableDirectory.empty())
        return nullptr;
    const std::string besideProgram = executableDirectory + "/" + candidate;
    return tryLoad(candidate, besideProgram.c_str());
}

// False (and the version logged) when the library is not an SDL 2.
bool acceptVersion(const SDL_version& version)
{
    // Another major version rejects the candidate, while another minor version only warns and is
    // still used.
    if (version.major != 2) {
        QUERN_LOG(1) << "Unsupported SDL version " << static_cast<u32>(version.major) << std::endl;
        return false;
    }
    if (version.minor != 0)
        QUERN_LOG(2) << "Unsupported SDL version " << 2 << "." << static_cast<u32>(version.minor) << std::endl;
    return true;
}

} // namespace

SymbolResolver& SDL2LibraryAccess::resolverFor(platform::LibraryHandle library)
{
    // One resolver serves every library, so a second call redirects references handed out earlier.
    m_resolver.library = library;
    return m_resolver;
}

std::string SDL2LibraryAccess::executableDirectory()
{
    const std::string program = platform::getExecutablePath();
    const std::string::size_type slash = program.rfind('/');
    // "/opt/game/bin/run" gives "/opt/game/bin"; a path with no slash gives an empty string, which
    // loadCandidate takes as no folder.
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

SDL2LibraryAccess* setSDL2LibraryAccess(SDL2LibraryAccess* access)
{
    // The default access is reported as null, so passing the returned value back in restores
    // whatever was installed before.
    SDL2LibraryAccess* previous = g_access == &g_platformAccess ? nullptr : g_access;
    g_access = access ? access : &g_platformAccess;
    return previous;
}

const char* resolveSDLSymbols(SymbolResolver& resolver)
{
#define QUERN_SDL2_RESOLVE(name)                                                                                       \
    sdl2.name = reinterpret_cast<decltype(sdl2.name)>(resolver.resolve(#name));                                        \
    if (!sdl2.name)                                                                                                    \
        return #name;
    // Expands to one lookup and test per name and returns at the first miss, leaving the earlier
    // entries already overwritten.
    QUERN_SDL2_ENTRY_POINTS(QUERN_SDL2_RESOLVE)
#undef QUERN_SDL2_RESOLVE
    return nullptr;
}

bool bootstrapSDL(u8& major, u8& minor)
{
    const std::string executableDirectory = g_access->executableDirectory();
    for (const char* candidate : kSDL2LibraryNames) {
        platform::LibraryHandle handle = loadCandidate(candidate, executableDirectory);
        if (!handle)
            continue;
        SymbolResolver& resolver = g_access->resolverFor(handle);
        sdl2.SDL_GetClipboardText
            = reinterpret_cast<decltype(sdl2.SDL_GetClipboardText)>(resolver.resolve("SDL_GetClipboardText"));
        // A rejected candidate may leave its pointers in the table; the next one overwrites them
        // as its own lookups run.
        if (!sdl2.SDL_GetClipboardText || resolveSDLSymbols(resolver)) {
            g_access->unload(handle);
            continue;
        }
        QUERN_LOG(3) << "Loaded SDL 2.0 symbols from " << candidate << std::endl;
        SDL_version version {};
        // Has to follow the symbol lookup, since the version call itself goes through the table.
        sdl2.SDL_GetVersion(&version);
        if (!acceptVersion(version)) {
            g_access->unload(handle);
            continue;
        }
        // Recorded only once every check has passed, so a failed bootstrap leaves g_record null
        // and a later initSDL2 tries again.
        g_record = new LibraryRecord { handle };
        g_version = version;
        major = version.major;
        minor = version.minor;
        return true;
    }
    return false;
}

void initSDL2(u32 flags)
{
    if (!g_record) {
        u8 major = 0;
        u8 minor = 0;
        if (!bootstrapSDL(major, minor))
            QUERN_RAISE(Exception, "Failed to bootstrap SDL");
    }
    // Before the X11 video driver starts: it keeps the handler it finds.
    if (flags & kVideoSubsystem)
        installDisplayErrorHandler();
    i32 result = 0;
    // With 0, SDL_WasInit returns the mask of all running subsystems, so zero means SDL has not
    // been started.
    if (sdl2.SDL_WasInit(0) == 0) {
        QUERN_LOG(3) << "Initializing SDL " << static_cast<u32>(g_version.major) << "."
                     << static_cast<u32>(g_version.minor) << "." << static_cast<u32>(g_version.patch) << std::endl;
        // Version 2.0.7 becomes 2007 and 2.0.14 becomes 2014; a mismatch warns but does not stop
        // the start.
        const u32 number = 1000u * g_version.major + 100u * g_version.minor + g_version.patch;
        if (number != 1000u * kCompiledMajor + 100u * kCompiledMinor + kCompiledPatch)
            QUERN_LOG(2) << "Compiled with SDL " << kCompiledMajor << "." << kCompiledMinor << "." << kCompiledPatch
                         << std::endl;
        result = sdl2.SDL_Init(flags);
    } else {
        // Returns only when every requested flag is running already; if just some are, the whole
        // set goes to SDL_InitSubSystem.
        if ((sdl2.SDL_WasInit(flags) & flags) == flags)
            return;
        result = sdl2.SDL_InitSubSystem(flags);
    }
    if (result < 0)
        QUERN_RAISE(SDLException, "SDL_Init failed");
    if (flags & kVideoSubsystem)
        takeDisplayErrorsFirst();
}

void shutdownSDL()
{
    if (!g_record)
        return;
#if defined(__SANITIZE_ADDRESS__)
    platform::keepLoadedLibrariesUntilExit();
#endif
    forgetDriverErrorHandler();
    // SDL must quit before the unload below, because its code is gone from the process afterwards.
    if (sdl2.SDL_WasInit(0) != 0)
        sdl2.SDL_Quit();
    g_access->unload(g_record->handle);
    delete g_record;
    g_record = nullptr;
    g_version = SDL_version {};
}

bool isSDLLoaded() { return g_record != nullptr; }

platform::LibraryHandle getSDLLibrary() { return g_record ? g_record->handle : nullptr; }

SDL_version getSDLVersion() { return g_version; }

// The pointer is null until a lookup has filled it, so an error can be described even before any
// library was loaded.
const char* sdlErrorText() { return sdl2.SDL_GetError ? sdl2.SDL_GetError() : ""; }

namespace {
std::string describeSDLError(const char* message)
{
    // "SDL_Init failed" with SDL's text "No available video device" reads "SDL error: SDL_Init
    // failed (No available video device)"; a null message counts as empty.
    return std::string("SDL error: ") + (message ? message : "") + " (" + sdlErrorText() + ")";
}
} // namespace

SDLException::SDLException(const char* message, const char* file, i32 line, const char* function)
    : Exception(describeSDLError(message).c_str(), file, line, function)
{
}

} // namespace quern::sdl
