// Sounds go through the content tool, which refuses files the engine would
// refuse, and come back out of the depot it built through the AudioStream
// handler: small ones decoded into sample buffers, larger ones as streams.

#include "SoundTestSupport.h"
#include "runtime/quern/assets/DepotTestContent.h"
#include "runtime/quern/graphics/MemoryDepot.h"
#include "SoundRecipe.h"
#include "support/LogCapture.h"

#include "quern/assets/AssetHandlerRegistry.h"
#include "quern/assets/DefaultResourceCache.h"
#include "quern/audio/SampleBuffer.h"
#include "quern/oggvorbis/AudioStreamHandler.h"
#include "quern/oggvorbis/OggVorbisStream.h"
#include "quern/oggvorbis/VorbisFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace quern::oggvorbis {
namespace {

using namespace testing;

// The content builder takes a file's contents as a string. The copy goes by length, so zero bytes
// inside an Ogg file survive it.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each test gets its own registry with one AudioStreamHandler, and makes it the process-wide
// instance through which loading finds its handler. Depots are left to the tests, because they
// differ in kind and lifetime.
class AudioStreamContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        handler = registry.create<AudioStreamHandler>();
        assets::AssetHandlerRegistry::setInstance(&registry);
    }
    void TearDown() override
    {
        // The cached sounds go while the registry is still installed. The global pointer is then
        // cleared before the registry member is destroyed, so it does not dangle into the next
        // test.
        cache.clear();
        assets::AssetHandlerRegistry::setInstance(nullptr);
    }

    // Callers do not release the pointer they get; they use it only before the cache is cleared.
    audio::SampleStream* load(u64 id, assets::Depot& depot) { return loadSound(id, depot, cache); }

    assets::AssetHandlerRegistry registry;
    // Set by SetUp from what the registry created; the fixture itself never deletes it.
    AudioStreamHandler* handler = nullptr;
    assets::DefaultResourceCache cache;
};

// Two seconds with a different sine in each channel, so swapped or mixed channels would show in
// the samples. OggVorbisStreamTest.cpp uses the same words for the same file name.
const char* const kToneEffects = "synth 2 sine 440 sine 660";

// Pins the threshold from both sides: a file of 102400 bytes is still decoded into a buffer and
// one of 102401 bytes streams. Padding changes the size of the file but not its samples, so all
// three tone cases are compared with the same decoded bytes.
TEST_F(AudioStreamContentTest, SoundsUpToTheThresholdBecomeBuffersLargerOnesStreams)
{
    const Bytes tone = sound("tone-stereo-44100.ogg", 44100, 2, kToneEffects);
    const Bytes expected = oggdecOf(tone, "tone-threshold");
    // The high quality setting makes this file exceed the threshold by itself, so one sound
    // streams without padding. The ASSERT below guards that, as the encoder decides the size.
    const Bytes noise = sound("noise-stereo-44100-long.ogg", 44100, 2, "synth 6 whitenoise vol 0.5", "-q 8");
    ASSERT_GT(noise.size(), AudioStreamHandler::kStreamingThreshold);
    const struct {
        const char* name;
        Bytes bytes;
        bool streams;
    } cases[] = {
        { "exactly.ogg", paddedTo(tone, 102400), false },
        { "one-more.ogg", paddedTo(tone, 102401), true },
        { "unpadded.ogg", tone, false },
    };
    // The same sounds are built into both kinds of depot and read back, so a difference in how a
    // kind hands out its data would show.
    for (const char* kind : { "blob", "files" }) {
        SCOPED_TRACE(kind);
        quern::test::DepotContent content;
        std::vector<quern::test::ContentAsset> assets;
        for (const auto& c : cases)
            assets.push_back({ c.name, text(c.bytes), "", "audiostream" });
        // The type is spelled with capitals here and without them above; both spellings have to
        // reach the same handler.
        assets.push_back({ "noise.ogg", text(noise), "", "AudioStream" });
        content.build(assets, kind);
        const std::unique_ptr<assets::Depot> depot = content.openDepot(kind);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            audio::SampleStream* stream = load(quern::test::assetId(c.name), *depot);
            ASSERT_NE(stream, nullptr);
            // A stream answers null to asSampleBuffer, so the two checks together tell a decoded
            // buffer from a live decoder.
            EXPECT_EQ(stream->asSampleBuffer() == nullptr, c.streams);
            EXPECT_EQ(dynamic_cast<OggVorbisStream*>(stream) != nullptr, c.streams);
            EXPECT_EQ(stream->format().sampleRate, 44100u);
            // Two channels of 16 bits make 4 bytes a frame. At 44100 frames a second, the two
            // seconds are 88200 frames or 352800 bytes.
            EXPECT_EQ(stream->format().bytesPerFrame, 4u);
            EXPECT_DOUBLE_EQ(stream->duration(), 2.0);
            // Reading starts from the first frame after a reset, wherever loading and the queries
            // above have left the sound.
            stream->reset();
            EXPECT_EQ(readAll(*stream, 4096), expected);
        }
        audio::SampleStream* streamed = load(quern::test::assetId("noise.ogg"), *depot);
        ASSERT_NE(streamed, nullptr);
        EXPECT_NE(dynamic_cast<OggVorbisStream*>(streamed), nullptr);
        EXPECT_DOUBLE_EQ(streamed->duration(), 6.0);
        // The next kind loads the same names, and so the same ids. Without this the cache could
        // answer with sounds of the depot that is about to be destroyed at the end of this pass.
        cache.clear();
    }
}

