// The cookie store: cookies that HTTP servers set (when "UseWayfetchCookies" is on), kept in domain
// order for the whole process, matched to later requests, and saved in the user's profile between
// runs.
//
// Saved form: profile section "Cookies" (the profile has no root section to put them in), values
// "Cookie-%i-Domain", "-Path", "-Added", "-Expire", "-Name", "-Value" for i = 0..4, plus
// "Cookie-%i-Secure" = 1 for a cookie that may only travel over https (without it a saved Secure
// cookie would come back as an ordinary one). At most the first five live cookies are saved.
//
// Which server may set what:
// - A cookie without a Domain attribute belongs to the sending host alone (stored as that host).
// - A Domain attribute must be the host itself or a parent domain of it, and not a suffix shared by
//   unrelated sites: a single label ("com") or a short two-label country suffix ("co.uk", "com.au")
//   is refused. Such a cookie is stored with a leading "." and goes to that domain and below.
// - Hosts given as addresses (dotted numbers, IPv6) get no cookies.
// - A Secure cookie is only accepted from and only sent over https, and plain http cannot replace
//   one.
// - Cookies whose expiry (Expires or Max-Age) has passed are dropped; one set with a past expiry
//   removes the stored cookie of that name.
// Names and values with control bytes are refused, so nothing a server sends can break a header line.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace wf {

inline constexpr const char* kCookieSection = "Cookies";

// One stored cookie.
struct CCookieData {
    // The host for a host-only cookie ("www.example.com"); with a leading "." for a cookie that also
    // goes to the hosts below ("." + "example.com"). Lower case.
    std::string domain;
    // Always starts with "/": the folder of the page that set it (or of its Path attribute).
    std::string path;
    // The expiry as received ("Wed, 21 Oct 2037 07:28:00 GMT"); from Max-Age, the date it names.
    // Empty for a cookie that lasts as long as it is kept.
    std::string expire;
    std::string name;
    std::string value;
    // Time of storing or last update, seconds since 1970 (UTC).
    int32_t added = 0;
    bool secure = false;
};

class CCookieStore {
  public:
    // Parses one "Set-Cookie:" value from host for the request object (path and query) and stores
    // every cookie it carries. secureChannel: the answer came over https. Returns how many cookies
    // were stored or updated.
    //
    // The value is split at ";" into name=value words. Expires, Max-Age, Path, Domain, Secure and
    // the other known attributes apply to every cookie of the value; every other name=value word is
    // a cookie of its own (some servers send several in one header). A word without "=" or with an
    // empty name is not stored; a word is cut to 4,000 characters.
    int StoreSetCookie(std::string_view header, std::string_view host, std::string_view object,
                       bool secureChannel);

    // The "Cookie: a=1; b=2\r\n" line for a request to host and object, or empty when no live
    // cookie matches. Longer paths come first, then older cookies.
    std::string CookieLine(std::string_view host, std::string_view object, bool secureChannel);

    // Adds the saved cookies to the store; saved entries with an empty domain, or expired, are
    // skipped, and a cookie already in the store is kept as it is.
    void LoadCookies();
    // Writes the first five live cookies to the profile and clears the saved slots it did not use.
    bool SaveCookies();

    // A copy of the store, in its order.
    std::vector<CCookieData> Snapshot();

    static constexpr size_t kSavedCookies = 5;
    static constexpr size_t kMaxWord = 4000;
    // Bounds on what a server can make us keep.
    static constexpr size_t kMaxPerDomain = 50;
    static constexpr size_t kMaxCookies = 300;

  private:
    void EnsureLoadedLocked();
    void LoadLocked();
    // Inserts or updates; false when a plain-http answer tried to replace a Secure cookie.
    bool PutLocked(CCookieData cookie, bool secureChannel);
    void RemoveLocked(const std::string& domain, const std::string& path, const std::string& name);
    void DropExpiredLocked(int64_t now);
    void EnforceLimitsLocked(const std::string& domain);

    std::mutex m_mutex;
    bool m_loaded = false;
    std::vector<CCookieData> m_cookies;
};

// The process-wide store shared by every job.
CCookieStore& Cookies();

// The same calls on the process-wide store.
int StoreSetCookie(std::string_view header, std::string_view host, std::string_view object,
                   bool secureChannel);
std::string CookieLine(std::string_view host, std::string_view object, bool secureChannel);
void LoadCookies();
bool SaveCookies();

// ---- Rules, exposed for tests and for the response handler ----

// The domain under which a cookie from host with the given Domain attribute ("" when none) is
// stored, following the rules above; empty when the cookie is refused.
std::string CookieDomainFor(std::string_view host, std::string_view domainAttribute);
// True when a stored cookie domain applies to host.
bool CookieDomainMatches(std::string_view cookieDomain, std::string_view host);
// The folder a path or object names: cut before the last "?" (after dropping any "#..."), then
// before the last "/"; "/" when nothing is left.
std::string CookieFolder(std::string_view pathOrObject);
// True when a cookie with cookiePath goes along with a request for object (its query ignored).
bool CookiePathMatches(std::string_view cookiePath, std::string_view object);
// Seconds since 1970 (UTC) of a cookie date in any of the forms servers send
// ("Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday, 21-Oct-15 07:28:00 GMT", "Wed Oct 21 07:28:00 2015");
// a date before 1970 gives 0; -1 when the text is no date.
int64_t ParseCookieDate(std::string_view text);
// "Wed, 21 Oct 2015 07:28:00 GMT".
std::string FormatCookieDate(int64_t unixTime);

}  // namespace wf
