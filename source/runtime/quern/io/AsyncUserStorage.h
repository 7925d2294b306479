#pragma once
// User-file requests run on the background worker thread so the game never blocks on
// storage. Each request returns at once; the real outcome goes to the request's
// listener, on the worker thread. The caller keeps the name, buffer and data alive
// and unchanged until the completion arrives.

#include "quern/containers/BlockPool.h"
#include "quern/debug/MutexImpl.h"
#include "quern/io/HomeFileSystem.h"
#include "quern/io/UserStorage.h"
#include "quern/memory/Allocator.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/threads/Task.h"
#include "quern/threads/TaskQueuePool.h"

#include <atomic>
#include <optional>
#include <string>

namespace quern::io {

class AsyncUserStorage;

inline constexpr u8 kNoWaitedWorker = 0xff;

// One queued request: a task of the background worker. Lives in its storage's
// request pool and goes back there once it has run and reported.
class UserStorageRequest final : public threads::Task {
public:
    UserStorageRequest(AsyncUserStorage& storage, UserStorageOperation operation, const char* name, void* buffer,
                       u64 size, i32 flag, UserStorageListener* listener);

    void run(threads::TaskRange range) override;

private:
    friend class AsyncUserStorage;

    AsyncUserStorage& m_storage;
    UserStorageOperation m_operation;
    const char* m_name;
    void* m_buffer; // the read buffer, or the write data
    u64 m_size;
    i32 m_flag;
    UserStorageListener* m_listener;
    void* m_poolLink = nullptr; // the request pool's free-list link while the record is free
    // The storage's list of requests whose file is not done with yet (queued,
    // or running up to its answer), for the exit's report and for the worker
    // a waited request of the same file goes to. A request leaves it before
    // its listener is told: the name is the caller's, freed once told.
    UserStorageRequest* m_previous = nullptr;
    UserStorageRequest* m_next = nullptr;
    bool m_listed = false;
    // The worker for waited requests it went to (an index into the
    // storage's), or kNoWaitedWorker.
    u8 m_waitedWorker;
};

class AsyncUserStorage : public UserStorage {
public:
    static constexpr u64 kRequestGrowCount = 8;
    // Workers for waited requests at most: one for each file the disk holds
    // a request of at once, past which a request waits behind another's.
    static constexpr u8 kWaitedWorkerLimit = 4;
    // How long the exit waits for the storage to finish one more request
    // before it gives up on those left: the disk limit, as long as the
    // quit's own waits last.
    static constexpr u32 kExitStallMilliseconds = platform::kQuitWaitLimitMilliseconds;

    AsyncUserStorage() = default;
    ~AsyncUserStorage() override;
    AsyncUserStorage(const AsyncUserStorage&) = delete;
    AsyncUserStorage& operator=(const AsyncUserStorage&) = delete;

    // Binds the file system and the worker pool and creates the request pool from
    // `allocator` (the default allocator when null). Fatal "Out of memory".
    // Bound again once the requests an exit gave up have run out, it is no
    // longer abandoned.
    void init(HomeFileSystem* fileSystem, threads::TaskQueuePool* workers, memory::Allocator* allocator = nullptr);
    // Forgets the file system and the workers and frees the request pool. The workers
    // must have been stopped first (their queued requests run to the end); the
    // worker of waited reads is stopped here, its reads run to the end.
    void shutdown();
    bool isInitialized() const { return m_workers != nullptr; }
    // Returns once no request is queued or running, its completion included, so
    // listeners and buffers can go. Requests made meanwhile are waited for too.
    void waitUntilIdle() const;
    // Requests queued or running now.
    u64 pendingCount() const { return m_pending.load(std::memory_order_acquire); }
    // The exit's wait: until every write, removal and keep-aside asked for
    // has run, as long as requests keep finishing; when none has finished for
    // `stallMilliseconds` (the storage hangs), or the process's quit can wait
    // no longer (platform::quitWaitsOver), it stops waiting. Reads and size
    // requests are not waited for. Whatever is left is logged by file name
    // and operation and given up, and the answer is false. A request given
    // up runs no further and calls no listener, and a read under way no
    // longer fills its buffer (so listeners and buffers may go); the storage
    // never frees its requests nor stops its worker again.
    bool finishForExit(u32 stallMilliseconds = kExitStallMilliseconds);
    bool isAbandoned() const { return m_abandoned.load(std::memory_order_acquire); }

