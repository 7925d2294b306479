#pragma once
// Scripted scenes of a level. Cutscene triggers name a script asset; world
// start loads every trigger's script and resolves its entity names. When the
// player touches a trigger (or enough linked activators fired, or the trigger
// starts by itself) the script runs as a coroutine that executes its commands
// one after another (CutsceneInterpreter.cpp). While the player is not in
// control the system draws letterbox bars, the prompts of the waits and,
// after any key, a skip prompt; skipping fades the screen out and runs the
// rest of the script at 60 times speed. The speech triggers, which pop a
// bubble over a speaker while the player stands in them, live here too.

#include "harmonize/components/ComponentTypes.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/systems/CutsceneScript.h"
#include "quern/containers/Array.h"
#include "quern/entity/System.h"

#include <atomic>

namespace harmonize {

using quern::f32;
using quern::i32;
using quern::u64;
using quern::u8;

struct AppContext;
struct Coroutine;
struct CutsceneCommand;
struct PairEvent;

// Both entities have a Race and the two oppose each other.
bool opposedRacesOf(quern::entity::World& world, EntityHandle a, EntityHandle b);

// A running script's own state: the coroutine's locals.
struct CutsceneLocals {
    u64 command; // the current command's index
    u64 end; // one past the script's last command
    f32 walkTargetX;
    f32 walkTargetY;
    EntityHandle bubble; // the bubble the script opened last
    EntityHandle bubblePrefab; // copied from the trigger
    EntityHandle panelPrefab;
    f32 wait; // seconds left of a timed wait
    u8 physicsOff;
    u8 cameraSwitched;
    u8 outOfControl;
};

// The interpreter: the coroutine callback of a running script.
bool runCutscene(void* system, Coroutine& coroutine, quern::entity::World& world, AppContext& context);

class CutsceneSystem final : public quern::entity::System {
public:
    static constexpr u64 kReservedCommands = 256;
    static constexpr u64 kReservedScripts = 8;
    static constexpr i32 kActorCount = kCutsceneActorCount;
    static constexpr f32 kInputGrace = 0.5f; // no skip prompt this soon after a wait for input
    static constexpr f32 kSkipPromptTime = 3.5f;
    static constexpr f32 kSkipFadeTime = 0.25f;
    static constexpr f32 kSkipSpeed = 60.0f;
    static constexpr f32 kLetterboxRate = 10.0f; // of the full height per second
    static constexpr f32 kLetterboxHeight = 100.0f;

    enum PromptKind : i32 { kPromptNone = 0, kPromptInput = 1, kPromptHarmonize = 2 };

    struct Script {
        EntityHandle trigger;
        u64 first; // into the command array
        u64 end;
        u64 asset; // the script's asset, which messages about it name
    };

    explicit CutsceneSystem(AppContext& context);
    ~CutsceneSystem() override;

    void attach(quern::memory::Allocator* allocator) override;
    void detach(quern::memory::Allocator* allocator) override;
    void worldStarted(quern::entity::World& world, quern::memory::Allocator* allocator) override;
    void fixedTick(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    void update(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    void describe(quern::entity::SystemInfo* info) override;

    // The game event rules, for contacts of the player with a trigger, an
    // activator and a speech trigger.
    void onCutsceneTriggerContact(quern::entity::World& world, const PairEvent& pair);
    void onActivatorContact(quern::entity::World& world, const PairEvent& pair);
    void onSpeechTriggerEnter(quern::entity::World& world, EntityHandle player, EntityHandle speechTrigger);
    // Runs the trigger's script from its first command.
    void start(quern::entity::World& world, EntityHandle trigger);
    // The level a script asked for has loaded.
    void onLoadingFinished() { nextLevelLoading = 0; }
    // The level is finished (the closing scene's command, the development
    // key): the one way a level finishes. The key may be heard in the front
    // end's update while this world's runs.
    void finishLevel() { levelFinished.store(1, std::memory_order_relaxed); }
    // Whether the level was finished in the update that just ended; the main
    // thread takes the finish once, before anything else of the frame can end
    // the game.
    bool takeLevelFinish() { return levelFinished.exchange(0, std::memory_order_relaxed) != 0; }

    // The time multiplier of this system and of the animation, game camera,
    // particle, line renderer and movement systems.
    void setTimeMultipliers(f32 multiplier);
    // Skipping is on and the screen has faded out: the script runs fast and
    // makes no sounds, speech or bubbles.
    bool skipped() const { return skipping != 0 && skipFade <= 0.0f; }
    bool playerInControl() const;

    // Control of the player goes to the script: the switcher's Cutscene state
    // goes on top. The opposite pops it again.
    void takeControl();
    void giveControlBack();

    // A clone of the prefab's subtree whose bubble speaks for `speaker`, its
    // image showing the texture asset `texture`; 0 when nothing was cloned.
    EntityHandle cloneBubble(quern::entity::World& world, EntityHandle prefab, EntityHandle speaker, u64 texture);
    // The image entity of a cloned bubble gets the preloaded texture of the key.
    void setBubbleImage(quern::entity::World& world, EntityHandle image, u64 texture);

    const CutsceneCommand& command(u64 index) const;
    u64 commandCount() const { return m_commands.count(); }
    const Script* scripts() const { return m_scripts.dataAs<Script>(); }
    u64 scriptCount() const { return m_scripts.count(); }

    // State shared with the interpreter.
    EntityHandle actors[kActorCount] = {};
    EntityHandle player;
    EntityHandle currentTrigger;
    i32 promptKind = kPromptNone;
    f32 inputGrace = 0.0f;
    f32 skipPrompt = 0.0f;
    f32 skipFade = 0.0f;
    f32 letterbox = 0.0f; // 0 open to 1 fully closed
    f32 lastDelta = 0.0f;
    f32 timeMultiplier = 1.0f;
    u8 nextLevelLoading = 0;
    std::atomic<u8> levelFinished { 0 }; // set by an update, taken by the main thread after it
    u8 skipping = 0;
    u8 retryRequested = 0;

private:
    void loadScript(quern::entity::World& world, EntityHandle trigger, u64 asset);
    void collectEntities(quern::entity::World& world, EntityHandle& autostart);
    const Script* findScript(EntityHandle trigger) const;
    void updateSpeechTriggers(quern::entity::World& world, f32 delta);
    void openSpeechBubble(quern::entity::World& world, EntityHandle trigger, bool opposed);
    void updateSkip(quern::entity::World& world, f32 delta);
    void drawLetterbox(f32 delta);
    void drawPrompt(quern::entity::World& world, EntityHandle entity, f32 x, f32 y, f32 scale);

    AppContext* m_context;
    InputSwitcher::Watch m_switcher; // from attach to detach
    quern::containers::Array m_commands; // CutsceneCommand
    quern::containers::Array m_scripts; // Script
};

} // namespace harmonize
