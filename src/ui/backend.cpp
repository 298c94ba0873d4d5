#include "ui/backend.h"

#include <cstdio>
#include <string>

#include "ui/download_window.h"

namespace wf {

namespace {

class CUnseenDownloadView : public CViewState, public IUnattendedView {
  public:
    bool UserCanAct() const override { return false; }
};

DownloadViewFactory& Factory() {
    static DownloadViewFactory factory;
    return factory;
}

FaceViewFactory& FaceFactory() {
    static FaceViewFactory factory;
    return factory;
}

RunSummaryHandler& SummaryHandler() {
    static RunSummaryHandler handler;
    return handler;
}

std::function<bool(const std::string&, std::string&)>& PictureHook() {
    static std::function<bool(const std::string&, std::string&)> hook;
    return hook;
}

PlainTextHandler& TextHandler() {
    static PlainTextHandler handler;
    return handler;
}

RunLinesHandler& LinesHandler() {
    static RunLinesHandler handler;
    return handler;
}

}  // namespace

void InstallBackend(Backend backend) {
    SetDownloadViewFactory(std::move(backend.downloadView));
    SetDialogViewFactory(std::move(backend.dialogView));
    SetMessageBoxHandler(std::move(backend.messageBox));
    SetFaceViewFactory(std::move(backend.faceView));
    SummaryHandler() = std::move(backend.runSummary);
    PictureHook() = std::move(backend.picture);
    TextHandler() = std::move(backend.plainText);
    LinesHandler() = std::move(backend.runLines);
}

bool ShowPlainText(const std::string& text) {
    if (!TextHandler()) return false;
    TextHandler()(text);
    return true;
}

void ShowRunLines(const std::string& lines) {
    if (LinesHandler()) {
        LinesHandler()(lines);
        return;
    }
    std::fputs(lines.c_str(), stderr);
    std::fflush(stderr);
}

void ShowRunSummary(const RunSummary& summary) {
    if (SummaryHandler()) SummaryHandler()(summary);
}

bool ShowWizardPicture(const std::string& png, std::string& why) {
    return !PictureHook() || PictureHook()(png, why);
}

void SetFaceViewFactory(FaceViewFactory factory) {
    FaceFactory() = std::move(factory);
}

std::unique_ptr<IFaceView> CreateFaceView(IView& downloadView) {
    return FaceFactory() ? FaceFactory()(downloadView) : nullptr;
}

void SetDownloadViewFactory(DownloadViewFactory factory) {
    Factory() = std::move(factory);
}

std::unique_ptr<CViewState> CreateDownloadView(const RunLayout& layout) {
    std::unique_ptr<CViewState> view;
    if (Factory()) view = Factory()(layout);
    if (!view) view = std::make_unique<CUnseenDownloadView>();
    return view;
}

BackendWish ChooseBackend(const char* uiSetting, const char* display, const char* waylandDisplay) {
    const std::string ui = uiSetting ? uiSetting : "";
    if (ui == "terminal") return BackendWish::Terminal;
    if (ui == "gtk") return BackendWish::Windows;
    auto named = [](const char* value) { return value && *value; };
    return named(display) || named(waylandDisplay) ? BackendWish::Windows : BackendWish::Terminal;
}

}  // namespace wf
