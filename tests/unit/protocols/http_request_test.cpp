#include "protocols/http/http_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace wf {
namespace {

HttpRequestInputs Plain(std::string host = "example.com", uint16_t port = 80,
                        std::string object = "/file.zip") {
    HttpRequestInputs in;
    in.host = std::move(host);
    in.port = port;
    in.object = std::move(object);
    return in;
}

std::string Built(const HttpRequestInputs& in) {
    HttpRequestText r = BuildRequest(in);
    EXPECT_TRUE(r.ok) << r.error;
    return r.text;
}

TEST(BuildRequest, FreshDownloadWithDefaults) {
    HttpRequestInputs in = Plain();
    in.rangeFrom = 0;
    EXPECT_EQ(Built(in),
              "GET /file.zip HTTP/1.1\r\n"
              "Host: example.com\r\n"
              "Range: bytes=0-\r\n"
              "User-Agent: Wayfetch/6.1\r\n"
              "Accept: */*\r\n"
              "Accept-Encoding: \r\n"
              "\r\n");
}

TEST(BuildRequest, EveryLineInItsOrder) {
    HttpRequestInputs in = Plain("example.com", 8080, "/dir/my file.zip?a=1");
    in.method = "POST";
    in.rangeFrom = 1000;
    in.ifRange = "\"v2\"";
    in.userAgent = "Agent/2";
    in.acceptLanguage = "en";
    in.acceptCharset = "utf-8";
    in.acceptEncoding = "identity";
    in.extraHeaders = {"X-One: 1", "", "X-Three: 3"};
    in.referer = "http://example.com/page";
    in.cookies = "a=1; b=2";
    in.pragma = "custom";
    in.noCache = true;
    in.viaProxy = true;
    in.url = "http://example.com:8080/dir/my file.zip?a=1";
    in.proxyLogin = true;
    in.proxyUser = "pu";
    in.proxyPassword = "pp";
    in.login = HttpLogin{"user", "pass", ServiceType::Http, "EXAMPLE.com", 8080};
    in.body = "x=1&y=2";
    EXPECT_EQ(Built(in),
              "POST http://example.com:8080/dir/my%20file.zip?a=1 HTTP/1.1\r\n"
              "Host: example.com:8080\r\n"
              "Range: bytes=1000-\r\n"
              "If-Range: \"v2\"\r\n"
              "User-Agent: Agent/2\r\n"
              "Accept: */*\r\n"
              "Accept-Language: en\r\n"
              "Accept-Charset: utf-8\r\n"
              "Accept-Encoding: identity\r\n"
              "X-One: 1\r\n"
              "X-Three: 3\r\n"
              "Referer: http://example.com/page\r\n"
              "Cookie: a=1; b=2\r\n"
              "Pragma: custom\r\n"
              "Pragma: no-cache\r\n"
              "Cache-Control: no-cache\r\n"
              "Proxy-Authorization: Basic cHU6cHA=\r\n"
              "Authorization: Basic dXNlcjpwYXNz\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 7\r\n"
              "\r\n"
              "x=1&y=2");
}

TEST(BuildRequest, HostLineAndRequestLine) {
    struct Case {
        ServiceType service;
        const char* host;
        uint16_t port;
        const char* hostLine;
    };
    const Case cases[] = {
        {ServiceType::Http, "example.com", 80, "Host: example.com\r\n"},
        {ServiceType::Http, "example.com", 8080, "Host: example.com:8080\r\n"},
        {ServiceType::Https, "example.com", 443, "Host: example.com\r\n"},
        {ServiceType::Https, "example.com", 80, "Host: example.com:80\r\n"},
        {ServiceType::Http, "::1", 8080, "Host: [::1]:8080\r\n"},
    };
    for (const auto& c : cases) {
        HttpRequestInputs in = Plain(c.host, c.port);
        in.service = c.service;
        EXPECT_NE(Built(in).find(c.hostLine), std::string::npos) << c.hostLine;
    }
    // HTTP/1.0 never asks for a range.
    HttpRequestInputs in = Plain();
    in.http10 = true;
    in.rangeFrom = 500;
    std::string text = Built(in);
    EXPECT_EQ(text.rfind("GET /file.zip HTTP/1.0\r\nHost: example.com\r\n", 0), 0u);
    EXPECT_EQ(text.find("Range:"), std::string::npos);
}

// Credentials go only to the origin they came with; a proxy login only to a proxy.
TEST(BuildRequest, LoginOnlyForItsOrigin) {
    struct Case {
        ServiceType service;
        const char* host;
        uint16_t port;
        bool sent;
    };
    const Case cases[] = {
        {ServiceType::Http, "files.example.com", 80, true},
        {ServiceType::Http, "FILES.EXAMPLE.COM", 0, true},
        {ServiceType::Http, "other.example.com", 80, false},
        {ServiceType::Http, "files.example.com", 8080, false},
        {ServiceType::Https, "files.example.com", 443, false},
        {ServiceType::Http, "", 80, false},
    };
    for (const auto& c : cases) {
        HttpRequestInputs in = Plain("files.example.com", 80);
        in.login = HttpLogin{"u", "p", c.service, c.host, c.port};
        EXPECT_EQ(Built(in).find("Authorization: Basic dTpw\r\n") != std::string::npos, c.sent) << c.host;
    }
    HttpRequestInputs in = Plain();
    in.proxyLogin = true;
    in.proxyUser = "pu";
    EXPECT_EQ(Built(in).find("Proxy-Authorization"), std::string::npos);
}

// Every text input is tried with each byte that could split a line or end a string early.
TEST(BuildRequest, RefusesControlBytesInEveryInput) {
    using Setter = std::function<void(HttpRequestInputs&, const std::string&)>;
    const std::pair<const char*, Setter> fields[] = {
        {"method", [](auto& in, const auto& v) { in.method = "GE" + v + "T"; }},
        {"host", [](auto& in, const auto& v) { in.host = "exa" + v + "mple.com"; }},
        {"object", [](auto& in, const auto& v) { in.object = "/a" + v + "b"; }},
        {"URL", [](auto& in, const auto& v) { in.viaProxy = true, in.url = "http://a/" + v; }},
        {"User-Agent", [](auto& in, const auto& v) { in.userAgent = "UA" + v + "x"; }},
        {"Accept-Language", [](auto& in, const auto& v) { in.acceptLanguage = "en" + v; }},
        {"Accept-Charset", [](auto& in, const auto& v) { in.acceptCharset = v + "utf-8"; }},
        {"Accept-Encoding", [](auto& in, const auto& v) { in.acceptEncoding = "id" + v; }},
        {"extra header", [](auto& in, const auto& v) { in.extraHeaders = {"X-A: 1" + v + "X-B: 2"}; }},
        {"Referer", [](auto& in, const auto& v) { in.referer = "http://r/" + v; }},
        {"Cookie", [](auto& in, const auto& v) { in.cookies = "a=1" + v; }},
        {"Pragma", [](auto& in, const auto& v) { in.pragma = v; }},
        {"proxy user",
         [](auto& in, const auto& v) {
             in.viaProxy = true, in.url = "http://a/", in.proxyLogin = true, in.proxyUser = v;
         }},
        {"login password",
         [](auto& in, const auto& v) {
             in.login = HttpLogin{"u", "p" + v, ServiceType::Http, "example.com", 80};
         }},
    };
    const std::string bad[] = {"\r\n", "\r", "\n", std::string(1, '\0'), "\x01", "\t", "\x7F"};
    for (const auto& [name, set] : fields) {
        for (const auto& b : bad) {
            HttpRequestInputs in = Plain();
            set(in, b);
            HttpRequestText r = BuildRequest(in);
            EXPECT_FALSE(r.ok) << name;
            EXPECT_TRUE(r.text.empty());
            EXPECT_NE(r.error.find(name), std::string::npos) << r.error;
        }
    }
    // Other shapes that would change the request.
    auto refused = [](const std::function<void(HttpRequestInputs&)>& set) {
        HttpRequestInputs in = Plain();
        set(in);
        return !BuildRequest(in).ok;
    };
    EXPECT_TRUE(refused([](auto& in) { in.method = "GET /x HTTP/1.1"; }));
    EXPECT_TRUE(refused([](auto& in) { in.method = ""; }));
    EXPECT_TRUE(refused([](auto& in) { in.host = "a b"; }));
    EXPECT_TRUE(refused([](auto& in) { in.host = ""; }));
    EXPECT_TRUE(refused([](auto& in) { in.extraHeaders = {"no colon"}; }));
    EXPECT_TRUE(refused([](auto& in) { in.extraHeaders = {"Bad Name: x"}; }));
    EXPECT_TRUE(refused([](auto& in) { in.rangeFrom = -1; }));
    EXPECT_TRUE(refused([](auto& in) {
        in.login = HttpLogin{"a:b", "p", ServiceType::Http, "example.com", 80};
    }));
    // Credentials meant for another origin are not checked, since they are not sent.
    EXPECT_FALSE(refused([](auto& in) {
        in.login = HttpLogin{"a\r\n", "p", ServiceType::Http, "other", 80};
    }));
}

TEST(BuildRequest, ProxyBasicLoginForTheTunnel) {
    HttpRequestText r = ProxyBasicAuthorization("pu", "pp");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "Basic cHU6cHA=");
    EXPECT_FALSE(ProxyBasicAuthorization("u\n", "").ok);
    EXPECT_FALSE(ProxyBasicAuthorization("u", "p\r").ok);
    EXPECT_EQ(ProxyBasicAuthorization("a:b", "p").error, "proxy user holds a colon; request refused");
}

