// Where an item's mirrors come from and which ones it keeps, through a transfer job against our
// fault servers: a mirror-list answer is read for mirrors and never written into the file; a mirror
// of another size, one whose name does not resolve, and an FTP mirror that refuses the login or
// the file leave the list while another mirror is left, and the file comes whole from that one;
// the last mirror left stops the item with its file kept. And a built program checks a file against
// the digest its server states when the block gives none.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/job_messages.h"
#include "engine/name_lookup.h"
#include "engine/socket_errors.h"
#include "engine/transfer_job.h"
#include "support/fault_server.h"
#include "support/files.h"
#include "support/ftp_faults.h"
#include "support/job_driver.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "util/encoding.h"

namespace wf {
namespace {

using test::Fault;
using test::FaultServer;
using test::FtpFault;
using test::FtpFaultServer;
using test::JobDriver;
using test::SetSetting;

constexpr int64_t kSize = 300000;
constexpr int64_t kPartial = 100000;

class MirrorSources : public testing::Test {
  protected:
    void SetUp() override {
        SetSetting("BusyPause", 1);
        SetSetting("RetryConnectTimes", 2);
        SetProcessQuiet(false);
        m_source = m_home.Root() + "/www/source.bin";
        m_out = m_home.Root() + "/home/Downloads/file.bin";
        ASSERT_TRUE(test::MakeRandomFile(m_source, kSize, 21));
        m_bytes = test::ReadText(m_source);
        ASSERT_TRUE(m_good.SetFile(m_source));
    }
    // The item lists these URLs as its alternates, in this order.
    void Alternates(const std::vector<std::string>& urls) {
        DownloadItem& item = m_driver.Item();
        for (size_t i = 0; i < urls.size(); ++i) item.SetAltUrl(static_cast<int>(i), urls[i]);
        item.SetCount(CountField::HasAlts, 1);
    }
    bool Listed(const std::string& url) {
        for (int i = 0; i < DownloadItem::kAlternates; ++i)
            if (m_driver.Item().RawAltUrl(i) == url) return true;
        return false;
    }
    void Run(const std::string& url) {
        ASSERT_TRUE(m_driver.Start(url, m_out));
        ASSERT_TRUE(m_driver.RunToEnd(60000, true)) << m_driver.Job().LogText().substr(0, 6000);
    }
    void ExpectWhole() {
        EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << m_driver.Job().LastErrorText();
        EXPECT_TRUE(test::SameFiles(m_out, m_source)) << "the file differs";
        EXPECT_EQ(m_driver.Item().Size(), kSize);
        EXPECT_GE(m_good.RequestCount(), 1u);
        EXPECT_TRUE(m_driver.Boxes().empty()) << m_driver.Boxes().front();
    }
    std::string Log() { return m_driver.Job().LogText(); }

