/*
 * Answers questions about the file system under a path through statvfs and the kernel's mount
 * table. Free space and the name also work for a path that is not there yet, since both start from
 * what NearestExistingPath returns; the unit and the read-only test ask about the path exactly as
 * given. Failure comes back as -1, an empty string or false.
 */
#include "platform/disk_info.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/fs.h"

namespace wf {

int64_t FreeDiskBytes(const std::string& path) {
    const std::string existing = NearestExistingPath(path);
    if (existing.empty()) return -1;
    struct statvfs vfs;
    if (::statvfs(existing.c_str(), &vfs) != 0) return -1;
    // Blocks available to unprivileged users, not the root reserve.
    const unsigned long long bytes =
        static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
    // Compared while still unsigned, so a huge product is capped instead of turning negative in
    // the cast and reading as failure.
    return bytes > static_cast<unsigned long long>(kNoFileSizeLimit) ? kNoFileSizeLimit
                                                                     : static_cast<int64_t>(bytes);
}

std::string FileSystemName(const std::string& path) {
    const std::string existing = NearestExistingPath(path);
    if (existing.empty()) return "";
    // Links are followed: the file lands where the link points, maybe on another disk.
    const std::string real = RealPath(existing);
    if (real.empty()) return "";
    std::string table;
    if (!ReadWholeFile("/proc/self/mountinfo", table) || table.empty()) return "";
    return FileSystemDisplayName(FileSystemTypeIn(table, real));
}

int64_t FileSystemUnit(const std::string& path) {
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) return -1;
    const int64_t unit =
        vfs.f_frsize ? static_cast<int64_t>(vfs.f_frsize) : static_cast<int64_t>(vfs.f_bsize);
    // statvfs succeeded here, so errno has to be set by hand for the -1 to come with a reason.
    if (unit <= 0) errno = EINVAL;
    return unit > 0 ? unit : -1;
}

bool IsReadOnlyFileSystem(const std::string& path) {
    struct statvfs vfs;
    return ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
}

}  // namespace wf
