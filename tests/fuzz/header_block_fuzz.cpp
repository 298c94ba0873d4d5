// A header block from arbitrary bytes, whole and cut in two: the same fields however the bytes
// arrive; then every value goes through the rules that read single header values, whose answers
// must stay safe to use (file names one path component, targets without control bytes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "protocols/http/auth_challenge.h"
#include "protocols/http/content_range.h"
#include "protocols/http/header_block.h"
#include "util/url.h"

namespace {

bool SafeFileName(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "." &&
           name != "..";
}

void CheckValueRules(const wf::HeaderField& field) {
    const std::string& v = field.value;
    wf::IsChunkedCoding(v);
    wf::IsHtmlType(v);
    wf::IsMirrorListType(v);
    const std::string delimiter = wf::ByteRangesDelimiter(v);
    if (!delimiter.empty()) {
        WF_FUZZ_CHECK(delimiter.compare(0, 2, "--") == 0 && delimiter.size() <= 72);
        WF_FUZZ_CHECK(!wf::HasControlBytes(delimiter));
    }
    WF_FUZZ_CHECK(SafeFileName(wf::ContentDispositionFileName(v)));
    if (const auto target = wf::LocationTarget(v)) WF_FUZZ_CHECK(!wf::HasControlBytes(*target));
    if (const auto wait = wf::RetryAfterSeconds(v, 1700000000)) WF_FUZZ_CHECK(*wait >= 0);
    const std::string md5 = wf::ContentMd5Hex(v);
    WF_FUZZ_CHECK(md5.empty() ||
                  (md5.size() == 32 && md5.find_first_not_of("0123456789abcdef") == std::string::npos));
    if (const auto url = wf::PragmaMirrorUrl(v)) WF_FUZZ_CHECK(!wf::HasControlBytes(*url));
    if (wf::IsMirrorUrlHeader(field.name))
        if (const auto url = wf::MirrorHeaderUrl(v))
            WF_FUZZ_CHECK(!wf::HasControlBytes(*url) && !url->empty());
    wf::RefusesAcceleration(field.name, v);
    wf::ParseAuthChallenges(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::Input in(data, size);
    const size_t cutSeed = in.Cut(65535);
    const std::string_view bytes = in.Rest();
    const size_t cut = cutSeed % (bytes.size() + 1);

    wf::CHeaderBlockParser whole, split;
    const auto a =
        wf::fuzz::FeedInTwo(bytes, bytes.size(), [&](std::string_view p) { return whole.Feed(p); });
    const auto b = wf::fuzz::FeedInTwo(bytes, cut, [&](std::string_view p) { return split.Feed(p); });
    WF_FUZZ_CHECK(a == b);
    WF_FUZZ_CHECK(whole.Fields().All().size() == split.Fields().All().size());
    for (size_t i = 0; i < whole.Fields().All().size(); ++i) {
        WF_FUZZ_CHECK(whole.Fields().All()[i].name == split.Fields().All()[i].name);
        WF_FUZZ_CHECK(whole.Fields().All()[i].value == split.Fields().All()[i].value);
    }
    WF_FUZZ_CHECK(whole.Lines() == split.Lines());

    for (const wf::HeaderField& f : whole.Fields().All()) CheckValueRules(f);
    const wf::ContentLength length = wf::ContentLengthOf(whole.Fields());
    if (length.ok) WF_FUZZ_CHECK(length.length >= 0);
    wf::ParseAuthChallenges(whole.Fields(), "WWW-Authenticate");
    whole.Fields().Combined("Transfer-Encoding");
    return 0;
}
