#include "ui/save_dialog.h"

#include <cstdio>
#include <memory>

#include "app/app_name.h"
#include "app/folder_paths.h"
#include "app/settings.h"
#include "platform/disk_info.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "res/strings.h"
#include "ui/dialog_views.h"
#include "ui/progress_text.h"
#include "ui/dir_dialog.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr const char* kTitle = "Save To -- XWayfetchToteX";
constexpr const char* kFileButton = "File";
constexpr const char* kDirButton = "Dir";
constexpr const char* kFreeLabel = "Space free on drive:";
constexpr const char* kNeededLabel = "Space needed on drive:";
constexpr const char* kUnknownSpace = "unknown";
constexpr const char* kNotEnoughSpace = "Not enough free space!";
constexpr const char* kSelectFolder = "Select the folder for saving %s.";
constexpr const char* kOverwrite =
    "This file already exists on your computer!\r\n\r\nWould you like to overwrite the existing file?";
constexpr const char* kTooLarge =
    "The format of this disk is %s.  The size of this file is larger than this will allow!\r\n"
    "You must select a different disk for saving this file.";
constexpr const char* kNoPath = "Please enter where to save the download.";

SaveFileChooser& Chooser() {
    static SaveFileChooser chooser;
    return chooser;
}

std::string WithArg(const char* format, const std::string& arg) {
    return FillArgs(ApplyAppName(format), {arg});
}

}  // namespace

SaveDiskFacts SaveDiskFacts::Real() {
    return {FreeDiskBytes, FileSystemName};
}

void SetSaveFileChooser(SaveFileChooser chooser) {
    Chooser() = std::move(chooser);
}

CToteSave::CToteSave(const SaveLocation& location, SaveDiskFacts facts)
    : m_location(location), m_facts(std::move(facts)), m_path(location.path) {}

void CToteSave::OnInitDialog() {
    IView& view = View();
    view.SetTitle(ApplyAppName(kTitle));
    view.SetText(kSaveMessage, m_location.message);
    view.SetText(kSaveBrowse, m_location.folderForm ? kDirButton : kFileButton);
    // The folder form browses with the folder dialog; a file needs the back end's chooser.
    view.Show(kSaveBrowse, m_location.folderForm || static_cast<bool>(Chooser()));
    view.SetText(kSaveNext, ApplyAppName(LoadString(IDS_SAVE_NEXT)));
    view.SetText(kSaveCancel, ApplyAppName(LoadString(IDS_WIN_CANCEL)));
    SetPath(m_path);
    ShowDiskSpace();
    view.SetDefaultButton(kSaveNext);
    view.SetFocus(kSaveNext);
}

void CToteSave::SetPath(const std::string& full) {
    m_path = full;
    std::string shown = ShortenHomePath(full);
    if (shown.size() > RootLength(shown) && IsSeparator(shown.back())) shown.pop_back();
    m_shownPath = shown;
    View().SetText(kSavePath, shown);
    ShowTarget();
}

void CToteSave::ShowTarget() {
    const int format = m_location.folderForm ? IDS_SAVE_TO_FOLDER : IDS_SAVE_TO_FILE;
    View().SetText(kSaveTarget, WithArg(LoadString(format).c_str(), FullPathOfEdit()));
}

void CToteSave::OnEdited(ControlId id) {
    if (id == kSavePath) ShowTarget();
}

std::string CToteSave::FullPathOfEdit() const {
    const std::string text = View().Text(kSavePath);
    return text == m_shownPath ? m_path : ExpandHomePath(text);
}

void CToteSave::ShowDiskSpace() {
    const int64_t free = m_facts.freeBytes ? m_facts.freeBytes(FullPathOfEdit()) : -1;
    const bool sizeKnown = m_location.totalSize > 0;
    IView& view = View();
    view.SetText(kSaveFreeLabel, kFreeLabel);
    view.SetText(kSaveFree, free >= 0 ? SizeText(free) : kUnknownSpace);
    view.SetText(kSaveNeededLabel, sizeKnown ? kNeededLabel : "");
    view.SetText(kSaveNeeded, sizeKnown ? SizeText(m_location.totalSize) : "");
    // Compared in bytes; a free space that cannot be read warns too, since nothing says it fits.
    const bool tooLittle = sizeKnown && (free < 0 || m_location.totalSize > free);
    view.SetText(kSaveWarning, tooLittle ? kNotEnoughSpace : "");
}

