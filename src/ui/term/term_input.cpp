#include "ui/term/term_input.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/event_loop.h"
#include "util/text.h"

namespace wf {

namespace {

// Every reader that is reading, oldest first; per descriptor the last one reads.
std::vector<CTermInput*>& Readers() {
    static std::vector<CTermInput*> readers;
    return readers;
}

CTermInput* NewestReaderOf(int fd) {
    std::vector<CTermInput*>& readers = Readers();
    for (auto it = readers.rbegin(); it != readers.rend(); ++it)
        if ((*it)->Fd() == fd) return *it;
    return nullptr;
}

// ---- saved terminal modes ----
// Plain globals, so that a signal handler can put them back with tcsetattr alone.

struct SavedMode {
    int fd = -1;
    termios mode{};
    volatile sig_atomic_t changed = 0;
};
constexpr int kSavedModes = 4;
SavedMode g_saved[kSavedModes];

void RestoreAll() {
    for (SavedMode& s : g_saved) {
        if (s.fd >= 0 && s.changed) {
            ::tcsetattr(s.fd, TCSANOW, &s.mode);
            s.changed = 0;
        }
    }
}

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void OnFatalSignal(int sig) {
    RestoreAll();
    // The handler was reset on entry: the signal now does what it would have done.
    ::raise(sig);
}

// Once, when a mode is first changed. A signal somebody already handles or ignores is left to them.
void InstallRestorers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(RestoreAll);
    for (int sig : kFatalSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa {};
        sa.sa_handler = OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(sig, &sa, nullptr);
    }
}

SavedMode* SlotOf(int fd, bool create) {
    for (SavedMode& s : g_saved)
        if (s.fd == fd) return &s;
    if (!create) return nullptr;
    for (SavedMode& s : g_saved)
        if (s.fd < 0) {
            s.changed = 0;
            s.fd = fd;
            return &s;
        }
    return nullptr;
}

}  // namespace

// ---- CTermInput ----

CTermInput::CTermInput(int fd) : m_fd(fd) {}

CTermInput::~CTermInput() {
    Stop();
}

bool CTermInput::IsTerminal() const {
    return m_fd >= 0 && ::isatty(m_fd) == 1;
}

bool CTermInput::Active() const {
    return m_reading && NewestReaderOf(m_fd) == this;
}

void CTermInput::Start(ByteHandler onByte, ActiveHandler onActive) {
    m_onByte = std::move(onByte);
    m_onActive = std::move(onActive);
    if (m_reading) return;
    CTermInput* previous = NewestReaderOf(m_fd);
    if (previous) previous->Unwatch();
    Readers().push_back(this);
    m_reading = true;
    // Told after the hand-over, so that what it prints comes before this reader's prompt.
    if (previous && previous->m_onActive) previous->m_onActive(false);
    Watch();
}

void CTermInput::Stop() {
    if (!m_reading) return;
    const bool wasNewest = Active();
    m_reading = false;
    Unwatch();
    std::vector<CTermInput*>& readers = Readers();
    readers.erase(std::remove(readers.begin(), readers.end(), this), readers.end());
    if (!wasNewest) return;
    if (CTermInput* next = NewestReaderOf(m_fd)) {
        next->Watch();
        if (next->m_onActive) next->m_onActive(true);
    }
}

void CTermInput::Watch() {
    if (m_watching || m_polling || m_fd < 0) return;
    struct stat st {};
    const bool known = ::fstat(m_fd, &st) == 0;
    // Terminals, pipes and sockets can be watched; files and /dev/null are never waited for.
    const bool watchable = known && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(m_fd));
    if (watchable && EventLoop::Instance().WatchFd(m_fd, kIoRead, [this](uint32_t) { ReadByte(); })) {
        m_watching = true;
        return;
    }
    m_polling = true;
    PollLater();
}

void CTermInput::Unwatch() {
    if (m_watching) EventLoop::Instance().UnwatchFd(m_fd);
    m_watching = false;
    m_polling = false;  // a deferred poll that is still queued finds this and stops
}

void CTermInput::PollLater() {
    std::weak_ptr<char> life = m_life;
    Defer([this, life] {
        if (life.expired() || !m_polling) return;
        pollfd p{m_fd, POLLIN, 0};
        // The short wait keeps an input that never gets ready from spinning the loop.
        if (::poll(&p, 1, 20) != 0) ReadByte();
        if (!life.expired() && m_polling) PollLater();
    });
}

