// The download window on a terminal: a live progress line on stderr when it is a terminal (percent,
// sizes, speed, time left, file N of M, the status box), else one plain line every few seconds.
// The top line (the file, the checksum result) gets a line of its own whenever it changes. It keeps
// every control's state like CViewState, so tests read the window through it.
//
// Nothing is read from standard input here: that belongs to the message boxes. So nobody can press
// the window's buttons, and the window decides itself where it would wait for a click.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ui/download_window.h"
#include "ui/view.h"

namespace wf {

class CTermDownloadView : public CViewState, public IUnattendedView {
  public:
    static constexpr uint64_t kPlainLineEveryMs = 5000;

    // live: draw one line that is rewritten in place (a terminal); else print plain lines.
    CTermDownloadView(std::FILE* out, bool live);

    void Open() override;
    void Close() override;
    void Refresh() override;
    bool UserCanAct() const override { return false; }

    // The progress line as it would be printed now.
    std::string ProgressLine() const;

  private:
    void PrintTopLine();

    std::FILE* m_out;
    bool m_live;
    bool m_lineShown = false;  // a live line is on the screen
    bool m_printedAny = false;
    uint64_t m_lastPlain = 0;
    std::string m_lastTop;
    std::string m_lastLine;
};

std::unique_ptr<CViewState> CreateTerminalDownloadView();

}  // namespace wf
