/*
 * Owns the overlay's state and the calls that set it up, take it down and query it. build makes
 * the name pool, the renderer, the input context's bindings and the parameter listeners, and sets
 * the built flag last; teardown acts only when that flag is set and undoes them, listeners first.
 * Folds and scroll values are not touched by teardown, so they carry over to the next build except
 * where build resets them. Selecting an entity walks its transform parents upward and stores the
 * chain reversed, root first, in a fixed array that the scene tree can read by depth.
 */
#include "harmonize/debug/DebugOverlay.h"

#include "harmonize/components/ComponentTypes.h"
#include "harmonize/components/Transform.h"
#include "harmonize/debug/DebugGui.h"
#include "harmonize/debug/DebugGuiRenderer.h"
#include "harmonize/debug/DebugOverlayState.h"
#include "harmonize/systems/SoundSystem.h"
#include "quern/entity/World.h"
#include "quern/entity/WorldLocalization.h"
#include "quern/graphics/Display.h"
#include "quern/input/InputContext.h"
#include "quern/input/InputEvent.h"
#include "quern/input/InputManager.h"
#include "quern/parameter/Parameter.h"
#include "quern/parameter/ParameterRegistry.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/render/RenderQueue.h"
#include "quern/strings/PackedName.h"
#include "quern/strings/StringInterner.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace harmonize::DebugOverlay {

namespace {

using quern::u16;
using quern::entity::World;

// The sounds whose ids the worlds' texts may not hold.
constexpr const char* kSoundNames[] = { "CollectSound", "FX_Beam", "Flag", "SavePointIdle", "Thunder" };

// The display's frames per second and the render queues' jobs per flush.
constexpr u64 kFpsGroup = quern::graphics::DisplayContext::kStatisticsGroup;
constexpr u64 kFpsName = 0x0feaa6b5864ad2ddull;
constexpr u64 kDrawCallGroup = 0x2ccd8f5ff74e20d5ull;
constexpr u64 kDrawCallName = 0x2ccd8f5fd9b1725aull;

BuiltObjects s_built;
Folds s_folds;
Scrolls s_scrolls;
Selection s_selection;
LevelHeaps s_levelHeaps;
PlayerView s_player;

void bindGuiInput(quern::input::InputManager& input)
{
    quern::input::InputContext& context = DebugGui::inputContext();
    // Binding twice adds nothing: equal bindings are kept once.
    context.bindState(DebugGui::kButtonState, quern::input::MouseButtonDown, 0);
    context.bindMouseAxis(DebugGui::kMouseXAxis, 0, false);
    context.bindMouseAxis(DebugGui::kMouseYAxis, 1, false);
    context.bindMouseWheel(DebugGui::kWheelAxis, 0);
    context.name = "DebugGui";
    // Removing first leaves the context registered once even if the manager already held it.
    input.removeContext(&context);
    input.addContext(&context);
}

// Wires two chains: parameter, filtering listener, then the object that keeps the result. The
// overlay retains each end object itself because it reads them through its own pointers, apart
// from the reference the filter takes.
void attachListeners()
{
    quern::ParameterRegistry& registry = quern::ParameterRegistry::instance();
    s_built.fpsText = new FpsText;
    quern::RefCounted::retain(s_built.fpsText);
    s_built.fpsListener = new AveragingParameterListener(s_built.fpsText);
    s_built.fpsParameter = registry.getParameter(kFpsGroup, kFpsName);
    s_built.fpsParameter->addListener(s_built.fpsListener);

    s_built.drawCalls = new IntegerHolder;
    quern::RefCounted::retain(s_built.drawCalls);
    s_built.drawCallListener = new SummingParameterListener(s_built.drawCalls);
    s_built.drawCallParameter = registry.getParameter(kDrawCallGroup, kDrawCallName);
    s_built.drawCallParameter->addListener(s_built.drawCallListener);
}

void detachListeners()
{
    if (s_built.fpsParameter)
        s_built.fpsParameter->removeListener(s_built.fpsListener);
    if (s_built.drawCallParameter)
        s_built.drawCallParameter->removeListener(s_built.drawCallListener);
    // Gives back the references attachListeners took, after the filters are off their parameters.
    // With the pointers nulled below, fpsText() and drawCallCount() fall back to an empty text and
    // 0.
    quern::RefCounted::release(s_built.fpsText);
    quern::RefCounted::release(s_built.drawCalls);
    s_built.fpsText = nullptr;
    s_built.drawCalls = nullptr;
    s_built.fpsListener = nullptr;
    s_built.drawCallListener = nullptr;
    s_built.fpsParameter = nullptr;
    s_built.drawCallParameter = nullptr;
}

// Looks only at the slot index, so the caller must first have checked that the handle still names
// the entity in that slot.
bool hasTransform(World& world, EntityHandle entity)
{
    return world.getComponentMask(entity.index()).test(Transform::kType);
}

// The entity and its ancestors, nearest first, up to the first parent that
// is not a live entity or that the chain already holds.
std::vector<EntityHandle> ancestorChain(EntityHandle handle, World& world)
{
    std::vector<EntityHandle> chain;
    if (!isAliveEntity(world, handle))
        return chain;
    chain.push_back(handle);
    // The parent is stored in the transform, so the walk also ends at an entity that has none.
    for (EntityHandle current = handle; hasTransform(world, current);) {
        const EntityHandle parent = transformAt(world, current.index()).parent;
        if (!isAliveEntity(world, parent))
            break;
        // Without this search a parent cycle such as A, B, A would keep the loop running and the
        // vector growing.
        bool seen = false;
        for (const EntityHandle entry : chain)
            seen = seen || entry == parent;
        if (seen)
            break;
        chain.push_back(parent);
        current = parent;
    }
    return chain;
}

// Root first, at most `limit` entries: those nearest the root.
i32 writePath(EntityHandle handle, World& world, u64 limit)
{
    const std::vector<EntityHandle> chain = ancestorChain(handle, world);
    const u64 count = chain.size() < limit ? chain.size() : limit;
    // The chain is nearest first, so it is read from its end. With 70 entries and a limit of 64,
    // path[0] gets chain[69] and path[63] gets chain[6]; the six nearest the entity are left out.
    // Path entries from count on keep what they held.
    for (u64 i = 0; i < count; ++i)
        s_selection.path[i] = chain[chain.size() - 1 - i];
    return static_cast<i32>(count);
}

} // namespace

