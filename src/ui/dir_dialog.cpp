#include "ui/dir_dialog.h"

#include <memory>

#include "app/app_name.h"
#include "app/settings.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "res/strings.h"
#include "ui/dialog_views.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr const char* kCaption = "Browse for Folder";
constexpr const char* kDefaultTitle = "Select a folder.";
constexpr const char* kNotAFolder = "This folder does not exist:\n%s\n\nPlease choose an existing folder.";
constexpr const char* kOutsideRoot = "Please choose a folder inside:\n%s";

// The home folder without a trailing separator; "" when unknown or when it is a root (nothing to
// shorten).
std::string Home() {
    const std::string home = HomeFolder();
    return IsRootPath(home) ? std::string() : WithoutTrailingSeparators(home);
}

// The format's "%s" replaced by arg, placeholders of the format only (a path is shown as it is).
std::string WithArg(const char* format, const std::string& arg) {
    return FillArgs(ApplyAppName(format), {arg});
}

bool Inside(const std::string& folder, const std::string& root) {
    const std::string realFolder = RealPath(folder), realRoot = RealPath(root);
    if (realFolder.empty() || realRoot.empty()) return false;
    return IsAtOrBelowPath(realFolder, realRoot);
}

}  // namespace

// Home is matched by the path rules (either separator on Windows, and any case there); the rest of
// the path is kept as written.
std::string ShortenHomePath(const std::string& path) {
    const std::string home = Home();
    if (home.empty() || path.size() < home.size() ||
        !SamePath(std::string_view(path).substr(0, home.size()), home))
        return path;
    if (path.size() == home.size()) return "~";
    if (!IsSeparator(path[home.size()])) return path;
    return "~" + path.substr(home.size());
}

std::string ExpandHomePath(const std::string& text) {
    if (text != "~" && (text.size() < 2 || text[0] != '~' || !IsSeparator(text[1]))) return text;
    const std::string home = Home();
    if (home.empty()) return text;
    return home + text.substr(1);
}

CDirDialog::CDirDialog(std::string startFolder, std::string root, std::string title)
    : m_start(std::move(startFolder)), m_root(std::move(root)), m_title(std::move(title)) {}

bool CDirDialog::Browse() {
    std::unique_ptr<CViewState> view = CreateDialogView(DialogKind::Folder);
    if (!view) return false;
    return DoModal(*view) == IDOK && !m_path.empty();
}

void CDirDialog::OnInitDialog() {
    View().SetTitle(ApplyAppName(kCaption));
    View().SetText(kDirTitle, ApplyAppName(m_title.empty() ? kDefaultTitle : m_title));
    const std::string start = m_start.empty() ? ReadText(kLastBrowseDir, "") : m_start;
    View().SetText(kDirPath, start);
    View().SetText(kDirOk, "OK");
    View().SetText(kDirCancel, LoadString(IDS_WIN_CANCEL));
    View().SetDefaultButton(kDirOk);
    View().SetFocus(kDirPath);
}

void CDirDialog::OnCommand(ControlId id) {
    if (id == kDirOk) {
        Choose();
    } else if (id == kDirCancel) {
        EndDialog(IDCANCEL);
    }
}

void CDirDialog::Choose() {
    std::string folder = ExpandHomePath(Trim(View().Text(kDirPath)));
    folder = WithoutTrailingSeparators(folder);
    // Only a whole path names one folder; a relative one would depend on where the program started.
    if (!IsFullPath(folder) || !IsFolder(folder)) {
        ShowMessageBox(WithArg(kNotAFolder, folder.empty() ? View().Text(kDirPath) : folder),
                       MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (!m_root.empty() && !Inside(folder, m_root)) {
        ShowMessageBox(WithArg(kOutsideRoot, m_root), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    m_path = folder;
    WriteText(kLastBrowseDir, folder);
    EndDialog(IDOK);
}

}  // namespace wf
