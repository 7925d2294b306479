// The debug overlay through the App on the demo's moves level, headless on
// the null device: which windows each frame's command buffer holds, clicks
// on its rows and check boxes (mouse events into the GUI's input context),
// the figures the parameters feed, the names of sound clips, and the
// overlay's lifecycle with the display.

#include "DemoLevelTest.h"
#include "WindowFrame.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/debug/DebugGui.h"
#include "harmonize/debug/DebugOverlay.h"
#include "harmonize/debug/DebugOverlayState.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/statemachines/MovementStateMachine.h"
#include "harmonize/systems/SoundSystem.h"
#include "harmonize/utils/DebugLog.h"
#include "quern/entity/World.h"
#include "quern/graphics/Display.h"
#include "quern/input/InputContext.h"
#include "quern/input/InputManager.h"
#include "quern/memory/PrivateHeapAllocator.h"
#include "quern/parameter/Parameter.h"
#include "quern/parameter/ParameterRegistry.h"
#include "quern/strings/PackedName.h"
#include "quern/strings/StringInterner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::entity::EntityHandle;

constexpr i32 kWidth = 1920;
constexpr i32 kHeight = 1080;

quern::Parameter& fpsParameter()
{
    return *quern::ParameterRegistry::instance().getParameter(
        quern::graphics::DisplayContext::kStatisticsGroup, 0x0feaa6b5864ad2ddull);
}
quern::Parameter& drawCallParameter()
{
    return *quern::ParameterRegistry::instance().getParameter(quern::packName("renderqueue"), quern::packName("renderJobs"));
}

// The texts of the last GUI frame, in drawing order.
std::vector<const DebugGuiCommand*> textCommands()
{
    std::vector<const DebugGuiCommand*> texts;
    const DebugGuiCommandBuffer& buffer = DebugGui::commandBuffer();
    for (u64 i = 0; i < buffer.count; ++i)
        if (buffer.commands[i].type == kDebugGuiText)
            texts.push_back(&buffer.commands[i]);
    return texts;
}
const DebugGuiCommand* findText(const std::string& text)
{
    for (const DebugGuiCommand* command : textCommands())
        if (text == command->text)
            return command;
    return nullptr;
}
bool drawn(const std::string& text) { return findText(text) != nullptr; }
// Whether the fold row labelled `text` is open: its arrow, drawn just before
// its label, points down.
bool foldOpen(const std::string& text)
{
    const DebugGuiCommandBuffer& buffer = DebugGui::commandBuffer();
    for (u64 i = 1; i < buffer.count; ++i) {
        const DebugGuiCommand& command = buffer.commands[i];
        if (command.type == kDebugGuiText && text == command.text)
            return buffer.commands[i - 1].type == kDebugGuiArrow && buffer.commands[i - 1].flag == kDebugGuiArrowDown;
    }
    return false;
}
// The first text that starts with `prefix`, or "".
std::string textStarting(const std::string& prefix)
{
    for (const DebugGuiCommand* command : textCommands())
        if (std::strncmp(command->text, prefix.c_str(), prefix.size()) == 0)
            return command->text;
    return "";
}

class DebugOverlayTest : public testing::DemoLevelTest {
protected:
    DebugOverlayTest() : DemoLevelTest("moves") {}

    void SetUp() override
    {
        DemoLevelTest::SetUp();
        // Room for every window side by side, as on a desktop.
        Settings::Graphics.windowWidth = kWidth;
        Settings::Graphics.windowHeight = kHeight;
        quern::ParameterRegistry::instance().setDeferNotifications(false);
        // The folds, scrolls and selection live for the process, as the game
        // keeps them from one opening of the overlay to the next: each case
        // starts from a fresh process's, not from the rows the last one
        // opened.
        DebugOverlay::folds() = {};
        DebugOverlay::scrolls() = {};
        DebugOverlay::clearSelection();
    }
    void TearDown() override
    {
        clearDebugLine();
        DemoLevelTest::TearDown();
    }

