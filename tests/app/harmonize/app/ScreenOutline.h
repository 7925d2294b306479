#pragma once
// Where a model lies on screen: the outline of its mesh's box seen through
// the current camera, the window pixels inside it, and which of two
// overlapping models is nearer the camera at a pixel. Models here are boxes
// (every level's models are cubes scaled and turned), so the outline is
// exact and so is the depth order.

#include "harmonize/display/FrameLayout.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/TransformHierarchySystem.h"
#include "quern/math/Matrix4.h"
#include "quern/scene/Camera.h"
#include "quern/visuals/Visual.h"

#include "WindowFrame.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace harmonize::testing {

struct ScreenPoint {
    f32 x = 0.0f;
    f32 y = 0.0f;
};

struct Outline {
    quern::math::Matrix4 toLocal; // world space to the mesh's
    quern::math::Vector3 centre; // of the mesh's box, in the mesh's space
    quern::math::Vector3 half;
    std::vector<ScreenPoint> hull; // window pixels (bottom row 0), counter-clockwise
    i32 left = 0, right = -1, bottom = 0, top = -1; // the box of the pixels below
    std::vector<std::pair<i32, i32>> pixels;
};

inline f32 cross(ScreenPoint o, ScreenPoint a, ScreenPoint b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

inline std::vector<ScreenPoint> convexHull(std::vector<ScreenPoint> points)
{
    std::sort(points.begin(), points.end(),
        [](ScreenPoint a, ScreenPoint b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<ScreenPoint> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0f)
            --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i > 0; --i) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0.0f)
            --k;
        hull[k++] = points[i - 1];
    }
    hull.resize(k > 0 ? k - 1 : 0);
    return hull;
}

// How far inside the counter-clockwise hull a point lies (negative outside).
inline f32 depthInside(const std::vector<ScreenPoint>& hull, ScreenPoint p)
{
    f32 depth = 1e9f;
    for (size_t i = 0; i < hull.size(); ++i) {
        const ScreenPoint a = hull[i];
        const ScreenPoint b = hull[(i + 1) % hull.size()];
        const f32 length = std::hypot(b.x - a.x, b.y - a.y);
        if (length > 0.0f)
            depth = std::min(depth, cross(a, b, p) / length);
    }
    return depth;
}

// The model's outline: its mesh's box through its world matrix, with the
// pixels at least `inset` inside it that lie within `frame` (a part of the
// output viewport). No pixels when a corner lies behind the camera or the
// mesh has no box.
inline Outline outlineOf(AppContext& context, u64 model, f32 inset, const ViewportRect& frame)
{
    Outline outline;
    quern::visuals::Visual* visual = context.render->visual(model);
    if (!visual)
        return outline;
    visual->getBoundingBox(outline.centre, outline.half);
    if (outline.half.x <= 0.0f && outline.half.y <= 0.0f && outline.half.z <= 0.0f)
        return outline;
    quern::scene::Camera& camera = *context.render->currentCamera();
    camera.refresh();
    const quern::math::Matrix4& world = context.transformHierarchy->worldMatrix(model);
    outline.toLocal = world.inverse();
    std::vector<ScreenPoint> corners;
    for (i32 corner = 0; corner < 8; ++corner) {
        const quern::math::Vector3& c = outline.centre;
        const quern::math::Vector3& h = outline.half;
        const quern::math::Vector3 local { c.x + ((corner & 1) ? h.x : -h.x), c.y + ((corner & 2) ? h.y : -h.y),
            c.z + ((corner & 4) ? h.z : -h.z) };
        ScreenPoint p;
        if (!projectThroughCamera(camera, world.transformPoint(local), p.x, p.y))
            return outline;
        corners.push_back(p);
    }
    outline.hull = convexHull(corners);
    if (outline.hull.size() < 3)
        return outline;
    f32 left = 1e9f, right = -1e9f, bottom = 1e9f, top = -1e9f;
    for (const ScreenPoint& p : outline.hull) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        bottom = std::min(bottom, p.y);
        top = std::max(top, p.y);
    }
    outline.left = std::max(frame.x, static_cast<i32>(std::floor(left)));
    outline.right = std::min(frame.x + frame.width - 1, static_cast<i32>(std::ceil(right)));
    outline.bottom = std::max(frame.y, static_cast<i32>(std::floor(bottom)));
    outline.top = std::min(frame.y + frame.height - 1, static_cast<i32>(std::ceil(top)));
    for (i32 y = outline.bottom; y <= outline.top; ++y)
        for (i32 x = outline.left; x <= outline.right; ++x)
            if (depthInside(outline.hull, { static_cast<f32>(x) + 0.5f, static_cast<f32>(y) + 0.5f }) >= inset)
                outline.pixels.emplace_back(x, y);
    return outline;
}

