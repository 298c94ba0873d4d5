// The download window's face: the web view the back end puts in the face area and the logic that
// drives it, joined to the window. The window tells it what changed; it tells the page.
#pragma once

#include <memory>

#include "ui/face/face_controller.h"
#include "ui/face/face_view_interface.h"

namespace wf {

class CWayfetchDlg;
class IView;

class CDownloadFace : public IFaceHost {
  public:
    // nullptr when the run names no face page or the back end has no web view for this window.
    static std::unique_ptr<CDownloadFace> Create(CWayfetchDlg& window, IView& view);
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
    CDownloadFace(CWayfetchDlg& window, std::unique_ptr<IFaceView> view);

    CWayfetchDlg& m_window;
    std::unique_ptr<IFaceView> m_view;
    std::unique_ptr<CFaceController> m_logic;
    bool m_refreshTimer = false;
    std::string m_pageTitle;
};

}  // namespace wf
