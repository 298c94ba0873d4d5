#include "engine/progress_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "engine/file64.h"
#include "engine/file_cache.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "socket_test_support.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "util/md5.h"
#include "util/sha1.h"

namespace wf {
namespace {

int64_t DiskSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(ProgressRecordTest, RoomToPreallocate) {
    struct Case {
        int64_t size, existing, free;
        bool room;
    } cases[] = {
        {1000, -1, 1000, true}, {1000, -1, 999, false}, {1000, 400, 600, true}, {1000, 400, 599, false},
        {1000, 2000, 0, true},  {1000, -1, -1, true},   {0, -1, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoomToPreallocate(c.size, c.existing, c.free), c.room)
            << c.size << " " << c.existing << " " << c.free;
}

TEST(ProgressRecordTest, PreallocationSetsTheLengthAndNeverCutsAFile) {
    test::TempHome home;
    const std::string path = home.Root() + "/big.bin.Wayfetch";
    EXPECT_EQ(PreallocatePartialFile(path, 5000000), Preallocation::Done);
    EXPECT_EQ(DiskSize(path), 5000000);
    EXPECT_EQ(PreallocatePartialFile(path, 1000), Preallocation::Done);
    EXPECT_EQ(DiskSize(path), 5000000);
    // More than any disk holds: refused before the file is touched.
    const std::string huge = home.Root() + "/huge.bin.Wayfetch";
    EXPECT_EQ(PreallocatePartialFile(huge, int64_t{1} << 62), Preallocation::NoRoom);
    EXPECT_EQ(DiskSize(huge), -1);
    EXPECT_EQ(PreallocatePartialFile(home.Root() + "/no/such/folder/x.Wayfetch", 10), Preallocation::Failed);
}

TEST(ProgressRecordTest, TakeAsFinished) {
    EXPECT_TRUE(TakeAsFinished(true, FileCheck::None));
    EXPECT_FALSE(TakeAsFinished(false, FileCheck::None));  // maybe someone else's file of that size
    EXPECT_TRUE(TakeAsFinished(false, FileCheck::Match));
    EXPECT_FALSE(TakeAsFinished(true, FileCheck::Mismatch));
}

// Piece values: the builder's 10 leading SHA-1 digits, a whole SHA-1, an MD5 (32 digits), any case.
TEST(ProgressRecordTest, CheckFinishedFileByWholeChecksumOrPieces) {
    test::TempHome home;
    const std::string path = home.Root() + "/file.bin";
    std::string data(1000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    test::WriteText(path, data);
    auto sha = [&](size_t from, size_t n) {
        CSHA1 s;
        s.Add(data.substr(from, n));
        return Sha1Text(s.Finish());
    };
    struct Case {
        const char* name;
        std::string whole;
        std::string piece0, piece9;
        FileCheck want;
    } cases[] = {
        {"nothing", "", "", "", FileCheck::None},
        {"md5", Md5Text(data), "", "", FileCheck::Match},
        {"wrong md5", Md5Text("other"), "", "", FileCheck::Mismatch},
        {"whole decides", Md5Text(data), "0000000000", "", FileCheck::Match},
        {"sha1 prefixes", "", sha(0, 100).substr(0, 10), sha(900, 100).substr(0, 10), FileCheck::Match},
        {"lower case", "", sha(0, 100), "", FileCheck::Match},
        {"md5 piece", "", Md5Text(data.substr(0, 100)), "", FileCheck::Match},
        {"bad piece", "", sha(0, 100).substr(0, 10), sha(0, 100).substr(0, 10), FileCheck::Mismatch},
        {"not hex", "", "XYZXYZXYZX", "", FileCheck::Mismatch},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "lower case")
            for (char& ch : c.piece0) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        DownloadItem item;
        item.SetSize(1000);
        CSegmentMap& map = item.Segments();
        map.SetPieceChecksum(0, c.piece0);
        map.SetPieceChecksum(9, c.piece9);
        map.SetSegmented(1);
        map.SetDoneMarks(std::string(10, 'n'));
        map.SetSegmentSize(100);
        item.SetChecksum(c.whole);
        EXPECT_EQ(CheckFinishedFile(item, path), c.want);
    }
}

// Loaded done pieces with a checksum are checked against the file; one whose bytes are not there
// (zeros of a pre-allocated file where the data never landed) is fetched again.
TEST(ProgressRecordTest, RecordedPiecesThatDoNotMatchTheFileAreUndone) {
    test::TempHome home;
    const std::string path = home.Root() + "/file.bin.Wayfetch";
    std::string data(1000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1);
    auto sha = [&](size_t piece) {
        CSHA1 s;
        s.Add(data.substr(piece * 100, 100));
        return Sha1Text(s.Finish()).substr(0, 10);
    };
    std::string onDisk = data;
    std::fill(onDisk.begin() + 300, onDisk.begin() + 400, '\0');  // piece 3 never landed
    test::WriteText(path, onDisk);

    DownloadItem item;
    item.SetSize(1000);
    item.SetFile(path);
    CSegmentMap& map = item.Segments();
    for (int i = 0; i < 10; ++i)
        if (i != 4) map.SetPieceChecksum(i, sha(static_cast<size_t>(i)));  // piece 4 has none
    map.SetSegmented(1);
    map.SetDoneMarks("000000nnnn");
    map.SetSegmentSize(100);
    map.RecomputeStarts();
    for (int i = 0; i < 6; ++i) map.SetPosition(i, map.SegmentEnd(i));
    std::fill(onDisk.begin() + 400, onDisk.begin() + 500, 'x');  // no checksum: trusted as recorded
    test::WriteText(path, onDisk);

    EXPECT_EQ(VerifyRecordedPieces(item), 1);
    EXPECT_EQ(map.DoneMarks(), "000n00nnnn");
    EXPECT_EQ(map.Position(3), 300);
    EXPECT_EQ(VerifyRecordedPieces(item), 0);
}

TEST(FileCacheWrittenTest, WrittenPositionStopsAtTheBuffer) {
    test::TempHome home;
    const std::string path = home.Root() + "/f.bin";
    CFileCache cache(path, kPartialFileFlags, 1);  // 1 KB buffer
    cache.Seek(5000);
    cache.Write(std::string(600, 'a').data(), 600);
    EXPECT_EQ(cache.GetPosition(), 5600);
    EXPECT_EQ(cache.WrittenPosition(), 5000);
    cache.Write(std::string(600, 'b').data(), 600);  // the first 600 go out to make room
    EXPECT_EQ(cache.WrittenPosition(), 5600);
    EXPECT_EQ(DiskSize(path), 5600);
    cache.WriteOut();
    EXPECT_EQ(cache.WrittenPosition(), 6200);
}

// A job of a segmented item with a write-behind buffer: the map it keeps never claims a byte the
// partial file does not hold yet, and a record prepared for the list catches up with the buffer.
TEST(SegmentRecordTest, TheMapClaimsOnlyBytesInTheFile) {
    test::TempHome home;
    CProfile::User().WriteInt("SharedConfig", "FileCache", 1);
    CProfile::User().WriteInt("SharedConfig", "FileCacheKB", 100);
    SetMessageBoxHandler([](const MessageBoxRequest& r) { return DefaultAnswer(r.flags); });
    test::CRecorder window;
    ASSERT_TRUE(window.Create());

    const int64_t size = 1000000;
    const size_t sent = 150000;
    std::string body(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 + (i >> 9));
    std::atomic<bool> release{false};
    uint16_t port = 0;
    int listener = test::ListenOnLoopback(1, port);
    ASSERT_GE(listener, 0);
    // Every way out of the test releases and joins the server: a thread left joinable ends the program.
    std::jthread server([&] {
        int fd = test::AcceptWithin(listener, 20000);
        if (fd < 0) return;
        test::ReadUntilFd(fd, "\r\n\r\n");
        test::WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                                 body.substr(0, sent));
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        test::CloseSocket(fd);
    });
    struct ReleaseAtEnd {
        std::atomic<bool>& flag;
        ~ReleaseAtEnd() { flag = true; }
    } releaseAtEnd{release};

    DownloadItem item;
    item.SetURL("http://127.0.0.1:" + std::to_string(port) + "/seg.bin");
    const std::string path = home.Root() + "/seg.bin.Wayfetch";
    item.SetFile(path);
    item.SetSize(size);
    CSegmentMap& map = item.Segments();
    map.SetSegmented(1);
    map.SetDoneMarks(std::string(10, 'n'));
    map.RecomputeStarts();
    auto claimed = [&] {
        int64_t end = 0;
        for (int i = 0; i < map.SegmentCount(); ++i) {
            if (map.IsSegmentDone(i))
                end = std::max(end, map.SegmentEnd(i));
            else if (map.Position(i) > map.SegmentStart(i))
                end = std::max(end, map.Position(i));
        }
        return end;
    };
    {
        CWFInternet job(item, 0, false, 0);
        ASSERT_TRUE(job.CreateJob(window.GetSafeHwnd()));
        ASSERT_TRUE(job.Prepare());
        job.PostMessage(MSG_JOB_GO);
        ASSERT_TRUE(test::Spin([&] { return job.Received() >= static_cast<int64_t>(sent); }));
        EXPECT_LE(claimed(), DiskSize(path));
        EXPECT_LT(claimed(), static_cast<int64_t>(sent));  // the buffer's bytes are not claimed yet

        PrepareProgressRecord({&job});
        EXPECT_EQ(DiskSize(path), static_cast<int64_t>(sent));
        EXPECT_EQ(claimed(), static_cast<int64_t>(sent));
        EXPECT_TRUE(test::ReadText(path) == body.substr(0, sent));
        release = true;
        job.CleanupStuff(true);
    }
    server.join();
    test::CloseSocket(listener);
    SetMessageBoxHandler(nullptr);
}

}  // namespace
}  // namespace wf
