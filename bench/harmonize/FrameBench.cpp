// The frame on Mesa's software rasteriser: the App drawing a demo level with
// the default settings through its render pipeline, against a raw-GL floor
// drawing the same passes at the same sizes in the same context and the same
// target mode, in the same run. The floor draws the level with the game's
// own GL calls for it, recorded from one frame of the game. Two target
// modes: copy targets (drawn in the window and copied into their textures,
// as Mesa's driver quirk has the device do) and frame-buffer objects
// (forced, as the tests build them). Two sizes: 1280 x 720 and 1920 x 1080.
// Game and floor take turns of a few frames each, many times over, in one
// benchmark per configuration: on a shared machine a spell in which every
// frame runs slower lasts seconds, and in turns that short it falls on both.
// Beside them, the play figures: the playground and the hazards level at
// 1280 x 720 as a player gets them. Prints frames per second and the ratios,
// and beside them the CPU time a frame costs the whole process (the
// rasteriser's threads included). Run under an X display (xvfb-run -a -s
// "-screen 0 1920x1080x24").

#include "FloorImage.h"
#include "GLRecording.h"
#include "RawGLFloor.h"
#include "support/BenchmarkMain.h"
#include "support/DemoLevelApp.h"
#include "support/ProcessTime.h"

#include "harmonize/app/App.h"
#include "quern/opengl/GLFunctions.h"
#include "quern/openglbackend/OpenGLBackEnd.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using quern::i32;
using namespace quern::opengl;

constexpr int kFrames = 60;
// Turns of five frames, 36 of each side a configuration: 180 frames each.
// Each turn begins with a frame that is not timed, in which the other side's
// last frame finishes and the state it left behind is set again.
constexpr int kTurnFrames = 5;
constexpr int kTurns = 36;

using Mode = quern::bench::TargetMode;

struct Config {
    Mode mode;
    i32 width;
    i32 height;
};

// The App on a level in one window and target mode, kept while the
// benchmarks of that configuration run.
struct Session {
    std::string key;
    std::unique_ptr<quern::bench::DemoLevelApp> level;
};

Session g_session;

quern::bench::DemoLevelApp& session(const char* levelName, const Config& config)
{
    char key[96];
    std::snprintf(key, sizeof key, "%s/%d/%dx%d", levelName, static_cast<int>(config.mode), config.width,
        config.height);
    if (g_session.key != key) {
        g_session.level.reset();
        quern::bench::DemoLevelWindow window;
        window.width = config.width;
        window.height = config.height;
        if (config.mode == Mode::FrameBufferObjects)
            window.afterInit = [](harmonize::App&) {
                // The device's factory then makes frame-buffer objects, as
                // on a driver without the quirk.
                quern::opengl::OpenGLBackEnd::instance().mutableCaps().ARB_framebuffer_object = 1;
            };
        // Threading on, as the game ships: the world update, the sound mix
        // and the particles run on the dispatcher's workers as a player's do.
        g_session.level = std::make_unique<quern::bench::DemoLevelApp>(levelName, 30, &window, true);
        g_session.key = key;
    }
    return *g_session.level;
}

