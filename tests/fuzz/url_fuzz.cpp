// URLs and references from arbitrary text: cracking, completing, resolving and naming take any
// bytes, and their answers keep the promises the callers build on (a host for every URL that
// cracks, one safe path component for a file name, no raw blanks or control bytes after escaping).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "util/url.h"

namespace {

bool SafeFileName(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "." &&
           name != "..";
}

void CheckCracked(std::string_view url) {
    const wf::UrlParts parts = wf::CrackUrl(url);
    if (parts.service == wf::ServiceType::Unknown) {
        WF_FUZZ_CHECK(parts.host.empty() && parts.object.empty());
        return;
    }
    WF_FUZZ_CHECK(!parts.host.empty() && !parts.object.empty());
    WF_FUZZ_CHECK(parts.port != 0);
    WF_FUZZ_CHECK(parts.user.empty() && parts.password.empty());
    WF_FUZZ_CHECK(wf::UrlHost(url) == parts.host && wf::UrlObject(url) == parts.object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::Input in(data, size);
    const std::string_view base = in.Field();
    const std::string_view reference = in.Rest();

    CheckCracked(base);
    CheckCracked(reference);
    const wf::NormalisedUrl n = wf::NormaliseUrl(base);
    CheckCracked(n.url);
    const std::string resolved = wf::ResolveUrl(base, reference);
    CheckCracked(resolved);
    if (!wf::HasControlBytes(base) && !wf::HasControlBytes(reference))
        WF_FUZZ_CHECK(!wf::HasControlBytes(resolved));

    const std::string dots = wf::RemoveDotSegments(reference);
    WF_FUZZ_CHECK(dots.size() <= reference.size());
    WF_FUZZ_CHECK(SafeFileName(wf::FileNameFromUrl(base)));
    WF_FUZZ_CHECK(SafeFileName(wf::FileNameFromUrl(reference, true)));
    wf::UnescapeUrl(reference);
    const std::string escaped = wf::EscapeUrl(reference);
    for (unsigned char c : escaped) WF_FUZZ_CHECK(c > 0x20 && c < 0x7f && c != '"' && c != '<' && c != '>');
    wf::ExtractEmbeddedUrl(reference);
    wf::MatchServerList(base, wf::CrackUrl(reference).host);
    wf::MatchWildcard(base, reference);
    wf::SiteDomain(reference);
    wf::HostDomain(reference);
    wf::FtpDirectoryOf(reference);
    return 0;
}
