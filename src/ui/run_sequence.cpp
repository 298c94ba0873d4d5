#include "ui/run_sequence.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/app_name.h"
#include "app/data_block.h"
#include "app/folder_paths.h"
#include "app/settings.h"
#include "app/startup.h"
#include "engine/finish_file.h"
#include "engine/item_errors.h"
#include "engine/job_log.h"
#include "engine/progress_record.h"
#include "engine/proxy_settings.h"
#include "engine/resume_position.h"
#include "list/download_list.h"
#include "list/list_saver.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/launcher.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/unique_id.h"
#include "protocols/http/cookies.h"
#include "res/strings.h"
#include "ui/backend.h"
#include "ui/dialog_views.h"
#include "ui/download_window.h"
#include "ui/finish_actions.h"
#include "ui/help.h"
#include "ui/login_dialog.h"
#include "ui/progress_text.h"
#include "ui/proxy_dialog.h"
#include "ui/run_summary.h"
#include "ui/save_dialog.h"
#include "ui/save_location.h"
#include "ui/text_viewer.h"
#include "util/encoding.h"
#include "util/sha1.h"
#include "util/text.h"

namespace wf {

namespace {

// The slot that names the download: the lowest with a URL, finished or not, so the name (and with it
// the launcher's) stays the same while the files of the list are done one by one.
int NamingSlot(const DownloadList& list) {
    for (int slot = 0; slot < DownloadList::kSlots; ++slot)
        if (const DownloadItem* item = list.Item(slot); item && !item->Url().empty()) return slot;
    return -1;
}

int FirstSlotWithUrl(const DownloadList& list) {
    for (int slot = 0; slot < DownloadList::kSlots; ++slot)
        if (const DownloadItem* item = list.Item(slot); item && !item->Url().empty() && !item->IsFinished())
            return slot;
    return -1;
}

// A fresh start spreads the load: an item with alternates starts from one drawn at random.
void PickRandomAlternates(DownloadList& list) {
    for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
        DownloadItem* item = list.Item(slot);
        if (!item || item->Url().empty() || item->Count(CountField::HasAlts) == 0) continue;
        for (int draw = 0; draw < 16; ++draw) {
            std::string alt = item->RawAltUrl(static_cast<int>(Random().Below(16)));
            if (!alt.empty()) {
                item->SetURL(alt);
                break;
            }
        }
    }
}

}  // namespace

// The desktop names a proxy and we use none yet: take it silently when the block says SkipProxy,
// else show the proxy dialog as a wizard page (its Cancel ends the run). Without a dialog view only
// the HTTP proxy can be offered, by a question. False when the user cancelled the run.
bool AskBrowserProxy(IniStore& settings, const RunLayout& layout) {
    // A proxy chosen already makes the desktop's settings moot: no helper program is started.
    if (ReadInt("UseProxy", 0) != 0) return true;
    // Read once: each read may start gsettings twice.
    const BrowserProxies desktop = ReadBrowserProxies();
    if (!BrowserHasProxy(desktop)) return true;
    if (ToteInt(settings, "SkipProxy", 0) != 0) {
        TakeBrowserHttpProxy(desktop);
        return true;
    }
    if (std::unique_ptr<CViewState> view = CreateDialogView(DialogKind::Proxy)) {
        CProxyMain dialog(true, layout.proxy);
        return dialog.DoModal(*view) == IDOK;
    }
    const std::string proxy = desktop.http.address;
    if (proxy.empty()) return true;
    if (ShowMessageBox(AppTextFormat(IDS_USE_BROWSER_PROXY, MaskUrlPasswords(proxy)),
                       MB_YESNO | MB_ICONQUESTION) == IDYES)
        TakeBrowserHttpProxy(desktop);
    return true;
}

