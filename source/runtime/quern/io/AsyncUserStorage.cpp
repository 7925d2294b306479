#include "quern/io/AsyncUserStorage.h"

#include "quern/debug/Log.h"
#include "quern/debug/ShownText.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/Clock.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/Thread.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace quern::io {

namespace {

bool changesAFile(UserStorageOperation operation)
{
    return operation == UserStorageOperation::Write || operation == UserStorageOperation::Remove
        || operation == UserStorageOperation::KeepAside;
}

const char* operationWord(UserStorageOperation operation)
{
    switch (operation) {
    case UserStorageOperation::FileSize: return "sized";
    case UserStorageOperation::Remove: return "removed";
    case UserStorageOperation::Read: return "read";
    case UserStorageOperation::Write: return "written";
    case UserStorageOperation::KeepAside: return "kept aside";
    default: return "handled";
    }
}

} // namespace

UserStorageRequest::UserStorageRequest(AsyncUserStorage& storage, UserStorageOperation operation, const char* name,
                                       void* buffer, u64 size, i32 flag, UserStorageListener* listener)
    : threads::Task(1), m_storage(storage), m_operation(operation), m_name(name), m_buffer(buffer), m_size(size),
      m_flag(flag), m_listener(listener), m_waitedWorker(kNoWaitedWorker)
{
}

void UserStorageRequest::run(threads::TaskRange)
{
    // Given up at exit: the name and buffer may be gone already.
    if (m_storage.isAbandoned()) {
        m_storage.releaseRequest(this);
        return;
    }
    HomeFileSystem& fileSystem = *m_storage.m_fileSystem;
    UserStorageResult result;
    switch (m_operation) {
    case UserStorageOperation::FileSize: result = fileSystem.fileSize(m_name, nullptr); break;
    case UserStorageOperation::Remove: result = fileSystem.remove(m_name, nullptr); break;
    case UserStorageOperation::Read: {
        // Into a buffer of the request's own: an exit does not wait for a
        // read, and the caller's buffer may be gone when the storage answers.
        std::unique_ptr<u8[]> staging(new (std::nothrow) u8[m_size]);
        if (!staging) {
            result = makeUserStorageResult(0, UserStorageError::UnknownError);
            break;
        }
        result = fileSystem.read(m_name, staging.get(), m_size, nullptr);
        debug::MutexLock lock(m_storage.m_listenerLock);
        if (m_storage.isAbandoned())
            break;
        std::memcpy(m_buffer, staging.get(), static_cast<size_t>(std::min(result.value, m_size)));
        break;
    }
    case UserStorageOperation::Write: result = fileSystem.write(m_name, m_buffer, m_size, m_flag, nullptr); break;
    case UserStorageOperation::KeepAside:
        result = fileSystem.keepAside(m_name, static_cast<const char*>(m_buffer));
        break;
    default: QUERN_FATAL("Invalid operation");
    }
    result.name = m_name;
    result.operation = m_operation;
    {
        debug::MutexLock lock(m_storage.m_lock);
        m_storage.unlist(this);
    }
    if (m_listener) {
        debug::MutexLock lock(m_storage.m_listenerLock);
        if (!m_storage.isAbandoned())
            m_listener->onUserStorageComplete(result);
    }
    // The worker does not touch the task after this.
    m_storage.releaseRequest(this);
}

AsyncUserStorage::~AsyncUserStorage() { shutdown(); }

void AsyncUserStorage::init(HomeFileSystem* fileSystem, threads::TaskQueuePool* workers, memory::Allocator* allocator)
{
    debug::MutexLock lock(m_lock);
    m_fileSystem = fileSystem;
    m_workers = workers;
    if (!allocator)
        allocator = memory::getDefaultAllocator();
    if (!allocator)
        QUERN_OUT_OF_MEMORY();
    m_allocator = allocator;
    m_requests.reset();
    m_requests.emplace(allocator, kRequestGrowCount, alignof(UserStorageRequest));
    // Bound again after an exit that gave requests up (a second game in the
    // process): those have run out, or shutdown would have kept the pool
    // they came from; this game's requests run.
    if (pendingCount() == 0)
        m_abandoned.store(false, std::memory_order_release);
    m_requests->grow(kRequestGrowCount); // "Out of memory" when it cannot
}

