#include "protocols/http/mirror_urls.h"

#include <gtest/gtest.h>

#include "list/download_item.h"
#include "protocols/http/server_digest.h"

namespace wf {
namespace {

TEST(MirrorUrls, OnlyHttpHttpsAndFtpWithAHostAreTaken) {
    struct Case {
        std::string text;
        std::string url;  // "" = refused
        std::string user, password, host;
    };
    const std::vector<Case> cases = {
        {"http://m1.example/f.bin", "http://m1.example/f.bin", "", "", ""},
        {"  HTTPS://M2.example:8443/f.bin ", "https://M2.example:8443/f.bin", "", "", ""},
        {"ftp://anon:pw@m3.example/pub/f.bin", "ftp://m3.example/pub/f.bin", "anon", "pw", "m3.example"},
        {"file:///etc/passwd", "", "", "", ""},
        {"javascript:alert(1)", "", "", "", ""},
        {"gopher://m.example/", "", "", "", ""},
        {"www.example.com/f.bin", "", "", "", ""},  // no scheme: not completed for a server's word
        {"/relative/f.bin", "", "", "", ""},
        {"http:///nohost", "", "", "", ""},
        {"http://m.example:99999/f", "", "", "", ""},
        {"http://m.example/f\r\nX-Evil: 1", "", "", "", ""},
        {std::string("http://m.example/\0f", 19), "", "", "", ""},
        {"http://m.example/" + std::string(5000, 'a'), "", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        auto m = AcceptMirrorUrl(c.text);
        EXPECT_EQ(m ? m->url : "", c.url) << c.text;
        if (!m) continue;
        EXPECT_EQ(m->login.user, c.user) << c.text;
        EXPECT_EQ(m->login.password, c.password) << c.text;
        EXPECT_EQ(m->login.host, c.host) << c.text;
    }
}

TEST(MirrorUrls, HeadersThatNameAMirror) {
    struct Case {
        std::string name, value, url;
    };
    const std::vector<Case> cases = {
        {"Pragma:", "mirror-url=\"http://m.example/f\"", "http://m.example/f"},
        {"pragma", "mirror_url=http%3A%2F%2Fm.example%2Ff", "http://m.example/f"},
        {"Mirror-URL:", " ftp://m.example/f ", "ftp://m.example/f"},
        {"X-Mirror-URL-2", "https://m.example/f", "https://m.example/f"},
        {"Pragma:", "no-cache", ""},
        {"Pragma:", "mirror-url=file:///etc/shadow", ""},
        {"X-Mirror-URL", "data:text/plain,hello", ""},
        {"Location:", "http://m.example/f", ""},
    };
    for (const Case& c : cases) {
        auto m = MirrorFromHeader(c.name, c.value);
        EXPECT_EQ(m ? m->url : "", c.url) << c.name << " " << c.value;
    }
}

TEST(MirrorUrls, SlotsAreFreeOnesOnlyAndNeverTheSameTwice) {
    using Slots = std::array<std::string, kMirrorSlots>;
    const std::string cur = "http://main.example/f", pub = "http://pub.example/f", m = "http://m.example/f";
    Slots none{};
    Slots some{};
    some[0] = cur;
    some[1] = pub;
    Slots gap = some;
    gap[1] = "";
    gap[2] = pub;
    Slots full;
    for (int i = 0; i < kMirrorSlots; ++i)
        full[static_cast<size_t>(i)] = "http://p" + std::to_string(i) + "/f";
    struct Case {
        const char* what;
        Slots slots;
        std::string current, mirror;
        int slot;
        bool seed;
    };
    const std::vector<Case> cases = {
        {"first mirror seeds the URL in use", none, cur, m, 1, true},
        {"after the publisher's", some, cur, m, 2, false},
        {"into the first gap", gap, cur, m, 1, false},
        {"a duplicate, ignoring case", some, cur, "HTTP://PUB.EXAMPLE/f", -1, false},
        {"a duplicate with credentials", some, cur, "http://u:p@pub.example/f", -1, false},
        {"the URL in use", some, cur, cur, -1, false},
        {"the URL in use, no slots", none, cur, cur, -1, false},
        {"all 16 taken: never replaces", full, cur, m, -1, false},
    };
    for (const Case& c : cases) {
        MirrorSlotPlan p = PlanMirrorSlot(c.slots, c.current, c.mirror);
        EXPECT_EQ(p.slot, c.slot) << c.what;
        EXPECT_EQ(p.seedCurrent, c.seed) << c.what;
    }
}

TEST(MirrorUrls, TheItemGetsTheMirrorsOwnLoginNeverAnotherHosts) {
    DownloadItem item;
    item.SetURL("http://main.example/f.bin");
    item.SetText(TextField::User, "owner");
    item.SetText(TextField::Password, "secret");
    auto m = AcceptMirrorUrl("http://m.example/f.bin");
    ASSERT_TRUE(m);
    EXPECT_EQ(AddMirrorToItem(item, *m), 1);
    EXPECT_EQ(item.RawAltUrl(0), "http://main.example/f.bin");
    EXPECT_EQ(item.AltUser(0), "owner");  // the item's own server keeps its login
    EXPECT_EQ(item.RawAltUrl(1), "http://m.example/f.bin");
    EXPECT_EQ(item.AltUser(1), "");
    EXPECT_EQ(item.AltPassword(1), "");
    EXPECT_EQ(item.Count(CountField::HasAlts), 1);
    auto withLogin = AcceptMirrorUrl("ftp://anon:x@m2.example/f.bin");
    EXPECT_EQ(AddMirrorToItem(item, *withLogin), 2);
    EXPECT_EQ(item.RawAltUrl(2), "ftp://m2.example/f.bin");
    EXPECT_EQ(item.AltUser(2), "anon");
    EXPECT_EQ(AddMirrorToItem(item, *m), -1);

    // Redirected elsewhere: the URL in use is another host's, so it gets no login of the item.
    DownloadItem moved;
    moved.SetURL("http://main.example/f.bin");
    moved.SetText(TextField::User, "owner");
    moved.SetText(TextField::Password, "secret");
    moved.SetCurrentUrl("http://cdn.example/f.bin");
    EXPECT_EQ(AddMirrorToItem(moved, *m), 1);
    EXPECT_EQ(moved.RawAltUrl(0), "http://cdn.example/f.bin");
    EXPECT_EQ(moved.AltUser(0), "");
    EXPECT_EQ(moved.AltPassword(0), "");

    OriginLogin login = AlternateLogin("ftp://m2.example:2121/f", "anon", "x");
    EXPECT_EQ(login.host, "m2.example");
    EXPECT_EQ(login.port, 2121);
    EXPECT_EQ(login.service, ServiceType::Ftp);
    EXPECT_EQ(AlternateLogin("ftp://m2.example/f", "", "").host, "");
    EXPECT_EQ(AlternateLogin("nonsense", "u", "p").user, "");
}

// ---- The mirror-list body ----

std::vector<std::string> Parse(const std::string& body, size_t step, ParseResult* last = nullptr) {
    CMirrorListParser p;
    ParseResult r;
    for (size_t i = 0; i < body.size() && !r.Failed(); i += step)
        r = p.Feed(std::string_view(body).substr(i, step));
    if (!r.Failed()) r = p.Finish();
    if (last) *last = r;
    std::vector<std::string> urls;
    for (const MirrorUrl& m : p.Mirrors()) urls.push_back(m.url);
    return urls;
}

TEST(MirrorList, ReadsPlainAndMarkedUpListsWholeByteByByteAndAtEverySplit) {
    const std::string body =
        "# mirrors of f.bin\r\n"
        "http://m1.example/f.bin\r\n"
        "\r\n"
        "; old\r\n"
        "  ftp://m2.example/pub/f.bin  Europe  \n"
        "<a href=\"https://m3.example/f.bin\">m3</a> <a href='http://m4.example/f.bin'>m4</a>\n"
        "mailto:x@example.com file:///etc/passwd xhttp://m5.example/f.bin\n"
        "http://m1.example/f.bin\n"
        "HTTP://m6.example/f.bin";
    const std::vector<std::string> want = {"http://m1.example/f.bin", "ftp://m2.example/pub/f.bin",
                                           "https://m3.example/f.bin", "http://m4.example/f.bin",
                                           "http://m6.example/f.bin"};
    EXPECT_EQ(Parse(body, body.size()), want);
    EXPECT_EQ(Parse(body, 1), want);
    for (size_t split = 0; split <= body.size(); ++split) {
        CMirrorListParser p;
        ASSERT_TRUE(p.Feed(std::string_view(body).substr(0, split)).NeedMore());
        ASSERT_TRUE(p.Feed(std::string_view(body).substr(split)).NeedMore());
        ASSERT_TRUE(p.Finish().Done());
        ASSERT_EQ(p.Mirrors().size(), want.size()) << split;
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(p.Mirrors()[i].url, want[i]) << split;
    }
}

TEST(MirrorList, HostileBodiesAreBounded) {
    // More than 16: only the slots' worth is kept.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "http://m" + std::to_string(i) + ".example/f\n";
    EXPECT_EQ(Parse(many, 7).size(), static_cast<size_t>(kMirrorSlots));

    // One endless line: an error, and what came before stays.
    ParseResult r;
    std::string endless = "http://ok.example/f\n" + std::string(kMaxHttpLineBytes + 10, 'a');
    EXPECT_EQ(Parse(endless, 4096, &r), std::vector<std::string>{"http://ok.example/f"});
    EXPECT_TRUE(r.Failed());

    // A body beyond the bound, in short lines.
    std::string huge;
    while (huge.size() <= kMaxMirrorListBytes) huge += "garbage line without any address\n";
    Parse(huge, 65536, &r);
    EXPECT_TRUE(r.Failed());
    EXPECT_FALSE(r.error.empty());

    // Binary noise, NUL and control bytes: nothing accepted, no failure.
    std::string noise = std::string("http://a.example/\x01x\n\0\0\0http://\n http:// \nhttp://[::1\n", 53);
    noise += std::string("ftp://b.example/f\x7f\n");
    EXPECT_TRUE(Parse(noise, 3, &r).empty());
    EXPECT_TRUE(r.Done());

    CMirrorListParser p;
    p.Feed(endless);
    EXPECT_TRUE(p.Feed("more").Failed()) << "an error stays";
    p.Reset();
    EXPECT_TRUE(p.Feed("http://x.example/f\n").NeedMore());
    EXPECT_EQ(p.Mirrors().size(), 1u);
}

// RFC 6249 mirrors: only rel=duplicate, ordered by pri (equal ones keep their order), with geo.
TEST(DuplicateLinks, ReadsDuplicatesByPri) {
    struct Want {
        std::string url;
        int pri;
        std::string geo;
    };
    struct Case {
        const char* name;
        std::vector<std::string> values;
        std::vector<Want> want;
    };
    const int none = DuplicateLink::kDefaultLinkPri;
    const std::vector<Case> cases = {
        {"by pri across values",
         {"<http://b.example/f>; rel=duplicate; pri=2; geo=DE", "<http://a.example/f>; rel=duplicate; pri=1"},
         {{"http://a.example/f", 1, ""}, {"http://b.example/f", 2, "de"}}},
        {"no pri goes last, order kept",
         {"<http://x.example/f>; rel=duplicate, <http://y.example/f>; rel=duplicate; pri=5, "
          "<http://z.example/f>; rel=duplicate"},
         {{"http://y.example/f", 5, ""}, {"http://x.example/f", none, ""}, {"http://z.example/f", none, ""}}},
        {"other relations skipped",
         {"<http://m.example/f.meta4>; rel=describedby; type=\"application/metalink4+xml\", "
          "<https://m.example/f>; REL=\"Duplicate\""},
         {{"https://m.example/f", none, ""}}},
        {"a relation list", {"<http://m.example/f>; rel=\"alternate duplicate\""}, {{"http://m.example/f", none, ""}}},
        {"commas inside the URL and quotes", {"<http://m.example/a,b>; title=\"x, y\"; rel=duplicate; pri=3"},
         {{"http://m.example/a,b", 3, ""}}},
        {"bad pri and geo ignored", {"<http://m.example/f>; rel=duplicate; pri=0; geo=\"d e\""},
         {{"http://m.example/f", none, ""}}},
        {"read up to what makes no sense", {"<http://a.example/f>; rel=duplicate, junk <http://b.example/f>"},
         {{"http://a.example/f", none, ""}}},
        {"unterminated", {"<http://a.example/f; rel=duplicate", "<http://b.example/f>; rel=\"duplicate"}, {}},
        {"empty", {"", "   ,  ,"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DuplicateLink> got = DuplicateLinks(c.values);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].url, c.want[i].url);
            EXPECT_EQ(got[i].pri, c.want[i].pri);
            EXPECT_EQ(got[i].geo, c.want[i].geo);
        }
    }
    std::string many;
    for (int i = 0; i < 40; ++i) many += "<http://m" + std::to_string(i) + ".example/f>; rel=duplicate, ";
    EXPECT_EQ(DuplicateLinks({many}).size(), static_cast<size_t>(kMirrorSlots));
}

TEST(MirrorRefusal, SecureDownloadsTakeOnlyHttpsMirrors) {
    struct Case {
        const char* item;
        const char* inUse;
        const char* mirror;
        bool refused;
    };
    const Case cases[] = {
        {"https://a.example/f", "https://a.example/f", "http://m.example/f", true},
        {"https://a.example/f", "https://a.example/f", "ftp://m.example/f", true},
        {"https://a.example/f", "https://a.example/f", "https://m.example/f", false},
        {"http://a.example/f", "https://b.example/f", "http://m.example/f", true},  // the answer came secure
        {"https://a.example/f", "http://alt.example/f", "http://m.example/f", true},
        {"http://a.example/f", "http://a.example/f", "http://m.example/f", false},
        {"http://a.example/f", "http://a.example/f", "ftp://m.example/f", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!MirrorRefusal(c.item, c.inUse, c.mirror).empty(), c.refused) << c.item << " " << c.mirror;
}

// MD5("abc"), SHA-256("abc"), SHA-512("abc") in Base64 and hexadecimal.
constexpr const char* kMd5B64 = "kAFQmDzST7DWlj99KOF/cg==";
constexpr const char* kMd5Hex = "900150983cd24fb0d6963f7d28e17f72";
constexpr const char* kSha256B64 = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
constexpr const char* kSha256Hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kSha512B64 =
    "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==";
constexpr const char* kSha512Hex =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
    "454d4423643ce80e2a9ac94fa54ca49f";

TEST(ServerDigest, ReprDigestAndDigestGiveTheStrongestUsableOne) {
    const std::string s256 = kSha256B64, s512 = kSha512B64, md5 = kMd5B64;
    struct Case {
        bool repr;  // Repr-Digest (structured field) or Digest (RFC 3230)
        std::string value;
        std::string algorithm;  // "" = none
        std::string hex;
    };
    const std::vector<Case> cases = {
        {true, "sha-256=:" + s256 + ":", "sha-256", kSha256Hex},
        {true, "md5=:" + md5 + ":, sha-512=:" + s512 + ":;p=1, sha-256=:" + s256 + ":", "sha-512", kSha512Hex},
        {true, "unixsum=30637, md5=:" + md5 + ":", "md5", kMd5Hex},
        {true, "sha-256=:" + s256.substr(4) + ":", "", ""},                 // too short for its algorithm
        {true, "sha-256=:" + s256 + ":, sha-512=:" + s256 + ":", "sha-256", kSha256Hex},  // the bad one left out
        {true, "sha-256=:" + s256 + ":,", "", ""},                           // a field that does not parse
        {true, "sha-256=:" + s256, "", ""},
        {true, "sha-256=" + s256, "", ""},  // a token, not a byte sequence
        {true, "sha-256=:" + s256 + ":; note=\"a, b\", id-sha-256=:" + s256 + ":", "sha-256", kSha256Hex},
        {true, "sha-256=:%41" + s256 + ":", "", ""},
        {false, "SHA-256=" + s256, "sha-256", kSha256Hex},
        {false, "MD5=" + md5 + ", SHA-512=" + s512, "sha-512", kSha512Hex},
        {false, "sha=qZk+NkcGgWq6PiVxeFDCbJzQ2J0=, md5=" + md5, "md5", kMd5Hex},
        {false, "SHA-256=:" + s256 + ":", "", ""},
        {false, "SHA-256=" + s256 + "==", "", ""},
        {false, "", "", ""},
    };
    for (const Case& c : cases) {
        ServerDigest d = c.repr ? ReprDigest(c.value) : InstanceDigest(c.value);
        EXPECT_EQ(d.algorithm, c.algorithm) << c.value;
        EXPECT_EQ(d.hex, c.hex) << c.value;
    }
}

}  // namespace
}  // namespace wf
