// Opening a download's file where it cannot be made: the cause the user reads is the real one.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/file64.h"
#include "platform/fs.h"
#include "support/temp_home.h"

namespace wf {
namespace {

// The error Open gives for path, or 0 when it opened.
int OpenError(const std::string& path) {
    CFile64 file;
    if (file.Open(path, kFileReadWrite | kFileCreate | kFileNoTruncate)) return 0;
    return file.LastOpenError();
}

TEST(ReadOnlyDisk, AFileOnAReadOnlyFileSystemSaysSoWhetherItsFolderIsThereOrNot) {
    test::TempHome home;
    const std::string disk = home.Root() + "/disk";
    std::filesystem::create_directories(disk + "/there");
    // A read-only mount of our own, in a mount namespace of a child so nothing outlives the test.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        int result[3] = {-1, -1, -1};
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount(disk.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            mount(nullptr, disk.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
            result[0] = OpenError(disk + "/there/file.bin");
            result[1] = OpenError(disk + "/missing/deeper/file.bin");
            result[2] = 0;
        }
        if (write(pipeFds[1], result, sizeof result) != sizeof result) _exit(1);
        _exit(0);
    }
    close(pipeFds[1]);
    int result[3] = {0, 0, 0};
    ssize_t got = read(pipeFds[0], result, sizeof result);
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof result));
    if (result[2] != 0) GTEST_SKIP() << "no read-only mount could be made here (needs root)";
    EXPECT_EQ(result[0], EROFS) << strerror(result[0]);
    EXPECT_EQ(result[1], EROFS) << strerror(result[1]);
    EXPECT_EQ(CFileException(CFileException::CauseFromErrno(result[1]), result[1], "x").Description(),
              "Read-only file system");
}

TEST(ReadOnlyDisk, AMissingFolderOnAWritableDiskStillSaysItIsMissing) {
    test::TempHome home;
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {home.Root() + "/nowhere/file.bin", ENOENT},
        {home.Root() + "/plain/below/file.bin", ENOTDIR},
    };
    ASSERT_TRUE(WriteFileAtomic(home.Root() + "/plain", "a file, not a folder"));
    for (const Case& c : cases) EXPECT_EQ(OpenError(c.path), c.error) << c.path;
}

}  // namespace
}  // namespace wf
