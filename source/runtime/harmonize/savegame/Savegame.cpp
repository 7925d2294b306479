#include "harmonize/savegame/Savegame.h"

#include "harmonize/SettingsTable.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/levels/NextLevel.h"
#include "harmonize/savegame/ProgressAchievements.h"
#include "harmonize/savegame/SavegameStorage.h"
#include "harmonize/utils/AppEventQueue.h"
#include "quern/LittleEndian.h"
#include "quern/debug/Log.h"
#include "quern/io/AsyncUserStorage.h"
#include "quern/platform/Clock.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/platform/Thread.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace harmonize {

using quern::io::AsyncUserStorage;
using quern::io::UserStorageError;
using quern::io::UserStorageResult;

namespace {

constexpr u8 kMaxCompletions = 255;
constexpr i32 kMaxNibble = 15;

u32 slotIdOf(const u8* levelRecord) { return static_cast<u32>(LevelList::recordLevelId(levelRecord)); }

// The first slot from the id's home onwards that holds `key`, or -1. Every
// slot is probed: a lookup does not stop at an empty one.
i32 probeSlots(const ProgressRecord& record, u32 levelId, u32 key)
{
    for (i32 probe = 0; probe < kLevelSlotCount; ++probe) {
        const i32 slot = static_cast<i32>((levelId + static_cast<u32>(probe)) % kLevelSlotCount);
        if (record.levelIds[slot] == key)
            return slot;
    }
    return -1;
}

void recordResult(ProgressRecord& record, i32 slot, const LevelResult& result)
{
    if (record.completions[slot] < kMaxCompletions)
        ++record.completions[slot];

    // Counts come from game counters; out-of-range ones must not spill into
    // the neighbouring nibble or wrap a score.
    const i32 deaths = std::max(result.deaths, 0);
    const u8 deathScore = deaths < 255 ? static_cast<u8>(255 - deaths) : 0;
    record.deathScore[slot] = std::max(record.deathScore[slot], deathScore);

    const i32 notToSave = kMaxNibble - std::clamp(result.toSave, 0, kMaxNibble);
    const i32 saved = std::max<i32>(record.savedNibbles[slot] & 0x0F, std::clamp(result.saved, 0, kMaxNibble));
    record.savedNibbles[slot] = static_cast<u8>(notToSave << 4 | saved);

    record.collected[slot] = std::max(record.collected[slot], static_cast<u8>(result.collected));
}

void fatalWhenRefused(const UserStorageResult& result)
{
    if (result.code != UserStorageError::NoError)
        QUERN_FATAL(result.message);
}

} // namespace

i64 ProgressRecord::savedAt() const { return static_cast<i64>(quern::readLittleEndian64(savedAtBytes)); }

void ProgressRecord::setSavedAt(i64 seconds) { quern::writeLittleEndian64(savedAtBytes, static_cast<u64>(seconds)); }

void resetProgress(ProgressRecord& record)
{
    std::memset(&record, 0, sizeof record);
    record.version = kProgressVersion;
    record.setSavedAt(static_cast<i64>(quern::platform::getCalendarSeconds()));
}

i32 findLevelSlot(const ProgressRecord& record, u32 levelId)
{
    // 0 marks an empty slot, so it is never a level's key.
    return levelId == 0 ? -1 : probeSlots(record, levelId, levelId);
}

Savegame::Savegame()
    : status(SavegameStatus::NotRequested)
    , m_storage(std::make_unique<SavegameStorage>())
    , m_unkept(std::make_shared<UnkeptFinishes>())
{
    reset();
}

Savegame::~Savegame() = default;

void Savegame::reset() { resetProgress(record); }

i32 Savegame::findSlot(u32 levelId) const { return findLevelSlot(record, levelId); }

bool Savegame::unread() const
{
    switch (status) {
    case SavegameStatus::NotRequested:
    case SavegameStatus::SizeRequested:
    case SavegameStatus::Reading:
    case SavegameStatus::FinishedBeforeRequest:
    case SavegameStatus::FinishedWhileSizing:
    case SavegameStatus::FinishedWhileReading:
        return true;
    default:
        return false;
    }
}

bool Savegame::settled() const { return !unread(); }

bool Savegame::requested() const
{
    return status != SavegameStatus::NotRequested && status != SavegameStatus::FinishedBeforeRequest;
}

