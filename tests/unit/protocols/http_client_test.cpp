#include "protocols/http/http_client.h"

#include <gtest/gtest.h>

#include "protocols/http/http_response_rules.h"

namespace wf {
namespace {

ContentRange Range(int64_t first, int64_t last, int64_t total) {
    ContentRange r;
    r.first = first;
    r.last = last;
    r.total = total;
    return r;
}

TEST(HttpResponseRulesTest, StatusDecisions) {
    struct Case {
        int code;
        int64_t offset;
        bool inNoRange0, proxyConnect, first403Seen, segmented;
        int slot;
        StatusAction action;
    } cases[] = {
        {200, 0, false, false, false, false, 0, StatusAction::ReadHeaders},
        {206, 500, false, false, false, false, 0, StatusAction::ReadHeaders},
        {302, 0, false, false, false, false, 0, StatusAction::ReadHeaders},
        {401, 0, false, false, false, false, 0, StatusAction::ReadHeaders},
        {405, 0, false, false, false, false, 0, StatusAction::NoRange0AndRetry},
        {405, 0, true, false, false, false, 0, StatusAction::ClientError},
        {405, 10, false, false, false, false, 0, StatusAction::ClientError},
        {416, 0, false, false, false, false, 0, StatusAction::NoRange0AndRetry},
        {416, 4096, false, false, false, false, 0, StatusAction::NoRangeXAndRetry},
        {400, 0, false, true, false, false, 0, StatusAction::ProxyConnectOffRetry},
        {400, 0, false, false, false, false, 0, StatusAction::ClientError},
        {403, 0, false, false, false, false, 0, StatusAction::RetryOnce},
        {403, 0, false, false, true, false, 0, StatusAction::ClientError},
        {403, 0, false, false, false, true, 2, StatusAction::DropConnection},
        {404, 0, false, false, false, false, 0, StatusAction::NotFound},
        {410, 0, false, false, false, false, 0, StatusAction::NotFound},
        {418, 0, false, false, false, false, 0, StatusAction::ClientError},
        {503, 0, false, false, false, false, 0, StatusAction::ServerError},
    };
    for (const Case& c : cases) {
        StatusInputs in;
        in.code = c.code;
        in.offset = c.offset;
        in.hostInNoRange0 = c.inNoRange0;
        in.proxyConnectOn = c.proxyConnect;
        in.first403Seen = c.first403Seen;
        in.segmented = c.segmented;
        in.slot = c.slot;
        EXPECT_EQ(DecideStatus(in), c.action) << c.code;
    }
    EXPECT_EQ(ErrorTextForStatus(403), "ERR:NotAllowedAccess: ");
    EXPECT_EQ(ErrorTextForStatus(502), "ERR:ServerProblem(?): ");
    EXPECT_EQ(ErrorTextForStatus(418), "ERR:#418: ");
}

TEST(HttpResponseRulesTest, CausesAreOneCleanShortLine) {
    struct Case {
        const char* name;
        std::string text;
        size_t max;
        std::string want;
    } cases[] = {
        {"plain", "Service Unavailable", 160, "Service Unavailable"},
        {"control bytes and runs of blanks", " a\r\nb\t\x1b[2J  c\x7f ", 160, "a b [2J c"},
        {"UTF-8 kept", "Nicht gefunden: \xc3\xa4\xe2\x82\xac", 160, "Nicht gefunden: \xc3\xa4\xe2\x82\xac"},
        {"broken UTF-8, C1 controls and overlong forms", "a\xff\xc3(\xc2\x9b\xe0\x80\x80z", 160,
         "a??"
         "(?????z"},
        {"cut with dots", std::string(50, 'x'), 10, "xxxxxxx..."},
        {"cut never splits a character", "ab\xc3\xa4\xc3\xa4\xc3\xa4zz", 8, "ab\xc3\xa4..."},
        {"nothing left", "\r\n\t ", 160, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(OneLineCause(c.text, c.max), c.want) << c.name;

    EXPECT_EQ(StatusCause(503, "Service Unavailable"), "Server error 503 Service Unavailable");
    EXPECT_EQ(StatusCause(500, ""), "Server error 500");
    EXPECT_EQ(StatusCause(403, "Forbidden"), "Access refused: 403 Forbidden");
    EXPECT_EQ(StatusCause(404, "Not Found"), "The file was not found on the server: 404 Not Found");
    EXPECT_EQ(StatusCause(418, "I'm a teapot"), "The server answered 418 I'm a teapot");
    EXPECT_LE(StatusCause(502, std::string(1000, 'y')).size(), 100u);

    EXPECT_EQ(ErrorWithCause("ERR:ServerProblem(?): ", "Server error 503\r\nX-Evil: 1"),
              "ERR:ServerProblem(?): Server error 503 X-Evil: 1");
    EXPECT_EQ(ErrorWithCause("ERR:???", "why"), "ERR:???: why");
    EXPECT_EQ(ErrorWithCause("ERR:NotFound: ", ""), "ERR:NotFound: ");
}

TEST(HttpResponseRulesTest, OtherVersionByTagElseByDate) {
    const char* d1 = "Wed, 21 Oct 2015 07:28:00 GMT";
    const char* d2 = "Thu, 22 Oct 2015 07:28:00 GMT";
    struct Case {
        const char *knownTag, *knownDate, *tag, *date;
        bool other;
    } cases[] = {
        {"\"a\"", d1, "\"a\"", d1, false},
        {"\"a\"", d1, "\"b\"", d1, true},
        {"\"a\"", d1, "\"a\"", d2, false},  // the tags decide when both sides have one
        {"W/\"a\"", "", "\"a\"", "", false},
        {"", d1, "", d2, true},
        {"", d1, "\"a\"", d2, true},  // no tag kept: the dates decide
        {"", d1, "", d1, false},
        {"\"a\"", "", "", d2, false},  // nothing to compare
        {"", "", "\"a\"", d1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOtherVersion(c.knownTag, c.knownDate, c.tag, c.date), c.other)
            << c.knownTag << c.knownDate << " / " << c.tag << c.date;

    EXPECT_EQ(ValidatorText("  \"abc\" "), "\"abc\"");
    EXPECT_EQ(ValidatorText("\"a\rb\""), "");
    EXPECT_EQ(ValidatorText(std::string(600, 'a')), "");
}

// A validator belongs to the origin that sent it: another mirror's is neither sent in If-Range
// nor compared with its answer, and does not replace the kept one.
TEST(HttpResponseRulesTest, ValidatorsBelongToTheirOrigin) {
    const std::string a = OriginOf(ServiceType::Http, "Mirror-A.example", 80);
    const std::string b = OriginOf(ServiceType::Http, "mirror-b.example", 80);
    EXPECT_EQ(a, "http://mirror-a.example:80");
    EXPECT_NE(OriginOf(ServiceType::Https, "mirror-a.example", 80), a);
    EXPECT_NE(OriginOf(ServiceType::Http, "mirror-a.example", 8080), a);

    const char* date = "Wed, 21 Oct 2015 07:28:00 GMT";
    const KeptValidators fromA{"\"a1\"", date, a};
    const KeptValidators legacy{"\"a1\"", date, ""};  // kept before origins were
    const KeptValidators emptyFromA{"", "", a};
    EXPECT_EQ(IfRangeFor(fromA, a), "\"a1\"");
    EXPECT_EQ(IfRangeFor(fromA, b), "");
    EXPECT_EQ(IfRangeFor(legacy, b), "\"a1\"");
    EXPECT_EQ(IfRangeFor(emptyFromA, a), "");

    using V = ValidatorVerdict;
    struct Case {
        KeptValidators kept;
        const std::string& origin;
        int status;
        int64_t offset;
        const char* tag;
        V verdict;
    } cases[] = {
        {fromA, a, 206, 1000, "\"a1\"", V::Take},
        {fromA, a, 206, 1000, "\"a2\"", V::OtherVersion},  // the server ignored If-Range
        {fromA, a, 206, 0, "\"a2\"", V::Take},             // nothing on disk to spoil
        {fromA, a, 200, 1000, "\"a2\"", V::Take},          // the whole file again
        {fromA, b, 206, 1000, "\"b1\"", V::LeaveKept},
        {fromA, b, 200, 0, "\"b1\"", V::LeaveKept},
        {legacy, b, 206, 1000, "\"b1\"", V::OtherVersion},
        {emptyFromA, b, 206, 1000, "\"b1\"", V::Take},  // a has none: b's are the first
        {KeptValidators{}, b, 206, 1000, "\"b1\"", V::Take},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgeValidators(c.kept, c.origin, c.status, c.offset, c.tag, date), c.verdict)
            << c.kept.tag << " from " << c.kept.origin << " / " << c.status << " " << c.tag << " from "
            << c.origin;
    EXPECT_TRUE(SameOrigin(legacy, b));
    EXPECT_FALSE(SameOrigin(emptyFromA, b));
}

TEST(HttpResponseRulesTest, SizeDecisions) {
    struct Case {
        const char* name;
        int status;
        int64_t offset, itemSize;
        std::optional<int64_t> length;
        std::optional<ContentRange> range;
        SizeKind kind;
        int64_t wantOffset, expected, total;
    } cases[] = {
        {"whole file", 200, 0, 0, 1000, {}, SizeKind::Accept, 0, 1000, 1000},
        {"200 to a resumed request is the whole file",
         200,
         5000,
         10000,
         10000,
         {},
         SizeKind::Accept,
         0,
         10000,
         10000},
        // "bytes a-b/t" holds b - a + 1 bytes: 901-999 is 99 bytes, so 901 + 99 = 1000.
        {"range length counts both ends",
         206,
         901,
         1000,
         {},
         Range(901, 999, 1000),
         SizeKind::Accept,
         901,
         99,
         1000},
        {"no size-minus-one tolerance",
         206,
         900,
         1000,
         {},
         Range(900, 998, 999),
         SizeKind::SizeChanged,
         900,
         99,
         999},
        {"range elsewhere than asked",
         206,
         1000,
         5000,
         {},
         Range(0, 4999, 5000),
         SizeKind::WrongRange,
         1000,
         0,
         0},
        {"two-byte cache", 206, 0, 0, 2, Range(0, 1, 50000), SizeKind::TwoByteCache, 0, 0, 0},
        {"whole size announced in a partial answer",
         206,
         1000,
         5000,
         5000,
         {},
         SizeKind::Accept,
         1000,
         4000,
         5000},
        {"error page instead of a big file", 200, 0, 2000000, 512, {}, SizeKind::TooSmall, 0, 512, 512},
        {"new version", 200, 0, 2000000, 2500000, {}, SizeKind::SizeChanged, 0, 2500000, 2500000},
        {"unknown length", 200, 0, 1000, {}, {}, SizeKind::Accept, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SizeInputs in;
        in.status = c.status;
        in.offset = c.offset;
        in.itemSize = c.itemSize;
        in.contentLength = c.length;
        in.contentRange = c.range;
        SizeVerdict v = DecideSize(in);
        EXPECT_EQ(v.kind, c.kind) << c.name;
        if (v.kind == SizeKind::WrongRange || v.kind == SizeKind::TwoByteCache) continue;
        EXPECT_EQ(v.offset, c.wantOffset) << c.name;
        EXPECT_EQ(v.expected, c.expected) << c.name;
        EXPECT_EQ(v.total, c.total) << c.name;
    }
    SizeInputs chunked;
    chunked.chunked = true;
    chunked.contentLength = 10;
    chunked.itemSize = 5000;
    EXPECT_EQ(DecideSize(chunked).kind, SizeKind::Accept);
    EXPECT_EQ(DecideSize(chunked).expected, 0);
}

}  // namespace
}  // namespace wf
