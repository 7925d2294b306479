// What a player must see, drawn through OpenGL along each level's own replay
// on the content the build made: every model of a thing the player can stand
// on or be killed by that is on screen stands out from what is behind it, so
// does the player, no hazard wears the look of the footing beside it, and
// each such thing is drawn where it collides.
//
// At moments spread along the replay the frame is drawn, then drawn again at
// the same instant with some of those models hidden: of the pixels a thing's
// models show (where their triangles lie nearest the camera of all those
// judged), most must change clearly between the two. A model drawn added to
// a white sky changes nothing there, one the colour of the rock behind it
// hardly anything: the player walks onto, or into, what it cannot see. The
// player is judged the same way against the frame without it.
//
// The shape of each thing's body in the physics world is drawn through the
// camera too, and held against its models both ways: most of the collider
// on screen must have the thing's models drawn on it (a collider larger
// than its picture, or beside it, is a step the player meets in thin air),
// and most of a footing's picture must lie on its collider (a footing drawn
// where nothing collides is one the player falls through). The frame's edges
// must go on with the picture beside them (a screen filter that wraps round
// the frame lays the far edge's colours along them).
//
// What cannot be judged at a moment is counted with the reason, and each
// level's counts are printed: a test that passes by judging nothing says so.
// The frames read are saved under sight/ in the build folder as
// <level>-<tick>.png, and a moment with a failure as
// <level>-<tick>-unseen.png with the failing things' edges in magenta.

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
#include "quern/strings/Hashes.h"

#include "ColliderCover.h"
#include "ColliderOutline.h"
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
#include <iostream>
#include <map>
#include <set>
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
// How far from a collider's outline on screen its thing's models may be
// drawn and still count as drawn there. The two outlines are filled by the
// test from the geometry, each at pixel centres: a collider a few pixels
// across set flush against its picture can miss the picture's pixels by
// one on either side. Two pixels is about a twentieth of a unit at these
// cameras' distances, less than any gap a player could see.
constexpr i32 kColliderSlackPixels = 2;
// At least this share of a collider on screen must have its picture drawn
// on it, and of a footing's picture lie on its collider. The levels measure
// 95% and 96% at their least (a crumbling stone shaking); a collider twice
// as large as its picture is covered a quarter, one half beside its picture
// a half.
constexpr f32 kLeastColliderCovered = 0.8f;
constexpr f32 kLeastPictureOver = 0.8f;
// A row or a wall of spikes kills in the box round its points: the air
// between the points is bare. The rows measure 29-35% covered, the walls
// seen from aside 73-79%. A row twice its size or half beside its box falls
// under this.
constexpr f32 kLeastSpikesCovered = 0.25f;
// A moment every two seconds of the replay: a thing the player walks past at
// full speed is on screen at several.
constexpr i32 kMomentTicks = 200;
// The mean L*a*b* step between a line along the frame's edge and the line
// beside it above which the edge shows something else than the picture goes
// on with. The levels' frames step at most 6.1 there; a screen filter that
// wraps round the frame made the opening's top row step 33 and its left
// column 17.
constexpr f32 kEdgeStep = 10.0f;
// Past the longest replay's end: a guard against a hang only.
constexpr i32 kMostTicks = 6000;

// Why a thing on screen is not judged, as printed.
constexpr const char* kDrawnInPart = "drawn only in part (a corner behind the camera)";
constexpr const char* kTooFewPixels = "under 40 pixels of its own (a sliver at the edge, far off, or behind another)";
constexpr const char* kUnreadModels = "drawn by models that are not meshes (the test reads meshes only)";
constexpr const char* kDrawnByNothing = "drawn by nothing (a fall or an end of the course: the edge above it is what shows)";

// A thing the test judges, its drawn models and the pixels they show. A
// thing is judged whole: a row of spikes in front of the slab it crusts is
// seen as the two together.
struct Shown {
    EntityHandle thing;
    bool deadly = false;
    std::vector<EntityHandle> models; // its drawn mesh models
    i32 unreadModels = 0; // its drawn models that are not meshes
    bool whole = true; // every model of it lies wholly in front of the camera
    ModelPixels pixels; // where its models show, nearest of all those judged
    std::array<f32, 3> drawnColour {}; // the mean of its pixels as drawn
    const char* notJudged = nullptr; // why it is not judged, or null
};

// What a level's moments judged and left, counted once per moment for each
// thing on screen: by the reason, footings then hazards.
struct Tally {
    std::map<std::string, std::array<i32, 2>> standingOut;
    std::map<std::string, std::array<i32, 2>> collider;
    std::map<std::string, i32> player;
    std::set<std::string> undrawn; // the names of hazards drawn by nothing
    // By thing: the least share of its collider on screen its picture
    // covered, and (footings) the least share of its picture that lay on
    // its collider, at any moment.
    std::map<std::string, f32> colliderCovered;
    std::map<std::string, f32> pictureOver;
    // The steepest mean step from a line along the frame's edge to the line
    // beside it.
    f32 steepestEdge = 0.0f;
    // By the player's race: the sum of its mean L*a*b* where judged, and how many.
    std::map<i32, std::pair<std::array<f32, 3>, i32>> playerColour;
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

