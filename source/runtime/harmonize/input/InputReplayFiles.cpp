#include "harmonize/input/InputReplayFiles.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/input/MemoryByteSink.h"
#include "harmonize/levels/NextLevel.h"
#include "quern/debug/Log.h"
#include "quern/debug/ShownText.h"
#include "quern/entity/InputRecordingSystem.h"
#include "quern/entity/WorldSwapper.h"
#include "quern/io/AsyncUserStorage.h"
#include "quern/io/FilePath.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/platform/CrashHandler.h"
#include "quern/platform/CrashText.h"
#include "quern/platform/FileSystem.h"
#include "quern/serialize/BinaryPODToken.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <system_error>
#include <cstring>
#include <ctime>
#include <ostream>

namespace harmonize {
namespace {

// The recording setUpReplay last prepared, and the name of its level; the
// recording itself belongs to its world's recording system.
quern::input::InputReplay* g_recording = nullptr;
char g_levelName[256] = {};
// The starting level's asset name, which recordings carry.
char g_levelAsset[256] = {};
// A replay given for another level is said to be so once a run, and read
// again only where its level starts: the file's name and its level, once
// it was found to be of another level.
char g_otherLevelReplay[256] = {};
char g_otherLevelReplayLevel[256] = {};
char g_recordedLevelName[256] = {};
// What saving the recording from a crash needs, taken while the recording
// runs: the crash handler may neither allocate nor read the time zone.
quern::i64 g_utcOffsetSeconds = 0;

// "<level>-<stamp>.replay", or "<level>-<stamp>-<copy>.replay" from the
// second copy on, after `prefix` (and a '/' after that when `separate`).
bool buildReplayName(char* buffer, size_t capacity, const char* prefix, const char* levelName,
                     quern::i64 localSeconds, int copy, bool separate = false)
{
    quern::platform::CrashText text(buffer, capacity);
    text.add(prefix);
    if (separate)
        text.add('/');
    text.add(levelName).add('-').dateTime(localSeconds);
    if (copy > 1)
        text.add('-').decimal(static_cast<quern::u64>(copy));
    return text.add(".replay").fits();
}

quern::i64 utcOffsetAt(std::time_t time)
{
    std::tm local {};
    return localtime_r(&time, &local) ? static_cast<quern::i64>(local.tm_gmtoff) : 0;
}

// Writes straight to a file descriptor: no buffer of its own to allocate.
// The first failure ends the writing and is kept, with its cause.
class DescriptorByteSink final : public quern::ByteSink {
public:
    explicit DescriptorByteSink(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    quern::u64 position() override { return m_position; }
    void write(const void* data, quern::u64 length) override
    {
        const char* bytes = static_cast<const char*>(data);
        while (length > 0 && m_error == 0) {
            const ssize_t written = ::write(m_descriptor, bytes, length);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                m_error = written < 0 ? errno : EIO;
                break;
            }
            bytes += written;
            length -= static_cast<quern::u64>(written);
            m_position += static_cast<quern::u64>(written);
        }
    }
    // 0 while every write went through.
    int error() const { return m_error; }

private:
    int m_descriptor;
    quern::u64 m_position = 0;
    int m_error = 0;
};

using CrashMessage = quern::platform::CrashTextBuffer<quern::platform::kHeldFolderPathSize + 512>;

// "Could not save the replay <path>: <cause> (error <number>)", and what
// became of a file begun there.
void reportCrashReplayFailure(const char* path, int error, const char* after)
{
    CrashMessage text;
    text.add("Could not save the replay ").add(path).add(": ").errorCause(error).add(after);
    quern::platform::writeCrashMessageLine(text);
}

// The path of the file open as `descriptor` as the system names it now (the
// folder it was made in may have moved since it was found), in `path`; left
// as it is when the system names none that fits.
void nameWhereItIs(int descriptor, char* path, std::size_t capacity)
{
    char link[40];
    quern::platform::CrashText(link, sizeof link).add("/proc/self/fd/").decimal(static_cast<quern::u64>(descriptor));
    char now[quern::platform::kHeldFolderPathSize + 256];
    const ssize_t length = ::readlink(link, now, sizeof now);
    if (length > 0 && now[0] == '/' && static_cast<std::size_t>(length) < capacity
        && static_cast<std::size_t>(length) < sizeof now) {
        std::memcpy(path, now, static_cast<std::size_t>(length));
        path[length] = '\0';
    }
}

void copyName(char (&target)[256], const char* name)
{
    if (std::snprintf(target, sizeof target, "%s", name ? name : "") < 0)
        target[0] = '\0';
}

// False when a request to end the game came during the read, or the read
// was not answered: the level then starts unplayed, and the next frame takes
// a quit. With `missing`, a file that is not there is no error (said there).
bool startPlayback(quern::entity::InputRecordingSystem& recording, const char* fileName, bool* missing = nullptr)
{
    // The game's own file system, which finds the user folder wherever it
    // is now, as the storage that reads the file does.
    if (!quern::entity::loadInputRecording(
            recording.replay, fileName, quern::io::getHomeFileSystem(), &quern::io::getUserStorage(), missing))
        return false;
    recording.mode = quern::entity::InputRecordingSystem::Play;
    recording.player.reset();
    return true;
}

// A replay played on a level it was not recorded on drives the player
// through walls and pits, and every frame's checksum differs: it is not
// played there, and the player is told once which level it is of and how to
// play it, or that this game cannot.
bool isOfThisLevel(const quern::input::InputReplay& replay, const char* fileName,
    const quern::entity::WorldSwapper& swapper, const LevelList& levels)
{
    if (replay.level[0] == '\0' || std::strcmp(replay.level, g_levelAsset) == 0)
        return true;
    if (g_otherLevelReplay[0] == '\0') {
        const std::string level = quern::debug::shownText(replay.level);
        std::string how = ", which --startLevel does not start";
        if (isStartLevel(replay.level, swapper, levels))
            how = " (--startLevel=" + level + " plays it)";
        else if (swapper.findLevel(replay.level) < 0)
            how = ", a level this game does not have";
        QUERN_LOG(2) << "Input replay " << quern::debug::shownText(fileName) << " not played on " << g_levelAsset
                     << ": this replay is of " << level << how << std::endl;
    }
    copyName(g_otherLevelReplay, fileName);
    copyName(g_otherLevelReplayLevel, replay.level);
    return false;
}

} // namespace

// Names longer than the buffer are cut, never written past it.
void replayTestFileName(char (&name)[256], const char* directory, const char* levelName)
{
    const int length = directory && directory[0] != '\0'
        ? std::snprintf(name, sizeof name, "%s/%s.replay", directory, levelName)
        : std::snprintf(name, sizeof name, "%s.replay", levelName);
    if (length < 0)
        name[0] = '\0';
}

int replayTestFileNames(
    char (&names)[2][256], const char* directory, const char* levelName, const char* workingDirectory)
{
    char name[256];
    replayTestFileName(name, directory, levelName);
    int count = 0;
    if (directory && directory[0] != '\0' && !quern::io::FilePath::isAbsolute(quern::strings::StringRef(directory))
        && workingDirectory && workingDirectory[0] != '\0') {
        const int length = std::snprintf(names[0], sizeof names[0], "%s/%s", workingDirectory, name);
        if (length > 0 && static_cast<size_t>(length) < sizeof names[0])
            count = 1;
    }
    std::memcpy(names[count], name, sizeof name);
    return count + 1;
}

void replaySaveFileName(char (&name)[256], const char* levelName, quern::i64 localTime, int copy)
{
    const std::time_t time = static_cast<std::time_t>(localTime);
    if (!buildReplayName(name, sizeof name, "", levelName, localTime + utcOffsetAt(time), copy))
        name[0] = '\0';
}

const char* savedReplayLevelName() { return g_recording ? g_recordedLevelName : ""; }

void setUpReplay(quern::entity::InputRecordingSystem& recording, const char* worldAssetName,
    const quern::entity::WorldSwapper& swapper, const LevelList& levels)
{
    const ReplaySettings& replay = Settings::Replay;
    if (!replay.enabled)
        return;
    copyName(g_levelName, quern::io::fileNamePart(worldAssetName ? worldAssetName : ""));
    copyName(g_levelAsset, worldAssetName);
    recording.recordingName = g_levelName;
    recording.recordingUser = nullptr;
    recording.checksums = replay.verify;
    recording.recordingCallback = onRecordingStarted;

    const bool knownOfAnotherLevel = replay.file && std::strcmp(replay.file, g_otherLevelReplay) == 0
        && std::strcmp(g_levelAsset, g_otherLevelReplayLevel) != 0;
    if (replay.file && replay.file[0] != '\0' && !knownOfAnotherLevel) {
        const i32 before = recording.mode;
        if (startPlayback(recording, replay.file) && !isOfThisLevel(recording.replay, replay.file, swapper, levels)) {
            // The level is played as without the option.
            recording.mode = before;
            recording.replay.reset(recording.allocator);
        }
    }
    if (replay.runTests) {
        char names[2][256];
        std::error_code error;
        const std::string working = std::filesystem::current_path(error).string();
        const int count = replayTestFileNames(names, replay.directory, g_levelName, error ? "" : working.c_str());
        // Every look is the waited read's, within the disk limit: a look
        // that does not answer is given up and said there, and the level
        // starts unplayed.
        for (int i = 0; i < count; ++i) {
            bool missing = false;
            if (startPlayback(recording, names[i], &missing)) {
                QUERN_LOG(3) << "Using replay file " << quern::debug::shownText(names[i]) << std::endl;
                return;
            }
            if (!missing)
                return;
        }
        QUERN_LOG(2) << "Replay file '" << quern::debug::shownText(names[count - 1]) << "' not found" << std::endl;
    }
}

void onRecordingStarted(quern::input::InputReplay& replay, const char* levelName, void*)
{
    g_recording = &replay;
    copyName(g_recordedLevelName, levelName);
    // Saved with the recording: played later, it says which level it is of.
    copyName(replay.level, g_levelAsset);
    g_utcOffsetSeconds = utcOffsetAt(std::time(nullptr));
}

void saveReplay()
{
    // A level that ran a tick has a recording, even one in which no input
    // changed (the only key let go as the level began): played back, it is
    // that run all the same. Before that tick there is nothing to save, and
    // whoever asked is told so rather than left looking for a file.
    if (!g_recording) {
        QUERN_LOG(2) << "No replay to save: no level has run a tick since it started" << std::endl;
        return;
    }
    MemoryByteSink sink;
    quern::serialize::BinaryPODToken token;
    g_recording->write(sink, token);
    quern::io::HomeFileSystem& files = quern::io::getHomeFileSystem();
    char name[256];
    const quern::i64 now = static_cast<quern::i64>(std::time(nullptr));
    // Two saves within one second (F6 twice, a reload and then the shutdown)
    // must not replace each other: later ones get a number, and so does a
    // save whose name anything else (a folder) already stands at.
    replaySaveFileName(name, g_recordedLevelName, now);
    for (int copy = 2; copy < 100 && files.fileSize(name).code != quern::io::UserStorageError::PathNotFound; ++copy)
        replaySaveFileName(name, g_recordedLevelName, now, copy);
    QUERN_LOG(3) << "Save replay " << quern::debug::shownText(name) << std::endl;
    files.write(name, sink.bytes.c_str(), sink.bytes.length());
}

void saveReplayFromCrash()
{
    if (!g_recording)
        return;
    // Into the folder this game holds, through its descriptor, wherever it
    // is now, moved or not, and whatever stands at its path meanwhile. A
    // folder another running game holds gets no file of this one's, not even
    // from a crash; nor does a path where the game holds no folder (none
    // yet, or removed or out of reach while it ran, and not made again),
    // which another game may have made anew.
    const quern::io::HomeFileSystem& home = quern::io::getHomeFileSystem();
    char folder[quern::platform::kHeldFolderPathSize];
    quern::platform::HeldFolderLook look;
    const int held = home.openHeldPlace(folder, look);
    if (held < 0) {
        if (!home.refusal()) {
            CrashMessage text;
            text.add("Could not save the replay: the user folder '")
                .addShownPath(home.directory(), quern::debug::kShownPathBytes)
                .add("' ")
                .add(quern::platform::describeHeldFolderLook(look));
            quern::platform::writeCrashMessageLine(text);
        }
        return;
    }
    // The path names the file in messages; the name alone is made.
    const std::size_t length = std::strlen(folder);
    const bool separated = length > 0 && folder[length - 1] == '/';
    const quern::i64 now = static_cast<quern::i64>(std::time(nullptr)) + g_utcOffsetSeconds;
    char path[quern::platform::kHeldFolderPathSize + 256];
    const char* name = path + length + (separated ? 0 : 1);
    int descriptor = -1;
    for (int copy = 1; copy < 100 && descriptor < 0; ++copy) {
        if (!buildReplayName(path, sizeof path, folder, g_recordedLevelName, now, copy, !separated)) {
            ::close(held);
            return;
        }
        descriptor = ::openat(held, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0) {
        reportCrashReplayFailure(path, errno, "");
        ::close(held);
        return;
    }
    // Messages from here name the file where it is.
    char shown[sizeof path];
    std::memcpy(shown, path, sizeof path);
    nameWhereItIs(descriptor, shown, sizeof shown);
    DescriptorByteSink sink(descriptor);
    quern::serialize::BinaryPODToken token;
    g_recording->write(sink, token);
    int error = sink.error();
    if (error == 0 && ::fsync(descriptor) != 0)
        error = errno;
    if (::close(descriptor) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        // A replay cut short plays a different run, or none: it goes.
        reportCrashReplayFailure(shown, error,
            ::unlinkat(held, name, 0) == 0 ? "; the part written is removed" : "; the part written could not be removed");
    } else {
        CrashMessage text;
        quern::platform::writeCrashMessageLine(text.add("Save replay ").add(shown));
    }
    ::close(held);
}

void shutdownReplay()
{
    // A switch with no level before it has no recording to keep.
    if (Settings::Replay.persistent && g_recording)
        saveReplay();
    // The recording goes with its level; no later save may read it.
    g_recording = nullptr;
}

} // namespace harmonize
