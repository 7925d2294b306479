// What a player must see, drawn through OpenGL along each level's own replay
// on the content the build made: every model of a thing the player can stand
// on or be killed by that is on screen stands out from what is behind it,
// and no hazard wears the look of the footing beside it.
//
// At moments spread along the replay the frame is drawn, then drawn again at
// the same instant with some of those models hidden: of the pixels a thing's
// models show (where their triangles lie nearest the camera of all those
// judged), most must change clearly between the two. A model drawn added to
// a white sky changes nothing there, one the colour of the rock behind it
// hardly anything: the player walks onto, or into, what it cannot see. The frames read are saved under
// sight/ in the build folder as <level>-<tick>.png, and a moment with a
// failure as <level>-<tick>-unseen.png with the failing models' edges in
// magenta.

#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"

#include "harmonize/components/ComponentTypes.h"
#include "harmonize/components/Components.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/hud/OverlayBatch.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "quern/entity/InputRecordingSystem.h"
#include "quern/entity/World.h"

#include "OpenGLGameTest.h"
#include "ModelCoverage.h"
#include "WindowFrame.h"
#include "runtime/harmonize/levels/DemoContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace harmonize {
namespace {

namespace fs = std::filesystem;
using testing::Frame;
using testing::ModelPixels;

// Colours are compared as the eye compares them, by their distance in CIE
// L*a*b*. About 2.3 is the least difference the eye notices between two
// patches held side by side; a thing the player must pick out at a glance,
// with the picture moving, wants several times that, and 12 is the margin.
// It sits between what reads and what does not on these levels: their ground
// against their skies lies 30-75 away, the grey stone of the caverns against
// the cave's dark (the closest that still reads at once) 14-17, and the
// crystal drawn added to the summit's white sky 0-5.
constexpr f32 kClearDistance = 12.0f;
// At least half of what a model shows on screen must differ clearly from
// what is behind it: a stone seen only by its lit edge is not a stone a
// player sees to step on.
constexpr f32 kClearShare = 0.5f;
// The anti-aliasing pass and the bloom soften edges: the test reads what
// lies at least this far inside what a model shows.
constexpr i32 kInsetPixels = 2;
// A model showing fewer pixels than this (but a sliver in view, too thin at
// this distance, or behind others) is not judged at that moment.
constexpr u64 kFewestPixels = 40;
// Models hidden in the same frame lie at least this far apart on screen, so
// that neither's bloom or shadow reaches the pixels of the other.
constexpr i32 kGroupGap = 24;
// A hazard and a footing that come this close on screen are seen side by side.
constexpr i32 kBesidePixels = 8;
// A moment every two seconds of the replay: a thing the player walks past at
// full speed is on screen at several.
constexpr i32 kMomentTicks = 200;
// Past the longest replay's end: a guard against a hang only.
constexpr i32 kMostTicks = 6000;

// A thing the test judges, its drawn models and the pixels they show. A
// thing is judged whole: a row of spikes in front of the slab it crusts is
// seen as the two together.
struct Shown {
    EntityHandle thing;
    bool deadly = false;
    std::vector<u64> models; // their slots
    ModelPixels pixels;
    std::array<f32, 3> drawnColour {}; // the mean of its pixels as drawn
};

class ReadBySightTest : public testing::OpenGLGameTest, public ::testing::WithParamInterface<const char*> {
protected:
    ReadBySightTest()
        : OpenGLGameTest(960, 540)
    {
    }
    static void SetUpTestSuite() { s_content = new testing::OpenedDemoContent(); }
    static void TearDownTestSuite()
    {
        delete s_content;
        s_content = nullptr;
    }

    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        m_level = std::string("levels/") + GetParam();
        m_replay = (fs::path(QUERN_GAME_BIN) / "replays" / (std::string(GetParam()) + ".replay")).string();
        ASSERT_TRUE(fs::exists(m_replay)) << m_replay;
        Settings::Development.startLevel = m_level.c_str();
        Settings::Replay.file = m_replay.c_str();
        fs::create_directories(fs::path(QUERN_TEST_BINARY_DIR) / "sight");
        app = std::make_unique<App>(&s_content->database, &s_content->depot, AppServices {});
        app->init();
        ASSERT_TRUE(testing::runUntilLevelLoads(*app, m_time, kFixedTickCounter, false));
        m_levelWorld = app->currentLevelWorld();
    }

