#pragma once
// Which model each window pixel shows, of a chosen few: their meshes'
// triangles seen through the current camera, drawn by the test into a buffer
// of model numbers with the nearest kept, as the depth test keeps it. A
// model's pixels are then where it shows and nothing else of the few hides
// it, whatever its mesh's shape.

#include "harmonize/display/FrameLayout.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/components/Transform.h"
#include "quern/containers/Array.h"
#include "quern/entity/World.h"
#include "quern/math/Matrix4.h"
#include "quern/scene/Camera.h"
#include "quern/visuals/MeshOctree.h"
#include "quern/visuals/VertexPositions.h"
#include "quern/visuals/Visual.h"

#include "WindowFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace harmonize::testing {

// A model's pixels in the window (bottom row 0).
struct ModelPixels {
    i32 left = 1 << 30, right = -1, bottom = 1 << 30, top = -1; // the box of every pixel it shows
    std::vector<std::pair<i32, i32>> inside; // those whose neighbours within the inset show it too
    std::vector<std::pair<i32, i32>> edge; // those beside a pixel it does not show
};

// Whether the boxes of two models' pixels lie more than `gap` pixels apart.
inline bool apart(const ModelPixels& a, const ModelPixels& b, i32 gap)
{
    return a.right + gap < b.left || b.right + gap < a.left || a.top + gap < b.bottom || b.top + gap < a.bottom;
}

// The world matrix a model is drawn with: each transform of its chain as the
// scene graph composes it, scaled along its own axes, then turned, then
// moved, under its parent's.
inline quern::math::Matrix4 drawnWorldMatrix(quern::entity::World& world, u64 slot)
{
    std::vector<u64> chain;
    for (i64 index = static_cast<i64>(slot); index >= 0 && chain.size() <= world.getSlotCount();
         index = parentIndexOf(transformAt(world, static_cast<u64>(index)), world))
        chain.push_back(static_cast<u64>(index));
    quern::math::Matrix4 matrix;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        const Transform& transform = transformAt(world, *at);
        quern::math::Matrix4 local = transform.rotation.toMatrix4();
        const f32 scale[3] = { transform.scale.x, transform.scale.y, transform.scale.z };
        for (i32 axis = 0; axis < 3; ++axis)
            for (i32 row = 0; row < 3; ++row)
                local.m[axis * 4 + row] *= scale[axis];
        local.m[12] = transform.position.x;
        local.m[13] = transform.position.y;
        local.m[14] = transform.position.z;
        matrix = matrix * local;
    }
    return matrix;
}

