#include "protocols/http/http_request.h"

#include <cstdio>

#include "util/encoding.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!IsTokenChar(c)) return false;
    return true;
}

// Collects the first refusal; later checks keep the first message.
class Checker {
  public:
    void NoControl(std::string_view what, std::string_view text) {
        if (m_error.empty() && HasControlBytes(text))
            m_error = std::string(what) + " holds a control byte (CR, LF, NUL or other); request refused";
    }
    void Fail(std::string error) {
        if (m_error.empty()) m_error = std::move(error);
    }
    bool Ok() const { return m_error.empty(); }
    HttpRequestText Refused() const { return {false, {}, m_error}; }

  private:
    std::string m_error;
};

void CheckHost(Checker& check, std::string_view host) {
    check.NoControl("host", host);
    if (host.empty()) check.Fail("host is empty; request refused");
    for (char c : host)
        if (c == ' ' || c == '/' || c == '@' || c == '?' || c == '#') {
            check.Fail("host holds a character no host name has; request refused");
            break;
        }
}

// Host as it goes into a Host or CONNECT line: IPv6 addresses in brackets.
std::string HostText(std::string_view host) {
    if (host.find(':') != std::string_view::npos && host.front() != '[') return "[" + std::string(host) + "]";
    return std::string(host);
}

std::string HostPort(std::string_view host, uint16_t port) {
    return HostText(host) + ":" + std::to_string(port);
}

void CheckLogin(Checker& check, std::string_view what, std::string_view user, std::string_view password) {
    check.NoControl(std::string(what) + " user", user);
    check.NoControl(std::string(what) + " password", password);
    // Basic has no way to carry a colon in the user name.
    if (user.find(':') != std::string_view::npos)
        check.Fail(std::string(what) + " user holds a colon; request refused");
}

bool LoginBelongsTo(const HttpLogin& login, const HttpRequestInputs& in) {
    if (login.user.empty() && login.password.empty()) return false;
    uint16_t loginPort = login.port ? login.port : DefaultPort(login.service);
    uint16_t port = in.port ? in.port : DefaultPort(in.service);
    return login.service == in.service && !login.host.empty() && EqualsNoCase(login.host, in.host) &&
           loginPort == port;
}

std::string EscapeUserInfo(std::string_view text) {
    return PercentEncodeExcept(text, "-._~!$&'()*+,;=");
}

}  // namespace

