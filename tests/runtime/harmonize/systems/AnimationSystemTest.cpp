/*
 * Runs the animation system on small worlds built from clip sources written as text, and checks
 * the transforms, component fields and clip records it leaves behind. Starting a world binds the
 * clips' tracks to entity properties, so clips and entities are set up first. Each tick then takes
 * up queued requests, samples the playing clips at their current time, writes the blended values
 * to the bound targets and moves the times on. Frame animations are stepped by update() instead.
 * Settings, player statistics and the calendar are shared by the process, so tests that touch them
 * put them back.
 */
#include "AnimationWorld.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/systems/SoundSystem.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "quern/platform/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace harmonize {
namespace {

using quern::entity::EntityHandle;
using testing::AnimationWorld;
using testing::nameIdOf;

constexpr u64 kRise = 0x1001; // y from 0 to 10 over one second
constexpr u64 kSink = 0x1002; // y from 0 to -20 over one second
// The length of one tick in seconds. Expected times and positions are worked out from it: a clip
// that has run n ticks stands at n * 0.01.
constexpr f32 kStep = 0.01f;

// A dash as the track's path means the animated entity itself; other tracks give the names of
// children. Each key line is a time followed by its values.
const char* const kRiseSource = "duration 1\nwrap loop\ntrack - m_LocalPosition.y\nkey 0 0\nkey 1 10\n";
const char* const kSinkSource = "duration 1\nwrap loop\ntrack - m_LocalPosition.y\nkey 0 0\nkey 1 -20\n";

class AnimationSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene.clip(kRise, kRiseSource);
        scene.clip(kSink, kSinkSource);
    }

    AnimationWorld scene;
};

TEST_F(AnimationSystemTest, AutoplayedClipDrivesTheTransformEveryTick)
{
    const EntityHandle platform = scene.addAnimated("platform", { kRise });
    // Nothing asks for the clip by name: starting the world is enough to set an autoplayed clip
    // going.
    scene.start();
    for (int tick = 0; tick < 5; ++tick) {
        scene.tick();
        // Each tick writes the sample at the clip time, then moves the time on.
        EXPECT_FLOAT_EQ(scene.transform(platform).position.y, 10.0f * kStep * static_cast<f32>(tick)) << tick;
    }
    EXPECT_TRUE(scene.animation->isPlaying(platform, kRise));
    // The test world names a clip after its id in decimal, and 0x1001 is 4097. A name the entity
    // does not have gives 0, so 0 cannot serve as a clip id.
    EXPECT_EQ(scene.animation->findClip(platform, nameIdOf("clip4097")), kRise);
    EXPECT_EQ(scene.animation->findClip(platform, nameIdOf("nothing")), 0u);
}

TEST_F(AnimationSystemTest, ADestroyedEntitysClipNamesGoWithIt)
{
    const EntityHandle platform = scene.addAnimated("platform", { kRise });
    scene.addAnimated("other", { kSink });
    scene.start();
    // The name has to be found first, so that the 0 after the destruction can only come from the
    // removal.
    ASSERT_EQ(scene.animation->findClip(platform, nameIdOf("clip4097")), kRise);
    scene.world().destroyEntities(&platform, 1);
    // A later entity in the same slot must not find them.
    EXPECT_EQ(scene.animation->findClip(platform, nameIdOf("clip4097")), 0u);
}

TEST_F(AnimationSystemTest, TracksBindToTheEntityTheirPathNamesAndOnlyValidPaths)
{
    scene.clip(0x2001, "duration 1\ntrack arm m_LocalPosition.x\nkey 0 3\ntrack arm/hand m_LocalScale.z\nkey 0 2\n"
                       "track nobody m_LocalPosition.x\nkey 0 9\n");
    const EntityHandle body = scene.addAnimated("body", { 0x2001 });
    // The children have to exist before the world starts, because paths are resolved while
    // binding. The path arm/hand goes from the animated entity to its child and on to the
    // grandchild.
    const EntityHandle arm = scene.scene.add("arm", { "Transform" }, body);
    const EntityHandle hand = scene.scene.add("hand", { "Transform" }, arm);
    scene.start();
    scene.tick();
    EXPECT_EQ(scene.transform(arm).position.x, 3.0f);
    EXPECT_EQ(scene.transform(hand).scale.z, 2.0f);
    // A path that leads nowhere does not fall back to the animated entity, or the 9 of the unknown
    // track would end up here.
    EXPECT_EQ(scene.transform(body).position.x, 0.0f);
    EXPECT_EQ(scene.animation->bindings().count(), 2u); // the unknown path is not bound
}

