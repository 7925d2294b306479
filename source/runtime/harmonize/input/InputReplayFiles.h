#pragma once
// Naming, loading and saving of input replay files around the engine's
// input-recording system. Replays are read and written in the user directory,
// where saved replays are found again; an absolute name of an existing file is
// used as it is.

#include "quern/Types.h"

namespace quern::entity {
class InputRecordingSystem;
class WorldSwapper;
}
namespace quern::input {
class InputReplay;
}

namespace harmonize {

class LevelList;

// At a level start: the level's name (the file-name part of its world asset's
// name), the recording callbacks, and playback of Replay.file or, for test
// runs, of the level's own replay file when one exists. A Replay.file of
// another level is not played; the message about it names the option that
// plays it where the script and the list let the game start that level.
void setUpReplay(quern::entity::InputRecordingSystem& recording, const char* worldAssetName,
    const quern::entity::WorldSwapper& swapper, const LevelList& levels);
// The recording system's start callback: remembers the live recording.
void onRecordingStarted(quern::input::InputReplay& replay, const char* levelName, void* user);
// Writes the current recording, as it stands now, to "<level>-<time>.replay"
// in the user directory. Nothing without a recorded frame.
void saveReplay();
// The same from a crash (inside the fault signal's handler): it allocates
// nothing and reads no time zone, using the offset from UTC taken when the
// recording started, and says what it did on the crash handler's message
// stream. The file goes into the user folder where it is now, moved or not;
// into none that this game does not hold (another game's, or one removed
// while the game ran and not made again yet).
void saveReplayFromCrash();
// At the switch to another world and at shutdown, while the level's world
// still holds its recording: saves it when Replay.persistent is set, then
// forgets it.
void shutdownReplay();

// The file a test run plays for a level: "<directory>/<level>.replay", or
// "<level>.replay" without a directory.
void replayTestFileName(char (&name)[256], const char* directory, const char* levelName);
// The names a test run tries for a level's replay, in order (the count
// given back, 1 or 2): with a relative directory, the file below
// `workingDirectory` (the game's folder, which holds bin/), as a player reads
// "--directory=bin/replays"; then the name relative to the user folder.
int replayTestFileNames(
    char (&names)[2][256], const char* directory, const char* levelName, const char* workingDirectory);
// The name saveReplay gives a replay taken at `localTime` (a time_t), the
// `copy`th taken in that second (from 2 on the number is in the name).
void replaySaveFileName(char (&name)[256], const char* levelName, quern::i64 localTime, int copy = 1);
// The level name of the recording being kept, "" when none.
const char* savedReplayLevelName();

} // namespace harmonize