TEST_F(AudioStreamContentTest, TheHandlerDescribesTheAudioStreamType)
{
    // The braces zero the description, so a field that describe leaves alone has a defined value
    // when it is checked.
    assets::AssetHandlerInfo info {};
    handler->describe(info);
    EXPECT_STREQ(info.format, "native");
    // The id is written out as a number, so the test fails if the type's id ever changes.
    EXPECT_EQ(info.typeId, 0x03e0cf0becdae3b6ull);
    EXPECT_FALSE(info.mainThreadStages);
    EXPECT_EQ(handler->streamingThreshold(), 102400u);
    // The lookup by resource type has to lead back to the very object the registry created.
    EXPECT_EQ(registry.findHandler(assets::ResourceType::AudioStream), handler);
}

// Loads two sounds in a fresh process and exits with the number of times the
// library's version line was logged.
[[noreturn]] void loadTwiceAndCountVersionLines()
{
    // The function does not return, so the registry installed below is not taken out again: the
    // process ends while it is still alive. The capture is set up before the first load so that it
    // sees what both loads log.
    quern::testing::LogCapture log(3);
    assets::AssetHandlerRegistry registry;
    registry.create<AudioStreamHandler>();
    assets::AssetHandlerRegistry::setInstance(&registry);
    graphics::testing::MemoryDepot depot;
    assets::DefaultResourceCache cache;
    const Bytes tone = sound("tone-stereo-44100.ogg", 44100, 2, kToneEffects);
    // The first sound is below the threshold and is decoded at load; the second is padded to
    // 200000 bytes and streams. The version line must not be repeated when the other path is
    // taken.
    assets::loadAsset(depot.add("a", tone), assets::ResourceType::AudioStream, depot, cache);
    assets::loadAsset(depot.add("b", paddedTo(tone, 200000)), assets::ResourceType::AudioStream, depot, cache);
    // The count leaves the child process as its exit status. _Exit ends it at once, without
    // running destructors or exit handlers.
    std::_Exit(static_cast<int>(log.count("Xiph.Org libVorbis 1.3.7")));
}

TEST_F(AudioStreamContentTest, TheLibrarysOwnVersionIsLoggedOncePerProcess)
{
    // Exit code 1 means the line was logged once; 0 would mean not at all and 2 once for each
    // load. The empty pattern accepts whatever the child writes to its error output.
    EXPECT_EXIT(loadTwiceAndCountVersionLines(), ::testing::ExitedWithCode(1), "");
}

