// What an answer's type and body make of a download, against our fault server: a playlist stands
// for the file it names, a program or archive saved under another name is worth a warning, a mirror
// that wants a login is dropped while others can serve, and an answer without a header is counted
// (and explained the first time).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/job_messages.h"
#include "engine/transfer_job.h"
#include "platform/shell.h"
#include "support/fault_server.h"
#include "support/files.h"
#include "support/job_driver.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::Fault;
using test::FaultServer;
using test::JobDriver;
using test::SetSetting;

std::string Data(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 7;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

std::string Answer(const std::string& type, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

class BodyKinds : public ::testing::Test {
  protected:
    void SetUp() override {
        SetDesktopOpener([this](const std::string& what) {
            m_opened.push_back(what);
            return true;
        });
    }
    void TearDown() override { SetDesktopOpener(nullptr); }

    test::TempHome m_home;
    FaultServer m_server;
    JobDriver m_driver;
    std::vector<std::string> m_opened;
};

// The playlist's entry is fetched in its place, whatever framing brings the list; a body of a
// playlist type that names no address is the file itself.
TEST_F(BodyKinds, APlaylistIsFollowedToTheFileItNames) {
    const std::string data = Data(150'000, 3);
    m_server.SetContent(data);
    const std::string entry = m_server.Url("/stream/track.bin");
    struct Case {
        const char* name;
        std::string answer;
        bool followed;
    } cases[] = {
        {"Plain", Answer("audio/x-mpegurl", entry + "\r\n"), true},
        {"Extended", Answer("audio/mpegurl; charset=utf-8", "#EXTM3U\n#EXTINF:123,Track\n" + entry + "\n"), true},
        {"NoLineEnd", Answer("audio/x-mpegurl", entry), true},
        {"UntilClose", "HTTP/1.0 200 OK\r\nContent-Type: audio/x-mpegurl\r\n\r\n" + entry + "\r\n", true},
        {"Chunked",
         "HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\nTransfer-Encoding: chunked\r\n\r\n" +
             [&] {
                 std::string body = entry + "\r\n";
                 char size[16];
                 std::snprintf(size, sizeof size, "%zx", body.size());
                 return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
             }(),
         true},
        {"NotAList", Answer("audio/x-mpegurl", "RIFF....WAVEfmt not a playlist"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobDriver driver;
        const size_t before = m_server.RequestCount();
        m_server.Script({Fault::Raw(c.answer)});
        const std::string path = m_home.Root() + "/dl/" + c.name + "/radio.m3u";
        ASSERT_TRUE(driver.Start(m_server.Url("/radio.m3u"), path));
        ASSERT_TRUE(driver.RunToEnd()) << driver.Job().LogText();
        EXPECT_EQ(driver.Window().Count(MSG_FILE_DONE), 1) << driver.Job().LogText();
        const std::string& log = driver.Job().LogText();
        if (c.followed) {
            EXPECT_NE(log.find("Extracted new URL from data"), std::string::npos) << log;
            ASSERT_EQ(m_server.RequestCount(), before + 2);
            EXPECT_EQ(m_server.Requests().back().target, "/stream/track.bin");
            EXPECT_TRUE(test::ReadText(driver.Item().LocalPath()) == data) << driver.Item().LocalPath();
        } else {
            EXPECT_EQ(log.find("Extracted new URL from data"), std::string::npos) << log;
            EXPECT_EQ(test::ReadText(driver.Item().LocalPath()), "RIFF....WAVEfmt not a playlist");
        }
    }
}

// A program or zip archive by the server's type, saved under another extension: a warning that
// names both, and the file still arrives. A fitting name, another type, or a READ.ME says nothing.
TEST_F(BodyKinds, AProgramOrArchiveUnderAnotherNameIsWarnedAbout) {
    const std::string body = Data(5'000, 5);
    struct Case {
        const char* name;
        const char* type;
        const char* file;
        const char* warning;  // "" for none
    } cases[] = {
        {"ZipAsBin", "application/zip", "setup.bin", "(\".zip\" instead of \".bin\")"},
        {"ExeAsTxt", "application/x-msdownload", "tool.txt", "(\".exe\" instead of \".txt\")"},
        {"ZipAsZip", "application/zip", "pack.ZIP", ""},
        {"ReadMe", "application/zip", "READ.ME", ""},
        {"NoExtension", "application/zip", "archive", ""},
        {"OtherType", "application/pdf", "paper.bin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobDriver driver;
        m_server.Script({Fault::Raw(Answer(c.type, body))});
        const std::string path = m_home.Root() + "/dl/" + c.name + "/" + c.file;
        ASSERT_TRUE(driver.Start(m_server.Url(std::string("/") + c.file), path));
        ASSERT_TRUE(driver.RunToEnd()) << driver.Job().LogText();
        // The box waits for the loop; let it come.
        test::SpinLoop([] { return false; }, 100);
        std::string boxes;
        for (const std::string& b : driver.Boxes()) boxes += b + "\n";
        if (*c.warning) {
            EXPECT_NE(boxes.find("The file type you entered may be incorrect."), std::string::npos) << boxes;
            EXPECT_NE(boxes.find(c.warning), std::string::npos) << boxes;
        } else {
            EXPECT_EQ(boxes.find("file type"), std::string::npos) << boxes;
        }
        EXPECT_EQ(driver.Window().Count(MSG_FILE_DONE), 1);
        EXPECT_TRUE(test::ReadText(path) == body);
    }
}

// A mirror that asks for a Basic login we do not have is dropped, and another one serves the file;
// nobody is asked for a password.
TEST_F(BodyKinds, AMirrorThatWantsALoginIsDropped) {
    const std::string data = Data(80'000, 9);
    m_server.SetContent(data);
    m_server.Script({Fault::Raw("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"members\"\r\n"
                                "Content-Length: 0\r\n\r\n")});
    DownloadItem& item = m_driver.Item();
    item.SetAltUrl(0, m_server.Url("/members/file.bin"));
    item.SetAltUrl(1, m_server.Url("/public/file.bin"));
    item.SetCount(CountField::HasAlts, 1);
    const std::string path = m_home.Root() + "/dl/file.bin";
    ASSERT_TRUE(m_driver.Start(m_server.Url("/members/file.bin"), path));
    ASSERT_TRUE(m_driver.RunToEnd()) << m_driver.Job().LogText();
    const std::string& log = m_driver.Job().LogText();
    EXPECT_NE(log.find("Requires Login and have more mirrors, discarding"), std::string::npos) << log;
    EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), 0);
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(test::ReadText(path) == data);
    for (int n = 0; n < DownloadItem::kAlternates; ++n)
        EXPECT_EQ(item.RawAltUrl(n).find("/members/"), std::string::npos) << n;
    EXPECT_EQ(m_server.Requests().back().target, "/public/file.bin");
}

// An answer without any header is saved as it came; the help page opens the first time, and the
// 11th and 21st, never in between.
TEST_F(BodyKinds, AnAnswerWithoutHeaderIsCountedAndExplainedNowAndThen) {
    struct Case {
        int countBefore;
        bool opens;
    } cases[] = {{0, true}, {1, false}, {10, true}, {15, false}, {20, true}, {21, false}};
    const std::string data = "PK" + Data(3'000, 11);
    m_server.SetContent(data);
    m_server.SetDefault(Fault::NoHeaders());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.countBefore);
        m_opened.clear();
        SetSetting("ScrewedUpHeader", c.countBefore);
        JobDriver driver;
        const std::string path = m_home.Root() + "/dl/" + std::to_string(c.countBefore) + "/file.zip";
        ASSERT_TRUE(driver.Start(m_server.Url("/file.zip"), path));
        ASSERT_TRUE(driver.RunToEnd()) << driver.Job().LogText();
        EXPECT_NE(driver.Job().LogText().find("Proxy Server or Ad-Remover Not Sending Header!"), std::string::npos);
        EXPECT_EQ(m_opened.size(), c.opens ? 1u : 0u);
        if (c.opens && !m_opened.empty()) EXPECT_EQ(m_opened[0].rfind("https://", 0), 0u) << m_opened[0];
        EXPECT_TRUE(test::ReadText(path) == data);
    }
}

}  // namespace
}  // namespace wf