    // A frame whose app events stay in the queue.
    void frameKeepingEvents(App& app)
    {
        time += kTickCounter;
        app.runFrame(time);
    }
    static void input(u16 type, i32 code, i32 value, i32 button)
    {
        quern::input::InputEvent event;
        event.type = type;
        event.code = code;
        event.value = value;
        event.button = button;
        event.device = 1;
        DebugGui::inputContext().applyEvent(event);
    }
    // Hovers, presses and releases over the row labelled `text`, a frame each.
    void click(App& app, const std::string& text, bool dispatchEvents = true)
    {
        const DebugGuiCommand* label = findText(text);
        ASSERT_NE(label, nullptr) << text;
        // Labels sit 14 pixels below their row's top; the row is 20 high.
        input(quern::input::MouseMotion, label->x + 4, DebugOverlay::height() - (label->y + 4), 0);
        step(app);
        input(quern::input::MouseButtonDown, 0, 0, 0);
        step(app);
        input(quern::input::MouseButtonUp, 0, 0, 0);
        if (dispatchEvents)
            step(app);
        else
            frameKeepingEvents(app);
    }
    // Fold states live for the process: a fold is clicked only when it is
    // not as wanted. The clicked row's own arrow turns in the next frame.
    void setFold(App& app, const std::string& fold, bool wanted)
    {
        if (foldOpen(fold) == wanted)
            return;
        click(app, fold);
        step(app);
        EXPECT_EQ(foldOpen(fold), wanted) << fold;
    }
    void open(App& app, const std::string& fold) { setFold(app, fold, true); }
    void shut(App& app, const std::string& fold) { setFold(app, fold, false); }
    std::unique_ptr<App> startWithOverlay()
    {
        auto app = startApp();
        app->toggleDebugOverlay();
        step(*app);
        return app;
    }
};

TEST_F(DebugOverlayTest, EveryFrameHoldsTheOverlaysWindowsAndTheirRows)
{
    auto app = startWithOverlay();
    EXPECT_TRUE(drawn("Debug"));
    EXPECT_TRUE(drawn("Settings"));
    EXPECT_TRUE(drawn("Player Stats"));
    EXPECT_FALSE(drawn("Info"));
    shut(*app, "Scene"); // its rows would push the others out of sight
    for (const char* fold : { "Levels", "Player", "Stats", "Scene" })
        open(*app, fold);

    const char* movementStates[] = { "WAITING", "WALKING", "FALLING", "JUMPING" };
    for (i32 frame = 0; frame < 3; ++frame) {
        step(*app);
        for (const char* text : { "Debug", "Scene", "Levels", "Sounds", "Animations", "Player", "player",
                 "gameCamera", "startBlock", "Moves", "Settings", "Development", "Gog", "AudioEAX", "Reverb",
                 "Player Stats", "Stats", "Achievements", "sessions:     0", "lvlsAllSaved: 0" })
            EXPECT_TRUE(drawn(text)) << text << " in frame " << frame;
        const quern::entity::World& world = levelWorld(*app);
        EXPECT_TRUE(drawn(std::to_string(world.liveEntityCount))) << frame;
        const std::string movement = textStarting("MovementState: ");
        bool named = false;
        for (const char* state : movementStates)
            named = named || movement == std::string("MovementState: ") + state;
        EXPECT_TRUE(named) << movement;
    }
    app->shutdown();
}

TEST_F(DebugOverlayTest, ShowInfoAloneDrawsTheInfoWindowAndTheLogWhileItHasALine)
{
    Settings::Development.showInfo = true;
    auto app = startApp();
    step(*app);
    for (const char* text : { "Info", "Build #4090 Dec  8 2017", "moves" })
        EXPECT_TRUE(drawn(text)) << text;
    for (const char* prefix : { "Level Time: 00:00:", "Total Time: 00:", "FPS: ", "Update: ", "Render: ", "Concur: ",
             "Physics: ", "Draw calls: ", "Memory: ", "World: ", "Heap1: ", "Heap2: ", "Voices: ", "Colliders: ",
             "Events: ", "Particles: " })
        EXPECT_NE(textStarting(prefix), "") << prefix;
    EXPECT_NE(textStarting("Memory: "), "Memory: ?");
    for (const char* text : { "Debug", "Settings", "Player Stats", "Log", "Scene" })
        EXPECT_FALSE(drawn(text)) << text;

    // The level heaps, once the program named them: bytes in use over size.
    EXPECT_EQ(textStarting("Heap1: "), "Heap1:      0 /      0kb");
    std::vector<unsigned char> block(1 << 20);
    quern::memory::PrivateHeapAllocator heap;
    heap.init(block.data(), block.size());
    void* used = heap.allocate(100 * 1024, 16);
    ASSERT_NE(used, nullptr);
    DebugOverlay::setLevelHeaps(nullptr, &heap, block.size());
    step(*app);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Heap2: %6i / %6ikb", static_cast<int>(heap.bytesInUse() / 1024), 1024);
    EXPECT_EQ(textStarting("Heap2: "), expected);
    EXPECT_GE(heap.bytesInUse(), 100u * 1024);
    EXPECT_EQ(textStarting("Heap1: "), "Heap1:      0 /      0kb");
    DebugOverlay::setLevelHeaps(nullptr, nullptr, 0);
    heap.free(used);

    debugLog("checkpoint %d reached", 3);
    step(*app);
    EXPECT_TRUE(drawn("Log"));
    EXPECT_TRUE(drawn("checkpoint 3 reached"));
    EXPECT_FALSE(drawn("Debug"));
    app->shutdown();
}

