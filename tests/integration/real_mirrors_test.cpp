// A built program with Accelerate on and the block's piece checksums fetches one file over 4 to 8
// connections from mirrors of different kinds on 127.0.0.1 (nginx, apache2, lighttpd and caddy,
// each with an ETag of its own form), some of them slow, cutting connections, serving other bytes,
// answering 404 or serving a file of another size. The file arrives byte-identical, and every
// usable mirror serves a share of it (by its own access log). An https item that a server offers a
// plain-http mirror ends byte-identical without asking that mirror.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "support/files.h"
#include "support/mirrors.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

namespace fs = std::filesystem;
using test::MirrorConfig;
using test::MirrorKind;
using test::MirrorServer;
using test::ReadText;
using test::WriteText;

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

constexpr int64_t kFileBytes = 4'000'000;
// Every usable mirror holds each connection to this pace, so the first connections cannot finish
// the file before the others have started.
constexpr int64_t kPace = 512 * 1024;

// What a mirror must have done by the end of the run.
enum class Expect {
    Share,  // served at least a fair part of its share of the file
    Some,   // served some bytes of the file (a slow or cutting mirror)
    Any,    // nothing asked of it (it serves other bytes, 404 or another size)
    Never,  // never asked for the file
};

struct MirrorCase {
    const char* name;
    std::vector<std::pair<MirrorConfig, Expect>> mirrors;  // the first is the item's URL
    int connections = 8;
    bool httpsOfferingPlain = false;  // mirror 0 is https and names a tampering http mirror
};

MirrorConfig Paced(MirrorServer server) {
    return MirrorConfig(MirrorKind::Slow, kPace).On(server);
}

MirrorConfig Make(MirrorKind kind, MirrorServer server, int64_t a = 0, int64_t b = 0) {
    MirrorConfig c(kind);
    c.server = server;
    if (kind == MirrorKind::Slow) c.bytesPerSecond = a;
    if (kind == MirrorKind::Dropping) c.cutAfter = a;
    if (kind == MirrorKind::BadPiece) {
        c.badStart = a;
        c.badLength = b;
    }
    if (kind == MirrorKind::OtherSize) c.sizeDelta = a;
    return c;
}

std::string PrintCase(const testing::TestParamInfo<MirrorCase>& info) {
    return info.param.name;
}

void PrintTo(const MirrorCase& c, std::ostream* os) {
    *os << c.name;
}

const MirrorServer kNginx = MirrorServer::Nginx, kApache = MirrorServer::Apache,
                   kLighttpd = MirrorServer::Lighttpd, kCaddy = MirrorServer::Caddy;

