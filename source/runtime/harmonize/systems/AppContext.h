#pragma once
// One per world: how its systems find each other and the App's shared
// services. The App fills the services at init; the system registration
// fills the system pointers of each world (null where a world has none).

#include "quern/Types.h"
#include "quern/language/RefCounted.h"

namespace quern::entity {
class InputRecordingSystem;
class World;
class WorldSwapper;
} // namespace quern::entity
namespace quern::audio {
class AudioDevice;
}
namespace quern::fx {
class ShadowMapRenderPass;
}
namespace quern::graphics {
class Display;
class GraphicsBackEnd;
} // namespace quern::graphics
namespace quern::input {
class InputManager;
}
namespace quern::io {
class HomeFileSystem;
}
namespace quern::serialize {
class StringTable;
}

namespace harmonize {

using quern::i32;
using quern::u8;

class AnimationSystem;
class App;
class AppEventQueue;
class BubbleSystem;
class CollectibleSystem;
class CollisionSystem;
class CoroutineSystem;
class CurrentLevel;
class CutsceneSystem;
class FuzzyCollisionSystem;
class GameCameraSystem;
class GizmoLineSystem;
class GravityZoneSystem;
class InputPrompter;
class InputSwitcher;
class InputSystem;
class LeaderboardsSystem;
class LevelList;
class LevelStatisticsSystem;
class LightingSystem;
class LineRendererSystem;
class LoadingScreenSystem;
class LoadingWorker;
class MenuSystem;
class MissileLauncherSystem;
class MovementSystem;
class MusicVolumeLatch;
class OverlayBatch;
class ParticleSystem;
class PlatformServices;
class PlatformSystem;
class RenderSystem;
class Savegame;
class SaveGameSystem;
class ScreenFaderSystem;
class SkinningSystem;
class SoundSystem;
class SubtitleSystem;
class TaskDispatcher;
class TextRendererSystem;
struct SoakTestDriver;
struct SystemSetup;
struct AppContext;
class TimerSystem;
class TransformHierarchySystem;

// What every world's systems share; the program supplies the audio device and
// the string table, App init the rest.
struct AppServices {
    AppEventQueue* appEventQueue = nullptr;
    LevelList* levelList = nullptr;
    quern::audio::AudioDevice* audioDevice = nullptr;
    quern::graphics::Display* display = nullptr;
    quern::graphics::GraphicsBackEnd* graphicsBackEnd = nullptr;
    quern::input::InputManager* inputManager = nullptr;
    InputSwitcher* inputSwitcher = nullptr;
    // Which input the on-screen prompts show; owned by the App.
    InputPrompter* prompter = nullptr;
    LoadingWorker* loadingWorker = nullptr;
    PlatformServices* platformServices = nullptr;
    // The player's progress, read by the menu's level select.
    Savegame* savegame = nullptr;
    quern::serialize::StringTable* stringTable = nullptr;
    TaskDispatcher* taskDispatcher = nullptr;
    // The world script and the asset database (read only by the systems).
    const quern::entity::WorldSwapper* worldSwapper = nullptr;
    // Which level is being played.
    const CurrentLevel* currentLevel = nullptr;
    // Where the settings are saved when the menu changes them.
    quern::io::HomeFileSystem* userFiles = nullptr;
    // Whether outside music has the game's music silenced; owned by the App.
    const MusicVolumeLatch* outsideMusic = nullptr;
};

struct AppContext {
    // Creates the world's systems and registers them with the world in the
    // order of the registration table (SystemRegistration.h).
    void createSystems(quern::entity::World& world, const SystemSetup& setup);

    // The soak test's two requests, posted to the app event queue: the next
    // level to play, and the end of the test.
    void startTestLevel(i32 level);
    void finishSoakTest();

    // Seeds every random state the world's level draws from that would
    // otherwise come from the calendar (or carry over from an earlier level)
    // from the level's asset id instead, before the level starts: a recording
    // of its input then plays back into the same world in any process.
    void seedRandomFromLevel(u64 levelAssetId);

    // The world's systems, in the order of the fields; later systems join here.
    AnimationSystem* animation = nullptr;
    BubbleSystem* bubble = nullptr;
    CollectibleSystem* collectible = nullptr; // level worlds only
    CollisionSystem* collision = nullptr;
    CoroutineSystem* coroutine = nullptr;
    CutsceneSystem* cutscene = nullptr;
    FuzzyCollisionSystem* fuzzyCollision = nullptr;
    GameCameraSystem* gameCamera = nullptr;
    GizmoLineSystem* gizmoLines = nullptr;
    GravityZoneSystem* gravityZone = nullptr;
    InputSystem* input = nullptr;
    quern::entity::InputRecordingSystem* inputRecording = nullptr;
    LeaderboardsSystem* leaderboards = nullptr; // front end only
    LevelStatisticsSystem* levelStatistics = nullptr; // level worlds only
    LightingSystem* lighting = nullptr;
    LineRendererSystem* lineRenderer = nullptr;
    LoadingScreenSystem* loadingScreen = nullptr; // level worlds only
    MenuSystem* menu = nullptr; // front end only
    MissileLauncherSystem* missileLauncher = nullptr;
    MovementSystem* movement = nullptr;
    ParticleSystem* particles = nullptr;
    // The App's overlay, shared by every world.
    OverlayBatch* overlay = nullptr;
    PlatformSystem* platform = nullptr;
    RenderSystem* render = nullptr;
    SaveGameSystem* saveGame = nullptr; // level worlds only
    ScreenFaderSystem* screenFader = nullptr;
    SkinningSystem* skinning = nullptr;
    SoundSystem* sound = nullptr;
    SubtitleSystem* subtitle = nullptr;
    TextRendererSystem* textRenderer = nullptr;
    TransformHierarchySystem* transformHierarchy = nullptr;
    TimerSystem* timer = nullptr;
    AppServices services;
    SoakTestDriver* soakTest = nullptr; // shared by every world; set in test mode
    // The world's gizmo pass, which the render pipeline draws over the level.
    quern::Ref gizmos;
    App* app = nullptr;
    // The render pipeline's shadow-map pass while the pipeline draws this
    // world with shadows; its light follows the world's shadow light.
    quern::fx::ShadowMapRenderPass* shadowPass = nullptr;
    u8 paused = 0; // set by the menu, cleared at level start
    u8 frontEnd = 0; // 1 for world 2
    // The level this world holds: -1 until a level is loaded into it, and
    // again once it is cleared. Only the level cycle writes it.
    i32 levelIndex = -1;
    quern::u64 levelAssetId = 0; // the world asset of that level; 0 until then
};

} // namespace harmonize
