/*
 * Resolves the language setting, or failing that the system's language, to one index shared by the
 * three tables. getLanguage caches chooseLanguage's result in g_language, so a changed setting
 * reaches its callers only after forgetLanguage. The tables must keep the same order, which
 * getUserLanguage's result must also follow, since it is used as an index unconverted.
 */
#include "harmonize/settings/SettingsUtility.h"

#include "harmonize/settings/Settings.h"
#include "quern/debug/Log.h"
#include "quern/debug/ShownText.h"
#include "quern/platform/SystemInfo.h"

#include <cstring>

namespace harmonize {
namespace {

// -1 means not chosen yet; 0 can't, being English.
i32 g_language = -1;

} // namespace

const char* const kLanguageLocales[kLanguageCount]
    = { "en_US", "fr_FR", "de_DE", "it_IT", "es_ES", "zh_CN", "zh_TW", "ja_JP", "ru_RU" };
const char* const kLanguageCodes[kLanguageCount] = { "en", "fr", "de", "it", "es", "zh", "zh", "ja", "ru" };
const char* const kLanguageNames[kLanguageCount]
    = { "english", "french", "german", "italian", "spanish", "schinese", "tchinese", "japanese", "russian" };

i32 findLanguageIndex(const char* text, const char* const* table)
{
    if (!text || text[0] == '\0')
        return -1;
    for (i32 i = 0; i < kLanguageCount; ++i)
        if (std::strcmp(table[i], text) == 0)
            return i;
    return -1;
}

i32 chooseLanguage()
{
    const char* setting = Settings::Game.language;
    if (setting && setting[0] != '\0') {
        // "zh_TW" matches a locale and gives 6; "zh" misses there and gives 5, its first place
        // among the codes.
        for (const char* const* table : { kLanguageLocales, kLanguageCodes, kLanguageNames }) {
            const i32 index = findLanguageIndex(setting, table);
            if (index >= 0)
                return index;
        }
        QUERN_LOG(2) << "Setting Game.language = \"" << quern::debug::shownText(setting)
                     << "\" is no language the game has (a locale such as fr_FR, a code such as fr or a name "
                        "such as french); the system's language is used"
                     << std::endl;
    }
    // Anything outside 0 to 8 becomes 0, because callers index the tables with the result
    // unchecked.
    const i32 system = quern::platform::getUserLanguage();
    return system >= 0 && system < kLanguageCount ? system : 0;
}

i32 getLanguage()
{
    if (g_language >= 0)
        return g_language;
    const i32 language = chooseLanguage();
    QUERN_LOG(3) << "Language set to " << kLanguageNames[language] << std::endl;
    g_language = language;
    return language;
}

void forgetLanguage() { g_language = -1; }

} // namespace harmonize
