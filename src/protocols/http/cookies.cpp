#include "protocols/http/cookies.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "app/settings.h"
#include "platform/clock.h"
#include "platform/safe_lock.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr int64_t kMaxAgeCap = 400LL * 24 * 3600;

bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}

bool HasControlByte(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool IsAddressHost(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// A domain that many unrelated sites share: one label ("com"), or two where the last has at most
// two letters and both fit in six characters ("co.uk", "com.au").
bool IsSharedSuffix(std::string_view domain) {
    size_t last = domain.rfind('.');
    if (last == std::string_view::npos) return true;
    if (domain.find('.') != last) return false;
    return domain.size() - last - 1 <= 2 && domain.size() <= 6;
}

std::string NormalHost(std::string_view host) {
    std::string h = ToLower(Trim(host));
    if (h.size() > 1 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    while (!h.empty() && h.back() == '.') h.pop_back();
    return h;
}

bool IsKnownAttribute(std::string_view name) {
    static constexpr const char* kNames[] = {"expires",  "max-age",  "path",     "domain",     "secure",
                                             "httponly", "samesite", "version",  "comment",    "commenturl",
                                             "discard",  "port",     "priority", "partitioned"};
    for (const char* n : kNames)
        if (EqualsNoCase(name, n)) return true;
    return false;
}

int64_t Now() {
    return Clock().UnixTime();
}

int64_t ExpiryOf(const CCookieData& c) {
    return c.expire.empty() ? 0 : ParseCookieDate(c.expire);
}

bool IsExpired(const CCookieData& c, int64_t now) {
    int64_t at = ExpiryOf(c);
    return at > 0 && at <= now;
}

std::string RequestPath(std::string_view object) {
    std::string_view p = object.substr(0, object.find_first_of("?#"));
    if (p.empty() || p.front() != '/') return "/" + std::string(p);
    return std::string(p);
}

std::string SlotName(size_t i, const char* field) {
    return "Cookie-" + std::to_string(i) + "-" + field;
}

bool IsDateDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Reads 1..maxDigits digits at the start of token; -1 when there are fewer than minDigits or more
// than maxDigits.
int LeadingNumber(std::string_view token, size_t minDigits, size_t maxDigits, size_t& used) {
    used = 0;
    int value = 0;
    while (used < token.size() && IsDigitChar(token[used])) {
        if (used == maxDigits) return -1;
        value = value * 10 + (token[used] - '0');
        ++used;
    }
    return used >= minDigits ? value : -1;
}

}  // namespace

// ---- Rules ----

std::string CookieDomainFor(std::string_view host, std::string_view domainAttribute) {
    std::string h = NormalHost(host);
    if (h.empty() || IsAddressHost(h) || HasControlByte(h)) return "";
    std::string d = ToLower(Trim(domainAttribute));
    while (!d.empty() && d.front() == '.') d.erase(0, 1);
    while (!d.empty() && d.back() == '.') d.pop_back();
    if (d.empty()) return h;
    if (h != d && !(h.size() > d.size() && EndsWithNoCase(h, "." + d))) return "";
    if (IsSharedSuffix(d)) {
        // A host named like a shared suffix may still keep cookies for itself alone.
        return h == d ? h : "";
    }
    return "." + d;
}

bool CookieDomainMatches(std::string_view cookieDomain, std::string_view host) {
    std::string h = NormalHost(host);
    if (cookieDomain.empty() || h.empty()) return false;
    if (cookieDomain.front() != '.') return EqualsNoCase(cookieDomain, h);
    std::string_view base = cookieDomain.substr(1);
    return EqualsNoCase(base, h) || (h.size() > cookieDomain.size() && EndsWithNoCase(h, cookieDomain));
}

std::string CookieFolder(std::string_view pathOrObject) {
    std::string_view p = pathOrObject.substr(0, pathOrObject.find('#'));
    size_t q = p.rfind('?');
    if (q != std::string_view::npos) p = p.substr(0, q);
    size_t slash = p.rfind('/');
    p = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
    if (p.empty()) return "/";
    return p.front() == '/' ? std::string(p) : "/" + std::string(p);
}

bool CookiePathMatches(std::string_view cookiePath, std::string_view object) {
    std::string req = RequestPath(object);
    if (cookiePath.empty()) return false;
    if (req == cookiePath) return true;
    if (req.size() <= cookiePath.size() || req.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    return cookiePath.back() == '/' || req[cookiePath.size()] == '/';
}

int64_t ParseCookieDate(std::string_view text) {
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    int hour = -1, minute = -1, second = -1, day = -1, month = -1, year = -1;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
        size_t end = pos;
        while (end < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[end]))) ++end;
        std::string_view token = text.substr(pos, end - pos);
        pos = end;
        if (token.empty()) continue;
        size_t used = 0;
        if (hour < 0) {
            // h:m:s, one or two digits each
            size_t a = 0, b = 0, c = 0;
            int h = LeadingNumber(token, 1, 2, a);
            if (h >= 0 && a < token.size() && token[a] == ':') {
                int m = LeadingNumber(token.substr(a + 1), 1, 2, b);
                size_t at = a + 1 + b;
                if (m >= 0 && at < token.size() && token[at] == ':') {
                    int s = LeadingNumber(token.substr(at + 1), 1, 2, c);
                    size_t after = at + 1 + c;
                    if (s >= 0 && (after == token.size() || !IsDigitChar(token[after]))) {
                        hour = h;
                        minute = m;
                        second = s;
                        continue;
                    }
                }
            }
        }
        if (day < 0) {
            int v = LeadingNumber(token, 1, 2, used);
            if (v >= 0 && (used == token.size() || !IsDigitChar(token[used]))) {
                day = v;
                continue;
            }
        }
        if (month < 0 && token.size() >= 3) {
            bool matched = false;
            for (int i = 0; i < 12 && !matched; ++i) {
                if (StartsWithNoCase(token, kMonths[i])) {
                    month = i + 1;
                    matched = true;
                }
            }
            if (matched) continue;
        }
        if (year < 0) {
            int v = LeadingNumber(token, 2, 4, used);
            if (v >= 0 && (used == token.size() || !IsDigitChar(token[used]))) {
                year = v;
                continue;
            }
        }
    }
    if (year >= 70 && year <= 99) year += 1900;
    if (year >= 0 && year <= 69) year += 2000;
    if (hour < 0 || day < 0 || month < 0 || year < 1601) return -1;
    if (hour > 23 || minute > 59 || second > 59 || day < 1) return -1;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return -1;
    // A date before 1970 is long past as much as 1970 is: it counts as 0, so it still deletes a
    // cookie (and is never taken for the -1 of no date).
    return std::max<int64_t>(0, DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second);
}

