// What a finished run did, for its last words on a terminal: the files with their sizes and
// folders, and this run's bytes and time (a resumed run counts only what it fetched itself).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wf {

class DownloadList;

struct RunSummaryFile {
    std::string path;
    int64_t size = 0;
};

struct RunSummary {
    std::vector<RunSummaryFile> files;  // every finished file of the list, in slot order
    int64_t bytesThisRun = 0;
    uint64_t elapsedMs = 0;
};

// Taken when the run starts: the bytes every file holds then.
class CRunStart {
  public:
    explicit CRunStart(DownloadList& list);
    // runSeconds: the run's time as the window measured it for its own finished line, so the two
    // say the same.
    RunSummary Summary(const DownloadList& list, int64_t runSeconds) const;

  private:
    std::vector<int64_t> m_present;  // per slot, -1: finished already
};

// "Done: 3 files, 12.4 MB, saved in /home/u/Downloads", one line per file, and "This run: 12.4 MB
// in 0:00:45, 276.4 KB/s on average." "" when no file is done.
std::string RunSummaryText(const RunSummary& summary);

// A size in the units a person reads: "512 bytes", "3.4 KB", "11.0 MB", "1.25 GB" (1024-based).
std::string SizeUnitsText(int64_t bytes);

}  // namespace wf
