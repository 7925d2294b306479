/*
 * Stores a float and passes each set on to reference-counted listeners, either at once or through
 * a queue. setValue picks the path by asking the registry; queued values wait under a lock until
 * flushDeferred replays them through the same notify that direct sets use. The arrays are given
 * only an element size and alignment, so listener handles are constructed and destroyed by hand
 * here.
 */
#include "quern/parameter/Parameter.h"

#include "quern/parameter/ParameterRegistry.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/PackedName.h"

#include <new>

namespace quern {
namespace {

// Group "a" and name "b" give "a.b".
strings::String displayNameOf(u64 group, u64 name)
{
    strings::String text = unpackName(group);
    text.append(".");
    const strings::String nameText = unpackName(name);
    text.append(nameText.c_str());
    return text;
}

} // namespace

Parameter::Parameter(ParameterRegistry& registry, u64 group, u64 name)
    : m_registry(registry), m_group(group), m_name(name), m_displayName(displayNameOf(group, name)),
      m_listeners(sizeof(Ref), alignof(Ref)), m_deferred(sizeof(ParameterValue), alignof(ParameterValue))
{
}

Parameter::~Parameter()
{
    m_deferred.release();
    for (u64 i = 0; i < m_listeners.count(); ++i)
        static_cast<Ref*>(m_listeners.at(i))->~Ref();
    m_listeners.release();
}

void Parameter::setValue(f32 value)
{
    // The number is visible through value() before listeners hear of it. With deferral on, setting
    // 1 then 2 makes the flush report 1 and then 2, while value() already reads 2. Setting an
    // unchanged value still notifies.
    m_value.store(value, std::memory_order_relaxed);
    ParameterValue slot;
    slot.value = value;
    if (!m_registry.defersNotifications()) {
        notify(slot);
        return;
    }
    debug::MutexLock lock(m_deferredLock);
    m_deferred.push(&slot);
}

void Parameter::addListener(ParameterListener* listener)
{
    if (!listener)
        QUERN_FATAL("Parameter listener is null");
    void* place = m_listeners.expand(m_listeners.count() + 1);
    new (place) Ref(listener);
}

u64 Parameter::removeListener(ParameterListener* listener)
{
    // The handles are taken out first and released last: a listener's
    // destructor may look at this list again.
    containers::Array removed(sizeof(Ref), alignof(Ref));
    Ref* handles = static_cast<Ref*>(m_listeners.data());
    u64 kept = 0;
    // Survivors slide down in order: removing A from A, B, A, C moves B to slot 0 and C to slot 1,
    // leaving kept at 2.
    for (u64 i = 0; i < m_listeners.count(); ++i) {
        if (handles[i].getCounted<ParameterListener>() == listener) {
            new (removed.expand(removed.count() + 1)) Ref(std::move(handles[i]));
            continue;
        }
        if (kept != i)
            handles[kept] = std::move(handles[i]);
        ++kept;
    }
    // Slots past the survivors still hold constructed handles, so they are destroyed before the
    // count shrinks past them.
    for (u64 i = kept; i < m_listeners.count(); ++i)
        handles[i].~Ref();
    m_listeners.expand(kept);
    const u64 count = removed.count();
    for (u64 i = 0; i < count; ++i)
        static_cast<Ref*>(removed.at(i))->~Ref();
    removed.release();
    return count;
}

ParameterListener* Parameter::listenerAt(u64 index) const
{
    return static_cast<const Ref*>(m_listeners.at(index))->get<ParameterListener>();
}

// By index, re-reading the count: a listener may add listeners while it is told.
void Parameter::notify(const ParameterValue& value)
{
    for (u64 i = 0; i < m_listeners.count(); ++i)
        listenerAt(i)->valueChanged(&value, this);
}

void Parameter::beginFrame()
{
    for (u64 i = 0; i < m_listeners.count(); ++i)
        listenerAt(i)->beginFrame();
}

void Parameter::update(f32 frameTime)
{
    for (u64 i = 0; i < m_listeners.count(); ++i)
        listenerAt(i)->update(frameTime);
}

void Parameter::flushDeferred()
{
    // Take the queue out first, so values that listeners set while they are
    // told go to a fresh queue instead of the block being walked.
    containers::Array pending(sizeof(ParameterValue), alignof(ParameterValue));
    {
        // The lock covers only the exchange of queues. Listeners run after it is released, since a
        // listener that sets this parameter while deferral is on takes the same lock.
        debug::MutexLock lock(m_deferredLock);
        if (m_deferred.isEmpty())
            return;
        pending = std::move(m_deferred);
        m_deferred = containers::Array(sizeof(ParameterValue), alignof(ParameterValue), pending.allocator());
    }
    for (u64 i = 0; i < pending.count(); ++i)
        notify(*static_cast<const ParameterValue*>(pending.at(i)));
}

u64 Parameter::deferredCount() const
{
    debug::MutexLock lock(m_deferredLock);
    return m_deferred.count();
}

} // namespace quern
