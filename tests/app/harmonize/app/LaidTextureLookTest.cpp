// Rock and grass as they are drawn, through OpenGL on the test room: boxes of
// very different shapes, side by side in front of the camera, show the
// material's texture at one scale on every face, as wide as it is tall. A
// program that laid the texture by the mesh's own coordinates would run it
// once over each face however long the face is: a wide slab (a side level's
// floor) and a tall post would show it drawn out along them, each by its own
// amount. The check reads the picture only (the pattern's period along and
// across each face, in pixels), not the material or the program that drew it.

#include "harmonize/components/Components.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/RenderSystem.h"
#include "quern/entity/World.h"
#include "quern/strings/Hashes.h"

#include "OpenGLGameTest.h"
#include "PlaygroundGame.h"
#include "WindowFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::math::Vector3;
using testing::Frame;
using testing::Pixel;

// A rectangle of window pixels as luminance, row by row from the bottom.
struct Patch {
    i32 width = 0;
    i32 height = 0;
    std::vector<f32> values;
    f32& at(i32 x, i32 y) { return values[static_cast<u64>(y) * static_cast<u64>(width) + static_cast<u64>(x)]; }
    f32 at(i32 x, i32 y) const { return values[static_cast<u64>(y) * static_cast<u64>(width) + static_cast<u64>(x)]; }
};

Patch luminance(const Frame& frame, Pixel low, Pixel high)
{
    Patch patch;
    patch.width = high.x - low.x;
    patch.height = high.y - low.y;
    patch.values.resize(static_cast<u64>(patch.width) * static_cast<u64>(patch.height));
    for (i32 y = 0; y < patch.height; ++y)
        for (i32 x = 0; x < patch.width; ++x) {
            const u8* p = frame.at(low.x + x, low.y + y);
            patch.at(x, y) = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        }
    return patch;
}

// The patch less its moving average over a square `2 * half + 1` pixels wide.
// The light falls off smoothly over a face and would correlate with itself at
// every shift; the average takes it away, while what repeats with the
// texture still repeats: the average of a periodic picture has its period.
Patch withoutShading(const Patch& patch, i32 half)
{
    Patch rows = patch, out = patch;
    const auto average = [](const auto& read, i32 count, i32 i, i32 half) {
        const i32 from = std::max(0, i - half), to = std::min(count - 1, i + half);
        f32 sum = 0.0f;
        for (i32 j = from; j <= to; ++j)
            sum += read(j);
        return sum / static_cast<f32>(to - from + 1);
    };
    for (i32 y = 0; y < patch.height; ++y)
        for (i32 x = 0; x < patch.width; ++x)
            rows.at(x, y) = average([&](i32 j) { return patch.at(j, y); }, patch.width, x, half);
    for (i32 y = 0; y < patch.height; ++y)
        for (i32 x = 0; x < patch.width; ++x)
            out.at(x, y) = patch.at(x, y) - average([&](i32 j) { return rows.at(x, j); }, patch.height, y, half);
    return out;
}

