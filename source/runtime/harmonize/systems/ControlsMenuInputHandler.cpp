#include "harmonize/systems/ControlsMenuInputHandler.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/input/InputBindings.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/MenuOptions.h"
#include "harmonize/utils/AppEventQueue.h"

#include "quern/entity/World.h"
#include "quern/input/InputBackEnd.h"
#include "quern/input/InputManager.h"
#include "quern/input/KeyCodes.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/StringInterner.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace harmonize {
namespace {

using quern::input::InputEvent;

static_assert(offsetof(InputSettings, down) == 0 && offsetof(InputSettings, up) == 40);
static_assert(offsetof(InputSettings, controllerDown) == 48 && offsetof(InputSettings, controllerUp) == 68);
static_assert(offsetof(InputSettings, keyboardDown) == 72 && offsetof(InputSettings, keyboardUp) == 92);
static_assert(offsetof(InputSettings, rumble) == 96);

// The controller button that cancels a rebinding, as Esc does on the keyboard.
constexpr i32 kControllerCancel = 6;

i32& keyboardCode(InputSettings& input, i32 binding)
{
    i32* const codes[kBindingListCount] = { &input.keyboardLeft, &input.keyboardRight, &input.keyboardUp,
        &input.keyboardDown, &input.keyboardJump, &input.keyboardSuit };
    return *codes[binding];
}

i32& controllerCode(InputSettings& input, i32 binding)
{
    i32* const codes[kBindingListCount] = { &input.controllerLeft, &input.controllerRight, &input.controllerUp,
        &input.controllerDown, &input.controllerJump, &input.controllerSuit };
    return *codes[binding];
}

const char*& textKey(InputSettings& input, i32 binding)
{
    const char** texts[kBindingListCount]
        = { &input.left, &input.right, &input.up, &input.down, &input.jump, &input.suit };
    return *texts[binding];
}

bool sameList(const InputOriginList& a, const InputOriginList& b)
{
    return a.count == b.count && std::equal(a.origins, a.origins + a.count, b.origins);
}

// The binding takes the new code; a binding that had it gets the old one, so
// no code ever drives two bindings.
void exchangeCode(InputSettings& image, i32 binding, i32 code, i32& (*codeOf)(InputSettings&, i32))
{
    const i32 old = codeOf(image, binding);
    for (i32 other = 0; other < kBindingListCount; ++other)
        if (other != binding && codeOf(image, other) == code)
            codeOf(image, other) = old;
    codeOf(image, binding) = code;
}

// One input bound to an action by the player, as he made it: made over the
// bindings shown, and again over the settings file's when it is read after.
struct Rebinding {
    i32 binding;
    i32 origin; // an InputOrigin; Unknown for one the back end cannot name
    i32 code;
    u8 codes; // 0 none, 1 the keyboard codes, 2 the controller codes
};

// The input joins the action's list and leaves the others', and the action
// takes its code from whichever action had it, which gets the action's
// old one; each key that changes is the player's (Settings::keep).
bool bindInput(const void* change)
{
    const Rebinding& rebinding = *static_cast<const Rebinding*>(change);
    InputSettings& input = Settings::Input;
    // The lists of the values the change goes over: the file's when read
    // since the lists were last parsed.
    parseBindings(input);
    InputOriginList listsBefore[kBindingListCount];
    for (i32 i = 0; i < kBindingListCount; ++i)
        listsBefore[i] = bindingList(i);
    const auto origin = static_cast<quern::input::InputOrigin>(rebinding.origin);
    // An input the back end cannot name has no place in the binding texts.
    if (origin != quern::input::InputOrigin::Unknown && !assignKey(rebinding.binding, origin))
        return false;
    InputSettings shown = input;
    i32& (*codeOf)(InputSettings&, i32) = nullptr;
    if (rebinding.codes == 1)
        codeOf = keyboardCode;
    else if (rebinding.codes == 2)
        codeOf = controllerCode;
    if (codeOf)
        exchangeCode(input, rebinding.binding, rebinding.code, codeOf);
    // The texts are interned in the settings' own strings, so the values
    // never point at temporary storage.
    getBindingTexts(input);
    // The player set the bound action's code and the codes and lists the
    // exchange moved; the other bindings stay the file's should it be read
    // again.
    if (codeOf)
        Settings::keep(&codeOf(input, rebinding.binding));
    for (i32 i = 0; i < kBindingListCount; ++i) {
        if (keyboardCode(input, i) != keyboardCode(shown, i))
            Settings::keep(&keyboardCode(input, i));
        if (controllerCode(input, i) != controllerCode(shown, i))
            Settings::keep(&controllerCode(input, i));
        if (!sameList(listsBefore[i], bindingList(i)))
            Settings::keep(&textKey(input, i));
    }
    return true;
}

u64 internedKey(quern::entity::World& world, const char* text)
{
    quern::strings::StringInterner& texts = *world.texts;
    return texts.key(static_cast<u64>(texts.internIndex(text, std::strlen(text))));
}

} // namespace

