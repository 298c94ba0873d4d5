#include "util/url.h"

#include "util/text.h"

namespace wf {

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void AppendEscaped(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

bool StartsPercentEscape(std::string_view text, size_t i) {
    return i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]);
}

// Bytes a browser would not send raw in a path.
bool IsUnsafeInPath(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
            return true;
        default:
            return false;
    }
}

ServiceType ServiceOfScheme(std::string_view scheme) {
    if (EqualsNoCase(scheme, "http")) return ServiceType::Http;
    if (EqualsNoCase(scheme, "https")) return ServiceType::Https;
    // ftps is FTP with TLS on the control connection: the same dialogue.
    if (EqualsNoCase(scheme, "ftp") || EqualsNoCase(scheme, "ftps")) return ServiceType::Ftp;
    return ServiceType::Unknown;
}

std::string_view SchemePrefix(ServiceType service) {
    switch (service) {
        case ServiceType::Http:
            return "http://";
        case ServiceType::Https:
            return "https://";
        case ServiceType::Ftp:
            return "ftp://";
        default:
            return {};
    }
}

// End of the authority inside the text that follows "://".
size_t AuthorityEnd(std::string_view rest) {
    size_t end = rest.find_first_of("/?#");
    return end == std::string_view::npos ? rest.size() : end;
}

// Host and port text of an authority (userinfo already removed). False when malformed.
bool SplitHostPort(std::string_view hostPort, std::string_view& host, std::string_view& port) {
    port = {};
    if (!hostPort.empty() && hostPort.front() == '[') {
        size_t close = hostPort.find(']');
        if (close == std::string_view::npos) return false;
        host = hostPort.substr(1, close - 1);
        std::string_view after = hostPort.substr(close + 1);
        if (after.empty()) return true;
        if (after.front() != ':') return false;
        port = after.substr(1);
        return true;
    }
    size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    if (colon != std::string_view::npos) port = hostPort.substr(colon + 1);
    return true;
}

bool IsValidHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '\\' || c == '"' || c == '<' || c == '>' || c == '^' || c == '`' ||
            c == '{' || c == '}' || c == '|' || c == '@' || c == '/' || c == '[' || c == ']') {
            return false;
        }
    }
    return true;
}

// 1..65535 written in decimal digits only; 0 when not.
uint16_t ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return 0;
    unsigned value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

// Percent-encodes the unsafe bytes of a path and resolves its dot segments; the query and fragment
// are left exactly as written.
std::string CanonicalObject(std::string_view tail) {
    if (tail.empty()) return "/";
    if (tail.front() == '?' || tail.front() == '#') return "/" + std::string(tail);
    size_t pathEnd = tail.find_first_of("?#");
    std::string_view path = tail.substr(0, pathEnd);
    std::string encoded;
    encoded.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '%') {
            if (StartsPercentEscape(path, i)) {
                encoded += '%';
            } else {
                encoded += "%25";
            }
        } else if (IsUnsafeInPath(c)) {
            AppendEscaped(encoded, c);
        } else {
            encoded += static_cast<char>(c);
        }
    }
    std::string out = RemoveDotSegments(encoded);
    if (pathEnd != std::string_view::npos) out.append(tail.substr(pathEnd));
    return out;
}

bool IsAddress(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return true;  // IPv6
    if (host.empty()) return false;
    for (char c : host) {
        if (!IsDigit(c) && c != '.') return false;
    }
    return true;
}

// The host of "scheme://[userinfo@]host[:port]..." for any scheme, or of a bare "host[:port]/...".
std::string AnyHost(std::string_view url) {
    std::string trimmed = Trim(url);
    std::string_view text(trimmed);
    size_t sep = text.find("://");
    if (sep != std::string_view::npos) text = text.substr(sep + 3);
    text = text.substr(0, AuthorityEnd(text));
    size_t at = text.rfind('@');
    if (at != std::string_view::npos) text = text.substr(at + 1);
    std::string_view host;
    std::string_view port;
    if (!SplitHostPort(text, host, port)) return std::string();
    return std::string(host);
}

// Removes every occurrence of "<sep>..<sep>" together with the segment before it.
bool RemoveParentSegments(std::string& s, char sep) {
    const std::string pattern = std::string(1, sep) + ".." + sep;
    size_t hit = s.find(pattern);
    if (hit == std::string::npos) return false;
    size_t cut = s.rfind(sep, hit == 0 ? 0 : hit - 1);
    if (hit == 0 || cut == std::string::npos) cut = 0;
    s = s.substr(0, cut) + s.substr(hit + 3);
    return true;
}

