/*
 * Tests the options menu's lists, its steps, the settings they write and the text its rows show,
 * without a window or real input. A test first sets Settings, the display's modes and the device
 * caps, because the menu's lists are read from them when it is built. It then adds label rows,
 * starts the world and sends actions straight to the menu. Results are read from three places: the
 * static Settings, the queue of display change events, and the quads the text renderer makes for a
 * row. Settings outlive each test, so the fixture resets them on both sides of it.
 */
#include "RenderWorld.h"

#include "harmonize/input/InputBindings.h"
#include "harmonize/input/InputPrompter.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/systems/MenuOptions.h"
#include "harmonize/systems/TextRendererSystem.h"
#include "harmonize/utils/AppEventQueue.h"

#include "quern/graphics/Font.h"
#include "quern/graphics/PixelBuffer.h"
#include "quern/graphics/Texture.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/visuals/SubMesh.h"
#include "runtime/harmonize/levels/LevelListBytes.h"
#include "runtime/quern/platform/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace harmonize;
using quern::f32;
using quern::i32;
using quern::u64;
using quern::u8;
using quern::graphics::DisplayMode;

namespace {

// Ties the labels of addRow() to the font of preloadFont(): both must use the same id, or the rows
// have no glyphs to draw.
constexpr u64 kLabelFont = 0x7001;

// The rate defaults to 60, so a test spells it out only where the rate matters.
DisplayMode mode(i32 width, i32 height, i32 refreshRate = 60)
{
    DisplayMode m;
    m.width = width;
    m.height = height;
    m.refreshRate = refreshRate;
    return m;
}

// Turns each mode into text such as "1280x720@60", so that one comparison covers size, rate and
// order, and a failure prints readable lists.
std::vector<std::string> sizesOf(const std::vector<DisplayMode>& modes)
{
    std::vector<std::string> out;
    for (const DisplayMode& m : modes)
        out.push_back(std::to_string(m.width) + "x" + std::to_string(m.height) + "@" + std::to_string(m.refreshRate));
    return out;
}

TEST(NarrowToWidescreen, KeepsWidescreenModesAndCropsTheOthersUnlessAListedModeIsNear)
{
    const DisplayMode listed[] = {
        mode(1920, 1080), mode(1280, 1024), // crop 1280 x 720 is listed: dropped
        mode(1280, 720), mode(1600, 1200), // crop 1600 x 900
        mode(1604, 1200), // crop 1604 x 902 lies within 10 pixels of 1600 x 900 (a crop, not listed): kept
        mode(1366, 768), // 16:9 by the integer rule
        mode(1024, 768), // crop 1024 x 576
        mode(1920, 1080), // the same record twice
        mode(2560, 1080), // wider: crop 1920 x 1080 is listed
        mode(800, 600, 75), // crop 800 x 450
        mode(1920, 1090), // crop 1920 x 1080 lies within 10 pixels of itself
    };
    // The result is sorted by size and free of repeats: 1920 x 1080 is reached from the repeated
    // record and from two crops, yet appears once. A crop keeps the rate of the mode it came from,
    // so 800 x 600 at 75 becomes 800 x 450 at 75.
    EXPECT_EQ(sizesOf(narrowToWidescreen(listed, std::size(listed))),
        (std::vector<std::string> {
            "800x450@75", "1024x576@60", "1280x720@60", "1366x768@60", "1600x900@60", "1604x902@60", "1920x1080@60" }));
    // A count of zero must give an empty list even though the pointer is valid.
    EXPECT_TRUE(narrowToWidescreen(listed, 0).empty());
}

TEST(ConsoleOptionType, KeepsTheBindingsAndMovesTheRowsThatStayToTheirConsoleOptions)
{
    // Indexed by option type. Types 8, 9 and 11 to 14 keep their number, 1, 3, 4 and 15 move to 5,
    // 6, 7 and 17, and the rest become 0. The mapping must be applied once only: a second pass
    // would take type 1 from 5 on to 0.
    const i32 expected[kOptionTypeCount] = { 0, 5, 0, 6, 7, 0, 0, 0, 8, 9, 0, 11, 12, 13, 14, 17, 0, 0 };
    for (i32 type = 0; type < kOptionTypeCount; ++type)
        EXPECT_EQ(consoleOptionType(type), expected[type]) << type;
}

// A front-end world with option rows drawn by a text renderer in a font of
// every printable character, over a 640 x 480 display whose mode list the
// test sets, saving into a folder of its own.
class MenuOptionsTest : public harmonize::testing::RenderWorldTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines below already use w.
        RenderWorldTest::SetUp();
        Settings::resetToDefaults();
        // Parsed after the reset, so the bindings match the default input settings and not those
        // an earlier test left.
        parseBindings(Settings::Input);
        const test::LevelListImage image = test::writeLevelListImage(test::fullLevelListSpec());
        // A fatal failure here makes the test framework skip the test body, so no test runs on a
        // half-built context.
        ASSERT_TRUE(levelList.parse(image.bytes.data(), image.bytes.size(), nullptr));
        files.setDirectory(directory.path().c_str());
        files.setQuiet(true);
        AppContext& context = w->context;
        context.services.levelList = &levelList;
        context.services.prompter = &prompter;
        context.services.display = display;
        context.services.appEventQueue = &events.queue;
        context.services.userFiles = &files;
        text = new TextRendererSystem(context, *w->render);
        context.textRenderer = text;
        w->scene.addSystem(text);
        preloadFont();
        // With 8 samples the anti-aliasing list reaches "8x msaa"; a test that needs another limit
        // changes this before it builds the menu.
        device.caps.maxSamples = 8;
        // 1280 x 720 is listed at two rates, which gives the refresh rate row two entries while
        // the resolution row still shows the size once.
        setModes({ mode(1280, 720), mode(1280, 720, 75), mode(1920, 1080) });
    }
    void TearDown() override
    {
        // The menu was built on w's context, so it goes before w. The font texture is released
        // after the world whose font asset was given it.
        options.reset();
        w.reset();
        font = {};
        // Settings and bindings are shared by the whole process; without this reset a changed
        // value would leak into whichever test runs next.
        Settings::resetToDefaults();
        parseBindings(Settings::Input);
        RenderWorldTest::TearDown();
    }

    void preloadFont()
    {
        // Builds a font whose texture coordinates encode the character: the left edge of character
        // c is at u = c / 256. shown() relies on that to turn quads back into text, so the two
        // must change together.
        auto* f = w->preload<quern::graphics::Font>(kLabelFont, quern::assets::ResourceType::Font);
        f->ascent = 8;
        f->descent = -2;
        f->lineGap = 2;
        font = quern::Ref(new quern::graphics::Texture());
        auto* texture = font.get<quern::graphics::Texture>();
        // 256 x 16 pixels of 4 bytes each, all left at zero: shown() reads vertices and not an
        // image, so the texture only has to exist.
        const std::vector<u8> pixels(256 * 16 * 4);
        texture->pixelBuffer()->setImage2D(pixels.data(), 256, 16);
        f->holdTexture(texture);
        // Codes 32 to 126, which include the space and the '{' and '|' of the volume bars. Glyphs
        // are appended in code order, so c - 32 is the glyph's place in the array: 'A', 65, is
        // glyph 33. The 10 equals the pixelSize that addRow() gives its labels.
        for (i32 c = 32; c < 127; ++c) {
            // For 'A' this is 65 / 256 = 0.25390625. The glyph is 1 / 512 wide, half a step, so it
            // ends before the next character's left edge.
            const f32 s = static_cast<f32>(c) / 256.0f;
            f->glyphs.append(quern::graphics::Glyph { s, 1.0f, s + 1.0f / 512.0f, 0.0f, 6, 8, 0.0f, -8.0f, 7.0f });
            f->glyphIndex.append(quern::graphics::GlyphIndex { c, 10, c - 32 });
        }
    }

    void setModes(const std::vector<DisplayMode>& modes)
    {
        // Replaces the whole list in place. A menu already built keeps its entries, so a test
        // calls build() afterwards.
        quern::containers::Array& list = display->context().modes;
        list.clear();
        for (const DisplayMode& m : modes)
            list.append(m);
    }

    MenuOptions& build()
    {
        // Makes a new menu each time, so the lists and current entries come from the settings,
        // display and device as they are now. The old menu is destroyed, which ends the life of a
        // reference returned earlier. The new one has not seen worldStarted(); start() does that.
        options = std::make_unique<MenuOptions>(w->context);
        options->buildItems();
        return *options;
    }

    // A row or arrow button: a label with a MenuOption and a MenuButton.
    EntityHandle addRow(i32 action, i32 type, EntityHandle parent = {})
    {
        // Add rows before start() when their text or layout matters, since the rows are filled in
        // and remapped there. The caller adds a MenuOptionRow itself where a test needs one.
        const EntityHandle e
            = w->scene.add("row", { "Transform", "Renderer", "TextLabel", "MenuOption", "MenuButton" }, parent);
        TextLabel& label = w->scene.get<TextLabel>(e);
        label.scale = 10;
        label.font = kLabelFont;
        label.pixelSize = 10;
        label.lineSpacing = 1.0f;
        label.depth = 0.5f;
        w->scene.get<MenuOption>(e) = MenuOption { action, type };
        w->scene.get<MenuButton>(e).levelNumber = -1;
        return e;
    }

    void start()
    {
        // Keeps a menu the test has built already; otherwise builds one from the settings as they
        // stand, so settings must be changed before this call.
        if (!options)
            build();
        w->start();
        // The menu is told only after the world has started, as it then looks up the rows in it.
        options->worldStarted(w->world());
    }

    // Goes straight to the menu with an action and a type, so a test needs no button entity or
    // input to take a step.
    void activate(i32 action, i32 type) { options->apply(w->world(), MenuOption { action, type }); }

    // The characters the label's quads show, left to right.
    std::string shown(EntityHandle e)
    {
        // Renders first so that the quads reflect the label's present text; reading the buffer
        // without it could return the text from before the last step.
        text->render(w->world());
        quern::visuals::Visual* visual = w->render->visual(e.index());
        if (!visual || visual->subMeshCount() == 0)
            return {};
        // The buffer keeps the vertices of a longer text; the draw range counts.
        quern::graphics::VertexBuffer* vb = visual->vertexBuffer();
        // A quad has 6 indices and 4 vertices, so "off", with 18 indices, gives 12 vertices to
        // read.
        const u64 n = static_cast<u64>(visual->subMesh(0)->indexBuffer()->count()) / 6 * 4;
        std::vector<std::pair<f32, char>> glyphs;
        // Leaves before the lock is taken, so an empty text does not leave the buffer locked.
        if (n == 0)
            return {};
        const auto* v = reinterpret_cast<const quern::graphics::BatchVertex*>(
            vb->lockVertices(quern::containers::BufferBase::Lock::Read, 0, n));
        // Takes the smallest x and u of the four corners, so the order in which the renderer
        // writes them does not matter. The smallest u times 256 rounds to the character code:
        // 0.25390625 gives 65, 'A'.
        for (u64 q = 0; q + 4 <= n; q += 4) {
            f32 x = v[q].x;
            f32 u = v[q].u;
            for (u64 k = q; k < q + 4; ++k)
                x = std::min(x, v[k].x), u = std::min(u, v[k].u);
            glyphs.emplace_back(x, static_cast<char>(std::lround(u * 256.0f)));
        }
        vb->unlockVertices();
        // Sorting by x restores reading order whatever the order of the quads. This holds for a
        // single line; the characters of two lines would be mixed.
        std::sort(glyphs.begin(), glyphs.end());
        std::string out;
        for (const auto& glyph : glyphs)
            out += glyph.second;
        return out;
    }

    std::vector<std::string> texts(i32 type) const
    {
        // An item stores indices into the menu's texts and not the strings, so each one is looked
        // up through text().
        std::vector<std::string> out;
        for (u64 index : options->item(type).texts)
            out.emplace_back(options->text(index));
        return out;
    }

    std::optional<u8> takeDisplayChange()
    {
        // Removes a single event, so a test calls this once for each change it expects; an empty
        // result means that none was waiting. The value tells the kinds of change apart: 1 asks
        // for a new window mode, 0 does not.
        ChangeDisplayResolutionEvent event {};
        if (events.queue.popByType(event, storedTypeOf(AppEventType::ChangeDisplayResolution)))
            return event.changeMode;
        return std::nullopt;
    }

    // The saved file read into fresh settings.
    void reloadSaved()
    {
        // Without the reset, a value still in memory would pass for one that had been saved.
        Settings::resetToDefaults();
        ASSERT_TRUE(Settings::load(files));
    }

    // levelList and switcher must stay declared above prompter: members are constructed in this
    // order, and prompter takes both.
    LevelList levelList;
    InputSwitcher switcher;
    InputPrompter prompter { levelList, switcher };
    AppEventQueueStorage events;
    // Declared before files so that the folder is still there when files is destroyed.
    quern::testing::TemporaryDirectory directory;
    quern::io::HomeFileSystem files;
    TextRendererSystem* text = nullptr;
    std::unique_ptr<MenuOptions> options;
    // Holds the texture made in preloadFont() for as long as w uses it; TearDown() drops it after
    // w.
    quern::Ref font;
};

