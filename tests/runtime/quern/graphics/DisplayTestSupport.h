/*
 * Lets display code run against a device and a window layer that do no real work. A TestDisplay
 * passes the address of a RecordingBackEnd to its Display base, so calls that reach the device end
 * up in one ordered list, while window-layer requests are counted on the display itself. A test
 * first sets the public fields that act as answers, then drives the display and reads the records
 * back. A LogCatcher registers with the logger for its own lifetime, and the fixture resets the
 * global display around each test.
 */
#pragma once
// A recording graphics device, a display over it whose window-layer answers
// the test chooses, a recording display listener and a log catcher.

#include "quern/debug/Logger.h"
#include "quern/graphics/Display.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace quern::test {

using graphics::BackEndInitParams;
using graphics::DisplayCaps;
using graphics::DisplayEvent;

// What a device call received, in call order.
struct DeviceCall {
    std::string name;
    // Filled in by setViewport; other calls leave it all zero.
    std::array<i32, 4> rect {};
    // Holds the clear flags or the front face cast to a number, depending on name, and stays 0 for
    // other calls.
    u32 flags = 0;
};

class RecordingBackEnd final : public graphics::GraphicsBackEnd {
public:
    void init(const BackEndInitParams& params) override
    {
        // A later init overwrites this copy; the number of inits can still be read from calls.
        lastInit = params;
        calls.push_back({ "init" });
    }
    void shutdown() override { calls.push_back({ "shutdown" }); }
    // The create functions return null and add nothing to calls, so a test over this device must
    // stay off paths that use the created object.
    graphics::VertexBuffer* createVertexBuffer(u32) override { return nullptr; }
    graphics::IndexBuffer* createIndexBuffer(u32) override { return nullptr; }
    graphics::PixelBuffer* createPixelBuffer(u32) override { return nullptr; }
    graphics::TextureRenderTarget* createRenderTarget() override { return nullptr; }
    graphics::OcclusionQuery* createQuery() override { return nullptr; }
    void setViewport(const i32 rect[4]) override
    {
        calls.push_back({ "setViewport", { rect[0], rect[1], rect[2], rect[3] } });
    }
    void setFrontFace(graphics::FrontFace face) override
    {
        calls.push_back({ "setFrontFace", {}, static_cast<u32>(face) });
    }
    // The clear colour is dropped, so tests can check the flags but not the colour.
    void clear(u32 flags, const f32[4]) override { calls.push_back({ "clear", {}, flags }); }
    void present() override { calls.push_back({ "present" }); }
    DisplayCaps* getCapabilities() override
    {
        calls.push_back({ "getCapabilities" });
        // Points at the public member, so a test can edit caps before the display asks for them.
        return &caps;
    }
    graphics::TextureRenderTarget* createWindowRenderTarget() override { return nullptr; }
    u32 allocateStateObject() override { return 0; }
    void destroyStateObject(u32) override { }
    void createStateObject(u32, graphics::Shader*, const graphics::VertexFormat*) override { }
    void bindStateObject(u32) override { }
    void unbindStateObject() override { }
    void bindTextures(u32, graphics::PixelBuffer* const[kMaxTextureBindings], u32) override { }
    void setUniforms(const graphics::ShaderProgramState*, const void*) override { }

    // Matches the whole name exactly. A misspelt name gives 0, which would let an expectation of
    // zero calls pass unnoticed.
    u64 count(const std::string& name) const
    {
        u64 n = 0;
        for (const DeviceCall& call : calls)
            n += call.name == name;
        return n;
    }
    std::vector<std::array<i32, 4>> viewports() const
    {
        std::vector<std::array<i32, 4>> rects;
        for (const DeviceCall& call : calls)
            if (call.name == "setViewport")
                rects.push_back(call.rect);
        return rects;
    }

    // Nothing here empties the list; a test interested in one step has to clear it beforehand.
    std::vector<DeviceCall> calls;
    BackEndInitParams lastInit;
    DisplayCaps caps;
};

