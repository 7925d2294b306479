/*
 * Checks the subtitle system's three line slots, the text each key resolves to and the items that
 * reach the overlay. A test builds a SubtitleWorld, pushes keys, runs frame() where drawing
 * matters, then reads the slots through keys() or the drawn texts through shown(). The subtitles
 * setting is global state shared by the tests, so the fixture's destructor switches it back on.
 */
#include "harmonize/systems/SubtitleSystem.h"

#include "TestOverlay.h"
#include "harmonize/Scenario.h"
#include "harmonize/settings/Settings.h"

#include "quern/entity/World.h"
#include "quern/io/StringSink.h"
#include "quern/io/StringSource.h"
#include "quern/serialize/StringInternerSerialization.h"
#include "quern/strings/Hashes.h"
#include "quern/strings/StringInterner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::entity::LanguageEntry;
using testing::Scenario;
using testing::TestOverlay;

// Hashes without the terminating zero and with the interner's seed, so the result equals the key
// the world gives the same text. It interns nothing, so it also yields keys for texts the world
// does not hold.
u64 keyOf(const char* text)
{
    return quern::strings::murmurHash64A(text, std::strlen(text), quern::strings::kInternerSeed);
}

// Language callbacks handed to the system: they decide whether subtitles are drawn at all. The
// world's own language field, set separately, picks the translation table.
i32 english() { return 0; }
i32 italian() { return 3; }

// A world with the subtitle system drawing into a test overlay in a
// translated game; the App's string table holds what the world's texts do not.
struct SubtitleWorld {
    explicit SubtitleWorld(i32 (*language)() = italian)
        : subtitles(new SubtitleSystem(&overlay.batch, &strings, language))
    {
        // The system must be in the scene before attachSystems, which is the call that reaches it
        // and empties its lines.
        scene.addSystem(subtitles);
        scene.world().attachSystems(nullptr);
        scene.start();
    }
    ~SubtitleWorld()
    {
        strings.release();
        // One test switches this off; later tests expect to start with it on.
        Settings::Game.subtitles = true;
    }

    // Returns the hash key, not the index the interner hands back, because lines and translations
    // refer to texts by key.
    u64 addText(const char* text)
    {
        scene.world().texts->internIndex(text, std::strlen(text));
        return keyOf(text);
    }
    void addTranslation(i32 language, u64 key, const char* translated)
    {
        // An entry maps a key to another key, so the translated text must be interned in the world
        // as well before it can be shown.
        scene.world().languageTables[language].append(LanguageEntry { key, addText(translated) });
    }
    // Fills the table by writing the serialized form and reading it back. Keys and texts run in
    // parallel and the count comes from the keys, so there must be a text for each key.
    void setStringTable(std::vector<u64> keys, std::vector<const char*> texts)
    {
        quern::StringSink sink;
        quern::serialize::writeStringTable(sink, keys.data(), texts.data(), static_cast<u32>(keys.size()));
        quern::StringSource source(sink.text.data(), sink.text.size());
        quern::serialize::readStringTable(source, strings, nullptr);
    }
    void frame()
    {
        // Closes the list of the previous frame first, so that the items read back afterwards come
        // from this update alone.
        overlay.batch.endFrame();
        scene.world().variableUpdate(0);
    }
    std::vector<u64> keys() const
    {
        // Empty slots are kept as 0, so the result has kLineCount entries whatever was pushed.
        std::vector<u64> out;
        for (u64 i = 0; i < SubtitleSystem::kLineCount; ++i)
            out.push_back(subtitles->lines()[i].key);
        return out;
    }
    // The texts drawn this frame, shadows left out.
    std::vector<std::string> shown() const
    {
        std::vector<std::string> out;
        // Each line adds its shadow and then its text, so the texts sit at odd indices: 1, 3 and 5
        // of six items.
        for (u64 i = 1; i < overlay.items().size(); i += 2)
            out.emplace_back(overlay.items()[i].text);
        return out;
    }

