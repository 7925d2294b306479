/*
 * Builds the systems of one world from a static table of rows, each naming a factory and the
 * conditions under which it applies. createSystems walks the table, asks worldGetsSystem about
 * each row and runs the factories of those that pass, then hands the results to the world in the
 * same order. The factories share the AppContext: most store their new system there, and later
 * ones read what earlier ones stored. Row order is therefore both a build dependency and the run
 * order, and moving a row can turn a satisfied dependency into a fatal error at start-up.
 */
#include "harmonize/systems/SystemRegistration.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/collision/CollisionSystem.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/BubbleSystem.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/FuzzyCollisionSystem.h"
#include "harmonize/systems/GameCameraSystem.h"
#include "harmonize/systems/GizmoLineSystem.h"
#include "harmonize/systems/InputSystem.h"
#include "harmonize/systems/LeaderboardsSystem.h"
#include "harmonize/systems/LevelStatisticsSystem.h"
#include "harmonize/systems/LoadingScreenSystem.h"
#include "harmonize/systems/MenuSystem.h"
#include "harmonize/systems/LightingSystem.h"
#include "harmonize/systems/SanityChecksumSystem.h"
#include "harmonize/systems/MovingPlatformSystem.h"
#include "harmonize/systems/LineRendererSystem.h"
#include "harmonize/systems/LightningJitterSystem.h"
#include "harmonize/systems/GravityZoneSystem.h"
#include "harmonize/systems/MissileLauncherSystem.h"
#include "harmonize/systems/MovementSystem.h"
#include "harmonize/systems/ParticleSystem.h"
#include "harmonize/systems/PlatformSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/SaveGameSystem.h"
#include "harmonize/systems/ScreenFaderSystem.h"
#include "harmonize/systems/SkinningSystem.h"
#include "harmonize/systems/SoakTestSystem.h"
#include "harmonize/systems/SoundSystem.h"
#include "harmonize/systems/StartupSystem.h"
#include "harmonize/systems/SubtitleSystem.h"
#include "harmonize/systems/TextRendererSystem.h"
#include "harmonize/systems/TimerSystem.h"
#include "harmonize/systems/TransformHierarchySystem.h"
#include "harmonize/systems/WaterFlowSystem.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "quern/entity/InputRecordingSystem.h"
#include "quern/entity/World.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/render/Gizmos.h"

#include <vector>

