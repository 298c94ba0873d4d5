#include "engine/transfer_job.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/receive_data.h"
#include "list/download_item.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "protocols/http/http_client.h"
#include "protocols/http/redirects.h"
#include "socket_test_support.h"
#include "support/temp_home.h"
#include "test_pki.h"
#include "util/encoding.h"

#include "transfer_job_fixture.h"

namespace wf {
namespace {

using jobtest::Bytes;
using jobtest::RangeOf;
using jobtest::ScriptServer;
using jobtest::ServeRange;
using jobtest::TransferJobTest;
using test::CRecorder;
using test::ReadUntilFd;
using test::Spin;
using test::WriteAllFd;

TEST_F(TransferJobTest, PlainDownloadWithContentLength) {
    const std::string body = Bytes(300000, 1);
    ScriptServer server([&](int fd, int) {
        server.Request(fd);
        WriteAllFd(fd, "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 300000\r\n\r\n" + body);
    });
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(FileBytes() == body);
    EXPECT_EQ(m_item.Size(), 300000);
    EXPECT_EQ(m_item.DoneCount(), 300000);
    EXPECT_TRUE(m_item.IsFinished());
    EXPECT_EQ(m_item.Text(TextField::ResumeAnswer), "Yes");
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.rfind("GET /file.bin HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Range: bytes=0-\r\n"), std::string::npos);
    EXPECT_TRUE(HasState(kStateRequestStarting));
    EXPECT_TRUE(HasState(kStateTransferStarted));
    EXPECT_TRUE(HasState(kStateFinishedWithData));
    EXPECT_EQ(m_win.Count(MSG_DONE_CHECK_CLOSE), 1);
    EXPECT_NE(m_job->LogText().find("----Header Sent----"), std::string::npos);
}

TEST_F(TransferJobTest, FreshDownloadCutsAnOlderLongerFile) {
    WriteFile(std::string(500000, 'x'));
    const std::string body = Bytes(1000, 2);
    ScriptServer server([&](int fd, int) {
        server.Request(fd);
        WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body);
    });
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(FileBytes() == body) << FileBytes().size();
    EXPECT_EQ(m_item.Text(TextField::ResumeAnswer), "No");
}

TEST_F(TransferJobTest, ResumesWithRangeAndRollBack) {
    const std::string body = Bytes(200000, 3);
    WriteFile(body.substr(0, 120000));
    m_item.SetSize(200000);
    m_item.SetDoneCount(120000);
    ScriptServer server([&](int fd, int) { ServeRange(server, fd, body); });
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(server.Requests().size(), 1u);
    int64_t from = RangeOf(server.Requests()[0]);
    EXPECT_GT(from, 100000);
    EXPECT_LT(from, 120000);  // stepped back by the roll-back
    EXPECT_EQ(from % 1024, 0);
    EXPECT_TRUE(FileBytes() == body);
    EXPECT_EQ(m_item.Text(TextField::ResumeAnswer), "Yes");
    EXPECT_EQ(m_item.Count(CountField::Resumes), 1);
    EXPECT_EQ(m_item.DoneCount(), 200000);
}

TEST_F(TransferJobTest, ChunkedBody) {
    const std::string body = Bytes(70000, 4);
    ScriptServer server([&](int fd, int) {
        server.Request(fd);
        std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        reply += "1a;name=x\r\n" + body.substr(0, 26) + "\r\n";
        size_t pos = 26;
        while (pos < body.size()) {
            size_t n = std::min<size_t>(body.size() - pos, 9000);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            reply += size + body.substr(pos, n) + "\r\n";
            pos += n;
        }
        reply += "0\r\n\r\n";
        WriteAllFd(fd, reply);
        char c;
        test::RecvSome(fd, &c, 1);  // keeps the connection open: the last chunk alone must end the transfer
    });
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(FileBytes() == body);
    EXPECT_EQ(m_item.Size(), 70000);
}