TEST_F(MenuOptionsTest, ResolutionsAreTheWidescreenModesWithTheCurrentFrameAndWrap)
{
    // The 640 x 480 drawable holds a 640 x 360 frame.
    build();
    // 640 * 9 / 16 = 360, which gives the current frame its entry. It is the smallest and so comes
    // first, and the two rates of 1280 x 720 share one entry.
    EXPECT_EQ(texts(kOptionResolution), (std::vector<std::string> { "640 x 360", "1280 x 720", "1920 x 1080" }));
    EXPECT_EQ(options->item(kOptionResolution).current, 0u);
    const EntityHandle value = addRow(kOptionActionValueText, kOptionResolution);
    start();

    // Starting from entry 0, the steps reach 1280 and 1920, and the third wraps back to 640. Each
    // one queues a single display change that keeps the window mode.
    const i32 widths[] = { 1280, 1920, 640 };
    for (i32 width : widths) {
        activate(kOptionActionNext, kOptionResolution);
        EXPECT_EQ(Settings::Renderer.frameWidth, width);
        EXPECT_EQ(takeDisplayChange(), std::optional<u8>(0));
    }
    EXPECT_EQ(Settings::Renderer.frameHeight, 360);
    EXPECT_EQ(shown(value), "640 x 360");
    activate(kOptionActionPrevious, kOptionResolution);
    EXPECT_EQ(Settings::Renderer.frameWidth, 1920) << "stepping back from the first wraps to the last";
}

