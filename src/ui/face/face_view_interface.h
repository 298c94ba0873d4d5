// The face as the window's logic sees it: a web view in the face area that loads a page, runs
// scripts in it and tells what the page did. A toolkit implements IFaceView (the GTK back end with
// WebKit); tests use a recording fake. All of it is header-only so that a back end loaded at run
// time shares nothing with the program but this header.
#pragma once

#include <functional>
#include <string>

namespace wf {

// What the view reports, on the thread that runs the window.
// Who started a navigation of the face's top frame.
enum class FaceNavStart {
    Window,  // the window's own load (and its redirects)
    Click,   // a click the user made on a link in the face's top frame (and its redirects)
    Other,   // a script, a frame, a form, history, a refresh: nobody asked
};

class IFaceViewListener {
  public:
    virtual ~IFaceViewListener() = default;
    // The page finished loading ("complete"), or failed to (why: one line).
    virtual void OnFaceLoaded(const std::string& url) = 0;
    virtual void OnFaceLoadFailed(const std::string& url, const std::string& why) = 0;
    // A call of the external object or a click on a "button:" link. topFrame and pageUrl tell who
    // asked, as the view knows it; gesture: a click the user made. The reply to an external call
    // goes back to the page as text ("" for none).
    virtual std::string OnFaceCall(const std::string& name, const std::string& arg1, const std::string& arg2,
                                   bool topFrame, const std::string& pageUrl, bool gesture) = 0;
    // The top frame is about to go to url. True: let it load; false: it is stopped, and the face
    // keeps the page it shows.
    virtual bool OnFaceNavigation(const std::string& url, FaceNavStart start) = 0;
    // A frame or a pop-up tried something the face refused; logged, nothing else happens.
    virtual void OnFaceRefused(const std::string& what) = 0;
    // The face area was drawn.
    virtual void OnFacePainted() = 0;
};

class IFaceView {
  public:
    virtual ~IFaceView() = default;
    virtual void SetFaceListener(IFaceViewListener* listener) = 0;
    // Only the page at this origin ("scheme://host[:port]", "file://") may use the bridge.
    virtual void SetFaceOrigin(const std::string& origin) = 0;
    // Loads a URL (http:, https:, file:).
    virtual void Navigate(const std::string& url) = 0;
    // Runs script in the top frame; done gets the value as text, or ok false when it threw or the
    // page is gone. done may run later, never after the view is destroyed.
    virtual void RunScript(const std::string& script,
                           std::function<void(bool ok, const std::string& value)> done) = 0;
    // The speed limit the page reads from wftSetSpeedLimit as a property.
    virtual void SetSpeedLimitValue(long long bytesPerSecond) = 0;
    // Resizes the face area (and the window around it) to width x height pixels.
    virtual void ResizeFace(int width, int height) = 0;
    // The screen's work area in pixels, and the screen's size.
    virtual void WorkArea(int& width, int& height) const = 0;
    virtual void ScreenSize(int& width, int& height) const = 0;
    // The window colour as "rrggbb".
    virtual std::string BackgroundColour() const = 0;
    // Gives up the page: the window's native controls take the face area back.
    virtual void ShowNative() = 0;
    // The web view's own context menu ([Tote] Debug); otherwise the page gets none.
    virtual void AllowContextMenu(bool allow) = 0;
};

}  // namespace wf
