#pragma once
// One frame of the game: the worlds' updates are handed out and the main
// thread presents the image drawn last frame (a worker runs the updates
// meanwhile when that present pays for waking one; otherwise the main
// thread runs them itself); then the main thread reads the input that the
// next updates will take, and prepares and draws this frame's image. The
// frame keeps the loop's pacing, the update tasks and the presentation; the
// game fills in its input, drawing and per-frame services through
// FrameStages.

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
    // Before the worlds update: which world's input system takes this
    // frame's input.
    virtual void activateInput() = 0;
    // The updates are done: the main thread's follow-ups of what they did.
    virtual void worldsUpdated() = 0;
    // After the updates, which took what was read before: the window's and
    // the devices' events go to the input for the next frame's updates, and
    // what the updates changed of the input's state is passed on.
    virtual void readInput() = 0;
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
    // display has closed.
    void run(i64 accumulatedTicks, i32 levelWorld, bool menuShown, FrameStages& stages);
    // False when the world holds no level; else hands its update to the
    // dispatcher (run at once when threading is off or the update costs
    // less than waking a worker).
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

    // The next `frames` frames present nothing (and draw nothing that a
    // skipped present would throw away).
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
    // How long the last present took: the update goes to a worker only when
    // the main thread's present meanwhile pays for waking one.
    i64 m_lastPresentTicks = 0;
    bool m_presentedOnce = false;
    i64 m_previousRenderStart = -1;
};

} // namespace harmonize
