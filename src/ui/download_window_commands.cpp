// The download window's menus and the commands behind them: the Options menu, About, the proxy
// dialog, the transfer details with their live feed, the debug text.
#include <cstdio>

#include "app/app_name.h"
#include "app/folder_paths.h"
#include "app/settings.h"
#include "app/startup.h"
#include "engine/job_log.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "platform/shell.h"
#include "res/strings.h"
#include "ui/about_dialog.h"
#include "ui/dialog_views.h"
#include "ui/download_window.h"
#include "ui/markup.h"
#include "ui/powered_by.h"
#include "ui/proxy_dialog.h"
#include "ui/text_viewer.h"
#include "util/text.h"

namespace wf {

namespace {

std::string WithoutAmpersand(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '&') out += c;
    return out;
}

// The name the file will have when done.
std::string FinalPath(const std::string& path) {
    const std::string suffix = DownloadItem::kPartialSuffix;
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return path.substr(0, path.size() - suffix.size());
    return path;
}

bool IsProgramName(const std::string& path) {
    return path.size() >= 4 && EqualsNoCase(path.substr(path.size() - 4), ".exe");
}

}  // namespace

std::vector<MenuEntry> CWayfetchDlg::OptionsMenu() const {
    std::vector<MenuEntry> menu;
    if (!m_finished && m_item) {
        const std::string path = m_item->LocalPath();
        const int text = IsProgramName(FinalPath(path)) ? IDS_MENU_RUN_WHEN_DONE : IDS_MENU_OPEN_WHEN_DONE;
        menu.push_back({kCmdToggleRunWhenDone, WithoutAmpersand(LoadString(text)),
                        m_item->Count(CountField::RunWhenDone) != 0});
        menu.push_back({kCmdFinishLater, LoadString(IDS_MENU_FINISH_LATER)});
        menu.push_back({});
        menu.push_back({kCmdProxySettings, LoadString(IDS_MENU_PROXY)});
        if (m_item->IsSegmented() && m_session.Set().ConnectionCount() >= 2 && !m_showSegments)
            menu.push_back({kCmdShowAcceleration, LoadString(IDS_MENU_ACCELERATION)});
        if (ReadInt("DebugDotHDRFile", 0) != 0)
            menu.push_back({kCmdTransferDetails, LoadString(IDS_MENU_TRANSFER_DETAILS)});
        menu.push_back({});
    }
    if (m_context.settings && !BrandedText(*m_context.settings, "WebPageHelp").empty())
        menu.push_back({kCmdHelpPage, LoadString(IDS_MENU_WEB_PAGE)});
    menu.push_back({kCmdAbout, LoadString(IDS_MENU_ABOUT)});
    return menu;
}

std::vector<MenuEntry> CWayfetchDlg::SystemMenu() {
    return {{kCmdDebugText, LoadString(IDS_MENU_COPY_DEBUG)}, {}, {kCmdAbout, LoadString(IDS_MENU_ABOUT)}};
}

void CWayfetchDlg::ShowAboutBox() {
    std::string page, company;
    if (m_context.settings) {
        page = BrandedText(*m_context.settings, "WebPage");
        company = BrandedText(*m_context.settings, "CompanyName");
    }
    ShowAbout(page, company);
}

void CWayfetchDlg::ShowProxySettings() {
    RunProxyDialog(false, m_context.layout.proxy);
}

void CWayfetchDlg::ShowAcceleration() {
    m_showSegments = true;
    m_view.Show(kDlgSegments, true);
    m_view.Refresh();
}

// The auxiliary jobs' part: the transfer log (mirror search and site login write into it).
std::string CWayfetchDlg::AuxiliaryLogText() const {
    if (m_transferLog.empty()) return "";
    return "********** Transfer **********\r\n" + m_transferLog;
}

std::string CWayfetchDlg::DebugText() const {
    std::string collected = AuxiliaryLogText();
    for (int j = 0; j < CConnectionSet::kConnections; ++j) {
        const CWFInternet* job = Connection(j);
        if (!job) continue;
        collected += "********** Process #" + std::to_string(j + 1) + "**********\r\n";
        collected += job->LogText();
    }
    // The logs are masked as they are written; masked once more here, as this text is meant to be
    // pasted somewhere.
    return LoadString(IDS_DEBUG_BEGIN) + "\r\n\r\n" + MaskSecrets(collected) + LoadString(IDS_DEBUG_END);
}

void CWayfetchDlg::CopyDebugText() {
    const std::string text = DebugText();
    if (m_view.CopyToClipboard(text)) return;
    // No display to hold a clipboard: the text goes to standard output, where it can be redirected.
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

std::string CWayfetchDlg::DetailsText() const {
    std::string text = AuxiliaryLogText();
    if (!text.empty()) text += "\r\n********** Download **********\r\n";
    if (const CWFInternet* job0 = Connection(0)) text += job0->LogText();
    return text;
}

void CWayfetchDlg::StopDetailsFeed() {
    // The job may have been retired meanwhile; only a job this window still holds is touched.
    if (m_detailsJob && m_session.Set().Holds(m_detailsJob)) m_detailsJob->Log().SetSink(nullptr);
    m_detailsJob = nullptr;
}

void CWayfetchDlg::ShowTransferDetails() {
    if (m_detailsOpen) return;
    std::unique_ptr<CViewState> view = CreateDialogView(DialogKind::TextViewer);
    if (!view) return;
    const std::string caption = m_item ? FileOfPath(FinalPath(m_item->LocalPath())) : "";
    CViewTextDlg viewer(ApplyAppName(caption.empty() ? "XWayfetchToteX" : caption), DetailsText());
    WindowToken token = AliveToken();
    m_detailsOpen = true;
    if (CWFInternet* job0 = Connection(0)) {
        m_detailsJob = job0;
        job0->Log().SetSink(
            [&viewer](const std::string& entry, bool, bool, int) { viewer.AppendText(entry); });
    }
    viewer.SetOnClose([this, token] {
        if (token.Alive()) StopDetailsFeed();
    });
    viewer.DoModal(*view);
    if (!token.Alive()) return;
    StopDetailsFeed();
    m_detailsOpen = false;
}

// The line is drawn only where the window has room for it and the publisher wants it; a window
// without it shows nothing there.
void CWayfetchDlg::ShowPoweredBy() {
    if (!m_context.settings) return;
    const std::string markup =
        PoweredByMarkup(*m_context.settings, m_context.layout.window, m_context.layout.allowPoweredBy);
    if (markup.empty()) return;
    m_view.SetRuns(kDlgPoweredBy, ParseMarkup(ApplyAppName(markup)));
}

// The window's only link is the "Powered by" line; only a web page is opened from it.
void CWayfetchDlg::OnLink(const std::string&) {
    if (m_closing || !m_context.settings) return;
    OpenWebPage(PoweredByPage(*m_context.settings));
}

}  // namespace wf
