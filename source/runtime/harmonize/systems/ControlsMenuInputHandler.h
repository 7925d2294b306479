#pragma once
// Rebinds one of the six game bindings from the controls menu: while a
// rebinding runs it listens to the input manager's raw events until a key or
// a controller button arrives, writes the new binding into the Input
// settings, saves them and rebuilds the game's input contexts.
//
// Rebinding starts in the front-end world's fixed tick and events arrive from
// the input manager's dispatch in the same world task: no lock.

#include "harmonize/SettingsTable.h"
#include "quern/entity/EntityHandle.h"
#include "quern/input/InputListener.h"

namespace quern::entity {
class World;
}

namespace harmonize {

struct AppContext;
class MenuOptions;

// The settings' Input section is copied and applied as one image.
static_assert(sizeof(InputSettings) == 104);

// The binding list (BindingListIndex) an option type rebinds; any type that
// is no binding is fatal.
i32 bindingIndexOfOption(i32 optionType);

class ControlsMenuInputHandler final : public quern::input::InputListener {
public:
    // The seconds the menu ignores input after a rebinding, so that the key
    // that finished it does not act in the menu too.
    static constexpr f32 kInputCooldown = 0.1f;

    ControlsMenuInputHandler(AppContext& context, MenuOptions& options);
    ~ControlsMenuInputHandler() override;
    ControlsMenuInputHandler(const ControlsMenuInputHandler&) = delete;
    ControlsMenuInputHandler& operator=(const ControlsMenuInputHandler&) = delete;

    // At world start: the menu's input cool-down and the world whose overlay
    // and rows the handler shows.
    void bind(f32& menuInputCooldown, quern::entity::World& world);

    // Shows the overlay and listens for the binding of an option type.
    void startRebinding(i32 optionType);
    void onInputEvent(const quern::input::InputEvent& event, quern::input::InputManager& manager) override;
    // The built-in bindings, applied and saved.
    void restoreDefaults();
    // Copies the image into the Input settings, saves them and rebuilds the
    // input contexts.
    void applyInputImage(const InputSettings& image);

    bool capturing() const { return m_capturing; }
    i32 capturedType() const { return m_capturedType; }

private:
    void readSettingsIfUnread();
    // The Input settings changed: saved, and the input contexts rebuilt.
    void takeInputChange();
    void endRebinding();
    void playOverlay(u64 nameKey);

    AppContext* m_context;
    MenuOptions* m_options;
    quern::entity::World* m_world = nullptr;
    f32* m_menuInputCooldown = nullptr;
    u64 m_showKey = 0;
    u64 m_hideKey = 0;
    i32 m_capturedType = 0;
    bool m_capturing = false;
};

} // namespace harmonize