    // Hides or shows models. By handle, not by slot: a model gone while the
    // test held it hidden (a missile that burst between two frames) must not
    // lend its shown state to whatever takes its slot next.
    void setDrawn(const std::vector<EntityHandle>& models, bool drawn)
    {
        quern::entity::World& w = world();
        for (const EntityHandle m : models) {
            if (!isValidEntity(w, m) || !w.getComponentMask(m.index()).test(Renderable::kType))
                continue;
            if (drawn)
                w.getEnabledMask(m.index()).set(Renderable::kType);
            else
                w.getEnabledMask(m.index()).reset(Renderable::kType);
        }
    }

    bool screenDarkened()
    {
        quern::entity::World& w = world();
        for (u64 i = 0; i < w.getSlotCount(); ++i)
            if (isValidEntity(w, entityAt(w, i)) && w.getEnabledMask(i).test(ScreenFade::kType)
                && static_cast<const ScreenFade*>(w.getComponent(i, ScreenFade::kType))->opacity > 0.01f)
                return true;
        return false;
    }

    // Whether slot `slot` collides or kills: a model's thing is the nearest
    // of it and its ancestors that does. In `thing` the entity when it is
    // something to stand on now (a solid collider, not the player's) or
    // something that kills the player now, else null.
    bool collidesOrKills(u64 slot, EntityHandle& thing, bool& deadly)
    {
        quern::entity::World& w = world();
        const EntityHandle entity = EntityHandle::make(static_cast<u16>(slot), w.getGeneration(slot));
        const auto& has = w.getComponentMask(slot);
        const auto& on = w.getEnabledMask(slot);
        thing = {};
        deadly = has.test(DeathTrigger::kType) || has.test(KillZone::kType);
        if (deadly) {
            // A death trigger of the player's own race lets it through: not
            // a hazard to it now.
            const Race* race = componentOf<Race>(w, entity);
            const Race* playerRace = componentOf<Race>(w, context().saveGame->player());
            const bool harmless = has.test(DeathTrigger::kType) && race && playerRace && race->value == playerRace->value;
            const bool kills = (on.test(DeathTrigger::kType) || on.test(KillZone::kType)) && !harmless;
            if (kills && isActiveEntity(w, entity))
                thing = entity;
            return true;
        }
        if (!has.test(Collider::kType))
            return false;
        const bool solid = static_cast<const Collider*>(w.getComponent(slot, Collider::kType))->trigger == 0;
        const bool footing = solid && on.test(Collider::kType) && !has.test(PlayerMovement::kType);
        if (footing && isActiveEntity(w, entity))
            thing = entity;
        return true;
    }

