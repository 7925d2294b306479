/*
 * Saves the in-memory log to a file and logs the lines that describe the build and machine. Saving
 * needs a live logger and an attached memory stream; it copies the stream's text, then has the
 * platform layer replace the file. A failed write is itself logged as an error, while a missing
 * logger, stream or directory just returns false.
 */
#include "quern/debug/Logger.h"
#include "quern/debug/Log.h"
#include "quern/debug/ShownText.h"

#include "quern/platform/FileSystem.h"
#include "quern/platform/SystemInfo.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace quern::debug {
namespace {
constexpr const char* kProjectWord = "harmonize";

std::string compilerText()
{
#if defined(__clang__)
    return "Clang " + std::to_string(__clang_major__);
#elif defined(__GNUC__)
    return "GCC " + std::to_string(__GNUC__);
#else
    return "unknown";
#endif
}
} // namespace

std::string logFileName()
{
    char name[64];
    std::snprintf(name, sizeof name, "%slog.txt", kProjectWord);
    return name;
}

bool saveLogFile(int folder, const char* directory)
{
    Logger* logger = getLogger();
    std::ostringstream* memoryLog = Logger::memoryLog();
    if (!logger || !memoryLog || !directory)
        return false;
    std::string text;
    // The memory stream is one of the sinks, so copying under their lock keeps a line from being
    // written to it meanwhile. The file is then written from the copy, without that lock.
    logger->buffer().withSinksLocked([&] { text = memoryLog->str(); });
    std::string path = directory;
    // "logs" and "logs/" give the same path, and an empty directory gives the bare file name.
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += logFileName();
    // For any other folder the directory is not part of the name opened; it only serves the path
    // shown in the error message.
    const std::string name = folder == platform::kCurrentFolder ? path : logFileName();
    // Whoever made something other than a file at the log's name meant it:
    // renaming over it would succeed, but it is never replaced.
    platform::FileStatus status = platform::checkNotSpecialFile(folder, name.c_str());
    if (status == platform::FileStatus::Success)
        status = platform::replaceFile(folder, name.c_str(), text.data(), text.size());
    if (status == platform::FileStatus::Success)
        return true;
    const std::string temporary = status == platform::FileStatus::TemporaryInTheWay
        ? " ('" + shownPath((path + ".tmp").c_str()) + "')"
        : std::string();
    QUERN_LOG(1) << "Log file '" << shownPath(path.c_str()) << "' not written: " << platform::describeFileFault(status)
                 << temporary << std::endl;
    return false;
}

bool saveLogFile(const char* directory) { return saveLogFile(platform::kCurrentFolder, directory); }

void logStartupBanner(const char* cpuText, const platform::OSInfo& os)
{
    char timestamp[128] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    // If the conversion fails, the timestamp stays the empty string it began as.
    if (localtime_r(&now, &local))
        std::strftime(timestamp, sizeof timestamp, "%c", &local);
    QUERN_LOG(3) << "Log timestamp: " << timestamp << std::endl;
    QUERN_LOG(3) << "Compiler: " << compilerText() << std::endl;
    QUERN_LOG(3) << "Build configuration: retail static x" << sizeof(void*) * 8 << std::endl;
    QUERN_LOG(3) << "OS: " << os.version << " " << os.architecture << std::endl;
    // A zero in either figure leaves the line out. The shift turns bytes into megabytes:
    // 8589934592 becomes 8192.
    if (os.availablePhysicalMemory != 0 && os.totalPhysicalMemory != 0)
        QUERN_LOG(3) << "Memory: " << (os.availablePhysicalMemory >> 20) << "MB free, "
                     << (os.totalPhysicalMemory >> 20) << "MB total" << std::endl;
    QUERN_LOG(3) << "CPU: " << (cpuText ? cpuText : "") << std::endl;
}

} // namespace quern::debug
