#include "util/url.h"

#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace wf {
namespace {

// ---- NormaliseUrl ----

struct NormaliseCase {
    std::string in;
    std::string url;
    std::string user;
    std::string password;
};

class NormaliseUrlTest : public testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseUrlTest, SplitsCredentials) {
    const NormaliseCase& c = GetParam();
    NormalisedUrl n = NormaliseUrl(c.in);
    EXPECT_EQ(n.url, c.url);
    EXPECT_EQ(n.user, c.user);
    EXPECT_EQ(n.password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormaliseUrlTest,
    testing::Values(NormaliseCase{"", "", "", ""},
                    NormaliseCase{"www.example.com/a.zip", "http://www.example.com/a.zip", "", ""},
                    NormaliseCase{"ftp.example.com/pub/a.zip", "ftp://ftp.example.com/pub/a.zip", "", ""},
                    NormaliseCase{"example.com/a.zip", "example.com/a.zip", "", ""},
                    NormaliseCase{"HTTP://Example.COM/A.zip", "http://Example.COM/A.zip", "", ""},
                    NormaliseCase{"http://bob:secret@host/a.zip", "http://host/a.zip", "bob", "secret"},
                    // User names that are e-mail addresses, and passwords with "@".
                    NormaliseCase{"ftp://bob@mail.com:pw@host/f", "ftp://host/f", "bob@mail.com", "pw"},
                    NormaliseCase{"http://bob:p@ss@host/f", "http://host/f", "bob", "p@ss"},
                    NormaliseCase{"http://a@b.com:p@ss@host/f", "http://host/f", "a@b.com", "p@ss"},
                    // Userinfo without a colon after its first byte is removed but not returned.
                    NormaliseCase{"http://bob@host/f", "http://host/f", "", ""},
                    NormaliseCase{"http://:pw@host/f", "http://host/f", "", ""},
                    NormaliseCase{"http://bob:@host/f", "http://host/f", "bob", ""},
                    // Credentials are taken out even when nothing follows the host.
                    NormaliseCase{"http://bob:secret@host", "http://host", "bob", "secret"},
                    NormaliseCase{"http://bob:secret@host:8080", "http://host:8080", "bob", "secret"},
                    NormaliseCase{"http://bob:secret@host?x=1", "http://host?x=1", "bob", "secret"},
                    // "@" after the authority is no userinfo.
                    NormaliseCase{"http://host/mail@x.com", "http://host/mail@x.com", "", ""},
                    NormaliseCase{"http://host?to=a:b@c", "http://host?to=a:b@c", "", ""},
                    NormaliseCase{"http://host#a:b@c", "http://host#a:b@c", "", ""},
                    // A completed URL is split like any other.
                    NormaliseCase{"bob:pw@www.example.com/f", "http://www.example.com/f", "bob", "pw"}));

// ---- CrackUrl ----

struct CrackCase {
    std::string in;
    ServiceType service;
    std::string host;
    uint16_t port;
    std::string object;
};

class CrackUrlTest : public testing::TestWithParam<CrackCase> {};

TEST_P(CrackUrlTest, Splits) {
    const CrackCase& c = GetParam();
    UrlParts p = CrackUrl(c.in);
    EXPECT_EQ(p.service, c.service);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.object, c.object);
    EXPECT_TRUE(p.user.empty());
    EXPECT_TRUE(p.password.empty());
}

constexpr ServiceType kHttp = ServiceType::Http;
constexpr ServiceType kHttps = ServiceType::Https;
constexpr ServiceType kFtp = ServiceType::Ftp;
constexpr ServiceType kUnknown = ServiceType::Unknown;