TEST_F(DebugOverlayTest, ASettingsCheckBoxFlipsItsSettingInMemory)
{
    auto app = startWithOverlay();
    shut(*app, "Gog");
    EXPECT_FALSE(drawn("useCloud"));
    open(*app, "Gog");
    EXPECT_TRUE(drawn("useCloud"));
    const bool before = Settings::Gog.useCloud;
    click(*app, "useCloud");
    EXPECT_EQ(Settings::Gog.useCloud, !before);
    EXPECT_EQ(Settings::Gog.enabled, Settings::kGogDefaults.enabled);
    click(*app, "useCloud");
    EXPECT_EQ(Settings::Gog.useCloud, before);
    app->shutdown();
}

TEST_F(DebugOverlayTest, ClickingTheExpandedSceneRowCollapsesItAndKeepsItSelected)
{
    auto app = startWithOverlay();
    const EntityHandle player = testing::entityNamed(levelWorld(*app), "player");
    open(*app, "Scene");
    EXPECT_FALSE(drawn("bodyLight"));

    click(*app, "player");
    EXPECT_EQ(DebugOverlay::selectedEntity(), player);
    EXPECT_EQ(DebugOverlay::selectionPath()[0], player);
    // The clicked row was drawn before it heard the click: its mark follows
    // in the next frame.
    step(*app);
    ASSERT_TRUE(drawn("bodyLight"));
    EXPECT_EQ(findText("bodyLight")->x, findText("player")->x + 16); // one depth further in
    EXPECT_TRUE(drawn("<<"));
    EXPECT_TRUE(drawn("Entity name: player"));
    EXPECT_TRUE(drawn("Entity ID: " + std::to_string(player.index())));
    EXPECT_NE(textStarting("Global Pos: "), "");

    click(*app, "player");
    EXPECT_TRUE(DebugOverlay::selectionPath()[0].isNull());
    EXPECT_EQ(DebugOverlay::selectedEntity(), player);
    EXPECT_FALSE(drawn("bodyLight"));
    EXPECT_TRUE(drawn("<<"));
    // The inspector follows the expanded path: with nothing expanded it is gone.
    EXPECT_FALSE(drawn("Entity name: player"));
    app->shutdown();
}

TEST_F(DebugOverlayTest, ALevelRowAsksForThatLevelInTheOtherWorld)
{
    auto app = startWithOverlay();
    shut(*app, "Scene");
    open(*app, "Levels");
    click(*app, "Moves", false);
    AppEventQueue& queue = AppTestPeer::appEventQueue(*app);
    while (queue.frontStoredType() >= 0 && queue.frontStoredType() != storedTypeOf(AppEventType::LoadLevel))
        queue.drop();
    LoadLevelEvent load {};
    ASSERT_TRUE(queue.popByType(load, storedTypeOf(AppEventType::LoadLevel)));
    EXPECT_EQ(load.level, 0);
    EXPECT_EQ(load.world, -1);
    EXPECT_EQ(load.switchWhenLoaded, 1);
    app->shutdown();
}

