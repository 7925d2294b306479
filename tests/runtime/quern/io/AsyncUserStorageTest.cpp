#include "quern/io/AsyncUserStorage.h"
#include "quern/io/QuitAwareRead.h"

#include "TempDirectory.h"
#include "support/GateTask.h"
#include "support/HeldReadFileSystem.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include "quern/platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using quern::testing::GateTask;
using quern::testing::HeldReadFileSystem;
using quern::u64;
using quern::io::AsyncUserStorage;
using quern::io::HomeFileSystem;
using quern::io::UserStorageError;
using quern::io::UserStorageOperation;
using quern::io::UserStorageResult;
using quern::io::WaitedRead;

struct Completion {
    u64 value;
    std::string message;
    std::string name;
    UserStorageError code;
    UserStorageOperation operation;
};

class RecordingListener : public quern::io::UserStorageListener {
public:
    void onUserStorageComplete(const UserStorageResult& result) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_completions.push_back({result.value, result.message, result.name ? result.name : "", result.code,
                                 result.operation});
        m_changed.notify_all();
    }

    std::vector<Completion> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_completions.size() >= count; });
        return m_completions;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Completion> m_completions;
};

// Counts the blocks the request pool takes.
class CountingAllocator : public quern::memory::Allocator {
public:
    void* allocate(u64 size, u64 alignment) override
    {
        ++allocations;
        return std::aligned_alloc(alignment < 16 ? 16 : alignment, (size + 15) / 16 * 16);
    }
    void free(void* pointer) override
    {
        if (pointer)
            ++frees;
        std::free(pointer);
    }
    void* tryResize(void*, u64) override { return nullptr; }
    int allocations = 0;
    int frees = 0;
};

class AsyncUserStorageTest : public testing::Test {
protected:
    AsyncUserStorageTest()
    {
        fs.setDirectory(dir.path().c_str());
        fs.setQuiet(true);
        pool.setWorkers(new quern::threads::TaskQueue[1], 1);
        pool.startThreads(pool.worker(0));
        while (pool.worker(0)->state() != quern::threads::TaskQueue::Waiting) {
        }
        storage.init(&fs, &pool, &allocator);
    }
    ~AsyncUserStorageTest() override
    {
        pool.stop();
        storage.shutdown();
    }

    quern::test::TempDirectory dir;
    HomeFileSystem fs;
    CountingAllocator allocator;
    quern::threads::TaskQueuePool pool;
    AsyncUserStorage storage;
};

TEST_F(AsyncUserStorageTest, RequestsRunInOrderAndReportToTheirListener)
{
    RecordingListener listener;
    const std::string data = "level 3 done";
    char buffer[12] = {};

    const UserStorageResult queued = storage.requestWrite("default.save", data.data(), data.size(), 0, &listener);
    EXPECT_EQ(queued.code, UserStorageError::NoError);
    EXPECT_STREQ(queued.message, "No error");
    storage.requestFileSize("default.save", &listener);
    storage.requestRead("default.save", buffer, sizeof(buffer), &listener);
    storage.requestRemove("default.save", &listener);
    storage.requestRead("default.save", buffer, sizeof(buffer), &listener);

    const std::vector<Completion> done = listener.waitFor(5);
    ASSERT_EQ(done.size(), 5u);
    const struct {
        UserStorageOperation operation;
        UserStorageError code;
        u64 value;
        const char* message;
    } expected[] = {
        {UserStorageOperation::Write, UserStorageError::NoError, 12, "No error"},
        {UserStorageOperation::FileSize, UserStorageError::NoError, 12, "No error"},
        {UserStorageOperation::Read, UserStorageError::NoError, 12, "No error"},
        {UserStorageOperation::Remove, UserStorageError::NoError, 0, "No error"},
        {UserStorageOperation::Read, UserStorageError::PathNotFound, 0, "Path not found"},
    };
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(done[i].operation, expected[i].operation) << i;
        EXPECT_EQ(done[i].code, expected[i].code) << i;
        EXPECT_EQ(done[i].value, expected[i].value) << i;
        EXPECT_EQ(done[i].message, expected[i].message) << i;
        EXPECT_EQ(done[i].name, "default.save") << i;
    }
    EXPECT_EQ(std::string(buffer, 12), data);
}

