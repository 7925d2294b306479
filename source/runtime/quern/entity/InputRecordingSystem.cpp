#include "quern/entity/InputRecordingSystem.h"

#include "quern/debug/Log.h"
#include "quern/debug/ShownText.h"
#include "quern/entity/World.h"
#include "quern/io/QuitAwareRead.h"
#include "quern/io/StringSource.h"
#include "quern/io/UserStorage.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/serialize/BinaryPODToken.h"
#include "quern/strings/Format.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace quern::entity {

namespace {

// Room for this many more copies whenever the byte store is full, so a copy
// per frame does not reallocate every frame.
constexpr u64 kCopiesPerGrowth = 1024;

bool tracksEntity(EntityHandle handle)
{
    return handle.index() != EntityHandle::kNoIndex && handle.generation() != 0;
}

input::InputArrays inputArraysOf(const input::InputArrays* arrays)
{
    return arrays ? *arrays : input::InputArrays {};
}

} // namespace

void ComponentFrameStore::reset(memory::Allocator* allocator)
{
    release();
    offsets = containers::Array(sizeof(u64), alignof(u64), allocator);
    lengths = containers::Array(sizeof(u64), alignof(u64), allocator);
    bytes = containers::Array(1, 1, allocator);
}

void ComponentFrameStore::release()
{
    offsets.release();
    lengths.release();
    bytes.release();
    end = 0;
}

void ComponentFrameStore::store(World& world, EntityHandle entity)
{
    u64 length = world.copyEntityComponents(entity, bytes.dataAs<u8>() + end, bytes.capacity() - end);
    if (length > bytes.capacity() - end) {
        bytes.reserve(bytes.capacity() + length * kCopiesPerGrowth);
        length = world.copyEntityComponents(entity, bytes.dataAs<u8>() + end, bytes.capacity() - end);
    }
    bytes.expand(end + length);
    u64 offset = end;
    const u64 previous = lengths.count();
    if (previous > 0 && lengths.at<u64>(previous - 1) == length
        && (length == 0 || std::memcmp(frameBytes(previous - 1), bytes.dataAs<u8>() + end, length) == 0)) {
        // Same as the frame before: share its bytes; the next copy goes here.
        offset = offsets.at<u64>(previous - 1);
    } else {
        end += length;
    }
    bytes.expand(end);
    offsets.append(offset);
    lengths.append(length);
}

InputRecordingSystem::InputRecordingSystem() : allocator(memory::getDefaultAllocator()) {}

InputRecordingSystem::~InputRecordingSystem()
{
    release(snapshot, memory::getDefaultAllocator());
    replay.release();
    recorder.reset(nullptr);
    componentFrames.release();
}

void InputRecordingSystem::describe(SystemInfo* info)
{
    info->name = "InputRecordingSystem";
    info->kind = 0;
}

void InputRecordingSystem::worldStarted(World&, memory::Allocator* worldAllocator)
{
    allocator = worldAllocator ? worldAllocator : memory::getDefaultAllocator();
    replay.reset(allocator);
    recorder.reset(allocator);
    player.reset();
    componentFrames.reset(allocator);
    release(snapshot, memory::getDefaultAllocator());
    m_checks = {};
}

void InputRecordingSystem::worldStopped(World&, memory::Allocator*)
{
    // A level left or a game quit before the replay's last checked frame.
    reportChecksumDifferences();
    release(snapshot, memory::getDefaultAllocator());
    replay.release();
    // Everything below lives on the level allocator, which outlives no level.
    recorder.reset(nullptr);
    componentFrames.release();
}

u32 InputRecordingSystem::frameChecksum(const World& world) const
{
    return tracksEntity(trackedEntity) ? world.entityChecksum(trackedEntity) : world.worldChecksum();
}

void InputRecordingSystem::recordFrame(World& world)
{
    if (mode != Record)
        return;
    if (recorder.frameCounter == 0) {
        release(snapshot, memory::getDefaultAllocator());
        world.takeSnapshot(snapshot, memory::getDefaultAllocator());
        componentFrames.reset(allocator);
        replay.checksumsRecorded = checksums;
        if (recordingCallback)
            recordingCallback(replay, recordingName, recordingUser);
    }
    if (checksums) {
        if (componentCapture)
            componentFrames.store(world, trackedEntity);
        const u32 checksum = frameChecksum(world);
        if (recorder.cursor == replay.frameCount())
            replay.appendFrame(static_cast<i32>(recorder.frameCounter));
        replay.frameAt(recorder.cursor).checksum = static_cast<u8>(checksum);
    }
    if (recorder.recordFrame(replay, inputArraysOf(inputs)) && recordingCallback)
        recordingCallback(replay, recordingName, recordingUser);
}

