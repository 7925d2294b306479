#pragma once
// Finding the first index of a buffer that names no vertex. A mesh reader
// checks every index it reads, so the pass that finds nothing is the one that
// has to be fast.

#include "quern/Types.h"

namespace quern::visuals {

// The position of the first of `count` host-order indices of `indexSize`
// bytes (1, 2 or 4) at `indices` whose value is `limit` or more; `count`
// when every one is below it. The indices need no alignment.
u64 firstIndexAtOrAbove(const u8* indices, u64 count, u32 indexSize, u64 limit);

} // namespace quern::visuals
