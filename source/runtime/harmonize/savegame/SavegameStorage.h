#pragma once
// The savegame's side of the asynchronous user storage. Completions run on the
// storage worker thread and touch nothing of the Savegame: they answer with
// savegame app events, and a read leaves what it decoded here until the main
// thread installs it on SavegameLoaded. Every write carries its own copy of
// the file image, so a later finish never changes bytes still being written.

#include "harmonize/savegame/Savegame.h"
#include "quern/debug/MutexImpl.h"
#include "quern/io/UserStorage.h"

#include <atomic>
#include <string>

namespace harmonize {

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
    // refused the write at once (logged) and none comes.
    static bool requestWrite(quern::io::AsyncUserStorage& storage, AppEventQueue& queue, const ProgressRecord& record,
        bool keepOldFile = false);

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
