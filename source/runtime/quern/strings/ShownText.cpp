#include "quern/strings/ShownText.h"

#include <cstring>

namespace quern::strings {

std::string shownText(const char* text)
{
    if (!text)
        return {};
    const u64 length = std::strlen(text);
    if (length <= kShownTextBytes)
        return std::string(text, length);
    // A continuation byte (10xxxxxx) at the cut means a character runs across
    // it: the cut moves back to that character's first byte.
    u64 cut = kShownTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text, cut) + "... (" + std::to_string(length) + " bytes)";
}

} // namespace quern::strings
