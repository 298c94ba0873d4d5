// The FTP reply reader, fed whole, byte by byte and split at every point, and the decisions taken on
// reply texts (passive addresses, sizes, features, login failures, paths).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/ftp/ftp_reply.h"
#include "protocols/ftp/ftp_rules.h"

namespace wf {
namespace {

// Feeds input in pieces cut at the given points; collects every reply and the first error.
struct Fed {
    std::vector<FtpReply> replies;
    // Empty as long as the parser has not failed.
    std::string error;
};

// The cuts must rise and stay within the input, because end - start is unsigned and would wrap.
// The input's size is added as the last end, so an empty list feeds everything in one piece. A
// single parser lives through all pieces and has to carry unfinished lines across them.
Fed FeedCut(const std::string& input, const std::vector<size_t>& cuts) {
    Fed out;
    CFtpReplyParser parser;
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    for (size_t end : ends) {
        std::string_view piece(input.data() + start, end - start);
        start = end;
        // One piece may hold several replies. Fed whole, "331 Password?\r\n230 In\r\n" gives the
        // first reply after 15 bytes; these are cut off and the remaining 8 are fed again for the
        // second.
        while (!piece.empty()) {
            ParseResult r = parser.Feed(piece);
            if (r.Failed()) {
                // Replies completed before the error stay in the result, so a test can expect good
                // replies and a failure from the same input.
                out.error = r.error;
                return out;
            }
            // The rest of the piece is not fed again, so the parser must have kept what it needs
            // of it.
            if (r.NeedMore()) break;
            out.replies.push_back(parser.Take());
            piece.remove_prefix(r.consumed);
        }
    }
    return out;
}

struct ReplyCase {
    const char* name;
    std::string input;
    std::vector<int> codes;  // the replies, in order
    // Runs parallel to codes: entry i is the number of lines in reply i, with the opening and
    // closing lines counted.
    std::vector<size_t> lineCounts;
    // Whether the input ends in a parser error; replies finished before it are still listed in
    // codes.
    bool error;
};

class FtpReplySplits : public testing::TestWithParam<ReplyCase> {};

// How the network cuts the stream must not matter, so each input is expected to give the same
// replies in every division. The single splits also fall inside a code and between a carriage
// return and its line feed.
TEST_P(FtpReplySplits, SameRepliesWholeByteByByteAndAtEverySplit) {
    const ReplyCase& c = GetParam();
    auto check = [&](const Fed& fed, const std::string& how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(!fed.error.empty(), c.error) << fed.error;
        // The indexing below relies on equal sizes. A fatal failure leaves only this lambda, so
        // the remaining splits are still checked.
        ASSERT_EQ(fed.replies.size(), c.codes.size());
        for (size_t i = 0; i < c.codes.size(); ++i) {
            EXPECT_EQ(fed.replies[i].code, c.codes[i]);
            EXPECT_EQ(fed.replies[i].lines.size(), c.lineCounts[i]);
        }
    };
    check(FeedCut(c.input, {}), "whole");
    std::vector<size_t> every;
    // Cuts at 1 up to size - 1, together with the end that FeedCut adds, make every piece one byte
    // long.
    for (size_t i = 1; i < c.input.size(); ++i) every.push_back(i);
    check(FeedCut(c.input, every), "byte by byte");
    for (size_t i = 1; i < c.input.size(); ++i) check(FeedCut(c.input, {i}), "split at " + std::to_string(i));
}

// Lines inside a multi-line reply count whatever their code, so "230-Hello" up to "230 End" is one
// reply of four lines. The NUL case needs its explicit length of 9, or the string would end at the
// NUL. Case names become part of the test names, where only letters, digits and underscores are
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Ftp, FtpReplySplits,
    testing::Values(ReplyCase{"OneLine", "220 Welcome\r\n", {220}, {1}, false},
                    ReplyCase{"TwoReplies", "331 Password?\r\n230 In\r\n", {331, 230}, {1, 1}, false},
                    ReplyCase{"BareLineFeeds", "200 ok\n226 done\n", {200, 226}, {1, 1}, false},
                    ReplyCase{
                        "MultiLine",
                        "211-Features:\r\n EPSV\r\n211 not the end when indented? no: this ends\r\n200 x\r\n",
                        {211, 200},
                        {3, 1},
                        false},
                    // Inside a multi-line reply, lines of another code or "NNN-" do not end it.
                    ReplyCase{"MultiLineOtherCodes",
                              "230-Hello\r\n220 not ours\r\n230-still\r\n230 End\r\n",
                              {230},
                              {4},
                              false},
                    ReplyCase{"CodeOnly", "200\r\n", {200}, {1}, false},
                    ReplyCase{"Garbage", "hello there\r\n", {}, {}, true},
                    ReplyCase{"GarbageAfterGood", "220 ok\r\nSSH-2.0-OpenSSH\r\n", {220}, {1}, true},
                    ReplyCase{"NulDropped", std::string("220 a\0b\r\n", 9), {220}, {1}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FtpReply, TextAndFirstText) {
    CFtpReplyParser parser;
    ASSERT_TRUE(parser.Feed("257 \"/pub\" is current   \r\n").Done());
    FtpReply r = parser.Take();
    // Blanks at the end of a line are dropped while the line end is kept; FirstText also leaves
    // out the code and the line end.
    EXPECT_EQ(r.Text(), "257 \"/pub\" is current\r\n");
    EXPECT_EQ(r.FirstText(), "\"/pub\" is current");
}

TEST(FtpReply, BoundsEndAHostileReply) {
    {
        CFtpReplyParser parser;
        // The code and its blank add four bytes to a text that already fills the limit, so the
        // line is too long even before its end is counted.
        ParseResult r = parser.Feed("220 " + std::string(kMaxFtpLineBytes, 'x') + "\r\n");
        EXPECT_TRUE(r.Failed());
        EXPECT_NE(r.error.find("longer than"), std::string::npos);
    }
    {
        // A multi-line reply that never ends: stopped by its line count or its size.
        CFtpReplyParser parser;
        ParseResult r = parser.Feed("220-start\r\n");
        std::string line = "more\r\n";
        // Runs ten lines past the limit and stops at the first failure, so a parser without a
        // bound ends in a failed test and not in an endless loop.
        for (size_t i = 0; i < kMaxFtpReplyLines + 10 && !r.Failed(); ++i) r = parser.Feed(line);
        EXPECT_TRUE(r.Failed());
    }
    {
        CFtpReplyParser parser;
        ParseResult r = parser.Feed("220-start\r\n");
        const std::string big(8000, 'y');
        // Up to 100 lines of 8000 bytes come to about 800,000. Each line has to stay below the
        // line limit, or the error would be the "longer than" one and not the one about the total
        // size.
        for (size_t i = 0; i < 100 && !r.Failed(); ++i) r = parser.Feed(big + "\r\n");
        EXPECT_TRUE(r.Failed());
        EXPECT_NE(r.error.find("larger than"), std::string::npos);
    }
}

// ---- decisions on reply texts ----

TEST(FtpRules, PassiveAddresses) {
    // The last two numbers are the high and low byte of the port: 4,1 is 4 * 256 + 1 = 1025, and
    // 255,255 is 65535. A number above 255, a missing one or a port of 0 makes the reply
    // unreadable. The parentheses are not required, as the "=" form shows.
    struct Case {
        const char* text;
        const char* host;
        int port;  // -1: unreadable
    } cases[] = {
        {"Entering Passive Mode (127,0,0,1,4,1).", "127.0.0.1", 1025},
        {"Entering Passive Mode (10, 1, 2, 3, 255, 255)", "10.1.2.3", 65535},
        {"=192,168,0,9,0,21", "192.168.0.9", 21},
        {"Entering Passive Mode (127,0,0,1,4)", "", -1},
        {"Entering Passive Mode (300,0,0,1,4,1)", "", -1},
        {"Entering Passive Mode (1,2,3,4,0,0)", "", -1},
        {"no numbers at all", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto e = ParsePasvReply(c.text);
        if (c.port < 0) {
            EXPECT_FALSE(e);
            continue;
        }
        ASSERT_TRUE(e);
        EXPECT_EQ(e->host, c.host);
        EXPECT_EQ(e->port, c.port);
    }
    EXPECT_EQ(ParseEpsvReply("Entering Extended Passive Mode (|||6446|)"), std::optional<uint16_t>(6446));
    // The delimiter is whatever character the server repeats, not necessarily "|".
    EXPECT_EQ(ParseEpsvReply("ok (!!!21!)"), std::optional<uint16_t>(21));
    // Port 0, a port above 65535 and a missing delimiter are each refused.
    EXPECT_FALSE(ParseEpsvReply("(|||0|)"));
    EXPECT_FALSE(ParseEpsvReply("(|||70000|)"));
    EXPECT_FALSE(ParseEpsvReply("(||6446|)"));
    // The reverse of reading a passive reply: 1025 is split into 4 and 1. An IPv6 address does not
    // fit this form and gives an empty string, so EPRT is needed, where 1 marks IPv4 and 2 marks
    // IPv6.
    EXPECT_EQ(PortArgument("127.0.0.1", 1025), "127,0,0,1,4,1");
    EXPECT_EQ(PortArgument("::1", 1025), "");
    EXPECT_EQ(EprtArgument("::1", 1025), "|2|::1|1025|");
    EXPECT_EQ(EprtArgument("127.0.0.1", 80), "|1|127.0.0.1|80|");
}

TEST(FtpRules, Sizes) {
    EXPECT_EQ(ParseSizeReply("1234").size, 1234);
    // Zero is a valid size, so success has to be read from ok and not from the number.
    EXPECT_TRUE(ParseSizeReply("0").ok);
    EXPECT_FALSE(ParseSizeReply("abc").ok);
    EXPECT_EQ(ParseSizeReply("6,442,450,944").size, 6442450944);  // above 4 GiB, thousands commas
    // One more than INT64_MAX: flagged as huge instead of wrapping to a negative size, while the
    // next smaller value is still read exactly.
    EXPECT_TRUE(ParseSizeReply("9223372036854775808").huge);
    EXPECT_EQ(ParseSizeReply("9223372036854775807").size, INT64_MAX);
    EXPECT_EQ(ParseRetrBytes("150 Opening BINARY mode data connection for f (1234 bytes).").size, 1234);
    // A capital letter and a full stop before the closing parenthesis are accepted.
    EXPECT_EQ(ParseRetrBytes("150 Opening data connection for f (1234 Bytes.)").size, 1234);
    EXPECT_FALSE(ParseRetrBytes("150 File status okay; about to open data connection.").ok);
    EXPECT_TRUE(ParseRetrBytes("150 x (99999999999999999999 bytes)").huge);
}

// The answer is read as UTC seconds since 1970. For 2006-01-02 15:04:05 that is 13150 days * 86400
// + 54245 = 1136214245.
TEST(FtpRules, ModificationTimeAnswer) {
    struct Case {
        const char* text;
        int64_t seconds;  // -1: not a date
    } cases[] = {
        {"20060102150405", 1136214245},      // UTC, whatever this machine's zone
        {" 20060102150405 ", 1136214245},    // blanks around
        {"20060102150405.123", 1136214245},  // fractions dropped
        {"20240229000000", 1709164800},      // a leap day
        {"20230229000000", -1},              // no leap day that year
        {"20061302150405", -1},              // month 13
        {"20060102250405", -1},              // hour 25
        {"19700101000000", -1},              // before 1971: no real file date
        {"2006010215040", -1},               // a digit short
        {"20060102150405.12x", -1},
        {"File not found", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        std::optional<int64_t> got = ParseMdtmReply(c.text);
        if (c.seconds < 0) {
            EXPECT_FALSE(got.has_value()) << c.text;
        } else {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.seconds) << c.text;
        }
    }
}

// The byte count in a retrieval answer may mean the whole file or only the part after the restart
// offset, and the size already known decides which. With offset 234 and known size 1234, a count
// of 1000 fits as 1000 + 234 and a count of 1234 fits as it stands. 5000 fits neither way and
// gives -1, a contradiction, whereas 0 means that nothing was learned.
TEST(FtpRules, SizeFromTheRetrievalAnswer) {
    struct Case {
        int64_t bytes, offset, known, size;
    } cases[] = {
        {1234, 0, 0, 1234},       // from the start: the whole file
        {1234, 0, 999, 1234},     // a new size
        {0, 0, 1234, 0},          // "(0 bytes)": unknown
        {1000, 234, 1234, 1234},  // after REST, what is left of the file
        {1234, 234, 1234, 1234},  // after REST, the whole file
        {1000, 234, 0, 0},        // after REST with no size to compare: not taken
        {5000, 234, 1234, -1},    // fits neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " from " + std::to_string(c.offset));
        EXPECT_EQ(SizeFromRetrBytes(c.bytes, c.offset, c.known), c.size);
    }
}

TEST(FtpRules, FeaturesAndDirectories) {
    FtpFeatures f = ParseFeatures("211-Features:\r\n EPSV\r\n MDTM\r\n SIZE\r\n AUTH TLS\r\n211 End\r\n");
    EXPECT_TRUE(f.epsv);
    EXPECT_FALSE(f.restStream);
    // The log text has its own order, with SIZE before MDTM although the server listed them the
    // other way round. EPSV is recognised but not shown, and AUTH TLS appears as FTPS.
    EXPECT_EQ(FeaturesLogText(f), "Features:  SIZE; MDTM; FTPS; ");
    EXPECT_EQ(FeaturesLogText(ParseFeatures("211 none\r\n")), "");
    // A feature line is understood without the 211 lines around it.
    EXPECT_EQ(FeaturesLogText(ParseFeatures(" REST STREAM\r\n")), "Features:  REST #; ");
    // Inside the quoted path a doubled quote stands for a single one, so it does not end the path.
    EXPECT_EQ(PwdDirectory("\"/pub/a \"\"b\"\"\" is current", kFtpServerUnix), "/pub/a \"b\"");
    // For a VMS server the directory ends at the closing bracket, and the file part after it is
    // dropped.
    EXPECT_EQ(PwdDirectory("\"DISK$USER:[ANON]x\" is current", kFtpServerVms), "DISK$USER:[ANON]");
    EXPECT_EQ(ServerTypeOf("VMS V5.5"), kFtpServerVms);
    EXPECT_EQ(ServerTypeOf("NETWARE Type: L8"), kFtpServerNetware);
    EXPECT_EQ(ServerTypeOf("UNIX Type: L8"), kFtpServerUnix);
}

// A wait named in the text becomes seconds plus one: 5 minutes give 5 * 60 + 1 = 301, and 30
// seconds give 31. A busy answer that names no time has a delay of 0, which leaves the wait to the
// caller.
TEST(FtpRules, LoginFailures) {
    struct Case {
        int code;
        const char* text;
        FtpLoginVerdict verdict;
        int delay;
    } cases[] = {
        {530, "530 Login incorrect.\r\n", FtpLoginVerdict::Refused, 0},
        {530, "530 Not logged in.\r\n", FtpLoginVerdict::Refused, 0},
        {421, "421 Too many users, try again in 5 minutes.\r\n", FtpLoginVerdict::Busy, 301},
        {421, "421 Server busy, wait 30 seconds\r\n", FtpLoginVerdict::Busy, 31},
        // A server's wait is capped at ten minutes.
        {421, "421 Come back in 600 minutes\r\n", FtpLoginVerdict::Busy, kMaxServerDelaySeconds},
        {421, "421 There are too many connected users, please try later.\r\n", FtpLoginVerdict::Busy, 0},
        {550, "550 Permission denied.\r\n", FtpLoginVerdict::Permanent, 0},
        {421, "421 Service not available\r\n", FtpLoginVerdict::Busy, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FtpLoginFailure f = ClassifyLoginFailure(c.code, c.text, true, true);
        EXPECT_EQ(f.verdict, c.verdict);
        EXPECT_EQ(f.delaySeconds, c.delay);
    }
    // Without BusyReconnect a plain 4xx is not waited on.
    EXPECT_EQ(ClassifyLoginFailure(421, "421 Service not available\r\n", false, true).verdict,
              FtpLoginVerdict::Permanent);
    // With the last flag off the verdict may still be busy, but the time in the server's text is
    // not used.
    EXPECT_EQ(ClassifyLoginFailure(421, "421 try again in 5 minutes\r\n", true, false).delaySeconds, 0);
}

TEST(FtpRules, PathsForCommands) {
    EXPECT_EQ(FtpCommandPath("/pub/a%20b.zip"), std::optional<std::string>("/pub/a b.zip"));
    // A decoded line break would end the command and start one of the server's choosing.
    EXPECT_FALSE(FtpCommandPath("/pub/a%0d%0aDELE%20x"));
    EXPECT_FALSE(FtpCommandPath("/pub/a%00"));
    // A percent sign without two hex digits after it is kept as it is.
    EXPECT_EQ(FtpCommandPath("/pub/100%"), std::optional<std::string>("/pub/100%"));
    // Only a blank in the directory part, encoded or not, calls for changing directory first; one
    // in the file name does not. The second argument forces it for any path.
    EXPECT_TRUE(UseCwdFor("/my%20dir/f.zip", false));
    EXPECT_TRUE(UseCwdFor("/my dir/f.zip", false));
    EXPECT_FALSE(UseCwdFor("/pub/my%20file.zip", false));
    EXPECT_TRUE(UseCwdFor("/pub/f.zip", true));
    EXPECT_TRUE(SaysNotFound("550 /x: No such file or directory.\r\n"));
    EXPECT_TRUE(IsCreditServer("550 Insufficient credits, upload first\r\n"));
}

}  // namespace
}  // namespace wf
