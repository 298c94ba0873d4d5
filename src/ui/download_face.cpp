#include "ui/download_face.h"

#include <algorithm>
#include <cstdio>

#include "app/settings.h"
#include "app/startup.h"
#include "engine/job_log.h"
#include "engine/receive_data.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "list/download_list.h"
#include "platform/shell.h"
#include "res/strings.h"
#include "ui/backend.h"
#include "ui/download_window.h"
#include "ui/progress_text.h"
#include "ui/run_sequence.h"
#include "ui/save_location.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

std::unique_ptr<CDownloadFace> CDownloadFace::Create(CWayfetchDlg& window, IView& view) {
    if (!window.m_context.settings) return nullptr;
    IniStore& store = *window.m_context.settings;
    FaceConfig config;
    config.pages.start = ToteText(store, "StartWebPage");
    config.pages.resume = ToteText(store, "ResumeWebPage");
    config.pages.finish = ToteText(store, "FinishWebPage");
    config.pages.refreshNewFile = ToteInt(store, "RefreshWebPageNewFile", 0) != 0;
    if (Trim(config.pages.start).empty() && Trim(config.pages.resume).empty() &&
        Trim(config.pages.finish).empty())
        return nullptr;
    config.refreshMinutes = ToteInt(store, "RefreshWebPageMin", 0);
    config.freshStart = window.m_context.freshStart;
    config.debug = window.m_context.debug;
    config.uniqueId = UniqueId();
    config.facePagePath = window.m_context.facePage;
    // The program carries no HTML pages of its own: a "res:" page leaves the page file as it is.
    config.resource = [](int) { return std::optional<std::string>(); };
    std::unique_ptr<IFaceView> faceView = CreateFaceView(view);
    if (!faceView) return nullptr;
    std::unique_ptr<CDownloadFace> face(new CDownloadFace(window, std::move(faceView)));
    face->m_logic = std::make_unique<CFaceController>(*face->m_view, *face, std::move(config));
    face->m_refreshTimer = face->m_logic->Create();
    return face;
}

CDownloadFace::CDownloadFace(CWayfetchDlg& window, std::unique_ptr<IFaceView> view)
    : m_window(window), m_view(std::move(view)) {}

CDownloadFace::~CDownloadFace() {
    // The logic lets go of the view first.
    m_logic.reset();
    m_view.reset();
}

FaceFacts CDownloadFace::CurrentFacts() const {
    FaceFacts f;
    const CWayfetchDlg& w = m_window;
    if (!w.m_item) return f;
    const RunTotals totals = w.Totals();
    f.itemIndex = w.m_slot;
    f.totalFiles = totals.totalFiles;
    f.filePath = w.m_item->LocalPath();
    f.fileName = FileNameOf(f.filePath);
    f.description = w.m_item->Description();
    // The page sees what the window shows: a password in the address stays masked.
    f.url = w.m_list.HideUrls() ? FileNameFromUrl(w.m_item->Url()) : MaskUrlPasswords(w.m_item->Url());
    f.custom = w.m_item->Text(TextField::Custom);
    f.fileSize = w.m_item->Size();
    f.finished = w.m_finished || w.m_item->IsFinished();
    f.runWhenDone = w.m_item->Count(CountField::RunWhenDone) != 0;
    static const int kTexts[] = {IDS_WIN_PAUSE, IDS_WIN_RESUME, IDS_WIN_STOP};
    f.buttonText = f.finished ? "Run..." : LoadString(kTexts[std::clamp(w.m_buttonMode, 0, 2)]);
    f.xOfYText = FileOfText(w.m_slot, totals.totalFiles);
    return f;
}

void CDownloadFace::FaceCommand(int command) {
    // Posted, so the page's call returns before the window acts (a command may close the window).
    m_window.PostMessage(WM_COMMAND, static_cast<WPARAM>(command));
}

int64_t CDownloadFace::SpeedLimit() const {
    return wf::SpeedLimit();
}

void CDownloadFace::SetSpeedLimit(int64_t bytesPerSecond) {
    wf::SetSpeedLimit(bytesPerSecond);
    m_window.m_context.speedLimitBytes = bytesPerSecond;
}

void CDownloadFace::StoreFaceSize(int width, int height) {
    m_window.m_context.layout.faceWidth = width;
    m_window.m_context.layout.faceHeight = height;
}

void CDownloadFace::FaceTitle(const std::string& title) {
    m_pageTitle = title;
    m_window.SetWindowTitle(title);
}

void CDownloadFace::FaceNote(const std::string& line) {
    if (CWFInternet* job = m_window.Connection(0)) {
        job->AddToLog(line, false, true);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

bool CDownloadFace::OpenInBrowser(const std::string& url) {
    return OpenWebPage(url);
}

}  // namespace wf
