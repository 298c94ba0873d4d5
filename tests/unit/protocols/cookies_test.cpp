#include "protocols/http/cookies.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/settings.h"
#include "platform/clock.h"
#include "support/temp_home.h"

namespace wf {
namespace {

// A private profile, a clock the test moves, and a store of its own.
class CookieTest : public ::testing::Test {
  protected:
    void SetUp() override { SetClock(&m_clock); }
    void TearDown() override { SetClock(nullptr); }

    test::TempHome m_home;
    ManualClock m_clock;
    CCookieStore m_store;
};

TEST_F(CookieTest, ParseTable) {
    struct Expect {
        const char* domain;
        const char* path;
        const char* name;
        const char* value;
        bool secure;
    };
    struct Case {
        const char* what;
        const char* header;
        const char* host;
        const char* object;
        bool https;
        std::vector<Expect> stored;
    };
    const Case cases[] = {
        {"two cookies with path and domain",
         "a=1; b=2; path=/docs/x.html; domain=.example.com",
         "www.example.com",
         "/",
         false,
         {{".example.com", "/docs", "a", "1", false}, {".example.com", "/docs", "b", "2", false}}},
        {"three-label host, no domain",
         "id=7",
         "www.example.com",
         "/dl/file.zip?x=/y/z",
         false,
         {{"www.example.com", "/dl", "id", "7", false}}},
        {"two-label host keeps its own cookie",
         "id=7",
         "example.com",
         "/f",
         false,
         {{"example.com", "/", "id", "7", false}}},
        {"domain without dot",
         "id=7; Domain=Example.COM",
         "www.example.com",
         "/",
         false,
         {{".example.com", "/", "id", "7", false}}},
        {"domain equal to the host",
         "id=7; domain=www.example.com",
         "www.example.com",
         "/",
         false,
         {{".www.example.com", "/", "id", "7", false}}},
        {"attributes are not cookies",
         "sid=abc; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Max-Age=3600; HttpOnly; SameSite=Lax; Version=1",
         "www.example.com",
         "/",
         false,
         {{"www.example.com", "/", "sid", "abc", false}}},
        {"value keeps its = signs and quotes",
         "tok=\"a=b=c\"",
         "h.example.com",
         "/",
         false,
         {{"h.example.com", "/", "tok", "\"a=b=c\"", false}}},
        {"words without = or name",
         "flag; =orphan; ok=1",
         "h.example.com",
         "/",
         false,
         {{"h.example.com", "/", "ok", "1", false}}},
        {"secure over https",
         "s=1; Secure",
         "h.example.com",
         "/",
         true,
         {{"h.example.com", "/", "s", "1", true}}},
        {"secure over plain http is refused", "s=1; Secure", "h.example.com", "/", false, {}},
        {"address host", "id=1", "192.168.1.10", "/", false, {}},
        {"address domain", "id=1; domain=10.0.0.1", "10.0.0.1", "/", false, {}},
        {"IPv6 host", "id=1", "[::1]", "/", false, {}},
        {"another site", "id=1; domain=other.com", "www.example.com", "/", false, {}},
        {"a label suffix that is not a parent", "id=1; domain=ample.com", "www.example.com", "/", false, {}},
        {"top-level domain", "id=1; domain=.com", "www.example.com", "/", false, {}},
        {"country suffix", "id=1; domain=.co.uk", "www.shop.co.uk", "/", false, {}},
        {"registrable country domain",
         "id=1; domain=.shop.co.uk",
         "www.shop.co.uk",
         "/",
         false,
         {{".shop.co.uk", "/", "id", "1", false}}},
        {"a child domain of the host",
         "id=1; domain=deep.www.example.com",
         "www.example.com",
         "/",
         false,
         {}},
        {"control byte in the value",
         "id=a\x01"
         "b",
         "h.example.com",
         "/",
         false,
         {}},
        {"empty header", "", "h.example.com", "/", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        CCookieStore store;
        EXPECT_EQ(store.StoreSetCookie(c.header, c.host, c.object, c.https),
                  static_cast<int>(c.stored.size()));
        auto got = store.Snapshot();
        ASSERT_EQ(got.size(), c.stored.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].domain, c.stored[i].domain);
            EXPECT_EQ(got[i].path, c.stored[i].path);
            EXPECT_EQ(got[i].name, c.stored[i].name);
            EXPECT_EQ(got[i].value, c.stored[i].value);
            EXPECT_EQ(got[i].secure, c.stored[i].secure);
            EXPECT_EQ(got[i].added, m_clock.UnixTime());
        }
    }
}

TEST_F(CookieTest, WordIsCutTo4000Characters) {
    std::string value(5000, 'v');
    ASSERT_EQ(m_store.StoreSetCookie("big=" + value, "h.example.com", "/", false), 1);
    EXPECT_EQ(m_store.Snapshot()[0].value.size(), CCookieStore::kMaxWord - 4);
}

TEST_F(CookieTest, SameCookieTwiceKeepsOneEntryWithTheLaterValue) {
    m_store.StoreSetCookie("id=first", "www.example.com", "/a/b", false);
    m_clock.Advance(5000);
    m_store.StoreSetCookie("id=second", "www.example.com", "/a/c", false);
    // Another path is another cookie.
    m_store.StoreSetCookie("id=other", "www.example.com", "/x/y", false);
    auto got = m_store.Snapshot();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].value, "second");
    EXPECT_EQ(got[0].added, m_clock.UnixTime());
    EXPECT_EQ(got[1].path, "/x");
}

