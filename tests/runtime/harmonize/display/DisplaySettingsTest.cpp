/*
 * Checks the way from the graphics settings to an open window and back into the settings file. On
 * the way in, a size is chosen from the settings and the desktop, a configuration is filled for
 * the kind of display, and createDisplay followed by openDisplay makes the window. On the way out,
 * storeWindowSettings takes the window's size and state into the settings and saves them. The
 * settings and the current display are shared by the whole process, so fixtures reset the former
 * and tests that make a display clear the latter.
 */
#include "harmonize/display/DisplaySettings.h"

#include "harmonize/settings/Settings.h"
#include "quern/graphics/DisplayMode.h"
#include "quern/graphics/NullDisplay.h"
#include "quern/graphics/NullGraphicsBackEnd.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/opengl/GLFunctions.h"
#include "quern/sdl/SDL2Display.h"
#include "runtime/quern/platform/TemporaryDirectory.h"
#include "support/FailingReadFileSystem.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace harmonize {
namespace {

using quern::graphics::DisplayConfiguration;
using quern::graphics::GraphicsBackEndVersion;

// Starts and ends each test with default settings, as these are process-wide and a value left
// behind would change what the next test sees.
class DisplaySettingsTest : public ::testing::Test {
protected:
    void SetUp() override { Settings::resetToDefaults(); }
    void TearDown() override { Settings::resetToDefaults(); }
    // The settings of a window of that size drawn by that back end.
    static void askForWindow(const char* backEnd, i32 width, i32 height)
    {
        Settings::Graphics.backEnd = backEnd;
        // Full screen has to be off for the window's width and height to be used; with it on, the
        // size comes from the full-screen pair or the desktop.
        Settings::Graphics.fullscreen = false;
        Settings::Graphics.windowWidth = width;
        Settings::Graphics.windowHeight = height;
    }
};

TEST_F(DisplaySettingsTest, SizeFromTheSettingsAndTheDesktop)
{
    // The null display offers one mode, 1024 x 768, which is also its desktop.
    quern::graphics::NullDisplay display;
    // The six numbers are the full-screen width and height, the window's width and height, and the
    // two aspect terms. A window without a complete size takes two thirds of the desktop's height,
    // 768 * 2 / 3 = 512, and its width from the aspect: 512 * 16 / 9 = 910. At 4:1 that would be
    // 2048, wider than the desktop, so the width is 1024 * 2 / 3 = 682 and the height 682 / 4 =
    // 170. Fractions are dropped.
    struct Case {
        const char* name;
        bool fullscreen;
        DisplaySizeSettings settings;
        DisplaySize expected;
    } cases[] = {
        { "offered full-screen mode", true, { 1024, 768, 0, 0, 16, 9 }, { 1024, 768 } },
        { "mode not offered: desktop", true, { 800, 600, 0, 0, 16, 9 }, { 1024, 768 } },
        { "half a full-screen size: desktop", true, { 1024, 0, 0, 0, 16, 9 }, { 1024, 768 } },
        { "window size given", false, { 0, 0, 640, 360, 16, 9 }, { 640, 360 } },
        { "window from desktop height", false, { 0, 0, 0, 0, 16, 9 }, { 910, 512 } },
        { "half a window size: from desktop", false, { 0, 0, 640, 0, 4, 3 }, { 682, 512 } },
        { "too wide: from desktop width", false, { 0, 0, 0, 0, 4, 1 }, { 682, 170 } },
        { "zero aspect term means 16:9", false, { 0, 0, 0, 0, 16, 0 }, { 910, 512 } },
        { "negative aspect term means 16:9", false, { 0, 0, 0, 0, -4, 3 }, { 910, 512 } },
        { "window wider than the desktop: fitted", false, { 0, 0, 4000, 300, 16, 9 }, { 1024, 300 } },
        { "window taller than the desktop: fitted", false, { 0, 0, 640, 769, 16, 9 }, { 640, 768 } },
        { "window of the desktop's size", false, { 0, 0, 1024, 768, 16, 9 }, { 1024, 768 } },
        { "full screen is never fitted", true, { 4000, 3000, 4000, 3000, 16, 9 }, { 1024, 768 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fitting treats each side by itself: 4000 x 300 becomes 1024 x 300, with the height left
        // alone and the aspect given up.
        const DisplaySize size = chooseDisplaySize(c.fullscreen, c.settings, display);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}

TEST_F(DisplaySettingsTest, AFittedWindowSizeIsLoggedWithItsKeys)
{
    quern::graphics::NullDisplay display;
    quern::testing::LogCapture warnings(2);
    chooseDisplaySize(false, { 0, 0, 640, 360, 16, 9 }, display);
    // A size that fits must stay silent, which also shows that the text checked below comes from
    // the second call.
    EXPECT_EQ(warnings.text(), "");
    chooseDisplaySize(false, { 0, 0, 5000, 4000, 16, 9 }, display);
    EXPECT_TRUE(warnings.contains("Window size 5000x4000 from Graphics.windowWidth and Graphics.windowHeight is "
                                  "larger than the desktop's usable 1024x768; opening it at 1024x768"))
        << warnings.text();
}

TEST_F(DisplaySettingsTest, ConfigurationFollowsTheGraphicsSettings)
{
    // Never opened: only its kind is read.
    quern::sdl::SDL2Display nullDisplay(
        &quern::graphics::NullGraphicsBackEnd::instance(), GraphicsBackEndVersion::Null);
    // Full screen wins over maximized, as the third row shows with both set. Maximized counts only
    // for a window.
    struct Case {
        bool fullscreen;
        bool maximized;
        bool vsync;
        i32 windowMode;
    } cases[] = {
        { false, false, false, DisplayConfiguration::Windowed },
        { false, true, true, DisplayConfiguration::Maximized },
        { true, true, true, DisplayConfiguration::Fullscreen },
        { true, false, false, DisplayConfiguration::Fullscreen },
    };
    for (const Case& c : cases) {
        Settings::Graphics.fullscreen = c.fullscreen;
        Settings::Graphics.windowMaximized = c.maximized;
        Settings::Graphics.vsync = c.vsync;
        // High DPI shares the vsync column, so both switches are seen on and off without more
        // rows.
        Settings::Graphics.highDPI = c.vsync;
        DisplayConfiguration configuration;
        configuration.openGL = 1; // cleared: the null display asks for no context
        makeDisplayConfiguration(configuration, nullDisplay);
        EXPECT_STREQ(configuration.caption, "Tin Lantern Run");
        EXPECT_EQ(configuration.windowMode, c.windowMode);
        EXPECT_EQ(configuration.swapInterval, c.vsync ? 1 : 0);
        EXPECT_EQ(configuration.allowHighDpi, c.vsync ? 1 : 0);
        EXPECT_EQ(configuration.depthBits, 24);
        EXPECT_EQ(configuration.stencilBits, 0);
        EXPECT_EQ(configuration.resizable, 1);
        EXPECT_EQ(configuration.doubleBuffer, 1);
        EXPECT_EQ(configuration.openGL, 0);
        // Without an OpenGL context to ask for, the version stays at zero, unlike the 3.2 an
        // OpenGL display falls back to.
        EXPECT_EQ(configuration.contextMajorVersion, 0u);
    }
}

TEST_F(DisplaySettingsTest, OpenGLDisplaysAskForACompatibilityContext)
{
    // Never opened: only its kind is read.
    quern::sdl::SDL2Display display(&quern::graphics::NullGraphicsBackEnd::instance(), GraphicsBackEndVersion::OpenGL);
    // A version counts only as one digit, a dot and one digit. Whatever else is given, whether
    // empty, without a dot or with a letter, falls back to 3.2 as a whole: "4.x" doesn't keep its
    // 4.
    struct Case {
        const char* version;
        quern::u32 major;
        quern::u32 minor;
    } cases[] = {
        { "", 3, 2 }, { "3", 3, 2 }, { "3.3", 3, 3 }, { "4.5", 4, 5 }, { "45", 3, 2 }, { "4.x", 3, 2 },
        { "10.0", 3, 2 }, // single digits only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Settings::Graphics.openGLVersion = c.version;
        // Debug is on and validate off, so the debug context asked for below comes from the debug
        // setting alone.
        Settings::Graphics.debug = true;
        Settings::Graphics.validate = false;
        // The capture is made anew for each version; a line logged for an earlier row can't
        // satisfy this one.
        quern::testing::LogCapture log(3);
        DisplayConfiguration configuration;
        makeDisplayConfiguration(configuration, display);
        EXPECT_EQ(configuration.openGL, 1);
        // The profile is checked by what it must not be, as any value besides core and embedded
        // leaves the old drawing functions available.
        EXPECT_NE(configuration.contextProfile, DisplayConfiguration::Core);
        EXPECT_NE(configuration.contextProfile, DisplayConfiguration::Embedded);
        EXPECT_EQ(configuration.contextMajorVersion, c.major);
        EXPECT_EQ(configuration.contextMinorVersion, c.minor);
        EXPECT_EQ(configuration.debugContext, 1);
        EXPECT_EQ(configuration.forwardCompatible, 0);
        EXPECT_TRUE(
            log.contains("Requested OpenGL version " + std::to_string(c.major) + "." + std::to_string(c.minor)));
    }
}

using DisplaySettingsDeathTest = DisplaySettingsTest;

TEST_F(DisplaySettingsDeathTest, BackEndsThisBuildCannotServeAreFatal)
{
    // The message names the value (a long one by its start) and where it
    // came from, so the player knows what to change.
    const std::string longName(100000, 'v');
    // Lives in a named variable because the table keeps just the pointer from c_str, which must
    // stay valid until the loop is done.
    const struct {
        const char* backEnd;
        // Part of a regular expression, so the dots and brackets of the shortened name are
        // escaped. The message shows the first 80 bytes and then the full length.
        std::string shown;
    } cases[] = {
        { "vulkan", "vulkan" },
        { "nul", "nul" },
        { longName.c_str(), std::string(80, 'v') + "\\.\\.\\. \\(100000 bytes\\)" },
    };
    for (const auto& c : cases) {
        Settings::Graphics.backEnd = c.backEnd;
        // The statement runs in a child process, so the fatal exit ends that child and the loop
        // goes on to the next name.
        EXPECT_DEATH(createDisplay(),
            "Failed to create display: the graphics back end \"" + c.shown
                + "\" \\(option --graphics-backEnd, Graphics.backEnd\\) is neither opengl nor null");
    }
}

TEST_F(DisplaySettingsTest, NullBackEndOpensARealWindowAtTheChosenSize)
{
    // SDL's dummy video driver opens windows without a screen, so this test also runs where there
    // is no X server. It has to be chosen before SDL starts its video part.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // Written in capitals here and in small letters in another test: the name is matched without
    // regard to case.
    askForWindow("NULL", 640, 360);
    quern::testing::LogCapture log(3);
    quern::graphics::Display* display = createDisplay();
    ASSERT_NE(display, nullptr);
    // createDisplay also makes its result the current display; the caller doesn't do that itself.
    EXPECT_EQ(quern::graphics::Display::current(), display);
    EXPECT_EQ(display->version(), GraphicsBackEndVersion::Null);
    EXPECT_TRUE(log.contains("Creating display device: SDLDisplay"));
    EXPECT_FALSE(log.contains("Requested OpenGL version"));

    openDisplay(*display);
    EXPECT_TRUE(display->isOpen());
    // Opening records the window's size for the whole process, and the chosen size fits the
    // desktop, so it arrives unchanged.
    EXPECT_EQ(processDisplaySize().width, 640);
    EXPECT_EQ(processDisplaySize().height, 360);

    // A second display replaces the first.
    quern::graphics::Display* second = createDisplay();
    EXPECT_NE(second, display);
    EXPECT_EQ(quern::graphics::Display::current(), second);
    // The display goes before the driver variable does, so the window is closed under the same
    // environment it was opened in.
    quern::graphics::Display::set(nullptr);
    unsetenv("SDL_VIDEODRIVER");
}

TEST_F(DisplaySettingsTest, OpenGLBackEndOpensACompatibilityContextThatTheDeviceDrawsWith)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server";
    // A test that stopped at an assertion may have left the dummy driver chosen, and this one
    // needs a real context from the X server.
    unsetenv("SDL_VIDEODRIVER");
    askForWindow("OpenGL", 320, 180);
    quern::testing::LogCapture log(3);
    quern::graphics::Display* display = createDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->version(), GraphicsBackEndVersion::OpenGL);
    EXPECT_TRUE(log.contains("Creating display device: SDLDisplay"));

    openDisplay(*display);
    ASSERT_TRUE(display->isOpen());
    EXPECT_TRUE(log.contains("Requested OpenGL version 3.2"));
    // The open step loaded the entry points the OpenGL device draws with.
    ASSERT_NE(quern::opengl::glGetString, nullptr);
    // OpenGL returns the text as unsigned bytes, hence the cast. It gives null when no context is
    // current, which must be ruled out before a std::string is made from it.
    const char* version = reinterpret_cast<const char*>(quern::opengl::glGetString(quern::opengl::GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_NE(std::string(version).find("Compatibility Profile"), std::string::npos) << version;
    quern::graphics::Display::set(nullptr);
}

TEST_F(DisplaySettingsTest, TheVboSettingSwitchesTheDevicesBufferObjectsAndIsLogged)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server";
    unsetenv("SDL_VIDEODRIVER");
    // Both values are run, as the message and the capability must follow the setting in either
    // direction.
    const std::pair<bool, const char*> cases[]
        = { { false, "Disabled vertex buffer objects" }, { true, "Enabled vertex buffer objects" } };
    for (const auto& [vbo, line] : cases) {
        askForWindow("opengl", 160, 90);
        Settings::Graphics.vbo = vbo;
        quern::testing::LogCapture log(3);
        quern::graphics::Display* display = createDisplay();
        openDisplay(*display);
        ASSERT_TRUE(display->isOpen());
        EXPECT_TRUE(log.contains(line)) << line;
        // The capability says that buffers are disabled, so it is the setting turned round: on
        // gives 0, off gives 1.
        EXPECT_EQ(display->getCapabilities()->vertexBuffersDisabled, vbo ? 0 : 1);
        // Drops this case's display so that the next one starts from a new display and reads the
        // changed setting.
        quern::graphics::Display::set(nullptr);
    }
}

TEST_F(DisplaySettingsTest, TheNullBackEndHasNoVertexBufferSwitchToLog)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    askForWindow("null", 160, 90);
    // Captures at the same level as the OpenGL test that finds the line, so its absence here means
    // it wasn't logged and not that it was filtered out.
    quern::testing::LogCapture log(3);
    openDisplay(*createDisplay());
    EXPECT_FALSE(log.contains("vertex buffer objects"));
    quern::graphics::Display::set(nullptr);
    unsetenv("SDL_VIDEODRIVER");
}

// Saves into a folder of its own, from a window of 800 x 450.
class SavedWindowSettingsTest : public DisplaySettingsTest {
protected:
    void SetUp() override
    {
        // The base class resets the settings first; the file system is then pointed at the test's
        // own folder, so no save reaches a player's real file.
        DisplaySettingsTest::SetUp();
        files.setDirectory(directory.path().c_str());
        files.setQuiet(true);
        mode.width = 800;
        mode.height = 450;
    }
    std::string savedText() const { return savedText(directory.path()); }
    // Reads the file itself instead of asking Settings, so the tests see what a later run would
    // find. A file that doesn't exist gives an empty string.
    static std::string savedText(const std::filesystem::path& folder)
    {
        std::ifstream file(folder / "settings.ini", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Declared before the file system that points into it, so it is destroyed after it, and the
    // folder outlasts its user.
    quern::testing::TemporaryDirectory directory;
    quern::io::HomeFileSystem files;
    quern::graphics::DisplayMode mode;
};

TEST_F(SavedWindowSettingsTest, SizeAndStateAreKept)
{
    struct Case {
        i32 state;
        i32 width;
        i32 height;
        bool fullscreen;
        bool maximized;
    } cases[] = {
        { kWindowNormal, 800, 450, false, false },
        { kWindowMaximized, 1, 2, false, true }, // keeps the size it returns to
        { kWindowFullscreen, 800, 450, true, false },
    };
    for (const Case& c : cases) {
        // 1 and 2 are marks no window here has: if they are still there after the call, the size
        // was left alone. That is what a maximized window must do, while the other states replace
        // them with 800 and 450.
        Settings::Graphics.windowWidth = 1;
        Settings::Graphics.windowHeight = 2;
        storeWindowSettings(mode, c.state, files);
        EXPECT_EQ(Settings::Graphics.windowWidth, c.width);
        EXPECT_EQ(Settings::Graphics.windowHeight, c.height);
        EXPECT_EQ(Settings::Graphics.fullscreen, c.fullscreen);
        EXPECT_EQ(Settings::Graphics.windowMaximized, c.maximized);

        const std::string saved = savedText();
        // The file spells the key with a capital W, unlike the member windowWidth.
        EXPECT_NE(saved.find("WindowWidth = " + std::to_string(c.width)), std::string::npos) << saved;
    }
}

TEST_F(SavedWindowSettingsTest, AWindowStateTheCommandLineAlsoGaveIsSavedForTheNextRun)
{
    // Started with --fullscreen=0 --windowWidth=800, then resized: the next
    // run without the options must open the same window, not full screen.
    ASSERT_EQ(Settings::setFromCommandLine("fullscreen", "0"), 0);
    ASSERT_EQ(Settings::setFromCommandLine("windowWidth", "800"), 0);
    storeWindowSettings(mode, kWindowNormal, files);
    const std::string saved = savedText();
    EXPECT_NE(saved.find("Fullscreen = 0\n"), std::string::npos) << saved;
    // The stored width equals the one from the command line, so a save that looked just for
    // changed values would leave it out. Taking it from the window must turn it from a one-off
    // value into one that is kept.
    EXPECT_NE(saved.find("WindowWidth = 800\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WindowHeight = 450\n"), std::string::npos) << saved;
}

TEST_F(SavedWindowSettingsTest, AMaximisedWindowLeavesAOneOffWindowSizeUnsaved)
{
    // A value from the command line holds for this run. A maximized window doesn't store its size,
    // so nothing turns this one into a setting to save.
    ASSERT_EQ(Settings::setFromCommandLine("windowWidth", "1234"), 0);
    storeWindowSettings(mode, kWindowMaximized, files);
    const std::string saved = savedText();
    EXPECT_EQ(saved.find("WindowWidth"), std::string::npos) << saved;
    // Also proves that a file was written; an empty text would pass the check above as well.
    EXPECT_NE(saved.find("WindowMaximized = 1\n"), std::string::npos) << saved;
}

// The player's settings file, which the game reads only at a window's first
// resize: counted as not read (as a read given up at the start leaves it), or
// in a folder put back while the game ran. Every resize's save keeps the
// player's music volume and key beside the window's size. The second save once wrote the volume the run had before
// the read as a change: the player's line was gone.
TEST_F(SavedWindowSettingsTest, ThePlayersSettingsReadAtAResizeAreKeptThroughTheLaterOnes)
{
    // The values come from sections that a resize doesn't touch, so they can reach the saved file
    // only by being read from this one first.
    const std::string players = "[Audio]\nMusicVolume = 25\n[Input]\nKeyboardJump = 44\n";
    struct Case {
        const char* what;
        bool putBack;
    };
    const Case cases[] = {
        { "counted as not read", false },
        { "in a folder put back", true },
    };
    for (u64 i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // The settings still hold what the previous case read, which would hide a file that was
        // never read in this one.
        Settings::resetToDefaults();
        // A numbered folder per case keeps one case's saved file out of the next.
        const std::filesystem::path folder = directory.path() / std::to_string(i);
        std::filesystem::create_directory(folder);
        files.setDirectory(folder.c_str());
        if (c.putBack) {
            // Saving first gives the run a file it has written itself. The folder is then removed
            // and made again, so the player's file below appears in its place without the run
            // having read it.
            ASSERT_TRUE(Settings::save(files));
            std::filesystem::remove_all(folder);
            std::filesystem::create_directory(folder);
        } else {
            Settings::countFileAsUnread();
        }
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before the first resize looks for it.
        std::ofstream(folder / "settings.ini") << players;

        // The first save has to bring in the player's values and the later ones have to keep them,
        // so one resize wouldn't be enough. The width goes from 800 to 803, giving each round a
        // line of its own to find.
        for (i32 resize = 0; resize < 4; ++resize) {
            SCOPED_TRACE(resize);
            mode.width = 800 + resize;
            storeWindowSettings(mode, kWindowNormal, files);
            const std::string saved = savedText(folder);
            const std::string width = "WindowWidth = " + std::to_string(mode.width) + "\n";
            for (const std::string& line :
                { std::string("MusicVolume = 25\n"), std::string("KeyboardJump = 44\n"), width })
                EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
        }
        // The values must be in the running settings too, not just copied through to the file.
        EXPECT_EQ(Settings::Audio.musicVolume, 25.0f);
        EXPECT_EQ(Settings::Input.keyboardJump, 44);
    }
}

// Fills the process's descriptor table while it lives, as a game that ran
// short of descriptors meets it: every open fails with EMFILE.
class FullDescriptorTable {
public:
    // Takes descriptors until an open fails. The object should live just around the call under
    // test, since anything else in the process that opens a file meanwhile fails too.
    FullDescriptorTable()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_limit);
        // A low limit, so that filling it takes a few hundred descriptors.
        rlimit low = m_limit;
        // Taking the smaller of the two never raises the limit: a process allowed 256 stays at
        // 256, one allowed 1024 goes down to 512.
        low.rlim_cur = std::min<rlim_t>(m_limit.rlim_cur, 512);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC); descriptor >= 0;
             descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
            m_taken.push_back(descriptor);
        // Read straight after the failed open that ended the loop, before another call can change
        // errno. An open that failed for a different reason leaves this false, and the test stops
        // on it.
        m_full = errno == EMFILE;
    }
    // Gives back the descriptors and then the original limit, so the process can open files again
    // as soon as the object is gone.
    ~FullDescriptorTable()
    {
        for (const int descriptor : m_taken)
            ::close(descriptor);
        ::setrlimit(RLIMIT_NOFILE, &m_limit);
    }
    // A copy would close the same descriptor numbers a second time, and by then they might belong
    // to other files.
    FullDescriptorTable(const FullDescriptorTable&) = delete;
    FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;
    bool full() const { return m_full; }

private:
    rlimit m_limit {};
    std::vector<int> m_taken;
    bool m_full = false;
};

// The player's settings file, whose look or read failed once at the start
// (an input/output error of a failing disk or a share, a descriptor table
// that ran short) and nothing more: the defaults stood for the run. The
// first resize's save once kept the file aside as damaged and wrote the
// defaults with the window's size: every setting of the player was gone from
// the file every later start reads. The resize reads it again first; the
// window's size goes over the player's settings, and nothing is kept aside.
TEST_F(SavedWindowSettingsTest, APlayersSettingsFileWhoseReadFailedOnceKeepsItsValuesThroughAResize)
{
    using Fails = quern::testing::FailingReadFileSystem::Fails;
    const std::string players = "[Graphics]\nBrightness = 120\n[Audio]\nMusicVolume = 25\n[Input]\nKeyboardJump = 44\n";
    struct Case {
        const char* what;
        // Not used when the table is full: that row makes no call to failNext, and the real
        // shortage does the failing.
        Fails fails;
        bool fullTable; // the descriptors run short for real; else the disk fails
    };
    const Case cases[] = {
        { "the look fails", Fails::Look, false },
        { "the read fails", Fails::Read, false },
        { "the descriptor table is full", Fails::Read, true },
    };
    for (u64 i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        Settings::resetToDefaults();
        const std::filesystem::path folder = directory.path() / std::to_string(i);
        std::filesystem::create_directory(folder);
        std::ofstream(folder / "settings.ini") << players;
        // A new file system for each case, so no pending failure is carried over from the one
        // before.
        quern::testing::FailingReadFileSystem disk;
        disk.setDirectory(folder.c_str());
        disk.setQuiet(true);
        {
            quern::testing::LogCapture warnings(2);
            if (c.fullTable) {
                // Lives until the end of this branch, so the load meets the full table and the
                // later saves find descriptors again.
                const FullDescriptorTable table;
                ASSERT_TRUE(table.full());
                EXPECT_FALSE(Settings::load(disk));
            } else {
                // Exactly one failure is set up. The load uses it, and the read that comes with
                // the first resize succeeds.
                disk.failNext(c.fails, 1);
                EXPECT_FALSE(Settings::load(disk));
            }
            EXPECT_TRUE(warnings.contains("; the defaults stand, and it is read again before settings are saved"))
                << warnings.text();
        }
        // The default is 100 and the file says 120, so this shows that the failed load took
        // nothing from the file.
        EXPECT_EQ(Settings::Graphics.brightness, 100.0f);

        // The first resize reads the file again and puts the width over it. The second shows that
        // the values stay once that read is done.
        for (i32 resize = 0; resize < 2; ++resize) {
            SCOPED_TRACE(resize);
            mode.width = 800 + resize;
            storeWindowSettings(mode, kWindowNormal, disk);
            const std::string saved = savedText(folder);
            const std::string width = "WindowWidth = " + std::to_string(mode.width) + "\n";
            for (const std::string& line : { std::string("Brightness = 120\n"), std::string("MusicVolume = 25\n"),
                     std::string("KeyboardJump = 44\n"), width })
                EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
        }
        EXPECT_EQ(Settings::Graphics.brightness, 120.0f);
        // The file was in order and just couldn't be read for a moment, so it must not have been
        // moved aside under this name.
        EXPECT_FALSE(std::filesystem::exists(folder / "settings.ini.damaged"));
    }
}

} // namespace
} // namespace harmonize
