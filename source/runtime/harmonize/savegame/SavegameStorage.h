#pragma once
// The savegame's side of the asynchronous user storage. Completions run on the
// storage worker thread and touch nothing of the Savegame but the finishes
// the file lacks, which a write that lands takes off at once: they answer
// with savegame app events, and a read leaves what it decoded here until the
// main thread installs it on SavegameLoaded. Every write carries its own
// copy of the file image, so a later finish never changes bytes still being
// written.

#include "harmonize/savegame/Savegame.h"
#include "quern/debug/MutexImpl.h"
#include "quern/io/UserStorage.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace harmonize {

// The finishes the file lacks, each until a write sent after it lands: the
// main thread adds them, and the worker a write lands on takes them off as
// it lands, before its answer is posted. The line an end before the exit's
// says (platform::setQuitLosses) is set from here at each change, so it
// names what is not on disk whether the main thread heard of the write yet
// or not.
class UnkeptFinishes {
public:
    UnkeptFinishes() = default;
    UnkeptFinishes(const UnkeptFinishes&) = delete;
    UnkeptFinishes& operator=(const UnkeptFinishes&) = delete;

    // A finish of `levelId`, named `name` in the line, recorded in memory.
    void add(u32 levelId, const std::string& name);
    // How many finishes were recorded: a write sent now holds all of them.
    u64 recorded() const;
    // A write holding the first `through` finishes recorded landed.
    void landed(u64 through);
    // The finishes of `levelId` the file lacks.
    i32 count(u32 levelId) const;
    // The finishes the file lacks by level, in the order they were first
    // made: "Playground, Cliffs (2 times)"; empty for none.
    std::string names() const;
    // The exit said its own line of them: an end after it adds nothing.
    void said();

private:
    // With m_lock held: names(), and the line kept ready as they stand.
    std::string namesHeld() const;
    void keepReady() const;

    struct Finish {
        u64 number;
        u32 levelId;
        std::string name;
    };
    mutable quern::debug::MutexImpl m_lock;
    std::vector<Finish> m_finishes;
    u64 m_recorded = 0;
    bool m_said = false;
};

class SavegameStorage final : public quern::io::UserStorageListener {
public:
    SavegameStorage() = default;
    SavegameStorage(const SavegameStorage&) = delete;
    SavegameStorage& operator=(const SavegameStorage&) = delete;

    // Size and read requests answer through this object, which must outlive
    // them. The result is the storage's immediate answer.
    quern::io::UserStorageResult requestSize(quern::io::AsyncUserStorage& storage, AppEventQueue& queue);
    quern::io::UserStorageResult requestRead(quern::io::AsyncUserStorage& storage, AppEventQueue& queue);
    // Sends the image of `record` to the file; a refusal is logged as an error.
    // With `keepOldFile`, the file there is first renamed to
    // kDamagedSavegameFileName; the image is written only once that worked
    // (or there was no file), else SavegameStored fails with kSavegameNotKept.
    // True when a SavegameStored answer follows; false when the storage
    // refused the write at once (logged) and none comes. The finishes
    // recorded in `unkept` so far are in `record`: the write takes them off
    // as it lands.
    static bool requestWrite(quern::io::AsyncUserStorage& storage, AppEventQueue& queue, const ProgressRecord& record,
        std::shared_ptr<UnkeptFinishes> unkept, bool keepOldFile = false);

    // Moves the record the last successful read decoded into `out`; false when
    // none is waiting.
    bool takeLoaded(ProgressRecord& out);

    void onUserStorageComplete(const quern::io::UserStorageResult& result) override;

private:
    void onSize(const quern::io::UserStorageResult& result);
    void onRead(const quern::io::UserStorageResult& result);

    std::atomic<AppEventQueue*> m_queue { nullptr };
    // The size the size request found, which the read goes by; and the text
    // of a file of another size, which its event points into.
    std::atomic<u64> m_fileSize { 0 };
    std::string m_wrongSizeText;
    // Filled by the one read the savegame makes (a second one is never in flight).
    u8 m_image[kSavegameImageSize] = {};
    quern::debug::MutexImpl m_lock;
    ProgressRecord m_loaded {};
    bool m_hasLoaded = false;
};

// The error texts of a savegame that was read but is no savegame, and of a
// damaged one that could not be moved aside before a write. A file of
// another size than a savegame's is named by its size instead.
inline constexpr const char* kInvalidSavegame = "Invalid savegame default.save (damaged, or no savegame at all): it "
                                                "is kept aside as default.save.damaged before the next save";
inline constexpr const char* kSavegameNotKept = "The damaged savegame could not be kept; it is not written over";
// A write's failure text when the storage answered NotReadYet (the file is
// one of a folder put back at the player's path while the game ran, which
// the game has not read): read before it is written, its finishes merged.
// The savegame acts on the code; the text is what the log says.
inline constexpr const char* kSavegameNotReadYet = "Savegame default.save not written: its folder was put back while "
                                                   "the game ran, and it is read first";

// Posts a savegame event with its error text (null on success), flag, the
// storage's code where one answered and what the file was found to be,
// growing a full queue. The savegame acts on the code and the fault; the
// text is what the log says.
void postSavegameResult(AppEventQueue& queue, AppEventType type, const char* errorText, bool succeeded,
    quern::io::UserStorageError code = quern::io::UserStorageError::NoError,
    SavegameFault fault = SavegameFault::None);

} // namespace harmonize
