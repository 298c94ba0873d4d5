// The test servers themselves, checked with curl as the client: if these fail, a failing end-to-end
// test says nothing about our engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "support/fault_server.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/run_process.h"

namespace wf {
namespace {

using test::Fault;
using test::FaultServer;
using test::ReadText;
using test::WriteText;

// std::mt19937 gives the same sequence for a seed on every platform, so the content is the same
// from run to run.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

test::NginxOptions WithTls() {
    test::NginxOptions o;
    o.tls = true;
    return o;
}

// Built on the first call and shared by the tests afterwards. The length 300000 is written out in
// many expected headers and in FaultCase::size, so changing it here means changing those too.
const std::string& Data() {
    static const std::string data = RandomBytes(300000, 7);
    return data;
}

// A folder for curl's output files, removed afterwards.
class Scratch {
  public:
    // mkdtemp replaces the X characters in the string's own buffer, so tmpl holds the real name
    // afterwards. On failure m_dir stays empty, which SetUp turns into a test failure.
    Scratch() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "wfcurl-XXXXXX").string();
        if (mkdtemp(tmpl.data())) m_dir = tmpl;
    }
    // The error_code form is used so that a failed removal does not throw out of the destructor.
    ~Scratch() {
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& Dir() const { return m_dir; }

  private:
    std::string m_dir;
};

// A refused login or a missing range still has status 0, because curl did its transfer; such tests
// look at code. status tells of transport failures: cut bodies, timeouts, failed handshakes.
struct Fetched {
    int status = -1;      // curl's exit status
    std::string code;     // HTTP status of the last response, "000" when none
    std::string connect;  // the proxy's answer to CONNECT, "000" when there was none
    std::string body;
    std::string headers;
    std::string err;
};

class CurlTest : public testing::Test {
  protected:
    // Both the skip and the fatal assertion keep the test body from running, so Curl can rely on a
    // program and a folder being there.
    void SetUp() override {
        m_curl = test::FindProgram("curl");
        if (m_curl.empty()) GTEST_SKIP() << "curl is not installed here (scripts/deps installs it)";
        ASSERT_FALSE(m_scratch.Dir().empty());
    }

    // Runs curl with `args` (the URL among them); a direct fetch unless args name a proxy.
    Fetched Curl(std::vector<std::string> args, bool direct = true) {
        std::string out = m_scratch.Dir() + "/out", hdr = m_scratch.Dir() + "/headers";
        // A body left from an earlier run must not pass for this one's. A resume needs the
        // opposite: curl works out its offset from the size of the file it finds.
        if (!keepOutput) std::filesystem::remove(out);
        std::vector<std::string> argv = {m_curl,
                                         "-q",
                                         "-sS",
                                         "--max-time",
                                         "30",
                                         "-o",
                                         out,
                                         "-D",
                                         hdr,
                                         "-w",
                                         "%{http_code} %{http_connect}"};
        // A proxy set in the environment must not change a direct fetch.
        if (direct) argv.insert(argv.end(), {"--noproxy", "*"});
        // The caller's arguments come last on purpose: for an option given twice curl takes the
        // later value, so a case can shorten the 30 second limit with its own --max-time.
        argv.insert(argv.end(), args.begin(), args.end());
        test::ProcessResult r = test::RunProcess(argv, "", 60000);
        Fetched f;
        f.status = r.status;
        // The -w text is two words, for example "200 000" for a direct fetch: code 200 and no
        // CONNECT answer. With no space in it the whole text becomes the code and connect stays
        // empty.
        f.code = r.out.substr(0, r.out.find(' '));
        f.connect = r.out.find(' ') != std::string::npos ? r.out.substr(r.out.find(' ') + 1) : "";
        f.body = ReadText(out);
        f.headers = ReadText(hdr);
        f.err = r.err;
        return f;
    }
    std::string OutPath() const { return m_scratch.Dir() + "/out"; }

