/*
 * Checks the arithmetic that decides where an interrupted download picks up again and how its
 * partial file is opened. The first four tests are pure: they pass byte counts in and compare
 * offsets, flags and marks, touching no disk. The last one uses a real file in a temporary folder
 * to check that the cluster size, file length and rollback setting read from the system feed the
 * same calculation. Offsets are in bytes, while the rollback setting is in KB.
 */
#include "engine/resume_position.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statvfs.h>
#endif

#include <filesystem>
#include <string>

#include "engine/file64.h"
#include "platform/profile.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace wf {
namespace {

TEST(ResumePosition, CheckedAgainstTheFileOnDisk) {
    struct Case {
        const char* what;
        // A length of -1 means there is no partial file, which is distinct from an empty one of
        // length 0; both give position 0. A cluster of 0 means the size is unknown.
        int64_t done, length, cluster;
        int rollbackKB;
        int64_t expected;
    };
    // A file at least as long as the done count leaves that count untouched, without rounding. For
    // a shorter one the expected values fit stepping back from the real length by clusters plus
    // the rollback, then down to a multiple of 1024. The first row loses two clusters: 9,000,000 -
    // 8192 - 4096 = 8,987,712, rounded down to 8,987,648. Rows short by at most one cluster lose
    // only one: 98,000 - 4096 - 4096 = 89,808, giving 89,088. With the cluster unknown, 65,536
    // bytes are taken off in its place.
    const Case cases[] = {
        {"lost cache, 4096 clusters", 10'000'000, 9'000'000, 4096, 4, 8'987'648},
        {"file longer than done", 5000, 9000, 4096, 4, 5000},
        {"file as long as done", 5000, 5000, 4096, 4, 5000},
        {"short by less than a cluster", 100'000, 98'000, 4096, 4, 89'088},
        {"short by exactly a cluster", 100'000, 100'000 - 4096, 4096, 4, 87'040},
        {"512-byte clusters", 100'000, 90'000, 512, 4, 83'968},
        {"cluster unknown", 1'000'000, 500'000, 0, 4, 430'080},
        {"no rollback", 1'000'000, 500'000, 4096, 0, 491'520},
        {"negative rollback counts as none", 1'000'000, 500'000, 4096, -4, 491'520},
        {"no partial file", 5000, -1, 4096, 4, 0},
        {"empty partial file", 5000, 0, 4096, 4, 0},
        {"stepping back goes below 0", 10'000, 3000, 4096, 4, 0},
        {"nothing done", 0, 0, 4096, 4, 0},
        {"negative done count", -5, 0, 4096, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResumePosition(c.done, c.length, c.rollbackKB, c.cluster), c.expected) << c.what;
}

TEST(PrepareResume, StartOffsetAndRolledBackMark) {
    struct Case {
        const char* what;
        ResumeInput in;
        int64_t resume, start;
        bool complete, markChanged;
    };
    // The rollback amount is left at the default of ResumeInput, which the expected offsets put at
    // 4096 bytes.
    auto input = [](int64_t done, int64_t size, int64_t length, bool rolledBack, bool forbidden = false) {
        ResumeInput in;
        in.doneCount = done;
        in.size = size;
        in.fileLength = length;
        in.clusterSize = 4096;
        in.rolledBack = rolledBack;
        in.resumeForbidden = forbidden;
        return in;
    };
    const Case cases[] = {
        // 100000 - 4096 = 95904, then (95904 - 4096) down to a multiple of 1024
        {"first prepare steps back twice", input(100'000, 0, 100'000, false), 100'000, 91'136, false, true},
        {"marked: steps back once", input(100'000, 0, 100'000, true), 100'000, 95'904, false, false},
        {"nothing done", input(0, 0, -1, false), 0, 0, false, true},
        {"under Rollback", input(3000, 0, 3000, true), 3000, 0, false, false},
        {"resume forbidden", input(100'000, 0, 100'000, true, true), 100'000, 0, false, false},
        {"file already complete", input(50'000, 50'000, 50'000, true), 50'000, 45'904, true, false},
        {"size unknown is never complete", input(0, 0, 0, true), 0, 0, false, false},
        {"short file lowers everything", input(10'000'000, 0, 9'000'000, true), 8'987'648, 8'983'552, false,
         false},
    };
    for (const Case& c : cases) {
        ResumeResult r = PrepareResume(c.in);
        EXPECT_EQ(r.resumePosition, c.resume) << c.what;
        EXPECT_EQ(r.startOffset, c.start) << c.what;
        EXPECT_EQ(r.complete, c.complete) << c.what;
        EXPECT_EQ(r.markChanged, c.markChanged) << c.what;
        // The mark comes back set in every row, even with nothing done; markChanged tells whether
        // this call set it.
        EXPECT_TRUE(r.rolledBack) << c.what;
    }
}

TEST(PrepareResume, RepeatedPreparesStepBackOnlyOnce) {
    ResumeInput in;
    in.doneCount = 1'000'000;
    in.fileLength = 1'000'000;
    ResumeResult first = PrepareResume(in);
    // The mark has to be carried into the next call by the caller. Without it the second prepare
    // would take the extra step back again; with it the start stays at 1,000,000 - 4096 = 995,904.
    in.rolledBack = first.rolledBack;
    ResumeResult second = PrepareResume(in);
    ResumeResult third = PrepareResume(in);
    EXPECT_TRUE(first.markChanged);
    EXPECT_FALSE(second.markChanged);
    EXPECT_EQ(second.startOffset, third.startOffset);
    EXPECT_EQ(second.startOffset, 1'000'000 - 4096);
}

TEST(PlanPartialFileOpen, StartOffsetAndOpenMode) {
    struct Case {
        const char* what;
        OpenInput in;
        int64_t start;
        bool fresh, recordAsDone;
    };
    auto plain = [](int64_t resume, int64_t length) {
        OpenInput in;
        in.resumePosition = resume;
        in.fileLength = length;
        return in;
    };
    // The resume position and file length are deliberately unrelated to the segment's position, so
    // a plan that used them instead would fail.
    auto segment = [](int64_t position) {
        OpenInput in;
        in.segmented = true;
        in.segmentPosition = position;
        in.resumePosition = 999'999;
        in.fileLength = 10'000'000;
        return in;
    };
    // Plain downloads step back 4096 from data really on disk: with 50,000 bytes present, a resume
    // at 100,000 starts at 45,904. A start of 0 means a fresh file. Segments start exactly at
    // their own position and keep the existing file even at 0, since truncating it would discard
    // what other segments wrote there.
    const Case cases[] = {
        {"resume inside the file", plain(100'000, 100'000), 95'904, false, true},
        {"start beyond the real end", plain(100'000, 50'000), 45'904, false, true},
        {"file shorter than Rollback", plain(100'000, 3000), 0, true, true},
        {"file of 1 byte", plain(100'000, 1), 0, true, true},
        {"file gone: no hole of zeros", plain(100'000, -1), 0, true, true},
        {"fresh download over an old file", plain(0, 80'000), 0, true, true},
        {"resume under Rollback", plain(3000, 3000), 0, true, true},
        {"segment in the middle", segment(300'000), 300'000, false, false},
        {"first segment is never truncated", segment(0), 0, false, false},
    };
    for (const Case& c : cases) {
        OpenPlan plan = PlanPartialFileOpen(c.in);
        EXPECT_EQ(plan.startOffset, c.start) << c.what;
        EXPECT_EQ(plan.openFlags, c.fresh ? kFreshPartialFileFlags : kPartialFileFlags) << c.what;
        EXPECT_EQ(plan.recordAsDone, c.recordAsDone) << c.what;
    }
}

TEST(ResumeOnDisk, ClusterLengthAndSetting) {
    test::TempHome home;
    const std::string folder = home.Root();
#ifdef _WIN32
    // The folder's drive, as the system tells of it.
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    // The call wants a root path with its trailing backslash, so the first two characters of the
    // folder are taken as the drive.
    ASSERT_TRUE(GetDiskFreeSpaceA((folder.substr(0, 2) + "\\").c_str(), &sectorsPerCluster, &bytesPerSector,
                                  &freeClusters, &clusters));
    const int64_t cluster = static_cast<int64_t>(sectorsPerCluster) * bytesPerSector;
#else
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(folder.c_str(), &vfs), 0);
    // Block counts in statvfs are in units of f_frsize; f_bsize stands in when that is reported as
    // 0.
    const int64_t cluster = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
#endif
    EXPECT_EQ(ClusterSizeOf(folder), cluster);
    // A path whose folders do not exist yet must still give the cluster size of the disk it would
    // be made on.
    EXPECT_EQ(ClusterSizeOf(folder + "/not/yet/made/file.bin"), cluster);

    const std::string path = folder + "/part.bin";
    EXPECT_EQ(PartialFileLength(path), -1);
    test::WriteText(path, std::string(500'000, 'p'));
    EXPECT_EQ(PartialFileLength(path), 500'000);
    std::error_code linkError;
    std::filesystem::create_symlink(path, folder + "/link.bin", linkError);
#ifndef _WIN32
    // Outside Windows the link must be made, so the check below cannot be skipped unnoticed.
    ASSERT_FALSE(linkError) << linkError.message();
#endif
    // A link is not a partial file of ours (Windows makes one only for a user with the privilege).
    if (!linkError) EXPECT_EQ(PartialFileLength(folder + "/link.bin"), -1);

    // Read before anything is written, so this pins the default of 4 KB; the write below must come
    // after it.
    EXPECT_EQ(RollbackSettingKB(), 4);
    CProfile::User().WriteInt("SharedConfig", "Rollback", 16);
    EXPECT_EQ(RollbackSettingKB(), 16);
    // The 500,000-byte file is shorter than the done count, so the new setting of 16 and the
    // disk's cluster both affect the result. In the next check the file is longer than the done
    // count, and neither does.
    EXPECT_EQ(ResumePositionOnDisk(1'000'000, path), ResumePosition(1'000'000, 500'000, 16, cluster));
    EXPECT_EQ(ResumePositionOnDisk(400'000, path), 400'000);
}

}  // namespace
}  // namespace wf
