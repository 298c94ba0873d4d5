// A job's target is cracked once from its URL: the parts the request is built from never carry the
// URL's credentials, and those credentials become the login for that URL's own server only.
#include <gtest/gtest.h>

#include "engine/job_target.h"

namespace wf {
namespace {

OriginLogin ItemLogin() {
    return LoginForUrl("http://own.example/file.bin", "item-user", "item-pw");
}

TEST(JobTarget, TheUrlIsCrackedOnceForEveryReader) {
    struct Case {
        const char* name;
        const char* url;
        const char* bareUrl;
        ServiceType service;
        const char* host;
        uint16_t port;
        const char* object;
        bool controlBytes;
        OriginLogin login;
    } cases[] = {
        {"credentials in the URL", "HTTP://joe:s3cret@mirror.example:8080/a b.bin",
         "http://mirror.example:8080/a b.bin", ServiceType::Http, "mirror.example", 8080, "/a%20b.bin",
         false, OriginLogin{"joe", "s3cret", ServiceType::Http, "mirror.example", 8080}},
        {"no credentials: the login stays", "https://cdn.example/f?x=1", "https://cdn.example/f?x=1",
         ServiceType::Https, "cdn.example", 443, "/f?x=1", false, ItemLogin()},
        {"no scheme", "www.example.com/f", "http://www.example.com/f", ServiceType::Http,
         "www.example.com", 80, "/f", false, ItemLogin()},
        {"ftps", "ftps://anon:x@ftp.example/pub/f", "ftps://ftp.example/pub/f", ServiceType::Ftp,
         "ftp.example", kFtpsImplicitPort, "/pub/f", false,
         OriginLogin{"anon", "x", ServiceType::Ftp, "ftp.example", kFtpsImplicitPort}},
        {"control bytes", "http://own.example/a\r\nX-Injected: 1", "http://own.example/a\r\nX-Injected: 1",
         ServiceType::Http, "own.example", 80, "/a%0D%0AX-Injected:%201", true, ItemLogin()},
        {"a scheme nobody speaks", "gopher://own.example/", "gopher://own.example/", ServiceType::Unknown,
         "", 0, "", false, ItemLogin()},
    };
    for (const Case& c : cases) {
        JobTarget t;
        t.login = ItemLogin();
        t.route.via = ProxyVia::HttpProxy;
        t.SetUrl(c.url);
        EXPECT_EQ(t.url, c.url) << c.name;
        EXPECT_EQ(t.bareUrl, c.bareUrl) << c.name;
        EXPECT_EQ(t.service, c.service) << c.name;
        EXPECT_EQ(t.host, c.host) << c.name;
        EXPECT_EQ(t.port, c.port) << c.name;
        EXPECT_EQ(t.object, c.object) << c.name;
        EXPECT_EQ(t.controlBytes, c.controlBytes) << c.name;
        EXPECT_EQ(t.login.user, c.login.user) << c.name;
        EXPECT_EQ(t.login.password, c.login.password) << c.name;
        EXPECT_EQ(t.login.service, c.login.service) << c.name;
        EXPECT_EQ(t.login.host, c.login.host) << c.name;
        EXPECT_EQ(t.login.port, c.login.port) << c.name;
        // The route is the next connection's choice, not the URL's.
        EXPECT_EQ(t.route.via, ProxyVia::HttpProxy) << c.name;
    }
}

}  // namespace
}  // namespace wf
