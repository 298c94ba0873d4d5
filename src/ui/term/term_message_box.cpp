#include "ui/term/term_message_box.h"

#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_name.h"
#include "platform/clock.h"

namespace wf {

namespace {

struct Button {
    const char* label;
    int answer;
};

std::vector<Button> ButtonsOf(unsigned flags) {
    switch (flags & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
        case MB_ABORTRETRYIGNORE:
            return {{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}};
        case MB_YESNOCANCEL:
            return {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}};
        case MB_YESNO:
            return {{"Yes", IDYES}, {"No", IDNO}};
        case MB_RETRYCANCEL:
            return {{"Retry", IDRETRY}, {"Cancel", IDCANCEL}};
        default:
            return {{"OK", IDOK}};
    }
}

// One line from fd 0, byte by byte so nothing after it is taken from the pipe. False at end of
// input, on error or when the time-out (ms, <0 = none) ran out.
bool ReadAnswerLine(std::string& line, int timeoutMs) {
    line.clear();
    uint64_t deadline = timeoutMs >= 0 ? Clock().TickMs() + static_cast<uint64_t>(timeoutMs) : 0;
    for (;;) {
        if (timeoutMs >= 0) {
            uint64_t now = Clock().TickMs();
            if (now >= deadline) return false;
            pollfd p{0, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(deadline - now));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
        }
        char c;
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        if (c != '\r') line += c;
    }
}

std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

int TerminalMessageBox(const MessageBoxRequest& request) {
    std::vector<Button> buttons = ButtonsOf(request.flags);
    const int def = DefaultAnswer(request.flags);
    std::string caption = request.caption.empty() ? ApplyAppName("XWayfetchToteX") : request.caption;
    std::string text;
    for (char c : request.text)
        if (c != '\r') text += c;
    std::string choices;
    for (const Button& b : buttons) {
        if (!choices.empty()) choices += " ";
        choices += b.answer == def ? std::string("[*") + b.label + "]" : std::string("[") + b.label + "]";
    }
    std::fprintf(stderr, "\n%s: %s\n  %s\n", caption.c_str(), text.c_str(), choices.c_str());
    if (buttons.size() == 1 && !::isatty(0)) return def;  // nothing to choose: never eat an answer line

    const bool tty = ::isatty(0);
    const int timeoutMs = request.timeoutSeconds > 0 ? request.timeoutSeconds * 1000 : -1;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (tty) {
            std::fprintf(stderr, "  > ");
            std::fflush(stderr);
        }
        std::string line;
        if (!ReadAnswerLine(line, timeoutMs)) {
            for (const Button& b : buttons)
                if (b.answer == def) std::fprintf(stderr, "  (answered: %s)\n", b.label);
            return def;
        }
        line = Trimmed(line);
        if (line.empty()) return def;
        for (const Button& b : buttons) {
            bool whole = strcasecmp(line.c_str(), b.label) == 0;
            bool letter = line.size() == 1 && std::tolower(static_cast<unsigned char>(line[0])) ==
                                                  std::tolower(static_cast<unsigned char>(b.label[0]));
            if (whole || letter) return b.answer;
        }
        std::fprintf(stderr, "  Please answer one of: %s\n", choices.c_str());
        if (!tty) return def;  // a script that answers wrongly gets the default, not a hang
    }
    return def;
}

void InstallTerminalMessageBox() {
    SetMessageBoxHandler(TerminalMessageBox);
}

}  // namespace wf
