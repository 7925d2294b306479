#pragma once
// Call stacks for exceptions, the fatal path and the crash handler: a fixed
// record of up to 32 frames with function, source file and line where known.

#include "quern/Types.h"

#include <iosfwd>

namespace quern::debug {

struct StackFrame {
    u64 address;        // instruction address; 0 for a frame made from a source position
    i32 line;           // 0 when not found
    char function[128]; // NUL-terminated, empty when not found
    char file[128];     // NUL-terminated, empty when not found
};

struct StackTrace {
    static constexpr u64 kMaxFrames = 32;

    StackFrame frames[kMaxFrames];
    u64 count;

    // Frame 0 is the given site (address 0), then the caller's stack in the
    // remaining frames. Returns the frame count.
    u64 capture(const char* function, const char* file, i32 line);
};

// Stores up to maxFrames frames of the calling thread's stack, passing over the
// first `skip` frames above the caller; the walk stops at "main". Returns the
// number stored. Safe to call from the crash handler once primeStackTraces ran
// (see setCrashHandlerCapture).
u64 captureStackTrace(StackFrame* frames, u64 maxFrames, i32 skip);

// Loads the unwinder now and starts a thread that reads the symbol tables,
// so that a later capture (in particular one inside the crash handler) loads
// no libraries. The thread reads when a capture needs the symbols or a few
// seconds after priming, whichever comes first: the read takes a second or
// more of processor time, which a program starting its first frame would
// compete with. It never holds the dynamic loader's lock for longer than a
// listing of the loaded modules, so loading and unloading libraries (a quit
// that closes the display) does not wait for it.
void primeStackTraces();

// Writes the current stack, one frame a line, then flushes; nothing when no
// frame could be captured.
void printStackTrace(std::ostream& out);
// The same on standard output.
void printStackTrace();

// Copies text into a fixed field, cut to its size - 1, always terminated.
void copyToField(char* field, u64 fieldSize, const char* text);

// Reduces a compiler's full function signature ("void quern::io::f(int) const")
// to its qualified name ("quern::io::f"), written into out (cut, terminated).
void qualifiedFunctionName(const char* signature, char* out, u64 outSize);

// The qualified name of a mangled C++ symbol ("_ZN5quern2io8openFileEPKc" gives
// "quern::io::openFile"; template arguments show as "<...>"), read without the
// heap so that the crash handler can use it. False (out empty) for symbols it
// does not cover.
bool readMangledName(const char* symbol, char* out, u64 outSize);

// Whether captures read the program's debug information for each frame's
// source file and line (the default). Reading it costs a fresh process far
// more than the rest of a short run: a program that dies at once and whose
// stacks nobody reads by line can leave it off, and its frames are then named
// from the symbol tables alone.
void setStackTraceSourceLines(bool enabled);

// Set by the crash handler on its thread: its captures then take no lock and
// use no heap, and wait at most 2 s for a read of the symbols under way,
// once; the crashed code may hold any lock, or a thread that waits for it
// may. Frames are named from the symbols read before, else left unnamed.
void setCrashHandlerCapture(bool enabled);

std::ostream& operator<<(std::ostream& out, const StackFrame& frame);

} // namespace quern::debug
