// The run after start-up: load the download list, answer "/REPORT" and "/DEBUG", ask where to save
// and whether to use the desktop's proxy, run the download window, and leave the run cleaned up (no
// file left to download) or resumable (list and cookies saved, a launcher on the desktop).
#pragma once

#include <set>
#include <string>

namespace wf {

class DownloadList;
class IniStore;
struct RunContext;
struct RunLayout;

// Runs the sequence and gives the process exit status: 0 finished (or report shown), 1 work left,
// 2 could not start.
int RunSequence(RunContext& context);

// The "/REPORT" text: every slot with a URL, in slot order.
std::string ReportText(const DownloadList& list);

// Shows a text view (transfer details, the report). Without a display: the text on stdout.
void ShowTextView(const std::string& text);

// Name of the download: [Tote] Name, else the description of the item in firstSlot (the run uses
// the lowest slot with a URL, finished or not, so the name stays put as files finish), else the
// application name, else ProgName.
std::string DownloadName(RunContext& context, const DownloadList& list, int firstSlot);

// The machine identifier (8 characters), computed once per process from UniqueIdInput.
std::string UniqueId();

// What the run ends in, from what the window reports. Clean-up only when no item is left; the
// status is 0 only when the run finished its files and every one passed its check (a partial file
// deleted by the user is a cancelled run; a file that failed its check is not the right file, and
// fetching it again would not change that, so such a run is cleaned up but ends with 1).
struct RunEnd {
    bool cleanUp = false;
    int exitStatus = 1;
};
RunEnd DecideRunEnd(bool anyItemLeft, bool currentItemFinished, bool deletedPartial,
                    bool checkFailed = false);

// The lines printed when a run ends with files not done: each unfinished file, and each file that
// failed its check (checkFailed: their slots), with the reason in one line. "" when all are done.
std::string RunLeftText(const DownloadList& list, const std::set<int>& checkFailed);

// Whether every file left undone (those that failed their check aside) stopped for good: the
// server lacks or refuses it (IsPermanentItemError), so running again would not finish it.
bool OnlyPermanentErrorsLeft(const DownloadList& list, const std::set<int>& checkFailed);

// The finished run's clean-up: the state files (working copy with its companions "0" to "3" and
// the old-save backups, the face page), the record "CustomizedApps"/ProgName, and, when no other
// program has a run pending, that record's section and the state folder (only when it is empty).
void CleanUpFinishedRun(const RunContext& context);

// The proxy question of a first start: nothing when a proxy is in use already or the desktop names
// none; the desktop's HTTP proxy taken silently with [Tote] SkipProxy; else the proxy dialog as a
// wizard page, or a question without one. The desktop's settings are read at most once. False
// when the user cancelled the run.
bool AskBrowserProxy(IniStore& settings, const RunLayout& layout);

// Takes as done every unfinished file that lies whole under its final name
// (AdoptFilesFinishedUnderFinalName) and says so, one line per file; "" when none was taken.
std::string AdoptFinishedFiles(DownloadList& list);

// Where the resume launcher of a download of that name goes.
std::string ResumeLauncherPath(const std::string& name);

}  // namespace wf
