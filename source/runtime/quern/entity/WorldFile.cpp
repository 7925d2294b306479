/*
 * Builds a World from a serialized level in one pass over the token, front to back. The model
 * comes first because the rest leans on it: loadWorld sizes a missing store by it, and the reader
 * makes from it the descriptors that decode component values. For each entity chunk the reader
 * creates an entity, takes its name through the name table and fills its components in place.
 * readWorldFileExtent shares the first steps and stops after the entity count, so a store can be
 * measured without a World.
 */
#include "quern/entity/WorldFile.h"

#include "quern/entity/World.h"
#include "quern/entity/WorldModel.h"
#include "quern/io/ByteSource.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/serialize/PODToken.h"
#include "quern/serialize/PODUtility.h"
#include "quern/serialize/StringInternerSerialization.h"
#include "quern/strings/Format.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/StringInterner.h"

#include <cstring>

namespace quern::entity {

namespace {

using serialize::PODComponent;
using serialize::PODKind;

using serialize::kU8Descriptor;

// Slot index 0xffff means "no entity", so a world addresses one fewer.
constexpr u64 kMaxFileEntities = 0xffff;

const char* shownName(const char* fileName) { return fileName && fileName[0] ? fileName : "<unnamed>"; }

// The entity names of the world by key, so that a level of thousands of
// named entities interns each name without scanning every name before it.
// Holds the texts the world's name interner stores; the interner stays the
// owner and the one place names live.
class NameIndex {
public:
    NameIndex(strings::StringInterner& interner, u64 expectedNames)
        : m_interner(interner)
        , m_allocator(memory::getDefaultAllocator())
    {
        // The capacity is a power of two, so that m_mask can wrap an index, and at least twice the
        // names, so that find() always meets an empty slot. With 10 names stored and 20 expected
        // it grows from 16 past 32 to 64. The table never grows later: expectedNames must cover
        // every new name.
        u64 capacity = 16;
        while (capacity < 2 * (interner.count() + expectedNames))
            capacity *= 2;
        m_slots = static_cast<Slot*>(m_allocator->allocate(sizeof(Slot) * capacity, alignof(Slot)));
        if (!m_slots)
            QUERN_OUT_OF_MEMORY();
        m_mask = capacity - 1;
        for (u64 i = 0; i < capacity; ++i)
            m_slots[i] = Slot { 0, nullptr };
        // Names the interner already holds go in first, so entities added to a world in use share
        // their texts instead of appending them again.
        for (u64 i = 0; i < interner.count(); ++i)
            find(interner.key(i)) = Slot { interner.key(i), interner.text(i) };
    }
    ~NameIndex() { m_allocator->free(m_slots); }
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;

    // The stored text of `name`, interning it when it is new.
    const char* intern(const char* name)
    {
        const u64 length = std::strlen(name);
        // Hashed with the interner's own seed, because appendEntry stores this key as the entry's
        // key and the constructor reads such keys back.
        const u64 key = strings::murmurHash64A(name, length, m_interner.seed());
        Slot& slot = find(key);
        if (!slot.text) {
            m_interner.appendEntry(name, length, key);
            // A new entry lands at the end of the interner, hence count() - 1. The slot reference
            // is still good, since appending to the interner does not touch this table.
            slot = Slot { key, m_interner.text(m_interner.count() - 1) };
        }
        return slot.text;
    }

private:
    struct Slot {
        u64 key;
        const char* text; // null: empty
    };

    // Linear probing: gives the slot that holds the key, or the empty slot where it belongs, which
    // the caller then fills. A null text marks the empty slot, so a key of 0 is an ordinary key.
    Slot& find(u64 key)
    {
        // Folds high bits into the low ones that the mask keeps: with a mask of 63, key 0x20000000
        // starts at slot 1 instead of 0.
        u64 at = (key ^ (key >> 29)) & m_mask;
        while (m_slots[at].text && m_slots[at].key != key)
            at = (at + 1) & m_mask;
        return m_slots[at];
    }

