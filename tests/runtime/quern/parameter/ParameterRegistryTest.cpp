/*
 * Checks the way a value set on a parameter reaches its listeners: straight away by default, or
 * through a queue on the parameter that flushDeferred empties once the registry defers
 * notifications. Listeners append what they are told to a container the test can read, so the
 * order and number of calls are compared as well as their content. Each registration holds a
 * reference to its listener, so tests create listeners with plain new and leave their release to
 * the parameter. The registry in turn owns the parameters and visits them in a fixed order.
 */
#include "quern/parameter/ParameterRegistry.h"
#include "quern/strings/PackedName.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace quern {
namespace {

// One call received by a listener. Calls that carry no parameter store null, and a call without a
// number stores zero, so two events can be compared member by member.
struct Event {
    std::string what;
    f32 value;
    const Parameter* parameter;
    const void* listener;
    // Floats are compared exactly. That works because the tests pass values through unchanged and
    // do no arithmetic on them.
    bool operator==(const Event&) const = default;
};

// Writes every call into a shared journal so tests see the order across listeners.
class RecordingListener : public ParameterListener {
public:
    // The journal is held by reference and has to outlive every call made to the listener. The
    // flag is optional, for tests that watch the moment of destruction.
    explicit RecordingListener(std::vector<Event>& journal, bool* destroyed = nullptr)
        : m_journal(journal), m_destroyed(destroyed)
    {
    }
    ~RecordingListener() override
    {
        // The flag lives in the test, so it can still be read after this object is gone.
        if (m_destroyed)
            *m_destroyed = true;
    }
    void beginFrame() override { m_journal.push_back({ "begin", 0.0f, nullptr, this }); }
    void update(f32 frameTime) override { m_journal.push_back({ "update", frameTime, nullptr, this }); }
    void valueChanged(const ParameterValue* value, Parameter* parameter) override
    {
        // The number comes from the value handed over, not from parameter->value(). Under deferral
        // the two differ: with 1, 2 and 3 queued the parameter already reads 3 while the listener
        // is told 1.
        m_journal.push_back({ "changed", value->value, parameter, this });
    }

private:
    std::vector<Event>& m_journal;
    bool* m_destroyed;
};

u64 id(const char* text) { return packName(text); }

TEST(ParameterRegistry, SameIdsGiveTheSameParameterWithTheUnpackedDisplayName)
{
    ParameterRegistry registry;
    // Mixed case and digits go in, and the display name comes out in lower case with a dot between
    // group and name.
    struct Case {
        const char* group;
        const char* name;
        const char* displayName;
    } cases[] = {
        { "Display", "fps", "display.fps" },
        { "Render", "DrawCalls", "render.drawcalls" },
        { "a", "Z9", "a.z9" },
        { "twelveLetter", "name123", "twelveletter.name123" },
    };
    for (const Case& c : cases) {
        // The first lookup creates the parameter and the second has to find it. A fresh parameter
        // starts at zero with no listeners.
        Parameter* first = registry.getParameter(id(c.group), id(c.name));
        EXPECT_EQ(first, registry.getParameter(id(c.group), id(c.name))) << c.displayName;
        EXPECT_STREQ(first->displayName(), c.displayName);
        EXPECT_EQ(first->value(), 0.0f);
        EXPECT_EQ(first->listenerCount(), 0u);
        EXPECT_EQ(first->group(), id(c.group));
        EXPECT_EQ(first->name(), id(c.name));
    }
    // Eight lookups over four distinct pairs leave four parameters, so a repeated lookup adds
    // nothing.
    EXPECT_EQ(registry.parameterCount(), 4u);
    // Swapping group and name is another key.
    EXPECT_NE(registry.getParameter(id("fps"), id("Display")), registry.getParameter(id("Display"), id("fps")));
}

TEST(ParameterRegistry, DisplayNameCanBeReplaced)
{
    ParameterRegistry registry;
    Parameter* parameter = registry.getParameter(id("Display"), id("fps"));
    parameter->setDisplayName("Frames/second");
    // Looking the parameter up again must not rebuild the name from its ids.
    EXPECT_STREQ(registry.getParameter(id("Display"), id("fps"))->displayName(), "Frames/second");
}

TEST(ParameterRegistry, ImmediateChangeReachesEveryListenerInOrder)
{
    std::vector<Event> journal;
    ParameterRegistry registry;
    Parameter* parameter = registry.getParameter(id("game"), id("speed"));
    auto* a = new RecordingListener(journal);
    auto* b = new RecordingListener(journal);
    parameter->addListener(a);
    parameter->addListener(b);
    parameter->setValue(2.5f);
    EXPECT_EQ(parameter->value(), 2.5f);
    // One change gives one event per listener, in the order of registration.
    const std::vector<Event> expected = { { "changed", 2.5f, parameter, a }, { "changed", 2.5f, parameter, b } };
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(parameter->deferredCount(), 0u);
}

TEST(ParameterRegistry, DeferredChangesArriveAtTheFlushInOrderAndOnlyOnce)
{
    std::vector<Event> journal;
    ParameterRegistry registry;
    // A parameter created after this call has to queue its changes.
    registry.setDeferNotifications(true);
    Parameter* parameter = registry.getParameter(id("game"), id("speed"));
    auto* listener = new RecordingListener(journal);
    parameter->addListener(listener);

    parameter->setValue(1.0f);
    parameter->setValue(2.0f);
    parameter->setValue(3.0f);
    EXPECT_TRUE(journal.empty());
    // Only the notification waits. The value itself is visible at once, and each set adds its own
    // queue entry instead of replacing the one before.
    EXPECT_EQ(parameter->value(), 3.0f);
    EXPECT_EQ(parameter->deferredCount(), 3u);

    registry.forEach([](Parameter& p) { p.flushDeferred(); });
    const std::vector<Event> expected = {
        { "changed", 1.0f, parameter, listener },
        { "changed", 2.0f, parameter, listener },
        { "changed", 3.0f, parameter, listener },
    };
    EXPECT_EQ(journal, expected);
    // The first flush emptied the queue, so a second one delivers nothing and the journal stays at
    // three.
    parameter->flushDeferred();
    EXPECT_EQ(journal.size(), 3u);
}

TEST(ParameterRegistry, ListenerAddedTwiceIsToldTwice)
{
    std::vector<Event> journal;
    ParameterRegistry registry;
    Parameter* parameter = registry.getParameter(id("game"), id("speed"));
    auto* listener = new RecordingListener(journal);
    parameter->addListener(listener);
    parameter->addListener(listener);
    // Both registrations count, although they point at the same object.
    EXPECT_EQ(listener->refCount(), 2);
    parameter->setValue(4.0f);
    parameter->beginFrame();
    parameter->update(0.25f);
    // Each call runs through the whole list before the next call starts, so the events come in
    // pairs of the same kind and not as two complete sequences.
    const std::vector<Event> expected = {
        { "changed", 4.0f, parameter, listener }, { "changed", 4.0f, parameter, listener },
        { "begin", 0.0f, nullptr, listener },     { "begin", 0.0f, nullptr, listener },
        { "update", 0.25f, nullptr, listener },   { "update", 0.25f, nullptr, listener },
    };
    EXPECT_EQ(journal, expected);
}

TEST(ParameterRegistry, DestroyingTheRegistryReleasesListenersAndQueuedValues)
{
    std::vector<Event> journal;
    bool destroyed = false;
    auto* listener = new RecordingListener(journal, &destroyed);
    // Without this reference the listener would die with the registry, and reading its count
    // afterwards would touch freed memory.
    listener->retain(listener); // the test's own reference
    {
        ParameterRegistry registry;
        registry.setDeferNotifications(true);
        registry.getParameter(id("a"), id("x"))->addListener(listener);
        registry.getParameter(id("b"), id("y"))->addListener(listener);
        registry.getParameter(id("a"), id("x"))->setValue(1.0f);
        // One reference from the test and one from each of the two parameters.
        EXPECT_EQ(listener->refCount(), 3);
    }
    EXPECT_TRUE(journal.empty()); // queued values are dropped, never delivered late
    EXPECT_FALSE(destroyed);
    // Both parameters have given theirs back, 3 - 2 = 1, so the release below is the one that
    // destroys the listener.
    EXPECT_EQ(listener->refCount(), 1);
    RefCounted::release(listener);
    EXPECT_TRUE(destroyed);
}

TEST(ParameterRegistry, ForEachAndUpdateVisitInGroupThenNameOrder)
{
    std::vector<Event> journal;
    ParameterRegistry registry;
    // Registered out of order on purpose, so that a visit in order of creation would fail.
    const char* keys[][2] = { { "render", "b" }, { "display", "z" }, { "render", "a" }, { "display", "fps" } };
    // Maps a display name back to its listener, because the journal identifies listeners by
    // address only.
    std::map<std::string, const void*> listenerOf;
    for (const auto& key : keys) {
        Parameter* parameter = registry.getParameter(id(key[0]), id(key[1]));
        auto* listener = new RecordingListener(journal);
        parameter->addListener(listener);
        listenerOf[parameter->displayName()] = listener;
    }

    std::vector<std::string> visited;
    registry.forEach([&](Parameter& parameter) { visited.push_back(parameter.displayName()); });
    const std::vector<std::string> expected = { "display.fps", "display.z", "render.a", "render.b" };
    EXPECT_EQ(visited, expected);

    registry.update(0.5f);
    // Four events for four parameters also shows that update does not send a begin call of its
    // own. The loop below indexes both lists, so a wrong size has to stop the test here.
    ASSERT_EQ(journal.size(), expected.size());
    for (u64 i = 0; i < journal.size(); ++i)
        EXPECT_EQ(journal[i], (Event{ "update", 0.5f, nullptr, listenerOf[expected[i]] })) << expected[i];
}

// A listener that sets the value again while it is told: the new value waits
// for the next flush instead of extending (or corrupting) the one running.
class EchoListener : public ParameterListener {
public:
    std::vector<f32> seen;
    void valueChanged(const ParameterValue* value, Parameter* parameter) override
    {
        seen.push_back(value->value);
        // The limit ends the echo: 1 sets 11 and 2 sets 12, and neither of those is below 3, so
        // they set nothing further.
        if (value->value < 3.0f)
            parameter->setValue(value->value + 10.0f);
    }
};

TEST(ParameterRegistry, ValueSetDuringAFlushWaitsForTheNextFlush)
{
    ParameterRegistry registry;
    registry.setDeferNotifications(true);
    Parameter* parameter = registry.getParameter(id("game"), id("echo"));
    auto* listener = new EchoListener;
    parameter->addListener(listener);
    parameter->setValue(1.0f);
    parameter->setValue(2.0f);
    // Delivers 1 and 2 only. The 11 and 12 set during those calls are left in the queue for the
    // second flush.
    parameter->flushDeferred();
    EXPECT_EQ(listener->seen, (std::vector<f32>{ 1.0f, 2.0f }));
    EXPECT_EQ(parameter->deferredCount(), 2u);
    parameter->flushDeferred();
    EXPECT_EQ(listener->seen, (std::vector<f32>{ 1.0f, 2.0f, 11.0f, 12.0f }));
    EXPECT_EQ(parameter->deferredCount(), 0u);
}

// A listener that registers more listeners while it is told; the list grows
// under the running notification.
class GrowingListener : public ParameterListener {
public:
    explicit GrowingListener(std::vector<Event>& journal) : m_journal(journal) {}
    void valueChanged(const ParameterValue*, Parameter* parameter) override
    {
        // Sixteen additions in one call take the list far beyond its single entry, so a loop that
        // kept a pointer into the old storage would be exposed.
        for (int i = 0; i < 16; ++i)
            parameter->addListener(new RecordingListener(m_journal));
    }

private:
    std::vector<Event>& m_journal;
};

TEST(ParameterRegistry, ListenersAddedWhileNotifyingAreToldToo)
{
    std::vector<Event> journal;
    ParameterRegistry registry;
    Parameter* parameter = registry.getParameter(id("game"), id("grow"));
    parameter->addListener(new GrowingListener(journal));
    parameter->setValue(7.0f);
    // The growing listener plus its sixteen additions. It is told once; a second call would have
    // added sixteen more.
    EXPECT_EQ(parameter->listenerCount(), 17u);
    EXPECT_EQ(journal.size(), 16u);
    for (const Event& event : journal)
        EXPECT_EQ(event.value, 7.0f);
}

// Appends without a lock, so it relies on being called from one thread at a time.
class CountingListener : public ParameterListener {
public:
    std::vector<f32> seen;
    void valueChanged(const ParameterValue* value, Parameter*) override { seen.push_back(value->value); }
};

TEST(ParameterRegistry, DeferredValuesFromSeveralThreadsAreAllDelivered)
{
    ParameterRegistry registry;
    registry.setDeferNotifications(true);
    constexpr int kThreads = 4;
    // The largest value sent is 3 * 2000 + 1999 = 7999, which a 32-bit float holds exactly, so the
    // casts back to int lose nothing.
    constexpr int kValues = 2000;
    Parameter* shared = registry.getParameter(id("game"), id("shared"));
    auto* listener = new CountingListener;
    shared->addListener(listener);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&registry, t] {
            // Each thread creates a parameter of its own while the others look up and create
            // theirs, which puts the registry's table under concurrent use as well as the shared
            // queue.
            Parameter* own = registry.getParameter(id("worker"), packName(("w" + std::to_string(t)).c_str()));
            Parameter* common = registry.getParameter(id("game"), id("shared"));
            for (int i = 0; i < kValues; ++i) {
                own->setValue(static_cast<f32>(i));
                // The value encodes its sender and step: 4003 is step 3 of thread 2.
                common->setValue(static_cast<f32>(t * kValues + i));
            }
        });
    // Every thread must be done before the flush, or values could still be queued after the count
    // is taken.
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(registry.parameterCount(), 1u + kThreads);
    // The worker parameters have no listeners, so only the shared one delivers anything.
    registry.forEach([](Parameter& p) { p.flushDeferred(); });
    ASSERT_EQ(listener->seen.size(), static_cast<u64>(kThreads * kValues));
    // Each thread's values arrive in the order that thread set them.
    std::vector<int> next(kThreads, 0);
    for (f32 value : listener->seen) {
        const int v = static_cast<int>(value);
        // The quotient picks the thread and the remainder must be that thread's next step. A lost,
        // repeated or swapped value breaks the sequence, while any interleaving between threads is
        // accepted.
        EXPECT_EQ(v % kValues, next[v / kValues]++);
    }
}

