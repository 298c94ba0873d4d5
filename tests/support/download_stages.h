// What the download window's logic writes at a stage of a download (0 %, 50 % or finished), for the
// desktop back ends' tests: every row, the bar, the segments, the state icon and the buttons.
#pragma once

#include <string>
#include <vector>

#include "ui/download_window.h"
#include "ui/view.h"

namespace wf::test {

// folder: where the file is saved, as the system writes it ("/home/user/Downloads",
// "C:\Users\user\Downloads"); separator: the system's.
inline void FillDownloadStage(CViewState& view, int percent, const std::string& folder = "/home/user/Downloads",
                              char separator = '/') {
    view.SetTitle(std::to_string(percent) + "% - Trial Downloader");
    view.SetText(kDlgTopLine, "A sample file  (File 1 of 2)");
    view.SetText(kDlgProgress, percent == 100 ? "4.0 MB / 4.0 MB (100%)"
                                              : std::to_string(percent * 4 / 100) + ".0 MB / 4.0 MB (" +
                                                    std::to_string(percent) + "%)");
    view.SetText(kDlgTimeLine,
                 percent == 100 ? "Elapsed: 0:00:12 (Ave. 341.3 KB/s)" : "0:00:06 Left At 330.1 KB/s");
    view.SetText(kDlgStatusBox, percent == 100 ? "Downloaded sample.bin (4.0 MB) to " + folder + " in 0:00:12"
                                               : "Resumed 1 times.");
    view.SetText(kDlgConnections, percent > 0 && percent < 100 ? "4 connections, 2 mirrors" : "");
    view.SetText(kDlgFileLine, folder + separator + "sample.bin");
    view.SetText(kDlgFileOf, "File 1 of 2");
    view.SetText(kDlgStateIcon, percent == 100 ? "done" : "active");
    view.SetPercent(kDlgPercent, percent);
    std::vector<SegmentCell> cells(20, SegmentCell::Undone);
    for (int i = 0; i < 20 * percent / 100; ++i) cells[static_cast<size_t>(i)] = SegmentCell::Done;
    if (percent > 0 && percent < 100) cells[static_cast<size_t>(20 * percent / 100)] = SegmentCell::Active;
    view.SetSegments(kDlgSegments, cells);
    view.Show(kDlgSegments, percent > 0);
    view.SetText(kDlgPause, percent == 100 ? "&Run..." : "&Pause");
    view.SetText(kDlgCancel, percent == 100 ? "Close" : "Cancel");
    view.SetText(kDlgOptions, "&Options");
    TextRun space, link;
    space.text = " ";
    link.text = link.link = "Powered by Wayfetch\u00AE";
    view.SetRuns(kDlgPoweredBy, {space, link, space});
}

}  // namespace wf::test