INSTANTIATE_TEST_SUITE_P(
    Cases, CrackUrlTest,
    testing::Values(
        CrackCase{"http://host/a/b.zip", kHttp, "host", 80, "/a/b.zip"},
        CrackCase{"HTTPS://Host/x", kHttps, "Host", 443, "/x"},
        CrackCase{"ftp://ftp.x.org/pub/f.tgz", kFtp, "ftp.x.org", 21, "/pub/f.tgz"},
        CrackCase{"http://host", kHttp, "host", 80, "/"},
        CrackCase{"http://host:8080/a?b=c/d", kHttp, "host", 8080, "/a?b=c/d"},
        CrackCase{"http://host?q=1", kHttp, "host", 80, "/?q=1"},
        CrackCase{"http://host:/a", kHttp, "host", 80, "/a"},
        CrackCase{"  http://host/a \r\n", kHttp, "host", 80, "/a"},
        // Userinfo never becomes part of the host.
        CrackCase{"http://user:pass@host/a", kHttp, "host", 80, "/a"},
        CrackCase{"http://user:pass@host", kHttp, "host", 80, "/"},
        CrackCase{"http://a@b:c@host:81/", kHttp, "host", 81, "/"},
        CrackCase{"http://host:80@evil.example/", kHttp, "evil.example", 80, "/"},
        CrackCase{"http://[::1]:8080/a", kHttp, "::1", 8080, "/a"},
        CrackCase{"http://[::1]/a", kHttp, "::1", 80, "/a"},
        // Canonicalisation of the path; the query is left alone.
        CrackCase{"http://host/a b/c\"d", kHttp, "host", 80, "/a%20b/c%22d"},
        CrackCase{"http://host/a%20b%zz", kHttp, "host", 80, "/a%20b%25zz"},
        CrackCase{"http://host/a\rb", kHttp, "host", 80, "/a%0Db"},
        CrackCase{"http://host/\xC3\xA9.zip", kHttp, "host", 80, "/%C3%A9.zip"},
        CrackCase{"http://host/a/./b/../c.zip?x=/../ y", kHttp, "host", 80, "/a/c.zip?x=/../ y"},
        CrackCase{"http://host/../../c", kHttp, "host", 80, "/c"},
        CrackCase{"http://host/a/b/..", kHttp, "host", 80, "/a/"},
        CrackCase{"http://host/a#frag ment", kHttp, "host", 80, "/a#frag ment"},
        // Not an URL we can fetch.
        CrackCase{"ftps://host/a", kFtp, "host", 990, "/a"},
        CrackCase{"ftps://host:2121/a", kFtp, "host", 2121, "/a"},
        CrackCase{"torrpeer://host/a", kUnknown, "", 0, ""},
        CrackCase{"www.example.com/a", kUnknown, "", 0, ""}, CrackCase{"", kUnknown, "", 0, ""},
        CrackCase{"http:///a", kUnknown, "", 0, ""}, CrackCase{"http://user@/a", kUnknown, "", 0, ""},
        CrackCase{"http://ho st/a", kUnknown, "", 0, ""}, CrackCase{"http://ho\nst/a", kUnknown, "", 0, ""},
        CrackCase{"http://[::1/a", kUnknown, "", 0, ""},
        // Bad ports.
        CrackCase{"http://host:abc/", kUnknown, "", 0, ""},
        CrackCase{"http://host:65536/", kUnknown, "", 0, ""},
        CrackCase{"http://host:0/", kUnknown, "", 0, ""}, CrackCase{"http://host:-1/", kUnknown, "", 0, ""},
        CrackCase{"http://host:99999999999999999999/", kUnknown, "", 0, ""},
        CrackCase{"http://host:80:81/", kUnknown, "", 0, ""},
        CrackCase{"http://host:65535/", kHttp, "host", 65535, "/"}));

TEST(UrlHostObject, EmptyForUnknown) {
    EXPECT_EQ(UrlHost("http://u:p@host:81/x?y"), "host");
    EXPECT_EQ(UrlObject("http://u:p@host:81/x?y"), "/x?y");
    EXPECT_EQ(UrlHost("mailto:a@b"), "");
    EXPECT_EQ(UrlObject("gopher://host/x"), "");
}

