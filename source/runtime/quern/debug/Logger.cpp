#include "quern/debug/Logger.h"

#include "quern/debug/HeldLogLines.h"
#include "quern/debug/ShownText.h"
#include "quern/platform/Console.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

namespace quern::debug {
namespace {

// Lines longer than this are handed on before they end, to bound the memory a
// runaway line can take.
constexpr std::size_t kMaxPendingLine = 64 * 1024;

std::atomic<Logger*> g_logger { nullptr };
std::atomic<bool> g_defunct { false };
std::atomic<i32> g_verbosity { 0 };

// A destroyed logger is retired, not freed: threads still finishing a line at
// exit may hold it, and its sink table is empty by then.
std::atomic<Logger*> g_retiredLogger { nullptr };

// A thread's streams: one for each line it builds at once. A value logged
// while another line's message is being made begins a line of its own, which
// must not end the first or take its level, so it gets another stream.
struct ThreadStreams {
    // Nesting goes a few deep; more lines than this are lines that callers
    // left without their end.
    static constexpr u32 kMaxLines = 8;

    LogStream* streams[kMaxLines] = {};
    u32 count = 0;
    // Counts the thread's lines, to find the one begun first.
    u64 linesBegun = 0;

    // A stream whose line has ended, else a new one, else the one whose line
    // began first, ended where it stands.
    LogStream& forNewLine();
    void flushAll();
};

// Each thread owns its streams; the owner flushes and frees them when the
// thread ends.
struct ThreadStreamOwner {
    ThreadStreams lines;
    ~ThreadStreamOwner();
};
thread_local ThreadStreamOwner t_owner;
thread_local bool t_ownerGone = false;
thread_local ThreadStreams* t_lateLines = nullptr;

// Locks here are std::mutex: constant-initialised, so they work in static
// constructors and exit-time destructors whatever their order.

// Streams made after their thread's owner was destroyed (logging from exit-time
// destructors); kept reachable until the process ends.
std::mutex g_lateStreamsLock;
std::vector<ThreadStreams*>* g_lateStreams = nullptr;

// The in-memory log, remembered both as the stream and as the object whose
// destruction the erase callback reports.
std::ostringstream* g_memoryLog = nullptr;
std::ios_base* g_memoryLogBase = nullptr;
std::streambuf* g_memoryLogSink = nullptr;
std::mutex g_memoryLogLock;
constexpr i32 kMemoryLogLevels[] = { 4, 3, 2, 1 };

void detachMemoryLog(Logger* logger)
{
    std::lock_guard<std::mutex> lock(g_memoryLogLock);
    if (logger && g_memoryLogSink)
        for (i32 level : kMemoryLogLevels)
            logger->buffer().removeSink(g_memoryLogSink, level);
    g_memoryLog = nullptr;
    g_memoryLogBase = nullptr;
    g_memoryLogSink = nullptr;
}

void onMemoryLogEvent(std::ios_base::event event, std::ios_base& stream, int)
{
    if (event != std::ios_base::erase_event || &stream != g_memoryLogBase)
        return;
    detachMemoryLog(g_logger.load(std::memory_order_acquire));
}

LogStream& ThreadStreams::forNewLine()
{
    LogStream* first = nullptr;
    for (u32 i = 0; i < count; ++i) {
        if (streams[i]->buffer().takesNewLine())
            return *streams[i];
        if (!first || streams[i]->buffer().lineOrder() < first->buffer().lineOrder())
            first = streams[i];
    }
    if (count < kMaxLines) {
        streams[count] = new LogStream;
        return *streams[count++];
    }
    first->buffer().endLineUnfinished();
    return *first;
}

void ThreadStreams::flushAll()
{
    for (u32 i = 0; i < count; ++i)
        streams[i]->flush();
}

ThreadStreamOwner::~ThreadStreamOwner()
{
    lines.flushAll();
    for (u32 i = 0; i < lines.count; ++i) {
        delete lines.streams[i];
        lines.streams[i] = nullptr;
    }
    lines.count = 0;
    t_ownerGone = true;
}

ThreadStreams& threadLines()
{
    if (!t_ownerGone)
        return t_owner.lines;
    if (!t_lateLines) {
        t_lateLines = new ThreadStreams;
        std::lock_guard<std::mutex> lock(g_lateStreamsLock);
        if (!g_lateStreams)
            g_lateStreams = new std::vector<ThreadStreams*>;
        g_lateStreams->push_back(t_lateLines);
    }
    return *t_lateLines;
}

void applyVerbosity(Logger& logger)
{
    if (g_verbosity.load() == 3)
        return;
    if (std::streambuf* out = std::cout.rdbuf())
        logger.buffer().addSink(out, 3);
    if (std::streambuf* err = std::cerr.rdbuf()) {
        logger.buffer().addSink(err, 2);
        logger.buffer().addSink(err, 1);
    }
    g_verbosity.store(3);
}

Logger* createLogger()
{
    auto* logger = new Logger;
    applyVerbosity(*logger);
    g_logger.store(logger, std::memory_order_release);
    std::atexit(&destroyLogger);
    return logger;
}

void writeLineNumber(std::ostream& stream, i32 line)
{
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, line);
    stream.write(digits, result.ptr - digits);
}

void writePrefixTo(std::ostream& stream, i32 level, const char* file, i32 line)
{
    const std::string_view base = sourceBaseName(file);
    stream.put('[');
    stream.write(base.data(), static_cast<std::streamsize>(base.size()));
    if (level == 1 || level == 2) {
        stream.put(':');
        writeLineNumber(stream, line);
        stream << (level == 1 ? ":error" : ":warning");
    }
    stream << "] ";
}

// Where `text` ends without a UTF-8 character that its last bytes begin but
// do not finish: `length`, or where that character begins.
u64 withoutCharacterCutShort(const char* text, u64 length)
{
    const auto* bytes = reinterpret_cast<const u8*>(text);
    u64 lead = length;
    while (lead > 0 && length - lead < 3 && (bytes[lead - 1] & 0xC0) == 0x80)
        --lead;
    if (lead == 0 || bytes[lead - 1] < 0xC0)
        return length;
    --lead;
    const u64 size = bytes[lead] >= 0xF0 ? 4 : bytes[lead] >= 0xE0 ? 3 : 2;
    return length - lead < size ? lead : length;
}

} // namespace

