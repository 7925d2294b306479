/*
 * Drives each post effect through set-up and apply against the fixture's pool and recording quad
 * renderer, then checks the recorded quads in draw order: target, size, bound textures and
 * material values. A case first puts the materials it needs in the worker's cache, then calls
 * setUp, which finds them by id, and then apply; from there on a quad's index in `quads.drawn`
 * identifies the pass. Expected numbers are worked out from the settings helpers, so changing a
 * setting there changes the offsets, scales and draw counts checked below. Later cases cover
 * rebuilding after a material has gone, materials that lack the expected properties, release, and
 * a pass run on the swapping pair of targets.
 */
#include "EffectTestSupport.h"

#include "harmonize/render/QuadPasses.h"

#include "quern/render/RenderQueue.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace harmonize::test {
namespace {

using T = MaterialPropertyType;

// The ids differ in their low digits as well as their top one, so a failed build's log text can
// match only the material that was taken away.
constexpr u64 kBlur = 0x10000000000000b1ull;
constexpr u64 kCombine = 0x10000000000000c2ull;
constexpr u64 kBrightPass = 0x10000000000000b3ull;
constexpr u64 kVignette = 0x20000000000000a1ull;
constexpr u64 kAberration = 0x20000000000000a2ull;
constexpr u64 kVignetteBlur = 0x20000000000000a3ull;
constexpr u64 kMask = 0x20000000000000a4ull;
constexpr u64 kFxaa = 0x30000000000000f1ull;
constexpr u64 kOverlay = 0x40000000000000e1ull;
constexpr u64 kOverlayTexture = 0x40000000000000e2ull;

// Gives the form the error log is searched for: "0x" and lowercase digits without padding, so
// kFxaa becomes "0x30000000000000f1".
std::string hex(u64 id)
{
    std::ostringstream text;
    text << "0x" << std::hex << id;
    return text.str();
}

// Pairs settings with matching preloaded materials. The add...Materials helpers must run before
// setUp, because setUp looks the ids up in the worker's cache and fails when one is absent.
class PostEffectsTest : public EffectTest {
protected:
    // Each weight has a different value, so a value written to the wrong property shows up. One
    // blur iteration makes apply draw six quads: half, quarter, bright pass, down, across,
    // combine.
    static BloomSettings bloomSettings()
    {
        BloomSettings settings {};
        settings.blurSpread = 2.0f;
        settings.alphaMaskWeight = 0.25f;
        settings.intensity = 0.7f;
        settings.threshold = 0.8f;
        settings.blurIterations = 1;
        settings.blurMaterial = kBlur;
        settings.combineMaterial = kCombine;
        settings.brightPassMaterial = kBrightPass;
        return settings;
    }
    // There is no iteration count to set here: the vignette blurs twice whatever the settings,
    // which gives eight quads per apply.
    static VignetteSettings vignetteSettings()
    {
        VignetteSettings settings {};
        settings.intensity = 0.6f;
        settings.chromaticAberration = 1.5f;
        settings.blur = 0.3f;
        settings.blurSpread = 4.0f;
        settings.vignetteMaterial = kVignette;
        settings.blurMaterial = kVignetteBlur;
        settings.aberrationMaterial = kAberration;
        return settings;
    }
    // Property names are the contract with the effect, which finds its slots by name. Textures
    // take units in list order, so on the combine material "_MainTex" is unit 0 and "bloomTex"
    // unit 1.
    void addBloomMaterials()
    {
        addMaterial(kCombine, { { "_MainTex", T::Texture }, { "bloomTex", T::Texture }, { "intensity", T::Float } });
        addMaterial(kBrightPass,
            { { "_MainTex", T::Texture }, { "threshold", T::Vector }, { "useSrcAlphaMask", T::Float } });
        addMaterial(kBlur, { { "_MainTex", T::Texture }, { "offsets", T::Vector } });
    }
    // "vignetteTex" has to stay second in its list: the vignette test reads it back as
    // property(2), and property indices start at 1.
    void addVignetteMaterials()
    {
        addMaterial(kVignette,
            { { "_MainTex", T::Texture }, { "vignetteTex", T::Texture }, { "blurredTex", T::Texture },
                { "intensity", T::Float }, { "blur", T::Float } });
        addMaterial(kAberration,
            { { "_MainTex", T::Texture }, { "chromaticAberration", T::Float }, { "_MainTex_TexelSize", T::Vector } });
        addMaterial(kVignetteBlur, { { "_MainTex", T::Texture }, { "offsets", T::Vector } });
    }