// A read someone waits for runs on a worker of its own: a request the
// storage is stuck on (a gate on its worker here) does not hold it, whatever
// that request is, a change of the same file included: every waited read
// goes the same way.
TEST_F(AsyncUserStorageTest, AWaitedReadIsNeverHeldByTheStoragesWorker)
{
    dir.writeFile("start.replay", "replay");
    GateTask gate;
    ASSERT_TRUE(pool.push(&gate));
    gate.waitUntilEntered();
    struct Case {
        const char* queuedFirst;
    };
    const Case cases[] = { { nullptr }, { "settings.ini" }, { "start.replay" } };
    u64 answers = 0;
    RecordingListener listener;
    RecordingListener writes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queuedFirst ? c.queuedFirst : "nothing queued");
        if (c.queuedFirst) {
            ASSERT_EQ(storage.requestWrite(c.queuedFirst, "newer!", 6, 0, &writes).code, UserStorageError::NoError);
        }
        std::vector<char> buffer(6, 'x');
        ASSERT_EQ(storage.requestWaitedRead("start.replay", buffer.data(), buffer.size(), &listener).code,
            UserStorageError::NoError);
        const std::vector<Completion> completions = listener.waitFor(++answers);
        EXPECT_EQ(completions.back().operation, UserStorageOperation::Read);
        EXPECT_EQ(completions.back().code, UserStorageError::NoError);
        EXPECT_EQ(std::string(buffer.data(), buffer.size()), "replay");
    }
    gate.open();
    EXPECT_EQ(writes.waitFor(2).size(), 2u);
    storage.waitUntilIdle();
    EXPECT_EQ(dir.readFile("start.replay"), "newer!");
}

TEST_F(AsyncUserStorageTest, RequestWithoutListenerStillRuns)
{
    storage.requestWrite("quick.save", "abc", 3, 0, nullptr);
    pool.stop(); // queued requests finish before the worker ends
    EXPECT_EQ(dir.readFile("quick.save"), "abc");
}

TEST_F(AsyncUserStorageTest, QueuedWritesFinishBeforeTheWorkerStops)
{
    const std::string names[] = {"a.save", "b.save", "c.save"};
    for (const std::string& name : names)
        storage.requestWrite(name.c_str(), name.data(), name.size(), 0, nullptr);
    pool.stop();
    for (const std::string& name : names)
        EXPECT_EQ(dir.readFile(name), name);
}

TEST_F(AsyncUserStorageTest, RefusedRequestIsReportedAndFreed)
{
    GateTask gate;
    ASSERT_TRUE(pool.push(&gate));
    gate.waitUntilEntered();

    RecordingListener listener;
    const u64 capacity = pool.worker(0)->capacity();
    std::vector<std::string> names;
    for (u64 i = 0; i < capacity; ++i)
        names.push_back("file" + std::to_string(i));
    for (const std::string& name : names)
        ASSERT_EQ(storage.requestWrite(name.c_str(), "x", 1, 0, &listener).code, UserStorageError::NoError);

    // The first refusal may grow the pool once for its own record.
    EXPECT_EQ(storage.requestRead("refused.save", nullptr, 0, &listener).code,
              UserStorageError::FileSystemUnavailable);
    const int allocationsWhenFull = allocator.allocations;
    for (int i = 0; i < 100; ++i) {
        const UserStorageResult refused = storage.requestWrite("refused.save", "y", 1, 0, &listener);
        EXPECT_EQ(refused.code, UserStorageError::FileSystemUnavailable);
        EXPECT_STREQ(refused.message, "File system currently unavailable");
        EXPECT_EQ(refused.operation, UserStorageOperation::Write);
    }
    // Refused requests go back to the pool: it never grows for them.
    EXPECT_EQ(allocator.allocations, allocationsWhenFull);

    gate.open();
    const std::vector<Completion> done = listener.waitFor(capacity);
    pool.stop();
    EXPECT_EQ(done.size(), capacity);
    for (const Completion& completion : done)
        EXPECT_NE(completion.name, "refused.save");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "refused.save"));
}