TEST_F(TransferJobTest, MultipartByteRangesGoWhereTheyBelong) {
    const std::string body = Bytes(100000, 5);
    WriteFile(body.substr(0, 50000));
    m_item.SetSize(100000);
    m_item.SetDoneCount(50000);
    ScriptServer server([&](int fd, int) {
        int64_t from = RangeOf(server.Request(fd));
        auto part = [&](int64_t a, int64_t b) {
            return "--XYZ\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                   std::to_string(a) + "-" + std::to_string(b) + "/100000\r\n\r\n" +
                   body.substr(static_cast<size_t>(a), static_cast<size_t>(b - a + 1)) + "\r\n";
        };
        std::string multipart = part(from, 69999) + part(70000, 99999) + "--XYZ--\r\n";
        WriteAllFd(fd,
                   "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=XYZ\r\n"
                   "Content-Length: " +
                       std::to_string(multipart.size()) + "\r\n\r\n" + multipart);
    });
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(FileBytes() == body) << FileBytes().size();
}

TEST_F(TransferJobTest, ServerWithoutHeaderIsSavedAsData) {
    const std::string body = "MZ" + Bytes(40000, 6);
    ScriptServer server([&](int fd, int) {
        server.Request(fd);
        WriteAllFd(fd, body);
    });
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(FileBytes() == body);
    EXPECT_NE(m_job->LogText().find("Proxy Server or Ad-Remover Not Sending Header!"), std::string::npos);
}

TEST_F(TransferJobTest, NotFoundStopsTheItem) {
    ScriptServer server([&](int fd, int) {
        server.Request(fd);
        WriteAllFd(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!");
    });
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 0);
    EXPECT_EQ(m_win.Count(MSG_FILE_NOT_FOUND), 1);
    EXPECT_EQ(m_win.Count(MSG_PAUSE_REQUEST), 1);
    EXPECT_EQ(m_job->LastErrorText(), "ERR:NotFound: The file was not found on the server: 404 Not Found");
    EXPECT_TRUE(m_job->Failed());
    EXPECT_EQ(FileBytes().find("not here"), std::string::npos);
}

TEST_F(TransferJobTest, ServerErrorInQuietModeEndsTheRun) {
    ScriptServer server([&](int fd, int) {
        server.Request(fd);
        WriteAllFd(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
    });
    Start(server.Url(), true);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_JOB_FATAL), 1);
    EXPECT_EQ(m_job->LastErrorText(), "ERR:ServerProblem(?): Server error 503 Service Unavailable");
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(TransferJobTest, RangeNotSatisfiableRetriesWithoutRange) {
    const std::string body = Bytes(5000, 7);
    ScriptServer server([&](int fd, int index) {
        std::string request = server.Request(fd);
        if (index == 0)
            WriteAllFd(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
        else
            WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + body);
    });
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(RangeOf(server.Requests()[0]), 0);
    EXPECT_EQ(RangeOf(server.Requests()[1]), -1);
    EXPECT_EQ(CProfile::User().GetInt("NoRange-0", "127.0.0.1", 0), 1);
    EXPECT_TRUE(ZeroRangeOff());
    EXPECT_TRUE(FileBytes() == body);
}

TEST_F(TransferJobTest, DropMidBodyThenResume) {
    const std::string body = Bytes(150000, 8);
    ScriptServer server([&](int fd, int index) {
        if (index == 0) {
            server.Request(fd);
            WriteAllFd(fd, "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 150000\r\n\r\n" +
                               body.substr(0, 90000));
            return;
        }
        ServeRange(server, fd, body);
    });
    Start(server.Url());
    ASSERT_TRUE(
        Spin([&] { return m_win.Count(MSG_FILE_DONE) > 0 || m_win.Count(MSG_JOB_FATAL) > 0; }, 20000));
    ASSERT_EQ(server.Requests().size(), 2u);
    int64_t from = RangeOf(server.Requests()[1]);
    EXPECT_GT(from, 0);
    EXPECT_LE(from, 90000);
    EXPECT_TRUE(FileBytes() == body);
    EXPECT_NE(m_job->LogText().find("Disconnected...Retrying"), std::string::npos);
    // The job waits to retry; it is not stopped.
    EXPECT_TRUE(HasState(kStateBusyWait));
    EXPECT_EQ(m_win.Count(MSG_JOB_STOPPED), 0);
    EXPECT_EQ(m_item.Count(CountField::Resumes), 1);
}