    // The instant the last frame showed, drawn again: no time passes, so
    // nothing moves, and only what the test changed differs.
    Frame redraw()
    {
        app->runFrame(m_time);
        testing::dropAppEvents(*app);
        return readWindow();
    }

    bool screenDarkened()
    {
        quern::entity::World& w = world();
        for (u64 i = 0; i < w.getSlotCount(); ++i)
            if (w.getGeneration(i) != 0 && w.getEnabledMask(i).test(ScreenFade::kType)
                && static_cast<const ScreenFade*>(w.getComponent(i, ScreenFade::kType))->opacity > 0.01f)
                return true;
        return false;
    }

    // The thing a model shows: the nearest of it and its ancestors that
    // collides or kills, when that is something to stand on now (a solid
    // collider, not the player's) or something that kills the player now.
    EntityHandle thingOf(u64 model, bool& deadly)
    {
        quern::entity::World& w = world();
        i64 index = static_cast<i64>(model);
        for (u64 steps = 0; index >= 0 && steps < w.getSlotCount(); ++steps) {
            const u64 slot = static_cast<u64>(index);
            const EntityHandle entity = EntityHandle::make(static_cast<u16>(slot), w.getGeneration(slot));
            const auto& has = w.getComponentMask(slot);
            const auto& on = w.getEnabledMask(slot);
            deadly = has.test(DeathTrigger::kType) || has.test(KillZone::kType);
            if (deadly) {
                // A death trigger of the player's own race lets it through: not
                // a hazard to it now.
                const Race* race = componentOf<Race>(w, entity);
                const Race* playerRace = componentOf<Race>(w, context().saveGame->player());
                const bool harmless = has.test(DeathTrigger::kType) && race && playerRace && race->value == playerRace->value;
                const bool kills = (on.test(DeathTrigger::kType) || on.test(KillZone::kType)) && !harmless;
                return kills && isActiveEntity(w, entity) ? entity : EntityHandle {};
            }
            if (has.test(Collider::kType)) {
                const bool solid = static_cast<const Collider*>(w.getComponent(slot, Collider::kType))->trigger == 0;
                const bool footing = solid && on.test(Collider::kType) && !has.test(PlayerMovement::kType);
                return footing && isActiveEntity(w, entity) ? entity : EntityHandle {};
            }
            index = parentIndexOf(transformAt(w, slot), w);
        }
        return {};
    }

    // Whether slot `slot` is `root` or lies in its subtree.
    bool isUnder(u64 slot, EntityHandle root)
    {
        quern::entity::World& w = world();
        i64 index = static_cast<i64>(slot);
        for (u64 steps = 0; index >= 0 && steps < w.getSlotCount(); ++steps) {
            if (static_cast<u64>(index) == root.index())
                return true;
            index = parentIndexOf(transformAt(w, static_cast<u64>(index)), w);
        }
        return false;
    }

    // The slots of the drawn models in the subtree of `root`.
    std::vector<u64> drawnModelsUnder(EntityHandle root)
    {
        quern::entity::World& w = world();
        std::vector<u64> found;
        for (u64 i = 0; i < w.getSlotCount(); ++i) {
            if (w.getGeneration(i) != 0 && w.getEnabledMask(i).test(Renderable::kType) && isUnder(i, root))
                found.push_back(i);
        }
        return found;
    }

