/*
 * Drives a menu whose pages, buttons and captions are entities: worldStarted scans the world and
 * files what it finds, and fixedTick then turns input into selection moves, transactions and page
 * changes. A page transaction or back() just records the wanted page in m_page; changePage, run at
 * the end of menuTick, resolves it to an entity and switches. setPage skips that step and switches
 * at once. A page is shown by placing it at the origin and hidden by parking it far away, and its
 * record remembers the selected button while it is parked. Directions are numbered 1 up, 2 down, 3
 * left and 4 right throughout.
 */
#include "harmonize/systems/MenuSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/SoundSystem.h"
#include "harmonize/systems/TextRendererSystem.h"
#include "harmonize/systems/TransformHierarchySystem.h"
#include "harmonize/utils/AppEventQueue.h"

#include "quern/entity/World.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/StringInterner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace harmonize {

using quern::entity::World;

namespace {

constexpr i32 kButtonsPerPage = 30;
constexpr i32 kWorldSelectPage = 3;
constexpr i32 kLevelListPage = 4;
constexpr i32 kScrollRestartPage = 6;
// On this page moveSelection ignores left and right, even on a row with value arrows.
constexpr i32 kNoArrowsPage = 11;
// The dead zone is compared with the stick's length, the threshold with one axis at a time. A
// stick at (0.6, 0.6) has length 0.85 and passes the first, but gives no direction because neither
// axis exceeds 0.75.
constexpr f32 kStickDeadZone = 0.1f;
constexpr f32 kStickThreshold = 0.75f;

// Interns a text in the world's interner; its key is what level data stores.
u64 internKey(World& world, const char* text)
{
    const u64 length = std::strlen(text);
    const u64 key = quern::strings::murmurHash64A(text, length, quern::strings::kInternerSeed);
    // The key comes from the hash alone, so it is returned even when the world has no interner to
    // hold the text.
    if (world.texts)
        world.texts->intern(text, length, key);
    return key;
}

MenuButton* buttonOf(World& world, EntityHandle entity) { return validComponentOf<MenuButton>(world, entity); }

MenuPage* pageRecord(World& world, EntityHandle entity) { return validComponentOf<MenuPage>(world, entity); }

EntityHandle parentOf(World& world, EntityHandle entity)
{
    const Transform* transform = componentOf<Transform>(world, entity);
    return transform ? currentHandleOf(world, transform->parent) : EntityHandle {};
}

// A direction outside 1 to 4 gives the empty handle, which moveSelection treats as the end of the
// walk.
EntityHandle neighbour(const MenuButton& button, i32 direction)
{
    switch (direction) {
    case 1: return button.neighbourUp;
    case 2: return button.neighbourDown;
    case 3: return button.neighbourLeft;
    case 4: return button.neighbourRight;
    default: return {};
    }
}

} // namespace

// Transactions 1 to 9 lead to the page numbered one higher, and 11 to page 11. Results 9 and 10
// are steps rather than pages to show: resolveTargetPage turns them into the next and the previous
// world. Transaction 10 has no page because applyTransaction sends it to back().
i32 pageOfTransaction(i32 transaction)
{
    switch (transaction) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: return 5;
    case 5: return 6;
    case 6: return 7;
    case 7: return 8;
    case 8: return 9;
    case 9: return 10;
    case 11: return 11;
    default: quern::debug::softAssert("enum out of value", "", __FILE__, __LINE__); return 0;
    }
}

MenuSystem::MenuSystem(AppContext& context)
    : m_context(&context)
    , m_levels(context.services.levelList)
    , m_display(context.services.display)
    , m_save(context.services.savegame)
    , m_options(context)
{
}

// detach releases the picture as well, so releasePicture has to cope with being called twice.
MenuSystem::~MenuSystem() { releasePicture(); }

void MenuSystem::attach(quern::memory::Allocator*) { m_options.buildItems(); }

void MenuSystem::detach(quern::memory::Allocator*) { releasePicture(); }

void MenuSystem::describe(quern::entity::SystemInfo* info) { *info = quern::entity::makeDefaultSystemInfo("MenuSystem"); }

