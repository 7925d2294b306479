#pragma once
// While music from outside the game plays, the game's own music is silenced.
// The silence is the mixer's, never the settings': the music volume stays the
// player's, so whatever shows it, changes it or saves it (the options, a
// resize, a rebinding) sees and keeps the player's value.

#include "quern/Types.h"

#include <atomic>

namespace harmonize {

class MusicVolumeLatch {
public:
    // Reported on the main thread; repeated reports of the same state change
    // nothing.
    void onPlaybackChanged(bool playing) { m_silenced.store(playing, std::memory_order_relaxed); }
    // Read by the sound system on whichever thread updates its world.
    bool silenced() const { return m_silenced.load(std::memory_order_relaxed); }
    // The music volume the game's music plays at: the player's, or none while
    // outside music plays.
    quern::f32 audibleVolume(quern::f32 playersVolume) const { return silenced() ? 0.0f : playersVolume; }

private:
    std::atomic<bool> m_silenced { false };
};

} // namespace harmonize
