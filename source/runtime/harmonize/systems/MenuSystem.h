#pragma once
// The front-end and pause menu. The look is data: the front-end world's
// entities carry pages, buttons, captions and clips; this system parks every
// page but the current one off screen, moves the selection between buttons,
// plays their state clips and applies a button's transaction when it is
// selected. Two small state machines open and close the menu around level
// loads: the transition (its clips gate the input) and the exit sequence,
// which switches worlds only once the load finished and the menu has faded
// and hidden. Registered in the front-end world only; the App calls the
// public operations from its event dispatcher and level start.

#include "harmonize/components/Components.h"
#include "harmonize/hud/OverlayBatch.h"
#include "harmonize/platform/PlatformServices.h"
#include "harmonize/systems/LevelSelect.h"
#include "harmonize/systems/MenuOptions.h"
#include "harmonize/utils/AppState.h"

#include "quern/entity/System.h"
#include "quern/language/RefCounted.h"

#include <string>
#include <vector>

namespace quern::graphics {
class Display;
class PixelBuffer;
class Texture;
} // namespace quern::graphics

namespace harmonize {

struct AppContext;
class LevelList;
class Savegame;

// {current, previous, changed}: the shape of every small machine here.
struct MenuMachine {
    i32 current;
    i32 previous;
    i32 changed;
    void moveTo(i32 state)
    {
        previous = current;
        current = state;
        changed = 1;
    }
};

enum MenuTransitionState : i32 {
    kTransitionClosed = 0,
    kTransitionOpen = 1,
    kTransitionClosing = 2,
    kTransitionWaitingForUser = 3,
    kTransitionReopened = 4,
};

enum MenuExitState : i32 {
    kExitIdle = 0,
    kExitRequested = 1,
    kExitLoadFinished = 2,
    kExitHidden = 3,
    kExitReadyToSwitch = 4,
};

enum MenuButtonState : i32 {
    kButtonActivated = 1,
    kButtonLocked = 2,
    kButtonSelected = 3,
    kButtonDeselected = 4,
};

// The page a transaction leads to; a transaction without one raises a soft
// assertion and gives 0.
i32 pageOfTransaction(i32 transaction);

// Where the user's picture is drawn: 50 units wide at the right edge, as
// tall as its proportions make it (50 when it has no height).
OverlayRect userPictureRect(u32 width, u32 height);

class MenuSystem final : public quern::entity::System {
public:
    static constexpr f32 kKeyRepeatDelay = 0.65f;
    static constexpr f32 kKeyRepeatInterval = 0.1f;
    static constexpr f32 kInputCoolDown = 0.1f;
    static constexpr f32 kFaderDelay = 0.5f;
    static constexpr f32 kHideDelay = 0.6f;
    static constexpr f32 kQuitDelay = 1.1f;

    explicit MenuSystem(AppContext& context);
    ~MenuSystem() override;

