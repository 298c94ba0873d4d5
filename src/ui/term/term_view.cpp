#include "ui/term/term_view.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/event_loop.h"
#include "util/text.h"

namespace wf {

namespace {

// The views reading input, innermost last. Only the innermost reads: a box opened while another
// waits for its answer takes the input until it closes.
std::vector<CTermView*>& Readers() {
    static std::vector<CTermView*> readers;
    return readers;
}

std::string WithoutCr(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

}  // namespace

CTermView::CTermView(int inputFd, std::FILE* out)
    : m_fd(inputFd), m_out(out), m_styled(out && ::isatty(::fileno(out))) {}

CTermView::~CTermView() {
    StopReading();
}

void CTermView::AddTextControl(ControlId id) {
    m_texts.push_back(id);
}

void CTermView::AddField(ControlId id, const std::string& label, FieldKind kind) {
    m_fields.push_back({id, label, kind});
}

void CTermView::AddButton(ControlId id, ControlId secondaryText) {
    m_buttons.push_back({id, secondaryText});
}

bool CTermView::InputIsTerminal() const {
    return ::isatty(m_fd) == 1;
}

size_t CTermView::VisibleButtons() const {
    return static_cast<size_t>(std::count_if(m_buttons.begin(), m_buttons.end(),
                                             [this](const Button& b) { return IsVisible(b.id); }));
}

std::string CTermView::RunsText(const std::vector<TextRun>& runs) const {
    std::string out;
    for (const TextRun& run : runs) {
        std::string codes;
        if (m_styled) {
            auto add = [&codes](const char* code) {
                codes += (codes.empty() ? "" : ";") + std::string(code);
            };
            if (run.bold) add("1");
            if (run.italic) add("3");
            if (run.underline || !run.link.empty()) add("4");
            if (run.colour == TextRun::Red) add("31");
            if (run.colour == TextRun::Grey) add("90");
        }
        if (!codes.empty()) out += "\033[" + codes + "m";
        out += WithoutCr(run.text);
        if (!codes.empty()) out += "\033[0m";
    }
    return out;
}

// "[*Yes 4] [No] [Cancel]": * marks the default button, a disabled one is in parentheses.
std::string CTermView::ButtonsLine() const {
    std::string line;
    for (const Button& b : m_buttons) {
        if (!IsVisible(b.id)) continue;
        const bool enabled = IsEnabled(b.id);
        if (!line.empty()) line += " ";
        line += enabled ? "[" : "(";
        if (b.id == DefaultButton()) line += "*";
        line += Text(b.id);
        if (b.secondary && !Text(b.secondary).empty()) line += " " + Text(b.secondary);
        line += enabled ? "]" : ")";
    }
    return line;
}

void CTermView::Print() {
    if (!m_out) return;
    std::string body;
    for (ControlId id : m_texts) {
        const std::string text = Runs(id).empty() ? WithoutCr(Text(id)) : RunsText(Runs(id));
        if (!body.empty()) body += "\n";
        body += text;
    }
    std::string head = Title();
    if (!head.empty() && !body.empty()) head += ": ";
    m_shownButtons = ButtonsLine();
    std::fprintf(m_out, "\n%s%s\n", head.c_str(), body.c_str());
    if (!m_shownButtons.empty()) std::fprintf(m_out, "  %s\n", m_shownButtons.c_str());
    std::fflush(m_out);
}

void CTermView::Prompt() {
    if (m_out && InputIsTerminal()) {
        std::fprintf(m_out, "  > ");
        std::fflush(m_out);
    }
}

void CTermView::Open() {
    CViewState::Open();
    Print();
    if (!InputIsTerminal() && VisibleButtons() <= 1) {
        std::weak_ptr<char> life = m_life;
        Defer([this, life] {
            if (!life.expired() && IsOpen()) EndOfInput();
        });
        return;
    }
    Prompt();
    StartReading();
}

void CTermView::Close() {
    StopReading();
    CViewState::Close();
}

void CTermView::Refresh() {
    // Only a terminal shows the countdown; a log would get a line every second.
    if (!IsOpen() || !m_out || !m_styled || !InputIsTerminal()) return;
    std::string line = ButtonsLine();
    if (line == m_shownButtons) return;
    m_shownButtons = line;
    std::fprintf(m_out, "\r\033[K  %s  > %s", line.c_str(), m_line.c_str());
    std::fflush(m_out);
}

void CTermView::StartReading() {
    if (m_reading) return;
    std::vector<CTermView*>& readers = Readers();
    if (!readers.empty() && readers.back()->m_fd == m_fd) readers.back()->Unwatch();
    readers.push_back(this);
    m_reading = true;
    Watch();
}

void CTermView::StopReading() {
    if (!m_reading) return;
    m_reading = false;
    Unwatch();
    std::vector<CTermView*>& readers = Readers();
    const bool wasInnermost = !readers.empty() && readers.back() == this;
    readers.erase(std::remove(readers.begin(), readers.end(), this), readers.end());
    if (wasInnermost && !readers.empty() && readers.back()->m_reading) readers.back()->Watch();
}

void CTermView::Watch() {
    if (m_watching || m_polling) return;
    struct stat st {};
    const bool known = ::fstat(m_fd, &st) == 0;
    // Terminals, pipes and sockets can be watched; files and /dev/null are never waited for.
    const bool watchable = known && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(m_fd));
    if (watchable && EventLoop::Instance().WatchFd(m_fd, EPOLLIN, [this](uint32_t) { ReadByte(); })) {
        m_watching = true;
        return;
    }
    m_polling = true;
    PollLater();
}

void CTermView::Unwatch() {
    if (m_watching) EventLoop::Instance().UnwatchFd(m_fd);
    m_watching = false;
    m_polling = false;  // a deferred poll that is still queued finds this and stops
}

void CTermView::PollLater() {
    std::weak_ptr<char> life = m_life;
    Defer([this, life] {
        if (life.expired() || !m_polling) return;
        pollfd p{m_fd, POLLIN, 0};
        // The short wait keeps an input that never gets ready from spinning the loop.
        if (::poll(&p, 1, 20) != 0) ReadByte();
        if (!life.expired() && m_polling) PollLater();
    });
}

void CTermView::ReadByte() {
    if (!m_reading) return;
    char c = 0;
    ssize_t n = ::read(m_fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        EndOfInput();
        return;
    }
    if (c == '\r') return;
    if (c != '\n') {
        m_line += c;
        return;
    }
    std::string line = Trim(m_line);
    m_line.clear();
    HandleLine(line);
}

void CTermView::HandleLine(const std::string& line) {
    std::weak_ptr<char> life = m_life;
    auto clickFirst = [this](auto matches) {
        for (const Button& b : m_buttons) {
            if (IsVisible(b.id) && matches(Text(b.id))) {
                Click(b.id);
                return true;
            }
        }
        return false;
    };
    const bool byText =
        !line.empty() && clickFirst([&line](const std::string& text) { return EqualsNoCase(line, text); });
    if (!byText && line.size() <= 1) {
        const char key = line.empty() ? '\r' : line[0];
        if (m_keyBase && Listener()) {
            Listener()->OnCommand(m_keyBase + static_cast<unsigned char>(key));
        } else if (key == '\r') {
            Click(DefaultButton());
        } else {
            clickFirst([&line](const std::string& text) {
                return !text.empty() && EqualsNoCase(text.substr(0, 1), line);
            });
        }
    }
    if (life.expired() || !IsOpen()) return;  // answered
    if (m_out) {
        std::fprintf(m_out, "  Please answer one of: %s\n", ButtonsLine().c_str());
        std::fflush(m_out);
    }
    if (!InputIsTerminal()) {
        EndOfInput();
        return;
    }
    Prompt();
}

void CTermView::EndOfInput() {
    StopReading();
    if (m_endCommand && Listener()) {
        Listener()->OnCommand(m_endCommand);
    } else {
        Click(DefaultButton());
    }
}

}  // namespace wf
