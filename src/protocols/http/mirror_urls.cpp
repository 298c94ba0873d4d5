#include "protocols/http/mirror_urls.h"

#include <algorithm>

#include "list/download_item.h"
#include "protocols/http/header_block.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr size_t kMaxMirrorUrlBytes = 4096;

bool HasExplicitScheme(std::string_view text) {
    return StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://") ||
           StartsWithNoCase(text, "ftp://");
}

// The URL without its credentials, for comparing slots.
std::string Bare(std::string_view url) {
    return NormaliseUrl(url).url;
}

bool SameOrigin(std::string_view a, std::string_view b) {
    UrlParts pa = CrackUrl(Bare(a));
    UrlParts pb = CrackUrl(Bare(b));
    return pa.service != ServiceType::Unknown && pa.service == pb.service && pa.port == pb.port &&
           EqualsNoCase(pa.host, pb.host);
}

bool EndsUrl(char c) {
    return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\r' || c == '\n';
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Reads one Link value's links from text at i; stops at the end or at what does not parse.
void ReadLinks(std::string_view text, std::vector<DuplicateLink>& out) {
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && IsSpaceOrTab(text[i])) ++i;
    };
    while (i < text.size()) {
        skipBlanks();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (i >= text.size()) return;
        if (text[i] != '<') return;
        const size_t close = text.find('>', i + 1);
        if (close == std::string_view::npos) return;
        DuplicateLink link;
        link.url = Trim(text.substr(i + 1, close - i - 1));
        i = close + 1;
        bool duplicate = false;
        // Parameters up to the comma that ends this link.
        while (true) {
            skipBlanks();
            if (i >= text.size() || text[i] == ',') break;
            if (text[i] != ';') return;
            ++i;
            skipBlanks();
            size_t nameStart = i;
            while (i < text.size() && text[i] != '=' && text[i] != ';' && text[i] != ',' && !IsSpaceOrTab(text[i]))
                ++i;
            const std::string name = ToLower(text.substr(nameStart, i - nameStart));
            skipBlanks();
            std::string value;
            if (i < text.size() && text[i] == '=') {
                ++i;
                skipBlanks();
                if (i < text.size() && text[i] == '"') {
                    ++i;
                    bool closed = false;
                    while (i < text.size()) {
                        char c = text[i++];
                        if (c == '\\' && i < text.size()) {
                            value += text[i++];
                        } else if (c == '"') {
                            closed = true;
                            break;
                        } else {
                            value += c;
                        }
                    }
                    if (!closed) return;
                } else {
                    size_t start = i;
                    while (i < text.size() && text[i] != ';' && text[i] != ',' && !IsSpaceOrTab(text[i])) ++i;
                    value = std::string(text.substr(start, i - start));
                }
            }
            if (name == "rel") {
                // A relation is a blank-separated list of types.
                std::string word;
                for (size_t k = 0; k <= value.size(); ++k) {
                    if (k == value.size() || IsSpaceOrTab(value[k])) {
                        if (EqualsNoCase(word, "duplicate")) duplicate = true;
                        word.clear();
                    } else {
                        word += value[k];
                    }
                }
            } else if (name == "pri") {
                int pri = 0;
                bool digits = !value.empty() && value.size() <= 6;
                for (char c : value) {
                    if (c < '0' || c > '9') digits = false;
                    if (digits) pri = pri * 10 + (c - '0');
                }
                if (digits && pri > 0) link.pri = pri;
            } else if (name == "geo") {
                std::string geo = ToLower(value);
                if (geo.size() <= 8 && std::all_of(geo.begin(), geo.end(), IsAlnum)) link.geo = geo;
            }
        }
        if (duplicate && !link.url.empty()) out.push_back(std::move(link));
    }
}

}  // namespace

std::string MirrorRefusal(std::string_view itemUrl, std::string_view urlInUse, std::string_view mirrorUrl) {
    const bool secure = CrackUrl(Bare(itemUrl)).service == ServiceType::Https ||
                        CrackUrl(Bare(urlInUse)).service == ServiceType::Https;
    if (!secure || CrackUrl(Bare(mirrorUrl)).service == ServiceType::Https) return std::string();
    return "Refused mirror " + Bare(mirrorUrl) +
           ": a download over https takes only https mirrors from servers.";
}

std::vector<DuplicateLink> DuplicateLinks(const std::vector<std::string>& values) {
    std::vector<DuplicateLink> links;
    for (const std::string& value : values) ReadLinks(value, links);
    std::stable_sort(links.begin(), links.end(),
                     [](const DuplicateLink& a, const DuplicateLink& b) { return a.pri < b.pri; });
    if (links.size() > static_cast<size_t>(kMirrorSlots)) links.resize(static_cast<size_t>(kMirrorSlots));
    return links;
}

std::optional<MirrorUrl> AcceptMirrorUrl(std::string_view text) {
    std::string value = Trim(text);
    if (value.empty() || value.size() > kMaxMirrorUrlBytes || HasControlBytes(value)) return std::nullopt;
    if (!HasExplicitScheme(value)) return std::nullopt;
    NormalisedUrl nu = NormaliseUrl(value);
    UrlParts parts = CrackUrl(nu.url);
    if (parts.service == ServiceType::Unknown || parts.host.empty()) return std::nullopt;
    MirrorUrl m;
    m.url = nu.url;
    if (!nu.user.empty() || !nu.password.empty()) m.login = LoginFor(parts, nu.user, nu.password);
    return m;
}