bool RemoveCurrentSegments(std::string& s, char sep) {
    const std::string pattern = std::string(1, sep) + "." + sep;
    size_t hit = s.find(pattern);
    if (hit == std::string::npos) return false;
    s.erase(hit, 2);
    return true;
}

// A path ending in "/.." or "/." names a folder: resolve it like the segment forms.
bool RemoveTrailingDots(std::string& s, char sep) {
    const std::string parent = std::string(1, sep) + "..";
    const std::string current = std::string(1, sep) + ".";
    if (s.size() >= 3 && s.compare(s.size() - 3, 3, parent) == 0) {
        s.push_back(sep);
        return true;
    }
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, current) == 0) {
        s.pop_back();
        return true;
    }
    return false;
}

}  // namespace

uint16_t DefaultPort(ServiceType service) {
    switch (service) {
        case ServiceType::Http:
            return 80;
        case ServiceType::Https:
            return 443;
        case ServiceType::Ftp:
            return 21;
        default:
            return 0;
    }
}

bool HasControlBytes(std::string_view text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

NormalisedUrl NormaliseUrl(std::string_view url) {
    NormalisedUrl result;
    std::string s(url);
    if (s.find("://") == std::string::npos) {
        if (FindNoCase(s, "www.") != std::string::npos) {
            s.insert(0, "http://");
        } else if (FindNoCase(s, "ftp.") != std::string::npos) {
            s.insert(0, "ftp://");
        } else {
            result.url = std::move(s);
            return result;
        }
    }
    size_t sep = s.find("://");
    std::string scheme = ToLower(std::string_view(s).substr(0, sep + 3));
    std::string rest = s.substr(sep + 3);
    // Userinfo runs to the last "@" of the authority, so "@" may appear in user and password alike.
    size_t authEnd = AuthorityEnd(rest);
    size_t at = std::string_view(rest).substr(0, authEnd).rfind('@');
    if (at != std::string::npos) {
        std::string credentials = rest.substr(0, at);
        rest.erase(0, at + 1);
        size_t colon = credentials.find(':');
        if (colon != std::string::npos && colon > 0) {
            result.user = credentials.substr(0, colon);
            result.password = credentials.substr(colon + 1);
        }
    }
    result.url = scheme + rest;
    return result;
}

UrlParts CrackUrl(std::string_view url) {
    UrlParts parts;
    std::string trimmed = Trim(url);
    std::string_view s(trimmed);
    size_t sep = s.find("://");
    if (sep == std::string_view::npos) return parts;
    ServiceType service = ServiceOfScheme(s.substr(0, sep));
    if (service == ServiceType::Unknown) return parts;
    std::string_view rest = s.substr(sep + 3);
    size_t authEnd = AuthorityEnd(rest);
    std::string_view authority = rest.substr(0, authEnd);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host;
    std::string_view portText;
    if (!SplitHostPort(authority, host, portText) || !IsValidHost(host)) return parts;
    const bool ftps = EqualsNoCase(s.substr(0, sep), "ftps");
    uint16_t port =
        portText.empty() ? (ftps ? kFtpsImplicitPort : DefaultPort(service)) : ParsePort(portText);
    if (port == 0) return parts;
    parts.service = service;
    parts.host = std::string(host);
    parts.port = port;
    parts.object = CanonicalObject(rest.substr(authEnd));
    return parts;
}

std::string UrlHost(std::string_view url) {
    return CrackUrl(url).host;
}

std::string UrlObject(std::string_view url) {
    return CrackUrl(url).object;
}

OriginLogin LoginFor(const UrlParts& origin, std::string_view user, std::string_view password) {
    return OriginLogin{std::string(user), std::string(password), origin.service, origin.host, origin.port};
}

OriginLogin LoginForUrl(std::string_view url, std::string_view user, std::string_view password) {
    return LoginFor(CrackUrl(NormaliseUrl(url).url), user, password);
}

std::string ResolveUrl(std::string_view base, std::string_view reference) {
    for (std::string_view scheme : {"http://", "https://", "ftp://", "ftps://"}) {
        if (StartsWithNoCase(reference, scheme)) return std::string(reference);
    }
    NormalisedUrl normal = NormaliseUrl(base);
    UrlParts parts = CrackUrl(normal.url);
    if (parts.service == ServiceType::Unknown) return std::string(reference);

    // An ftps base keeps its secure scheme (and its own default port).
    const bool ftps = StartsWithNoCase(Trim(normal.url), "ftps://");
    std::string result(ftps ? std::string_view("ftps://") : SchemePrefix(parts.service));
    // A network-path reference ("//host/path") names its own host and keeps only our scheme.
    if (reference.size() >= 2 && reference[0] == '/' && reference[1] == '/') {
        return result + std::string(reference.substr(2));
    }
    if (!normal.user.empty() && !normal.password.empty()) {
        result += normal.user + ":" + normal.password + "@";
    }
    result += parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
    if (parts.port != (ftps ? kFtpsImplicitPort : DefaultPort(parts.service)))
        result += ":" + std::to_string(parts.port);

    // The base's own query and fragment never take part in resolving.
    std::string_view object(parts.object);
    std::string_view basePath = object.substr(0, object.find_first_of("?#"));
    std::string_view baseNoFragment = object.substr(0, object.find('#'));
    std::string path;
    if (reference.empty()) {
        path = baseNoFragment;
    } else if (reference[0] == '/') {
        path = reference;
    } else if (reference[0] == '?') {
        path = std::string(basePath) + std::string(reference);
    } else if (reference[0] == '#') {
        path = std::string(baseNoFragment) + std::string(reference);
    } else {
        size_t slash = basePath.rfind('/');
        if (slash != std::string_view::npos) {
            path = basePath.substr(0, slash);
            if (path.empty() || path.back() != '/') path += '/';
            path += reference;
        } else {
            path = "/" + std::string(reference);
        }
    }
    if (path.empty() || path[0] != '/') path.insert(0, "/");
    size_t pathEnd = path.find_first_of("?#");
    std::string resolved = RemoveDotSegments(std::string_view(path).substr(0, pathEnd));
    if (pathEnd != std::string::npos) resolved += path.substr(pathEnd);
    return result + resolved;
}

std::string RemoveDotSegments(std::string_view path) {
    std::string s(path);
    // "/./" goes first so that "/a/./../b" climbs out of "a" and not out of ".".
    bool changed = true;
    while (changed) {
        changed = false;
        for (char sep : {'/', '\\'}) {
            while (RemoveCurrentSegments(s, sep)) changed = true;
            while (RemoveParentSegments(s, sep)) changed = true;
            if (RemoveTrailingDots(s, sep)) changed = true;
        }
    }
    return s;
}

std::string FileNameFromUrl(std::string_view url, bool keepEmpty) {
    UrlParts parts = CrackUrl(url);
    if (parts.service == ServiceType::Unknown) return std::string();
    const std::string& object = parts.object;
    std::string obj = object;
    if (parts.service == ServiceType::Http || parts.service == ServiceType::Https) {
        size_t hash = obj.find('#');
        if (hash != std::string::npos) {
            size_t query = obj.find('?', hash);
            obj.erase(hash, query == std::string::npos ? std::string::npos : query - hash);
        }
    }
    std::string name = obj.substr(obj.rfind('/') + 1);
    name = name.substr(0, name.find('?'));
    name = Trim(name);
    if (object.find('?') != std::string::npos) {
        size_t amp = name.find('&');
        if (amp != std::string::npos && amp >= 1) name.erase(amp);
    }
    const std::string_view fallback = keepEmpty ? "" : "INDEX.HTM";
    if (name.empty()) return std::string(fallback);
    // Decoding may produce "/", "\" or "..": the result must stay one component of the save folder.
    return SafeFileComponent(UnescapeUrl(name), fallback);
}

std::string UnescapeUrl(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '%' || i + 2 >= text.size()) {
            out += c;
            ++i;
            continue;
        }
        char first = text[i + 1];
        bool firstOk = (first >= '2' && first <= '9') || (first >= 'a' && first <= 'f') ||
                       (first >= 'A' && first <= 'F');
        if (!firstOk) {
            out += c;
            out += first;
            i += 2;
            continue;
        }
        char second = text[i + 2];
        int value = HexValue(first) * 16 + (IsHexDigit(second) ? HexValue(second) : 0);
        // DEL is a control byte too: leave its escape as written.
        if (!IsHexDigit(second) || value == 0x7F) {
            out += c;
            out += first;
            out += second;
        } else {
            out += static_cast<char>(value);
        }
        i += 3;
    }
    return out;
}

