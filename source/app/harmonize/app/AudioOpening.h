#pragma once
// The audio device opens on a thread of its own while the main thread goes
// on with the start (the window and its context): with no sound card, the
// system sound library's tries are a wait the window does not need. The
// device is first used by the worlds' sound systems, so the main thread joins
// the open before it makes them. The log keeps the start's order: what the
// main thread logs meanwhile is held and follows the open's own lines.

namespace harmonize {

// Opens the device; null once it is open, else the failure's text.
using AudioOpen = const char* (*)();

// Starts `open` on its thread; without a thread it runs here and now.
void beginAudioOpen(AudioOpen open);
// Waits for the open, then writes its log lines and the ones the main thread
// held. A failed open is fatal here, with its own text, as it is when the
// main thread opens. Nothing when no open was begun.
void finishAudioOpen();
// For the fatal path on any thread while an open runs: the held lines of
// both threads reach the log first (the main thread waits for the open to
// end; the open's own thread does not wait for itself).
void settleAudioOpenForFatal();
// For the crash handler on any thread while an open runs: the held lines of
// both threads reach the log in the same order, without waiting for the open
// (it may be what crashed) or for a lock (the crash may have come while it
// was held: lines that cannot be had stay held).
void settleAudioOpenForCrash();

} // namespace harmonize
