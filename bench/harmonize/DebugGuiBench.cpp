// One debug-GUI frame of the overlay over the demo's HUD level: the "Debug"
// window, the "Settings" window with all its sections open (every key) and
// the "Info" window. The widget calls that fill the command buffer and the
// renderer's replay of the buffer into its batches (null graphics) are timed
// apart; against them, a hand-written loop writes the same rectangles'
// outline triangles and the same texts' glyph quads straight into a vertex
// array, in the same run.

#include "support/BenchmarkMain.h"
#include "support/DemoLevelApp.h"

#include "harmonize/debug/DebugGui.h"
#include "harmonize/debug/DebugGuiRenderer.h"
#include "harmonize/debug/DebugOverlay.h"
#include "harmonize/debug/DebugOverlayState.h"
#include "quern/graphics/BatchVertex.h"
#include "quern/graphics/Font.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

using namespace harmonize;

namespace {

using quern::f32;
using quern::graphics::BatchVertex;

// The HUD level with every fold of the three windows open.
struct HudLevel : quern::bench::DemoLevelApp {
    HudLevel()
        : DemoLevelApp("hud", 60)
    {
        DebugOverlay::Folds& folds = DebugOverlay::folds();
        for (bool& section : folds.sections)
            section = true;
        folds.scene = folds.levels = folds.sounds = folds.animations = folds.player = true;
    }
    // The widget calls of one frame: the command buffer holds it afterwards.
    void widgetFrame()
    {
        DebugGui::beginFrame(DebugOverlay::height());
        DebugOverlay::drawDebugWindow(world(), context(), app->levelList());
        DebugOverlay::drawSettingsWindow(context());
        DebugOverlay::drawInfoWindow(world(), "levels/hud", context());
    }
};

HudLevel* g_level = nullptr;

void BM_OverlayWidgets(benchmark::State& state)
{
    for (auto _ : state) {
        g_level->widgetFrame();
        benchmark::DoNotOptimize(DebugGui::commandBuffer().count);
    }
    state.counters["commands"] = static_cast<double>(DebugGui::commandBuffer().count);
}
BENCHMARK(BM_OverlayWidgets)->Unit(benchmark::kMicrosecond);

void BM_RendererReplay(benchmark::State& state)
{
    g_level->widgetFrame();
    DebugGuiRenderer& renderer = DebugOverlay::renderer();
    for (auto _ : state)
        renderer.draw(DebugGui::commandBuffer());
}
BENCHMARK(BM_RendererReplay)->Unit(benchmark::kMicrosecond);

// The peer: the same geometry written directly, with no command buffer, no
// batches and no text layout: each rounded rectangle as a band and a fan
// over its 36 corner points, each character as one quad of its glyph.
struct DirectWriter {
    std::vector<BatchVertex> vertices;
    f32 circle[32][2];
    const quern::graphics::Font* font = quern::graphics::Font::getDefault();