// Handles belong to the world they were read from, and registerEntity appends to the lists, so
// both must be emptied before a new scan. The transition, exit and app state machines are not
// touched here and carry over into the new world.
void MenuSystem::resetState()
{
    // The changed flag stays 0 because worldStarted places the start page itself; changePage has
    // nothing to do on the first tick.
    m_page = { 1, 1, 0 };
    m_inputCooldown = kInputCoolDown;
    m_selected = m_previousSelected = m_currentPage = m_startPage = {};
    m_transitionRig = m_textureScroll = m_startCaption = m_quitCaption = {};
    m_levelNameCaption = m_namedButton = {};
    m_levelNameText.clear();
    m_levelNameStale = true;
    m_selectedWorld = 0;
    m_highestWorld = 0;
    m_pages.clear();
    m_pageButtons.clear();
    m_levelSelect.clearEntities();
    m_inputMode = { 1, 1, 0 };
}

void MenuSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    resetState();
    for (u64 slot = 0; slot < world.getSlotCount(); ++slot)
        if (world.getState(slot) != quern::entity::EntityState::Free)
            registerEntity(entityAt(world, slot), world);
    // The scan has parked this page like the others, so it is moved back to the origin here. Its
    // selectedButton was set to its first button during the scan, and that becomes the menu's
    // selection.
    if (isValidEntity(world, m_startPage)) {
        refreshPageButtons(m_startPage, world);
        componentOf<Transform>(world, m_startPage)->position = Vector3 { 0.0f, 0.0f, 0.0f };
        m_currentPage = m_startPage;
        m_selected = pageRecord(world, m_startPage)->selectedButton;
    }
    sortPages(world);
    m_badgeKeys = { internKey(world, "neverdied"), internKey(world, "collectibles") };
    // The options remember the controls overlay, lay the rows out and show their texts.
    m_options.worldStarted(world);
    m_options.controls().bind(m_inputCooldown, world);
    refreshLevelSelect();
}

// One entity may carry several of these components, so the tests are independent and not a chain
// of alternatives.
void MenuSystem::registerEntity(EntityHandle entity, World& world)
{
    const ComponentMask& enabled = world.getEnabledMask(entity.index());
    if (enabled.test(CameraLens::kType)) {
        // Overwrites the lens's position with the place its own origin maps to through
        // localToWorld.
        if (Transform* transform = componentOf<Transform>(world, entity))
            transform->position = Transform::localToWorld(*transform, Vector3 { 0.0f, 0.0f, 0.0f }, world);
    }
    if (enabled.test(MenuButton::kType))
        fileButton(entity, world);
    if (enabled.test(MenuTransitionRig::kType)) {
        m_transitionRig = entity;
        const u16 background = componentOf<MenuTransitionRig>(world, entity)->background;
        // The background is stored as a plain slot index, hence the range check before a handle is
        // made from it. It is drawn only outside the front end.
        if (background < world.getSlotCount())
            world.setComponentEnabled(entityAt(world, background), Renderable::kType, !inFrontEnd());
    }
    if (enabled.test(MenuPage::kType)) {
        MenuPage& page = *componentOf<MenuPage>(world, entity);
        m_pages.push_back(entity);
        if (page.pageId == 1)
            m_startPage = entity;
        // The selection must be set before parkPage, which plays the selected clip on this button
        // and the deselected clip on the page's others.
        page.selectedButton = page.buttons[0];
        page.previouslySelectedButton = page.buttons[0];
        parkPage(entity, world);
        // The highest world index found is the upper limit when resolveTargetPage steps through
        // the worlds.
        if (page.pageId == kWorldSelectPage)
            m_highestWorld = std::max(m_highestWorld, page.worldIndex);
    }
    if (enabled.test(TextLabel::kType)) {
        const EntityHandle parent = parentOf(world, entity);
        // The two captions are recognised by their parent button's transaction: 1 starts or
        // resumes a level, 7 quits or returns to the main menu.
        if (const MenuButton* button = isAliveEntity(world, parent) ? componentOf<MenuButton>(world, parent) : nullptr) {
            if (button->transaction == 1)
                m_startCaption = entity;
            else if (button->transaction == 7)
                m_quitCaption = entity;
        }
        const MenuPage* page = isAliveEntity(world, parent) ? componentOf<MenuPage>(world, parent) : nullptr;
        // The level buttons' own numbers are texts without a key too.
        if (page && page->pageId == kLevelListPage && !enabled.test(MenuButton::kType)
            && componentOf<TextLabel>(world, entity)->textKey == 0)
            m_levelNameCaption = entity;
    }
    if (enabled.test(TextureOffset::kType)) {
        const EntityHandle parent = parentOf(world, entity);
        if (const MenuButton* button = buttonOf(world, parent))
            m_levelSelect.fileBadge(button->levelNumber, entity);
    }
    if (enabled.test(OverlayLayer::kType))
        m_levelSelect.addMarker(entity, world);
    if (enabled.test(TextureScroll::kType))
        m_textureScroll = entity;
    // Only drawing is switched off; the entity stays alive with its other components as they were.
    if (enabled.test(StartHidden::kType) && componentOf<StartHidden>(world, entity)->hidden != 0)
        world.setComponentEnabled(entity, Renderable::kType, false);
}

