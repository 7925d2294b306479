#include "harmonize/app/Development.h"

#include "harmonize/app/App.h"
#include "harmonize/input/InputReplayFiles.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/systems/CutsceneSystem.h"
#include "harmonize/systems/InputSystem.h"
#include "quern/debug/Log.h"
#include "quern/entity/InputRecordingSystem.h"
#include "quern/entity/System.h"
#include "quern/input/InputManager.h"
#include "quern/input/KeyCodes.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"

#include <cstdint>

namespace harmonize {
namespace {

using quern::input::InputEvent;

// The first page is never mapped: a write there reaches the crash handler.
// The address comes through a volatile so the compiler cannot see it.
void writeToUnmappedAddress(std::uintptr_t address)
{
    volatile std::uintptr_t where = address;
    *reinterpret_cast<volatile int*>(where) = 1;
}

// A switch the developer flips is his, as a setting the player sets is.
void toggle(bool& setting)
{
    setting = !setting;
    Settings::keep(&setting);
}

} // namespace

void DevelopmentKeyListener::onInputEvent(const InputEvent& event, quern::input::InputManager&)
{
    using namespace quern::input;
    // Picking reads the current level world's systems: this listener runs in
    // that world's update, so nothing else touches them meanwhile.
    if (event.type == MouseButtonDown && event.button == 0) {
        app->pickEntityAtScreenPoint(event.code, event.value);
        return;
    }
    const bool down = event.type == KeyDown;
    const bool up = event.type == KeyUp;
    if (!down && !up)
        return;
    switch (event.code) {
    case kKeyLeftAlt:
        leftAltHeld = down;
        return;
    case kKeyLeftShift:
    case kKeyRightShift:
        shiftHeld = down;
        return;
    case kKeyA + ('b' - 'a'):
        if (down)
            quern::entity::setTimeScale(leftAltHeld ? 0.01f : shiftHeld ? 10.0f : 0.1f);
        else
            quern::entity::setTimeScale(Settings::Development.timeScale);
        return;
    default:
        break;
    }
    if (!down)
        return;
    switch (event.code) {
    case kKeyA + ('n' - 'a'):
        // Finished as a level's closing scene finishes it: the main thread
        // hands the scene's mark to the savegame once this update ends.
        if (CutsceneSystem* cutscene = app->context(app->currentLevelWorld()).cutscene)
            cutscene->finishLevel();
        queue->postLoadLevel({ -1, -1, 1, {} });
        break;
    case kKeyA + ('r' - 'a'):
        queue->post(AppEventType::LevelReload);
        break;
    case kKeyA + ('i' - 'a'):
        toggle(Settings::Development.showInfo);
        break;
    case kKeyF1 + 1: // F2
        toggle(leftAltHeld ? Settings::Physics.enabled : Settings::Renderer.renderPhysics);
        break;
    case kKeyF1 + 2: // F3
        toggle(Settings::Development.gizmos);
        break;
    case kKeyF1 + 3: // F4
        app->toggleDebugOverlay();
        break;
    case kKeyF1 + 5: // F6
        saveReplay();
        break;
    case kKeyF1 + 8: // F9
        if (quern::entity::InputRecordingSystem* recording = app->context(app->currentLevelWorld()).inputRecording) {
            recording->mode = leftAltHeld ? quern::entity::InputRecordingSystem::Off
                                          : quern::entity::InputRecordingSystem::Play;
            if (!leftAltHeld)
                recording->player.reset();
        }
        break;
    case kKeyA + ('f' - 'a'):
        if (InputSystem* input = app->context(app->currentLevelWorld()).input)
            input->toggleFreeCamera();
        break;
    case kKeyF1 + 9: // F10
        toggle(Settings::Renderer.renderBloom);
        toggle(Settings::Renderer.renderOverlay);
        break;
    case kKeyEscape:
        if (Settings::Development.quitOnEsc)
            queue->post(AppEventType::Quit);
        break;
    default:
        break;
    }
}

void simulateFailures(bool assert, bool crash, bool error, bool invalidParameter, bool bufferOverflow)
{
    if (!assert && !crash && !error && !invalidParameter && !bufferOverflow)
        return;
    quern::platform::announceSimulatedErrors();
    if (crash) {
        QUERN_LOG(3) << "Simulating crash" << std::endl;
        writeToUnmappedAddress(16);
    }
    if (error)
        QUERN_FATAL("Simulated error");
    if (invalidParameter) {
        QUERN_LOG(3) << "Simulating invalid parameter" << std::endl;
        writeToUnmappedAddress(32);
    }
    if (bufferOverflow) {
        QUERN_LOG(3) << "Simulating buffer overflow" << std::endl;
        quern::memory::Allocator* allocator = quern::memory::getDefaultAllocator();
        auto* block = static_cast<volatile quern::u8*>(allocator->allocate(15, 1));
        block[15] = 1;
        allocator->free(const_cast<quern::u8*>(block));
    }
}

} // namespace harmonize