ThreadLogBuffer::ThreadLogBuffer()
    : LineBuffer(m_area, kAreaSize)
{
}

ThreadLogBuffer::~ThreadLogBuffer() { sync(); }

void ThreadLogBuffer::beginLine(i32 level, u64 order)
{
    m_level = level;
    m_lineOpen = true;
    m_lineOrder = order;
}

bool ThreadLogBuffer::takesNewLine() const { return !m_lineOpen && pptr() == pbase() && m_pending.empty(); }

void ThreadLogBuffer::endLineUnfinished()
{
    sync();
    m_lineOpen = false;
}

void ThreadLogBuffer::writeLine(const char* text, std::size_t length)
{
    m_pending.append(text, length);
    m_pieceLengths.push_back(length);
    if (m_pending.size() >= kMaxPendingLine)
        deliver(false);
}

int ThreadLogBuffer::sync()
{
    LineBuffer::sync();
    deliver(true);
    return 0;
}

namespace {

thread_local HeldLogLines* t_heldLines = nullptr;

} // namespace

HeldLogLines::~HeldLogLines()
{
    if (t_heldLines == this)
        t_heldLines = nullptr;
    release();
}

void HeldLogLines::hold() { t_heldLines = this; }

void HeldLogLines::stopHolding()
{
    if (t_heldLines == this)
        t_heldLines = nullptr;
}