TEST_F(AnimationSystemTest, ClipsDrivingOneTargetShareOneBinding)
{
    const EntityHandle e = scene.addAnimated("e", { kRise, kSink });
    scene.start();
    ASSERT_EQ(scene.animation->bindings().count(), 1u);
    const AnimationBinding& binding = scene.animation->bindings().at<AnimationBinding>(0);
    // One binding stands for one property of one entity and has an entry for each track that
    // drives it. Blending depends on this: both samples have to meet in one place to be weighted
    // into a single value.
    EXPECT_EQ(binding.entryCount, 2u);
    EXPECT_EQ(binding.entity, e.value);
    EXPECT_EQ(binding.type, AnimatedProperty::Float);
}

// A cross-fade over four ticks stands at a quarter after its first tick: the
// target is the weighted sum of both samples.
TEST_F(AnimationSystemTest, CrossFadeBlendsByNormalisedWeights)
{
    const EntityHandle e = scene.addAnimated("e", { kRise, kSink });
    scene.start();
    scene.tick(11); // the rising clip stands at 0.11 s
    // The eleven ticks before this applied 0 to 0.10 s and left the clock at 0.11. The first tick
    // of the fade therefore samples the rising clip at 1.1 and the sinking one at 0, which gives
    // 0.75 * 1.1 = 0.825.
    scene.animation->play(e, kSink, 4 * kStep);
    scene.tick();
    EXPECT_FLOAT_EQ(scene.clipRecord(1).weight, 0.25f);
    EXPECT_FLOAT_EQ(scene.clipRecord(0).weight, 0.75f);
    EXPECT_NEAR(scene.transform(e).position.y, 0.75f * 10.0f * 0.11f + 0.25f * 0.0f, 1e-5f);
    scene.tick();
    // The fading clip's weight shrinks from its current value each tick.
    EXPECT_FLOAT_EQ(scene.clipRecord(0).weight, 0.75f * 0.5f);
    EXPECT_FLOAT_EQ(scene.clipRecord(1).weight, 0.5f);
    // The weights no longer add up to 1, as the old clip went from 0.75 to 0.75 * (1 - 0.5) =
    // 0.375. Hence the division by their sum: (0.375 * 1.2 - 0.5 * 0.2) / 0.875 = 0.4.
    const f32 sum = 0.375f + 0.5f;
    EXPECT_NEAR(scene.transform(e).position.y, (0.375f * 10.0f * 0.12f + 0.5f * -20.0f * 0.01f) / sum, 1e-5f);
    // This goes one tick past the fade's four. The old clip is then stopped, and its weight and
    // time are put back to 1 and 0, so that it would start afresh when played again.
    scene.tick(3);
    EXPECT_FALSE(scene.animation->isPlaying(e, kRise));
    EXPECT_TRUE(scene.animation->isPlaying(e, kSink));
    EXPECT_EQ(scene.clipRecord(0).weight, 1.0f);
    EXPECT_EQ(scene.clipRecord(0).time, 0.0f);
    EXPECT_TRUE(scene.animation->tasks().isEmpty());
}

TEST_F(AnimationSystemTest, FadeOfZeroFinishesInItsFirstTick)
{
    const EntityHandle e = scene.addAnimated("e", { kRise, kSink });
    scene.start();
    scene.tick(3);
    // A fade without length has no progress to divide by, so it has to count as complete at once
    // and leave the same state as a fade that ran its course.
    scene.animation->play(e, kSink, 0.0f);
    scene.tick();
    EXPECT_TRUE(scene.animation->tasks().isEmpty());
    EXPECT_TRUE(scene.animation->isPlaying(e, kSink));
    EXPECT_EQ(scene.clipRecord(1).weight, 1.0f);
    EXPECT_FALSE(scene.animation->isPlaying(e, kRise));
    EXPECT_EQ(scene.clipRecord(0).weight, 1.0f);
    EXPECT_EQ(scene.clipRecord(0).time, 0.0f);
}