    static void expectSize(const DrawnQuad& quad, quern::u32 width, quern::u32 height, const char* what)
    {
        EXPECT_EQ(quad.target->width(), width) << what;
        EXPECT_EQ(quad.target->height(), height) << what;
    }
    // The ASSERT guards the at() below, which would throw on a missing name. It leaves only this
    // helper, so the calling test carries on with its remaining checks.
    static void expectVector(const DrawnQuad& quad, const char* name, Vec4 expected)
    {
        ASSERT_EQ(quad.values.count(name), 1u) << name;
        const Vec4& value = quad.values.at(name);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(value[i], expected[i]) << name << "[" << i << "]";
    }
};

// Bloom ----------------------------------------------------------------------

TEST_F(PostEffectsTest, BloomHalvesQuartersBrightPassesBlursAndCombinesIntoTheDestination)
{
    // With a 1280 x 720 frame the passes run source to half (640 x 360), half to q1 (320 x 180),
    // q1 to q2 (bright pass), q2 to q3 (blur down), q3 to q1 (blur across), then q1 and the source
    // to the destination.
    addBloomMaterials();
    ASSERT_TRUE(effects.bloom.setUp(bloomSettings(), *worker));
    TextureRenderTarget* source = frameTarget(1280, 720);
    TextureRenderTarget* destination = frameTarget(1280, 720);
    EXPECT_TRUE(effects.bloom.apply(source, destination, quads, *pool));

    const std::vector<DrawnQuad>& d = quads.drawn;
    // An ASSERT, since the indexing that follows would run past the end of a shorter record.
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[0].material, effects.bloom.downsampleMaterial(0));
    EXPECT_TRUE(d[0].downsample);
    EXPECT_EQ(d[0].source, colourTexture(source));
    expectSize(d[0], 640, 360, "half");
    EXPECT_EQ(d[1].material, effects.bloom.downsampleMaterial(1));
    EXPECT_TRUE(d[1].downsample);
    EXPECT_EQ(d[1].source, colourTexture(d[0].target));
    expectSize(d[1], 320, 180, "first quarter");
    TextureRenderTarget* q1 = d[1].target;

    EXPECT_EQ(d[2].material, effects.bloom.brightPassMaterial());
    EXPECT_EQ(d[2].textures.at("_MainTex"), colourTexture(q1));
    // x is the threshold and y the scale 1 / (1 - threshold), so 0.8 gives 1 / 0.2 = 5. The scale
    // stretches what lies above the threshold back to the full range.
    expectVector(d[2], "threshold", { 0.8f, 5.0f, 0.0f, 1.0f });
    EXPECT_FLOAT_EQ(d[2].values.at("useSrcAlphaMask")[0], 0.25f);
    TextureRenderTarget* q2 = d[2].target;
    // The bright pass samples q1, so it needs another target; a pass must not read the texture it
    // is drawing into.
    EXPECT_NE(q2, q1);

    EXPECT_EQ(d[3].textures.at("_MainTex"), colourTexture(q2));
    // The step is spread / 512, here 2 / 512 = 0.00390625, and this first blur pass moves along y
    // only.
    expectVector(d[3], "offsets", { 0.0f, 2.0f / 512.0f, 0.0f, 1.0f });
    TextureRenderTarget* q3 = d[3].target;
    EXPECT_NE(q3, q1);
    EXPECT_NE(q3, q2);
    EXPECT_EQ(d[4].textures.at("_MainTex"), colourTexture(q3));
    // The across pass can overwrite q1 because the bright pass has already consumed the
    // downsampled frame in it. That saves a fourth quarter-size target.
    EXPECT_EQ(d[4].target, q1);
    // Scaling the x step by height / width keeps the blur equally wide on screen in both
    // directions: 0.5625 * 2 / 512 is about 0.0022.
    expectVector(d[4], "offsets", { (720.0f / 1280.0f) * 2.0f / 512.0f, 0.0f, 0.0f, 1.0f });

    // The blurred bloom is the main texture, the untouched frame "bloomTex".
    EXPECT_EQ(d[5].material, effects.bloom.combineMaterial());
    EXPECT_EQ(d[5].target, destination);
    EXPECT_EQ(d[5].textures.at("_MainTex"), colourTexture(q1));
    EXPECT_EQ(d[5].textures.at("bloomTex"), colourTexture(source));
    EXPECT_FLOAT_EQ(d[5].values.at("intensity")[0], 0.7f);

