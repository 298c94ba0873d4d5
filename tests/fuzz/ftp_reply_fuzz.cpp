// FTP control-connection replies from arbitrary bytes, whole and cut in two: the same replies
// however the bytes arrive, each with a code the reader promises and within its bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "protocols/ftp/ftp_reply.h"

namespace {

struct Replies {
    std::vector<std::string> texts;  // code and text of each complete reply
    bool failed = false;
};

// Feeds each piece until it is used up, taking every reply as a control connection would.
Replies Read(std::string_view bytes, size_t cut) {
    Replies out;
    wf::CFtpReplyParser parser;
    for (std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
        while (!piece.empty() && !out.failed) {
            const wf::ParseResult r = parser.Feed(piece);
            WF_FUZZ_CHECK(r.consumed <= piece.size());
            if (r.Failed()) {
                WF_FUZZ_CHECK(!r.error.empty());
                out.failed = true;
                break;
            }
            if (r.NeedMore()) {
                WF_FUZZ_CHECK(r.consumed == piece.size());
                break;
            }
            const wf::FtpReply reply = parser.Take();
            WF_FUZZ_CHECK(reply.code >= 100 && reply.code <= 599);
            WF_FUZZ_CHECK(!reply.lines.empty() && reply.lines.size() <= wf::kMaxFtpReplyLines);
            const std::string text = reply.Text();
            WF_FUZZ_CHECK(text.size() <= wf::kMaxFtpReplyBytes + 2 * reply.lines.size());
            reply.FirstText();
            out.texts.push_back(std::to_string(reply.code) + "|" + text);
            WF_FUZZ_CHECK(r.consumed > 0);  // a reply takes at least its line
            piece.remove_prefix(r.consumed);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::Input in(data, size);
    const size_t cutSeed = in.Cut(65535);
    const std::string_view bytes = in.Rest();
    const size_t cut = cutSeed % (bytes.size() + 1);
    const Replies whole = Read(bytes, bytes.size());
    const Replies split = Read(bytes, cut);
    WF_FUZZ_CHECK(whole.failed == split.failed);
    WF_FUZZ_CHECK(whole.texts == split.texts);
    return 0;
}