    // The footings and hazards whose drawn models show enough pixels of their
    // own (where another of them lies nearer, a model is hidden, not unseen)
    // in the frame less its rim: the vignette darkens the rim, and what comes
    // into view there is judged at a later moment, once inside.
    std::vector<Shown> shownThings()
    {
        quern::entity::World& w = world();
        const ViewportRect view = computeOutputViewport();
        const ViewportRect inner { view.x + view.width / 20, view.y + view.height / 20, view.width - view.width / 10,
            view.height - view.height / 10 };
        testing::ModelCoverage coverage(inner);
        std::vector<Shown> shown;
        constexpr size_t kNotJudged = ~size_t { 0 };
        std::vector<size_t> shownOf; // by coverage number: which of `shown` the model belongs to
        for (u64 i = 0; i < w.getSlotCount(); ++i) {
            const EntityHandle model = EntityHandle::make(static_cast<u16>(i), w.getGeneration(i));
            if (w.getGeneration(i) == 0 || !isActiveEntity(w, model) || !w.getEnabledMask(i).test(Renderable::kType)
                || !w.getComponentMask(i).test(MeshReference::kType))
                continue;
            bool deadly = false;
            const EntityHandle thing = thingOf(i, deadly);
            if (thing.isNull())
                continue;
            // A model only partly drawn (a corner behind the camera) still
            // hides what lies behind it, but is not judged.
            if (!coverage.draw(static_cast<i32>(shownOf.size()), context(), w, i)) {
                shownOf.push_back(kNotJudged);
                continue;
            }
            auto found = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.thing == thing; });
            if (found == shown.end())
                found = shown.insert(shown.end(), Shown { thing, deadly, {}, {}, {} });
            found->models.push_back(i);
            shownOf.push_back(static_cast<size_t>(found - shown.begin()));
        }
        for (size_t id = 0; id < shownOf.size(); ++id) {
            if (shownOf[id] == kNotJudged)
                continue;
            const ModelPixels part = coverage.pixelsOf(static_cast<i32>(id), kInsetPixels);
            ModelPixels& whole = shown[shownOf[id]].pixels;
            whole.left = std::min(whole.left, part.left);
            whole.right = std::max(whole.right, part.right);
            whole.bottom = std::min(whole.bottom, part.bottom);
            whole.top = std::max(whole.top, part.top);
            whole.inside.insert(whole.inside.end(), part.inside.begin(), part.inside.end());
            whole.edge.insert(whole.edge.end(), part.edge.begin(), part.edge.end());
        }
        std::erase_if(shown, [](const Shown& s) { return s.pixels.inside.size() < kFewestPixels; });
        return shown;
    }

    // Draws the frame with `group` hidden and judges each of them against
    // `all`, the frame with everything; a line in `failures` for each that
    // does not stand out.
    void judgeGroup(const Frame& all, std::vector<Shown*>& group, std::vector<std::pair<Shown*, std::string>>& failures)
    {
        for (Shown* s : group)
            for (u64 m : s->models)
                world().getEnabledMask(m).reset(Renderable::kType);
        const Frame without = redraw();
        for (Shown* s : group)
            for (u64 m : s->models)
                world().getEnabledMask(m).set(Renderable::kType);
        for (Shown* s : group) {
            std::vector<f32> distances;
            std::array<f32, 3> sum { 0, 0, 0 };
            for (const auto& [x, y] : s->pixels.inside) {
                const std::array<f32, 3> drawn = testing::labOf(all.at(x, y));
                distances.push_back(testing::labDistance(drawn, testing::labOf(without.at(x, y))));
                for (i32 c = 0; c < 3; ++c)
                    sum[c] += drawn[c];
            }
            const f32 n = static_cast<f32>(distances.size());
            for (i32 c = 0; c < 3; ++c)
                s->drawnColour[c] = sum[c] / n;
            const auto clear = std::count_if(distances.begin(), distances.end(), [](f32 d) { return d >= kClearDistance; });
            const f32 share = static_cast<f32>(clear) / n;
            if (share >= kClearShare)
                continue;
            std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
            char why[160];
            std::snprintf(why, sizeof why, "stands out from what is behind it in %d%% of its %zu pixels (the middle one by %.1f)",
                static_cast<i32>(share * 100.0f), distances.size(), static_cast<f64>(distances[distances.size() / 2]));
            failures.emplace_back(s, why);
        }
    }

    // A hazard beside a footing must not wear its look: a spike the colour of
    // the step it stands against reads as part of the step.
    void judgeHazardsBesideFootings(std::vector<Shown>& shown, std::vector<std::pair<Shown*, std::string>>& failures)
    {
        for (Shown& hazard : shown) {
            if (!hazard.deadly)
                continue;
            for (const Shown& footing : shown) {
                if (footing.deadly || testing::apart(hazard.pixels, footing.pixels, kBesidePixels))
                    continue;
                const f32 distance = testing::labDistance(hazard.drawnColour, footing.drawnColour);
                if (distance >= kClearDistance)
                    continue;
                char why[160];
                std::snprintf(why, sizeof why, "looks like the footing %s beside it (their colours %.1f apart)",
                    world().getEntityName(footing.thing), static_cast<f64>(distance));
                failures.emplace_back(&hazard, why);
            }
        }
    }

    // Judges the footings and hazards on screen now; a line for each failure.
    std::string judgeMoment(i32 tick, i32& judged)
    {
        // The player is left out of both frames: where it stands in front of
        // a model, it is not the model that hides.
        const std::vector<u64> playerModels = drawnModelsUnder(context().saveGame->player());
        for (u64 m : playerModels)
            world().getEnabledMask(m).reset(Renderable::kType);
        const Frame all = redraw();
        if (!m_sameInstantChecked) {
            // What the test rests on: the same instant drawn again is the same
            // picture, so every pixel that differs is the hidden models'.
            m_sameInstantChecked = true;
            EXPECT_EQ(all.rgb, redraw().rgb) << "the same instant drawn twice differs";
        }
        const std::string name = std::string("sight/") + GetParam() + "-" + std::to_string(tick);
        testing::savePng(all, (name + ".png").c_str());

        std::vector<Shown> shown = shownThings();
        std::vector<std::pair<Shown*, std::string>> failures;
        std::vector<bool> grouped(shown.size(), false);
        for (size_t first = 0; first < shown.size(); ++first) {
            std::vector<Shown*> group;
            for (size_t i = first; i < shown.size(); ++i) {
                const bool apart = std::all_of(group.begin(), group.end(),
                    [&](const Shown* g) { return testing::apart(g->pixels, shown[i].pixels, kGroupGap); });
                if (!grouped[i] && apart) {
                    group.push_back(&shown[i]);
                    grouped[i] = true;
                }
            }
            if (!group.empty())
                judgeGroup(all, group, failures);
        }
        judged += static_cast<i32>(shown.size());
        judgeHazardsBesideFootings(shown, failures);
        for (u64 m : playerModels)
            world().getEnabledMask(m).set(Renderable::kType);

        std::string lines;
        Frame marked = all;
        for (const auto& [s, why] : failures) {
            testing::markEdge(marked, s->pixels);
            char at[64];
            std::snprintf(at, sizeof at, "%.2f s (tick %d)", static_cast<f64>(tick) / 100.0, tick);
            lines += std::string("  ") + GetParam() + " at " + at + ": " + (s->deadly ? "hazard " : "footing ")
                + world().getEntityName(s->thing) + " " + why + "\n";
        }
        if (!failures.empty())
            testing::savePng(marked, (name + "-unseen.png").c_str());
        return lines;
    }

    inline static testing::OpenedDemoContent* s_content = nullptr;
    std::string m_level; // the settings keep the pointers
    std::string m_replay;
    i32 m_levelWorld = -1;
    bool m_sameInstantChecked = false;
};

