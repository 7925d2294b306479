#pragma once
// The player's progress: for every level how often it was finished and the
// best results, the last level finished and the one to continue with. It is
// kept in one fixed record and stored as the user file "default.save", read
// and written through the asynchronous user storage, whose answers come back
// to the main thread as savegame app events.

#include "harmonize/utils/AppEventType.h"
#include "quern/Types.h"
#include "quern/platform/TerminationSignals.h"

#include <cstddef>
#include <memory>
#include <string>

namespace quern::io {
class AsyncUserStorage;
}

namespace harmonize {

using quern::i32;
using quern::i64;
using quern::u32;
using quern::u64;
using quern::u8;

class AppEventQueue;
class LevelList;
class PlatformServices;
class SavegameStorage;
class UnkeptFinishes;

inline constexpr const char* kSavegameFileName = "default.save";
// Where a savegame that could not be loaded goes before the first write.
inline constexpr const char* kDamagedSavegameFileName = "default.save.damaged";
inline constexpr u32 kProgressRecordSize = 2072;
inline constexpr u32 kSavegameImageSize = 2086;
inline constexpr i32 kLevelSlotCount = 256;
inline constexpr i32 kProgressVersion = 2;

// Laid out byte for byte as stored in the file. The level table is an
// open-addressed hash table keyed by level id (0 marks an empty slot); the
// four byte arrays hold each slot's results.
struct ProgressRecord {
    i32 version;
    u8 savedAtBytes[8]; // calendar seconds of the last write or reset; unaligned in the file
    i32 nextLevelId;
    i32 lastLevelId;
    u32 reserved;
    u32 levelIds[kLevelSlotCount];
    u8 completions[kLevelSlotCount]; // times finished, stops at 255
    u8 deathScore[kLevelSlotCount]; // best 255 - deaths; 255: finished without dying
    u8 savedNibbles[kLevelSlotCount]; // high: 15 - to save at the last finish; low: best saved
    u8 collected[kLevelSlotCount]; // best collectible count (low 8 bits)

    i64 savedAt() const;
    void setSavedAt(i64 seconds);
};
static_assert(sizeof(ProgressRecord) == kProgressRecordSize);
static_assert(offsetof(ProgressRecord, savedAtBytes) == 4 && offsetof(ProgressRecord, nextLevelId) == 12);
static_assert(offsetof(ProgressRecord, lastLevelId) == 16 && offsetof(ProgressRecord, reserved) == 20);
static_assert(offsetof(ProgressRecord, levelIds) == 24 && offsetof(ProgressRecord, completions) == 1048);
static_assert(offsetof(ProgressRecord, deathScore) == 1304 && offsetof(ProgressRecord, savedNibbles) == 1560);
static_assert(offsetof(ProgressRecord, collected) == 1816);

// What the progress record in memory is against the file: one state, which
// every path that reads or writes the record goes by. A finish is never
// written before the stored progress is known, and never lost from memory
// because a write failed.
enum class SavegameStatus : i32 {
    // Unread: what the file holds is not known yet. The record holds nothing.
    NotRequested = 0,
    SizeRequested = 1, // asked whether the file is there
    Reading = 3, // the file being read
    // Unread, and finishes recorded meanwhile: they wait for the read and go
    // to the file merged into what it brings.
    FinishedBeforeRequest = 5,
    FinishedWhileSizing = 6,
    FinishedWhileReading = 7,
    // Read.
    None = 2, // no savegame there (or the progress reset), nothing recorded since
    Loaded = 4, // the file holds the record: as read, or written since
    Unwritten = 8, // the record holds finishes the file lacks: a write is under way, or failed and
                   // the next finish tries again
    Damaged = 9, // read, but no savegame: moved aside before the first write
    KeepingDamaged = 10, // being moved aside, the write following it
    KeepingDamagedFinished = 11, // as KeepingDamaged, with a finish since that the write lacks
    Unreadable = 12, // there, but could not be read: never written over in this run
};

// What the level-statistics and collectible systems counted in a finished level.
struct LevelResult {
    i32 deaths = 0;
    i32 collected = 0;
    i32 saved = 0;
    i32 toSave = 0;
    i32 timeMilliseconds = 0;
};

// Main thread only. Size and read requests answer through an object the
// Savegame owns: the storage must have run its queued requests to the end
// (stopUserStorage) before the Savegame goes. Writes need only the queue.
class Savegame {
public:
    // The record reset and nothing requested yet.
    Savegame();
    ~Savegame();
    Savegame(const Savegame&) = delete;
    Savegame& operator=(const Savegame&) = delete;

    ProgressRecord record;
    SavegameStatus status;

    // All zero, version 2, stamped with the current calendar time.
    void reset();

    // Asks for the size of the savegame file; SavegameFound or SavegameMissing
    // answers. With Development.resetProgress the progress is reset and the file
    // removed instead. A request the storage refuses is fatal with its text.
    void load(quern::io::AsyncUserStorage& storage, AppEventQueue& queue);
    // A savegame event whose payload says succeeded: Found starts the read
    // (refused: fatal), Loaded installs what was read.
    void onStorageEvent(AppEventType type, quern::io::AsyncUserStorage& storage, AppEventQueue& queue);
    // A savegame event whose payload says failed (with its error text). A
    // failed size request or read leaves the finishes of this run (the record
    // reset when there are none) and marks the file damaged (a read that was
    // no savegame) or unreadable (any other failure); a damaged one is then
    // kept aside and the finishes written. A failed write leaves the record
    // as it is: the next finish writes it again, but one answered NotReadYet
    // (`code`) reads the file there first, as at a start, and merges it.
    // What the file is (no savegame, or one not kept aside) comes as the
    // event's fault, never from its text.
    void onStorageFailure(AppEventType type, const SavegameResultEvent& result,
        quern::io::AsyncUserStorage& storage, AppEventQueue& queue);
    // A savegame event as the main thread takes it from the queue: handled as
    // succeeded or failed (logged), then, once the progress is settled (no
    // savegame, or loaded), every level of the list gets its slot.
    void handleStorageResult(AppEventType type, const SavegameResultEvent& result,
        quern::io::AsyncUserStorage& storage, AppEventQueue& queue, const LevelList& levels);