// A server that now has another version of the file, while 40,000 bytes of the old one are on disk.
struct SizeChangeCase {
    const char* name;
    bool checksum;  // the publisher gave an MD5
    int answer;     // the user's answer (0: quiet mode)
    bool finished;
};

class SizeChangeTest : public TransferJobTest, public ::testing::WithParamInterface<SizeChangeCase> {};

TEST_P(SizeChangeTest, NeverMixesTwoVersions) {
    const SizeChangeCase& c = GetParam();
    const std::string oldBody = Bytes(100000, 9);
    const std::string newBody = Bytes(130000, 10);
    WriteFile(oldBody.substr(0, 40000));
    m_item.SetSize(100000);
    m_item.SetDoneCount(40000);
    const std::string md5 = "0123456789ABCDEF0123456789ABCDEF";
    if (c.checksum) m_item.SetChecksum(md5);
    m_answer = c.answer;
    ScriptServer server([&](int fd, int) { ServeRange(server, fd, newBody); });
    Start(server.Url(), c.answer == 0);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE) == 1, c.finished);
    if (c.finished) {
        EXPECT_TRUE(FileBytes() == newBody) << FileBytes().size();
        EXPECT_EQ(m_item.Size(), 130000);
        ASSERT_GE(server.Requests().size(), 1u);
        EXPECT_LE(RangeOf(server.Requests().back()), 0);  // started over
        EXPECT_TRUE(m_item.Text(TextField::Checksum).empty());
        EXPECT_NE(m_job->LogText().find("Size Change: 100000 to 130000."), std::string::npos);
    } else {
        EXPECT_EQ(m_job->LastErrorText(),
                  "ERR:SizeChanged: The file on the server is now 130000 bytes, not 100000");
        EXPECT_EQ(m_item.Text(TextField::Checksum), md5);
        EXPECT_EQ(m_item.Size(), 100000);
        EXPECT_TRUE(FileBytes() == oldBody.substr(0, 40000));
    }
    EXPECT_EQ(m_boxes.size(), c.checksum && c.answer != 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SizeChangeTest,
                         ::testing::Values(SizeChangeCase{"NoChecksums", false, IDNO, true},
                                           SizeChangeCase{"UserAgrees", true, IDYES, true},
                                           SizeChangeCase{"UserRefuses", true, IDNO, false},
                                           SizeChangeCase{"QuietKeepsChecksums", true, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that asks for a login in Basic, keeping the connection for the answer.
constexpr const char* kBasicChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"f\"\r\nContent-Length: 0\r\n\r\n";

TEST_F(TransferJobTest, LoginGoesOnlyToItsOriginAndNeverIntoTheLog) {
    const std::string body = Bytes(3000, 11);
    std::string second;
    ScriptServer other([&](int fd, int) {
        second = other.Request(fd);
        WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + body);
    });
    ScriptServer first([&](int fd, int) {
        first.Request(fd);
        WriteAllFd(fd, kBasicChallenge);
        first.Request(fd);
        WriteAllFd(fd, "HTTP/1.1 302 Found\r\nLocation: " + other.Url("/moved.bin") +
                           "\r\nSet-Cookie: session=s3cr3tcookie\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string url = "http://alice:pa55word@127.0.0.1:" + std::to_string(first.Port()) + "/file.bin";
    Start(url);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(FileBytes() == body);
    // The login goes only in answer to the server's challenge.
    ASSERT_EQ(first.Requests().size(), 2u);
    const std::string token = Base64Encode("alice:pa55word");
    EXPECT_EQ(first.Requests()[0].find("Authorization"), std::string::npos) << first.Requests()[0];
    EXPECT_NE(first.Requests()[1].find("Authorization: Basic " + token), std::string::npos);
    EXPECT_EQ(first.Requests()[1].find("pa55word"), std::string::npos);  // not in the request line
    EXPECT_EQ(second.find("Authorization"), std::string::npos) << second;
    const std::string& log = m_job->LogText();
    EXPECT_EQ(log.find("pa55word"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find("s3cr3tcookie"), std::string::npos);
    EXPECT_NE(log.find("Authorization: Basic ********"), std::string::npos);
    EXPECT_NE(log.find("Redirected to: "), std::string::npos);
}

TEST_F(TransferJobTest, RedirectsStopAfterTwentyWithAClearError) {
    ScriptServer server(
        [&](int fd, int i) {
            server.Request(fd);
            WriteAllFd(fd, "HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(i + 1) +
                               "\r\nContent-Length: 0\r\n\r\n");
        },
        30);
    Start(server.Url("/r0"));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_job->LastErrorText(),
              "ERR:Redirect: Redirect not followed: There were more than 20 redirections.");
    EXPECT_EQ(server.Accepted(), 21);
    ASSERT_FALSE(m_boxes.empty());
    EXPECT_NE(m_boxes.back().find("more than 20 redirections"), std::string::npos) << m_boxes.back();
}

TEST_F(TransferJobTest, ARedirectToAnotherServerDropsTheLogin) {
    const std::string body = Bytes(2000, 4);
    ScriptServer other([&](int fd, int) { ServeRange(other, fd, body); }, 1);
    ScriptServer server(
        [&](int fd, int) {
            server.Request(fd);
            WriteAllFd(fd, kBasicChallenge);
            server.Request(fd);
            WriteAllFd(fd,
                       "HTTP/1.1 302 Found\r\nLocation: " + other.Url() + "\r\nContent-Length: 0\r\n\r\n");
        },
        1);
    m_item.SetText(TextField::User, "alice");
    m_item.SetText(TextField::Password, "s3cret");
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(FileBytes() == body);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_NE(server.Requests()[1].find("Authorization: Basic"), std::string::npos);
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests()[0].find("Authorization"), std::string::npos) << other.Requests()[0];
}

TEST_F(TransferJobTest, UrlWithControlBytesIsNeverRequested) {
    ScriptServer server([&](int fd, int) { server.Request(fd); }, 1);
    Start(server.Url());
    m_job->SetUrl(server.Url("/a\r\nX-Injected: 1"));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_job->LastErrorText(), "ERR:BadURL: ");
    EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(TransferJobTest, ConnectRefusedAsksAndRecordsTheError) {
    uint16_t port;
    {
        ScriptServer closed([](int, int) {}, 0);
        port = closed.Port();
    }
    Start("http://127.0.0.1:" + std::to_string(port) + "/x");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_job->LastErrorText(), "ERR:Connect: ");
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].find("Error connecting to:"), std::string::npos);
    // The cause in words for the user; the number only in the job's log.
    EXPECT_NE(m_boxes[0].find("Connection refused"), std::string::npos) << m_boxes[0];
    EXPECT_EQ(m_boxes[0].find("Error #"), std::string::npos) << m_boxes[0];
    EXPECT_NE(m_job->LogText().find("(Error #10061)"), std::string::npos);
}

TEST(ChooseReadSizeTest, SpeedLimitShapesTheReads) {
    struct Case {
        int64_t limit, used, expected, received;
        bool ftp;
        size_t bytes;
        bool wait;
    } cases[] = {
        {0, 0, 0, 0, false, 32000, false},                       // no limit
        {100000, 90000, 1000000, 0, false, 1250, false},         // an eighth of what is left
        {100000, 99990, 1000000, 0, false, 5, false},            // at least 5 bytes for HTTP
        {100000, 99990, 1000000, 0, true, 1, false},             // and 1 for FTP
        {100000, 100001, 1000000, 0, false, 0, true},            // over: wait for the timer
        {100000, 100001, 1000000, 990000, false, 32000, false},  // the last 50,000 bytes: full size
        {100000, 10000, 1000000, 0, false, 32000, false},        // plenty of budget left
    };
    for (const Case& c : cases) {
        ReadSizeInputs in;
        in.limit = c.limit;
        in.bytesThisSecond = c.used;
        in.expected = c.expected;
        in.received = c.received;
        in.ftp = c.ftp;
        ReadSize r = ChooseReadSize(in);
        EXPECT_EQ(r.bytes, c.bytes) << c.limit << " " << c.used;
        EXPECT_EQ(r.wait, c.wait);
    }
    ReadSizeInputs segment;
    segment.segmented = true;
    segment.segmentSize = 20000;
    EXPECT_EQ(ChooseReadSize(segment).bytes, 19990u);
}

TEST_F(TransferJobTest, UnderASpeedLimitTheFileStillArrivesWhole) {
    SetSpeedLimit(400000);
    const std::string body = Bytes(120000, 12);
    ScriptServer server([&](int fd, int) {
        server.Request(fd);
        WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: 120000\r\n\r\n" + body);
    });
    // The download window resets the count every second; here a timer of the test does it.
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ResetBytesThisSecond();
        }
    });
    Start(server.Url());
    bool ended = RunToEnd(30000);
    stop = true;
    ticker.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(FileBytes() == body);
}

