#pragma once
// What tests and benchmarks read inside an App that the game itself never
// asks it for: its worlds and loader, its task dispatcher and event queue,
// the window and input it opened, and the frame's counters.

#include "harmonize/app/App.h"

#include <functional>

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

    // One frame as runFrame runs it, calling `afterInput` as soon as the
    // frame has read its input: what happens then reaches the game only at
    // the next frame's read.
    static void runFrameCallingAfterInput(App& app, i64 accumulatedTicks, const std::function<void()>& afterInput)
    {
        class Stages final : public FrameStages {
        public:
            Stages(FrameStages& app, const std::function<void()>& afterInput)
                : m_app(app)
                , m_afterInput(afterInput)
            {
            }
            void beginFrame() override { m_app.beginFrame(); }
            void readInput() override
            {
                m_app.readInput();
                m_afterInput();
            }
            void worldsUpdated() override { m_app.worldsUpdated(); }
            bool draw(bool levelUpdated) override { return m_app.draw(levelUpdated); }
            void endFrame(bool overlayFrameEnded) override { m_app.endFrame(overlayFrameEnded); }

        private:
            FrameStages& m_app;
            const std::function<void()>& m_afterInput;
        } stages(app, afterInput);
        app.m_frame.run(accumulatedTicks, app.currentLevelWorld(), app.m_menuShown, stages);
    }
};

} // namespace harmonize
