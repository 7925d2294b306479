// Material files on arbitrary bytes, in both token forms: a material the
// reader accepts holds only settings in range and properties it can walk.

#include "FuzzSupport.h"

#include "quern/graphics/GenericMaterial.h"
#include "quern/graphics/serialization/MaterialSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    using namespace quern;
    fuzz::readInEachTokenForm(data, size, [](serialize::PODToken& token, StringSource& source) {
        graphics::GenericMaterial material;
        graphics::readMaterial(source, token, material);
        volatile u64 sink = material.propertyCount();
        (void)sink;
    });
    return 0;
}