void AsyncUserStorage::shutdown()
{
    // The worker may still hold requests given up at exit: their pool and the
    // file system stay for it.
    const bool heldByAWorker = isAbandoned() && pendingCount() != 0;
    // Unlocked: the reads they run to the end give their requests back under the lock.
    if (!heldByAWorker)
        stopWaitedWorkers();
    debug::MutexLock lock(m_lock);
    m_workers = nullptr;
    if (heldByAWorker)
        return;
    m_fileSystem = nullptr;
    m_requests.reset();
}

void AsyncUserStorage::stopWaitedWorkers()
{
    for (u8 i = 0; i < m_waitedWorkerCount; ++i) {
        memory::Allocator* allocator = m_waitedWorkers[i]->allocator();
        m_waitedWorkers[i]->~TaskQueuePool(); // runs what is queued to the end
        allocator->free(m_waitedWorkers[i]);
        m_waitedWorkers[i] = nullptr;
    }
    m_waitedWorkerCount = 0;
}

u8 AsyncUserStorage::waitedWorkerFor(const char* name)
{
    // A file's requests go in turn to one worker, even behind one given up:
    // a later write of the file must never land before, or cross, an
    // earlier one the disk still holds.
    u32 queued[kWaitedWorkerLimit] = {};
    for (const UserStorageRequest* request = m_live; request; request = request->m_next) {
        if (request->m_waitedWorker == kNoWaitedWorker)
            continue;
        if (name && request->m_name && std::strcmp(request->m_name, name) == 0)
            return request->m_waitedWorker;
        ++queued[request->m_waitedWorker];
    }
    u8 quietest = kNoWaitedWorker;
    for (u8 i = 0; i < m_waitedWorkerCount; ++i)
        if (quietest == kNoWaitedWorker || queued[i] < queued[quietest])
            quietest = i;
    if (quietest != kNoWaitedWorker && queued[quietest] == 0)
        return quietest;
    // Each worker in a request of another file: one the disk holds would
    // hold this one behind it for as long.
    if (m_waitedWorkerCount == kWaitedWorkerLimit || !m_allocator)
        return quietest;
    void* block = m_allocator->allocate(sizeof(threads::TaskQueuePool), alignof(threads::TaskQueuePool));
    if (!block)
        return quietest;
    threads::TaskQueuePool* workers = new (block) threads::TaskQueuePool(m_allocator);
    workers->startOneWorker("WaitedReads");
    m_waitedWorkers[m_waitedWorkerCount] = workers;
    return m_waitedWorkerCount++;
}

UserStorageRequest* AsyncUserStorage::allocateRequest(UserStorageOperation operation, const char* name, void* buffer,
                                                      u64 size, i32 flag, UserStorageListener* listener,
                                                      u8 waitedWorker)
{
    void* place;
    {
        debug::MutexLock lock(m_lock);
        place = m_requests->take();
        UserStorageRequest* request = new (place) UserStorageRequest(*this, operation, name, buffer, size, flag, listener);
        request->m_waitedWorker = waitedWorker;
        request->m_next = m_live;
        if (m_live)
            m_live->m_previous = request;
        m_live = request;
        request->m_listed = true;
        return request;
    }
}

void AsyncUserStorage::unlist(UserStorageRequest* request)
{
    if (!request->m_listed)
        return;
    if (request->m_previous)
        request->m_previous->m_next = request->m_next;
    else
        m_live = request->m_next;
    if (request->m_next)
        request->m_next->m_previous = request->m_previous;
    request->m_previous = request->m_next = nullptr;
    request->m_listed = false;
}

void AsyncUserStorage::releaseRequest(UserStorageRequest* request)
{
    const bool changes = changesAFile(request->m_operation);
    {
        debug::MutexLock lock(m_lock);
        unlist(request);
        request->~UserStorageRequest();
        m_requests->give(request);
    }
    m_finished.fetch_add(1, std::memory_order_acq_rel);
    if (changes)
        m_pendingChanges.fetch_sub(1, std::memory_order_acq_rel);
    m_pending.fetch_sub(1, std::memory_order_acq_rel);
}

