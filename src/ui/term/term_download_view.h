// The download window on a terminal: a live progress line on stderr when it is a terminal (bar,
// percent, bytes, speed, time left, connections, the status box, file N of M), fitted to the
// terminal's width as it is at each redraw (term_progress_line), else one plain line every few
// seconds. The top line (the file, the checksum result) gets a line of its own whenever it changes.
// It keeps every control's state like CViewState, so tests read the window through it.
//
// When its input is a terminal it reads single keys (no Enter, no echo; Ctrl+C still interrupts)
// and turns them into the window's commands: p Pause/Resume, c Cancel, o the Options menu,
// d transfer details, l finish later. The keys are shown at the end of the line when they fit,
// else on a line of their own whenever they change. A message box, dialog or menu opened over the
// window takes the input (the terminal's own mode back, the live line left alone) and gives it
// back when it closes. Without a terminal nothing is read: nobody can press the window's buttons,
// and the window decides itself where it would wait for a click.
//
// Once the last file is done nothing is left to decide: no keys are offered, and the window is
// told that nobody acts, so it closes by itself as a script's run does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ui/download_window.h"
#include "ui/term/term_input.h"
#include "ui/term/term_progress_line.h"
#include "ui/view.h"

namespace wf {

class CTermDownloadView : public CViewState, public IUnattendedView {
  public:
    static constexpr uint64_t kPlainLineEveryMs = 5000;
    static constexpr int kDefaultWidth = 120;  // when the terminal does not tell

    // live: draw one line that is rewritten in place (a terminal); else print plain lines.
    // inputFd: where keys are read from when it is a terminal (-1: none).
    CTermDownloadView(std::FILE* out, bool live, int inputFd = -1);
    ~CTermDownloadView() override;
    CTermDownloadView(const CTermDownloadView&) = delete;
    CTermDownloadView& operator=(const CTermDownloadView&) = delete;

    void Open() override;
    void Close() override;
    void Refresh() override;
    void ShowMenu(ControlId anchor, const std::vector<MenuEntry>& entries) override;
    // While keys are read, the user can press the buttons as on a display, until the run is done.
    bool UserCanAct() const override { return m_keys && !RunDone(); }
    char ResumeKey() const override { return UserCanAct() ? 'p' : 0; }

    // The progress line as a plain line prints it (no bar, no width; the keys while they are read).
    std::string ProgressLine() const;
    // The live line at a width of columns.
    FittedLine LiveLine(size_t width) const;
    std::string KeyHint() const;
    // The window shows its last file done (the finished form of its buttons).
    bool RunDone() const;

  private:
    void PrintTopLine();
    void StartKeys();
    void StopKeys();
    void OnByte(int byte);
    void OnInputActive(bool active);
    void OnKey(char key);
    size_t LineWidth() const;

    std::FILE* m_out;
    bool m_live;
    int m_inputFd;
    bool m_keys = false;       // reading keys
    int m_escape = 0;          // inside an escape sequence (1: after ESC, 2: after ESC [)
    bool m_lineShown = false;  // a live line is on the screen
    bool m_lineHadProgress = false;  // and it showed some of the file done
    bool m_printedAny = false;
    uint64_t m_lastPlain = 0;
    std::string m_lastTop;
    std::string m_lastLine;
    std::string m_lastStatus;  // the status box when the last plain line was printed
    std::string m_lastKeys;    // the keys last printed on a line of their own
    CTermInput m_input;
    std::unique_ptr<CTermMenu> m_menu;
    std::shared_ptr<char> m_life = std::make_shared<char>();
};

std::unique_ptr<CViewState> CreateTerminalDownloadView();

}  // namespace wf
