#include "engine/line_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace wf {
namespace {

using ReadFn = std::function<int(CLineReader&, IByteSource&, std::string&)>;

struct Outcome {
    std::vector<std::string> pieces;
    int error = 0;
};

// Calls the reader until it has nothing more to give for what has arrived.
void Drain(CLineReader& reader, CMemorySource& src, const ReadFn& read, Outcome& outcome) {
    for (int guard = 0; guard < 10000; ++guard) {
        std::string out;
        size_t before = src.Waiting();
        int r = read(reader, src, out);
        if (r < kReadNothing) {
            outcome.error = r;
            return;
        }
        // A 0 that took bytes into the carry made progress: a socket would announce the rest.
        if (r == 0 && src.Waiting() < before) continue;
        if (r <= 0) return;
        EXPECT_EQ(static_cast<size_t>(r), out.size());
        outcome.pieces.push_back(out);
    }
    FAIL() << "reader does not settle";
}

// Feeds input in the given chunks, draining after each.
Outcome Feed(const ReadFn& read, const std::vector<std::string>& chunks) {
    CLineReader reader;
    CMemorySource src;
    Outcome outcome;
    for (const std::string& chunk : chunks) {
        src.Append(chunk);
        Drain(reader, src, read, outcome);
        if (outcome.error) break;
    }
    return outcome;
}

std::string Join(const std::vector<std::string>& pieces) {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
}

const ReadFn kFtpLine = [](CLineReader& r, IByteSource& s, std::string& o) { return r.ReadLine(s, o); };
const ReadFn kHttpLine = [](CLineReader& r, IByteSource& s, std::string& o) { return r.ReadHttpLine(s, o); };
const ReadFn kMultiLine = [](CLineReader& r, IByteSource& s, std::string& o) {
    return r.ReadMultiLine(s, o);
};
const ReadFn kHeaderBlock = [](CLineReader& r, IByteSource& s, std::string& o) {
    return r.ReadHeaderBlock(s, o);
};

TEST(LineReader, LinesAreWholeAtEverySplitPoint) {
    const std::string input = "220 Welcome\r\n331 Password required\r\n230 OK\r\n";
    const std::vector<std::string> lines = {"220 Welcome\r\n", "331 Password required\r\n", "230 OK\r\n"};
    for (const ReadFn* fn : {&kFtpLine, &kHttpLine}) {
        for (size_t split = 0; split <= input.size(); ++split) {
            Outcome o = Feed(*fn, {input.substr(0, split), input.substr(split)});
            EXPECT_EQ(o.pieces, lines) << "split at " << split;
        }
    }
}

TEST(LineReader, ByteByByteLinesUpToTenFragmentsStayWhole) {
    // Ten one-byte fragments go into the carry; the line feed completes the line.
    Outcome o = Feed(kFtpLine, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "\n"});
    EXPECT_EQ(o.pieces, std::vector<std::string>({"123456789\n"}));
}