    test::TempHome m_home;
    JobDriver m_driver;
    FaultServer m_good;  // a mirror with the right file
    std::string m_source, m_out, m_bytes;
};

// ---- a mirror-list answer ----

struct ListCase {
    const char* name;
    const char* framing;  // "length", "chunked" or "close"
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class MirrorListAnswer : public MirrorSources, public testing::WithParamInterface<ListCase> {};

TEST_P(MirrorListAnswer, IsReadForMirrorsAndTheFileComesFromOne) {
    const std::string framing = GetParam().framing;
    const std::string body = "# mirrors of file.bin\r\nfile:///etc/passwd\r\n" + m_good.Url("/file.bin") + "\r\n";
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/file-mirror-list\r\n";
    if (framing == "length") {
        answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    } else if (framing == "chunked") {
        answer += "Transfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += 10) {
            const std::string chunk = body.substr(at, 10);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
            answer += size + chunk + "\r\n";
        }
        answer += "0\r\n\r\n";
    } else {
        answer += "Connection: close\r\n\r\n" + body;
    }
    FaultServer list;
    list.Script({Fault::Raw(answer)});
    const std::string listUrl = list.Url("/mirrors.txt");
    Run(listUrl);
    SCOPED_TRACE(Log().substr(0, 6000));
    ExpectWhole();
    EXPECT_EQ(list.RequestCount(), 1u);
    EXPECT_FALSE(Listed(listUrl)) << "the list's address serves no file";
    EXPECT_TRUE(Listed(m_good.Url("/file.bin")));
}

INSTANTIATE_TEST_SUITE_P(Framings, MirrorListAnswer,
                         testing::Values(ListCase{"length", "length"}, ListCase{"chunked", "chunked"},
                                         ListCase{"close", "close"}),
                         [](const testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// ---- a mirror with another size ----

TEST_F(MirrorSources, AMirrorOfAnotherSizeLeavesTheList) {
    FaultServer other;
    other.SetContent(m_bytes.substr(0, kSize - 1000));
    m_driver.Item().SetSize(kSize);
    Alternates({other.Url(), m_good.Url()});
    Run(other.Url());
    SCOPED_TRACE(Log().substr(0, 6000));
    ExpectWhole();
    EXPECT_NE(Log().find("Different Size, removing as alternate."), std::string::npos);
    EXPECT_FALSE(Listed(other.Url()));
}

TEST_F(MirrorSources, TheLastMirrorOfAnotherSizeStopsTheItemAndItsFileStays) {
    FaultServer other;
    other.SetContent(m_bytes.substr(0, kSize - 1000));
    std::filesystem::create_directories(m_home.Root() + "/home/Downloads");
    test::WriteText(m_out, m_bytes.substr(0, kPartial));
    m_driver.Item().SetSize(kSize);
    m_driver.Item().SetDoneCount(kPartial);
    Alternates({other.Url()});
    Run(other.Url());
    SCOPED_TRACE(Log().substr(0, 6000));
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_TRUE(m_driver.Job().LastErrorText().starts_with("ERR:SizeChanged: ")) << m_driver.Job().LastErrorText();
    EXPECT_NE(m_driver.Job().LastErrorText().find("last mirror"), std::string::npos);
    EXPECT_EQ(test::FileLength(m_out), kPartial);
    EXPECT_TRUE(test::IsPrefixOf(m_out, m_source));
    EXPECT_EQ(m_driver.Item().Size(), kSize);
}

// ---- a mirror whose name does not resolve ----

class NoSuchHost : public IResolver {
  public:
    ResolveResult Resolve(const std::string& host) override {
        if (host == "127.0.0.1") return {0, "127.0.0.1", false};
        return {kWsaHostNotFound, "", false};
    }
};

TEST_F(MirrorSources, AMirrorWhoseNameDoesNotResolveLeavesTheList) {
    SetResolver(std::make_shared<NoSuchHost>());
    const std::string gone = "http://gone.example:" + std::to_string(m_good.Port()) + "/file.bin";
    Alternates({gone, m_good.Url()});
    Run(gone);
    SetResolver(nullptr);
    SCOPED_TRACE(Log().substr(0, 6000));
    ExpectWhole();
    EXPECT_NE(Log().find("gone.example failed"), std::string::npos);
    EXPECT_FALSE(Listed(gone));
}

// ---- FTP mirrors ----

struct FtpCase {
    const char* name;
    FtpFault fault;
    bool needsLogin;     // the server wants a login the URL does not carry: 530
    const char* logged;  // the log says why the mirror went
};

void PrintTo(const FtpCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpMirrorLeft : public MirrorSources, public testing::WithParamInterface<FtpCase> {};

TEST_P(FtpMirrorLeft, ForTheNextMirror) {
    const FtpCase& c = GetParam();
    FtpFaultServer ftp;
    ftp.SetContent(m_bytes);
    ftp.SetDefault(c.fault);
    if (c.needsLogin) ftp.SetLogin("owner", "right");
    const std::string url = ftp.Url("/pub/file.bin");
    m_driver.Item().SetSize(kSize);
    Alternates({url, m_good.Url()});
    Run(url);
    SCOPED_TRACE(Log().substr(0, 6000));
    ExpectWhole();
    EXPECT_NE(Log().find(c.logged), std::string::npos) << c.logged;
    EXPECT_FALSE(Listed(url));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, FtpMirrorLeft,
    testing::Values(FtpCase{"refused_login", FtpFault::None(), true, "Requires Login and have more mirrors"},
                    FtpCase{"no_such_file", FtpFault::RefuseFile(),
                            false, "File Not Found, removing as alternate."},
                    FtpCase{"refused_file", FtpFault::RefuseFile("550 Permission denied.\r\n"), false,
                            "Server Error, removing as alternate."},
                    FtpCase{"other_size", FtpFault::SizeDiffers(1000), false,
                            "Different Size, removing as alternate."}),
    [](const testing::TestParamInfo<FtpCase>& info) { return info.param.name; });

// ---- the digest a server states ----

std::string Sha256Base64(const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
    return Base64Encode(std::string(reinterpret_cast<const char*>(out), len));
}

TEST(ServerDigestRun, AFileIsCheckedAgainstTheDigestItsServerStates) {
    test::TempHome home;
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "DISPLAY", "WAYLAND_DISPLAY"})
        home.Unset(v);
    home.Set("WAYFETCH_UI", "terminal");
    const std::string right = std::string(150000, 'r') + "right", wrong = std::string(90000, 'w') + "wrong";
    test::NginxOptions options;
    // One states the file's digest (RFC 9530), the other that of other bytes (RFC 3230).
    options.extraConfig = "    location = /files/right.bin { add_header Repr-Digest \"sha-256=:" +
                          Sha256Base64(right) + ":\"; }\n    location = /files/wrong.bin { add_header Digest \"SHA-256=" +
                          Sha256Base64("other bytes") + "\"; }\n";
    test::NginxServer web(options);
    if (!web.Start()) {
        if (web.Missing()) GTEST_SKIP() << web.Problem();
        FAIL() << web.Problem() << "\n" << web.Logs();
    }
    std::filesystem::create_directories(web.Root() + "/files");
    test::WriteText(web.Root() + "/files/right.bin", right);
    test::WriteText(web.Root() + "/files/wrong.bin", wrong);
    const std::string saved = home.Root() + "/Saved";
    test::WriteText(home.Root() + "/block.ini", "[Branded]\nAppName=Digest Tote\n[Tote]\nName=Digest Files\nTotalFiles=2\nDefPath=" +
                                                     saved + "/\n[0000]\nURL=" + web.Url("/files/right.bin") +
                                                     "\n[0001]\nURL=" + web.Url("/files/wrong.bin") + "\n");
    auto built = test::RunProcess(
        {test::kBuilder, test::kProgram, home.Root() + "/block.ini", home.Root() + "/DigestFiles"});
    ASSERT_EQ(built.status, 0) << built.err;
    auto r = test::RunProcess({home.Root() + "/DigestFiles"}, "", 120000);
    SCOPED_TRACE("stderr:\n" + r.err);
    EXPECT_EQ(r.status, 1) << "a file failed its check";
    EXPECT_EQ(test::ReadText(saved + "/right.bin"), right);
    EXPECT_EQ(test::ReadText(saved + "/wrong.bin.Wayfetch"), wrong);
    EXPECT_FALSE(std::filesystem::exists(saved + "/wrong.bin"));
    EXPECT_NE(r.err.find("do not match"), std::string::npos);
}

}  // namespace
}  // namespace wf
