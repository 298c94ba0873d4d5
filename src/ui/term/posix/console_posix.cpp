// The terminal on a tty: termios modes, TIOCGWINSZ, reading one byte at a time when the event loop says it is ready.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "platform/event_loop.h"
#include "ui/term/console.h"

namespace wf {

namespace {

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

// ---- input watches ----

struct InputWatch {
    std::function<void()> ready;
    bool polling = false;  // not watchable: read from deferred calls instead
    uint64_t serial = 0;   // a deferred poll of an earlier watch finds another serial and stops
};
std::unordered_map<int, InputWatch> g_watches;
uint64_t g_nextSerial = 1;

void PollLater(int fd, uint64_t serial) {
    Defer([fd, serial] {
        auto it = g_watches.find(fd);
        if (it == g_watches.end() || it->second.serial != serial) return;
        pollfd p{fd, POLLIN, 0};
        // The short wait keeps an input that never gets ready from spinning the loop.
        if (::poll(&p, 1, 20) != 0) {
            std::function<void()> ready = it->second.ready;
            ready();
        }
        it = g_watches.find(fd);
        if (it != g_watches.end() && it->second.serial == serial) PollLater(fd, serial);
    });
}

}  // namespace

bool IsTerminal(int fd) {
    return fd >= 0 && ::isatty(fd) == 1;
}

void PrepareTerminalOutput() {}

void WriteText(std::FILE* out, const std::string& text) {
    std::fputs(text.c_str(), out);
}

bool IsTerminalOutput(std::FILE* out) {
    return out && ::isatty(::fileno(out)) == 1;
}

bool SetTerminalMode(int fd, TermMode mode) {
    if (!IsTerminal(fd)) return false;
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
    if (!IsTerminal(fd)) return false;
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

void OnTerminalResize(std::function<void()>) {}

bool WatchInput(int fd, std::function<void()> ready) {
    if (fd < 0 || g_watches.count(fd)) return false;
    InputWatch& w = g_watches[fd];
    w.ready = std::move(ready);
    w.serial = g_nextSerial++;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    // Terminals, pipes and sockets can be watched; files and /dev/null are never waited for.
    const bool watchable = known && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(fd));
    const uint64_t serial = w.serial;
    auto onReady = [fd, serial](uint32_t) {
        auto it = g_watches.find(fd);
        if (it == g_watches.end() || it->second.serial != serial) return;
        std::function<void()> ready = it->second.ready;
        ready();
    };
    if (watchable && EventLoop::Instance().WatchFd(fd, kIoRead, onReady)) return true;
    w.polling = true;
    PollLater(fd, serial);
    return true;
}

void UnwatchInput(int fd) {
    auto it = g_watches.find(fd);
    if (it == g_watches.end()) return;
    if (!it->second.polling) EventLoop::Instance().UnwatchFd(fd);
    g_watches.erase(it);
}

InputRead ReadInputByte(int fd, unsigned char& byte) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return InputRead::Nothing;
    return n == 1 ? InputRead::Byte : InputRead::End;
}

}  // namespace wf
