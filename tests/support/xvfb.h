// A virtual X display for the window tests: Debian's Xvfb as our own process on a display number
// it picks itself (-displayfd), with no TCP listener. Missing() when Xvfb is not installed (the
// tests skip then).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/peers.h"

namespace wf::test {

class Xvfb {
  public:
    Xvfb() = default;
    ~Xvfb() { Stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // True once the display accepts clients (within 10 s). screen: "WIDTHxHEIGHTxDEPTH".
    bool Start(const std::string& screen = "1280x1024x24") {
        const std::string program = FindProgram("Xvfb");
        if (program.empty()) {
            m_missing = true;
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its display along
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execl(program.c_str(), program.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                  "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            return false;
        }
        m_display = ":" + number;
        return true;
    }

    void Stop() {
        if (m_pid <= 0) return;
        kill(-m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) usleep(100000);
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

    bool Missing() const { return m_missing; }
    const std::string& Display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    bool m_missing = false;
    std::string m_display;
};

}  // namespace wf::test