    EXPECT_TRUE(poolIsFree());
    // Four entries are the half target and q1, q2 and q3. A second apply of the same size must
    // find them all free and reuse them; growth here would mean new targets every frame.
    const u64 entries = pool->entryCount();
    EXPECT_EQ(entries, 4u);
    effects.bloom.apply(source, destination, quads, *pool);
    EXPECT_EQ(pool->entryCount(), entries);
    EXPECT_TRUE(poolIsFree());
}

TEST_F(PostEffectsTest, BloomThresholdKeepsItsScaleFiniteAndPositive)
{
    struct Case {
        f32 threshold;
        f32 x;
        f32 scale;
    };
    // The highest threshold the bloom uses, 0.9990234375. At 1 the scale 1 / (1 - threshold) would
    // divide by zero, while here it is exactly 1024.
    const f32 held = 1.0f - 1.0f / 1024.0f;
    // Only the top is capped: -1 passes through and gives 1 / 2 = 0.5. Values of 1 and above, and
    // NaN, which fails every ordered comparison, all end at the cap.
    const Case cases[] = {
        { 0.8f, 0.8f, 5.0f },
        { 0.0f, 0.0f, 1.0f },
        { -1.0f, -1.0f, 0.5f },
        { 1.0f, held, 1024.0f },
        { 1.5f, held, 1024.0f },
        { std::numeric_limits<f32>::quiet_NaN(), held, 1024.0f },
    };
    addBloomMaterials();
    TextureRenderTarget* source = frameTarget(64, 64);
    TextureRenderTarget* destination = frameTarget(64, 64);
    for (const Case& entry : cases) {
        BloomSettings settings = bloomSettings();
        settings.threshold = entry.threshold;
        ASSERT_TRUE(effects.bloom.setUp(settings, *worker));
        // The record grows with every apply, so it is emptied for each case; otherwise index 2
        // would keep pointing at the first case's bright pass.
        quads.drawn.clear();
        effects.bloom.apply(source, destination, quads, *pool);
        SCOPED_TRACE(entry.threshold);
        expectVector(quads.drawn[2], "threshold", { entry.x, entry.scale, 0.0f, 1.0f });
    }
}

TEST_F(PostEffectsTest, BloomRunsAtLeastOneBlurIterationEachWiderThanTheLast)
{
    struct Case {
        quern::i32 iterations;
        quern::u64 blurDraws;
    };
    // Each iteration is two draws, down and across. Zero and negative counts are raised to one
    // iteration, so they still give 2. The case with 3 iterations must stay last, because the
    // checks after the loop read its quads.
    const Case cases[] = { { 0, 2 }, { -3, 2 }, { 1, 2 }, { 3, 6 } };
    addBloomMaterials();
    TextureRenderTarget* source = frameTarget(1280, 720);
    TextureRenderTarget* destination = frameTarget(1280, 720);
    for (const Case& entry : cases) {
        BloomSettings settings = bloomSettings();
        settings.blurIterations = entry.iterations;
        ASSERT_TRUE(effects.bloom.setUp(settings, *worker));
        quads.drawn.clear();
        effects.bloom.apply(source, destination, quads, *pool);
        // The fixed 4 are the half, quarter, bright pass and combine draws, so 3 iterations make 4
        // + 6 = 10 quads.
        ASSERT_EQ(quads.drawn.size(), 4 + entry.blurDraws) << entry.iterations;
    }
    // Iteration 2 of spread 2: s = 4, so 4 / 512 down and across scaled by H / W.
    const DrawnQuad& down = quads.drawn[3 + 4];
    // The blur starts at index 3 and takes two quads per iteration, so iteration 2, counting from
    // 0, is at 7 and 8, with the combine at 9.
    const DrawnQuad& across = quads.drawn[3 + 5];
    expectVector(down, "offsets", { 0.0f, 0.0078125f, 0.0f, 1.0f });
    expectVector(across, "offsets", { 0.0078125f * 720.0f / 1280.0f, 0.0f, 0.0f, 1.0f });
    // Later iterations read the previous result, not the bright pass.
    TextureRenderTarget* q1 = quads.drawn[1].target;
    // The across pass of each iteration ends in q1, and the next down pass picks the result up
    // there, so the blurs add up.
    EXPECT_EQ(down.textures.at("_MainTex"), colourTexture(q1));
}

