// Another process holding a named lock across processes, as another run of the program would,
// until it is killed (the kernel then lets the lock go).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/safe_lock.h"

namespace wf::test {

class LockHolderProcess {
  public:
    explicit LockHolderProcess(const std::string& name) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            CSafeSingleLock lock(name, LockScope::AllProcesses);
            char c = lock.Locked() ? 'y' : 'n';
            (void)!::write(fds[1], &c, 1);
            for (;;) ::pause();
        }
        char c = 0;
        m_holds = m_pid > 0 && ::read(fds[0], &c, 1) == 1 && c == 'y';
        ::close(fds[0]);
        ::close(fds[1]);
    }
    ~LockHolderProcess() { Kill(); }
    LockHolderProcess(const LockHolderProcess&) = delete;
    LockHolderProcess& operator=(const LockHolderProcess&) = delete;

    bool Holds() const { return m_holds; }
    void Kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

  private:
    pid_t m_pid = -1;
    bool m_holds = false;
};

}  // namespace wf::test
