#pragma once
// Holds one thread in the look at where a held folder is now (the readlink
// of its descriptor under /proc/self/fd), as a disk or a network share that
// stopped answering holds it, or in a read of one file (HoldAtLook.cpp).

namespace quern::test {

// The next such look, on whatever thread makes it, does not return until
// releaseHeld(); every other look goes on.
void holdNextLook();
// The next read(2) of a file whose path ends with `ending`, on whatever
// thread makes it, does not begin until releaseHeld(); every other read
// goes on.
void holdNextReadOf(const char* ending);
// Waits until a look or a read is held; false when none came within a
// minute.
bool waitUntilHeld();
// The look or read held goes on, as the disk answers again.
void releaseHeld();

} // namespace quern::test
