#include "ui/run_summary.h"

#include <algorithm>
#include <cstdio>

#include "engine/finish_file.h"
#include "list/download_list.h"
#include "ui/progress_text.h"
#include "util/text.h"

namespace wf {

namespace {

// Bytes of a file on disk before any request of this run: its segments' progress, else its count.
int64_t BytesPresent(DownloadItem& item) {
    if (!item.IsSegmented()) return item.DoneCount();
    return SegmentedCounters(SegmentProgressOf(item.Segments()), {}, item.Size()).done;
}

}  // namespace

CRunStart::CRunStart(DownloadList& list) : m_present(DownloadList::kSlots, -1) {
    for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
        DownloadItem* item = list.Item(slot);
        if (item && !item->Url().empty() && !item->IsFinished()) m_present[slot] = BytesPresent(*item);
    }
}

RunSummary CRunStart::Summary(const DownloadList& list, int64_t runSeconds) const {
    RunSummary s;
    s.elapsedMs = runSeconds > 0 ? static_cast<uint64_t>(runSeconds) * 1000 : 0;
    for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
        const DownloadItem* item = list.Item(slot);
        if (!item || item->Url().empty() || !item->IsFinished()) continue;
        const std::string path = FinalPathOf(item->LocalPath());
        s.files.push_back({path, item->Size()});
        if (m_present[slot] >= 0) s.bytesThisRun += std::max<int64_t>(item->Size() - m_present[slot], 0);
    }
    return s;
}

std::string SizeUnitsText(int64_t bytes) {
    char text[48];
    const double b = static_cast<double>(bytes);
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(bytes), bytes == 1 ? "byte" : "bytes");
    } else if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KB", b / 1024);
    } else if (bytes < 1024LL * 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f MB", b / (1024.0 * 1024));
    } else {
        std::snprintf(text, sizeof text, "%.2f GB", b / (1024.0 * 1024 * 1024));
    }
    return text;
}

namespace {

// A size whose number and unit stay on one line.
std::string Figure(int64_t bytes) {
    return ReplaceAll(SizeUnitsText(bytes), " ", kNoBreakSpace);
}

}  // namespace

std::string RunSummaryText(const RunSummary& s) {
    if (s.files.empty()) return "";
    int64_t total = 0;
    bool oneFolder = true;
    for (const RunSummaryFile& f : s.files) {
        total += f.size;
        oneFolder = oneFolder && FolderOf(f.path) == FolderOf(s.files.front().path);
    }
    const std::string folder = FolderOf(s.files.front().path);
    std::string text = "Done: ";
    if (s.files.size() == 1) {
        text += FileNameOf(s.files.front().path) + ", " + Figure(total);
    } else {
        text += std::to_string(s.files.size()) + " files, " + Figure(total);
    }
    if (oneFolder && !folder.empty()) text += ", saved in " + folder;
    text += "\n";
    if (s.files.size() > 1 || !oneFolder) {
        auto shown = [oneFolder](const RunSummaryFile& f) { return oneFolder ? FileNameOf(f.path) : f.path; };
        size_t longest = 0;
        for (const RunSummaryFile& f : s.files) longest = std::max(longest, shown(f).size());
        for (const RunSummaryFile& f : s.files) {
            const std::string name = shown(f);
            text += "  " + name + std::string(longest - name.size() + 2, ' ') + Figure(f.size) + "\n";
        }
    }
    const uint64_t seconds = (s.elapsedMs + 500) / 1000;
    text += "This run: " + Figure(s.bytesThisRun) + " in " + HmsText(static_cast<int64_t>(seconds));
    if (s.bytesThisRun > 0 && s.elapsedMs > 0)
        text += ", " + Figure(static_cast<int64_t>(static_cast<double>(s.bytesThisRun) * 1000.0 /
                                                          static_cast<double>(s.elapsedMs))) +
                "/s on average";
    text += ".\n";
    return text;
}

}  // namespace wf
