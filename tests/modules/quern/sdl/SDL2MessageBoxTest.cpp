// The windowing library's message boxes on the test X server, answered with
// the keys a player would press.

#include "runtime/quern/graphics/DisplayTestSupport.h"

#include "quern/graphics/NullGraphicsBackEnd.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/MessageBox.h"
#include "quern/sdl/SDL2Display.h"
#include "quern/sdl/SDL2MessageBox.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "support/X11MessageBoxAnswer.h"
// X11's macro would turn MessageBoxButton::None into a number.
#undef None

namespace quern::test {
namespace {

using platform::MessageBoxButton;

class SDL2MessageBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X server";
        // A folder for each case: cases run side by side.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        font = std::make_unique<testing::MessageBoxFont>(std::string(QUERN_TEST_BINARY_DIR) + "/box-font-" + name);
        sdl::installSDL2MessageBoxes();
    }
    void TearDown() override
    {
        sdl::removeSDL2MessageBoxes();
        display.reset();
        font.reset();
        unsetenv("SDL_VIDEODRIVER");
    }
    void openWindow(const char* driver)
    {
        if (driver)
            setenv("SDL_VIDEODRIVER", driver, 1);
        else
            unsetenv("SDL_VIDEODRIVER");
        display = std::make_unique<sdl::SDL2Display>(&device, graphics::GraphicsBackEndVersion::Null);
        graphics::DisplayConfiguration configuration;
        configuration.caption = "owner";
        display->openWithVideoMode(makeMode(200, 120), configuration);
    }
    // Shows the box while another thread answers it with `key`; what the
    // presenter returned and what went to standard error.
    MessageBoxButton showAnswered(const char* text, const std::string& caption, u32 type, KeySym key, std::string& errors)
    {
        // The player is a process of its own: the library shows its box from
        // a child it forks, which must not inherit X's locks from a thread of
        // this process that is busy with its own connection.
        const pid_t player = fork();
        if (player == 0) {
            if (testing::answerMessageBox(caption, key, std::chrono::seconds(20)))
                _exit(0);
            // Nobody else would ever close a box that is up: end the test
            // here rather than let it wait for ever.
            std::fprintf(stderr, "%s: no box showed within 20 s\n", caption.c_str());
            kill(getppid(), SIGABRT);
            _exit(1);
        }
        ::testing::internal::CaptureStderr();
        const MessageBoxButton button = platform::showMessageBox(text, caption.c_str(), type);
        errors = ::testing::internal::GetCapturedStderr();
        int status = 0;
        waitpid(player, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << caption << ": no box showed";
        return button;
    }

    std::unique_ptr<testing::MessageBoxFont> font;
    graphics::NullGraphicsBackEnd device;
    std::unique_ptr<sdl::SDL2Display> display;
};

TEST_F(SDL2MessageBox, TheBoxShowsOverTheWindowAndReturnsThePlayersAnswer)
{
    openWindow(nullptr);
    struct Case {
        u32 type;
        KeySym key;
        MessageBoxButton expected;
    } cases[] = {
        { platform::kMessageBoxOk | platform::kMessageBoxIconError, XK_Return, MessageBoxButton::Ok },
        { platform::kMessageBoxYesNo, XK_Return, MessageBoxButton::Yes },
        { platform::kMessageBoxYesNo, XK_Escape, MessageBoxButton::No },
        { platform::kMessageBoxAbortRetryIgnore | platform::kMessageBoxIconWarning, XK_Escape,
            MessageBoxButton::Ignore },
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string caption = "Question " + std::to_string(++n);
        std::string errors;
        EXPECT_EQ(showAnswered("Do you want to save a crash dump?", caption, c.type, c.key, errors), c.expected)
            << caption;
        // Standard error still gets every box.
        EXPECT_NE(errors.find(caption), std::string::npos) << errors;
        EXPECT_NE(errors.find("Do you want to save a crash dump?"), std::string::npos) << errors;
    }
}

TEST_F(SDL2MessageBox, AfterTheWindowClosedForAnErrorTheBoxShowsOnItsOwn)
{
    openWindow(nullptr);
    display->close();
    std::string errors;
    EXPECT_EQ(showAnswered("Simulated error", "There is something we have to tell you...",
                  platform::kMessageBoxOk | platform::kMessageBoxIconError, XK_Return, errors),
        MessageBoxButton::Ok);
    EXPECT_NE(errors.find("Simulated error"), std::string::npos) << errors;
}

TEST_F(SDL2MessageBox, WithoutDialogsOnAnInvisibleDriverOrOffTheWindowsThreadOnlyStandardErrorHearsIt)
{
    const auto quietly = [](const char* text) {
        ::testing::internal::CaptureStderr();
        const MessageBoxButton button = platform::showMessageBox(text, "Crash dump", platform::kMessageBoxYesNo);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(text), std::string::npos) << errors;
        return button;
    };
    openWindow(nullptr);
    platform::setNoDialogs(true);
    EXPECT_EQ(quietly("headless"), MessageBoxButton::None);
    platform::setNoDialogs(false);
    MessageBoxButton fromWorker = MessageBoxButton::Ok;
    std::thread worker([&] { fromWorker = quietly("worker"); });
    worker.join();
    EXPECT_EQ(fromWorker, MessageBoxButton::None);
    display.reset();

    openWindow("dummy");
    EXPECT_EQ(quietly("dummy window"), MessageBoxButton::None);
}

TEST_F(SDL2MessageBox, RemovingPutsStandardErrorBackButLeavesAnotherPresenterAlone)
{
    sdl::removeSDL2MessageBoxes();
    EXPECT_EQ(platform::setMessageBoxPresenter(nullptr), &platform::printMessageBox);
    const auto scripted = [](const char*, const char*, u32) { return MessageBoxButton::Retry; };
    platform::setMessageBoxPresenter(scripted);
    sdl::removeSDL2MessageBoxes();
    EXPECT_EQ(platform::showMessageBox("text", "caption", 0), MessageBoxButton::Retry);
    platform::setMessageBoxPresenter(nullptr);
}

} // namespace
} // namespace quern::test
