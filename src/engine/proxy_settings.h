// Proxy settings: which proxy a connection goes through, the proxy logins, and the import of the
// desktop's proxy configuration (read by platform/desktop_proxy.h; what it means is decided here).
//
// Every value is a user setting in "SharedConfig" and is read at the moment of use, so a change made
// in the proxy dialog applies to the next connection. Nothing here is cached.
//
// Stored proxy passwords ("ProxyHttpLoginPass", "ProxyLoginPass", "ProxySOCKSPass") go to the
// desktop's keyring when there is one (platform/secret_store.h): the profile then keeps an empty
// value and the marker <name>InKeyring = 1. Without a keyring they are kept in the profile (mode
// 0600) in the scrambled form of the list file (ScrambleText, key 0, no prefix), which only keeps
// them from being read at a glance: it is not encryption.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/desktop_proxy.h"
#include "util/url.h"

namespace wf {

// ---- Reading the settings ----

// True when a job goes through the proxies: "UseProxy" is on, except for a keep-alive job while
// "BrowserNoProxy" is on.
bool UsesProxy(bool keepAliveJob);

// True when the host is on "ProxySkipServers" (reached directly).
bool OnProxySkipList(std::string_view host);

// A proxy server as host and port.
struct ProxyEndpoint {
    std::string host;
    uint16_t port = 0;
};

// Reads a stored proxy address: "host", "host:port", "[v6]:port", or the same as a URL
// ("http://host:port/"). A missing port gives defaultPort. Credentials inside it are dropped.
// False when no host can be read or the port is not a number from 1 to 65535.
bool ParseProxyAddress(std::string_view text, uint16_t defaultPort, ProxyEndpoint& out);

enum class ProxyVia {
    Direct,     // straight to the server (possibly through SOCKS)
    HttpProxy,  // an HTTP request to a proxy: the full URL as target, or CONNECT for https
    FtpProxy,   // an FTP dialogue with an FTP proxy, logging in by "ProxyFtpType"
};

// How one connection for a URL is made.
struct ProxyRoute {
    ProxyVia via = ProxyVia::Direct;
    // The request is spoken in HTTP (http and https URLs, and ftp URLs fetched through an HTTP
    // proxy); otherwise it is an FTP dialogue.
    bool speakHttp = false;
    // An https URL through the HTTP proxy: a CONNECT tunnel comes first.
    bool tunnel = false;
    // The setting text of the proxy in use ("Proxy" or "ProxyFTP"), empty when Direct.
    std::string address;
    // The proxy server read from address; its host is empty when badAddress is set.
    ProxyEndpoint proxy;
    // address could not be read as a server: the job stops with "Couldn't recognize proxy server
    // format." (text 111).
    bool badAddress = false;
    // The socket (to the proxy, or to the server when Direct) connects through SOCKS.
    bool socks = false;
    // FTP through SOCKS must use passive data connections.
    bool forcePassive = false;
};

// The route for a connection to url:
// - http, https: "Proxy", unless the host is on the skip list; https through it is tunnelled;
// - ftp: "ProxyFTP" spoken in HTTP when "ProxyFtpWithHttp" is on, else "Proxy" spoken in HTTP when
//   "ProxyHttpForFtp" is on, else "ProxyFTP" as an FTP proxy; an empty address falls through to the
//   next choice, and a host on the skip list goes direct;
// - SOCKS under any of these when "ProxySOCKS" is set, the host is not on the skip list and the
//   protocol's switch ("ProxySOCKSHttp", "ProxySOCKSFtp") is on; https always qualifies.
// All of it only while UsesProxy(keepAliveJob); otherwise, and for a URL that cannot be split, the
// route is Direct without SOCKS.
ProxyRoute ChooseProxy(std::string_view url, bool keepAliveJob);

// The SOCKS server and how to speak to it.
struct SocksSettings {
    ProxyEndpoint server;  // "ProxySOCKS" at "ProxySOCKSPort" (empty or 0 means 1080)
    int version = 4;       // "ProxySOCKSType": 0 gives 4, anything else 5
    bool login = false;    // "ProxySOCKSLogin"
    std::string user;      // "ProxySOCKSUser", only with login
    std::string password;  // "ProxySOCKSPass" unscrambled, only with login
};
SocksSettings ReadSocksSettings();

struct ProxyLogin {
    std::string user;
    std::string password;
    bool Empty() const { return user.empty() && password.empty(); }
};
// "ProxyHttpLoginUser" and the unscrambled "ProxyHttpLoginPass" while "ProxyHttpNeedToLogin" is on.
ProxyLogin HttpProxyLogin();
// "ProxyLoginUser" and the unscrambled "ProxyLoginPass" while "ProxyNeedToLogin" is on.
ProxyLogin FtpProxyLogin();

// A stored password setting: from the keyring when its marker says so (empty when the keyring is
// not there now), else unscrambled from the profile.
std::string ReadStoredPassword(const std::string& name);
// Stores a password in the keyring when one answers, else scrambled in the profile; an empty
// password clears both. False when the profile could not be written.
bool WriteStoredPassword(const std::string& name, const std::string& password);

// ---- The desktop's proxy configuration ----
//
// Read from the environment first (the proxy variables, ReadProxyVariables); when the environment
// names no proxy, from the GNOME proxy settings (mode "manual", ReadGnomeProxySettings), when
// gsettings exists. The environment's proxies are URLs: "http://", "ftp://" (FTP only) or no scheme give the
// HTTP and FTP proxies, "socks4://", "socks5://" and the like the SOCKS proxy, whatever the variable;
// "https://" (TLS to the proxy itself) cannot be spoken and is passed over. all_proxy fills what the others
// leave.

enum class ProxyProtocol { Http, Ftp, Socks };

// The part of a proxy-server text for one protocol: with per-protocol parts ("http=h:p;ftp=h2:p2")
// the text after "http=", "ftp=" or "socks=" up to the next ";" (empty when that protocol has no
// part); a text without "=" serves every protocol when plainServesAll is set, else gives empty.
// Then a leading "=", a leading "http://" (for FTP also "ftp://") and a trailing "/" are removed.
std::string ProxyServerPart(std::string_view value, ProxyProtocol protocol, bool plainServesAll);

// One imported proxy.
struct BrowserProxy {
    std::string address;  // host or host:port; empty when there is none
    // Login carried in a proxy URL ("http://user:pass@host:3128"), taken as the proxy's login.
    // Never logged or shown.
    std::string user;
    std::string password;
    int socksVersion = 5;  // for the SOCKS proxy: 4 for socks4:// and socks4a://, else 5
};

struct BrowserProxies {
    BrowserProxy http;
    BrowserProxy ftp;
    BrowserProxy socks;
    // Servers reached directly, as a "ProxySkipServers" list.
    std::string skipList;
};

// What the environment's proxy variables name. no_proxy becomes the skip list only when a proxy is
// named; no_proxy "*" alone gives the skip list "*" and no proxy.
BrowserProxies ProxiesFromVariables(const ProxyVariables& variables);
// What the GNOME settings name: the HTTPS server when there is no HTTP one, the HTTP login only with
// use-authentication, the HTTP proxy for FTP too with use-same-proxy; ignore-hosts as the skip list.
BrowserProxies ProxiesFromGnome(const GnomeProxySettings& gnome);

// The whole import, read now.
BrowserProxies ReadBrowserProxies();
// The desktop's proxy for one protocol as host[:port], or empty.
std::string BrowserHttpProxy();
std::string BrowserFtpProxy();
std::string BrowserSocksProxy();
// True when the HTTP or FTP proxy is set and does not start with "127.0.0.1:" or "localhost:" (a
// local filter on the user's own machine).
bool BrowserHasProxy();
// The same on proxies read already (ReadBrowserProxies), so the desktop is asked once.
bool BrowserHasProxy(const BrowserProxies& proxies);

// Maps a no_proxy text (entries separated by "," or blanks) onto a skip list: "example.com" and
// ".example.com" both cover the host and every host below it; a port is dropped; an IPv4 network
// of /8, /16, /24 or /32 becomes a wildcard (other prefix lengths cannot be written as one and are
// left out). "*" alone gives "*" (nothing through the proxy).
std::string NoProxyToSkipList(std::string_view noProxy);

// Takes the desktop's HTTP proxy without asking (first run with "SkipProxy"): "Proxy" becomes
// host:port (port 80 when none) and "UseProxy" 1; a login from the proxy URL fills
// "ProxyHttpNeedToLogin", "ProxyHttpLoginUser" and "ProxyHttpLoginPass"; the skip list fills an
// empty "ProxySkipServers". False (and nothing written) when there is no HTTP proxy.
bool TakeBrowserHttpProxy();
bool TakeBrowserHttpProxy(const BrowserProxies& proxies);

// ---- Proxy auto-configuration file ----

// Finds the proxy of a PAC text: the last line that holds '"PROXY ' gives the text after it, cut at
// the next '"' and then at the next ";", as host:port (port 80 when none). Only lines that start
// more than 5 bytes before the end are read. False when there is none or it is no plain host and
// port.
bool FindPacProxy(std::string_view text, std::string& hostPort);
// Reads the PAC file (ReadPacFile) and, when it names a proxy, writes "Proxy", "ProxyHttpForFtp" = 1 and
// "UseProxy" = 1. True when the settings were written.
bool ImportPacFile(const std::string& path);

}  // namespace wf
