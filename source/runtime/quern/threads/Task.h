#pragma once
// A unit of parallel work: a number of items that `run` processes range by range.
// The dispatcher splits a task into chunks; the task is complete when its pending
// count is back to 0.

#include "quern/Types.h"

#include <atomic>

namespace quern::threads {

struct TaskRange {
    u32 firstItem;
    u16 itemCount;
    u16 workerIndex; // the worker that runs this range
};
static_assert(sizeof(TaskRange) == 8);

class Task {
public:
    // Largest number of items one range carries.
    static constexpr u32 kMaxRangeItems = 0xFFFF;

    explicit Task(u32 itemCount = 0) : m_itemCount(itemCount) {}
    virtual ~Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    virtual void run(TaskRange range) = 0;

    // Runs every item on the calling thread, in ranges of at most kMaxRangeItems,
    // worker index 0; a task without items gets one call with an empty range.
    static void runInline(Task& task);

    u32 itemCount() const { return m_itemCount; }
    void setItemCount(u32 itemCount) { m_itemCount = itemCount; }
    // Chunks not finished yet; 0 when the task is complete.
    i32 pending() const { return m_pending.load(std::memory_order_acquire); }
    bool isComplete() const { return pending() == 0; }
    // What its chunks took, added up, the last time the dispatcher ran it
    // (by the dispatcher's clock), or -1 before its first run there: what the
    // dispatcher weighs against a wake-up when the task is published again.
    i64 lastCostNanoseconds() const { return m_lastCostNanoseconds; }
    // Published next, the task is weighed as if never run before: for a task
    // kept across runs whose work differs from one to the next in kind, not
    // only in size (a level's loads after a menu's few), so that its last
    // run says nothing of its next. Only while complete: fatal while pending.
    void weighAsNew();

private:
    friend class TaskDispatcher;

    u32 m_itemCount;
    std::atomic<i32> m_pending{0};
    // The time its chunks have taken since it was last published, added by
    // whichever worker ran each; read and cleared only by its publisher.
    std::atomic<i64> m_runNanoseconds{0};
    i64 m_lastCostNanoseconds = -1;
    bool m_publishedBefore = false;
    // While handed off (TaskDispatcher::handOff), under the dispatcher's
    // hand-off lock: the next task handed off, and the first item no worker
    // has taken yet.
    Task* m_nextHandedOff = nullptr;
    u32 m_firstItemNotTaken = 0;
};

} // namespace quern::threads