TEST_F(AudioStreamContentTest, DataThatIsNoOggVorbisIsFatalAtLoad)
{
    graphics::testing::MemoryDepot depot;
    // One size lies below the threshold and one above it, so the same message is required whether
    // the data would be decoded at load or streamed.
    for (u64 size : { u64 { 100 }, u64 { 200000 } }) {
        const u64 id = depot.add("noise" + std::to_string(size), Bytes(size, 0x5a));
        // The load dies in a child process, so the test itself goes on to the second size.
        EXPECT_DEATH(load(id, depot), "Unrecognized sample stream!");
    }
}

// Each case spoils a sound in a different way and expects the build to stop with the reason for
// it. Data that is not recognised, links that do not fit together and a file that is recognised
// but does not open have different messages.
TEST(AudioStreamContent, SoundsTheEngineWouldRefuseStopTheBuild)
{
    const Bytes tone = sound("tone-stereo-44100.ogg", 44100, 2, kToneEffects);
    const Bytes mono = sound("tone-mono-8000.ogg", 8000, 1, "synth 1.5 sine 300");
    // Two complete Ogg files in a row form a chained file. Its links are counted from 0, so the
    // mono one at 8000 Hz is link 1 in the message.
    Bytes mixedChain = tone;
    mixedChain.insert(mixedChain.end(), mono.begin(), mono.end());
    Bytes brokenSetup = tone;
    // The loop below changes 100 bytes, from 200 to 100 before the end of the second page. Nothing
    // is inserted or removed, so the pages after it stay at their offsets.
    const std::vector<Page> pages = pagesOf(tone);
    // The codebooks of the setup header, on the second page, are garbage.
    for (u64 i = pages[1].offset + pages[1].size - 200; i < pages[1].offset + pages[1].size - 100; ++i)
        brokenSetup[i] ^= 0x5a;
    Bytes brokenLink = tone;
    Bytes second = sound("chain-second-44100.ogg", 44100, 2, "synth 1 square 220 vol 0.3");
    // The flip turns the first g of the mark OggS, 0x67, into 0x27. The first link stays whole, so
    // the file is still recognised and fails only when its second link is looked for.
    second[1] ^= 0x40;
    brokenLink.insert(brokenLink.end(), second.begin(), second.end());
    const struct {
        const char* name;
        Bytes bytes;
        // Only the start of the reason is given for the broken setup header; the library's own
        // text that follows it is left open.
        std::string reason;
    } cases[] = {
        { "not Ogg at all", Bytes { 'R', 'I', 'F', 'F' },
            "it is not Ogg Vorbis data: The given file/data was not recognized as Ogg Vorbis data." },
        { "links of two formats", mixedChain, "link 1 differs from the first in channels or rate" },
        { "a broken setup header", brokenSetup, "it is not Ogg Vorbis data: " },
        { "a broken second link", brokenLink,
            "it does not open: Read error while fetching compressed data for decode" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quern::test::DepotContent content;
        const std::string error = content.tryBuild(
            { { "ok.ogg", text(tone), "", "audiostream" }, { "bad.ogg", text(c.bytes), "", "audiostream" } });
        const std::string expected = "line 2: sound bad.ogg is not an Ogg Vorbis file the engine plays: " + c.reason;
        // The error is cut to the expected length, which compares its start. If it is shorter than
        // that, substr returns what there is and the comparison fails with both texts shown.
        EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
    }
}

// The counterpart of the test above: a missing page in the middle and a second link of the same
// rate and channel count must not stop the build.
TEST(AudioStreamContent, SoundsWithAHoleAreAcceptedAsTheEnginePlaysThem)
{
    const Bytes noise = sound("noise-mono-22050-long.ogg", 22050, 1, "synth 8 whitenoise vol 0.5");
    // The page taken out is the middle one, well away from the headers at the front and the last
    // page.
    const std::vector<Page> pages = pagesOf(noise);
    quern::test::DepotContent content;
    content.build({ { "holed.ogg", text(withoutPage(noise, pages[pages.size() / 2])), "", "audiostream" },
        { "chained.ogg", text(noise) + text(sound("noise-mono-22050.ogg", 22050, 1, "synth 2 whitenoise vol 0.5")), "",
            "audiostream" } });
}

} // namespace
} // namespace quern::oggvorbis