HttpRequestText BuildRequest(const HttpRequestInputs& in) {
    Checker check;
    if (!IsToken(in.method)) check.Fail("request method is not a token; request refused");
    CheckHost(check, in.host);
    check.NoControl("object", in.object);
    if (in.viaProxy) {
        check.NoControl("URL", in.url);
        if (in.url.empty()) check.Fail("URL for the proxy is empty; request refused");
    }
    check.NoControl("User-Agent", in.userAgent);
    check.NoControl("Accept-Language", in.acceptLanguage);
    check.NoControl("Accept-Charset", in.acceptCharset);
    check.NoControl("Accept-Encoding", in.acceptEncoding);
    check.NoControl("Referer", in.referer);
    check.NoControl("Cookie", in.cookies);
    check.NoControl("Pragma", in.pragma);
    check.NoControl("If-Range", in.ifRange);
    for (const auto& line : in.extraHeaders) {
        if (line.empty()) continue;
        check.NoControl("extra header", line);
        size_t colon = line.find(':');
        if (colon == std::string::npos || !IsToken(std::string_view(line).substr(0, colon)))
            check.Fail("extra header is not a \"Name: value\" line; request refused");
    }
    if (in.rangeFrom && *in.rangeFrom < 0) check.Fail("resume position is negative; request refused");
    bool sendProxyLogin = in.viaProxy && in.proxyLogin && in.proxyAuthorization.empty();
    if (sendProxyLogin) CheckLogin(check, "proxy", in.proxyUser, in.proxyPassword);
    bool sendLogin = in.login && LoginBelongsTo(*in.login, in) && in.authorization.empty();
    if (sendLogin) CheckLogin(check, "login", in.login->user, in.login->password);
    check.NoControl("Authorization", in.authorization);
    check.NoControl("Proxy-Authorization", in.proxyAuthorization);
    if (!check.Ok()) return check.Refused();

    std::string target = RequestTarget(in);
    std::string text;
    text.reserve(512 + in.body.size());
    text += in.method + " " + target + (in.http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    // The port only when it is not the service's own, as every server expects.
    uint16_t defaultPort = DefaultPort(in.service);
    if (in.port == 0 || in.port == defaultPort)
        text += "Host: " + HostText(in.host) + "\r\n";
    else
        text += "Host: " + HostPort(in.host, in.port) + "\r\n";
    if (in.rangeFrom && !in.http10) {
        text += "Range: bytes=" + Int64Text(*in.rangeFrom) + "-" +
                (in.rangeEnd > *in.rangeFrom ? Int64Text(in.rangeEnd - 1) : "") + "\r\n";
        if (*in.rangeFrom > 0 && !in.ifRange.empty()) text += "If-Range: " + in.ifRange + "\r\n";
    }

    std::string agent = Trim(in.userAgent).empty() ? std::string(kDefaultUserAgent) : in.userAgent;
    text += "User-Agent: " + agent + "\r\nAccept: */*\r\n";
    if (!in.acceptLanguage.empty()) text += "Accept-Language: " + in.acceptLanguage + "\r\n";
    if (!in.acceptCharset.empty()) text += "Accept-Charset: " + in.acceptCharset + "\r\n";
    text += "Accept-Encoding: " + in.acceptEncoding + "\r\n";
    for (const auto& line : in.extraHeaders)
        if (!line.empty()) text += line + "\r\n";
    if (!in.referer.empty()) text += "Referer: " + in.referer + "\r\n";
    if (!in.cookies.empty()) text += "Cookie: " + in.cookies + "\r\n";
    if (!in.pragma.empty()) text += "Pragma: " + in.pragma + "\r\n";
    if (in.noCache) text += "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    if (sendProxyLogin)
        text += "Proxy-Authorization: Basic " + BasicCredentials(in.proxyUser, in.proxyPassword) + "\r\n";
    if (!in.proxyAuthorization.empty() && in.viaProxy)
        text += "Proxy-Authorization: " + in.proxyAuthorization + "\r\n";
    if (sendLogin)
        text += "Authorization: Basic " + BasicCredentials(in.login->user, in.login->password) + "\r\n";
    if (!in.authorization.empty()) text += "Authorization: " + in.authorization + "\r\n";
    if (!in.body.empty()) {
        text += "Content-Type: application/x-www-form-urlencoded\r\n";
        text += "Content-Length: " + std::to_string(in.body.size()) + "\r\n";
    }
    text += "\r\n";
    text += in.body;
    return {true, std::move(text), {}};
}

HttpRequestText ProxyBasicAuthorization(std::string_view user, std::string_view password) {
    Checker check;
    CheckLogin(check, "proxy", user, password);
    if (!check.Ok()) return check.Refused();
    return {true, "Basic " + BasicCredentials(user, password), {}};
}

std::string RequestTarget(const HttpRequestInputs& in) {
    std::string target = EscapeUrl(in.viaProxy ? in.url : in.object);
    if (target.empty()) target = "/";
    return target;
}

std::string ConnectTarget(std::string_view host, uint16_t port) {
    return HostPort(host, port);
}

std::string BasicCredentials(std::string_view user, std::string_view password) {
    return Base64Encode(std::string(user) + ":" + std::string(password));
}

std::string UserAgentText(std::string_view setting, bool segmented, int slot) {
    std::string agent = Trim(setting).empty() ? std::string(kDefaultUserAgent) : std::string(setting);
    if (segmented && agent == kDefaultUserAgent) agent += " [Segment " + std::to_string(slot) + "]";
    return agent;
}

std::string IfRangeValue(std::string_view etag, std::string_view lastModified) {
    std::string tag = Trim(etag);
    // A weak tag may name another version byte for byte; If-Range takes strong ones only.
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"' && !HasControlBytes(tag)) return tag;
    std::string date = Trim(lastModified);
    if (!date.empty() && !HasControlBytes(date)) return date;
    return std::string();
}

std::optional<int64_t> RangeToSend(const RangeRules& rules) {
    bool fresh = rules.offset <= 0;
    if (rules.onlyWhenResuming && fresh) return std::nullopt;
    if (fresh && rules.hostInNoRange0) return std::nullopt;
    if (rules.hostInNoRangeX) return std::nullopt;
    if (fresh && rules.keepAlive) return std::nullopt;
    if (rules.noRangeHost) return std::nullopt;
    return rules.offset < 0 ? 0 : rules.offset;
}

FormRequest PrepareForm(std::string_view target, bool postFlag, std::string_view jobPostData,
                        std::string_view itemPostData) {
    FormRequest form{"GET", std::string(target), {}};
    if (!itemPostData.empty()) postFlag = true;
    if (!postFlag) return form;
    form.method = "POST";
    size_t query = form.target.find('?');
    if (!jobPostData.empty()) {
        form.body = ReplaceChar(jobPostData, ' ', ' ');  // equal characters: removes every blank
        if (query != std::string::npos) form.target.resize(query);
    } else if (!itemPostData.empty()) {
        form.body = std::string(itemPostData);
    } else if (query != std::string::npos) {
        form.body = form.target.substr(query + 1);
        form.target.resize(query);
    }
    return form;
}

std::string InsertFtpCredentials(std::string_view target, std::string_view user, std::string_view password) {
    if (!StartsWithNoCase(target, "ftp://")) return std::string(target);
    return "ftp://" + EscapeUserInfo(user) + ":" + EscapeUserInfo(password) + "@" +
           std::string(target.substr(6));
}

}  // namespace wf