TEST_F(CookieTest, StoreIsInDomainOrderIgnoringCase) {
    for (const char* host : {"m.example.com", "B.example.com", "z.example.com", "a.example.com"})
        m_store.StoreSetCookie("k=v", host, "/", false);
    std::vector<std::string> domains;
    for (const auto& c : m_store.Snapshot()) domains.push_back(c.domain);
    EXPECT_EQ(domains,
              (std::vector<std::string>{"a.example.com", "b.example.com", "m.example.com", "z.example.com"}));
}

TEST_F(CookieTest, ExpiryRemovesAndHidesCookies) {
    const std::string host = "www.example.com";
    m_store.StoreSetCookie("keep=1; max-age=60", host, "/", false);
    m_store.StoreSetCookie("old=1", host, "/", false);
    m_store.StoreSetCookie("gone=1", host, "/", false);
    m_store.StoreSetCookie("older=1", host, "/", false);
    EXPECT_EQ(m_store.CookieLine(host, "/", false), "Cookie: keep=1; old=1; gone=1; older=1\r\n");

    // A past Expires and a Max-Age of 0 delete, also with a date before 1970.
    m_store.StoreSetCookie("old=1; expires=Thu, 01 Jan 1970 00:00:00 GMT", host, "/", false);
    m_store.StoreSetCookie("gone=1; Max-Age=0", host, "/", false);
    m_store.StoreSetCookie("older=1; expires=Wed, 31-Dec-1969 23:59:59 GMT", host, "/", false);
    EXPECT_EQ(m_store.CookieLine(host, "/", false), "Cookie: keep=1\r\n");
    // A Max-Age cookie stores the date it ends on.
    EXPECT_EQ(ParseCookieDate(m_store.Snapshot()[0].expire), m_clock.UnixTime() + 60);

    m_clock.Advance(61'000);
    EXPECT_EQ(m_store.CookieLine(host, "/", false), "");
    EXPECT_TRUE(m_store.Snapshot().empty());

    // An expiry that is no date is ignored: the cookie lasts as long as it is kept.
    m_store.StoreSetCookie("s=1; expires=someday", host, "/", false);
    EXPECT_EQ(m_store.Snapshot()[0].expire, "");
}

TEST_F(CookieTest, CookieLineMatching) {
    m_store.StoreSetCookie("dom=1; domain=example.com", "www.example.com", "/", false);
    m_store.StoreSetCookie("hostonly=1", "www.example.com", "/", false);
    m_store.StoreSetCookie("deep=1; path=/docs/", "www.example.com", "/", false);
    m_store.StoreSetCookie("sec=1; secure", "www.example.com", "/", true);
    struct Case {
        const char* host;
        const char* object;
        bool https;
        const char* line;
    };
    const Case cases[] = {
        {"www.example.com", "/", false, "Cookie: dom=1; hostonly=1\r\n"},
        {"www.example.com", "/", true, "Cookie: dom=1; hostonly=1; sec=1\r\n"},
        {"WWW.Example.com", "/docs/a.html?x=1", false, "Cookie: deep=1; dom=1; hostonly=1\r\n"},
        {"www.example.com", "/docs", false, "Cookie: deep=1; dom=1; hostonly=1\r\n"},
        {"www.example.com", "/docsother", false, "Cookie: dom=1; hostonly=1\r\n"},
        {"example.com", "/", false, "Cookie: dom=1\r\n"},
        {"cdn.example.com", "/docs/x", true, "Cookie: dom=1\r\n"},
        {"example.org", "/", true, ""},
        {"badexample.com", "/", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + c.object);
        EXPECT_EQ(m_store.CookieLine(c.host, c.object, c.https), c.line);
    }
}

TEST_F(CookieTest, PlainHttpCannotReplaceOrDeleteASecureCookie) {
    const std::string host = "www.example.com";
    ASSERT_EQ(m_store.StoreSetCookie("sid=good; Secure", host, "/", true), 1);
    EXPECT_EQ(m_store.StoreSetCookie("sid=evil", host, "/", false), 0);
    EXPECT_EQ(m_store.StoreSetCookie("sid=evil; domain=example.com", host, "/", false), 0);
    m_store.StoreSetCookie("sid=x; Secure; max-age=0", host, "/", false);
    m_store.StoreSetCookie("sid=x; max-age=0", host, "/", false);
    EXPECT_EQ(m_store.CookieLine(host, "/", true), "Cookie: sid=good\r\n");
    EXPECT_EQ(m_store.CookieLine(host, "/", false), "");
}

TEST_F(CookieTest, ServerCannotFloodTheStore) {
    for (int i = 0; i < 80; ++i) {
        m_clock.Advance(1000);
        m_store.StoreSetCookie("c" + std::to_string(i) + "=1", "flood.example.com", "/", false);
    }
    auto got = m_store.Snapshot();
    ASSERT_EQ(got.size(), CCookieStore::kMaxPerDomain);
    // The oldest went first.
    for (const auto& c : got) EXPECT_GE(std::stoi(c.name.substr(1)), 30);
}

TEST_F(CookieTest, SaveAndLoadRoundTrip) {
    const char* hosts[] = {"f.example.com", "b.example.com", "d.example.com",
                           "a.example.com", "e.example.com", "c.example.com"};
    for (const char* host : hosts) m_store.StoreSetCookie(std::string("n=") + host, host, "/dir/file", false);
    m_store.StoreSetCookie("s=top; Secure; Expires=Fri, 01 Jan 2038 00:00:00 GMT", "a.example.com", "/",
                           true);
    ASSERT_TRUE(m_store.SaveCookies());

    // Stored under "Cookies", one value per field.
    EXPECT_EQ(ReadText(kCookieSection, "Cookie-0-Domain", ""), "a.example.com");
    EXPECT_EQ(ReadText(kCookieSection, "Cookie-0-Name", ""), "n");
    EXPECT_EQ(ReadText(kCookieSection, "Cookie-1-Name", ""), "s");
    EXPECT_EQ(ReadInt(kCookieSection, "Cookie-1-Secure", 0), 1);
    EXPECT_EQ(ReadText(kCookieSection, "Cookie-5-Domain", "none"), "none");

    CCookieStore next;  // a later run
    next.LoadCookies();
    auto got = next.Snapshot();
    auto before = m_store.Snapshot();
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].domain, before[i].domain);
        EXPECT_EQ(got[i].path, before[i].path);
        EXPECT_EQ(got[i].name, before[i].name);
        EXPECT_EQ(got[i].value, before[i].value);
        EXPECT_EQ(got[i].expire, before[i].expire);
        EXPECT_EQ(got[i].added, before[i].added);
        EXPECT_EQ(got[i].secure, before[i].secure);
    }
    // The first five in domain order survive: e and f did not.
    EXPECT_EQ(got.back().domain, "d.example.com");
    EXPECT_EQ(next.CookieLine("a.example.com", "/", false), "");
    EXPECT_EQ(next.CookieLine("a.example.com", "/", true), "Cookie: s=top\r\n");
}

