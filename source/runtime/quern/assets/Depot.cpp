/*
 * Answers null to every view request, whatever the arguments.
 */
#include "quern/assets/Depot.h"

namespace quern::assets {

const u8* Depot::view(u32, u64, u64) { return nullptr; }

} // namespace quern::assets