namespace quern::oggvorbis {
namespace {

// A sound of the manifest, named as on its line.
assetbuild::ManifestAsset soundAsset(const char* name, u32 line)
{
    // The line is the one in the manifest; the tool puts it at the front of its errors, as the
    // tests below expect.
    assetbuild::ManifestAsset asset;
    asset.name = name;
    asset.type = "audiostream";
    asset.line = line;
    return asset;
}

TEST(SoundRecipe, TheContentToolRendersARecipeIntoAnOggFileTheEnginePlays)
{
    const assetbuild::ManifestAsset asset = soundAsset("sounds/tone.sox", 4);
    // After the word sox come the rate and the channel count; the rest are effect words for sox,
    // here half a second of a sine with short fades at both ends.
    const std::string recipe = "sox 22050 1 synth 0.5 sine 440 fade q 0.01 0.5 0.01\n";
    // As with video recipes, the vector holds the recipe before the call and the finished Ogg file
    // after it.
    std::vector<u8> bytes(recipe.begin(), recipe.end());
    std::string error;
    ASSERT_TRUE(assetbuild::convertSoundRecipe(asset, bytes, error)) << error;
    std::string reason;
    EXPECT_TRUE(checkOggVorbisFile(bytes.data(), bytes.size(), reason)) << reason;
    // An Ogg file passes through as it is.
    const std::vector<u8> ogg = bytes;
    // The asset is still named .sox, so it is the content and not the name that tells a recipe
    // from a finished file.
    ASSERT_TRUE(assetbuild::convertSoundRecipe(asset, bytes, error));
    EXPECT_EQ(bytes, ogg);
}

// A recipe makes the same file on every build, noise included: a noise
// recipe seeded afresh each time clipped now and then and failed a build
// that had passed.
TEST(SoundRecipe, ANoiseRecipeMakesTheSameFileEachTime)
{
    const assetbuild::ManifestAsset asset = soundAsset("sounds/hiss.sox", 2);
    const std::string recipe = "sox 22050 1 synth 0.3 pinknoise highpass 800 fade q 0.05 0.3 0.2 vol 0.5\n";
    std::vector<std::vector<u8>> made;
    for (int i = 0; i < 2; ++i) {
        // Each pass starts from a new copy of the text, because converting replaces it. Without
        // the copy the second pass would get the Ogg file of the first and hand it back unchanged.
        std::vector<u8> bytes(recipe.begin(), recipe.end());
        std::string error;
        ASSERT_TRUE(assetbuild::convertSoundRecipe(asset, bytes, error)) << error;
        made.push_back(std::move(bytes));
    }
    EXPECT_EQ(made[0], made[1]);
}

// A recipe sox warns about (here one whose gain clips) stops the build with
// sox's words: what it made is not the sound the recipe says.
TEST(SoundRecipe, ARecipeSoxWarnsAboutStopsTheBuildWithItsWarning)
{
    const assetbuild::ManifestAsset asset = soundAsset("sounds/loud.sox", 9);
    // A gain of 6 dB roughly doubles the amplitude, and a square wave at full level has no room
    // for that, so sox reports clipping.
    const std::string recipe = "sox 22050 1 synth 0.2 square 440 gain 6\n";
    std::vector<u8> bytes(recipe.begin(), recipe.end());
    std::string error;
    EXPECT_FALSE(assetbuild::convertSoundRecipe(asset, bytes, error));
    // The match ends before the number of clipped samples, which is left open.
    EXPECT_EQ(error.rfind("line 9: sound sounds/loud.sox: sox: WARN gain: gain clipped ", 0), 0u) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), recipe) << "the recipe is left as it was";
}