namespace {

// Maps without their segment positions (an older builder) get them from the size.
void FillSegmentStarts(DownloadList& list) {
    for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
        DownloadItem* item = list.Item(slot);
        if (!item || item->Url().empty() || !item->IsSegmented()) continue;
        CSegmentMap& map = item->Segments();
        // Only the unknown starts: the positions the list holds are the download's progress.
        if (map.SegmentCount() >= 2) map.FillUnknownStarts();
    }
}

// The data block a damaged list is rebuilt from: the pristine copy, or the block itself when that
// copy cannot be read.
std::string RecoveryText(const RunContext& context) {
    std::string text;
    if (ReadWholeFile(context.pristineCopy, text, true) && text.find('[') != std::string::npos &&
        text.find('\0') == std::string::npos)
        return text;
    text.clear();
    if (ExtractDataBlock(context.programPath, context.extractTemp))
        ReadWholeFile(context.extractTemp, text, true);
    RemoveFile(context.extractTemp);
    return text;
}

void ResumableEnd(RunContext& context, CListSaver& saver, const std::string& name, bool cannotFinish) {
    saver.SaveNow();
    SaveCookies();
    const std::string launcher = ResumeLauncherPath(name);
    CreateLaunchers(launcher, context.programPath, name);
    // Files that cannot be had as they stand are not promised to a second run.
    ShowRunLines((cannotFinish ? AppText(IDS_RUN_LEFT_PERMANENT)
                               : AppTextFormat(IDS_RUN_LEFT_RESUMABLE, FileOfPath(launcher))) +
                 "\n");
}

}  // namespace

std::string ReportText(const DownloadList& list) {
    std::string text = LoadString(IDS_REPORT_HEADER);
    char line[64];
    for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
        const DownloadItem* item = list.Item(slot);
        // Finished files too: the report is the whole list, with each file's done text.
        if (!item || item->Url().empty()) continue;
        // With hidden URLs only the file name is shown; a login's password never is.
        text += list.HideUrls() ? "URL: .../" + item->UrlFileName() + "\r\n"
                                : "URL: " + MaskUrlPasswords(item->Url()) + "\r\n";
        text += "   Name:\t" + MaskUrlPasswords(item->Description()) + "\r\n";
        text += "   File:\t" + item->LocalPath() + "\r\n";
        std::snprintf(line, sizeof line, "%" PRId64, item->Size());
        text += std::string("   Size:\t") + line + "\r\n";
        text += "   Done:\t" + item->DoneText() + "\r\n";
    }
    return text;
}

void ShowTextView(const std::string& text) {
    // The terminal prints it; windows show it in the text viewer (without a back end: nowhere).
    if (ShowPlainText(text)) return;
    if (std::unique_ptr<CViewState> view = CreateDialogView(DialogKind::TextViewer)) {
        CViewTextDlg viewer("", text);
        viewer.DoModal(*view);
    }
}

std::string DownloadName(RunContext& context, const DownloadList& list, int firstSlot) {
    std::string name = context.settings->GetString("Tote", "Name", "");
    if (name.empty() && firstSlot >= 0) name = list.Item(firstSlot)->Description();
    if (name.empty()) name = AppName();
    if (name.empty()) name = context.progName;
    return name;
}

std::string UniqueId() {
    static std::once_flag once;
    static std::string id;
    std::call_once(once, [] {
        CSHA1 sha;
        sha.Add(UniqueIdInput(SelfExePath()));
        id = UniqueIdFromBase64(Base64Encode(sha.Finish()));
    });
    return id;
}

RunEnd DecideRunEnd(bool anyItemLeft, bool currentItemFinished, bool deletedPartial, bool checkFailed) {
    RunEnd end;
    // A finished current file says nothing about the rest of the list: clean only when nothing is left.
    end.cleanUp = !anyItemLeft;
    end.exitStatus = !anyItemLeft && !(deletedPartial && !currentItemFinished) && !checkFailed ? 0 : 1;
    return end;
}

