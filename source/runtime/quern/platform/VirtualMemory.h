#pragma once
// Virtual memory: address space is reserved first and committed (made readable
// and writable) in pieces; decommitted pages keep their addresses but lose their
// contents. Sizes are rounded up to whole pages by the caller.

#include "quern/Types.h"

namespace quern::platform {

// Size of one page, and the granularity at which reservations are placed.
// Both are powers of two.
u64 getPageSize();
u64 getAllocationGranularity();
// The size of a large page: allocateVirtualMemory places a block of at least
// this size on its boundary and asks for such pages where the system has them.
constexpr u64 kHugePageSize = 2 * 1024 * 1024;

// Reserves `size` bytes of address space with no access; null on failure.
void* reserveVirtualMemory(u64 size);
// Reserves and commits `size` bytes read-write in one step; null on failure.
// `topDown` asks for a placement high in the address space (a hint).
void* allocateVirtualMemory(u64 size, bool topDown = false);
// Makes [address, address + size) readable and writable; false on failure.
bool commitVirtualMemory(void* address, u64 size);
// Drops the contents of [address, address + size) and makes it inaccessible;
// the addresses stay reserved.
bool decommitVirtualMemory(void* address, u64 size);
// Makes [address, address + size) inaccessible without dropping its contents.
bool protectVirtualMemoryNoAccess(void* address, u64 size);
// Backs the whole pages inside [address, address + size) of a read-write
// mapping with memory in one step, as writing to them would one page fault at
// a time; for a block about to be written through. Only a hint: false where
// the system declined, and the memory then comes in as it is written.
bool prefaultVirtualMemory(void* address, u64 size);
// Gives a reservation (or part of one) back to the system.
bool releaseVirtualMemory(void* address, u64 size);

// The C library's heap is where the libraries the engine calls keep their
// memory: the graphics driver's textures, targets and compiled shaders, the
// windowing and sound libraries. For a start-up that makes most of them at
// once, this gives it the engine heap's rule for large blocks: blocks up to
// the library's largest mapping threshold (32 MiB) come from the heap instead
// of mappings of their own, the heap keeps what is freed, and `padBytes` of
// it past its present end are asked to come in large pages. The library's
// thresholds are moved only as the library moves them itself (it raises them
// when a large mapped block is freed), never set, so that its own sliding of
// them goes on for the rest of the run. Written for, and measured on, the GNU
// C library (glibc 2.36, Debian 12). Call first thing in main, before any
// thread starts; later calls answer as the first did. False where the heap
// could not be grown or advised: a pad of nothing or of more than 56 MiB
// (what the raised thresholds keep free) is refused, and where the library's
// thresholds were set by hand (mallopt, or GLIBC_TUNABLES) the heap does not
// take large blocks at all.
bool adviseLargePagesForTheCHeap(u64 padBytes);
// Ends that rule once the start-up is over: the heap's free top goes back to
// the system at once, and from then on the library keeps and gives back
// memory by its own rule, as it does for a program that freed a block of
// 32 MiB: the raised threshold stays for the run, so blocks up to 32 MiB
// still come from the heap, and the library gives back its free top past
// twice that. The pages that came in large stay large while anything lives
// in them. Does nothing where the rule is not in force.
void endLargePagesForTheCHeap();

} // namespace quern::platform
