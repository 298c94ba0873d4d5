#include "ui/term/term_download_view.h"

#include <unistd.h>

#include <algorithm>

#include "platform/clock.h"

namespace wf {

namespace {

std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

}  // namespace

CTermDownloadView::CTermDownloadView(std::FILE* out, bool live) : m_out(out), m_live(live) {}

std::string CTermDownloadView::ProgressLine() const {
    std::string line = "[" + std::to_string(Percent(kDlgPercent)) + "%]";
    for (ControlId id : {kDlgProgress, kDlgTimeLine, kDlgFileOf, kDlgStatusBox}) {
        const std::string text = OneLine(Text(id));
        if (!text.empty()) line += "  " + text;
    }
    return line;
}

void CTermDownloadView::PrintTopLine() {
    const std::string top = OneLine(Text(kDlgTopLine));
    if (top == m_lastTop || top.empty()) return;
    m_lastTop = top;
    if (m_live && m_lineShown) std::fputs("\r\033[K", m_out);
    m_lineShown = false;
    std::fprintf(m_out, "%s\n", top.c_str());
}

void CTermDownloadView::Open() {
    CViewState::Open();
    if (m_out) Refresh();
}

void CTermDownloadView::Close() {
    if (m_out && IsOpen()) {
        PrintTopLine();
        const std::string line = ProgressLine();
        if (m_live) {
            std::fprintf(m_out, "\r\033[K%s\n", line.c_str());
        } else if (line != m_lastLine || !m_printedAny) {
            std::fprintf(m_out, "%s\n", line.c_str());
        }
        std::fflush(m_out);
    }
    m_lineShown = false;
    CViewState::Close();
}

void CTermDownloadView::Refresh() {
    if (!m_out || !IsOpen()) return;
    PrintTopLine();
    std::string line = ProgressLine();
    if (m_live) {
        if (line != m_lastLine || !m_lineShown) {
            // Cut to a usual terminal width, so the line never wraps and stays rewritable.
            std::string shown = line.size() > 119 ? line.substr(0, 119) : line;
            std::fprintf(m_out, "\r\033[K%s", shown.c_str());
            m_lineShown = true;
        }
    } else {
        const uint64_t now = Clock().TickMs();
        const bool done = Percent(kDlgPercent) == 100 && line != m_lastLine;
        if (line != m_lastLine && (!m_printedAny || done || now - m_lastPlain >= kPlainLineEveryMs)) {
            std::fprintf(m_out, "%s\n", line.c_str());
            m_lastPlain = now;
            m_printedAny = true;
        } else {
            std::fflush(m_out);
            return;
        }
    }
    m_lastLine = line;
    std::fflush(m_out);
}

std::unique_ptr<CViewState> CreateTerminalDownloadView() {
    return std::make_unique<CTermDownloadView>(stderr, ::isatty(::fileno(stderr)) == 1);
}

}  // namespace wf