class ModelCoverage {
public:
    // Covers `frame`, a part of the output viewport.
    explicit ModelCoverage(const ViewportRect& frame)
        : m_frame(frame)
        , m_ids(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height), -1)
        , m_nearness(m_ids.size(), 0.0f)
    {
    }

    // Draws the triangles of the mesh of slot `model` as number `id`; false
    // when it has none or a corner lies behind the camera.
    bool draw(i32 id, AppContext& context, quern::entity::World& world, u64 model)
    {
        quern::visuals::Visual* visual = context.render->visual(model);
        if (!visual || !visual->vertexBuffer())
            return false;
        const quern::math::Matrix4 toClip = worldToClip(context) * drawnWorldMatrix(world, model);
        quern::containers::Array triangles(sizeof(quern::visuals::TriangleRecord), alignof(quern::visuals::TriangleRecord));
        visual->buildTriangleList(triangles);
        const quern::visuals::VertexPositions positions(*visual->vertexBuffer());
        std::vector<quern::math::Vector3> corners;
        corners.reserve(triangles.count() * 3);
        for (u64 t = 0; t < triangles.count(); ++t) {
            const auto& record = triangles.at<quern::visuals::TriangleRecord>(t);
            for (i32 k = 0; k < 3; ++k) {
                quern::math::Vector3 p;
                if (!positions.read(record.indices[k], p))
                    return false;
                corners.push_back(p);
            }
        }
        return drawTriangles(id, toClip, corners);
    }

    // Draws triangles given by their corners, three by three, through
    // `toClip`, as number `id`; false when there are none or a corner lies
    // behind the camera. The triangles wholly in front are drawn either way:
    // a model drawn only in part still hides what lies behind that part.
    bool drawTriangles(i32 id, const quern::math::Matrix4& toClip, const std::vector<quern::math::Vector3>& corners)
    {
        bool whole = corners.size() >= 3;
        std::vector<Corner> projected;
        for (size_t t = 0; t + 2 < corners.size(); t += 3) {
            if (!project(toClip, { corners[t], corners[t + 1], corners[t + 2] }, projected)) {
                whole = false;
                continue;
            }
            fill(id, { projected[0], projected[1], projected[2] });
        }
        return whole;
    }

    // The window box (left, bottom, right, top) the corners fall in through
    // `toClip`; false when there are none or one lies behind the camera.
    static bool windowBox(const quern::math::Matrix4& toClip, const std::vector<quern::math::Vector3>& corners, i32 (&box)[4])
    {
        std::vector<Corner> projected;
        if (!project(toClip, corners, projected))
            return false;
        f32 low[2] = { projected[0].x, projected[0].y }, high[2] = { low[0], low[1] };
        for (const Corner& c : projected) {
            low[0] = std::min(low[0], c.x);
            low[1] = std::min(low[1], c.y);
            high[0] = std::max(high[0], c.x);
            high[1] = std::max(high[1], c.y);
        }
        box[0] = static_cast<i32>(std::floor(low[0]));
        box[1] = static_cast<i32>(std::floor(low[1]));
        box[2] = static_cast<i32>(std::ceil(high[0]));
        box[3] = static_cast<i32>(std::ceil(high[1]));
        return true;
    }

    // World to clip space through the camera the game draws with now.
    static quern::math::Matrix4 worldToClip(AppContext& context)
    {
        quern::scene::Camera& camera = *context.render->currentCamera();
        camera.refresh();
        return camera.projectionMatrix() * camera.viewMatrix();
    }

    // The pixels showing `id`; `inset` is how far a pixel's neighbours reach.
    ModelPixels pixelsOf(i32 id, i32 inset) const
    {
        ModelPixels found;
        if (id < 0 || static_cast<size_t>(id) >= m_drawn.size())
            return found;
        const Box& drawn = m_drawn[static_cast<size_t>(id)];
        for (i32 y = drawn.bottom; y <= drawn.top; ++y)
            for (i32 x = drawn.left; x <= drawn.right; ++x) {
                if (idAt(x, y) != id)
                    continue;
                const std::pair<i32, i32> at { m_frame.x + x, m_frame.y + y };
                found.left = std::min(found.left, at.first);
                found.right = std::max(found.right, at.first);
                found.bottom = std::min(found.bottom, at.second);
                found.top = std::max(found.top, at.second);
                if (idAt(x - 1, y) != id || idAt(x + 1, y) != id || idAt(x, y - 1) != id || idAt(x, y + 1) != id)
                    found.edge.push_back(at);
                bool within = true;
                for (i32 j = -inset; j <= inset && within; ++j)
                    for (i32 i = -inset; i <= inset && within; ++i)
                        within = idAt(x + i, y + j) == id;
                if (within)
                    found.inside.push_back(at);
            }
        return found;
    }

