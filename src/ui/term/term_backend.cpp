#include "ui/term/term_backend.h"

#include "ui/backend.h"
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
    InstallBackend(std::move(backend));
}

}  // namespace wf