TEST_F(DebugOverlayTest, ParameterValuesReachTheFrameRateTextAndTheDrawCallCount)
{
    // Nothing presents, so only this test sets the frame rate.
    Settings::Renderer.enabled = false;
    Settings::Development.showInfo = true;
    auto app = startApp();
    quern::ParameterRegistry& registry = quern::ParameterRegistry::instance();

    // The average reaches the text with the first value after a second has
    // run out. A case's first value ends the interval before it (nothing
    // else sets the parameter), so the values after it make the next average
    // with the last one, set once another second has passed.
    struct Interval {
        std::vector<f32> values;
        const char* text;
    } intervals[] = {
        { { 50.0f }, "FPS: 50.0 / 20.0ms" },
        { { 1.0f, 70.0f, 90.0f, 110.0f }, "FPS: 90.0 / 11.1ms" },
        { { 0.0f }, "FPS: 0.0 / 0.0ms" },
        { { 1.0f, 0.0f, 0.0f }, "FPS: 0.0 / 0.0ms" },
    };
    for (const Interval& interval : intervals) {
        registry.update(1.0f);
        fpsParameter().setValue(interval.values[0]);
        for (u64 i = 1; i < interval.values.size(); ++i) {
            if (i + 1 == interval.values.size())
                registry.update(1.0f);
            fpsParameter().setValue(interval.values[i]);
        }
        step(*app);
        EXPECT_EQ(textStarting("FPS: "), interval.text);
    }

    // Each frame counts from 0: the GUI's own flush, then what is set before
    // the next frame begins.
    const i32 own = DebugOverlay::drawCallCount();
    drawCallParameter().setValue(3.0f);
    drawCallParameter().setValue(4.0f);
    EXPECT_EQ(DebugOverlay::drawCallCount(), own + 7);
    step(*app);
    EXPECT_TRUE(drawn("Draw calls: " + std::to_string(own + 7)));
    EXPECT_EQ(DebugOverlay::drawCallCount(), own);
    step(*app);
    EXPECT_TRUE(drawn("Draw calls: " + std::to_string(own)));
    app->shutdown();
}

TEST_F(DebugOverlayTest, AMouseClickOnThePlayerSelectsItAndOpensTheScene)
{
    Settings::Development.enabled = true; // the development keys pick
    auto app = startWithOverlay();
    // The game camera takes its place behind the player once it settles.
    for (i32 frame = 0; frame < 60; ++frame)
        step(*app);
    quern::entity::World& world = levelWorld(*app);
    const EntityHandle player = testing::entityNamed(world, "player");
    const quern::math::Vector3 centre = worldPositionOf(world, transformAt(world, player.index()));
    const testing::Pixel pixel = testing::projectToWindow(*app->context(app->currentLevelWorld()).render, centre);

    // Through the input manager, as the window's events come: the level's
    // input system hands it to the development keys in the world update.
    quern::input::InputEvent press;
    press.type = quern::input::MouseButtonDown;
    press.code = pixel.x;
    press.value = kHeight - 1 - pixel.y; // from the top
    press.button = 0;
    press.device = 1;
    void* place = AppTestPeer::inputManager(*app)->getEventQueue().push(press.type, sizeof press);
    ASSERT_NE(place, nullptr);
    std::memcpy(place, &press, sizeof press);
    step(*app);
    EXPECT_EQ(DebugOverlay::selectedEntity(), player);
    EXPECT_EQ(DebugOverlay::selectionPath()[0], player);

    step(*app);
    EXPECT_TRUE(drawn("bodyLight")); // the Scene fold opened down to the player
    EXPECT_TRUE(drawn("Entity name: player"));
    app->shutdown();
}

TEST_F(DebugOverlayTest, ALevelStartForgetsTheSelectionOfTheLevelBefore)
{
    auto app = startWithOverlay();
    quern::entity::World& before = levelWorld(*app);
    const EntityHandle player = testing::entityNamed(before, "player");
    DebugOverlay::selectPickedEntity(player, before);
    ASSERT_EQ(DebugOverlay::selectedEntity(), player);

    // The same level again, in the other world: its handles may name anything there.
    const i32 world0 = app->currentLevelWorld();
    AppTestPeer::appEventQueue(*app).postLoadLevel({ -2, -1, 1, {} });
    for (i32 frame = 0; frame < 400 && app->currentLevelWorld() == world0; ++frame) {
        time += kTickCounter;
        app->runFrame(time);
        app->drainAppEvents();
    }
    ASSERT_NE(app->currentLevelWorld(), world0);
    EXPECT_TRUE(DebugOverlay::selectedEntity().isNull());
    for (quern::u64 depth = 0; depth < DebugOverlay::kSelectionDepth; ++depth)
        EXPECT_TRUE(DebugOverlay::selectionPath()[depth].isNull()) << depth;
    step(*app);
    EXPECT_FALSE(drawn("Entity name: player"));
    app->shutdown();
}