void CToteSave::OnCommand(ControlId id) {
    switch (id) {
        case kSaveBrowse:
            Browse();
            break;
        case kSaveNext:
            Next();
            break;
        case kSaveCancel:
            if (ReallyAbort()) EndDialog(kCancel);
            break;
        case kPictureControl:
            OpenPictureLink();
            break;
        default:
            break;
    }
}

void CToteSave::OnCloseRequest() {
    if (!ReallyAbort()) Next();
    if (!Ended()) EndDialog(kCancel);
}

bool CToteSave::ReallyAbort() {
    return ShowMessageBox(AppText(IDS_SAVE_REALLY_ABORT), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void CToteSave::Browse() {
    const std::string current = FullPathOfEdit();
    if (m_location.folderForm) {
        CDirDialog dir(current, "", WithArg(kSelectFolder, m_location.name));
        if (dir.Browse()) {
            std::string folder = dir.Path();
            if (!IsSeparator(folder.back())) folder += PreferredSeparator();
            SetPath(folder);
        }
    } else if (Chooser()) {
        std::string chosen;
        if (Chooser()(current, chosen) && !chosen.empty()) {
            CreateFolders(FolderOfPath(chosen));
            SetPath(chosen);
        }
    }
    ShowDiskSpace();
}

void CToteSave::Next() {
    std::string path = FullPathOfEdit();
    if (path.empty()) {
        ShowMessageBox(ApplyAppName(kNoPath), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (m_location.folderForm) {
        if (!IsSeparator(path.back())) path += PreferredSeparator();
    } else {
        // A folder given for a file: the file keeps the name it was proposed with.
        const std::string name = FileOfPath(m_location.path);
        if (!name.empty() && (IsSeparator(path.back()) || IsFolder(path))) path = JoinPath(path, name);
        if (FileExists(path) &&
            ShowMessageBox(ApplyAppName(kOverwrite), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
            return;
    }
    const std::string fileSystem = m_facts.fileSystemName ? m_facts.fileSystemName(path) : "";
    if (m_location.totalSize > LargestFileSize(fileSystem)) {
        ShowMessageBox(WithArg(kTooLarge, fileSystem), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    SetPath(path);
    EndDialog(kNext);
}

bool AskSaveLocation(SaveLocation& location) {
    if (std::unique_ptr<CViewState> view = CreateDialogView(DialogKind::SaveLocation)) {
        CToteSave page(location);
        if (page.DoModal(*view) != CToteSave::kNext) return false;
        location.path = page.Path();
        return true;
    }
    // No back end to draw the page: the same question in a message box.
    MessageBoxRequest page;
    page.text = location.message + "\r\n\r\n" +
                AppTextFormat(location.folderForm ? IDS_SAVE_TO_FOLDER : IDS_SAVE_TO_FILE, location.path);
    page.caption = ApplyAppName("Save To -- XWayfetchToteX");
    // Two buttons, Next and Cancel; Escape and the close box give Cancel.
    page.flags = MB_YESNO | MB_ICONQUESTION;
    page.yesLabel = LoadString(IDS_SAVE_NEXT);
    page.noLabel = LoadString(IDS_WIN_CANCEL);
    for (;;) {
        if (ShowMessageBox(page) == IDYES) return true;
        if (ShowMessageBox(AppText(IDS_SAVE_REALLY_ABORT), MB_YESNO | MB_ICONQUESTION) == IDYES) return false;
    }
}

bool ChooseSaveLocation(IniStore& settings, const DownloadList& list, int firstSlot, const std::string& name,
                        SaveLocation& out) {
    out = ProposeSaveLocation(settings, list, firstSlot, name);
    if (ToteInt(settings, "NoPrompt", 0) != 0) return true;
    return AskSaveLocation(out);
}

}  // namespace wf
