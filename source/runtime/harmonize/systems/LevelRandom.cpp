#include "harmonize/extensions/LightningExt.h"
#include "harmonize/systems/AnimationSystem.h"
#include "harmonize/systems/AppContext.h"

namespace harmonize {

void AppContext::seedRandomFromLevel(u64 levelAssetId)
{
    // The same shape as the calendar seed, with the level in place of the time.
    if (animation)
        animation->seedRandom((levelAssetId + 51349u) * 4561u);
    // Shared by every world of the process: the level that starts takes them.
    seedLightningRandom(levelAssetId);
}

} // namespace harmonize