    // Set it between two calls of Curl in one test. gtest builds a new fixture for each test, so
    // the setting does not carry over to the next.
    bool keepOutput = false;  // resume tests append to the last output file
    std::string m_curl;
    Scratch m_scratch;
};

// --- nginx ----------------------------------------------------------------------------------------

class NginxPeer : public CurlTest {};

// Four ways of asking for the same file. The bodies are compared inside EXPECT_TRUE, so a mismatch
// does not print 300,000 random bytes.
TEST_F(NginxPeer, ServesWholeRangesMultipartAndChunked) {
    test::NginxServer web;
    WF_START_PEER(web);
    WriteText(web.Root() + "/data.bin", Data());

    Fetched whole = Curl({web.Url("/data.bin")});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.code, "200");
    EXPECT_TRUE(whole.body == Data());

    // Both ends of a byte range are inclusive, so 1000-1999 is 1000 bytes.
    Fetched part = Curl({"-r", "1000-1999", web.Url("/data.bin")});
    EXPECT_EQ(part.code, "206");
    EXPECT_NE(part.headers.find("Content-Range: bytes 1000-1999/300000"), std::string::npos) << part.headers;
    EXPECT_TRUE(part.body == Data().substr(1000, 1000));

    // For two ranges curl stores the multipart body as it came, with delimiters and part headers,
    // so the test searches in it instead of comparing it whole.
    Fetched multi = Curl({"-r", "0-9,100-109", web.Url("/data.bin")});
    EXPECT_EQ(multi.code, "206");
    EXPECT_NE(multi.headers.find("multipart/byteranges; boundary="), std::string::npos) << multi.headers;
    EXPECT_NE(multi.body.find("Content-Range: bytes 100-109/300000"), std::string::npos);
    EXPECT_NE(multi.body.find(Data().substr(100, 10)), std::string::npos);

    // curl removes the chunk framing before it writes the file, so the body equals the data. The
    // chunking itself shows only in the headers, where a length must be absent.
    Fetched chunked = Curl({web.Url("/chunked/data.bin")});
    ASSERT_EQ(chunked.status, 0) << chunked.err;
    EXPECT_NE(chunked.headers.find("Transfer-Encoding: chunked"), std::string::npos) << chunked.headers;
    EXPECT_EQ(chunked.headers.find("Content-Length"), std::string::npos) << chunked.headers;
    EXPECT_TRUE(chunked.body == Data());
}

TEST_F(NginxPeer, BasicLoginGuardsTheAuthFolder) {
    test::NginxOptions login;
    login.authUser = "user";
    // The password holds a space and a colon on purpose. The login is split at its first colon, so
    // the later one has to survive as part of the password.
    login.authPassword = "se cret:1";
    test::NginxServer web(login);
    WF_START_PEER(web);
    WriteText(web.Root() + "/data.bin", Data());
    EXPECT_EQ(Curl({web.Url("/auth/data.bin")}).code, "401");
    EXPECT_EQ(Curl({"-u", "user:wrong", web.Url("/auth/data.bin")}).code, "401");
    Fetched in = Curl({"-u", "user:se cret:1", web.Url("/auth/data.bin")});
    EXPECT_EQ(in.code, "200");
    EXPECT_TRUE(in.body == Data());
}

TEST_F(NginxPeer, TlsSiteIsTrustedOnlyThroughItsCaFile) {
    test::NginxServer web(WithTls());
    WF_START_PEER(web);
    WriteText(web.Root() + "/data.bin", Data());
    // The path goes to --cacert next, so an empty one would make the following failures
    // misleading.
    ASSERT_FALSE(web.CaFile().empty());

    // --cacert makes curl check the certificate against this file, which is what lets a
    // certificate unknown to the system pass.
    Fetched trusted = Curl({"--cacert", web.CaFile(), web.TlsUrl("/data.bin")});
    ASSERT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_TRUE(trusted.body == Data());
    // The certificate names localhost too.
    std::string byName = "https://localhost:" + std::to_string(web.TlsPort()) + "/data.bin";
    // Same port and same CA, but another host name: this checks the name in the certificate, not
    // the trust in its issuer.
    EXPECT_EQ(Curl({"--cacert", web.CaFile(), byName}).status, 0);
    // Without the CA the certificate is unknown: curl's "peer certificate cannot be authenticated".
    EXPECT_EQ(Curl({web.TlsUrl("/data.bin")}).status, 60);
    // The plain port still serves clear text next to it.
    EXPECT_EQ(Curl({web.Url("/data.bin")}).code, "200");
}

