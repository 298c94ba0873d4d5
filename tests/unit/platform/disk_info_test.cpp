#include "platform/disk_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_home.h"

namespace wf {
namespace {

// A trimmed table: root, a FAT stick with a blank in its name, a stacked mount, a nested one.
constexpr const char* kTable =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 8:17 / /media/u/MY\\040STICK rw,nosuid shared:30 - vfat /dev/sdb1 rw,fmask=0022\n"
    "41 22 8:18 / /mnt/old rw - msdos /dev/sdb2 rw\n"
    "42 22 0:40 / /mnt/old rw master:7 - tmpfs tmpfs rw\n"
    "43 22 8:19 / /mnt rw - xfs /dev/sdc1 rw\n"
    "44 43 8:20 / /mnt/old/deep rw - ntfs3 /dev/sdc2 rw\n"
    "bad line\n";

TEST(DiskInfoTest, MountInfoGivesTheLongestContainingMountAndDecodesBlanks) {
    std::vector<MountEntry> entries = ParseMountInfo(kTable);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[1].mountPoint, "/media/u/MY STICK");
    EXPECT_EQ(entries[1].type, "vfat");

    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"/", "ext4"},
        {"/home/u/file", "ext4"},
        {"/media/u/MY STICK", "vfat"},
        {"/media/u/MY STICK/a/b.iso", "vfat"},
        {"/media/u/MY STICKER/b.iso", "ext4"},  // a longer name is not inside the mount
        {"/media/u/MY", "ext4"},
        {"/mnt/old/x", "tmpfs"},  // stacked: the later mount hides the first
        {"/mnt/older", "xfs"},
        {"/mnt/old/deep/x", "ntfs3"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileSystemTypeIn(kTable, c.path), c.type) << c.path;
    EXPECT_EQ(FileSystemTypeIn("", "/x"), "");
}

TEST(DiskInfoTest, NamesAndTheirLargestFiles) {
    struct Case {
        const char* type;
        const char* name;
        int64_t largest;
    };
    const Case cases[] = {
        {"vfat", "FAT32", 4'294'967'295},   {"msdos", "FAT", 2'147'483'647},
        {"ext4", "ext4", kNoFileSizeLimit}, {"exfat", "exfat", kNoFileSizeLimit},
        {"", "", kNoFileSizeLimit},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileSystemDisplayName(c.type), c.name) << c.type;
        EXPECT_EQ(LargestFileSize(c.name), c.largest) << c.type;
    }
}

TEST(DiskInfoTest, AMissingPathIsJudgedByItsNearestExistingFolder) {
    test::TempHome home;
    const std::string folder = home.Root() + "/tmp";
    EXPECT_EQ(NearestExistingPath(folder + "/not/yet/there.bin"), folder);
    EXPECT_EQ(NearestExistingPath(folder + "/"), folder + "/");
    EXPECT_EQ(NearestExistingPath(""), "");

    const int64_t parent = FreeDiskBytes(folder);
    const int64_t child = FreeDiskBytes(folder + "/not/yet/there.bin");
    ASSERT_GT(parent, 0);
    ASSERT_GT(child, 0);
    // Other programs write meanwhile; the same disk is all that can be asked for.
    EXPECT_LT(std::llabs(parent - child), int64_t{256} << 20);

    EXPECT_EQ(FileSystemName(folder + "/not/yet/there.bin"), FileSystemName(folder));
    EXPECT_NE(FileSystemName(folder), "");
#ifndef _WIN32
    EXPECT_EQ(FileSystemName("/proc/self"), "proc");
#endif
}

}  // namespace
}  // namespace wf
