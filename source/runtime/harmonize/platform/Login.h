#pragma once
// Whether a user is signed in to the platform: one flag for the process, set
// from the platform's answer to the sign-in. It gates the first savegame read
// and the app state chosen when a load finishes.

namespace harmonize {

// Logs "Logged in" or "Logged out" and stores the flag.
void setLoggedIn(bool loggedIn);
bool isLoggedIn();

} // namespace harmonize