std::string FormatCookieDate(int64_t unixTime) {
    std::tm tm{};
    if (!UtcCalendarTime(unixTime, tm)) return "";
    char buf[64];
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// ---- The store ----

void CCookieStore::EnsureLoadedLocked() {
    if (m_loaded) return;
    m_loaded = true;
    LoadLocked();
}

void CCookieStore::LoadLocked() {
    int64_t now = Now();
    for (size_t i = 0; i < kSavedCookies; ++i) {
        CCookieData c;
        c.domain = ToLower(Trim(ReadText(kCookieSection, SlotName(i, "Domain"), "")));
        if (c.domain.empty()) continue;
        c.path = ReadText(kCookieSection, SlotName(i, "Path"), "");
        if (c.path.empty() || c.path.front() != '/') c.path.insert(0, "/");
        c.added = ReadInt(kCookieSection, SlotName(i, "Added"), 0);
        c.expire = ReadText(kCookieSection, SlotName(i, "Expire"), "");
        c.name = ReadText(kCookieSection, SlotName(i, "Name"), "");
        c.value = ReadText(kCookieSection, SlotName(i, "Value"), "");
        c.secure = ReadInt(kCookieSection, SlotName(i, "Secure"), 0) != 0;
        if (c.name.empty() || HasControlByte(c.name) || HasControlByte(c.value) || IsExpired(c, now))
            continue;
        bool present = std::any_of(m_cookies.begin(), m_cookies.end(), [&](const CCookieData& o) {
            return o.domain == c.domain && o.path == c.path && o.name == c.name;
        });
        if (present) continue;
        auto at = std::upper_bound(m_cookies.begin(), m_cookies.end(), c, [](const auto& a, const auto& b) {
            return CompareNoCase(a.domain, b.domain) < 0;
        });
        m_cookies.insert(at, std::move(c));
    }
}

bool CCookieStore::PutLocked(CCookieData cookie, bool secureChannel) {
    for (auto& c : m_cookies) {
        if (c.domain == cookie.domain && c.path == cookie.path && c.name == cookie.name) {
            if (c.secure && !secureChannel) return false;
            c.value = std::move(cookie.value);
            c.expire = std::move(cookie.expire);
            c.secure = cookie.secure;
            c.added = cookie.added;
            return true;
        }
    }
    if (!secureChannel) {
        // Plain http must not shadow a Secure cookie of the same name with a cookie of its own.
        for (const auto& c : m_cookies) {
            if (c.secure && c.name == cookie.name &&
                (CookieDomainMatches(c.domain, cookie.domain.substr(cookie.domain.front() == '.')) ||
                 CookieDomainMatches(cookie.domain, c.domain.substr(c.domain.front() == '.'))) &&
                (CookiePathMatches(c.path, cookie.path) || CookiePathMatches(cookie.path, c.path))) {
                return false;
            }
        }
    }
    std::string domain = cookie.domain;
    auto at = std::upper_bound(m_cookies.begin(), m_cookies.end(), cookie, [](const auto& a, const auto& b) {
        return CompareNoCase(a.domain, b.domain) < 0;
    });
    m_cookies.insert(at, std::move(cookie));
    EnforceLimitsLocked(domain);
    return true;
}

void CCookieStore::RemoveLocked(const std::string& domain, const std::string& path, const std::string& name) {
    std::erase_if(m_cookies, [&](const CCookieData& c) {
        return c.domain == domain && c.path == path && c.name == name;
    });
}

void CCookieStore::DropExpiredLocked(int64_t now) {
    std::erase_if(m_cookies, [&](const CCookieData& c) { return IsExpired(c, now); });
}

void CCookieStore::EnforceLimitsLocked(const std::string& domain) {
    auto dropOldest = [&](auto inScope) {
        auto oldest = m_cookies.end();
        for (auto it = m_cookies.begin(); it != m_cookies.end(); ++it) {
            if (inScope(*it) && (oldest == m_cookies.end() || it->added < oldest->added)) oldest = it;
        }
        if (oldest != m_cookies.end()) m_cookies.erase(oldest);
    };
    for (;;) {
        size_t n = static_cast<size_t>(std::count_if(m_cookies.begin(), m_cookies.end(),
                                                     [&](const auto& c) { return c.domain == domain; }));
        if (n <= kMaxPerDomain) break;
        dropOldest([&](const CCookieData& c) { return c.domain == domain; });
    }
    while (m_cookies.size() > kMaxCookies) dropOldest([](const CCookieData&) { return true; });
}

int CCookieStore::StoreSetCookie(std::string_view header, std::string_view host, std::string_view object,
                                 bool secureChannel) {
    struct Word {
        std::string name;
        std::string value;
    };
    std::vector<Word> words;
    std::string domainAttr, pathAttr, expires, maxAge;
    bool haveMaxAge = false;
    bool secure = false;

    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string_view::npos) end = header.size();
        std::string word = Trim(header.substr(pos, end - pos));
        pos = end + 1;
        if (word.empty()) continue;
        size_t eq = word.find('=');
        std::string name = Trim(std::string_view(word).substr(0, eq));
        std::string value =
            eq == std::string::npos ? std::string() : Trim(std::string_view(word).substr(eq + 1));
        if (IsKnownAttribute(name)) {
            if (EqualsNoCase(name, "secure"))
                secure = true;
            else if (EqualsNoCase(name, "domain"))
                domainAttr = value;
            else if (EqualsNoCase(name, "path"))
                pathAttr = value;
            else if (EqualsNoCase(name, "expires"))
                expires = value;
            else if (EqualsNoCase(name, "max-age")) {
                maxAge = value;
                haveMaxAge = true;
            }
            continue;
        }
        if (eq == std::string::npos || name.empty()) continue;
        if (word.size() > kMaxWord) {
            word.resize(kMaxWord);
            if (eq >= word.size()) continue;
            value = Trim(std::string_view(word).substr(eq + 1));
        }
        if (HasControlByte(name) || HasControlByte(value)) continue;
        words.push_back({name, value});
    }
    if (words.empty()) return 0;
    if (secure && !secureChannel) return 0;

    std::string domain = CookieDomainFor(host, domainAttr);
    if (domain.empty()) return 0;
    std::string path = CookieFolder(pathAttr.empty() ? object : std::string_view(pathAttr));
    if (HasControlByte(path) || path.size() > 1024) return 0;

    int64_t now = Now();
    std::string expire;
    bool gone = false;
    if (haveMaxAge) {
        std::string digits = maxAge;
        bool negative = !digits.empty() && digits.front() == '-';
        if (negative) digits.erase(0, 1);
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
            int64_t seconds =
                digits.size() > 12 ? kMaxAgeCap : std::min<int64_t>(ParseCount64(digits), kMaxAgeCap);
            if (negative || seconds <= 0)
                gone = true;
            else
                expire = FormatCookieDate(now + seconds);
        } else {
            haveMaxAge = false;  // not a number: ignored, as if absent
        }
    }
    if (!haveMaxAge && !expires.empty() && !HasControlByte(expires)) {
        int64_t at = ParseCookieDate(expires);
        if (at >= 0) {
            if (at <= now) gone = true;
            expire = expires;
        }
    }

    CSafeSingleLock lock("WF_Cookies");
    std::lock_guard<std::mutex> guard(m_mutex);
    EnsureLoadedLocked();
    int stored = 0;
    for (auto& w : words) {
        if (gone) {
            // Only the cookie's own kind of channel may delete it.
            bool secureHeld = std::any_of(m_cookies.begin(), m_cookies.end(), [&](const CCookieData& c) {
                return c.secure && c.domain == domain && c.path == path && c.name == w.name;
            });
            if (!secureHeld || secureChannel) RemoveLocked(domain, path, w.name);
            continue;
        }
        CCookieData c;
        c.domain = domain;
        c.path = path;
        c.expire = expire;
        c.name = std::move(w.name);
        c.value = std::move(w.value);
        c.added = static_cast<int32_t>(now);
        c.secure = secure;
        if (PutLocked(std::move(c), secureChannel)) ++stored;
    }
    return stored;
}

