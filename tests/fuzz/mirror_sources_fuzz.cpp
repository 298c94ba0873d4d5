// Where mirrors and the whole-file check come from a server: a Link value's rel=duplicate mirrors,
// a Repr-Digest or Digest value, and a mirror-list body (whole and cut in two: the same mirrors
// however the bytes arrive). Whatever the bytes, the answers stay within their promises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "protocols/http/mirror_urls.h"
#include "protocols/http/server_digest.h"
#include "util/url.h"

namespace {

void CheckDigest(const wf::ServerDigest& d) {
    if (d.Empty()) {
        WF_FUZZ_CHECK(d.algorithm.empty());
        return;
    }
    const size_t want = d.algorithm == "sha-512" ? 128 : d.algorithm == "sha-256" ? 64 : d.algorithm == "md5" ? 32 : 0;
    WF_FUZZ_CHECK(want != 0 && d.hex.size() == want);
    WF_FUZZ_CHECK(d.hex.find_first_not_of("0123456789abcdef") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::Input in(data, size);
    const size_t cutSeed = in.Cut(65535);
    const std::string_view bytes = in.Rest();
    const std::string text(bytes);

    const std::vector<wf::DuplicateLink> links = wf::DuplicateLinks({text, text});
    WF_FUZZ_CHECK(links.size() <= static_cast<size_t>(wf::kMirrorSlots));
    for (size_t i = 0; i < links.size(); ++i) {
        WF_FUZZ_CHECK(!links[i].url.empty());
        WF_FUZZ_CHECK(links[i].pri >= 1 && links[i].pri <= wf::DuplicateLink::kDefaultLinkPri);
        WF_FUZZ_CHECK(links[i].geo.size() <= 8);
        if (i > 0) WF_FUZZ_CHECK(links[i - 1].pri <= links[i].pri);
    }
    CheckDigest(wf::ReprDigest(text));
    CheckDigest(wf::InstanceDigest(text));

    const size_t cut = cutSeed % (bytes.size() + 1);
    wf::CMirrorListParser whole, split;
    const auto a = wf::fuzz::FeedInTwo(bytes, bytes.size(), [&](std::string_view p) { return whole.Feed(p); });
    const auto b = wf::fuzz::FeedInTwo(bytes, cut, [&](std::string_view p) { return split.Feed(p); });
    WF_FUZZ_CHECK(a == b);
    whole.Finish();
    split.Finish();
    WF_FUZZ_CHECK(whole.Mirrors().size() == split.Mirrors().size());
    WF_FUZZ_CHECK(whole.Mirrors().size() <= static_cast<size_t>(wf::kMirrorSlots));
    for (size_t i = 0; i < whole.Mirrors().size(); ++i) {
        const wf::MirrorUrl& m = whole.Mirrors()[i];
        WF_FUZZ_CHECK(m.url == split.Mirrors()[i].url);
        WF_FUZZ_CHECK(!wf::HasControlBytes(m.url));
        WF_FUZZ_CHECK(wf::AcceptMirrorUrl(m.url).has_value());
        // Refusing plain mirrors for a secure download never lets one through.
        const std::string refusal = wf::MirrorRefusal("https://example.org/f", "", m.url);
        WF_FUZZ_CHECK(refusal.empty() == (wf::CrackUrl(m.url).service == wf::ServiceType::Https));
    }
    return 0;
}
