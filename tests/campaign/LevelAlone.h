#pragma once
// A fixture over one shipped level started alone on the built content,
// stepped by the case a frame at a time, its keys held as a player holds
// them.

#include "GameBin.h"

#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/systems/AppContext.h"
#include "support/harmonize/TemporaryUserFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace harmonize::testing {

template <class Base> class LevelAloneTest : public GameBinTest<Base> {
protected:
    void TearDown() override
    {
        stop();
        GameBinTest<Base>::TearDown();
    }

    // levels/<level> alone, played by the replay file `replay` when given,
    // in a fresh user folder unless the case made one since the last stop.
    void start(const char* level, const std::string& replay = "")
    {
        ASSERT_TRUE(this->s_bin->read) << "the built content's database does not read: " << QUERN_GAME_BIN;
        m_level = std::string("levels/") + level;
        m_replay = replay;
        PlayerProfile::clear();
        if (!m_user)
            m_user.emplace();
        app = startLevelAlone(*this->s_bin, m_level, m_replay, time);
        ASSERT_GE(AppTestPeer::currentLevel(*app), 0);
        levelWorld = app->currentLevelWorld();
        levelStart = time;
    }
    void stop()
    {
        if (app)
            app->shutdown();
        app.reset();
        m_user.reset();
        time = 0;
    }
    void step()
    {
        time += frameCounter;
        app->runFrame(time);
        handleAppEvents(*app);
    }
    quern::entity::World& world() { return AppTestPeer::worldSwapper(*app).getWorld(levelWorld); }
    AppContext& context() { return app->context(levelWorld); }
    // The fixed ticks since the level started.
    int tick() const { return static_cast<int>((time - levelStart) / kTickCounter); }
    void freshUserFolder() { m_user.emplace(); }
    const std::filesystem::path& userFolder() { return m_user->path(); }

    // The Game context's held state, as a key held or let go.
    void hold(InputState state, bool held)
    {
        quern::containers::Array& counters
            = *context().services.inputSwitcher->context(kInputStateGame).inputArrays().heldCounters;
        counters.at<quern::i8>(static_cast<quern::u64>(state)) = held ? 1 : 0;
    }

    std::unique_ptr<App> app;
    quern::i64 time = 0;
    quern::i64 levelStart = 0;
    quern::i64 frameCounter = kTickCounter; // the counter ticks a frame lasts
    quern::i32 levelWorld = -1;

private:
    std::string m_level; // the settings keep the pointers
    std::string m_replay;
    std::optional<TemporaryUserFolder> m_user;
};

} // namespace harmonize::testing
