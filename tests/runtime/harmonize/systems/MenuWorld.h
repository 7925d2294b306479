#pragma once
// A front-end world built in code for the menu's tests: a level list with a
// title level and two worlds of levels, a savegame whose progress a test sets,
// the menu's input context driven by key and stick events, the app events the
// menu posts collected after every tick, and pages and buttons added by hand.

#include "harmonize/Scenario.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/levels/CurrentLevel.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/InputSystem.h"
#include "harmonize/systems/MenuSystem.h"
#include "harmonize/systems/TransformHierarchySystem.h"
#include "harmonize/utils/AppEventQueue.h"

#include "LevelListWriter.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/input/InputEvent.h"
#include "quern/input/InputManager.h"
#include "quern/input/KeyCodes.h"
#include "quern/strings/Hashes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace harmonize::testing {

// World entries 0 and 1 are the title and menu levels; world 0 holds five
// levels (entries 2 to 6, ids 101 to 105), world 1 two (entries 7 and 8,
// ids 201 and 202).
inline constexpr const char* kMenuLevelSource = "world 0 0\nworld 0 1\n"
                                                "world 1 0\nworld 1 1\nworld 1 2\nworld 1 3\nworld 1 4\n"
                                                "world 2 0\nworld 2 1\n"
                                                "title 0\nmenu 1\n"
                                                "level 2 id 101 chapter 0 name One\n"
                                                "level 3 id 102 chapter 0 name Two\n"
                                                "level 4 id 103 chapter 0 name Three\n"
                                                "level 5 id 104 chapter 0 name Four\n"
                                                "level 6 id 105 chapter 0 name Five\n"
                                                "level 7 id 201 chapter 1 name Caves\n"
                                                "level 8 id 202 chapter 1 name Peaks\n";
inline constexpr i32 kTitleLevel = 0;

// The key a text has in the world's string interner.
inline u64 menuKeyOf(const char* text)
{
    return quern::strings::murmurHash64A(text, std::strlen(text), quern::strings::kInternerSeed);
}

struct PostedEvent {
    u16 storedType;
    u8 payload[16];
    template <class Payload> Payload as() const
    {
        Payload out;
        std::memcpy(&out, payload, sizeof out);
        return out;
    }
};

struct MenuWorld {
    static constexpr u64 kTickStep = 10'000; // microseconds

    // With an input manager the world reads its input from it through the
    // game's input system, as the front end does; without one a test applies
    // keys to the menu's context itself.
    explicit MenuWorld(u64 capacity = 64, quern::input::InputManager* inputManager = nullptr)
        : scene(capacity)
    {
        Settings::resetToDefaults();
        std::vector<u8> image;
        std::string error;
        EXPECT_TRUE(quern::assetbuild::buildLevelList(kMenuLevelSource, {}, image, error)) << error;
        EXPECT_TRUE(levels.parse(image.data(), image.size(), &error)) << error;
        save.status = SavegameStatus::Loaded;
        save.refreshLevelTable(levels);
        context.frontEnd = 1;
        context.services.levelList = &levels;
        context.services.savegame = &save;
        context.services.inputSwitcher = &switcher;
        context.services.appEventQueue = &events.queue;
        context.services.worldSwapper = &swapper;
        context.services.currentLevel = &played;
        menuInput().enabled = true;
        if (inputManager) {
            context.services.inputManager = inputManager;
            switcher.attach(*inputManager);
            context.input = new InputSystem(context);
            scene.addSystem(context.input);
        }
        hierarchy = new TransformHierarchySystem;
        context.transformHierarchy = hierarchy;
        scene.addSystem(hierarchy);
        menu = new MenuSystem(context);
        context.menu = menu;
        scene.addSystem(menu);
        world().clock.step = kTickStep;
    }
    ~MenuWorld() { Settings::resetToDefaults(); }

    quern::entity::World& world() { return scene.world(); }
    quern::input::InputContext& menuInput() { return switcher.context(kInputStateMenu); }

    // Progress: the level of that id finished, with its deaths and collectible
    // bytes (by default: died, 0 of 2 collectibles saved).
    void finish(u32 levelId, u8 deathScore = 0, u8 savedNibbles = 0xd0)
    {
        const i32 slot = save.findSlot(levelId);
        ASSERT_GE(slot, 0);
        save.record.completions[slot] = 1;
        save.record.deathScore[slot] = deathScore;
        save.record.savedNibbles[slot] = savedNibbles;
    }