TEST_F(MenuOptionsTest, TheConfiguredFrameIsCurrentAndADisplayWithoutWidescreenModesStillOffersIt)
{
    setModes({});
    // The height follows from the width: 1000 * 9 / 16 = 562.5, cut to 562. With no modes listed,
    // this frame is the only entry.
    Settings::Renderer.frameWidth = 1000;
    build();
    EXPECT_EQ(texts(kOptionResolution), (std::vector<std::string> { "1000 x 562" }));

    // A width of 0 means that none is configured, so the frame comes from the 640 x 480 drawable
    // again.
    Settings::Renderer.frameWidth = 0;
    Settings::Renderer.aspectNumerator = 0; // an edited file: no division by zero, the frame stays 16:9
    build();
    EXPECT_EQ(texts(kOptionResolution), (std::vector<std::string> { "640 x 360" }));
}

TEST_F(MenuOptionsTest, ChangingOnlyTheRefreshRateSavesAndAsksForNoDisplayChange)
{
    Settings::Graphics.displayFrequency = 60;
    build();
    // The current frame's copy of the display mode reports no rate: it is
    // not a rate to offer.
    EXPECT_EQ(texts(kOptionRefreshRate), (std::vector<std::string> { "60 hz", "75 hz" }));
    EXPECT_EQ(options->item(kOptionRefreshRate).current, 0u);
    start();
    activate(kOptionActionNext, kOptionRefreshRate);
    EXPECT_EQ(Settings::Graphics.displayFrequency, 75);
    // The empty queue shows that no display change was asked for; the reload below shows that the
    // new rate still went to the file.
    EXPECT_TRUE(events.queue.isEmpty());
    reloadSaved();
    EXPECT_EQ(Settings::Graphics.displayFrequency, 75);
}