std::string RunLeftText(const DownloadList& list, const std::set<int>& checkFailed) {
    std::string lines;
    for (int slot = 0; slot < DownloadList::kSavedSlots; ++slot) {
        const DownloadItem* item = list.Item(slot);
        if (!item || item->Url().empty()) continue;
        const bool badFile = checkFailed.count(slot) != 0;
        if (item->IsFinished() && !badFile) continue;
        std::string why =
            badFile ? ApplyAppName(LoadString(IDS_STOP_CHECKSUM)) : ItemErrorLine(list.ErrorText(slot));
        if (why.empty()) why = LoadString(IDS_STOP_UNFINISHED);
        // A file not done is named as it will be; one that failed its check as it lies on disk.
        std::string name = FileOfPath(badFile ? item->LocalPath() : FinalPathOf(item->LocalPath()));
        if (name.empty()) name = item->UrlFileName();
        lines += FillArgs(LoadString(IDS_RUN_LEFT_LINE), {name, why}) + "\n";
    }
    return lines.empty() ? "" : LoadString(IDS_RUN_LEFT_HEADER) + "\n" + lines;
}

std::string AdoptFinishedFiles(DownloadList& list) {
    std::vector<int> open;
    for (int slot = 0; slot < DownloadList::kSavedSlots; ++slot)
        if (const DownloadItem* item = list.Item(slot); item && !item->Url().empty() && !item->IsFinished())
            open.push_back(slot);
    if (AdoptFilesFinishedUnderFinalName(list) == 0) return "";
    std::string text;
    for (int slot : open) {
        const DownloadItem* item = list.Item(slot);
        if (!item->IsFinished()) continue;
        if (!text.empty()) text += "\n";
        text += ApplyAppName(FillArgs(LoadString(IDS_FILE_ALREADY_DONE), {FileOfPath(item->LocalPath())}));
    }
    return text;
}

bool OnlyPermanentErrorsLeft(const DownloadList& list, const std::set<int>& checkFailed) {
    bool any = false;
    for (int slot = 0; slot < DownloadList::kSavedSlots; ++slot) {
        const DownloadItem* item = list.Item(slot);
        if (!item || item->Url().empty() || item->IsFinished() || checkFailed.count(slot)) continue;
        if (!IsPermanentItemError(list.ErrorText(slot))) return false;
        any = true;
    }
    return any;
}

std::string ResumeLauncherPath(const std::string& name) {
    return LauncherPath(DesktopFolder(), name);
}

void CleanUpFinishedRun(const RunContext& context) {
    for (const char* companion : {"", "0", "1", "2", "3", "X"}) RemoveFile(context.workingCopy + companion);
    RemoveFile(ListBackupPath(context.workingCopy, "000"));
    RemoveFile(ListBackupPath(context.workingCopy, "001"));
    RemoveFile(context.facePage);
    if (context.runLock) context.runLock->RemoveFile();

    CProfile& profile = CProfile::User();
    {
        // The profile's changes reach the disk together, once, with whatever else still waits.
        CHeldSyncs held;
        profile.DeleteValue("CustomizedApps", context.progName);
        // The section goes once no other built program has a run pending. The user's settings
        // stay: they belong to every program built from ours, not to this run.
        if (profile.IsEmpty("CustomizedApps")) profile.DeleteSectionTree("CustomizedApps");
    }
    SyncDeferred();
    if (!profile.IsEmpty("CustomizedApps")) return;
    std::string folder = context.stateFolder;
    folder = WithoutTrailingSeparators(folder);
    // Removed only when empty: anything else in it is not ours to throw away.
    if (!folder.empty()) RemoveEmptyFolder(folder);
}

