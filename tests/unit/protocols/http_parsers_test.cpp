#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "protocols/http/chunked_decoder.h"
#include "protocols/http/content_range.h"
#include "protocols/http/header_block.h"
#include "protocols/http/multipart_ranges.h"
#include "protocols/http/status_line.h"

namespace wf {
namespace {

// Every way of cutting the input that the tests try: whole, byte by byte, and each split into two.
std::vector<std::vector<std::string>> Cuttings(const std::string& input) {
    std::vector<std::vector<std::string>> all;
    all.push_back({input});
    std::vector<std::string> bytes;
    for (char c : input) bytes.emplace_back(1, c);
    all.push_back(bytes);
    for (size_t i = 1; i < input.size(); ++i) all.push_back({input.substr(0, i), input.substr(i)});
    return all;
}

// Feeds the pieces until the parser is no longer hungry; gives the last result and where in the
// whole input the parser stopped.
struct FeedOutcome {
    ParseResult last;
    size_t stoppedAt = 0;
};

FeedOutcome FeedPieces(const std::vector<std::string>& pieces,
                       const std::function<ParseResult(std::string_view)>& feed) {
    FeedOutcome o;
    size_t base = 0;
    for (const auto& piece : pieces) {
        o.last = feed(piece);
        if (!o.last.NeedMore()) {
            o.stoppedAt = base + o.last.consumed;
            return o;
        }
        base += piece.size();
    }
    o.stoppedAt = base;
    return o;
}

// ---- Status line ----

struct StatusCase {
    const char* line;
    bool ok;
    int code;
    const char* reason;
};

TEST(StatusLine, ParsesGoodLinesAndRefusesGarbage) {
    const StatusCase cases[] = {
        {"HTTP/1.1 200 OK\r\n", true, 200, "OK"},
        {"HTTP/1.0 206 Partial Content", true, 206, "Partial Content"},
        {"  http/1.1 404\r\n", true, 404, ""},
        {"HTTP/2 301 Moved  Permanently", true, 301, "Moved  Permanently"},
        {"HTTP/1.1\t416\tRange Not Satisfiable", true, 416, "Range Not Satisfiable"},
        {"HTTP/1.1 Internal Error", true, 500, "Internal Error"},
        {"HTTP/1.1", false, 0, ""},
        {"HTTP/1.1 ", false, 0, ""},
        {"HTTP/1.1 2000 OK", false, 0, ""},
        {"HTTP/1.1 20 OK", false, 0, ""},
        {"HTTP/1.1 099 Low", false, 0, ""},
        {"HTTP/1.1 200OK", false, 0, ""},
        {"HTTP/1.1 abc", false, 0, ""},
        {"HTTP/x.1 200 OK", false, 0, ""},
        {"HTTP/1. 200 OK", false, 0, ""},
        {"HTTPS 200 OK", false, 0, ""},
        {"HTTP/1.1 200 O\x01K", false, 0, ""},
        {"HTTP/99999999999999999999.1 200 OK", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        StatusLine s;
        std::string error;
        EXPECT_EQ(ParseStatusLine(c.line, s, error), c.ok);
        EXPECT_EQ(s.hasStatusLine, c.ok);
        if (c.ok) {
            EXPECT_EQ(s.code, c.code);
            EXPECT_EQ(s.reason, c.reason);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    StatusLine s;
    std::string error;
    ASSERT_TRUE(ParseStatusLine("http/1.1 internal error", s, error));
    EXPECT_TRUE(s.internalError);
    ASSERT_TRUE(ParseStatusLine("HTTP/1.1 500 Internal Error", s, error));
    EXPECT_FALSE(s.internalError);
}

TEST(StatusLine, StopsAtTheLineEndAtEverySplit) {
    const std::string input = "\r\nHTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n";
    for (const auto& pieces : Cuttings(input)) {
        CStatusLineParser p;
        FeedOutcome o = FeedPieces(pieces, [&](std::string_view d) { return p.Feed(d); });
        ASSERT_TRUE(o.last.Done());
        EXPECT_EQ(o.stoppedAt, input.find("Content-Length"));
        EXPECT_TRUE(p.Result().hasStatusLine);
        EXPECT_EQ(p.Result().code, 206);
        EXPECT_EQ(p.Result().line, "HTTP/1.1 206 Partial Content");
    }
}

// A body without any header is recognised from its first bytes and no byte of it is lost.
TEST(StatusLine, BodyWithoutHeaderKeepsEveryByte) {
    struct Case {
        std::string input;
        bool signature;
    };
    const Case cases[] = {
        {std::string("MZ\x90\x00\x03\x00\n\x00rest", 12), true},
        {"PK\x03\x04 zip data", true},
        {"\xFF\xD8\xFF\xE0 jpeg", true},
        {"<html><body>no status</body></html>\r\n", false},
        {"htxp not quite\r\n", false},
        {"\r\nHello\r\n", false},
    };
    for (const auto& c : cases) {
        for (const auto& pieces : Cuttings(c.input)) {
            CStatusLineParser p;
            std::string body;
            bool done = false;
            for (const auto& piece : pieces) {
                if (done) {
                    body += piece;
                    continue;
                }
                ParseResult r = p.Feed(piece);
                ASSERT_FALSE(r.Failed());
                if (r.Done()) {
                    done = true;
                    EXPECT_EQ(r.consumed, 0u);
                    body = p.Held() + piece;
                }
            }
            ASSERT_TRUE(done);
            EXPECT_FALSE(p.Result().hasStatusLine);
            EXPECT_EQ(body, c.input);
            // The signature is seen when the first feed holds both bytes.
            if (pieces[0].size() >= 2) {
                EXPECT_EQ(p.Result().fileSignature, c.signature) << c.input;
            }
        }
    }
}

TEST(StatusLine, HostileLinesGiveErrors) {
    const std::string tooLong = "HTTP/1.1 200 " + std::string(kMaxHttpLineBytes, 'a');
    const std::string blanks(kMaxHttpLineBytes + 1, '\n');
    const std::string garbage = "HTTP/1.1 2x0 OK\r\n";
    for (const std::string* input : std::vector<const std::string*>{&tooLong, &blanks, &garbage}) {
        for (size_t chunk : {input->size(), size_t{1}, size_t{1000}}) {
            CStatusLineParser p;
            ParseResult r;
            for (size_t pos = 0; pos < input->size() && r.NeedMore(); pos += chunk)
                r = p.Feed(input->substr(pos, chunk));
            ASSERT_TRUE(r.Failed());
            EXPECT_FALSE(r.error.empty());
            // It stays failed.
            EXPECT_TRUE(p.Feed("HTTP/1.1 200 OK\r\n").Failed());
        }
    }
}

// ---- Header block ----

TEST(HeaderBlock, FieldsAtEverySplit) {
    const std::string input =
        "Content-Type: text/html\r\n"
        "content-length:  1234 \r\n"
        "Set-Cookie: a=1; Path=/, Expires=Wed, 09 Jun 2021 10:18:14 GMT\r\n"
        "X-Long: first\r\n"
        " second\r\n"
        "\tthird\r\n"
        "no colon here\r\n"
        "Set-Cookie: b=2\n"
        "Cache-Control: no-cache\r\n"
        "CACHE-CONTROL: private\r\n"
        "Empty:\r\n"
        "\r\n"
        "BODY";
    for (const auto& pieces : Cuttings(input)) {
        CHeaderBlockParser p;
        FeedOutcome o = FeedPieces(pieces, [&](std::string_view d) { return p.Feed(d); });
        ASSERT_TRUE(o.last.Done());
        EXPECT_EQ(input.substr(o.stoppedAt), "BODY");
        const HeaderFields& f = p.Fields();
        ASSERT_NE(f.Find("CONTENT-LENGTH"), nullptr);
        EXPECT_EQ(*f.Find("Content-Length"), "1234");
        EXPECT_EQ(f.FindAll("set-cookie"),
                  (std::vector<std::string>{"a=1; Path=/, Expires=Wed, 09 Jun 2021 10:18:14 GMT", "b=2"}));
        EXPECT_EQ(*f.Find("X-Long"), "first second third");
        EXPECT_EQ(f.Combined("Cache-Control"), "no-cache, private");
        EXPECT_EQ(*f.FindLast("cache-control"), "private");
        EXPECT_EQ(f.Count("Cache-Control"), 2u);
        EXPECT_TRUE(f.Has("Empty"));
        EXPECT_EQ(*f.Find("Empty"), "");
        EXPECT_FALSE(f.Has("no colon here"));
        EXPECT_EQ(f.All().size(), 8u);
        EXPECT_EQ(p.Lines().size(), 11u);
    }
}

TEST(HeaderBlock, HostileBlocksGiveErrors) {
    const std::string longLine = "X: " + std::string(kMaxHttpLineBytes, 'v') + "\r\n\r\n";
    std::string bigBlock;
    while (bigBlock.size() <= CHeaderBlockParser::kMaxHeaderBlockBytes)
        bigBlock += "X-Fill: " + std::string(1000, 'f') + "\r\n";
    const std::string nul = std::string("X-Bad: a\0b\r\n\r\n", 14);
    for (const std::string* input : std::vector<const std::string*>{&longLine, &bigBlock, &nul}) {
        for (size_t chunk : {input->size(), size_t{1}, size_t{777}}) {
            CHeaderBlockParser p;
            ParseResult r;
            for (size_t pos = 0; pos < input->size() && r.NeedMore(); pos += chunk)
                r = p.Feed(input->substr(pos, chunk));
            EXPECT_TRUE(r.Failed());
            EXPECT_FALSE(r.error.empty());
        }
    }
}

// ---- Chunked coding ----

TEST(ChunkedDecoder, DecodesAtEverySplit) {
    const std::string data26 = "abcdefghijklmnopqrstuvwxyz";
    const std::string input =
        "1a;name=x\r\n" + data26 + "\r\n\r\n" + "5 \r\nhello\r\n00\r\nX-Sum: 1\r\n\r\nNEXT";
    for (const auto& pieces : Cuttings(input)) {
        CChunkedDecoder d;
        std::string out;
        FeedOutcome o = FeedPieces(pieces, [&](std::string_view v) { return d.Feed(v, out); });
        ASSERT_TRUE(o.last.Done()) << o.last.error;
        EXPECT_EQ(out, data26 + "hello");
        EXPECT_EQ(input.substr(o.stoppedAt), "NEXT");
        EXPECT_TRUE(d.LastChunkSeen());
        EXPECT_EQ(d.Trailers(), std::vector<std::string>{"X-Sum: 1"});
    }
}

TEST(ChunkedDecoder, LastChunkIsSeenBeforeTheTrailersEnd) {
    CChunkedDecoder d;
    std::string out;
    EXPECT_TRUE(d.Feed("3\nabc\n0\n", out).NeedMore());
    EXPECT_EQ(out, "abc");
    EXPECT_TRUE(d.LastChunkSeen());
    EXPECT_TRUE(d.Feed("\n", out).Done());
}

TEST(ChunkedDecoder, BadFramingGivesErrors) {
    const std::string cases[] = {
        "zz\r\n",
        "-1\r\n",
        "8000000000000000\r\n",
        "10000000000000000000\r\n",
        "3\r\nabcX\r\n",
        "3\r\nabc\r\r\n",
        std::string(kMaxHttpLineBytes + 10, '0'),
        "1;" + std::string(kMaxHttpLineBytes, 'e') + "\r\n",
    };
    for (const auto& input : cases) {
        for (size_t chunk : {input.size(), size_t{1}}) {
            CChunkedDecoder d;
            std::string out;
            ParseResult r;
            for (size_t pos = 0; pos < input.size() && r.NeedMore(); pos += chunk)
                r = d.Feed(input.substr(pos, chunk), out);
            EXPECT_TRUE(r.Failed()) << input.substr(0, 30);
            EXPECT_FALSE(r.error.empty());
            EXPECT_TRUE(d.Feed("0\r\n\r\n", out).Failed());
        }
    }
    // The largest size that fits is accepted; the decoder then waits for its data.
    CChunkedDecoder d;
    std::string out;
    EXPECT_TRUE(d.Feed("7fffffffffffffff\r\nabc", out).NeedMore());
    EXPECT_EQ(d.ChunkRemaining(), INT64_MAX - 3);
}

// ---- Content-Length and Content-Range ----

TEST(ContentLength, Values) {
    struct Case {
        const char* value;
        bool ok;
        int64_t length;
    };
    const Case cases[] = {
        {"1234", true, 1234},
        {" 0 ", true, 0},
        {"1,048,576", true, 1048576},
        {"42, 42", true, 42},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"99999999999999999999999", false, 0},
        {"-5", false, 0},
        {"+5", false, 0},
        {"", false, 0},
        {"12a", false, 0},
        {"1,0000", false, 0},
        {"42, 43", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ContentLength r = ParseContentLength(c.value);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.length, c.length);
        } else {
            EXPECT_FALSE(r.error.empty());
        }
    }
}

TEST(ContentLength, DuplicatesMustAgree) {
    HeaderFields f;
    EXPECT_FALSE(ContentLengthOf(f).ok);
    EXPECT_TRUE(ContentLengthOf(f).error.empty());
    f.Add("Content-Length", "100");
    f.Add("content-length", "100");
    EXPECT_TRUE(ContentLengthOf(f).ok);
    EXPECT_EQ(ContentLengthOf(f).length, 100);
    f.Add("Content-Length", "101");
    EXPECT_FALSE(ContentLengthOf(f).ok);
    EXPECT_FALSE(ContentLengthOf(f).error.empty());
}

TEST(ContentRange, Values) {
    struct Case {
        const char* value;
        bool ok;
        int64_t first, last, total, length;
    };
    const Case cases[] = {
        {"bytes 0-99/1000", true, 0, 99, 1000, 100},
        {"bytes 901-999/1000", true, 901, 999, 1000, 99},
        {"BYTES 5-5/6", true, 5, 5, 6, 1},
        {"bytes=0-9/10", true, 0, 9, 10, 10},
        {"bytes 0-9/*", true, 0, 9, -1, 10},
        {"bytes */1000", true, -1, -1, 1000, 0},
        {"bytes 0-9223372036854775806/9223372036854775807", true, 0, INT64_MAX - 1, INT64_MAX, INT64_MAX},
        {"bytes 0--1/0", true, 0, -1, 0, 0},  // an empty file's answer to a Range
        {"bytes 0--1/5", false, 0, 0, 0, 0},
        {"bytes 1--1/0", false, 0, 0, 0, 0},
        {"bytes 100-99/1000", false, 0, 0, 0, 0},
        {"bytes 0-1000/1000", false, 0, 0, 0, 0},
        {"bytes 0-99999999999999999999/1000", false, 0, 0, 0, 0},
        {"bytes -5-10/100", false, 0, 0, 0, 0},
        {"bytes 0-99", false, 0, 0, 0, 0},
        {"bytes */*", false, 0, 0, 0, 0},
        {"items 0-9/10", false, 0, 0, 0, 0},
        {"bytes", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ContentRangeResult r = ParseContentRange(c.value);
        ASSERT_EQ(r.ok, c.ok);
        if (!c.ok) {
            EXPECT_FALSE(r.error.empty());
            continue;
        }
        EXPECT_EQ(r.range.first, c.first);
        EXPECT_EQ(r.range.last, c.last);
        EXPECT_EQ(r.range.total, c.total);
        EXPECT_EQ(r.range.Length(), c.length);
    }
}

TEST(ContentRange, FitsTheRequest) {
    auto range = [](const char* v) { return ParseContentRange(v).range; };
    // Resumed at 901 of a 1,000-byte file: bytes 901-999 are exactly the rest.
    EXPECT_EQ(CheckRangeFit(range("bytes 901-999/1000"), 901, 1000), RangeFit::Fits);
    EXPECT_EQ(CheckRangeFit(range("bytes 901-999/*"), 901, 1000), RangeFit::Fits);
    EXPECT_EQ(CheckRangeFit(range("bytes 901-999/1000"), 901, 0), RangeFit::Fits);
    // The old "size minus 1" tolerance is gone: one byte short is a different size.
    EXPECT_EQ(CheckRangeFit(range("bytes 901-998/999"), 901, 1000), RangeFit::WrongSize);
    EXPECT_EQ(CheckRangeFit(range("bytes 901-998/1000"), 901, 1000), RangeFit::WrongSize);
    EXPECT_EQ(CheckRangeFit(range("bytes 0-999/1000"), 901, 1000), RangeFit::WrongStart);
    EXPECT_EQ(CheckRangeFit(range("bytes */1000"), 901, 1000), RangeFit::WrongStart);

    EXPECT_TRUE(IsTwoByteCacheAnswer(range("bytes 0-1/5000"), 0));
    EXPECT_FALSE(IsTwoByteCacheAnswer(range("bytes 0-1/2"), 0));  // a two-byte file, answered whole
    EXPECT_FALSE(IsTwoByteCacheAnswer(range("bytes 0-1/5000"), 10));
    EXPECT_FALSE(IsTwoByteCacheAnswer(range("bytes 0-2/5000"), 0));
}

// ---- Multipart byte ranges ----

std::map<int64_t, std::string> Assemble(const std::vector<RangePiece>& pieces) {
    std::map<int64_t, std::string> bytes;
    for (const auto& p : pieces)
        for (size_t i = 0; i < p.bytes.size(); ++i)
            bytes[p.offset + static_cast<int64_t>(i)] = p.bytes.substr(i, 1);
    return bytes;
}

TEST(MultipartRanges, PiecesAtEverySplit) {
    const std::string delimiter = ByteRangesDelimiter("multipart/byteranges; boundary=\"3d6b6a416f9b5\"");
    ASSERT_EQ(delimiter, "--3d6b6a416f9b5");
    // The second part's data looks like a delimiter; its length comes from its Content-Range.
    const std::string input =
        "preamble\r\n"
        "\r\n--3d6b6a416f9b5\r\n"
        "Content-Type: text/plain\r\n"
        "Content-Range: bytes 0-4/40\r\n"
        "\r\n"
        "hello\r\n"
        "--3d6b6a416f9b5  \r\n"
        "content-range: bytes 20-37/40\r\n"
        "\r\n"
        "--3d6b6a416f9b5--\r\n"
        "\r\n--3d6b6a416f9b5--\r\n"
        "epilogue";
    std::map<int64_t, std::string> expected;
    for (int i = 0; i < 5; ++i) expected[i] = std::string(1, "hello"[i]);
    const std::string second = "--3d6b6a416f9b5--\r\n";
    for (int i = 0; i < 18; ++i) expected[20 + i] = second.substr(i, 1);
    for (const auto& pieces : Cuttings(input)) {
        CMultipartRangesParser p(delimiter);
        std::vector<RangePiece> out;
        FeedOutcome o = FeedPieces(pieces, [&](std::string_view d) { return p.Feed(d, out); });
        ASSERT_TRUE(o.last.Done()) << o.last.error;
        EXPECT_EQ(input.substr(o.stoppedAt), "epilogue");
        EXPECT_EQ(Assemble(out), expected);
        EXPECT_EQ(p.Parts(), 2);
        EXPECT_EQ(p.CurrentRange().first, 20);
    }
}

TEST(ByteRanges, OnlyARunWithoutAGapCounts) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> add;  // [start, end)
        int64_t from, covered, end;
    } cases[] = {
        {"nothing", {}, 0, 0, 0},
        {"one run", {{0, 4}}, 0, 4, 4},
        {"a gap stops the run", {{0, 4}, {10, 14}}, 0, 4, 14},
        {"touching ranges join", {{0, 4}, {4, 10}}, 0, 10, 10},
        {"out of order", {{50, 100}, {0, 50}}, 0, 100, 100},
        {"overlaps", {{10, 20}, {0, 15}, {18, 30}}, 0, 30, 30},
        {"one range swallows several", {{2, 3}, {5, 6}, {8, 9}, {0, 10}}, 0, 10, 10},
        {"from inside a run", {{0, 100}}, 40, 100, 100},
        {"from before any range", {{10, 20}}, 0, 0, 20},
        {"from after the ranges", {{0, 10}}, 50, 50, 10},
        {"empty ranges are ignored", {{5, 5}, {0, 3}}, 0, 3, 3},
    };
    for (const Case& c : cases) {
        CByteRanges r;
        for (auto [a, b] : c.add) r.Add(a, b);
        EXPECT_EQ(r.CoveredFrom(c.from), c.covered) << c.name;
        EXPECT_EQ(r.End(), c.end) << c.name;
    }
}

TEST(MultipartRanges, BadBodiesGiveErrors) {
    const std::string d = "--B";
    const std::string cases[] = {
        "--B\r\nContent-Type: text/plain\r\n\r\nabc\r\n--B--\r\n",        // no Content-Range
        "--B\r\nContent-Range: bytes 9-2/10\r\n\r\nabc\r\n--B--\r\n",     // ends before it starts
        "--B\r\nContent-Range: bytes 0-2/10\r\n\r\nabcdef\r\n--B--\r\n",  // more data than announced
        "--B\r\nContent-Range: bytes */10\r\n\r\n--B--\r\n",
        "--B--\r\n",
        std::string(70 * 1024, 'x'),
        "--B\r\nX: " + std::string(kMaxHttpLineBytes, 'h') + "\r\n",
    };
    for (const auto& input : cases) {
        for (size_t chunk : {input.size(), size_t{1}}) {
            CMultipartRangesParser p(d);
            std::vector<RangePiece> out;
            ParseResult r;
            for (size_t pos = 0; pos < input.size() && r.NeedMore(); pos += chunk)
                r = p.Feed(input.substr(pos, chunk), out);
            EXPECT_TRUE(r.Failed()) << input.substr(0, 40);
            EXPECT_FALSE(r.error.empty());
        }
    }
    std::vector<RangePiece> out;
    EXPECT_TRUE(CMultipartRangesParser("").Feed("--\r\n", out).Failed());
}

// Garbage built from pieces of real framing, fed in random cuts: every parser answers, takes no
// more than it was given and never reads out of bounds (run under the sanitizers).
TEST(HttpParsers, SurviveGarbage) {
    const std::string bits[] = {"HTTP/1.1 ",
                                "200",
                                " OK",
                                "\r\n",
                                "\n",
                                ":",
                                " ",
                                "\t",
                                "--B",
                                "--",
                                "Content-Range: bytes ",
                                "0-",
                                "5/",
                                "10",
                                "ffffffffffffffff",
                                ";",
                                "0",
                                "\r",
                                std::string(1, '\0'),
                                "\xFF",
                                "*"};
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) input += bits[rng() % std::size(bits)];
        CStatusLineParser status;
        CHeaderBlockParser headers;
        CChunkedDecoder chunked;
        CMultipartRangesParser multipart("--B");
        std::string out;
        std::vector<RangePiece> pieces;
        size_t pos = 0;
        while (pos < input.size()) {
            size_t len = 1 + rng() % 7;
            std::string_view piece = std::string_view(input).substr(pos, len);
            EXPECT_LE(status.Feed(piece).consumed, piece.size());
            EXPECT_LE(headers.Feed(piece).consumed, piece.size());
            EXPECT_LE(chunked.Feed(piece, out).consumed, piece.size());
            EXPECT_LE(multipart.Feed(piece, pieces).consumed, piece.size());
            pos += piece.size();
        }
        ParseContentRange(input);
        ParseContentLength(input);
    }
}