    DirectWriter()
    {
        for (int i = 0; i < 32; ++i) {
            const double angle = i * 2.0 * 3.14159265358979323846 / 32.0;
            circle[i][0] = static_cast<f32>(std::cos(angle));
            circle[i][1] = static_cast<f32>(std::sin(angle));
        }
        vertices.reserve(1 << 20);
    }
    void put(f32 x, f32 y, const quern::u8 colour[4], f32 u = 0.0f, f32 v = 0.0f)
    {
        vertices.push_back({ x, y, 0.0f, { colour[0], colour[1], colour[2], colour[3] }, u, v });
    }
    void rectangle(const DebugGuiCommand& c)
    {
        const quern::u8 colour[4] = { static_cast<quern::u8>(c.colour), static_cast<quern::u8>(c.colour >> 8),
            static_cast<quern::u8>(c.colour >> 16), static_cast<quern::u8>(c.colour >> 24) };
        const f32 r = c.radius;
        const f32 cx[4] = { c.x + c.w - r, c.x + r, c.x + r, c.x + c.w - r };
        const f32 cy[4] = { c.y + c.h - r, c.y + c.h - r, c.y + r, c.y + r };
        f32 p[36][2];
        for (int corner = 0; corner < 4; ++corner)
            for (int k = 0; k < 9; ++k) {
                const f32* unit = circle[(corner * 8 + k) % 32];
                p[corner * 9 + k][0] = cx[corner] + unit[0] * r;
                p[corner * 9 + k][1] = cy[corner] + unit[1] * r;
            }
        for (int k = 0; k < 36; ++k) {
            const f32* a = p[(k + 35) % 36];
            const f32* b = p[k];
            const f32 dx = b[0] - a[0], dy = b[1] - a[1];
            const f32 length = std::sqrt(dx * dx + dy * dy) + 1e-6f;
            const f32 nx = dy / length, ny = -dx / length;
            put(b[0], b[1], colour);
            put(a[0], a[1], colour);
            put(a[0] + nx, a[1] + ny, colour);
            put(a[0] + nx, a[1] + ny, colour);
            put(b[0] + nx, b[1] + ny, colour);
            put(b[0], b[1], colour);
        }
        for (int j = 0; j + 2 < 36; ++j) {
            put(p[0][0], p[0][1], colour);
            put(p[j + 1][0], p[j + 1][1], colour);
            put(p[j + 2][0], p[j + 2][1], colour);
        }
    }
    void text(const DebugGuiCommand& c)
    {
        const quern::u8 colour[4] = { static_cast<quern::u8>(c.colour), static_cast<quern::u8>(c.colour >> 8),
            static_cast<quern::u8>(c.colour >> 16), static_cast<quern::u8>(c.colour >> 24) };
        f32 x = c.x;
        const f32 y = static_cast<f32>(c.y) - 3.0f;
        for (const char* s = c.text; *s; ++s) {
            const quern::i32 index = font->findGlyph(static_cast<unsigned char>(*s), 15.0f);
            if (index < 0)
                continue;
            const quern::graphics::Glyph& g = font->glyph(index);
            const f32 scale = 15.0f / static_cast<f32>(g.height ? g.height : 1);
            const f32 x0 = x + g.offsetX * scale, x1 = x0 + static_cast<f32>(g.width) * scale;
            const f32 y0 = y, y1 = y + static_cast<f32>(g.height) * scale;
            put(x0, y0, colour, g.s0, g.t1);
            put(x1, y0, colour, g.s1, g.t1);
            put(x1, y1, colour, g.s1, g.t0);
            put(x0, y0, colour, g.s0, g.t1);
            put(x1, y1, colour, g.s1, g.t0);
            put(x0, y1, colour, g.s0, g.t0);
            x += g.advance * scale;
        }
    }
};

void BM_DirectVertices(benchmark::State& state)
{
    g_level->widgetFrame();
    const DebugGuiCommandBuffer& buffer = DebugGui::commandBuffer();
    DirectWriter writer;
    for (auto _ : state) {
        writer.vertices.clear();
        for (quern::u64 i = 0; i < buffer.count; ++i) {
            const DebugGuiCommand& command = buffer.commands[i];
            if (command.type == kDebugGuiRectangle)
                writer.rectangle(command);
            else if (command.type == kDebugGuiText)
                writer.text(command);
        }
        benchmark::DoNotOptimize(writer.vertices.data());
    }
    state.counters["vertices"] = static_cast<double>(writer.vertices.size());
}
BENCHMARK(BM_DirectVertices)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    std::optional<HudLevel> level;
    return quern::bench::runBenchmarksWith(
        argc, argv,
        [&] {
            g_level = &level.emplace();
            return true;
        },
        [&](quern::bench::RatioReporter& reporter) {
            auto& t = reporter.seconds;
            if (t.count("BM_OverlayWidgets") && t.count("BM_RendererReplay") && t.count("BM_DirectVertices"))
                std::printf("debug GUI frame (widgets %.1f us + replay %.1f us) / direct vertex writes %.1f us: "
                            "%.2fx the time\n",
                    t["BM_OverlayWidgets"], t["BM_RendererReplay"], t["BM_DirectVertices"],
                    (t["BM_OverlayWidgets"] + t["BM_RendererReplay"]) / t["BM_DirectVertices"]);
            g_level = nullptr;
            level.reset();
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false });
}