void InputRecordingSystem::checkFrame(World& world)
{
    // An empty replay has no record to check against; one without checksums
    // holds 0 in their place, which says nothing about the world.
    if (replay.frameCount() == 0 || !replay.checksumsRecorded)
        return;
    const u64 index = player.cursor < replay.frameCount() ? player.cursor : replay.frameCount() - 1;
    const input::InputReplayFrame& record = replay.frameAt(index);
    if (record.frame != player.frameCounter)
        return;
    const u32 checksum = frameChecksum(world);
    ++m_checks.checked;
    if (record.checksum != static_cast<u8>(checksum)) {
        if (m_checks.differing++ == 0)
            m_checks.firstFrame = player.frameCounter;
        reportComponentDifference(world);
    }
    // No frame after the last record is checked: the count is known.
    if (index + 1 == replay.frameCount())
        reportChecksumDifferences();
}

void InputRecordingSystem::reportComponentDifference(World& world)
{
    // Copies exist only when this instance recorded the run itself.
    const u64 frame = static_cast<u64>(player.frameCounter);
    if (!componentCapture || frame >= componentFrames.frameCount())
        return;
    const ComponentDifference difference
        = world.compareEntityComponents(trackedEntity, componentFrames.frameBytes(frame), componentFrames.frameLength(frame));
    if (difference.found() && mismatchCallback)
        mismatchCallback(difference, mismatchUser);
}

void InputRecordingSystem::reportChecksumDifferences()
{
    // One line for the whole run: a replay of another recording differs at
    // nearly every frame, and a line per frame buried everything else.
    if (m_checks.differing > 0)
        QUERN_LOG(2) << "Input replay checksum differs at frame " << m_checks.firstFrame << ": "
                     << m_checks.differing << " of the " << m_checks.checked << " frames checked "
                     << (m_checks.differing == 1 ? "differs" : "differ") << std::endl;
    m_checks = {};
}

void InputRecordingSystem::replayFrame(World& world)
{
    if (mode != Play)
        return;
    if (player.frameCounter == 0 && snapshot.holdsStore())
        world.restoreSnapshot(snapshot);
    // A file says no more than that it has no mark and no checksum that is
    // not 0; only a replay recorded here is known to have been recorded
    // without them.
    if (player.frameCounter == 0 && checksums && !replay.checksumsRecorded && replay.frameCount() != 0) {
        if (replay.origin[0] != '\0')
            QUERN_LOG(2) << "Not verified: " << replay.origin
                         << " has no checksum mark, and its frame checksums are all 0" << std::endl;
        else
            QUERN_LOG(2) << "Not verified: the input replay was recorded without checksums" << std::endl;
    }
    if (checksums)
        checkFrame(world);
    const debug::FatalContext playing(replay.origin[0] != '\0' ? replay.origin : debug::FatalContext::current());
    player.playFrame(replay, inputArraysOf(inputs));
}

bool loadInputRecording(input::InputReplay& replay, const char* fileName, io::UserStorage& fileSystem,
    io::AsyncUserStorage* storage, bool* missing)
{
    // The name as the player gave it, quoted as any such value.
    const std::string shown = debug::shownText(fileName);
    const io::WaitedRead answer
        = io::readWholeUnlessQuit(fileSystem, storage, fileName, input::kLargestInputReplayFile);
    if (missing)
        *missing = answer.end == io::WaitedRead::End::Answered && !answer.bytes
            && answer.result.code == io::UserStorageError::PathNotFound;
    if (missing && *missing)
        return false;
    if (answer.end == io::WaitedRead::End::NoAnswer)
        QUERN_LOG(1) << "Input replay " << shown << " not read: the storage did not answer for "
                     << platform::kQuitWaitLimitMilliseconds << " ms; the level is not played from it" << std::endl;
    if (answer.end != io::WaitedRead::End::Answered)
        return false;
    const io::UserStorageResult& read = answer.result;
    if (answer.tooLarge)
        QUERN_FATAL(("Can't read input replay " + shown + ": "
            + io::tooLargeToRead(shown.c_str(), answer.size, input::kLargestInputReplayFile,
                "an input replay (an hour of input)"))
                .c_str());
    if (read.code != io::UserStorageError::NoError || read.value != answer.size)
        QUERN_FATAL(strings::format<512>("Can't read input replay %s: %s", shown.c_str(), read.message));
    StringSource source(answer.bytes.get(), answer.size);
    serialize::BinaryPODToken token;
    // The bytes alone cannot say whose they are: every fatal error of the
    // read names the file.
    const std::string description = "input replay " + shown;
    debug::FatalContext reading(description.c_str());
    if (answer.size == 0)
        QUERN_FATAL(strings::format<512>("Input replay %s is empty", shown.c_str()));
    replay.read(source, token);
    std::snprintf(replay.origin, sizeof replay.origin, "%s", description.c_str());
    return true;
}

} // namespace quern::entity
