// The download window's face: the web view the back end puts in the face area and the logic that
// drives it, joined to the window. The window tells it what changed; it tells the page.
#pragma once

#include <memory>
#include <string>

#include "ui/face/face_controller.h"
#include "ui/face/face_view_interface.h"

namespace wf {

struct RunContext;
class IView;

// What the face needs of the window it sits in (the download window).
class IFaceWindow {
  public:
    virtual ~IFaceWindow() = default;
    // The current item and window, as the window shows them.
    virtual FaceFacts FaceFactsNow() const = 0;
    // A command of the window (a FaceCommand), posted so the page's call returns before the window acts.
    virtual void PostFaceCommand(int command) = 0;
    virtual void ShowFaceTitle(const std::string& title) = 0;
    // One line for job 0's log (stderr when there is no job).
    virtual void LogFaceLine(const std::string& line) = 0;
};

class CDownloadFace : public IFaceHost {
  public:
    // nullptr when the run names no face page or the back end has no web view for this window.
    static std::unique_ptr<CDownloadFace> Create(IFaceWindow& window, RunContext& context, IView& view);
    ~CDownloadFace() override;

    CFaceController& Logic() { return *m_logic; }
    bool RefreshTimer() const { return m_refreshTimer; }
    const std::string& PageTitle() const { return m_pageTitle; }  // the page's own title, "" none

    // IFaceHost
    FaceFacts CurrentFacts() const override;
    void FaceCommand(int command) override;
    int64_t SpeedLimit() const override;
    void SetSpeedLimit(int64_t bytesPerSecond) override;
    void StoreFaceSize(int width, int height) override;
    void FaceTitle(const std::string& title) override;
    void FaceNote(const std::string& line) override;
    bool OpenInBrowser(const std::string& url) override;

  private:
    CDownloadFace(IFaceWindow& window, RunContext& context, std::unique_ptr<IFaceView> view);

    IFaceWindow& m_window;
    RunContext& m_context;
    std::unique_ptr<IFaceView> m_view;
    std::unique_ptr<CFaceController> m_logic;
    bool m_refreshTimer = false;
    std::string m_pageTitle;
};

}  // namespace wf
