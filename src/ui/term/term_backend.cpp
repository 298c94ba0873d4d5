#include "ui/term/term_backend.h"

#include <cstdio>
#include <string>

#include "ui/backend.h"
#include "ui/run_summary.h"
#include "ui/text_viewer.h"
#include "ui/term/console.h"
#include "ui/term/term_input.h"
#include "ui/term/term_progress_line.h"
#include "ui/term/term_dialogs.h"
#include "ui/term/term_download_view.h"
#include "ui/term/term_message_box.h"

namespace wf {

void InstallTerminalBackend() {
    TakeThisThreadForTerminalBoxes();
    PrepareTerminalOutput();
    Backend backend;
    // The terminal draws every layout alike.
    backend.downloadView = [](const RunLayout&) { return CreateTerminalDownloadView(); };
    backend.dialogView = CreateTerminalDialogView;
    backend.messageBox = TerminalMessageBox;
    // As other download tools end: what was fetched, where it is, how long it took.
    backend.runSummary = [](const RunSummary& summary) {
        // Broken at blanks to the terminal's width, so a long path starts a line of its own.
        const int width = TerminalWidth(::fileno(stderr));
        const std::string lines = RunSummaryText(summary);
        std::string text;
        for (size_t start = 0, end; start < lines.size(); start = end + 1) {
            end = lines.find('\n', start);
            if (end == std::string::npos) end = lines.size();
            const std::string line = lines.substr(start, end - start);
            text += WrapAtWords(line, width > 1 ? static_cast<size_t>(width - 1) : 0) + "\n";
        }
        WriteText(stderr, text);
        std::fflush(stderr);
    };
    // A text to keep goes to standard output, so it can be read, piped or saved.
    backend.plainText = [](const std::string& text) { PrintText(text); };
    InstallBackend(std::move(backend));
}

}  // namespace wf
