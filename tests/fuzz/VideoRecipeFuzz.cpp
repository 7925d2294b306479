// The content tool's video recipes on arbitrary text: a recipe is accepted
// only with sizes, counts and colours in range, and nothing is run or drawn.

#include "FuzzSupport.h"

#include "VideoRecipe.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    quern::fuzz::initialize();
    quern::assetbuild::VideoRecipe recipe;
    std::string error;
    if (quern::assetbuild::parseVideoRecipe(std::vector<quern::u8>(data, data + size), recipe, error)) {
        const bool inRange = recipe.width >= 2 && recipe.width <= 1920 && recipe.height >= 2 && recipe.height <= 1080
            && recipe.rate >= 1 && recipe.rate <= 120 && recipe.frames >= 1 && recipe.frames <= 1440
            && !recipe.bands.empty() && recipe.bands.size() <= 16
            && (!recipe.hasBox || (recipe.boxSide <= recipe.width && recipe.boxSide <= recipe.height));
        if (!inRange)
            __builtin_trap();
    }
    return 0;
}