std::string EscapeUrl(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (StartsPercentEscape(text, i)) {
                out += '%';
            } else {
                out += "%25";
            }
        } else if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>') {
            AppendEscaped(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string ExtractEmbeddedUrl(std::string_view url) {
    size_t query = url.find('?');
    if (query == std::string_view::npos) return std::string();
    std::string_view part = url.substr(query);
    static constexpr std::string_view kForms[] = {
        "ftp://", "http://", "https://", "ftp%3", "http%3", "https%3", "ftp:\\", "http:\\", "https:\\",
    };
    for (std::string_view form : kForms) {
        size_t hit = FindNoCase(part, form);
        if (hit == std::string_view::npos) continue;
        std::string taken(part.substr(hit));
        taken = taken.substr(0, taken.find('+'));
        taken = taken.substr(0, taken.find('&'));
        if (form.find('%') != std::string_view::npos) taken = UnescapeUrl(taken);
        if (StartsWithNoCase(taken, "ftp:\\") || StartsWithNoCase(taken, "http:\\") ||
            StartsWithNoCase(taken, "https:\\")) {
            taken = ReplaceChar(taken, '\\', '/');
        }
        return taken;
    }
    return std::string();
}

bool MatchServerList(std::string_view list, std::string_view host) {
    std::string words(list);
    for (char& c : words) {
        if (c == '\r' || c == '\n' || c == '\t' || c == ';') c = ' ';
    }
    words = Trim(words);
    while (words.find("  ") != std::string::npos) words = ReplaceAll(words, "  ", " ");
    std::string target = Trim(host);
    if (!target.empty() && target.back() == ';') target.pop_back();
    size_t pos = 0;
    while (pos <= words.size()) {
        size_t end = words.find(' ', pos);
        if (end == std::string::npos) end = words.size();
        std::string word = Trim(std::string_view(words).substr(pos, end - pos));
        if (!word.empty() && word.back() == ';') word.pop_back();
        if (word.empty()) return false;
        if (MatchWildcard(word, target)) return true;
        pos = end + 1;
    }
    return false;
}

namespace {

bool CompareWildcard(std::string_view pattern, std::string_view text) {
    size_t n = std::min(pattern.size(), text.size());
    for (size_t i = 0; i < n; ++i) {
        char p = pattern[i];
        if (p == text[i] || p == '?') continue;
        if (p == '#' && IsDigit(text[i])) continue;
        if (p == '*') return true;
        return false;
    }
    if (pattern.size() == text.size()) return true;
    if (text.size() < pattern.size()) return pattern[text.size()] == '?' || pattern[text.size()] == '*';
    return false;
}

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view text) {
    std::string p = ToLower(Trim(pattern));
    std::string t = ToLower(Trim(text));
    if (p.empty()) return false;
    if (p == "*") return true;
    if (p[0] != '*') return CompareWildcard(p, t);
    std::string_view rest = std::string_view(p).substr(1);
    if (t.size() >= rest.size() && t.compare(t.size() - rest.size(), rest.size(), rest) == 0) return true;
    size_t at = t.rfind(rest[0]);
    std::string_view tail(t);
    if (at != std::string::npos) {
        tail = tail.substr(at);
    } else if (tail.size() > rest.size()) {
        tail = tail.substr(tail.size() - rest.size());
    }
    return CompareWildcard(rest, tail);
}

std::string SiteDomain(std::string_view url) {
    std::string host = AnyHost(url);
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (IsAddress(host)) return host;
    std::string site = host;
    size_t last = host.rfind('.');
    if (last != std::string::npos && last > 0) {
        size_t second = host.rfind('.', last - 1);
        if (second != std::string::npos) {
            site = host.substr(second + 1);
            // Short country domains ("co.uk", "com.au") belong to the registrable name.
            if (host.size() - last - 1 <= 2 && site.size() <= 6 && second > 0) {
                size_t third = host.rfind('.', second - 1);
                site = third == std::string::npos ? host : host.substr(third + 1);
            }
        }
    }
    if (StartsWithNoCase(site, "www.") || StartsWithNoCase(site, "ftp.")) site.erase(0, 4);
    return site;
}

std::string HostDomain(std::string_view host) {
    if (IsAddress(host)) return std::string(host);
    size_t last = host.rfind('.');
    if (last == std::string_view::npos) return ".";
    if (last == 0) return std::string(host);
    size_t second = host.rfind('.', last - 1);
    return std::string(second == std::string_view::npos ? host : host.substr(second + 1));
}

std::string FtpDirectoryOf(std::string_view object) {
    size_t slash = object.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(object.substr(0, slash));
}

std::string PercentEncodeExcept(std::string_view text, std::string_view keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           keep.find(c) != std::string_view::npos;
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
        }
    }
    return out;
}

}  // namespace wf
