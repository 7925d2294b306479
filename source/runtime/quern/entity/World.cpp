/*
 * Keeps entities as slots in parallel arrays and their components in one block, and passes each
 * lifecycle change on to the registered systems in order. A level begins with
 * allocateComponentStore, which sets the capacity createEntity fills; clear undoes it while the
 * systems stay for the next level. Entities go from Created to Active or Inactive and end as Free,
 * and the generation moves on when a slot is freed, which is what makes old handles fail isValid.
 * The callbacks run in the middle of these changes, so the order of notification and state change
 * matters throughout.
 */
#include "quern/entity/World.h"

#include "quern/debug/Log.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/StringInterner.h"

#include <cstring>

namespace quern::entity {

namespace {

// Slots beyond this index cannot be addressed: index 0xffff means "no entity".
constexpr u64 kMaxSlots = EntityHandle::kNoIndex;

const char kNoName[] = "";

// Called whenever a slot is freed. If slot 5 had generation 1, its old handle (5, 1) stops
// matching once the slot holds 2, and the next entity made there gets (5, 2).
u16 nextGeneration(u16 generation)
{
    // Generation 0 marks the null handle, so the count skips it when it wraps.
    return generation == 0xffff ? 1 : static_cast<u16>(generation + 1);
}

containers::Array makeHandleList(u64 reserve)
{
    containers::Array list(sizeof(EntityHandle), alignof(EntityHandle));
    if (reserve > 0)
        list.reserve(reserve);
    return list;
}

} // namespace

// The slot arrays get only element size and alignment here; allocateComponentStore replaces them
// with arrays bound to the level's allocator. The two system arrays are not replaced, which lets
// registrations outlive a level.
World::World()
    : enabledMasks(sizeof(ComponentMask), alignof(ComponentMask))
    , componentMasks(sizeof(ComponentMask), alignof(ComponentMask))
    , states(sizeof(EntityState), alignof(EntityState))
    , generations(sizeof(u16), alignof(u16))
    , names(sizeof(const char*), alignof(const char*))
    , systems(sizeof(System*), alignof(System*))
    , systemInfos(sizeof(SystemInfo), alignof(SystemInfo))
    , pendingDestroys(sizeof(EntityHandle), alignof(EntityHandle))
{
    for (containers::Array& table : languageTables)
        table = containers::Array(sizeof(LanguageEntry), alignof(LanguageEntry));
    // The interval is sampled once and truncated to whole microseconds: 1/60 of a second gives
    // 16666.
    clock.step = static_cast<u64>(getTickInterval() * 1'000'000.0f);
    clock.maxDelta = WorldClock::kDefaultMaxDelta;
    clock.timeScale = 1.0f;
}

World::~World()
{
    // Must come before the deletes, because stopping and detaching still call into the systems.
    clear();
    for (u64 i = 0; i < systems.count(); ++i)
        delete systems.at<System*>(i);
    systems.release();
}

namespace {

// Each type's components start on a 4-byte boundary after the type before.
u64 offsetAfter(u64 offset, u16 size, u64 capacity) { return (offset + u64 { size } * capacity + 3) & ~u64 { 3 }; }

} // namespace

// Uses the same offset step as allocateComponentStore, so both arrive at the same total. With
// capacity 3 and sizes 6 and 8, the first type ends at 18, the second starts at 20, and the store
// takes 44 bytes.
u64 World::componentStoreSize(const u16* sizes, u64 typeCount, u64 capacity)
{
    u64 offset = 0;
    for (u64 t = 0; t < typeCount && t < kMaxComponentTypes; ++t)
        offset = offsetAfter(offset, sizes[t], capacity);
    return offset;
}

void World::allocateComponentStore(const u16* sizes, u64 typeCount, u64 capacity, memory::Allocator* alloc)
{
    if (typeCount > kMaxComponentTypes)
        QUERN_FATAL("Too many component types for game world");
    // An earlier store has to go back to the allocator it came from, so this happens before the
    // allocator field is overwritten.
    if (store)
        freeComponentStore();
    if (!alloc)
        alloc = memory::getDefaultAllocator();
    componentTypeCount = typeCount;
    liveEntityCount = 0;
    u64 offset = 0;
    // Runs over the whole table, not just the given types, so that sizes and offsets from a
    // previous level with more types do not linger.
    for (u64 t = 0; t < kMaxComponentTypes; ++t) {
        componentSizes[t] = t < typeCount ? sizes[t] : 0;
        componentOffsets[t] = t < typeCount ? offset : 0;
        if (t < typeCount)
            offset = offsetAfter(offset, sizes[t], capacity);
    }
    storeSize = offset;
    if (storeSize > 1'048'576)
        QUERN_LOG(3) << "Allocating " << (storeSize >> 10) << "k for component store" << std::endl;
    // At least one word, so that a world with a store always has a non-null one.
    store = static_cast<u8*>(alloc->allocate(storeSize > 0 ? storeSize : 4, 4));
    if (!store)
        QUERN_FATAL("Not enough memory for game world");
    allocator = alloc;

    enabledMasks = containers::Array(sizeof(ComponentMask), alignof(ComponentMask), alloc);
    componentMasks = containers::Array(sizeof(ComponentMask), alignof(ComponentMask), alloc);
    states = containers::Array(sizeof(EntityState), alignof(EntityState), alloc);
    generations = containers::Array(sizeof(u16), alignof(u16), alloc);
    names = containers::Array(sizeof(const char*), alignof(const char*), alloc);
    // The reservation is more than a speed-up: createEntity reads states.capacity() as the limit
    // on slots.
    if (capacity > 0) {
        enabledMasks.reserve(capacity);
        componentMasks.reserve(capacity);
        states.reserve(capacity);
        generations.reserve(capacity);
        names.reserve(capacity);
    }
    texts = strings::StringInterner::create(alloc);
    entityNames = strings::StringInterner::create(alloc);
    if (!texts || !entityNames)
        QUERN_FATAL("Not enough memory for game world");
    for (containers::Array& table : languageTables)
        table = containers::Array(sizeof(LanguageEntry), alignof(LanguageEntry), alloc);
}

// Ends the life of every component pointer and interned name handed out for this level. The
// systems are not told, so clear stops and detaches them first.
void World::freeComponentStore()
{
    enabledMasks.release();
    componentMasks.release();
    states.release();
    generations.release();
    names.release();
    if (store && allocator)
        allocator->free(store);
    store = nullptr;
    storeSize = 0;
    strings::StringInterner::destroy(allocator, texts);
    strings::StringInterner::destroy(allocator, entityNames);
    texts = nullptr;
    entityNames = nullptr;
    for (containers::Array& table : languageTables)
        table.release();
    // Reset only after the store and both interners have been given back through it.
    allocator = nullptr;
    componentTypeCount = 0;
    liveEntityCount = 0;
}

// Grows the four arrays together so that one slot index fits them all. names is left out and grows
// only when a name is set, which is why readers check its count. A new slot starts at generation
// 1, since 0 belongs to the null handle.
void World::appendSlot()
{
    *static_cast<EntityState*>(states.expand(states.count() + 1)) = EntityState::Created;
    *static_cast<u16*>(generations.expand(generations.count() + 1)) = 1;
    *static_cast<ComponentMask*>(componentMasks.expand(componentMasks.count() + 1)) = ComponentMask {};
    *static_cast<ComponentMask*>(enabledMasks.expand(enabledMasks.count() + 1)) = ComponentMask {};
}

// Reuses a freed slot before adding one, which keeps the slot range short. The component bytes are
// not cleared here, so a reused slot still holds what the previous entity left until someone
// writes it.
EntityHandle World::createEntity()
{
    const u64 slotCount = states.count();
    // The lowest free slot; states are bytes, so the scan runs at memchr speed
    // even when a level load creates thousands of entities in a row.
    static_assert(sizeof(EntityState) == 1 && static_cast<u8>(EntityState::Free) == 0);
    // Free is the zero byte, so the first zero found is the lowest free slot. For states 2, 0, 1,
    // 0 the index is 1; with no zero, the index equals slotCount and a slot is appended.
    const void* freeSlot = slotCount > 0 ? std::memchr(states.data(), 0, slotCount) : nullptr;
    const u64 index = freeSlot ? static_cast<u64>(static_cast<const u8*>(freeSlot) - states.dataAs<u8>()) : slotCount;
    if (index < slotCount) {
        states.at<EntityState>(index) = EntityState::Created;
        componentMasks.at<ComponentMask>(index).clear();
        enabledMasks.at<ComponentMask>(index).clear();
        // A reused slot must not lend the dead entity's name to the new one.
        if (index < names.count())
            names.at<const char*>(index) = kNoName;
    } else {
        // The store is laid out for a fixed capacity, so a slot past it would address bytes
        // belonging to the next component type or beyond the block.
        if (slotCount >= states.capacity() || slotCount >= kMaxSlots)
            QUERN_FATAL("Component store exhausted, can't create Entity");
        appendSlot();
    }
    ++liveEntityCount;
    // A reused slot already had its generation advanced when it was freed, so the handle is new
    // without any change here.
    return EntityHandle::make(static_cast<u16>(index), generations.at<u16>(index));
}

// The index is checked against the slot count before the arrays are read, so any handle value may
// be passed, even one from a larger level.
bool World::isValid(EntityHandle handle) const
{
    const u16 index = handle.index();
    return index != EntityHandle::kNoIndex && handle.generation() != 0 && index < states.count()
        && states.at<EntityState>(index) != EntityState::Free && generations.at<u16>(index) == handle.generation();
}

bool World::isActive(EntityHandle handle) const
{
    return isValid(handle) && states.at<EntityState>(handle.index()) == EntityState::Active;
}

// Stores a copy held by entityNames, so the caller's buffer may go away afterwards. The text must
// be non-null and null-terminated, and the hash has to use the interner's own seed.
void World::setEntityName(EntityHandle handle, const char* name)
{
    if (!isValid(handle) || !entityNames)
        return;
    const u64 length = std::strlen(name);
    const char* interned = entityNames->intern(name, length, strings::murmurHash64A(name, length, entityNames->seed()));
    const u64 index = handle.index();
    // Growing leaves a gap of unset pointers that must be filled. With 2 names and index 5, the
    // array grows to 6, entries 2 to 4 get the empty name, and entry 5 is written below.
    if (index >= names.count()) {
        const u64 old = names.count();
        names.expand(index + 1);
        for (u64 i = old; i < index; ++i)
            names.at<const char*>(i) = kNoName;
    }
    names.at<const char*>(index) = interned;
}

// Keeps the pointer itself without copying, so the text has to live as long as the level's names
// do.
void World::setInternedEntityName(EntityHandle handle, const char* interned)
{
    if (!isValid(handle))
        return;
    const u64 index = handle.index();
    if (index >= names.count()) {
        const u64 old = names.count();
        names.expand(index + 1);
        for (u64 i = old; i < index; ++i)
            names.at<const char*>(i) = kNoName;
    }
    names.at<const char*>(index) = interned;
}

const char* World::getEntityName(EntityHandle handle) const
{
    if (!isValid(handle) || handle.index() >= names.count())
        return kNoName;
    return names.at<const char*>(handle.index());
}

// Lists the components the entity has, including those switched off. Existing entries in the
// output are kept, and an invalid handle adds nothing. The pointers lead into the store, so they
// last until it is freed.
void World::getComponents(EntityHandle handle, containers::Array& out)
{
    if (!isValid(handle))
        return;
    const ComponentMask& mask = componentMasks.at<ComponentMask>(handle.index());
    // Counting first lets the output grow once instead of during the appends.
    u64 present = 0;
    for (u32 t = 0; t < componentTypeCount; ++t)
        present += mask.test(t) ? 1 : 0;
    out.reserve(out.count() + present);
    for (u32 t = 0; t < componentTypeCount; ++t)
        if (mask.test(t))
            out.append(ComponentPointer { static_cast<u8>(t), getComponent(handle.index(), t) });
}

// Changes only the enabled bit; the component's data and its bit in componentMasks stay, so
// switching it back on finds the same data. A false result can mean the bit was off or the call
// was refused.
bool World::setComponentEnabled(EntityHandle handle, u8 type, bool enable)
{
    if (!isValid(handle) || type >= kMaxComponentTypes)
        return false;
    ComponentMask& mask = enabledMasks.at<ComponentMask>(handle.index());
    const bool previous = mask.test(type);
    if (enable)
        mask.set(type);
    else
        mask.reset(type);
    return previous;
}

// The clone's enabled mask stays empty until activateEntities fills it from the component mask.
// Handles that are not valid are left in the list unchanged, so the caller cannot assume every
// entry was replaced.
void World::cloneEntities(EntityHandle* handles, u64 count)
{
    containers::Array parts(sizeof(ComponentPointer), alignof(ComponentPointer));
    for (u64 i = 0; i < count; ++i) {
        const EntityHandle source = handles[i];
        if (!isValid(source))
            continue;
        const EntityHandle clone = createEntity();
        parts.clear();
        getComponents(source, parts);
        // Taken after createEntity, which may append to this array. The part pointers need no such
        // care, since the store block does not move when entities are made.
        ComponentMask& mask = componentMasks.at<ComponentMask>(clone.index());
        for (u64 p = 0; p < parts.count(); ++p) {
            const ComponentPointer& part = parts.at<ComponentPointer>(p);
            mask.set(part.type);
            void* target = getComponent(clone.index(), part.type);
            std::memset(target, 0, componentSizes[part.type]);
            std::memcpy(target, part.data, componentSizes[part.type]);
        }
        if (source.index() < names.count()) {
            const char* name = names.at<const char*>(source.index());
            if (clone.index() >= names.count()) {
                const u64 old = names.count();
                names.expand(clone.index() + 1);
                for (u64 n = old; n < clone.index(); ++n)
                    names.at<const char*>(n) = kNoName;
            }
            names.at<const char*>(clone.index()) = name;
        }
        handles[i] = clone;
    }
}

// An active entity is deactivated at once even during a tick, so systems hear of the deactivation
// before the destruction. Only the freeing of the slot waits.
void World::destroyEntities(const EntityHandle* handles, u64 count)
{
    for (u64 i = 0; i < count; ++i) {
        const EntityHandle handle = handles[i];
        if (!isValid(handle)) {
            QUERN_LOG(2) << "Ignoring destroy of invalid entity handle 0x" << std::hex << handle.value << std::dec
                         << std::endl;
            continue;
        }
        if (states.at<EntityState>(handle.index()) == EntityState::Active)
            deactivateEntity(handle);
        if (!ticking) {
            // Destroying one at a time lets a repeated handle in the same list fail isValid on its
            // second turn, because the generation has moved on.
            destroyNow(&handle, 1);
            continue;
        }
        // A queued entity stays valid until the queue is processed, so isValid cannot catch a
        // second request. Queuing it twice would free the slot and lower the live count twice.
        bool queued = false;
        for (u64 q = 0; q < pendingDestroys.count() && !queued; ++q)
            queued = pendingDestroys.at<EntityHandle>(q) == handle;
        if (!queued)
            pendingDestroys.append(handle);
    }
}

// Expects valid handles without repeats, since the live count drops by the full count. Systems are
// called while the slots are still intact, so they can look up the dying entities' components and
// names.
void World::destroyNow(const EntityHandle* handles, u64 count)
{
    for (u64 s = 0; s < systems.count(); ++s)
        systems.at<System*>(s)->entitiesDestroyed(handles, count, *this, allocator);
    for (u64 i = 0; i < count; ++i) {
        const u16 index = handles[i].index();
        states.at<EntityState>(index) = EntityState::Free;
        generations.at<u16>(index) = nextGeneration(generations.at<u16>(index));
        componentMasks.at<ComponentMask>(index).clear();
    }
    liveEntityCount -= count;
}

// Handles both first activation and reactivation. An entity that is already active is accepted
// too, and is reported to the systems again.
void World::activateEntities(const EntityHandle* handles, u64 count)
{
    containers::Array given = makeHandleList(count);
    containers::Array created = makeHandleList(count);
    for (u64 i = 0; i < count; ++i) {
        if (!isValid(handles[i])) {
            QUERN_LOG(2) << "Ignoring activation of invalid entity handle 0x" << std::hex << handles[i].value
                         << std::dec << std::endl;
            continue;
        }
        given.append(handles[i]);
        // Must be read before the loop below overwrites the state; afterwards nothing would show
        // which entities the systems have yet to hear about.
        if (states.at<EntityState>(handles[i].index()) == EntityState::Created)
            created.append(handles[i]);
    }
    for (u64 i = 0; i < given.count(); ++i) {
        const u16 index = given.at<EntityHandle>(i).index();
        states.at<EntityState>(index) = EntityState::Active;
        // Switches on everything the entity has, which discards any earlier setComponentEnabled
        // choices.
        enabledMasks.at<ComponentMask>(index) = componentMasks.at<ComponentMask>(index);
    }
    const EntityHandle* createdList = created.dataAs<EntityHandle>();
    const EntityHandle* givenList = given.dataAs<EntityHandle>();
    // States and masks are final before the first callback, so every system sees the whole group
    // active. Each system gets the created list before the activated one, and is called even when
    // a list is empty.
    for (u64 s = 0; s < systems.count(); ++s) {
        System* system = systems.at<System*>(s);
        system->entitiesCreated(createdList, created.count(), *this, allocator);
        system->entitiesActivated(givenList, given.count(), *this);
    }
}

// Systems are told while the entity is still in its old state with its enabled mask filled, so
// they can see which components are being switched off.
void World::deactivateEntity(EntityHandle handle)
{
    if (!isValid(handle)) {
        QUERN_LOG(2) << "Ignoring deactivation of invalid entity handle 0x" << std::hex << handle.value << std::dec
                     << std::endl;
        return;
    }
    for (u64 s = 0; s < systems.count(); ++s)
        systems.at<System*>(s)->entitiesDeactivated(&handle, 1, *this);
    states.at<EntityState>(handle.index()) = EntityState::Inactive;
    enabledMasks.at<ComponentMask>(handle.index()).clear();
}

// Announces the entities a level load left in the Created state. Those with at least one enabled
// component become active, the others inactive. If slot 0 has no enabled bits and slot 1 has one,
// both are reported as created but only slot 1 as activated.
void World::start()
{
    const u64 slotCount = states.count();
    containers::Array created = makeHandleList(slotCount);
    containers::Array activated = makeHandleList(slotCount);
    for (u64 i = 0; i < slotCount; ++i) {
        EntityState& state = states.at<EntityState>(i);
        if (state == EntityState::Created) {
            state = EntityState::Inactive;
            created.append(EntityHandle::make(static_cast<u16>(i), generations.at<u16>(i)));
        }
    }
    // Needs the pass above to have run, as it picks up the entities just moved to Inactive.
    for (u64 i = 0; i < slotCount; ++i) {
        EntityState& state = states.at<EntityState>(i);
        if (state == EntityState::Inactive && !enabledMasks.at<ComponentMask>(i).isEmpty()) {
            state = EntityState::Active;
            activated.append(EntityHandle::make(static_cast<u16>(i), generations.at<u16>(i)));
        }
    }
    // One system gets all three calls before the next gets its first, so a system can be handed
    // entities before later systems know the world has started.
    for (u64 s = 0; s < systems.count(); ++s) {
        System* system = systems.at<System*>(s);
        system->worldStarted(*this, allocator);
        system->entitiesCreated(created.dataAs<EntityHandle>(), created.count(), *this, allocator);
        system->entitiesActivated(activated.dataAs<EntityHandle>(), activated.count(), *this);
    }
    started = true;
}

// Unlike destroyEntities, this reports everything in bulk: active entities are deactivated, then
// every slot in use is destroyed, whatever its state.
void World::stop()
{
    const u64 slotCount = states.count();
    containers::Array active = makeHandleList(slotCount);
    containers::Array live = makeHandleList(slotCount);
    for (u64 i = 0; i < slotCount; ++i) {
        const EntityState state = states.at<EntityState>(i);
        const EntityHandle handle = EntityHandle::make(static_cast<u16>(i), generations.at<u16>(i));
        if (state == EntityState::Active)
            active.append(handle);
        if (state != EntityState::Free)
            live.append(handle);
    }
    for (u64 s = 0; s < systems.count(); ++s) {
        System* system = systems.at<System*>(s);
        system->entitiesDeactivated(active.dataAs<EntityHandle>(), active.count(), *this);
        system->entitiesDestroyed(live.dataAs<EntityHandle>(), live.count(), *this, allocator);
    }
    // A separate loop, so that no system is told the world has stopped until all of them have been
    // told their entities are gone.
    for (u64 s = 0; s < systems.count(); ++s)
        systems.at<System*>(s)->worldStopped(*this, allocator);
    // The entities are gone: a handle kept from before the stop must not
    // reach whatever is made in its slot next, so each slot moves on a generation.
    for (u64 i = 0; i < live.count(); ++i) {
        const u16 index = live.at<EntityHandle>(i).index();
        states.at<EntityState>(index) = EntityState::Free;
        generations.at<u16>(index) = nextGeneration(generations.at<u16>(index));
    }
    liveEntityCount = 0;
    started = false;
}

// The order matters: stopping hands entities and the allocator to the systems, and detaching
// passes the allocator again, so the store is freed last. Each step has its own guard, so a second
// call does nothing.
void World::clear()
{
    if (started)
        stop();
    if (attached) {
        for (u64 s = 0; s < systems.count(); ++s)
            systems.at<System*>(s)->detach(allocator);
        attached = false;
    }
    if (store)
        freeComponentStore();
}

void World::addSystem(System* system)
{
    if (!system)
        QUERN_FATAL("Null system added to game world");
    systems.append(system);
    // The record is filled with defaults before describe runs, so a system that sets only some
    // fields keeps usable values in the rest. It sits at the same index as its system.
    SystemInfo* info = static_cast<SystemInfo*>(systemInfos.expand(systemInfos.count() + 1));
    *info = makeDefaultSystemInfo("System");
    system->describe(info);
}

// The flag makes repeated calls harmless and is reset by clear, so the next level attaches again.
// A system added after this call is not attached until then.
void World::attachSystems(memory::Allocator* alloc)
{
    if (attached)
        return;
    for (u64 s = 0; s < systems.count(); ++s)
        systems.at<System*>(s)->attach(alloc);
    attached = true;
}

} // namespace quern::entity
