/*
 * Builds 32-byte script commands, serves the resulting bytes from an in-memory depot, and wires
 * the systems a cutscene needs around one scene. CutsceneWorld::trigger() packs Cmd values with
 * scriptBytes(), files them in ScriptDepot and writes the asset id into the trigger's record; the
 * loading worker is built on that same depot. From there touch() reports a contact, tick() or
 * frame() advances time, and results are read from takeEvents(), the recorded rumbles and the
 * overlay. The systems share one AppContext, which has to be filled in before they are
 * constructed.
 */
#pragma once
// A level world for cutscene tests: the coroutine and cutscene systems ticked
// at 10 ms, the systems the commands call built beside the world (not
// ticked), scripts held in memory and built command by command, rumble and
// app events recorded.

#include "TestOverlay.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputBindings.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/CutsceneScript.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/GameCameraSystem.h"
#include "harmonize/systems/InputSystem.h"
#include "harmonize/systems/LineRendererSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/ParticleSystem.h"
#include "harmonize/systems/SoundSystem.h"
#include "harmonize/systems/SubtitleSystem.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "harmonize/utils/AppEventQueue.h"

#include "harmonize/Scenario.h"

#include "quern/assets/Depot.h"
#include "quern/input/InputBackEnd.h"
#include "quern/input/InputManager.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/StringInterner.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace harmonize::testing {

// One command of a script under construction; arguments go in at their byte
// offset in the 32-byte command.
struct Cmd {
    // Zero-filled, so any argument a test leaves out reads as 0. Bytes 0 to 3 hold the command id.
    u8 bytes[32] {};
    explicit Cmd(i32 id) { put(0, id); }
    // The argument's type decides how many bytes are written: put(8, 1) fills bytes 8 to 11, while
    // put(8, 1.0) is a double and fills 8 to 15. Cast to the field's exact type, and keep offset
    // plus size within 32, since nothing checks it. Returning *this lets calls be chained.
    template <class T> Cmd& put(u64 offset, T value)
    {
        std::memcpy(bytes + offset, &value, sizeof value);
        return *this;
    }
    // Entities are referenced by name hash, not by handle. The seed is the string interner's, so a
    // hash made with another seed would not match an interned name.
    Cmd& entity(u64 offset, const char* name)
    {
        return put(offset, quern::strings::murmurHash64A(name, std::strlen(name), quern::strings::kInternerSeed));
    }
};

// Layout is a 4-byte command count followed by the commands back to back, so two commands give 4 +
// 2 * 32 = 68 bytes. An empty list still yields the 4-byte count, holding zero.
inline std::vector<u8> scriptBytes(std::initializer_list<Cmd> commands)
{
    std::vector<u8> bytes(4);
    const i32 count = static_cast<i32>(commands.size());
    std::memcpy(bytes.data(), &count, 4);
    for (const Cmd& c : commands)
        bytes.insert(bytes.end(), c.bytes, c.bytes + 32);
    return bytes;
}

class ScriptDepot final : public quern::assets::Depot {
public:
    // Adding under an id already present replaces its bytes. Open handles keep the id and look the
    // bytes up on each call, so they would see the replacement.
    void add(u64 id, std::vector<u8> bytes) { m_assets[id] = std::move(bytes); }
    u32 open(u64 id) override
    {
        if (!m_assets.count(id))
            QUERN_FATAL("ScriptDepot: unknown asset");
        // The counter is incremented first, so the first handle is 1, and closing a handle does
        // not free its number for the next open. Each handle has its own read position, even on
        // the same asset.
        m_open[++m_last] = { id, 0 };
        return m_last;
    }
    void close(u32 handle) override { m_open.erase(handle); }
    // Reads are cut short at the end of the asset: with 68 bytes and the position at 64, a request
    // for 32 copies 4 and returns 4. A handle that is not open makes at() throw.
    u64 read(u32 handle, u64 count, void* out) override
    {
        Open& o = m_open.at(handle);
        const std::vector<u8>& bytes = m_assets.at(o.id);
        // seek() does not clamp, so the position may lie past the end; testing it first keeps the
        // unsigned subtraction from wrapping round to a huge count.
        const u64 taken = o.position < bytes.size() ? std::min<u64>(count, bytes.size() - o.position) : 0;
        if (taken)
            std::memcpy(out, bytes.data() + o.position, taken);
        o.position += taken;
        return taken;
    }
    u64 size(u32 handle) override { return m_assets.at(m_open.at(handle).id).size(); }
    void seek(u32 handle, u64 position) override { m_open.at(handle).position = position; }
    // Lets a test check that every opened asset was closed again.
    u64 openCount() const { return m_open.size(); }

private:
    struct Open {
        u64 id;
        u64 position;
    };
    std::map<u64, std::vector<u8>> m_assets;
    std::map<u32, Open> m_open;
    u32 m_last = 0;
};