TEST(HasControlBytes, FindsEveryControlByte) {
    EXPECT_FALSE(HasControlBytes("http://host/a b?c=\xE9"));
    EXPECT_TRUE(HasControlBytes("http://host/a\r\nHost: evil"));
    EXPECT_TRUE(HasControlBytes(std::string("a\0b", 3)));
    EXPECT_TRUE(HasControlBytes("a\tb"));
    EXPECT_TRUE(HasControlBytes("a\x7F"));
    EXPECT_TRUE(HasControlBytes("\x1F"));
}

// ---- ResolveUrl and RemoveDotSegments ----

struct ResolveCase {
    std::string base;
    std::string reference;
    std::string expected;
};

class ResolveUrlTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveUrlTest, Resolves) {
    const ResolveCase& c = GetParam();
    EXPECT_EQ(ResolveUrl(c.base, c.reference), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveUrlTest,
    testing::Values(ResolveCase{"http://host/a/b/c.php", "../x.zip", "http://host/a/x.zip"},
                    ResolveCase{"http://host:8080/a/b/c.html", "../d.zip", "http://host:8080/a/d.zip"},
                    ResolveCase{"http://host:80/a/b/c.html", "d.zip", "http://host/a/b/d.zip"},
                    ResolveCase{"http://host/a/b/c.html", "/d/e.zip", "http://host/d/e.zip"},
                    ResolveCase{"http://host", "d.zip", "http://host/d.zip"},
                    ResolveCase{"http://host/a/", "./d.zip", "http://host/a/d.zip"},
                    ResolveCase{"http://host/a/b/c", "../../../../d", "http://host/d"},
                    // https keeps its scheme; 443 is its default.
                    ResolveCase{"https://host/a/b.html", "c.zip", "https://host/a/c.zip"},
                    ResolveCase{"https://host:443/a/b.html", "/c.zip", "https://host/c.zip"},
                    ResolveCase{"https://host:8443/a/b.html", "c.zip", "https://host:8443/a/c.zip"},
                    ResolveCase{"ftp://host:21/pub/a.txt", "b.txt", "ftp://host/pub/b.txt"},
                    ResolveCase{"ftp://host:2121/pub/a.txt", "b.txt", "ftp://host:2121/pub/b.txt"},
                    // Credentials go along only when both are present.
                    ResolveCase{"http://bob:pw@host/a/b", "c", "http://bob:pw@host/a/c"},
                    ResolveCase{"http://bob@host/a/b", "c", "http://host/a/c"},
                    ResolveCase{"HTTP://HOST/a/b", "c", "http://HOST/a/c"},
                    // The base's query takes no part; the reference's own query is kept as written.
                    ResolveCase{"http://host/a/get.php?f=x/y/z", "dl.zip", "http://host/a/dl.zip"},
                    ResolveCase{"http://host/a/get.php?f=1", "?f=2", "http://host/a/get.php?f=2"},
                    ResolveCase{"http://host/a/b", "c?d=/../e", "http://host/a/c?d=/../e"},
                    ResolveCase{"http://host/a/b?q", "", "http://host/a/b?q"},
                    ResolveCase{"http://host/a/b", "//cdn.example/f.zip", "http://cdn.example/f.zip"},
                    ResolveCase{"https://bob:pw@host/a/b", "//cdn.example/f.zip",
                                "https://cdn.example/f.zip"},
                    ResolveCase{"http://[::1]:81/a/b", "c", "http://[::1]:81/a/c"},
                    // Absolute references and unusable bases.
                    ResolveCase{"http://host/a", "ftp://other/f", "ftp://other/f"},
                    ResolveCase{"not a url", "x.zip", "x.zip"},
                    ResolveCase{"ftps://host/a/b", "c", "ftps://host/a/c"},
                    ResolveCase{"ftps://host:21/a/b", "/c", "ftps://host:21/c"}));

struct DotCase {
    std::string in;
    std::string expected;
};

class RemoveDotSegmentsTest : public testing::TestWithParam<DotCase> {};

TEST_P(RemoveDotSegmentsTest, Resolves) {
    EXPECT_EQ(RemoveDotSegments(GetParam().in), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveDotSegmentsTest,
                         testing::Values(DotCase{"", ""}, DotCase{"/a/b/c", "/a/b/c"},
                                         DotCase{"/a/b/../c", "/a/c"}, DotCase{"/a/./b/./c", "/a/b/c"},
                                         DotCase{"/a/./../b", "/b"}, DotCase{"/a/b/../../c", "/c"},
                                         DotCase{"/../../c", "/c"}, DotCase{"/a/..", "/"},
                                         DotCase{"/a/b/.", "/a/b/"}, DotCase{"/a/..b/c.", "/a/..b/c."},
                                         DotCase{"/a/.../b", "/a/.../b"}, DotCase{"\\a\\b\\..\\c", "\\a\\c"},
                                         DotCase{"\\a\\.\\c", "\\a\\c"}));

// ---- FileNameFromUrl ----

struct NameCase {
    std::string url;
    bool keepEmpty;
    std::string expected;
};

class FileNameFromUrlTest : public testing::TestWithParam<NameCase> {};

TEST_P(FileNameFromUrlTest, Names) {
    const NameCase& c = GetParam();
    EXPECT_EQ(FileNameFromUrl(c.url, c.keepEmpty), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameFromUrlTest,
    testing::Values(
        NameCase{"http://host/a/setup.exe", false, "setup.exe"},
        NameCase{"http://host/a/", false, "INDEX.HTM"}, NameCase{"http://host/a/", true, ""},
        NameCase{"http://host", false, "INDEX.HTM"},
        NameCase{"http://host/get.php?file=a.zip", false, "get.php"},
        NameCase{"http://host/dl/a%20b.zip", false, "a b.zip"},
        NameCase{"http://host/dl/a b.zip", false, "a b.zip"},
        NameCase{"http://host/f.zip#part", false, "f.zip"},
        NameCase{"http://host/f.zip#part?x=1", false, "f.zip"},
        NameCase{"https://host/f.zip#part", false, "f.zip"}, NameCase{"http://host/a&b.zip?x=1", false, "a"},
        NameCase{"http://host/a&b.zip", false, "a&b.zip"},
        NameCase{"http://host/dir/%0Aevil", false, "%0Aevil"}, NameCase{"gopher://host/a.zip", false, ""},
        // Escapes never produce a separator, "." or "..".
        NameCase{"http://host/dl/..%2F..%2Fetc%2Fpasswd", false, "_.._etc_passwd"},
        NameCase{"http://host/dl/a%5Cb.zip", false, "a_b.zip"},
        NameCase{"http://host/dl/%2E%2E", false, "INDEX.HTM"}, NameCase{"http://host/dl/%2E%2E", true, ""},
        NameCase{"http://host/dl/%2e", false, "INDEX.HTM"},
        NameCase{"http://host/dl/a\\b.zip", false, "a_b.zip"},
        NameCase{"http://host/dl/.hidden", false, "hidden"}));

TEST(FileNameFromUrl, NeverMoreThanOneComponent) {
    for (const char* url :
         {"http://h/%2F", "http://h/%5C", "http://h/%2E%2E%2F%2E%2E", "http://h/..%5C..%5Cx",
          "http://h/%20%2E%2E%20", "ftp://h/%2E%2E", "http://h/a%00b"}) {
        std::string name = FileNameFromUrl(url);
        SCOPED_TRACE(url);
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find('\\'), std::string::npos);
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
    }
}

// ---- Escapes ----

struct EscapeCase {
    std::string in;
    std::string expected;
};

class UnescapeUrlTest : public testing::TestWithParam<EscapeCase> {};
TEST_P(UnescapeUrlTest, Decodes) {
    EXPECT_EQ(UnescapeUrl(GetParam().in), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnescapeUrlTest,
                         testing::Values(EscapeCase{"", ""}, EscapeCase{"%41", "A"},
                                         EscapeCase{"a%20b", "a b"}, EscapeCase{"%0A", "%0A"},
                                         EscapeCase{"%1f", "%1f"}, EscapeCase{"%4G", "%4G"},
                                         EscapeCase{"%G41", "%G41"}, EscapeCase{"x%", "x%"},
                                         EscapeCase{"x%4", "x%4"}, EscapeCase{"%7F", "%7F"},
                                         EscapeCase{"%7e%2f", "~/"}, EscapeCase{"%C3%A9", "\xC3\xA9"},
                                         EscapeCase{"%%41", "%%41"}, EscapeCase{"%2541", "%41"}));

class EscapeUrlTest : public testing::TestWithParam<EscapeCase> {};
TEST_P(EscapeUrlTest, Encodes) {
    EXPECT_EQ(EscapeUrl(GetParam().in), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeUrlTest,
                         testing::Values(EscapeCase{"/a b", "/a%20b"}, EscapeCase{"/a%41", "/a%41"},
                                         EscapeCase{"/100%", "/100%25"}, EscapeCase{"/%zz", "/%25zz"},
                                         EscapeCase{"/\"<>", "/%22%3C%3E"},
                                         EscapeCase{"/a?b=c&d=e/f", "/a?b=c&d=e/f"},
                                         EscapeCase{"/a\r\nHost: x", "/a%0D%0AHost:%20x"},
                                         EscapeCase{"/\x7F\xE9", "/%7F%E9"}));

// ---- ExtractEmbeddedUrl ----

class ExtractEmbeddedUrlTest : public testing::TestWithParam<EscapeCase> {};
TEST_P(ExtractEmbeddedUrlTest, Extracts) {
    EXPECT_EQ(ExtractEmbeddedUrl(GetParam().in), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractEmbeddedUrlTest,
    testing::Values(EscapeCase{"http://host/get.php", ""}, EscapeCase{"http://host/get.php?id=5", ""},
                    EscapeCase{"http://host/go?u=http://real/f.zip&x=1", "http://real/f.zip"},
                    EscapeCase{"http://host/go?u=http://real/f.zip+more", "http://real/f.zip"},
                    EscapeCase{"http://host/go?a=http://one/&b=ftp://two/f", "ftp://two/f"},
                    EscapeCase{"http://host/go?u=http%3A%2F%2Freal%2Ff%20g.zip", "http://real/f g.zip"},
                    EscapeCase{"http://host/go?u=HTTP://Real/F", "HTTP://Real/F"},
                    EscapeCase{"http://host/go?u=http:\\\\real\\f.zip", "http://real/f.zip"},
                    EscapeCase{"http://host/go?u=https://real/f.zip", "https://real/f.zip"},
                    EscapeCase{"http://host/go?u=https%3A%2F%2Freal%2Ff.zip", "https://real/f.zip"}));

// ---- Server lists and wildcards ----

struct WildCase {
    std::string pattern;
    std::string text;
    bool match;
};

class MatchWildcardTest : public testing::TestWithParam<WildCase> {};
TEST_P(MatchWildcardTest, Matches) {
    EXPECT_EQ(MatchWildcard(GetParam().pattern, GetParam().text), GetParam().match)
        << GetParam().pattern << " vs " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchWildcardTest,
    testing::Values(
        WildCase{"", "", false}, WildCase{"", "host", false}, WildCase{"*", "", true},
        WildCase{"*", "anything", true}, WildCase{"host", "HOST", true}, WildCase{" host ", "host", true},
        WildCase{"host", "hostx", false}, WildCase{"hostx", "host", false}, WildCase{"host?", "host", true},
        WildCase{"h?st", "hxst", true}, WildCase{"*.example.com", "www.Example.com", true},
        WildCase{"*.example.com", "example.com", false}, WildCase{"*example.com", "badexample.com", true},
        WildCase{"*.example.com", "www.example.org", false}, WildCase{"192.168.#.#", "192.168.1.5", true},
        WildCase{"192.168.#.#", "192.168.1.x", false}, WildCase{"192.168.#.#", "192.168.1.10", false},
        WildCase{"192.168.*", "192.168.200.3", true}, WildCase{"10.*", "11.0.0.1", false}));

struct ListCase {
    std::string list;
    std::string host;
    bool match;
};

class MatchServerListTest : public testing::TestWithParam<ListCase> {};
TEST_P(MatchServerListTest, Matches) {
    EXPECT_EQ(MatchServerList(GetParam().list, GetParam().host), GetParam().match)
        << GetParam().list << " vs " << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchServerListTest,
    testing::Values(ListCase{"", "host", false}, ListCase{"a.com b.com", "b.com", true},
                    ListCase{"a.com;b.com", "b.com", true}, ListCase{"a.com\r\n\tb.com;", "b.com", true},
                    ListCase{";  a.com ;;\t\t b.com  ", "b.com", true},
                    ListCase{"a.com b.com", "c.com", false}, ListCase{"a.com *.local", " x.local; ", true},
                    ListCase{"*", "", true}, ListCase{"intranet 10.0.#.#", "10.0.3.4", true}));

// ---- Domains and FTP folders ----

struct DomainCase {
    std::string in;
    std::string expected;
};

class SiteDomainTest : public testing::TestWithParam<DomainCase> {};
TEST_P(SiteDomainTest, Reduces) {
    EXPECT_EQ(SiteDomain(GetParam().in), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteDomainTest,
    testing::Values(
        DomainCase{"http://www.example.com/a", "example.com"},
        DomainCase{"http://dl.eu.example.com/a", "example.com"},
        DomainCase{"http://www.example.co.uk/a", "example.co.uk"},
        DomainCase{"http://www.example.com.au/a", "example.com.au"},
        DomainCase{"http://files.example.de/a", "example.de"},
        DomainCase{"http://www.bbc.co.uk", "bbc.co.uk"}, DomainCase{"ftp://ftp.example.com/", "example.com"},
        DomainCase{"http://localhost:8080/", "localhost"}, DomainCase{"http://www.example/", "example"},
        DomainCase{"http://user:pw@www.example.com:81/", "example.com"},
        DomainCase{"https://a@b.com:pw@dl.example.com/", "example.com"},
        DomainCase{"ftps://dl.example.com/", "example.com"}, DomainCase{"www.example.com", "example.com"},
        // Addresses are never shortened: 10.0.0.1 and 11.0.0.1 are different sites.
        DomainCase{"http://10.0.0.1/", "10.0.0.1"}, DomainCase{"http://[::1]:80/", "::1"}));

TEST(SiteDomain, SameSiteComparesIgnoringCase) {
    EXPECT_TRUE(EqualsNoCase(SiteDomain("http://WWW.Example.COM/"), SiteDomain("http://dl.example.com/")));
}

class HostDomainTest : public testing::TestWithParam<DomainCase> {};
TEST_P(HostDomainTest, Reduces) {
    EXPECT_EQ(HostDomain(GetParam().in), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostDomainTest,
                         testing::Values(DomainCase{"www.example.com", "example.com"},
                                         DomainCase{"example.com", "example.com"},
                                         DomainCase{"a.b.c.example.org", "example.org"},
                                         DomainCase{"localhost", "."},
                                         DomainCase{"192.168.1.5", "192.168.1.5"}));

class FtpDirectoryOfTest : public testing::TestWithParam<DomainCase> {};
TEST_P(FtpDirectoryOfTest, Folder) {
    EXPECT_EQ(FtpDirectoryOf(GetParam().in), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpDirectoryOfTest,
                         testing::Values(DomainCase{"/pub/linux/f.tgz", "/pub/linux"},
                                         DomainCase{"/f.tgz", "/"}, DomainCase{"f.tgz", "/"},
                                         DomainCase{"", "/"}, DomainCase{"/pub/", "/pub"}));

}  // namespace
}  // namespace wf