TEST_F(CookieTest, SavingFewerClearsTheOldSlotsAndEarlySavingKeepsThem) {
    for (const char* host : {"a.example.com", "b.example.com", "c.example.com"})
        m_store.StoreSetCookie("k=1; Secure", host, "/", true);
    ASSERT_TRUE(m_store.SaveCookies());

    // A run that never touched its store saves what it loaded, not nothing.
    CCookieStore idle;
    ASSERT_TRUE(idle.SaveCookies());
    EXPECT_EQ(ReadText(kCookieSection, "Cookie-2-Domain", ""), "c.example.com");

    CCookieStore one;
    one.StoreSetCookie("z=1", "a.example.com", "/", false);  // loads the three first
    ASSERT_EQ(one.Snapshot().size(), 4u);
    m_clock.Advance(1000);
    one.StoreSetCookie("k=1; Secure; max-age=0", "b.example.com", "/", true);
    one.StoreSetCookie("k=1; Secure; max-age=0", "c.example.com", "/", true);
    ASSERT_TRUE(one.SaveCookies());
    EXPECT_EQ(ReadText(kCookieSection, "Cookie-1-Name", ""), "z");
    EXPECT_EQ(ReadText(kCookieSection, "Cookie-1-Secure", "none"), "none");
    EXPECT_EQ(ReadText(kCookieSection, "Cookie-2-Domain", "none"), "none");

    CCookieStore again;
    again.LoadCookies();
    EXPECT_EQ(again.Snapshot().size(), 2u);
}