TEST_F(NginxPeer, TwoAtOnceGetTheirOwnPortsAndStopFreesThem) {
    test::NginxServer a, b;
    WF_START_PEER(a);
    WF_START_PEER(b);
    EXPECT_NE(a.Port(), b.Port());
    // The number is copied before Stop, so the later check does not depend on what a stopped
    // server reports as its port. Seeing the port answer first gives the check after Stop its
    // meaning.
    uint16_t port = a.Port();
    EXPECT_TRUE(test::PortAnswers(port));
    a.Stop();
    EXPECT_FALSE(a.Running());
    EXPECT_FALSE(test::PortAnswers(port));
    // Stopping one server must leave the other running.
    EXPECT_TRUE(test::PortAnswers(b.Port()));
}

// --- HTTP proxies -----------------------------------------------------------------------------------

struct ProxyCase {
    // Becomes the last part of the test's name, where gtest accepts letters, digits and
    // underscores.
    const char* name;
    // A factory and not a server: the cases are built when the tests are registered, while each
    // test needs a new server of its own, with or without a login.
    std::function<std::unique_ptr<test::PeerServer>(test::ProxyLogin)> make;
};

// gtest finds this by the argument's type and uses it to print the parameter; otherwise it would
// dump the bytes of the struct.
void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpProxyPeer : public CurlTest, public testing::WithParamInterface<ProxyCase> {};

// The same file is fetched three ways: forwarded by the proxy, through a tunnel for plain HTTP,
// and through a tunnel for TLS. Fetched::connect tells them apart, since the body is the same each
// time.
TEST_P(HttpProxyPeer, ForwardsRequestsAndTunnelsConnect) {
    test::NginxServer web(WithTls());
    WF_START_PEER(web);
    WriteText(web.Root() + "/data.bin", Data());
    // Empty braces make a login without values, so this proxy asks for none.
    auto proxy = GetParam().make({});
    WF_START_PEER(*proxy);
    std::string via = "http://127.0.0.1:" + std::to_string(proxy->Port());

    // The false matters: --noproxy with a star would override -x, and the fetch would go round the
    // proxy and still deliver the right body.
    Fetched plain = Curl({"-x", via, web.Url("/data.bin")}, false);
    ASSERT_EQ(plain.status, 0) << plain.err << proxy->Logs();
    EXPECT_EQ(plain.connect, "000");  // forwarded, not tunnelled
    EXPECT_TRUE(plain.body == Data());

    // -p makes curl send CONNECT even for an http URL, which it would otherwise hand to the proxy
    // as a plain request.
    Fetched tunnel = Curl({"-x", via, "-p", web.Url("/data.bin")}, false);
    ASSERT_EQ(tunnel.status, 0) << tunnel.err << proxy->Logs();
    EXPECT_EQ(tunnel.connect, "200");
    EXPECT_TRUE(tunnel.body == Data());

    // An https URL goes through CONNECT without -p. TLS runs from curl to the web server inside
    // the tunnel, so it is the web server's CA that curl needs.
    Fetched tls = Curl({"-x", via, "--cacert", web.CaFile(), web.TlsUrl("/data.bin")}, false);
    ASSERT_EQ(tls.status, 0) << tls.err << proxy->Logs();
    EXPECT_EQ(tls.connect, "200");
    EXPECT_TRUE(tls.body == Data());
}