int RunSequence(RunContext& context) {
    UniqueId();
    SetHelpWebPage(BrandedHelpPage(*context.settings));
    // The publisher's picture goes into the forms that have a place for it; one the windows cannot
    // show is said in the job log.
    SetDialogTemplates(context.layout.save, context.layout.proxy);
    SetPictureLink(FirstWebPage(BrandedText(*context.settings, "WebPage"),
                                BrandedText(*context.settings, "WebPageHelp"),
                                ToteText(*context.settings, "ShowPoweredByURL")));
    if (!context.picture.png.empty()) {
        std::string why;
        if (!ShowWizardPicture(context.picture.png, why))
            context.picture.problem = "The wizard picture cannot be shown (" + why + "); the windows show none.";
    }
    DownloadList list(context.workingCopy);
    list.CreateItems();
    list.SetRecoverySource([&context] { return RecoveryText(context); });
    const bool read = list.LoadList();
    // A run stopped between a file's rename and the record of it left the file under its final name.
    AdoptFilesFinishedUnderFinalName(list);
    // What the map records as done was checked when it was fetched; whether it reached the disk
    // whole only the disk can tell.
    VerifyRecordedPieces(list);
    CListSaver saver(list);
    saver.ForgetSections();
    list.saveIfDue = [&saver] { return saver.SaveIfDue() != 0; };
    list.saveItemInPlace = [&saver](int slot) { return saver.SaveItemInPlace(slot); };
    if (list.Damaged()) {
        ShowMessageBox(AppText(IDS_LIST_DAMAGED), MB_OK | MB_ICONWARNING);
        // The rebuilt list goes to disk at once: the damaged one has been set aside.
        saver.SaveList();
    }
    const bool loaded = read && !list.Damaged() && MayAccess(context.workingCopy, kMayRead);

    const int namingSlot = NamingSlot(list);
    const std::string name = DownloadName(context, list, namingSlot);
    const std::string launcher = ResumeLauncherPath(name);
    int first = FirstSlotWithUrl(list);
    // A report lists finished files too, so a list with nothing left to fetch still has one.
    const bool report = EqualsNoCase(context.commandLine, "/REPORT") && namingSlot >= 0;
    // A list that could not be read whole says nothing about what is done: this run did nothing, so
    // it is not called finished.
    if (first < 0 && list.Damaged() && !report) return 1;
    if (first < 0 && !report) {
        ShowMessageBox(AppText(IDS_NOTHING_TO_DO), MB_OK | MB_ICONINFORMATION);
        // Every file is done (a run ended between its last file and its clean-up, say): finish the
        // clean-up now, or the state and the launcher would stay for good. A block without files is
        // left as the text has it, and a list that could not be read whole is never taken for a
        // finished one.
        if (loaded && namingSlot >= 0) {
            DeleteLaunchers(launcher);
            CleanUpFinishedRun(context);
        }
        return 0;
    }
    if (context.freshStart) PickRandomAlternates(list);

    if (report) {
        // Only a report: the launcher stays for the run that still has to be finished.
        ShowTextView(ReportText(list));
        return 0;
    }
    // The launcher of an earlier, unfinished run is done with once this run starts.
    DeleteLaunchers(launcher);
    if (EqualsNoCase(context.commandLine, "/DEBUG")) WriteInt("DebugDotHDRFile", 1);

    const bool choosePath = list.Item(first)->RawLocalPath().empty();
    SaveLocation location;
    if (choosePath) {
        // Cancelled before anything was downloaded: nothing to clean, the next start asks again.
        if (!ChooseSaveLocation(*context.settings, list, first, name, location)) return 1;
        // Cancelled like the save page: nothing downloaded, nothing to clean.
        if (!AskBrowserProxy(*context.settings, context.layout)) return 1;
        ApplySaveLocation(location, list, first);
    }
    // Files the save location did not place (a block that gave only its first file a path) go
    // beside the first one: a file without a place could never be written.
    PlaceUnplacedItems(list, first);
    // Whatever put a path into a system folder (the data block's File key, say), it is not used,
    // and the user hears where the files go instead (once for each folder moved).
    std::vector<std::string> movedFolders;
    for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
        const DownloadItem* item = list.Item(slot);
        if (!item || item->Url().empty() || item->IsFinished()) continue;
        const std::string folder = FolderOfPath(item->LocalPath());
        if (!GuardItemPath(list, slot) || std::find(movedFolders.begin(), movedFolders.end(), folder) != movedFolders.end())
            continue;
        movedFolders.push_back(folder);
        ShowMessageBox(ApplyAppName(FillArgs(LoadString(IDS_SAVE_FOLDER_SYSTEM),
                                             {folder, FolderOfPath(item->LocalPath())})),
                       MB_OK | MB_ICONEXCLAMATION);
    }
    // Files whose record a damaged list lost have their places now: a partial file there resumes
    // from its length.
    if (list.Damaged()) {
        for (int slot = 0; slot < DownloadList::kSavedSlots; ++slot)
            if (list.RecordLost(slot)) list.TrustFilesOnDisk(slot);
    }
    // A file of the item's size under its final name whose checksum (or the list) says it is whole is
    // taken as done: a lost record, or a finished program run again, fetches nothing twice.
    if (const std::string taken = AdoptFinishedFiles(list); !taken.empty()) {
        first = FirstSlotWithUrl(list);
        if (first < 0) {  // every file was done already: the run is finished
            saver.SaveList();
            ShowMessageBox(taken + "\n\n" + AppText(IDS_NOTHING_TO_DO), MB_OK | MB_ICONINFORMATION);
            CleanUpFinishedRun(context);
            return 0;
        }
        ShowMessageBox(taken, MB_OK | MB_ICONINFORMATION);
    }
    // A file at an item's name that is not ours to write (a hard link, another user's, a link or a
    // FIFO) is left alone: the download starts afresh in a new file beside it.
    for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
        DownloadItem* item = list.Item(slot);
        if (!item || item->Url().empty() || item->IsFinished()) continue;
        ClaimPartialFile(*item, [&](const std::string& path) { return UniqueLocalPath(list, slot, path) != path; });
    }
    FillSegmentStarts(list);
    // Kept at once: a run stopped before its first save still resumes into the same files.
    if (list.IsListDirty()) saver.SaveList();

    // On the desktop while the run goes on, so a run that is killed or crashes can still be finished
    // with one click; the clean-up of a finished run takes it away again.
    CreateLaunchers(launcher, context.programPath, name);

    RunEnd end;
    std::string left;
    const CRunStart started(list);
    int64_t runSeconds = 0;
    bool cannotFinish = false;
    {
        std::unique_ptr<CViewState> view = CreateDownloadView(context.layout);
        CWayfetchDlg window(context, list, saver, first, *view);
        window.SetLoginPrompter(AskLogin);
        // Ctrl+C or a kill: stop as "Finish Downloading Later" does, so the run stays resumable.
        SetInterruptHook([&window] {
            ShowRunLines("\n" + LoadString(IDS_RUN_INTERRUPTED) + "\n");
            window.PostMessage(WM_COMMAND, kCmdFinishLater);
        });
        window.DoModal();
        SetInterruptHook(nullptr);
        end = DecideRunEnd(window.AnyItemLeft(), window.CurrentItemFinished(), window.DeletedPartial(),
                           !window.CheckFailedSlots().empty());
        left = RunLeftText(list, window.CheckFailedSlots());
        cannotFinish = OnlyPermanentErrorsLeft(list, window.CheckFailedSlots());
        runSeconds = window.RunSeconds();
    }
    // Every file not done, and why, as the run's last words (the window's lines may be long gone);
    // a run that finished everything says what it did.
    if (!left.empty()) ShowRunLines(left);
    if (end.cleanUp && end.exitStatus == 0) ShowRunSummary(started.Summary(list, runSeconds));
    // A flusher started by the window must not write the list after the clean-up removed it.
    saver.WaitForFlusher();
    if (end.cleanUp) {
        DeleteLaunchers(launcher);
        CleanUpFinishedRun(context);
    } else {
        RemoveFile(context.facePage);
        ResumableEnd(context, saver, name, cannotFinish);
    }
    return end.exitStatus;
}

}  // namespace wf
