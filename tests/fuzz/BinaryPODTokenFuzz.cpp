// The binary token's readers on arbitrary bytes, through both stream families.

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    quern::serialize::BinaryPODToken token;
    quern::fuzz::readStructureThroughEachFamily(token, data, size);
    return 0;
}