TEST_F(MenuOptionsTest, ADisplayThatKnowsNoRateShowsAutoAndKeepsTheSetting)
{
    // Rates of 0 and -1 both count as unknown, so the list has the single entry "auto", and a step
    // on it must not write a made-up rate.
    setModes({ mode(1280, 720, 0), mode(1920, 1080, -1) });
    Settings::Graphics.displayFrequency = 0;
    build();
    EXPECT_EQ(texts(kOptionRefreshRate), std::vector<std::string> { "auto" });
    start();
    activate(kOptionActionNext, kOptionRefreshRate);
    EXPECT_EQ(Settings::Graphics.displayFrequency, 0);
}

TEST_F(MenuOptionsTest, AWindowThatCannotSetItsSwapIntervalOffersOnlyVsyncOff)
{
    Settings::Graphics.vsync = true;
    display->setSwapIntervalSupported(false);
    build();
    const EntityHandle value = addRow(kOptionActionValueText, kOptionVsync);
    start();
    EXPECT_EQ(texts(kOptionVsync), std::vector<std::string> { "off" });
    EXPECT_EQ(shown(value), "off");
    // The stored vsync value was still true while the row could offer only "off", so once the swap
    // interval is supported again "on" is current without a step.
    display->setSwapIntervalSupported(true);
    build();
    EXPECT_EQ(texts(kOptionVsync), (std::vector<std::string> { "on", "off" }));
    EXPECT_EQ(options->item(kOptionVsync).current, 0u);
}