    strings::StringInterner& m_interner;
    memory::Allocator* m_allocator;
    Slot* m_slots;
    u64 m_mask;
};

// What one load needs besides the token: the model, and the descriptor of
// each component type, built the first time a component of the type is read.
class WorldReader {
public:
    WorldReader(ByteSource& source, serialize::PODToken& token, World& world, const char* fileName)
        : m_source(source)
        , m_token(token)
        , m_world(world)
        , m_fileName(shownName(fileName))
        , m_descriptorAllocator(memory::getDefaultAllocator())
    {
    }
    ~WorldReader()
    {
        for (ComponentDescriptor* descriptor : m_descriptors)
            if (descriptor)
                m_descriptorAllocator->free(descriptor);
    }
    WorldReader(const WorldReader&) = delete;
    WorldReader& operator=(const WorldReader&) = delete;

    WorldModel& model() { return m_model; }
    void readEntity(u32 entityIndex, NameIndex& names);

private:
    u8 readByte()
    {
        u8 value = 0;
        m_token.readPOD(m_source, &value, 1, &kU8Descriptor);
        return value;
    }
    const serialize::PODTypeDescriptor& descriptorFor(u32 type);

    ByteSource& m_source;
    serialize::PODToken& m_token;
    World& m_world;
    const char* m_fileName;
    memory::Allocator* m_descriptorAllocator;
    WorldModel m_model;
    ComponentDescriptor* m_descriptors[kMaxComponentTypes] = {};
};

// Builds the descriptor on the type's first use and returns the kept one afterwards, so the size
// check runs once per type. The caller must have checked the type against both model and world, as
// it indexes arrays of each.
const serialize::PODTypeDescriptor& WorldReader::descriptorFor(u32 type)
{
    if (!m_descriptors[type]) {
        auto* built = static_cast<ComponentDescriptor*>(
            m_descriptorAllocator->allocate(sizeof(ComponentDescriptor), alignof(ComponentDescriptor)));
        if (!built)
            QUERN_OUT_OF_MEMORY();
        // Kept before it is built: the reader frees it whichever way reading ends.
        m_descriptors[type] = built;
        buildComponentDescriptor(m_model.type(type), *built);
        const u64 size = built->descriptor.byteSize();
        // Matters most for a store that existed before this load, whose sizes do not come from
        // this file's model. A smaller value is fine: readEntity clears the whole component first.
        if (size > m_world.componentSizes[type]) {
            QUERN_FATAL(
                strings::format<1280>("World file %s: component %s needs %llu bytes but the world's type %u holds %u",
                    m_fileName, m_model.type(type).name, static_cast<unsigned long long>(size), type,
                    static_cast<u32>(m_world.componentSizes[type])));
        }
    }
    return m_descriptors[type]->descriptor;
}

void WorldReader::readEntity(u32 entityIndex, NameIndex& names)
{
    const EntityHandle handle = m_world.createEntity();
    const u16 slot = handle.index();
    char name[kWorldFileTextCapacity];
    m_token.readString(m_source, name, sizeof name);
    m_world.setInternedEntityName(handle, names.intern(name));

    ComponentMask enabled;
    // The two words hold one bit per type: type 70 is bit 6 of the second word. The mask precedes
    // the components in the file, so it is held here and stored once they are read.
    m_token.readPOD(m_source, enabled.words, 2, &serialize::kU64Descriptor);

    u32 componentCount = 0;
    m_token.readPOD(m_source, &componentCount, 1, &serialize::kU32Descriptor);
    ComponentMask& has = m_world.getComponentMask(slot);
    for (u32 c = 0; c < componentCount; ++c) {
        const u32 type = readByte();
        // Checked before anything is written: the index addresses the store.
        if (type >= m_model.typeCount() || type >= m_world.componentTypeCount)
            QUERN_FATAL(strings::format<1280>(
                "World file %s: entity %u (%s) has a component of type %u; the file has %llu types, the world %llu",
                m_fileName, entityIndex, name, type, static_cast<unsigned long long>(m_model.typeCount()),
                static_cast<unsigned long long>(m_world.componentTypeCount)));
        // A type without attributes has no value record after its type byte. Reading one would
        // take bytes of the next item; such a component only sets its bit and is cleared.
        const bool hasValue = m_model.type(type).attributeCount > 0;
        const serialize::PODTypeDescriptor* descriptor = hasValue ? &descriptorFor(type) : nullptr;
        has.set(type);
        void* component = m_world.getComponent(slot, type);
        // Clears the world's size for the type, not the record's: if the world holds 16 bytes and
        // the record fills 12, the last 4 are zero rather than leftovers.
        std::memset(component, 0, m_world.componentSizes[type]);
        if (descriptor)
            m_token.readPOD(m_source, component, 1, descriptor);
    }
    m_world.getEnabledMask(slot) = enabled;
}

} // namespace

namespace {

// The model header and the entity count that follows it.
u32 readModelAndEntityCount(ByteSource& source, serialize::PODToken& token, WorldModel& model, const char* fileName)
{
    readWorldModel(source, token, model, fileName);
    u32 entityCount = 0;
    token.readPOD(source, &entityCount, 1, &serialize::kU32Descriptor);
    // Checked before the count sizes the store or the name table: 65,535 entities pass, 65,536 are
    // fatal.
    if (entityCount > kMaxFileEntities)
        QUERN_FATAL(strings::format<1280>("World file %s has %u entities; a world holds at most %llu",
            shownName(fileName), entityCount, static_cast<unsigned long long>(kMaxFileEntities)));
    return entityCount;
}

} // namespace

void loadWorld(ByteSource& source, serialize::PODToken& token, World& world, u64 extraCapacity,
    memory::Allocator* allocator, const char* fileName)
{
    const u32 outer = serialize::expectChunk(source, token, 0);
    WorldReader reader(source, token, world, fileName);
    const u32 entityCount = readModelAndEntityCount(source, token, reader.model(), fileName);

    // An existing store keeps its own sizes and capacity, and extraCapacity and allocator go
    // unused. Otherwise 300 entities in the file and an extra 100 make 400 slots.
    if (!world.hasComponentStore()) {
        u16 sizes[kMaxComponentTypes] = {};
        computeComponentSizes(reader.model(), sizes);
        world.allocateComponentStore(sizes, reader.model().typeCount(), entityCount + extraCapacity, allocator);
    }

    // Each entity brings at most one new name, so the entity count is a sufficient bound for the
    // table.
    NameIndex names(*world.entityNames, entityCount);
    for (u32 e = 0; e < entityCount; ++e) {
        u64 id = 0;
        const u32 start = token.beginReadChunk(source, &id);
        // A chunk with another id still counts towards entityCount but creates no entity, so e is
        // the position in the file, not a slot index.
        if (id == kEntityChunkId)
            reader.readEntity(e, names);
        token.endReadChunk(source, start);
    }

    serialize::readStringInterner(source, token, *world.texts);
    // Only the ids are stored here; loadLocalization opens the catalogues later.
    token.readPOD(source, world.localizationAssetIds, World::kLanguageCount, &serialize::kU64Descriptor);
    token.endReadChunk(source, outer);
}

// Takes the same path to sizes and capacity as loadWorld does for a world without a store, so the
// two agree. It leaves the outer chunk open and the token past the count, so a load afterwards
// must start again from the beginning of the data.
WorldFileExtent readWorldFileExtent(
    ByteSource& source, serialize::PODToken& token, u64 extraCapacity, const char* fileName)
{
    serialize::expectChunk(source, token, 0);
    WorldModel model;
    WorldFileExtent extent;
    extent.capacity = readModelAndEntityCount(source, token, model, fileName) + extraCapacity;
    u16 sizes[kMaxComponentTypes] = {};
    computeComponentSizes(model, sizes);
    extent.storeSize = World::componentStoreSize(sizes, model.typeCount(), extent.capacity);
    return extent;
}

} // namespace quern::entity
