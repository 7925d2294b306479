// The menu's two small machines around level loads (the transition that
// plays the rig's clips and gates the input, the exit sequence that switches
// worlds once the load finished and the menu hid), the level requests of the
// start, continue, resume, quit and main-menu buttons, the cover fader, and
// the signed-in user's name and picture.

#include "harmonize/systems/MenuSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/levels/CurrentLevel.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/TextRendererSystem.h"
#include "harmonize/tasks/LoadingWorker.h"
#include "harmonize/utils/AppEventQueue.h"

#include "quern/assets/ResourceCache.h"
#include "quern/debug/Log.h"
#include "quern/entity/World.h"
#include "quern/graphics/Display.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/Texture.h"
#include "quern/language/RefCounted.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Hashes.h"

#include <cstring>
#include <new>
#include <ostream>

namespace harmonize {

using quern::entity::World;

namespace {

// Counts a delay down; true in the tick it runs out (it was positive and not
// above the step).
bool expires(f32& delay, f32 delta)
{
    // A delay at or below zero is not running, so one that has run out reports false from then on
    // until a caller sets it again.
    if (delay <= 0.0f)
        return false;
    // Compared before the subtraction: 0.25 left and a step of 0.5 gives true and leaves -0.25,
    // which the check above turns into false in the next tick.
    const bool expired = delay <= delta;
    delay -= delta;
    return expired;
}

// The user picture's entry in the loading worker's resource cache, through
// which the overlay draws it.
u64 pictureKey()
{
    // The key has to come out the same on each call, as uploadPicture() inserts under it and
    // releasePicture() releases by it. The hash leaves out the terminating zero.
    static constexpr char kName[] = "harmonize/menu/userPicture";
    return quern::assets::resourceKey(
        quern::strings::murmurHash64A(kName, sizeof kName - 1, 0), quern::assets::ResourceType::Texture);
}

} // namespace

OverlayRect userPictureRect(u32 width, u32 height)
{
    // A height of zero, as releasePicture() leaves it, gives 50 instead of a division by zero.
    // update() asks for the rectangle without a picture too, to place the user's name.
    const f32 h = height == 0 ? 50.0f : 50.0f * static_cast<f32>(width) / static_cast<f32>(height);
    return { 1850.0f, OverlayBatch::kScreenHeight - h - 20.0f, 1900.0f, 1060.0f };
}

// The title level wins over the menu level. -1 means that there is no level list or that it names
// neither.
i32 MenuSystem::frontEndLevelIndex() const
{
    if (!m_levels)
        return -1;
    if (const u8* title = m_levels->titleLevel())
        return LevelList::referenceLevelIndex(title);
    if (const u8* menu = m_levels->menuLevel())
        return LevelList::referenceLevelIndex(menu);
    return -1;
}

// No current level counts as index -1, the same value frontEndLevelIndex() gives when there is no
// front-end level, so with both absent the answer is true.
bool MenuSystem::inFrontEnd() const
{
    const CurrentLevel* current = m_context->services.currentLevel;
    return (current ? current->currentLevel() : -1) == frontEndLevelIndex();
}

void MenuSystem::playTransitionClips(World& world)
{
    if (!m_transition.changed)
        return;
    // Cleared before the rig is looked up, so each change is handled once. If the rig or the
    // animation system is absent at that moment, the clips of this change are skipped, not tried
    // again later.
    m_transition.changed = 0;
    switch (m_transition.current) {
    case kTransitionClosed:
    case kTransitionWaitingForUser: return;
    case kTransitionOpen:
    case kTransitionClosing:
    case kTransitionReopened: break;
    default: QUERN_FATAL("Unreachable code hit");
    }
    const MenuTransitionRig* rig = validComponentOf<MenuTransitionRig>(world, m_transitionRig);
    AnimationSystem* animation = m_context->animation;
    if (!rig || !animation)
        return;
    // Read by name, never through a member pointer: the record is packed and
    // its u64 fields need not be 8-aligned.
    const u64 key = m_transition.current == kTransitionOpen ? rig->openClip
        : m_transition.current == kTransitionClosing        ? rig->closingClip
                                                            : rig->reopenedClip;
    for (const EntityHandle animated : rig->animated)
        if (isValidEntity(world, animated))
            animation->playByName(animated, key, 0.0f);
}

// The world may be switched only when the load has finished and the menu is hidden, and these two
// can come in either order. onLoadingFinished() and countDownFaderAndHide() each report one half,
// and whichever comes second moves the sequence to kExitReadyToSwitch, which is acted on here.
void MenuSystem::stepExitSequence()
{
    if (!m_exit.changed)
        return;
    m_exit.changed = 0;
    switch (m_exit.current) {
    case kExitIdle:
    case kExitRequested:
    case kExitLoadFinished:
    case kExitHidden: break;
    case kExitReadyToSwitch:
        if (AppEventQueue* events = m_context->services.appEventQueue)
            events->post(AppEventType::SwitchWorld);
        // Back to idle whether or not there was a queue to post to, since requestLevel() starts a
        // new sequence only from idle.
        m_exit.moveTo(kExitIdle);
        break;
    default: QUERN_FATAL("Unreachable code hit");
    }
}

// Returns true only in the call that opens the menu: the move leaves the waiting state, so the
// next call fails the check.
bool MenuSystem::openWhenUserReady()
{
    if (m_appState.current != kAppRunningLoggedIn || m_transition.current != kTransitionWaitingForUser)
        return false;
    m_transition.moveTo(kTransitionOpen);
    return true;
}

void MenuSystem::countDownFaderAndHide(f32 delta, World& world)
{
    const auto open = [this] {
        return m_transition.current == kTransitionOpen || m_transition.current == kTransitionReopened;
    };
    // Both delays stand still while the menu is open and keep what is left of them. A level
    // request calls leave() before it sets them, which takes an open menu to closing and lets them
    // run.
    if (open())
        return;
    if (expires(m_faderDelay, delta))
        createCoverFader();
    if (open() || !expires(m_hideDelay, delta))
        return;
    // The hiding half of the exit sequence. With the load still running it waits in kExitHidden
    // for onLoadingFinished(); with the load done, the worlds can switch. In other states the menu
    // is hidden without touching the sequence.
    if (m_exit.current == kExitRequested)
        m_exit.moveTo(kExitHidden);
    else if (m_exit.current == kExitLoadFinished)
        m_exit.moveTo(kExitReadyToSwitch);
    hideMenuWorld(world);
}

// quitOrMainMenu() starts this delay right after leave(), so the menu has time to close before the
// application is told to quit. The event is posted once, in the tick the delay runs out.
void MenuSystem::countDownQuit(f32 delta)
{
    if (!expires(m_quitDelay, delta))
        return;
    if (AppEventQueue* events = m_context->services.appEventQueue)
        events->post(AppEventType::Quit);
}

// The loading half of the exit sequence. A load that finishes while the sequence is idle changes
// nothing here; the front-end load of quitOrMainMenu() is one that does not start the sequence
// itself.
void MenuSystem::onLoadingFinished()
{
    switch (m_exit.current) {
    case kExitRequested: m_exit.moveTo(kExitLoadFinished); break;
    case kExitHidden: m_exit.moveTo(kExitReadyToSwitch); break;
    case kExitIdle:
    case kExitLoadFinished:
    case kExitReadyToSwitch: break;
    default: QUERN_FATAL("Unreachable code hit");
    }
}

// Only an open menu starts to close. A second press while it is closing leaves the state alone, so
// the closing clips do not start over.
void MenuSystem::leave()
{
    switch (m_transition.current) {
    case kTransitionOpen:
    case kTransitionReopened: m_transition.moveTo(kTransitionClosing); break;
    case kTransitionClosed:
    case kTransitionClosing:
    case kTransitionWaitingForUser: break;
    default: QUERN_FATAL("Unreachable code hit");
    }
}

void MenuSystem::requestLevel(i32 level)
{
    if (AppEventQueue* events = m_context->services.appEventQueue)
        events->postLoadLevel({ level, -1, 0, {} });
    leave();
    m_faderDelay = kFaderDelay;
    m_hideDelay = kHideDelay;
    // A sequence already under way keeps its state: after a second press a finished load stays
    // noted, though the level is posted again and both delays start anew.
    if (m_exit.current == kExitIdle)
        m_exit.moveTo(kExitRequested);
}

void MenuSystem::requestLoggedLevel(const u8* record)
{
    const i32 level = LevelList::recordWorldEntryIndex(record);
    QUERN_LOG(3) << "Load level " << LevelList::recordName(record) << " " << level << " " << m_selectedWorld
                 << std::endl;
    requestLevel(level);
}

void MenuSystem::startLevelOrResume(EntityHandle handle, World& world)
{
    const MenuButton* button = validComponentOf<MenuButton>(world, handle);
    if (!button || !m_levels)
        return;
    // A number from zero up picks that level of the selected world. A negative one marks the start
    // button, whose effect depends on where the menu is shown.
    const i32 n = button->levelNumber;
    if (n >= 0) {
        if (const u8* record = LevelSelect::levelOfWorld(*m_levels, m_selectedWorld, n))
            requestLoggedLevel(record);
        return;
    }
    if (!inFrontEnd()) {
        if (AppEventQueue* events = m_context->services.appEventQueue)
            events->postShowMenu({ 0, 1 });
        return;
    }
    // An index without a record in the list is still loaded by its number, only without the log
    // line. A negative index loads nothing.
    const i32 level = frontEndStart(*m_levels, m_save).level;
    if (const u8* record = m_levels->findRecordOfIndex(level))
        requestLoggedLevel(record);
    else if (level >= 0)
        requestLevel(level);
}

void MenuSystem::quitOrMainMenu(World&)
{
    AppEventQueue* events = m_context->services.appEventQueue;
    if (inFrontEnd()) {
        // Switching the profile only posts its event. The menu stays open and no quit delay is
        // started.
        if (Settings::Menu.switchProfile) {
            if (events)
                events->post(AppEventType::SwitchProfile);
            return;
        }
        leave();
        m_quitDelay = kQuitDelay;
        return;
    }
    leave();
    // Here the fader is asked for at once, not after kFaderDelay, because this way back to the
    // front end posts its load directly and does not go through requestLevel().
    createCoverFader();
    if (events) {
        events->postShowMenu({ 0, 1 });
        events->postLoadLevel({ frontEndLevelIndex(), -1, 1, {} });
    }
}

// Only notes the wish, as there may be no level world yet to hold the fader.
// createWantedCoverFader() fulfils it, and several wishes before that still make one fader.
void MenuSystem::createCoverFader() { m_coverFaderWanted = true; }

void MenuSystem::createWantedCoverFader()
{
    World* world = m_levelWorld;
    // Without a level world the wish is kept for a later call.
    if (!m_coverFaderWanted || !world)
        return;
    m_coverFaderWanted = false;
    const EntityHandle fader = world->createEntity();
    const u16 slot = fader.index();
    world->getComponentMask(slot).set(ScreenFade::kType);
    world->getComponentMask(slot).set(Transform::kType);
    *static_cast<ScreenFade*>(world->getComponent(slot, ScreenFade::kType)) = ScreenFade { 1.0f, 1.0f, 0.0f, 1, {} };
    new (world->getComponent(slot, Transform::kType)) Transform {};
    // Activated last, once both components hold their values.
    world->activateEntities(&fader, 1);
}

// Hides the menu by switching off every component of its active renderable entities, not just the
// drawing, while the entities themselves stay. A second call finds their masks without the
// Renderable bit and saves nothing for them, so the first saved masks are not joined by empty
// ones.
void MenuSystem::hideMenuWorld(World& world)
{
    for (u64 slot = 0; slot < world.getSlotCount(); ++slot) {
        if (world.getState(slot) != quern::entity::EntityState::Active)
            continue;
        ComponentMask& enabled = world.getEnabledMask(slot);
        if (!enabled.test(Renderable::kType))
            continue;
        // The reference points at the world's own mask, so it has to be saved before it is
        // cleared.
        m_savedMasks.push_back({ entityAt(world, slot), enabled });
        enabled.clear();
    }
}

void MenuSystem::restoreMenuWorld(World& world)
{
    // The whole mask is written back, which undoes changes made to it while the menu was hidden.
    // Entities that have gone since are skipped.
    for (const SavedMask& saved : m_savedMasks)
        if (isValidEntity(world, saved.entity))
            world.getEnabledMask(saved.entity.index()) = saved.mask;
    m_savedMasks.clear();
}

void MenuSystem::setCaptions(World& world)
{
    const bool frontEnd = inFrontEnd();
    if (const MenuTransitionRig* rig = validComponentOf<MenuTransitionRig>(world, m_transitionRig))
        if (rig->background < world.getSlotCount())
            world.setComponentEnabled(entityAt(world, rig->background), Renderable::kType, !frontEnd);
    showStartCaption(world);
    // The conditions follow those of quitOrMainMenu(), so a change to what the button does has to
    // be made in both places.
    m_quitCaptionText = !frontEnd ? "MAIN MENU" : Settings::Menu.switchProfile ? "SWITCH PROFILE" : "QUIT";
    if (TextRendererSystem* text = m_context->textRenderer; text && isValidEntity(world, m_quitCaption))
        text->setText(m_quitCaption, m_quitCaptionText, world);
}

void MenuSystem::showStartCaption(World& world)
{
    // The caption says what the button does, as its press asks the same.
    if (!inFrontEnd())
        m_startCaptionText = "RESUME";
    else
        m_startCaptionText = m_levels && frontEndStart(*m_levels, m_save).continues ? "CONTINUE" : "START GAME";
    if (TextRendererSystem* text = m_context->textRenderer; text && isValidEntity(world, m_startCaption))
        text->setText(m_startCaption, m_startCaptionText, world);
}

void MenuSystem::onShowMenu(World& world)
{
    // Restoring comes first: it writes whole masks back and would otherwise overwrite the
    // Renderable bit that setCaptions() sets on the background.
    restoreMenuWorld(world);
    setCaptions(world);
    // Logged out, the menu shows page 12. Within a level it returns to the level list last used,
    // if there is one with a page of its own. Otherwise it shows page 1.
    if (m_appState.current == kAppRunningLoggedOut)
        setPage(0, 12, 12, world);
    else if (!inFrontEnd() && m_levelSelectWorld != -1 && m_levelSelectWorld != LevelSelect::kWorldCount
        && hasWorldPage(m_levelSelectWorld, world))
        openLevelList(m_levelSelectWorld, m_levelSelectPosition, world);
    else
        setPage(0, 1, 1, world);
    // A closed menu first waits for openWhenUserReady(). One that is already closing turns back: a
    // start press moves open to closing, and showing the menu then moves it to reopened, which
    // also stops the fader and hide delays.
    switch (m_transition.current) {
    case kTransitionClosed: m_transition.moveTo(kTransitionWaitingForUser); break;
    case kTransitionOpen:
    case kTransitionClosing: m_transition.moveTo(kTransitionReopened); break;
    case kTransitionWaitingForUser:
    case kTransitionReopened: break;
    default: QUERN_FATAL("Unreachable code hit");
    }
}

void MenuSystem::onUserInfoReceived(u64 user)
{
    m_awaitedUser = 0;
    PlatformServices* platform = m_context->services.platformServices;
    if (!platform)
        return;
    // The menu awaits the request the platform answers for the user.
    UserInformation info {};
    platform->getUserInformation(static_cast<i32>(user), &info, 1);
    m_user = info;
    // The platform's text may not outlive its answer: keep a copy.
    m_userName[0] = 0;
    // Appending to the emptied buffer cuts a long name to fit and always ends it with a zero. A
    // missing name leaves the text empty, and update() then draws none.
    if (info.name)
        std::strncat(m_userName, info.name, sizeof m_userName - 1);
    m_user.name = m_userName;
    if (info.pictureId == 0)
        return;
    quern::memory::Allocator* allocator = quern::memory::getDefaultAllocator();
    // The menu owns the pixels, so the previous user's are freed before the pointer is replaced.
    // The last ones are freed in releasePicture().
    if (m_picture.data)
        allocator->free(m_picture.data);
    m_picture = platform->getPicture(info.pictureId, allocator);
    if (m_picture.data)
        uploadPicture();
}

void MenuSystem::uploadPicture()
{
    // Widened before multiplying: 65536 by 65536 pixels would come out as 0 in 32 bits.
    const u64 pixels = u64 { m_picture.width } * m_picture.height;
    // The loop below touches four bytes for each pixel, so the data must hold them all: a 64 by 64
    // picture has 4096 pixels and needs 16384 bytes.
    if (pixels == 0 || m_picture.size < pixels * 4)
        return;
    // The platform hands B-G-R-A pixels; the image takes R-G-B-A.
    u8* bytes = static_cast<u8*>(m_picture.data);
    // Swaps the first and third byte of each pixel in place, so it must run once for each picture;
    // a second run would turn the order back.
    for (u64 i = 0; i < pixels; ++i)
        std::swap(bytes[i * 4], bytes[i * 4 + 2]);
    // A later user's picture refills the texture that is already there.
    if (m_pictureTexture) {
        if (quern::graphics::PixelBuffer* image = m_pictureTexture->pixelBuffer()) {
            image->setImage2D(m_picture.data, m_picture.width, m_picture.height);
            m_pictureTexture->markLoaded();
        }
        return;
    }
    quern::graphics::GraphicsBackEnd* backEnd = m_context->services.graphicsBackEnd;
    LoadingWorker* worker = m_context->services.loadingWorker;
    if (!backEnd || !worker || !quern::graphics::Display::get())
        return;
    quern::graphics::PixelBuffer* image = backEnd->createPixelBuffer(quern::graphics::GraphicsBackEnd::TextureImage);
    if (!image)
        return;
    image->setImage2D(m_picture.data, m_picture.width, m_picture.height);
    quern::assets::ResourceCache& cache = worker->cache();
    const u32 handle = cache.allocateAndInsert(pictureKey(), quern::assets::ResourceType::Texture,
        sizeof(quern::graphics::Texture), alignof(quern::graphics::Texture));
    // The cache gave no entry, so nothing took the image over. The local reference lets go of it
    // at the end of this block.
    if (handle == 0) {
        const quern::Ref unused(image);
        return;
    }
    u64 type = 0;
    void* memory = cache.entry(handle, type);
    // Built in memory that belongs to the cache entry, not in an allocation of its own.
    m_pictureTexture = new (memory) quern::graphics::Texture(image);
    quern::RefCounted::retain(m_pictureTexture); // the cache's
    quern::RefCounted::retain(m_pictureTexture); // the menu's
    m_pictureHandle = handle;
}

void MenuSystem::releasePicture()
{
    if (m_pictureTexture) {
        LoadingWorker* worker = m_context->services.loadingWorker;
        // The menu's reference goes first, while the cache still holds the entry in whose memory
        // the texture lives.
        quern::RefCounted::release(m_pictureTexture);
        m_pictureTexture = nullptr;
        if (worker) {
            worker->cache().release(m_pictureHandle);
            worker->cache().releaseByKey(pictureKey());
        }
        m_pictureHandle = 0;
    }
    if (m_picture.data)
        quern::memory::getDefaultAllocator()->free(m_picture.data);
    // Emptied so that a second call finds no pixels to free.
    m_picture = {};
}

void MenuSystem::update(quern::entity::UpdateContext*, World&)
{
    if (m_appState.current != kAppRunningLoggedIn || !m_context->overlay)
        return;
    OverlayBatch& overlay = *m_context->overlay;
    const OverlayRect rect = userPictureRect(m_picture.width, m_picture.height);
    if (m_pictureTexture) {
        static constexpr f32 kWhite[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
        overlay.addRectangle(rect, m_pictureHandle, kWhite);
    }
    if (m_userName[0] != 0) {
        const f32 h = rect.y1 - rect.y0;
        // Places the name at half the picture's height from its 1060 edge: a rectangle 50 high
        // gives 1035.
        overlay.addAtlasText(m_userName, 1830.0f, 1060.0f - h / 2.0f, 35.0f, 20);
    }
}

} // namespace harmonize