void Savegame::load(AsyncUserStorage& storage, AppEventQueue& queue)
{
    if (Settings::Development.resetProgress) {
        reset();
        const UserStorageResult removed = storage.requestRemove(kSavegameFileName, nullptr);
        if (removed.code != UserStorageError::NoError)
            QUERN_LOG(1) << "Savegame not removed: " << removed.message << std::endl;
        status = SavegameStatus::None;
        return;
    }
    fatalWhenRefused(m_storage->requestSize(storage, queue));
    status = status == SavegameStatus::FinishedBeforeRequest ? SavegameStatus::FinishedWhileSizing
                                                             : SavegameStatus::SizeRequested;
}

void Savegame::write(AsyncUserStorage& storage, AppEventQueue& queue, bool keepOldFile)
{
    record.version = kProgressVersion;
    record.setSavedAt(static_cast<i64>(quern::platform::getCalendarSeconds()));
    status = keepOldFile ? SavegameStatus::KeepingDamaged : SavegameStatus::Unwritten;
    if (SavegameStorage::requestWrite(storage, queue, record, m_unkept, keepOldFile))
        ++m_writesInFlight;
}

bool Savegame::readAgain(AsyncUserStorage& storage, AppEventQueue& queue)
{
    const UserStorageResult asked = m_storage->requestSize(storage, queue);
    if (asked.code != UserStorageError::NoError) {
        QUERN_LOG(1) << "Savegame " << kSavegameFileName << " not read again: " << asked.message << std::endl;
        return false;
    }
    status = SavegameStatus::FinishedWhileSizing;
    return true;
}

void Savegame::writeFinishesMadeWhileUnread(AsyncUserStorage& storage, AppEventQueue& queue)
{
    ProgressRecord stored;
    if (m_storage->takeLoaded(stored)) {
        // Besides the finishes no file has (m_unkept) the record may hold
        // what a file held before: the progress of a folder that was then
        // put back at the path while the game ran. That copy is of the same
        // progress, older or newer, so a level keeps the more finishes of
        // the two, and the finishes no file has are added to it.
        ProgressRecord run = record;
        for (i32 slot = 0; slot < kLevelSlotCount; ++slot) {
            const u32 id = run.levelIds[slot];
            const i32 to = findLevelSlot(stored, id);
            if (id == 0 || to < 0)
                continue;
            const i32 fresh = std::min<i32>(run.completions[slot], m_unkept->count(id));
            stored.completions[to]
                = std::max<u8>(stored.completions[to], static_cast<u8>(run.completions[slot] - fresh));
            // A level with no finish to add still brings its best results.
            if (fresh == 0) {
                stored.deathScore[to] = std::max(stored.deathScore[to], run.deathScore[slot]);
                stored.collected[to] = std::max(stored.collected[to], run.collected[slot]);
                const i32 saved = std::max(stored.savedNibbles[to] & 0x0F, run.savedNibbles[slot] & 0x0F);
                stored.savedNibbles[to] = static_cast<u8>((stored.savedNibbles[to] & 0xF0) | saved);
            }
            run.completions[slot] = static_cast<u8>(fresh);
        }
        mergeFinishes(stored, run);
        record = stored;
    }
    write(storage, queue);
}

void Savegame::onStorageEvent(AppEventType type, AsyncUserStorage& storage, AppEventQueue& queue)
{
    switch (type) {
    case AppEventType::SavegameFound:
        fatalWhenRefused(m_storage->requestRead(storage, queue));
        status = status == SavegameStatus::FinishedWhileSizing ? SavegameStatus::FinishedWhileReading
                                                               : SavegameStatus::Reading;
        break;
    case AppEventType::SavegameMissing:
        if (status == SavegameStatus::FinishedWhileSizing)
            writeFinishesMadeWhileUnread(storage, queue);
        else
            status = SavegameStatus::None;
        break;
    case AppEventType::SavegameLoaded:
        if (status == SavegameStatus::FinishedWhileReading) {
            writeFinishesMadeWhileUnread(storage, queue);
        } else {
            m_storage->takeLoaded(record);
            status = SavegameStatus::Loaded;
        }
        break;
    case AppEventType::SavegameStored:
        // Writes answer in the order they were sent: the last answer says
        // whether the file holds the record.
        m_readsForUnread = 0;
        if (status == SavegameStatus::KeepingDamagedFinished)
            write(storage, queue);
        else if (status == SavegameStatus::Unwritten || status == SavegameStatus::KeepingDamaged)
            status = SavegameStatus::Loaded;
        break;
    default:
        break;
    }
}

