#pragma once
// Text built in a fixed buffer for what runs after a crash: it neither
// allocates nor calls the C library's formatting or time-zone code, so a
// signal handler may use it. What does not fit is cut off, the text stays
// terminated, and fits() reports the loss. It holds bytes as given (a path
// built here is opened as it is); what shows it escapes them.

#include "quern/Types.h"

namespace quern::platform {

class CrashText {
public:
    // `capacity` counts the terminating zero and is at least 1.
    CrashText(char* buffer, u64 capacity);

    CrashText& add(const char* text); // nothing for a null pointer
    CrashText& add(char c);
    // A path as messages quote it: one over `limit` bytes cut in its middle,
    // on character boundaries, with "..." for what was left out. Not escaped:
    // the crash messages' writer (writeCrashMessageLine) does that.
    CrashText& addShownPath(const char* path, u64 limit);
    // Decimal digits, with zeros in front up to `width`.
    CrashText& decimal(u64 value, u32 width = 0);
    CrashText& hex(u64 value);
    CrashText& pointer(u64 value) { return add("0x").hex(value); }
    // "YYYYMMDD-HHMMSS" of a time given as seconds since 1970-01-01 00:00,
    // proleptic Gregorian; years before 1 show as 0000.
    CrashText& dateTime(i64 seconds);
    // Why a system call failed, in words, then its number as errno reads it:
    // "the disk is full (error 28)".
    CrashText& errorCause(int error);

    const char* text() const { return m_buffer; }
    u64 length() const { return m_length; }
    bool fits() const { return m_fits; }
    void clear();

private:
    CrashText& addBytes(const char* text, u64 length);
    CrashText& digits(u64 value, u32 base, u32 width);

    char* m_buffer;
    u64 m_capacity;
    u64 m_length = 0;
    bool m_fits = true;
};

template <u64 Capacity> struct CrashTextStorage {
    char storage[Capacity];
};

// A CrashText with its own buffer of `Capacity` bytes (the buffer is a base,
// so it exists before the text points into it).
template <u64 Capacity> class CrashTextBuffer : private CrashTextStorage<Capacity>, public CrashText {
public:
    CrashTextBuffer()
        : CrashText(this->storage, Capacity)
    {
    }
    CrashTextBuffer(const CrashTextBuffer&) = delete;
    CrashTextBuffer& operator=(const CrashTextBuffer&) = delete;
};

} // namespace quern::platform