TEST_P(HttpProxyPeer, AsksForBasicProxyLogin) {
    test::NginxServer web(WithTls());
    WF_START_PEER(web);
    WriteText(web.Root() + "/data.bin", Data());
    auto proxy = GetParam().make({"proxyuser", "pr0xy-pass"});
    WF_START_PEER(*proxy);
    std::string via = "http://127.0.0.1:" + std::to_string(proxy->Port());

    // The proxy's refusal of a forwarded request is an ordinary HTTP answer, so it shows up in
    // code. For the tunnel further down the same 407 answers the CONNECT and shows up in connect,
    // and curl fails.
    EXPECT_EQ(Curl({"-x", via, web.Url("/data.bin")}, false).code, "407");
    // tinyproxy answers a wrong login with 401, squid with 407.
    std::string wrong = Curl({"-x", via, "-U", "proxyuser:wrong", web.Url("/data.bin")}, false).code;
    EXPECT_TRUE(wrong == "401" || wrong == "407") << wrong;
    // -U is the login for the proxy; -u, used in the nginx test, is the one for the web server.
    Fetched in = Curl({"-x", via, "-U", "proxyuser:pr0xy-pass", web.Url("/data.bin")}, false);
    ASSERT_EQ(in.status, 0) << in.err << proxy->Logs();
    EXPECT_TRUE(in.body == Data());

    Fetched refused = Curl({"-x", via, "--cacert", web.CaFile(), web.TlsUrl("/data.bin")}, false);
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.connect, "407");
    Fetched tunnel = Curl(
        {"-x", via, "-U", "proxyuser:pr0xy-pass", "--cacert", web.CaFile(), web.TlsUrl("/data.bin")}, false);
    ASSERT_EQ(tunnel.status, 0) << tunnel.err << proxy->Logs();
    EXPECT_TRUE(tunnel.body == Data());
}