// Writes down, inside the completion, whether the listener was still wanted.
class LateListener : public quern::io::UserStorageListener {
public:
    void onUserStorageComplete(const UserStorageResult&) override
    {
        quern::platform::sleepMilliseconds(20);
        completed.store(true);
    }
    std::atomic<bool> completed { false };
};

TEST_F(AsyncUserStorageTest, WaitUntilIdleReturnsOnlyAfterEveryCompletionRan)
{
    GateTask gate;
    ASSERT_TRUE(pool.push(&gate));
    gate.waitUntilEntered();
    LateListener listener;
    storage.requestWrite("a.save", "a", 1, 0, &listener);
    storage.requestFileSize("a.save", &listener);
    EXPECT_EQ(storage.pendingCount(), 2u);

    std::thread opener([&] {
        quern::platform::sleepMilliseconds(10);
        gate.open();
    });
    storage.waitUntilIdle();
    EXPECT_TRUE(listener.completed.load());
    EXPECT_EQ(storage.pendingCount(), 0u);
    opener.join();
}

// The exit waits while the storage makes progress and returns once it is idle.
TEST_F(AsyncUserStorageTest, TheExitWaitsForRequestsThatFinish)
{
    GateTask gate;
    ASSERT_TRUE(pool.push(&gate));
    gate.waitUntilEntered();
    RecordingListener listener;
    storage.requestWrite("a.save", "a", 1, 0, &listener);
    storage.requestWrite("b.save", "b", 1, 0, &listener);
    std::thread opener([&] { gate.open(); });
    // The limit guards against a hang only: this storage is not stuck.
    EXPECT_TRUE(storage.finishForExit(60000));
    opener.join();
    EXPECT_EQ(listener.waitFor(2).size(), 2u);
    EXPECT_EQ(dir.readFile("b.save"), "b");
    EXPECT_FALSE(storage.isAbandoned());
}

// A storage that hangs (here a worker held by another task) does not hold the
// exit: the requests left are logged by name and given up, and none of them
// runs or calls its listener when the storage comes back.
TEST_F(AsyncUserStorageTest, TheExitGivesUpOnAStorageThatHangsAndNamesWhatWasLeft)
{
    GateTask gate;
    ASSERT_TRUE(pool.push(&gate));
    gate.waitUntilEntered();
    RecordingListener listener;
    storage.requestWrite("default.save", "progress", 8, 0, &listener);
    storage.requestWrite("settings.ini", "a=1\n", 4, 0, &listener);
    {
        quern::testing::LogCapture log(1);
        EXPECT_FALSE(storage.finishForExit(20));
        EXPECT_TRUE(log.contains("User file 'default.save' not written: the storage did not answer")) << log.text();
        EXPECT_TRUE(log.contains("User file 'settings.ini' not written")) << log.text();
        EXPECT_LT(log.text().find("default.save"), log.text().find("settings.ini")) << "oldest first";
    }
    EXPECT_TRUE(storage.isAbandoned());
    gate.open();
    while (storage.pendingCount() != 0)
        quern::platform::yieldThread();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "default.save"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.ini"));
    EXPECT_EQ(listener.waitFor(0).size(), 0u);
}

// Bound again once what an exit gave up has run out (a second game in the
// process), the storage runs requests and answers them as a fresh one does.
TEST_F(AsyncUserStorageTest, AStorageBoundAgainAfterAnExitThatGaveUpRunsRequests)
{
    {
        GateTask gate;
        ASSERT_TRUE(pool.push(&gate));
        gate.waitUntilEntered();
        storage.requestWrite("default.save", "given up", 8, 0, nullptr);
        quern::testing::LogCapture log(1);
        ASSERT_FALSE(storage.finishForExit(20));
        gate.open();
        while (storage.pendingCount() != 0)
            quern::platform::yieldThread();
    }
    storage.shutdown();
    storage.init(&fs, &pool, &allocator);
    EXPECT_FALSE(storage.isAbandoned());
    RecordingListener listener;
    ASSERT_EQ(storage.requestWrite("default.save", "progress", 8, 0, &listener).code, UserStorageError::NoError);
    storage.waitUntilIdle();
    const std::vector<Completion> answers = listener.waitFor(0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, UserStorageError::NoError);
    EXPECT_EQ(dir.readFile("default.save"), "progress");
}

