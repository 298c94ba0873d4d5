// The mirror servers the segmented tests stand on, checked with curl as the client, and the piece
// checks against the builder's own checksum values: a plain copy passes every piece, the copy a
// bad mirror serves fails exactly its changed piece.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <strings.h>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "app/data_block.h"
#include "engine/piece_check.h"
#include "support/fault_server.h"
#include "support/files.h"
#include "support/job_driver.h"
#include "support/mirrors.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::MirrorKind;
using test::MirrorSet;
using test::ReadText;
using test::WriteText;

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

struct Got {
    int status = -1;
    std::string code;
    std::string body;
};

class MirrorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_curl = test::FindProgram("curl");
        if (m_curl.empty()) GTEST_SKIP() << "curl is not installed here (scripts/deps installs it)";
    }
    Got Curl(const std::string& url, const std::string& range = "") {
        std::string out = m_home.Root() + "/curl.out";
        std::filesystem::remove(out);
        std::vector<std::string> argv = {m_curl, "-q", "-sS", "--noproxy", "*",           "--max-time",
                                         "30",   "-o", out,   "-w",        "%{http_code}"};
        if (!range.empty()) argv.insert(argv.end(), {"-r", range});
        argv.push_back(url);
        test::ProcessResult r = test::RunProcess(argv, "", 60000);
        return {r.status, r.out, ReadText(out)};
    }
    std::string m_curl;
    test::TempHome m_home;
};

TEST_F(MirrorsTest, EachKindServesAsItSays) {
    const std::string data = RandomBytes(400000, 11);
    MirrorSet mirrors("f.bin", data);
    mirrors.Add(MirrorKind::Plain);
    mirrors.Add({MirrorKind::Slow, 4 * 1024 * 1024});
    mirrors.Add({MirrorKind::BadPiece, 0, 250000, 10});
    mirrors.Add(MirrorKind::Error500);
    mirrors.Add(MirrorKind::Dropping);
    WF_START_PEER(mirrors);
    ASSERT_EQ(mirrors.Count(), 5u);

    Got plain = Curl(mirrors.Url(0));
    EXPECT_EQ(plain.code, "200");
    EXPECT_TRUE(plain.body == data);
    Got part = Curl(mirrors.Url(0), "1000-1999");
    EXPECT_EQ(part.code, "206");
    EXPECT_TRUE(part.body == data.substr(1000, 1000));
    EXPECT_EQ(mirrors.RequestCount(0), 2);

    Got slow = Curl(mirrors.Url(1));
    EXPECT_EQ(slow.code, "200");
    EXPECT_TRUE(slow.body == data);
    EXPECT_NE(ReadText(mirrors.Nginx(1)->Dir() + "/nginx.conf").find("limit_rate 4194304;"),
              std::string::npos);

    Got bad = Curl(mirrors.Url(2));
    ASSERT_EQ(bad.body.size(), data.size());
    size_t first = 0;
    while (first < data.size() && bad.body[first] == data[first]) ++first;
    EXPECT_EQ(first, 250000u);
    EXPECT_TRUE(bad.body.substr(250010) == data.substr(250010));

    EXPECT_EQ(Curl(mirrors.Url(3)).code, "500");

    Got dropped = Curl(mirrors.Url(4));
    EXPECT_NE(dropped.status, 0) << "cut short";
    EXPECT_LT(dropped.body.size(), data.size());
    EXPECT_TRUE(dropped.body == data.substr(0, dropped.body.size()));
    EXPECT_EQ(mirrors.RequestCount(4), 1);
}