TEST(LineReader, ElevenFragmentsWithoutLineFeedAreDeliveredOnTheEleventh) {
    CLineReader reader;
    CMemorySource src;
    std::string out;
    for (int i = 0; i < 10; ++i) {
        src.Append(std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(reader.ReadLine(src, out), 0);
        EXPECT_EQ(reader.PartialReads(), i + 1);
    }
    src.Append("k");
    EXPECT_EQ(reader.ReadLine(src, out), 11);
    EXPECT_EQ(out, "abcdefghijk");
    EXPECT_EQ(reader.PartialReads(), 0);
    EXPECT_TRUE(reader.Carry().empty());
}

TEST(LineReader, NothingWaitingIsMinusOne) {
    CLineReader reader;
    CMemorySource src;
    std::string out;
    EXPECT_EQ(reader.ReadLine(src, out), kReadNothing);
    EXPECT_EQ(reader.ReadMultiLine(src, out), kReadNothing);
    EXPECT_EQ(reader.ReadHeaderBlock(src, out), kReadNothing);
}

TEST(LineReader, NulEndsTheLineAndIsDropped) {
    Outcome o = Feed(kFtpLine, {std::string("abc\0def\n", 8)});
    EXPECT_EQ(o.pieces, std::vector<std::string>({"abc", "def\n"}));
}

TEST(LineReader, HttpMemberDeliversALongPeekAtOnceFtpMemberCarries) {
    std::string longLine(5000, 'x');
    CLineReader http, ftp;
    CMemorySource a, b;
    a.Append(longLine);
    b.Append(longLine);
    std::string out;
    EXPECT_EQ(http.ReadHttpLine(a, out), 4096);
    EXPECT_EQ(ftp.ReadLine(b, out), 0);
    EXPECT_EQ(ftp.Carry().size(), 4096u);
}

TEST(MultiLineReader, DeliversCompleteLinesAtEverySplit) {
    const std::string input = "HTTP/1.1 200 OK\r\nServer: x\r\nPartial";
    for (size_t split = 0; split <= input.size(); ++split) {
        Outcome o = Feed(kMultiLine, {input.substr(0, split), input.substr(split)});
        EXPECT_EQ(Join(o.pieces), "HTTP/1.1 200 OK\r\nServer: x\r\n") << split;
        for (const auto& p : o.pieces) EXPECT_EQ(p.back(), '\n');
    }
}

TEST(MultiLineReader, CollectsALineLongerThanItsPeek) {
    // A long Set-Cookie line used to wait for ever: the line feed never fitted into the peek.
    std::string line = "Set-Cookie: " + std::string(3000, 'c') + "\r\n";
    std::string input = line + "Next: 1\r\n";
    for (size_t chunk : {size_t{1}, size_t{100}, size_t{1023}, size_t{4000}, input.size()}) {
        std::vector<std::string> chunks;
        for (size_t i = 0; i < input.size(); i += chunk) chunks.push_back(input.substr(i, chunk));
        Outcome o = Feed(kMultiLine, chunks);
        EXPECT_EQ(o.error, 0);
        EXPECT_TRUE(Join(o.pieces) == input) << chunk;
    }
}

TEST(MultiLineReader, ALineBeyondSixteenKilobytesIsAnError) {
    Outcome o = Feed(kMultiLine, {std::string(17000, 'z')});
    EXPECT_EQ(o.error, kReadLineTooLong);
    Outcome o2 = Feed(kMultiLine, {std::string(16000, 'z'), std::string(1000, 'z') + "\n"});
    EXPECT_EQ(o2.error, kReadLineTooLong);
}

TEST(HeaderBlockReader, EndsAtCrLfCrLfOrLfLfAtEverySplit) {
    struct Case {
        std::string input;
        std::string block;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nBODY", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n"},
        {"HTTP/1.0 200 OK\nA: 1\n\nBODY", "HTTP/1.0 200 OK\nA: 1\n\n"},
    };
    for (const Case& c : cases) {
        for (size_t split = 0; split <= c.input.size(); ++split) {
            CLineReader reader;
            CMemorySource src;
            src.Append(c.input.substr(0, split));
            std::string out;
            int r = reader.ReadHeaderBlock(src, out);
            if (r <= 0) {
                src.Append(c.input.substr(split));
                r = reader.ReadHeaderBlock(src, out);
            } else {
                src.Append(c.input.substr(split));
            }
            EXPECT_EQ(out, c.block) << split;
            // The body stays waiting for the body reader.
            EXPECT_EQ(std::string(src.Peek(100)), c.input.substr(c.block.size())) << split;
        }
    }
}

TEST(HeaderBlockReader, CollectsABlockLongerThanItsPeek) {
    std::string block = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 40; ++i)
        block += "Set-Cookie: k" + std::to_string(i) + "=" + std::string(900, 'v') + "\r\n";
    block += "Location: /" + std::string(12000, 'p') + "\r\n\r\n";
    std::string input = block + "body";
    for (size_t chunk : {size_t{7}, size_t{15999}, size_t{16000}, input.size()}) {
        std::vector<std::string> chunks;
        for (size_t i = 0; i < input.size(); i += chunk) chunks.push_back(input.substr(i, chunk));
        CLineReader reader;
        CMemorySource src;
        std::string got;
        for (const auto& c : chunks) {
            src.Append(c);
            std::string out;
            int r;
            do {
                size_t before = src.Waiting();
                r = reader.ReadHeaderBlock(src, out);
                if (r != 0 || src.Waiting() == before) break;
            } while (true);
            ASSERT_GE(r, kReadNothing) << chunk;
            if (r > 0) {
                got = out;
                break;
            }
        }
        EXPECT_TRUE(got == block) << chunk << " got " << got.size() << " bytes";
    }
}

TEST(HeaderBlockReader, OverlongLineOrBlockIsAnError) {
    Outcome line = Feed(kHeaderBlock, {"HTTP/1.1 200 OK\r\nX: " + std::string(40000, 'a')});
    EXPECT_EQ(line.error, kReadLineTooLong);
    std::string many = "HTTP/1.1 200 OK\r\n";
    while (many.size() < 300 * 1024) many += "X: " + std::string(1000, 'b') + "\r\n";
    Outcome block = Feed(kHeaderBlock, {many});
    EXPECT_EQ(block.error, kReadBlockTooLarge);
}

}  // namespace
}  // namespace wf
