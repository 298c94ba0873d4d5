// CFaceController: the face's logic. It picks the page for each moment of the window, fills its
// placeholders and navigates the view, keeps the refresh timer's count, pushes the window's texts
// into the page through its script functions, and answers what the page asks of the program (the
// external object and the "button:" links) when the face itself asks, at its own origin.
//
// It knows the window only as an IFaceHost, and the web view only as an IFaceView.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/face/face_page.h"
#include "ui/face/face_view_interface.h"

namespace wf {

// The current item and window as the page hears of them.
struct FaceFacts {
    int itemIndex = 0;
    int totalFiles = 1;
    std::string fileName;  // the file name part of the save path
    std::string filePath;
    std::string description;
    std::string url;
    std::string custom;  // the item's Custom text
    int64_t fileSize = 0;
    bool finished = false;
    bool runWhenDone = false;
    std::string buttonText;  // the Pause button's text without "&"
    std::string xOfYText;    // "File 1 of 3"
};

// What the window does for the face.
class IFaceHost {
  public:
    virtual ~IFaceHost() = default;
    virtual FaceFacts CurrentFacts() const = 0;
    virtual void FaceCommand(int command) = 0;  // a FaceCommand, posted to the window
    virtual int64_t SpeedLimit() const = 0;     // bytes per second, 0 none
    virtual void SetSpeedLimit(int64_t bytesPerSecond) = 0;
    virtual void StoreFaceSize(int width, int height) = 0;
    virtual void FaceTitle(const std::string& title) = 0;  // the page's own title
    virtual void FaceNote(const std::string& line) = 0;    // one line for the job log
    virtual bool OpenInBrowser(const std::string& url) = 0;
};

struct FaceConfig {
    FacePages pages;
    int refreshMinutes = 0;  // RefreshWebPageMin
    bool freshStart = false;
    bool debug = false;  // [Tote] Debug: the web view keeps its context menu
    std::string uniqueId;
    std::string facePagePath;  // where a "res:" page is written
    // The HTML resource of a number; nullopt when the program has none.
    std::function<std::optional<std::string>(int)> resource;
};

class CFaceController : private IFaceViewListener {
  public:
    CFaceController(IFaceView& view, IFaceHost& host, FaceConfig config);
    ~CFaceController() override;
    CFaceController(const CFaceController&) = delete;
    CFaceController& operator=(const CFaceController&) = delete;

    // The first page, and the first push. True when the refresh timer (30 s) is to run.
    bool Create();
    // A moment after creation: a new page when one is due, and a push on resume and file done.
    void Moment(FaceMoment moment);
    void OnRefreshTick();  // every 30 seconds while the refresh timer runs
    void OnSecond();       // the window's one-second tick

    // The pushes of the window's texts.
    void FileChanged();  // file line: wftSetFileName, wftSetFilePath
    void UrlChanged();   // top line: wftSetURL, wftSetXofY, wftSetXofYText
    void StateZero();    // state code 0: file name, path and URL again
    void RunWhenDoneChanged();
    void ButtonChanged();
    void Progress(const std::string& text, int64_t current, int64_t total, bool textChanged);
    void Percent(int filePercent);
    void TotalPercent(int totalPercent);
    void TimeLine(const std::string& text, bool textChanged, const std::string& kps,
                  std::optional<int64_t> remainSeconds, int64_t elapsedSeconds);
    // The time line's text alone, whenever the window shows another (paused, finished).
    void TimeText(const std::string& text);
    void Title(const std::string& title);
    // wftMakeTitle with its six arguments; a non-empty answer goes to the host as the title.
    void MakeTitle(const std::vector<std::string>& args);
    void Resumes(bool canResume);

    void PushInformation();

    bool PageLoaded() const { return m_pageLoaded; }
    bool OnLoadCalled() const { return m_onLoadCalled; }
    bool Failed() const { return m_failed; }
    const std::string& Origin() const { return m_origin; }
    const std::string& Page() const { return m_page; }

  private:
    void ShowPage(const std::string& pageText);
    void NavigateRemembered();
    void Call(const std::string& function, std::vector<std::string> args,
              std::function<void(bool truthy, const std::string& text)> then = nullptr);
    void Refuse(const std::string& what);
    void OpenClickedLink(const std::string& url);

    // IFaceViewListener
    void OnFaceLoaded(const std::string& url) override;
    void OnFaceLoadFailed(const std::string& url, const std::string& why) override;
    std::string OnFaceCall(const std::string& name, const std::string& arg1, const std::string& arg2,
                           bool topFrame, const std::string& pageUrl, bool gesture) override;
    bool OnFaceNavigation(const std::string& url, FaceNavStart start) override;
    void OnFaceRefused(const std::string& what) override;
    void OnFacePainted() override;

    IFaceView& m_view;
    IFaceHost& m_host;
    FaceConfig m_config;
    std::string m_page;    // the last page text navigated, after filling
    std::string m_navUrl;  // what the view was given
    std::string m_origin;  // whose pages may use the bridge
    int m_refreshHalfMinutes = 0;
    int m_halfMinutes = 0;
    bool m_paintedSinceRefresh = false;
    bool m_pageLoaded = false;
    bool m_onLoadCalled = false;
    bool m_failed = false;
    int m_secondsSinceComplete = -1;  // -1: no complete report yet
    // The last figures pushed, so a page that loads later (the finish page) gets them too.
    struct Figures {
        bool progress = false;
        std::string progressText;
        int64_t current = 0, total = 0;
        int percent = -1, totalPercent = -1;
        bool time = false;
        std::string timeText;
        bool rate = false;
        std::string kps;
        std::optional<int64_t> remainSeconds;
        int64_t elapsedSeconds = 0;
    } m_figures;
    int m_refusalsLogged = 0;         // since the window last loaded the page
    std::shared_ptr<char> m_life = std::make_shared<char>();
};

}  // namespace wf