i32 bindingIndexOfOption(i32 optionType)
{
    switch (optionType) {
    case kOptionLeft:
        return kBindingLeft;
    case kOptionRight:
        return kBindingRight;
    case kOptionUp:
        return kBindingUp;
    case kOptionDown:
        return kBindingDown;
    case kOptionJump:
        return kBindingJump;
    case kOptionSuit:
        return kBindingSuit;
    default:
        QUERN_FATAL("Unreachable code hit");
    }
}

ControlsMenuInputHandler::ControlsMenuInputHandler(AppContext& context, MenuOptions& options)
    : m_context(&context)
    , m_options(&options)
{
}

ControlsMenuInputHandler::~ControlsMenuInputHandler()
{
    // A menu torn down mid-rebinding must not leave a dangling listener.
    if (m_capturing && m_context->services.inputManager)
        m_context->services.inputManager->removeListener(this);
}

void ControlsMenuInputHandler::bind(f32& menuInputCooldown, quern::entity::World& world)
{
    m_menuInputCooldown = &menuInputCooldown;
    m_world = &world;
    m_showKey = internedKey(world, "controlsOverlayShow");
    m_hideKey = internedKey(world, "controlsOverlayHide");
}

void ControlsMenuInputHandler::startRebinding(i32 optionType)
{
    bindingIndexOfOption(optionType);
    m_capturedType = optionType;
    InputSwitcher& switcher = *m_context->services.inputSwitcher;
    switcher.changeState(switcher.topState(), kInputStateMenuWaiting);
    switcher.pushState(kInputStateMenuWaiting);
    m_context->services.inputManager->addListener(this);
    m_capturing = true;
    playOverlay(m_showKey);
}

// A file not read yet is read before the keys are changed over it, and the
// lists the change goes from are the ones it gave, whoever read it.
void ControlsMenuInputHandler::readSettingsIfUnread()
{
    if (m_context->services.userFiles)
        Settings::readIfUnread(*m_context->services.userFiles);
    m_context->services.inputSwitcher->followSettingsReads();
}

void ControlsMenuInputHandler::onInputEvent(const InputEvent& event, quern::input::InputManager& manager)
{
    if (event.type == quern::input::KeyDown || event.type == quern::input::ControllerButtonDown)
        readSettingsIfUnread();
    Rebinding rebinding { bindingIndexOfOption(m_capturedType), 0, event.code, 0 };
    if (event.type == quern::input::KeyDown) {
        if (event.code == quern::input::kKeyEscape) {
            endRebinding();
            return;
        }
        if (event.code != quern::input::kKeyNone)
            rebinding.codes = 1;
    } else if (event.type == quern::input::ControllerButtonDown) {
        if (event.code == kControllerCancel) {
            endRebinding();
            return;
        }
        rebinding.codes = 2;
    } else {
        return;
    }
    quern::input::InputBackEnd* backEnd = manager.getBackEnd();
    rebinding.origin = static_cast<i32>(
        backEnd ? backEnd->getInputOrigin(event.device, event.type, event.code) : quern::input::InputOrigin::Unknown);
    // A settings file still unread gets this binding, not the lists shown.
    if (!Settings::makeChange(bindInput, &rebinding, sizeof rebinding))
        return;
    takeInputChange();
    endRebinding();
}

void ControlsMenuInputHandler::restoreDefaults()
{
    readSettingsIfUnread();
    const InputSettings defaults = Settings::kInputDefaults;
    parseBindings(defaults);
    for (i32 i = 0; i < kBindingListCount; ++i) {
        Settings::keep(&keyboardCode(Settings::Input, i));
        Settings::keep(&controllerCode(Settings::Input, i));
        Settings::keep(&textKey(Settings::Input, i));
    }
    applyInputImage(defaults);
    if (m_world)
        m_options->refreshRows(*m_world);
}

void ControlsMenuInputHandler::applyInputImage(const InputSettings& image)
{
    Settings::Input = image;
    takeInputChange();
}

void ControlsMenuInputHandler::takeInputChange()
{
    if (m_context->services.userFiles)
        Settings::save(*m_context->services.userFiles);
    InputSwitcher& switcher = *m_context->services.inputSwitcher;
    switcher.bindContexts();
    m_context->services.appEventQueue->postInputContextChanged(InputContextChangedEvent { switcher.topState() });
}

void ControlsMenuInputHandler::endRebinding()
{
    // The manager's dispatch works on a snapshot of its listeners, so leaving
    // from inside the event is safe.
    m_context->services.inputManager->removeListener(this);
    m_capturing = false;
    playOverlay(m_hideKey);
    if (m_menuInputCooldown)
        *m_menuInputCooldown = kInputCooldown;
    if (m_world)
        m_options->refreshRows(*m_world);
}

void ControlsMenuInputHandler::playOverlay(u64 nameKey)
{
    AnimationSystem* animation = m_context->animation;
    const quern::entity::EntityHandle overlay = m_options->controlsOverlay();
    if (!animation || !m_world || !m_world->isValid(overlay))
        return;
    if (const u64 clip = animation->findClip(overlay, nameKey))
        animation->play(overlay, clip, 0.0f);
}

} // namespace harmonize
