#include "engine/proxy_settings.h"

#include "app/settings.h"
#include "list/scramble.h"
#include "platform/secret_store.h"
#include "util/text.h"

namespace wf {

// ---- Reading the settings ----

bool UsesProxy(bool keepAliveJob) {
    if (ReadInt("UseProxy", 0) == 0) return false;
    return !(keepAliveJob && ReadInt("BrowserNoProxy", 0) != 0);
}

bool OnProxySkipList(std::string_view host) {
    std::string list = ReadText("ProxySkipServers", "");
    return !Trim(list).empty() && MatchServerList(list, host);
}

namespace {

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool IsV6Char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.' || c == '%';
}

// Port text to a number; 0 when it is not 1..65535.
uint16_t PortOf(std::string_view text) {
    if (text.empty() || text.size() > 5) return 0;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

// The pieces of "[scheme://][user[:pass]@]host[:port][/...]".
struct ProxyUrl {
    std::string scheme;  // lower case, empty when none was written
    std::string user;
    std::string password;
    std::string host;  // IPv6 without brackets
    std::string port;  // as written, may be empty
};

bool SplitProxyUrl(std::string_view text, ProxyUrl& out) {
    out = ProxyUrl{};
    std::string trimmed = Trim(text);
    std::string_view s(trimmed);
    size_t sep = s.find("://");
    if (sep != std::string_view::npos) {
        out.scheme = ToLower(s.substr(0, sep));
        s.remove_prefix(sep + 3);
    }
    size_t end = s.find_first_of("/?#");
    std::string_view authority = s.substr(0, end);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        size_t colon = info.find(':');
        out.user = UnescapeUrl(info.substr(0, colon));
        if (colon != std::string_view::npos) out.password = UnescapeUrl(info.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            out.port = std::string(rest.substr(1));
        }
        for (char c : out.host)
            if (!IsV6Char(c)) return false;
    } else {
        size_t colon = authority.find(':');
        if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos) {
            // A bare IPv6 address: no port can be told apart.
            out.host = std::string(authority);
            for (char c : out.host)
                if (!IsV6Char(c)) return false;
        } else {
            out.host = std::string(authority.substr(0, colon));
            if (colon != std::string_view::npos) out.port = std::string(authority.substr(colon + 1));
            for (char c : out.host)
                if (!IsHostChar(c)) return false;
        }
    }
    return !out.host.empty();
}

std::string JoinHostPort(const std::string& host, const std::string& port) {
    std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!port.empty()) text += ":" + port;
    return text;
}

}  // namespace

bool ParseProxyAddress(std::string_view text, uint16_t defaultPort, ProxyEndpoint& out) {
    out = ProxyEndpoint{};
    ProxyUrl url;
    if (!SplitProxyUrl(text, url)) return false;
    uint16_t port = url.port.empty() ? defaultPort : PortOf(url.port);
    if (port == 0) return false;
    out.host = url.host;
    out.port = port;
    return true;
}

namespace {

// Fills the proxy part of a route from a setting; false when that setting is empty.
bool UseAddress(ProxyRoute& route, const char* setting, uint16_t defaultPort) {
    std::string address = Trim(ReadText(setting, ""));
    if (address.empty()) return false;
    route.address = address;
    route.badAddress = !ParseProxyAddress(address, defaultPort, route.proxy);
    if (route.badAddress) route.proxy = ProxyEndpoint{};
    return true;
}

}  // namespace

ProxyRoute ChooseProxy(std::string_view url, bool keepAliveJob) {
    ProxyRoute route;
    UrlParts parts = CrackUrl(url);
    if (parts.service == ServiceType::Unknown) return route;
    route.speakHttp = parts.service != ServiceType::Ftp;
    if (!UsesProxy(keepAliveJob) || OnProxySkipList(parts.host)) return route;

    if (parts.service == ServiceType::Ftp) {
        if (ReadInt("ProxyFtpWithHttp", 0) != 0 && UseAddress(route, "ProxyFTP", 80)) {
            route.via = ProxyVia::HttpProxy;
            route.speakHttp = true;
        } else if (ReadInt("ProxyHttpForFtp", 0) != 0 && UseAddress(route, "Proxy", 80)) {
            route.via = ProxyVia::HttpProxy;
            route.speakHttp = true;
        } else if (UseAddress(route, "ProxyFTP", 21)) {
            route.via = ProxyVia::FtpProxy;
        }
    } else if (UseAddress(route, "Proxy", 80)) {
        route.via = ProxyVia::HttpProxy;
        route.tunnel = parts.service == ServiceType::Https;
    }

    if (!Trim(ReadText("ProxySOCKS", "")).empty()) {
        if (parts.service == ServiceType::Https)
            route.socks = true;
        else if (route.speakHttp)
            route.socks = ReadInt("ProxySOCKSHttp", 1) != 0;
        else
            route.socks = ReadInt("ProxySOCKSFtp", 1) != 0;
    }
    route.forcePassive = route.socks && !route.speakHttp;
    return route;
}

