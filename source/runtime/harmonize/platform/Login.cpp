#include "harmonize/platform/Login.h"

#include "quern/debug/Log.h"

#include <atomic>

namespace harmonize {
namespace {
// Written on the main thread; read there and by the frame's savegame request.
std::atomic<bool> g_loggedIn { false };
} // namespace

void setLoggedIn(bool loggedIn)
{
    QUERN_LOG(3) << "Logged " << (loggedIn ? "in" : "out") << std::endl;
    g_loggedIn.store(loggedIn);
}

bool isLoggedIn() { return g_loggedIn.load(); }

} // namespace harmonize