TEST_F(PostEffectsTest, OddSizesHalveAndQuarterTowardZero)
{
    // Sizes use integer division: 1279 / 2 = 639 and 1279 / 4 = 319, 719 / 2 = 359 and 719 / 4 =
    // 179. Rounding up instead would give 640 x 360 and 320 x 180.
    addBloomMaterials();
    addVignetteMaterials();
    ASSERT_TRUE(effects.bloom.setUp(bloomSettings(), *worker));
    ASSERT_TRUE(effects.vignette.setUp(vignetteSettings(), nullptr, *worker));
    TextureRenderTarget* source = frameTarget(1279, 719);
    TextureRenderTarget* destination = frameTarget(1279, 719);

    effects.bloom.apply(source, destination, quads, *pool);
    expectSize(quads.drawn[0], 639, 359, "bloom half");
    for (int i = 1; i <= 4; ++i)
        expectSize(quads.drawn[i], 319, 179, "bloom quarter");

    // The vignette's quads must start at index 0 again, since the bloom left six in the record.
    quads.drawn.clear();
    effects.vignette.apply(source, destination, quads, *pool);
    expectSize(quads.drawn[0], 639, 359, "vignette half");
    for (int i = 1; i <= 5; ++i)
        expectSize(quads.drawn[i], 319, 179, "vignette quarter");
    // The darkened frame is drawn at the source's own size, odd or not, because the last colour
    // shift still works on the full picture.
    expectSize(quads.drawn[6], 1279, 719, "vignette full");
}

// Vignette -------------------------------------------------------------------

TEST_F(PostEffectsTest, VignetteBlursTwiceAtQuarterSizeThenDarkensAndShiftsColours)
{
    addVignetteMaterials();
    Texture* mask = addTexture(kMask);
    const VignetteMask maskSettings { kMask };
    ASSERT_TRUE(effects.vignette.setUp(vignetteSettings(), &maskSettings, *worker));
    // Index 2 is "vignetteTex". The mask is bound during setUp, so it is already in place before
    // the first apply.
    EXPECT_EQ(effects.vignette.vignetteMaterial()->property(2).texture, mask);
    TextureRenderTarget* source = frameTarget(1280, 720);
    TextureRenderTarget* destination = frameTarget(1280, 720);
    EXPECT_TRUE(effects.vignette.apply(source, destination, quads, *pool));

    const std::vector<DrawnQuad>& d = quads.drawn;
    ASSERT_EQ(d.size(), 8u);
    // The same aberration material draws the first and the last quad, with different textures and
    // texel sizes. Checking both works only because the recorder copies the values at each draw
    // instead of reading the material afterwards.
    EXPECT_EQ(d[0].material, effects.vignette.aberrationMaterial());
    EXPECT_EQ(d[0].textures.at("_MainTex"), colourTexture(source));
    expectSize(d[0], 640, 360, "half");
    EXPECT_EQ(d[1].material, effects.vignette.downsampleMaterial());
    EXPECT_TRUE(d[1].downsample);
    EXPECT_EQ(d[1].source, colourTexture(d[0].target));
    TextureRenderTarget* qa = d[1].target;

    // 4 / 512 = 0.0078125, used for both iterations; unlike the bloom, the vignette does not widen
    // its second blur.
    const f32 spread = 4.0f / 512.0f;
    for (int iteration = 0; iteration < 2; ++iteration) {
        const DrawnQuad& down = d[2 + 2 * iteration];
        const DrawnQuad& across = d[3 + 2 * iteration];
        EXPECT_EQ(down.textures.at("_MainTex"), colourTexture(qa)) << iteration;
        // Both iterations start and end in qa, with another quarter target in between, so qa holds
        // the twice-blurred frame when the vignette material samples it.
        EXPECT_EQ(across.target, qa) << iteration;
        EXPECT_NE(down.target, qa) << iteration;
        expectVector(down, "offsets", { 0.0f, spread, 0.0f, 1.0f });
        expectVector(across, "offsets", { (720.0f / 1280.0f) * spread, 0.0f, 0.0f, 1.0f });
    }

    EXPECT_EQ(d[6].material, effects.vignette.vignetteMaterial());
    // This pass samples the sharp source and the blurred quarter-size copy together, so "blur" can
    // mix between them.
    EXPECT_EQ(d[6].textures.at("_MainTex"), colourTexture(source));
    EXPECT_EQ(d[6].textures.at("blurredTex"), colourTexture(qa));
    EXPECT_EQ(d[6].textures.at("vignetteTex"), mask);
    EXPECT_FLOAT_EQ(d[6].values.at("intensity")[0], 0.6f);
    EXPECT_FLOAT_EQ(d[6].values.at("blur")[0], 0.3f);
    // The result goes to a pooled full-size target rather than the destination, because the colour
    // shift that follows has to sample it.
    TextureRenderTarget* full = d[6].target;
    expectSize(d[6], 1280, 720, "full");

    EXPECT_EQ(d[7].material, effects.vignette.aberrationMaterial());
    EXPECT_EQ(d[7].target, destination);
    EXPECT_EQ(d[7].textures.at("_MainTex"), colourTexture(full));
    EXPECT_FLOAT_EQ(d[7].values.at("chromaticAberration")[0], 1.5f);
    // One texel of the full-size input, as 1 / width and 1 / height. The first, half-size draw
    // uses this material too, so the value has to be written again before this quad.
    expectVector(d[7], "_MainTex_TexelSize", { 1.0f / 1280.0f, 1.0f / 720.0f, 0.0f, 1.0f });
    EXPECT_TRUE(poolIsFree());
}