// Every server program serves the file, a range of it, a 404 and another size as a mirror should,
// with an ETag of its own, and its access log reads the same way; the relay paces or cuts caddy.
TEST_F(MirrorsTest, EveryServerProgramServesAsAMirror) {
    using test::MirrorConfig;
    using test::MirrorServer;
    const std::string data = RandomBytes(300000, 13);
    const MirrorServer servers[] = {MirrorServer::Nginx, MirrorServer::Apache, MirrorServer::Lighttpd,
                                    MirrorServer::Caddy};
    MirrorSet mirrors("f.bin", data);
    for (MirrorServer server : servers) {
        mirrors.Add(
            MirrorConfig(MirrorKind::Plain).On(server).Header("X-Mirror-URL", "http://127.0.0.1:9/m.bin"));
        mirrors.Add(MirrorConfig(MirrorKind::NotFound).On(server));
        MirrorConfig other(MirrorKind::OtherSize);
        other.sizeDelta = -1000;
        mirrors.Add(other.On(server));
    }
    mirrors.Add(MirrorConfig(MirrorKind::Slow, 2 * 1024 * 1024).On(MirrorServer::Caddy));
    MirrorConfig cut(MirrorKind::Dropping);
    cut.cutAfter = 50000;
    mirrors.Add(cut.On(MirrorServer::Lighttpd));
    WF_START_PEER(mirrors);

    std::set<std::string> tags;
    for (size_t s = 0; s < std::size(servers); ++s) {
        SCOPED_TRACE(test::MirrorServerName(servers[s]));
        const size_t plain = s * 3;
        Got whole = Curl(mirrors.Url(plain));
        EXPECT_EQ(whole.code, "200");
        EXPECT_TRUE(whole.body == data);
        Got part = Curl(mirrors.Url(plain), "1000-1999");
        EXPECT_EQ(part.code, "206");
        EXPECT_TRUE(part.body == data.substr(1000, 1000));
        // The answer's headers: the ETag and the extra header.
        auto head = test::RunProcess({m_curl, "-q", "-sS", "--noproxy", "*", "-I", mirrors.Url(plain)});
        std::string etag;
        std::istringstream lines(head.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.size() > 5 && strncasecmp(line.c_str(), "etag:", 5) == 0) etag = line.substr(5);
        }
        EXPECT_FALSE(etag.empty()) << head.out;
        tags.insert(etag);
        EXPECT_NE(head.out.find("http://127.0.0.1:9/m.bin"), std::string::npos) << head.out;
        EXPECT_EQ(Curl(mirrors.Url(plain + 1)).code, "404");
        EXPECT_EQ(Curl(mirrors.Url(plain + 2)).body.size(), data.size() - 1000);
    }
    EXPECT_EQ(tags.size(), std::size(servers)) << "the servers' ETags should differ";

    Got slow = Curl(mirrors.Url(12));
    EXPECT_TRUE(slow.body == data);
    Got dropped = Curl(mirrors.Url(13));
    EXPECT_NE(dropped.status, 0) << "cut short";
    EXPECT_LT(dropped.body.size(), 50000u);
    EXPECT_TRUE(dropped.body == data.substr(0, dropped.body.size()));

    mirrors.Stop();  // lighttpd writes its log at the end
    for (size_t s = 0; s < std::size(servers); ++s) {
        SCOPED_TRACE(test::MirrorServerName(servers[s]));
        std::vector<test::LoggedRequest> got = mirrors.Requests(s * 3);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].method, "GET");
        EXPECT_EQ(got[0].status, 200);
        EXPECT_EQ(got[0].bytes, static_cast<int64_t>(data.size()));
        EXPECT_EQ(got[1].status, 206);
        EXPECT_EQ(got[1].bytes, 1000);
        EXPECT_EQ(got[2].method, "HEAD");
        EXPECT_EQ(mirrors.BytesServed(s * 3), static_cast<int64_t>(data.size()) + 1000);
        ASSERT_EQ(mirrors.Requests(s * 3 + 1).size(), 1u);
        EXPECT_EQ(mirrors.Requests(s * 3 + 1)[0].status, 404);
    }
    // Behind a relay too.
    EXPECT_EQ(mirrors.BytesServed(12), static_cast<int64_t>(data.size()));
    EXPECT_EQ(mirrors.RequestCount(13), 1);
}

// The builder's CS values of a file, by piece, and its segment size.
std::map<int, std::string> BuiltChecksums(const std::string& built, int64_t& segSize) {
    BlockSpan span = FindDataBlock(built);
    std::string text = built.substr(span.begin, span.end - span.begin);
    std::map<int, std::string> cs;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find("\r\n", pos);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(pos, e - pos);
        pos = e + 2;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "SegSize") segSize = std::stoll(value);
        if (key.size() > 2 && key.compare(0, 2, "CS") == 0) cs[std::stoi(key.substr(2))] = value;
    }
    return cs;
}