// The rounded rectangles of the last GUI frame at x, `width` wide.
i32 rectanglesAt(i32 x, i32 width)
{
    i32 count = 0;
    const DebugGuiCommandBuffer& buffer = DebugGui::commandBuffer();
    for (u64 i = 0; i < buffer.count; ++i) {
        const DebugGuiCommand& command = buffer.commands[i];
        count += command.type == kDebugGuiRectangle && command.x == x && command.w == width ? 1 : 0;
    }
    return count;
}

TEST_F(DebugOverlayTest, TheDebugWindowScrollsByItsOwnRowsWhileTheInspectorIsOpen)
{
    Settings::Graphics.windowHeight = 600; // fewer rows than the open scene has
    auto app = startWithOverlay();
    quern::entity::World& world = levelWorld(*app);
    const EntityHandle player = testing::entityNamed(world, "player");
    DebugOverlay::selectPickedEntity(player, world);
    step(*app);
    ASSERT_TRUE(drawn("Entity name: player"));
    // The scroll bar's track and thumb, 12 wide, at the Debug window's right
    // edge (20 + 550 - 18 + 3), not at the inspector's (590 + 1000 - 18 + 3).
    EXPECT_EQ(rectanglesAt(555, 12), 2);
    EXPECT_EQ(rectanglesAt(1575, 12), 0);

    // The wheel over the Debug window moves its rows, not the inspector's.
    const i32 before = findText("Scene")->y;
    input(quern::input::MouseMotion, 100, 300, 0);
    input(quern::input::MouseWheel, 3, 0, 3);
    step(*app);
    step(*app);
    ASSERT_TRUE(drawn("Scene"));
    EXPECT_NE(findText("Scene")->y, before);
    EXPECT_EQ(textStarting("Entity ID: "), "Entity ID: " + std::to_string(player.index()));
    app->shutdown();
}

TEST_F(DebugOverlayTest, ASelectionThatNamesNoLiveEntityOfTheWorldOpensNoInspector)
{
    auto app = startWithOverlay();
    quern::entity::World& world = levelWorld(*app);
    const EntityHandle player = testing::entityNamed(world, "player");
    struct Case {
        const char* name;
        EntityHandle selected;
    } cases[] = {
        { "a slot past the world's", EntityHandle::make(static_cast<quern::u16>(world.getSlotCount() + 5), 1) },
        { "an older generation", EntityHandle::make(player.index(), static_cast<quern::u16>(player.generation() + 1)) },
    };
    for (const Case& c : cases) {
        DebugOverlay::selectPickedEntity(c.selected, world);
        step(*app);
        EXPECT_TRUE(drawn("Debug")) << c.name;
        EXPECT_EQ(textStarting("Entity ID: "), "") << c.name;
    }
    DebugOverlay::selectPickedEntity(player, world);
    step(*app);
    EXPECT_EQ(textStarting("Entity ID: "), "Entity ID: " + std::to_string(player.index()));
    app->shutdown();
}

TEST_F(DebugOverlayTest, ASoundClipIsNamedByTheWorldThenByTheOverlayThenByItsDigits)
{
    auto app = startApp();
    quern::entity::World world;
    world.texts = quern::strings::StringInterner::create(nullptr);
    const u64 own = 0x1111;
    const u64 translated = 0x2222;
    world.texts->intern("Door", 4, own);
    world.texts->intern("Porte", 5, translated);
    const quern::entity::LanguageEntry entry { own, translated };
    world.languageTables[1].push(&entry);

    struct Case {
        i32 language;
        u64 id;
        const char* name;
    } cases[] = {
        { -1, own, "Door" },
        { 1, own, "Porte" }, // the translation's text
        { 2, own, "Door" }, // no entry in that language: the id's own text
        { -1, soundNameKey("Thunder"), "Thunder" }, // one of the overlay's names
        { -1, soundNameKey("CollectSound"), "CollectSound" },
        { -1, 255, "00000000000000ff" },
        { 1, 0xfedcba9876543210ull, "fedcba9876543210" },
    };
    for (const Case& c : cases) {
        world.language = c.language;
        EXPECT_STREQ(DebugOverlay::soundClipName(c.id, world), c.name) << c.id;
    }
    // The digits are kept: asking again gives the same text.
    EXPECT_EQ(DebugOverlay::soundClipName(255, world), DebugOverlay::soundClipName(255, world));
    quern::strings::StringInterner::destroy(nullptr, world.texts);
    world.texts = nullptr;
    app->shutdown();
}