std::string CCookieStore::CookieLine(std::string_view host, std::string_view object, bool secureChannel) {
    std::vector<const CCookieData*> hits;
    CSafeSingleLock lock("WF_Cookies");
    std::lock_guard<std::mutex> guard(m_mutex);
    EnsureLoadedLocked();
    DropExpiredLocked(Now());
    for (const auto& c : m_cookies) {
        if (c.secure && !secureChannel) continue;
        if (!CookieDomainMatches(c.domain, host) || !CookiePathMatches(c.path, object)) continue;
        hits.push_back(&c);
    }
    if (hits.empty()) return "";
    std::stable_sort(hits.begin(), hits.end(), [](const CCookieData* a, const CCookieData* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->added < b->added;
    });
    std::string line = "Cookie: ";
    for (size_t i = 0; i < hits.size(); ++i) {
        if (i) line += "; ";
        line += hits[i]->name + "=" + hits[i]->value;
    }
    return line + "\r\n";
}

void CCookieStore::LoadCookies() {
    CSafeSingleLock lock("WF_Cookies");
    std::lock_guard<std::mutex> guard(m_mutex);
    m_loaded = true;
    LoadLocked();
}

bool CCookieStore::SaveCookies() {
    CSafeSingleLock lock("WF_Cookies", LockScope::AllProcesses);
    // Another run is writing the file: ours is not written over it now.
    if (!lock.Locked()) return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    // Saving before the first use must not wipe what an earlier run saved.
    EnsureLoadedLocked();
    DropExpiredLocked(Now());
    bool ok = true;
    CProfile& profile = UserProfile();
    for (size_t i = 0; i < kSavedCookies; ++i) {
        if (i < m_cookies.size()) {
            const CCookieData& c = m_cookies[i];
            ok &= WriteText(kCookieSection, SlotName(i, "Domain"), c.domain);
            ok &= WriteText(kCookieSection, SlotName(i, "Path"), c.path);
            ok &= WriteInt(kCookieSection, SlotName(i, "Added"), c.added);
            ok &= WriteText(kCookieSection, SlotName(i, "Expire"), c.expire);
            ok &= WriteText(kCookieSection, SlotName(i, "Name"), c.name);
            ok &= WriteText(kCookieSection, SlotName(i, "Value"), c.value);
            if (c.secure)
                ok &= WriteInt(kCookieSection, SlotName(i, "Secure"), 1);
            else if (profile.HasValue(kCookieSection, SlotName(i, "Secure")))
                ok &= profile.DeleteValue(kCookieSection, SlotName(i, "Secure"));
        } else {
            for (const char* field : {"Domain", "Path", "Added", "Expire", "Name", "Value", "Secure"}) {
                if (profile.HasValue(kCookieSection, SlotName(i, field)))
                    ok &= profile.DeleteValue(kCookieSection, SlotName(i, field));
            }
        }
    }
    return ok;
}

std::vector<CCookieData> CCookieStore::Snapshot() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_cookies;
}

CCookieStore& Cookies() {
    static CCookieStore store;
    return store;
}

int StoreSetCookie(std::string_view header, std::string_view host, std::string_view object,
                   bool secureChannel) {
    return Cookies().StoreSetCookie(header, host, object, secureChannel);
}

std::string CookieLine(std::string_view host, std::string_view object, bool secureChannel) {
    return Cookies().CookieLine(host, object, secureChannel);
}

void LoadCookies() {
    Cookies().LoadCookies();
}

bool SaveCookies() {
    return Cookies().SaveCookies();
}

}  // namespace wf
