#pragma once
// What tests and benchmarks read inside an App that the game itself never
// asks it for: its worlds and loader, its task dispatcher and event queue,
// the window and input it opened, and the frame's counters.

#include "harmonize/app/App.h"

namespace harmonize {

class AppTestPeer {
public:
    static const MainLoop& mainLoop(const App& app) { return app.m_frame.loop(); }
    static AppEventQueue& appEventQueue(App& app) { return app.m_events.queue; }
    static quern::graphics::Display* display(const App& app) { return app.m_display; }
    static quern::input::InputManager* inputManager(const App& app) { return app.m_inputManager; }
    static TaskDispatcher& taskDispatcher(App& app) { return app.m_dispatcher; }
    static quern::entity::WorldSwapper& worldSwapper(App& app) { return app.m_swapper; }
    static LoadingWorker& loadingWorker(App& app) { return app.m_loadingWorker; }
    static OverlayBatch& overlay(App& app) { return app.m_overlay; }
    // The level being played; -1 before the first switch.
    static i32 currentLevel(const App& app) { return app.m_levels.currentLevel(); }
    // The overlay's font, from the level list's global record; 0 when none.
    static u32 overlayFont(const App& app) { return app.m_overlayFont; }
    static i32 skipPresentCount(const App& app) { return app.m_frame.skipPresentCount(); }
    static const quern::render::PassList& renderPasses(const App& app) { return app.m_passes; }
    static bool debugOverlayShown(const App& app) { return app.m_showDebugOverlay; }
};

} // namespace harmonize