AsyncUserStorage::WaitEnd AsyncUserStorage::waitWhileFinishing(const std::atomic<u64>& left,
                                                                u32 stallMilliseconds) const
{
    // Measured on the monotonic clock, as the quit's deadline is: naps
    // stretch on a busy machine, and a wait counted in naps would outlast it.
    const auto milliseconds = platform::readMonotonicMilliseconds;
    u64 finished = m_finished.load(std::memory_order_acquire);
    u64 since = milliseconds();
    while (left.load(std::memory_order_acquire) != 0) {
        // The clock only guards against a storage that hangs: every request
        // that finishes starts the wait afresh, up to the quit's own limit.
        // The quit's end first: it began before this wait, so when one nap
        // on a busy machine outlasts both, its deadline was the first to pass.
        if (platform::quitWaitsOver())
            return WaitEnd::QuitOver;
        const u64 now = m_finished.load(std::memory_order_acquire);
        if (now != finished) {
            finished = now;
            since = milliseconds();
        } else if (milliseconds() - since >= stallMilliseconds) {
            return WaitEnd::Stalled;
        }
        platform::sleepMilliseconds(1);
    }
    return WaitEnd::Done;
}

bool AsyncUserStorage::finishForExit(u32 stallMilliseconds)
{
    // Given up once already (the game's exit, then the process's): said once.
    if (isAbandoned())
        return pendingCount() == 0;
    // Only requests that change a file are waited for: a quit has nothing to
    // wait for in a read (the savegame waits for its own first, when
    // finishes depend on it).
    const WaitEnd end = waitWhileFinishing(m_pendingChanges, stallMilliseconds);
    debug::MutexLock listeners(m_listenerLock);
    debug::MutexLock lock(m_lock);
    if (pendingCount() == 0)
        return true;
    m_abandoned.store(true, std::memory_order_release);
    const std::string stalled = "the storage did not answer for " + std::to_string(stallMilliseconds) + " ms";
    const char* cause = end == WaitEnd::QuitOver ? "the quit could wait no longer" : stalled.c_str();
    // Oldest first, as they were asked for.
    UserStorageRequest* oldest = m_live;
    while (oldest && oldest->m_next)
        oldest = oldest->m_next;
    for (UserStorageRequest* request = oldest; request; request = request->m_previous) {
        const char* name = request->m_name ? request->m_name : "";
        if (changesAFile(request->m_operation))
            QUERN_LOG(1) << "User file '" << debug::shownText(name) << "' not " << operationWord(request->m_operation)
                         << ": " << cause << " before the exit" << std::endl;
        else
            QUERN_LOG(2) << "User file '" << debug::shownText(name) << "' not " << operationWord(request->m_operation)
                         << ": the exit does not wait for a read" << std::endl;
    }
    return false;
}

void AsyncUserStorage::waitUntilIdle() const
{
    while (pendingCount() != 0)
        platform::sleepMilliseconds(1);
}

UserStorageResult AsyncUserStorage::submit(UserStorageOperation operation, const char* name, void* buffer, u64 size,
                                           i32 flag, UserStorageListener* listener, threads::TaskQueuePool* workers,
                                           u8 waitedWorker)
{
    UserStorageResult refused = makeUserStorageResult(0, UserStorageError::FileSystemUnavailable);
    refused.name = name;
    refused.operation = operation;
    if (!m_workers || !m_fileSystem || !workers)
        return refused;

    m_pending.fetch_add(1, std::memory_order_acq_rel);
    if (changesAFile(operation))
        m_pendingChanges.fetch_add(1, std::memory_order_acq_rel);
    UserStorageRequest* request = allocateRequest(operation, name, buffer, size, flag, listener, waitedWorker);
    if (!workers->push(request)) {
        releaseRequest(request);
        return refused;
    }
    return makeUserStorageResult(0, UserStorageError::NoError);
}

UserStorageResult AsyncUserStorage::requestFileSize(const char* name, UserStorageListener* listener)
{
    return submit(UserStorageOperation::FileSize, name, nullptr, 0, 0, listener, m_workers);
}

UserStorageResult AsyncUserStorage::requestRead(const char* name, void* buffer, u64 size,
                                                UserStorageListener* listener)
{
    return submit(UserStorageOperation::Read, name, buffer, size, 0, listener, m_workers);
}

