// The first line of a response from arbitrary bytes, cut in two at a chosen place: the parser
// reads the same line however the bytes arrive, and when there is no status line every byte is
// handed back as body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "protocols/http/status_line.h"

namespace {

struct Outcome {
    wf::fuzz::FeedEnd end;
    wf::StatusLine line;
    std::string body;  // with no status line: what the caller gets as body
};

Outcome Run(std::string_view bytes, size_t cut) {
    Outcome out;
    wf::CStatusLineParser parser;
    size_t fed = 0, lastFeed = 0;
    out.end = wf::fuzz::FeedInTwo(bytes, cut, [&](std::string_view piece) {
        lastFeed = fed;
        fed += piece.size();
        return parser.Feed(piece);
    });
    out.line = parser.Result();
    if (out.end.state == wf::ParseState::Done && !out.line.hasStatusLine) {
        // The caller's body: what the parser held, then everything from its last feed on. With no
        // status line every byte is body, none lost or doubled.
        out.body = parser.Held() + std::string(bytes.substr(lastFeed));
        WF_FUZZ_CHECK(out.body == bytes);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::Input in(data, size);
    const size_t cutSeed = in.Cut(65535);
    const std::string_view bytes = in.Rest();
    const size_t cut = cutSeed % (bytes.size() + 1);

    const Outcome whole = Run(bytes, bytes.size());
    const Outcome split = Run(bytes, cut);
    WF_FUZZ_CHECK(whole.end.state == split.end.state);
    WF_FUZZ_CHECK(whole.line.hasStatusLine == split.line.hasStatusLine);
    // Without a status line the bytes taken depend on the feeds (held bytes come back as body,
    // compared below); with one, the line ends at the same byte however it came.
    if (whole.line.hasStatusLine) WF_FUZZ_CHECK(whole.end.taken == split.end.taken);
    WF_FUZZ_CHECK(whole.line.code == split.line.code && whole.line.reason == split.line.reason);
    WF_FUZZ_CHECK(whole.line.major == split.line.major && whole.line.minor == split.line.minor);
    if (whole.end.state == wf::ParseState::Done && !whole.line.hasStatusLine)
        WF_FUZZ_CHECK(whole.body == split.body);
    if (whole.line.hasStatusLine) WF_FUZZ_CHECK(whole.line.code >= 100 && whole.line.code <= 999);

    wf::StatusLine line;
    std::string error;
    if (wf::ParseStatusLine(bytes, line, error)) {
        WF_FUZZ_CHECK(line.hasStatusLine && line.code >= 100 && line.code <= 999);
    } else {
        WF_FUZZ_CHECK(!error.empty());
    }
    wf::HasFileSignature(bytes);
    return 0;
}
