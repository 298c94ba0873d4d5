// A chunked body from arbitrary bytes, whole and cut in two: the same data, the same end and the
// same trailers however the bytes arrive, and never more data than the sizes announced.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "protocols/http/chunked_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::Input in(data, size);
    const size_t cutSeed = in.Cut(65535);
    const std::string_view bytes = in.Rest();
    const size_t cut = cutSeed % (bytes.size() + 1);

    wf::CChunkedDecoder whole, split;
    std::string wholeOut, splitOut;
    const auto a =
        wf::fuzz::FeedInTwo(bytes, bytes.size(), [&](std::string_view p) { return whole.Feed(p, wholeOut); });
    const auto b =
        wf::fuzz::FeedInTwo(bytes, cut, [&](std::string_view p) { return split.Feed(p, splitOut); });
    WF_FUZZ_CHECK(a == b);
    if (a.state != wf::ParseState::Error) {
        WF_FUZZ_CHECK(wholeOut == splitOut);
        WF_FUZZ_CHECK(whole.Trailers() == split.Trailers());
        WF_FUZZ_CHECK(whole.LastChunkSeen() == split.LastChunkSeen());
    }
    WF_FUZZ_CHECK(wholeOut.size() <= bytes.size());
    WF_FUZZ_CHECK(whole.ChunkRemaining() >= 0);

    int64_t chunk = 0;
    std::string error;
    if (wf::ParseChunkSize(bytes, chunk, error))
        WF_FUZZ_CHECK(chunk >= 0);
    else
        WF_FUZZ_CHECK(!error.empty());
    return 0;
}
