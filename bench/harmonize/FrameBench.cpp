// The frame on Mesa's software rasteriser: the App drawing a demo level with
// the default settings through its render pipeline, against a raw-GL floor
// drawing the same passes at the same sizes in the same context and the same
// target mode, in the same run. The floor draws the level with the game's
// own GL calls for it, recorded from one frame of the game. Two target
// modes: copy targets (drawn in the window and copied into their textures,
// as Mesa's driver quirk has the device do) and frame-buffer objects
// (forced, as the tests build them). Two sizes: 1280 x 720 and 1920 x 1080.
// Beside them, the play figures: the playground and the hazards level at
// 1280 x 720 as a player gets them. Prints frames per second and the ratios,
// and beside them the CPU time a frame costs the whole process (the
// rasteriser's threads included), which moves less with the load of a
// shared machine. Run under an X display (xvfb-run -a -s "-screen 0
// 1920x1080x24").

#include "FloorImage.h"
#include "GLRecording.h"
#include "RawGLFloor.h"
#include "support/BenchmarkMain.h"
#include "support/DemoLevelApp.h"

#include "harmonize/app/App.h"
#include "quern/opengl/GLFunctions.h"
#include "quern/openglbackend/OpenGLBackEnd.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

void runFloor(benchmark::State& state, Config config)
{
    // The same window and context as the game's run of this configuration,
    // and the same level: the calls of one of the game's scene passes.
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
    floor.frame();
    quern::opengl::OpenGLBackEnd::instance().present();
    const double differing
        = quern::bench::differingShare(game, quern::bench::backBufferImage(config.width, config.height));
    // A floor that draws something else is no floor: a call the recording
    // missed shows here first.
    if (differing > quern::bench::kSameImage) {
        char message[96];
        std::snprintf(message, sizeof message, "the floor's image differs from the game's in %.1f%% of its values",
            differing * 100.0);
        state.SkipWithError(message);
        quern::bench::handBackToTheGame();
        return;
    }
    for (auto _ : state) {
        floor.frame();
        quern::opengl::OpenGLBackEnd::instance().present();
    }
    glFinish();
    quern::bench::handBackToTheGame();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["scene_calls"] = static_cast<double>(scene.callCount());
    state.counters["scene_draws"] = static_cast<double>(scene.drawCount());
    state.counters["image_differs"] = differing;
}

const char* modeName(Mode mode) { return mode == Mode::Copy ? "copy" : "fbo"; }

// Beside the fastest real times, the least CPU time of the whole process
// (the rasteriser's threads included) per benchmark: on a machine shared
// with other work, frames per second move with the load while the work a
// frame costs moves much less.
class FrameReporter : public quern::bench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.benchmark_name();
            auto [it, added] = cpuSeconds.emplace(name.substr(0, name.find("/iterations")), run.GetAdjustedCPUTime());
            if (!added && run.GetAdjustedCPUTime() < it->second)
                it->second = run.GetAdjustedCPUTime();
        }
        RatioReporter::ReportRuns(runs);
    }

    std::map<std::string, double> cpuSeconds;
};

// Game and floor take turns, three times each, so that a change in the
// machine's load falls on both; each keeps its fastest run.
void registerAll()
{
    for (Mode mode : { Mode::Copy, Mode::FrameBufferObjects })
        for (auto [w, h] : { std::pair { 1280, 720 }, std::pair { 1920, 1080 } }) {
            const Config config { mode, w, h };
            char game[64], floor[64];
            std::snprintf(game, sizeof game, "BM_GameFrame/%s/%dx%d", modeName(mode), w, h);
            std::snprintf(floor, sizeof floor, "BM_FloorFrame/%s/%dx%d", modeName(mode), w, h);
            for (int turn = 0; turn < 3; ++turn) {
                benchmark::RegisterBenchmark(game, [config](benchmark::State& s) { runGame(s, "playground", config); })
                    ->Iterations(kFrames)
                    ->UseRealTime()
                    ->MeasureProcessCPUTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(floor, [config](benchmark::State& s) { runFloor(s, config); })
                    ->Iterations(kFrames)
                    ->UseRealTime()
                    ->MeasureProcessCPUTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    // The play figure of the second level; the playground's is the game's copy run at 1280 x 720.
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
            std::map<std::string, double> t;
            for (const auto& [name, seconds] : reporter.seconds)
                t[name.substr(0, name.find("/iterations"))] = seconds;
            for (Mode mode : { Mode::Copy, Mode::FrameBufferObjects })
                for (const char* size : { "1280x720", "1920x1080" }) {
                    const std::string suffix = std::string(modeName(mode)) + "/" + size;
                    const double game = quern::bench::timeOf(t, "BM_GameFrame/" + suffix);
                    const double floor = quern::bench::timeOf(t, "BM_FloorFrame/" + suffix);
                    const double gameWork = quern::bench::timeOf(reporter.cpuSeconds, "BM_GameFrame/" + suffix);
                    const double floorWork = quern::bench::timeOf(reporter.cpuSeconds, "BM_FloorFrame/" + suffix);
                    if (game > 0.0 && floor > 0.0)
                        std::printf("frame %s: game %.1f fps, floor %.1f fps: the game at %.2fx of its floor; "
                                    "CPU a frame, all threads: game %.1f ms, floor %.1f ms (%.2fx)\n",
                            suffix.c_str(), 1000.0 / game, 1000.0 / floor, floor / game, gameWork, floorWork,
                            gameWork > 0.0 ? floorWork / gameWork : 0.0);
                }
            // Times are milliseconds a frame.
            const double playground = quern::bench::timeOf(t, "BM_GameFrame/copy/1280x720");
            const double hazards = quern::bench::timeOf(t, "BM_PlayFrame/hazards/1280x720");
            if (playground > 0.0 && hazards > 0.0)
                std::printf("play at 1280x720 (copy targets): playground %.1f fps, hazards %.1f fps\n",
                    1000.0 / playground, 1000.0 / hazards);
            g_session.level.reset();
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false });
}