// The other effects ----------------------------------------------------------

TEST_F(PostEffectsTest, BrightnessSettingMovesTheGammaCurve)
{
    struct Case {
        f32 setting;
        f32 gamma;
    };
    // The three points lie on gamma = 0.5 + setting / 200: 0 gives 0.5, 100 gives 1 and 200 gives
    // 1.5.
    const Case cases[] = { { 100.0f, 1.0f }, { 0.0f, 0.5f }, { 200.0f, 1.5f } };
    // Called once, before the loop changes the setting, so each expected gamma shows that apply
    // reads the setting anew.
    effects.brightness.setUp();
    EXPECT_EQ(effects.brightness.material()->gamma(), 1.0f);
    EXPECT_EQ(effects.brightness.material()->brightness(), 0.0f);
    TextureRenderTarget* source = frameTarget(64, 32);
    TextureRenderTarget* destination = frameTarget(64, 32);
    for (const Case& entry : cases) {
        Settings::Graphics.brightness = entry.setting;
        quads.drawn.clear();
        EXPECT_TRUE(effects.brightness.apply(source, destination, quads, *pool));
        ASSERT_EQ(quads.drawn.size(), 1u);
        EXPECT_FLOAT_EQ(quads.drawn[0].gamma, entry.gamma) << entry.setting;
        EXPECT_EQ(quads.drawn[0].source, colourTexture(source));
        EXPECT_EQ(quads.drawn[0].target, destination);
        // An offset would wash the image out: it stays 0.
        EXPECT_EQ(effects.brightness.material()->brightness(), 0.0f);
    }
}

TEST_F(PostEffectsTest, FxaaSamplesTheSourceWithItsInverseResolution)
{
    addMaterial(kFxaa, { { "_MainTex", T::Texture }, { "frameBuffer", T::Texture }, { "inverseResolution", T::Vector } });
    FxaaSettings settings {};
    settings.material = kFxaa;
    ASSERT_TRUE(effects.fxaa.setUp(settings, *worker));
    EXPECT_EQ(effects.fxaa.material()->depthComparison(), 0u);
    // Nothing reads the depth a full-screen quad would leave.
    EXPECT_FALSE(effects.fxaa.material()->depthWrites());
    TextureRenderTarget* source = frameTarget(1280, 720);
    TextureRenderTarget* destination = frameTarget(1280, 720);
    EXPECT_TRUE(effects.fxaa.apply(source, destination, quads, *pool));
    ASSERT_EQ(quads.drawn.size(), 1u);
    const DrawnQuad& quad = quads.drawn[0];
    EXPECT_EQ(quad.target, destination);
    // The source is bound under both names, so the material may sample the frame through either
    // one.
    EXPECT_EQ(quad.textures.at("frameBuffer"), colourTexture(source));
    EXPECT_EQ(quad.textures.at("_MainTex"), colourTexture(source));
    expectVector(quad, "inverseResolution", { 1.0f / 1280.0f, 1.0f / 720.0f, 0.0f, 1.0f });
}

TEST_F(PostEffectsTest, OverlayAddsItsIntensityAndLaysItsTextureOver)
{
    addMaterial(kOverlay, { { "_MainTex", T::Texture }, { "_Overlay", T::Texture } });
    Texture* picture = addTexture(kOverlayTexture);
    OverlaySettings settings {};
    settings.intensity = 0.4f;
    settings.texture = kOverlayTexture;
    settings.material = kOverlay;
    ASSERT_TRUE(effects.overlay.setUp(settings, *worker));
    // Two properties come from the preload; the third is "_Intensity", which the overlay adds
    // itself and which the draw below reads back.
    EXPECT_EQ(effects.overlay.material()->propertyCount(), 3u);
    TextureRenderTarget* source = frameTarget(64, 32);
    TextureRenderTarget* destination = frameTarget(64, 32);
    EXPECT_TRUE(effects.overlay.apply(source, destination, quads, *pool));
    const DrawnQuad& quad = quads.drawn.at(0);
    EXPECT_EQ(quad.target, destination);
    EXPECT_EQ(quad.textures.at("_MainTex"), colourTexture(source));
    EXPECT_EQ(quad.textures.at("_Overlay"), picture);
    EXPECT_FLOAT_EQ(quad.values.at("_Intensity")[0], 0.4f);
}

