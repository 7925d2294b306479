// The demo's story as a French player meets it, through OpenGL in an X
// window: the first loading screen, skipped by a key once the story has
// loaded; the intro under its letterbox with a French subtitle, skipped; the
// skinned figure bending; a walk to the goal, whose closing scene asks for a
// key and then goes on through the second loading screen into the epilogue.
// Frames are read back from the window and saved as PNGs in the build folder.

#include "harmonize/app/App.h"
#include "support/harmonize/AppTestPeer.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/display/FrameLayout.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/LoadingScreenSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/SkinningSystem.h"
#include "harmonize/systems/SubtitleSystem.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldLocalization.h"
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/input/InputListener.h"
#include "quern/input/InputManager.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/scene/Camera.h"
#include "quern/sdl/SDL2InputBackEnd.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/StringInterner.h"

#include "OpenGLGameTest.h"
#include "PlaygroundGame.h"
#include "PlaygroundRun.h"
#include "SdlInput.h"
#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace harmonize {
namespace {

namespace fs = std::filesystem;

constexpr i32 kWindowWidth = 960; // 16:9: the frame fills the window, half a pixel a virtual unit
constexpr i32 kWindowHeight = 540;
constexpr i32 kLoadingLevel = 11; // the world script's order
constexpr i32 kStoryLevel = 12;
constexpr i32 kSecondLoadingLevel = 13;
constexpr i32 kEpilogueLevel = 14;
constexpr i64 kFastFrame = 500'000; // five ticks a frame where nothing is looked at closely
constexpr i64 kTapFrame = 100'000; // one tick a frame while a key goes down and up
constexpr i32 kKeyFrames = 200; // against a hang only: a key comes in a frame or two after it was made

using testing::Frame;
using testing::Pixel;

using testing::meanDifference;

// Window pixels in rows [y0, y1] (bottom row 0) whose channels all pass a test.
u64 countIn(const Frame& frame, i32 x0, i32 y0, i32 x1, i32 y1, const std::function<bool(const u8*)>& test)
{
    u64 count = 0;
    for (i32 y = y0; y <= y1; ++y)
        for (i32 x = x0; x <= x1; ++x)
            count += test(frame.at(x, y)) ? 1 : 0;
    return count;
}

bool black(const u8* p) { return p[0] + p[1] + p[2] <= 6; }
bool white(const u8* p) { return p[0] > 225 && p[1] > 225 && p[2] > 225; }
bool bright(const u8* p) { return p[0] + p[1] + p[2] > 300; }

u64 textKey(const char* name)
{
    return quern::strings::murmurHash64A(name, std::strlen(name), quern::strings::kInternerSeed);
}

// The presses and releases of each key the game's input has taken in. Keys
// carry the moment they were made, and the input holds an event back until
// the game's clock reaches it: a test that waits for these counts waits for
// the game to have seen the key, however busy the machine was meanwhile.
class KeysTakenIn : public quern::input::InputListener {
public:
    void onInputEvent(const quern::input::InputEvent& event, quern::input::InputManager&) override
    {
        if (event.type == quern::input::KeyDown)
            ++presses[event.code];
        else if (event.type == quern::input::KeyUp)
            ++releases[event.code];
    }
    std::map<i32, u64> presses;
    std::map<i32, u64> releases;
};

class StoryEndToEndTest : public testing::OpenGLGameTest {
protected:
    StoryEndToEndTest()
        : OpenGLGameTest(kWindowWidth, kWindowHeight)
    {
    }

    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        Settings::Development.startLevel = "levels/loading";
        Settings::Game.language = "fr";
        ASSERT_TRUE(openWholeGame());
    }

    // A key pressed and let go, each waited for until the game has taken it
    // in; the press is held for a frame after that, so it is seen held.
    void tap(SDL_Scancode key)
    {
        press(key, kTapFrame);
        if (HasFatalFailure())
            return;
        play(1);
        release(key, kTapFrame);
        play(1);
    }
    void press(SDL_Scancode key, i64 frameTicks)
    {
        u64& count = m_keys.presses[quern::sdl::SDL2InputBackEnd::keyCodeForScancode(key)];
        const u64 before = count;
        testing::pushKey(key, true);
        ASSERT_TRUE(playUntil([&] { return count > before; }, kKeyFrames, frameTicks)) << "the press never came in";
    }
    void release(SDL_Scancode key, i64 frameTicks)
    {
        u64& count = m_keys.releases[quern::sdl::SDL2InputBackEnd::keyCodeForScancode(key)];
        const u64 before = count;
        testing::pushKey(key, false);
        ASSERT_TRUE(playUntil([&] { return count > before; }, kKeyFrames, frameTicks)) << "the release never came in";
    }

