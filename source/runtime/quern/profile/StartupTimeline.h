#pragma once
// The start of a program, phase by phase, in milliseconds from its process's
// start: where the wait for the first picture goes. The game and the bare
// start it is measured against note the same phases and print them alike.

#include "quern/Types.h"

#include <ostream>

namespace quern::profile {

enum class StartupPhase : u8 {
    Main,            // process start to main
    Settings,        // settings file and command line applied
    AudioOpen,       // audio device open and ready for use
    WindowAndContext, // window shown with its rendering context
    MenuLoad,        // menu level loaded
    LevelLoad,       // first level loaded
    FirstDraw,       // first frame presented
    Count
};

const char* startupPhaseName(StartupPhase phase);

// Notes the end of a phase now. Only a phase's first end counts: a level
// loaded again later is not the start. Any thread.
void markStartupPhase(StartupPhase phase);

bool startupPhaseEnded(StartupPhase phase);

// One line per noted phase, earliest first: its name, its end in ms from the
// process's start and its length from the end before it.
void writeStartupTimeline(std::ostream& out);

// Forgets every mark; for programs that time more than one start.
void resetStartupTimeline();

} // namespace quern::profile