// ---- redirects ----

struct RenameCase {
    const char* name;
    bool userChoseName;
    bool nameTaken;       // another file already has the new name
    const char* savedAs;  // the finished file's name
};

class RedirectRenameTest : public TransferJobTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RedirectRenameTest, ScriptUrlLeadsToTheRealName) {
    const RenameCase& c = GetParam();
    const std::string dir = m_home.Root() + "/dl/";
    m_path = dir + "get.php.Wayfetch";
    WriteFile("");
    if (c.nameTaken) std::ofstream(dir + "setup.exe.Wayfetch", std::ios::binary) << "someone else's";
    if (c.userChoseName) m_item.AddFlagWord("USERFN");
    const std::string body = Bytes(5000, 21);
    ScriptServer server([&](int fd, int i) {
        server.Request(fd);
        if (i == 0)
            WriteAllFd(fd, "HTTP/1.1 302 Found\r\nLocation: /files/setup.exe\r\nContent-Length: 0\r\n\r\n");
        else
            WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + body);
    });
    Start(server.Url("/get.php?id=7"));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_EQ(m_item.LocalPath(), dir + c.savedAs);
    EXPECT_TRUE(BytesOf(dir + c.savedAs) == body);
    // The old partial file went (renamed away or deleted), its data never left behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "get.php.Wayfetch"));
    EXPECT_EQ(std::filesystem::exists(dir + "get.php"), c.userChoseName);
    if (c.nameTaken) {
        EXPECT_EQ(BytesOf(dir + "setup.exe.Wayfetch"), "someone else's");
    }
    EXPECT_GE(m_win.Count(MSG_REFRESH_URL), 1);
    EXPECT_NE(m_job->LogText().find("Redirected to New Location"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, RedirectRenameTest,
                         ::testing::Values(RenameCase{"Renamed", false, false, "setup.exe"},
                                           RenameCase{"NeverOverAnotherFile", false, true, "setup (1).exe"},
                                           RenameCase{"UserChoseTheName", true, false, "get.php"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferJobTest, RelativeLocationIsResolvedAgainstTheScript) {
    const std::string body = Bytes(3000, 22);
    ScriptServer server([&](int fd, int i) {
        server.Request(fd);
        if (i == 0)
            WriteAllFd(fd, "HTTP/1.1 302 Found\r\nLocation: ../x.zip\r\nContent-Length: 0\r\n\r\n");
        else
            WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + body);
    });
    Start(server.Url("/a/b/c.php"));
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(FileBytes() == body);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[1].rfind("GET /a/x.zip HTTP/1.1\r\n", 0), 0u) << server.Requests()[1];
    EXPECT_EQ(m_item.Url(), server.Url("/a/x.zip"));
}

TEST_F(TransferJobTest, RedirectToTheSameUrlIsNotFoundUnlessTheHostMayDoIt) {
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        m_win.m_msgs.clear();
        m_item.Reset();
        CProfile::User().WriteInt("RedirSameURL", "127.0.0.1", allowed ? 1 : 0);
        const std::string body = Bytes(2000, 23);
        ScriptServer server([&](int fd, int i) {
            server.Request(fd);
            if (i == 0)
                WriteAllFd(
                    fd, "HTTP/1.1 302 Found\r\nLocation: " + server.Url() + "\r\nContent-Length: 0\r\n\r\n");
            else
                WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + body);
        });
        Start(server.Url());
        ASSERT_TRUE(RunToEnd());
        const std::string& log = m_job->LogText();
        const std::string entry = "Redirected to the *same* URL.  Don't loop.";
        if (allowed) {
            EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
            EXPECT_TRUE(FileBytes() == body);
            EXPECT_EQ(log.find(entry), std::string::npos);
        } else {
            EXPECT_EQ(server.Accepted(), 1);
            EXPECT_EQ(m_win.Count(MSG_FILE_NOT_FOUND), 1);
            EXPECT_EQ(m_job->LastErrorText(),
                      "ERR:NotFound: The server redirects the file to its own address");
            size_t at = log.find(entry);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(log.find(entry, at + 1), std::string::npos);
        }
        m_job.reset();
    }
}

