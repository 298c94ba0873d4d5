#include "engine/alternates.h"

#include <gtest/gtest.h>

#include "engine/round_trip.h"
#include "list/download_item.h"

namespace wf {
namespace {

// Slots from URLs ("" = free), with pings and speeds where given.
AlternateSlots Slots(std::vector<std::string> urls, std::vector<int> pings = {},
                     std::vector<int> speeds = {}) {
    AlternateSlots s;
    for (size_t i = 0; i < urls.size(); ++i) {
        s[i].url = urls[i];
        if (i < pings.size()) s[i].ping = pings[i];
        if (i < speeds.size()) s[i].speed = speeds[i];
    }
    return s;
}

std::vector<std::string> UrlsOf(const AlternateSlots& s) {
    std::vector<std::string> out;
    for (const AlternateSlot& a : s) out.push_back(a.url);
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

const std::string A = "http://a.example/f", B = "http://b.example/f", C = "ftp://c.example/f",
                  D = "http://d.example/f", S = "https://s.example/f", T = "http://t.example/f.torrent";

TEST(Alternates, PerAlternateLimitAndSaturation) {
    EXPECT_EQ(PerAlternateLimit(ConnectionOrigin::First), 2);
    EXPECT_EQ(PerAlternateLimit(ConnectionOrigin::AddedByWindow), 10);
    EXPECT_EQ(PerAlternateLimit(ConnectionOrigin::Unset), 1);
    struct Case {
        std::vector<std::string> peers;
        int limit;
        bool saturated;
    };
    const std::vector<Case> cases = {
        {{}, 1, false},  {{A}, 1, true},       {{"HTTP://A.EXAMPLE/F"}, 1, true},  // compared ignoring case
        {{A}, 2, false}, {{A, B, A}, 2, true}, {{B, C}, 1, false},
        {{A}, 0, true},  // no limit counts as one
    };
    for (const Case& c : cases) EXPECT_EQ(IsSaturated(A, c.peers, c.limit), c.saturated) << c.peers.size();
}

// More connections than ten per URL: the window's connections may share the URLs out among them.
TEST(Alternates, AddedConnectionsShareTheUrlsOut) {
    struct Case {
        int connections, alternates, limit;
    };
    const Case cases[] = {{8, 0, 10}, {40, 0, 40}, {40, 1, 40}, {40, 4, 10}, {41, 4, 11}, {20, 3, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(AddedConnectionLimit(c.connections, c.alternates), c.limit)
            << c.connections << " over " << c.alternates;
}

TEST(Alternates, ANewConnectionTakesAnUnusedPlainAlternateFirst) {
    struct Case {
        const char* what;
        std::vector<std::string> urls;
        std::vector<std::string> peers;
        int limit;
        bool segmented, hasAlts;
        int connections;
        int want;
    };
    const std::vector<Case> cases = {
        {"first free", {A, B, C}, {}, 1, true, true, 4, 0},
        {"unused one", {A, B, C}, {A}, 10, true, true, 4, 1},
        {"https and torrent wait for the second pass", {S, T, A}, {A}, 10, true, true, 4, 0},
        {"then not saturated", {A, B}, {A, B, A}, 2, true, true, 4, 1},
        {"then the least used: eight over two mirrors", {A, B}, {A, B, A}, 10, true, true, 8, 1},
        {"least used of three", {A, B, C}, {A, B, C, A, C, B, B}, 10, true, true, 8, 0},
        {"ties go to the first slot", {A, B}, {A, B}, 10, true, true, 8, 0},
        {"all saturated", {A, B}, {A, B}, 1, true, true, 4, -1},
        {"gaps are skipped", {"", "", C}, {}, 1, true, true, 2, 2},
        {"no alternates: keep the URL", {}, {A}, 10, true, false, 4, kKeepUrl},
        {"limit below the count", {}, {A}, 2, true, false, 4, -1},
        {"not segmented", {}, {A}, 10, false, false, 1, -1},
    };
    for (const Case& c : cases) {
        NewConnectionInputs in;
        in.slots = Slots(c.urls);
        in.peerUrls = c.peers;
        in.limit = c.limit;
        in.segmented = c.segmented;
        in.hasAlternates = c.hasAlts;
        in.connectionCount = c.connections;
        EXPECT_EQ(ChooseAlternateForNewConnection(in), c.want) << c.what;
    }
}

TEST(Alternates, AFailedPieceComesAgainFromALeastUsedMirrorThatHasNotFailedIt) {
    struct Case {
        const char* what;
        std::vector<std::string> urls;
        std::vector<std::string> peers;
        std::vector<std::string> failed;
        int want;
    };
    const std::vector<Case> cases = {
        {"another mirror", {A, B}, {}, {A}, 1},
        {"the least used of the good ones", {A, B, C}, {B, B, C}, {A}, 2},
        // the first connection's limit of 2 does not hold a refetch back
        {"saturated ones too", {A, B}, {B, B, B}, {A}, 1},
        {"failed compared ignoring case", {A, B}, {}, {"HTTP://B.EXAMPLE/F", A}, -1},
        {"torrent never", {A, T}, {}, {A}, -1},
        {"every mirror failed it", {A, B}, {}, {B, A}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickRefetchAlternate(Slots(c.urls), c.peers, c.failed), c.want) << c.what;
}

TEST(Alternates, SwitchLooksBackToFasterSlotsSixTimesInTen) {
    const AlternateSlots slots = Slots({A, B, C, D, "http://e/f", "http://f/f", "http://g/f"});
    int backward = 0, forward = 0;
    for (uint32_t r = 0; r < 10; ++r) {
        SwitchInputs in;
        in.slots = slots;
        in.jobUrl = "http://f/f";  // slot 5
        in.peerUrls = {"http://f/f"};
        in.limit = 1;
        in.random = r;
        int got = PickSwitchAlternate(in);
        if (got == 4) ++backward;
        if (got == 6) ++forward;
    }
    EXPECT_EQ(backward, 6);
    EXPECT_EQ(forward, 4);
}

TEST(Alternates, SwitchTable) {
    struct Case {
        const char* what;
        std::vector<std::string> urls;
        std::string job;
        std::vector<std::string> peers;
        bool fastest;
        uint32_t random;
        bool segmented;
        int want;
    };
    const std::vector<Case> cases = {
        {"from slot 0 always forward", {A, B, C}, A, {A}, true, 0, false, 1},
        {"backward skips saturated", {A, B, C}, C, {C, B}, true, 0, false, 0},
        {"forward when nothing behind", {A, B, C}, A, {A, B}, true, 9, false, 2},
        {"without fastest: forward", {A, B, C}, B, {B}, false, 0, false, 2},
        {"wraps to the start", {A, B, C}, C, {C}, false, 0, false, 0},
        {"torrent never", {T, A}, A, {A}, false, 0, false, 1},  // wraps back to A itself
        {"segmented never saturated", {A}, A, {A}, false, 0, true, -1},
        {"job URL not in the list: from slot 0", {A, B}, D, {}, true, 3, false, 1},
        {"empty list", {}, A, {}, true, 0, false, -1},
        {"the last slot with the URL counts", {A, B, A, C}, A, {A}, false, 0, false, 3},
    };
    for (const Case& c : cases) {
        SwitchInputs in;
        in.slots = Slots(c.urls);
        in.jobUrl = c.job;
        in.peerUrls = c.peers;
        in.limit = 1;
        in.findFastest = c.fastest;
        in.random = c.random;
        in.segmented = c.segmented;
        EXPECT_EQ(PickSwitchAlternate(in), c.want) << c.what;
    }
}

TEST(Alternates, WaitOrDropAndRecentSwitches) {
    EXPECT_TRUE(WaitInsteadOfDrop(3, 2, 2));
    EXPECT_FALSE(WaitInsteadOfDrop(4, 2, 2));
    EXPECT_TRUE(WaitInsteadOfDrop(1, 2, 0));
    EXPECT_FALSE(WaitInsteadOfDrop(2, 2, 0));
    EXPECT_FALSE(SwitchedTooRecently(0, 5000, 30));
    EXPECT_TRUE(SwitchedTooRecently(1000, 30999, 30));
    EXPECT_FALSE(SwitchedTooRecently(1000, 31000, 30));
    EXPECT_FALSE(SwitchedTooRecently(5000, 1000, 30));  // a clock that went back
}

TEST(Alternates, FastestBySpeed) {
    struct Case {
        const char* what;
        std::vector<int> speeds;
        std::string job;
        int want;
    };
    const std::vector<Case> cases = {
        {"nothing beats 1.5 x", {100, 140, 150}, A, -1},
        {"first above, then faster still", {100, 160, 155, 300}, A, 3},
        {"the job's own is best", {300, 100}, A, -1},
        {"unknown job URL: any speed", {0, 5}, "http://x/", 1},
        {"from a slow slot", {50, 10, 40}, B, 0},
    };
    for (const Case& c : cases) {
        AlternateSlots s = Slots({A, B, C, D}, {}, c.speeds);
        EXPECT_EQ(FastestAlternate(s, c.job), c.want) << c.what;
    }
}

TEST(Alternates, ReorderDropsDuplicatesSortsByPingAndEmptiesLast) {
    AlternateSlots in = Slots({A, "", B, C, A, D, "", B}, {300, 0, 3003, 20, 5, 10001, 0, 1});
    in[0].user = "ua";
    in[0].speed = 77;
    AlternateSlots out = ReorderByPing(in);
    EXPECT_EQ(UrlsOf(out), (std::vector<std::string>{C, A, B, D}));
    EXPECT_EQ(out[0].ping, 20);
    EXPECT_EQ(out[1].user, "ua");  // logins and speeds travel with their URL
    EXPECT_EQ(out[1].speed, 77);
    EXPECT_EQ(out[1].ping, 300);  // the later A (ping 5) was the duplicate
    EXPECT_EQ(out[2].ping, kPingNoAnswer);
    EXPECT_EQ(out[3].ping, kPingFailed);
    for (size_t i = 4; i < out.size(); ++i) {
        EXPECT_TRUE(out[i].url.empty());
        EXPECT_EQ(out[i].ping, kPingUnknown);
        EXPECT_EQ(out[i].speed, 0);
    }
    // The same URL in slots 2 and 6: one remains.
    EXPECT_EQ(CountAlternates(ReorderByPing(Slots({A, B, C, D, "", "", C}))), 4);
}

TEST(Alternates, StayOrMoveAfterAMeasurement) {
    struct Case {
        int current, best;
        bool stay;
    };
    const std::vector<Case> cases = {
        {90, 20, true},    // below 100 ms
        {124, 100, true},  // below 1.25 x
        {125, 100, false}, {400, 100, false}, {kPingNoAnswer, 30, false}, {20, 20, true},
    };
    for (const Case& c : cases) EXPECT_EQ(StayAfterMeasurement(c.current, c.best), c.stay) << c.current;
    EXPECT_EQ(FirstUsableAlternate(Slots({"", A, B}), {A}, 1), 2);
    EXPECT_EQ(FirstUsableAlternate(Slots({A}), {A}, 1), -1);
}

TEST(Alternates, MeasurementTargetsAreTheSlotsHostsAndPorts) {
    std::vector<RoundTripTarget> t = RoundTripTargets(
        Slots({"http://a.example:8080/f", "", "ftp://u:p@c.example/f", "https://[::1]/f", "junk"}));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].slot, 0);
    EXPECT_EQ(t[0].host, "a.example");
    EXPECT_EQ(t[0].port, 8080);
    EXPECT_EQ(t[1].slot, 2);
    EXPECT_EQ(t[1].host, "c.example");
    EXPECT_EQ(t[1].port, 21);
    EXPECT_EQ(t[2].slot, 3);
    EXPECT_EQ(t[2].host, "::1");
    EXPECT_EQ(t[2].port, 443);
}

TEST(Alternates, FindAndTheItemRoundTrip) {
    AlternateSlots s = Slots({A, B, A});
    EXPECT_EQ(FindAlternate(s, A), 0);
    EXPECT_EQ(FindLastAlternate(s, A), 2);
    EXPECT_EQ(FindAlternate(s, "HTTP://A.EXAMPLE/F"), -1);  // exact
    EXPECT_EQ(FindAlternate(s, ""), -1);

    DownloadItem item;
    s[1].user = "u";
    s[1].password = "p";
    s[1].ping = 42;
    s[1].speed = 9;
    s[1].switchTick = 1234;
    WriteAlternates(item, s);
    AlternateSlots back = ReadAlternates(item);
    EXPECT_EQ(UrlsOf(back), UrlsOf(s));
    EXPECT_EQ(back[1].user, "u");
    EXPECT_EQ(back[1].password, "p");
    EXPECT_EQ(back[1].ping, 42);
    EXPECT_EQ(back[1].speed, 9);
    EXPECT_EQ(back[1].switchTick, 1234);
}

}  // namespace
}  // namespace wf