void runGame(benchmark::State& state, const char* levelName, Config config)
{
    quern::bench::DemoLevelApp& level = session(levelName, config);
    for (auto _ : state)
        level.frame();
    glFinish();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Wall and processor time of the whole process (every thread's), kept apart
// for the game's frames and the floor's.
struct Spent {
    double wall = 0.0;
    double processor = 0.0;
};

template <class Frame> void timeTurn(Frame&& frame, Spent& spent)
{
    frame();
    const auto wallStart = std::chrono::steady_clock::now();
    const double processorStart = quern::bench::processCpuSeconds();
    for (int i = 0; i < kTurnFrames; ++i)
        frame();
    spent.processor += quern::bench::processCpuSeconds() - processorStart;
    spent.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
}

void runPair(benchmark::State& state, Config config)
{
    // The floor draws the level with the calls of one of the game's scene
    // passes, in the same window and context.
    quern::bench::DemoLevelApp& level = session("playground", config);
    std::string error;
    const quern::bench::GLRecording scene
        = quern::bench::GLRecording::scenePass([&level] { level.frame(); }, error);
    if (!error.empty()) {
        state.SkipWithError(("no scene to draw: " + error).c_str());
        return;
    }
    const std::vector<quern::u8> game = quern::bench::backBufferImage(config.width, config.height);
    quern::bench::RawGLFloor floor(config.mode, config.width, config.height, &scene);
    auto floorFrame = [&floor] {
        floor.frame();
        quern::opengl::OpenGLBackEnd::instance().present();
    };
    floorFrame();
    const double differing
        = quern::bench::differingShare(game, quern::bench::backBufferImage(config.width, config.height));
    quern::bench::handBackToTheGame();
    // A floor that draws something else is no floor: a call the recording
    // missed shows here first.
    if (differing > quern::bench::kSameImage) {
        char message[96];
        std::snprintf(message, sizeof message, "the floor's image differs from the game's in %.1f%% of its values",
            differing * 100.0);
        state.SkipWithError(message);
        return;
    }
    Spent gameSpent, floorSpent;
    for (auto _ : state) {
        timeTurn([&level] { level.frame(); }, gameSpent);
        timeTurn(floorFrame, floorSpent);
        quern::bench::handBackToTheGame();
    }
    glFinish();
    const double frames = static_cast<double>(state.iterations() * kTurnFrames);
    state.counters["game_ms"] = gameSpent.wall * 1000.0 / frames;
    state.counters["floor_ms"] = floorSpent.wall * 1000.0 / frames;
    state.counters["game_cpu_ms"] = gameSpent.processor * 1000.0 / frames;
    state.counters["floor_cpu_ms"] = floorSpent.processor * 1000.0 / frames;
    state.counters["scene_calls"] = static_cast<double>(scene.callCount());
    state.counters["scene_draws"] = static_cast<double>(scene.drawCount());
    state.counters["image_differs"] = differing;
}

const char* modeName(Mode mode) { return mode == Mode::Copy ? "copy" : "fbo"; }

// The per-frame figures of every configuration's run, by its name.
class FrameReporter : public quern::bench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.benchmark_name();
            std::map<std::string, double>& figures = perFrame[name.substr(0, name.find("/iterations"))];
            for (const auto& [counter, value] : run.counters)
                figures[counter] = value.value;
        }
        RatioReporter::ReportRuns(runs);
    }

    std::map<std::string, std::map<std::string, double>> perFrame;
};

void registerAll()
{
    for (Mode mode : { Mode::Copy, Mode::FrameBufferObjects })
        for (auto [w, h] : { std::pair { 1280, 720 }, std::pair { 1920, 1080 } }) {
            const Config config { mode, w, h };
            char name[64];
            std::snprintf(name, sizeof name, "BM_Frame/%s/%dx%d", modeName(mode), w, h);
            benchmark::RegisterBenchmark(name, [config](benchmark::State& s) { runPair(s, config); })
                ->Iterations(kTurns)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    // The play figure of the second level; the playground's is the game's in the copy run at 1280 x 720.
    benchmark::RegisterBenchmark("BM_PlayFrame/hazards/1280x720",
        [](benchmark::State& s) { runGame(s, "hazards", Config { Mode::Copy, 1280, 720 }); })
        ->Iterations(kFrames)
        ->Repetitions(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "harmonize_frame_bench draws in an X window: run it under xvfb-run\n");
        return 1;
    }
    return quern::bench::runBenchmarksWith<FrameReporter>(
        argc, argv,
        [] {
            registerAll();
            return true;
        },
        [](FrameReporter& reporter) {
            auto figure = [&reporter](const std::string& run, const char* counter) {
                const auto found = reporter.perFrame.find(run);
                if (found == reporter.perFrame.end())
                    return 0.0;
                const auto value = found->second.find(counter);
                return value == found->second.end() ? 0.0 : value->second;
            };
            for (Mode mode : { Mode::Copy, Mode::FrameBufferObjects })
                for (const char* size : { "1280x720", "1920x1080" }) {
                    const std::string suffix = std::string(modeName(mode)) + "/" + size;
                    const std::string run = "BM_Frame/" + suffix;
                    const double game = figure(run, "game_ms");
                    const double floor = figure(run, "floor_ms");
                    const double gameWork = figure(run, "game_cpu_ms");
                    const double floorWork = figure(run, "floor_cpu_ms");
                    if (game > 0.0 && floor > 0.0)
                        std::printf("frame %s: game %.1f fps, floor %.1f fps: the game at %.2fx of its floor; "
                                    "CPU a frame, all threads: game %.1f ms, floor %.1f ms (%.2fx)\n",
                            suffix.c_str(), 1000.0 / game, 1000.0 / floor, floor / game, gameWork, floorWork,
                            gameWork > 0.0 ? floorWork / gameWork : 0.0);
                }
            // Times are milliseconds a frame.
            std::map<std::string, double> t;
            for (const auto& [name, seconds] : reporter.seconds)
                t[name.substr(0, name.find("/iterations"))] = seconds;
            const double playground = figure("BM_Frame/copy/1280x720", "game_ms");
            const double hazards = quern::bench::timeOf(t, "BM_PlayFrame/hazards/1280x720");
            if (playground > 0.0 && hazards > 0.0)
                std::printf("play at 1280x720 (copy targets): playground %.1f fps, hazards %.1f fps\n",
                    1000.0 / playground, 1000.0 / hazards);
            g_session.level.reset();
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false });
}
