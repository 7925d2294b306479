#pragma once
// Holds one thread in the look at where a held folder is now (the readlink
// of its descriptor under /proc/self/fd), as a disk or a network share that
// stopped answering holds it (HoldAtLook.cpp).

namespace quern::test {

// The next such look, on whatever thread makes it, does not return until
// releaseHeldLook(); every other look goes on.
void holdNextLook();
// Waits until a look is held; false when none came within a minute.
bool waitUntilALookIsHeld();
// The look held returns, as the disk answers again.
void releaseHeldLook();

} // namespace quern::test