// If-Range goes only with a resumed Range, and only with a value that names one version.
TEST(RequestDecisions, IfRange) {
    struct Case {
        const char* etag;
        const char* lastModified;
        const char* value;
    } cases[] = {
        {"\"abc\"", "Wed, 21 Oct 2015 07:28:00 GMT", "\"abc\""},
        {"", "Wed, 21 Oct 2015 07:28:00 GMT", "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"W/\"abc\"", "Wed, 21 Oct 2015 07:28:00 GMT", "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"W/\"abc\"", "", ""},
        {"abc", "", ""},  // not a quoted tag
        {"\"a\rb\"", "x\ny", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(IfRangeValue(c.etag, c.lastModified), c.value) << c.etag;

    HttpRequestInputs in = Plain();
    in.ifRange = "\"abc\"";
    for (std::optional<int64_t> from : {std::optional<int64_t>{}, std::optional<int64_t>{0}}) {
        in.rangeFrom = from;
        EXPECT_EQ(Built(in).find("If-Range"), std::string::npos);
    }
    in.rangeFrom = 10;
    EXPECT_NE(Built(in).find("Range: bytes=10-\r\nIf-Range: \"abc\"\r\n"), std::string::npos);
    in.ifRange = "\"a\r\nX: y\"";
    EXPECT_FALSE(BuildRequest(in).ok);
}

TEST(RequestDecisions, UserAgent) {
    EXPECT_EQ(UserAgentText("", false, 3), "Wayfetch/6.1");
    EXPECT_EQ(UserAgentText("  ", true, 3), "Wayfetch/6.1 [Segment 3]");
    EXPECT_EQ(UserAgentText("Wayfetch/6.1", true, 0), "Wayfetch/6.1 [Segment 0]");
    EXPECT_EQ(UserAgentText("Mine/1", true, 3), "Mine/1");
}

TEST(RequestDecisions, Range) {
    struct Case {
        RangeRules rules;
        std::optional<int64_t> sent;
    };
    const Case cases[] = {
        {{0, false, false, false, false, false}, 0},
        {{500, false, false, false, false, false}, 500},
        {{0, true, false, false, false, false}, std::nullopt},
        {{500, true, false, false, false, false}, 500},
        {{0, false, true, false, false, false}, std::nullopt},
        {{500, false, true, false, false, false}, 500},
        {{500, false, false, true, false, false}, std::nullopt},
        {{0, false, false, false, true, false}, std::nullopt},
        {{500, false, false, false, true, false}, 500},
        {{500, false, false, false, false, true}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RangeToSend(c.rules), c.sent) << c.rules.offset;
}

TEST(RequestDecisions, FormData) {
    struct Case {
        const char* target;
        bool postFlag;
        const char* jobData;
        const char* itemData;
        FormRequest expected;
    };
    const Case cases[] = {
        {"/page?x=1&y=2", false, "", "", {"GET", "/page?x=1&y=2", ""}},
        {"/page?x=1&y=2", true, "", "", {"POST", "/page", "x=1&y=2"}},
        {"/page?x=1", true, "a = 1 & b=2", "", {"POST", "/page", "a=1&b=2"}},
        {"/page", false, "", "stored=1", {"POST", "/page", "stored=1"}},
        {"/page?q=1", false, "", "stored=1", {"POST", "/page?q=1", "stored=1"}},
        {"/page", true, "", "", {"POST", "/page", ""}},
    };
    for (const auto& c : cases) {
        FormRequest f = PrepareForm(c.target, c.postFlag, c.jobData, c.itemData);
        EXPECT_EQ(f.method, c.expected.method) << c.target;
        EXPECT_EQ(f.target, c.expected.target) << c.target;
        EXPECT_EQ(f.body, c.expected.body) << c.target;
    }
    // Built, the query form gives a body of 7 bytes.
    FormRequest f = PrepareForm("/page?x=1&y=2", true, "", "");
    HttpRequestInputs in = Plain("example.com", 80, f.target);
    in.method = f.method;
    in.body = f.body;
    std::string text = Built(in);
    EXPECT_EQ(text.rfind("POST /page HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(text.find("Content-Length: 7\r\n\r\nx=1&y=2"), std::string::npos);
}

TEST(RequestDecisions, FtpCredentialsForAProxy) {
    EXPECT_EQ(InsertFtpCredentials("ftp://host/dir/f.zip", "user", "pa:ss@/x"),
              "ftp://user:pa%3Ass%40%2Fx@host/dir/f.zip");
    EXPECT_EQ(InsertFtpCredentials("http://host/f", "u", "p"), "http://host/f");
}

}  // namespace
}  // namespace wf
