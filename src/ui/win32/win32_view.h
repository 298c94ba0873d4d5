// A window drawn with Win32's own controls from a template in dialog units (ui/window_layout.h),
// as the GTK view draws one with GTK's widgets. It keeps every control's state like CViewState,
// so the logic stays as it is, and mirrors each change into its control; what the user does goes
// to the listener. Controls are children of one top-level window, each under its template id
// (GetDlgItem finds them), placed in pixels from the dialog font's average character size and the
// window's DPI. The segment bar, the state icons and the picture are drawn with GDI.
//
// No Windows header here: the program's own message names (platform/messages.h) are Windows'
// macro names, so only the implementation sees <windows.h>.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/view.h"
#include "ui/window_layout.h"

namespace wf {

class CWin32View : public CViewState {
  public:
    // The download window's controls the view draws in its own way.
    struct DownloadIds {
        ControlId segments = 0;
        ControlId connections = 0;  // comes and goes with the segment bar
        ControlId stateIcon = 0;
        ControlId topLine = 0;
        ControlId fileOf = 0;      // at the right end of the top line's row when they share it
        ControlId statusBox = 0;   // cut at its end
        ControlId fileLine = 0;    // a path: cut in its middle
        ControlId pause = 0, cancel = 0, options = 0;
    };
    struct Options {
        ControlId keyBase = 0;     // keys go to the listener as keyBase + character (message box)
        ControlId closeBoxId = 0;  // a control whose enabled state is the close box's
        ControlId growId = 0;      // a text that grows to fit, moving what is below it
        ControlId helpCommand = 0;  // F1
        bool downloadWindow = false;
        DownloadIds ids;
        std::vector<MenuEntry> systemMenu;  // added to the window's system menu
        // Text as it may be shown (URL passwords masked); empty: as it is.
        std::function<std::string(const std::string&)> shown;
    };

    CWin32View(WindowTemplate layout, Options options);
    ~CWin32View() override;
    CWin32View(const CWin32View&) = delete;
    CWin32View& operator=(const CWin32View&) = delete;

    // False with why when the window could not be made.
    bool Created(std::string& why) const;

    void SetTitle(const std::string& title) override;
    void SetText(ControlId id, const std::string& text) override;
    void SetRuns(ControlId id, const std::vector<TextRun>& runs) override;
    void SetPercent(ControlId id, int percent) override;
    void SetSegments(ControlId id, const std::vector<SegmentCell>& cells) override;
    void Enable(ControlId id, bool enabled) override;
    void Show(ControlId id, bool visible) override;
    void SetCheck(ControlId id, bool checked) override;
    void SetItems(ControlId id, const std::vector<std::string>& items) override;
    void Select(ControlId id, int index) override;
    void SetDefaultButton(ControlId id) override;
    void SetFocus(ControlId id) override;
    void ShowMenu(ControlId anchor, const std::vector<MenuEntry>& entries) override;
    bool CopyToClipboard(const std::string& text) override;
    bool Placement(WindowPlace& window, WindowPlace& workArea) const override;
    void MoveTo(int x, int y) override;
    bool IsMinimized() const override;
    void AllowMinimize(bool allow) override;
    void Open() override;
    void Close() override;

    // For tests and the screenshots: the window (an HWND) and a control's child window id.
    std::intptr_t WindowHandle() const;
    static int ChildId(ControlId id);
    // The window as it is on the screen, written as a 24-bit BMP file.
    bool Screenshot(const std::string& bmpPath, int& width, int& height) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m;
};

// Loads the common controls and the rich edit control and registers the window class; false with
// why when this Windows cannot make the windows.
bool Win32WindowsAvailable(std::string& why);
// The publisher's wizard picture (PNG bytes) for every picture control made from now on, decoded
// with Windows' imaging component; false with why when it cannot be (not a PNG, damaged, too large).
// Empty bytes: no picture.
bool SetWin32WizardPicture(const std::string& png, std::string& why);
// Runs the windows' messages, waiting up to waitMs (< 0: a short slice) for one: the event loop's
// wait hook. True when any message ran.
bool PumpWin32Messages(int waitMs);

}  // namespace wf
