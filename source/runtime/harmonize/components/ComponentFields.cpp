/*
 * Describes the memory layout of the component records as data, so that code holding just a type
 * number and a field name can find, fill and write their fields. One array of rows per component
 * type feeds kLayouts, which is indexed by type number. A caller takes a layout from
 * componentLayout, can prepare a record with fillComponentDefaults, looks a field up with
 * findComponentField and hands it to writeFieldInteger or writeFieldFloat. describeComponentModel
 * walks the same tables to publish them in a WorldModel. The tables are constant; the functions
 * change nothing but the record or model passed in.
 */
#include "harmonize/components/ComponentFields.h"

#include "harmonize/components/Components.h"

#include "quern/entity/WorldModel.h"

#include <cstddef>
#include <cstring>

namespace harmonize {

namespace {

// Bytes taken by one element of a field. Both the element counts in the tables and the stride in
// writeFieldInteger come from here, so the two cannot drift apart.
constexpr u32 kindSize(FieldKind kind)
{
    // Int32, UInt32, Float32 and Entity share the final 4. A new kind of another width needs its
    // own case, or its counts and strides would silently be worked out with 4.
    return kind == FieldKind::UInt8 ? 1 : kind == FieldKind::EntityIndex ? 2 : kind == FieldKind::UInt64 ? 8 : 4;
}

// Offsets and counts come from the structs themselves.
#define HARMONIZE_FIELD_WITH_DEFAULTS(Record, member, kind, defaults)                                                  \
    ComponentField                                                                                                     \
    {                                                                                                                  \
#member, FieldKind::kind, static_cast < u16>(offsetof(Record, member)),                                        \
            static_cast < u16>(sizeof(Record::member) / kindSize(FieldKind::kind)), defaults                           \
    }
// Most fields have no defaults of their own: the null pointer makes fillComponentDefaults leave
// them at zero. The field's name is the member's spelling, so renaming a struct member also
// renames the field that findComponentField looks for. The count is the member's size divided by
// the kind's: 12 bytes as Float32 give 3, the same 12 bytes as UInt8 give 12. A kind wider than
// the member would give 0.
#define HARMONIZE_FIELD(Record, member, kind) HARMONIZE_FIELD_WITH_DEFAULTS(Record, member, kind, nullptr)

// A quaternion with w last. Left at zero like other fields, a rotation would have no length and
// turn nothing sensibly, so it gets a real default.
const f32 kIdentityRotation[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
// Without it a fresh Transform would have scale zero and flatten its entity. The array holds three
// floats, so a field pointing here must not count more than 3.
const f32 kUnitScale[3] = { 1.0f, 1.0f, 1.0f };

// The order of the rows is the order of the attributes in the world model, since
// describeComponentModel uses the row's position as the attribute's index. The unused members are
// listed as raw bytes so that they too have a name and a place there.
const ComponentField kAnimationFields[] = {
    HARMONIZE_FIELD(Animation, defaultClip, UInt64),
    HARMONIZE_FIELD(Animation, unused8, UInt8),
    HARMONIZE_FIELD(Animation, clips, UInt64),
    HARMONIZE_FIELD(Animation, unused744, UInt8),
    HARMONIZE_FIELD(Animation, wrapMode, Int32),
    HARMONIZE_FIELD(Animation, kinematic, UInt8),
    HARMONIZE_FIELD(Animation, playAutomatically, UInt8),
    HARMONIZE_FIELD(Animation, unused754, UInt8),
};
// The flags are UInt8 with one element per byte of the member. Writing one takes the low byte of
// the value, so 1 sets it and 256 would clear it.
const ComponentField kAudioSourceFields[] = {
    HARMONIZE_FIELD(AudioSource, stream, UInt64),
    HARMONIZE_FIELD(AudioSource, unused8, UInt8),
    HARMONIZE_FIELD(AudioSource, auxiliary, Float32),
    HARMONIZE_FIELD(AudioSource, unused20, UInt8),
    HARMONIZE_FIELD(AudioSource, gain, Float32),
    HARMONIZE_FIELD(AudioSource, unused32, UInt8),
    HARMONIZE_FIELD(AudioSource, looping, UInt8),
    HARMONIZE_FIELD(AudioSource, unused34, UInt8),
    HARMONIZE_FIELD(AudioSource, playOnCreate, UInt8),
};
// Neither row has defaults, so a box fresh from fillComponentDefaults has size zero until a value
// is written.
const ComponentField kBoxShapeFields[] = {
    HARMONIZE_FIELD(BoxShape, centre, Float32),
    HARMONIZE_FIELD(BoxShape, size, Float32),
};
// Near plane, far plane and field of view start at zero here. A lens that can be used depends on
// those values being written after the default fill.
const ComponentField kCameraLensFields[] = {
    HARMONIZE_FIELD(CameraLens, clearColour, Float32),
    HARMONIZE_FIELD(CameraLens, clearMode, Int32),
    HARMONIZE_FIELD(CameraLens, nearPlane, Float32),
    HARMONIZE_FIELD(CameraLens, fieldOfView, Float32),
    HARMONIZE_FIELD(CameraLens, farPlane, Float32),
    HARMONIZE_FIELD(CameraLens, orthographicHalfHeight, Float32),
    HARMONIZE_FIELD(CameraLens, orthographic, UInt8),
    HARMONIZE_FIELD(CameraLens, unused37, UInt8),
};
// As with the box, radius and height are zero after a default fill.
const ComponentField kCapsuleShapeFields[] = {
    HARMONIZE_FIELD(CapsuleShape, centre, Float32),
    HARMONIZE_FIELD(CapsuleShape, radius, Float32),
    HARMONIZE_FIELD(CapsuleShape, height, Float32),
    HARMONIZE_FIELD(CapsuleShape, unused20, UInt8),
};
// The two vectors are runs of Float32: for a vector of three floats, index 0, 1 and 2 passed to
// the writers are x, y and z.
const ComponentField kColliderFields[] = {
    HARMONIZE_FIELD(Collider, position, Float32),
    HARMONIZE_FIELD(Collider, halfExtents, Float32),
    HARMONIZE_FIELD(Collider, trigger, UInt8),
    HARMONIZE_FIELD(Collider, unused25, UInt8),
};
// Type 6 keeps its number's name; its fields are the emitter shape's.
const ComponentField kComponent6Fields[] = {
    HARMONIZE_FIELD(ParticleShape, halfExtents, Float32),
    HARMONIZE_FIELD(ParticleShape, unused12, UInt8),
};
// Both values are 32 bits without a sign. A number with the top bit set passes through
// writeFieldInteger unchanged.
const ComponentField kCollisionLayerFields[] = {
    HARMONIZE_FIELD(CollisionLayer, layer, UInt32),
    HARMONIZE_FIELD(CollisionLayer, mode, UInt32),
};
// castsShadows is a 32-bit word here but a byte in the Renderer table. The writers go by the row's
// kind, so a field must be looked up in the layout of its own type and not reused for another with
// the same name.
const ComponentField kLightFields[] = {
    HARMONIZE_FIELD(Light, colour, Float32),
    HARMONIZE_FIELD(Light, intensity, Float32),
    HARMONIZE_FIELD(Light, range, Float32),
    HARMONIZE_FIELD(Light, unused20, UInt8),
    HARMONIZE_FIELD(Light, castsShadows, UInt32),
    HARMONIZE_FIELD(Light, kind, UInt32),
};
// A colour made of four floats takes 16 bytes and counts 16 / 4 = 4. The count follows the struct,
// so a change of the member's type needs no edit here as long as its elements stay floats.
const ComponentField kLineFields[] = {
    HARMONIZE_FIELD(Line, endWidth, Float32),
    HARMONIZE_FIELD(Line, startWidth, Float32),
    HARMONIZE_FIELD(Line, start, Float32),
    HARMONIZE_FIELD(Line, end, Float32),
    HARMONIZE_FIELD(Line, startColour, Float32),
    HARMONIZE_FIELD(Line, endColour, Float32),
    HARMONIZE_FIELD(Line, detach, UInt8),
    HARMONIZE_FIELD(Line, unused65, UInt8),
};
// A type with a single run of bytes. It still needs a row: HARMONIZE_LAYOUT takes the number of
// fields from the array, and an array cannot be empty.
const ComponentField kNoPhysicsBodyFields[] = {
    HARMONIZE_FIELD(NoPhysicsBody, bytes, UInt8),
};
// The reference is stored as a 64-bit number in the record. A fresh record holds 0 there.
const ComponentField kMeshReferenceFields[] = {
    HARMONIZE_FIELD(MeshReference, mesh, UInt64),
};
// No struct is named for this type, so place and count are given by hand. The record's size comes
// separately from ComponentSizeTable, and count and table have to agree: too small a count leaves
// the end of the record without a description, too large a one lets a writer run past it.
const ComponentField kComponent12Fields[] = { { "bytes", FieldKind::UInt8, 0, 1, nullptr } };
const ComponentField kComponent13Fields[] = { { "bytes", FieldKind::UInt8, 0, 1, nullptr } };
// colourKeys is described as one flat run of Float32. An index into it counts single floats and
// not whole keys, and colourKeyCount is a field of its own that nothing here keeps in step with
// it.
const ComponentField kParticleSettingsFields[] = {
    HARMONIZE_FIELD(ParticleSettings, colourKeys, Float32),
    HARMONIZE_FIELD(ParticleSettings, colourKeyCount, Int32),
    HARMONIZE_FIELD(ParticleSettings, velocityKept, Float32),
    HARMONIZE_FIELD(ParticleSettings, acceleration, Float32),
    HARMONIZE_FIELD(ParticleSettings, swirl, Float32),
    HARMONIZE_FIELD(ParticleSettings, randomAcceleration, Float32),
    HARMONIZE_FIELD(ParticleSettings, sizeGrowth, Float32),
    HARMONIZE_FIELD(ParticleSettings, unused176, UInt8),
    HARMONIZE_FIELD(ParticleSettings, oneShot, UInt8),
    HARMONIZE_FIELD(ParticleSettings, colourOverLife, UInt8),
    HARMONIZE_FIELD(ParticleSettings, unused190, UInt8),
};
// The Upper and Lower values are separate fields that both start at zero. Writing one of them does
// not move the other, so whoever fills a record has to set both ends of a range.
const ComponentField kParticleSpawnerFields[] = {
    HARMONIZE_FIELD(ParticleSpawner, spin, Float32),
    HARMONIZE_FIELD(ParticleSpawner, unused4, UInt8),
    HARMONIZE_FIELD(ParticleSpawner, startVelocity, Float32),
    HARMONIZE_FIELD(ParticleSpawner, emissionRateUpper, Float32),
    HARMONIZE_FIELD(ParticleSpawner, lifetimeUpper, Float32),
    HARMONIZE_FIELD(ParticleSpawner, sizeUpper, Float32),
    HARMONIZE_FIELD(ParticleSpawner, emissionRateLower, Float32),
    HARMONIZE_FIELD(ParticleSpawner, lifetimeLower, Float32),
    HARMONIZE_FIELD(ParticleSpawner, sizeLower, Float32),
    HARMONIZE_FIELD(ParticleSpawner, spinSpread, Float32),
    HARMONIZE_FIELD(ParticleSpawner, velocitySpread, Float32),
    HARMONIZE_FIELD(ParticleSpawner, worldStartVelocity, Float32),
    HARMONIZE_FIELD(ParticleSpawner, emit, UInt8),
    HARMONIZE_FIELD(ParticleSpawner, burst, UInt8),
    HARMONIZE_FIELD(ParticleSpawner, randomRotation, UInt8),
    HARMONIZE_FIELD(ParticleSpawner, worldSpace, UInt8),
};
// tilesAcross and tilesDown are 0 after a default fill, not 1. Code that divides by them has to
// allow for a record whose values were never written.
const ComponentField kParticleAppearanceFields[] = {
    HARMONIZE_FIELD(ParticleAppearance, unused0, UInt8),
    HARMONIZE_FIELD(ParticleAppearance, mode, Int32),
    HARMONIZE_FIELD(ParticleAppearance, sheetCycles, Float32),
    HARMONIZE_FIELD(ParticleAppearance, tilesAcross, Int32),
    HARMONIZE_FIELD(ParticleAppearance, tilesDown, Int32),
    HARMONIZE_FIELD(ParticleAppearance, unused24, UInt8),
};
// lightmapScale has no defaults and so starts at 0, unlike the scale of a Transform. lightmap and
// material are 64-bit numbers and belong to writeFieldInteger, as a double cannot hold each of
// them exactly.
const ComponentField kRendererFields[] = {
    HARMONIZE_FIELD(Renderer, lightmap, UInt64),
    HARMONIZE_FIELD(Renderer, lightmapScale, Float32),
    HARMONIZE_FIELD(Renderer, lightmapOffset, Float32),
    HARMONIZE_FIELD(Renderer, material, UInt64),
    HARMONIZE_FIELD(Renderer, castsShadows, UInt8),
    HARMONIZE_FIELD(Renderer, unused33, UInt8),
};
// A fresh record has mass 0 with massless also 0. The flag is a field of its own and does not
// follow from the mass.
const ComponentField kRigidBodyFields[] = {
    HARMONIZE_FIELD(RigidBody, velocity, Float32),
    HARMONIZE_FIELD(RigidBody, mass, Float32),
    HARMONIZE_FIELD(RigidBody, unused16, UInt8),
    HARMONIZE_FIELD(RigidBody, massless, UInt8),
    HARMONIZE_FIELD(RigidBody, lockLinear, UInt8),
    HARMONIZE_FIELD(RigidBody, lockAngular, UInt8),
};
// An array of handles counts one per 4 bytes: 8 bones would take 32 bytes and give 8. Entity stays
// a kind apart from UInt32, although both are stored alike, so that code reading the tables can
// tell handles from plain numbers.
const ComponentField kSkinnedMeshFields[] = {
    HARMONIZE_FIELD(SkinnedMesh, boundsCentre, Float32),
    HARMONIZE_FIELD(SkinnedMesh, boundsHalfExtent, Float32),
    HARMONIZE_FIELD(SkinnedMesh, bones, Entity),
    HARMONIZE_FIELD(SkinnedMesh, unused304, UInt8),
    HARMONIZE_FIELD(SkinnedMesh, mesh, UInt64),
};
// The place of radius comes from offsetof and not from its row. Reordering rows therefore leaves
// the records as they are and changes only the order in which fields are listed.
const ComponentField kSphereShapeFields[] = {
    HARMONIZE_FIELD(SphereShape, unused0, UInt8),
    HARMONIZE_FIELD(SphereShape, radius, Float32),
};
// Mixes 32-bit and 64-bit numbers. For font and textKey an index steps 8 bytes, for anchor or
// pixelSize 4, which is why the stride is taken from the row's kind on each write.
const ComponentField kTextLabelFields[] = {
    HARMONIZE_FIELD(TextLabel, lineAlignment, Int32),
    HARMONIZE_FIELD(TextLabel, anchor, Int32),
    HARMONIZE_FIELD(TextLabel, scale, Float32),
    HARMONIZE_FIELD(TextLabel, colour, Float32),
    HARMONIZE_FIELD(TextLabel, unused28, UInt8),
    HARMONIZE_FIELD(TextLabel, font, UInt64),
    HARMONIZE_FIELD(TextLabel, pixelSize, Int32),
    HARMONIZE_FIELD(TextLabel, lineSpacing, Float32),
    HARMONIZE_FIELD(TextLabel, depth, Float32),
    HARMONIZE_FIELD(TextLabel, unused52, UInt8),
    HARMONIZE_FIELD(TextLabel, textKey, UInt64),
};
// endColour stands before startColour. Fields are to be found by name, because the order of the
// rows promises nothing about their meaning.
const ComponentField kTrailFields[] = {
    HARMONIZE_FIELD(Trail, endColour, Float32),
    HARMONIZE_FIELD(Trail, unused16, UInt8),
    HARMONIZE_FIELD(Trail, startColour, Float32),
    HARMONIZE_FIELD(Trail, startWidth, Float32),
    HARMONIZE_FIELD(Trail, minimumDistance, Float32),
    HARMONIZE_FIELD(Trail, endWidth, Float32),
    HARMONIZE_FIELD(Trail, pointLifetime, Float32),
    HARMONIZE_FIELD(Trail, unused96, UInt8),
};
// The one table with defaults other than zero. rotation must count exactly the 4 floats of
// kIdentityRotation and scale at most the 3 of kUnitScale: fillComponentDefaults copies as many
// floats as the field counts and does not know how long the default array is. position and parent
// start at zero.
const ComponentField kTransformFields[] = {
    HARMONIZE_FIELD(Transform, position, Float32),
    HARMONIZE_FIELD_WITH_DEFAULTS(Transform, rotation, Float32, kIdentityRotation),
    HARMONIZE_FIELD_WITH_DEFAULTS(Transform, scale, Float32, kUnitScale),
    HARMONIZE_FIELD(Transform, parent, Entity),
};
// Twelve raw bytes, so valid indices run from 0 to 11 and each write sets a single byte.
const ComponentField kComponent24Fields[] = { { "bytes", FieldKind::UInt8, 0, 12, nullptr } };
// achievement is 0 after a default fill, which cannot be told apart from a record where 0 was
// written.
const ComponentField kAchievementTriggerFields[] = {
    HARMONIZE_FIELD(AchievementTrigger, achievement, Int32),
    HARMONIZE_FIELD(AchievementTrigger, unlocked, UInt8),
    HARMONIZE_FIELD(AchievementTrigger, unused5, UInt8),
};
// Holds settings such as range and shotInterval beside values such as state and shotTimer. The
// tables make no difference between the two: a default fill clears both, and both can be written
// by name.
const ComponentField kAlarmMachineFields[] = {
    HARMONIZE_FIELD(AlarmMachine, range, Float32),
    HARMONIZE_FIELD(AlarmMachine, idleClip, UInt64),
    HARMONIZE_FIELD(AlarmMachine, alertClip, UInt64),
    HARMONIZE_FIELD(AlarmMachine, shootClip, UInt64),
    HARMONIZE_FIELD(AlarmMachine, coolDownClip, UInt64),
    HARMONIZE_FIELD(AlarmMachine, animated, Entity),
    HARMONIZE_FIELD(AlarmMachine, missilePrefab, Entity),
    HARMONIZE_FIELD(AlarmMachine, coolDownTime, Float32),
    HARMONIZE_FIELD(AlarmMachine, shotInterval, Float32),
    HARMONIZE_FIELD(AlarmMachine, warmUpTime, Float32),
    HARMONIZE_FIELD(AlarmMachine, beamSpeed, Float32),
    HARMONIZE_FIELD(AlarmMachine, state, Int32),
    HARMONIZE_FIELD(AlarmMachine, warmUpTimer, Float32),
    HARMONIZE_FIELD(AlarmMachine, coolDownTimer, Float32),
    HARMONIZE_FIELD(AlarmMachine, shotTimer, Float32),
    HARMONIZE_FIELD(AlarmMachine, beamBlend, Float32),
};
// stateKeys and stateValues have different strides: element 3 of the keys is 24 bytes into its
// member, element 3 of the values 12 bytes into its own. The same index can be used for both
// because the writers scale it by the kind.
const ComponentField kFrameAnimationFields[] = {
    HARMONIZE_FIELD(FrameAnimation, frameCount, Int32),
    HARMONIZE_FIELD(FrameAnimation, secondsPerFrame, Float32),
    HARMONIZE_FIELD(FrameAnimation, stateKeys, UInt64),
    HARMONIZE_FIELD(FrameAnimation, stateValues, Float32),
    HARMONIZE_FIELD(FrameAnimation, currentFrame, Int32),
    HARMONIZE_FIELD(FrameAnimation, currentValue, Float32),
};
// Each clip array gets its length from the struct, and currentClip, a member of the same kind,
// simply counts as one if it is a single 64-bit value. Enlarging an array in the struct is
// followed here without an edit.
const ComponentField kPlayerStateFields[] = {
    HARMONIZE_FIELD(PlayerState, idleClips, UInt64),
    HARMONIZE_FIELD(PlayerState, walkClips, UInt64),
    HARMONIZE_FIELD(PlayerState, fallClips, UInt64),
    HARMONIZE_FIELD(PlayerState, jumpClips, UInt64),
    HARMONIZE_FIELD(PlayerState, landClips, UInt64),
    HARMONIZE_FIELD(PlayerState, stopClips, UInt64),
    HARMONIZE_FIELD(PlayerState, airSideClips, UInt64),
    HARMONIZE_FIELD(PlayerState, kind8Clips, UInt64),
    HARMONIZE_FIELD(PlayerState, kind9Clips, UInt64),
    HARMONIZE_FIELD(PlayerState, modelRace2, Entity),
    HARMONIZE_FIELD(PlayerState, modelRace0, Entity),
    HARMONIZE_FIELD(PlayerState, crossFade, Float32),
    HARMONIZE_FIELD(PlayerState, variationChance, Int32),
    HARMONIZE_FIELD(PlayerState, idleVariationTime, Float32),
    HARMONIZE_FIELD(PlayerState, lastMovementState, Int32),
    HARMONIZE_FIELD(PlayerState, facingCode, Int32),
    HARMONIZE_FIELD(PlayerState, clipTime, Float32),
    HARMONIZE_FIELD(PlayerState, currentClip, UInt64),
    HARMONIZE_FIELD(PlayerState, currentKind, Int32),
    HARMONIZE_FIELD(PlayerState, randomState, UInt32),
    HARMONIZE_FIELD(PlayerState, restHeightRace2, Float32),
    HARMONIZE_FIELD(PlayerState, restHeightRace0, Float32),
};
const ComponentField kFxaaSettingsFields[] = {
    HARMONIZE_FIELD(FxaaSettings, unused0, UInt8),
    HARMONIZE_FIELD(FxaaSettings, material, UInt64),
};
// Handles are written as whole 32-bit words. What is passed in is stored as it stands; no check is
// made that it names an entity.
const ComponentField kBeamPortalFields[] = {
    HARMONIZE_FIELD(BeamPortal, target, Entity),
    HARMONIZE_FIELD(BeamPortal, exitOffset, Float32),
    HARMONIZE_FIELD(BeamPortal, unused12, UInt8),
    HARMONIZE_FIELD(BeamPortal, effectPrefab, Entity),
    HARMONIZE_FIELD(BeamPortal, armed, UInt8),
    HARMONIZE_FIELD(BeamPortal, unused25, UInt8),
};
// blurIterations is an Int32 among floats. A fraction given to writeFieldFloat for it is cut off
// towards zero, so 3.8 becomes 3, while the same call on intensity keeps the fraction.
const ComponentField kBloomSettingsFields[] = {
    HARMONIZE_FIELD(BloomSettings, unused0, UInt8),
    HARMONIZE_FIELD(BloomSettings, blurSpread, Float32),
    HARMONIZE_FIELD(BloomSettings, alphaMaskWeight, Float32),
    HARMONIZE_FIELD(BloomSettings, intensity, Float32),
    HARMONIZE_FIELD(BloomSettings, threshold, Float32),
    HARMONIZE_FIELD(BloomSettings, blurIterations, Int32),
    HARMONIZE_FIELD(BloomSettings, blurMaterial, UInt64),
    HARMONIZE_FIELD(BloomSettings, combineMaterial, UInt64),
    HARMONIZE_FIELD(BloomSettings, unused40, UInt8),
    HARMONIZE_FIELD(BloomSettings, brightPassMaterial, UInt64),
};
// bodyOffset, velocity and currentPosition are listed like the timing values, so a default fill
// also clears them. Refilling a record in use would lose them together with its settings.
const ComponentField kSpeechBubbleFields[] = {
    HARMONIZE_FIELD(SpeechBubble, displayTime, Float32),
    HARMONIZE_FIELD(SpeechBubble, openScale, Float32),
    HARMONIZE_FIELD(SpeechBubble, speakerOffset, Float32),
    HARMONIZE_FIELD(SpeechBubble, smoothTime, Float32),
    HARMONIZE_FIELD(SpeechBubble, openDuration, Float32),
    HARMONIZE_FIELD(SpeechBubble, closeDuration, Float32),
    HARMONIZE_FIELD(SpeechBubble, anchorEntity, Entity),
    HARMONIZE_FIELD(SpeechBubble, bodyOffset, Float32),
    HARMONIZE_FIELD(SpeechBubble, velocity, Float32),
    HARMONIZE_FIELD(SpeechBubble, unused56, UInt8),
    HARMONIZE_FIELD(SpeechBubble, speakerEntity, Entity),
    HARMONIZE_FIELD(SpeechBubble, currentPosition, Float32),
    HARMONIZE_FIELD(SpeechBubble, unused76, UInt8),
    HARMONIZE_FIELD(SpeechBubble, bodyEntity, Entity),
    HARMONIZE_FIELD(SpeechBubble, unused88, UInt8),
    HARMONIZE_FIELD(SpeechBubble, anchored, UInt8),
    HARMONIZE_FIELD(SpeechBubble, unused93, UInt8),
};
// Count 36 is in bytes, since the kind is UInt8. Switching the row to a 4-byte kind would also
// need the count cut to 9, because nothing divides it here.
const ComponentField kComponent33Fields[] = { { "bytes", FieldKind::UInt8, 0, 36, nullptr } };
// camera is an Entity and cameraFollows a byte, so writing a handle into the flag by mistake would
// keep just its low 8 bits.
const ComponentField kCameraZoneFields[] = {
    HARMONIZE_FIELD(CameraZone, unused0, UInt8),
    HARMONIZE_FIELD(CameraZone, camera, Entity),
    HARMONIZE_FIELD(CameraZone, blendTime, Float32),
    HARMONIZE_FIELD(CameraZone, unused12, UInt8),
    HARMONIZE_FIELD(CameraZone, cameraFollows, UInt8),
    HARMONIZE_FIELD(CameraZone, unused17, UInt8),
};
// One 64-bit value makes up the whole description of this type, so its model entry has a single
// attribute.
const ComponentField kCameraCurveFields[] = {
    HARMONIZE_FIELD(CameraCurve, animation, UInt64),
};
// The bounds and clamps are separate fields, not an array. For a member of one float the index
// must be 0: index 1 on boundsLeft would land four bytes further on, outside the member, and no
// writer checks for that.
const ComponentField kGameCameraRigFields[] = {
    HARMONIZE_FIELD(GameCameraRig, listenerZ, Float32),
    HARMONIZE_FIELD(GameCameraRig, boundsLeft, Float32),
    HARMONIZE_FIELD(GameCameraRig, boundsBottom, Float32),
    HARMONIZE_FIELD(GameCameraRig, boundsRight, Float32),
    HARMONIZE_FIELD(GameCameraRig, boundsTop, Float32),
    HARMONIZE_FIELD(GameCameraRig, offsetX, Float32),
    HARMONIZE_FIELD(GameCameraRig, offsetY, Float32),
    HARMONIZE_FIELD(GameCameraRig, clampMinX, Float32),
    HARMONIZE_FIELD(GameCameraRig, clampMinY, Float32),
    HARMONIZE_FIELD(GameCameraRig, clampMaxX, Float32),
    HARMONIZE_FIELD(GameCameraRig, clampMaxY, Float32),
    HARMONIZE_FIELD(GameCameraRig, unused44, UInt8),
};
// opacity, direction and speed start at zero, and startDark is a flag that a default fill leaves
// clear. Nothing here sets opacity from startDark.
const ComponentField kScreenFadeFields[] = {
    HARMONIZE_FIELD(ScreenFade, opacity, Float32),
    HARMONIZE_FIELD(ScreenFade, direction, Float32),
    HARMONIZE_FIELD(ScreenFade, speed, Float32),
    HARMONIZE_FIELD(ScreenFade, startDark, UInt8),
    HARMONIZE_FIELD(ScreenFade, unused13, UInt8),
};
// Again a count in bytes that must match the size table's entry for type 38.
const ComponentField kComponent38Fields[] = { { "bytes", FieldKind::UInt8, 0, 28, nullptr } };
const ComponentField kVignetteMaskFields[] = {
    HARMONIZE_FIELD(VignetteMask, texture, UInt64),
};
// The struct has a name, so the byte count is measured from it, unlike the rows of the unnamed
// types.
const ComponentField kRaceSourceFields[] = {
    HARMONIZE_FIELD(RaceSource, bytes, UInt8),
};
// Matrices and vectors appear as flat runs of floats: a 4 by 4 matrix of 64 bytes counts 16, and
// its elements are numbered in the order they lie in memory. findComponentField compares names
// from the top, so a field near the end costs the whole walk; code that writes one often should
// keep the pointer it got.
const ComponentField kPlayerMovementFields[] = {
    HARMONIZE_FIELD(PlayerMovement, touchingTrigger, Entity),
    HARMONIZE_FIELD(PlayerMovement, carryTime, Float32),
    HARMONIZE_FIELD(PlayerMovement, recordedCarrier, Entity),
    HARMONIZE_FIELD(PlayerMovement, carrierMatrix, Float32),
    HARMONIZE_FIELD(PlayerMovement, carrierInverse, Float32),
    HARMONIZE_FIELD(PlayerMovement, carrierInverseRotation, Float32),
    HARMONIZE_FIELD(PlayerMovement, carrierVelocity, Float32),
    HARMONIZE_FIELD(PlayerMovement, carryRemaining, Float32),
    HARMONIZE_FIELD(PlayerMovement, restoreEffectPrefab, Entity),
    HARMONIZE_FIELD(PlayerMovement, deathEffectPrefab, Entity),
    HARMONIZE_FIELD(PlayerMovement, deathDelay, Float32),
    HARMONIZE_FIELD(PlayerMovement, respawnDelay, Float32),
    HARMONIZE_FIELD(PlayerMovement, jumpSpeedUp, Float32),
    HARMONIZE_FIELD(PlayerMovement, jumpSpeedDown, Float32),
    HARMONIZE_FIELD(PlayerMovement, unused192, UInt8),
    HARMONIZE_FIELD(PlayerMovement, baseGravity, Float32),
    HARMONIZE_FIELD(PlayerMovement, unused200, UInt8),
    HARMONIZE_FIELD(PlayerMovement, walkAcceleration, Float32),
    HARMONIZE_FIELD(PlayerMovement, maxWalkSpeed, Float32),
    HARMONIZE_FIELD(PlayerMovement, maxSpeed, Float32),
    HARMONIZE_FIELD(PlayerMovement, unused216, UInt8),
    HARMONIZE_FIELD(PlayerMovement, walkDamping, Float32),
    HARMONIZE_FIELD(PlayerMovement, airDamping, Float32),
    HARMONIZE_FIELD(PlayerMovement, unused232, UInt8),
    HARMONIZE_FIELD(PlayerMovement, airInputScale, Float32),
    HARMONIZE_FIELD(PlayerMovement, maxAirSpeed, Float32),
    HARMONIZE_FIELD(PlayerMovement, unused244, UInt8),
    HARMONIZE_FIELD(PlayerMovement, walkRampTime, Float32),
    HARMONIZE_FIELD(PlayerMovement, inputDeadZone, Float32),
    HARMONIZE_FIELD(PlayerMovement, jumpGraceTime, Float32),
    HARMONIZE_FIELD(PlayerMovement, stepInterval, Float32),
    HARMONIZE_FIELD(PlayerMovement, turnRate, Float32),
    HARMONIZE_FIELD(PlayerMovement, brakeStrength, Float32),
    HARMONIZE_FIELD(PlayerMovement, walkTime, Float32),
    HARMONIZE_FIELD(PlayerMovement, riseCaps, Float32),
    HARMONIZE_FIELD(PlayerMovement, velocity, Float32),
    HARMONIZE_FIELD(PlayerMovement, pushVelocity, Float32),
    HARMONIZE_FIELD(PlayerMovement, pushDecay, Float32),
    HARMONIZE_FIELD(PlayerMovement, groundDirection, Float32),
    HARMONIZE_FIELD(PlayerMovement, upDirection, Float32),
    HARMONIZE_FIELD(PlayerMovement, slopeDirection, Float32),
    HARMONIZE_FIELD(PlayerMovement, lastInputDirection, Float32),
    HARMONIZE_FIELD(PlayerMovement, jumpAxis, Float32),
    HARMONIZE_FIELD(PlayerMovement, pushCountdown, Int32),
    HARMONIZE_FIELD(PlayerMovement, brakeSide, Float32),
    HARMONIZE_FIELD(PlayerMovement, unused364, UInt8),
    HARMONIZE_FIELD(PlayerMovement, harmonizeEffectPrefab, Entity),
    HARMONIZE_FIELD(PlayerMovement, dustEffectPrefab, Entity),
    HARMONIZE_FIELD(PlayerMovement, unused384, UInt8),
    HARMONIZE_FIELD(PlayerMovement, maxTurnAngle, Float32),
    HARMONIZE_FIELD(PlayerMovement, cluster, Entity),
    HARMONIZE_FIELD(PlayerMovement, clusterBoxes, Entity),
    HARMONIZE_FIELD(PlayerMovement, clusterBoxCount, Int32),
    HARMONIZE_FIELD(PlayerMovement, snapPath, Float32),
    HARMONIZE_FIELD(PlayerMovement, clusterUp, Float32),
    HARMONIZE_FIELD(PlayerMovement, snapPosition, Float32),
    HARMONIZE_FIELD(PlayerMovement, snapTangent, Float32),
    HARMONIZE_FIELD(PlayerMovement, snapBoxUp, Float32),
    HARMONIZE_FIELD(PlayerMovement, snapBoxA, Entity),
    HARMONIZE_FIELD(PlayerMovement, snapBoxB, Entity),
    HARMONIZE_FIELD(PlayerMovement, snapParameter, Float32),
    HARMONIZE_FIELD(PlayerMovement, jumpBuffer, Float32),
    HARMONIZE_FIELD(PlayerMovement, coyoteTime, Float32),
    HARMONIZE_FIELD(PlayerMovement, stepTimer, Float32),
    HARMONIZE_FIELD(PlayerMovement, unused584, UInt8),
    HARMONIZE_FIELD(PlayerMovement, movementState, Int32),
    HARMONIZE_FIELD(PlayerMovement, jumpMode, Int32),
    HARMONIZE_FIELD(PlayerMovement, unused620, UInt8),
    HARMONIZE_FIELD(PlayerMovement, raceState, Int32),
    HARMONIZE_FIELD(PlayerMovement, facingState, Int32),
    HARMONIZE_FIELD(PlayerMovement, liftOffset, Float32),
    HARMONIZE_FIELD(PlayerMovement, gravityDirection, Float32),
    HARMONIZE_FIELD(PlayerMovement, gravityScale, Float32),
    HARMONIZE_FIELD(PlayerMovement, brakeArmed, UInt8),
    HARMONIZE_FIELD(PlayerMovement, unused681, UInt8),
    HARMONIZE_FIELD(PlayerMovement, harmonizeEnabled, UInt8),
    HARMONIZE_FIELD(PlayerMovement, jumpedThisTick, UInt8),
    HARMONIZE_FIELD(PlayerMovement, unused686, UInt8),
};
// The member name is what counts in a lookup: asking for a field by a name that is not in this
// table gives null, even if another type has it.
const ComponentField kCollectibleFields[] = {
    HARMONIZE_FIELD(Collectible, pickupEffect, Entity),
    HARMONIZE_FIELD(Collectible, counterIcon, Entity),
    HARMONIZE_FIELD(Collectible, picked, UInt8),
    HARMONIZE_FIELD(Collectible, unused9, UInt8),
};
// The four neighbours are fields of their own, while targets can hold several handles, one per 4
// bytes of the member.
const ComponentField kMenuButtonFields[] = {
    HARMONIZE_FIELD(MenuButton, neighbourUp, Entity),
    HARMONIZE_FIELD(MenuButton, neighbourDown, Entity),
    HARMONIZE_FIELD(MenuButton, neighbourLeft, Entity),
    HARMONIZE_FIELD(MenuButton, neighbourRight, Entity),
    HARMONIZE_FIELD(MenuButton, selectedClip, UInt64),
    HARMONIZE_FIELD(MenuButton, deselectedClip, UInt64),
    HARMONIZE_FIELD(MenuButton, lockedClip, UInt64),
    HARMONIZE_FIELD(MenuButton, activatedClip, UInt64),
    HARMONIZE_FIELD(MenuButton, targets, Entity),
    HARMONIZE_FIELD(MenuButton, transaction, Int32),
    HARMONIZE_FIELD(MenuButton, levelNumber, Int32),
    HARMONIZE_FIELD(MenuButton, unused88, UInt8),
    HARMONIZE_FIELD(MenuButton, worldButton, UInt8),
    HARMONIZE_FIELD(MenuButton, verticalOnly, UInt8),
    HARMONIZE_FIELD(MenuButton, disabled, UInt8),
    HARMONIZE_FIELD(MenuButton, hasValueArrows, UInt8),
};
// slot is signed. A value of -1 passed as an all-ones 64-bit number is stored as 0xFFFFFFFF and
// reads back as -1.
const ComponentField kCutsceneActorFields[] = {
    HARMONIZE_FIELD(CutsceneActor, slot, Int32),
};
// requiredCount and currentCount are independent here, and both are 0 after a default fill, so the
// two compare equal until one is written.
const ComponentField kCutsceneTriggerFields[] = {
    HARMONIZE_FIELD(CutsceneTrigger, requiredCount, Int32),
    HARMONIZE_FIELD(CutsceneTrigger, currentCount, Int32),
    HARMONIZE_FIELD(CutsceneTrigger, script, UInt64),
    HARMONIZE_FIELD(CutsceneTrigger, bubblePrefab, Entity),
    HARMONIZE_FIELD(CutsceneTrigger, bubblePanelPrefab, Entity),
    HARMONIZE_FIELD(CutsceneTrigger, inputPrompt, Entity),
    HARMONIZE_FIELD(CutsceneTrigger, skipPrompt, Entity),
    HARMONIZE_FIELD(CutsceneTrigger, harmonizePrompt, Entity),
    HARMONIZE_FIELD(CutsceneTrigger, unused36, UInt8),
    HARMONIZE_FIELD(CutsceneTrigger, fired, UInt8),
    HARMONIZE_FIELD(CutsceneTrigger, autostart, UInt8),
    HARMONIZE_FIELD(CutsceneTrigger, notSkippable, UInt8),
};
// A 64-bit member after a 32-bit one may or may not lie on an 8-byte boundary, depending on the
// struct. offsetof follows the struct either way, and the writers copy bytes, so neither cares
// about alignment.
const ComponentField kPlatformWarningFields[] = {
    HARMONIZE_FIELD(PlatformWarning, delay, Float32),
    HARMONIZE_FIELD(PlatformWarning, clip, UInt64),
};
const ComponentField kKillZoneFields[] = {
    HARMONIZE_FIELD(KillZone, bytes, UInt8),
};
const ComponentField kDeathTriggerFields[] = {
    HARMONIZE_FIELD(DeathTrigger, bytes, UInt8),
};
// Eight raw bytes described one by one. They are not a UInt64 here, so a single write sets one of
// them and not the whole value.
const ComponentField kComponent49Fields[] = { { "bytes", FieldKind::UInt8, 0, 8, nullptr } };
// A fresh record has lifetime 0, which nothing here distinguishes from a lifetime set to 0.
const ComponentField kTimerFields[] = {
    HARMONIZE_FIELD(Timer, lifetime, Float32),
    HARMONIZE_FIELD(Timer, prefab, Entity),
};
const ComponentField kBreakOnContactFields[] = {
    HARMONIZE_FIELD(BreakOnContact, effectPrefab, Entity),
    HARMONIZE_FIELD(BreakOnContact, ignoreTriggers, UInt8),
    HARMONIZE_FIELD(BreakOnContact, unused5, UInt8),
};
const ComponentField kComponent52Fields[] = { { "bytes", FieldKind::UInt8, 0, 1, nullptr } };
const ComponentField kPlatformSensorFields[] = {
    HARMONIZE_FIELD(PlatformSensor, range, Float32),
    HARMONIZE_FIELD(PlatformSensor, unused4, UInt8),
    HARMONIZE_FIELD(PlatformSensor, hideWhenAway, UInt8),
    HARMONIZE_FIELD(PlatformSensor, unused9, UInt8),
};
// pointCount is an ordinary field and sizes nothing in the record itself.
const ComponentField kLightningBoltFields[] = {
    HARMONIZE_FIELD(LightningBolt, target, Entity),
    HARMONIZE_FIELD(LightningBolt, pointCount, Int32),
    HARMONIZE_FIELD(LightningBolt, jitter, Float32),
};
const ComponentField kComponent55Fields[] = { { "bytes", FieldKind::UInt8, 0, 1, nullptr } };
// Written one at a time, clip and target take different widths, 8 and 4 bytes, though both go
// through writeFieldInteger.
const ComponentField kDetonatorFields[] = {
    HARMONIZE_FIELD(Detonator, delay, Float32),
    HARMONIZE_FIELD(Detonator, clip, UInt64),
    HARMONIZE_FIELD(Detonator, target, Entity),
    HARMONIZE_FIELD(Detonator, running, UInt8),
    HARMONIZE_FIELD(Detonator, unused17, UInt8),
};
// 24 bytes, with valid indices from 0 to 23.
const ComponentField kComponent57Fields[] = { { "bytes", FieldKind::UInt8, 0, 24, nullptr } };
// path is a flat run of floats like other vectors and arrays: if its points have three floats
// each, point 2 begins at index 6. pathLength is not worked out from it here.
const ComponentField kFlyingEnemyFields[] = {
    HARMONIZE_FIELD(FlyingEnemy, detectionRadius, Float32),
    HARMONIZE_FIELD(FlyingEnemy, speed, Float32),
    HARMONIZE_FIELD(FlyingEnemy, unused8, UInt8),
    HARMONIZE_FIELD(FlyingEnemy, head, Entity),
    HARMONIZE_FIELD(FlyingEnemy, raceEntity, Entity),
    HARMONIZE_FIELD(FlyingEnemy, wrap, UInt8),
    HARMONIZE_FIELD(FlyingEnemy, unused21, UInt8),
    HARMONIZE_FIELD(FlyingEnemy, path, Float32),
    HARMONIZE_FIELD(FlyingEnemy, heading, Float32),
    HARMONIZE_FIELD(FlyingEnemy, pathLength, Float32),
    HARMONIZE_FIELD(FlyingEnemy, unused288, UInt8),
    HARMONIZE_FIELD(FlyingEnemy, pathPosition, Float32),
};
// The three follow flags are separate bytes, so one axis can be written without touching the other
// two.
const ComponentField kFuzzyCameraZoneFields[] = {
    HARMONIZE_FIELD(FuzzyCameraZone, camera, Entity),
    HARMONIZE_FIELD(FuzzyCameraZone, followX, UInt8),
    HARMONIZE_FIELD(FuzzyCameraZone, followY, UInt8),
    HARMONIZE_FIELD(FuzzyCameraZone, followZ, UInt8),
    HARMONIZE_FIELD(FuzzyCameraZone, unused7, UInt8),
};
// shape is signed and easing unsigned, but both are stored through the same 32-bit path. The
// difference shows only in the type the world model reports.
const ComponentField kFuzzyZoneFields[] = {
    HARMONIZE_FIELD(FuzzyZone, shape, Int32),
    HARMONIZE_FIELD(FuzzyZone, easing, UInt32),
    HARMONIZE_FIELD(FuzzyZone, coreRadius, Float32),
    HARMONIZE_FIELD(FuzzyZone, falloffWidth, Float32),
    HARMONIZE_FIELD(FuzzyZone, coreSize, Float32),
    HARMONIZE_FIELD(FuzzyZone, falloff, Float32),
};
// savedDirection and savedScale are cleared with the rest by a default fill, so a fresh zone has
// saved values of zero and not those of any surroundings.
const ComponentField kGravityZoneFields[] = {
    HARMONIZE_FIELD(GravityZone, unused0, UInt8),
    HARMONIZE_FIELD(GravityZone, gravityScale, Float32),
    HARMONIZE_FIELD(GravityZone, unused8, UInt8),
    HARMONIZE_FIELD(GravityZone, savedDirection, Float32),
    HARMONIZE_FIELD(GravityZone, savedScale, Float32),
    HARMONIZE_FIELD(GravityZone, direction, Float32),
    HARMONIZE_FIELD(GravityZone, unused32, UInt8),
};
const ComponentField kComponent62Fields[] = { { "bytes", FieldKind::UInt8, 0, 1, nullptr } };
// Count 4 with kind UInt8 means four single bytes and not one 32-bit number.
const ComponentField kComponent63Fields[] = { { "bytes", FieldKind::UInt8, 0, 4, nullptr } };
const ComponentField kStartHiddenFields[] = {
    HARMONIZE_FIELD(StartHidden, hidden, UInt8),
};
const ComponentField kComponent65Fields[] = { { "bytes", FieldKind::UInt8, 0, 4, nullptr } };
// airSpeedDivisor starts at 0 and not 1, so code dividing by it depends on the value having been
// written first.
const ComponentField kPushPadFields[] = {
    HARMONIZE_FIELD(PushPad, pushSpeed, Float32),
    HARMONIZE_FIELD(PushPad, airSpeedDivisor, Float32),
    HARMONIZE_FIELD(PushPad, sound, UInt64),
    HARMONIZE_FIELD(PushPad, useUpAxis, UInt8),
    HARMONIZE_FIELD(PushPad, unused17, UInt8),
};
// start and end are both 0 after a default fill, which gives a range without width until they are
// set.
const ComponentField kFogFields[] = {
    HARMONIZE_FIELD(Fog, ambient, Float32),
    HARMONIZE_FIELD(Fog, colour, Float32),
    HARMONIZE_FIELD(Fog, unused32, UInt8),
    HARMONIZE_FIELD(Fog, end, Float32),
    HARMONIZE_FIELD(Fog, unused40, UInt8),
    HARMONIZE_FIELD(Fog, start, Float32),
    HARMONIZE_FIELD(Fog, enabled, UInt8),
    HARMONIZE_FIELD(Fog, unused49, UInt8),
};
// The effects are chosen by name, and the Race2 fields are plain fields beside the others. Leaving
// one at 0 does not make it fall back on its counterpart here.
const ComponentField kLevelGoalFields[] = {
    HARMONIZE_FIELD(LevelGoal, bounceEffect, Entity),
    HARMONIZE_FIELD(LevelGoal, reachEffect, Entity),
    HARMONIZE_FIELD(LevelGoal, bounceEffectRace2, Entity),
    HARMONIZE_FIELD(LevelGoal, reachEffectRace2, Entity),
    HARMONIZE_FIELD(LevelGoal, reached, UInt8),
    HARMONIZE_FIELD(LevelGoal, reachedAgain, UInt8),
    HARMONIZE_FIELD(LevelGoal, unused18, UInt8),
};
const ComponentField kLevelStatisticsDisplayFields[] = {
    HARMONIZE_FIELD(LevelStatisticsDisplay, collectiblesText, Entity),
    HARMONIZE_FIELD(LevelStatisticsDisplay, deathsText, Entity),
    HARMONIZE_FIELD(LevelStatisticsDisplay, timeText, Entity),
    HARMONIZE_FIELD(LevelStatisticsDisplay, rankText, Entity),
};
// minX to maxY are stored as given. Neither the table nor the writers check that a minimum lies
// below its maximum.
const ComponentField kLightningFields[] = {
    HARMONIZE_FIELD(Lightning, scrollInterval, Float32),
    HARMONIZE_FIELD(Lightning, moveInterval, Float32),
    HARMONIZE_FIELD(Lightning, flashIntensity, Float32),
    HARMONIZE_FIELD(Lightning, offsetStep, Float32),
    HARMONIZE_FIELD(Lightning, flashLight, Entity),
    HARMONIZE_FIELD(Lightning, reference, Entity),
    HARMONIZE_FIELD(Lightning, minX, Float32),
    HARMONIZE_FIELD(Lightning, maxX, Float32),
    HARMONIZE_FIELD(Lightning, minY, Float32),
    HARMONIZE_FIELD(Lightning, maxY, Float32),
    HARMONIZE_FIELD(Lightning, flashChance, Float32),
    HARMONIZE_FIELD(Lightning, disabled, UInt8),
    HARMONIZE_FIELD(Lightning, unused49, UInt8),
};
const ComponentField kLoadingVideoFields[] = {
    HARMONIZE_FIELD(LoadingVideo, video, UInt64),
};
const ComponentField kLoadingPromptFields[] = {
    HARMONIZE_FIELD(LoadingPrompt, unused, UInt8),
};
// languages is a single 32-bit word if the member is one. A write replaces it whole, so a caller
// that wants to change part of it has to pass the complete new value.
const ComponentField kLanguageFilterFields[] = {
    HARMONIZE_FIELD(LanguageFilter, mode, UInt32),
    HARMONIZE_FIELD(LanguageFilter, languages, UInt32),
};
// background is the one EntityIndex in these tables: a 16-bit index where the other references are
// 32-bit handles. It is written from the low 16 bits of the value, and the model lists it as two
// bytes.
const ComponentField kMenuTransitionRigFields[] = {
    HARMONIZE_FIELD(MenuTransitionRig, background, EntityIndex),
    HARMONIZE_FIELD(MenuTransitionRig, unused2, UInt8),
    HARMONIZE_FIELD(MenuTransitionRig, animated, Entity),
    HARMONIZE_FIELD(MenuTransitionRig, openClip, UInt64),
    HARMONIZE_FIELD(MenuTransitionRig, closingClip, UInt64),
    HARMONIZE_FIELD(MenuTransitionRig, reopenedClip, UInt64),
    HARMONIZE_FIELD(MenuTransitionRig, unused36, UInt8),
};
// optionType also appears in the table of MenuOption. That is no clash, since a search covers one
// layout at a time.
const ComponentField kMenuOptionRowFields[] = {
    HARMONIZE_FIELD(MenuOptionRow, optionType, Int32),
    HARMONIZE_FIELD(MenuOptionRow, unused4, UInt8),
};
// buttons can hold several handles, while selectedButton is a handle of its own. Writing the array
// does not choose a selection.
const ComponentField kMenuPageFields[] = {
    HARMONIZE_FIELD(MenuPage, pageId, Int32),
    HARMONIZE_FIELD(MenuPage, worldIndex, Int32),
    HARMONIZE_FIELD(MenuPage, buttons, Entity),
    HARMONIZE_FIELD(MenuPage, selectedButton, Entity),
    HARMONIZE_FIELD(MenuPage, previouslySelectedButton, Entity),
    HARMONIZE_FIELD(MenuPage, unused136, UInt8),
    HARMONIZE_FIELD(MenuPage, locked, UInt8),
    HARMONIZE_FIELD(MenuPage, unused138, UInt8),
};
// reloadCountdown is separate from reloadInterval and starts at 0 with it; nothing here copies one
// to the other.
const ComponentField kMissileLauncherFields[] = {
    HARMONIZE_FIELD(MissileLauncher, animated, Entity),
    HARMONIZE_FIELD(MissileLauncher, reloadInterval, Float32),
    HARMONIZE_FIELD(MissileLauncher, reloadCountdown, Float32),
    HARMONIZE_FIELD(MissileLauncher, missilePrefab, Entity),
    HARMONIZE_FIELD(MissileLauncher, muzzle, Entity),
    HARMONIZE_FIELD(MissileLauncher, unused20, UInt8),
    HARMONIZE_FIELD(MissileLauncher, sightLength, Float32),
};
// direction is zero after a default fill and therefore has no length. Code that normalises it has
// to expect that.
const ComponentField kMissileFields[] = {
    HARMONIZE_FIELD(Missile, target, Entity),
    HARMONIZE_FIELD(Missile, speed, Float32),
    HARMONIZE_FIELD(Missile, direction, Float32),
    HARMONIZE_FIELD(Missile, unused20, UInt8),
    HARMONIZE_FIELD(Missile, homingRange, Float32),
    HARMONIZE_FIELD(Missile, mode, Int32),
};
// The two rates and the two random flags are pairs of single fields, so U and V are written by
// separate calls and with index 0.
const ComponentField kTextureScrollFields[] = {
    HARMONIZE_FIELD(TextureScroll, speed, Float32),
    HARMONIZE_FIELD(TextureScroll, timeOffset, Float32),
    HARMONIZE_FIELD(TextureScroll, uRate, Float32),
    HARMONIZE_FIELD(TextureScroll, vRate, Float32),
    HARMONIZE_FIELD(TextureScroll, randomU, UInt8),
    HARMONIZE_FIELD(TextureScroll, randomV, UInt8),
    HARMONIZE_FIELD(TextureScroll, unused18, UInt8),
};
// targetStation is a handle and targetIndex a number, both written independently. Whoever sets one
// by name has to keep the other in agreement.
const ComponentField kMovingPlatformFields[] = {
    HARMONIZE_FIELD(MovingPlatform, stationA, Entity),
    HARMONIZE_FIELD(MovingPlatform, stationB, Entity),
    HARMONIZE_FIELD(MovingPlatform, unused8, UInt8),
    HARMONIZE_FIELD(MovingPlatform, autoplay, Int32),
    HARMONIZE_FIELD(MovingPlatform, targetStation, Entity),
    HARMONIZE_FIELD(MovingPlatform, targetIndex, Int32),
    HARMONIZE_FIELD(MovingPlatform, unused24, UInt8),
    HARMONIZE_FIELD(MovingPlatform, state, Int32),
    HARMONIZE_FIELD(MovingPlatform, previousState, Int32),
    HARMONIZE_FIELD(MovingPlatform, changed, Int32),
    HARMONIZE_FIELD(MovingPlatform, setupValue, UInt8),
    HARMONIZE_FIELD(MovingPlatform, started, UInt8),
    HARMONIZE_FIELD(MovingPlatform, unused42, UInt8),
};
// wrapMode, autoplay and clip lie in a different record from MovingPlatform's own fields. The
// field called autoplay has its own offset in each of the two, so a pointer from one layout must
// not be used on the other's record.
const ComponentField kMovingPlatformSetupFields[] = {
    HARMONIZE_FIELD(MovingPlatformSetup, platform, Entity),
    HARMONIZE_FIELD(MovingPlatformSetup, wrapMode, Int32),
    HARMONIZE_FIELD(MovingPlatformSetup, autoplay, Int32),
    HARMONIZE_FIELD(MovingPlatformSetup, clip, UInt64),
    HARMONIZE_FIELD(MovingPlatformSetup, value, UInt8),
    HARMONIZE_FIELD(MovingPlatformSetup, unused21, UInt8),
};
// Its 12 bytes have to match ComponentSizeTable[82], which gives the size of the whole record.
const ComponentField kComponent82Fields[] = { { "bytes", FieldKind::UInt8, 0, 12, nullptr } };
const ComponentField kComponent83Fields[] = { { "bytes", FieldKind::UInt8, 0, 8, nullptr } };
// Two signed numbers with no row of unused bytes. A value above the 32-bit range loses its upper
// half on writing.
const ComponentField kMenuOptionFields[] = {
    HARMONIZE_FIELD(MenuOption, action, Int32),
    HARMONIZE_FIELD(MenuOption, optionType, Int32),
};
const ComponentField kComponent85Fields[] = { { "bytes", FieldKind::UInt8, 0, 8, nullptr } };
const ComponentField kGatherChildrenFields[] = {
    HARMONIZE_FIELD(GatherChildren, bytes, UInt8),
};
const ComponentField kOneShotAnimationFields[] = {
    HARMONIZE_FIELD(OneShotAnimation, animated, Entity),
    HARMONIZE_FIELD(OneShotAnimation, fired, UInt8),
    HARMONIZE_FIELD(OneShotAnimation, unused5, UInt8),
};
const ComponentField kPlayerSpawnFields[] = {
    HARMONIZE_FIELD(PlayerSpawn, bytes, UInt8),
};
// played is listed beside the settings, so a default fill also resets it to 0.
const ComponentField kSoundTriggerFields[] = {
    HARMONIZE_FIELD(SoundTrigger, sound, UInt64),
    HARMONIZE_FIELD(SoundTrigger, playerOnly, UInt8),
    HARMONIZE_FIELD(SoundTrigger, stop, UInt8),
    HARMONIZE_FIELD(SoundTrigger, played, UInt8),
    HARMONIZE_FIELD(SoundTrigger, unused11, UInt8),
};
// The single number is signed, and 0 is what a record holds before a value is written.
const ComponentField kRaceFields[] = {
    HARMONIZE_FIELD(Race, value, Int32),
};
const ComponentField kRaceAnimationTriggerFields[] = {
    HARMONIZE_FIELD(RaceAnimationTrigger, animated, Entity),
    HARMONIZE_FIELD(RaceAnimationTrigger, opposedClip, UInt64),
    HARMONIZE_FIELD(RaceAnimationTrigger, otherClip, UInt64),
};
// The two textures are 64-bit numbers, the bubble, speaker and player 32-bit handles. A texture
// written with writeFieldFloat would pass through a double, which is exact only up to 2^53, so
// whole numbers of this size belong to writeFieldInteger.
const ComponentField kSpeechTriggerFields[] = {
    HARMONIZE_FIELD(SpeechTrigger, bubblePrefab, Entity),
    HARMONIZE_FIELD(SpeechTrigger, sameRaceTexture, UInt64),
    HARMONIZE_FIELD(SpeechTrigger, opposedRaceTexture, UInt64),
    HARMONIZE_FIELD(SpeechTrigger, offsetX, Float32),
    HARMONIZE_FIELD(SpeechTrigger, offsetY, Float32),
    HARMONIZE_FIELD(SpeechTrigger, holdTime, Float32),
    HARMONIZE_FIELD(SpeechTrigger, leaveHoldTime, Float32),
    HARMONIZE_FIELD(SpeechTrigger, speaker, Entity),
    HARMONIZE_FIELD(SpeechTrigger, player, Entity),
    HARMONIZE_FIELD(SpeechTrigger, openBubble, Entity),
    HARMONIZE_FIELD(SpeechTrigger, remaining, Float32),
    HARMONIZE_FIELD(SpeechTrigger, state, Int32),
    HARMONIZE_FIELD(SpeechTrigger, selfSpeaker, UInt8),
    HARMONIZE_FIELD(SpeechTrigger, restartOnReopen, UInt8),
    HARMONIZE_FIELD(SpeechTrigger, unused58, UInt8),
};
// occupancy is an Int32 and the flags after it are bytes. With the flags described as UInt8,
// writing release leaves the neighbouring running and pending untouched.
const ComponentField kPlatformFields[] = {
    HARMONIZE_FIELD(Platform, breakPrefab, Entity),
    HARMONIZE_FIELD(Platform, effectPrefab, Entity),
    HARMONIZE_FIELD(Platform, hideSound, UInt64),
    HARMONIZE_FIELD(Platform, showSound, UInt64),
    HARMONIZE_FIELD(Platform, hiddenTime, Float32),
    HARMONIZE_FIELD(Platform, animated, Entity),
    HARMONIZE_FIELD(Platform, unused32, UInt8),
    HARMONIZE_FIELD(Platform, occupancy, Int32),
    HARMONIZE_FIELD(Platform, hiddenRemaining, Float32),
    HARMONIZE_FIELD(Platform, hideDelay, Float32),
    HARMONIZE_FIELD(Platform, standProof, UInt8),
    HARMONIZE_FIELD(Platform, release, UInt8),
    HARMONIZE_FIELD(Platform, running, UInt8),
    HARMONIZE_FIELD(Platform, pending, UInt8),
    HARMONIZE_FIELD(Platform, hiddenByStanding, UInt8),
    HARMONIZE_FIELD(Platform, unused65, UInt8),
};
const ComponentField kComponent94Fields[] = { { "bytes", FieldKind::UInt8, 0, 1, nullptr } };
// flags is written as one word. To set a single bit the caller has to combine it with the current
// value first, as writing 4 over 3 leaves 4 and not 7.
const ComponentField kSavePointTriggerFields[] = {
    HARMONIZE_FIELD(SavePointTrigger, messageTime, Float32),
    HARMONIZE_FIELD(SavePointTrigger, idleSound, UInt64),
    HARMONIZE_FIELD(SavePointTrigger, rightSound, UInt64),
    HARMONIZE_FIELD(SavePointTrigger, wrongSound, UInt64),
    HARMONIZE_FIELD(SavePointTrigger, respawnSound, UInt64),
    HARMONIZE_FIELD(SavePointTrigger, animated, Entity),
    HARMONIZE_FIELD(SavePointTrigger, payWait, Float32),
    HARMONIZE_FIELD(SavePointTrigger, flags, UInt32),
    HARMONIZE_FIELD(SavePointTrigger, rightWait, Float32),
    HARMONIZE_FIELD(SavePointTrigger, respawnWait, Float32),
    HARMONIZE_FIELD(SavePointTrigger, frameAnimationRoot, Entity),
    HARMONIZE_FIELD(SavePointTrigger, frameAnimation, Entity),
    HARMONIZE_FIELD(SavePointTrigger, respawnEffectPrefab, Entity),
};
// intensity is 0 until written, as no row here names defaults.
const ComponentField kOverlaySettingsFields[] = {
    HARMONIZE_FIELD(OverlaySettings, unused0, UInt8),
    HARMONIZE_FIELD(OverlaySettings, intensity, Float32),
    HARMONIZE_FIELD(OverlaySettings, texture, UInt64),
    HARMONIZE_FIELD(OverlaySettings, material, UInt64),
};
const ComponentField kShowOnStartFields[] = {
    HARMONIZE_FIELD(ShowOnStart, bytes, UInt8),
};
const ComponentField kOverlayLayerFields[] = {
    HARMONIZE_FIELD(OverlayLayer, worldIndex, Int32),
    HARMONIZE_FIELD(OverlayLayer, savedPosition, Float32),
};
// The row order mixes settings with values such as focus and approachVelocity. deadZoneMin and
// deadZoneMax may be written in either order, since no relation between them is checked.
const ComponentField kCameraFollowFields[] = {
    HARMONIZE_FIELD(CameraFollow, cameraZ, Float32),
    HARMONIZE_FIELD(CameraFollow, speedRangeStart, Float32),
    HARMONIZE_FIELD(CameraFollow, speedRangeEnd, Float32),
    HARMONIZE_FIELD(CameraFollow, easing, UInt32),
    HARMONIZE_FIELD(CameraFollow, fieldOfView, Float32),
    HARMONIZE_FIELD(CameraFollow, smoothTime, Float32),
    HARMONIZE_FIELD(CameraFollow, smoothTimeApproach, Float32),
    HARMONIZE_FIELD(CameraFollow, lookOffsetSpeed, Float32),
    HARMONIZE_FIELD(CameraFollow, maxLookOffset, Float32),
    HARMONIZE_FIELD(CameraFollow, lookThreshold, Float32),
    HARMONIZE_FIELD(CameraFollow, deadZoneMin, Float32),
    HARMONIZE_FIELD(CameraFollow, deadZoneMax, Float32),
    HARMONIZE_FIELD(CameraFollow, deadZoneGrowth, Float32),
    HARMONIZE_FIELD(CameraFollow, deadZoneShrink, Float32),
    HARMONIZE_FIELD(CameraFollow, deadZone, Float32),
    HARMONIZE_FIELD(CameraFollow, focus, Float32),
    HARMONIZE_FIELD(CameraFollow, stateEntity, Entity),
    HARMONIZE_FIELD(CameraFollow, unused80, UInt8),
    HARMONIZE_FIELD(CameraFollow, target, Entity),
    HARMONIZE_FIELD(CameraFollow, lookOffset, Float32),
    HARMONIZE_FIELD(CameraFollow, targetPoint, Float32),
    HARMONIZE_FIELD(CameraFollow, approachVelocity, Float32),
    HARMONIZE_FIELD(CameraFollow, lastPosition, Float32),
    HARMONIZE_FIELD(CameraFollow, lookDirection, Int32),
    HARMONIZE_FIELD(CameraFollow, deadZoneFactor, Float32),
    HARMONIZE_FIELD(CameraFollow, unused140, UInt8),
    HARMONIZE_FIELD(CameraFollow, focusMoved, UInt8),
    HARMONIZE_FIELD(CameraFollow, unused146, UInt8),
};
// neighbours and neighbourDistances both step 4 bytes per element, one holding handles and the
// other floats. A distance must be written as Float32 through its own field: its bits put into the
// handle array would be taken for an entity.
const ComponentField kSnapboxFields[] = {
    HARMONIZE_FIELD(Snapbox, neighbours, Entity),
    HARMONIZE_FIELD(Snapbox, unused12, UInt8),
    HARMONIZE_FIELD(Snapbox, neighbourDistances, Float32),
    HARMONIZE_FIELD(Snapbox, unused36, UInt8),
    HARMONIZE_FIELD(Snapbox, blocker, Entity),
    HARMONIZE_FIELD(Snapbox, cluster, Entity),
    HARMONIZE_FIELD(Snapbox, linkedBox, Entity),
    HARMONIZE_FIELD(Snapbox, unused60, UInt8),
    HARMONIZE_FIELD(Snapbox, boxKind, Int32),
};
// boxCount is not taken from the length of boxes. The field's count tells how many handles fit,
// boxCount whatever number was written.
const ComponentField kSnapboxClusterFields[] = {
    HARMONIZE_FIELD(SnapboxCluster, boxes, Entity),
    HARMONIZE_FIELD(SnapboxCluster, boxCount, Int32),
    HARMONIZE_FIELD(SnapboxCluster, wobbleTarget, Entity),
    HARMONIZE_FIELD(SnapboxCluster, wobbleSound, UInt64),
    HARMONIZE_FIELD(SnapboxCluster, keepsMomentum, UInt8),
    HARMONIZE_FIELD(SnapboxCluster, wobbling, UInt8),
    HARMONIZE_FIELD(SnapboxCluster, unused82, UInt8),
};
const ComponentField kSoundEmitterFields[] = {
    HARMONIZE_FIELD(SoundEmitter, sound, UInt64),
    HARMONIZE_FIELD(SoundEmitter, positional, UInt8),
    HARMONIZE_FIELD(SoundEmitter, defaultMusic, UInt8),
    HARMONIZE_FIELD(SoundEmitter, unused10, UInt8),
};
// placeAt is 0 after a default fill. The tables do not say whether that value stands for an entity
// or for none.
const ComponentField kSoundOverrideFields[] = {
    HARMONIZE_FIELD(SoundOverride, sound, UInt64),
    HARMONIZE_FIELD(SoundOverride, placeAt, Entity),
    HARMONIZE_FIELD(SoundOverride, positional, UInt8),
    HARMONIZE_FIELD(SoundOverride, unused13, UInt8),
};
const ComponentField kAnimationStartTimeFields[] = {
    HARMONIZE_FIELD(AnimationStartTime, startTime, Float32),
    HARMONIZE_FIELD(AnimationStartTime, randomStart, UInt8),
    HARMONIZE_FIELD(AnimationStartTime, unused5, UInt8),
};
const ComponentField kSubtitleTriggerFields[] = {
    HARMONIZE_FIELD(SubtitleTrigger, text, UInt64),
    HARMONIZE_FIELD(SubtitleTrigger, done, UInt8),
    HARMONIZE_FIELD(SubtitleTrigger, unused9, UInt8),
};
const ComponentField kRaceLookFields[] = {
    HARMONIZE_FIELD(RaceLook, frameAnimationEntity, Entity),
};
// triggers can hold several handles, and a loop over them has to stop at the field's count.
const ComponentField kCutsceneActivatorFields[] = {
    HARMONIZE_FIELD(CutsceneActivator, triggers, Entity),
    HARMONIZE_FIELD(CutsceneActivator, raceCheck, UInt8),
    HARMONIZE_FIELD(CutsceneActivator, fired, UInt8),
    HARMONIZE_FIELD(CutsceneActivator, unused66, UInt8),
};
// The materials are 64-bit numbers after four floats, and each row takes its offset from the
// struct, so padding before them, if there is any, needs no care here.
const ComponentField kVignetteSettingsFields[] = {
    HARMONIZE_FIELD(VignetteSettings, intensity, Float32),
    HARMONIZE_FIELD(VignetteSettings, chromaticAberration, Float32),
    HARMONIZE_FIELD(VignetteSettings, blur, Float32),
    HARMONIZE_FIELD(VignetteSettings, blurSpread, Float32),
    HARMONIZE_FIELD(VignetteSettings, vignetteMaterial, UInt64),
    HARMONIZE_FIELD(VignetteSettings, blurMaterial, UInt64),
    HARMONIZE_FIELD(VignetteSettings, aberrationMaterial, UInt64),
};
// The last table, used by the last entry of kLayouts, number 109. blockingLayers is unsigned so
// that a mask using its top bit is reported as a positive number.
const ComponentField kWaterFlowFields[] = {
    HARMONIZE_FIELD(WaterFlow, unused0, UInt8),
    HARMONIZE_FIELD(WaterFlow, blockingLayers, UInt32),
    HARMONIZE_FIELD(WaterFlow, bodyPrefab, Entity),
    HARMONIZE_FIELD(WaterFlow, maxLength, Float32),
    HARMONIZE_FIELD(WaterFlow, tip, Entity),
    HARMONIZE_FIELD(WaterFlow, body, Entity),
    HARMONIZE_FIELD(WaterFlow, splashPrefab, Entity),
    HARMONIZE_FIELD(WaterFlow, growthSpeed, Float32),
    HARMONIZE_FIELD(WaterFlow, width, Float32),
    HARMONIZE_FIELD(WaterFlow, length, Float32),
};

#undef HARMONIZE_FIELD
#undef HARMONIZE_FIELD_WITH_DEFAULTS

// Builds an entry from the struct's name alone: Timer gives the name "Timer", the size of Timer
// and the table kTimerFields. The table has to follow that naming. Its number of rows is measured
// from the array, so added rows are counted without a further edit.
#define HARMONIZE_LAYOUT(Record)                                                                                       \
    ComponentLayout { #Record, sizeof(Record), k##Record##Fields, sizeof(k##Record##Fields) / sizeof(ComponentField) }
// For types without a named struct. Name and size come from the shared tables under the type's
// number, and the field count is fixed at 1, so a second row added to such a table would go
// unnoticed until this is changed.
#define HARMONIZE_UNNAMED_LAYOUT(type)                                                                                 \
    ComponentLayout { kComponentNames[type], ComponentSizeTable[type], kComponent##type##Fields, 1 }

// The position is the type number: Animation is 0, Transform 23, WaterFlow 109. An entry inserted
// or moved shifts those after it to wrong types, and the compiler would not object as long as the
// number of entries still fits. Entry 6 is written out because its name comes from kComponentNames
// while its size comes from ParticleShape; its field count of 2 has to be kept in step with
// kComponent6Fields by hand.
const ComponentLayout kLayouts[kComponentTypeCount] = {
    HARMONIZE_LAYOUT(Animation),
    HARMONIZE_LAYOUT(AudioSource),
    HARMONIZE_LAYOUT(BoxShape),
    HARMONIZE_LAYOUT(CameraLens),
    HARMONIZE_LAYOUT(CapsuleShape),
    HARMONIZE_LAYOUT(Collider),
    ComponentLayout { kComponentNames[6], sizeof(ParticleShape), kComponent6Fields, 2 },
    HARMONIZE_LAYOUT(CollisionLayer),
    HARMONIZE_LAYOUT(Light),
    HARMONIZE_LAYOUT(Line),
    HARMONIZE_LAYOUT(NoPhysicsBody),
    HARMONIZE_LAYOUT(MeshReference),
    HARMONIZE_UNNAMED_LAYOUT(12),
    HARMONIZE_UNNAMED_LAYOUT(13),
    HARMONIZE_LAYOUT(ParticleSettings),
    HARMONIZE_LAYOUT(ParticleSpawner),
    HARMONIZE_LAYOUT(ParticleAppearance),
    HARMONIZE_LAYOUT(Renderer),
    HARMONIZE_LAYOUT(RigidBody),
    HARMONIZE_LAYOUT(SkinnedMesh),
    HARMONIZE_LAYOUT(SphereShape),
    HARMONIZE_LAYOUT(TextLabel),
    HARMONIZE_LAYOUT(Trail),
    HARMONIZE_LAYOUT(Transform),
    HARMONIZE_UNNAMED_LAYOUT(24),
    HARMONIZE_LAYOUT(AchievementTrigger),
    HARMONIZE_LAYOUT(AlarmMachine),
    HARMONIZE_LAYOUT(FrameAnimation),
    HARMONIZE_LAYOUT(PlayerState),
    HARMONIZE_LAYOUT(FxaaSettings),
    HARMONIZE_LAYOUT(BeamPortal),
    HARMONIZE_LAYOUT(BloomSettings),
    HARMONIZE_LAYOUT(SpeechBubble),
    HARMONIZE_UNNAMED_LAYOUT(33),
    HARMONIZE_LAYOUT(CameraZone),
    HARMONIZE_LAYOUT(CameraCurve),
    HARMONIZE_LAYOUT(GameCameraRig),
    HARMONIZE_LAYOUT(ScreenFade),
    HARMONIZE_UNNAMED_LAYOUT(38),
    HARMONIZE_LAYOUT(VignetteMask),
    HARMONIZE_LAYOUT(RaceSource),
    HARMONIZE_LAYOUT(PlayerMovement),
    HARMONIZE_LAYOUT(Collectible),
    HARMONIZE_LAYOUT(MenuButton),
    HARMONIZE_LAYOUT(CutsceneActor),
    HARMONIZE_LAYOUT(CutsceneTrigger),
    HARMONIZE_LAYOUT(PlatformWarning),
    HARMONIZE_LAYOUT(KillZone),
    HARMONIZE_LAYOUT(DeathTrigger),
    HARMONIZE_UNNAMED_LAYOUT(49),
    HARMONIZE_LAYOUT(Timer),
    HARMONIZE_LAYOUT(BreakOnContact),
    HARMONIZE_UNNAMED_LAYOUT(52),
    HARMONIZE_LAYOUT(PlatformSensor),
    HARMONIZE_LAYOUT(LightningBolt),
    HARMONIZE_UNNAMED_LAYOUT(55),
    HARMONIZE_LAYOUT(Detonator),
    HARMONIZE_UNNAMED_LAYOUT(57),
    HARMONIZE_LAYOUT(FlyingEnemy),
    HARMONIZE_LAYOUT(FuzzyCameraZone),
    HARMONIZE_LAYOUT(FuzzyZone),
    HARMONIZE_LAYOUT(GravityZone),
    HARMONIZE_UNNAMED_LAYOUT(62),
    HARMONIZE_UNNAMED_LAYOUT(63),
    HARMONIZE_LAYOUT(StartHidden),
    HARMONIZE_UNNAMED_LAYOUT(65),
    HARMONIZE_LAYOUT(PushPad),
    HARMONIZE_LAYOUT(Fog),
    HARMONIZE_LAYOUT(LevelGoal),
    HARMONIZE_LAYOUT(LevelStatisticsDisplay),
    HARMONIZE_LAYOUT(Lightning),
    HARMONIZE_LAYOUT(LoadingVideo),
    HARMONIZE_LAYOUT(LoadingPrompt),
    HARMONIZE_LAYOUT(LanguageFilter),
    HARMONIZE_LAYOUT(MenuTransitionRig),
    HARMONIZE_LAYOUT(MenuOptionRow),
    HARMONIZE_LAYOUT(MenuPage),
    HARMONIZE_LAYOUT(MissileLauncher),
    HARMONIZE_LAYOUT(Missile),
    HARMONIZE_LAYOUT(TextureScroll),
    HARMONIZE_LAYOUT(MovingPlatform),
    HARMONIZE_LAYOUT(MovingPlatformSetup),
    HARMONIZE_UNNAMED_LAYOUT(82),
    HARMONIZE_UNNAMED_LAYOUT(83),
    HARMONIZE_LAYOUT(MenuOption),
    HARMONIZE_UNNAMED_LAYOUT(85),
    HARMONIZE_LAYOUT(GatherChildren),
    HARMONIZE_LAYOUT(OneShotAnimation),
    HARMONIZE_LAYOUT(PlayerSpawn),
    HARMONIZE_LAYOUT(SoundTrigger),
    HARMONIZE_LAYOUT(Race),
    HARMONIZE_LAYOUT(RaceAnimationTrigger),
    HARMONIZE_LAYOUT(SpeechTrigger),
    HARMONIZE_LAYOUT(Platform),
    HARMONIZE_UNNAMED_LAYOUT(94),
    HARMONIZE_LAYOUT(SavePointTrigger),
    HARMONIZE_LAYOUT(OverlaySettings),
    HARMONIZE_LAYOUT(ShowOnStart),
    HARMONIZE_LAYOUT(OverlayLayer),
    HARMONIZE_LAYOUT(CameraFollow),
    HARMONIZE_LAYOUT(Snapbox),
    HARMONIZE_LAYOUT(SnapboxCluster),
    HARMONIZE_LAYOUT(SoundEmitter),
    HARMONIZE_LAYOUT(SoundOverride),
    HARMONIZE_LAYOUT(AnimationStartTime),
    HARMONIZE_LAYOUT(SubtitleTrigger),
    HARMONIZE_LAYOUT(RaceLook),
    HARMONIZE_LAYOUT(CutsceneActivator),
    HARMONIZE_LAYOUT(VignetteSettings),
    HARMONIZE_LAYOUT(WaterFlow),
};

#undef HARMONIZE_LAYOUT
#undef HARMONIZE_UNNAMED_LAYOUT

// Translates a field's kind into the kind the world model knows. Where the model has no match, the
// width or the count has to make up for it, as describeComponentModel does for EntityIndex.
quern::entity::ComponentAttribute::Type attributeType(FieldKind kind)
{
    using Type = quern::entity::ComponentAttribute::Type;
    // Written without a default case, so that compilers which check enum switches can point out a
    // kind added later and not handled here.
    switch (kind) {
    case FieldKind::Int32:
        return Type::Int32;
    case FieldKind::Float32:
        return Type::Float32;
    case FieldKind::UInt8:
        return Type::UInt8;
    case FieldKind::UInt64:
        return Type::UInt64;
    case FieldKind::UInt32:
        return Type::UInt32;
    // The model gets a handle as a plain 32-bit number, so its being an entity is known from
    // FieldKind alone.
    case FieldKind::Entity:
        return Type::UInt32;
    case FieldKind::EntityIndex:
        return Type::UInt8; // the model has no 16-bit kind: two bytes each
    }
    // Reached only if kind holds a value outside the enumerators above.
    return Type::UInt8;
}

} // namespace

// Makes kindSize, which is private to this source, available to callers that step through elements
// themselves.
u32 fieldElementSize(FieldKind kind) { return kindSize(kind); }

// The type is not checked and must be below kComponentTypeCount. The reference is to a constant
// table, so it stays valid and can be kept.
const ComponentLayout& componentLayout(u32 type) { return kLayouts[type]; }

// Searches one layout for an exact, case-sensitive name and returns null if there is none, so the
// result has to be tested before it goes to a writer. The pointer leads into the constant tables
// and can be kept. name must not be null, as strcmp reads it.
const ComponentField* findComponentField(const ComponentLayout& layout, const char* name)
{
    for (u32 f = 0; f < layout.fieldCount; ++f)
        if (std::strcmp(layout.fields[f].name, name) == 0)
            return &layout.fields[f];
    return nullptr;
}

// Clears the record and then copies in the defaults that differ from zero. record must have room
// for layout.size bytes, and its old contents are lost. For a Transform the result is position 0,
// rotation 0, 0, 0, 1, scale 1, 1, 1 and parent 0.
void fillComponentDefaults(const ComponentLayout& layout, void* record)
{
    // Clearing by the record's size also reaches padding and bytes that have no row. It has to
    // come first, or it would wipe out the defaults copied below.
    std::memset(record, 0, layout.size);
    for (u32 f = 0; f < layout.fieldCount; ++f) {
        const ComponentField& field = layout.fields[f];
        // The copy is measured in f32, so defaults fit only Float32 fields: the 4 elements of a
        // rotation copy 16 bytes.
        if (field.defaults)
            std::memcpy(static_cast<u8*>(record) + field.offset, field.defaults, field.count * sizeof(f32));
    }
}

// Stores a whole number in one element of a field, converted to the field's kind. index counts
// elements and must be below field.count, which is not checked here; record must be of the type
// the field belongs to.
void writeFieldInteger(const ComponentField& field, void* record, u32 index, u64 value)
{
    // For a Float32 field at offset 12, index 2 gives 12 + 2 * 4 = byte 20 of the record.
    u8* place = static_cast<u8*>(record) + field.offset + index * kindSize(field.kind);
    switch (field.kind) {
    case FieldKind::Float32: {
        // Goes through a signed number first: -1 arrives as a u64 with all bits set and becomes
        // -1.0, where a direct conversion would give about 1.8e19. Whole numbers beyond 2^24 can
        // be rounded, as 16777217 becomes 16777216.
        const f32 number = static_cast<f32>(static_cast<quern::i64>(value));
        // Copied as bytes, here and below, because the place may not be aligned for the type and
        // the record is reached through a byte pointer.
        std::memcpy(place, &number, sizeof number);
        return;
    }
    // Keeps the low 8 bits, so 300 is stored as 44.
    case FieldKind::UInt8:
        *place = static_cast<u8>(value);
        return;
    case FieldKind::EntityIndex: {
        // Keeps the low 16 bits: 65541 is stored as 5. This index hides the parameter of the same
        // name, which has already done its work in place.
        const u16 index = static_cast<u16>(value);
        std::memcpy(place, &index, sizeof index);
        return;
    }
    case FieldKind::UInt64:
        std::memcpy(place, &value, sizeof value);
        return;
    case FieldKind::Int32:
    case FieldKind::UInt32:
    // The three 32-bit kinds share one path because narrowing keeps the low 32 bits whatever their
    // meaning: a negative Int32 sent as a u64 keeps its two's complement pattern.
    case FieldKind::Entity: {
        const u32 word = static_cast<u32>(value);
        std::memcpy(place, &word, sizeof word);
        return;
    }
    }
}

// Stores a number that may have a fraction, under the same demands on index and record as
// writeFieldInteger. For a Float32 field it is rounded to the nearest float; other kinds are
// handed on as whole numbers.
void writeFieldFloat(const ComponentField& field, void* record, u32 index, f64 value)
{
    if (field.kind != FieldKind::Float32) {
        // The fraction is cut off towards zero, so 2.9 becomes 2 and -2.9 becomes -2. The step
        // through i64 is what lets negative values through, since converting a negative double
        // straight to u64 is undefined. The value must be finite and within the range of i64 for
        // the same reason.
        writeFieldInteger(field, record, index, static_cast<u64>(static_cast<quern::i64>(value)));
        return;
    }
    const f32 number = static_cast<f32>(value);
    std::memcpy(static_cast<u8*>(record) + field.offset + index * sizeof(f32), &number, sizeof number);
}

// Publishes the layouts in a world model, one type per entry of kLayouts and one attribute per
// row, in table order.
void describeComponentModel(quern::entity::WorldModel& model, const char* worldName)
{
    // Types from an earlier description go first, so that calling this again on the same model
    // does not add them to the old ones.
    model.clear();
    model.setName(worldName);
    for (u32 type = 0; type < kComponentTypeCount; ++type) {
        const ComponentLayout& layout = kLayouts[type];
        // The number of fields is passed on before the attributes themselves, and the loop below
        // then sets each index from 0 to fieldCount - 1 once.
        quern::entity::ComponentTypeDescription& description = model.addType(layout.name, "", "", layout.fieldCount);
        for (u32 f = 0; f < layout.fieldCount; ++f) {
            const ComponentField& field = layout.fields[f];
            // An EntityIndex goes in as UInt8, so its count is doubled to cover the same bytes:
            // one index becomes 2 bytes, three become 6. Other kinds keep their width in the model
            // and their count with it.
            const u32 count = field.kind == FieldKind::EntityIndex ? field.count * 2u : field.count;
            model.setAttribute(description, f, attributeType(field.kind), count, false, false, field.name);
        }
    }
}

} // namespace harmonize
