/*
 * Checks how the game's language index comes from the Game.language setting and, when that names
 * no language, from the session's environment variables. A case first builds a LanguageEnvironment
 * and, where it needs one, writes the setting; then it asks for the language. chooseLanguage
 * decides afresh at each call, while getLanguage keeps its first answer. Settings and environment
 * belong to the whole process, so the environment's destructor clears both before the next case.
 */
#include "harmonize/settings/SettingsUtility.h"

#include "harmonize/settings/Settings.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace harmonize {
namespace {

// The session's language variables, in the order they are consulted, set for one case.
class LanguageEnvironment {
public:
    // A null argument removes the variable, so a value inherited from the shell running the tests
    // cannot decide a case.
    LanguageEnvironment(const char* language, const char* all, const char* messages, const char* lang)
    {
        set("LANGUAGE", language);
        set("LC_ALL", all);
        set("LC_MESSAGES", messages);
        set("LANG", lang);
    }
    // The variables are removed, not put back to what they held before the case.
    ~LanguageEnvironment()
    {
        for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
            ::unsetenv(name);
        Settings::resetToDefaults(); // the language chosen under this session with it
    }

private:
    static void set(const char* name, const char* value)
    {
        // setenv needs a real string, so null has to take the other branch. The 1 makes it
        // overwrite a value that is already there.
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
};

TEST(Language, FindLanguageIndexMatchesWholeTextsWithCase)
{
    // The result is the position in the given table, or -1 when nothing matches. "e" and "eng" sit
    // on either side of "en", so a prefix match in either direction would be caught.
    EXPECT_EQ(findLanguageIndex("zh", kLanguageCodes), 5);
    EXPECT_EQ(findLanguageIndex("zh_TW", kLanguageLocales), 6);
    EXPECT_EQ(findLanguageIndex("ru_RU", kLanguageLocales), 8);
    EXPECT_EQ(findLanguageIndex("EN", kLanguageCodes), -1);
    EXPECT_EQ(findLanguageIndex("e", kLanguageCodes), -1);
    EXPECT_EQ(findLanguageIndex("eng", kLanguageCodes), -1);
    EXPECT_EQ(findLanguageIndex("", kLanguageCodes), -1);
    EXPECT_EQ(findLanguageIndex(nullptr, kLanguageCodes), -1);
}

TEST(Language, SettingAndSessionDecideTheLanguage)
{
    struct Case {
        const char* setting;
        const char* language; // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
        const char* all;
        const char* messages;
        const char* lang;
        i32 expected;
    };
    // A setting may be a short code ("zh"), a locale ("fr_FR") or a name ("german"), and a
    // recognised one beats the session: "fr_FR" under a German LANG gives 1. A session value may
    // carry an encoding suffix, as "de_DE.UTF-8" does, or none.
    const Case cases[] = {
        { "zh", nullptr, nullptr, nullptr, "ja_JP.UTF-8", 5 },
        { "zh_TW", nullptr, nullptr, nullptr, nullptr, 6 },
        { "tchinese", nullptr, nullptr, nullptr, nullptr, 6 },
        { "fr_FR", nullptr, nullptr, nullptr, "de_DE.UTF-8", 1 },
        { "german", nullptr, nullptr, nullptr, nullptr, 2 },
        { "EN", nullptr, nullptr, nullptr, "ru_RU.UTF-8", 8 }, // case matters: falls back
        { "English", nullptr, nullptr, nullptr, "it_IT.UTF-8", 3 },
        { "", nullptr, nullptr, nullptr, "es_ES.UTF-8", 4 },
        { "", "fr_FR", "de_DE.UTF-8", "it_IT", "es_ES", 1 }, // LANGUAGE comes first
        { "", nullptr, "de_DE.UTF-8", "it_IT", "es_ES", 2 }, // then LC_ALL
        { "", nullptr, nullptr, "it_IT", "es_ES", 3 }, // then LC_MESSAGES
        { "", nullptr, nullptr, nullptr, "pt_BR.UTF-8", 0 }, // unmapped: English
        { "", nullptr, nullptr, nullptr, nullptr, 0 },
        { "klingon", nullptr, nullptr, nullptr, "zh_CN.UTF-8", 5 },
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so its destructor resets the setting before the next
        // case.
        LanguageEnvironment environment(c.language, c.all, c.messages, c.lang);
        Settings::setFromIni("Game", "language", c.setting);
        // Streaming a null char pointer is undefined, hence the "-" for an unset LANG.
        EXPECT_EQ(chooseLanguage(), c.expected) << c.setting << " / " << (c.lang ? c.lang : "-");
    }
}

// A setting that names no language falls back to the session's, and says
// so: "Language set to english" alone hid that "zz" was taken for nothing.
TEST(Language, ASettingThatIsNoLanguageIsNamedWithTheFallback)
{
    struct Case {
        std::string setting;
        bool named;
        std::string shown; // as the line quotes it
    };
    // Long enough to show the cut: the log line quotes the first 80 characters and then gives the
    // full length.
    const std::string longSetting(100000, 'z');
    const Case cases[] = { { "zz", true, "zz" }, { "EN", true, "EN" }, { "fr", false, "" }, { "german", false, "" },
        { "", false, "" }, { longSetting, true, std::string(80, 'z') + "... (100000 bytes)" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.substr(0, 80));
        LanguageEnvironment environment(nullptr, nullptr, nullptr, "de_DE.UTF-8");
        Settings::setFromIni("Game", "language", c.setting.c_str());
        quern::testing::LogCapture log(2);
        chooseLanguage();
        EXPECT_EQ(log.contains("Setting Game.language = \"" + c.shown + "\" is no language the game has"), c.named)
            << log.text().substr(0, 4000);
        // Holds for the 100000 byte setting too, so its text may not reach the log uncut by any
        // other line.
        EXPECT_LT(log.text().size(), 1000u);
        if (c.named) {
            EXPECT_TRUE(log.contains("the system's language is used")) << log.text();
        }
    }
}

TEST(Language, FirstChoiceHoldsForTheProcessAndIsLogged)
{
    LanguageEnvironment environment(nullptr, nullptr, nullptr, "de_DE.UTF-8");
    Settings::resetToDefaults(); // the process's first call is the one under test
    quern::testing::LogCapture log(3);
    EXPECT_EQ(getLanguage(), 2);
    EXPECT_TRUE(log.contains("Language set to german")) << log.text();

    // The choice has been made by now, so the new setting changes neither the index nor the number
    // of logged lines.
    Settings::setFromIni("Game", "language", "ja");
    EXPECT_EQ(getLanguage(), 2);
    EXPECT_EQ(log.count("Language set to"), 1u);
}

} // namespace
} // namespace harmonize
