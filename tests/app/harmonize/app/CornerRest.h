#pragma once
// Watches the player, a tick at a time, for a rest part-way round a corner of
// its cluster: grounded and still on the bend of its snap path, its up
// direction between the up axes of the bend's two boxes (the normals of the
// faces the corner joins).

#include "harmonize/components/Components.h"
#include "harmonize/components/PlaneMath.h"
#include "harmonize/statemachines/MovementStateMachine.h"

#include <ostream>

namespace harmonize::testing {

class CornerRestWatch {
public:
    // The most ticks a rest round a corner may last: half a second.
    static constexpr int kLongestAllowed = 50;

    // One tick's look at the player at `at`.
    void see(const PlayerMovement& movement, Vec2f at)
    {
        const Vec2f a = movement.snapPath[1];
        const Vec2f b = movement.snapPath[4];
        const f32 t = movement.snapParameter;
        // Within 2 degrees of a face's normal the body stands on that face.
        constexpr f32 kOnFace = 0.99939f;
        const bool between = isGrounded(movement.movementState[kMachineState]) && t > 0.0001f && t < 0.9999f
            && dot(a, b) < 0.5f && dot(movement.clusterUp, a) < kOnFace && dot(movement.clusterUp, b) < kOnFace;
        const bool still = m_seen && dot(at - m_last, at - m_last) < 1e-8f;
        m_run = between && still ? m_run + 1 : 0;
        if (m_run > m_longest) {
            m_longest = m_run;
            m_up = movement.clusterUp;
            m_at = at;
        }
        m_last = at;
        m_seen = true;
    }
    // A fresh watch, for a new walk.
    void reset() { *this = CornerRestWatch {}; }

    int longest() const { return m_longest; }
    bool sound() const { return m_longest <= kLongestAllowed; }
    friend std::ostream& operator<<(std::ostream& os, const CornerRestWatch& watch)
    {
        return os << "rested " << watch.m_longest << " ticks round a corner at " << watch.m_at.x << " "
                  << watch.m_at.y << ", up " << watch.m_up.x << " " << watch.m_up.y;
    }

private:
    bool m_seen = false;
    Vec2f m_last {};
    int m_run = 0;
    int m_longest = 0;
    Vec2f m_up {};
    Vec2f m_at {};
};

} // namespace harmonize::testing
