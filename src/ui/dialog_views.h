// Which view draws a dialog. The logic opens its dialogs by kind and never names a toolkit; the
// back end (the terminal now, GTK later) installs the factory that builds a laid-out view for each
// kind. Tests install their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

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

// The wizard picture's control, in every layout that has one.
constexpr ControlId kPictureControl = 1028;

// The run's forms of the save page (146 with the picture, 163 without) and the proxy dialog (153,
// 164), for the back end that draws them; 0 until the run sets them: the forms without a picture.
void SetDialogTemplates(int save, int proxy);
int DialogTemplateOf(DialogKind kind);

// The page a click on the wizard picture opens: the first web page of [Branded] WebPage,
// WebPageHelp and [Tote] ShowPoweredByURL (http and https only). Empty: a click does nothing.
void SetPictureLink(std::string url);
void OpenPictureLink();

// Installs the factory; an empty one removes it.
void SetDialogViewFactory(DialogViewFactory factory);
// A view for the kind, or nullptr when no back end is installed (the caller then takes the
// dialog's default answer).
std::unique_ptr<CViewState> CreateDialogView(DialogKind kind);

}  // namespace wf