void Savegame::onStorageFailure(
    AppEventType type, const SavegameResultEvent& result, AsyncUserStorage& storage, AppEventQueue& queue)
{
    if (type == AppEventType::SavegameStored) {
        if (result.fault == SavegameFault::DamagedNotKept) {
            status = SavegameStatus::Unreadable;
        } else if (result.code == quern::io::UserStorageError::NotReadYet) {
            // A folder put back at the path holds a savegame this run did
            // not read: read as at a start, the record merged into it.
            if (status != SavegameStatus::Loaded && status != SavegameStatus::Unwritten
                && status != SavegameStatus::None)
                return;
            if (m_readsForUnread < kReadsForUnread) {
                ++m_readsForUnread;
                readAgain(storage, queue);
                return;
            }
            if (m_readsForUnread++ == kReadsForUnread)
                QUERN_LOG(1) << "Savegame " << kSavegameFileName << " not written: its folder was found put back "
                             << "again after each of " << kReadsForUnread << " reads in a row; it is not read again "
                             << "for this finish, and the levels finished in this run are written with the next one"
                             << std::endl;
            status = SavegameStatus::Unwritten;
        }
        else if (status == SavegameStatus::Loaded || status == SavegameStatus::KeepingDamaged
            || status == SavegameStatus::KeepingDamagedFinished)
            // Kept aside (or never there) and not written: the next finish writes again.
            status = SavegameStatus::Unwritten;
        return;
    }
    if (type != AppEventType::SavegameLoaded && type != AppEventType::SavegameMissing)
        return;
    const bool finished
        = status == SavegameStatus::FinishedWhileSizing || status == SavegameStatus::FinishedWhileReading;
    if (!finished)
        reset();
    // Succeeded with "not found" is a missing file; a failed size request is
    // a file there that cannot be looked at.
    const bool damaged = type == AppEventType::SavegameLoaded && result.fault == SavegameFault::NotASavegame;
    status = damaged ? SavegameStatus::Damaged : SavegameStatus::Unreadable;
    // The finishes of this run are the progress now; a damaged file goes
    // aside as they are written.
    if (finished && damaged)
        write(storage, queue, true);
}

void Savegame::handleStorageResult(AppEventType type, const SavegameResultEvent& result,
    quern::io::AsyncUserStorage& storage, AppEventQueue& queue, const LevelList& levels)
{
    if (type == AppEventType::SavegameStored && m_writesInFlight > 0)
        --m_writesInFlight;
    if (result.succeeded) {
        onStorageEvent(type, storage, queue);
        // A write landed with every finish made: a failure before it is no
        // cause of anything any more.
        if ((type == AppEventType::SavegameStored && m_unkept->names().empty())
            || type == AppEventType::SavegameLoaded)
            m_lastFailure.clear();
    } else {
        const char* text = result.errorText ? result.errorText : "Savegame request failed";
        QUERN_LOG(1) << text << std::endl;
        m_lastFailure = text;
        onStorageFailure(type, result, storage, queue);
    }
    if (settled())
        refreshLevelTable(levels);
}

void Savegame::refreshLevelTable(const LevelList& levels)
{
    for (i32 i = 0; i < levels.levelRecordCount(); ++i) {
        const u32 id = slotIdOf(levels.levelRecord(i));
        if (id == 0 || findSlot(id) >= 0)
            continue;
        const i32 slot = probeSlots(record, id, 0);
        if (slot < 0)
            continue;
        record.levelIds[slot] = id;
        record.completions[slot] = 0;
        record.deathScore[slot] = 0;
        record.savedNibbles[slot] = 0;
        record.collected[slot] = 0;
    }
}

bool Savegame::isLevelUnlocked(const u8* levelRecord) const
{
    if (Settings::Development.unlockLevels)
        return true;
    // Nothing finished and nothing read: the record holds nothing to show.
    if (status == SavegameStatus::NotRequested || status == SavegameStatus::SizeRequested
        || status == SavegameStatus::None)
        return false;
    const i32 slot = findSlot(slotIdOf(levelRecord));
    if (slot < 0) {
        quern::debug::softAssert(LevelList::recordName(levelRecord), "", __FILE__, __LINE__);
        return false;
    }
    return record.completions[slot] != 0;
}