// A window a pixel off 16:9 by whole-pixel division is named as it is, and
// the size chosen from the row is current when the menu is built again.
TEST_F(MenuOptionsTest, TheResolutionRowNamesTheWindowItFollows)
{
    setModes({ mode(1920, 1080) });
    // 947 * 9 / 16 = 532.69, which cuts to 532, one less than the window's 533. The row must take
    // the window's own height here.
    display->context().currentMode.drawableWidth = 947;
    display->context().currentMode.drawableHeight = 533;
    build();
    const EntityHandle value = addRow(kOptionActionValueText, kOptionResolution);
    start();
    EXPECT_EQ(shown(value), "947 x 533");
    // One step away and one back write 947 x 533 into the settings. The next build() then starts
    // from a configured frame and must still find 533, not work out 532 again.
    activate(kOptionActionNext, kOptionResolution);
    activate(kOptionActionPrevious, kOptionResolution);
    EXPECT_EQ(Settings::Renderer.frameWidth, 947);
    EXPECT_EQ(Settings::Renderer.frameHeight, 533);
    build();
    EXPECT_EQ(texts(kOptionResolution), (std::vector<std::string> { "947 x 533", "1920 x 1080" }));
    EXPECT_EQ(options->item(kOptionResolution).current, 0u);
    // A window of another shape is not: the row names the frame drawn in it.
    Settings::Renderer.frameWidth = 0;
    display->context().currentMode.drawableWidth = 800;
    display->context().currentMode.drawableHeight = 600;
    build();
    EXPECT_EQ(options->currentText(kOptionResolution), std::string("800 x 450"));
}

TEST_F(MenuOptionsTest, PercentAndBarListsHoldTheirTextsAndStoredValues)
{
    build();
    const std::vector<std::string> percent = texts(kOptionBrightness);
    // 0 to 200 in steps of ten makes 21 entries, with the number padded to three places so that
    // the texts are equally long.
    ASSERT_EQ(percent.size(), 21u);
    EXPECT_EQ(percent[0], "  0%");
    EXPECT_EQ(percent[3], " 30%");
    EXPECT_EQ(percent[10], "100%");
    EXPECT_EQ(percent[20], "200%");
    const std::vector<f32>& levels = options->item(kOptionBrightness).floats;
    // Compared exactly: entries 3, 6 and 12 lie one float step above 30, 60 and 120, while entry 4
    // is exactly 40. Working the values out as index * 10 would give round numbers and fail here.
    EXPECT_EQ(levels[3], 30.000002f);
    EXPECT_EQ(levels[6], 60.000004f);
    EXPECT_EQ(levels[12], 120.00001f);
    EXPECT_EQ(levels[4], 40.0f);

    const std::vector<std::string> bars = texts(kOptionMusic);
    // Entry n has n '|' followed by '{' up to ten characters, so 0 to 100 in tens makes 11
    // entries.
    ASSERT_EQ(bars.size(), 11u);
    EXPECT_EQ(bars[0], "{{{{{{{{{{");
    EXPECT_EQ(bars[3], "|||{{{{{{{");
    EXPECT_EQ(bars[10], "||||||||||");
    EXPECT_EQ(options->item(kOptionEffects).floats[6], 60.000004f);
}

TEST_F(MenuOptionsTest, TheNearestEntryIsCurrentAndTheFirstWinsATie)
{
    struct Case {
        f32 brightness;
        const char* shown;
    };
    // 105 is 5 away from both 100 and 110, and the earlier entry wins. 104 and 106 fall to the
    // nearer side, and values beyond the list, -50 and 900, land on its ends.
    const Case cases[] = { { 105.0f, "100%" }, { 104.0f, "100%" }, { 106.0f, "110%" }, { -50.0f, "  0%" },
        { 900.0f, "200%" }, { 30.0f, " 30%" } };
    for (const Case& c : cases) {
        Settings::Graphics.brightness = c.brightness;
        build();
        EXPECT_STREQ(options->currentText(kOptionBrightness), c.shown) << c.brightness;
    }
}

TEST_F(MenuOptionsTest, MusicStepsStopAtTheEmptyBarAndTheRowShowsIt)
{
    Settings::Audio.musicVolume = 0.0f;
    const EntityHandle value = addRow(kOptionActionValueText, kOptionMusic);
    start();
    EXPECT_EQ(shown(value), "{{{{{{{{{{");
    // Unlike the resolution row, a volume does not wrap: a step back from the empty bar leaves it
    // at 0 and does not jump to 100.
    activate(kOptionActionPrevious, kOptionMusic);
    EXPECT_EQ(Settings::Audio.musicVolume, 0.0f);
    EXPECT_EQ(shown(value), "{{{{{{{{{{");
    activate(kOptionActionNext, kOptionMusic);
    EXPECT_EQ(Settings::Audio.musicVolume, 10.0f);
    EXPECT_EQ(shown(value), "|{{{{{{{{{");
    EXPECT_TRUE(events.queue.isEmpty()) << "volumes need no display change";
    reloadSaved();
    EXPECT_EQ(Settings::Audio.musicVolume, 10.0f);
}