void MenuSystem::fileButton(EntityHandle button, World& world)
{
    // The nearest page up the chain, the button itself first; the walk is
    // bounded by the slot count so a broken chain cannot hold it.
    EntityHandle page;
    EntityHandle at = button;
    for (u64 steps = 0; steps <= world.getSlotCount() && isSomeEntity(at); ++steps) {
        if (world.getEnabledMask(at.index()).test(MenuPage::kType)) {
            page = at;
            break;
        }
        at = parentOf(world, at);
    }
    for (PageButtons& entry : m_pageButtons) {
        if (entry.page == page) {
            entry.buttons.push_back(button);
            return;
        }
    }
    m_pageButtons.push_back({ page, { button } });
}

// Pages with the same id and world keep their slot order. As an example, (4, -1), (3, 1), (3, 0)
// becomes (3, 0), (3, 1), (4, -1). The comparison dereferences the components unchecked, so
// m_pages may hold only entities that carry a MenuPage.
void MenuSystem::sortPages(World& world)
{
    std::stable_sort(m_pages.begin(), m_pages.end(), [&world](EntityHandle a, EntityHandle b) {
        const MenuPage& pa = *componentOf<MenuPage>(world, a);
        const MenuPage& pb = *componentOf<MenuPage>(world, b);
        return pa.pageId != pb.pageId ? pa.pageId < pb.pageId : pa.worldIndex < pb.worldIndex;
    });
}

// The pointer leads into m_pageButtons and goes stale as soon as an entry is added or the list is
// cleared. Null means that no button was filed under the page.
const MenuSystem::PageButtons* MenuSystem::buttonsOf(EntityHandle page) const
{
    for (const PageButtons& entry : m_pageButtons)
        if (entry.page == page)
            return &entry;
    return nullptr;
}

void MenuSystem::refreshLevelSelect()
{
    // Without a level list or a savegame the earlier result stays in place.
    if (m_levels && m_save)
        m_levelSelect.refresh(*m_levels, *m_save);
}

void MenuSystem::onProgressChanged(World& world)
{
    // This has to come first, because the world buttons read their locks from the level select and
    // the level buttons are filled by it.
    refreshLevelSelect();
    // Before the world starts nothing shows, and a hidden menu is filled
    // from the select again when it next shows.
    if (!world.started || !m_savedMasks.empty())
        return;
    showStartCaption(world);
    refreshWorldSelectPages(world);
    refreshLevelButtons(m_currentPage, world);
    m_levelNameStale = true;
}

void MenuSystem::parkPage(EntityHandle page, World& world)
{
    if (Transform* transform = componentOf<Transform>(world, page))
        transform->position = Vector3 { kParkedCoordinate, kParkedCoordinate, kParkedCoordinate };
    // The buttons are put back to their resting clips while the page is away, so switchToPage can
    // show it later without playing selection clips.
    refreshPageButtons(page, world);
}

void MenuSystem::refreshPageButtons(EntityHandle page, World& world)
{
    MenuPage* record = pageRecord(world, page);
    if (!record)
        return;
    for (const EntityHandle handle : record->buttons) {
        MenuButton* button = buttonOf(world, handle);
        if (!button)
            continue;
        // Any disabled mark is cleared here, so a mark that is meant to last must be set after
        // this method has run.
        button->disabled = 0;
        playRowState(handle, handle == record->selectedButton ? kButtonSelected : kButtonDeselected, world);
    }
}