// A partial file of 100,000 bytes is fetched again from the new address; one of 300,000 goes on.
TEST_F(TransferJobTest, SmallPartialRestartsAtTheNewUrlLargerOneResumes) {
    for (size_t have : {size_t{100000}, size_t{300000}}) {
        SCOPED_TRACE(have);
        m_win.m_msgs.clear();
        m_item.Reset();
        const std::string body = Bytes(400000, 24);
        WriteFile(body.substr(0, have));
        m_item.SetSize(400000);
        m_item.SetDoneCount(static_cast<int64_t>(have));
        ScriptServer server([&](int fd, int i) {
            if (i == 0) {
                server.Request(fd);
                WriteAllFd(fd,
                           "HTTP/1.1 302 Found\r\nLocation: /mirror/file.bin\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            ServeRange(server, fd, body);
        });
        Start(server.Url());
        ASSERT_TRUE(RunToEnd());
        EXPECT_TRUE(FileBytes() == body);
        EXPECT_EQ(m_item.LocalPath(), m_path);
        ASSERT_EQ(server.Requests().size(), 2u);
        const int64_t first = RangeOf(server.Requests()[0]);
        const int64_t second = RangeOf(server.Requests()[1]);
        if (have < 256000) {
            EXPECT_LE(second, 0);
        } else {
            EXPECT_GT(first, 256000);
            EXPECT_EQ(second, first);
        }
        m_job.reset();
    }
}

TEST_F(TransferJobTest, ConfiguredLoginPageStartsAWebLogin) {
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        m_win.m_msgs.clear();
        m_item.Reset();
        CProfile::User().WriteString("CookieWebForm", "127.0.0.1", "SignIn");
        ScriptServer server([&](int fd, int) {
            server.Request(fd);
            WriteAllFd(fd, "HTTP/1.1 302 Found\r\nLocation: /signin.php?next=1\r\nContent-Length: 0\r\n\r\n");
        });
        Start(server.Url(), quiet);
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(server.Accepted(), 1);
        if (quiet) {
            EXPECT_EQ(m_win.Count(MSG_WEB_LOGIN), 0);
            EXPECT_EQ(m_job->LastErrorText(), "ERR:NotFound: The server redirects to a login page");
        } else {
            EXPECT_EQ(m_win.Count(MSG_WEB_LOGIN), 1);
            EXPECT_EQ(m_job->WebLoginUrl(), server.Url("/signin.php?next=1"));
            EXPECT_NE(m_job->LogText().find("Doing web-page login to get Cookie"), std::string::npos);
        }
        m_job.reset();
    }
}

// ---- TLS ----

class TransferJobTlsTest : public TransferJobTest {
  protected:
    void SetUp() override {
        TransferJobTest::SetUp();
        m_pki = std::make_unique<test::TestPki>(m_home.Root());
        m_caFile = m_pki->caFile;
    }
    // One TLS exchange: reads the request and sends reply.
    void ServeTls(int fd, const std::string& reply) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, m_pki->server);
        SSL_CTX_use_PrivateKey(ctx, m_pki->serverKey);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> g(m_mutex);
                m_tlsRequests.push_back(request);
            }
            test::SslWriteAll(ssl, reply);
            SSL_shutdown(ssl);
        } else {
            // What a client sent instead of a TLS hello (a clear-text request would show here).
            char buf[512];
            long n = test::RecvNow(fd, buf, sizeof buf);
            if (n > 0) m_clearText.append(buf, static_cast<size_t>(n));
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ERR_clear_error();
    }

    std::unique_ptr<test::TestPki> m_pki;
    std::string m_caFile;
    std::mutex m_mutex;
    std::vector<std::string> m_tlsRequests;
    std::string m_clearText;
};