SocksSettings ReadSocksSettings() {
    SocksSettings s;
    s.server.host = Trim(ReadText("ProxySOCKS", ""));
    // A number setting: thousands commas are ignored, as everywhere.
    int port = ParseCount(Trim(ReadText("ProxySOCKSPort", "")));
    s.server.port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 1080;
    s.version = ReadInt("ProxySOCKSType", 0) == 0 ? 4 : 5;
    s.login = ReadInt("ProxySOCKSLogin", 0) != 0;
    if (s.login) {
        s.user = ReadText("ProxySOCKSUser", "");
        s.password = ReadStoredPassword("ProxySOCKSPass");
    }
    return s;
}

ProxyLogin HttpProxyLogin() {
    if (ReadInt("ProxyHttpNeedToLogin", 0) == 0) return {};
    return {ReadText("ProxyHttpLoginUser", ""), ReadStoredPassword("ProxyHttpLoginPass")};
}

ProxyLogin FtpProxyLogin() {
    if (ReadInt("ProxyNeedToLogin", 0) == 0) return {};
    return {ReadText("ProxyLoginUser", ""), ReadStoredPassword("ProxyLoginPass")};
}

namespace {

std::string KeyringMarker(const std::string& name) {
    return name + "InKeyring";
}

}  // namespace

std::string ReadStoredPassword(const std::string& name) {
    if (ReadInt(KeyringMarker(name), 0) != 0) {
        // The profile's value is no password then, and must not be unscrambled into one.
        ISecretStore* store = SecretStore();
        return store ? store->Load(name).value_or(std::string()) : std::string();
    }
    std::string stored = ReadText(name, "");
    return stored.empty() ? std::string() : UnscrambleText(stored, 0);
}

bool WriteStoredPassword(const std::string& name, const std::string& password) {
    ISecretStore* store = SecretStore();
    const std::string marker = KeyringMarker(name);
    if (!password.empty() && store && store->Store(name, password)) {
        bool ok = WriteText(name, "");
        ok &= WriteInt(marker, 1);
        return ok;
    }
    // In the profile (or nowhere, when empty): no copy may stay behind in the keyring.
    if (store) store->Clear(name);
    bool ok = WriteText(name, password.empty() ? std::string() : ScrambleText(password, 0));
    if (UserProfile().HasValue(kSharedConfig, marker)) ok &= UserProfile().DeleteValue(kSharedConfig, marker);
    return ok;
}

// ---- The desktop's proxy configuration ----

std::string ProxyServerPart(std::string_view value, ProxyProtocol protocol, bool plainServesAll) {
    std::string text = Trim(value);
    std::string part;
    if (text.find('=') != std::string::npos) {
        const char* key = protocol == ProxyProtocol::Http  ? "http="
                          : protocol == ProxyProtocol::Ftp ? "ftp="
                                                           : "socks=";
        // Parts are "name=server" entries separated by ";"; the name is matched as a whole.
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t end = text.find(';', pos);
            if (end == std::string::npos) end = text.size();
            std::string entry = Trim(std::string_view(text).substr(pos, end - pos));
            if (StartsWithNoCase(entry, key)) {
                part = entry.substr(std::char_traits<char>::length(key));
                break;
            }
            pos = end + 1;
        }
    } else if (plainServesAll) {
        part = text;
    }
    part = Trim(part);
    if (!part.empty() && part.front() == '=') part.erase(0, 1);
    if (StartsWithNoCase(part, "http://"))
        part.erase(0, 7);
    else if (protocol == ProxyProtocol::Ftp && StartsWithNoCase(part, "ftp://"))
        part.erase(0, 6);
    if (!part.empty() && part.back() == '/') part.pop_back();
    return part;
}

