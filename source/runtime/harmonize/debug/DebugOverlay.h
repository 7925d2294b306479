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

void drawDebugWindow(quern::entity::World& world, AppContext& context, const LevelList& levels);
void drawSettingsWindow(AppContext& context);
void drawPlayerStatsWindow();
// Also the "Log" window while the debug line holds text.
void drawInfoWindow(quern::entity::World& world, const char* levelName, AppContext& context);

// Writes the entity and its ancestors into the selection path, root first;
// returns the number of entries written.
quern::i32 selectEntity(quern::entity::EntityHandle handle, quern::entity::World& world);
// A picked entity: its ancestors, then itself, selected, with the "Scene" fold open.
void selectPickedEntity(quern::entity::EntityHandle handle, quern::entity::World& world);
quern::entity::EntityHandle selectedEntity();
const quern::entity::EntityHandle* selectionPath();

} // namespace DebugOverlay

} // namespace harmonize
