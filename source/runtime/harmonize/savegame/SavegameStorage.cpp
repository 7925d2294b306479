#include "harmonize/savegame/SavegameStorage.h"

#include "harmonize/utils/AppEventQueue.h"
#include "quern/debug/Log.h"
#include "quern/io/AsyncUserStorage.h"
#include "quern/platform/TerminationSignals.h"

#include <algorithm>
#include <set>
#include <cstring>
#include <string>
#include <ostream>

namespace harmonize {

using quern::io::AsyncUserStorage;
using quern::io::UserStorageError;
using quern::io::UserStorageOperation;
using quern::io::UserStorageResult;

namespace {

// The error text of a failed savegame request, naming the file and the
// storage's cause (its message, which carries the system's words where the
// codes have none). Event texts must outlive the event: each distinct text is
// made once and kept, and the causes are a short fixed list.
const char* failureText(UserStorageOperation operation, const UserStorageResult& result)
{
    static quern::debug::MutexImpl lock;
    static std::set<std::string> texts;
    const char* cause = result.message ? result.message : quern::io::userStorageMessage(result.code);
    const std::string text = std::string("Savegame ") + kSavegameFileName
        + (operation == UserStorageOperation::Write ? " not written: " : " not read: ") + cause;
    quern::debug::MutexLock held(lock);
    return texts.insert(text).first->c_str();
}

// One write in flight: the image it sends lives exactly as long as the
// request and is freed when the storage has answered.
class SavegameWrite final : public quern::io::UserStorageListener {
public:
    SavegameWrite(AsyncUserStorage& storage, AppEventQueue& queue, const ProgressRecord& record,
        std::shared_ptr<UnkeptFinishes> unkept)
        : m_storage(storage)
        , m_queue(queue)
        , m_unkept(std::move(unkept))
        , m_through(m_unkept->recorded())
    {
        Savegame::scrambleImage(record, m_image);
    }

    // Queues the write; false (and logged) when the storage refuses it, and
    // then no completion comes.
    bool submit()
    {
        const UserStorageResult queued = m_storage.requestWrite(kSavegameFileName, m_image, kSavegameImageSize, 0, this);
        if (queued.code == UserStorageError::NoError)
            return true;
        QUERN_LOG(1) << "Savegame not written: " << queued.message << std::endl;
        return false;
    }

    void onUserStorageComplete(const UserStorageResult& result) override
    {
        if (result.operation == quern::io::UserStorageOperation::KeepAside) {
            onKept(result);
            return;
        }
        const bool written = result.code == UserStorageError::NoError;
        // On disk now: no end says otherwise from here on, whenever the
        // main thread takes the answer.
        if (written)
            m_unkept->landed(m_through);
        postSavegameResult(m_queue, AppEventType::SavegameStored,
            written                                          ? nullptr
                : result.code == UserStorageError::NotReadYet ? kSavegameNotReadYet
                                                              : failureText(UserStorageOperation::Write, result),
            written, result.code);
        delete this;
    }

private:
    void onKept(const UserStorageResult& result)
    {
        if (result.code == UserStorageError::NoError) {
            QUERN_LOG(2) << "Kept the damaged savegame as " << kDamagedSavegameFileName
                         << " (copies kept before it are numbered from " << kDamagedSavegameFileName << ".1, newest first)"
                         << std::endl;
        } else if (result.code != UserStorageError::PathNotFound) {
            QUERN_LOG(1) << "Damaged savegame not kept as " << kDamagedSavegameFileName << ": " << result.message
                         << std::endl;
            postSavegameResult(m_queue, AppEventType::SavegameStored, kSavegameNotKept, false, result.code,
                SavegameFault::DamagedNotKept);
            delete this;
            return;
        }
        if (!submit()) {
            postSavegameResult(m_queue, AppEventType::SavegameStored, "Savegame not written", false);
            delete this;
        }
    }