    void attach(quern::memory::Allocator* allocator) override;
    void detach(quern::memory::Allocator* allocator) override;
    void worldStarted(quern::entity::World& world, quern::memory::Allocator* allocator) override;
    void fixedTick(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    void update(quern::entity::UpdateContext* context, quern::entity::World& world) override;
    void describe(quern::entity::SystemInfo* info) override;

    // A ShowMenu event with show = 1 was handled.
    void onShowMenu(quern::entity::World& world);
    // The requested level finished loading.
    void onLoadingFinished();
    // The platform answered for the awaited user.
    void onUserInfoReceived(u64 user);
    u64 awaitedUser() const { return m_awaitedUser; }
    void setAwaitedUser(u64 user) { m_awaitedUser = user; }

    // Recomputes which worlds and levels may be chosen.
    void refreshLevelSelect();
    // The savegame's progress settled or changed: the level select follows
    // it, and so does what the menu on screen shows of it (the start
    // caption, the world buttons' locks, the level buttons of the page).
    void onProgressChanged(quern::entity::World& world);
    // The started level's place: its position among its world's records and
    // the world ({0, -1} for a level outside the list). The level list shows
    // that level open.
    void setLevelSelectPosition(i32 position, i32 world)
    {
        m_levelSelectPosition = position;
        m_levelSelectWorld = world;
        m_levelSelect.setPlayedLevel(world, position);
    }
    // The App's state, mirrored whenever it changes.
    void setAppState(i32 state) { m_appState.moveTo(state); }
    // The level world the cover fader darkens (the App's current level world).
    void setLevelWorld(quern::entity::World* world) { m_levelWorld = world; }
    // The cover fader the menu asked for goes into the level world here, on
    // the main thread between world updates: the level world may be updating
    // on another thread while the menu ticks.
    void createWantedCoverFader();
    // The time in which the menu takes no input; the key-rebinding handler
    // holds the menu off with it when a rebinding ends.
    f32& inputCooldown() { return m_inputCooldown; }
    MenuOptions& options() { return m_options; }

    // State, for the App and tests.
    const MenuMachine& page() const { return m_page; }
    const MenuMachine& transition() const { return m_transition; }
    const MenuMachine& exitSequence() const { return m_exit; }
    const MenuMachine& appState() const { return m_appState; }
    EntityHandle selectedButton() const { return m_selected; }
    EntityHandle currentPage() const { return m_currentPage; }
    i32 selectedWorld() const { return m_selectedWorld; }
    f32 keyRepeatTimer() const { return m_keyRepeat; }
    const char* startCaption() const { return m_startCaptionText; }
    const char* quitCaption() const { return m_quitCaptionText; }
    // The level list's name line: the selected level's name ("" when none).
    const std::string& levelNameCaption() const { return m_levelNameText; }
    EntityHandle levelNameLine() const { return m_levelNameCaption; }
    const LevelSelect& levelSelect() const { return m_levelSelect; }
    const quern::graphics::Texture* userPicture() const { return m_pictureTexture; }
    const UserPicture& userPictureData() const { return m_picture; }
    const UserInformation& user() const { return m_user; }
    // The front end: the current level is the title level (the menu level
    // when the list has none).
    bool inFrontEnd() const;

    // Navigation, as the input drives it.
    void selectButton(EntityHandle button, quern::entity::World& world);
    void activateButton(EntityHandle button, quern::entity::World& world);
    void moveSelection(EntityHandle from, i32 direction, quern::entity::World& world);
    void applyTransaction(EntityHandle button, i32 transaction, quern::entity::World& world);
    void playButtonState(EntityHandle button, i32 state, quern::entity::World& world);
    // The button's state clip, and the same on its arrows when it is a value row.
    void playRowState(EntityHandle handle, i32 state, quern::entity::World& world);
    void setPage(i32 world, i32 pageId, i32 previous, quern::entity::World& w);
    // The menu has a world-select page for the world: a level list of it
    // leads back somewhere that names it.
    bool hasWorldPage(i32 worldIndex, quern::entity::World& world) const;
    // Writes the selected level's name into the level list's name line when
    // the selection has changed since it was last written.
    void showSelectedLevelName(quern::entity::World& world);
    // Opens the level list of `world` with level number `level` selected.
    void openLevelList(i32 world, i32 level, quern::entity::World& w);

private:
    struct PageButtons {
        EntityHandle page; // none: buttons outside every page
        std::vector<EntityHandle> buttons;
    };
    struct SavedMask {
        EntityHandle entity;
        ComponentMask mask;
    };

    // World start.
    void resetState();
    void registerEntity(EntityHandle entity, quern::entity::World& world);
    void fileButton(EntityHandle button, quern::entity::World& world);
    void sortPages(quern::entity::World& world);
    // Pages.
    void parkPage(EntityHandle page, quern::entity::World& world);
    void refreshPageButtons(EntityHandle page, quern::entity::World& world);
    void refreshLevelButtons(EntityHandle page, quern::entity::World& world);
    void refreshWorldSelectPages(quern::entity::World& world);
    void switchToPage(EntityHandle page, quern::entity::World& world);
    EntityHandle resolveTargetPage(quern::entity::World& world);
    void back();
    bool pageWorldLocked(EntityHandle button, quern::entity::World& world);
    const PageButtons* buttonsOf(EntityHandle page) const;
    // Input.
    void menuTick(quern::entity::World& world);
    bool inputGate(f32 delta);
    i32 edgeDirection();
    i32 heldDirection() const;
    void takeInput(quern::entity::World& world);
    void navigate(i32 edge, quern::entity::World& world);
    void ensureSelection(quern::entity::World& world);
    void changePage(quern::entity::World& world);
    // Transitions and level requests.
    void playTransitionClips(quern::entity::World& world);
    void stepExitSequence();
    bool openWhenUserReady();
    void countDownFaderAndHide(f32 delta, quern::entity::World& world);
    void countDownQuit(f32 delta);
    void startLevelOrResume(EntityHandle button, quern::entity::World& world);
    void quitOrMainMenu(quern::entity::World& world);
    void requestLevel(i32 level);
    void requestLoggedLevel(const u8* record);
    void leave();
    void createCoverFader();
    void hideMenuWorld(quern::entity::World& world);
    void restoreMenuWorld(quern::entity::World& world);
    void setCaptions(quern::entity::World& world);
    void showStartCaption(quern::entity::World& world);
    i32 frontEndLevelIndex() const;
    void releasePicture();
    void uploadPicture();

    AppContext* m_context;
    const LevelList* m_levels;
    quern::graphics::Display* m_display;
    const Savegame* m_save;
    quern::entity::World* m_levelWorld = nullptr;
    bool m_coverFaderWanted = false;

    MenuMachine m_page { 1, 1, 0 };
    MenuMachine m_transition { kTransitionClosed, kTransitionClosed, 0 };
    MenuMachine m_exit { kExitIdle, kExitIdle, 0 };
    MenuMachine m_appState { kAppStarting, kAppStarting, 0 };
    MenuMachine m_inputMode { 1, 1, 0 }; // 0 pointer, 1 keys

    EntityHandle m_selected;
    EntityHandle m_previousSelected;
    EntityHandle m_currentPage;
    EntityHandle m_startPage;
    i32 m_selectedWorld = 0;
    i32 m_highestWorld = 0;
    i32 m_levelSelectPosition = 0;
    i32 m_levelSelectWorld = 0;
    i32 m_lastStickDirection = 0;

    f32 m_faderDelay = 0.0f;
    f32 m_hideDelay = 0.0f;
    f32 m_quitDelay = 0.0f;
    f32 m_keyRepeat = kKeyRepeatDelay;
    f32 m_inputCooldown = kInputCoolDown;

    EntityHandle m_transitionRig;
    EntityHandle m_startCaption;
    EntityHandle m_quitCaption;
    EntityHandle m_textureScroll;
    // A text of the level list that has no text of its own names the level
    // of the selected button, so the list says which level is which.
    EntityHandle m_levelNameCaption;
    EntityHandle m_namedButton;
    bool m_levelNameStale = true;
    std::string m_levelNameText;
    const char* m_startCaptionText = "";
    const char* m_quitCaptionText = "";
    BadgeKeys m_badgeKeys {};

    std::vector<EntityHandle> m_pages; // sorted by page id, then world index
    std::vector<PageButtons> m_pageButtons;
    std::vector<SavedMask> m_savedMasks;
    LevelSelect m_levelSelect;
    MenuOptions m_options;

    UserInformation m_user {};
    UserPicture m_picture {};
    quern::graphics::Texture* m_pictureTexture = nullptr; // retained
    quern::u32 m_pictureHandle = 0; // the overlay's handle on the texture
    char m_userName[64] {};
    u64 m_awaitedUser = 0;
};

} // namespace harmonize
