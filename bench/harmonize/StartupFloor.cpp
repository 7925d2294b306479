// The raw-GL floor of the game's start-up: what it costs this machine to go
// from a process start to a first presented frame of the game's passes with
// no engine at all. It opens SDL's video, a 1280 x 720 window with a GL 3.2
// core context and the game's attributes, makes the frame's programs,
// textures and targets, draws the three frames a level start draws and
// presents the last. It prints the line the game prints then, so
// scripts/startup-time.py times it as one more --program beside the game's
// (its other arguments, the game's options, are ignored). Run under an X
// display; copy targets, as the device has them on Mesa. Its C heap starts
// under the rule the game's main gives it, so that the driver's blocks cost
// both programs the same. After that line it prints the same start-up
// timeline as the game's log, for the phases it has.

#include "RawGLFloor.h"

#include "quern/opengl/GLFunctions.h"
#include "quern/platform/VirtualMemory.h"
#include "quern/profile/StartupTimeline.h"

#include <SDL.h>

#include <cstdio>
#include <iostream>

namespace {

// The pad the game's main asks for.
constexpr quern::u64 kLargePageHeapPad = 56 * 1024 * 1024;

} // namespace

int main()
{
    using quern::profile::StartupPhase;
    quern::profile::markStartupPhase(StartupPhase::Main);
    quern::platform::adviseLargePagesForTheCHeap(kLargePageHeapPad);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    constexpr int kWidth = 1280, kHeight = 720;
    SDL_Window* window = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
        SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        std::fprintf(stderr, "no GL context: %s\n", SDL_GetError());
        return 1;
    }
    for (const quern::opengl::GLEntryPoint& entry : quern::opengl::kGLEntryPoints)
        *static_cast<void**>(entry.slot) = SDL_GL_GetProcAddress(entry.name);
    quern::profile::markStartupPhase(StartupPhase::WindowAndContext);
    std::printf("Context made\n");
    std::fflush(stdout);
    {
        // Its programs, textures and targets are what a level load makes for the device.
        quern::bench::RawGLFloor floor(quern::bench::TargetMode::Copy, kWidth, kHeight);
        quern::profile::markStartupPhase(StartupPhase::LevelLoad);
        for (int frame = 0; frame < 3; ++frame)
            floor.frame();
        SDL_GL_SwapWindow(window);
        quern::profile::markStartupPhase(StartupPhase::FirstDraw);
        std::printf("First frame presented\n");
        std::fflush(stdout);
        quern::profile::writeStartupTimeline(std::cout);
        std::cout.flush();
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
