#pragma once
// A user folder on a disk whose looks and reads fail with an error of the
// system, a given number of times, then answer: a failing disk or a network
// share that dropped a request, a process whose descriptors ran short.

#include "quern/io/HomeFileSystem.h"

#include <atomic>

namespace quern::testing {

class FailingReadFileSystem : public quern::io::HomeFileSystem {
public:
    enum class Fails : u8 { Look, Read };

    // The next `count` looks or reads (by `fails`) answer `message` as the
    // storage words an error it has no code for.
    void failNext(Fails fails, int count, const char* message = "Input/output error")
    {
        m_fails = fails;
        m_message = message;
        m_left.store(count);
    }
    // Looks and reads asked for so far, failed or not.
    int asked() const { return m_asked.load(); }

    quern::io::UserStorageResult fileSize(const char* name, quern::io::UserStorageListener* listener) override
    {
        ++m_asked;
        if (m_fails == Fails::Look && takeFailure())
            return failure();
        return quern::io::HomeFileSystem::fileSize(name, listener);
    }
    quern::io::UserStorageResult read(
        const char* name, void* buffer, quern::u64 size, quern::io::UserStorageListener* listener) override
    {
        ++m_asked;
        if (m_fails == Fails::Read && takeFailure())
            return failure();
        return quern::io::HomeFileSystem::read(name, buffer, size, listener);
    }

private:
    bool takeFailure()
    {
        int left = m_left.load();
        while (left > 0 && !m_left.compare_exchange_weak(left, left - 1)) { }
        return left > 0;
    }
    quern::io::UserStorageResult failure() const
    {
        quern::io::UserStorageResult result
            = quern::io::makeUserStorageResult(0, quern::io::UserStorageError::UnknownError);
        result.message = m_message;
        return result;
    }

    Fails m_fails = Fails::Read;
    const char* m_message = "";
    std::atomic<int> m_left { 0 };
    std::atomic<int> m_asked { 0 };
};

} // namespace quern::testing
