#pragma once
// Reading the crash handler's plain-text reports in tests: their sections,
// their frames and modules, and the function a frame's module and offset
// names (through addr2line, as a developer reading a player's report would).

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace quern::testing {

// The lines of a report's section from its heading line to the blank line
// that ends it; empty when the report has no such section or ends inside
// it.
inline std::vector<std::string> sectionOf(const std::string& report, const std::string& heading)
{
    const std::size_t at = report.find("\n" + heading + "\n");
    if (at == std::string::npos || !report.ends_with('\n'))
        return {};
    std::vector<std::string> lines;
    std::istringstream rest(report.substr(at + heading.size() + 2));
    for (std::string line; std::getline(rest, line) && !line.empty();)
        lines.push_back(line);
    return lines;
}

// The frame lines under a report's "Stack trace:", each "0x<address>: ...";
// empty when the report has none, ends inside one, or ends without its
// list of modules (a report cut short).
inline std::vector<std::string> stackLinesOf(const std::string& report)
{
    std::vector<std::string> lines = sectionOf(report, "Stack trace:");
    if (std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return !line.starts_with("0x"); })
        || sectionOf(report, "Modules (load address, build id, path):").empty())
        return {};
    return lines;
}

// What a command prints on its standard output.
inline std::string outputOf(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t length; (length = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, length);
        pclose(pipe);
    }
    return output;
}

inline std::string quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The build id readelf finds in the file at `path`; empty when none.
inline std::string buildIdOf(const std::string& path)
{
    const std::string notes = outputOf("readelf -n " + quoted(path) + " 2>/dev/null");
    const std::string label = "Build ID: ";
    const std::size_t at = notes.find(label);
    if (at == std::string::npos)
        return {};
    const std::size_t end = notes.find('\n', at);
    return notes.substr(at + label.size(), end - at - label.size());
}

struct ListedModule {
    unsigned long long loadAddress;
    std::string buildId;
    std::string path;
};

inline std::vector<ListedModule> modulesOf(const std::string& report)
{
    std::vector<ListedModule> modules;
    for (const std::string& line : sectionOf(report, "Modules (load address, build id, path):")) {
        std::istringstream fields(line);
        ListedModule module;
        fields >> std::hex >> module.loadAddress >> module.buildId;
        std::getline(fields >> std::ws, module.path);
        modules.push_back(module);
    }
    return modules;
}

// The function a frame line names: its own name when it has one, else the
// one addr2line finds at its module and offset ("0x<address>:
// <module>+0x<offset>"), the module being one the report lists, loaded at
// the address less the offset. Empty when the line names neither.
inline std::string functionOfFrame(const std::string& frame, const std::vector<ListedModule>& modules)
{
    const std::size_t colon = frame.find(": ");
    if (colon == std::string::npos)
        return {};
    const std::string rest = frame.substr(colon + 2);
    const std::size_t plus = rest.rfind("+0x");
    if (rest.starts_with("/") && plus != std::string::npos) {
        const std::string path = rest.substr(0, plus);
        const unsigned long long address = std::stoull(frame.substr(2), nullptr, 16);
        const unsigned long long offset = std::stoull(rest.substr(plus + 3), nullptr, 16);
        const auto module = std::find_if(
            modules.begin(), modules.end(), [&](const ListedModule& listed) { return listed.path == path; });
        if (module == modules.end() || address - offset != module->loadAddress)
            return {};
        std::ostringstream command;
        command << "addr2line -f -C -e " << quoted(path) << " 0x" << std::hex << offset;
        const std::string named = outputOf(command.str());
        return named.substr(0, named.find('\n'));
    }
    return rest.substr(0, rest.find(" ("));
}

} // namespace quern::testing