void HeldLogLines::release()
{
    MutexLock lock(m_lock);
    writeLines();
    m_lines.clear();
}

bool HeldLogLines::tryRelease()
{
    if (!m_lock.tryLock())
        return false;
    const bool consistent = !m_adding;
    // The lines stay allocated: the heap may be what broke.
    if (consistent)
        writeLines();
    m_lock.unlock();
    return consistent;
}

void HeldLogLines::writeLines()
{
    if (m_released)
        return;
    m_released = true;
    Logger* logger = g_logger.load(std::memory_order_acquire);
    for (const Line& line : m_lines) {
        if (logger) {
            logger->buffer().writePieces(line.level, line.text.data(), line.pieceLengths.data(), line.pieceLengths.size());
        } else {
            std::fwrite(line.text.data(), 1, line.text.size(), stderr);
            std::fflush(stderr);
        }
    }
}

bool HeldLogLines::keep(i32 level, const std::string& text, const std::vector<std::size_t>& pieceLengths)
{
    MutexLock lock(m_lock);
    if (m_released)
        return false;
    m_adding = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    m_lines.push_back({ level, text, pieceLengths });
    std::atomic_signal_fence(std::memory_order_seq_cst);
    m_adding = false;
    return true;
}

void ThreadLogBuffer::deliver(bool lineEnds)
{
    if (m_pieceLengths.empty())
        return;
    // What is shown now: all of it, less the line's own end (written as it
    // is) or what waits for the rest of the line.
    u64 end = m_pending.size();
    bool ownLineEnd = false;
    if (m_pending.back() == '\n') {
        ownLineEnd = lineEnds;
        --end;
    }
    if (!lineEnds)
        end = withoutCharacterCutShort(m_pending.data(), end);
    m_shown.clear();
    m_shownLengths.clear();
    // Each piece shown on its own, but a character is read whole where a
    // piece's end cuts it, and shown with the piece it begins in.
    u64 at = 0;
    u64 pieceEnd = 0;
    for (const std::size_t length : m_pieceLengths) {
        pieceEnd += length;
        const std::size_t before = m_shown.size();
        while (at < pieceEnd && at < end) {
            // A run of what shows as it is goes over whole; the rest a
            // character at a time.
            u64 run = at;
            while (run < pieceEnd && run < end && showsAsItIs(static_cast<u8>(m_pending[run])))
                ++run;
            m_shown.append(m_pending, at, run - at);
            at = run;
            if (at == pieceEnd || at == end)
                break;
            const ShownCharacter shown = showCharacter(m_pending.data() + at, end - at);
            if (shown.escapeLength == 0)
                m_shown.append(m_pending, at, shown.bytes);
            else
                m_shown.append(shown.escape, shown.escapeLength);
            at += shown.bytes;
        }
        if (m_shown.size() > before)
            m_shownLengths.push_back(m_shown.size() - before);
    }
    if (ownLineEnd) {
        m_lineOpen = false;
        m_shown += '\n';
        if (m_shownLengths.empty())
            m_shownLengths.push_back(1);
        else
            ++m_shownLengths.back();
        ++at;
    }
    // Text handed on without its line end leaves the line open: a caller
    // holding the stream goes on with it.
    if (!ownLineEnd && at > 0)
        m_lineOpen = true;
    m_pending.erase(0, at);
    m_pieceLengths.clear();
    if (!m_pending.empty())
        m_pieceLengths.push_back(m_pending.size());
    if (m_shownLengths.empty())
        return;
    if (t_heldLines && t_heldLines->keep(m_level, m_shown, m_shownLengths))
        return;
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) {
        logger->buffer().writePieces(m_level, m_shown.data(), m_shownLengths.data(), m_shownLengths.size());
    } else {
        std::fwrite(m_shown.data(), 1, m_shown.size(), stderr);
        std::fflush(stderr);
    }
}