void MenuSystem::playRowState(EntityHandle handle, i32 state, World& world)
{
    playButtonState(handle, state, world);
    // A value row's arrows show its focus with it.
    const MenuButton* button = buttonOf(world, handle);
    if (!button || !button->hasValueArrows)
        return;
    // The arrows go through playButtonState and not through this method, so an arrow with value
    // arrows of its own cannot start a recursion.
    for (const EntityHandle arrow : { button->neighbourLeft, button->neighbourRight })
        if (isValidEntity(world, arrow))
            playButtonState(arrow, state, world);
}

void MenuSystem::refreshLevelButtons(EntityHandle page, World& world)
{
    const MenuPage* record = pageRecord(world, page);
    if (!record || !m_levels || !m_save)
        return;
    const LevelSelect::ButtonServices services { m_save, m_context->textRenderer,
        m_context->transformHierarchy, m_badgeKeys };
    m_levelSelect.refreshButtons(*record, m_selectedWorld, world, services);
}

// Replaying the button states is enough to update the locks on screen, since playButtonState asks
// the level select whether a page's world is locked.
void MenuSystem::refreshWorldSelectPages(World& world)
{
    for (const EntityHandle page : m_pages)
        if (componentOf<MenuPage>(world, page)->pageId == kWorldSelectPage)
            refreshPageButtons(page, world);
}

// Picks a clip key by state, then looks that key up separately for each of the button's targets. A
// target that is not valid, or for which no clip is found, is left as it is.
void MenuSystem::playButtonState(EntityHandle handle, i32 state, World& world)
{
    MenuButton* button = buttonOf(world, handle);
    if (!button)
        return;
    u64 clip = 0;
    switch (state) {
    case kButtonActivated: clip = button->activatedClip; break;
    case kButtonLocked: clip = button->lockedClip; break;
    case kButtonSelected: clip = button->selectedClip; break;
    case kButtonDeselected: clip = button->deselectedClip; break;
    default: QUERN_FATAL("Unreachable code hit");
    }
    AnimationSystem* animation = m_context->animation;
    if (!animation)
        return;
    auto play = [&](EntityHandle target, u64 key) {
        if (!isValidEntity(world, target))
            return;
        if (const u64 found = animation->findClip(target, key))
            animation->play(target, found, 0.0f);
    };
    i32 first = 0;
    if (button->worldButton) {
        const EntityHandle parent = parentOf(world, handle);
        const MenuPage* page = pageRecord(world, parent);
        // On a world-select page the first target shows the lock and not the requested state.
        // Deselecting the button of a locked world plays lockedClip on target 0 and deselectedClip
        // on targets 1 to 7; if the world is open, target 0 gets selectedClip.
        if (page && page->pageId == kWorldSelectPage) {
            const bool locked = m_levelSelect.isWorldLocked(page->worldIndex);
            play(button->targets[0], locked ? button->lockedClip : button->selectedClip);
            first = 1;
        }
    }
    for (i32 i = first; i < 8; ++i)
        play(button->targets[i], clip);
}

// Selecting the same button again returns early, so its clips do not restart. The choice is also
// stored in the current page's record, from which switchToPage takes the selection when the page
// is entered again.
void MenuSystem::selectButton(EntityHandle handle, World& world)
{
    if (handle == m_selected)
        return;
    m_previousSelected = m_selected;
    m_selected = handle;
    MenuPage* page = pageRecord(world, m_currentPage);
    if (isValidEntity(world, m_previousSelected)) {
        playRowState(m_previousSelected, kButtonDeselected, world);
        if (page)
            page->previouslySelectedButton = m_previousSelected;
    }
    playRowState(handle, kButtonSelected, world);
    if (page)
        page->selectedButton = handle;
}

// Only the direct parent is examined, and a parent that is not a page counts as not locked.
bool MenuSystem::pageWorldLocked(EntityHandle button, World& world)
{
    const MenuPage* page = pageRecord(world, parentOf(world, button));
    return page && m_levelSelect.isWorldLocked(page->worldIndex);
}

void MenuSystem::activateButton(EntityHandle handle, World& world)
{
    MenuButton* button = buttonOf(world, handle);
    if (!button || button->disabled)
        return;
    // Transaction 3 opens the level list, so for a locked world the button does nothing at all,
    // not even play its activated clip.
    if (button->transaction == 3 && pageWorldLocked(handle, world))
        return;
    applyTransaction(handle, button->transaction, world);
    playButtonState(handle, kButtonActivated, world);
    // An option button can carry transaction 0, which does nothing, and have its whole effect
    // here.
    if (const MenuOption* option = componentOf<MenuOption>(world, handle))
        m_options.apply(world, *option);
}