// A storage on a HeldReadFileSystem in a fresh folder, with its worker.
struct HeldReadStorage {
    explicit HeldReadStorage(bool holdLooks = false)
        : fs(holdLooks)
    {
        fs.setDirectory(dir.path().c_str());
        fs.setQuiet(true);
        pool.setWorkers(new quern::threads::TaskQueue[1], 1);
        pool.startThreads(pool.worker(0));
        while (pool.worker(0)->state() != quern::threads::TaskQueue::Waiting) {
        }
        storage.init(&fs, &pool);
    }
    ~HeldReadStorage()
    {
        pool.stop();
        storage.shutdown();
    }

    quern::test::TempDirectory dir;
    HeldReadFileSystem fs;
    quern::threads::TaskQueuePool pool;
    AsyncUserStorage storage;
};

// A quit has nothing to wait for in a read: the exit finishes the writes
// asked for and gives the reads up at once, the one under way included. The
// read that comes back later touches neither its listener nor the buffer it
// was given, which the exit lets go.
TEST(AsyncUserStorageExit, TheExitFinishesTheWritesAndDoesNotWaitForAReadThatHangs)
{
    HeldReadStorage held;
    quern::test::TempDirectory& dir = held.dir;
    HeldReadFileSystem& fs = held.fs;
    AsyncUserStorage& storage = held.storage;
    dir.writeFile("default.save", "stored progress");

    RecordingListener listener;
    ASSERT_EQ(storage.requestWrite("settings.ini", "a=1\n", 4, 0, &listener).code, UserStorageError::NoError);
    std::vector<char> buffer(15, 'x');
    ASSERT_EQ(storage.requestRead("default.save", buffer.data(), buffer.size(), &listener).code,
        UserStorageError::NoError);
    ASSERT_EQ(storage.requestFileSize("quick.save", &listener).code, UserStorageError::NoError);
    fs.waitUntilReading();
    {
        quern::testing::LogCapture log(2);
        // The limit is far beyond any wait a quit may make: only a wait for
        // the held read would reach it.
        EXPECT_FALSE(storage.finishForExit(600000));
        EXPECT_TRUE(log.contains("User file 'default.save' not read: the exit does not wait for a read"))
            << log.text();
        EXPECT_TRUE(log.contains("User file 'quick.save' not sized: the exit does not wait for a read"))
            << log.text();
        EXPECT_FALSE(log.contains("settings.ini")) << log.text();
        // The process's own stop after the game's exit says it once.
        EXPECT_FALSE(storage.finishForExit(600000));
        EXPECT_EQ(log.count("User file 'default.save' not read"), 1u) << log.text();
    }
    EXPECT_EQ(dir.readFile("settings.ini"), "a=1\n");
    EXPECT_EQ(listener.waitFor(1).size(), 1u);

    fs.release();
    while (storage.pendingCount() != 0)
        quern::platform::yieldThread();
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(15, 'x')) << "the read wrote into a buffer let go";
    EXPECT_EQ(listener.waitFor(1).size(), 1u);
}

std::atomic<bool> g_windowClosed { false };

// How a waited request `ask` ends when it is asked while the game ends (its
// window closed): at once, sending nothing.
template <typename Ask>
WaitedRead::End endWhileTheGameEnds(Ask ask)
{
    quern::io::setQuitCheck([](void*) { return g_windowClosed.load(); }, nullptr);
    g_windowClosed = true;
    const WaitedRead::End end = ask().end;
    g_windowClosed = false;
    quern::io::setQuitCheck(nullptr, nullptr);
    return end;
}