// A settings file the game had not read yet (its read given up at the start)
// is read at the first change in the options: the rows then show what it
// gave, and the next step goes from there, not from what the menu opened with.
TEST_F(MenuOptionsTest, AFileReadAtTheFirstChangeIsWhatTheRowsShowAndStepFrom)
{
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the menu can read it.
    std::ofstream(directory.path() / "settings.ini") << "[Audio]\nMusicVolume = 30\n";
    Settings::countFileAsUnread();
    const EntityHandle music = addRow(kOptionActionValueText, kOptionMusic);
    start();
    // Still the default full bar, since starting the menu does not read the file.
    EXPECT_EQ(shown(music), "||||||||||");
    // A step on one row triggers the read for all of them. The file has no effects volume, so that
    // goes from the default 100 to 90, while the music row changes to the file's 30. The next step
    // takes music from 30 to 20, not from 100 to 90.
    activate(kOptionActionPrevious, kOptionEffects);
    EXPECT_EQ(Settings::Audio.effectsVolume, 90.0f);
    EXPECT_EQ(shown(music), "|||{{{{{{{");
    activate(kOptionActionPrevious, kOptionMusic);
    EXPECT_EQ(Settings::Audio.musicVolume, 20.0f);
    reloadSaved();
    EXPECT_EQ(Settings::Audio.musicVolume, 20.0f);
    EXPECT_EQ(Settings::Audio.effectsVolume, 90.0f);
}

// A row's step is the player's whatever value it lands on. Stepped there and
// back, to what the file gave, it once counted as no change of this run, and
// another file read later (its folder put back while the game ran) took its
// place; every row's keys now stay the player's, and the rest is the new
// file's.
TEST_F(MenuOptionsTest, EveryRowSteppedBackToTheFilesValueStaysThePlayersWhenAnotherFileIsRead)
{
    const std::string first = "[Graphics]\nBrightness = 50\nVsync = 0\nFullscreen = 0\nDisplayFrequency = 75\n"
                              "Multisamples = 2\n[Audio]\nMusicVolume = 30\nEffectsVolume = 40\n"
                              "[Renderer]\nQuality = -1\nAntiAliasEnabled = 0\nFrameWidth = 1280\nFrameHeight = 720\n"
                              "[Game]\nSubtitles = 0\n";
    // Differs from the first file in every key compared below, so a key that the second file
    // overwrote would show. WindowWidth has no row and appears only here.
    const std::string second = "[Graphics]\nBrightness = 150\nVsync = 1\nFullscreen = 1\nDisplayFrequency = 60\n"
                               "Multisamples = 8\nWindowWidth = 999\n[Audio]\nMusicVolume = 70\nEffectsVolume = 90\n"
                               "[Renderer]\nQuality = -2\nAntiAliasEnabled = 1\nFrameWidth = 1920\nFrameHeight = 1080\n"
                               "[Game]\nSubtitles = 1\n";
    std::ofstream(directory.path() / "settings.ini") << first;
    ASSERT_TRUE(Settings::load(files));
    start();
    // One step on and one back. The volumes, brightness and quality start inside their lists, so
    // the step on is not stopped at an end and the step back returns to the start.
    for (i32 type : { kOptionResolution, kOptionRefreshRate, kOptionVsync, kOptionFullscreen, kOptionBrightness,
             kOptionMusic, kOptionEffects, kOptionQuality, kOptionAntiAliasing, kOptionSubtitles }) {
        activate(kOptionActionNext, type);
        activate(kOptionActionPrevious, type);
    }
    // Copies taken after the steps, since the next read changes the static settings. Comparing
    // with them also allows for a row that stores its list's float in place of the file's number.
    const GraphicsSettings graphics = Settings::Graphics;
    const AudioSettings audio = Settings::Audio;
    const RendererSettings renderer = Settings::Renderer;
    const GameSettings game = Settings::Game;
    // Makes sure that the steps did return to the first file's values; otherwise the comparison
    // below would test less than it claims.
    ASSERT_EQ(graphics.displayFrequency, 75);
    ASSERT_FALSE(graphics.vsync);

    std::ofstream(directory.path() / "settings.ini") << second;
    // Marks the file as unread so that the next call reads it in full, as if it had only now
    // become available.
    Settings::countFileAsUnread();
    ASSERT_EQ(Settings::readIfUnread(files), Settings::FileRead::Now);
    const std::pair<const char*, bool> kept[] = {
        { "frameWidth", Settings::Renderer.frameWidth == renderer.frameWidth },
        { "frameHeight", Settings::Renderer.frameHeight == renderer.frameHeight },
        { "displayFrequency", Settings::Graphics.displayFrequency == graphics.displayFrequency },
        { "vsync", Settings::Graphics.vsync == graphics.vsync },
        { "fullscreen", Settings::Graphics.fullscreen == graphics.fullscreen },
        { "brightness", Settings::Graphics.brightness == graphics.brightness },
        { "musicVolume", Settings::Audio.musicVolume == audio.musicVolume },
        { "effectsVolume", Settings::Audio.effectsVolume == audio.effectsVolume },
        { "quality", Settings::Renderer.quality == renderer.quality },
        { "antiAliasEnabled", Settings::Renderer.antiAliasEnabled == renderer.antiAliasEnabled },
        { "multisamples", Settings::Graphics.multisamples == graphics.multisamples },
        { "subtitles", Settings::Game.subtitles == game.subtitles },
    };
    for (const auto& [key, same] : kept)
        EXPECT_TRUE(same) << key;
    // Shows that the second file was really read; without it the checks above would also pass if
    // nothing had been loaded.
    EXPECT_EQ(Settings::Graphics.windowWidth, 999);
}

