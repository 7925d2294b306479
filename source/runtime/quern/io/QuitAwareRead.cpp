#include "quern/io/QuitAwareRead.h"

#include "quern/platform/Clock.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/TerminationSignals.h"
#include "quern/platform/Thread.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace quern::io {
namespace {

// One request's answer. The request keeps pointers to the name and to its
// listener until the exit gives it up: both live here, and a request given
// up leaves this record behind with it.
class WaitedAnswer final : public UserStorageListener {
public:
    explicit WaitedAnswer(const char* name)
        : m_name(name ? name : "")
    {
    }

    void onUserStorageComplete(const UserStorageResult& result) override
    {
        m_result = result;
        // Its waiter may have given up: the worker is out of it now, either way.
        m_state.store(kAnswered, std::memory_order_release);
    }
    bool answered() const { return m_state.load(std::memory_order_acquire) == kAnswered; }
    // False when the answer came meanwhile: it is taken after all.
    bool giveUp()
    {
        u8 waiting = kWaiting;
        return m_state.compare_exchange_strong(waiting, kGivenUp, std::memory_order_acq_rel);
    }
    // Given up, and the worker still in it.
    bool held() const { return m_state.load(std::memory_order_acquire) == kGivenUp; }
    const UserStorageResult& result() const { return m_result; }
    const char* name() const { return m_name.c_str(); }
    // The buffer a read given up may still fill.
    void keep(std::unique_ptr<u8[]> buffer) { m_buffer = std::move(buffer); }

private:
    static constexpr u8 kWaiting = 0, kAnswered = 1, kGivenUp = 2;
    std::string m_name;
    std::unique_ptr<u8[]> m_buffer;
    UserStorageResult m_result {};
    std::atomic<u8> m_state { kWaiting };
};

// Answers given up, which the worker may still use, kept until the process
// ends (never destroyed: a worker stuck in the disk outlives every static).
std::mutex g_givenUpLock;
std::vector<WaitedAnswer*>* const g_givenUp = new std::vector<WaitedAnswer*>();

void keepGivenUp(WaitedAnswer* answer)
{
    const std::lock_guard<std::mutex> lock(g_givenUpLock);
    g_givenUp->push_back(answer);
}

bool givenUpAndHeld(const char* name)
{
    const std::lock_guard<std::mutex> lock(g_givenUpLock);
    for (const WaitedAnswer* answer : *g_givenUp)
        if (answer->held() && std::strcmp(answer->name(), name) == 0)
            return true;
    return false;
}

QuitCheck g_quitCheck = nullptr;
void* g_quitCheckContext = nullptr;

bool quitting()
{
    // The signal's handler only notes the request: it is looked at here.
    if (platform::terminationSignal() != 0)
        return true;
    if (!g_quitCheck || !g_quitCheck(g_quitCheckContext))
        return false;
    platform::beginQuit();
    return true;
}

// Waits for `answer` until the limit counted from `since` (the wait's start:
// the look and the read share it), looking for a quit between short naps, on
// the clock the quit's deadline goes by. An answer given up stays the
// worker's.
WaitedRead::End waitFor(WaitedAnswer& answer, u64 since, u32 limitMilliseconds)
{
    const auto milliseconds = platform::readMonotonicMilliseconds;
    while (!answer.answered()) {
        if (quitting())
            return answer.giveUp() ? WaitedRead::End::Quit : WaitedRead::End::Answered;
        if (milliseconds() - since >= limitMilliseconds)
            return answer.giveUp() ? WaitedRead::End::NoAnswer : WaitedRead::End::Answered;
        platform::sleepMilliseconds(1);
    }
    return WaitedRead::End::Answered;
}

std::unique_ptr<u8[]> bufferOf(u64 size)
{
    std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[size > 0 ? size : 1]);
    if (!buffer)
        QUERN_OUT_OF_MEMORY();
    return buffer;
}

// Takes the look's answer: the file's size, and whether it is small enough
// to read.
bool takeSize(WaitedRead& read, u64 largest)
{
    if (read.result.code != UserStorageError::NoError)
        return false;
    read.size = read.result.value;
    read.tooLarge = read.size > largest;
    return !read.tooLarge;
}

// On the calling thread, for a game whose storage is not running.
WaitedRead readWholeNow(UserStorage& files, const char* name, u64 largest)
{
    WaitedRead read;
    read.result = files.fileSize(name, nullptr);
    if (!takeSize(read, largest))
        return read;
    std::unique_ptr<u8[]> buffer = bufferOf(read.size);
    read.result = files.read(name, buffer.get(), read.size, nullptr);
    read.bytes = std::move(buffer);
    return read;
}

