// What the server's answer may change in the item and on disk: a server checksum only where the
// publisher gave none, a new version never next to bytes of the old one, a proxy script only with
// the user's yes, and reads held to the speed limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/settings.h"
#include "transfer_job_fixture.h"
#include "util/encoding.h"
#include "util/md5.h"
#include "util/text.h"

namespace wf {
namespace {

using jobtest::Bytes;
using jobtest::RangeOf;
using jobtest::ScriptServer;
using jobtest::ServeRange;
using jobtest::TransferJobTest;
using test::ReadUntilFd;
using test::Spin;
using test::WriteAllFd;

// Content-MD5 as servers send it: Base64 of the 16 digest bytes.
std::string ContentMd5Of(const std::string& body) {
    CMD5 md5;
    md5.Add(body);
    return Base64Encode(md5.Finish());
}

struct Md5Case {
    const char* name;
    const char* publisher;  // the block's MD5
    bool serverFills;
};

class ContentMd5Test : public TransferJobTest, public ::testing::WithParamInterface<Md5Case> {};

TEST_P(ContentMd5Test, FillsOnlyAChecksumThePublisherLeftEmpty) {
    const Md5Case& c = GetParam();
    const std::string body = Bytes(5000, 21);
    ScriptServer server([&](int fd, int) {
        server.Request(fd);
        WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-MD5: " + ContentMd5Of(body) +
                           "\r\nContent-Length: 5000\r\n\r\n" + body);
    });
    m_item.SetChecksum(c.publisher);
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(FileBytes() == body);
    if (c.serverFills)
        EXPECT_EQ(ToLower(m_item.Text(TextField::Checksum)), Md5Text(body));
    else
        EXPECT_EQ(m_item.Text(TextField::Checksum), c.publisher);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContentMd5Test,
                         ::testing::Values(Md5Case{"NoneGiven", "", true},
                                           Md5Case{"PublisherKept", "00112233445566778899AABBCCDDEEFF",
                                                   false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Old bytes on disk that run past the end of what the server now sends: whatever restarts the file
// must cut them off, or the finished file ends in bytes of the old version.
TEST_F(TransferJobTest, ANewShorterVersionLeavesNoOldBytesBehind) {
    const std::string oldBody = Bytes(100000, 22);
    const std::string newBody = Bytes(30000, 23);
    WriteFile(oldBody.substr(0, 40000));
    m_item.SetSize(100000);
    m_item.SetDoneCount(40000);
    ScriptServer server([&](int fd, int) { ServeRange(server, fd, newBody); });
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_EQ(FileBytes().size(), newBody.size());
    EXPECT_TRUE(FileBytes() == newBody);
    EXPECT_EQ(m_item.Size(), 30000);
}

TEST_F(TransferJobTest, AWholeAnswerToAResumedRequestLeavesNoOldBytesBehind) {
    // The size was never known, so only the 200 tells that the file starts over.
    const std::string body = Bytes(30000, 24);
    WriteFile(Bytes(40000, 25));
    m_item.SetDoneCount(40000);
    ScriptServer server([&](int fd, int) {
        server.Request(fd);
        WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n" + body);
    });
    Start(server.Url());
    ASSERT_TRUE(RunToEnd());
    ASSERT_GE(server.Requests().size(), 1u);
    EXPECT_GT(RangeOf(server.Requests()[0]), 0);  // it did ask to resume
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_EQ(FileBytes().size(), body.size());
    EXPECT_TRUE(FileBytes() == body);
}

// A finished ".pac" file names a proxy; only a Yes from the user makes it the proxy of every later
// download.
struct PacCase {
    const char* name;
    bool quiet;
    int answer;
    bool boxShown;
    bool imported;
};

class ProxyScriptTest : public TransferJobTest, public ::testing::WithParamInterface<PacCase> {};

TEST_P(ProxyScriptTest, ChangesTheProxyOnlyAfterYes) {
    const PacCase& c = GetParam();
    const std::string script =
        "function FindProxyForURL(url, host) {\n  return \"PROXY 10.1.2.3:3128; DIRECT\";\n}\n";
    m_answer = c.answer;
    m_path = m_home.Root() + "/dl/proxy.pac";
    SetProcessQuiet(c.quiet);
    ScriptServer server([&](int fd, int) {
        server.Request(fd);
        WriteAllFd(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(script.size()) + "\r\n\r\n" + script);
    });
    Start(server.Url("/proxy.pac"), c.quiet);
    ASSERT_TRUE(RunToEnd());
    SetProcessQuiet(false);
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_EQ(BytesOf(m_item.LocalPath()), script);
    const bool asked = std::any_of(m_boxes.begin(), m_boxes.end(), [](const std::string& t) {
        return t.find("10.1.2.3:3128") != std::string::npos;
    });
    EXPECT_EQ(asked, c.boxShown);
    EXPECT_EQ(ReadText("Proxy", ""), c.imported ? "10.1.2.3:3128" : "");
    EXPECT_EQ(ReadInt("UseProxy", 0), c.imported ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyScriptTest,
                         ::testing::Values(PacCase{"Yes", false, IDYES, true, true},
                                           PacCase{"No", false, IDNO, true, false},
                                           // Nobody there to ask: never.
                                           PacCase{"Quiet", true, IDYES, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit holds for every counting period: what the job reads in one stays within the limit
// plus one read (and the last 50,000 bytes, which are read whole). Without a limiter the whole
// body arrives in the first period.
TEST_F(TransferJobTest, ASpeedLimitHoldsInEveryPeriod) {
    constexpr int64_t kLimit = 40000;
    constexpr int64_t kSize = 400000;
    SetSpeedLimit(kLimit);
    const std::string body = Bytes(kSize, 26);
    ScriptServer server([&](int fd, int) {
        server.Request(fd);
        WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n" + body);
        // Open until the job has read it all and closes: a close would let it read the rest at once.
        ReadUntilFd(fd, "never sent");
    });
    // The download window starts a new period every second; here a thread of the test does it,
    // ten times as often, and keeps the most any period saw.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> most{0};
    std::atomic<int> periodsWithData{0};
    std::thread ticker([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t seen = BytesThisSecond();
            ResetBytesThisSecond();
            if (seen > 0) ++periodsWithData;
            most = std::max<int64_t>(most, seen);
        }
    });
    Start(server.Url());
    const bool ended = RunToEnd(60000);
    stop = true;
    ticker.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(FileBytes() == body);
    EXPECT_LE(most.load(), kLimit + int64_t(kReadBlock) + 50000);
    EXPECT_GE(periodsWithData.load(), int((kSize - 50000) / (kLimit + int64_t(kReadBlock))));
}

}  // namespace
}  // namespace wf
