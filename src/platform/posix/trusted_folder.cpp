#include "platform/trusted_folder.h"

#include <sys/stat.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/posix/folder_rights.h"

namespace wf {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows on one path

// The group is the user's primary group and names no other member: its write bit is the user's.
bool GroupIsTheUsersAlone(gid_t gid) {
    if (gid != ::getegid()) return false;
    struct group grp;
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (::getgrgid_r(gid, &grp, buf.data(), buf.size(), &found) != 0 || !found) return false;
    struct passwd pw;
    struct passwd* me = nullptr;
    std::vector<char> pbuf(16384);
    if (::getpwuid_r(::geteuid(), &pw, pbuf.data(), pbuf.size(), &me) != 0 || !me) return false;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (std::strcmp(*member, me->pw_name) != 0) return false;
    return true;
}

bool LinkIsTrusted(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// Splits a path into its parts, "." and empty parts dropped, pushed so the first part is last.
void PushParts(const std::string& path, std::vector<std::string>& todo) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        pos = next + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
}

int OpenAt(int dirFd, const char* name) {
    int fd;
    do {
        fd = ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool OthersMayChangeFolder(const struct stat& st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return true;
    if (st.st_mode & S_ISVTX) return false;  // nobody moves or replaces another user's entries
    if (st.st_mode & S_IWOTH) return true;
    return (st.st_mode & S_IWGRP) && !GroupIsTheUsersAlone(st.st_gid);
}

FileHandle OpenTrustedFolder(const std::string& path, int& error) {
    error = 0;
    std::vector<int> parents;  // the folders walked through, for ".."
    auto fail = [&](int fd, int err) {
        if (fd >= 0) ::close(fd);
        for (int p : parents) ::close(p);
        error = err;
        return kNoFile;
    };
    const bool absolute = !path.empty() && path[0] == '/';
    int fd = OpenAt(AT_FDCWD, absolute ? "/" : ".");
    if (fd < 0) return fail(-1, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(fd, errno);
    if (OthersMayChangeFolder(st)) return fail(fd, kErrFolderNotTrusted);

    std::vector<std::string> todo;
    PushParts(path, todo);
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == "..") {
            if (!parents.empty()) {
                ::close(fd);
                fd = parents.back();
                parents.pop_back();
            }
            continue;
        }
        if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(fd, errno);
        if (S_ISLNK(st.st_mode)) {
            // The folder holding the link was checked on the way in; the link itself must be ours.
            if (!LinkIsTrusted(st)) return fail(fd, kErrFolderNotTrusted);
            if (++links > kMaxLinks) return fail(fd, ELOOP);
            std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
            ssize_t n = ::readlinkat(fd, part.c_str(), target.data(), target.size());
            if (n < 0) return fail(fd, errno);
            if (static_cast<size_t>(n) >= target.size()) return fail(fd, ENAMETOOLONG);
            const std::string to(target.data(), static_cast<size_t>(n));
            if (!to.empty() && to[0] == '/') {
                // From the root again; the root was checked at the start.
                for (int p : parents) ::close(p);
                parents.clear();
                ::close(fd);
                fd = OpenAt(AT_FDCWD, "/");
                if (fd < 0) return fail(-1, errno);
            }
            PushParts(to, todo);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return fail(fd, ENOTDIR);
        int next = OpenAt(fd, part.c_str());
        if (next < 0) return fail(fd, errno);
        struct stat opened;
        // What was opened is what was looked at; a swap in between fails here.
        if (::fstat(next, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            ::close(next);
            return fail(fd, EAGAIN);
        }
        if (OthersMayChangeFolder(opened)) {
            ::close(next);
            return fail(fd, kErrFolderNotTrusted);
        }
        parents.push_back(fd);
        fd = next;
    }
    for (int p : parents) ::close(p);
    return fd;
}

}  // namespace wf
