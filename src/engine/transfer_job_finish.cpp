// CWFInternet's finishing side: moving on to the next item, and completing the file (the whole-file
// check, the final name, what the item asks for once it is done).
#include <cstdio>

#include "app/settings.h"
#include "engine/async_socket.h"
#include "engine/connection_pool.h"
#include "engine/finish_file.h"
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
#include "util/server_date.h"
#include "util/text.h"

namespace wf {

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

void CWFInternet::SetServerFileTime(int64_t unixSeconds) {
    ServerDate date;
    date.time = unixSeconds;
    date.valid = true;
    m_item.SetText(TextField::ServerDate, FormatDateWithSeconds(date));
}

void CWFInternet::ApplyServerFileTime(const std::string& path) {
    const std::string text = m_item.Text(TextField::ServerDate);
    if (text.empty()) return;
    const ServerDate date = ParseServerDate(text);
    if (!date.valid) return;
    if (!SetFileModifiedTime(path, date.time))
        AddToLog("The server's date could not be given to " + path, false, true);
}

void CWFInternet::KeepConnectionForNextItem() {
    // Only a lone connection of an item of a list: a next item may come to the same server.
    if (!m_list || m_item.IsSegmented() || !m_socket || !m_client || !m_client->CanBeReused()) return;
    ParkedConnection kept;
    kept.place = ConnectionPlace(m_target, m_clientProtocol);
    kept.protocol = m_clientProtocol;
    kept.socketKind = m_socketKind;
    kept.socket = std::move(m_socket);
    kept.client = std::move(m_client);
    m_clientProtocol = WireProtocol::None;
    ParkConnection(std::move(kept));
}

bool CWFInternet::TakeKeptConnection() {
    std::optional<ParkedConnection> kept = TakeParkedConnection(ConnectionPlace(m_target, m_clientProtocol));
    if (!kept) return false;
    m_socket = std::move(kept->socket);
    m_socket->SetOwner(GetSafeHwnd());
    m_socketKind = kept->socketKind;
    m_client = std::move(kept->client);
    m_clientProtocol = kept->protocol;
    AddToLog("Re-Used Window.\r\n", false, false, kLogBlue);
    RecordUrlInItem();
    m_connectCountdown = ConnectTimeoutSetting();
    m_connectionClosed = false;
    m_client->ContinueFor(*this);
    // What arrived while the connection was kept was announced to nobody.
    if (m_socket) PostMessage(SocketMessage(m_socketKind, kSockEvRead), 0, 0);
    return true;
}

void CWFInternet::FinishFile() {
    m_writer.Settle(Place());
    if (m_item.IsSegmented() && !m_item.Segments().AllDone()) return;
    {
        CSafeSingleLock lock("WF_FinishingOne");
        if (m_item.IsFinishing()) {
            CleanupStuff(true);
            return;
        }
        m_item.SetFinishing(true);
    }
    if (m_item.IsSegmented()) {
        // The other connections end here: their caches reach the file before it gets its name.
        std::vector<CWFInternet*> peers;
        {
            CSafeSingleLock group(m_groupLockName);
            peers = m_peers;
        }
        for (CWFInternet* peer : peers) {
            peer->CleanupStuff(true);
            peer->m_finishing = true;
            // The window hears this job by its segment number: no peer may answer to it too.
            if (peer->m_segment == m_segment) peer->SetSegment(kNoSegmentBase + peer->m_slot);
        }
    }
    if (m_item.LocalPath().empty() && IsQuiet()) {
        if (!MoveToNextItem()) PostToWindow(MSG_JOB_FATAL);
        return;
    }
    if (IniStore* stats = FinishStatsStore()) {
        // Figures, not progress: they reach the disk with the next record that must.
        CHeldSyncs held;
        AddStats(*stats, m_item.Size(), m_item.Count(CountField::Elapsed));
    }
    if (m_received > 0 || m_item.IsSegmented()) {
        PostToWindow(MSG_JOB_STATE, kStateFinishedWithData);
        m_item.SetText(TextField::DoneText, "100%");
        m_item.SetText(TextField::Estimate, "0:00:00");
    } else {
        PostToWindow(MSG_JOB_STATE, kStateFinishedWithoutData);
    }
    KeepConnectionForNextItem();
    CleanupStuff(true);
    m_finishing = true;
    if (!m_item.IsSegmented() && m_item.Size() > 0) m_item.SetDoneCount(m_item.Size());
    // Every byte recorded as received before the file changes its name: a run stopped right after
    // the rename then finds the file complete under its final name.
    if (m_list && m_list->saveItemInPlace) m_list->saveItemInPlace(m_itemIndex);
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
        if (renamed.ok) RunAfterFinalRenameHook();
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
    if (!checkFailed) ApplyServerFileTime(path);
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
    if (!torrent && MoveToNextItem()) {
        // A finished file in a run that goes on: its record must outlast a power cut.
        SyncDeferred();
        return;
    }
    PostToWindow(MSG_FILE_DONE);
    bool hidden = SendToWindow(MSG_QUERY_HIDDEN2) != 0;
    hidden = SendToWindow(MSG_QUERY_HIDDEN) != 0 || hidden;
    PostToWindow(hidden || IsQuiet() ? MSG_CLOSE_WHEN_DONE : MSG_DONE_CHECK_CLOSE);
}

}  // namespace wf