// ---- Single header values ----

TEST(HeaderValues, ContentTypeAndCoding) {
    EXPECT_TRUE(IsChunkedCoding("chunked"));
    EXPECT_TRUE(IsChunkedCoding(" Chunked "));
    EXPECT_TRUE(IsChunkedCoding("gzip, chunked"));
    EXPECT_FALSE(IsChunkedCoding("chunked, gzip"));
    EXPECT_FALSE(IsChunkedCoding("identity"));

    EXPECT_TRUE(IsHtmlType("text/html; charset=utf-8"));
    EXPECT_FALSE(IsHtmlType("application/zip"));
    EXPECT_TRUE(IsMirrorListType("application/file-mirror-list"));
    EXPECT_TRUE(IsMirrorListType("application/x-cnet-vsl"));
    EXPECT_FALSE(IsMirrorListType("text/plain"));

    EXPECT_EQ(ByteRangesDelimiter("multipart/byteranges; boundary=abc"), "--abc");
    EXPECT_EQ(ByteRangesDelimiter("Multipart/ByteRanges;charset=x; BOUNDARY=\"a b;c\""), "--a b;c");
    EXPECT_EQ(ByteRangesDelimiter("multipart/form-data; boundary=abc"), "");
    EXPECT_EQ(ByteRangesDelimiter("multipart/byteranges"), "");
    EXPECT_EQ(ByteRangesDelimiter("multipart/byteranges; boundary=" + std::string(71, 'b')), "");
    EXPECT_EQ(ByteRangesDelimiter("multipart/byteranges; boundary=\"a\x01z\""), "");
}