std::optional<MirrorUrl> MirrorFromHeader(std::string_view name, std::string_view value) {
    std::string n = Trim(name);
    if (!n.empty() && n.back() == ':') n.pop_back();
    std::optional<std::string> url;
    if (EqualsNoCase(n, "Pragma"))
        url = PragmaMirrorUrl(value);
    else if (IsMirrorUrlHeader(n))
        url = MirrorHeaderUrl(value);
    if (!url) return std::nullopt;
    return AcceptMirrorUrl(*url);
}

MirrorSlotPlan PlanMirrorSlot(const std::array<std::string, kMirrorSlots>& slotUrls,
                              std::string_view currentUrl, std::string_view mirrorUrl) {
    MirrorSlotPlan plan;
    const std::string mirror = Bare(mirrorUrl);
    if (mirror.empty() || EqualsNoCase(mirror, Bare(currentUrl))) return plan;
    bool anyFilled = false;
    int free = -1;
    for (int i = 0; i < kMirrorSlots; ++i) {
        const std::string& slot = slotUrls[static_cast<size_t>(i)];
        if (slot.empty()) {
            if (free < 0) free = i;
            continue;
        }
        anyFilled = true;
        if (EqualsNoCase(Bare(slot), mirror)) return plan;
    }
    if (!anyFilled) {
        // The URL in use goes first, so a switch can come back to it.
        if (currentUrl.empty()) {
            plan.slot = 0;
            return plan;
        }
        plan.seedCurrent = true;
        plan.slot = 1;
        return plan;
    }
    plan.slot = free;
    return plan;
}

int AddMirrorToItem(DownloadItem& item, const MirrorUrl& mirror) {
    std::array<std::string, kMirrorSlots> slots;
    for (int i = 0; i < kMirrorSlots; ++i) slots[static_cast<size_t>(i)] = item.RawAltUrl(i);
    const std::string current = item.Url();
    MirrorSlotPlan plan = PlanMirrorSlot(slots, current, mirror.url);
    if (plan.slot < 0) return -1;
    if (plan.seedCurrent) {
        item.SetAltUrl(0, current);
        // The item's own login goes with the URL in use only while that is still the item's own
        // server (not a host a redirect led to).
        bool own = SameOrigin(current, item.RawUrl());
        item.SetAltUser(0, own ? item.Text(TextField::User) : "");
        item.SetAltPassword(0, own ? item.Text(TextField::Password) : "");
    }
    item.SetAltUrl(plan.slot, mirror.url);
    item.SetAltUser(plan.slot, mirror.login.user);
    item.SetAltPassword(plan.slot, mirror.login.password);
    item.SetCount(CountField::HasAlts, 1);
    item.MarkChanged();
    return plan.slot;
}

OriginLogin AlternateLogin(std::string_view slotUrl, std::string_view user, std::string_view password) {
    OriginLogin login;
    if (user.empty() && password.empty()) return login;
    UrlParts parts = CrackUrl(Bare(slotUrl));
    if (parts.service == ServiceType::Unknown || parts.host.empty()) return login;
    return LoginFor(parts, user, password);
}

// ---- The mirror-list body ----

void CMirrorListParser::Reset() {
    m_line.clear();
    m_total = 0;
    m_failed = false;
    m_error.clear();
    m_mirrors.clear();
}

ParseResult CMirrorListParser::Feed(std::string_view data) {
    if (m_failed) return ParseResult::Fail(0, m_error);
    for (size_t i = 0; i < data.size(); ++i) {
        if (++m_total > kMaxMirrorListBytes) {
            m_failed = true;
            m_error = "mirror list longer than " + std::to_string(kMaxMirrorListBytes) + " bytes";
            return ParseResult::Fail(i, m_error);
        }
        char c = data[i];
        if (c == '\n') {
            Line(m_line);
            m_line.clear();
            continue;
        }
        if (m_line.size() + 1 > kMaxHttpLineBytes) {
            m_failed = true;
            m_error = "mirror list line longer than " + std::to_string(kMaxHttpLineBytes) + " bytes";
            return ParseResult::Fail(i, m_error);
        }
        m_line += c;
    }
    return ParseResult::More(data.size());
}

ParseResult CMirrorListParser::Finish() {
    if (m_failed) return ParseResult::Fail(0, m_error);
    if (!m_line.empty()) Line(m_line);
    m_line.clear();
    return ParseResult::Finished(0);
}

void CMirrorListParser::Line(std::string_view raw) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    size_t i = 0;
    while (i < line.size() && m_mirrors.size() < static_cast<size_t>(kMirrorSlots)) {
        std::string_view rest = std::string_view(line).substr(i);
        bool starts = HasExplicitScheme(rest) && (i == 0 || !IsAlnum(line[i - 1]));
        if (!starts) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && !EndsUrl(line[end])) ++end;
        std::optional<MirrorUrl> m = AcceptMirrorUrl(std::string_view(line).substr(i, end - i));
        if (m && std::none_of(m_mirrors.begin(), m_mirrors.end(),
                              [&](const MirrorUrl& o) { return EqualsNoCase(o.url, m->url); }))
            m_mirrors.push_back(std::move(*m));
        i = end;
    }
}

}  // namespace wf
