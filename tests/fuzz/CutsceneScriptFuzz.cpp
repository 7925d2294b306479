// Cutscene scripts on arbitrary bytes: the reader either refuses them through
// the fatal path or appends exactly the commands the count announced, and the
// name resolution of those commands against a world without entities either
// refuses them or leaves every reference empty.

#include "FuzzSupport.h"

#include "harmonize/systems/CutsceneScript.h"

#include "quern/containers/Array.h"
#include "quern/entity/World.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    quern::fuzz::initialize();
    using harmonize::CutsceneCommand;
    quern::containers::Array commands(sizeof(CutsceneCommand), alignof(CutsceneCommand));
    const bool read = quern::fuzz::runGuarded([&] { harmonize::readCutsceneScript(data, size, "fuzz", commands); });
    if (!read)
        return 0;
    quern::i32 count = 0;
    std::memcpy(&count, data, sizeof count);
    if (count < 0 || commands.count() != static_cast<quern::u64>(count))
        __builtin_trap();
    volatile quern::u64 sink = 0;
    for (quern::u64 i = 0; i < commands.count(); ++i) {
        const CutsceneCommand& command = commands.at<CutsceneCommand>(i);
        sink = sink + std::strlen(harmonize::cutsceneCommandName(command.id));
        sink = sink + harmonize::cutsceneEntityOffset(command.id);
    }
    static quern::entity::World world;
    quern::fuzz::runGuarded(
        [&] { harmonize::resolveCutsceneReferences(commands.dataAs<CutsceneCommand>(), commands.count(), world, "fuzz"); });
    return 0;
}