// How alike the patch is to itself shifted by `lag` pixels along x (or y):
// the correlation of the two over where they overlap.
f32 correlation(const Patch& patch, i32 lag, bool alongX)
{
    f64 ab = 0.0, aa = 0.0, bb = 0.0;
    const i32 width = alongX ? patch.width - lag : patch.width;
    const i32 height = alongX ? patch.height : patch.height - lag;
    for (i32 y = 0; y < height; ++y)
        for (i32 x = 0; x < width; ++x) {
            const f64 a = patch.at(x, y);
            const f64 b = alongX ? patch.at(x + lag, y) : patch.at(x, y + lag);
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
    return aa > 0.0 && bb > 0.0 ? static_cast<f32>(ab / std::sqrt(aa * bb)) : 0.0f;
}

// The pattern's period along one axis of the patch in pixels, to a fraction
// of one: past the shift where the picture no longer looks like itself, the
// first shift where it does again. None when it never repeats within the
// patch (at least `overlap` pixels of it are compared).
struct Period {
    f32 pixels = 0.0f;
    f32 likeness = 0.0f; // the correlation at that shift
};
constexpr f32 kUnlike = 0.2f; // below this the shifted picture is another
constexpr f32 kAlike = 0.6f; // at or above it, the same picture again

std::optional<Period> periodOf(const Patch& patch, bool alongX, i32 overlap, std::string& curve)
{
    const i32 longest = (alongX ? patch.width : patch.height) - overlap;
    std::vector<f32> r(static_cast<u64>(std::max(longest + 2, 0)), 0.0f);
    for (i32 lag = 0; lag <= longest + 1 && lag < static_cast<i32>(r.size()); ++lag)
        r[static_cast<u64>(lag)] = correlation(patch, lag, alongX);
    std::ostringstream shown;
    for (i32 lag = 0; lag <= longest; lag += 4)
        shown << lag << ":" << std::lround(r[static_cast<u64>(lag)] * 100.0f) << " ";
    curve = shown.str();
    i32 lag = 1;
    while (lag <= longest && r[static_cast<u64>(lag)] >= kUnlike)
        ++lag;
    while (lag <= longest && r[static_cast<u64>(lag)] < kAlike)
        ++lag;
    if (lag > longest)
        return std::nullopt;
    while (lag < longest && r[static_cast<u64>(lag) + 1] > r[static_cast<u64>(lag)])
        ++lag;
    // The peak between whole pixels, from the parabola through its three.
    const f32 before = r[static_cast<u64>(lag) - 1], peak = r[static_cast<u64>(lag)], after = r[static_cast<u64>(lag) + 1];
    const f32 bend = before - 2.0f * peak + after;
    const f32 shift = bend < 0.0f ? std::clamp(0.5f * (before - after) / bend, -0.5f, 0.5f) : 0.0f;
    return Period { static_cast<f32>(lag) + shift, peak };
}

// A material's two boxes: models of the test room that wear it, which the
// test moves and scales into a wide slab and a tall post.
struct Look {
    const char* material;
    const char* slab;
    const char* post;
};
const Look kLooks[] = {
    { "rock", "wallLeftModel", "wallRightModel" },
    { "grass", "groundModel", "conveyor" },
};
void PrintTo(const Look& look, std::ostream* out) { *out << look.material; }

class LaidTextureLookTest : public testing::OpenGLGameTest, public ::testing::WithParamInterface<Look> {
protected:
    LaidTextureLookTest()
        : OpenGLGameTest(960, 540)
    {
    }
    void SetUp() override
    {
        OpenGLGameTest::SetUp();
        if (IsSkipped())
            return;
        testing::openTestRoomGame(content);
        const testing::UndrawnFrames undrawn;
        ASSERT_TRUE(startLevel());
    }
    Pixel project(const Vector3& point) { return testing::projectToWindow(*context().render, point); }
};

// A box put where the test wants it: its model, moved and scaled.
struct Piece {
    const char* model;
    Vector3 centre;
    f32 width, height;
};

TEST_P(LaidTextureLookTest, TheTextureShowsAtOneScaleAndUnstretchedOnBoxesOfEveryShape)
{
    // A wide slab and a tall post, in front of everything else in the room,
    // where the camera looks from the player's start, clear of the board at
    // the top right. A face shows at least a round and a half of the texture
    // each way, so that the pattern is seen to repeat.
    constexpr f32 kDepth = 1.0f;
    constexpr f32 kFront = -1.5f; // the pieces' front faces, nearer than the room
    const Piece pieces[] = {
        { GetParam().slab, { -4.5f, 4.9f, kFront + 0.5f * kDepth }, 11.4f, 4.6f },
        { GetParam().post, { 4.0f, 0.9f, kFront + 0.5f * kDepth }, 4.6f, 10.0f },
    };
    const std::string material = std::string("materials/") + GetParam().material + ".mat";
    for (const Piece& piece : pieces) {
        const EntityHandle model = testing::entityNamed(world(), piece.model);
        ASSERT_FALSE(model.isNull()) << piece.model;
        const auto* renderer = static_cast<const Renderer*>(world().getComponent(model.index(), Renderer::kType));
        ASSERT_EQ(renderer->material, quern::strings::murmurHash64A(material.data(), material.size(), 0))
            << piece.model << " does not wear " << material;
        Transform& transform = transformAt(world(), model.index());
        Transform::setWorldPosition(transform, piece.centre, world());
        transform.scale = { piece.width, piece.height, kDepth };
    }
    play(kDrawnBeforeRead);
    const Frame frame = readWindow();
    testing::savePng(frame, (std::string(GetParam().material) + "-pieces.png").c_str());

    struct Seen {
        std::string what;
        f32 units; // the period in world units
        f32 likeness;
    };
    std::vector<Seen> seen;
    for (const Piece& piece : pieces) {
        // The front face on screen, less a border where its edges and the
        // post effects' blur at them fall.
        const Pixel low = project({ piece.centre.x - 0.5f * piece.width, piece.centre.y - 0.5f * piece.height, kFront });
        const Pixel high = project({ piece.centre.x + 0.5f * piece.width, piece.centre.y + 0.5f * piece.height, kFront });
        const i32 border = 10;
        ASSERT_GE(low.x - border, 0) << piece.model << " reaches out of the window";
        ASSERT_GE(low.y - border, 0) << piece.model;
        ASSERT_LE(high.x + border, static_cast<i32>(frame.width)) << piece.model;
        ASSERT_LE(high.y + border, static_cast<i32>(frame.height)) << piece.model;
        const Patch face = luminance(frame, { low.x + border, low.y + border }, { high.x - border, high.y - border });
        const Patch pattern = withoutShading(face, std::min(face.width, face.height) / 4);
        // Pixels of a world unit on the face, each way.
        const f32 perUnit[2] = { static_cast<f32>(high.x - low.x) / piece.width,
            static_cast<f32>(high.y - low.y) / piece.height };
        for (const bool alongX : { true, false }) {
            const std::string what = std::string(piece.model) + (alongX ? " across" : " down");
            const i32 extent = alongX ? face.width : face.height;
            std::string curve;
            const std::optional<Period> period = periodOf(pattern, alongX, extent / 4, curve);
            if (!period) {
                ADD_FAILURE() << what << ": the texture does not repeat over " << extent << " pixels ("
                              << extent / perUnit[alongX ? 0 : 1] << " units); correlation by shift: " << curve;
                continue;
            }
            seen.push_back({ what, period->pixels / perUnit[alongX ? 0 : 1], period->likeness });
        }
    }
    ASSERT_EQ(seen.size(), 4u);
    // One scale on every face and both ways: a texel as wide as it is tall,
    // and the same size on the slab as on the post.
    std::ostringstream all;
    for (const Seen& s : seen)
        all << s.what << " every " << s.units << " units (likeness " << s.likeness << "); ";
    for (const Seen& s : seen)
        EXPECT_NEAR(s.units, seen.front().units, 0.03f * seen.front().units) << all.str();
}

INSTANTIATE_TEST_SUITE_P(Materials, LaidTextureLookTest, ::testing::ValuesIn(kLooks),
    [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.material); });

} // namespace
} // namespace harmonize