LogStream::LogStream()
    : std::ostream(nullptr)
{
    rdbuf(&m_buffer);
}

void LogStream::writePrefix(i32 level, const char* file, i32 line) { writePrefixTo(*this, level, file, line); }

std::string_view sourceBaseName(const char* file)
{
    if (!file)
        return {};
    const char* base = file;
    for (const char* p = file; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    const char* dot = std::strrchr(base, '.');
    const std::size_t length = dot ? static_cast<std::size_t>(dot - base) : std::strlen(base);
    return { base, length };
}

Logger* getLogger()
{
    if (g_defunct.load(std::memory_order_acquire))
        return nullptr;
    static Logger* const created = createLogger();
    (void)created;
    return g_logger.load(std::memory_order_acquire);
}

bool isLoggerDefunct() { return g_defunct.load(std::memory_order_acquire); }

void destroyLogger()
{
    if (!t_ownerGone)
        t_owner.lines.flushAll();
    if (g_defunct.exchange(true))
        return;
    Logger* logger = g_logger.exchange(nullptr);
    if (!logger)
        return;
    detachMemoryLog(logger);
    for (i32 level = 0; level < LogBuffer::kLevelCount; ++level) {
        logger->buffer().removeSink(std::cout.rdbuf(), level);
        logger->buffer().removeSink(std::cerr.rdbuf(), level);
    }
    std::cout.flush();
    std::cerr.flush();
    g_retiredLogger.store(logger);
}

void Logger::attachStream(std::ostringstream& memoryLog)
{
    Logger* logger = getLogger();
    if (!logger)
        return;
    std::streambuf* sink = memoryLog.rdbuf();
    if (logger->buffer().hasSink(sink))
        return;
    std::lock_guard<std::mutex> lock(g_memoryLogLock);
    if (g_memoryLogBase != &memoryLog)
        memoryLog.register_callback(&onMemoryLogEvent, 0);
    g_memoryLog = &memoryLog;
    g_memoryLogBase = &memoryLog;
    g_memoryLogSink = sink;
    for (i32 level : kMemoryLogLevels)
        logger->buffer().addSink(sink, level);
}

void Logger::detachStream() { detachMemoryLog(g_logger.load(std::memory_order_acquire)); }

std::ostringstream* Logger::memoryLog()
{
    std::lock_guard<std::mutex> lock(g_memoryLogLock);
    return g_memoryLog;
}

void setVerbosity()
{
    if (Logger* logger = getLogger())
        applyVerbosity(*logger);
}

i32 getVerbosity() { return g_verbosity.load(); }

void setConsoleColor(i32 level)
{
    // Which colour the terminal shows now: 0 its own, 1 red, 2 yellow.
    static std::atomic<i32> current { 0 };
    static const bool terminal = platform::isTerminal(platform::StandardStream::Output);
    if (!terminal)
        return;
    const i32 wanted = (level == 1 || level == 2) ? level : 0;
    if (current.exchange(wanted) == wanted)
        return;
    static const char* const kEscapes[] = { "\x1b[0m", "\x1b[91m", "\x1b[93m" };
    std::fputs(kEscapes[wanted], stdout);
    std::fflush(stdout);
}

void logLines(std::ostream& out, std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out << text.substr(0, end) << std::endl;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

std::ostream& log(i32 level, const char* file, i32 line)
{
    Logger* logger = getLogger();
    ThreadStreams& lines = threadLines();
    LogStream& stream = lines.forNewLine();
    stream.clear();
    stream.buffer().beginLine(level, ++lines.linesBegun);
    if (!logger) {
        // Its line goes to standard error, shown as any other.
        stream << "<logger defunct> ";
        if (file && line != 0)
            stream.writePrefix(level, file, line);
        return stream;
    }
    setConsoleColor(level);
    if (file && line != 0 && logger->buffer().isEnabled())
        stream.writePrefix(level, file, line);
    return stream;
}

} // namespace quern::debug