    // The thing a model shows, or null.
    EntityHandle thingOf(u64 model, bool& deadly)
    {
        quern::entity::World& w = world();
        i64 index = static_cast<i64>(model);
        for (u64 steps = 0; index >= 0 && steps < w.getSlotCount(); ++steps) {
            EntityHandle thing;
            if (collidesOrKills(static_cast<u64>(index), thing, deadly))
                return thing;
            index = parentIndexOf(transformAt(w, static_cast<u64>(index)), w);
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

    // The drawn models in the subtree of `root`.
    std::vector<EntityHandle> drawnModelsUnder(EntityHandle root)
    {
        quern::entity::World& w = world();
        std::vector<EntityHandle> found;
        for (u64 i = 0; i < w.getSlotCount(); ++i) {
            const EntityHandle model = entityAt(w, i);
            if (isValidEntity(w, model) && w.getEnabledMask(i).test(Renderable::kType) && isUnder(i, root))
                found.push_back(model);
        }
        return found;
    }

    // The frame less its rim: the vignette darkens the rim, and what comes
    // into view there is judged at a later moment, once inside.
    static ViewportRect innerFrame()
    {
        const ViewportRect view = computeOutputViewport();
        return { view.x + view.width / 20, view.y + view.height / 20, view.width - view.width / 10,
            view.height - view.height / 10 };
    }

    // Every footing and hazard of the level now, with its drawn models.
    std::vector<Shown> everyThing()
    {
        quern::entity::World& w = world();
        std::vector<Shown> things;
        const auto entry = [&](EntityHandle thing, bool deadly) -> Shown& {
            auto found = std::find_if(things.begin(), things.end(), [&](const Shown& s) { return s.thing == thing; });
            if (found == things.end())
                found = things.insert(things.end(), Shown { thing, deadly, {}, 0, true, {}, {}, nullptr });
            return *found;
        };
        for (u64 i = 0; i < w.getSlotCount(); ++i) {
            const EntityHandle entity = entityAt(w, i);
            if (!isValidEntity(w, entity) || !isActiveEntity(w, entity))
                continue;
            bool deadly = false;
            EntityHandle thing;
            if (collidesOrKills(i, thing, deadly) && !thing.isNull())
                entry(thing, deadly);
            if (!w.getEnabledMask(i).test(Renderable::kType))
                continue;
            thing = thingOf(i, deadly);
            if (thing.isNull())
                continue;
            Shown& s = entry(thing, deadly);
            if (w.getComponentMask(i).test(MeshReference::kType))
                s.models.push_back(entity);
            else
                ++s.unreadModels;
        }
        return things;
    }

    // Where each thing's models show (a model lying nearer hides another's
    // pixels: there it is hidden, not unseen), and why a thing is not judged;
    // then where the player's models show in front of them all.
    void measure(std::vector<Shown>& things, const std::vector<EntityHandle>& playerModels, ModelPixels& player, bool& playerWhole)
    {
        quern::entity::World& w = world();
        testing::ModelCoverage coverage(innerFrame());
        std::vector<size_t> owner; // by coverage number: which thing the model belongs to
        for (size_t t = 0; t < things.size(); ++t)
            for (const EntityHandle m : things[t].models) {
                if (!coverage.draw(static_cast<i32>(owner.size()), context(), w, m.index()))
                    things[t].whole = false;
                owner.push_back(t);
            }
        for (size_t id = 0; id < owner.size(); ++id) {
            const ModelPixels part = coverage.pixelsOf(static_cast<i32>(id), kInsetPixels);
            ModelPixels& whole = things[owner[id]].pixels;
            whole.left = std::min(whole.left, part.left);
            whole.right = std::max(whole.right, part.right);
            whole.bottom = std::min(whole.bottom, part.bottom);
            whole.top = std::max(whole.top, part.top);
            whole.inside.insert(whole.inside.end(), part.inside.begin(), part.inside.end());
            whole.edge.insert(whole.edge.end(), part.edge.begin(), part.edge.end());
        }
        for (Shown& s : things)
            s.notJudged = s.models.empty() ? (s.unreadModels > 0 ? kUnreadModels : kDrawnByNothing)
                : !s.whole                 ? kDrawnInPart
                : s.pixels.inside.size() < kFewestPixels ? kTooFewPixels
                                                         : nullptr;
        const i32 playerId = static_cast<i32>(owner.size());
        playerWhole = !playerModels.empty();
        for (const EntityHandle m : playerModels)
            if (w.getComponentMask(m.index()).test(MeshReference::kType))
                playerWhole = coverage.draw(playerId, context(), w, m.index()) && playerWhole;
        player = coverage.pixelsOf(playerId, kInsetPixels);
    }

    // The inner frame and the slack around it, within the viewport.
    static ViewportRect framedAround(const ViewportRect& inner, const ViewportRect& view)
    {
        const i32 left = std::max(inner.x - kColliderSlackPixels, view.x);
        const i32 bottom = std::max(inner.y - kColliderSlackPixels, view.y);
        const i32 right = std::min(inner.x + inner.width + kColliderSlackPixels, view.x + view.width);
        const i32 top = std::min(inner.y + inner.height + kColliderSlackPixels, view.y + view.height);
        return { left, bottom, right - left, top - bottom };
    }

    // Whether a hazard is drawn by spikes alone (rows and walls of them).
    bool spiked(const Shown& s)
    {
        static const u64 row = quern::strings::murmurHash64A("meshes/spikes.obj", 17, 0);
        static const u64 wall = quern::strings::murmurHash64A("meshes/spike_wall.obj", 21, 0);
        if (!s.deadly || s.models.empty())
            return false;
        return std::all_of(s.models.begin(), s.models.end(), [&](EntityHandle m) {
            const auto* mesh = componentOf<MeshReference>(world(), m);
            return mesh && (mesh->mesh == row || mesh->mesh == wall);
        });
    }

    // Whether the thing's collider lies on screen, and if it does, a line in
    // `failures` when its models do not cover enough of it or (a footing)
    // too little of its picture lies on it; the tally counts it.
    bool checkCollider(Shown& s, Tally& tally, std::vector<std::pair<Shown*, std::string>>& failures)
    {
        quern::entity::World& w = world();
        const i32 kind = s.deadly ? 1 : 0;
        std::vector<quern::math::Vector3> corners;
        const testing::ColliderOutline outline = testing::colliderTriangles(context(), s.thing, corners);
        if (outline == testing::ColliderOutline::kNoBody)
            return false; // a hazard that kills by its rays: nothing collides
        if (outline == testing::ColliderOutline::kOtherShape) {
            ++tally.collider["not checked: a collider shape the test does not draw"][kind];
            return true;
        }
        if (s.thing == m_planted)
            plant(corners);
        const quern::math::Matrix4 toClip = testing::ModelCoverage::worldToClip(context());
        i32 box[4];
        if (!testing::ModelCoverage::windowBox(toClip, corners, box)) {
            ++tally.collider["not checked: the collider reaches behind the camera"][kind];
            return true;
        }
        // Filled over the inner frame and the slack around it, no further
        // than the collider's own box and the slack around that.
        const ViewportRect inner = innerFrame();
        const ViewportRect view = computeOutputViewport();
        const i32 left = std::max({ inner.x - kColliderSlackPixels, view.x, box[0] - kColliderSlackPixels });
        const i32 bottom = std::max({ inner.y - kColliderSlackPixels, view.y, box[1] - kColliderSlackPixels });
        const i32 right = std::min({ inner.x + inner.width + kColliderSlackPixels, view.x + view.width, box[2] + kColliderSlackPixels });
        const i32 top = std::min({ inner.y + inner.height + kColliderSlackPixels, view.y + view.height, box[3] + kColliderSlackPixels });
        if (right <= left || top <= bottom)
            return false;
        const ViewportRect around { left, bottom, right - left, top - bottom };
        testing::ModelCoverage collider(around);
        collider.drawTriangles(0, toClip, corners);
        std::vector<std::pair<i32, i32>> onScreen;
        for (const auto& at : collider.pixelsOf(0, 0).inside)
            if (at.first >= inner.x && at.first < inner.x + inner.width && at.second >= inner.y && at.second < inner.y + inner.height)
                onScreen.push_back(at);
        if (onScreen.empty())
            return false;
        if (s.models.empty() && s.deadly) {
            // A fall below the course or past its ends is drawn by nothing:
            // what shows it is the edge of the footing above, judged itself.
            ++tally.collider[std::string("not checked: ") + kDrawnByNothing][kind];
            tally.undrawn.insert(w.getEntityName(s.thing));
            return true;
        }
        if (s.models.empty() && s.unreadModels > 0) {
            ++tally.collider[std::string("not checked: ") + kUnreadModels][kind];
            return true;
        }
        // The picture over the whole frame: one beside its collider shows
        // beyond the collider's box.
        const ViewportRect area = framedAround(inner, view);
        testing::ModelCoverage picture(area);
        bool whole = true;
        for (const EntityHandle m : s.models)
            whole = picture.draw(0, context(), w, m.index()) && whole;
        if (!whole) {
            ++tally.collider[std::string("not checked: its models ") + kDrawnInPart][kind];
            return true;
        }
        const ModelPixels shown = picture.pixelsOf(0, 0);
        const testing::ColliderCover cover
            = testing::coverOf(area, inner, collider.pixelsOf(0, 0).inside, shown.inside, kColliderSlackPixels);
        const std::string name = w.getEntityName(s.thing);
        const auto least = [](std::map<std::string, f32>& shares, const std::string& of, f32 share) {
            const auto [at, added] = shares.emplace(of, share);
            at->second = std::min(at->second, share);
        };
        least(tally.colliderCovered, name, cover.colliderCovered);
        // A hazard drawn beyond what kills (a spike's base, a missile's
        // tail) warns early; only a footing must hold where it shows.
        const bool judgeOver = !s.deadly && cover.picturePixels >= kFewestPixels;
        if (judgeOver)
            least(tally.pictureOver, name, cover.pictureOver);
        const f32 leastCovered = spiked(s) ? kLeastSpikesCovered : kLeastColliderCovered;
        const bool bare = cover.colliderCovered < leastCovered;
        const bool over = judgeOver && cover.pictureOver < kLeastPictureOver;
        if (!bare && !over) {
            ++tally.collider["checked: drawn where it collides"][kind];
            return true;
        }
        ++tally.collider["checked: NOT drawn where it collides"][kind];
        i32 spans[4] = { 1 << 30, 1 << 30, -1, -1 };
        for (const auto& [x, y] : onScreen) {
            spans[0] = std::min(spans[0], x);
            spans[1] = std::min(spans[1], y);
            spans[2] = std::max(spans[2], x);
            spans[3] = std::max(spans[3], y);
        }
        char why[400];
        if (shown.inside.empty())
            std::snprintf(why, sizeof why, "collides on screen over columns %d-%d, rows %d-%d, and none of its %zu models is drawn there or within %d pixels of it: a collider without its picture",
                spans[0], spans[2], spans[1], spans[3], s.models.size(), kColliderSlackPixels);
        else if (bare)
            std::snprintf(why, sizeof why, "collides on screen over columns %d-%d, rows %d-%d, and its models, drawn over columns %d-%d, rows %d-%d, cover %d%% of that (within %d pixels; %d%% at least): a collider larger than its picture or beside it",
                spans[0], spans[2], spans[1], spans[3], shown.left, shown.right, shown.bottom, shown.top,
                static_cast<i32>(cover.colliderCovered * 100.0f), kColliderSlackPixels, static_cast<i32>(leastCovered * 100.0f));
        else
            std::snprintf(why, sizeof why, "is drawn over columns %d-%d, rows %d-%d, and %d%% of that lies on its collider (columns %d-%d, rows %d-%d; within %d pixels; %d%% at least): a footing drawn where nothing holds the player",
                shown.left, shown.right, shown.bottom, shown.top, static_cast<i32>(cover.pictureOver * 100.0f), spans[0],
                spans[2], spans[1], spans[3], kColliderSlackPixels, static_cast<i32>(kLeastPictureOver * 100.0f));
        // Its pixels on screen are the collider's, marked for a person to find.
        s.pixels.edge = collider.pixelsOf(0, 0).edge;
        failures.emplace_back(&s, why);
        return true;
    }

    // The lines along the frame's four edges, each against the line just
    // inside it: a screen filter that samples past an edge with wrapping
    // blends the opposite edge's colours in along it, a line unlike the
    // picture beside it. A line for each edge that steps too far.
    static std::string wrappedEdges(const Frame& frame, const ViewportRect& view, f32& steepest)
    {
        struct Edge {
            const char* name;
            bool row;
            i32 at, inside, opposite;
        };
        const i32 top = view.y + view.height - 1, right = view.x + view.width - 1;
        const Edge edges[] = {
            { "top row", true, top, top - 1, view.y },
            { "bottom row", true, view.y, view.y + 1, top },
            { "left column", false, view.x, view.x + 1, right },
            { "right column", false, right, right - 1, view.x },
        };
        std::string lines;
        for (const Edge& e : edges) {
            const i32 length = e.row ? view.width : view.height;
            f32 near = 0.0f, far = 0.0f;
            for (i32 i = 0; i < length; ++i) {
                const auto pixel = [&](i32 line) {
                    return testing::labOf(e.row ? frame.at(view.x + i, line) : frame.at(line, view.y + i));
                };
                const std::array<f32, 3> edge = pixel(e.at);
                near += testing::labDistance(edge, pixel(e.inside));
                far += testing::labDistance(edge, pixel(e.opposite));
            }
            near /= static_cast<f32>(length);
            far /= static_cast<f32>(length);
            steepest = std::max(steepest, near);
            if (near < kEdgeStep)
                continue;
            char why[200];
            std::snprintf(why, sizeof why, "the %s differs from the line inside it by %.1f on the mean (%.1f at most; from the opposite edge by %.1f): a line the picture does not go on with",
                e.name, static_cast<f64>(near), static_cast<f64>(kEdgeStep), static_cast<f64>(far));
            lines += why;
            lines += "\n";
        }
        return lines;
    }

    // The share of `pixels` that differ clearly between `with` and
    // `without`, with the middle distance and the mean colour drawn.
    static f32 clearShare(const Frame& with, const Frame& without, const std::vector<std::pair<i32, i32>>& pixels, f32& middle,
        std::array<f32, 3>& mean)
    {
        std::vector<f32> distances;
        std::array<f32, 3> sum { 0, 0, 0 };
        for (const auto& [x, y] : pixels) {
            const std::array<f32, 3> drawn = testing::labOf(with.at(x, y));
            distances.push_back(testing::labDistance(drawn, testing::labOf(without.at(x, y))));
            for (i32 c = 0; c < 3; ++c)
                sum[c] += drawn[c];
        }
        const f32 n = static_cast<f32>(distances.size());
        for (i32 c = 0; c < 3; ++c)
            mean[c] = sum[c] / n;
        const auto clear = std::count_if(distances.begin(), distances.end(), [](f32 d) { return d >= kClearDistance; });
        std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
        middle = distances[distances.size() / 2];
        return static_cast<f32>(clear) / n;
    }

    static std::string standsOutIn(f32 share, size_t pixels, f32 middle)
    {
        char why[160];
        std::snprintf(why, sizeof why, "stands out from what is behind it in %d%% of its %zu pixels (the middle one by %.1f)",
            static_cast<i32>(share * 100.0f), pixels, static_cast<f64>(middle));
        return why;
    }

    // Draws the frame with `group` hidden and judges each of them against
    // `all`, the frame with everything; a line in `failures` for each that
    // does not stand out.
    void judgeGroup(const Frame& all, std::vector<Shown*>& group, std::vector<std::pair<Shown*, std::string>>& failures)
    {
        for (Shown* s : group)
            setDrawn(s->models, false);
        const Frame without = redraw();
        for (Shown* s : group)
            setDrawn(s->models, true);
        for (Shown* s : group) {
            f32 middle = 0.0f;
            const f32 share = clearShare(all, without, s->pixels.inside, middle, s->drawnColour);
            if (share < kClearShare)
                failures.emplace_back(s, standsOutIn(share, s->pixels.inside.size(), middle));
        }
    }

    // A hazard beside a footing must not wear its look: a spike the colour of
    // the step it stands against reads as part of the step.
    void judgeHazardsBesideFootings(std::vector<Shown*>& judged, std::vector<std::pair<Shown*, std::string>>& failures)
    {
        for (Shown* hazard : judged) {
            if (!hazard->deadly)
                continue;
            for (const Shown* footing : judged) {
                if (footing->deadly || testing::apart(hazard->pixels, footing->pixels, kBesidePixels))
                    continue;
                const f32 distance = testing::labDistance(hazard->drawnColour, footing->drawnColour);
                if (distance >= kClearDistance)
                    continue;
                char why[160];
                std::snprintf(why, sizeof why, "looks like the footing %s beside it (their colours %.1f apart)",
                    world().getEntityName(footing->thing), static_cast<f64>(distance));
                failures.emplace_back(hazard, why);
            }
        }
    }

    // Judges the footings, hazards and the player on screen now; a line for
    // each failure.
    std::string judgeMoment(i32 tick, Tally& tally)
    {
        const std::string name = std::string("sight/") + GetParam() + "-" + std::to_string(tick);
        // The player is left out of the frames the things are judged on:
        // where it stands in front of a model, it is not the model that
        // hides. It is judged itself against the frame without it.
        const EntityHandle player = context().saveGame->player();
        const std::vector<EntityHandle> playerModels = drawnModelsUnder(player);
        const Frame withPlayer = redraw();
        testing::savePng(withPlayer, (name + ".png").c_str());
        std::string lines;
        for (std::string edges = wrappedEdges(withPlayer, computeOutputViewport(), tally.steepestEdge);
             !edges.empty();) {
            const size_t end = edges.find('\n');
            lines += std::string("  ") + GetParam() + " at tick " + std::to_string(tick) + ": " + edges.substr(0, end + 1);
            edges.erase(0, end + 1);
        }
        setDrawn(playerModels, false);
        const Frame all = redraw();
        if (!m_sameInstantChecked) {
            // What the test rests on: the same instant drawn again is the same
            // picture, so every pixel that differs is the hidden models'.
            m_sameInstantChecked = true;
            EXPECT_EQ(all.rgb, redraw().rgb) << "the same instant drawn twice differs";
        }

        std::vector<Shown> things = everyThing();
        ModelPixels playerPixels;
        bool playerWhole = false;
        measure(things, playerModels, playerPixels, playerWhole);
        std::vector<std::pair<Shown*, std::string>> failures;
        std::vector<Shown*> judged;
        for (Shown& s : things) {
            const bool colliderOnScreen = checkCollider(s, tally, failures);
            if (!colliderOnScreen && s.pixels.right < 0)
                continue; // neither its models nor its collider show in the frame
            ++tally.standingOut[s.notJudged ? std::string("not judged: ") + s.notJudged : std::string("judged")][s.deadly ? 1 : 0];
            if (!s.notJudged)
                judged.push_back(&s);
        }
        std::vector<bool> grouped(judged.size(), false);
        for (size_t first = 0; first < judged.size(); ++first) {
            std::vector<Shown*> group;
            for (size_t i = first; i < judged.size(); ++i) {
                const bool apart = std::all_of(group.begin(), group.end(),
                    [&](const Shown* g) { return testing::apart(g->pixels, judged[i]->pixels, kGroupGap); });
                if (!grouped[i] && apart) {
                    group.push_back(judged[i]);
                    grouped[i] = true;
                }
            }
            if (!group.empty())
                judgeGroup(all, group, failures);
        }
        judgeHazardsBesideFootings(judged, failures);
        setDrawn(playerModels, true);

        // The player, against the frame without it.
        Shown playerShown { player, false, playerModels, 0, playerWhole, playerPixels, {}, nullptr };
        const char* playerNotJudged = !playerWhole ? kDrawnInPart
            : playerPixels.inside.size() < kFewestPixels ? kTooFewPixels
                                                          : nullptr;
        ++tally.player[playerNotJudged ? std::string("not judged: ") + playerNotJudged : std::string("judged")];
        if (!playerNotJudged) {
            f32 middle = 0.0f;
            const f32 share = clearShare(withPlayer, all, playerPixels.inside, middle, playerShown.drawnColour);
            const Race* race = componentOf<Race>(world(), player);
            auto& [sum, count] = tally.playerColour[race ? race->value : 0];
            for (i32 c = 0; c < 3; ++c)
                sum[c] += playerShown.drawnColour[c];
            ++count;
            if (share < kClearShare)
                failures.emplace_back(&playerShown, standsOutIn(share, playerPixels.inside.size(), middle));
        }

        Frame marked = withPlayer;
        for (const auto& [s, why] : failures) {
            testing::markEdge(marked, s->pixels);
            char at[64];
            std::snprintf(at, sizeof at, "%.2f s (tick %d)", static_cast<f64>(tick) / 100.0, tick);
            const char* kind = s == &playerShown ? "the player " : s->deadly ? "hazard " : "footing ";
            lines += std::string("  ") + GetParam() + " at " + at + ": " + kind + (s == &playerShown ? "" : std::string(world().getEntityName(s->thing)) + " ") + why + "\n";
        }
        if (!failures.empty())
            testing::savePng(marked, (name + "-unseen.png").c_str());
        return lines;
    }

    // The level's counts, one line for each reason.
    void printTally(const Tally& tally, i32 moments)
    {
        std::string text = std::string("[ sight    ] ") + GetParam() + ": " + std::to_string(moments)
            + " moments; footings and hazards on screen, counted at each moment they show:\n";
        const auto rows = [&](const char* heading, const std::map<std::string, std::array<i32, 2>>& counts) {
            text += std::string("[ sight    ]   ") + heading + "\n";
            for (const auto& [why, n] : counts)
                text += "[ sight    ]     " + std::to_string(n[0]) + " footings, " + std::to_string(n[1]) + " hazards " + why + "\n";
        };
        rows("standing out from what is behind them:", tally.standingOut);
        rows("their colliders against their pictures:", tally.collider);
        text += "[ sight    ]   the player:\n";
        for (const auto& [why, n] : tally.player)
            text += "[ sight    ]     at " + std::to_string(n) + " moments " + why + "\n";
        for (const auto& [race, drawn] : tally.playerColour) {
            const f32 n = static_cast<f32>(drawn.second);
            char colour[160];
            std::snprintf(colour, sizeof colour, "[ sight    ]     of race %d drawn at L*a*b* %.0f %.0f %.0f, the mean of %d moments\n", race,
                static_cast<f64>(drawn.first[0] / n), static_cast<f64>(drawn.first[1] / n), static_cast<f64>(drawn.first[2] / n),
                drawn.second);
            text += colour;
        }
        if (!tally.undrawn.empty()) {
            text += "[ sight    ]   hazards drawn by nothing:";
            for (const std::string& name : tally.undrawn)
                text += " " + name;
            text += "\n";
        }
        // The lowest shares seen, where to look first when a level changes.
        const auto lowest = [&](const char* heading, const std::map<std::string, f32>& shares) {
            std::vector<std::pair<f32, std::string>> sorted;
            for (const auto& [name, share] : shares)
                sorted.emplace_back(share, name);
            std::sort(sorted.begin(), sorted.end());
            if (sorted.size() > 8)
                sorted.resize(8);
            text += std::string("[ sight    ]   ") + heading + ":";
            for (const auto& [share, name] : sorted)
                text += " " + name + " " + std::to_string(static_cast<i32>(share * 100.0f)) + "%";
            text += "\n";
        };
        lowest("the least shares of colliders covered by their pictures", tally.colliderCovered);
        lowest("the least shares of footings' pictures lying on their colliders", tally.pictureOver);
        char edge[120];
        std::snprintf(edge, sizeof edge, "[ sight    ]   the frame's edge lines step from the lines beside them by %.1f at most\n",
            static_cast<f64>(tally.steepestEdge));
        text += edge;
        std::cout << text << std::flush;
    }

    inline static testing::OpenedDemoContent* s_content = nullptr;
    std::string m_level; // the settings keep the pointers
    std::string m_replay;
    i32 m_levelWorld = -1;
    bool m_sameInstantChecked = false;

    // A fault planted in one thing's collider as the check sees it: scaled
    // about its middle, then moved along x by a share of its width.
    EntityHandle m_planted;
    f32 m_plantScale = 1.0f;
    f32 m_plantShift = 0.0f;
    void plant(std::vector<quern::math::Vector3>& corners) const
    {
        quern::math::Vector3 low = corners[0], high = corners[0];
        for (const auto& c : corners) {
            low = { std::min(low.x, c.x), std::min(low.y, c.y), std::min(low.z, c.z) };
            high = { std::max(high.x, c.x), std::max(high.y, c.y), std::max(high.z, c.z) };
        }
        const quern::math::Vector3 middle { (low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2 };
        const f32 shift = m_plantShift * (high.x - low.x);
        for (auto& c : corners)
            c = { middle.x + (c.x - middle.x) * m_plantScale + shift, middle.y + (c.y - middle.y) * m_plantScale,
                middle.z + (c.z - middle.z) * m_plantScale };
    }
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
    Tally tally;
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
        failures += judgeMoment(tick, tally);
        ++moments;
        nextMoment = tick + kMomentTicks;
    }
    ASSERT_TRUE(over()) << "the replay did not reach its end in " << kMostTicks << " ticks";
    printTally(tally, moments);
    const auto judged = tally.standingOut.find("judged");
    EXPECT_TRUE(judged != tally.standingOut.end() && judged->second[0] + judged->second[1] > 0)
        << "no footing or hazard was judged at any of " << moments << " moments";
    EXPECT_GT(tally.player["judged"], 0) << "the player was judged at none of " << moments << " moments";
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
        std::vector<std::pair<i32, u64>> panels; // coverage number, slot
        i32 drawn = 0;
        for (u64 i = 0; i < w.getSlotCount(); ++i) {
            if (!isValidEntity(w, entityAt(w, i)) || !w.getComponentMask(i).test(MeshReference::kType) || !isUnder(i, board))
                continue;
            if (coverage.draw(drawn, context(), w, i))
                panels.emplace_back(drawn, i);
            ++drawn;
        }
        EXPECT_FALSE(panels.empty()) << "the board " << w.getEntityName(board) << " has no panel in front of the camera";
        for (const auto& [id, slot] : panels) {
            const testing::ModelPixels p = coverage.pixelsOf(id, 0);
            const i32 over = std::max({ 0, p.top - (view.y + view.height - 1 - bar), (view.y + bar) - p.bottom,
                view.x - p.left, p.right - (view.x + view.width - 1) });
            if (over == 0)
                continue;
            char why[200];
            std::snprintf(why, sizeof why, "  %s: spans rows %d-%d and columns %d-%d; the picture between the bars is rows %d-%d of columns %d-%d\n",
                w.getEntityName(entityAt(w, slot)), p.bottom, p.top, p.left, p.right, view.y + bar,
                view.y + view.height - 1 - bar, view.x, view.x + view.width - 1);
            hidden += why;
        }
    }
    EXPECT_GT(boards, 0) << GetParam() << " closes on no statistics board";
    EXPECT_TRUE(hidden.empty()) << "the closing board of " << GetParam() << " is cut by the scene's bars or the screen's edge (frame in "
                                << (fs::path(QUERN_TEST_BINARY_DIR) / "sight").string() << "):\n"
                                << hidden;
}

// The collider check catches what it is there for: on the opening's first
// moment the footing with the largest collider well inside the frame passes
// as built, and fails with its collider, as the check sees it, twice as
// large as its picture, half as large, or half its width beside it.
using ReadBySightPlantTest = ReadBySightTest;

TEST_P(ReadBySightPlantTest, TheColliderCheckFailsAColliderUnlikeItsPicture)
{
    if (IsSkipped())
        return;
    // The first moment along the replay with a footing wholly inside the
    // frame; the largest such is chosen, and moved aside toward the frame's
    // middle.
    const EntityHandle player = context().saveGame->player();
    const std::vector<EntityHandle> playerModels = drawnModelsUnder(player);
    const ViewportRect inner = innerFrame();
    std::vector<Shown> things;
    Shown* chosen = nullptr;
    quern::math::Matrix4 toClip;
    for (i32 tick = 0; !chosen && tick < kMostTicks && app->currentLevelWorld() == m_levelWorld; tick += kMomentTicks) {
        {
            const testing::UndrawnFrames undrawn;
            play(kMomentTicks - kDrawnBeforeRead);
        }
        play(kDrawnBeforeRead);
        if (screenDarkened() || !isActiveEntity(world(), player))
            continue;
        setDrawn(playerModels, false);
        redraw();
        things = everyThing();
        ModelPixels playerPixels;
        bool playerWhole = false;
        measure(things, playerModels, playerPixels, playerWhole);
        setDrawn(playerModels, true);
        toClip = testing::ModelCoverage::worldToClip(context());
        i64 largest = 0;
        for (Shown& s : things) {
            std::vector<quern::math::Vector3> corners;
            i32 box[4];
            if (s.deadly || s.notJudged || testing::colliderTriangles(context(), s.thing, corners) != testing::ColliderOutline::kDrawn
                || !testing::ModelCoverage::windowBox(toClip, corners, box))
                continue;
            const i32 width = box[2] - box[0], height = box[3] - box[1];
            const bool inside = box[0] > inner.x && box[2] < inner.x + inner.width && box[1] > inner.y
                && box[3] < inner.y + inner.height;
            if (inside && static_cast<i64>(width) * height > largest) {
                largest = static_cast<i64>(width) * height;
                chosen = &s;
            }
        }
    }
    ASSERT_NE(chosen, nullptr) << "no footing lay wholly in the frame at any moment of the replay";
    SCOPED_TRACE(world().getEntityName(chosen->thing));
    std::vector<quern::math::Vector3> corners;
    testing::colliderTriangles(context(), chosen->thing, corners);
    i32 box[4];
    ASSERT_TRUE(testing::ModelCoverage::windowBox(toClip, corners, box));
    const f32 towardTheMiddle = box[0] + box[2] < 2 * inner.x + inner.width ? 0.5f : -0.5f;

    struct Case {
        const char* what;
        f32 scale;
        f32 shift;
        const char* says;
    };
    const Case cases[] = {
        { "as built", 1.0f, 0.0f, nullptr },
        { "collider twice as large as its picture", 2.0f, 0.0f, "a collider larger than its picture or beside it" },
        { "collider half as large as its picture", 0.5f, 0.0f, "a footing drawn where nothing holds the player" },
        { "picture half its width beside its collider", 1.0f, towardTheMiddle, "a collider larger than its picture or beside it" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_planted = chosen->thing;
        m_plantScale = c.scale;
        m_plantShift = c.shift;
        Tally tally;
        std::vector<std::pair<Shown*, std::string>> failures;
        EXPECT_TRUE(checkCollider(*chosen, tally, failures));
        if (!c.says) {
            EXPECT_TRUE(failures.empty()) << failures.front().second;
            continue;
        }
        EXPECT_EQ(failures.size(), 1u) << "the check passed it";
        if (!failures.empty()) {
            EXPECT_NE(failures[0].second.find(c.says), std::string::npos) << failures[0].second;
        }
    }
    m_planted = {};
}

INSTANTIATE_TEST_SUITE_P(Opening, ReadBySightPlantTest, ::testing::Values("start"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(LevelsWithReplays, ReadBySightTest,
    ::testing::Values("start", "playground", "cliffs", "caverns", "final", "moves", "rules", "hazards"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace harmonize