void Savegame::onLevelFinished(i32 finished, i32 next, const LevelResult& result, const LevelList& levels,
    PlatformServices& platform, AsyncUserStorage& storage, AppEventQueue& queue)
{
    if (levels.findExtraEntry(next))
        next = nextLevelAfter(next, levels);
    const u8* finishedRecord = levels.findLevelOfIndex(finished);
    if (!finishedRecord)
        return;
    // A finish tries the file anew, however many reads the last one made.
    m_readsForUnread = 0;
    // After the final level there is nothing to continue with, but its finish
    // still counts.
    const u8* nextRecord = levels.findLevelOfIndex(next);

    refreshLevelTable(levels);
    record.nextLevelId = nextRecord ? LevelList::recordLevelId(nextRecord) : 0;
    record.lastLevelId = LevelList::recordLevelId(finishedRecord);
    const i32 slot = findSlot(slotIdOf(finishedRecord));
    if (slot >= 0) {
        recordResult(record, slot, result);
        m_unkept->add(slotIdOf(finishedRecord), LevelList::recordName(finishedRecord));
        // Only a record that holds the whole stored progress: one missing
        // what the file holds would take statistics back.
        if (status == SavegameStatus::Loaded || status == SavegameStatus::Unwritten)
            evaluateProgressAchievements(record, levels, platform);
    }

    switch (status) {
    case SavegameStatus::NotRequested:
    case SavegameStatus::FinishedBeforeRequest:
        status = SavegameStatus::FinishedBeforeRequest;
        break;
    case SavegameStatus::SizeRequested:
    case SavegameStatus::FinishedWhileSizing:
        status = SavegameStatus::FinishedWhileSizing;
        break;
    case SavegameStatus::Reading:
    case SavegameStatus::FinishedWhileReading:
        status = SavegameStatus::FinishedWhileReading;
        break;
    case SavegameStatus::None:
    case SavegameStatus::Loaded:
    case SavegameStatus::Unwritten:
        write(storage, queue);
        break;
    case SavegameStatus::Damaged:
        write(storage, queue, true);
        break;
    case SavegameStatus::KeepingDamaged:
    case SavegameStatus::KeepingDamagedFinished:
        // Sent once the damaged file is safe: a write now could overtake it.
        QUERN_LOG(2) << "Savegame not written yet: the damaged one is still being kept" << std::endl;
        status = SavegameStatus::KeepingDamagedFinished;
        break;
    case SavegameStatus::Unreadable:
        // The file is never written over unread: a failing disk may answer
        // the next time, so the read is tried again with this finish
        // waiting for it (and once more at the exit).
        QUERN_LOG(1) << "Savegame not written yet: " << kSavegameFileName
                     << " could not be read; it is read again now, and the levels finished in this run wait for it"
                     << std::endl;
        readAgain(storage, queue);
        break;
    }
}

bool Savegame::awaitsAnswer() const
{
    if (m_writesInFlight > 0)
        return true;
    // A read nothing waits for is not waited for: the quit ends at once.
    return status == SavegameStatus::FinishedWhileSizing || status == SavegameStatus::FinishedWhileReading;
}

const char* Savegame::waitForAnswer(
    AsyncUserStorage& storage, AppEventQueue& queue, u32 stallMilliseconds, std::string& cause) const
{
    // Only the savegame's own requests are waited for: another request the
    // storage is stuck on (a replay's read) answers nothing of the savegame.
    // Every answer is posted before its request counts as done, so an answer
    // is in the queue once it came.
    const auto milliseconds = quern::platform::readMonotonicMilliseconds;
    const u64 since = milliseconds();
    while (queue.isEmpty()) {
        if (storage.isAbandoned())
            return "the storage gave its requests up";
        if (quern::platform::quitWaitsOver())
            return "the quit could wait no longer";
        if (milliseconds() - since >= stallMilliseconds) {
            cause = "the storage did not answer for " + std::to_string(stallMilliseconds) + " ms";
            return cause.c_str();
        }
        quern::platform::sleepMilliseconds(1);
    }
    return nullptr;
}

