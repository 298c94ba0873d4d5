#include "ui/term/term_backend.h"

#include <cstdio>

#include "ui/backend.h"
#include "ui/run_summary.h"
#include "ui/term/term_dialogs.h"
#include "ui/term/term_download_view.h"
#include "ui/term/term_message_box.h"

namespace wf {

void InstallTerminalBackend() {
    TakeThisThreadForTerminalBoxes();
    Backend backend;
    // The terminal draws every layout alike.
    backend.downloadView = [](const RunLayout&) { return CreateTerminalDownloadView(); };
    backend.dialogView = CreateTerminalDialogView;
    backend.messageBox = TerminalMessageBox;
    // As other download tools end: what was fetched, where it is, how long it took.
    backend.runSummary = [](const RunSummary& summary) {
        std::fputs(RunSummaryText(summary).c_str(), stderr);
        std::fflush(stderr);
    };
    InstallBackend(std::move(backend));
}

}  // namespace wf