TEST_P(ReadBySightTest, EveryFootingAndHazardOnScreenStandsOut)
{
    if (IsSkipped())
        return;
    // A course with a goal is judged up to its goal, a tour without one up to
    // its replay's last change of input.
    const EntityHandle goal = testing::entityExists(world(), "goal") ? testing::entityNamed(world(), "goal") : EntityHandle {};
    const quern::entity::InputRecordingSystem& recording = *context().inputRecording;
    ASSERT_GT(recording.replay.frameCount(), 0u) << "no replay plays";
    const auto over = [&] {
        return app->currentLevelWorld() != m_levelWorld
            || (goal.isNull() ? recording.player.cursor >= recording.replay.frameCount()
                              : context().cutscene->currentTrigger == goal);
    };
    std::string failures;
    i32 judged = 0;
    i32 moments = 0;
    i32 tick = 0;
    for (i32 nextMoment = kMomentTicks; tick < kMostTicks && !over();) {
        {
            const testing::UndrawnFrames undrawn;
            for (; tick < nextMoment - kDrawnBeforeRead && !over(); ++tick)
                play();
        }
        if (over())
            break;
        play(kDrawnBeforeRead);
        tick += kDrawnBeforeRead;
        // A death's darkening and the level's opening fade show nothing to
        // judge: the moment waits for the picture to come back.
        if (screenDarkened() || !isActiveEntity(world(), context().saveGame->player())) {
            nextMoment = tick + kDrawnBeforeRead + 10;
            continue;
        }
        failures += judgeMoment(tick, judged);
        ++moments;
        nextMoment = tick + kMomentTicks;
    }
    ASSERT_TRUE(over()) << "the replay did not reach its end in " << kMostTicks << " ticks";
    EXPECT_GT(judged, 0) << "no footing or hazard was on screen at any of " << moments << " moments";
    EXPECT_TRUE(failures.empty()) << "what a player does not see, in " << moments << " moments (frames in "
                                  << (fs::path(QUERN_TEST_BINARY_DIR) / "sight").string() << "):\n"
                                  << failures;
}

