// Terminal layouts of the small dialogs: the login prompt, the text viewer and the About box.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ui/term/term_view.h"

namespace wf {

// The prompt text, then the user name and the password (read without echo) on a terminal, then
// OK and Cancel with the countdown beside Cancel. End of input cancels.
void LayOutLoginDialog(CTermView& view);

// The text, then OK. End of input closes it.
void LayOutTextViewer(CTermView& view);

// The text viewer's view: laid out as above, and printing each piece of text appended while it is
// open, so a live feed shows up as it comes. A job log (the transfer details) is shown as readable
// lines instead (term_details), and a line that changes as the feed comes is printed again.
class CTermTextView : public CTermView {
  public:
    explicit CTermTextView(int inputFd = 0, std::FILE* out = stderr);
    void SetText(ControlId id, const std::string& text) override;

  private:
    std::FILE* m_out;
    std::string m_raw;       // the text as given
    std::string m_readable;  // its readable lines, when it is a job log
};
std::unique_ptr<CViewState> CreateTerminalTextViewer();

// The version, company and credits lines, then the web-site button and OK. End of input closes it.
void LayOutAbout(CTermView& view);

}  // namespace wf
