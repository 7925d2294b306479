#include "quern/io/QuitAwareRead.h"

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
    return platform::terminationSignal() != 0 || (g_quitCheck && g_quitCheck(g_quitCheckContext));
}

} // namespace

void setQuitCheck(QuitCheck check, void* context)
{
    g_quitCheck = check;
    g_quitCheckContext = context;
}

std::optional<UserStorageResult> readUnlessQuit(AsyncUserStorage& storage, const char* name, void* buffer, u64 size)
{
    if (quitting())
        return std::nullopt;
    auto* completion = new ReadCompletion(name);
    const UserStorageResult queued = storage.requestWaitedRead(completion->name(), buffer, size, completion);
    if (queued.code != UserStorageError::NoError) {
        delete completion;
        return queued;
    }
    // The signal's handler only notes the request; the wait looks at it
    // between short naps.
    while (!completion->done()) {
        if (quitting())
            return std::nullopt;
        platform::sleepMilliseconds(1);
    }
    // The listener's last act was to set the flag: the worker no longer
    // touches it.
    UserStorageResult result = completion->result();
    result.name = name;
    delete completion;
    return result;
}

} // namespace quern::io
