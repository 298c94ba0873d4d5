// Which view draws a dialog. The logic opens its dialogs by kind and never names a toolkit; the
// back end (the terminal now, GTK later) installs the factory that builds a laid-out view for each
// kind. Tests install their own.
#pragma once

#include <functional>
#include <memory>

#include "ui/view.h"

namespace wf {

enum class DialogKind {
    SaveLocation,  // CToteSave
    Folder,        // CDirDialog
    Proxy,         // CProxyMain with its three pages
    Login,         // CUserPwdDlg
    TextViewer,    // CViewTextDlg
    About,         // CAbout
};

using DialogViewFactory = std::function<std::unique_ptr<CViewState>(DialogKind)>;

// Installs the factory; an empty one removes it.
void SetDialogViewFactory(DialogViewFactory factory);
// A view for the kind, or nullptr when no back end is installed (the caller then takes the
// dialog's default answer).
std::unique_ptr<CViewState> CreateDialogView(DialogKind kind);

}  // namespace wf