// A file the main thread waits for gives the storage's answer; the wait ends
// at once with the game (a closed window here), and at its limit when the
// storage answers neither the look at the file nor its read: the request is
// left to the worker, its buffer with it, and said to hold the worker until
// it answers. A read asked for after the quit is never sent. Once such a read
// waited for good, and a soak test, which ends by itself, never ended; later
// the look before the read was made outside the wait, and a look that hung
// held the start for as long as it did.
TEST(QuitAwareRead, AWaitedReadEndsWithTheAnswerWithTheGameOrAtItsLimit)
{
    for (const bool holdLooks : { true, false }) {
        SCOPED_TRACE(holdLooks ? "the look holds" : "the read holds");
        HeldReadStorage held(holdLooks);
        HeldReadFileSystem& fs = held.fs;
        AsyncUserStorage& storage = held.storage;
        held.dir.writeFile("slow.replay", "replay");

        const WaitedRead late = quern::io::readWholeUnlessQuit(fs, &storage, "slow.replay", 1 << 20, 20);
        EXPECT_EQ(late.end, WaitedRead::End::NoAnswer);
        EXPECT_FALSE(late.bytes);
        // Which step the limit met depends on the machine, unless the look
        // holds: then the worker is in it until it is let go.
        if (holdLooks) {
            fs.waitUntilReading();
            EXPECT_TRUE(quern::io::waitedRequestHeld("slow.replay"));
        }

        EXPECT_EQ(endWhileTheGameEnds(
                      [&] { return quern::io::readWholeUnlessQuit(fs, &storage, "unsent.replay", 1 << 20, 600000); }),
            WaitedRead::End::Quit);

        fs.release();
        storage.waitUntilIdle();
        EXPECT_FALSE(quern::io::waitedRequestHeld("slow.replay"));
        // Once the worker is free it would have taken a request the quit
        // left queued: none was sent.
        EXPECT_FALSE(fs.asked("unsent.replay")) << "a read the quit came before was sent";
        const WaitedRead read = quern::io::readWholeUnlessQuit(fs, &storage, "slow.replay", 1 << 20, 600000);
        EXPECT_EQ(read.end, WaitedRead::End::Answered);
        EXPECT_EQ(read.result.code, UserStorageError::NoError);
        EXPECT_EQ(read.size, 6u);
        ASSERT_TRUE(read.bytes);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.bytes.get()), read.result.value), "replay");
    }
}

// The look alone, as a quick save makes it before the main thread writes
// the file: given up at its limit with the worker still in it, a quit taken
// at once with nothing sent, and once the disk answers, the file's size and
// nothing read.
TEST(QuitAwareRead, AWaitedLookEndsWithTheAnswerWithTheGameOrAtItsLimit)
{
    HeldReadStorage held(true);
    HeldReadFileSystem& fs = held.fs;
    AsyncUserStorage& storage = held.storage;
    held.dir.writeFile("quick.save", "save");

    EXPECT_EQ(quern::io::lookUnlessQuit(fs, &storage, "quick.save", 20).end, WaitedRead::End::NoAnswer);
    fs.waitUntilReading();
    EXPECT_TRUE(quern::io::waitedRequestHeld("quick.save"));
    EXPECT_EQ(endWhileTheGameEnds([&] { return quern::io::lookUnlessQuit(fs, &storage, "unsent.save", 600000); }),
        WaitedRead::End::Quit);

    fs.release();
    storage.waitUntilIdle();
    EXPECT_FALSE(fs.asked("unsent.save")) << "a look the quit came before was sent";
    const WaitedRead look = quern::io::lookUnlessQuit(fs, &storage, "quick.save", 600000);
    EXPECT_EQ(look.end, WaitedRead::End::Answered);
    EXPECT_EQ(look.result.code, UserStorageError::NoError);
    EXPECT_EQ(look.size, 4u);
    EXPECT_FALSE(look.bytes);
    EXPECT_EQ(quern::io::lookUnlessQuit(fs, &storage, "missing.save", 600000).result.code,
        UserStorageError::PathNotFound);
}

// A home file system whose writes wait until they are let go: a disk that
// stopped answering between a file's look and its write.
class HeldWriteFileSystem : public HomeFileSystem {
public:
    UserStorageResult write(const char* name, const void* data, u64 size, quern::i32 flag,
        quern::io::UserStorageListener* listener) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_asked.emplace_back(name);
            m_writers.push_back(std::this_thread::get_id());
            m_writing = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released; });
        }
        return HomeFileSystem::write(name, data, size, flag, listener);
    }
    void waitUntilWriting()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_writing; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool asked(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_asked.begin(), m_asked.end(), name) != m_asked.end();
    }
    // The threads the writes were made on, in the order they came.
    std::vector<std::thread::id> writers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writers;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_writing = false;
    bool m_released = false;
    std::vector<std::string> m_asked;
    std::vector<std::thread::id> m_writers;
};