TEST_F(PostEffectsTest, ResolveCopiesTheSceneTargetWhateverTheSource)
{
    TextureRenderTarget* scene = frameTarget(64, 32);
    // The target to copy is fixed here. Apply is then given a different source, and the recorded
    // texture must still be the scene's.
    effects.resolve.setUp(scene);
    TextureRenderTarget* destination = frameTarget(64, 32);
    EXPECT_TRUE(effects.resolve.apply(frameTarget(64, 32), destination, quads, *pool));
    ASSERT_EQ(quads.drawn.size(), 1u);
    EXPECT_EQ(quads.drawn[0].source, colourTexture(scene));
    EXPECT_FALSE(quads.drawn[0].downsample);
    EXPECT_EQ(quads.drawn[0].target, destination);
}

// A window target that counts its clears.
class WindowTarget final : public TextureRenderTarget {
public:
    // Records the call and does not pass it on to the base class, so no real clear takes place.
    void clear(quern::u32 flags, const f32 colour[4]) override
    {
        clears.push_back(flags);
        lastColour = { colour[0], colour[1], colour[2], colour[3] };
    }
    std::vector<quern::u32> clears;
    Vec4 lastColour {};
};

TEST_F(PostEffectsTest, PresentDownsamplesOnlyAFrameLargerThanTheDisplay)
{
    struct Case {
        quern::i32 frameWidth;
        quern::i32 frameHeight;
        bool downsample;
    };
    // Downsampling needs a frame larger than the 1920 x 1080 display. A frame of the same size
    // does not count, and a zero in either dimension turns it off even when the other is twice the
    // display's.
    const Case cases[] = {
        { 3840, 2160, true },
        { 3840, 0, false },
        { 0, 2160, false },
        { 1920, 1080, false },
        { 0, 0, false },
    };
    setDisplaySize(1920, 1080);
    quern::Ref window(new WindowTarget());
    for (const Case& entry : cases) {
        Settings::Renderer.frameWidth = entry.frameWidth;
        Settings::Renderer.frameHeight = entry.frameHeight;
        // The choice is made in setUp, so it must run again after the frame settings change.
        effects.present.setUp(window.get<TextureRenderTarget>());
        EXPECT_EQ(effects.present.material()->downsample(), entry.downsample)
            << entry.frameWidth << " x " << entry.frameHeight;
    }
}

TEST_F(PostEffectsTest, PresentClearsTheWindowAndDrawsIntoTheOutputViewportOnly)
{
    setDisplaySize(1920, 1200);
    auto* window = new WindowTarget();
    quern::Ref holder(window);
    // Starting from the whole window makes both halves of the viewport check possible: the
    // narrower rectangle during the draw, and this one restored afterwards.
    window->setViewport(0, 0, 1920, 1200);
    effects.present.setUp(window);
    const ViewportRect expected = computeOutputViewport();
    // A 16:9 picture 1920 wide is 1080 high, which leaves (1200 - 1080) / 2 = 60 rows above and
    // below.
    EXPECT_EQ(effects.present.viewport().y, 60);
    TextureRenderTarget* source = frameTarget(1920, 1080);
    TextureRenderTarget* destination = frameTarget(1920, 1080);
    EXPECT_TRUE(effects.present.apply(source, destination, quads, *pool));

    ASSERT_EQ(quads.drawn.size(), 1u);
    EXPECT_EQ(quads.drawn[0].target, window);
    EXPECT_EQ(quads.drawn[0].source, colourTexture(source));
    // This is the viewport as copied at the draw; the window's own has changed back by the time
    // apply returns.
    EXPECT_EQ(quads.drawn[0].viewport, (std::array<quern::i32, 4> { expected.x, expected.y, expected.width,
                                           expected.height }));
    // One clear in opaque black, which is what the bars outside the output rectangle show.
    EXPECT_EQ(window->clears, (std::vector<quern::u32> { 1u }));
    EXPECT_EQ(window->lastColour, (Vec4 { 0.0f, 0.0f, 0.0f, 1.0f }));
    EXPECT_EQ(std::vector<quern::i32>(window->viewport(), window->viewport() + 4),
        (std::vector<quern::i32> { 0, 0, 1920, 1200 }));
}

// Failures -------------------------------------------------------------------

struct MissingMaterial {
    // Selects the branch in the test body. Any text other than "fxaa", "bloom" or "vignette" is
    // treated as the overlay.
    const char* effect;
    u64 id;
};

