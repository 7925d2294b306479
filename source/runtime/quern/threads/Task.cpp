#include "quern/threads/Task.h"

#include "quern/platform/ErrorReporting.h"

namespace quern::threads {

void Task::runInline(Task& task)
{
    const u32 count = task.itemCount();
    if (count == 0) {
        task.run(TaskRange{0, 0, 0});
        return;
    }
    u32 first = 0;
    while (count - first >= kMaxRangeItems + 1) {
        task.run(TaskRange{first, static_cast<u16>(kMaxRangeItems), 0});
        first += kMaxRangeItems;
    }
    if (first < count)
        task.run(TaskRange{first, static_cast<u16>(count - first), 0});
}

void Task::weighAsNew()
{
    // While its run is under way its publisher reads the flag when the task
    // is published next, which it may not be before it completes: a task
    // weighed as new then is a caller that lost track of its task.
    if (pending() != 0)
        QUERN_FATAL("Task weighed as new while still pending");
    m_publishedBefore = false;
}

} // namespace quern::threads