UserStorageResult AsyncUserStorage::submitWaited(UserStorageOperation operation, const char* name, void* buffer,
                                                 u64 size, i32 flag, UserStorageListener* listener)
{
    // The worker is chosen and the request listed under one lock: a request
    // of the same file asked for meanwhile on another thread finds it.
    debug::MutexLock lock(m_lock);
    if (!m_workers || !m_fileSystem)
        return submit(operation, name, buffer, size, flag, listener, nullptr);
    const u8 worker = waitedWorkerFor(name);
    threads::TaskQueuePool* workers = worker == kNoWaitedWorker ? m_workers : m_waitedWorkers[worker];
    return submit(operation, name, buffer, size, flag, listener, workers, worker);
}

UserStorageResult AsyncUserStorage::requestWaitedRead(const char* name, void* buffer, u64 size,
                                                      UserStorageListener* listener)
{
    return submitWaited(UserStorageOperation::Read, name, buffer, size, 0, listener);
}

UserStorageResult AsyncUserStorage::requestWaitedFileSize(const char* name, UserStorageListener* listener)
{
    return submitWaited(UserStorageOperation::FileSize, name, nullptr, 0, 0, listener);
}

UserStorageResult AsyncUserStorage::requestWaitedWrite(const char* name, const void* data, u64 size, i32 flag,
                                                       UserStorageListener* listener)
{
    return submitWaited(UserStorageOperation::Write, name, const_cast<void*>(data), size, flag, listener);
}

UserStorageResult AsyncUserStorage::requestWaitedKeepAside(const char* name, const char* asideName,
                                                           UserStorageListener* listener)
{
    return submitWaited(UserStorageOperation::KeepAside, name, const_cast<char*>(asideName), 0, 0, listener);
}

UserStorageResult AsyncUserStorage::requestWrite(const char* name, const void* data, u64 size, i32 flag,
                                                 UserStorageListener* listener)
{
    return submit(UserStorageOperation::Write, name, const_cast<void*>(data), size, flag, listener, m_workers);
}

UserStorageResult AsyncUserStorage::requestRemove(const char* name, UserStorageListener* listener)
{
    return submit(UserStorageOperation::Remove, name, nullptr, 0, 0, listener, m_workers);
}

UserStorageResult AsyncUserStorage::requestKeepAside(const char* name, const char* asideName,
                                                     UserStorageListener* listener)
{
    // The request's buffer carries the second name.
    return submit(UserStorageOperation::KeepAside, name, const_cast<char*>(asideName), 0, 0, listener, m_workers);
}

AsyncUserStorage& getUserStorage()
{
    // Never destroyed: exit-time destruction would run after the allocators the
    // request pool came from are gone. stopUserStorage frees the pool.
    static AsyncUserStorage* const storage = new AsyncUserStorage();
    return *storage;
}

void startUserStorage(const char* userFilePath, const char* productTitle)
{
    HomeFileSystem& fileSystem = getHomeFileSystem();
    fileSystem.setAcceptExistingPaths(true);
    if (userFilePath && userFilePath[0] != '\0')
        setUserDirectoryOverride(resolveUserDirectory(userFilePath).c_str());
    else
        fileSystem.initDefaultDirectory(productTitle);
    // Said always: a folder option that was refused leaves the files in the
    // default folder, which may not be where the player looks. The game made
    // the folder before (prepareUserFolder), or ended on what stood there.
    QUERN_LOG(3) << "User files are kept in '" << debug::shownPath(fileSystem.directory()) << "'" << std::endl;
    // Taken now, so a second game on the folder says so at its start (a
    // folder not made yet is taken by the first write that makes it).
    fileSystem.holdDirectory();

    if (!threads::getBackgroundPool())
        threads::startBackgroundWorker();
    if (!getUserStorage().isInitialized())
        getUserStorage().init(&fileSystem, threads::getBackgroundPool());
}

void stopUserStorage()
{
    if (!threads::getBackgroundPool())
        return;
    // Queued requests run to the end before the worker goes; a worker stuck
    // in the storage is left where it is, and the process ends around it.
    if (getUserStorage().isInitialized() && !getUserStorage().finishForExit())
        return;
    if (getUserStorage().isAbandoned() && getUserStorage().pendingCount() != 0)
        return;
    threads::getBackgroundPool()->stop();
    getUserStorage().shutdown();
    threads::stopBackgroundWorker();
}

} // namespace quern::io