TEST_F(MenuOptionsTest, AntiAliasingListFollowsTheDeviceSampleCount)
{
    // A limit of 1 leaves no multisampled entry. With 8 the list adds the counts 2, 4 and 8.
    device.caps.maxSamples = 1;
    build();
    EXPECT_EQ(texts(kOptionAntiAliasing), (std::vector<std::string> { "off", "fxaa" }));
    device.caps.maxSamples = 8;
    Settings::Graphics.multisamples = 4;
    build();
    EXPECT_EQ(
        texts(kOptionAntiAliasing), (std::vector<std::string> { "off", "fxaa", "2x msaa", "4x msaa", "8x msaa" }));
    EXPECT_STREQ(options->currentText(kOptionAntiAliasing), "4x msaa");
    // 3 matches no entry of the list, and with fxaa disabled as well the row falls back to "off".
    Settings::Graphics.multisamples = 3;
    Settings::Renderer.antiAliasEnabled = false;
    build();
    EXPECT_STREQ(options->currentText(kOptionAntiAliasing), "off");
}

TEST_F(MenuOptionsTest, MultisamplingAndFxaaExcludeEachOtherAndAskForADisplayChange)
{
    Settings::Renderer.antiAliasEnabled = true;
    Settings::Graphics.multisamples = 1;
    start();
    ASSERT_STREQ(options->currentText(kOptionAntiAliasing), "fxaa");
    // Two steps go from fxaa over 2x to 4x. Choosing a sample count turns fxaa off, and each step
    // queues its own event, hence the two takes below.
    activate(kOptionActionNext, kOptionAntiAliasing);
    activate(kOptionActionNext, kOptionAntiAliasing);
    EXPECT_STREQ(options->currentText(kOptionAntiAliasing), "4x msaa");
    EXPECT_EQ(Settings::Graphics.multisamples, 4);
    EXPECT_FALSE(Settings::Renderer.antiAliasEnabled);
    EXPECT_EQ(takeDisplayChange(), std::optional<u8>(0));
    EXPECT_EQ(takeDisplayChange(), std::optional<u8>(0));

    // Back over 2x to fxaa, where the sample count must return to 1 and fxaa must be on again.
    activate(kOptionActionPrevious, kOptionAntiAliasing);
    activate(kOptionActionPrevious, kOptionAntiAliasing);
    EXPECT_EQ(Settings::Graphics.multisamples, 1);
    EXPECT_TRUE(Settings::Renderer.antiAliasEnabled);
    // Drops the event of the first step back, so that the next line checks the one queued when
    // fxaa was reached.
    takeDisplayChange();
    EXPECT_EQ(takeDisplayChange(), std::optional<u8>(0));
}

TEST_F(MenuOptionsTest, OnlyAFullscreenChangeAsksForANewWindowMode)
{
    start();
    activate(kOptionActionNext, kOptionFullscreen);
    EXPECT_FALSE(Settings::Graphics.fullscreen);
    EXPECT_EQ(takeDisplayChange(), std::optional<u8>(1));
    activate(kOptionActionNext, kOptionVsync);
    EXPECT_EQ(takeDisplayChange(), std::optional<u8>(0));
    // 7 and 8 never check the display, whatever changed before.
    Settings::Renderer.quality = -1;
    activate(7, kOptionFullscreen);
    EXPECT_TRUE(events.queue.isEmpty());
}

TEST_F(MenuOptionsTest, AQualityOutsideTheListShowsItsNearestEndUntilStepped)
{
    struct Case {
        i32 quality;
        const char* shown;
    };
    // The list runs from "ultra crap" at -2 to "normal" at 0. The extreme values matter because a
    // distance such as INT_MAX - (-2) does not fit in an i32.
    const Case cases[]
        = { { 5, "normal" }, { INT_MAX, "normal" }, { -7, "ultra crap" }, { INT_MIN, "ultra crap" }, { -1, "crappy" } };
    for (const Case& c : cases) {
        Settings::Renderer.quality = c.quality;
        build();
        EXPECT_STREQ(options->currentText(kOptionQuality), c.shown) << c.quality;
        EXPECT_EQ(Settings::Renderer.quality, c.quality) << "the stored value stays";
    }

    Settings::Renderer.quality = 5;
    const EntityHandle value = addRow(kOptionActionValueText, kOptionQuality);
    build();
    start();
    EXPECT_EQ(shown(value), "normal");
    // The step starts from the entry shown and not from the stored number: 5 shows as "normal", so
    // one step back gives -1 and not 4.
    activate(kOptionActionPrevious, kOptionQuality);
    EXPECT_EQ(Settings::Renderer.quality, -1);
    EXPECT_EQ(shown(value), "crappy");
}