namespace harmonize {
namespace {

quern::entity::System* createTransformHierarchy(AppContext& context, const SystemSetup&)
{
    // Has to be stored by the time createRender runs, which stops with a fatal error on a null
    // transform hierarchy. The first row of the table takes care of that.
    context.transformHierarchy = new TransformHierarchySystem();
    return context.transformHierarchy;
}

// Stores nothing in the context, so the returned pointer is the only one handed on. The same holds
// for the moving platform, lightning jitter, water flow and sanity checksum factories.
quern::entity::System* createStartup(AppContext& context, const SystemSetup&) { return new StartupSystem(context); }

quern::entity::System* createMovingPlatform(AppContext& context, const SystemSetup&)
{
    return new MovingPlatformSystem(context);
}

quern::entity::System* createGravityZone(AppContext& context, const SystemSetup&)
{
    context.gravityZone = new GravityZoneSystem();
    return context.gravityZone;
}

quern::entity::System* createLineRenderer(AppContext& context, const SystemSetup&)
{
    context.lineRenderer = new LineRendererSystem(context);
    return context.lineRenderer;
}

quern::entity::System* createLightningJitter(AppContext& context, const SystemSetup&)
{
    return new LightningJitterSystem(context);
}

quern::entity::System* createWaterFlow(AppContext& context, const SystemSetup&) { return new WaterFlowSystem(context); }

quern::entity::System* createMissileLauncher(AppContext& context, const SystemSetup&)
{
    context.missileLauncher = new MissileLauncherSystem(context);
    return context.missileLauncher;
}

quern::entity::System* createSanityChecksum(AppContext&, const SystemSetup&) { return new SanityChecksumSystem(); }

quern::entity::System* createGizmoLines(AppContext& context, const SystemSetup&)
{
    context.gizmoLines = new GizmoLineSystem(context);
    return context.gizmoLines;
}

quern::entity::System* createSound(AppContext& context, const SystemSetup&)
{
    // The worker is optional. Without one the sound system gets null for both the depot and the
    // cache, and the conditional expressions keep the null worker from being dereferenced.
    LoadingWorker* worker = context.services.loadingWorker;
    // depot() already gives a pointer, while cache() gives a reference whose address is taken, so
    // the sound system keeps working on the worker's own cache and not on a second one.
    context.sound = new SoundSystem(context.services.taskDispatcher, context.services.audioDevice,
        worker ? worker->depot() : nullptr, worker ? &worker->cache() : nullptr, context.services.outsideMusic);
    return context.sound;
}

quern::entity::System* createInput(AppContext& context, const SystemSetup&)
{
    context.input = new InputSystem(context);
    return context.input;
}

quern::entity::System* createInputRecording(AppContext& context, const SystemSetup&)
{
    // This system comes from the quern library and takes no context, but its pointer is stored
    // like the others so that code holding the context can reach it.
    context.inputRecording = new quern::entity::InputRecordingSystem();
    return context.inputRecording;
}

quern::entity::System* createAnimation(AppContext& context, const SystemSetup&)
{
    context.animation = new AnimationSystem(context);
    return context.animation;
}

quern::entity::System* createCollision(AppContext& context, const SystemSetup&)
{
    context.collision = new CollisionSystem(context);
    return context.collision;
}

quern::entity::System* createFuzzyCollision(AppContext& context, const SystemSetup&)
{
    context.fuzzyCollision = new FuzzyCollisionSystem(context);
    return context.fuzzyCollision;
}

quern::entity::System* createCoroutine(AppContext& context, const SystemSetup&)
{
    context.coroutine = new CoroutineSystem(context);
    return context.coroutine;
}

quern::entity::System* createMovement(AppContext& context, const SystemSetup&)
{
    context.movement = new MovementSystem(context);
    return context.movement;
}

quern::entity::System* createGameCamera(AppContext& context, const SystemSetup&)
{
    context.gameCamera = new GameCameraSystem(context);
    return context.gameCamera;
}

quern::entity::System* createPlatform(AppContext& context, const SystemSetup&)
{
    context.platform = new PlatformSystem(context);
    return context.platform;
}

quern::entity::System* createTimer(AppContext& context, const SystemSetup&)
{
    context.timer = new TimerSystem();
    return context.timer;
}

quern::entity::System* createCutscene(AppContext& context, const SystemSetup&)
{
    context.cutscene = new CutsceneSystem(context);
    return context.cutscene;
}

quern::entity::System* createCollectible(AppContext& context, const SystemSetup&)
{
    context.collectible = new CollectibleSystem(context);
    return context.collectible;
}

quern::entity::System* createLevelStatistics(AppContext& context, const SystemSetup&)
{
    context.levelStatistics = new LevelStatisticsSystem(context);
    return context.levelStatistics;
}

quern::entity::System* createLoadingScreen(AppContext& context, const SystemSetup&)
{
    // Reads context.render at this moment, so the RenderSystem row must stay above this one. That
    // row applies to all worlds without a condition, which means the pointer is set whenever a
    // level world gets here.
    context.loadingScreen = new LoadingScreenSystem(context, context.render);
    return context.loadingScreen;
}

quern::entity::System* createLeaderboards(AppContext& context, const SystemSetup&)
{
    context.leaderboards = new LeaderboardsSystem(context);
    return context.leaderboards;
}

quern::entity::System* createMenu(AppContext& context, const SystemSetup&)
{
    context.menu = new MenuSystem(context);
    return context.menu;
}

quern::entity::System* createBubble(AppContext& context, const SystemSetup&)
{
    context.bubble = new BubbleSystem(context);
    return context.bubble;
}

quern::entity::System* createSoakTest(AppContext& context, const SystemSetup& setup)
{
    // The row is used only when setup.testMode is true, so a world outside test mode may leave the
    // driver null. Turning test mode on without supplying a driver ends here, before the driver is
    // dereferenced below.
    if (!setup.soakTest)
        QUERN_FATAL("The soak test needs its driver");
    // The context keeps the driver, not the system, unlike in the other factories. It is stored
    // before the system is constructed, so it is already in place while the constructor runs.
    context.soakTest = setup.soakTest;
    return new SoakTestSystem(
        context, *setup.soakTest, setup.seed, Settings::Test.testSecondsPerLevel, Settings::Test.testRandomLevels);
}

quern::entity::System* createLighting(AppContext& context, const SystemSetup&)
{
    // Must run before createRender, which dereferences this pointer. The LightingSystem row stands
    // well above the RenderSystem row for that reason.
    context.lighting = new LightingSystem(context);
    return context.lighting;
}

quern::entity::System* createSaveGame(AppContext& context, const SystemSetup&)
{
    context.saveGame = new SaveGameSystem(context);
    return context.saveGame;
}

quern::entity::System* createScreenFader(AppContext& context, const SystemSetup&)
{
    // The overlay is passed by its current value, so it has to be in the context before
    // createSystems is called. No factory here creates it.
    context.screenFader = new ScreenFaderSystem(context.overlay);
    return context.screenFader;
}

quern::entity::System* createSubtitle(AppContext& context, const SystemSetup&)
{
    // Leaves out the third argument, so the system falls back to getLanguage for the language. The
    // overlay pointer is kept from here on: replacing context.overlay later does not reach the
    // subtitles, and a null one means they are never drawn.
    context.subtitle = new SubtitleSystem(context.overlay, context.services.stringTable);
    return context.subtitle;
}

quern::entity::System* createRender(AppContext& context, const SystemSetup&)
{
    // Both systems are passed on by reference, so a null pointer must be caught before the
    // dereference below. The check turns a wrongly ordered table into a clear message at start-up.
    if (!context.lighting || !context.transformHierarchy)
        QUERN_FATAL("The render system needs the lighting system and the transform hierarchy");
    context.render = new RenderSystem(context, *context.lighting, *context.transformHierarchy);
    return context.render;
}

quern::entity::System* createSkinning(AppContext& context, const SystemSetup&)
{
    // Guards the dereference of context.render below. SkinningSystem has to stay after
    // RenderSystem in the table.
    if (!context.render)
        QUERN_FATAL("The skinning system needs the render system");
    // Only the render system is required. The worker and the task dispatcher go through as plain
    // pointers, without a check here.
    context.skinning
        = new SkinningSystem(*context.render, context.services.loadingWorker, context.services.taskDispatcher);
    return context.skinning;
}

quern::entity::System* createParticles(AppContext& context, const SystemSetup&)
{
    context.particles = new ParticleSystem(context);
    return context.particles;
}

quern::entity::System* createTextRenderer(AppContext& context, const SystemSetup&)
{
    // The same rule as for skinning: the render system is taken by reference, so its row must come
    // first.
    if (!context.render)
        QUERN_FATAL("The text renderer needs the render system");
    context.textRenderer = new TextRendererSystem(context, *context.render);
    return context.textRenderer;
}

// Rows join as their systems are built; the world ticks them in this order.
constexpr SystemRow kRows[] = {
    { "TransformHierarchySystem", SystemWorlds::All, SystemCondition::Always, createTransformHierarchy },
    { "StartupSystem", SystemWorlds::All, SystemCondition::Always, createStartup },
    { "GizmoLineSystem", SystemWorlds::All, SystemCondition::Always, createGizmoLines },
    { "SoundSystem", SystemWorlds::All, SystemCondition::Always, createSound },
    { "InputSystem", SystemWorlds::All, SystemCondition::Always, createInput },
    { "InputRecordingSystem", SystemWorlds::All, SystemCondition::Always, createInputRecording },
    { "AnimationSystem", SystemWorlds::All, SystemCondition::Always, createAnimation },
    { "CollisionSystem", SystemWorlds::All, SystemCondition::Always, createCollision },
    { "MovingPlatformSystem", SystemWorlds::All, SystemCondition::Always, createMovingPlatform },
    { "FuzzyCollisionSystem", SystemWorlds::All, SystemCondition::Always, createFuzzyCollision },
    { "CoroutineSystem", SystemWorlds::All, SystemCondition::Always, createCoroutine },
    { "MovementSystem", SystemWorlds::All, SystemCondition::Always, createMovement },
    { "GameCameraSystem", SystemWorlds::All, SystemCondition::Always, createGameCamera },
    { "GravityZoneSystem", SystemWorlds::All, SystemCondition::Always, createGravityZone },
    { "WaterFlowSystem", SystemWorlds::All, SystemCondition::Always, createWaterFlow },
    { "LightingSystem", SystemWorlds::All, SystemCondition::Always, createLighting },
    { "PlatformSystem", SystemWorlds::All, SystemCondition::Always, createPlatform },
    { "ScreenFaderSystem", SystemWorlds::All, SystemCondition::Always, createScreenFader },
    { "SaveGameSystem", SystemWorlds::LevelWorlds, SystemCondition::Always, createSaveGame },
    { "CollectibleSystem", SystemWorlds::LevelWorlds, SystemCondition::Always, createCollectible },
    { "TimerSystem", SystemWorlds::All, SystemCondition::Always, createTimer },
    { "CutsceneSystem", SystemWorlds::All, SystemCondition::Always, createCutscene },
    { "BubbleSystem", SystemWorlds::All, SystemCondition::Always, createBubble },
    { "SubtitleSystem", SystemWorlds::All, SystemCondition::Always, createSubtitle },
    { "RenderSystem", SystemWorlds::All, SystemCondition::Always, createRender },
    { "SkinningSystem", SystemWorlds::All, SystemCondition::Always, createSkinning },
    { "ParticleSystem", SystemWorlds::All, SystemCondition::Always, createParticles },
    { "TextRendererSystem", SystemWorlds::All, SystemCondition::Always, createTextRenderer },
    { "LevelStatisticsSystem", SystemWorlds::LevelWorlds, SystemCondition::Always, createLevelStatistics },
    { "LoadingScreenSystem", SystemWorlds::LevelWorlds, SystemCondition::Always, createLoadingScreen },
    { "LeaderboardsSystem", SystemWorlds::FrontEnd, SystemCondition::Always, createLeaderboards },
    { "LineRendererSystem", SystemWorlds::All, SystemCondition::Always, createLineRenderer },
    { "LightningJitterSystem", SystemWorlds::All, SystemCondition::Always, createLightningJitter },
    { "MissileLauncherSystem", SystemWorlds::All, SystemCondition::Always, createMissileLauncher },
    // The systems that depend on settings come last.
    { "SanityChecksumSystem", SystemWorlds::All, SystemCondition::Sanity, createSanityChecksum },
    { "MenuSystem", SystemWorlds::FrontEnd, SystemCondition::Always, createMenu },
    { "SoakTestSystem", SystemWorlds::All, SystemCondition::TestMode, createSoakTest },
};

} // namespace

// The span looks at a constant array with static storage, so it stays valid for the whole run and
// callers may keep it or its rows.
std::span<const SystemRow> systemRegistrationTable() { return kRows; }

// A row must pass two independent tests, first the kind of world and then the setting. For
// example, LeaderboardsSystem fails the first in a level world whatever the settings are, while
// SanityChecksumSystem passes it everywhere and then depends on setup.sanity alone.
bool worldGetsSystem(const SystemRow& row, bool frontEnd, const SystemSetup& setup)
{
    // Rejects only on a mismatch. A match breaks out of the switch instead of returning true,
    // because the condition below still has to be checked.
    switch (row.worlds) {
    case SystemWorlds::LevelWorlds:
        if (frontEnd)
            return false;
        break;
    case SystemWorlds::FrontEnd:
        if (!frontEnd)
            return false;
        break;
    case SystemWorlds::All:
        break;
    }
    // Has no default case, so a compiler that warns about unhandled enumerators can point here
    // when a new condition is added.
    switch (row.condition) {
    case SystemCondition::Always:
        return true;
    case SystemCondition::TestMode:
        return setup.testMode;
    case SystemCondition::Sanity:
        return setup.sanity;
    }
    // Reached only when the condition holds a value outside the enumerators, in which case the
    // system is left out.
    return false;
}

// With testMode and sanity both off, a level world gets 33 of the 37 rows and the front end 31:
// four rows are for level worlds only, two for the front end only, and two wait for a setting.
void AppContext::createSystems(quern::entity::World& world, const SystemSetup& setup)
{
    // Made before any factory runs, so that a system constructor that looks for the gizmos in the
    // context finds this world's object.
    gizmos = quern::Ref(new quern::render::Gizmos());
    // Holds the systems between the two passes. Table order is kept because rows are appended as
    // they are visited.
    std::vector<quern::entity::System*> created;
    // A skipped row leaves its context pointer as it was. In the front end, for instance,
    // createSaveGame never runs, so nothing here sets context.saveGame, and code using such a
    // pointer must allow for that.
    for (const SystemRow& row : systemRegistrationTable())
        if (worldGetsSystem(row, frontEnd != 0, setup))
            created.push_back(row.create(*this, setup));
    // Starts only after the last factory has returned, so by the time the world receives its first
    // system, the context pointers of all the systems it gets are set.
    for (quern::entity::System* system : created)
        world.addSystem(system);
}

} // namespace harmonize
