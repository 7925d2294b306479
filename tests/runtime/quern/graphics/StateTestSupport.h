/*
 * Stands in for a real device without drawing anything: many overrides are empty or return null,
 * while those that touch state objects and textures write their arguments to public fields. A test
 * runs the code under test against these doubles, then reads the fields back. The scope guard
 * keeps a counted object alive meanwhile, since the recorders store bare pointers.
 */
#pragma once
// A graphics device that records what the state-object cache asks of it,
// and a listener that records render-state changes.

#include "support/LogCapture.h"
#include "quern/debug/Logger.h"
#include "quern/graphics/GraphicsBackEnd.h"
#include "quern/graphics/renderstate/RenderState.h"

#include <sstream>
#include <string>
#include <vector>

namespace quern::test {

class StateRecordingBackEnd final : public graphics::GraphicsBackEnd {
public:
    // Bare pointers, good for comparing addresses; a record does not keep its shader or format
    // alive.
    struct Creation {
        u32 handle;
        graphics::Shader* shader;
        const graphics::VertexFormat* format;
    };

    void init(const graphics::BackEndInitParams&) override {}
    void shutdown() override {}
    graphics::VertexBuffer* createVertexBuffer(u32) override { return nullptr; }
    graphics::IndexBuffer* createIndexBuffer(u32) override { return nullptr; }
    graphics::PixelBuffer* createPixelBuffer(u32) override { return nullptr; }
    graphics::TextureRenderTarget* createRenderTarget() override { return nullptr; }
    graphics::OcclusionQuery* createQuery() override { return nullptr; }
    void setViewport(const i32[4]) override {}
    void setFrontFace(graphics::FrontFace) override {}
    void clear(u32, const f32[4]) override {}
    void present() override {}
    // Points at the public member, so a test can change the capabilities it reports.
    graphics::DisplayCaps* getCapabilities() override { return &caps; }
    graphics::TextureRenderTarget* createWindowRenderTarget() override { return nullptr; }
    // Handles count up from 1, so 0 is not among the first ones handed out.
    u32 allocateStateObject() override { return nextHandle++; }
    void destroyStateObject(u32 handle) override { destroyed.push_back(handle); }
    void createStateObject(u32 handle, graphics::Shader* shader, const graphics::VertexFormat* format) override
    {
        created.push_back({handle, shader, format});
    }
    void bindStateObject(u32) override {}
    void unbindStateObject() override {}
    // Copies every slot whatever `count` says, so `images` must point at a full array of
    // kMaxTextureBindings entries.
    void bindTextures(u32 stage, graphics::PixelBuffer* const images[kMaxTextureBindings], u32 count) override
    {
        boundStage = stage;
        boundCount = count;
        for (u32 i = 0; i < kMaxTextureBindings; ++i)
            bound[i] = images[i];
    }
    void setUniforms(const graphics::ShaderProgramState*, const void*) override {}

    // Adds 1 for each matching record, so a handle created twice gives 2 and an unknown one gives
    // 0.
    u64 creationsOf(u32 handle) const
    {
        u64 n = 0;
        for (const Creation& c : created)
            n += c.handle == handle;
        return n;
    }

    u32 nextHandle = 1;
    std::vector<Creation> created;
    std::vector<u32> destroyed;
    u32 boundStage = 0;
    // Starts at a value no real bind would pass, which tells "never bound" from a bind of 0
    // textures.
    u32 boundCount = ~0u;
    graphics::PixelBuffer* bound[kMaxTextureBindings] = {};
    graphics::DisplayCaps caps;
};

class ChangeRecorder final : public graphics::RenderStateListener {
public:
    void onChanged(graphics::RenderState* state) override { changes.push_back(state); }
    std::vector<graphics::RenderState*> changes;
};

// Holds one reference on a counted object for a test's scope.
template <class T>
class Held {
public:
    explicit Held(T* object) : m_object(object) { RefCounted::retain(static_cast<RefCounted*>(m_object)); }
    ~Held() { RefCounted::release(static_cast<RefCounted*>(m_object)); }
    // A copy would release the same reference a second time.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }

private:
    T* m_object;
};

// The log lines of one level written while it lives.
using quern::testing::LogCapture;

} // namespace quern::test
