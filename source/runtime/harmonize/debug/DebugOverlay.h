#pragma once
// The development view of the running game, drawn with the debug GUI on top
// of the frame: the "Debug" window (scene tree, levels, sounds, animations,
// the player), an inspector for the selected entity, "Settings", "Info",
// "Player Stats" and the "Log" line. Built once per display; its fold
// states, scroll values and selection live for the process.

#include "quern/Types.h"
#include "quern/entity/EntityHandle.h"

namespace quern::entity {
class World;
}
namespace quern::graphics {
class Display;
}
namespace quern::input {
class InputManager;
}
namespace quern::memory {
class PrivateHeapAllocator;
}

namespace harmonize {

struct AppContext;
class DebugGuiRenderer;
class LevelList;

namespace DebugOverlay {

// One entity handle per tree depth; 0: nothing expanded at that depth.
inline constexpr quern::u64 kSelectionDepth = 64;

// The name pool, the renderer with its own queue, the GUI's input context
// (registered with the manager) and the listeners on the frames-per-second
// and draw-call parameters.
void build(quern::graphics::Display& display, quern::input::InputManager& input);
// Undoes build; nothing when the overlay is not built.
void teardown(quern::input::InputManager& input);
bool built();
DebugGuiRenderer& renderer();
// The display size recorded at build.
quern::i32 width();
quern::i32 height();

// The two level heaps the Info window reports (either may be null) and the
// size of each in bytes; the program sets them once it made them.
void setLevelHeaps(const quern::memory::PrivateHeapAllocator* first, const quern::memory::PrivateHeapAllocator* second,
    quern::u64 heapBytes);

// What the parameter listeners keep: the frames-per-second text (the mean of
// each second) and the render-queue jobs counted since the frame began.
const char* fpsText();
quern::i32 drawCallCount();

// The name a sound clip id shows under "Sounds": its text in the world (in
// the world's language when it has one), else in the overlay's own names,
// else its 16 hexadecimal digits.
const char* soundClipName(quern::u64 id, quern::entity::World& world);

void drawDebugWindow(quern::entity::World& world, AppContext& context, const LevelList& levels);
void drawSettingsWindow(AppContext& context);
void drawPlayerStatsWindow();
// Also the "Log" window while the debug line holds text.
void drawInfoWindow(quern::entity::World& world, const char* levelName, AppContext& context);

// Writes the entity and its ancestors into the selection path, root first;
// returns the number of entries written. The walk up stops at a parent that
// is not a live entity, at a parent already written (a cycle) and after 64
// entries, keeping the ones nearest the root. A handle that is not a live
// entity writes nothing.
quern::i32 selectEntity(quern::entity::EntityHandle handle, quern::entity::World& world);
// A picked entity: its ancestors, then itself, selected, with the "Scene" fold open.
void selectPickedEntity(quern::entity::EntityHandle handle, quern::entity::World& world);
// Nothing selected and nothing expanded: a level start does this, since the
// handles of the level before name unrelated entities of the new one.
void clearSelection();
quern::entity::EntityHandle selectedEntity();
const quern::entity::EntityHandle* selectionPath();

} // namespace DebugOverlay

} // namespace harmonize
