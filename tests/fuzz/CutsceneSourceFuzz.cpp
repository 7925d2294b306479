// The content tool's cutscene source reader on arbitrary text: a source it
// accepts must write a script of whole commands whose ids the game knows.

#include "FuzzSupport.h"

#include "CutsceneScriptWriter.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    using namespace quern;
    fuzz::initialize();
    assetbuild::CutsceneScript script;
    std::string error;
    if (!assetbuild::parseCutsceneSource(std::vector<u8>(data, data + size), script, error))
        return 0;
    const std::vector<u8> bytes = assetbuild::writeCutsceneScript(script);
    i32 count = 0;
    std::memcpy(&count, bytes.data(), sizeof count);
    // An accepted script that the game would refuse is a fault of the tool.
    if (count <= 0 || bytes.size() != 4 + static_cast<u64>(count) * assetbuild::kCutsceneCommandSize)
        std::abort();
    for (i32 c = 0; c < count; ++c) {
        i32 id = -1;
        std::memcpy(&id, bytes.data() + 4 + static_cast<u64>(c) * assetbuild::kCutsceneCommandSize, sizeof id);
        if (id < 0 || id >= assetbuild::kCutsceneCommandCount)
            std::abort();
    }
    return 0;
}