class MissingMaterialTest : public PostEffectsTest, public ::testing::WithParamInterface<MissingMaterial> { };

TEST_P(MissingMaterialTest, LeavesTheEffectOutHoldingNothingAndNamesTheId)
{
    // Set up before any building, so that the soft assert raised by the failed setUp is recorded
    // here and can be checked at the end.
    quern::testing::SoftAssertRecorder asserts;
    addBloomMaterials();
    addVignetteMaterials();
    addMaterial(kFxaa, { { "_MainTex", T::Texture } });
    addMaterial(kOverlay, { { "_MainTex", T::Texture } });
    FxaaSettings fxaa {};
    fxaa.material = kFxaa;
    OverlaySettings overlay {};
    overlay.material = kOverlay;
    // Every effect holds materials from an earlier build.
    ASSERT_TRUE(effects.fxaa.setUp(fxaa, *worker));
    ASSERT_TRUE(effects.bloom.setUp(bloomSettings(), *worker));
    ASSERT_TRUE(effects.vignette.setUp(vignetteSettings(), nullptr, *worker));
    ASSERT_TRUE(effects.overlay.setUp(overlay, *worker));
    const MissingMaterial& missing = GetParam();
    // Drops the cache's reference to just one material, so the next lookup of that id fails while
    // the effect's other materials can still be found.
    ASSERT_TRUE(worker->cache().releaseByKey(
        quern::assets::resourceKey(missing.id, quern::assets::ResourceType::Material)));

    // Starts after the successful builds, so the captured text comes from the failing rebuild
    // alone.
    quern::testing::LogCapture errors(1);
    // A std::string, so that == below compares characters; on the const char* it would compare
    // addresses.
    const std::string effect = missing.effect;
    bool built = true;
    if (effect == "fxaa") {
        built = effects.fxaa.setUp(fxaa, *worker);
        EXPECT_EQ(effects.fxaa.material(), nullptr);
    } else if (effect == "bloom") {
        built = effects.bloom.setUp(bloomSettings(), *worker);
        EXPECT_EQ(effects.bloom.combineMaterial(), nullptr);
        EXPECT_EQ(effects.bloom.brightPassMaterial(), nullptr);
        EXPECT_EQ(effects.bloom.blurMaterial(), nullptr);
        // The downsample materials have no id and are not the missing ones, yet they must go too:
        // a failed build drops everything, including what the earlier build left.
        EXPECT_EQ(effects.bloom.downsampleMaterial(0), nullptr);
    } else if (effect == "vignette") {
        built = effects.vignette.setUp(vignetteSettings(), nullptr, *worker);
        EXPECT_EQ(effects.vignette.vignetteMaterial(), nullptr);
        EXPECT_EQ(effects.vignette.aberrationMaterial(), nullptr);
        EXPECT_EQ(effects.vignette.blurMaterial(), nullptr);
        EXPECT_EQ(effects.vignette.downsampleMaterial(), nullptr);
    } else {
        built = effects.overlay.setUp(overlay, *worker);
        EXPECT_EQ(effects.overlay.material(), nullptr);
    }
    EXPECT_FALSE(built);
    EXPECT_TRUE(errors.contains(hex(missing.id))) << errors.text();
    EXPECT_FALSE(asserts.messages.empty());
}

// One case per material id, eight in all. An effect that gains another named material needs a row
// here as well as an entry in its settings.
INSTANTIATE_TEST_SUITE_P(EveryNamedMaterial, MissingMaterialTest,
    ::testing::Values(MissingMaterial { "fxaa", kFxaa }, MissingMaterial { "bloom", kBlur },
        MissingMaterial { "bloom", kCombine }, MissingMaterial { "bloom", kBrightPass },
        MissingMaterial { "vignette", kVignette }, MissingMaterial { "vignette", kAberration },
        MissingMaterial { "vignette", kVignetteBlur }, MissingMaterial { "overlay", kOverlay }));