void CTermInput::ReadByte() {
    if (!Active()) return;
    unsigned char c = 0;
    const ssize_t n = ::read(m_fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // The handler may stop this reader or destroy its owner: nothing of this is touched after it.
    ByteHandler handler = m_onByte;
    if (n <= 0) {
        Stop();
        if (handler) handler(kEnd);
        return;
    }
    if (handler) handler(c);
}

// ---- terminal modes ----

bool SetTerminalMode(int fd, TermMode mode) {
    if (fd < 0 || ::isatty(fd) != 1) return false;
    SavedMode* slot = SlotOf(fd, true);
    if (!slot) return false;
    if (!slot->changed) {
        termios now{};
        if (::tcgetattr(fd, &now) != 0) return false;
        slot->mode = now;
    }
    InstallRestorers();
    termios wanted = slot->mode;
    wanted.c_lflag &= static_cast<tcflag_t>(~ECHO);
    if (mode == TermMode::Keys) {
        wanted.c_lflag &= static_cast<tcflag_t>(~ICANON);
        wanted.c_lflag |= ISIG;
        wanted.c_cc[VMIN] = 1;
        wanted.c_cc[VTIME] = 0;
    }
    // At once, not after a flush: what the user typed ahead stays to be read.
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0) return false;
    slot->changed = 1;
    return true;
}

bool IsForegroundTerminal(int fd) {
    if (fd < 0 || ::isatty(fd) != 1) return false;
    // A terminal that is not our controlling one has no foreground for us to be out of.
    const pid_t foreground = ::tcgetpgrp(fd);
    return foreground < 0 || foreground == ::getpgrp();
}

void RestoreTerminalMode(int fd) {
    SavedMode* slot = SlotOf(fd, false);
    if (!slot || !slot->changed) return;
    ::tcsetattr(fd, TCSANOW, &slot->mode);
    slot->changed = 0;
}

int TerminalWidth(int fd) {
    winsize ws{};
    if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

std::string PlainLabel(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        else if (text[i] == '&')
            continue;
        out += text[i];
    }
    return out;
}

// ---- CTermMenu ----

CTermMenu::CTermMenu(int fd, std::FILE* out) : m_input(fd), m_out(out) {}

void CTermMenu::Show(const std::vector<MenuEntry>& entries, std::function<void(ControlId)> picked) {
    Dismiss();
    if (!m_out || !m_input.IsTerminal()) return;
    m_ids.clear();
    m_line.clear();
    m_picked = std::move(picked);
    // Taken before printing, so that a live line below is finished first.
    m_input.Start([this](int byte) { OnByte(byte); });
    std::string text = "\n";
    bool blankPending = false;
    for (const MenuEntry& e : entries) {
        if (e.id == 0) {
            // One blank line between groups, none at the ends.
            blankPending = !m_ids.empty();
            continue;
        }
        if (blankPending) text += "\n";
        blankPending = false;
        m_ids.push_back(e.id);
        text += "  " + std::to_string(m_ids.size()) + ". " + (e.checked ? "[x] " : "") + PlainLabel(e.text) +
                "\n";
    }
    if (m_ids.empty()) {
        m_input.Stop();
        return;
    }
    text += "  Choose 1-" + std::to_string(m_ids.size()) + " (Enter: none): ";
    std::fputs(text.c_str(), m_out);
    std::fflush(m_out);
}

void CTermMenu::Dismiss() {
    m_input.Stop();
    m_picked = nullptr;
}

void CTermMenu::OnByte(int byte) {
    if (byte != CTermInput::kEnd && byte != '\n') {
        if (byte != '\r') m_line += static_cast<char>(byte);
        return;
    }
    const std::string line = Trim(m_line);
    m_line.clear();
    ControlId chosen = 0;
    if (!line.empty() && line.size() <= 3 &&
        std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const size_t n = static_cast<size_t>(std::stoi(line));
        if (n >= 1 && n <= m_ids.size()) chosen = m_ids[n - 1];
    }
    if (byte == CTermInput::kEnd && m_out) std::fputs("\n", m_out);
    std::function<void(ControlId)> picked = std::move(m_picked);
    m_picked = nullptr;
    m_input.Stop();
    if (chosen && picked) picked(chosen);
}

}  // namespace wf
