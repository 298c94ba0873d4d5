// Runs a program as a child process for integration tests: given arguments, standard input text
// (closed after it) and a deadline; collects its exit status, stdout and stderr.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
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

}  // namespace wf::test