TEST_F(MenuOptionsTest, ConsoleLayoutRemapsRowsAndHidesTheOnesWithoutAConsoleOption)
{
    // Must be set before start(), where the layout is applied to the rows.
    Settings::Menu.showPCOptions = false;
    const EntityHandle resolution = addRow(kOptionActionCaption, kOptionResolution);
    // The type is held in both MenuOption and MenuOptionRow. The remap has to change the two
    // together, which is checked below.
    w->scene.set(resolution, "MenuOptionRow", "optionType", { kOptionResolution });
    const EntityHandle brightness = addRow(kOptionActionCaption, kOptionBrightness);
    w->scene.set(brightness, "MenuOptionRow", "optionType", { kOptionBrightness });
    // A child of the brightness row, so hiding the row must take the arrow with it.
    const EntityHandle arrow = addRow(kOptionActionNext, kOptionBrightness, brightness);
    const EntityHandle overlay = w->scene.add("overlay", { "Transform", "MenuOptionRow" });
    w->scene.get<MenuOptionRow>(overlay).optionType = kOptionControlsOverlay;
    const EntityHandle jump = addRow(kOptionActionCaption, kOptionJump);
    w->scene.set(jump, "MenuOptionRow", "optionType", { kOptionJump });
    start();

    EXPECT_EQ(shown(resolution), "BRIGHTNESS");
    EXPECT_EQ(w->scene.get<MenuOptionRow>(resolution).optionType, kOptionBrightness);
    EXPECT_EQ(w->scene.get<MenuOption>(resolution).optionType, kOptionBrightness);
    EXPECT_EQ(shown(jump), "JUMP");

    // The resolution row now serves brightness. The original brightness row has no console option,
    // so it is disabled and made inactive, and its arrow's type is cleared.
    EXPECT_EQ(w->scene.get<MenuButton>(brightness).disabled, 1);
    EXPECT_FALSE(w->world().isActive(brightness));
    EXPECT_FALSE(w->world().isActive(arrow));
    EXPECT_EQ(w->scene.get<MenuOption>(arrow).optionType, kOptionNone);
    EXPECT_EQ(options->controlsOverlay(), overlay) << "remembered before the remap";
}

TEST_F(MenuOptionsTest, PCLayoutKeepsEveryRow)
{
    const EntityHandle resolution = addRow(kOptionActionCaption, kOptionResolution);
    w->scene.set(resolution, "MenuOptionRow", "optionType", { kOptionResolution });
    // Has no MenuOptionRow: a value text is found and refreshed through its MenuOption alone.
    const EntityHandle subtitles = addRow(kOptionActionValueText, kOptionSubtitles);
    start();
    EXPECT_EQ(shown(resolution), "RESOLUTION");
    EXPECT_EQ(shown(subtitles), "on");
    EXPECT_TRUE(w->world().isActive(resolution));
    activate(kOptionActionNext, kOptionSubtitles);
    EXPECT_EQ(shown(subtitles), "off");
    EXPECT_FALSE(Settings::Game.subtitles);
}

using MenuOptionsDeathTest = MenuOptionsTest;

// The suite name ends in DeathTest so that the test framework runs it before the ordinary suites.
TEST_F(MenuOptionsDeathTest, ImpossibleActionsAndTypesAreFatal)
{
    start();
    // Each statement runs in a child process, so a fatal action does not end the test and its
    // effects do not reach the next check. First come actions outside the known ones on a valid
    // row, then valid steps on types that have no list to step through.
    EXPECT_DEATH(activate(0, kOptionMusic), "Unreachable code hit");
    EXPECT_DEATH(activate(10, kOptionMusic), "Unreachable code hit");
    EXPECT_DEATH(activate(kOptionActionNext, kOptionJump), "Unreachable code hit");
    EXPECT_DEATH(activate(kOptionActionPrevious, kOptionNone), "Unreachable code hit");
    EXPECT_DEATH(activate(kOptionActionNext, 40), "Unreachable code hit");
    // The overlay type has no caption, so refreshing such a label must stop the program and not
    // show an empty text.
    const EntityHandle overlayCaption = addRow(kOptionActionCaption, kOptionControlsOverlay);
    EXPECT_DEATH(options->refreshRowText(w->world(), overlayCaption), "Unreachable code hit");
}

} // namespace
