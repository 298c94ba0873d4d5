// Set-Cookie values from arbitrary hosts and paths, stored in a store of the target's own: what the
// store sends back is one header line, goes only where its domain rules allow, and the cookie
// dates and domain rules take any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "protocols/http/cookies.h"
#include "util/url.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wf::fuzz::PrivateHome();  // the store reads saved cookies from the profile
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::PrivateHome();
    wf::fuzz::Input in(data, size);
    const bool secure = in.Byte() & 1;
    const std::string host(in.Field());
    const std::string object(in.Field());
    const std::string other(in.Field());  // a second host the cookies are asked for

    wf::CCookieStore store;
    const int stored = store.StoreSetCookie(in.Field(), host, object, secure);
    store.StoreSetCookie(in.Rest(), host, object, secure);
    WF_FUZZ_CHECK(stored >= 0);
    for (const wf::CCookieData& c : store.Snapshot()) {
        WF_FUZZ_CHECK(!c.domain.empty() && !c.path.empty() && c.path[0] == '/');
        WF_FUZZ_CHECK(!wf::HasControlBytes(c.name) && !wf::HasControlBytes(c.value));
        WF_FUZZ_CHECK(c.name.size() <= wf::CCookieStore::kMaxWord &&
                      c.value.size() <= wf::CCookieStore::kMaxWord);
        WF_FUZZ_CHECK(!c.secure || secure);
    }
    WF_FUZZ_CHECK(store.Snapshot().size() <= wf::CCookieStore::kMaxCookies);
    for (const std::string& h : {host, other}) {
        for (bool s : {false, true}) {
            const std::string line = store.CookieLine(h, object, s);
            if (line.empty()) continue;
            WF_FUZZ_CHECK(line.compare(0, 8, "Cookie: ") == 0);
            WF_FUZZ_CHECK(line.size() >= 2 && line.find_first_of("\r\n") == line.size() - 2);
        }
    }

    wf::CookieDomainFor(host, other);
    wf::CookieDomainMatches(other, host);
    wf::CookieFolder(object);
    wf::CookiePathMatches(other, object);
    const int64_t when = wf::ParseCookieDate(other);
    WF_FUZZ_CHECK(when >= -1);
    if (when >= 0 && when < 253402300800)
        WF_FUZZ_CHECK(wf::ParseCookieDate(wf::FormatCookieDate(when)) == when);
    return 0;
}
