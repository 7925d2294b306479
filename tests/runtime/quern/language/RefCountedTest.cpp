/*
 * Checks when a counted object is destroyed and which counting calls a Ref handle makes. A new
 * object starts at count 0; release runs the hook on reaching zero and destroys the object unless
 * the hook took a reference, while decrementRef just lowers the count. The first tests call these
 * functions directly, the later ones go through Ref, either with real objects or with functions
 * that merely count their calls.
 */
#include "quern/language/RefCounted.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using quern::Ref;
using quern::RefCounted;

// Kept outside the counted object so that it can still be read after the destruction. It must
// outlive the object, which holds a reference to it.
struct Record {
    int hookCalls = 0;
    int destroyed = 0;
};

class Counted : public RefCounted {
public:
    explicit Counted(Record& record, bool keepAlive = false) : m_record(record), m_keepAlive(keepAlive) {}
    ~Counted() override { ++m_record.destroyed; }

protected:
    // Called by release when the count has dropped to zero. Retaining here brings it back to 1,
    // and release then leaves the object alone.
    void onLastReference() override
    {
        ++m_record.hookCalls;
        if (m_keepAlive)
            retain(this); // taken back, as a cache does
    }

private:
    Record& m_record;
    bool m_keepAlive;
};

TEST(RefCounted, RetainThenReleaseRunsTheHookOnceThenDestroys)
{
    Record record;
    Counted* object = new Counted(record);
    RefCounted::retain(object);
    EXPECT_EQ(object->refCount(), 1);
    RefCounted::release(object);
    EXPECT_EQ(record.hookCalls, 1);
    EXPECT_EQ(record.destroyed, 1);
}

TEST(RefCounted, HookThatRetainsCancelsTheDestruction)
{
    Record record;
    Counted* object = new Counted(record, true);
    RefCounted::retain(object);
    RefCounted::release(object);
    EXPECT_EQ(record.hookCalls, 1);
    EXPECT_EQ(record.destroyed, 0);
    EXPECT_EQ(object->refCount(), 1);
    // Deleted directly, because another release would run the hook, which would retain the object
    // once more.
    delete object;
}

TEST(RefCounted, ReleaseAtZeroGoesNegativeAndDoesNothingElse)
{
    Record record;
    // On the stack, so a release that destroyed it would delete memory that never came from new.
    // Going from 0 to -1 must not count as reaching zero.
    Counted object(record);
    RefCounted::release(&object);
    EXPECT_EQ(object.refCount(), -1);
    EXPECT_EQ(record.hookCalls, 0);
    EXPECT_EQ(record.destroyed, 0);
}

TEST(RefCounted, DecrementToZeroNeitherCallsTheHookNorDestroys)
{
    Record record;
    Counted object(record);
    RefCounted::retain(&object);
    RefCounted::decrementRef(&object);
    EXPECT_EQ(object.refCount(), 0);
    EXPECT_EQ(record.hookCalls, 0);
    EXPECT_EQ(record.destroyed, 0);
}

// A buffer that is counted but whose first base is something else, as the
// display buffers are: the count lies behind the other base's fields.
struct Payload {
    virtual ~Payload() = default;
    int value = 7;
};
class CountedSecond : public Payload, public RefCounted {
public:
    explicit CountedSecond(Record& record) : m_record(record) {}
    ~CountedSecond() override { ++m_record.destroyed; }

private:
    Record& m_record;
};

TEST(RefCounted, AClassWhoseCountIsNotItsFirstBaseIsCountedAndDestroyedThroughItsOwnPointer)
{
    Record record;
    CountedSecond* object = new CountedSecond(record);
    RefCounted::retain(object);
    RefCounted::retain(object);
    EXPECT_EQ(object->refCount(), 2);
    // Still 7, so counting has not written over the other base's field.
    EXPECT_EQ(object->value, 7);
    // Takes the count from 2 to 1; the release after it reaches zero and destroys.
    RefCounted::decrementRef(object);
    RefCounted::release(object);
    EXPECT_EQ(record.destroyed, 1);
}