void MenuSystem::moveSelection(EntityHandle from, i32 direction, World& world)
{
    // Each button is visited once: a ring of disabled buttons ends the walk
    // and leaves the selection where it was.
    std::vector<EntityHandle> visited { from };
    EntityHandle at = from;
    for (;;) {
        const MenuButton* button = buttonOf(world, at);
        if (!button)
            return;
        const EntityHandle next = neighbour(*button, direction);
        if (!isSomeEntity(next) || !isValidEntity(world, next))
            return;
        const bool sideways = direction == 3 || direction == 4;
        const MenuPage* page = pageRecord(world, m_currentPage);
        if (sideways && page && page->pageId == kNoArrowsPage)
            return;
        // On a value row left and right press the arrow button instead of selecting it, so the
        // focus stays on the row while its value changes.
        if (sideways && button->hasValueArrows) {
            activateButton(next, world);
            return;
        }
        const MenuButton* target = buttonOf(world, next);
        // Disabled buttons are stepped over by following their own link in the same direction.
        // With A, B and C linked downwards in a ring and B and C disabled, moving down from A
        // passes B and C and arrives at A again; selectButton then ignores it as already selected.
        if (!target || !target->disabled) {
            selectButton(next, world);
            return;
        }
        if (std::find(visited.begin(), visited.end(), next) != visited.end())
            return;
        visited.push_back(next);
        at = next;
    }
}

// The level list leads back to world select, and the listed pages other than it lead to page 1. On
// any other page, page 1 included, nothing happens. The switch itself is left to changePage.
void MenuSystem::back()
{
    switch (m_page.current) {
    case 3:
    case 5:
    case 6:
    case 7:
    case 11: m_page.moveTo(1); break;
    case 4: m_page.moveTo(3); break;
    default: break;
    }
}

void MenuSystem::applyTransaction(EntityHandle button, i32 transaction, World& world)
{
    switch (transaction) {
    case 0: break;
    case 1: startLevelOrResume(button, world); break;
    case 7: quitOrMainMenu(world); break;
    case 10: back(); break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 11: {
        const i32 page = pageOfTransaction(transaction);
        // A request for the page already current is dropped; otherwise previous would be
        // overwritten with the same page and the page really left would be forgotten.
        if (page != m_page.current)
            m_page.moveTo(page);
        break;
    }
    default: QUERN_FATAL_INVALID_ENUM("MenuTransaction");
    }
}

void MenuSystem::setPage(i32 worldIndex, i32 pageId, i32 previous, World& world)
{
    EntityHandle target;
    for (const EntityHandle page : m_pages)
        if (componentOf<MenuPage>(world, page)->pageId == pageId)
            target = page;
    refreshWorldSelectPages(world);
    // Must be set before switchToPage, which fills the level buttons and places the markers for
    // m_selectedWorld.
    m_selectedWorld = worldIndex;
    // A world without the page keeps the current one.
    if (isValidEntity(world, target))
        switchToPage(target, world);
    // Written with the changed flag at 0, so changePage does not act on a switch that has already
    // been made. This also discards a page request still pending.
    m_page = { pageId, previous, 0 };
}

// The target must carry both a MenuPage and a Transform, as they are dereferenced unchecked.
// Target and current page may be the same entity: it is parked first and then brought back to the
// origin, so the order of these steps matters.
void MenuSystem::switchToPage(EntityHandle target, World& world)
{
    if (MenuPage* current = pageRecord(world, m_currentPage)) {
        const MenuButton* selected = buttonOf(world, current->selectedButton);
        // A page left from its start, quit or back button opens on its first button next time;
        // otherwise it reopens on the button that was selected. The reset comes before parkPage so
        // that the clips match it.
        if (selected && (selected->transaction == 1 || selected->transaction == 7 || selected->transaction == 10)) {
            current->selectedButton = current->buttons[0];
            current->previouslySelectedButton = current->buttons[0];
        }
        parkPage(m_currentPage, world);
    }
    refreshLevelButtons(target, world);
    componentOf<Transform>(world, target)->position = Vector3 { 0.0f, 0.0f, 0.0f };
    m_currentPage = target;
    // Entered anew, perhaps for another world: its name line is written again.
    m_levelNameStale = true;
    m_previousSelected = {};
    // Assigned directly and not through selectButton, because the page's buttons already received
    // their clips when it was parked.
    m_selected = componentOf<MenuPage>(world, target)->selectedButton;
    m_levelSelect.repositionMarkers(m_selectedWorld, world);
}

