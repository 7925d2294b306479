/*
 * Counts references with one atomic inside the object, and lets Ref hold one of them through three
 * function pointers. Copying a Ref retains, moving hands the reference over and leaves null
 * behind, reset and the destructor release, and drop only lowers the count.
 */
#include "quern/language/RefCounted.h"

#include <utility>

namespace quern {

void RefCounted::retain(RefCounted* object) { object->m_refCount.fetch_add(1, std::memory_order_relaxed); }

void RefCounted::decrementRef(RefCounted* object) { object->m_refCount.fetch_sub(1, std::memory_order_acq_rel); }

void RefCounted::release(RefCounted* object)
{
    // fetch_sub returns the count before the step: from 2 it gives 2 and the method returns, from
    // 1 it goes on. The acquire-release order makes other holders' earlier writes visible before
    // the delete.
    if (object->m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    object->onLastReference();
    if (object->m_refCount.load(std::memory_order_acquire) == 0)
        delete object;
}

void RefCounted::retain(void* object) { retain(static_cast<RefCounted*>(object)); }

void RefCounted::decrementRef(void* object) { decrementRef(static_cast<RefCounted*>(object)); }

void RefCounted::release(void* object) { release(static_cast<RefCounted*>(object)); }

Ref::Ref(void* object, Function retainFunction, Function decrementFunction, Function releaseFunction)
    : m_object(object), m_retain(retainFunction), m_decrement(decrementFunction), m_release(releaseFunction)
{
    if (m_object)
        m_retain(m_object);
}

// The casts pick the void* overloads; the object is stored as a RefCounted pointer, the type those
// overloads cast back to.
Ref::Ref(RefCounted* object)
    : Ref(object, static_cast<Function>(&RefCounted::retain), static_cast<Function>(&RefCounted::decrementRef),
          static_cast<Function>(&RefCounted::release))
{
}

Ref::Ref(const Ref& other)
    : m_object(other.m_object), m_retain(other.m_retain), m_decrement(other.m_decrement), m_release(other.m_release)
{
    if (m_object)
        m_retain(m_object);
}

Ref::Ref(Ref&& other) noexcept
    : m_object(std::exchange(other.m_object, nullptr)), m_retain(other.m_retain), m_decrement(other.m_decrement),
      m_release(other.m_release)
{
}

Ref& Ref::operator=(const Ref& other)
{
    if (this != &other) {
        Ref copy(other); // retain first: assigning a handle to itself's object keeps it alive
        *this = std::move(copy);
    }
    return *this;
}

Ref& Ref::operator=(Ref&& other) noexcept
{
    // Without this check a move to itself would release the reference and leave the handle null.
    if (this != &other) {
        reset();
        m_object = std::exchange(other.m_object, nullptr);
        m_retain = other.m_retain;
        m_decrement = other.m_decrement;
        m_release = other.m_release;
    }
    return *this;
}

Ref::~Ref() { reset(); }

void Ref::reset()
{
    // Cleared before the call, so a destructor that comes back to this handle finds null and does
    // not release twice.
    if (void* object = std::exchange(m_object, nullptr))
        m_release(object);
}

void Ref::drop()
{
    if (void* object = std::exchange(m_object, nullptr))
        m_decrement(object);
}

} // namespace quern
