#include "harmonize/app/AudioOpening.h"

#include "quern/debug/HeldLogLines.h"
#include "quern/debug/Logger.h"
#include "quern/language/Exception.h"
#include "quern/platform/Thread.h"

#include <atomic>
#include <optional>
#include <thread>

namespace harmonize {
namespace {

struct Opening {
    AudioOpen open = nullptr;
    const char* failure = nullptr;
    std::thread::id mainThread;
    // Set by the open's thread as it starts; read by a fatal error's thread.
    std::atomic<std::thread::id> openThread;
    quern::platform::NativeThread thread;
    std::optional<quern::debug::HeldLogLines> openLines;
    std::optional<quern::debug::HeldLogLines> mainLines;
};

Opening g_opening;
std::atomic<bool> g_pending { false };

quern::u32 openOnItsThread(void*)
{
    g_opening.openThread.store(std::this_thread::get_id(), std::memory_order_release);
    g_opening.openLines->hold();
    g_opening.failure = g_opening.open();
    g_opening.openLines->stopHolding();
    return 0;
}

// The open's lines first, then the main thread's: the order of an open made
// on the main thread.
void releaseLines()
{
    g_opening.openLines->release();
    g_opening.mainLines->release();
}

} // namespace

void beginAudioOpen(AudioOpen open)
{
    g_opening.open = open;
    g_opening.failure = nullptr;
    g_opening.mainThread = std::this_thread::get_id();
    g_opening.openLines.emplace();
    g_opening.mainLines.emplace();
    g_opening.mainLines->hold();
    g_pending.store(true, std::memory_order_release);
    if (!g_opening.thread.create(&openOnItsThread, nullptr, "AudioOpen") || !g_opening.thread.resume()) {
        g_opening.mainLines->stopHolding();
        g_opening.mainLines->release();
        g_opening.openLines->release();
        g_pending.store(false, std::memory_order_release);
        if (const char* failure = open())
            QUERN_RAISE(quern::Exception, failure);
    }
}

void finishAudioOpen()
{
    if (!g_pending.load(std::memory_order_acquire))
        return;
    g_opening.thread.join();
    g_opening.mainLines->stopHolding();
    releaseLines();
    g_pending.store(false, std::memory_order_release);
    if (g_opening.failure)
        QUERN_RAISE(quern::Exception, g_opening.failure);
}

void settleAudioOpenForFatal()
{
    if (!g_pending.load(std::memory_order_acquire))
        return;
    const std::thread::id self = std::this_thread::get_id();
    if (self == g_opening.mainThread) {
        g_opening.thread.join();
        g_opening.mainLines->stopHolding();
    } else if (self == g_opening.openThread.load(std::memory_order_acquire)) {
        g_opening.openLines->stopHolding();
    }
    releaseLines();
}

void settleAudioOpenForCrash()
{
    if (!g_pending.load(std::memory_order_acquire))
        return;
    // Lines the crashing thread logs from here on are written as they come,
    // after these: a released set keeps nothing more.
    g_opening.openLines->tryRelease();
    g_opening.mainLines->tryRelease();
}

} // namespace harmonize