std::unique_ptr<quern::u8[]> bytesOf(const std::string& text)
{
    std::unique_ptr<quern::u8[]> bytes(new quern::u8[text.size()]);
    std::memcpy(bytes.get(), text.data(), text.size());
    return bytes;
}

// A storage with one worker of its own over a file system that holds every
// write until it is let go. The disk is let go before the workers stop,
// however a case ends.
class QuitAwareHeldWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs.setDirectory(dir.path().c_str());
        fs.setQuiet(true);
        pool.setWorkers(new quern::threads::TaskQueue[1], 1);
        pool.startThreads(pool.worker(0));
        storage.init(&fs, &pool);
    }
    void TearDown() override
    {
        fs.release();
        pool.stop();
        storage.shutdown();
    }

    quern::test::TempDirectory dir;
    HeldWriteFileSystem fs;
    quern::threads::TaskQueuePool pool;
    AsyncUserStorage storage;
};

// The write a quick save makes after its look: given up at its limit with
// the worker still in it, which then writes the bytes it was handed (the
// caller's are gone by then); a quit taken at once with nothing sent; the
// storage's answer once the disk answers, for a keep-aside too; and with no
// storage running, a write on the calling thread.
TEST_F(QuitAwareHeldWrite, AWaitedWriteEndsWithTheAnswerWithTheGameOrAtItsLimit)
{

    EXPECT_EQ(quern::io::writeUnlessQuit(fs, &storage, "quick.save", bytesOf("first"), 5, 0, 20).end,
        WaitedRead::End::NoAnswer);
    fs.waitUntilWriting();
    EXPECT_TRUE(quern::io::waitedRequestHeld("quick.save"));
    EXPECT_EQ(endWhileTheGameEnds([&] {
        return quern::io::writeUnlessQuit(fs, &storage, "unsent.save", bytesOf("x"), 1, 0, 600000);
    }),
        WaitedRead::End::Quit);

    fs.release();
    storage.waitUntilIdle();
    EXPECT_FALSE(quern::io::waitedRequestHeld("quick.save"));
    EXPECT_FALSE(fs.asked("unsent.save")) << "a write the quit came before was sent";
    EXPECT_EQ(dir.readFile("quick.save"), "first");
    const WaitedRead write = quern::io::writeUnlessQuit(fs, &storage, "quick.save", bytesOf("second"), 6, 0, 600000);
    EXPECT_EQ(write.end, WaitedRead::End::Answered);
    EXPECT_EQ(write.result.code, UserStorageError::NoError);
    EXPECT_EQ(dir.readFile("quick.save"), "second");
    // A keep-aside goes the same way, its second name carried with it.
    const WaitedRead keep = quern::io::keepAsideUnlessQuit(fs, &storage, "quick.save", "quick.save.damaged", 600000);
    EXPECT_EQ(keep.end, WaitedRead::End::Answered);
    EXPECT_EQ(keep.result.code, UserStorageError::NoError);
    EXPECT_EQ(dir.readFile("quick.save.damaged"), "second");

    pool.stop();
    storage.shutdown();
    const WaitedRead now = quern::io::writeUnlessQuit(fs, &storage, "quick.save", bytesOf("third"), 5, 0, 600000);
    EXPECT_EQ(now.end, WaitedRead::End::Answered);
    EXPECT_EQ(now.result.code, UserStorageError::NoError);
    EXPECT_EQ(dir.readFile("quick.save"), "third");
}

