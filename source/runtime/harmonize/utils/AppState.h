#pragma once
// The application's states, which the App mirrors into the menu.

#include "quern/Types.h"

namespace harmonize {

enum AppState : quern::i32 {
    kAppStarting = 0,
    kAppRunningLoggedIn = 1,
    kAppLoading = 2,
    kAppQuitting = 4,
    kAppRunningLoggedOut = 5,
};

} // namespace harmonize
