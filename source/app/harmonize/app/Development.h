#pragma once
// The development settings' tools: the keys heard with Development.enabled,
// and the failures the settings provoke to try the crash and error paths.

#include "harmonize/utils/AppEventQueue.h"
#include "quern/input/InputListener.h"

namespace harmonize {

class App;

// Development keys, heard only with Development.enabled.
class DevelopmentKeyListener final : public quern::input::InputListener {
public:
    void onInputEvent(const quern::input::InputEvent& event, quern::input::InputManager& manager) override;

    App* app = nullptr;
    AppEventQueue* queue = nullptr;
    bool leftAltHeld = false;
    bool shiftHeld = false;
};

// Provokes the failures the Development settings ask for, after telling the
// user: a crash and an invalid parameter as writes to two different unmapped
// addresses, an error through the fatal path, a write past a 15-byte block
// for the guard-page heap to catch. The assert flag only announces.
void simulateFailures(bool assert, bool crash, bool error, bool invalidParameter, bool bufferOverflow);

} // namespace harmonize
