#include "harmonize/LogFolderTake.h"

#include "harmonize/Startup.h"
#include "quern/platform/Semaphore.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/platform/Thread.h"

#include <atomic>

namespace harmonize {
namespace {

enum class State : quern::u32 { Waiting, Taking, Answered, Closed };

std::atomic<State> g_state { State::Waiting };
// Written by the taker before it stores Answered; read only after.
int g_folder = -1;
char g_path[quern::platform::kHeldFolderPathSize];

// Never destroyed: a taker stuck in the disk outlives every static, and a
// thread record's destructor would wait for it.
quern::platform::Semaphore* g_begun = nullptr;
quern::platform::NativeThread* g_taker = nullptr;

quern::u32 takeTheFolder(void*)
{
    g_begun->wait();
    if (g_state.load(std::memory_order_acquire) != State::Taking)
        return 0;
    g_folder = openLogFolder(g_path);
    g_state.store(State::Answered, std::memory_order_release);
    return 0;
}

} // namespace

bool startLogFolderTaker()
{
    if (g_taker)
        return true;
    g_begun = new quern::platform::Semaphore(0, 1);
    auto* taker = new quern::platform::NativeThread();
    if (!taker->create(&takeTheFolder, nullptr, "Log folder") || !taker->resume()) {
        delete taker;
        g_state.store(State::Closed, std::memory_order_release);
        return false;
    }
    g_taker = taker;
    return true;
}

void beginLogFolderTake()
{
    State waiting = State::Waiting;
    if (g_taker && g_state.compare_exchange_strong(waiting, State::Taking, std::memory_order_acq_rel))
        g_begun->release();
}

LogFolderTake takenLogFolder(int& folder, const char*& path)
{
    if (g_state.load(std::memory_order_acquire) != State::Answered)
        return LogFolderTake::NotAnswered;
    folder = g_folder;
    path = g_path;
    return LogFolderTake::Answered;
}

bool settleLogFolderTake()
{
    State seen = State::Waiting;
    if (g_state.compare_exchange_strong(seen, State::Closed, std::memory_order_acq_rel))
        return true;
    // Begun with the quit, it is most often done long before; a busy machine
    // may not have run it yet. The quit's other waits end as this one does.
    while (seen == State::Taking && !quern::platform::quitWaitsOver()) {
        quern::platform::sleepMilliseconds(1);
        seen = g_state.load(std::memory_order_acquire);
    }
    return seen != State::Taking;
}

} // namespace harmonize