BuiltObjects& builtObjects() { return s_built; }
Folds& folds() { return s_folds; }
Scrolls& scrolls() { return s_scrolls; }
Selection& selection() { return s_selection; }
LevelHeaps& levelHeaps() { return s_levelHeaps; }

void build(quern::graphics::Display& display, quern::input::InputManager& input)
{
    if (s_built.built)
        return;
    // Created with a null first argument, which teardown passes again to destroy.
    s_built.names = quern::strings::StringInterner::create(nullptr);
    if (!s_built.names)
        QUERN_FATAL("Out of memory");
    // Each name is stored under the key computed from it, so soundClipName can find it by clip id.
    for (const char* name : kSoundNames)
        s_built.names->intern(name, std::strlen(name), soundNameKey(name));

    s_built.renderer = new DebugGuiRenderer;
    // The queue is created just for this renderer, so the renderer has to delete it in destroy().
    s_built.renderer->ownsQueue = true;
    s_built.renderer->setUp(display, quern::render::RenderQueue::create());
    // The size is read once; the windows are placed by these values until the next build.
    s_built.width = display.currentMode().width;
    s_built.height = display.currentMode().height;

    bindGuiInput(input);
    quern::input::InputContext& context = DebugGui::inputContext();
    // The input context outlives the overlay, so presses and axis values left from earlier use are
    // dropped here.
    context.resetHeldStates();
    context.clearAxisValues();
    s_scrolls.debug = 0;
    s_scrolls.entity = 0;
    for (EntityHandle& entry : s_selection.path)
        entry = {};

    attachListeners();
    s_built.built = true;
}