    AsyncUserStorage& m_storage;
    AppEventQueue& m_queue;
    std::shared_ptr<UnkeptFinishes> m_unkept;
    u64 m_through; // the finishes the image holds
    u8 m_image[kSavegameImageSize];
};

} // namespace

namespace {

constexpr const char* kInvalidSavegameStart = "Invalid savegame ";

} // namespace

void UnkeptFinishes::add(u32 levelId, const std::string& name)
{
    quern::debug::MutexLock lock(m_lock);
    m_finishes.push_back({ ++m_recorded, levelId, name });
    keepReady();
}

u64 UnkeptFinishes::recorded() const
{
    quern::debug::MutexLock lock(m_lock);
    return m_recorded;
}

void UnkeptFinishes::landed(u64 through)
{
    quern::debug::MutexLock lock(m_lock);
    // Writes land in the order they were sent, each with every finish
    // before it: those are the first ones here.
    const auto kept = std::find_if(
        m_finishes.begin(), m_finishes.end(), [through](const Finish& finish) { return finish.number > through; });
    if (kept == m_finishes.begin())
        return;
    m_finishes.erase(m_finishes.begin(), kept);
    keepReady();
}

i32 UnkeptFinishes::count(u32 levelId) const
{
    quern::debug::MutexLock lock(m_lock);
    return static_cast<i32>(std::count_if(
        m_finishes.begin(), m_finishes.end(), [levelId](const Finish& finish) { return finish.levelId == levelId; }));
}

std::string UnkeptFinishes::names() const
{
    quern::debug::MutexLock lock(m_lock);
    return namesHeld();
}

void UnkeptFinishes::said()
{
    quern::debug::MutexLock lock(m_lock);
    m_said = true;
    quern::platform::setQuitLosses("");
}

std::string UnkeptFinishes::namesHeld() const
{
    std::string names;
    for (auto finish = m_finishes.begin(); finish != m_finishes.end(); ++finish) {
        const u32 id = finish->levelId;
        const auto same = [id](const Finish& other) { return other.levelId == id; };
        if (std::find_if(m_finishes.begin(), finish, same) != finish)
            continue;
        if (!names.empty())
            names += ", ";
        names += finish->name;
        if (const auto times = std::count_if(finish, m_finishes.end(), same); times > 1)
            names += " (" + std::to_string(times) + " times)";
    }
    return names;
}

void UnkeptFinishes::keepReady() const
{
    if (m_said)
        return;
    const std::string line = m_finishes.empty() ? std::string()
                                                : std::string("Savegame ") + kSavegameFileName
            + " not written: the levels finished in this run are not kept: " + namesHeld();
    quern::platform::setQuitLosses(line.c_str());
}

void postSavegameResult(AppEventQueue& queue, AppEventType type, const char* errorText, bool succeeded,
    UserStorageError code, SavegameFault fault)
{
    SavegameResultEvent event {};
    event.errorText = errorText;
    event.succeeded = succeeded ? 1 : 0;
    event.fault = fault;
    event.code = code;
    queue.pushGrowing(type, &event, sizeof event);
}

UserStorageResult SavegameStorage::requestSize(AsyncUserStorage& storage, AppEventQueue& queue)
{
    m_queue.store(&queue, std::memory_order_release);
    return storage.requestFileSize(kSavegameFileName, this);
}

UserStorageResult SavegameStorage::requestRead(AsyncUserStorage& storage, AppEventQueue& queue)
{
    m_queue.store(&queue, std::memory_order_release);
    return storage.requestRead(kSavegameFileName, m_image, kSavegameImageSize, this);
}

bool SavegameStorage::requestWrite(AsyncUserStorage& storage, AppEventQueue& queue, const ProgressRecord& record,
    std::shared_ptr<UnkeptFinishes> unkept, bool keepOldFile)
{
    SavegameWrite* write = new SavegameWrite(storage, queue, record, std::move(unkept));
    if (!keepOldFile) {
        // A refused request never completes: the progress of this finish
        // reaches the file only with the next one, or at the exit.
        if (write->submit())
            return true;
        delete write;
        return false;
    }
    // The write follows from the worker once the old file is safe.
    const UserStorageResult queued = storage.requestKeepAside(kSavegameFileName, kDamagedSavegameFileName, write);
    if (queued.code != UserStorageError::NoError) {
        QUERN_LOG(1) << "Savegame not written: " << queued.message << std::endl;
        postSavegameResult(
            queue, AppEventType::SavegameStored, kSavegameNotKept, false, queued.code, SavegameFault::DamagedNotKept);
        delete write;
    }
    return true;
}

bool SavegameStorage::takeLoaded(ProgressRecord& out)
{
    quern::debug::MutexLock lock(m_lock);
    if (!m_hasLoaded)
        return false;
    out = m_loaded;
    m_hasLoaded = false;
    return true;
}

void SavegameStorage::onUserStorageComplete(const UserStorageResult& result)
{
    switch (result.operation) {
    case UserStorageOperation::FileSize:
        onSize(result);
        break;
    case UserStorageOperation::Read:
        onRead(result);
        break;
    default:
        break;
    }
}

void SavegameStorage::onSize(const UserStorageResult& result)
{
    AppEventQueue& queue = *m_queue.load(std::memory_order_acquire);
    m_fileSize.store(result.code == UserStorageError::NoError ? result.value : 0, std::memory_order_release);
    if (result.code == UserStorageError::NoError)
        postSavegameResult(queue, AppEventType::SavegameFound, nullptr, true);
    else if (result.code == UserStorageError::PathNotFound)
        postSavegameResult(queue, AppEventType::SavegameMissing, result.message, true); // no file yet: no failure
    else
        postSavegameResult(
            queue, AppEventType::SavegameMissing, failureText(UserStorageOperation::Read, result), false);
}

void SavegameStorage::onRead(const UserStorageResult& result)
{
    AppEventQueue& queue = *m_queue.load(std::memory_order_acquire);
    // A FIFO, a device or a socket holds no savegame, so it is damaged as a
    // short file is: kept aside before the next save.
    if (result.code != UserStorageError::NoError && result.code != UserStorageError::ReadError
        && result.code != UserStorageError::NotRegularFile) {
        postSavegameResult(queue, AppEventType::SavegameLoaded, failureText(UserStorageOperation::Read, result), false);
        return;
    }
    // A file of another size is no savegame of this game, whatever it holds
    // (a short one reads short, which the storage calls a read error).
    if (const u64 size = m_fileSize.load(std::memory_order_acquire); size != kSavegameImageSize) {
        m_wrongSizeText = std::string(kInvalidSavegameStart) + kSavegameFileName + " (" + std::to_string(size)
            + " bytes, where a savegame has " + std::to_string(kSavegameImageSize) + "): it is kept aside as "
            + kDamagedSavegameFileName + " before the next save";
        postSavegameResult(queue, AppEventType::SavegameLoaded, m_wrongSizeText.c_str(), false, result.code,
            SavegameFault::NotASavegame);
        return;
    }
    ProgressRecord decoded;
    if (!Savegame::unscrambleImage(decoded, m_image, result.value)) {
        postSavegameResult(
            queue, AppEventType::SavegameLoaded, kInvalidSavegame, false, result.code, SavegameFault::NotASavegame);
        return;
    }
    {
        quern::debug::MutexLock lock(m_lock);
        m_loaded = decoded;
        m_hasLoaded = true;
    }
    postSavegameResult(queue, AppEventType::SavegameLoaded, nullptr, true);
}

} // namespace harmonize
