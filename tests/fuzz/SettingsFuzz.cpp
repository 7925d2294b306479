// "settings.ini" text and command-line options on arbitrary bytes: every entry
// goes through the settings model, whose own text is then read back.

#include "FuzzSupport.h"

#include "harmonize/settings/Settings.h"
#include "quern/settings/CommandLineParser.h"
#include "quern/settings/IniParser.h"
#include "quern/strings/String.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

quern::i32 applyIni(void*, const char* section, const char* key, const char* value, quern::u32)
{
    return harmonize::Settings::setFromIni(section, key, value);
}

quern::i32 applyOption(void*, const char* key, const char* value)
{
    // "help" ends the process by design; it is no input fault.
    if (quern::strings::compareNoCase(key, "help") == 0)
        return 0;
    return harmonize::Settings::setFromCommandLine(key, value);
}

std::string lowerCase(const char* text)
{
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool hasControlByte(const char* text)
{
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
            return true;
    return false;
}

// Whatever the text, every value is one its use can take, and no two
// file-name keys name one file.
void checkRanges()
{
    std::set<std::string> fileNames;
    for (const harmonize::SettingsSection& section : harmonize::kSettingsSections) {
        for (quern::u32 i = 0; i < section.keyCount; ++i) {
            const harmonize::SettingKey& key = section.keys[i];
            const auto* at = static_cast<const unsigned char*>(section.values) + key.offset;
            if (key.kind == harmonize::SettingKind::Int) {
                quern::i32 value = 0;
                std::memcpy(&value, at, sizeof value);
                if (value < key.minimum || value > key.maximum)
                    std::abort();
            } else if (key.kind == harmonize::SettingKind::String) {
                // No text longer than its use takes, and no user-file name
                // that reaches out of the user folder. The folder is joined
                // as the system joins it, where a backslash is part of a
                // name: only '/' leads elsewhere, and ':' and the controls
                // are kept out of names on every system.
                const char* text = nullptr;
                std::memcpy(&text, at, sizeof text);
                if (key.maxLength != 0 && std::strlen(text) > key.maxLength)
                    std::abort();
                if (key.text == harmonize::SettingText::FileName
                    && (std::strpbrk(text, "/:") || hasControlByte(text) || std::strcmp(text, ".") == 0
                        || std::strcmp(text, "..") == 0))
                    std::abort();
                if (key.text == harmonize::SettingText::FileName && text[0] != '\0'
                    && !fileNames.insert(lowerCase(text)).second)
                    std::abort();
                if (key.text == harmonize::SettingText::Folder
                    && (text[0] == '/' || text[0] == '\\' || std::strchr(text, ':')
                        || std::string("/" + std::string(text) + "/").find("/../") != std::string::npos))
                    std::abort();
            } else if (key.kind == harmonize::SettingKind::Float) {
                quern::f32 value = 0;
                std::memcpy(&value, at, sizeof value);
                if (!std::isfinite(value) || value < static_cast<quern::f32>(key.minimum)
                    || value > static_cast<quern::f32>(key.maximum))
                    std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quern::u8* data, std::size_t size)
{
    quern::fuzz::initialize();
    harmonize::Settings::resetToDefaults();
    const char* text = reinterpret_cast<const char*>(data);
    quern::fuzz::runGuarded([&] {
        quern::settings::parseIniText(text, text + size, applyIni);
        const std::string saved = harmonize::Settings::buildIniText();
        quern::settings::parseIniText(saved.c_str(), nullptr, applyIni);
        checkRanges();
    });
    quern::fuzz::runGuarded([&] {
        const std::string option(text, size);
        quern::settings::parseKeyValue(option.c_str(), applyOption);
        checkRanges();
    });
    harmonize::Settings::free();
    return 0;
}