TEST_F(PostEffectsTest, MaterialsWithoutTheNamedPropertiesDrawWithoutAnyWrite)
{
    // Every write would go through index 0, which is fatal to reach.
    for (u64 id : { kFxaa, kBlur, kCombine, kBrightPass, kVignette, kAberration, kVignetteBlur, kOverlay })
        addMaterial(id, {});
    FxaaSettings fxaa {};
    fxaa.material = kFxaa;
    OverlaySettings overlay {};
    overlay.material = kOverlay;
    overlay.texture = kOverlayTexture;
    addTexture(kOverlayTexture);
    const VignetteMask mask { kMask };
    addTexture(kMask);
    // A material that is present but lacks the expected properties is no failure: setUp succeeds
    // and the effect draws with nothing written.
    ASSERT_TRUE(effects.fxaa.setUp(fxaa, *worker));
    ASSERT_TRUE(effects.bloom.setUp(bloomSettings(), *worker));
    ASSERT_TRUE(effects.vignette.setUp(vignetteSettings(), &mask, *worker));
    ASSERT_TRUE(effects.overlay.setUp(overlay, *worker));
    TextureRenderTarget* source = frameTarget(256, 128);
    TextureRenderTarget* destination = frameTarget(256, 128);
    for (PostEffect* effect : std::initializer_list<PostEffect*> { &effects.fxaa, &effects.bloom, &effects.vignette,
             &effects.overlay })
        EXPECT_TRUE(effect->apply(source, destination, quads, *pool));
    // FXAA draws 1 quad, bloom 6, vignette 8 and overlay 1, 16 in all, the same as with complete
    // materials.
    EXPECT_EQ(quads.drawn.size(), 1u + 6u + 8u + 1u);
    EXPECT_EQ(effects.fxaa.material()->propertyCount(), 0u);
    // The overlay's own intensity is the one property it adds.
    EXPECT_EQ(effects.overlay.material()->propertyCount(), 1u);
}

// Teardown -------------------------------------------------------------------

TEST_F(PostEffectsTest, ReleaseLetsEveryMaterialTargetAndTheQuadGo)
{
    addBloomMaterials();
    ASSERT_TRUE(effects.bloom.setUp(bloomSettings(), *worker));
    GenericMaterial* preloaded = addMaterial(kFxaa, {});
    FxaaSettings fxaa {};
    fxaa.material = kFxaa;
    ASSERT_TRUE(effects.fxaa.setUp(fxaa, *worker));
    // The effect works on a material of its own, so its writes do not reach the preloaded one in
    // the cache.
    EXPECT_NE(effects.fxaa.material(), preloaded);
    effects.brightness.setUp();
    TextureRenderTarget* scene = frameTarget(64, 32);
    effects.resolve.setUp(scene);
    quern::Ref window(new WindowTarget());
    effects.present.setUp(window.get<TextureRenderTarget>());
    // The scene target is now held by the fixture, the resolve effect and this pair, so the count
    // of 1 at the end proves that both of the others let go.
    effects.targets.set(scene, frameTarget(64, 32));
    effects.quads.init(quern::render::RenderQueue::create(), *quern::graphics::Display::get());

    // TearDown releases again after this, so release has to accept effects that are already empty.
    effects.release();
    EXPECT_EQ(effects.bloom.combineMaterial(), nullptr);
    EXPECT_EQ(effects.bloom.downsampleMaterial(1), nullptr);
    EXPECT_EQ(effects.fxaa.material(), nullptr);
    EXPECT_EQ(effects.brightness.material(), nullptr);
    EXPECT_EQ(effects.resolve.material(), nullptr);
    EXPECT_EQ(effects.present.material(), nullptr);
    EXPECT_EQ(effects.present.windowTarget(), nullptr);
    EXPECT_FALSE(effects.targets.first);
    EXPECT_FALSE(effects.targets.second);
    EXPECT_EQ(effects.targets.source, nullptr);
    EXPECT_EQ(effects.quads.queue(), nullptr);
    EXPECT_EQ(effects.quads.visual(), nullptr);
    // Only this test's hold keeps the scene target now.
    EXPECT_EQ(scene->refCount(), 1);
}

TEST_F(PostEffectsTest, AnEffectPassRunsItsEffectOnTheProcessTargets)
{
    effects.brightness.setUp();
    TextureRenderTarget* first = frameTarget(64, 32);
    TextureRenderTarget* second = frameTarget(64, 32);
    effects.targets.set(first, second);
    // The pass refers to the effect and the pool, so both must outlive it; this reference ends
    // with the test body, before TearDown resets the pool.
    quern::Ref pass(effects.makePass(effects.brightness, *pool));
    EXPECT_EQ(&pass.get<CallbackQuadPass>()->effect(), &effects.brightness);
    // `first` begins as the source and `second` as the destination. After the run they trade
    // places, so the next pass would read what this one wrote.
    pass.get<CallbackQuadPass>()->run();
    // The real quad renderer was not initialised: nothing is drawn, but the
    // effect ran and the targets swapped.
    EXPECT_EQ(effects.targets.source, second);
    EXPECT_EQ(effects.targets.destination, first);
}

} // namespace
} // namespace harmonize::test