TEST_F(CookieTest, LoadSkipsEmptyDomainsAndExpiredCookies) {
    WriteText(kCookieSection, "Cookie-0-Domain", "");
    WriteText(kCookieSection, "Cookie-0-Name", "nodomain");
    WriteText(kCookieSection, "Cookie-1-Domain", "old.example.com");
    WriteText(kCookieSection, "Cookie-1-Name", "old");
    WriteText(kCookieSection, "Cookie-1-Expire", "Mon, 01 Jan 2001 00:00:00 GMT");
    WriteText(kCookieSection, "Cookie-2-Domain", "ok.example.com");
    WriteText(kCookieSection, "Cookie-2-Path", "docs");
    WriteText(kCookieSection, "Cookie-2-Name", "ok");
    WriteText(kCookieSection, "Cookie-2-Value", "1");
    m_store.LoadCookies();
    auto got = m_store.Snapshot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "ok");
    EXPECT_EQ(got[0].path, "/docs");
}

TEST_F(CookieTest, StoreIsSharedSafelyBetweenThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                std::string host = "h" + std::to_string(t) + ".example.com";
                m_store.StoreSetCookie("c" + std::to_string(i) + "=1", host, "/", false);
                m_store.CookieLine(host, "/", false);
            }
        });
    }
    for (auto& th : threads) th.join();
    auto got = m_store.Snapshot();
    EXPECT_EQ(got.size(), 100u);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                               [](const auto& a, const auto& b) { return a.domain < b.domain; }));
}

TEST(CookieRules, DateTable) {
    struct Case {
        const char* text;
        int64_t expect;
    };
    const Case cases[] = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
        {"Wednesday, 21-Oct-15 07:28:00 GMT", 1445412480},
        {"Wed Oct 21 07:28:00 2015", 1445412480},
        {"21 oct 2015 7:28:0", 1445412480},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", 0},  // before 1970: long past, never "no date"
        {"Mon, 01 Jan 1601 00:00:00 GMT", 0},
        {"Fri, 31 Dec 1999 23:59:59 GMT", 946684799},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Tue, 29 Feb 2001 00:00:00 GMT", -1},
        {"Wed, 21 Oct 2015 24:00:00 GMT", -1},
        {"Wed, 32 Oct 2015 07:28:00 GMT", -1},
        {"Wed, 21 Oct 07:28:00 GMT", -1},
        {"0", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseCookieDate(c.text), c.expect);
    }
    EXPECT_EQ(FormatCookieDate(1445412480), "Wed, 21 Oct 2015 07:28:00 GMT");
    EXPECT_EQ(ParseCookieDate(FormatCookieDate(2000000000)), 2000000000);
}

TEST(CookieRules, PathTable) {
    struct Case {
        const char* cookiePath;
        const char* object;
        bool match;
    };
    const Case cases[] = {
        {"/", "/anything", true},     {"/docs", "/docs", true},    {"/docs", "/docs/a", true},
        {"/docs", "/docsx", false},   {"/docs/", "/docs/a", true}, {"/docs", "/doc", false},
        {"/docs", "/docs?x=1", true}, {"/a/b", "/a", false},       {"/", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cookiePath) + " vs " + c.object);
        EXPECT_EQ(CookiePathMatches(c.cookiePath, c.object), c.match);
    }
    EXPECT_EQ(CookieFolder("/a/b/c.html?q=/x"), "/a/b");
    EXPECT_EQ(CookieFolder("/c.html"), "/");
    EXPECT_EQ(CookieFolder(""), "/");
    EXPECT_EQ(CookieFolder("/a/#frag/x"), "/a");
}

}  // namespace
}  // namespace wf
