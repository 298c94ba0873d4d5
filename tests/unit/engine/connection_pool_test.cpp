// Which targets may share one kept connection: only the same protocol, scheme, host, port, login and
// proxy; an empty user is the anonymous one.
#include <gtest/gtest.h>

#include <functional>

#include "engine/connection_pool.h"

namespace wf {
namespace {

JobTarget Base() {
    JobTarget t;
    t.url = "ftp://127.0.0.1:2121/a.bin";
    t.service = ServiceType::Ftp;
    t.host = "127.0.0.1";
    t.port = 2121;
    t.object = "/a.bin";
    t.login.user = "anna";
    t.login.password = "pw1";
    return t;
}

TEST(ConnectionPlace, OnlyTheSameServerAndLoginShare) {
    const std::string base = ConnectionPlace(Base(), WireProtocol::Ftp);
    struct Case {
        const char* name;
        std::function<void(JobTarget&)> change;
        bool same;
    } cases[] = {
        {"another file",
         [](JobTarget& t) {
             t.object = "/b.bin";
             t.url = "ftp://127.0.0.1:2121/b.bin";
         },
         true},
        {"another host", [](JobTarget& t) { t.host = "127.0.0.2"; }, false},
        {"another port", [](JobTarget& t) { t.port = 21; }, false},
        {"another user", [](JobTarget& t) { t.login.user = "bert"; }, false},
        {"another password", [](JobTarget& t) { t.login.password = "pw2"; }, false},
        {"ftps", [](JobTarget& t) { t.url = "ftps://127.0.0.1:2121/a.bin"; }, false},
        {"through a proxy",
         [](JobTarget& t) {
             t.route.via = ProxyVia::FtpProxy;
             t.route.proxy.host = "p";
         },
         false},
        {"through SOCKS", [](JobTarget& t) { t.route.socks = true; }, false},
    };
    for (const Case& c : cases) {
        JobTarget t = Base();
        c.change(t);
        EXPECT_EQ(ConnectionPlace(t, WireProtocol::Ftp) == base, c.same) << c.name;
    }
    EXPECT_NE(ConnectionPlace(Base(), WireProtocol::Http), base);
    JobTarget anonymous = Base();
    anonymous.login = {};
    JobTarget named = Base();
    named.login = {};
    named.login.user = "anonymous";
    EXPECT_EQ(ConnectionPlace(anonymous, WireProtocol::Ftp), ConnectionPlace(named, WireProtocol::Ftp));
}

TEST(ConnectionPool, NothingKeptGivesNothing) {
    DropParkedConnection();
    EXPECT_FALSE(TakeParkedConnection(ConnectionPlace(Base(), WireProtocol::Ftp)).has_value());
}

}  // namespace
}  // namespace wf
