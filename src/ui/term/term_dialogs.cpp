#include "ui/term/term_dialogs.h"

#include "ui/term/term_proxy_dialog.h"
#include "ui/term/term_save_dialog.h"
#include "ui/term/term_small_dialogs.h"
#include "ui/term/term_view.h"

namespace wf {

std::unique_ptr<CViewState> CreateTerminalDialogView(DialogKind kind) {
    if (kind == DialogKind::TextViewer) return CreateTerminalTextViewer();
    auto view = std::make_unique<CTermView>(0, stderr);
    switch (kind) {
        case DialogKind::SaveLocation:
            LayOutSaveDialog(*view);
            break;
        case DialogKind::Folder:
            LayOutFolderDialog(*view);
            break;
        case DialogKind::Proxy:
            LayOutProxyDialog(*view);
            break;
        case DialogKind::Login:
            LayOutLoginDialog(*view);
            break;
        case DialogKind::About:
            LayOutAbout(*view);
            break;
        case DialogKind::TextViewer:
            break;
    }
    return view;
}

}  // namespace wf
