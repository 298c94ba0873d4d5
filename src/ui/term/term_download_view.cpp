#include "ui/term/term_download_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "engine/job_log.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "res/strings.h"

namespace wf {

namespace {

// Words of the key hint for the entries that have no button text of their own.
constexpr const char* kHintPause = "Pause";
constexpr const char* kHintCancel = "Cancel";
constexpr const char* kHintOptions = "Options";
constexpr const char* kHintDetails = "Details";
constexpr const char* kHintLater = "Later";


}  // namespace

CTermDownloadView::CTermDownloadView(std::FILE* out, bool live, int inputFd)
    : m_out(out), m_live(live), m_inputFd(inputFd), m_input(inputFd) {}

CTermDownloadView::~CTermDownloadView() {
    StopKeys();
}

std::string CTermDownloadView::KeyHint() const {
    std::string hint;
    if (RunDone()) return hint;
    auto add = [this, &hint](char key, ControlId button, const char* fallback) {
        if (button && (!IsEnabled(button) || !IsVisible(button))) return;
        const std::string word = button ? OneLine(PlainLabel(Text(button))) : "";
        if (!hint.empty()) hint += " ";
        hint += std::string(1, key) + ":" + (word.empty() ? fallback : word);
    };
    add('p', kDlgPause, kHintPause);
    add('c', kDlgCancel, kHintCancel);
    add('o', kDlgOptions, kHintOptions);
    add('d', 0, kHintDetails);
    add('l', 0, kHintLater);
    return hint;
}

namespace {

// "(File i of N)" at the end of the top line names a file before the last one.
bool IsLastFile(const std::string& topLine) {
    const size_t at = topLine.rfind("(File ");
    int i = 0, n = 0;
    if (at == std::string::npos || std::sscanf(topLine.c_str() + at, "(File %d of %d)", &i, &n) != 2) return true;
    return i >= n;
}

}  // namespace

bool CTermDownloadView::RunDone() const {
    if (Text(kDlgStateIcon) != "done" || Percent(kDlgPercent) != 100) return false;
    // Cancel has become Close (a compact window has no words on its buttons at all).
    const std::string& cancel = Text(kDlgCancel);
    if (!cancel.empty() && cancel != LoadString(IDS_WIN_CLOSE)) return false;
    return IsLastFile(Text(kDlgTopLine));
}

FittedLine CTermDownloadView::LiveLine(size_t width) const {
    ProgressLineParts parts =
        LinePartsOf(Percent(kDlgPercent), OneLine(Text(kDlgProgress)), OneLine(Text(kDlgTimeLine)),
                    OneLine(Text(kDlgConnections)), OneLine(Text(kDlgFileOf)),
                    MaskUrlPasswords(OneLine(Text(kDlgStatusBox))));
    parts.segments = Segments(kDlgSegments);
    return FitProgressLine(parts, width, m_keys ? KeyHint() : "");
}

std::string CTermDownloadView::ProgressLine() const {
    return LiveLine(0).line;
}

size_t CTermDownloadView::LineWidth() const {
    int width = m_out ? TerminalWidth(::fileno(m_out)) : 0;
    if (width <= 0) width = TerminalWidth(m_inputFd);  // the output is not the terminal itself
    if (width <= 1) width = kDefaultWidth;
    // One column short of the width: a line that fills it would wrap on some terminals.
    return static_cast<size_t>(width - 1);
}

void CTermDownloadView::PrintTopLine() {
    // The window's texts are masked where they are made; this is the last stop before the screen.
    const std::string top = MaskUrlPasswords(OneLine(Text(kDlgTopLine)));
    if (top == m_lastTop || top.empty()) return;
    m_lastTop = top;
    // The last progress of what came before stays above the new top line, so each file keeps its own.
    if (m_live && m_lineShown) WriteText(m_out, m_lineHadProgress ? "\n" : "\r\033[K");
    m_lineShown = false;
    WriteText(m_out, (m_live ? WrapAtWords(top, LineWidth()) : top) + "\n");
}

void CTermDownloadView::Open() {
    CViewState::Open();
    // In the background the line only shows; a key reader there would get the process stopped.
    if (m_input.IsTerminal() && IsForegroundTerminal(m_inputFd)) StartKeys();
    if (m_live) {
        // Fitted to the new width at once, where the terminal says it changed.
        std::weak_ptr<char> life = m_life;
        OnTerminalResize([this, life] {
            if (!life.expired()) Refresh();
        });
    }
    if (m_out) Refresh();
}

void CTermDownloadView::Close() {
    // The terminal as it was before the last line: the shell gets it back after this.
    StopKeys();
    if (m_live) OnTerminalResize(nullptr);
    if (m_out && IsOpen()) {
        PrintTopLine();
        const std::string line = m_live ? LiveLine(LineWidth()).line : ProgressLine();
        if (m_live) {
            WriteText(m_out, "\r\033[K" + line + "\n");
        } else if (line != m_lastLine || !m_printedAny) {
            WriteText(m_out, line + "\n");
        }
        std::fflush(m_out);
    }
    m_lineShown = false;
    CViewState::Close();
}

void CTermDownloadView::Refresh() {
    if (!m_out || !IsOpen()) return;
    // A box or menu over the window has the terminal: the line would overwrite its question.
    if (m_live && m_keys && !m_input.Active()) return;
    PrintTopLine();
    std::string line;
    if (m_live) {
        // Fitted to the width the terminal has now, so the line never wraps and stays rewritable.
        const FittedLine fitted = LiveLine(LineWidth());
        line = fitted.line;
        const std::string keys = m_keys ? KeyHint() : "";
        if (!fitted.keysOnLine && keys != m_lastKeys) {
            m_lastKeys = keys;
            WriteText(m_out, "\r\033[K" + WrapAtWords("Keys: " + keys, LineWidth()) + "\n");
            m_lineShown = false;
        }
        if (line != m_lastLine || !m_lineShown) {
            WriteText(m_out, "\r\033[K" + line);
            m_lineShown = true;
            m_lineHadProgress = Percent(kDlgPercent) > 0;
        }
    } else {
        line = ProgressLine();
        const uint64_t now = Clock().TickMs();
        const bool done = Percent(kDlgPercent) == 100 && line != m_lastLine;
        // A new status (why the file stopped, say) is printed at once, not with the next line.
        const std::string status = OneLine(Text(kDlgStatusBox));
        const bool news = !status.empty() && status != m_lastStatus;
        if (line != m_lastLine && (!m_printedAny || done || news || now - m_lastPlain >= kPlainLineEveryMs)) {
            WriteText(m_out, line + "\n");
            m_lastPlain = now;
            m_lastStatus = status;
            m_printedAny = true;
        } else {
            std::fflush(m_out);
            return;
        }
    }
    m_lastLine = line;
    std::fflush(m_out);
}

void CTermDownloadView::ShowMenu(ControlId anchor, const std::vector<MenuEntry>& options) {
    // A terminal has no system menu: what it would add joins the Options menu.
    std::vector<MenuEntry> entries = options;
    for (const MenuEntry& e : CWayfetchDlg::SystemMenu()) {
        if (e.id == 0) continue;
        if (std::any_of(entries.begin(), entries.end(), [&](const MenuEntry& m) { return m.id == e.id; })) continue;
        if (!entries.empty() && entries.back().id != 0) entries.push_back({});
        entries.push_back(e);
    }
    CViewState::ShowMenu(anchor, entries);
    if (!m_menu) m_menu = std::make_unique<CTermMenu>(m_inputFd, m_out);
    std::weak_ptr<char> life = m_life;
    m_menu->Show(entries, [this, life](ControlId id) {
        if (!life.expired()) ChooseMenu(id);
    });
}

// ---- keys ----

void CTermDownloadView::StartKeys() {
    if (m_keys) return;
    m_keys = true;
    m_escape = 0;
    m_input.Start([this](int byte) { OnByte(byte); }, [this](bool active) { OnInputActive(active); });
    SetTerminalMode(m_inputFd, TermMode::Keys);
}

void CTermDownloadView::StopKeys() {
    if (m_menu) m_menu->Dismiss();
    if (!m_keys) return;
    m_keys = false;
    // Only while the terminal is ours: a box that has it now set its own mode.
    if (m_input.Active()) RestoreTerminalMode(m_inputFd);
    m_input.Stop();
}

void CTermDownloadView::OnInputActive(bool active) {
    if (!m_keys) return;
    if (!active) {
        RestoreTerminalMode(m_inputFd);
        // Left on the screen; whoever takes the terminal starts on a line of its own.
        m_lineShown = false;
        return;
    }
    SetTerminalMode(m_inputFd, TermMode::Keys);
    m_escape = 0;
    // Drawn on the next pass: whoever gave the input back may still be printing its answer.
    std::weak_ptr<char> life = m_life;
    Defer([this, life] {
        if (life.expired() || !IsOpen() || !m_input.Active()) return;
        m_lineShown = false;
        Refresh();
    });
}

void CTermDownloadView::OnByte(int byte) {
    if (byte == CTermInput::kEnd) {
        // The terminal went away: nobody can press anything any more.
        m_keys = false;
        RestoreTerminalMode(m_inputFd);
        return;
    }
    // Arrow and function keys come as ESC [ ... or ESC O ...: their letters are no commands.
    if (m_escape == 1) {
        m_escape = (byte == '[' || byte == 'O') ? 2 : 0;
        return;
    }
    if (m_escape == 2) {
        if (byte >= 0x40 && byte <= 0x7e) m_escape = 0;
        return;
    }
    if (byte == 0x1b) {
        m_escape = 1;
        return;
    }
    OnKey(static_cast<char>(std::tolower(byte)));
}

void CTermDownloadView::OnKey(char key) {
    switch (key) {
        case 'p':
            Click(kDlgPause);
            break;
        case 'c':
            Click(kDlgCancel);
            break;
        case 'o':
            Click(kDlgOptions);
            break;
        case 'd':
            if (Listener()) Listener()->OnCommand(kCmdTransferDetails);
            break;
        case 'l':
            if (Listener()) Listener()->OnCommand(kCmdFinishLater);
            break;
        default:
            break;
    }
}

std::unique_ptr<CViewState> CreateTerminalDownloadView() {
    return std::make_unique<CTermDownloadView>(stderr, IsTerminalOutput(stderr), 0);
}

}  // namespace wf
