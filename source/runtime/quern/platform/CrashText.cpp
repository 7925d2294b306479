/*
 * Builds short texts in a caller's buffer without allocating. Numbers, dates, paths and error
 * causes are broken into pieces that end in add(const char*), the one place that appends bytes and
 * checks the room left. Since each append leaves the text terminated and returns the object, calls
 * chain and text() can be read between them. Running out of room stops nothing: later calls do no
 * harm, and the loss stays recorded until clear().
 */
#include "quern/platform/CrashText.h"

#include "quern/debug/ShownText.h"

#include <cerrno>
#include <cstring>

namespace quern::platform {

CrashText::CrashText(char* buffer, u64 capacity)
    : m_buffer(buffer)
    , m_capacity(capacity)
{
    m_buffer[0] = '\0';
}

void CrashText::clear()
{
    m_length = 0;
    m_fits = true;
    m_buffer[0] = '\0';
}

CrashText& CrashText::add(const char* text)
{
    for (; text && *text != '\0'; ++text) {
        // One byte is kept back for the terminating zero, so a capacity of 4 holds 3 characters.
        // m_length therefore stays below m_capacity, which keeps the write after the loop inside
        // the buffer.
        if (m_length + 1 >= m_capacity) {
            m_fits = false;
            break;
        }
        m_buffer[m_length++] = *text;
    }
    m_buffer[m_length] = '\0';
    return *this;
}

CrashText& CrashText::add(char c)
{
    // A zero character makes an empty string here and adds nothing, so addBytes drops zero bytes
    // too.
    const char text[2] = { c, '\0' };
    return add(text);
}

CrashText& CrashText::addBytes(const char* text, u64 length)
{
    for (const char* end = text + length; text != end; ++text)
        add(*text);
    return *this;
}

CrashText& CrashText::addShownPath(const char* path, u64 limit)
{
    const u64 length = path ? std::strlen(path) : 0;
    // A null path has length 0 and always leaves here, before the cuts below read it.
    if (length <= limit)
        return addBytes(path, length);
    const u64 head = debug::startCutOnCharacter(path, limit / 2);
    // With a limit of 10 and a 30-byte path the cuts aim at bytes 5 and 25. The "..." comes on top
    // of the limit.
    const u64 tail = debug::endCutOnCharacter(path, length, length - limit / 2);
    return addBytes(path, head).add("...").addBytes(path + tail, length - tail);
}

namespace {

// The causes a write after a crash can fail for, in words. A table, because
// strerror may allocate or load a locale, neither of which a crashed process
// can risk.
struct ErrorWords {
    int number;
    const char* words;
};
constexpr ErrorWords kErrorWords[] = {
    { ENOSPC, "the disk is full" },
    { EDQUOT, "the disk quota is used up" },
    { EFBIG, "the file would pass the largest size allowed" },
    { EACCES, "no permission to write in the folder" },
    { EPERM, "no permission to write in the folder" },
    { EROFS, "the folder is on a read-only file system" },
    { ENOENT, "the folder does not exist" },
    { ENOTDIR, "a file stands where a folder of the path should be" },
    { ENAMETOOLONG, "the path is too long" },
    { EEXIST, "a file of that name is there already" },
    { EIO, "an input/output error" },
    { EMFILE, "the process has too many files open" },
    { ENFILE, "the system has too many files open" },
    { ENOMEM, "the system is out of memory" },
};

} // namespace

CrashText& CrashText::errorCause(int error)
{
    // An error not in the table keeps these words; its number still follows.
    const char* words = "a failure the system gives no words for here";
    for (const ErrorWords& entry : kErrorWords)
        if (entry.number == error) {
            words = entry.words;
            break;
        }
    // errno numbers are positive.
    return add(words).add(" (error ").decimal(static_cast<u32>(error)).add(')');
}

CrashText& CrashText::decimal(u64 value, u32 width) { return digits(value, 10, width); }

CrashText& CrashText::hex(u64 value) { return digits(value, 16, 0); }

CrashText& CrashText::digits(u64 value, u32 base, u32 width)
{
    // Least significant first; a u64 has at most 20 decimal digits.
    char reversed[20];
    u32 count = 0;
    // Runs at least once, so 0 gives "0". The value 7 with width 2 is stored as "70" and turned
    // round to "07"; a width above 20 stops at 20 digits.
    do {
        reversed[count++] = "0123456789abcdef"[value % base];
        value /= base;
    } while ((value != 0 || count < width) && count < sizeof reversed);
    char text[sizeof reversed + 1];
    for (u32 i = 0; i < count; ++i)
        text[i] = reversed[count - 1 - i];
    text[count] = '\0';
    return add(text);
}

CrashText& CrashText::dateTime(i64 seconds)
{
    // Days to a civil date in 400-year eras of 146,097 days, each starting on
    // 1 March so that the leap day falls last.
    const i64 days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const i64 secondOfDay = seconds - days * 86400;
    const i64 shifted = days + 719468;
    const i64 era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const i64 dayOfEra = shifted - era * 146097;
    // Takes out the leap days before dividing by 365. For 1970-01-01 dayOfEra is 135080, which
    // gives (135080 - 92 + 3 - 0) / 365 = 369.
    const i64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const i64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // March to July last 153 days, and the pattern repeats. Day 306 gives month index 10, which is
    // January, and day 1.
    const i64 monthIndex = (5 * dayOfYear + 2) / 153;
    const i64 day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const i64 month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February close a year that began in March, so they belong to the next one: 369 +
    // 4 * 400 + 1 = 1970.
    const i64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    decimal(static_cast<u64>(year > 0 ? year : 0), 4);
    decimal(static_cast<u64>(month), 2);
    decimal(static_cast<u64>(day), 2);
    add('-');
    decimal(static_cast<u64>(secondOfDay / 3600), 2);
    decimal(static_cast<u64>(secondOfDay / 60 % 60), 2);
    return decimal(static_cast<u64>(secondOfDay % 60), 2);
}

} // namespace quern::platform