    // Each returns "No error" at once when the request is queued. A request that the
    // worker refuses (its queue is full, or there is no worker) is not run and is
    // answered at once with "File system currently unavailable"; its listener is
    // never called.
    UserStorageResult requestFileSize(const char* name, UserStorageListener* listener);
    UserStorageResult requestRead(const char* name, void* buffer, u64 size, UserStorageListener* listener);
    // A read someone waits for (the main thread, for a file it needs now): on
    // a worker of its own, so that a request the storage's worker is stuck on
    // never holds it. Waited requests of one file go to one such worker, in
    // turn; one of another file goes to a worker with nothing to do (started
    // for it, up to kWaitedWorkerLimit), so that a request of one file the
    // disk does not answer, given up by its waiter, never holds another's.
    // It does not wait for changes queued on the storage's own worker: the
    // files read so are written by the thread that asks, never through the
    // storage.
    UserStorageResult requestWaitedRead(const char* name, void* buffer, u64 size, UserStorageListener* listener);
    // The look before such a read, on the same worker.
    UserStorageResult requestWaitedFileSize(const char* name, UserStorageListener* listener);
    // A write or keep-aside someone waits for, of a file read so, on the
    // same worker and in turn with its reads; the exit waits for it as for
    // any change.
    UserStorageResult requestWaitedWrite(const char* name, const void* data, u64 size, i32 flag,
                                         UserStorageListener* listener);
    UserStorageResult requestWaitedKeepAside(const char* name, const char* asideName, UserStorageListener* listener);
    UserStorageResult requestWrite(const char* name, const void* data, u64 size, i32 flag,
                                   UserStorageListener* listener);
    UserStorageResult requestRemove(const char* name, UserStorageListener* listener);
    // HomeFileSystem::keepAside on the worker, in turn with the other requests:
    // one made before a write of `name` runs before it.
    UserStorageResult requestKeepAside(const char* name, const char* asideName, UserStorageListener* listener);

    UserStorageResult fileSize(const char* name, UserStorageListener* listener) override
    {
        return requestFileSize(name, listener);
    }
    UserStorageResult read(const char* name, void* buffer, u64 size, UserStorageListener* listener) override
    {
        return requestRead(name, buffer, size, listener);
    }
    UserStorageResult write(const char* name, const void* data, u64 size, i32 flag,
                            UserStorageListener* listener) override
    {
        return requestWrite(name, data, size, flag, listener);
    }
    UserStorageResult remove(const char* name, UserStorageListener* listener) override
    {
        return requestRemove(name, listener);
    }

private:
    friend class UserStorageRequest;

    UserStorageResult submit(UserStorageOperation operation, const char* name, void* buffer, u64 size, i32 flag,
                             UserStorageListener* listener, threads::TaskQueuePool* workers,
                             u8 waitedWorker = kNoWaitedWorker);
    UserStorageResult submitWaited(UserStorageOperation operation, const char* name, void* buffer, u64 size, i32 flag,
                                   UserStorageListener* listener);
    // Under m_lock: the worker a waited request of `name` goes to (see
    // requestWaitedRead), started when it has to be; kNoWaitedWorker when
    // none can be.
    u8 waitedWorkerFor(const char* name);
    void stopWaitedWorkers();
    UserStorageRequest* allocateRequest(UserStorageOperation operation, const char* name, void* buffer, u64 size,
                                        i32 flag, UserStorageListener* listener, u8 waitedWorker);
    // Under m_lock: takes the request off the list of those still at a file.
    void unlist(UserStorageRequest* request);
    void releaseRequest(UserStorageRequest* request);
    enum class WaitEnd : u8 { Done, Stalled, QuitOver };
    // Sleeps until `left` is 0, no request has finished for
    // `stallMilliseconds`, or the quit's waits are over.
    WaitEnd waitWhileFinishing(const std::atomic<u64>& left, u32 stallMilliseconds) const;

    std::optional<containers::BlockPool<UserStorageRequest>> m_requests;
    HomeFileSystem* m_fileSystem = nullptr;
    threads::TaskQueuePool* m_workers = nullptr;
    threads::TaskQueuePool* m_waitedWorkers[kWaitedWorkerLimit] = {}; // owned, from the request pool's allocator
    u8 m_waitedWorkerCount = 0;
    memory::Allocator* m_allocator = nullptr;
    std::atomic<u64> m_pending { 0 };
    std::atomic<u64> m_pendingChanges { 0 }; // of those, the ones that change a file
    std::atomic<u64> m_finished { 0 }; // requests run to the end, ever
    std::atomic<bool> m_abandoned { false };
    UserStorageRequest* m_live = nullptr; // queued or running, newest first
    mutable debug::MutexImpl m_lock;
    // Held while a listener runs, and while the exit gives up: no listener
    // starts after finishForExit has returned false.
    debug::MutexImpl m_listenerLock;
};

// The process-wide user storage.
AsyncUserStorage& getUserStorage();

// Start-up: the process-wide home file system accepts existing absolute paths and
// gets its directory ("userFilePath" when not empty, else the user data folder
// joined with the product's title); the first call also starts the background
// worker and binds the user storage.
void startUserStorage(const char* userFilePath, const char* productTitle);
// Exit: queued requests run to the end (finishForExit), the worker stops, the
// storage forgets it. A storage that hangs is left as it is, worker and all.
void stopUserStorage();

} // namespace quern::io