namespace {

enum class Slot { Http, Ftp, All };

// Reads one proxy text into the slots it serves. A socks:// URL names the SOCKS proxy whatever the
// variable; an https:// proxy (TLS to the proxy itself) cannot be spoken to and is passed over.
void TakeEnvProxy(const std::string& raw, Slot slot, BrowserProxies& out) {
    std::string value = Trim(raw);
    if (value.empty()) return;
    size_t eq = value.find('=');
    size_t scheme = value.find("://");
    if (eq != std::string::npos && (scheme == std::string::npos || eq < scheme)) {
        // Per-protocol form ("http=host:port;ftp=...").
        auto take = [&](ProxyProtocol p, BrowserProxy& into) {
            if (!into.address.empty()) return;
            std::string part = ProxyServerPart(value, p, false);
            ProxyUrl url;
            if (!part.empty() && SplitProxyUrl(part, url)) into.address = JoinHostPort(url.host, url.port);
        };
        take(ProxyProtocol::Http, out.http);
        take(ProxyProtocol::Ftp, out.ftp);
        take(ProxyProtocol::Socks, out.socks);
        return;
    }
    ProxyUrl url;
    if (!SplitProxyUrl(value, url)) return;
    if (!url.port.empty() && PortOf(url.port) == 0) return;
    BrowserProxy proxy;
    proxy.address = JoinHostPort(url.host, url.port);
    proxy.user = url.user;
    proxy.password = url.password;
    if (StartsWithNoCase(url.scheme, "socks")) {
        proxy.socksVersion = StartsWithNoCase(url.scheme, "socks4") ? 4 : 5;
        if (out.socks.address.empty()) out.socks = proxy;
        return;
    }
    bool http = url.scheme.empty() || url.scheme == "http";
    bool ftp = http || url.scheme == "ftp";
    if ((slot == Slot::Http || slot == Slot::All) && http && out.http.address.empty()) out.http = proxy;
    if ((slot == Slot::Ftp || slot == Slot::All) && ftp && out.ftp.address.empty()) out.ftp = proxy;
}

bool IsLocalFilter(const std::string& address) {
    return StartsWithNoCase(address, "127.0.0.1:") || StartsWithNoCase(address, "localhost:");
}

}  // namespace

std::string NoProxyToSkipList(std::string_view noProxy) {
    std::string list;
    auto add = [&](const std::string& pattern) {
        if (pattern.empty() || MatchServerList(list, pattern)) return;
        if (!list.empty()) list += ' ';
        list += pattern;
    };
    std::string text(noProxy);
    for (char& c : text)
        if (c == ',' || c == ';' || IsBlank(c)) c = ' ';
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        std::string entry = ToLower(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return "*";

        size_t slash = entry.find('/');
        if (slash != std::string::npos) {
            // An IPv4 network: only whole-byte prefixes can be written as a wildcard.
            std::string prefix = entry.substr(slash + 1);
            std::string address = entry.substr(0, slash);
            int dots = 0;
            bool numeric = !address.empty();
            for (char c : address) {
                if (c == '.')
                    ++dots;
                else if (c < '0' || c > '9')
                    numeric = false;
            }
            if (!numeric || dots != 3) continue;
            int keep = prefix == "8" ? 1 : prefix == "16" ? 2 : prefix == "24" ? 3 : prefix == "32" ? 4 : 0;
            if (keep == 0) continue;
            std::string pattern;
            size_t from = 0;
            for (int i = 0; i < keep; ++i) {
                size_t dot = address.find('.', from);
                if (dot == std::string::npos) dot = address.size();
                pattern += address.substr(from, dot - from);
                if (i + 1 < keep) pattern += '.';
                from = dot + 1;
            }
            add(keep == 4 ? pattern : pattern + ".*");
            continue;
        }

        // Drop a port ("host:8080", "[::1]:8080"); a bare IPv6 address stays whole.
        if (entry.front() == '[') {
            size_t close = entry.find(']');
            if (close == std::string::npos) continue;
            entry = entry.substr(1, close - 1);
        } else {
            size_t colon = entry.find(':');
            if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos)
                entry.erase(colon);
        }
        if (!entry.empty() && entry.front() == '*') entry.erase(0, 1);
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        add(entry);
        bool address = entry.find(':') != std::string::npos ||
                       entry.find_first_not_of("0123456789.") == std::string::npos;
        if (!address) add("*." + entry);
    }
    return list;
}

BrowserProxies ProxiesFromVariables(const ProxyVariables& variables) {
    BrowserProxies out;
    std::string noProxy = Trim(variables.noProxy);
    if (noProxy == "*") {
        out.skipList.assign(1, '*');  // assign(): GCC 12 misreads operator= here (-Wrestrict)
        return out;
    }
    TakeEnvProxy(variables.http, Slot::Http, out);
    TakeEnvProxy(variables.https, Slot::Http, out);
    TakeEnvProxy(variables.ftp, Slot::Ftp, out);
    TakeEnvProxy(variables.all, Slot::All, out);
    if (!out.http.address.empty() || !out.ftp.address.empty() || !out.socks.address.empty())
        out.skipList = NoProxyToSkipList(noProxy);
    return out;
}