// A display whose window layer does what the test sets up.
class TestDisplay final : public graphics::Display {
public:
    // The flag behind destroyed must outlive the display, because the destructor writes to it. It
    // is never set to false here, so the caller initialises it.
    explicit TestDisplay(RecordingBackEnd& device, bool* destroyed = nullptr)
        : Display(&device, graphics::GraphicsBackEndVersion::OpenGL)
        , m_destroyed(destroyed)
    {
    }
    ~TestDisplay() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    void setSwapInterval(i32 interval) override { swapIntervals.push_back(interval); }
    input::InputBackEnd* createInputBackEnd() override { return nullptr; }
    bool applyVideoMode(const graphics::DisplayMode& mode) override
    {
        ++applyCalls;
        // With inPlace set, the change succeeds without reaching the base class. Otherwise the
        // base decides, and both paths are counted.
        return inPlace ? true : Display::applyVideoMode(mode);
    }
    void implOpen(graphics::DisplayMode& mode, const graphics::DisplayConfiguration& configuration) override
    {
        ++openCalls;
        // Building a std::string from a null pointer is undefined, so a null caption is stored as
        // empty.
        lastCaption = configuration.caption ? configuration.caption : "";
        // The width alone decides. With 1600 and 1200 set, an 800x600 mode leaves here with a
        // 1600x1200 drawable; with width 0 the mode stays as it came.
        if (reportedDrawableWidth > 0) {
            mode.drawableWidth = reportedDrawableWidth;
            mode.drawableHeight = reportedDrawableHeight;
        }
    }
    void enumerateModes(containers::Array& out) override
    {
        ++enumerateCalls;
        for (const graphics::DisplayMode& mode : supportedModes)
            out.append(mode);
    }
    bool getDesktopMode(graphics::DisplayMode& out) override
    {
        // On failure out is left unwritten.
        if (!hasDesktopMode)
            return false;
        out = desktopMode;
        return true;
    }
    graphics::DisplayWindow* getWindow() override { return window; }

    std::vector<i32> swapIntervals;
    std::vector<graphics::DisplayMode> supportedModes;
    graphics::DisplayMode desktopMode;
    bool hasDesktopMode = false;
    bool inPlace = false;
    i32 reportedDrawableWidth = 0;
    i32 reportedDrawableHeight = 0;
    graphics::DisplayWindow* window = nullptr;
    std::string lastCaption;
    int applyCalls = 0;
    int openCalls = 0;
    int enumerateCalls = 0;

private:
    bool* m_destroyed;
};

class RecordingListener final : public graphics::DisplayListener {
public:
    void onDisplayEvent(const DisplayEvent& event) override
    {
        events.push_back(event);
        if (log)
            log->push_back(name);
    }
    void detach() override { ++detachCount; }

    std::vector<DisplayEvent> events;
    int detachCount = 0;
    // Listeners sharing a log show the order in which they were told.
    std::vector<std::string>* log = nullptr;
    // Written to the shared log, so listeners that share one need different names.
    std::string name;
};

// The drawable size starts equal to the window size; a test wanting them to differ changes the
// result.
inline graphics::DisplayMode makeMode(
    i32 width, i32 height, i32 refresh = -1, const graphics::PixelFormat& format = graphics::PixelFormat::B8G8R8A8)
{
    graphics::DisplayMode mode;
    mode.format = format;
    mode.width = width;
    mode.height = height;
    mode.drawableWidth = width;
    mode.drawableHeight = height;
    mode.refreshRate = refresh;
    return mode;
}

// Collects the log lines of one level while it lives.
class LogCatcher {
public:
    explicit LogCatcher(i32 level)
        : m_level(level)
    {
        // The logger is given the address of m_text, which is why this class cannot be copied and
        // why the destructor removes the sink, with the same level, before the buffer goes away.
        debug::getLogger()->buffer().addSink(&m_text, level);
    }
    ~LogCatcher() { debug::getLogger()->buffer().removeSink(&m_text, m_level); }
    LogCatcher(const LogCatcher&) = delete;
    LogCatcher& operator=(const LogCatcher&) = delete;

    std::string text() const { return m_text.str(); }
    u64 count(const std::string& needle) const
    {
        const std::string all = m_text.str();
        u64 n = 0;
        // Advancing by one character counts overlapping matches too: "aa" occurs twice in "aaa".
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    i32 m_level;
    std::stringbuf m_text;
};

// Leaves no global display behind, so no test sees another's.
class DisplayFixture : public ::testing::Test {
protected:
    // Cleared before as well as after, so a display left by a test outside this fixture does no
    // harm. A derived SetUp has to call this one.
    void SetUp() override { graphics::Display::set(nullptr); }
    void TearDown() override { graphics::Display::set(nullptr); }
};

} // namespace quern::test
