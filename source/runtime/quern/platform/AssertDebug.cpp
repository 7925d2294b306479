/*
 * Sends a failed assertion to the handler registered for its level and, for level 200, lets the
 * user abort, break or ignore. raiseAssertion looks the level up in a map; the four standard
 * handlers format the record with printAssertionRecord, and the error handler then goes on to
 * handleAssertion, which asks through showAssertionDialog. The map and the set of ignored
 * locations are statics inside functions, built on first use, so they exist even for code that
 * runs before main. One mutex guards the set of ignored locations.
 */
#include "quern/platform/AssertDebug.h"

#include "quern/debug/Log.h"
#include "quern/platform/Debugger.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/platform/MessageBox.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

namespace quern::debug {

std::string assertionLevelText(i32 level)
{
    switch (level) {
    case kAssertWarning:
        return "Warning";
    case kAssertError:
        return "Assertion failed";
    case kAssertDebug:
        return "Assertion failed (Error)";
    case kAssertFatal:
        return "Assertion failed (FATAL)";
    default:
        return "Assertion failed (level=" + std::to_string(level) + ")";
    }
}

void printAssertionRecord(const AssertionRecord& record, std::ostream& stream)
{
    stream << std::endl;
    // Streaming a null character pointer is undefined, so a record without a file prints an empty
    // name.
    stream << (record.file ? record.file : "") << "(" << record.line << ") : " << assertionLevelText(record.level)
           << " - ";
    if (!record.message.empty())
        stream << record.message;
    else
        stream << "Expression: " << record.expression;
    stream << std::endl;
    bool first = true;
    for (const AssertionValue& value : record.values) {
        // Both prefixes are eight characters wide, which lines the later values up under the
        // first.
        stream << (first ? "Values: " : "        ") << value.name << "='" << value.value << "'" << std::endl;
        first = false;
    }
}

void raiseAssertion(const AssertionRecord& record)
{
    const auto& handlers = platform::assertionHandlers();
    const auto found = handlers.find(record.level);
    // find leaves the map unchanged for an unknown level. An entry holding a null pointer counts
    // as no handler and is logged below.
    if (found != handlers.end() && found->second) {
        found->second(record);
        return;
    }
    printAssertionRecord(record, log(1, nullptr, 0));
}

} // namespace quern::debug

namespace quern::platform {
namespace {

// Locations the user chose to ignore, by file address and line.
std::mutex g_ignoreLock;
// The pair compares the pointer, not the characters, and the set keeps no copy of the name. File
// names must therefore stay at one address for the whole run, as the __FILE__ literals from
// QUERN_ASSERT do.
std::set<std::pair<const char*, i32>>& ignoreSet()
{
    static std::set<std::pair<const char*, i32>> locations;
    return locations;
}

bool isIgnored(const debug::AssertionRecord& record)
{
    std::lock_guard<std::mutex> lock(g_ignoreLock);
    return ignoreSet().count({ record.file, record.line }) != 0;
}

void ignoreFromNowOn(const debug::AssertionRecord& record)
{
    std::lock_guard<std::mutex> lock(g_ignoreLock);
    ignoreSet().insert({ record.file, record.line });
}

// Registered before main, so every assertion finds the four standard levels.
const bool g_defaultHandlersRegistered = (registerDefaultAssertionHandlers(), true);

} // namespace

void forgetIgnoredAssertions()
{
    std::lock_guard<std::mutex> lock(g_ignoreLock);
    ignoreSet().clear();
}

std::map<i32, AssertionHandler>& assertionHandlers()
{
    static std::map<i32, AssertionHandler> handlers;
    return handlers;
}

void registerDefaultAssertionHandlers()
{
    // Assignment replaces whatever stands at these four levels, so a second call restores the
    // defaults and leaves handlers at other levels alone.
    auto& handlers = assertionHandlers();
    handlers[debug::kAssertWarning] = &warningAssertionHandler;
    handlers[debug::kAssertError] = &errorAssertionHandler;
    handlers[debug::kAssertDebug] = &debugAssertionHandler;
    handlers[debug::kAssertFatal] = &fatalAssertionHandler;
}

void warningAssertionHandler(const debug::AssertionRecord& record)
{
    debug::printAssertionRecord(record, debug::log(2, nullptr, 0));
}

void errorAssertionHandler(const debug::AssertionRecord& record)
{
    std::ostream& stream = debug::log(2, nullptr, 0);
    // Logged before the ignore set is consulted, so an ignored location still appears in the log.
    debug::printAssertionRecord(record, stream);
    handleAssertion(record, stream);
}

void debugAssertionHandler(const debug::AssertionRecord& record)
{
    std::ostringstream text;
    debug::printAssertionRecord(record, text);
    std::string message = text.str();
    // Keeps the front, where the location and message stand: a 600-character report loses its last
    // 89, usually captured values.
    if (message.size() > 511)
        message.resize(511);
    debug::fatalError(message.c_str(), __FILE__, __LINE__);
}

void fatalAssertionHandler(const debug::AssertionRecord& record)
{
    // The record's closing std::endl flushes the stream, which abort need not do.
    debug::printAssertionRecord(record, debug::log(1, nullptr, 0));
    std::abort();
}

i32 showAssertionDialog(const char* text)
{
    pumpMessages();
    switch (showMessageBox(text, "Assertion failed!", kMessageBoxAbortRetryIgnore | kMessageBoxIconWarning)) {
    case MessageBoxButton::Ignore:
        return 1;
    case MessageBoxButton::Retry:
        return 3;
    case MessageBoxButton::Abort:
        return 4;
    default:
        return 0;
    }
}

void handleAssertion(const debug::AssertionRecord& record, std::ostream& stream)
{
    // Tested before the ignore set: without dialogs, an ignored location still prints and breaks.
    if (noDialogs()) {
        debug::printAssertionRecord(record, stream);
        debugBreak();
        return;
    }
    if (isIgnored(record))
        return;
    std::ostringstream text;
    debug::printAssertionRecord(record, text);
    text << "\n\nPress 'Retry' to debug.";
    // The cases are showAssertionDialog's return codes. A result of 0 continues without
    // remembering the location, so its next failure asks again.
    switch (showAssertionDialog(text.str().c_str())) {
    case 1:
        ignoreFromNowOn(record);
        return;
    case 3:
        debugBreak();
        return;
    case 4:
        debug::fatalError("Abort requested", __FILE__, __LINE__);
    default:
        return;
    }
}

} // namespace quern::platform
