#pragma once
// A user folder on a disk that answers only when let go, for the reads the
// game waits for.

#include "quern/io/HomeFileSystem.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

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
        note(name);
        if (m_holdLooks)
            hold();
        return quern::io::HomeFileSystem::fileSize(name, listener);
    }
    quern::io::UserStorageResult read(
        const char* name, void* buffer, quern::u64 size, quern::io::UserStorageListener* listener) override
    {
        note(name);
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

    // Whether a look or a read of `name` came here.
    bool asked(const char* name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_asked.begin(), m_asked.end(), name) != m_asked.end();
    }

private:
    void note(const char* name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked.emplace_back(name ? name : "");
    }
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
    std::vector<std::string> m_asked;
};

} // namespace quern::testing
