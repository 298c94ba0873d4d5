#include "ui/term/term_backend.h"

#include <cstdio>
#include <string>

#include "ui/backend.h"
#include "ui/run_summary.h"
#include "ui/term/console.h"
#include "ui/term/term_dialogs.h"
#include "ui/term/term_download_view.h"
#include "ui/term/term_message_box.h"
#include "ui/term/term_text.h"

namespace wf {

void InstallTerminalBackend() {
    TakeThisThreadForTerminalBoxes();
    PrepareTerminalOutput();
    Backend backend;
    // The terminal draws every layout alike.
    backend.downloadView = [](const RunLayout&) { return CreateTerminalDownloadView(); };
    backend.dialogView = CreateTerminalDialogView;
    backend.messageBox = TerminalMessageBox;
    // As other download tools end: what was fetched, where it is, how long it took. Broken at
    // blanks to the terminal's width, so a long path starts a line of its own.
    backend.runSummary = [](const RunSummary& summary) { WriteWrapped(stderr, RunSummaryText(summary)); };
    // A text to keep goes to standard output, so it can be read, piped or saved.
    backend.plainText = [](const std::string& text) { WriteWrapped(stdout, text); };
    backend.runLines = [](const std::string& lines) { WriteWrapped(stderr, lines); };
    InstallBackend(std::move(backend));
}

}  // namespace wf
