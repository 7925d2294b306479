#pragma once
// Finding the first index of a buffer that names no vertex. A mesh reader
// checks every index it reads, so the pass that finds nothing is the one that
// has to be fast.

#include "quern/Types.h"

namespace quern::visuals {

// The ways the search runs, narrowest first; every one gives the same answer.
enum class IndexScan : u8 {
    Plain, // the baseline instruction set
    Avx2, // 32-byte vectors
    Avx512, // 64-byte vectors (AVX-512 F and BW)
};

// The widest scan this processor runs.
IndexScan widestIndexScan();

// The position of the first of `count` host-order indices of `indexSize`
// bytes (1, 2 or 4) at `indices` whose value is `limit` or more; `count`
// when every one is below it. The indices need no alignment. `scan` must be
// one the processor runs.
u64 firstIndexAtOrAbove(const u8* indices, u64 count, u32 indexSize, u64 limit, IndexScan scan = widestIndexScan());

} // namespace quern::visuals