TEST_F(AnimationSystemTest, PlayingAClipAtFullWeightQueuesNothing)
{
    const EntityHandle e = scene.addAnimated("e", { kRise, kSink });
    scene.start();
    // The rising clip already plays at full weight from autoplay, so there is nothing to fade and
    // no request is made.
    scene.animation->play(e, kRise, 0.5f);
    EXPECT_TRUE(scene.animation->tasks().isEmpty());
    scene.animation->play(e, kSink, 4 * kStep);
    scene.tick();
    // The rising clip now plays at 0.75: playing it again fades it back.
    scene.animation->play(e, kRise, 0.5f);
    // The fade to the sinking clip is still running. Its request is reused with the new clip, so
    // two fades never pull at the same weights here.
    ASSERT_EQ(scene.animation->tasks().count(), 1u); // the pending request was taken over
    EXPECT_EQ(scene.animation->tasks().at<AnimationTask>(0).clip, kRise);
}

TEST_F(AnimationSystemTest, JumpToEndAndSetTimeRequests)
{
    // Autoplay is off, so both clips stand still until a request starts them.
    const EntityHandle e = scene.addAnimated("e", { kRise, kSink }, false);
    scene.start();
    // The request is handed out by reference and its fields are changed before the next tick
    // carries it out.
    AnimationTask& jump = scene.animation->acquirePlayRequest(e, kRise);
    jump.type = AnimationTask::JumpToEnd;
    scene.tick();
    EXPECT_TRUE(scene.animation->isPlaying(e, kRise));
    // The end of the clip is sampled as the end. Although the clip loops, the time of 1 s is not
    // wrapped back to 0, which would give 0 instead of 10.
    EXPECT_NEAR(scene.transform(e).position.y, 10.0f, 1e-5f);

    AnimationTask& set = scene.animation->acquirePlayRequest(e, kSink);
    set.type = AnimationTask::SetTime;
    // For this type of request the duration field holds the time to jump to: half a second into
    // the sinking clip gives -10. The clip that was playing stops without a fade.
    set.duration = 0.5f;
    scene.tick();
    EXPECT_FALSE(scene.animation->isPlaying(e, kRise));
    EXPECT_TRUE(scene.animation->isPlaying(e, kSink));
    EXPECT_FLOAT_EQ(scene.transform(e).position.y, -10.0f);
    EXPECT_FLOAT_EQ(scene.animation->clipDuration(e, kSink), 1.0f);
}

TEST_F(AnimationSystemTest, OnceClipStopsTheTickAfterItsEndAndRewinds)
{
    scene.clip(0x3001, "duration 0.02\nwrap once\ntrack - m_LocalPosition.x\nkey 0 0\nkey 0.02 1\n");
    const EntityHandle e = scene.addAnimated("e", { 0x3001 });
    scene.start();
    // The end check comes at the start of a tick, before sampling, so the last key at exactly 0.02
    // is still applied and the clip counts as playing for one more tick.
    scene.tick(3); // times 0, 0.01, 0.02 applied; now at 0.03
    EXPECT_TRUE(scene.animation->isPlaying(e, 0x3001));
    scene.tick(); // started beyond the end: rewound and stopped
    EXPECT_FALSE(scene.animation->isPlaying(e, 0x3001));
    EXPECT_EQ(scene.clipRecord(0).time, 0.0f);
}

