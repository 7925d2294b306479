#include "harmonize/frame/GameFrame.h"

#include "harmonize/appevents/AppEventDispatch.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/LineRendererSystem.h"
#include "harmonize/systems/LoadingScreenSystem.h"
#include "harmonize/systems/ParticleSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/SkinningSystem.h"
#include "harmonize/systems/TextRendererSystem.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "harmonize/utils/CurrentWorld.h"
#include "harmonize/utils/FrameStatistics.h"
#include "quern/debug/Log.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/graphics/Display.h"
#include "quern/parameter/Parameter.h"
#include "quern/parameter/ParameterRegistry.h"
#include "quern/platform/VirtualMemory.h"
#include "quern/profile/Profiler.h"
#include "quern/profile/StartupTimeline.h"

namespace harmonize {
namespace {

i64 counterNow() { return static_cast<i64>(quern::platform::getPerformanceCounter()); }

// The counter ticks of one fixed step, rounded up so that a frame of them
// never comes out a microsecond short of the step.
i64 stepCounterTicks(f32 seconds)
{
    const u64 frequency = quern::platform::getPerformanceFrequency();
    return static_cast<i64>((secondsToMicroseconds(seconds) * frequency + 999'999) / 1'000'000);
}

void storeTiming(FrameStatistics& statistics, FrameTiming timing, i64 ticks)
{
    statistics.timings[timing].store(static_cast<u64>(ticksToMicroseconds(ticks)));
}

} // namespace

f32 frameSecondsFor(i64 ticks)
{
    const f32 seconds = static_cast<f32>(ticks) / static_cast<f32>(quern::platform::getPerformanceFrequency());
    return seconds < 0.0f ? 0.0f : seconds > 1.0f ? 1.0f : seconds;
}

GameFrame::GameFrame(quern::entity::WorldSwapper& swapper, AppContext* contexts, TaskDispatcher& dispatcher,
    LoadingWorker& loadingWorker)
    : m_swapper(swapper)
    , m_contexts(contexts)
    , m_dispatcher(dispatcher)
    , m_loadingWorker(loadingWorker)
    , m_loop(FramePacer(Settings::Renderer.maxFrameRate))
{
}

bool GameFrame::displayOpen() const { return m_display && m_display->isOpen(); }

bool GameFrame::levelShown(i32 levelWorld) const
{
    // A loading screen is watched while the load runs beside it, from the
    // frames after its switch on: a load it asked for must not hold the last
    // picture still until the load is done.
    const LoadingScreenSystem* screen = m_contexts[levelWorld].loadingScreen;
    if (screen && screen->state() != LoadingScreenSystem::Idle)
        return true;
    return displayOpen() && Settings::Renderer.enabled && m_skipPresent == 0
        && m_swapper.getWorld(static_cast<u64>(levelWorld)).store;
}

void GameFrame::giveLoadMainThread(bool levelShown)
{
    // A millisecond a frame of main-thread stages, and nothing else, keeps a
    // level that plays, or a loading screen, moving while a load goes on
    // beside it. With no level on the screen there is nothing to keep
    // moving: the main thread then finishes the load, its stages and any
    // job's load it finds untaken, as an unthreaded load runs inline, rather
    // than a millisecond at a time across frames that show nothing.
    if (levelShown)
        m_loadingWorker.pumpMainThreadJobs(kMainThreadLoadBudget);
    else
        m_loadingWorker.finishLoading(kMainThreadLoadBudget);
}

void GameFrame::useFixedStep(f32 seconds)
{
    const i64 step = stepCounterTicks(seconds);
    m_loop.setFixedFramePeriod(step);
    m_loop.pacer().keepFramesApart(step);
}

bool GameFrame::tickWorld(i32 worldIndex, i64 timeMicroseconds)
{
    quern::entity::World& world = m_swapper.getWorld(static_cast<u64>(worldIndex));
    if (!world.store)
        return false;
    WorldUpdateTask& task = m_updateTasks[worldIndex];
    task.prepare(world, m_contexts[worldIndex].transformHierarchy, static_cast<u64>(timeMicroseconds));
    // The main thread presents the last image while the update runs, when
    // it has a present to make that took longer than a wake-up last time;
    // otherwise (headless, a skipped present, a display that presents at
    // once) the main thread's wait runs the update, and a worker woken for it
    // would only cost. A wrong guess costs one wake-up or one present's
    // overlap. The dispatcher weighs the update by its last run too: one that
    // costs less than a wake-up runs here and then; without threading it
    // always does.
    const bool presentPaysForAWorker = m_skipPresent == 0 && displayOpen() && Settings::Renderer.enabled
        && ticksToMicroseconds(m_lastPresentTicks)
            >= static_cast<i64>(quern::threads::TaskDispatcher::kRecruitAfterMicroseconds);
    if (presentPaysForAWorker)
        m_dispatcher.run(task);
    else
        m_dispatcher.post(task);
    return true;
}

void GameFrame::prepareRender(i32 worldIndex, bool levelShown)
{
    quern::entity::World& world = m_swapper.getWorld(static_cast<u64>(worldIndex));
    AppContext& context = m_contexts[worldIndex];
    setCurrentWorld(&world);
    if (context.skinning)
        context.skinning->applySkinning();
    if (context.render) {
        context.render->commitDynamicVisuals();
        context.render->releaseFrameResources();
    }
    if (context.textRenderer)
        context.textRenderer->render(world);
    if (context.lineRenderer)
        context.lineRenderer->buildLineVisuals(world);
    if (context.particles)
        context.particles->uploadParticles(world);
    if (context.loadingScreen)
        context.loadingScreen->copyVideoFrame();
    giveLoadMainThread(levelShown);
}

void GameFrame::present()
{
    if (m_skipPresent > 0) {
        --m_skipPresent;
        return;
    }
    const i64 start = counterNow();
    m_display->present();
    m_lastPresentTicks = counterNow() - start;
    // The start-up's end as a player sees it, for whoever times it.
    if (!m_presentedOnce) {
        m_presentedOnce = true;
        quern::profile::markStartupPhase(quern::profile::StartupPhase::FirstDraw);
        QUERN_LOG(3) << "First frame presented" << std::endl;
        // The burst of the driver's first blocks is over; what the heap kept
        // for it is memory the rest of the run does not need.
        quern::platform::endLargePagesForTheCHeap();
    }
}

void GameFrame::run(i64 accumulatedTicks, i32 levelWorld, bool menuShown, FrameStages& stages)
{
    quern::ParameterRegistry& parameters = quern::ParameterRegistry::instance();
    quern::profile::Profiler& profiler = quern::profile::getProfiler();
    if (profiler.isEnabled())
        profiler.nextFrame();
    parameters.forEach([](quern::Parameter& parameter) { parameter.beginFrame(); });
    stages.beginFrame();

    const i64 frameStart = counterNow();
    const i64 time = ticksToMicroseconds(accumulatedTicks);
    stages.activateInput();
    const i64 updateStart = counterNow();
    // A display that closed (a closed window, a lost display connection, a
    // quit signal) ends the game: nobody sees the worlds move on, and their
    // update can take seconds on a busy machine, which the player would wait
    // for to see the game end.
    const bool open = displayOpen();
    const bool levelTicked = open && tickWorld(levelWorld, time);
    const bool menuTicked = open && menuShown && tickWorld(kFrontEndWorldIndex, time);
    // While the updates run, the image drawn last frame goes to the screen:
    // on a display that paces its presents, the wait for the display is the
    // update's time.
    if (levelTicked && displayOpen() && Settings::Renderer.enabled)
        present();

    FrameStatistics& statistics = currentFrameStatistics();
    const i64 presented = counterNow();
    if (m_previousRenderStart < 0)
        m_previousRenderStart = presented;
    storeTiming(statistics, kFramePeriodTiming, presented - m_previousRenderStart);
    storeTiming(statistics, kUpdateAndPresentTiming, presented - updateStart);

    if (levelTicked)
        m_dispatcher.wait(m_updateTasks[levelWorld]);
    if (menuTicked)
        m_dispatcher.wait(m_updateTasks[kFrontEndWorldIndex]);
    stages.worldsUpdated();
    // The updates drained the input ring; what came since goes into it now,
    // for the next frame's updates, and nothing reads the ring meanwhile.
    stages.readInput();

    bool overlayFrameEnded = false;
    // What was just read may have closed the display: this frame draws
    // nothing, and the loop ends before the next.
    if (displayOpen()) {
        const i64 renderStart = counterNow();
        m_previousRenderStart = renderStart;
        const bool shown = levelShown(levelWorld);
        prepareRender(levelWorld, shown);
        if (menuShown)
            prepareRender(kFrontEndWorldIndex, shown);
        storeTiming(statistics, kRenderPreparationTiming, counterNow() - renderStart);
        // An image the next present will skip is never seen: a level's first
        // frame is not drawn, which on a software rasteriser is a whole
        // frame's work taken out of the wait for the first picture.
        overlayFrameEnded = stages.draw(levelTicked && m_skipPresent == 0);
    }
    stages.endFrame(overlayFrameEnded);
    parameters.update(frameSecondsFor(counterNow() - frameStart));
    if (profiler.isEnabled())
        profiler.endSample();
    m_dispatcher.flipFrame();
    // Values that threaded code set during the frame reach their listeners
    // here, on the main thread; the queues would otherwise only grow.
    parameters.forEach([](quern::Parameter& parameter) { parameter.flushDeferred(); });
    finishFrameStatistics();
}

} // namespace harmonize
