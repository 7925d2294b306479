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

    // Points of a frame, in the order a frame passes them.
    enum class FramePoint {
        BeforeUpdates, // the worlds' updates are handed out next, then the last image presented
        AfterUpdates, // the image went to the screen and the updates are done; the input is read next
        AfterInputRead, // the window's events were just read
        BeforeDrawing, // the worlds are prepared; the frame's image is drawn next
        AfterDrawing, // the frame's image is drawn; the next frame presents it
    };
    // One frame as runFrame runs it, calling `at` at each of its points.
    static void runFrameCalling(App& app, i64 accumulatedTicks, const std::function<void(FramePoint)>& at)
    {
        class Stages final : public FrameStages {
        public:
            Stages(FrameStages& app, const std::function<void(FramePoint)>& at)
                : m_app(app)
                , m_at(at)
            {
            }
            void beginFrame() override { m_app.beginFrame(); }
            void activateInput() override
            {
                m_app.activateInput();
                m_at(FramePoint::BeforeUpdates);
            }
            void worldsUpdated() override
            {
                m_app.worldsUpdated();
                m_at(FramePoint::AfterUpdates);
            }
            void readInput() override
            {
                m_app.readInput();
                m_at(FramePoint::AfterInputRead);
            }
            bool draw(bool levelUpdated) override
            {
                m_at(FramePoint::BeforeDrawing);
                return m_app.draw(levelUpdated);
            }
            void endFrame(bool overlayFrameEnded) override
            {
                m_at(FramePoint::AfterDrawing);
                m_app.endFrame(overlayFrameEnded);
            }

        private:
            FrameStages& m_app;
            const std::function<void(FramePoint)>& m_at;
        } stages(app, at);
        app.m_frame.run(accumulatedTicks, app.currentLevelWorld(), app.m_menuShown, stages);
    }
};

} // namespace harmonize