TEST(AnimationWrapMode, StoredNumbersConvert)
{
    struct Case {
        i32 stored;
        u32 clipMode;
        u32 expected;
    };
    // A stored 0 leaves the choice to the clip, so it gives 2 or 1 as the clip does. The other
    // numbers override it: 2 gives 1 even when the clip says 0. Stored 1 and 8 end up as the same
    // mode.
    const Case cases[] = {
        { 0, 2, 2 }, { 0, 1, 1 }, { 1, 1, 0 }, { 2, 0, 1 }, { 4, 0, 2 }, { 8, 1, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(toClipWrapMode(c.stored, c.clipMode), c.expected) << c.stored;
}

TEST(AnimationWrapModeDeathTest, OtherNumbersAreFatal)
{
    // Only 0, 1, 2, 4 and 8 convert in the table above. A number between them stops the program
    // and does not quietly fall back to the clip's mode.
    EXPECT_DEATH(toClipWrapMode(3, 0), "Invalid enum value for type UnityWrapMode");
}

TEST_F(AnimationSystemTest, EntityWrapModeOverridesTheClips)
{
    scene.clip(0x3002, "duration 1\nwrap once\ntrack - m_LocalPosition.x\nkey 0 0\nkey 1 1\n");
    const EntityHandle e = scene.addAnimated("e", { 0x3002 });
    // The override is set before the start. With the clip's own mode the animation would have
    // ended after 1 s and been rewound, well before the time checked here.
    scene.scene.get<Animation>(e).wrapMode = static_cast<i32>(UnityWrapMode::PingPong);
    scene.start();
    scene.tick(151); // applied at 1.5 s: ping-pong runs back to 0.5
    EXPECT_NEAR(scene.transform(e).position.x, 0.5f, 1e-4f);
    EXPECT_TRUE(scene.animation->isPlaying(e, 0x3002));
}

// Two step sounds per loop, one other sound; only the steps count.
TEST_F(AnimationSystemTest, StepEventsRaiseTheStepsStatistic)
{
    // An event counts as a step when its function is PlaySound and its sound is one of the two
    // step sounds. That leaves out Other, despite its argument Step, and Splash. Two steps per
    // loop over two loops of ten ticks make 4.
    scene.clip(0x4001, "duration 0.1\nwrap loop\ntrack - m_LocalPosition.x\nkey 0 0\n"
                       "event 0.025 PlaySound Step\nevent 0.05 Other Step\nevent 0.065 PlaySound HairyStep\n"
                       "event 0.08 PlaySound Splash\n");
    scene.addAnimated("walker", { 0x4001 });
    // The statistics belong to the process, so they are cleared before the run for an exact count
    // and again afterwards for the next test.
    PlayerProfile::clear();
    scene.start();
    scene.tick(20); // two loops
    EXPECT_EQ(*PlayerProfile::statCounter(kStatSteps), 4u);
    PlayerProfile::clear();
}

// Every "PlaySound" event becomes a positional request at the clip's entity.
TEST_F(AnimationSystemTest, PlaySoundEventsPlayAtTheEntity)
{
    scene.clip(0x4002, "duration 0.1\nwrap loop\ntrack - m_LocalPosition.x\nkey 0 0\n"
                       "event 0.025 PlaySound Step\nevent 0.05 Other Bell\nevent 0.065 PlaySound Splash\n");
    const EntityHandle walker = scene.addAnimated("walker", { 0x4002 });
    // No device, depot or cache is needed, because this test looks at the queue of requests and
    // plays nothing.
    auto* sound = new SoundSystem(nullptr, nullptr, nullptr, nullptr);
    // The animation system finds the sound system through the context, so adding it to the scene
    // is not enough.
    scene.context.sound = sound;
    scene.scene.addSystem(sound);
    // Stopped, so the requests stay where the animation put them.
    scene.world().getSystemInfo(scene.world().getSystemCount() - 1).state = quern::entity::SystemInfo::kDisabled;
    PlayerProfile::clear();
    scene.start();
    scene.tick(10);
    // Ten ticks cover one loop, and the event at 0.05 is not a PlaySound event, which leaves two
    // requests in the order of their times. The sound test for playAtEntity covers what happens to
    // them next.
    ASSERT_EQ(sound->requestCount(), 2u);
    EXPECT_EQ(sound->request(0).soundId, nameIdOf("Step"));
    EXPECT_EQ(sound->request(1).soundId, nameIdOf("Splash"));
    for (u64 i = 0; i < 2; ++i) {
        EXPECT_EQ(sound->request(i).entity, walker.value);
        EXPECT_EQ(sound->request(i).positional, 1);
    }
    EXPECT_EQ(*PlayerProfile::statCounter(kStatSteps), 1u);
    PlayerProfile::clear();
}

TEST_F(AnimationSystemTest, StartTimesFixedAndRandom)
{
    quern::platform::FixedCalendarSource calendar(1'700'000'000);
    quern::platform::ScopedCalendarSource pinned(calendar);
    // A world of its own is built after the calendar has been pinned, because the random start
    // times are seeded from the calendar. The fixture's world was made before that.
    AnimationWorld world;
    world.clip(kRise, kRiseSource);
    const EntityHandle fixed = world.scene.add("fixed", { "Transform", "Animation", "AnimationStartTime" });
    world.scene.get<Animation>(fixed).clips[0] = kRise;
    world.scene.get<AnimationStartTime>(fixed).startTime = 0.5f;
    std::vector<EntityHandle> randoms;
    for (int i = 0; i < 8; ++i) {
        randoms.push_back(world.scene.add("random", { "Transform", "Animation", "AnimationStartTime" }));
        world.scene.get<Animation>(randoms.back()).clips[0] = kRise;
        world.scene.get<AnimationStartTime>(randoms.back()).randomStart = 1;
    }
    world.start();
    EXPECT_EQ(world.clipRecord(0).time, 0.5f);
    // Repeats the system's generator: the seed is the pinned time plus 51349, times 4561, and each
    // draw multiplies by 4561 and adds 51349, wrapping at 64 bits. Dividing by 2^64 and
    // multiplying by 200 gives the seconds. The sums have to be done in f32 and in this order,
    // since the comparison is exact.
    u64 state = (1'700'000'000ull + 51349u) * 4561u;
    // Record 0 belongs to the fixed start time. It takes no number from the generator, so the
    // first draw goes to record 1.
    for (u64 i = 1; i <= randoms.size(); ++i) {
        state = state * 4561u + 51349u;
        const f32 expected = static_cast<f32>(state) / 18446744073709551616.0f * 200.0f;
        EXPECT_EQ(world.clipRecord(i).time, expected) << i;
        EXPECT_GE(world.clipRecord(i).time, 0.0f);
        EXPECT_LT(world.clipRecord(i).time, 200.0f);
    }
}

TEST_F(AnimationSystemTest, FrameAnimationStepsWholeFramesAndKeepsTheRest)
{
    const EntityHandle sign = scene.scene.add("sign", { "Transform", "FrameAnimation" });
    FrameAnimation& frames = scene.scene.get<FrameAnimation>(sign);
    frames.frameCount = 4;
    frames.secondsPerFrame = 0.1f;
    scene.start();
    // 0.35 s holds three frames of 0.1 s, and the remaining 0.05 s is carried over. Dropping the
    // rest would make the animation run slow whenever updates and frames do not line up.
    scene.update(0.35f);
    EXPECT_EQ(frames.currentFrame, 3);
    scene.update(0.06f); // 0.05 kept + 0.06: one more frame, wrapping to 0
    EXPECT_EQ(frames.currentFrame, 0);
}

// Records that would divide by zero or never leave the stepping loop keep
// their frame.
TEST_F(AnimationSystemTest, FrameAnimationsWithoutFramesOrFrameTimeAreNotStepped)
{
    struct Case {
        i32 frameCount;
        f32 secondsPerFrame;
    };
    // A NaN is neither above nor below zero, so a check for values of zero or less would let it
    // through: the frame time has to be required to be above zero. A negative count is as useless
    // for wrapping as zero.
    const Case cases[] = {
        { 0, 0.1f },
        { 4, 0.0f },
        { 4, -0.1f },
        { 4, std::numeric_limits<f32>::quiet_NaN() },
        { -3, 0.1f },
    };
    std::vector<EntityHandle> signs;
    for (const Case& c : cases) {
        signs.push_back(scene.scene.add("sign", { "Transform", "FrameAnimation" }));
        FrameAnimation& frames = scene.scene.get<FrameAnimation>(signs.back());
        frames.frameCount = c.frameCount;
        frames.secondsPerFrame = c.secondsPerFrame;
        // Starting from frame 1 shows both kinds of mistake, a step forward and a reset to 0.
        frames.currentFrame = 1;
    }
    scene.start();
    scene.update(0.35f);
    for (u64 i = 0; i < signs.size(); ++i)
        EXPECT_EQ(scene.scene.get<FrameAnimation>(signs[i]).currentFrame, 1) << i;
}

// A binding holds 46 tracks; the 47th on the same target is left out, and the
// records after the binding stay as they were.
TEST_F(AnimationSystemTest, TracksBeyondABindingsRoomAreNotBound)
{
    std::string source = "duration 1\n";
    for (int i = 0; i < 47; ++i)
        source += "track - m_LocalPosition.x\nkey 0 " + std::to_string(i) + "\n";
    // This track comes after the one left out and has index 47 in the clip. It shows that a full
    // binding costs only its own surplus tracks and that later ones keep their true index.
    source += "track - m_LocalPosition.y\nkey 0 5\n";
    scene.clip(0x5001, source);
    const EntityHandle e = scene.addAnimated("e", { 0x5001 });
    ::testing::internal::CaptureStderr();
    // Binding happens in the start, so the warnings are captured around it. They have to name both
    // the clip, 0x5001 being 20481, and the entity.
    scene.start();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(scene.animation->bindings().count(), 2u);
    const AnimationBinding& x = scene.animation->bindings().at<AnimationBinding>(0);
    const AnimationBinding& y = scene.animation->bindings().at<AnimationBinding>(1);
    EXPECT_EQ(x.entryCount, AnimationBinding::kMaxEntries);
    EXPECT_EQ(y.entryCount, 1u);
    EXPECT_EQ(y.entries[0].track, 47u);
    EXPECT_NE(log.find("clip20481"), std::string::npos) << log;
    EXPECT_NE(log.find("\"e\""), std::string::npos) << log;
    scene.tick();
    EXPECT_EQ(scene.transform(e).position.y, 5.0f);
}

// Selectors that reach past their vector would write into the next field.
TEST_F(AnimationSystemTest, TracksWhoseSelectorLeavesTheVectorAreNotBound)
{
    quern::animate::KeyframeAnimation* clip
        = scene.clip(0x5002, "duration 1\ntrack - m_LocalScale\nkey 0 1 2 3\ntrack - m_LocalPosition.z\nkey 0 4\n");
    // The clip is edited after it is built and before the start reads it. Three floats from y
    // would need indexes 1 to 3 of a vector that ends at 2, and two floats from z would need 2 and
    // 3.
    clip->trackInfo.at<quern::animate::KeyframeTrackInfo>(0).bytes[1] = 1; // three floats from y
    clip->trackInfo.at<quern::animate::KeyframeTrackInfo>(3).bytes[0] = 2; // two floats from z
    const EntityHandle e = scene.addAnimated("e", { 0x5002 });
    scene.start();
    scene.tick();
    // Bindings may exist for such tracks, but their type has to be None, which makes the tick
    // write nothing. The scale and the rotation checked below keep their starting values.
    for (u64 i = 0; i < scene.animation->bindings().count(); ++i)
        EXPECT_EQ(scene.animation->bindings().at<AnimationBinding>(i).type, AnimatedProperty::None);
    EXPECT_EQ(scene.transform(e).scale.z, 1.0f);
    EXPECT_EQ(scene.transform(e).rotation.w, 1.0f);
}

TEST_F(AnimationSystemTest, RotationTracksSampleTheQuaternion)
{
    // A quarter turn about z has the sine and cosine of 45 degrees as z and w, both the root of
    // one half. The text form keeps six decimals, 0.707107, which is within the tolerance of 1e-6
    // below.
    const f32 half = std::sqrt(0.5f);
    scene.clip(0x5003, "duration 1\ntrack - m_LocalRotation\nkey 0 0 0 " + std::to_string(half) + " "
            + std::to_string(half) + "\n");
    const EntityHandle e = scene.addAnimated("e", { 0x5003 });
    scene.start();
    scene.tick();
    // The four values of the rotation share one binding, so they are written together and the
    // quaternion is never half updated.
    EXPECT_EQ(scene.animation->bindings().count(), 1u);
    EXPECT_NEAR(scene.transform(e).rotation.z, half, 1e-6f);
    EXPECT_NEAR(scene.transform(e).rotation.w, half, 1e-6f);
}

TEST_F(AnimationSystemTest, FlagsAndIntensitiesFollowTheirTracks)
{
    scene.clip(0x5004, "duration 1\ntrack - m_Emit\nkey 0 0.5\ntrack - m_Intensity\nkey 0 2.5\n");
    const EntityHandle e = scene.addAnimated("e", { 0x5004 });
    // Both fields start at values other than those the tracks give, so the checks below cannot
    // pass unless the tick writes them.
    scene.scene.set(e, "Light", "intensity", { 1.0 });
    scene.scene.set(e, "ParticleSpawner", "emit", { 0 });
    scene.start();
    scene.tick();
    // A flag track counts as on at 0.5. A plain conversion to an integer would cut it down to 0.
    EXPECT_EQ(scene.scene.get<ParticleSpawner>(e).emit, 1);
    EXPECT_EQ(scene.scene.get<Light>(e).intensity, 2.5f);
}

// Both bindings clear or set the collider bit (5) along with their shape's:
// the last in binding order decides, whatever the workers do.
TEST_F(AnimationSystemTest, EnabledBitsAreAppliedInBindingOrder)
{
    scene.clip(0x5005, "duration 1\ntrack - m_Enabled type 2\nkey 0 0\ntrack - m_Enabled type 4\nkey 0 1\n");
    const EntityHandle e = scene.addAnimated("e", { 0x5005 });
    scene.start();
    // Bit 2 is set by hand so that clearing it can be seen. The first binding then clears 2 and 5,
    // the second sets 4 and 5, and bit 5 ends up set. In the opposite order it would end up clear.
    scene.world().getEnabledMask(e.index()).set(2);
    scene.tick();
    const quern::entity::ComponentMask& enabled = scene.world().getEnabledMask(e.index());
    EXPECT_FALSE(enabled.test(2));
    EXPECT_TRUE(enabled.test(4));
    EXPECT_TRUE(enabled.test(5));
}

TEST_F(AnimationSystemTest, SnapshotPutsClipsTasksAndBindingsBack)
{
    const EntityHandle e = scene.addAnimated("e", { kRise, kSink });
    scene.start();
    scene.tick(5);
    // The request is queued but no tick has taken it up, so the snapshot has to hold pending work
    // as well as the clip records.
    scene.animation->play(e, kSink, 0.5f);
    scene.animation->saveSnapshot();
    // A copy by value, so the thirty ticks that follow cannot change what the restored record is
    // compared with.
    const AnimationClip saved = scene.clipRecord(0);
    scene.tick(30);
    scene.animation->restoreSnapshot();
    EXPECT_EQ(scene.clipRecord(0).time, saved.time);
    EXPECT_EQ(scene.clipRecord(0).weight, saved.weight);
    EXPECT_EQ(scene.animation->tasks().count(), 1u);
    // The cursors come back empty and not at the keys reached by the later ticks, since those
    // positions would not fit the earlier clip times.
    for (u64 i = 0; i < scene.animation->cursors().count(); ++i)
        EXPECT_TRUE(scene.animation->cursors().at<quern::animate::KeyframeCursor>(i).isEmpty());
}

TEST_F(AnimationSystemTest, DestroyedEntitiesStopAndLoseTheirBindings)
{
    const EntityHandle e = scene.addAnimated("e", { kRise });
    scene.scene.add("other", { "Transform" });
    scene.start();
    scene.tick();
    scene.world().destroyEntities(&e, 1);
    // The clip stops with the entity at once, but its bindings stay until the next tick clears
    // them. Code that reads bindings between the two has to expect entries for entities that are
    // gone.
    EXPECT_FALSE(scene.animation->isPlaying(e, kRise));
    scene.tick();
    EXPECT_TRUE(scene.animation->bindings().isEmpty());
}

// A binding may target another entity than the animated one; when that one
// goes, its binding goes at the next tick that runs, even if ticks in
// between were skipped, and the others keep driving their targets.
TEST_F(AnimationSystemTest, ABindingGoesWithItsTargetAtTheNextTickThatRuns)
{
    scene.clip(0x2003, "duration 1\ntrack - m_LocalPosition.x\nkey 0 3\ntrack arm m_LocalPosition.x\nkey 0 4\n");
    const EntityHandle body = scene.addAnimated("body", { 0x2003 });
    const EntityHandle arm = scene.scene.add("arm", { "Transform" }, body);
    scene.start();
    scene.tick();
    ASSERT_EQ(scene.animation->bindings().count(), 2u);
    ASSERT_EQ(scene.transform(arm).position.x, 4.0f);
    // The paused tick does no cleaning up, so the removal cannot rely on seeing the destruction in
    // the very next tick.
    scene.context.paused = 1;
    scene.world().destroyEntities(&arm, 1);
    scene.tick();
    scene.context.paused = 0;
    // The value is reset so that the 3 checked at the end has to be written again by the binding
    // that is left.
    scene.transform(body).position.x = 0.0f;
    scene.tick();
    ASSERT_EQ(scene.animation->bindings().count(), 1u);
    EXPECT_EQ(scene.animation->bindings().at<AnimationBinding>(0).entity, body.value);
    EXPECT_EQ(scene.transform(body).position.x, 3.0f);
}

TEST_F(AnimationSystemTest, NothingMovesWhileAnimationIsOffOrTheWorldPaused)
{
    const EntityHandle e = scene.addAnimated("e", { kRise });
    scene.start();
    scene.tick(3);
    const f32 y = scene.transform(e).position.y;
    Settings::Animation.animationEnabled = false;
    scene.tick(3);
    // The setting belongs to the process. It is switched on again here, which also makes the pause
    // the sole reason for the next three ticks to do nothing.
    Settings::Animation.animationEnabled = true;
    scene.context.paused = 1;
    scene.tick(3);
    EXPECT_EQ(scene.transform(e).position.y, y);
    // Times have to stand still along with the transforms, or the clip would jump ahead once it
    // runs again.
    EXPECT_FLOAT_EQ(scene.clipRecord(0).time, 3 * kStep);
}

TEST_F(AnimationSystemTest, ActiveTracksAreListedByEntity)
{
    const EntityHandle late = scene.addAnimated("a", { kSink });
    const EntityHandle early = scene.addAnimated("b", { kRise });
    scene.start();
    // The array is untyped, so it is given the size and alignment of the records to be collected
    // and has to be read back as the same type.
    quern::containers::Array tracks(sizeof(ActiveTrack), alignof(ActiveTrack));
    scene.animation->collectActiveTracks(tracks);
    ASSERT_EQ(tracks.count(), 2u);
    EXPECT_EQ(tracks.at<ActiveTrack>(0).entity, late.value);
    EXPECT_EQ(tracks.at<ActiveTrack>(1).entity, early.value);
}

// The suite has its own name because GoogleTest runs suites ending in DeathTest before the others,
// while few or no threads exist that could upset the child process.
class AnimationSystemDeathTest : public AnimationSystemTest {};

TEST_F(AnimationSystemDeathTest, PropertyWithoutSelectorNeedsAnAxisLetter)
{
    quern::animate::KeyframeAnimation* clip
        = scene.clip(0x6001, "duration 1\ntrack - m_LocalPosition.q\nkey 0 1\n");
    // Without a selector the axis has to be read from the last letter of the property name, and q
    // is not an axis. With the selector left in place the name would not be looked at this way.
    clip->tracks.at<quern::animate::KeyframeTrack>(0).trackInfoIndex = -1;
    scene.addAnimated("e", { 0x6001 });
    EXPECT_DEATH(scene.start(), "Invalid property name");
}

TEST_F(AnimationSystemDeathTest, UnknownRequestTypeIsFatal)
{
    const EntityHandle e = scene.addAnimated("e", { kRise });
    scene.start();
    // Taking a request does not check its type, so a bad value goes unnoticed until the tick that
    // carries it out.
    scene.animation->acquirePlayRequest(e, kRise).type = 7;
    EXPECT_DEATH(scene.tick(), "Invalid enum value for type AnimationTask::Type");
}

// The same scene stepped with the bindings applied inline and on four workers.
TEST(AnimationSystemThreads, ThreadedBindingPassGivesTheSameWorld)
{
    std::vector<quern::u32> checksums[2];
    for (int threaded = 0; threaded < 2; ++threaded) {
        // The dispatcher is declared before the world that holds a pointer to it, so it is
        // destroyed after that world. In the first round it is never started and the world gets
        // null instead.
        TaskDispatcher dispatcher;
        ThreadingSettings threading;
        threading.workers = 4;
        if (threaded)
            dispatcher.start(threading, 8);
        AnimationWorld scene(256, threaded ? &dispatcher : nullptr);
        scene.clip(kRise, kRiseSource);
        scene.clip(kSink, kSinkSource);
        // The third clip adds a vector track and one that switches enabled bits, so the comparison
        // covers more than the single float of the other two.
        scene.clip(0x7001, "duration 1\nwrap pingpong\ntrack - m_LocalScale\nkey 0 1 1 1\nkey 0.7 2 3 4 smooth\n"
                           "track - m_Enabled type 9\nkey 0 1\nkey 0.5 0 constant\n");
        std::vector<EntityHandle> entities;
        for (int i = 0; i < 200; ++i) {
            entities.push_back(scene.addAnimated("e", { kRise, kSink, 0x7001 }));
            // The line's track switches a line and its renderer: each entity
            // has both, so the checksum reads records the scene wrote, not
            // whatever bytes their slots held.
            scene.scene.set(entities.back(), "Line", "startWidth", { 1 });
            scene.scene.set(entities.back(), "Renderer", "castsShadows", { 0 });
        }
        scene.start();
        for (int tick = 0; tick < 120; ++tick) {
            // A fade starts on every 17th tick and lasts ten, so it is over before the next one.
            // Ticks 0, 17, 34 and so on pick a different entity each time and alternate between
            // the two clips.
            if (tick % 17 == 0)
                scene.animation->play(entities[static_cast<u64>(tick) % entities.size()], tick % 2 ? kSink : 0x7001, 0.1f);
            scene.tick();
            // One checksum is taken per tick and not just at the end, so the first pair that
            // differs shows the tick where the two runs part.
            checksums[threaded].push_back(scene.world().worldChecksum());
        }
        dispatcher.stop();
    }
    EXPECT_EQ(checksums[0], checksums[1]);
}

} // namespace
} // namespace harmonize