TEST_F(TransferJobTlsTest, HttpsDownloadIsVerifiedAndWhole) {
    CProfile::User().WriteString("SharedConfig", "TlsCAFile", m_caFile);
    const std::string body = Bytes(200000, 13);
    ScriptServer server(
        [&](int fd, int) { ServeTls(fd, "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body); });
    Start("https://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(FileBytes() == body);
    ASSERT_EQ(m_tlsRequests.size(), 1u);
    EXPECT_NE(m_tlsRequests[0].find("Host: 127.0.0.1:"), std::string::npos);
}

TEST_F(TransferJobTlsTest, UnverifiedServerIsAnErrorNotAClearTextFallBack) {
    const std::string body = Bytes(1000, 14);
    ScriptServer server(
        [&](int fd, int) { ServeTls(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body); }, 2);
    Start("https://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 0);
    EXPECT_EQ(m_job->LastErrorText(), "ERR:NoSSL: ");
    EXPECT_TRUE(m_tlsRequests.empty());
    EXPECT_EQ(m_clearText.find("GET"), std::string::npos);
    EXPECT_EQ(server.Accepted(), 1);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].find("not fetched over an insecure connection"), std::string::npos);
}

TEST_F(TransferJobTlsTest, HttpsThroughAProxyTunnel) {
    CProfile::User().WriteString("SharedConfig", "TlsCAFile", m_caFile);
    const std::string body = Bytes(50000, 15);
    std::string connect;
    ScriptServer proxy([&](int fd, int) {
        connect = ReadUntilFd(fd, "\r\n\r\n");
        WriteAllFd(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        ServeTls(fd, "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + body);
    });
    Setting("UseProxy", 1);
    CProfile::User().WriteString("SharedConfig", "Proxy", "127.0.0.1:" + std::to_string(proxy.Port()));
    Start("https://127.0.0.1:4443/dir/file.bin");
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(FileBytes() == body);
    EXPECT_EQ(connect.rfind("CONNECT 127.0.0.1:4443 HTTP/1.0\r\n", 0), 0u) << connect;
    ASSERT_EQ(m_tlsRequests.size(), 1u);
    EXPECT_EQ(m_tlsRequests[0].rfind("GET /dir/file.bin HTTP/1.1\r\n", 0), 0u) << m_tlsRequests[0];
}

// A proxy that does not open the tunnel stops the item with its answer as the cause; nothing it
// says in clear text reaches the file, not even bytes that are no HTTP answer at all.
TEST_F(TransferJobTlsTest, AProxyThatRefusesTheTunnelStopsTheItem) {
    struct Case {
        const char* answer;
        const char* error;
    } cases[] = {
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 4\r\n\r\nnope", "ERR:NotAllowedAccess: Access refused: 403 Forbidden"},
        {"HTTP/1.1 502 Bad Gateway\r\n\r\n", "ERR:ServerProblem(?): Server error 502 Bad Gateway"},
        {"PK\x03\x04 not an answer",
         "ERR:ServerProblem(?): Bad response from the server: the proxy's answer to the tunnel request has no "
         "status line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        m_job.reset();
        m_win.m_msgs.clear();
        m_item.Reset();
        ScriptServer proxy([&](int fd, int) {
            ReadUntilFd(fd, "\r\n\r\n");
            WriteAllFd(fd, c.answer);
        });
        Setting("UseProxy", 1);
        CProfile::User().WriteString("SharedConfig", "Proxy", "127.0.0.1:" + std::to_string(proxy.Port()));
        Start("https://127.0.0.1:4443/dir/file.bin");
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 0);
        EXPECT_EQ(m_job->LastErrorText(), c.error);
        EXPECT_TRUE(FileBytes().empty());
        EXPECT_NE(m_job->LogText().find("CONNECT 127.0.0.1:4443 HTTP/1.0"), std::string::npos);
    }
}

TEST_F(TransferJobTest, PlainHttpThroughAProxyAsksForTheFullUrl) {
    const std::string body = Bytes(2000, 16);
    ScriptServer proxy([&](int fd, int) {
        proxy.Request(fd);
        WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + body);
    });
    Setting("UseProxy", 1);
    CProfile::User().WriteString("SharedConfig", "Proxy", "127.0.0.1:" + std::to_string(proxy.Port()));
    Start("http://files.example:8080/a/file.bin");
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(FileBytes() == body);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].rfind("GET http://files.example:8080/a/file.bin HTTP/1.1\r\n", 0), 0u)
        << proxy.Requests()[0];
}

// A secure download sent to plain http stops with a clear error, and the plain server is never
// asked; the publisher may allow it, and then no login follows it there.
class HttpsToHttpRedirect : public TransferJobTlsTest, public testing::WithParamInterface<bool> {};

TEST_P(HttpsToHttpRedirect, FollowedOnlyWhenThePublisherAllowsIt) {
    const bool allowed = GetParam();
    CProfile::User().WriteString("SharedConfig", "TlsCAFile", m_caFile);
    SetHttpsToHttpAllowed(allowed);
    const std::string body = Bytes(3000, 9);
    ScriptServer plain([&](int fd, int) { ServeRange(plain, fd, body); }, 1);
    ScriptServer server([&](int fd, int) {
        ServeTls(fd, "HTTP/1.1 301 Moved\r\nLocation: " + plain.Url() + "\r\nContent-Length: 0\r\n\r\n");
    });
    m_item.SetText(TextField::User, "alice");
    m_item.SetText(TextField::Password, "s3cret");
    Start("https://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin");
    const bool ended = RunToEnd();
    SetHttpsToHttpAllowed(false);
    ASSERT_TRUE(ended);
    if (!allowed) {
        EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 0);
        EXPECT_EQ(m_job->LastErrorText().rfind("ERR:Redirect", 0), 0u) << m_job->LastErrorText();
        EXPECT_NE(m_job->LastErrorText().find("plain http"), std::string::npos) << m_job->LastErrorText();
        EXPECT_TRUE(plain.Requests().empty());
        return;
    }
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(FileBytes() == body);
    ASSERT_EQ(plain.Requests().size(), 1u);
    EXPECT_EQ(plain.Requests()[0].find("Authorization"), std::string::npos) << plain.Requests()[0];
    EXPECT_NE(m_job->LogText().find("insecure"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Block, HttpsToHttpRedirect, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Allowed" : "ByDefaultRefused";
                         });

// An https download takes only https mirrors from its server, whichever header names them; the
// refusals are in the log.
TEST_F(TransferJobTlsTest, HttpsItemTakesOnlyHttpsMirrorsFromItsServer) {
    CProfile::User().WriteString("SharedConfig", "TlsCAFile", m_caFile);
    const std::string body = Bytes(2000, 19);
    ScriptServer server([&](int fd, int) {
        ServeTls(fd,
                 "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n"
                 "X-Mirror-URL: http://127.0.0.1:9/plain.bin\r\n"
                 "Pragma: mirror-url=ftp://127.0.0.1:9/plain.bin\r\n"
                 "Link: <http://127.0.0.1:9/link.bin>; rel=duplicate; pri=1, "
                 "<https://127.0.0.1:9/second.bin>; rel=duplicate; pri=2\r\n"
                 "Mirror-URL: https://127.0.0.1:9/secure.bin\r\n\r\n" +
                     body);
    });
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin";
    Start(url);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_EQ(m_item.RawAltUrl(0), url);
    EXPECT_EQ(m_item.RawAltUrl(1), "https://127.0.0.1:9/secure.bin");
    EXPECT_EQ(m_item.RawAltUrl(2), "https://127.0.0.1:9/second.bin");
    for (int i = 3; i < DownloadItem::kAlternates; ++i) EXPECT_EQ(m_item.RawAltUrl(i), "") << i;
    const std::string& log = m_job->LogText();
    for (const char* refused : {"http://127.0.0.1:9/plain.bin", "ftp://127.0.0.1:9/plain.bin",
                                "http://127.0.0.1:9/link.bin"})
        EXPECT_NE(log.find(std::string("Refused mirror ") + refused), std::string::npos) << refused;
}

}  // namespace
}  // namespace wf
