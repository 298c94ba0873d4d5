#include "engine/finish_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "app/settings.h"
#include "engine/file_cache.h"
#include "engine/proxy_settings.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "list/download_list.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "platform/safe_lock.h"
#include "platform/shell.h"
#include "res/strings.h"
#include "util/encoding.h"
#include "util/md5.h"
#include "util/sha1.h"
#include "util/text.h"

namespace wf {

namespace {

std::atomic<IniStore*> g_statsStore{nullptr};

bool PathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string NormaliseChecksum(std::string_view stored) {
    std::string out;
    for (char c : Trim(stored))
        if (c != '%') out.push_back(c);
    return Trim(out);
}

ChecksumKind ChecksumKindOf(std::string_view normalised) {
    if (normalised.empty()) return ChecksumKind::None;
    if (normalised.size() == 40 || normalised.size() == 10) return ChecksumKind::Sha1;
    return ChecksumKind::Md5;
}

ChecksumResult CheckWholeFile(const std::string& path, std::string_view stored,
                              const std::function<void(int)>& progress) {
    ChecksumResult r;
    const std::string want = NormaliseChecksum(stored);
    r.kind = ChecksumKindOf(want);
    if (r.kind == ChecksumKind::None) return r;
    // An unreadable file gives no digest, and no digest matches anything.
    if (!PathExists(path)) {
        r.match = false;
        return r;
    }
    if (r.kind == ChecksumKind::Sha1) {
        r.computed = Sha1File(path);
        if (progress) progress(100);
    } else {
        r.computed = Md5File(path, progress);
        if (progress) progress(100);
    }
    std::string got = r.computed;
    if (want.size() == 10 && got.size() >= 10) got = got.substr(0, 10);
    r.match = !got.empty() && EqualsNoCase(got, want);
    return r;
}

bool IsPartialPath(const std::string& path) {
    const std::string suffix = DownloadItem::kPartialSuffix;
    // A file named only ".Wayfetch" has no final name to take.
    return FileNameOf(path).size() > suffix.size() && EndsWithNoCase(path, suffix);
}

std::string FinalPathOf(const std::string& partialPath) {
    if (!IsPartialPath(partialPath)) return partialPath;
    return partialPath.substr(0, partialPath.size() - std::string(DownloadItem::kPartialSuffix).size());
}

std::string FreePathFor(const std::string& wanted, const std::function<bool(const std::string&)>& taken) {
    if (!taken(wanted)) return wanted;
    const bool partial = IsPartialPath(wanted);
    const std::string final = FinalPathOf(wanted);
    const std::string suffix = partial ? wanted.substr(final.size()) : "";
    const std::string name = FileNameOf(final);
    const std::string ext = ExtensionWithDot(name);
    // A name that is all extension (".profile") keeps it as its stem.
    const std::string stem = ext.size() < name.size() ? name.substr(0, name.size() - ext.size()) : name;
    const std::string tail = ext.size() < name.size() ? ext : "";
    const std::string prefix = final.size() > name.size() ? final.substr(0, final.size() - name.size()) : "";
    for (int n = 1; n < 10000; ++n) {
        std::string candidate = prefix + stem + " (" + std::to_string(n) + ")" + tail + suffix;
        if (!taken(candidate)) return candidate;
    }
    return wanted;
}

FinalRename RenameToFinal(const std::string& partialPath) {
    FinalRename r;
    r.path = partialPath;
    if (!IsPartialPath(partialPath)) {
        r.ok = PathExists(partialPath);
        return r;
    }
    const std::string wanted = FinalPathOf(partialPath);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::string target = FreePathFor(wanted, PathExists);
        // link() refuses an existing target, so a file that appears between the check and the rename
        // is never replaced either.
        if (::link(partialPath.c_str(), target.c_str()) == 0) {
            ::unlink(partialPath.c_str());
            r.ok = true;
            r.path = target;
            r.nameTaken = target != wanted;
            return r;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: rename, after looking once more that nothing is there.
        if (!PathExists(target) && ::rename(partialPath.c_str(), target.c_str()) == 0) {
            r.ok = true;
            r.path = target;
            r.nameTaken = target != wanted;
            return r;
        }
        return r;
    }
    return r;
}

void SetFinishStatsStore(IniStore* store) {
    g_statsStore = store;
}

IniStore* FinishStatsStore() {
    return g_statsStore.load();
}

bool IsTorrentFile(const std::string& path, const std::string& contentType) {
    return EndsWithNoCase(path, ".torrent") || EqualsNoCase(Trim(contentType), "application/x-bittorrent");
}

// ---- the job that completes the file ----

bool CWFInternet::MoveToNextItem() {
    // The window picks the next item of the list and gives it a fresh connection; it answers 1 when
    // it did. This job is retired then and does nothing more.
    if (m_destroyed || !m_list || !GetSafeHwnd() || !IsWindow(GetParent())) return false;
    return SendToWindow(MSG_SWITCH_ITEM, static_cast<LPARAM>(m_itemIndex)) == 1;
}

namespace {

std::string FillTwo(int id, const std::string& a, const std::string& b) {
    return FillArgs(LoadString(id), {a, b});
}

}  // namespace

void CWFInternet::FinishFile() {
    if (m_file) {
        try {
            m_file->Flush();
        } catch (const CFileException&) {
            // The close below tries again and reports.
        }
    }
    if (m_item.IsSegmented() && !m_item.Segments().AllDone()) return;
    {
        CSafeSingleLock lock("WF_FinishingOne");
        if (m_item.IsFinishing()) {
            CleanupStuff(true);
            return;
        }
        m_item.SetFinishing(true);
    }
    if (m_item.LocalPath().empty() && IsQuiet()) {
        if (!MoveToNextItem()) PostToWindow(MSG_JOB_FATAL);
        return;
    }
    if (IniStore* stats = FinishStatsStore())
        AddStats(*stats, m_item.Size(), m_item.Count(CountField::Elapsed));
    if (m_received > 0 || m_item.IsSegmented()) {
        PostToWindow(MSG_JOB_STATE, kStateFinishedWithData);
        m_item.SetText(TextField::DoneText, "100%");
        m_item.SetText(TextField::Estimate, "0:00:00");
    } else {
        PostToWindow(MSG_JOB_STATE, kStateFinishedWithoutData);
    }
    CleanupStuff(true);
    m_finishing = true;
    if (!m_item.IsSegmented() && m_item.Size() > 0) m_item.SetDoneCount(m_item.Size());
    m_item.SetFinished(true);
    AddToLog("File complete.", false, false, kLogGreen);

    // Every file gets its whole-file check before anything opens it, renames it or moves on. The
    // window shows the check; a file that fails it keeps its partial name and is never run.
    const bool checkFailed = SendToWindow(MSG_VERIFY_FILE) == kVerifyFailed;
    if (checkFailed) {
        SetItemError(LoadString(IDS_ERR_CHECKSUM));
        AddToLog("The whole-file checksum does not match; the file keeps its partial name.", false, true);
    } else {
        const std::string partial = m_item.LocalPath();
        FinalRename renamed = RenameToFinal(partial);
        if (renamed.ok && renamed.path != partial) {
            m_item.SetFile(renamed.path);
            m_localPath = renamed.path;
            AddToLog("Saved as " + renamed.path, false, false, kLogGreen);
            if (renamed.nameTaken) {
                std::string text = FillTwo(IDS_FINAL_NAME_TAKEN, FinalPathOf(partial), renamed.path);
                AddToLog(text, false, true);
                std::fprintf(stderr, "%s\n", text.c_str());
            }
        } else if (!renamed.ok) {
            AddToLog("The file could not be given its final name: " + partial, false, true);
        }
    }
    const std::string path = m_item.LocalPath();
    const bool torrent = ReadInt("DoDLTorrents", 1) != 0 && IsTorrentFile(path, m_item.Text(TextField::Mime));
    if (!checkFailed && m_item.Count(CountField::RunWhenDone) != 0 && !torrent) {
        if (!OpenWithDesktop(path)) AddToLog("Could not open " + path, false, true);
    }
    if (!checkFailed && !IsQuiet() && EndsWithNoCase(path, ".pac")) {
        // A proxy configuration changes where every later download goes: only the user may say so.
        std::string text;
        std::string hostPort;
        if (ReadWholeFile(path, text) && FindPacProxy(text, hostPort)) {
            WindowToken token = AliveToken();
            int answer =
                Ask(FillTwo(IDS_PAC_CONFIRM, path, hostPort), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
            CheckAlive(token);
            if (answer == IDYES) ImportPacFile(path);
        }
    }
    if (!torrent && MoveToNextItem()) return;
    PostToWindow(MSG_FILE_DONE);
    bool hidden = SendToWindow(MSG_QUERY_HIDDEN2) != 0;
    hidden = SendToWindow(MSG_QUERY_HIDDEN) != 0 || hidden;
    PostToWindow(hidden || IsQuiet() ? MSG_CLOSE_WHEN_DONE : MSG_DONE_CHECK_CLOSE);
}

}  // namespace wf
