// The desktop's proxy configuration as the desktop holds it: the proxy variables of the
// environment, the GNOME proxy settings (read by running gsettings) and the text of a proxy
// auto-configuration file. Only reading happens here; what the values mean for a connection, and
// what becomes a setting, is the engine's (engine/proxy_settings.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wf {

// The proxy variables, each by its lower-case name, the lower-case form winning when both are set
// (even when it is empty, which then means "none"). HTTP_PROXY is ignored inside a CGI request
// (REQUEST_METHOD set), where it comes from the client's "Proxy:" header. Values as they stand.
struct ProxyVariables {
    std::string http;   // http_proxy
    std::string https;  // https_proxy
    std::string ftp;    // ftp_proxy
    std::string all;    // all_proxy
    std::string noProxy;
};
ProxyVariables ReadProxyVariables();

// One server of the GNOME proxy settings, its text value unquoted.
struct DesktopProxyServer {
    std::string host;  // as set, may be empty
    int port = 0;      // as set; 0 when none
};

// The GNOME proxy settings (org.gnome.system.proxy) in mode "manual".
struct GnomeProxySettings {
    DesktopProxyServer http;
    DesktopProxyServer https;
    DesktopProxyServer ftp;
    DesktopProxyServer socks;
    bool useAuthentication = false;  // http use-authentication
    std::string user;                // http authentication-user
    std::string password;            // http authentication-password
    bool useSameProxy = false;
    std::vector<std::string> ignoreHosts;
};
// False when gsettings cannot be run or the mode is not "manual".
bool ReadGnomeProxySettings(GnomeProxySettings& out);
// Starts that read in the background for a run that is about to ask (gsettings takes a few
// milliseconds to start); the next ReadGnomeProxySettings takes its answer. Nothing is started when
// the environment names a proxy variable, since the desktop is then not asked.
void PrefetchGnomeProxySettings();

// Runs a program (never through a shell) and collects its standard output. False when it cannot be
// started, exits with a non-zero status, or is still running after timeoutMs (it is then killed).
bool RunCommandCapture(const std::vector<std::string>& argv, int timeoutMs, std::string& output);

// What runs gsettings; tests put a fake in its place. An empty function restores the real one.
using CommandRunner = std::function<bool(const std::vector<std::string>& argv, std::string& output)>;
void SetProxyCommandRunner(CommandRunner runner);

// The text of a proxy auto-configuration file. False when it cannot be read or is too large to be
// one.
bool ReadPacFile(const std::string& path, std::string& text);

}  // namespace wf
