#include "ui/download_face.h"

#include "app/settings.h"
#include "app/startup.h"
#include "engine/receive_data.h"
#include "platform/shell.h"
#include "ui/backend.h"
#include "ui/run_sequence.h"
#include "util/text.h"

namespace wf {

std::unique_ptr<CDownloadFace> CDownloadFace::Create(IFaceWindow& window, RunContext& context, IView& view) {
    if (!context.settings) return nullptr;
    IniStore& store = *context.settings;
    FaceConfig config;
    config.pages.start = ToteText(store, "StartWebPage");
    config.pages.resume = ToteText(store, "ResumeWebPage");
    config.pages.finish = ToteText(store, "FinishWebPage");
    config.pages.refreshNewFile = ToteInt(store, "RefreshWebPageNewFile", 0) != 0;
    if (Trim(config.pages.start).empty() && Trim(config.pages.resume).empty() &&
        Trim(config.pages.finish).empty())
        return nullptr;
    config.refreshMinutes = ToteInt(store, "RefreshWebPageMin", 0);
    config.freshStart = context.freshStart;
    config.debug = context.debug;
    config.uniqueId = UniqueId();
    config.facePagePath = context.facePage;
    // The program carries no HTML pages of its own: a "res:" page leaves the page file as it is.
    config.resource = [](int) { return std::optional<std::string>(); };
    std::unique_ptr<IFaceView> faceView = CreateFaceView(view);
    if (!faceView) return nullptr;
    std::unique_ptr<CDownloadFace> face(new CDownloadFace(window, context, std::move(faceView)));
    face->m_logic = std::make_unique<CFaceController>(*face->m_view, *face, std::move(config));
    face->m_refreshTimer = face->m_logic->Create();
    return face;
}

CDownloadFace::CDownloadFace(IFaceWindow& window, RunContext& context, std::unique_ptr<IFaceView> view)
    : m_window(window), m_context(context), m_view(std::move(view)) {}

CDownloadFace::~CDownloadFace() {
    // The logic lets go of the view first.
    m_logic.reset();
    m_view.reset();
}

FaceFacts CDownloadFace::CurrentFacts() const {
    return m_window.FaceFactsNow();
}

void CDownloadFace::FaceCommand(int command) {
    m_window.PostFaceCommand(command);
}

int64_t CDownloadFace::SpeedLimit() const {
    return wf::SpeedLimit();
}

void CDownloadFace::SetSpeedLimit(int64_t bytesPerSecond) {
    wf::SetSpeedLimit(bytesPerSecond);
    m_context.speedLimitBytes = bytesPerSecond;
}

void CDownloadFace::StoreFaceSize(int width, int height) {
    m_context.layout.faceWidth = width;
    m_context.layout.faceHeight = height;
}

void CDownloadFace::FaceTitle(const std::string& title) {
    m_pageTitle = title;
    m_window.ShowFaceTitle(title);
}

void CDownloadFace::FaceNote(const std::string& line) {
    m_window.LogFaceLine(line);
}

bool CDownloadFace::OpenInBrowser(const std::string& url) {
    return OpenWebPage(url);
}

}  // namespace wf
