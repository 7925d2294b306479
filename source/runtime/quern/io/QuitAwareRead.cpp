#include "quern/io/QuitAwareRead.h"

#include "quern/platform/Clock.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/platform/Thread.h"

#include <atomic>
#include <string>

namespace quern::io {
namespace {

// The request keeps pointers to the name and to its listener until the exit
// gives it up: both live here, and a read left behind leaves this record
// behind with it.
class ReadCompletion final : public UserStorageListener {
public:
    explicit ReadCompletion(const char* name) : m_name(name ? name : "") {}

    void onUserStorageComplete(const UserStorageResult& result) override
    {
        m_result = result;
        m_done.store(true, std::memory_order_release);
    }
    bool done() const { return m_done.load(std::memory_order_acquire); }
    const UserStorageResult& result() const { return m_result; }
    const char* name() const { return m_name.c_str(); }

private:
    std::string m_name;
    UserStorageResult m_result {};
    std::atomic<bool> m_done { false };
};

QuitCheck g_quitCheck = nullptr;
void* g_quitCheckContext = nullptr;

bool quitting()
{
    // The signal's handler only notes the request: it is looked at here.
    if (platform::terminationSignal() != 0)
        return true;
    if (!g_quitCheck || !g_quitCheck(g_quitCheckContext))
        return false;
    platform::beginQuit();
    return true;
}

} // namespace

bool quitRequested() { return quitting(); }

void setQuitCheck(QuitCheck check, void* context)
{
    g_quitCheck = check;
    g_quitCheckContext = context;
}

WaitedRead readUnlessQuit(AsyncUserStorage& storage, const char* name, void* buffer, u64 size, u32 limitMilliseconds)
{
    WaitedRead read;
    if (quitting()) {
        read.end = WaitedRead::End::Quit;
        return read;
    }
    auto* completion = new ReadCompletion(name);
    read.result = storage.requestWaitedRead(completion->name(), buffer, size, completion);
    if (read.result.code != UserStorageError::NoError) {
        delete completion;
        return read;
    }
    // The wait looks for a quit between short naps, on the clock the quit's
    // deadline goes by.
    const auto milliseconds = platform::readMonotonicMilliseconds;
    const u64 since = milliseconds();
    while (!completion->done()) {
        if (quitting()) {
            read.end = WaitedRead::End::Quit;
            return read;
        }
        if (milliseconds() - since >= limitMilliseconds) {
            read.end = WaitedRead::End::NoAnswer;
            return read;
        }
        platform::sleepMilliseconds(1);
    }
    // The listener's last act was to set the flag: the worker no longer
    // touches it.
    read.result = completion->result();
    read.result.name = name;
    delete completion;
    return read;
}

} // namespace quern::io
