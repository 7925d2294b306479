#pragma once
// One frame of the game: the input is read, the worlds update (their own
// fan-outs on the workers), then the main thread prepares, draws and presents
// this frame's image, so that what was read shows in the frame that read it.
// The frame keeps the loop's pacing, the update tasks and the presentation
// timing; the game fills in its input, drawing and per-frame services
// through FrameStages.

#include "harmonize/frame/MainLoop.h"
#include "harmonize/frame/WorldUpdateTask.h"
#include "quern/platform/Clock.h"

namespace quern::entity {
class WorldSwapper;
}
namespace quern::graphics {
class Display;
}

namespace harmonize {

using quern::f32;

struct AppContext;
class LoadingWorker;
class TaskDispatcher;

// Main-thread time the loading worker gets per prepared world and frame: one millisecond.
inline constexpr i64 kMainThreadLoadBudget = static_cast<i64>(quern::platform::kPerformanceFrequency / 1000);

// A frame's length in counter ticks as seconds for the parameters: never
// below 0, at most 1.
f32 frameSecondsFor(i64 ticks);

// The game's parts of a frame, called in this order on the main thread.
class FrameStages {
public:
    virtual ~FrameStages() = default;
    // Before anything else: what this frame will draw besides the worlds.
    virtual void beginFrame() = 0;
    // Before the worlds update, so that their ticks see what was pressed
    // while the last frame was drawn and presented.
    virtual void readInput() = 0;
    // The updates are done: the main thread's follow-ups of what they did.
    virtual void worldsUpdated() = 0;
    // The worlds are prepared; draws the frame while the display is open.
    // True when the overlay's frame ended with the drawing.
    virtual bool draw(bool levelUpdated) = 0;
    // After drawing, whether or not anything was drawn.
    virtual void endFrame(bool overlayFrameEnded) = 0;
};

class GameFrame {
public:
    GameFrame(quern::entity::WorldSwapper& swapper, AppContext* contexts, TaskDispatcher& dispatcher,
        LoadingWorker& loadingWorker);

    void setDisplay(quern::graphics::Display* display) { m_display = display; }
    bool displayOpen() const;

    MainLoop& loop() { return m_loop; }
    const MainLoop& loop() const { return m_loop; }
    // Every frame moves the worlds on by one step of `seconds`, and a capped
    // frame rate keeps frames at least that far apart.
    void useFixedStep(f32 seconds);

    // One frame at the accumulated counter time: the level world updates,
    // and the front-end world with it while the menu shows; neither once the
    // input read at its start closed the display.
    void run(i64 accumulatedTicks, i32 levelWorld, bool menuShown, FrameStages& stages);
    // False when the world holds no level; else posts its update to the
    // dispatcher, where the main thread's wait for it takes it back (inline
    // when threading is off).
    bool tickWorld(i32 worldIndex, i64 timeMicroseconds);
    // The main thread's work for one world before drawing; it also gives the
    // running load its main-thread time (see giveLoadMainThread).
    void prepareRender(i32 worldIndex, bool levelShown);
    // Whether the frame shows the level world's level: false while the world
    // holds none, while presents are skipped after a switch, and when
    // nothing is drawn at all; always true while its loading screen runs.
    bool levelShown(i32 levelWorld) const;
    // The main thread's time for the running load: its millisecond of
    // main-thread stages while a level shows, else the rest of the load.
    void giveLoadMainThread(bool levelShown);

    // The next `frames` frames present nothing.
    void skipPresents(i32 frames) { m_skipPresent = frames; }
    i32 skipPresentCount() const { return m_skipPresent; }

private:
    // Presents unless a present is being skipped.
    void present();

    quern::entity::WorldSwapper& m_swapper;
    AppContext* m_contexts;
    TaskDispatcher& m_dispatcher;
    LoadingWorker& m_loadingWorker;
    quern::graphics::Display* m_display = nullptr;
    MainLoop m_loop;
    WorldUpdateTask m_updateTasks[3];
    i32 m_skipPresent = 0;
    bool m_presentedOnce = false;
    i64 m_previousRenderStart = -1;
};

} // namespace harmonize
