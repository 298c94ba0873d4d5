// The HTTP client's reading of what a body is: a playlist that names the file to fetch, a type
// that does not fit the file's name, and an answer that came without any header.
#include <cstdio>

#include "app/app_name.h"
#include "app/settings.h"
#include "engine/finish_file.h"
#include "engine/item_errors.h"
#include "list/download_item.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "protocols/http/file_type_check.h"
#include "protocols/http/http_client.h"
#include "protocols/http/redirects.h"
#include "res/strings.h"

namespace wf {

namespace {

// What goes wrong when a proxy or an ad-remover hands on a body without its header.
constexpr const char* kMissingHeaderHelp = "https://developer.mozilla.org/en-US/docs/Web/HTTP/Messages";

}  // namespace

void CHttpClient::NoteContentType(const std::string& value) {
    IJobHost& job = m_job;
    m_playlist.reset();
    if (IsPlaylistType(value) && job.StartOffset() == 0 && m_status == 200 && job.Segment() <= 0 &&
        !job.Item().IsSegmented())
        m_playlist = std::make_unique<CPlaylistSniffer>();

    std::string path = job.LocalPath();
    if (IsPartialPath(path)) path = FinalPathOf(path);
    const std::optional<FileTypeMismatch> mismatch = CheckFileType(value, path, job.StartOffset());
    if (!mismatch) return;
    char text[512];
    std::snprintf(text, sizeof text, LoadString(IDS_FILE_TYPE_WARNING).c_str(), mismatch->registered.c_str(),
                  mismatch->local.c_str());
    job.AddToLog(text, false, true);
    if (job.IsQuiet()) return;
    // A word only: the download goes on. The box waits for a later pass of the loop, so no read of
    // this answer runs inside the header being handled now.
    MessageBoxRequest request;
    request.text = ApplyAppName(text);
    request.flags = MB_OK | MB_ICONWARNING;
    request.timeoutSeconds = 180;
    Defer([request] { ShowMessageBox(request); });
}

bool CHttpClient::PlaylistBytes(std::string_view data, bool ended, std::string& release) {
    CPlaylistSniffer& sniffer = *m_playlist;
    CPlaylistSniffer::Verdict verdict = sniffer.Feed(data);
    if (verdict == CPlaylistSniffer::Verdict::NeedMore && !ended && m_contentLength &&
        static_cast<int64_t>(sniffer.Held().size()) >= *m_contentLength)
        ended = true;
    if (verdict == CPlaylistSniffer::Verdict::NeedMore && ended) verdict = sniffer.Finish();
    if (verdict == CPlaylistSniffer::Verdict::NeedMore) return true;
    if (verdict == CPlaylistSniffer::Verdict::NotPlaylist) {
        release = sniffer.Held();
        m_playlist.reset();
        return false;
    }
    const std::string entry = sniffer.Address();
    m_playlist.reset();
    IJobHost& job = m_job;
    const std::string refusal = PlaylistEntryRefusal(job.Target().bareUrl, entry);
    if (!refusal.empty()) {
        job.AddToLog("Playlist entry not followed: " + refusal, false, true);
        job.StopItem(ErrorWithCause(LoadString(IDS_ERR_REDIRECT), "Playlist entry not followed: " + refusal));
        return true;
    }
    job.AddToLog("Extracted new URL from data", false, true);
    EndResponseForRedirect();
    FollowRedirect(job, entry, true);
    return true;
}

bool CHttpClient::PlaylistClosed() {
    std::string release;
    if (PlaylistBytes(std::string_view(), true, release)) return true;
    if (!release.empty()) {
        if (!m_sniffed) SniffFirstData(release.data(), release.size());
        m_job.OnBodyData(release.data(), release.size());
    }
    return false;
}

void CHttpClient::NoteMissingHeader() {
    m_job.AddToLog("Proxy Server or Ad-Remover Not Sending Header!", false, true);
    const int before = ReadInt("ScrewedUpHeader", 0);
    WriteInt("ScrewedUpHeader", before + 1);
    // The first time, and twice more as it keeps happening; an unattended run opens nothing.
    if ((before == 0 || before == 10 || before == 20) && !m_job.IsQuiet()) OpenWebPage(kMissingHeaderHelp);
}

}  // namespace wf