TEST_F(MirrorsTest, BuilderChecksumsPassAPlainCopyAndCatchTheBadPiece) {
    const std::string data = RandomBytes(2500000, 12);  // 12 pieces of 208,333 bytes
    const std::string file = m_home.Root() + "/file.bin";
    WriteText(file, data);
    WriteText(m_home.Root() + "/b.ini", "[0000]\nURL=http://127.0.0.1/file.bin\n");
    auto r = test::RunProcess({test::kBuilder, test::kProgram, m_home.Root() + "/b.ini",
                               m_home.Root() + "/out", "--pieces", "0000=" + file});
    ASSERT_EQ(r.status, 0) << r.err;
    int64_t segSize = 0;
    std::map<int, std::string> cs = BuiltChecksums(ReadText(m_home.Root() + "/out"), segSize);
    ASSERT_EQ(cs.size(), 12u);
    ASSERT_EQ(segSize, 2500000 / 12);

    const int64_t badStart = 5 * segSize + 77;
    MirrorSet mirrors("file.bin", data);
    mirrors.Add(MirrorKind::Plain);
    mirrors.Add({MirrorKind::BadPiece, 0, badStart, 1});
    WF_START_PEER(mirrors);
    for (size_t m = 0; m < mirrors.Count(); ++m) {
        Got got = Curl(mirrors.Url(m));
        ASSERT_EQ(got.body.size(), data.size());
        const std::string copy = m_home.Root() + "/copy" + std::to_string(m);
        WriteText(copy, got.body);
        for (const auto& [piece, value] : cs) {
            PieceChecksumParse want = ParsePieceChecksum(value);
            ASSERT_TRUE(want.ok) << value;
            ASSERT_EQ(want.value.kind, PieceHashKind::Sha1);
            const int64_t start = piece * segSize;
            const int64_t end = piece == 11 ? static_cast<int64_t>(data.size()) : start + segSize;
            PieceHashResult h = HashFileRange(copy, piece, start, end, want.value.kind);
            EXPECT_TRUE(h.complete);
            const bool bad = m == 1 && piece == 5;
            EXPECT_EQ(PieceDigestMatches(want.value, h.digestHex), !bad)
                << "mirror " << m << " piece " << piece;
        }
    }
}

// Mirror URLs a server names in its headers reach the item only as http, https or ftp URLs, into
// free slots after the URL in use, each with its own login and none of the item's.
TEST(MirrorHeaders, OnlyUsableUrlsAreAddedAndTheyInheritNoLogin) {
    test::TempHome home;
    test::FaultServer server;
    const std::string body = "hello";
    server.Script(
        {test::Fault::Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                          "X-Mirror-URL: file:///etc/passwd\r\n"
                          "Pragma: mirror-url=javascript:alert(1)\r\n"
                          "Mirror-URL: http://127.0.0.1:9/m1.bin\r\n"
                          "Pragma: mirror-url=\"ftp://anon:pw@127.0.0.1:9/m2.bin\"\r\n"
                          "X-Mirror-URL: HTTP://127.0.0.1:9/m1.bin\r\n"
                          "Connection: close\r\n\r\n" +
                          body)});
    test::JobDriver driver;
    driver.Item().SetText(TextField::User, "owner");
    driver.Item().SetText(TextField::Password, "secret");
    const std::string url = server.Url("/f.bin");
    ASSERT_TRUE(driver.Start(url, home.Root() + "/f.bin"));
    ASSERT_TRUE(driver.RunToEnd(30000, true));
    DownloadItem& item = driver.Item();
    EXPECT_EQ(item.RawAltUrl(0), url);
    EXPECT_EQ(item.AltUser(0), "owner");  // the item's own server
    EXPECT_EQ(item.RawAltUrl(1), "http://127.0.0.1:9/m1.bin");
    EXPECT_EQ(item.AltUser(1), "");
    EXPECT_EQ(item.AltPassword(1), "");
    EXPECT_EQ(item.RawAltUrl(2), "ftp://127.0.0.1:9/m2.bin");
    EXPECT_EQ(item.AltUser(2), "anon");
    EXPECT_EQ(item.AltPassword(2), "pw");
    for (int i = 3; i < DownloadItem::kAlternates; ++i) EXPECT_EQ(item.RawAltUrl(i), "") << i;
}

}  // namespace
}  // namespace wf