    EntityHandle addPage(i32 pageId, i32 worldIndex = -1)
    {
        const EntityHandle page = scene.add("page", { "Transform", "MenuPage" });
        MenuPage& record = scene.get<MenuPage>(page);
        record.pageId = pageId;
        record.worldIndex = worldIndex;
        return page;
    }
    EntityHandle addButton(EntityHandle page, i32 transaction = 0, i32 levelNumber = -1)
    {
        const EntityHandle button = scene.add("button", { "Transform", "MenuButton" }, page);
        MenuButton& record = scene.get<MenuButton>(button);
        record.transaction = transaction;
        record.levelNumber = levelNumber;
        MenuPage& owner = scene.get<MenuPage>(page);
        for (EntityHandle& slot : owner.buttons) {
            if (slot.isNull()) {
                slot = button;
                break;
            }
        }
        return button;
    }
    // A column of buttons linked up and down, in order.
    std::vector<EntityHandle> addColumn(EntityHandle page, i32 count)
    {
        std::vector<EntityHandle> column;
        for (i32 i = 0; i < count; ++i)
            column.push_back(addButton(page));
        for (i32 i = 0; i + 1 < count; ++i) {
            button(column[i]).neighbourDown = column[i + 1];
            button(column[i + 1]).neighbourUp = column[i];
        }
        return column;
    }
    MenuButton& button(EntityHandle e) { return scene.get<MenuButton>(e); }
    MenuPage& page(EntityHandle e) { return scene.get<MenuPage>(e); }
    Transform& transform(EntityHandle e) { return scene.get<Transform>(e); }

    void start()
    {
        world().attachSystems(nullptr);
        scene.start();
    }
    // Starts the world, shows the menu and lets the user in: the transition is Open.
    void startOpen()
    {
        start();
        menu->setAppState(kAppRunningLoggedIn);
        menu->onShowMenu(world());
        tick(2);
    }

    void tick(u32 count = 1)
    {
        for (u32 i = 0; i < count; ++i) {
            world().clock.tickBase = now;
            world().fixedTick(1);
            now += kTickStep;
            menuInput().clearFrameState();
            drain();
        }
    }
    // One frame's fixed ticks in one run, as the game's frame runs them: the
    // input manager (which this needs) clears the frame's input before each.
    void frame(u32 ticks)
    {
        world().clock.tickBase = now;
        world().fixedTick(ticks);
        now += ticks * kTickStep;
        drain();
    }
    void key(i32 code, bool down = true)
    {
        menuInput().applyEvent({ code, 0, 0, down ? quern::input::KeyDown : quern::input::KeyUp, 0 });
    }
    void stick(f32 x, f32 y)
    {
        menuInput().applyEvent({ 0, static_cast<i32>(x * 32767.0f), 0, quern::input::ControllerAxis, 0 });
        menuInput().applyEvent({ 1, static_cast<i32>(y * 32767.0f), 0, quern::input::ControllerAxis, 0 });
    }

    void drain()
    {
        for (i32 type = events.queue.frontStoredType(); type >= 0; type = events.queue.frontStoredType()) {
            PostedEvent posted { static_cast<u16>(type), {} };
            events.queue.popByType(posted.payload, sizeof posted.payload, posted.storedType);
            posted_.push_back(posted);
        }
    }
    std::vector<PostedEvent> take(AppEventType type)
    {
        std::vector<PostedEvent> found;
        for (const PostedEvent& e : posted_)
            if (e.storedType == storedTypeOf(type))
                found.push_back(e);
        return found;
    }
    u64 count(AppEventType type) { return take(type).size(); }
    void forget() { posted_.clear(); }

    u64 now = kTickStep;
    LevelList levels;
    Savegame save;
    InputSwitcher switcher;
    AppEventQueueStorage events;
    quern::entity::WorldSwapper swapper { nullptr, nullptr };
    // The level being played, as the game's level cycle would answer.
    struct PlayedLevel final : CurrentLevel {
        i32 currentLevel() const override { return level; }
        i32 level = kTitleLevel;
    } played;
    AppContext context;
    Scenario scene;
    TransformHierarchySystem* hierarchy;
    MenuSystem* menu;
    std::vector<PostedEvent> posted_;
};

} // namespace harmonize::testing
