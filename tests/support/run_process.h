// Runs a program as a child process for integration tests: given arguments, standard input text
// (closed after it) and a deadline; collects its exit status, stdout and stderr. ChildProcess runs
// one in the background while the test watches what it does.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace wf::test {

// The default of -1 with empty texts is also what comes back when the pipes cannot be made.
struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal, or -1 when it had to be killed at the deadline
    std::string out;
    std::string err;
};

// Returns after the child is reaped. argv[0] must be a path, since execv does not search PATH. One
// loop polls both outputs together, so a child that fills its stderr pipe is not stuck while
// stdout is still being read.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "",
                                int timeoutMs = 60000) {
    int in[2], out[2], err[2];
    // O_CLOEXEC closes the original pipe ends at exec, while the dup2 copies on 0 to 2 stay open.
    // Without it the child would hold the write end of its own input and never see that input end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent drops its copies of the child's ends; while it held them, reading the outputs
    // would never report end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // If the child exits without reading its input, write() now fails with EPIPE instead of
    // killing the test process. The setting is process-wide and stays.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    ProcessResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        int n = poll(fds, in[1] >= 0 ? 3 : 2, static_cast<int>(left.count()));
        if (n < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
            }
        }
        if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            if (w < 0 || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0) close(in[1]);
    if (out[0] >= 0) close(out[0]);
    if (err[0] >= 0) close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // Exit code 3 gives 3 and SIGTERM gives 128 + 15 = 143; SIGKILL gives -1 only once the
    // deadline has passed, otherwise 137.
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.status =
            WTERMSIG(st) == SIGKILL && std::chrono::steady_clock::now() >= deadline ? -1 : 128 + WTERMSIG(st);
    return r;
}

// A program running in the background: standard input from /dev/null, standard output and error
// into files (one file when both paths are the same; left as they are for an empty path). Killed
// and reaped when the object goes, and killed when the test program dies.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when it could not be started. args follow the program's name.
    bool Start(const std::string& program, const std::string& outPath, const std::string& errPath,
               const std::vector<std::string>& args = {}) {
        Kill();
        m_status = -1;
        const bool oneFile = !outPath.empty() && errPath == outPath;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(open("/dev/null", O_RDONLY), 0);
            const int out = outPath.empty() ? -1 : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = oneFile ? out
                            : errPath.empty() ? -1
                                              : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) dup2(out, 1);
            if (err >= 0) dup2(err, 2);
            std::vector<char*> argv = {const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        return m_pid > 0;
    }
    pid_t Pid() const { return m_pid; }
    // True while it runs; once it has ended it is reaped and Status() says how.
    bool Running() {
        Reap(WNOHANG);
        return m_pid > 0;
    }
    void Signal(int sig) {
        if (m_pid > 0) ::kill(m_pid, sig);
    }
    // Waits up to ms for it to end: Status(), -1 while it still runs.
    int Wait(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_status;
    }
    // SIGKILL unless it has ended; then Status().
    int Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Reap(0);
        }
        return m_status;
    }
    // Its exit status or 128 + signal once it has ended; -1 before.
    int Status() const { return m_status; }

  private:
    void Reap(int flags) {
        int st = 0;
        if (m_pid <= 0 || waitpid(m_pid, &st, flags) != m_pid) return;
        m_pid = -1;
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    pid_t m_pid = -1;
    int m_status = -1;
};

}  // namespace wf::test
