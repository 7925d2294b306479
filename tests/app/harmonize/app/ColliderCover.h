#pragma once
// How a thing's collider and its picture lie over each other on screen, both
// ways: how much of the collider has the picture drawn on it (a step met in
// thin air where it has not), and how much of the picture lies on the
// collider (a footing the player falls through where it does not). A pixel
// counts as met when the other lies within `slack` pixels of it.

#include "harmonize/display/FrameLayout.h"
#include "quern/Types.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace harmonize::testing {

struct ColliderCover {
    quern::u64 colliderPixels = 0;
    quern::u64 picturePixels = 0;
    // Shares from 0 to 1; 1 when there is nothing to share out.
    quern::f32 colliderCovered = 1.0f;
    quern::f32 pictureOver = 1.0f;
};

// Marks the pixels of `area` that lie within `slack` of one of `pixels`
// (those outside the area are left out).
inline std::vector<quern::u8> nearMask(
    const ViewportRect& area, const std::vector<std::pair<quern::i32, quern::i32>>& pixels, quern::i32 slack)
{
    const size_t width = static_cast<size_t>(area.width), height = static_cast<size_t>(area.height);
    std::vector<quern::u8> rows(width * height, 0);
    for (const auto& [x, y] : pixels) {
        if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height)
            continue;
        const size_t row = static_cast<size_t>(y - area.y) * width;
        const quern::i32 from = std::max(0, x - area.x - slack), to = std::min(area.width - 1, x - area.x + slack);
        std::fill(rows.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>(from)),
            rows.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>(to) + 1), quern::u8 { 1 });
    }
    // The square around each pixel: the rows' spans spread up and down.
    std::vector<quern::u8> near(rows.size(), 0);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            if (!rows[y * width + x])
                continue;
            const size_t from = y >= static_cast<size_t>(slack) ? y - static_cast<size_t>(slack) : 0;
            const size_t to = std::min(height - 1, y + static_cast<size_t>(slack));
            for (size_t j = from; j <= to; ++j)
                near[j * width + x] = 1;
        }
    return near;
}

// Both shares, each over the pixels inside `counted`; what lies within
// `area` (which holds `counted`) may meet them.
inline ColliderCover coverOf(const ViewportRect& area, const ViewportRect& counted,
    const std::vector<std::pair<quern::i32, quern::i32>>& collider,
    const std::vector<std::pair<quern::i32, quern::i32>>& picture, quern::i32 slack)
{
    const auto inside = [&](const std::pair<quern::i32, quern::i32>& at) {
        return at.first >= counted.x && at.second >= counted.y && at.first < counted.x + counted.width
            && at.second < counted.y + counted.height && at.first >= area.x && at.second >= area.y
            && at.first < area.x + area.width && at.second < area.y + area.height;
    };
    const auto share = [&](const std::vector<std::pair<quern::i32, quern::i32>>& of,
                           const std::vector<std::pair<quern::i32, quern::i32>>& by, quern::u64& counted) {
        const std::vector<quern::u8> near = nearMask(area, by, slack);
        quern::u64 met = 0;
        counted = 0;
        for (const auto& at : of) {
            if (!inside(at))
                continue;
            ++counted;
            met += near[static_cast<size_t>(at.second - area.y) * static_cast<size_t>(area.width)
                + static_cast<size_t>(at.first - area.x)];
        }
        return counted == 0 ? 1.0f : static_cast<quern::f32>(met) / static_cast<quern::f32>(counted);
    };
    ColliderCover cover;
    cover.colliderCovered = share(collider, picture, cover.colliderPixels);
    cover.pictureOver = share(picture, collider, cover.picturePixels);
    return cover;
}

} // namespace harmonize::testing