    // The overlay and the string table are declared before the scene and so outlive it: the system
    // works through pointers to both.
    TestOverlay overlay;
    quern::serialize::StringTable strings;
    Scenario scene { 4 };
    SubtitleSystem* subtitles;
};

// Slots fill from the front, oldest first. With 11, 12 and 13 in place, pushing 14 moves the
// others up one slot and 11 falls out.
TEST(SubtitleSystem, AFourthLineDropsTheOldest)
{
    SubtitleWorld w;
    w.subtitles->pushSubtitle(11);
    EXPECT_EQ(w.keys(), (std::vector<u64> { 11, 0, 0 }));
    w.subtitles->pushSubtitle(12);
    w.subtitles->pushSubtitle(13);
    EXPECT_EQ(w.keys(), (std::vector<u64> { 11, 12, 13 }));
    w.subtitles->pushSubtitle(14);
    EXPECT_EQ(w.keys(), (std::vector<u64> { 12, 13, 14 }));
    w.subtitles->clearSubtitles();
    EXPECT_EQ(w.keys(), (std::vector<u64> { 0, 0, 0 }));
}

TEST(SubtitleSystem, AttachingToAWorldEmptiesTheLines)
{
    SubtitleWorld w;
    w.subtitles->pushSubtitle(11);
    w.subtitles->pushSubtitle(12);
    // The next level.
    w.scene.world().clear();
    w.scene.world().attachSystems(nullptr);
    EXPECT_EQ(w.keys(), (std::vector<u64> { 0, 0, 0 }));
}

TEST(SubtitleSystem, LinesAreDrawnCentredAtTheBottomOverAShadow)
{
    SubtitleWorld w;
    for (const char* text : { "one", "two", "three" })
        w.subtitles->pushSubtitle(w.addText(text));
    w.frame();
    const auto& items = w.overlay.items();
    // Three lines with two items each. This stops the test on a mismatch, since the loop below
    // indexes all six.
    ASSERT_EQ(items.size(), 6u);
    const char* texts[] = { "one", "two", "three" };
    for (u64 line = 0; line < 3; ++line) {
        // Lines are 32 apart going down: 900, 932 and 964.
        const f32 y = 900.0f + 32.0f * static_cast<f32>(line);
        EXPECT_EQ(w.subtitles->lines()[line].y, y);
        for (u64 layer = 0; layer < 2; ++layer) {
            const OverlayItem& item = items[line * 2 + layer];
            const bool shadow = layer == 0;
            const f32 grey = shadow ? 0.0f : 1.0f;
            SCOPED_TRACE(std::string(texts[line]) + (shadow ? " shadow" : " text"));
            EXPECT_EQ(item.kind, OverlayItemKind::MeshText);
            EXPECT_STREQ(item.text, texts[line]);
            // The shadow lies one unit right of and one below its text: for the third line (961,
            // 965) against (960, 964).
            EXPECT_EQ(item.position[0], shadow ? 961.0f : 960.0f);
            EXPECT_EQ(item.position[1], shadow ? y + 1.0f : y);
            for (u64 c = 0; c < 3; ++c)
                EXPECT_EQ(item.colour[c], grey);
            EXPECT_EQ(item.colour[3], 1.0f);
            EXPECT_EQ(item.textStyle.lineAlignment, 1);
            EXPECT_EQ(item.textStyle.anchor, 4);
            EXPECT_EQ(item.textStyle.scale, 10.0f);
            EXPECT_EQ(item.textStyle.pixelSize, 32);
            EXPECT_EQ(item.textStyle.depth, 0.0f);
            EXPECT_EQ(item.textStyle.lineSpacing, 0.0f);
            EXPECT_EQ(u64 { item.textStyle.font }, 0u);
        }
    }
}

TEST(SubtitleSystem, NothingShowsUntranslatedOrWithTheSettingOff)
{
    const struct {
        i32 (*language)();
        bool setting;
        bool shown;
    } cases[] = {
        { english, true, false },
        { english, false, false },
        { italian, false, false },
        { italian, true, true },
    };
    for (const auto& c : cases) {
        SubtitleWorld w(c.language);
        Settings::Game.subtitles = c.setting;
        w.subtitles->pushSubtitle(w.addText("line"));
        w.frame();
        // One drawn line makes two items, shadow and text. English gives none whatever the
        // setting; Italian needs the setting on.
        EXPECT_EQ(w.overlay.items().size(), c.shown ? 2u : 0u) << c.language() << " " << c.setting;
    }
}

