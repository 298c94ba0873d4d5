// The run after start-up: load the download list, answer "/REPORT" and "/DEBUG", then download
// (the download window comes with the engine) and leave the run cleaned up or resumable.
#pragma once

#include <string>

namespace wf {

class DownloadList;
struct RunContext;

// Runs the sequence and gives the process exit status: 0 finished (or report shown), 1 work left,
// 2 could not start.
int RunSequence(RunContext& context);

// The "/REPORT" text: every slot with a URL, in slot order.
std::string ReportText(const DownloadList& list);

// Shows a text view (transfer details, the report). Without a display: the text on stdout.
void ShowTextView(const std::string& text);

// Name of the download: [Tote] Name, else the first item's description, else the application name,
// else ProgName.
std::string DownloadName(RunContext& context, const DownloadList& list, int firstSlot);

}  // namespace wf
