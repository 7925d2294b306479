/*
 * Reads a keyframe clip from its stored chunk and refuses one whose tables do not fit together.
 * readKeyframeAnimation fills the clip in stored order and then hands it to checkIndices, which
 * needs every table in place: tracks point at track records, keys at tracks, events at strings. A
 * mismatch ends in rejectClip, which does not return, so the checks carry no error result.
 */
#include "quern/animate/KeyframeAnimation.h"

#include "quern/io/ByteSource.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/serialize/PODToken.h"
#include "quern/serialize/PODUtility.h"
#include "quern/serialize/StringInternerSerialization.h"
#include "quern/strings/Format.h"
#include "quern/strings/Hashes.h"

#include <cstring>

namespace quern::animate {

namespace {

constexpr u64 kNameCapacity = 512;

[[noreturn]] void rejectClip(const char* reason)
{
    QUERN_FATAL(strings::format<256>("Invalid keyframe animation: %s", reason));
}

// Indices the clip's users follow must stay inside the clip.
void checkIndices(const KeyframeAnimation& clip)
{
    for (u64 i = 0; i < clip.tracks.count(); ++i) {
        const i32 info = clip.tracks.at<KeyframeTrack>(i).trackInfoIndex;
        // With 3 track records, -1 to 2 pass. The sign is tested before the cast because -1, which
        // means no record, would become a huge u64 and be refused.
        if (info < -1 || (info >= 0 && static_cast<u64>(info) >= clip.trackInfo.count()))
            rejectClip(strings::format<128>("track %llu names track record %d of %llu",
                                            static_cast<unsigned long long>(i), info,
                                            static_cast<unsigned long long>(clip.trackInfo.count())));
    }
    // Sampling finds a track's keys in one run ordered by track, and needs at
    // least one in each track: a clip without is damaged, and is refused here,
    // while its asset is named, rather than when it is first sampled.
    u64 nextTrack = 0;
    for (u64 i = 0; i < clip.keys.count(); ++i) {
        const i16 track = clip.keys.at<KeyframeKey>(i).track;
        if (track < 0 || static_cast<u64>(track) >= clip.tracks.count())
            rejectClip(strings::format<128>("key %llu belongs to track %d of %llu", static_cast<unsigned long long>(i),
                                            track, static_cast<unsigned long long>(clip.tracks.count())));
        // nextTrack is one past the track of the previous key, 0 before the first. Another key of
        // the same track gives track + 1 == nextTrack and passes; a lower track would split a run
        // and is refused.
        if (static_cast<u64>(track) + 1 < nextTrack)
            rejectClip(strings::format<128>("key %llu of track %d follows the keys of track %llu",
                                            static_cast<unsigned long long>(i), track,
                                            static_cast<unsigned long long>(nextTrack - 1)));
        // Keys of tracks 0, 0, 2 leave nextTrack at 1 after the second key; 2 > 1 then reports
        // track 1 as empty.
        if (static_cast<u64>(track) > nextTrack)
            rejectClip(strings::format<128>("track %llu has no key", static_cast<unsigned long long>(nextTrack)));
        nextTrack = static_cast<u64>(track) + 1;
    }
    // The loop notices a gap only when a later key arrives, so keyless tracks at the end, or
    // tracks in a clip with no keys at all, are caught here.
    if (nextTrack < clip.tracks.count())
        rejectClip(strings::format<128>("track %llu has no key", static_cast<unsigned long long>(nextTrack)));
    for (u64 i = 0; i < clip.events.count(); ++i) {
        const u32 nameIndex = clip.events.at<KeyframeEvent>(i).nameIndex;
        if (nameIndex >= clip.strings.count())
            rejectClip(strings::format<128>("event %llu names string %u of %llu", static_cast<unsigned long long>(i),
                                            nameIndex, static_cast<unsigned long long>(clip.strings.count())));
    }
}

} // namespace

void readKeyframeAnimation(ByteSource& source, serialize::PODToken& token, KeyframeAnimation& clip)
{
    const u32 start = serialize::expectChunk(source, token, kKeyframeAnimationTypeId);
    char name[kNameCapacity] = {};
    const u32 nameLength = token.readString(source, name, kNameCapacity);
    token.readPOD(source, &clip.duration, 1, &serialize::kF32Descriptor);
    token.readPOD(source, &clip.wrapMode, 1, &serialize::kU32Descriptor);
    serialize::readCountedArray(source, token, clip.keys, kKeyframeKeyDescriptor, "keys", "keyframe animation");
    serialize::readCountedArray(source, token, clip.tracks, kKeyframeTrackDescriptor, "tracks", "keyframe animation");
    serialize::readCountedArray(
        source, token, clip.trackInfo, kKeyframeTrackInfoDescriptor, "track records", "keyframe animation");
    serialize::readCountedArray(source, token, clip.events, kKeyframeEventDescriptor, "events", "keyframe animation");
    clip.name = "";
    serialize::readStringInterner(source, token, clip.strings);
    // The clip keeps the pointer intern returns, since the local buffer ends with this function.
    // Interning waits until the table is read because the hash must use that table's seed.
    clip.name = clip.strings.intern(name, nameLength, strings::murmurHash64A(name, nameLength, clip.strings.seed()));
    token.endReadChunk(source, start);
    checkIndices(clip);
}

} // namespace quern::animate