TEST(SubtitleSystem, TextsComeFromTheTranslationTheWorldThenTheStringTable)
{
    SubtitleWorld w;
    const u64 translated = w.addText("good morning");
    w.addTranslation(3, translated, "buongiorno");
    const u64 worldOnly = w.addText("in the world");
    // Arbitrary keys rather than hashes of a text, so the world's texts cannot answer for them.
    constexpr u64 kTableOnly = 0x5151;
    constexpr u64 kNowhere = 0x5252;
    // worldOnly is in both places with different texts, which shows that the world is asked before
    // the string table.
    w.setStringTable({ kTableOnly, worldOnly }, { "in the table", "shadowed by the world" });
    struct Case {
        i32 worldLanguage;
        std::vector<u64> keys;
        std::vector<std::string> shown;
    };
    // The language callback stays Italian throughout, so drawing is on in each case; only the
    // world's language changes. Without a matching translation, as with -1 or 2, the key's own
    // text is shown.
    const Case cases[] = {
        { 3, { translated, worldOnly, kTableOnly }, { "buongiorno", "in the world", "in the table" } },
        { -1, { translated }, { "good morning" } },
        { 2, { translated }, { "good morning" } }, // no German translation
        { 3, { kNowhere, kTableOnly }, { "in the table" } }, // a line without text is skipped
    };
    for (const Case& c : cases) {
        w.scene.world().language = c.worldLanguage;
        // The world is shared by the cases, so lines left from the previous one would otherwise be
        // drawn again.
        w.subtitles->clearSubtitles();
        for (u64 key : c.keys)
            w.subtitles->pushSubtitle(key);
        w.frame();
        EXPECT_EQ(w.shown(), c.shown) << "world language " << c.worldLanguage;
    }
}

TEST(SubtitleSystem, ATextOfSeveralLinesBecomesALinePerPart)
{
    struct Case {
        const char* what;
        const char* text;
        std::vector<const char*> parts; // the parts' keys, in their slots
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        { "parts ended by line feeds", "Hello\nthere\n", { "Hello", "there" }, { "Hello", "there" } },
        { "a last part without a line feed", "Hello\nthere", { "Hello", "there" }, { "Hello", "there" } },
        { "more parts than lines", "Hello\nthere\nmy\nfriend\n", { "there", "my", "friend" },
            { "there", "my", "friend" } },
        { "a part without a text of its own", "Hello\nstranger\n", { "Hello", "stranger" }, { "Hello" } },
    };
    for (const Case& c : cases) {
        SubtitleWorld w;
        // Parts are looked up by their own keys, so each needs a text in the world. "stranger" is
        // left out on purpose: its key takes a slot but nothing is drawn for it.
        for (const char* part : { "Hello", "there", "my", "friend" })
            w.addText(part);
        const u64 older = w.addText("older");
        // An earlier line that the split text must displace: "older" is in none of the expected
        // slots, even when the two parts leave the third slot free.
        w.subtitles->pushSubtitle(older);
        w.subtitles->pushSubtitle(w.addText(c.text));
        w.frame();
        std::vector<u64> expected;
        // Uses keyOf rather than addText, which would intern "stranger" and spoil that case.
        for (const char* part : c.parts)
            expected.push_back(keyOf(part));
        // Slots beyond the last part must be empty, so two parts are expected as two keys and a 0.
        expected.resize(SubtitleSystem::kLineCount, 0);
        EXPECT_EQ(w.keys(), expected) << c.what;
        EXPECT_EQ(w.shown(), c.shown) << c.what;
        // The parts stay as they are in later frames.
        w.frame();
        EXPECT_EQ(w.keys(), expected) << c.what;
    }
}

} // namespace
} // namespace harmonize
