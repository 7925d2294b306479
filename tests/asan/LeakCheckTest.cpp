// The leak-checked build's suppressions may name the display libraries' own
// records, kept for the life of the process, but never a whole library: an
// object the engine makes through the windowing library and forgets must
// still fail the run.

#include "quern/platform/DynamicLibrary.h"
#include "quern/sdl/SDL2Library.h"

#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>

namespace quern::test {
namespace {

using CreateSurface = SDL_Surface* (*)(Uint32, int, int, int, Uint32, Uint32, Uint32, Uint32);

// The forgotten surface's address, scrambled so that the checker's scan for
// live pointers does not find it; unscrambled afterwards to free it, which
// leaves the check at the program's end clean.
constexpr uintptr_t kScramble = 0x5a5a'5a5a'5a5a'5a5aull;
volatile uintptr_t g_scrambledSurface = 0;

__attribute__((noinline)) void makeSurfaceAndForgetIt(CreateSurface create)
{
    SDL_Surface* surface = create(0, 64, 64, 32, 0, 0, 0, 0);
    g_scrambledSurface = surface ? reinterpret_cast<uintptr_t>(surface) ^ kScramble : 0;
}

TEST(LeakCheck, ASurfaceForgottenThroughTheWindowingLibraryIsReported)
{
    u8 major = 0;
    u8 minor = 0;
    ASSERT_TRUE(sdl::bootstrapSDL(major, minor));
    const auto create = reinterpret_cast<CreateSurface>(
        platform::getLibrarySymbol(sdl::getSDLLibrary(), "SDL_CreateRGBSurface"));
    ASSERT_NE(create, nullptr);
    // Nothing is reported before the surface, so what is reported after it is the surface.
    ASSERT_EQ(__lsan_do_recoverable_leak_check(), 0);

    makeSurfaceAndForgetIt(create);
    ASSERT_NE(g_scrambledSurface, 0u);
    EXPECT_NE(__lsan_do_recoverable_leak_check(), 0)
        << "a surface nothing points to was not reported: a suppression matches the windowing library itself";

    sdl::sdl2.SDL_FreeSurface(reinterpret_cast<SDL_Surface*>(g_scrambledSurface ^ kScramble));
    g_scrambledSurface = 0;
    sdl::shutdownSDL();
}

} // namespace
} // namespace quern::test