// The board a finished level closes on is read whole: once the closing scene
// waits for the key that goes on, every panel of the statistics board (the
// rank's too, hidden until a leaderboard answers) lies on screen clear of the
// scene's bars. A row under a bar is a count the player never sees.
TEST_P(ReadBySightTest, ClosingBoardShowsWholeBetweenTheBars)
{
    if (IsSkipped())
        return;
    if (!testing::entityExists(world(), "goal"))
        GTEST_SKIP() << GetParam() << " is a tour without a goal: no board closes it";
    const EntityHandle goal = testing::entityNamed(world(), "goal");
    CutsceneSystem& scene = *context().cutscene;
    const auto waitsToGoOn = [&] {
        return scene.currentTrigger == goal && scene.promptKind == CutsceneSystem::kPromptInput && scene.letterbox >= 1.0f;
    };
    {
        const testing::UndrawnFrames undrawn;
        for (i32 tick = 0; tick < kMostTicks && app->currentLevelWorld() == m_levelWorld && !waitsToGoOn(); ++tick)
            play();
    }
    ASSERT_TRUE(waitsToGoOn()) << "the replay did not bring the closing scene to its wait in " << kMostTicks << " ticks";
    play(kDrawnBeforeRead);
    ASSERT_TRUE(waitsToGoOn());
    const Frame shown = readWindow();
    testing::savePng(shown, (std::string("sight/") + GetParam() + "-board.png").c_str());

    // Drawn into a buffer three viewports wide and high around the viewport,
    // so that what lies off screen or under a bar is found there.
    quern::entity::World& w = world();
    const ViewportRect view = computeOutputViewport();
    const ViewportRect around { view.x - view.width, view.y - view.height, view.width * 3, view.height * 3 };
    const i32 bar = static_cast<i32>(std::ceil(static_cast<f32>(view.height) * CutsceneSystem::kLetterboxHeight
        / OverlayBatch::kScreenHeight));
    i32 boards = 0;
    std::string hidden;
    for (u64 b = 0; b < w.getSlotCount(); ++b) {
        if (w.getGeneration(b) == 0 || !w.getEnabledMask(b).test(LevelStatisticsDisplay::kType))
            continue;
        ++boards;
        const EntityHandle board = EntityHandle::make(static_cast<u16>(b), w.getGeneration(b));
        testing::ModelCoverage coverage(around);
        std::vector<u64> panels;
        for (u64 i = 0; i < w.getSlotCount(); ++i) {
            if (w.getGeneration(i) == 0 || !w.getComponentMask(i).test(MeshReference::kType) || !isUnder(i, board))
                continue;
            if (coverage.draw(static_cast<i32>(panels.size()), context(), w, i))
                panels.push_back(i);
        }
        EXPECT_FALSE(panels.empty()) << "the board " << w.getEntityName(board) << " has no panel in front of the camera";
        for (size_t id = 0; id < panels.size(); ++id) {
            const testing::ModelPixels p = coverage.pixelsOf(static_cast<i32>(id), 0);
            const i32 over = std::max({ 0, p.top - (view.y + view.height - 1 - bar), (view.y + bar) - p.bottom,
                view.x - p.left, p.right - (view.x + view.width - 1) });
            if (over == 0)
                continue;
            char why[200];
            std::snprintf(why, sizeof why, "  %s: spans rows %d-%d and columns %d-%d; the picture between the bars is rows %d-%d of columns %d-%d\n",
                w.getEntityName(entityAt(w, panels[id])), p.bottom, p.top, p.left, p.right, view.y + bar,
                view.y + view.height - 1 - bar, view.x, view.x + view.width - 1);
            hidden += why;
        }
    }
    EXPECT_GT(boards, 0) << GetParam() << " closes on no statistics board";
    EXPECT_TRUE(hidden.empty()) << "the closing board of " << GetParam() << " is cut by the scene's bars or the screen's edge (frame in "
                                << (fs::path(QUERN_TEST_BINARY_DIR) / "sight").string() << "):\n"
                                << hidden;
}

INSTANTIATE_TEST_SUITE_P(LevelsWithReplays, ReadBySightTest,
    ::testing::Values("start", "playground", "cliffs", "caverns", "final", "moves", "rules", "hazards"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace harmonize