    AppContext& context() { return app->context(app->currentLevelWorld()); }
    quern::entity::World& world() { return AppTestPeer::worldSwapper(*app).getWorld(static_cast<u64>(app->currentLevelWorld())); }
    bool onLevel(i32 index, const char* name)
    {
        return AppTestPeer::currentLevel(*app) == index && AppTestPeer::worldSwapper(*app).findLevel(name) == index;
    }

    void save(const Frame& frame, const char* name) { testing::savePng(frame, name); }
    // A virtual-screen y (down from the top, 1080 high) as a window row.
    static i32 row(f32 virtualY)
    {
        return static_cast<i32>((1.0f - virtualY / 1080.0f) * static_cast<f32>(kWindowHeight));
    }

    // Where a world point lands in the window (bottom row 0).
    Pixel project(const quern::math::Vector3& point)
    {
        return testing::projectToWindow(*context().render, point);
    }
    // A point of the figure's top segment, 0.9 above its joint, where the bones put it.
    quern::math::Vector3 figureHead()
    {
        quern::entity::World& w = world();
        const EntityHandle top = testing::entityNamed(w, "figureTop");
        quern::math::Matrix4 m;
        Transform::accumulateWorldMatrix(
            *static_cast<const Transform*>(w.getComponent(top.index(), Transform::kType)), m, {}, w);
        return m.transformPoint({ 0.0f, 0.9f, 0.0f });
    }

