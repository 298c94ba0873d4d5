/*
 * Checks how proxy settings are gathered from the system: from environment variables, from GNOME's
 * gsettings and from a PAC file on disk, together with the runner that captures a program's
 * output. The variable cases each start from a temporary home with the listed variables unset. The
 * GNOME tests use a fake desktop that answers by command line, the arguments joined with spaces,
 * and keeps the argument lists it was asked to run, so both the parsed values and the commands can
 * be compared. The runner tests name real programs, and the PAC test works on a real file.
 */
#include "platform/desktop_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/fake_desktop.h"
#include "support/temp_home.h"

namespace wf {
namespace {

// REQUEST_METHOD belongs here although it names no proxy: its presence marks a CGI run, where
// HTTP_PROXY is ignored, so a value inherited from the test's surroundings would change the
// results.
const char* const kProxyEnv[] = {"http_proxy", "HTTP_PROXY", "https_proxy",   "HTTPS_PROXY",
                                 "ftp_proxy",  "FTP_PROXY",  "all_proxy",     "ALL_PROXY",
                                 "no_proxy",   "NO_PROXY",   "REQUEST_METHOD"};

TEST(ProxyVariables, ReadTable) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        ProxyVariables want;  // http_proxy, https_proxy, ftp_proxy, all_proxy, no_proxy
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"lower case wins",
         {{"http_proxy", "lower:1"}, {"HTTP_PROXY", "upper:2"}},
         {"lower:1", "", "", "", ""}},
        {"upper case alone", {{"HTTPS_PROXY", "upper:2"}}, {"", "upper:2", "", "", ""}},
        {"empty lower case means none", {{"http_proxy", ""}, {"HTTP_PROXY", "upper:2"}}, {}},
        {"HTTP_PROXY ignored in CGI", {{"HTTP_PROXY", "evil:1"}, {"REQUEST_METHOD", "GET"}}, {}},
#ifndef _WIN32
        // Windows' variable names are case-blind: there http_proxy is the client's HTTP_PROXY.
        {"http_proxy kept in CGI",
         {{"http_proxy", "good:1"}, {"REQUEST_METHOD", "GET"}},
         {"good:1", "", "", "", ""}},
#endif
        {"only HTTP_PROXY is the client's in CGI",
         {{"HTTPS_PROXY", "s:1"}, {"ALL_PROXY", "a:2"}, {"REQUEST_METHOD", "GET"}},
         {"", "s:1", "", "a:2", ""}},
        {"every variable",
         {{"http_proxy", "h"},
          {"https_proxy", "s"},
          {"FTP_PROXY", "f"},
          {"all_proxy", "a"},
          {"NO_PROXY", "n"}},
         {"h", "s", "f", "a", "n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        // Unset before setting: an inherited lower-case variable would win over the upper-case one
        // a case sets.
        for (const char* name : kProxyEnv) home.Unset(name);
        for (const auto& [name, value] : c.env) home.Set(name, value);
        ProxyVariables v = ReadProxyVariables();
        EXPECT_EQ(v.http, c.want.http);
        EXPECT_EQ(v.https, c.want.https);
        EXPECT_EQ(v.ftp, c.want.ftp);
        EXPECT_EQ(v.all, c.want.all);
        EXPECT_EQ(v.noProxy, c.want.noProxy);
    }
}

class GnomeProxyTest : public ::testing::Test {
  protected:
    test::FakeDesktop m_desktop;
};

// The values cover the forms the parser must take: single and double quotes, an escaped quote, a
// typed number (uint32 8443), a list, and a last line ending in \r\n. The http group says "enabled
// false", yet its host is still expected in the result.
const char* const kGnomeList =
    "org.gnome.system.proxy autoconfig-url ''\n"
    "org.gnome.system.proxy ignore-hosts ['localhost', '127.0.0.0/8', '::1', '*.corp.example']\n"
    "org.gnome.system.proxy mode 'manual'\n"
    "org.gnome.system.proxy use-same-proxy true\n"
    "org.gnome.system.proxy.ftp host ''\n"
    "org.gnome.system.proxy.ftp port 0\n"
    "org.gnome.system.proxy.http authentication-password 'it\\'s'\n"
    "org.gnome.system.proxy.http authentication-user 'gnome'\n"
    "org.gnome.system.proxy.http enabled false\n"
    "org.gnome.system.proxy.http host 'gproxy.example'\n"
    "org.gnome.system.proxy.http port 8080\n"
    "org.gnome.system.proxy.http use-authentication true\n"
    "org.gnome.system.proxy.https host \"tls.example\"\n"
    "org.gnome.system.proxy.https port uint32 8443\n"
    "org.gnome.system.proxy.socks host 'gsocks.example'\n"
    "org.gnome.system.proxy.socks port 1081\r\n";

#ifndef _WIN32
// GNOME's settings through gsettings are a Linux desktop's (Windows reads Internet Settings).
TEST_F(GnomeProxyTest, ManualSettingsAreReadFromGsettings) {
    // The mode has its own answer because the reader asks for it first and lists the rest only
    // when it is 'manual'.
    m_desktop.answers["gsettings get org.gnome.system.proxy mode"] = "'manual'\n";
    m_desktop.answers["gsettings list-recursively org.gnome.system.proxy"] = kGnomeList;
    GnomeProxySettings g;
    ASSERT_TRUE(ReadGnomeProxySettings(g));
    EXPECT_EQ(g.http.host, "gproxy.example");
    EXPECT_EQ(g.http.port, 8080);
    // use-same-proxy is true in the list, but https keeps its own host: the flag is reported and
    // not applied here.
    EXPECT_EQ(g.https.host, "tls.example");
    EXPECT_EQ(g.https.port, 8443);
    EXPECT_EQ(g.ftp.host, "");
    EXPECT_EQ(g.ftp.port, 0);
    EXPECT_EQ(g.socks.host, "gsocks.example");
    EXPECT_EQ(g.socks.port, 1081);
    EXPECT_TRUE(g.useAuthentication);
    EXPECT_EQ(g.user, "gnome");
    // gsettings prints it\'s between single quotes; the backslash goes and the quote stays.
    EXPECT_EQ(g.password, "it's");
    EXPECT_TRUE(g.useSameProxy);
    EXPECT_EQ(g.ignoreHosts, (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1", "*.corp.example"}));
    // Run as a program with its arguments, never through a shell.
    ASSERT_EQ(m_desktop.calls.size(), 2u);
    EXPECT_EQ(m_desktop.calls[0],
              (std::vector<std::string>{"gsettings", "get", "org.gnome.system.proxy", "mode"}));
    EXPECT_EQ(m_desktop.calls[1],
              (std::vector<std::string>{"gsettings", "list-recursively", "org.gnome.system.proxy"}));
}

TEST_F(GnomeProxyTest, NothingWithoutManualProxiesOrWithoutGsettings) {
    // The full list is on offer throughout, so a reader that overlooked the mode would find
    // gproxy.example and fail the checks below.
    m_desktop.answers["gsettings list-recursively org.gnome.system.proxy"] = kGnomeList;
    GnomeProxySettings g;
    for (const char* mode : {"'none'\n", "'auto'\n"}) {
        SCOPED_TRACE(mode);
        // Calls add up over the loop; without clearing, the second mode would count the first
        // one's call too.
        m_desktop.calls.clear();
        m_desktop.answers["gsettings get org.gnome.system.proxy mode"] = mode;
        EXPECT_FALSE(ReadGnomeProxySettings(g));
        // The settings are not listed when the mode says there are none to use.
        EXPECT_EQ(m_desktop.calls.size(), 1u);
        EXPECT_EQ(g.http.host, "");
    }
    m_desktop.answers.clear();  // gsettings missing: the runner fails
    EXPECT_FALSE(ReadGnomeProxySettings(g));
}
#endif

#ifndef _WIN32
// echo and false are programs on Linux; on Windows they are the shell's own words.
TEST(RunCommand, CapturesOutputWithoutAShell) {
    std::string out;
    ASSERT_TRUE(RunCommandCapture({"echo", "a;b", "$HOME", "`x`"}, 5000, out));
    // The arguments arrive as written: no shell expanded or split them.
    EXPECT_EQ(out, "a;b $HOME `x`\n");
    // Three ways to fail: a program that exits with a non-zero status, one that does not exist,
    // and an empty argument list that names no program.
    EXPECT_FALSE(RunCommandCapture({"false"}, 5000, out));
    EXPECT_FALSE(RunCommandCapture({"/nonexistent/program-wf"}, 5000, out));
    EXPECT_FALSE(RunCommandCapture({}, 5000, out));
}
#endif

TEST(RunCommand, AHangingProgramIsKilledAtItsDeadline) {
    std::string out;
    auto start = std::chrono::steady_clock::now();
    // Left alone, sleep would end successfully after 30 seconds; the 20 second bound lies below
    // that, so waiting for it would fail the test.
    EXPECT_FALSE(RunCommandCapture({"sleep", "30"}, 200, out));
    // Generous bound: only shows that the run did not wait for the program.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(PacFile, ReadOnlyWhatCanBeAProxyScript) {
    test::TempHome home;
    const std::string path = home.Root() + "/proxy.pac";
    const std::string script = "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n";
    // Binary mode keeps "\n" as one byte on Windows, so the text read can be compared with the
    // script exactly.
    std::ofstream(path, std::ios::binary) << script;
    std::string text;
    ASSERT_TRUE(ReadPacFile(path, text));
    EXPECT_EQ(text, script);

    EXPECT_FALSE(ReadPacFile(home.Root() + "/missing.pac", text));
    EXPECT_FALSE(ReadPacFile(home.Root(), text));  // a folder
    // Larger than any proxy script: not read at all.
    std::filesystem::resize_file(path, (4 << 20) + 1);
    // The file is now 4,194,305 bytes, one more than 4 MiB. It still begins with the valid script,
    // since growing a file only appends zero bytes, so the size alone is the reason to refuse it.
    EXPECT_FALSE(ReadPacFile(path, text));
    // The first read filled text, so finding it empty shows that a failed read does not leave an
    // earlier script behind.
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace wf