TEST(ParameterRegistry, RemovingAListenerDropsEveryRegistrationAndKeepsTheOthersInOrder)
{
    // The listener to remove is registered second and fourth, with another between, so removal has
    // to close gaps without reordering the rest.
    ParameterRegistry registry;
    Parameter* parameter = registry.getParameter(id("game"), id("remove"));
    std::vector<Event> journal;
    bool destroyed = false;
    auto* a = new RecordingListener(journal);
    auto* removed = new RecordingListener(journal, &destroyed);
    auto* c = new RecordingListener(journal);
    parameter->addListener(a);
    parameter->addListener(removed);
    parameter->addListener(c);
    parameter->addListener(removed);

    // The result is the number of registrations dropped, not the number of listeners.
    EXPECT_EQ(parameter->removeListener(removed), 2u);
    EXPECT_TRUE(destroyed); // the parameter held the only references
    EXPECT_EQ(parameter->listenerCount(), 2u);
    parameter->setValue(2.0f);
    EXPECT_EQ(journal,
        (std::vector<Event> { { "changed", 2.0f, parameter, a }, { "changed", 2.0f, parameter, c } }));
    // A listener that is not registered changes nothing.
    Ref stranger(new RecordingListener(journal));
    // The stranger was never registered, so no parameter holds it; the Ref in the test owns it and
    // frees it at the end.
    EXPECT_EQ(parameter->removeListener(stranger.getCounted<ParameterListener>()), 0u);
    EXPECT_EQ(parameter->listenerCount(), 2u);
}

TEST(ParameterRegistryDeathTest, NullListenerIsFatal)
{
    ParameterRegistry registry;
    Parameter* parameter = registry.getParameter(id("game"), id("speed"));
    // The statement runs in a child process, and the text is matched against what that child
    // writes to standard error.
    EXPECT_DEATH(parameter->addListener(nullptr), "Parameter listener is null");
}

TEST(ParameterRegistry, InstanceIsOneProcessWideRegistry)
{
    // This registry outlives the test and keeps what is created in it, unlike the local registries
    // used by the other tests.
    ParameterRegistry& registry = ParameterRegistry::instance();
    EXPECT_EQ(&registry, &ParameterRegistry::instance());
    Parameter* parameter = registry.getParameter(id("test"), id("instance"));
    EXPECT_EQ(parameter, ParameterRegistry::instance().getParameter(id("test"), id("instance")));
}

} // namespace
} // namespace quern
