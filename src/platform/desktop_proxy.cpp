// What reads the same on every system: the proxy variables and a proxy script's text.
#include "platform/desktop_proxy.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/desktop_proxy_system.h"
#include "platform/fs.h"

namespace wf {

namespace {

// An environment variable by its lower-case name, the lower-case form winning when both are set
// (even when it is empty, which then means "none").
std::string EnvProxyValue(const char* lower, const char* upper) {
    // Inside a CGI request HTTP_PROXY comes from the client's "Proxy:" header. Where names are
    // case-blind, http_proxy is that same variable: neither counts.
    const bool fromClient = std::string_view(upper) == "HTTP_PROXY" && std::getenv("REQUEST_METHOD");
    if (fromClient && kCaseBlindEnvironment) return "";
    if (const char* v = std::getenv(lower)) return v;
    if (fromClient) return "";
    if (const char* v = std::getenv(upper)) return v;
    return "";
}

}  // namespace

ProxyVariables ReadProxyVariables() {
    ProxyVariables v;
    v.http = EnvProxyValue("http_proxy", "HTTP_PROXY");
    v.https = EnvProxyValue("https_proxy", "HTTPS_PROXY");
    v.ftp = EnvProxyValue("ftp_proxy", "FTP_PROXY");
    v.all = EnvProxyValue("all_proxy", "ALL_PROXY");
    v.noProxy = EnvProxyValue("no_proxy", "NO_PROXY");
    return v;
}

bool ReadPacFile(const std::string& path, std::string& text) {
    text.clear();
    // A proxy script is small; anything large is not one.
    constexpr int64_t kMaxPacBytes = 4 << 20;
    const int64_t size = FileSize(path);
    if (size < 0 || size > kMaxPacBytes) return false;
    return ReadWholeFile(path, text);
}

}  // namespace wf