TEST(SoundRecipe, HoldsAtMost4096EffectWords)
{
    // Tests the limit at its edge: 4096 words pass and 4097 do not. The leading sox, rate and
    // channels are not counted, or the first text would already be refused.
    for (int words : { 4096, 4097 }) {
        std::string text = "sox 22050 1";
        for (int i = 0; i < words; ++i)
            text += " gain";
        assetbuild::SoundRecipe recipe;
        std::string error;
        // The text is parsed but not run, so it does not matter that these gain words lack their
        // values.
        const bool parsed = assetbuild::parseSoundRecipe(std::vector<u8>(text.begin(), text.end()), recipe, error);
        EXPECT_EQ(parsed, words == 4096) << words << " " << error;
        if (!parsed) {
            EXPECT_EQ(error, "a recipe holds at most 4096 effect words");
        }
    }
}

// A tune is written over many lines with comments between them: the words
// are those of the same recipe on one line.
TEST(SoundRecipe, RunsOverLinesWithComments)
{
    // Comments stand before the word sox, after values and right against a word: E4#no has to give
    // the word E4 and nothing more.
    const std::string commented = "# a tune\n# in two bars\nsox 22050 1 # mono\nsynth 0.5 pluck C4 :\n"
                                  "# the second bar\nsynth 0.5 pluck E4#no blank needed\n";
    const std::string plain = "sox 22050 1 synth 0.5 pluck C4 : synth 0.5 pluck E4";
    assetbuild::SoundRecipe a, b;
    std::string error;
    ASSERT_TRUE(assetbuild::parseSoundRecipe(std::vector<u8>(commented.begin(), commented.end()), a, error)) << error;
    ASSERT_TRUE(assetbuild::parseSoundRecipe(std::vector<u8>(plain.begin(), plain.end()), b, error)) << error;
    // The fields are compared one by one, and the colon between the two notes has to survive as an
    // effect word of its own.
    EXPECT_EQ(a.rate, b.rate);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.effects, b.effects);
    // Commented out, the words are gone: a comment is no recipe.
    const std::string none = "# sox 22050 1 synth 1 sine 440\n";
    // With its comment removed the text is empty, so it is refused like an empty recipe.
    EXPECT_FALSE(assetbuild::parseSoundRecipe(std::vector<u8>(none.begin(), none.end()), a, error));
}

TEST(SoundRecipe, RefusesTextsThatAreNoRecipe)
{
    // Errors are compared in full here. A refused effect word is quoted whole, up to the blanks
    // around it: 440;rm is named as one word, not just its semicolon.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        { "", "a recipe is: sox <rate> <channels> <effects...>" },
        { "play 22050 1 synth 1 sine 440", "a recipe is: sox <rate> <channels> <effects...>" },
        { "sox 22050 1", "a recipe is: sox <rate> <channels> <effects...>" },
        { "sox 100 1 synth 1 sine 440", "the rate is 8000 to 192000 and the channels 1 or 2" },
        { "sox 22050 3 synth 1 sine 440", "the rate is 8000 to 192000 and the channels 1 or 2" },
        { "sox 22050 1 synth 1 sine 440;rm", "effect word 440;rm is not plain" },
        { "sox 22050 1 synth 1 sine 440 --output=x", "effect word --output=x is not plain" },
        { "sox 22050 1 synth 1 $(id)", "effect word $(id) is not plain" },
    };
    for (const auto& c : cases) {
        assetbuild::SoundRecipe recipe;
        std::string error;
        EXPECT_FALSE(assetbuild::parseSoundRecipe(std::vector<u8>(c.text, c.text + std::strlen(c.text)), recipe, error))
            << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    const assetbuild::ManifestAsset asset = soundAsset("sounds/bad.sox", 7);
    // The text reads sox 1 1. Its rate is out of range too, but it has no effects, and the
    // expected error shows that the form of the recipe is checked before its numbers.
    std::vector<u8> bytes = { 's', 'o', 'x', ' ', '1', ' ', '1' };
    std::string error;
    EXPECT_FALSE(assetbuild::convertSoundRecipe(asset, bytes, error));
    EXPECT_EQ(error, "line 7: sound sounds/bad.sox: a recipe is: sox <rate> <channels> <effects...>");
}

} // namespace
} // namespace quern::oggvorbis