const MirrorCase kCases[] = {
    {"FourServerPrograms",
     {{Paced(kNginx), Expect::Share},
      {Paced(kApache), Expect::Share},
      {Paced(kLighttpd), Expect::Share},
      {Paced(kCaddy), Expect::Share}},
     8},
    {"TwoServerProgramsFourConnections",
     {{Paced(kApache), Expect::Share}, {Paced(kCaddy), Expect::Share}},
     4},
    {"OneSlowMirror",
     {{Paced(kLighttpd), Expect::Share},
      {Paced(kNginx), Expect::Share},
      {Make(MirrorKind::Slow, kCaddy, 64 * 1024), Expect::Some},
      {Paced(kApache), Expect::Share}},
     8},
    {"OneMirrorCutsItsConnections",
     {{Paced(kNginx), Expect::Share},
      {Make(MirrorKind::Dropping, kLighttpd, 300'000), Expect::Some},
      {Paced(kApache), Expect::Share}},
     6},
    {"NotFoundOnOneMirror",
     {{Paced(kApache), Expect::Share},
      {Make(MirrorKind::NotFound, kCaddy), Expect::Any},
      {Paced(kNginx), Expect::Share}},
     6},
    {"CorruptMirrorFirst",
     {{Make(MirrorKind::BadPiece, kApache, 0, 1'000'000), Expect::Any},
      {Paced(kNginx), Expect::Share},
      {Paced(kLighttpd), Expect::Share},
      {Paced(kCaddy), Expect::Share}},
     8},
    {"MirrorOfAnotherSize",
     {{Paced(kNginx), Expect::Share},
      {Make(MirrorKind::OtherSize, kLighttpd, 4096), Expect::Any},
      {Paced(kCaddy), Expect::Share}},
     6},
    {"HttpsItemOfferedAPlainMirror",
     {{[] {
           MirrorConfig c = Paced(kNginx);
           c.tls = true;
           return c;
       }(),
       Expect::Share}},
     4,
     true},
};

class RealMirrors : public testing::TestWithParam<MirrorCase> {
  protected:
    void SetUp() override {
        for (const char* v :
             {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
              "FTP_PROXY", "ALL_PROXY", "NO_PROXY", "DISPLAY", "WAYLAND_DISPLAY"})
            m_home.Unset(v);
        m_home.Set("WAYFETCH_UI", "terminal");
        m_saved = m_home.Root() + "/Saved";
    }

    // A program whose block names one accelerated file with the piece checksums of `bytes`
    // (unless `pieces` is false), fetched from urls[0] with every URL as an alternate.
    std::string Build(const std::vector<std::string>& urls, int connections, const std::string& bytes,
                      bool pieces) {
        std::string block =
            "[Branded]\nAppName=Mirror Tote\n[Tote]\nName=Mirror Files\nTotalFiles=1\nDefPath=" + m_saved +
            "/\nAccelerate=1\nConnections=" + std::to_string(connections) + "\n[0000]\nURL=" + urls[0] + "\n";
        if (urls.size() > 1) {
            block += "HasAlts=1\n";
            for (size_t i = 0; i < urls.size(); ++i)
                block += "Alt" + std::to_string(i) + "=" + urls[i] + "\n";
        }
        WriteText(m_home.Root() + "/block.ini", block);
        WriteText(m_home.Root() + "/copy.bin", bytes);
        std::vector<std::string> argv = {test::kBuilder, test::kProgram, m_home.Root() + "/block.ini",
                                         m_home.Root() + "/MirrorTote"};
        if (pieces) argv.insert(argv.end(), {"--pieces", "0000=" + m_home.Root() + "/copy.bin"});
        auto r = test::RunProcess(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return m_home.Root() + "/MirrorTote";
    }

    void Settings(const std::string& lines) {
        fs::create_directories(m_home.Home() + "/.config/Quillon");
        WriteText(m_home.Home() + "/.config/Quillon/WayfetchTote.ini", "[SharedConfig]\n" + lines);
    }

    test::TempHome m_home;
    std::string m_saved;
};

TEST_P(RealMirrors, TheFileArrivesWholeAndEveryUsableMirrorServesAShare) {
    const MirrorCase& c = GetParam();
    const std::string bytes = RandomBytes(kFileBytes, 7);
    const std::string name = "big.bin";

    // The plain mirror an https item is offered: it serves other bytes, so a file it added to would
    // differ (the item has no piece checksums to catch it).
    test::MirrorSet plain(name, bytes);
    if (c.httpsOfferingPlain) {
        plain.Add({MirrorKind::BadPiece, 0, 0, kFileBytes});
        WF_START_PEER(plain);
    }
    test::MirrorSet mirrors(name, bytes);
    for (const auto& [config, expect] : c.mirrors) {
        MirrorConfig m = config;
        if (c.httpsOfferingPlain && m.tls) m.Header("X-Mirror-URL", plain.Url(0));
        mirrors.Add(m);
    }
    WF_START_PEER(mirrors);
    std::string settings;
    for (size_t i = 0; i < mirrors.Count(); ++i)
        if (!mirrors.CaFile(i).empty()) settings += "TlsCAFile=" + mirrors.CaFile(i) + "\n";
    if (!settings.empty()) Settings(settings);

    const std::string program = Build(mirrors.Urls(), c.connections, bytes, !c.httpsOfferingPlain);
    auto r = test::RunProcess({program}, "", 120000);
    std::vector<int> relayed(mirrors.Count(), -1);
    for (size_t i = 0; i < mirrors.Count(); ++i)
        if (mirrors.Relay(i)) relayed[i] = mirrors.Relay(i)->Connections();
    mirrors.Stop();  // every server's log complete
    plain.Stop();
    std::string logs;
    for (size_t i = 0; i < mirrors.Count(); ++i) {
        logs += "mirror " + std::to_string(i) + " (" + test::MirrorServerName(mirrors.Config(i).server) +
                ", " + mirrors.Url(i) +
                (relayed[i] >= 0 ? ", " + std::to_string(relayed[i]) + " connections relayed" : "") + "):";
        for (const test::LoggedRequest& q : mirrors.Requests(i))
            logs += " " + std::to_string(q.status) + "/" + std::to_string(q.bytes);
        logs += "\n";
    }
    SCOPED_TRACE("requests (status/bytes):\n" + logs);
    SCOPED_TRACE("stderr (end):\n" + r.err.substr(r.err.size() > 6000 ? r.err.size() - 6000 : 0));

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/" + name) == bytes) << "the file differs";
    EXPECT_FALSE(fs::exists(m_saved + "/" + name + ".Wayfetch"));

    int sharing = 0;
    for (const auto& m : c.mirrors) sharing += m.second == Expect::Share ? 1 : 0;
    int64_t served = 0;
    for (size_t i = 0; i < mirrors.Count(); ++i) {
        const Expect expect = c.mirrors[i].second;
        const int64_t bytesServed = mirrors.BytesServed(i);
        if (expect == Expect::Share || expect == Expect::Some) served += bytesServed;
        if (expect == Expect::Share)
            EXPECT_GE(bytesServed, kFileBytes / (4 * sharing)) << "mirror " << i << " served too little";
        if (expect == Expect::Some) EXPECT_GT(bytesServed, 0) << "mirror " << i << " was not used";
        if (expect == Expect::Never) EXPECT_EQ(mirrors.RequestCount(i), 0) << "mirror " << i << " was asked";
    }
    // No mirror sends the whole file again to a connection that asked for a part of it.
    EXPECT_LT(served, 2 * kFileBytes);
    if (c.httpsOfferingPlain) EXPECT_EQ(plain.RequestCount(0), 0) << "the plain mirror was asked";
}

INSTANTIATE_TEST_SUITE_P(Cases, RealMirrors, testing::ValuesIn(kCases), PrintCase);

}  // namespace
}  // namespace wf
