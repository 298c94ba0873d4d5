// A multipart/byteranges body from arbitrary bytes, whole and cut in two: the same file bytes at
// the same offsets however the bytes arrive, and no piece outside the range its part announced.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "protocols/http/multipart_ranges.h"

namespace {

// Pieces of one feed may be split differently from those of another; joined where they touch,
// both runs must give the same bytes at the same offsets.
std::vector<wf::RangePiece> Joined(const std::vector<wf::RangePiece>& pieces) {
    std::vector<wf::RangePiece> out;
    for (const wf::RangePiece& p : pieces) {
        if (p.bytes.empty()) continue;
        if (!out.empty() && out.back().offset + static_cast<int64_t>(out.back().bytes.size()) == p.offset &&
            out.back().total == p.total) {
            out.back().bytes += p.bytes;
        } else {
            out.push_back(p);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::Input in(data, size);
    const size_t cutSeed = in.Cut(65535);
    // The first field is the Content-Type whose boundary the body uses.
    const std::string delimiter = wf::ByteRangesDelimiter(in.Field());
    if (delimiter.empty()) return 0;
    const std::string_view bytes = in.Rest();
    const size_t cut = cutSeed % (bytes.size() + 1);

    wf::CMultipartRangesParser whole(delimiter), split(delimiter);
    std::vector<wf::RangePiece> wholeOut, splitOut;
    const auto a =
        wf::fuzz::FeedInTwo(bytes, bytes.size(), [&](std::string_view p) { return whole.Feed(p, wholeOut); });
    const auto b =
        wf::fuzz::FeedInTwo(bytes, cut, [&](std::string_view p) { return split.Feed(p, splitOut); });
    WF_FUZZ_CHECK(a == b);
    const auto x = Joined(wholeOut);
    const auto y = Joined(splitOut);
    if (a.state != wf::ParseState::Error) {
        WF_FUZZ_CHECK(x.size() == y.size());
        for (size_t i = 0; i < x.size(); ++i)
            WF_FUZZ_CHECK(x[i].offset == y[i].offset && x[i].bytes == y[i].bytes && x[i].total == y[i].total);
        WF_FUZZ_CHECK(whole.Parts() == split.Parts());
    }
    for (const wf::RangePiece& p : wholeOut) {
        WF_FUZZ_CHECK(p.offset >= 0);
        if (p.total >= 0) WF_FUZZ_CHECK(p.offset + static_cast<int64_t>(p.bytes.size()) <= p.total);
    }
    return 0;
}