bool Savegame::finishForExit(AsyncUserStorage& storage, AppEventQueue& queue, const LevelList& levels,
    u32 stallMilliseconds)
{
    bool readTried = false;
    // Only a write that failed before the exit is tried again: one the exit
    // sends itself (the finishes that waited for the read) would meet the
    // same disk at once, and say the same failure twice.
    bool writeTried = status != SavegameStatus::Unwritten;
    const char* stalled = nullptr;
    std::string stallText;
    for (;;) {
        // The answers already in, the one the last frame left included, and
        // after a wait that ended without one, those that came as it ended.
        for (i32 front = queue.frontStoredType(); front >= 0; front = queue.frontStoredType()) {
            const AppEventType type = appEventTypeOf(static_cast<u16>(front));
            if (type != AppEventType::SavegameFound && type != AppEventType::SavegameMissing
                && type != AppEventType::SavegameLoaded && type != AppEventType::SavegameStored) {
                queue.drop();
                continue;
            }
            SavegameResultEvent result {};
            queue.popByType(result, static_cast<u16>(front));
            handleStorageResult(type, result, storage, queue, levels);
        }
        if (awaitsAnswer()) {
            if (stalled)
                break;
            stalled = waitForAnswer(storage, queue, stallMilliseconds, stallText);
            continue;
        }
        stalled = nullptr;
        if (status == SavegameStatus::Unreadable && !m_unkept->names().empty() && !readTried) {
            readTried = true;
            if (readAgain(storage, queue))
                continue;
        }
        // No write under way and the record not on the file: the last one failed.
        if (status == SavegameStatus::Unwritten && !writeTried) {
            writeTried = true;
            write(storage, queue);
            if (m_writesInFlight > 0)
                continue;
        }
        break;
    }
    const std::string names = m_unkept->names();
    if (names.empty())
        return true;
    if (stalled) {
        logUnkeptFinishes(names, stalled);
    } else if (status == SavegameStatus::FinishedBeforeRequest) {
        logUnkeptFinishes(names, "it was not asked for in this run");
    } else {
        logUnkeptFinishes(names, m_lastFailure.empty() ? "it could not be written" : m_lastFailure.c_str());
    }
    // Said: an end after this one adds nothing of them.
    m_unkept->said();
    return false;
}

void Savegame::logUnkeptFinishes(const std::string& names, const char* cause)
{
    QUERN_LOG(1) << "Savegame " << kSavegameFileName << " not written at the exit (" << cause
                 << "): the levels finished in this run are not kept: " << names << std::endl;
}

void Savegame::mergeFinishes(ProgressRecord& stored, const ProgressRecord& run)
{
    for (i32 from = 0; from < kLevelSlotCount; ++from) {
        const u32 id = run.levelIds[from];
        if (id == 0 || run.completions[from] == 0)
            continue;
        i32 to = findLevelSlot(stored, id);
        if (to < 0) {
            to = probeSlots(stored, id, 0);
            if (to < 0)
                continue;
            stored.levelIds[to] = id;
            stored.completions[to] = stored.deathScore[to] = stored.savedNibbles[to] = stored.collected[to] = 0;
        }
        stored.completions[to]
            = static_cast<u8>(std::min<i32>(kMaxCompletions, stored.completions[to] + run.completions[from]));
        stored.deathScore[to] = std::max(stored.deathScore[to], run.deathScore[from]);
        // The shards left in the level are the last finish's; the best count found is kept.
        const i32 saved = std::max(stored.savedNibbles[to] & 0x0F, run.savedNibbles[from] & 0x0F);
        stored.savedNibbles[to] = static_cast<u8>((run.savedNibbles[from] & 0xF0) | saved);
        stored.collected[to] = std::max(stored.collected[to], run.collected[from]);
    }
    stored.lastLevelId = run.lastLevelId;
    stored.nextLevelId = run.nextLevelId;
}

const u8* Savegame::findLastLevel(const LevelList& levels) const
{
    if (record.lastLevelId == 0)
        return nullptr;
    for (i32 i = 0; i < levels.levelRecordCount(); ++i)
        if (LevelList::recordLevelId(levels.levelRecord(i)) == record.lastLevelId)
            return levels.levelRecord(i);
    return nullptr;
}

} // namespace harmonize