// SDL's virtual joysticks cannot rumble: this back end records the requests.
class RumbleBackEnd final : public quern::input::InputBackEnd {
public:
    struct Rumble {
        u8 device;
        quern::u16 strength;
        u32 milliseconds;
        // Allows a recorded request to be compared whole with an expected one.
        bool operator==(const Rumble&) const = default;
    };
    void open(quern::input::InputBackEndStatus&) override { }
    void close() override { }
    void warpMouse(i32, i32) override { }
    void showCursor(bool) override { }
    bool setRelativeMouseMode(bool) override { return false; }
    void pollEvents(quern::containers::EventQueue&) override { }
    i32 getDeviceCount() override { return 0; }
    void getDeviceInfo(u8, quern::input::InputDeviceInfo&) override { }
    void rumble(u8 device, quern::u16 strength, u32 milliseconds) override
    {
        rumbles.push_back({ device, strength, milliseconds });
    }
    const char* getStatusText() override { return ""; }
    quern::input::InputOrigin getInputOrigin(u8, quern::u16, i32) override { return {}; }
    std::vector<Rumble> rumbles;
};

class CutsceneWorld {
public:
    // Must describe the same duration as kStepSeconds: 10,000 microseconds is 0.01 s.
    static constexpr u64 kStep = 10'000; // microseconds
    static constexpr f32 kStepSeconds = 0.01f;

    CutsceneWorld()
    {
        // Settings are global, so they are reset before the bindings are parsed from
        // Settings::Input; values left by an earlier test would otherwise leak in.
        Settings::resetToDefaults();
        parseBindings(Settings::Input);
        switcher.bindContexts();
        world().clock.step = kStep;
        // The services go into the context before any system is constructed from it, so a
        // constructor can already rely on them.
        context.services.inputSwitcher = &switcher;
        context.services.appEventQueue = &events.queue;
        context.services.loadingWorker = &worker;
        context.services.inputManager = &manager;
        context.overlay = &overlay.batch;
        input = std::make_unique<InputSystem>(context);
        input->movementEnabled = true;
        subtitle = std::make_unique<SubtitleSystem>(nullptr, nullptr);
        sound = std::make_unique<SoundSystem>(nullptr, nullptr, nullptr, nullptr);
        movement = std::make_unique<MovementSystem>(context);
        animation = std::make_unique<AnimationSystem>(context);
        particles = std::make_unique<ParticleSystem>(context);
        lines = std::make_unique<LineRendererSystem>(context);
        camera = std::make_unique<GameCameraSystem>(context);
        // The context holds plain pointers; the unique_ptr members keep ownership of these
        // systems.
        context.input = input.get();
        context.subtitle = subtitle.get();
        context.sound = sound.get();
        context.movement = movement.get();
        context.animation = animation.get();
        context.particles = particles.get();
        context.lineRenderer = lines.get();
        context.coroutine = new CoroutineSystem(context);
        context.cutscene = new CutsceneSystem(context);
        scene.addSystem(context.coroutine);
        scene.addSystem(context.cutscene);
    }
    ~CutsceneWorld()
    {
        // Puts the global settings back so that changes made during this test do not reach the
        // next one.
        Settings::resetToDefaults();
    }

    quern::entity::World& world() { return scene.world(); }
    CutsceneSystem& cutscene() { return *context.cutscene; }
    CoroutineSystem& coroutines() { return *context.coroutine; }

    EntityHandle player(const quern::math::Vector3& position = {}, i32 race = 0)
    {
        const EntityHandle e
            = scene.add("player", { "Transform", "Collider", "RigidBody", "PlayerState", "PlayerMovement", "Race" });
        scene.get<Transform>(e).position = position;
        scene.get<Race>(e).value = race;
        return e;
    }
    // A trigger running `script` (asset id 1000 + its slot).
    EntityHandle trigger(const char* name, std::initializer_list<Cmd> script, i32 race = -1)
    {
        // A negative race means the trigger gets no Race component at all, which is different from
        // having race 0.
        const EntityHandle e = race >= 0 ? scene.add(name, { "Transform", "CutsceneTrigger", "Race" })
                                         : scene.add(name, { "Transform", "CutsceneTrigger" });
        if (race >= 0)
            scene.get<Race>(e).value = race;
        // Derived from the entity's slot so that triggers alive together get distinct scripts:
        // slot 3 uses asset 1003.
        const u64 asset = 1000 + e.index();
        depot.add(asset, scriptBytes(script));
        triggerRecord(e).script = asset;
        return e;
    }
    CutsceneTrigger& triggerRecord(EntityHandle e) { return scene.get<CutsceneTrigger>(e); }
    PlayerMovement& movementOf(EntityHandle e) { return scene.get<PlayerMovement>(e); }