void MenuSystem::openLevelList(i32 worldIndex, i32 level, World& world)
{
    // The page is switched first, since buttonsOf and selectButton below both work on
    // m_currentPage.
    setPage(worldIndex, kLevelListPage, kWorldSelectPage, world);
    const PageButtons* entry = buttonsOf(m_currentPage);
    if (entry) {
        for (const EntityHandle handle : entry->buttons) {
            const MenuButton* button = buttonOf(world, handle);
            if (button && button->levelNumber == level) {
                selectButton(handle, world);
                return;
            }
        }
    }
    // With no button for the level the selection stays empty, and ensureSelection chooses one at
    // the next navigation input.
    m_selected = {};
}

bool MenuSystem::hasWorldPage(i32 worldIndex, World& world) const
{
    for (const EntityHandle page : m_pages) {
        const MenuPage& record = *componentOf<MenuPage>(world, page);
        if (record.pageId == kWorldSelectPage && record.worldIndex == worldIndex)
            return true;
    }
    return false;
}

void MenuSystem::showSelectedLevelName(World& world)
{
    const MenuPage* page = pageRecord(world, m_currentPage);
    // Away from the level list the named button is the empty handle, so leaving the list counts as
    // a change and clears the line. The stale flag covers the case where the same button now
    // stands for a level of another world.
    const EntityHandle named = page && page->pageId == kLevelListPage ? m_selected : EntityHandle {};
    if ((named == m_namedButton && !m_levelNameStale) || !isValidEntity(world, m_levelNameCaption))
        return;
    m_namedButton = named;
    m_levelNameStale = false;
    m_levelNameText.clear();
    const MenuButton* button = buttonOf(world, named);
    // A locked level keeps its name to itself, as its tile keeps its number.
    if (button && button->levelNumber >= 0 && button->disabled == 0)
        if (const u8* record = m_levelSelect.recordOf(m_selectedWorld, button->levelNumber))
            for (const char* c = LevelList::recordName(record); *c != 0; ++c)
                m_levelNameText.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
    if (TextRendererSystem* text = m_context->textRenderer)
        text->setText(m_levelNameCaption, m_levelNameText.c_str(), world);
}

EntityHandle MenuSystem::resolveTargetPage(World& world)
{
    // Pages 9 and 10 are turned into a step of the selected world, then the page they were
    // requested from is restored. With m_page at {9, 3, 0}, world 0 selected and highest world 2,
    // the world becomes 1, m_page becomes {3, 9, 1} and the world-select page of world 1 is
    // returned. At world 2 the clamp keeps 2, so the page found is the one already open.
    if (m_page.current == 9 || m_page.current == 10) {
        m_selectedWorld += m_page.current == 9 ? 1 : -1;
        m_selectedWorld = std::clamp(m_selectedWorld, 0, m_highestWorld);
        if (m_page.current != m_page.previous)
            m_page = { m_page.previous, m_page.current, 1 };
    }
    // World-select pages are told apart by their world; a page of any other kind is found only if
    // its worldIndex is -1.
    const i32 wanted = m_page.current == kWorldSelectPage ? m_selectedWorld : -1;
    for (const EntityHandle page : m_pages) {
        const MenuPage& record = *componentOf<MenuPage>(world, page);
        if (record.pageId == m_page.current && record.worldIndex == wanted)
            return page;
    }
    return {};
}