void teardown(quern::input::InputManager& input)
{
    if (!s_built.built)
        return;
    // Comes before anything is destroyed, so no parameter change reaches the overlay's listeners
    // during the rest of the teardown.
    detachListeners();
    s_built.renderer->destroy();
    delete s_built.renderer;
    s_built.renderer = nullptr;
    quern::input::InputContext& context = DebugGui::inputContext();
    input.removeContext(&context);
    context.clearBindings();
    // Ends the texts soundClipName returned from this pool, so callers must not keep those
    // pointers past teardown.
    quern::strings::StringInterner::destroy(nullptr, s_built.names);
    s_built.names = nullptr;
    DebugGui::clearStringPool();
    // The cached views point into a world's stores and must not be carried into the next build.
    s_player = {};
    s_built.built = false;
}

bool built() { return s_built.built; }

// Valid only between build and teardown; a call outside that span is a fatal error.
DebugGuiRenderer& renderer()
{
    if (!s_built.renderer)
        QUERN_FATAL("The debug overlay is not built");
    return *s_built.renderer;
}

i32 width() { return s_built.width; }
i32 height() { return s_built.height; }

// Keeps bare pointers without owning the heaps. The Info window queries each non-null heap, so a
// heap has to be replaced here, by null if need be, before it is destroyed.
void setLevelHeaps(const quern::memory::PrivateHeapAllocator* first, const quern::memory::PrivateHeapAllocator* second,
    u64 heapBytes)
{
    s_levelHeaps.heaps[0] = first;
    s_levelHeaps.heaps[1] = second;
    s_levelHeaps.heapBytes = heapBytes;
}

const char* fpsText() { return s_built.fpsText ? s_built.fpsText->text() : ""; }
i32 drawCallCount() { return s_built.drawCalls ? s_built.drawCalls->value() : 0; }

const char* soundClipName(u64 id, World& world)
{
    if (world.texts) {
        u64 key = id;
        // A negative language skips translation, and a translation of 0 means there is none, so
        // the id itself is looked up.
        if (world.language >= 0) {
            const u64 translated = quern::entity::translateKey(world, id, world.language);
            key = translated != 0 ? translated : id;
        }
        if (const quern::i64 index = world.texts->find(key); index >= 0)
            return world.texts->text(static_cast<u64>(index));
    }
    if (!s_built.names)
        return "";
    if (const quern::i64 index = s_built.names->find(id); index >= 0)
        return s_built.names->text(static_cast<u64>(index));
    // Sixteen digits and the terminator: id 0x2a becomes 000000000000002a. Storing the text under
    // the id lets the next call find it above without formatting, and the returned pointer refers
    // to the pool, not to this local buffer.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(id));
    return s_built.names->intern(digits, 16, id);
}

// Scans the slots only when the cached handle is no longer a live player; the first match in slot
// order wins. The result points at the one shared view, which the next call overwrites, and is
// null when the world has no player.
PlayerView* cachedPlayer(World& world)
{
    if (!isAliveEntity(world, s_player.entity) || !isPlayerEntity(world, s_player.entity)) {
        s_player = {};
        for (u64 i = 0; i < world.getSlotCount() && s_player.entity.isNull(); ++i)
            if (isAliveEntity(world, entityAt(world, i)) && isPlayerEntity(world, entityAt(world, i)))
                s_player.entity = entityAt(world, i);
        if (s_player.entity.isNull())
            return nullptr;
    }
    // The views are taken again each time: the handle may have outlived the
    // store they pointed into (a level switch that reused the slot).
    s_player = playerViewAt(world, s_player.entity.index());
    return &s_player;
}

// Fills the path only; the selected entity stays as it was.
i32 selectEntity(EntityHandle handle, World& world) { return writePath(handle, world, kSelectionDepth); }

void selectPickedEntity(EntityHandle handle, World& world)
{
    EntityHandle parent;
    if (isValidEntity(world, handle) && hasTransform(world, handle))
        parent = transformAt(world, handle.index()).parent;
    // One entry stays free for the picked entity itself.
    const i32 written = writePath(parent, world, kSelectionDepth - 1);
    // written is at most 63, the last index of the path. With a root and a parent above it, the
    // picked entity goes to path[2]; with no live parent it goes to path[0].
    s_selection.path[written] = handle;
    s_selection.selected = handle;
    s_folds.scene = true;
}

void clearSelection() { s_selection = Selection {}; }

EntityHandle selectedEntity() { return s_selection.selected; }
const EntityHandle* selectionPath() { return s_selection.path; }

} // namespace harmonize::DebugOverlay