BrowserProxies ProxiesFromGnome(const GnomeProxySettings& gnome) {
    BrowserProxies out;
    auto server = [](const DesktopProxyServer& s) {
        std::string host = Trim(s.host);
        ProxyUrl url;
        if (host.empty() || !SplitProxyUrl(host, url)) return std::string();
        return JoinHostPort(url.host, s.port > 0 && s.port <= 65535 ? std::to_string(s.port) : url.port);
    };
    out.http.address = server(gnome.http);
    if (out.http.address.empty()) out.http.address = server(gnome.https);
    if (!out.http.address.empty() && gnome.useAuthentication) {
        out.http.user = gnome.user;
        out.http.password = gnome.password;
    }
    out.ftp.address = server(gnome.ftp);
    if (out.ftp.address.empty() && gnome.useSameProxy) out.ftp.address = out.http.address;
    out.socks.address = server(gnome.socks);
    std::string ignore;
    for (const auto& host : gnome.ignoreHosts) ignore += host + ",";
    out.skipList = NoProxyToSkipList(ignore);
    return out;
}

BrowserProxies ReadBrowserProxies() {
    BrowserProxies out = ProxiesFromVariables(ReadProxyVariables());
    // The environment names a proxy, or no_proxy "*" sends everything direct: the desktop is not asked.
    if (!out.http.address.empty() || !out.ftp.address.empty() || !out.socks.address.empty() ||
        !out.skipList.empty())
        return out;
    GnomeProxySettings gnome;
    if (ReadGnomeProxySettings(gnome)) return ProxiesFromGnome(gnome);
    return out;
}

std::string BrowserHttpProxy() {
    return ReadBrowserProxies().http.address;
}

std::string BrowserFtpProxy() {
    return ReadBrowserProxies().ftp.address;
}

std::string BrowserSocksProxy() {
    return ReadBrowserProxies().socks.address;
}

bool BrowserHasProxy() {
    return BrowserHasProxy(ReadBrowserProxies());
}

bool BrowserHasProxy(const BrowserProxies& proxies) {
    bool http = !proxies.http.address.empty() && !IsLocalFilter(proxies.http.address);
    bool ftp = !proxies.ftp.address.empty() && !IsLocalFilter(proxies.ftp.address);
    return http || ftp;
}

bool TakeBrowserHttpProxy() {
    return TakeBrowserHttpProxy(ReadBrowserProxies());
}

bool TakeBrowserHttpProxy(const BrowserProxies& proxies) {
    ProxyEndpoint endpoint;
    if (proxies.http.address.empty() || !ParseProxyAddress(proxies.http.address, 80, endpoint)) return false;
    bool ok = WriteText("Proxy", JoinHostPort(endpoint.host, std::to_string(endpoint.port)));
    if (!proxies.http.user.empty() || !proxies.http.password.empty()) {
        ok &= WriteInt("ProxyHttpNeedToLogin", 1);
        ok &= WriteText("ProxyHttpLoginUser", proxies.http.user);
        ok &= WriteStoredPassword("ProxyHttpLoginPass", proxies.http.password);
    }
    if (!proxies.skipList.empty() && Trim(ReadText("ProxySkipServers", "")).empty()) {
        ok &= WriteText("ProxySkipServers", proxies.skipList);
    }
    ok &= WriteInt("UseProxy", 1);
    return ok;
}

// ---- Proxy auto-configuration file ----

bool FindPacProxy(std::string_view text, std::string& hostPort) {
    hostPort.clear();
    std::string found;
    size_t pos = 0;
    // The last few bytes are never read as a line of their own.
    while (pos + 5 < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        size_t at = line.find("\"PROXY ");
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at + 7);
        rest = rest.substr(0, rest.find('"'));
        rest = rest.substr(0, rest.find(';'));
        found = Trim(rest);
    }
    if (found.empty()) return false;
    // Only a plain server name or address and a port: this text becomes a setting.
    ProxyUrl url;
    if (found.find("://") != std::string::npos || found.find('@') != std::string::npos ||
        found.find('/') != std::string::npos || !SplitProxyUrl(found, url)) {
        return false;
    }
    if (!url.port.empty() && PortOf(url.port) == 0) return false;
    hostPort = JoinHostPort(url.host, url.port.empty() ? "80" : url.port);
    return true;
}

bool ImportPacFile(const std::string& path) {
    std::string text;
    if (!ReadPacFile(path, text)) return false;
    std::string hostPort;
    if (!FindPacProxy(text, hostPort)) return false;
    bool ok = WriteText("Proxy", hostPort);
    ok &= WriteInt("ProxyHttpForFtp", 1);
    ok &= WriteInt("UseProxy", 1);
    return ok;
}

}  // namespace wf