void MenuSystem::changePage(World& world)
{
    if (!m_page.changed)
        return;
    // Cleared before the page is resolved, because resolveTargetPage may raise the flag again
    // after a world step; the next tick then looks once more.
    m_page.changed = 0;
    if (m_page.current == kScrollRestartPage && isValidEntity(world, m_textureScroll)) {
        // The division is done in f64 and narrowed afterwards, which keeps more precision when the
        // time is large. A currentTime of 5000000 gives an offset of -5.
        if (TextureScroll* scroll = componentOf<TextureScroll>(world, m_textureScroll))
            scroll->timeOffset = -static_cast<f32>(static_cast<f64>(world.currentTime) / 1e6);
    }
    const EntityHandle target = resolveTargetPage(world);
    const MenuPage* record = pageRecord(world, target);
    // A page that is not found, is locked or is already shown ends the change here, without a
    // switch or a sound.
    if (!record || record->locked || target == m_currentPage)
        return;
    switchToPage(target, world);
    if (m_context->sound)
        m_context->sound->playSound(internKey(world, "MenuButton_Show"));
}

// The cooldown runs only while the exit sequence is idle, and the tick that uses it up still takes
// no input. After that, input also needs the transition to be open or reopened.
bool MenuSystem::inputGate(f32 delta)
{
    if (m_exit.current != kExitIdle)
        return false;
    if (m_inputCooldown > 0.0f) {
        m_inputCooldown -= delta;
        InputSwitcher* switcher = m_context->services.inputSwitcher;
        // Runs on the one tick where the cooldown expires. The waiting state on top is changed to
        // the state beneath it and then popped, so a stack of [A, waiting] ends as [A]. The depth
        // check keeps stackDepth() - 2 from going below 0.
        if (m_inputCooldown <= 0.0f && switcher && switcher->topState() == kInputStateMenuWaiting
            && switcher->stackDepth() > 1) {
            switcher->changeState(kInputStateMenuWaiting, switcher->stateAt(switcher->stackDepth() - 2));
            switcher->popState();
        }
        return false;
    }
    return m_transition.current == kTransitionOpen || m_transition.current == kTransitionReopened;
}

// Gives a direction once per press. Actions are tried first, in the order up, down, left, right;
// the stick counts only when its direction differs from the last one seen. Holding it right gives
// 4 once and then 0, until it is centred or pushed another way.
i32 MenuSystem::edgeDirection()
{
    const quern::input::InputContext& input = m_context->services.inputSwitcher->context(kInputStateMenu);
    if (input.enabled) {
        constexpr i32 kActions[] = { kActionUp, kActionDown, kActionLeft, kActionRight };
        for (i32 i = 0; i < 4; ++i)
            if (input.getActionCount(kActions[i]) > 0)
                return i + 1;
    }
    const quern::input::StickVector stick = input.getStickVector();
    i32 direction = 0;
    if (std::sqrt(stick.x * stick.x + stick.y * stick.y) > kStickDeadZone) {
        // Sideways is tested before vertical, and a positive y means down.
        direction = stick.x > kStickThreshold ? 4
            : -stick.x > kStickThreshold      ? 3
            : stick.y > kStickThreshold       ? 2
            : -stick.y > kStickThreshold      ? 1
                                              : 0;
    }
    if (direction == m_lastStickDirection)
        return 0;
    m_lastStickDirection = direction;
    return direction;
}

i32 MenuSystem::heldDirection() const
{
    const quern::input::InputContext& input = m_context->services.inputSwitcher->context(kInputStateMenu);
    constexpr i32 kHeld[] = { kHeldUp, kHeldDown, kHeldLeft, kHeldRight };
    for (i32 i = 0; i < 4; ++i)
        if (input.isStateHeld(kHeld[i]))
            return i + 1;
    const quern::input::StickVector stick = input.getStickVector();
    if (std::sqrt(stick.x * stick.x + stick.y * stick.y) <= kStickDeadZone)
        return 0;
    // Vertical is tested before sideways here, the reverse of edgeDirection: a stick at (0.8, 0.8)
    // gives 2 here and 4 there.
    return -stick.y > kStickThreshold ? 1
        : stick.y > kStickThreshold   ? 2
        : -stick.x > kStickThreshold  ? 3
        : stick.x > kStickThreshold   ? 4
                                      : 0;
}

void MenuSystem::ensureSelection(World& world)
{
    if (isValidEntity(world, m_selected))
        return;
    const PageButtons* entry = buttonsOf(m_currentPage);
    if (isValidEntity(world, m_previousSelected)) {
        // The earlier selection is taken up again only if it belongs to the current page, so the
        // focus cannot land on a button of a parked page.
        if (entry && std::find(entry->buttons.begin(), entry->buttons.end(), m_previousSelected) != entry->buttons.end())
            selectButton(m_previousSelected, world);
        return;
    }
    if (const MenuPage* page = pageRecord(world, m_currentPage))
        if (isValidEntity(world, page->buttons[0]))
            selectButton(page->buttons[0], world);
}