    void startGame()
    {
        app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
        app->setUserFiles(&quern::io::getHomeFileSystem());
        app->init();
        ASSERT_NE(AppTestPeer::inputManager(*app), nullptr);
        AppTestPeer::inputManager(*app)->addListener(&m_keys);
    }
    // The first loading screen plays until the story has loaded; a key skips it.
    void skipFirstLoadingScreen()
    {
        ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == kLoadingLevel; }, 2000));
        EXPECT_TRUE(onLevel(kLoadingLevel, "levels/loading"));
        LoadingScreenSystem* screen = context().loadingScreen;
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen->video(), nullptr);
        // The video fills the frame: no black left in the window's middle row.
        ASSERT_TRUE(playUntil([&] { return screen->framesCopied() >= 4; }, 200));
        play(2);
        const Frame loading = readWindow();
        ASSERT_EQ(loading.width, static_cast<u32>(kWindowWidth));
        save(loading, "story-loading.png");
        EXPECT_EQ(countIn(loading, 0, kWindowHeight / 2, kWindowWidth - 1, kWindowHeight / 2, black), 0u);
        ASSERT_TRUE(playUntil([&] { return !screen->loading(); }, 1000));
        EXPECT_EQ(AppTestPeer::currentLevel(*app), kLoadingLevel) << "the screen waits for a key";
        ASSERT_EQ(app->inputSwitcher().topState(), kInputStateLoadingScreen);
        tap(SDL_SCANCODE_RETURN);
        ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == kStoryLevel; }, 100));
        EXPECT_TRUE(onLevel(kStoryLevel, "levels/story"));
    }
    // The intro under its letterbox, its first line in French.
    void checkIntro()
    {
        CutsceneSystem* cutscene = context().cutscene;
        ASSERT_NE(cutscene, nullptr);
        // Past the level's fade from black; the guide's camera blends in.
        {
            const testing::UndrawnFrames undrawn;
            play(120 - kDrawnBeforeRead);
        }
        play(kDrawnBeforeRead);
        ASSERT_FALSE(cutscene->playerInControl());
        EXPECT_EQ(cutscene->letterbox, 1.0f);
        const Frame intro = readWindow();
        ASSERT_EQ(intro.width, static_cast<u32>(kWindowWidth));
        save(intro, "story-intro.png");

        // The bars: 100 units deep at the top and the bottom, black edge to
        // edge; the picture shows right inside them.
        const i32 bar = kWindowHeight * 100 / 1080; // 50 rows
        const u64 barArea = static_cast<u64>(kWindowWidth) * static_cast<u64>(bar - 2);
        EXPECT_EQ(countIn(intro, 0, 0, kWindowWidth - 1, bar - 3, black), barArea);
        EXPECT_EQ(countIn(intro, 0, kWindowHeight - bar + 2, kWindowWidth - 1, kWindowHeight - 1, black), barArea);
        EXPECT_LT(countIn(intro, 0, bar + 2, kWindowWidth - 1, bar + 6, black), static_cast<u64>(kWindowWidth));
        EXPECT_LT(countIn(intro, 0, kWindowHeight - bar - 7, kWindowWidth - 1, kWindowHeight - bar - 3, black),
            static_cast<u64>(kWindowWidth));

        // The first spoken line, in French, white over the picture's bottom.
        SubtitleSystem* subtitle = context().subtitle;
        ASSERT_NE(subtitle, nullptr);
        EXPECT_EQ(subtitle->lines()[0].key, textKey("intro.arrive"));
        const char* shown
            = quern::entity::getLocalizedText(world(), textKey("intro.arrive"), world().language, nullptr);
        ASSERT_NE(shown, nullptr);
        EXPECT_STREQ(shown, "Les lampes sont allumées : le chemin est à toi aujourd'hui.");
        // Its white letters, centred on the screen across most of the line's
        // French width.
        const f32 lineY = subtitle->lines()[0].y;
        i32 left = kWindowWidth, right = -1;
        u64 letters = 0;
        for (i32 y = row(lineY + 12.0f); y <= row(lineY - 12.0f); ++y)
            for (i32 x = 0; x < kWindowWidth; ++x)
                if (white(intro.at(x, y))) {
                    ++letters;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_GT(letters, 150u);
        EXPECT_GT(right - left, kWindowWidth / 3) << left << " to " << right;
        EXPECT_LE(std::abs(left + right - kWindowWidth), 24) << left << " to " << right;
    }
    // Any key shows the intro's skip prompt; the skip key then runs it out fast.
    void skipIntro()
    {
        CutsceneSystem* cutscene = context().cutscene;
        tap(SDL_SCANCODE_TAB);
        EXPECT_GT(cutscene->skipPrompt, 0.0f);
        EXPECT_EQ(cutscene->skipping, 0);
        const Frame prompted = readWindow();
        save(prompted, "story-skip-prompt.png");
        // The prompt's text sits in the bottom bar, right of the middle.
        EXPECT_GT(countIn(prompted, kWindowWidth / 2, 0, kWindowWidth - 1, row(1030.0f), bright), 20u);
        tap(SDL_SCANCODE_TAB);
        EXPECT_EQ(cutscene->skipping, 1);
        ASSERT_TRUE(playUntil([&] { return cutscene->playerInControl(); }, 200));
    }
    // The figure's head at two poses three quarters of a second apart: it is
    // drawn where its bones put it in one pose and not in the other.
    void checkFigureBends()
    {
        ASSERT_NE(context().skinning, nullptr);
        EXPECT_EQ(context().skinning->instanceCount(), 1u);
        {
            // The camera settles on the player.
            const testing::UndrawnFrames undrawn;
            play(60 - kDrawnBeforeRead, kFastFrame);
        }
        play(kDrawnBeforeRead, kFastFrame);
        Frame frames[2];
        Pixel heads[2];
        for (i32 pose = 0; pose < 2; ++pose) {
            play(pose == 0 ? 1 : 15, kFastFrame);
            frames[pose] = readWindow();
            heads[pose] = project(figureHead());
            save(frames[pose], pose == 0 ? "story-figure-0.png" : "story-figure-1.png");
        }
        for (const Pixel& head : heads) {
            ASSERT_GT(head.x, 3);
            ASSERT_GT(head.y, 3);
            ASSERT_LT(head.x, kWindowWidth - 3);
            ASSERT_LT(head.y, kWindowHeight - 3);
        }
        EXPECT_GT(std::abs(heads[0].x - heads[1].x), 10);
        for (const Pixel& head : heads)
            EXPECT_GT(meanDifference(frames[0], frames[1], head), 30.0f) << head.x << ", " << head.y;
    }
    // Walking right from the keyboard until the goal's closing scene asks for a key.
    void walkToTheGoal()
    {
        CutsceneSystem* cutscene = context().cutscene;
        quern::entity::World& w = world();
        const Transform* body = static_cast<const Transform*>(
            w.getComponent(testing::entityNamed(w, "player").index(), Transform::kType));
        press(SDL_SCANCODE_D, kFastFrame);
        const bool prompted
            = playUntil([&] { return cutscene->promptKind == CutsceneSystem::kPromptInput; }, 400, kFastFrame);
        release(SDL_SCANCODE_D, kFastFrame);
        ASSERT_TRUE(prompted) << "the player stopped at x " << body->position.x;
        EXPECT_GT(body->position.x, 28.5f);
        EXPECT_FALSE(cutscene->playerInControl());
    }

    // Destroyed after the App, which the fixture's tear-down lets go first.
    KeysTakenIn m_keys;
};