// Whether the boxes of two outlines' pixels lie more than `gap` pixels apart.
inline bool apart(const Outline& a, const Outline& b, i32 gap)
{
    return a.right + gap < b.left || b.right + gap < a.left || a.top + gap < b.bottom || b.top + gap < a.bottom;
}

// The camera's ray through the middle of a window pixel (bottom row 0), from
// the near plane to the far one, in world space.
struct PixelRay {
    quern::math::Vector3 origin;
    quern::math::Vector3 direction;
};

// `clipToWorld` is the inverse of the camera's projection times its view.
inline PixelRay rayThrough(const quern::math::Matrix4& clipToWorld, i32 x, i32 y)
{
    const ViewportRect view = computeOutputViewport();
    const f32 nx = (static_cast<f32>(x - view.x) + 0.5f) / static_cast<f32>(view.width) * 2.0f - 1.0f;
    const f32 ny = (static_cast<f32>(y - view.y) + 0.5f) / static_cast<f32>(view.height) * 2.0f - 1.0f;
    f32 nearPoint[4];
    f32 farPoint[4];
    clipToWorld.transform(nx, ny, -1.0f, 1.0f, nearPoint);
    clipToWorld.transform(nx, ny, 1.0f, 1.0f, farPoint);
    const quern::math::Vector3 a { nearPoint[0] / nearPoint[3], nearPoint[1] / nearPoint[3], nearPoint[2] / nearPoint[3] };
    const quern::math::Vector3 b { farPoint[0] / farPoint[3], farPoint[1] / farPoint[3], farPoint[2] / farPoint[3] };
    return { a, b - a };
}

// How far along the ray it enters the model's box, in the ray's own measure
// (which a change of space keeps); a huge number when it misses.
inline f32 entryAlong(const Outline& outline, const PixelRay& ray)
{
    constexpr f32 kMiss = 1e30f;
    const quern::math::Vector3 o = outline.toLocal.transformPoint(ray.origin);
    f32 d[4];
    outline.toLocal.transform(ray.direction.x, ray.direction.y, ray.direction.z, 0.0f, d);
    const f32 origin[3] = { o.x - outline.centre.x, o.y - outline.centre.y, o.z - outline.centre.z };
    const f32 half[3] = { outline.half.x, outline.half.y, outline.half.z };
    f32 enter = -kMiss;
    f32 leave = kMiss;
    for (i32 axis = 0; axis < 3; ++axis) {
        if (std::fabs(d[axis]) < 1e-12f) {
            if (std::fabs(origin[axis]) > half[axis])
                return kMiss;
            continue;
        }
        f32 a = (-half[axis] - origin[axis]) / d[axis];
        f32 b = (half[axis] - origin[axis]) / d[axis];
        if (a > b)
            std::swap(a, b);
        enter = std::max(enter, a);
        leave = std::min(leave, b);
    }
    return enter <= leave ? enter : kMiss;
}

// Drops from `outline` the pixels where one of `others` lies nearer the
// camera: there the model is hidden, and what shows is the other's.
inline void dropHiddenPixels(Outline& outline, const std::vector<const Outline*>& others, quern::scene::Camera& camera)
{
    if (others.empty())
        return;
    const quern::math::Matrix4 clipToWorld = (camera.projectionMatrix() * camera.viewMatrix()).inverse();
    std::erase_if(outline.pixels, [&](const std::pair<i32, i32>& p) {
        const ScreenPoint centre { static_cast<f32>(p.first) + 0.5f, static_cast<f32>(p.second) + 0.5f };
        const PixelRay ray = rayThrough(clipToWorld, p.first, p.second);
        const f32 own = entryAlong(outline, ray);
        return std::any_of(others.begin(), others.end(), [&](const Outline* other) {
            return depthInside(other->hull, centre) >= 0.0f && entryAlong(*other, ray) < own;
        });
    });
}

// Draws the outline in magenta into the frame, for a person to find the model.
inline void markOutline(Frame& frame, const Outline& outline)
{
    for (size_t i = 0; i < outline.hull.size(); ++i) {
        const ScreenPoint a = outline.hull[i];
        const ScreenPoint b = outline.hull[(i + 1) % outline.hull.size()];
        const i32 steps = static_cast<i32>(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y))) + 1;
        for (i32 s = 0; s <= steps; ++s) {
            const f32 t = static_cast<f32>(s) / static_cast<f32>(steps);
            const i32 x = static_cast<i32>(a.x + (b.x - a.x) * t);
            const i32 y = static_cast<i32>(a.y + (b.y - a.y) * t);
            if (x < 0 || y < 0 || x >= static_cast<i32>(frame.width) || y >= static_cast<i32>(frame.height))
                continue;
            u8* p = &frame.rgb[(static_cast<u64>(y) * frame.width + static_cast<u64>(x)) * 3];
            p[0] = 255;
            p[1] = 0;
            p[2] = 255;
        }
    }
}

} // namespace harmonize::testing