void MenuSystem::navigate(i32 edge, World& world)
{
    const quern::input::InputContext& input = m_context->services.inputSwitcher->context(kInputStateMenu);
    i32 step = edge;
    if (step == 0) {
        i32 held = heldDirection();
        const MenuButton* selected = buttonOf(world, m_selected);
        // Only the repeat is suppressed for sideways input on such a button; a single press still
        // arrives through edge.
        if (selected && selected->verticalOnly && (held == 3 || held == 4))
            held = 0;
        if (held != 0) {
            m_keyRepeat -= world.deltaTime;
            if (m_keyRepeat <= 0.0f) {
                m_keyRepeat = kKeyRepeatInterval;
                step = held;
            }
        } else {
            m_keyRepeat = kKeyRepeatDelay;
        }
    }
    if (step != 0) {
        ensureSelection(world);
        if (isValidEntity(world, m_selected))
            moveSelection(m_selected, step, world);
    }
    // Handled after the move, so a select in the same tick acts on the newly selected button. With
    // nothing selected, the press only brings the focus back and activates nothing.
    if (input.getActionCount(kActionSelect) > 0) {
        if (isValidEntity(world, m_selected))
            activateButton(m_selected, world);
        else
            ensureSelection(world);
    }
    if (input.getActionCount(kActionBack) > 0)
        back();
}

void MenuSystem::menuTick(World& world)
{
    InputSwitcher* switcher = m_context->services.inputSwitcher;
    // takeInput and the methods it calls use the switcher without a check, so this test guards
    // them all.
    if (switcher && inputGate(world.deltaTime))
        takeInput(world);
    // Runs even when the gate is closed, so a page request is not held up by the cooldown. A
    // request made by takeInput is carried out in the same tick.
    changePage(world);
}

void MenuSystem::takeInput(World& world)
{
    const quern::input::InputContext& input = m_context->services.inputSwitcher->context(kInputStateMenu);
    AppEventQueue* events = m_context->services.appEventQueue;
    if (input.enabled && input.getActionCount(kActionPause) > 0 && !inFrontEnd() && events)
        events->postShowMenu({ 0, 1 });
    // Read once and passed on: edgeDirection remembers the stick's direction, so a second call in
    // the same tick would return 0 for it.
    const i32 edge = edgeDirection();
    if ((input.getActionCount(kActionAnyKey) > 0 || edge != 0) && m_inputMode.current != 1)
        m_inputMode.moveTo(1);
    if (m_inputMode.changed) {
        m_inputMode.changed = 0;
        if (events)
            events->postMouseModeChange({ 0, static_cast<u8>(m_inputMode.current == 0 ? 1 : 0) });
        // When keys take over from the pointer with nothing selected, the first press only sets
        // the focus. Without the return the same press would also move or activate it.
        if (m_inputMode.current == 1 && !isValidEntity(world, m_selected)) {
            ensureSelection(world);
            return;
        }
    }
    switch (m_inputMode.current) {
    // In pointer mode the select and back actions are not read here.
    case 0: break;
    case 1: navigate(edge, world); break;
    default: QUERN_FATAL("Unreachable code hit");
    }
}

void MenuSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    playTransitionClips(world);
    stepExitSequence();
    // On a tick where openWhenUserReady returns true, the fader and hide countdown is left out.
    if (!openWhenUserReady())
        countDownFaderAndHide(world.deltaTime, world);
    countDownQuit(world.deltaTime);
    m_options.followSettings(world);
    menuTick(world);
    // Comes after menuTick so that the name follows a selection or page change made in this same
    // tick.
    showSelectedLevelName(world);
    if (m_appState.changed) {
        m_appState.changed = 0;
        // A change from logged out to logged in brings the menu to page 1 with world 0. Only the
        // latest pair of states is kept, so if the state moves twice between two ticks, the first
        // move is not seen here.
        if (m_appState.previous == kAppRunningLoggedOut && m_appState.current == kAppRunningLoggedIn)
            setPage(0, 1, 1, world);
    }
}

} // namespace harmonize