// A request of one file the disk holds, given up by its waiter, holds no
// other file's: once a quick save's write given up held the one worker for
// waited requests, and the settings file, asked after it, was given up in
// turn and blamed, never asked of the disk. Another file's read answers at
// once; a second write of the held file waits behind the first, so the two
// never cross and the later one's bytes are the file's.
TEST_F(QuitAwareHeldWrite, AFileTheDiskHoldsHoldsNoOtherFilesWaitedRequests)
{
    dir.writeFile("settings.ini", "a=1\n");

    EXPECT_EQ(quern::io::writeUnlessQuit(fs, &storage, "quick.save", bytesOf("first"), 5, 0, 20).end,
        WaitedRead::End::NoAnswer);
    fs.waitUntilWriting();
    EXPECT_TRUE(quern::io::waitedRequestHeld("quick.save"));
    EXPECT_FALSE(quern::io::waitedRequestHeld("settings.ini"));
    // The limit only guards against a hang.
    const WaitedRead read = quern::io::readWholeUnlessQuit(fs, &storage, "settings.ini", 1 << 20, 60000);
    EXPECT_EQ(read.end, WaitedRead::End::Answered);
    ASSERT_TRUE(read.bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.bytes.get()), read.result.value), "a=1\n");
    EXPECT_FALSE(quern::io::waitedRequestHeld("settings.ini"));

    EXPECT_EQ(quern::io::writeUnlessQuit(fs, &storage, "quick.save", bytesOf("second"), 6, 0, 20).end,
        WaitedRead::End::NoAnswer);
    fs.release();
    storage.waitUntilIdle();
    EXPECT_FALSE(quern::io::waitedRequestHeld("quick.save"));
    EXPECT_EQ(dir.readFile("quick.save"), "second");
}

// A request answered leaves the storage's list before its caller is told:
// the name is the caller's, and once told he may free it or use its memory
// again. Once a read answered was still listed under its freed name while
// its listener ran, and a write of another file whose name came to lie in
// that memory was sent to the read's worker instead of behind the write of
// the same file the disk still held: the two writes crossed, and one was
// lost. Here the read's caller writes the other file's name over its own as
// he is told.
TEST_F(QuitAwareHeldWrite, AWriteOfAFileGoesBehindItsHeldWriteWhateverTheNamesOfRequestsAnswered)
{
    dir.writeFile("settings.ini", "a=1\n");

    struct Told : quern::io::UserStorageListener {
        std::mutex mutex;
        std::condition_variable changed;
        char name[16] = "settings.ini";
        bool told = false;
        bool goOn = false;
        void onUserStorageComplete(const UserStorageResult&) override
        {
            std::unique_lock<std::mutex> lock(mutex);
            std::strcpy(name, "quick.save");
            told = true;
            changed.notify_all();
            changed.wait(lock, [&] { return goOn; });
        }
    } read;
    struct Ignored : quern::io::UserStorageListener {
        void onUserStorageComplete(const UserStorageResult&) override { }
    } first, second;
    char bytes[16] = {};
    // The listener is let go before the workers stop, however the case ends.
    struct LetGo {
        Told& read;
        ~LetGo()
        {
            std::lock_guard<std::mutex> lock(read.mutex);
            read.goOn = true;
            read.changed.notify_all();
        }
    } letGo { read };

    storage.requestWaitedWrite("quick.save", "first", 5, 0, &first);
    fs.waitUntilWriting();
    storage.requestWaitedRead(read.name, bytes, sizeof bytes, &read);
    {
        std::unique_lock<std::mutex> lock(read.mutex);
        read.changed.wait(lock, [&] { return read.told; });
    }
    storage.requestWaitedWrite("quick.save", "second", 6, 0, &second);
    {
        std::lock_guard<std::mutex> lock(read.mutex);
        read.goOn = true;
        read.changed.notify_all();
    }
    fs.release();
    storage.waitUntilIdle();
    const std::vector<std::thread::id> writers = fs.writers();
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_EQ(writers[0], writers[1]) << "the second write of quick.save was not sent behind the first";
    EXPECT_EQ(dir.readFile("quick.save"), "second");
}