// Runs both tests against both proxies. The last argument takes the case's name for the test's
// name, so a failure says which proxy it was.
INSTANTIATE_TEST_SUITE_P(
    Peers, HttpProxyPeer,
    testing::Values(
        ProxyCase{"squid", [](test::ProxyLogin l) { return std::make_unique<test::SquidProxy>(l); }},
        ProxyCase{"tinyproxy", [](test::ProxyLogin l) { return std::make_unique<test::TinyProxy>(l); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- SOCKS ----------------------------------------------------------------------------------------------

struct SocksCase {
    const char* name;
    // Takes no login, unlike ProxyCase::make: whether the server asks for one is settled by the
    // factory chosen for the row.
    std::function<std::unique_ptr<test::PeerServer>()> make;
    // With socks5 curl resolves the host itself and sends an address; with socks5h it passes the
    // host on for the proxy to resolve. socks4 carries IPv4 addresses.
    const char* scheme;       // curl's proxy scheme
    // Placed directly before the host when the proxy URL is put together, so a login has to bring
    // its own @ sign.
    const char* credentials;  // "user:password@" or ""
    bool works;
};

void PrintTo(const SocksCase& c, std::ostream* os) {
    *os << c.name;
}

class SocksPeer : public CurlTest, public testing::WithParamInterface<SocksCase> {};

// Each row is one pairing of server, protocol and login. The web server is the same in all of
// them, so a difference in outcome comes from the SOCKS side.
TEST_P(SocksPeer, FetchesThroughTheServer) {
    test::NginxServer web;
    WF_START_PEER(web);
    WriteText(web.Root() + "/data.bin", Data());
    auto socks = GetParam().make();
    WF_START_PEER(*socks);
    std::string via = std::string(GetParam().scheme) + "://" + GetParam().credentials +
                      "127.0.0.1:" + std::to_string(socks->Port());
    Fetched f = Curl({"-x", via, web.Url("/data.bin")}, false);
    if (GetParam().works) {
        ASSERT_EQ(f.status, 0) << f.err << socks->Logs();
        EXPECT_TRUE(f.body == Data());
    } else {
        // The exact exit status matters: it shows that the fetch failed while talking to the
        // proxy, not because the web server was out of reach.
        EXPECT_EQ(f.status, 97) << "curl's \"proxy handshake error\"; " << f.err;
        EXPECT_TRUE(f.body.empty());
    }
}

// The factories return the base type, so the test handles the servers alike through PeerServer.
std::unique_ptr<test::PeerServer> Dante() {
    return std::make_unique<test::DanteSocks>();
}
std::unique_ptr<test::PeerServer> Micro() {
    return std::make_unique<test::MicroSocks>();
}
// The login here and the one in the microsocks_login row must agree; the two rows that expect
// failure send none or a wrong one to the same server.
std::unique_ptr<test::PeerServer> MicroLogin() {
    return std::make_unique<test::MicroSocks>(test::ProxyLogin{"sockuser", "s0cks"});
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SocksPeer,
    testing::Values(SocksCase{"dante_socks4", Dante, "socks4", "", true},
                    SocksCase{"dante_socks5", Dante, "socks5", "", true},
                    SocksCase{"dante_socks5_names", Dante, "socks5h", "", true},
                    SocksCase{"microsocks_socks5", Micro, "socks5", "", true},
                    SocksCase{"microsocks_login", MicroLogin, "socks5", "sockuser:s0cks@", true},
                    SocksCase{"microsocks_no_login", MicroLogin, "socks5", "", false},
                    SocksCase{"microsocks_wrong_password", MicroLogin, "socks5", "sockuser:nope@", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the fault server -----------------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    // Set as the server's default, so it applies to every request of the case, however many curl
    // makes.
    Fault fault;
    // Put before the URL on curl's command line; leave the URL out, since the test adds it.
    std::vector<std::string> curlArgs;
    // Gets both sides of the exchange: what curl ended up with and what the server noted about the
    // first request.
    std::function<void(const Fetched&, const test::FaultRequest&)> check;
    // Last in the struct so that most rows can leave it out. The trickle cases shorten it to keep
    // their running time down.
    size_t size = 300000;  // bytes served
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultServerPeer : public CurlTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultServerPeer, CurlSeesTheFault) {
    FaultServer server;
    std::string data = Data().substr(0, GetParam().size);
    server.SetContent(data);
    server.SetDefault(GetParam().fault);
    std::vector<std::string> args = GetParam().curlArgs;
    args.push_back(server.Url());
    Fetched f = Curl(args);
    // The server may still be noting the request when curl has ended, so the test waits for it. It
    // is fatal because at(0) below throws on an empty list.
    ASSERT_TRUE(server.WaitForRequests(1, 10000));
    // A random drop point depends on the seed, so a failure message has to carry it for the run to
    // be repeated.
    SCOPED_TRACE("seed " + std::to_string(server.Seed()) + "; curl said: " + f.err);
    GetParam().check(f, server.Requests().at(0));
}

// Compares with all of Data(), so it suits only cases that keep the default size.
const auto kWhole = [](const Fetched& f, const test::FaultRequest&) {
    EXPECT_EQ(f.status, 0);
    EXPECT_TRUE(f.body == Data());
};

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultServerPeer,
    testing::Values(
        FaultCase{"serve", Fault::Serve(), {}, kWhole},
        FaultCase{"serve_range",
                  Fault::Serve(),
                  {"-r", "100-199"},
                  [](const Fetched& f, const test::FaultRequest& r) {
                      // Inclusive ends on both sides: 100-199 is 100 bytes, and the server's own
                      // parsing of the request is checked next to curl's view.
                      EXPECT_EQ(f.code, "206");
                      EXPECT_NE(f.headers.find("Content-Range: bytes 100-199/300000"), std::string::npos);
                      EXPECT_TRUE(f.body == Data().substr(100, 100));
                      EXPECT_EQ(r.rangeStart, 100);
                      EXPECT_EQ(r.rangeEnd, 199);
                  }},
        FaultCase{"range_past_end",
                  Fault::Serve(),
                  {"-r", "300000-"},
                  [](const Fetched& f, const test::FaultRequest&) {
                      // The last byte is number 299999, so a range starting at 300000 holds
                      // nothing. The star stands where the range would be, followed by the real
                      // size.
                      EXPECT_EQ(f.code, "416");
                      EXPECT_NE(f.headers.find("Content-Range: bytes */300000"), std::string::npos);
                  }},
        FaultCase{"drop_at",
                  Fault::DropAt(5000),
                  {},
                  [](const Fetched& f, const test::FaultRequest& r) {
                      // The drop point counts body bytes: 5000 means bytes 0 to 4999 arrive and
                      // the rest of the promised 300000 does not.
                      EXPECT_EQ(f.status, 18) << "curl's \"partial file\"";
                      EXPECT_TRUE(f.body == Data().substr(0, 5000));
                      EXPECT_EQ(r.dropPoint, 5000);
                  }},
        FaultCase{"drop_at_random",
                  Fault::DropAtRandom(),
                  {},
                  [](const Fetched& f, const test::FaultRequest& r) {
                      EXPECT_EQ(f.status, 18);
                      // Strictly inside the file: at 0 nothing would have arrived, and at 300000
                      // nothing would be missing. Checked before the cast, where a negative value
                      // would turn into a huge one.
                      ASSERT_GT(r.dropPoint, 0);
                      ASSERT_LT(r.dropPoint, 300000);
                      EXPECT_TRUE(f.body == Data().substr(0, static_cast<size_t>(r.dropPoint)));
                  }},
        FaultCase{"drop_with_reset",
                  Fault::DropAt(5000, true),
                  {},
                  [](const Fetched& f, const test::FaultRequest&) {
                      // A reset can discard data the client has not read yet, so fewer than 5000
                      // bytes may arrive, and the exit status is not pinned down either.
                      EXPECT_NE(f.status, 0);
                      EXPECT_LE(f.body.size(), 5000u);
                  }},
        // curl checks the answer to a resume and refuses a range it did not ask for.
        FaultCase{"wrong_content_range",
                  Fault::WrongContentRange(-1000),
                  {"-C", "1000"},
                  [](const Fetched& f, const test::FaultRequest& r) {
                      // The shift moves both ends: asked for 1000-299999, the server claims
                      // 0-298999 and leaves the total at 300000. curl sees a start of 0 where it
                      // wanted 1000 and gives up.
                      EXPECT_EQ(f.status, 33) << "curl's \"range error\"";
                      EXPECT_EQ(r.Header("Range"), "bytes=1000-");
                      EXPECT_NE(f.headers.find("Content-Range: bytes 0-298999/300000"), std::string::npos);
                  }},
        FaultCase{"content_range_text",
                  Fault::ContentRangeText("bytes x-y/z"),
                  {"-r", "0-99"},
                  [](const Fetched& f, const test::FaultRequest&) {
                      // The header must arrive letter for letter; the line end in the search text
                      // rules out anything added behind it.
                      EXPECT_NE(f.headers.find("Content-Range: bytes x-y/z\r\n"), std::string::npos);
                  }},
        FaultCase{"length_too_long",
                  Fault::LyingLength(1000),
                  {},
                  [](const Fetched& f, const test::FaultRequest&) {
                      // 300000 + 1000 = 301000 is promised and 300000 sent, so curl gets the whole
                      // file and still reports it as partial.
                      EXPECT_EQ(f.status, 18);
                      EXPECT_NE(f.headers.find("Content-Length: 301000"), std::string::npos);
                      EXPECT_TRUE(f.body == Data());
                  }},
        FaultCase{"length_too_short",
                  Fault::LyingLength(-1000),
                  {},
                  [](const Fetched& f, const test::FaultRequest&) {
                      // curl stops at the promised 299000 bytes and calls it a success, so the
                      // missing 1000 bytes show only in the body.
                      EXPECT_EQ(f.status, 0);
                      EXPECT_TRUE(f.body == Data().substr(0, 299000));
                  }},
        FaultCase{"garbage_status",
                  Fault::GarbageStatus(),
                  {},
                  [](const Fetched& f, const test::FaultRequest&) {
                      // Which error curl picks is left open. 7 is its "could not connect", which
                      // would mean that the garbage was never read.
                      EXPECT_NE(f.status, 0);
                      EXPECT_NE(f.status, 7) << "it did connect";
                  }},
        FaultCase{"long_header",
                  Fault::LongHeader(20000),
                  {},
                  [](const Fetched& f, const test::FaultRequest&) {
                      EXPECT_EQ(f.status, 0);
                      // "X-Filler: " is 10 characters, so 19,990 letters bring the line to 20,000
                      // without its line end.
                      EXPECT_NE(f.headers.find("\r\nX-Filler: " + std::string(20000 - 10, 'a') + "\r\n"),
                                std::string::npos);
                      EXPECT_TRUE(f.body == Data());
                  }},
        FaultCase{"header_beyond_curls_limit",
                  Fault::LongHeader(300000),
                  {},
                  [](const Fetched& f, const test::FaultRequest&) {
                      // The same fault with a length curl does not accept: it stops in the
                      // headers, so no body is written.
                      EXPECT_NE(f.status, 0);
                      EXPECT_TRUE(f.body.empty());
                  }},
        FaultCase{"chunk_size_overflow",
                  Fault::ChunkOverflow(),
                  {},
                  [](const Fetched& f, const test::FaultRequest&) {
                      EXPECT_EQ(f.status, 56) << "curl's \"failure in receiving network data\"";
                      // The headers are well formed and reach curl, so the failure comes from the
                      // chunk size in the body.
                      EXPECT_NE(f.headers.find("Transfer-Encoding: chunked"), std::string::npos);
                  }},
        FaultCase{"chunked",
                  Fault::Chunked(777),
                  {},
                  [](const Fetched& f, const test::FaultRequest& r) {
                      kWhole(f, r);
                      EXPECT_NE(f.headers.find("Transfer-Encoding: chunked"), std::string::npos);
                      EXPECT_EQ(f.headers.find("Content-Length"), std::string::npos);
                  }},
        FaultCase{"trickle_completes",
                  Fault::Trickle(100, 5),
                  {},
                  [](const Fetched& f, const test::FaultRequest&) {
                      // 2000 bytes in writes of 100 are 20 writes 5 ms apart, about a tenth of a
                      // second. kWhole would fail here, as the content is shorter than Data().
                      EXPECT_EQ(f.status, 0);
                      EXPECT_TRUE(f.body == Data().substr(0, 2000));
                  },
                  2000},
        // 30 writes 100 ms apart cannot finish within curl's one second.
        FaultCase{"trickle_outlasts_a_timeout",
                  Fault::Trickle(100, 100),
                  {"--max-time", "1"},
                  [](const Fetched& f, const test::FaultRequest&) {
                      // At about three seconds for the whole body, the one second limit strikes on
                      // the way, so part of the 3000 bytes is missing.
                      EXPECT_EQ(f.status, 28) << "curl's \"operation timed out\"";
                      EXPECT_LT(f.body.size(), 3000u);
                  },
                  3000},
        FaultCase{"no_headers", Fault::NoHeaders(), {"--http0.9"}, kWhole},
        FaultCase{"interim_then_the_answer",
                  Fault::Interim("HTTP/1.1 100 Continue\r\n\r\n", false),
                  {},
                  [](const Fetched& f, const test::FaultRequest& r) {
                      // The interim answer must not disturb the real one. curl's header file keeps
                      // the headers of both, which is why the 100 can be found there.
                      kWhole(f, r);
                      EXPECT_NE(f.headers.find("HTTP/1.1 100 Continue"), std::string::npos);
                  }},
        // curl takes a 206 it did not ask for as it comes: the parts with their delimiters.
        FaultCase{"multipart",
                  Fault::Multipart({{0, 3}, {10, 13}}),
                  {},
                  [](const Fetched& f, const test::FaultRequest&) {
                      EXPECT_EQ(f.code, "206");
                      EXPECT_NE(f.headers.find("multipart/byteranges; boundary="), std::string::npos);
                      // The ranges are inclusive, so 0-3 is 4 bytes. The blank line straight after
                      // Content-Range ties the data to its own part header.
                      EXPECT_NE(f.body.find("Content-Range: bytes 0-3/300000\r\n\r\n" + Data().substr(0, 4)),
                                std::string::npos);
                      EXPECT_NE(
                          f.body.find("Content-Range: bytes 10-13/300000\r\n\r\n" + Data().substr(10, 4)),
                          std::string::npos);
                  }},
        FaultCase{"empty_partial",
                  Fault::EmptyPartial(),
                  {},
                  [](const Fetched& f, const test::FaultRequest&) {
                      EXPECT_EQ(f.code, "206");
                      // The odd text is what start + length - 1 gives for an empty range at 0: 0 +
                      // 0 - 1 = -1, with a total of 0.
                      EXPECT_NE(f.headers.find("Content-Range: bytes 0--1/0"), std::string::npos);
                      EXPECT_TRUE(f.body.empty());
                  }},
        // If-Range with the date the server sends: the range; with another date: the whole file.
        FaultCase{"if_range_same_version",
                  Fault::Serve(),
                  {"-r", "100-199", "-H", "If-Range: Wed, 21 Oct 2015 07:28:00 GMT"},
                  [](const Fetched& f, const test::FaultRequest& r) {
                      // The dates match, so the server honours the range and does not mark the
                      // request as one for another version.
                      EXPECT_EQ(f.code, "206");
                      EXPECT_TRUE(f.body == Data().substr(100, 100));
                      EXPECT_FALSE(r.otherVersion);
                  }},
        FaultCase{"if_range_other_version",
                  Fault::Serve(),
                  {"-r", "100-199", "-H", "If-Range: Thu, 22 Oct 2015 07:28:00 GMT"},
                  [](const Fetched& f, const test::FaultRequest& r) {
                      // The range is dropped although it was asked for: a piece of a changed file
                      // must not be joined to old data, so the answer is a full 200.
                      EXPECT_EQ(f.code, "200");
                      EXPECT_TRUE(f.body == Data());
                      EXPECT_TRUE(r.otherVersion);
                  }},
        FaultCase{"raw",
                  Fault::Raw("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"),
                  {},
                  [](const Fetched& f, const test::FaultRequest&) {
                      // curl does not follow a redirect without -L, so the 302 itself is the
                      // result.
                      EXPECT_EQ(f.code, "302");
                      EXPECT_NE(f.headers.find("Location: /elsewhere"), std::string::npos);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain fixture for scenarios that need several requests to one server, which the one-request
// cases above do not cover.
class FaultServerResume : public CurlTest {};

// The scenario the engine's tests build on: a cut download, then a resume from the partial file.
TEST_F(FaultServerResume, CutThenResumedFromTheFileOnDisk) {
    // A second folder keeps the served file apart from curl's output, which lies in m_scratch.
    Scratch files;
    std::string source = files.Dir() + "/source.bin";
    WriteText(source, Data());
    FaultServer server;
    ASSERT_TRUE(server.SetFile(source));
    // One scripted fault for the first request; the resume then finds the script used up and is
    // served normally.
    server.Script({Fault::DropAtRandom()});

    Fetched cut = Curl({server.Url()});
    EXPECT_EQ(cut.status, 18);
    ASSERT_TRUE(server.WaitForRequests(1, 10000));
    int64_t dropped = server.Requests()[0].dropPoint;
    // What curl stored must equal what the server says it sent, as the expected offset of the
    // resume is taken from the server's number.
    ASSERT_EQ(static_cast<int64_t>(cut.body.size()), dropped) << "seed " << server.Seed();

    // Must come before the next call, which would otherwise delete the partial file, and -C -
    // would start again from 0.
    keepOutput = true;
    // -C - takes the offset from the file's size. A cut at 120000, say, asks for bytes=120000- and
    // appends the remaining 180000 bytes.
    Fetched resumed = Curl({"-C", "-", server.Url()});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.code, "206");
    ASSERT_TRUE(server.WaitForRequests(2, 10000));
    auto reqs = server.Requests();
    EXPECT_EQ(reqs[1].Header("Range"), "bytes=" + std::to_string(dropped) + "-");
    EXPECT_EQ(reqs[1].bodyStart, dropped);
    EXPECT_TRUE(ReadText(OutPath()) == Data());
}

// Requests take the script's faults in turn, also on a kept-alive connection.
TEST_F(FaultServerResume, ScriptRunsInOrderThenTheDefault) {
    FaultServer server;
    server.SetContent(Data().substr(0, 1000));
    // The empty 500 states its length, so curl knows where it ends. Two faults are scripted for
    // three requests, so the last one shows the default.
    server.Script({Fault::Raw("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"), Fault::Chunked(10)});
    EXPECT_EQ(Curl({server.Url()}).code, "500");
    // Two URLs in one curl run share its connection.
    Fetched second = Curl({server.Url(), "-o", m_scratch.Dir() + "/out2", server.Url("/again")});
    // Curl() has already given one -o, which goes with the first URL; the -o given here goes with
    // the second, so both bodies are kept out of stdout and the -w text.
    EXPECT_EQ(second.status, 0) << second.err;
    ASSERT_TRUE(server.WaitForRequests(3, 10000));
    auto reqs = server.Requests();
    // Request 0 was the 500 of the first run. The chunked fault goes to the next request and is
    // not repeated for the one after it.
    EXPECT_EQ(reqs[1].mode, test::FaultMode::Chunked);
    EXPECT_EQ(reqs[2].mode, test::FaultMode::Serve);
    EXPECT_EQ(reqs[2].target, "/again");
}

}  // namespace
}  // namespace wf