TEST(HeaderValues, ContentDispositionGivesOneSafeName) {
    struct Case {
        const char* value;
        const char* name;
    };
    const Case cases[] = {
        {"attachment; filename=\"setup.exe\"", "setup.exe"},
        {"attachment; filename=plain.zip", "plain.zip"},
        {"attachment; filename=\"semi;colon.txt\"; size=3", "semi;colon.txt"},
        // A quote is cleaned from a name only where the system forbids it.
        {"attachment; filename=\"esc\\\"aped.txt\"",
         kLocalPaths == PathStyle::kWindows ? "esc-aped.txt" : "esc\"aped.txt"},
        {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''na%C3%AFve%20file.txt",
         "na\xC3\xAFve file.txt"},
        {"attachment; filename*=iso-8859-1'en'caf%E9.txt", "caf\xC3\xA9.txt"},
        {"attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"attachment; filename=\"..\\\\..\\\\boot.ini\"", "boot.ini"},
        {"attachment; filename=\"..\"", ""},
        {"attachment; filename*=UTF-8''evil%0D%0Aname", "evil__name"},
        {"attachment", ""},
        {"inline; filename=\"\"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ContentDispositionFileName(c.value), c.name) << c.value;
}

TEST(HeaderValues, TargetsAndDelays) {
    EXPECT_EQ(LocationTarget("  http://example.com/a?b  "), "http://example.com/a?b");
    EXPECT_FALSE(LocationTarget("http://example.com/\r\nX-Injected: 1"));
    EXPECT_FALSE(LocationTarget(std::string("http://a/\0b", 11)));
    EXPECT_FALSE(LocationTarget("   "));

    const int64_t now = 784887151;  // Tue, 15 Nov 1994 08:12:31 GMT
    EXPECT_EQ(RetryAfterSeconds("120", now), 120);
    EXPECT_EQ(RetryAfterSeconds("99999999999999999999999", now), INT64_MAX);
    EXPECT_EQ(RetryAfterSeconds("Tue, 15 Nov 1994 08:14:31 GMT", now), 120);
    EXPECT_EQ(RetryAfterSeconds("Tue, 15 Nov 1994 08:00:00 GMT", now), 0);
    EXPECT_FALSE(RetryAfterSeconds("-5", now));
    EXPECT_FALSE(RetryAfterSeconds("soon", now));
    EXPECT_FALSE(RetryAfterSeconds("", now));

    EXPECT_EQ(ContentMd5Hex("kAFQmDzST7DWlj99KOF/cg=="), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ContentMd5Hex("kAFQmDzST7DWlj99KOF/"), "");
    EXPECT_EQ(ContentMd5Hex(""), "");
}

TEST(HeaderValues, MirrorsAndAcceleration) {
    EXPECT_EQ(PragmaMirrorUrl("mirror_url=\"http://m1.example.com/f%20x.zip\""),
              "http://m1.example.com/f x.zip");
    EXPECT_EQ(PragmaMirrorUrl("Mirror-URL=http://m2.example.com/f.zip"), "http://m2.example.com/f.zip");
    EXPECT_FALSE(PragmaMirrorUrl("no-cache"));
    EXPECT_FALSE(PragmaMirrorUrl("mirror_url="));
    // Escaped line ends stay escaped; raw control bytes refuse the URL.
    EXPECT_EQ(PragmaMirrorUrl("mirror_url=http://m/%0d%0aX"), "http://m/%0d%0aX");
    EXPECT_FALSE(PragmaMirrorUrl("mirror_url=http://m/a\x01b"));

    EXPECT_TRUE(IsMirrorUrlHeader("Mirror-URL"));
    EXPECT_TRUE(IsMirrorUrlHeader("x-mirror-url-2"));
    EXPECT_FALSE(IsMirrorUrlHeader("Location"));
    EXPECT_EQ(MirrorHeaderUrl(" ftp://m3.example.com/f.zip "), "ftp://m3.example.com/f.zip");
    EXPECT_FALSE(MirrorHeaderUrl("ftp://m3/\nf"));

    EXPECT_TRUE(RefusesAcceleration("Pragma", "acceleration=no"));
    EXPECT_TRUE(RefusesAcceleration("pragma", "Acceleration=Ban"));
    EXPECT_TRUE(RefusesAcceleration("Pragma", "accelerate=no"));
    EXPECT_FALSE(RefusesAcceleration("Pragma", "no-cache"));
    EXPECT_TRUE(RefusesAcceleration("Acceleration", "No"));
    EXPECT_TRUE(RefusesAcceleration("X-Accelerate", "ban") == false);
    EXPECT_TRUE(RefusesAcceleration("Accelerate", "banned"));
    EXPECT_FALSE(RefusesAcceleration("Acceleration", "yes"));
}

}  // namespace
}  // namespace wf
