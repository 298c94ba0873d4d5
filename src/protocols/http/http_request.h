// The text of one HTTP request, built from plain inputs: request line, the header lines in their
// fixed order, and an optional form body. Inputs that could change the request's shape (CR, LF,
// NUL or any other control byte, a blank in a host, a header name that is no token) are refused
// with an error; nothing is sent then, and retrying with the same input cannot help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/url.h"

namespace wf {

inline constexpr std::string_view kDefaultUserAgent = "Wayfetch/6.1";

// Basic credentials and their origin. They are sent only on requests to that origin (same service,
// host ignoring case, and port).
using HttpLogin = OriginLogin;

struct HttpRequestInputs {
    std::string method = "GET";
    // The server the request is about (through a proxy too: this gives the Host line).
    ServiceType service = ServiceType::Http;
    std::string host;
    uint16_t port = 80;
    std::string object = "/";  // path plus query
    // Through an HTTP proxy the target is the full URL instead of the object.
    bool viaProxy = false;
    std::string url;
    bool http10 = false;  // "HTTP/1.0" request line; never carries a Range
    // "Range: bytes=N-" (HTTP/1.1 only); see RangeToSend for when to ask.
    std::optional<int64_t> rangeFrom;
    int64_t rangeEnd = -1;  // one past the last byte asked for; -1: to the end
    // "If-Range:" with the Range when it resumes (from above 0): the version the bytes on disk came
    // from, so that a changed file comes whole instead of as the rest of another version.
    std::string ifRange;
    std::string userAgent;  // empty or blank: kDefaultUserAgent
    std::string acceptLanguage;
    std::string acceptCharset;
    // Always sent, empty value included: we never ask for compressed content.
    std::string acceptEncoding;
    std::vector<std::string> extraHeaders;  // whole "Name: value" lines; empty ones are skipped
    std::string referer;                    // "Referer:" when not empty
    std::string cookies;                    // "Cookie:" when not empty, as the caller made it
    std::string pragma;                     // "Pragma:" when not empty
    bool noCache = false;                   // "Pragma: no-cache" and "Cache-Control: no-cache"
    // Basic login for the proxy ("Proxy-Authorization: Basic"), only when viaProxy.
    bool proxyLogin = false;
    std::string proxyUser;
    std::string proxyPassword;
    std::optional<HttpLogin> login;
    // A whole "Authorization" / "Proxy-Authorization" value of a login handshake ("NTLM ...",
    // "Digest ..."); when set it goes in place of the Basic line of that side.
    std::string authorization;
    std::string proxyAuthorization;
    // Form data; when not empty it is sent as application/x-www-form-urlencoded.
    std::string body;
};

struct HttpRequestText {
    bool ok = false;
    std::string text;
    std::string error;  // with !ok, naming the input that was refused
};

HttpRequestText BuildRequest(const HttpRequestInputs& in);

// The proxy's Basic login as a Proxy-Authorization value ("Basic " and the credentials), refused
// with the same words as in a request when the user or password cannot go.
HttpRequestText ProxyBasicAuthorization(std::string_view user, std::string_view password);

// The request target as the request line carries it (what a Digest answer names as its uri).
std::string RequestTarget(const HttpRequestInputs& in);
// "host:port" as a CONNECT line carries it (what a Digest answer to the proxy names as its uri).
std::string ConnectTarget(std::string_view host, uint16_t port);

// Basic credentials: the Base64 text of user, ":" and password.
std::string BasicCredentials(std::string_view user, std::string_view password);

// ---- Decisions the job takes before building ----

// The user agent text: the setting, or the default when it is empty or blank; the default gets
// " [Segment n]" with the connection's slot on a segmented item.
std::string UserAgentText(std::string_view setting, bool segmented, int slot);

struct RangeRules {
    int64_t offset = 0;
    bool onlyWhenResuming = false;  // "StupidCache" on, or a server already misread bytes=0-
    bool hostInNoRange0 = false;    // the host (or its domain) is listed in "NoRange-0"
    bool hostInNoRangeX = false;    // ... in "NoRange-X"
    bool keepAlive = false;         // the job only holds its connection for a following item
    bool noRangeHost = false;       // a host known never to want a Range
};
// The offset to put in "Range: bytes=N-", or nothing. A fresh download normally asks for bytes=0-,
// which tells from the answer whether the server can resume.
std::optional<int64_t> RangeToSend(const RangeRules& rules);

// The If-Range value for resuming: a strong ETag, else the Last-Modified text, as the first answer
// gave them; empty when neither can serve (a weak ETag alone, or text with control bytes).
std::string IfRangeValue(std::string_view etag, std::string_view lastModified);

struct FormRequest {
    std::string method;  // "GET" or "POST"
    std::string target;
    std::string body;
};
// Method, target and body from the form data: with the POST flag (or stored item data, which sets
// it) the method is POST and the body is the job's own data with blanks removed, else the item's
// data, else the target's query (the target is then cut before its "?"). Without, a GET of target.
FormRequest PrepareForm(std::string_view target, bool postFlag, std::string_view jobPostData,
                        std::string_view itemPostData);

// "ftp://user:password@..." for an FTP URL sent to an HTTP proxy; user and password are
// %-escaped so that ":", "@" and "/" in them cannot change the URL. Other targets come back as
// they are.
std::string InsertFtpCredentials(std::string_view target, std::string_view user, std::string_view password);

}  // namespace wf