TEST(RefCounted, CountsStayExactWhenThreadsRetainAndRelease)
{
    Record record;
    Counted* object = new Counted(record);
    // This reference keeps the count at 1 or more while the threads run. Without it a release
    // could reach zero and destroy the object under the other threads.
    RefCounted::retain(object);
    std::vector<std::thread> threads;
    // Four threads make 400000 pairs in all, so one lost update would leave the count off 1 at the
    // end.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < 100000; ++i) {
                RefCounted::retain(object);
                RefCounted::release(object);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(object->refCount(), 1);
    EXPECT_EQ(record.destroyed, 0);
    RefCounted::release(object);
    EXPECT_EQ(record.destroyed, 1);
}

// Handles with counting functions of their own, to see every call.
struct Calls {
    int retains = 0;
    int decrements = 0;
    int releases = 0;
};
// Global because the counting functions are plain functions that receive just the object's
// pointer. Each test that uses it clears it first.
Calls g_calls;
void countRetain(void*) { ++g_calls.retains; }
void countDecrement(void*) { ++g_calls.decrements; }
void countRelease(void*) { ++g_calls.releases; }

TEST(Ref, NullHandleCallsNothing)
{
    g_calls = {};
    {
        // The handles die at the end of this block, so the checks below cover their destructors as
        // well.
        Ref empty(nullptr, &countRetain, &countDecrement, &countRelease);
        Ref copy(empty);
        Ref assigned;
        assigned = copy;
        EXPECT_FALSE(copy);
    }
    EXPECT_EQ(g_calls.retains, 0);
    EXPECT_EQ(g_calls.releases, 0);
}

TEST(Ref, CopiesRetainAndDestructionReleases)
{
    g_calls = {};
    int target = 0;
    {
        Ref handle(&target, &countRetain, &countDecrement, &countRelease);
        EXPECT_EQ(g_calls.retains, 1);
        Ref copy(handle);
        EXPECT_EQ(copy.object(), &target);
        EXPECT_EQ(g_calls.retains, 2);
        // Moving hands the reference over without a retain and empties the source. Three handles
        // therefore end in two releases.
        Ref moved(std::move(copy));
        EXPECT_EQ(g_calls.retains, 2);
        EXPECT_FALSE(copy);
    }
    EXPECT_EQ(g_calls.releases, 2);
    EXPECT_EQ(g_calls.decrements, 0);
}

TEST(Ref, DropGivesTheReferenceUpWithTheDecrementFunction)
{
    g_calls = {};
    int target = 0;
    Ref handle(&target, &countRetain, &countDecrement, &countRelease);
    handle.drop();
    EXPECT_FALSE(handle);
    EXPECT_EQ(g_calls.decrements, 1);
    EXPECT_EQ(g_calls.releases, 0);
}

TEST(Ref, LastHandleOnACountedObjectDestroysIt)
{
    Record record;
    Counted* object = new Counted(record);
    {
        // The handle takes its own reference, 0 to 1, and the copy makes it 2. At the end of the
        // block the count falls to 1 and then 0, so the hook runs once.
        Ref first(object);
        Ref second = first;
        EXPECT_EQ(object->refCount(), 2);
        second = first; // assigning the same object keeps it alive
        EXPECT_EQ(object->refCount(), 2);
        first = second;
        EXPECT_EQ(object->refCount(), 2);
        EXPECT_EQ(second.get<Counted>(), object);
    }
    EXPECT_EQ(record.hookCalls, 1);
    EXPECT_EQ(record.destroyed, 1);
}

TEST(Ref, AssignmentReleasesThePreviousObject)
{
    // Declared before the handles, so the records are destroyed after them.
    Record a, b;
    Ref handle(new Counted(a));
    Ref other(new Counted(b));
    // The first object loses its sole reference and dies at once. The second now has two, so it
    // survives the first reset below and goes with the second.
    handle = other;
    EXPECT_EQ(a.destroyed, 1);
    EXPECT_EQ(b.destroyed, 0);
    handle.reset();
    other.reset();
    EXPECT_EQ(b.destroyed, 1);
}

} // namespace