TEST_F(StoryEndToEndTest, FromTheLoadingScreenThroughTheStoryIntoTheEpilogue)
{
    startGame();
    skipFirstLoadingScreen();
    if (HasFatalFailure())
        return;
    checkIntro();
    if (HasFatalFailure())
        return;
    skipIntro();
    if (HasFatalFailure())
        return;
    checkFigureBends();
    if (HasFatalFailure())
        return;
    CutsceneSystem* cutscene = context().cutscene;
    LevelStatisticsSystem* statistics = context().levelStatistics;
    ASSERT_NE(statistics, nullptr);
    {
        // Nothing is looked at on the walk and while the board counts up.
        const testing::UndrawnFrames undrawn;
        walkToTheGoal();
        if (HasFatalFailure())
            return;

        // The board counts the run up: every shard picked up on the way, no fall.
        ASSERT_TRUE(statistics->captured());
        const CapturedLevelResult& result = statistics->result();
        EXPECT_EQ(result.pickedUp, 6);
        EXPECT_EQ(result.collectiblesInLevel, 6);
        EXPECT_EQ(result.deaths, 0);
        EXPECT_EQ(context().collectible->collectedCount(), 6);
        EXPECT_TRUE(playUntil(
            [&] {
                return statistics->countUp().shownCollected == result.collected
                    && statistics->countUp().shownTime == static_cast<i32>(result.timeMs);
            },
            600));
    }
    play(kDrawnBeforeRead);

    // The closing scene's prompt over the bottom bar, where only the bar was.
    EXPECT_EQ(cutscene->letterbox, 1.0f);
    const Frame closing = readWindow();
    save(closing, "story-closing.png");
    EXPECT_GT(countIn(closing, 0, row(1070.0f), kWindowWidth - 1, row(990.0f), bright), 100u);
    EXPECT_EQ(AppTestPeer::currentLevel(*app), kStoryLevel) << "the scene waits for the key";

    // The proceed key: the next level loads, the scene goes on into it.
    tap(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == kSecondLoadingLevel; }, 1000));
    EXPECT_TRUE(onLevel(kSecondLoadingLevel, "levels/loading2"));
    ASSERT_NE(context().loadingScreen, nullptr);
    ASSERT_TRUE(playUntil([&] { return !context().loadingScreen->loading(); }, 1000));
    // Its four-second video is still playing: the screen waits for a key.
    ASSERT_TRUE(playUntil([&] { return app->inputSwitcher().topState() == kInputStateLoadingScreen; }, 20));
    play(10);
    EXPECT_EQ(AppTestPeer::currentLevel(*app), kSecondLoadingLevel);
    save(readWindow(), "story-second-loading.png");
    tap(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(playUntil([&] { return AppTestPeer::currentLevel(*app) == kEpilogueLevel; }, 200));
    EXPECT_TRUE(onLevel(kEpilogueLevel, "levels/epilogue"));
    play(10);
    EXPECT_NE(app->inputSwitcher().topState(), kInputStateLoadingScreen);
    EXPECT_NE(app->inputSwitcher().topState(), kInputStateCutscene);
}

} // namespace
} // namespace harmonize
