// Material files on arbitrary bytes, in both token forms: a material the
// reader accepts holds only settings in range and properties it can walk.

#include "FuzzSupport.h"

#include "quern/graphics/GenericMaterial.h"
#include "quern/graphics/serialization/MaterialSerialization.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/serialize/TextPODToken.h"

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    using namespace quern;
    fuzz::initialize();
    serialize::BinaryPODToken binary;
    serialize::TextPODToken text;
    for (serialize::PODToken* token : { static_cast<serialize::PODToken*>(&binary), static_cast<serialize::PODToken*>(&text) }) {
        fuzz::runGuarded([&] {
            StringSource source(data, size);
            graphics::GenericMaterial material;
            graphics::readMaterial(source, *token, material);
            volatile u64 sink = material.propertyCount();
            (void)sink;
        });
    }
    return 0;
}
