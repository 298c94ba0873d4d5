#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/fs.h"

namespace wf {

CRunLock::~CRunLock() {
    if (m_handle != -1) ::close(static_cast<int>(m_handle));
}

CRunLock::Result CRunLock::Take(const std::string& path, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int fd = static_cast<int>(OpenNoFollow(path, kOpenReadWrite | kOpenCreate, 0600));
        if (fd < 0) return Result::kError;
        struct stat held, named;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The holder may have removed the file between our open and our lock: then we hold a
            // file nobody else can find, and must take the one now under the name.
            if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                if (m_handle != -1) ::close(static_cast<int>(m_handle));
                m_handle = fd;
                m_path = path;
                return Result::kTaken;
            }
            ::close(fd);
            continue;
        }
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK && err != EINTR) return Result::kError;
        if (Clock::now() >= deadline) return Result::kBusy;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void CRunLock::RemoveFile() {
    if (m_handle != -1 && !m_path.empty()) ::unlink(m_path.c_str());
}

}  // namespace wf