// One request to the worker for waited reads, sent by `send`, waited for
// within the limit counted from `since`: true when it answered, its answer in
// `out`. One given up keeps `kept` (what the request points at) with its
// answer, for the worker that may still use it.
template <typename Send>
bool askWithin(WaitedRead& out, const char* name, u64 since, u32 limitMilliseconds, std::unique_ptr<u8[]>& kept,
    Send send)
{
    auto* answer = new WaitedAnswer(name);
    out.result = send(*answer);
    if (out.result.code != UserStorageError::NoError) {
        delete answer;
        return false;
    }
    out.end = waitFor(*answer, since, limitMilliseconds);
    if (out.end != WaitedRead::End::Answered) {
        answer->keep(std::move(kept));
        keepGivenUp(answer);
        return false;
    }
    out.result = answer->result();
    out.result.name = name;
    delete answer;
    return true;
}

// The look, on the worker for waited reads, within the limit counted from
// `since`: a path the disk does not answer for holds it as a read would.
// False unless it answered NoError.
bool lookWithin(WaitedRead& read, AsyncUserStorage& storage, const char* name, u64 since, u32 limitMilliseconds)
{
    std::unique_ptr<u8[]> nothing;
    return askWithin(read, name, since, limitMilliseconds, nothing,
               [&](WaitedAnswer& look) { return storage.requestWaitedFileSize(look.name(), &look); })
        && read.result.code == UserStorageError::NoError;
}

// A change of a file the caller waits for, within the limit; one given up
// keeps `kept` (what the request points at) with its answer.
template <typename Send>
WaitedRead changeWithin(const char* name, std::unique_ptr<u8[]> kept, u32 limitMilliseconds, Send send)
{
    WaitedRead change;
    if (quitting())
        change.end = WaitedRead::End::Quit;
    else
        askWithin(change, name, platform::readMonotonicMilliseconds(), limitMilliseconds, kept, send);
    return change;
}

} // namespace

bool quitRequested() { return quitting(); }

WaitedRead lookUnlessQuit(UserStorage& files, AsyncUserStorage* storage, const char* name, u32 limitMilliseconds)
{
    WaitedRead look;
    if (!storage || !storage->isInitialized()) {
        look.result = files.fileSize(name, nullptr);
    } else if (quitting()) {
        look.end = WaitedRead::End::Quit;
    } else {
        lookWithin(look, *storage, name, platform::readMonotonicMilliseconds(), limitMilliseconds);
    }
    if (look.end == WaitedRead::End::Answered && look.result.code == UserStorageError::NoError)
        look.size = look.result.value;
    return look;
}

WaitedRead writeUnlessQuit(UserStorage& files, AsyncUserStorage* storage, const char* name,
    std::unique_ptr<u8[]> data, u64 size, i32 flag, u32 limitMilliseconds)
{
    if (!storage || !storage->isInitialized()) {
        WaitedRead write;
        write.result = files.write(name, data.get(), size, flag, nullptr);
        return write;
    }
    const u8* bytes = data.get();
    return changeWithin(name, std::move(data), limitMilliseconds, [&](WaitedAnswer& answer) {
        return storage->requestWaitedWrite(answer.name(), bytes, size, flag, &answer);
    });
}

WaitedRead keepAsideUnlessQuit(HomeFileSystem& files, AsyncUserStorage* storage, const char* name,
    const char* asideName, u32 limitMilliseconds)
{
    if (!storage || !storage->isInitialized()) {
        WaitedRead keep;
        keep.result = files.keepAside(name, asideName);
        return keep;
    }
    // The second name goes with the request, and stays with it when given up.
    const u64 length = std::strlen(asideName) + 1;
    std::unique_ptr<u8[]> aside(new u8[length]);
    std::memcpy(aside.get(), asideName, length);
    const char* kept = reinterpret_cast<const char*>(aside.get());
    return changeWithin(name, std::move(aside), limitMilliseconds, [&](WaitedAnswer& answer) {
        return storage->requestWaitedKeepAside(answer.name(), kept, &answer);
    });
}

bool waitedRequestHeld(const char* name) { return name && givenUpAndHeld(name); }

void setQuitCheck(QuitCheck check, void* context)
{
    g_quitCheck = check;
    g_quitCheckContext = context;
}

WaitedRead readWholeUnlessQuit(
    UserStorage& files, AsyncUserStorage* storage, const char* name, u64 largest, u32 limitMilliseconds)
{
    if (!storage || !storage->isInitialized())
        return readWholeNow(files, name, largest);
    WaitedRead read;
    if (quitting()) {
        read.end = WaitedRead::End::Quit;
        return read;
    }
    const u64 since = platform::readMonotonicMilliseconds();
    if (!lookWithin(read, *storage, name, since, limitMilliseconds) || !takeSize(read, largest))
        return read;

    std::unique_ptr<u8[]> buffer = bufferOf(read.size);
    u8* bytes = buffer.get();
    // Answered, the listener's last act was to note the answer: the worker no
    // longer touches the buffer.
    if (askWithin(read, name, since, limitMilliseconds, buffer, [&](WaitedAnswer& data) {
            return storage->requestWaitedRead(data.name(), bytes, read.size, &data);
        }))
        read.bytes = std::move(buffer);
    return read;
}

} // namespace quern::io