TEST_F(DebugOverlayTest, TheOverlayFollowsTheDisplayAndItsTeardownLeavesNothingBehind)
{
    const u64 fpsListeners = fpsParameter().listenerCount();
    const u64 drawCallListeners = drawCallParameter().listenerCount();
    auto app = startApp();
    quern::input::InputContext* gui = &DebugGui::inputContext();
    const auto guiContexts = [&] {
        i32 count = 0;
        for (u64 i = 0; i < AppTestPeer::inputManager(*app)->contextCount(); ++i)
            count += AppTestPeer::inputManager(*app)->contextAt(i) == gui ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(DebugOverlay::built());
    EXPECT_EQ(DebugOverlay::width(), kWidth);
    EXPECT_EQ(guiContexts(), 1);
    EXPECT_EQ(fpsParameter().listenerCount(), fpsListeners + 1);
    EXPECT_EQ(drawCallParameter().listenerCount(), drawCallListeners + 1);

    // A new mode rebuilds the overlay for the new size, registered once.
    Settings::Graphics.windowWidth = 1600;
    Settings::Graphics.windowHeight = 900;
    AppTestPeer::appEventQueue(*app).postChangeDisplayResolution({ 1 });
    app->drainAppEvents();
    ASSERT_TRUE(DebugOverlay::built());
    EXPECT_EQ(DebugOverlay::width(), 1600);
    EXPECT_EQ(DebugOverlay::height(), 900);
    EXPECT_EQ(guiContexts(), 1);
    EXPECT_EQ(fpsParameter().listenerCount(), fpsListeners + 1);
    EXPECT_EQ(drawCallParameter().listenerCount(), drawCallListeners + 1);

    for (i32 pass = 0; pass < 2; ++pass) { // a second teardown changes nothing
        DebugOverlay::teardown(*AppTestPeer::inputManager(*app));
        EXPECT_FALSE(DebugOverlay::built());
        EXPECT_EQ(guiContexts(), 0);
        EXPECT_EQ(gui->stateBindings().count(), 0u);
        EXPECT_EQ(gui->axisBindings().count(), 0u);
        EXPECT_EQ(fpsParameter().listenerCount(), fpsListeners);
        EXPECT_EQ(drawCallParameter().listenerCount(), drawCallListeners);
    }
    app->shutdown();
}

TEST_F(DebugOverlayTest, WithThreadingTheParameterValuesReachTheOverlayAtEveryFrameEnd)
{
    // Threaded frames queue parameter values; each frame's end hands them to
    // the listeners, so nothing piles up and the Info window has its figures.
    Settings::Threading.enabled = true;
    Settings::Development.showInfo = true;
    auto app = startApp();
    quern::ParameterRegistry& registry = quern::ParameterRegistry::instance();
    ASSERT_TRUE(registry.defersNotifications());
    for (int i = 0; i < 5; ++i)
        step(*app);
    EXPECT_EQ(drawCallParameter().deferredCount(), 0u);
    EXPECT_EQ(fpsParameter().deferredCount(), 0u);
    EXPECT_GT(DebugOverlay::drawCallCount(), 0);
    app->shutdown();
    registry.setDeferNotifications(false);
}

TEST_F(DebugOverlayTest, ANewModeBeforeAnyLevelIsDrawnAlsoRebuildsTheOverlay)
{
    // No level has loaded yet, so no render pipeline is built; the overlay
    // must still lay its windows out for the new size.
    auto app = std::make_unique<App>(&content.database, content.depot.get(), AppServices {});
    app->init();
    ASSERT_TRUE(DebugOverlay::built());
    EXPECT_EQ(DebugOverlay::width(), kWidth);
    Settings::Graphics.windowWidth = 1600;
    Settings::Graphics.windowHeight = 900;
    app->changeDisplayResolution(true);
    ASSERT_TRUE(DebugOverlay::built());
    EXPECT_EQ(DebugOverlay::width(), 1600);
    EXPECT_EQ(DebugOverlay::height(), 900);
    app->shutdown();
}

} // namespace
} // namespace harmonize
