// The text report: one line per sample in tree order, then the per-frame
// costs below "Main loop" and the overall costs per sample name.

#include "quern/profile/Profiler.h"

#include "quern/language/Exception.h"
#include "quern/platform/FileSystem.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <map>
#include <string>
#include <vector>

namespace quern::profile {
namespace {

// Sums over the nodes that share a name's text, wherever they stand in the tree.
struct NameTotals {
    f64 fraction = 0.0;
    f64 seconds = 0.0;
    u64 calls = 0;
};

using NameTable = std::map<std::string, NameTotals>;

// Takes one report through begin, then visit for each node in tree order, then end. It keeps a
// pointer to the main loop's node, so the tree must stay in place until end returns.
class ReportWriter {
public:
    ReportWriter(std::ostream& out, const ProfilerClock& clock) : m_out(out), m_clock(clock) {}

    void begin()
    {
        m_out << "  Time   Average  Minimum  Maximum  Calls  Profile Name\n";
        m_out << "--------------------------------------------------------\n";
        // Fixed notation and precision stay set on the caller's stream, so end puts the old ones
        // back; a width lasts for one field and is set again each time.
        m_savedFlags = m_out.flags();
        m_savedPrecision = m_out.precision();
        m_out << std::fixed << std::setprecision(2);
    }

    void visit(const ProfileNode& node, bool belowMainLoop)
    {
        const SampleStatistics& totals = node.statistics[kTotals];
        // Self time rather than inclusive time, so that rows of a parent and its child can be
        // added without counting the child twice.
        const f64 seconds = m_clock.toSeconds(totals.selfTicks);
        m_out << std::setw(6) << seconds << "s ";
        // No calls means the node has not been folded yet, for example because its top-level
        // sample is still open. Its minimum is then still FLT_MAX, so dashes stand in for the
        // shares.
        if (totals.calls != 0) {
            for (f32 fraction : { totals.fraction, node.statistics[kMinimum].fraction,
                                  node.statistics[kMaximum].fraction })
                m_out << std::setw(7) << static_cast<f64>(fraction) * 100.0 << "% ";
        } else {
            m_out << " ------------------------- ";
        }
        m_out << std::setw(6) << totals.calls << " " << std::string(node.depth, ' ') << node.name << "\n";

        // Compared by text, unlike findChild, so a sample of the same name from another address
        // counts as the main loop too. The first one in tree order supplies the frame count.
        const bool isMainLoop = std::string(node.name) == Profiler::kMainLoopName;
        if (isMainLoop && !m_mainLoop)
            m_mainLoop = &node;
        sumInto(m_overall, node, seconds);
        if (isMainLoop || belowMainLoop)
            sumInto(m_mainLoopTable, node, seconds);
    }

    void end()
    {
        // Without a folded main loop there are no frames to divide by, and the section is left
        // out.
        if (m_mainLoop && m_mainLoop->statistics[kTotals].calls != 0) {
            const u64 frames = m_mainLoop->statistics[kTotals].calls;
            m_out << "Main loop statistics for " << frames << " frames:\n";
            // With 100 frames, 0.5 seconds in all print as 5.00ms. Calls divide as integers: 250
            // print as 2, and a sample called in fewer than one frame out of one on average prints
            // 0.
            for (const auto& [name, totals] : sortedBySeconds(m_mainLoopTable, 0.0))
                m_out << std::setw(6) << totals.seconds * 1000.0 / static_cast<f64>(frames) << "ms " << std::setw(4)
                      << totals.calls / frames << " " << name << "\n";
        }
        m_out << "Overall statistics:\n";
        // Names with less than 10 ms in all are dropped here, while the main loop table above
        // keeps even those at zero.
        for (const auto& [name, totals] : sortedBySeconds(m_overall, 0.01))
            m_out << std::setw(6) << totals.seconds << "s " << std::setw(4) << totals.calls << " " << name << "\n";
        m_out.flags(m_savedFlags);
        m_out.precision(m_savedPrecision);
    }

private:
    static void sumInto(NameTable& table, const ProfileNode& node, f64 seconds)
    {
        // The first node of a name inserts a zeroed row, which later nodes of that name add to.
        NameTotals& totals = table[node.name];
        totals.fraction += node.statistics[kTotals].fraction;
        totals.seconds += seconds;
        totals.calls += node.statistics[kTotals].calls;
    }

    // Largest first; names with equal time keep their alphabetical order.
    static std::vector<std::pair<std::string, NameTotals>> sortedBySeconds(const NameTable& table, f64 minimum)
    {
        std::vector<std::pair<std::string, NameTotals>> rows;
        for (const auto& row : table)
            if (row.second.seconds >= minimum)
                rows.push_back(row);
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
        return rows;
    }

    std::ostream& m_out;
    const ProfilerClock& m_clock;
    std::ios::fmtflags m_savedFlags{};
    std::streamsize m_savedPrecision = 0;
    const ProfileNode* m_mainLoop = nullptr;
    NameTable m_overall;
    NameTable m_mainLoopTable;
};

// Depth-first, each node before its children.
void visitTree(ReportWriter& writer, const ProfileNode& node, bool belowMainLoop)
{
    writer.visit(node, belowMainLoop);
    // The flag passes down from the main loop to its whole subtree; the main loop's own row is
    // added by visit.
    const bool childrenBelow = belowMainLoop || std::string(node.name) == Profiler::kMainLoopName;
    for (u64 i = 0; i < node.children.count(); ++i)
        visitTree(writer, *node.children.at<const ProfileNode*>(i), childrenBelow);
}

} // namespace

void Profiler::outputStatistics(std::ostream& out)
{
    // Ticks are nonzero here only if the open sample was already closed and reopened since its
    // last fold. That finished time is folded with itself as the whole, and the run still open is
    // not in it. The report therefore changes the tree.
    if (m_current != m_root && m_current->ticks != 0)
        accumulate(*m_current, m_current->ticks);

    ReportWriter writer(out, m_clock);
    writer.begin();
    // Root has no line of its own, so the walk starts at its children.
    for (u64 i = 0; i < m_root->children.count(); ++i)
        visitTree(writer, *m_root->children.at<const ProfileNode*>(i), false);
    writer.end();
}

void Profiler::outputStatisticsToFile(const char* path)
{
    // Opening a FIFO for writing waits for a reader that may never come.
    if (platform::checkNotSpecialFile(path) != platform::FileStatus::Success)
        QUERN_RAISE(IOException, "Error writing to file (not a regular file)", path);
    std::ofstream out(path);
    // Opening empties an existing file, so an earlier report is gone even if writing fails later.
    if (!out)
        QUERN_RAISE(IOException, "Error writing to file", path);
    outputStatistics(out);

    // A full disk shows only here; the report must not look written when it is not.
    out.close();
    // The stream's error state persists, so this also catches a write that failed while the report
    // was being put out.
    if (!out)
        QUERN_RAISE(IOException, "Error writing to file", path);
}

} // namespace quern::profile