// What the look finds decides the read, on the storage's worker or, with no
// storage running, on the calling thread: a file past the largest size is not
// read, and a missing one or a folder is the look's answer.
TEST_F(AsyncUserStorageTest, AWaitedReadTakesTheLooksAnswer)
{
    dir.writeFile("start.replay", "replay");
    std::filesystem::create_directory(dir.path() / "folder.replay");
    struct Case {
        const char* name;
        u64 largest;
        UserStorageError code;
        bool tooLarge;
        const char* bytes;
    };
    const Case cases[] = {
        { "start.replay", 6, UserStorageError::NoError, false, "replay" },
        { "start.replay", 5, UserStorageError::NoError, true, nullptr },
        { "missing.replay", 6, UserStorageError::PathNotFound, false, nullptr },
        { "folder.replay", 6, UserStorageError::IsAFolder, false, nullptr },
    };
    for (AsyncUserStorage* through : { &storage, static_cast<AsyncUserStorage*>(nullptr) }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " up to " + std::to_string(c.largest)
                + (through ? " on the worker" : " on this thread"));
            const WaitedRead read = quern::io::readWholeUnlessQuit(fs, through, c.name, c.largest, 600000);
            EXPECT_EQ(read.end, WaitedRead::End::Answered);
            EXPECT_EQ(read.result.code, c.code);
            EXPECT_EQ(read.tooLarge, c.tooLarge);
            if (c.code == UserStorageError::NoError) {
                EXPECT_EQ(read.size, 6u);
            }
            ASSERT_EQ(static_cast<bool>(read.bytes), c.bytes != nullptr);
            if (c.bytes) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.bytes.get()), read.result.value), c.bytes);
            }
        }
    }
}

TEST(AsyncUserStorage, WithoutWorkerRequestsAreRefused)
{
    AsyncUserStorage storage;
    const UserStorageResult result = storage.requestFileSize("x", nullptr);
    EXPECT_EQ(result.code, UserStorageError::FileSystemUnavailable);
}

TEST_F(AsyncUserStorageTest, RequestPoolIsFreedAtShutdown)
{
    RecordingListener listener;
    for (int i = 0; i < 20; ++i)
        storage.requestFileSize("none", &listener);
    listener.waitFor(20);
    pool.stop();
    storage.shutdown();
    EXPECT_GT(allocator.allocations, 0);
    EXPECT_EQ(allocator.frees, allocator.allocations);
}

} // namespace

namespace {

TEST(UserStorageSetUp, ProcessWideStorageWritesQueuedRequestsBeforeItStops)
{
    quern::test::TempDirectory dir;
    const std::string userDirectory = (dir.path() / "users").string();
    quern::io::startUserStorage(userDirectory.c_str(), "A Title");
    EXPECT_EQ(std::string(quern::io::getHomeFileSystem().directory()), userDirectory);
    EXPECT_TRUE(quern::io::getHomeFileSystem().acceptsExistingPaths());

    quern::io::getHomeFileSystem().setQuiet(true);
    const std::string data = "saved";
    EXPECT_EQ(quern::io::getUserStorage().requestWrite("default.save", data.data(), data.size(), 0, nullptr).code,
              UserStorageError::NoError);
    quern::io::stopUserStorage();

    EXPECT_EQ(dir.readFile("users/default.save"), data);
    // Stopped: later requests are refused rather than lost silently.
    EXPECT_EQ(quern::io::getUserStorage().requestFileSize("default.save", nullptr).code,
              UserStorageError::FileSystemUnavailable);
}

// The start says where the player's files are kept (a folder option that
// was refused leaves them in the default folder). A folder option naming a
// file never gets here: the start ends on it first (ProgramTest).
TEST(UserStorageSetUp, TheStartSaysWhereTheFilesAreKept)
{
    quern::test::TempDirectory dir;
    const std::string folder = (dir.path() / "users").string();
    quern::testing::LogCapture information(3);
    quern::io::startUserStorage(folder.c_str(), "A Title");
    quern::io::stopUserStorage();
    EXPECT_TRUE(information.contains("User files are kept in '" + folder + "'")) << information.text();
}

TEST(UserStorageSetUp, RelativeUserDirectoryIsBelowTheCurrentDirectory)
{
    quern::test::TempDirectory dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    quern::io::startUserStorage("profile", "A Title");
    const std::string directory = quern::io::getHomeFileSystem().directory();
    quern::io::stopUserStorage();
    std::filesystem::current_path(before);
    EXPECT_EQ(directory, std::filesystem::canonical(dir.path()).string() + "/profile");
}

} // namespace