    // The stored progress is known: there was no savegame, it was read (or
    // could not be), or it was written since. What the menu shows of it holds
    // from here on.
    bool settled() const;
    // Nothing of the file is known yet: the record holds this run's finishes only.
    bool unread() const;
    // The savegame was asked for (or reset), so no request is to be made.
    bool requested() const;
    // The quit. Finishes waiting for the read wait for it here (as writes
    // do), are merged into what it brings and written; a read that failed is
    // tried once more, and so is a write that failed before the exit (not one
    // the exit sent itself). Only the savegame's own requests are waited
    // for, each answer taken as it comes; a wait ends when the storage has
    // answered nothing of them for `stallMilliseconds`, or the process's quit
    // can wait no longer (platform::quitWaitsOver), and the quit goes on
    // without it, with the answers that came by then.
    // Savegame answers are taken from the queue as the frame would take them;
    // the other events are dropped, since nothing acts on them any more.
    // Finishes that still did not reach the file are named at the end, in
    // one line with the cause. False when some were not kept.
    bool finishForExit(quern::io::AsyncUserStorage& storage, AppEventQueue& queue, const LevelList& levels,
        u32 stallMilliseconds = kExitStallMilliseconds);
    // The disk limit, as the storage's own exit wait has it.
    static constexpr u32 kExitStallMilliseconds = quern::platform::kQuitWaitLimitMilliseconds;
    // Gives every level of the list a slot, unless it has one or the table is full.
    void refreshLevelTable(const LevelList& levels);
    // With Development.unlockLevels every level; otherwise a level finished at
    // least once, by the record, once it holds a finish or the file's
    // progress. A level without a slot raises a soft assertion naming it.
    bool isLevelUnlocked(const u8* levelRecord) const;
    // Records a finish of level index `finished` (the next level `next`, -1 or
    // a level without record after the final one). Once the stored progress
    // is known the progress achievements are evaluated (unless there was no
    // savegame) and the savegame written; before, the finish waits for the
    // read. Nothing without a finished record.
    void onLevelFinished(i32 finished, i32 next, const LevelResult& result, const LevelList& levels,
        PlatformServices& platform, quern::io::AsyncUserStorage& storage, AppEventQueue& queue);
    // The record of the last level finished, or null.
    const u8* findLastLevel(const LevelList& levels) const;
    // The slot of a level id, probing every slot from its home; -1 when absent.
    i32 findSlot(u32 levelId) const;

    // The 2,086-byte file image of a record.
    static void scrambleImage(const ProgressRecord& record, u8* image);
    // False (and the record reset) for an image of the wrong length, a wrong
    // magic, a wrong size field or reserved above 256.
    static bool unscrambleImage(ProgressRecord& record, const u8* image, u64 size);
    // Adds the finishes `run` recorded to `stored`: the completions summed,
    // the better death score, every shard found in either, the run's last and
    // next level. A level `stored` has no room for is left out.
    static void mergeFinishes(ProgressRecord& stored, const ProgressRecord& run);

private:
    void write(quern::io::AsyncUserStorage& storage, AppEventQueue& queue, bool keepOldFile = false);
    // The read landed (or found no file): the finishes made meanwhile go into
    // what it brought and to the file.
    void writeFinishesMadeWhileUnread(quern::io::AsyncUserStorage& storage, AppEventQueue& queue);
    // A read that failed, asked for again (from its size on) with the
    // finishes of this run waiting for it; false, and said, when the storage
    // refuses it.
    bool readAgain(quern::io::AsyncUserStorage& storage, AppEventQueue& queue);
    // Whether the exit has an answer to wait for: a write under way, or a
    // read that finishes of this run wait for.
    bool awaitsAnswer() const;
    // The one line the exit says when finishes (`names`) did not reach the file.
    static void logUnkeptFinishes(const std::string& names, const char* cause);
    // The exit's wait for an answer to the savegame's own requests: null
    // once one is in the queue, else why none came (in `cause` where the
    // words are made).
    const char* waitForAnswer(quern::io::AsyncUserStorage& storage, AppEventQueue& queue, u32 stallMilliseconds,
        std::string& cause) const;

    std::unique_ptr<SavegameStorage> m_storage;
    // Writes sent whose SavegameStored has not been handled yet.
    i32 m_writesInFlight = 0;
    // Reads made since the last write landed, each because a write answered
    // NotReadYet: a folder found put back at every write (one that flaps
    // between held and let go) would have it read and refused without end.
    // Past kReadsForUnread it is said once and not read again until the
    // next finish.
    u32 m_readsForUnread = 0;
    static constexpr u32 kReadsForUnread = 3;
    // Finishes the file lacks: recorded since the last write that reached it
    // (or since the start, while it is unread). Shared with the writes,
    // which take theirs off as they land; the line an end before the exit's
    // says (a second request, the quit's deadline or its watch, a crash)
    // is kept ready from it.
    std::shared_ptr<UnkeptFinishes> m_unkept;
    // The text of the last failed savegame request, for the exit's line.
    std::string m_lastFailure;
};

// Zeroes the record, sets version 2 and stamps it with the current calendar time.
void resetProgress(ProgressRecord& record);
// The slot of a level id in the record's table, or -1; 0 is never a key.
i32 findLevelSlot(const ProgressRecord& record, u32 levelId);

} // namespace harmonize