    void start()
    {
        world().attachSystems(nullptr);
        scene.start();
    }
    // Calls the contact handler directly, so no physics step or overlapping colliders are needed.
    // The pair is passed with the other entity first and the player second, the reverse of this
    // function's parameters.
    void touch(EntityHandle player, EntityHandle other)
    {
        cutscene().onCutsceneTriggerContact(world(), { other.value, player.value });
    }
    // Fixed ticks; actions pressed for the next tick are released after it.
    void tick(u32 count = 1)
    {
        for (u32 i = 0; i < count; ++i) {
            scene.tick(1);
            // Clearing inside the loop means a press lasts one tick: after press(), tick(3) shows
            // the action to the first tick only.
            switcher.context(kInputStateCutscene).clearFrameState();
        }
    }
    // One frame's update of `seconds`, the overlay's list emptied first.
    void frame(f32 seconds)
    {
        // Without this, draw data from earlier frames would be mixed with what this update adds.
        overlay.batch.clearLists();
        world().deltaTime = seconds;
        quern::entity::UpdateContext update = world().makeUpdateContext();
        // Only the cutscene system's per-frame update runs here; no fixed tick takes place, so the
        // scene is not stepped.
        cutscene().update(&update, world());
    }
    void press(i32 action)
    {
        // Writes the count straight into the cutscene context's array, bypassing devices and
        // bindings. It assigns and does not add, so pressing twice before a tick still counts as
        // 1.
        quern::containers::Array& counts = *switcher.context(kInputStateCutscene).inputArrays().actionCounts;
        counts.at<i32>(static_cast<u64>(action)) = 1;
    }
    // Counts whatever is in the coroutine system's fixed-tick list, so a coroutine a test starts
    // there by other means is included.
    u64 runningCutscenes() { return coroutines().fixedTickList().count(); }

    // App events posted so far, oldest first, as type names with the load
    // requests' fields.
    std::vector<std::string> takeEvents()
    {
        // Reading drains the queue, so a second call returns only events posted since the first.
        std::vector<std::string> out;
        AppEventQueue& queue = events.queue;
        while (!queue.isEmpty()) {
            const u16 type = static_cast<u16>(queue.frontStoredType());
            if (type == storedTypeOf(AppEventType::LoadLevel)) {
                LoadLevelEvent load {};
                // This pop already removes the event, hence the continue below: falling through to
                // drop() would discard the next one too. Level 3, world 1 with the switch flag set
                // becomes "LoadLevel 3 1 1".
                queue.popByType(load, type);
                out.push_back("LoadLevel " + std::to_string(load.level) + " " + std::to_string(load.world) + " "
                    + std::to_string(load.switchWhenLoaded));
                continue;
            }
            queue.drop();
            if (type == storedTypeOf(AppEventType::SwitchWorld))
                out.push_back("SwitchWorld");
            else if (type == storedTypeOf(AppEventType::LevelFinished))
                out.push_back("LevelFinished");
            else if (type == storedTypeOf(AppEventType::SaveProgress))
                out.push_back("SaveProgress");
            else
                out.push_back("other " + std::to_string(type));
        }
        return out;
    }

    // Declaration order matters from here on. The depot and back end precede the worker and
    // manager that take their addresses, and the context precedes the scene and the systems built
    // from it. Members are destroyed in reverse, so each outlives what refers to it.
    ScriptDepot depot;
    LoadingWorker worker { &depot, nullptr };
    RumbleBackEnd backEnd;
    quern::input::InputManager manager { &backEnd };
    InputSwitcher switcher;
    AppEventQueueStorage events;
    TestOverlay overlay;
    AppContext context;
    Scenario scene { 96 };
    // Declared after the scene, so these systems are destroyed before it.
    std::unique_ptr<InputSystem> input;
    std::unique_ptr<SubtitleSystem> subtitle;
    std::unique_ptr<SoundSystem> sound;
    std::unique_ptr<MovementSystem> movement;
    std::unique_ptr<AnimationSystem> animation;
    std::unique_ptr<ParticleSystem> particles;
    std::unique_ptr<LineRendererSystem> lines;
    std::unique_ptr<GameCameraSystem> camera;
};

} // namespace harmonize::testing
