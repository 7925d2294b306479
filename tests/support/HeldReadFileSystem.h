#pragma once
// A user folder on a disk that answers only when let go, for the reads the
// game waits for.

#include "quern/io/HomeFileSystem.h"

#include <condition_variable>
#include <mutex>

namespace quern::testing {

// A home file system whose reads, and with `holdLooks` its size looks too,
// wait until they are let go: slow storage, a disk waking up, a network
// folder.
class HeldReadFileSystem : public quern::io::HomeFileSystem {
public:
    explicit HeldReadFileSystem(bool holdLooks = false)
        : m_holdLooks(holdLooks)
    {
    }

    quern::io::UserStorageResult fileSize(const char* name, quern::io::UserStorageListener* listener) override
    {
        if (m_holdLooks)
            hold();
        return quern::io::HomeFileSystem::fileSize(name, listener);
    }
    quern::io::UserStorageResult read(
        const char* name, void* buffer, quern::u64 size, quern::io::UserStorageListener* listener) override
    {
        hold();
        return quern::io::HomeFileSystem::read(name, buffer, size, listener);
    }
    void waitUntilReading()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_reading; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_reading = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
    }

    const bool m_holdLooks;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reading = false;
    bool m_released = false;
};

} // namespace quern::testing