private:
    struct Corner {
        f32 x;
        f32 y;
        f32 nearness; // 1 / w: larger is nearer, and linear across the screen
    };

    i32 idAt(i32 x, i32 y) const
    {
        if (x < 0 || y < 0 || x >= m_frame.width || y >= m_frame.height)
            return -1;
        return m_ids[static_cast<size_t>(y) * static_cast<size_t>(m_frame.width) + static_cast<size_t>(x)];
    }

    static f32 side(const Corner& a, const Corner& b, f32 x, f32 y) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); }

    // Window positions of the corners; false when there are none or one
    // lies behind the camera.
    static bool project(const quern::math::Matrix4& toClip, const std::vector<quern::math::Vector3>& corners, std::vector<Corner>& out)
    {
        const ViewportRect view = computeOutputViewport();
        out.clear();
        out.reserve(corners.size());
        for (const quern::math::Vector3& p : corners) {
            f32 clip[4];
            toClip.transform(p.x, p.y, p.z, 1.0f, clip);
            if (clip[3] <= 1e-4f)
                return false;
            out.push_back({ static_cast<f32>(view.x) + (clip[0] / clip[3] + 1.0f) * 0.5f * static_cast<f32>(view.width),
                static_cast<f32>(view.y) + (clip[1] / clip[3] + 1.0f) * 0.5f * static_cast<f32>(view.height), 1.0f / clip[3] });
        }
        return !out.empty();
    }

    // Pixels whose middles lie inside the triangle, either way round.
    void fill(i32 id, const std::array<Corner, 3>& c)
    {
        if (static_cast<size_t>(id) >= m_drawn.size())
            m_drawn.resize(static_cast<size_t>(id) + 1);
        const f32 area = side(c[0], c[1], c[2].x, c[2].y);
        if (area == 0.0f)
            return;
        const i32 left = std::max(0, static_cast<i32>(std::min({ c[0].x, c[1].x, c[2].x })) - m_frame.x - 1);
        const i32 right = std::min(m_frame.width - 1, static_cast<i32>(std::max({ c[0].x, c[1].x, c[2].x })) - m_frame.x + 1);
        const i32 bottom = std::max(0, static_cast<i32>(std::min({ c[0].y, c[1].y, c[2].y })) - m_frame.y - 1);
        const i32 top = std::min(m_frame.height - 1, static_cast<i32>(std::max({ c[0].y, c[1].y, c[2].y })) - m_frame.y + 1);
        for (i32 y = bottom; y <= top; ++y)
            for (i32 x = left; x <= right; ++x) {
                const f32 px = static_cast<f32>(m_frame.x + x) + 0.5f;
                const f32 py = static_cast<f32>(m_frame.y + y) + 0.5f;
                const f32 w0 = side(c[1], c[2], px, py) / area;
                const f32 w1 = side(c[2], c[0], px, py) / area;
                const f32 w2 = side(c[0], c[1], px, py) / area;
                if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f)
                    continue;
                const f32 nearness = w0 * c[0].nearness + w1 * c[1].nearness + w2 * c[2].nearness;
                const size_t at = static_cast<size_t>(y) * static_cast<size_t>(m_frame.width) + static_cast<size_t>(x);
                if (m_ids[at] < 0 || nearness > m_nearness[at]) {
                    m_ids[at] = id;
                    m_nearness[at] = nearness;
                    Box& box = m_drawn[static_cast<size_t>(id)];
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                    box.bottom = std::min(box.bottom, y);
                    box.top = std::max(box.top, y);
                }
            }
    }

    // Where a model's pixels were written, in the buffer's own pixels; what
    // a nearer model took since lies inside it too.
    struct Box {
        i32 left = 1 << 30, right = -1, bottom = 1 << 30, top = -1;
    };

    ViewportRect m_frame;
    std::vector<Box> m_drawn; // by model number
    std::vector<i32> m_ids; // -1 where none of the models shows
    std::vector<f32> m_nearness;
};

// Draws the model's edge in magenta into the frame, for a person to find it.
inline void markEdge(Frame& frame, const ModelPixels& model)
{
    for (const auto& [x, y] : model.edge) {
        u8* p = &frame.rgb[(static_cast<u64>(y) * frame.width + static_cast<u64>(x)) * 3];
        p[0] = 255;
        p[1] = 0;
        p[2] = 255;
    }
}

} // namespace harmonize::testing
