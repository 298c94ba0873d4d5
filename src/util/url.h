// URL text operations shared by the protocol clients, the redirect logic, the proxy skip list and
// the download list. Stateless, no network or disk; none of them throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

enum class ServiceType { Http, Https, Ftp, Unknown };

// The port of ftps:// URLs that name none: TLS from the first byte (implicit FTPS).
inline constexpr uint16_t kFtpsImplicitPort = 990;

// A URL split into its parts.
struct UrlParts {
    ServiceType service = ServiceType::Unknown;
    // Host name or address without port; an IPv6 address comes without its brackets.
    std::string host;
    // The explicit port, else the scheme's default (80, 443, 21); 0 for Unknown.
    uint16_t port = 0;
    // Path, query and fragment as written after the host; "/" when the URL has none.
    std::string object;
    // Filled from NormaliseUrl by callers that keep credentials; CrackUrl drops any userinfo.
    std::string user;
    std::string password;
};

// Credentials and the origin they belong to (the URL they came with): they go only to that
// origin, so a redirect to another server never gets them.
struct OriginLogin {
    std::string user;
    std::string password;
    ServiceType service = ServiceType::Unknown;
    std::string host;
    uint16_t port = 0;
};

struct NormalisedUrl {
    std::string url;  // without credentials
    std::string user;
    std::string password;
};

// Percent-encodes every byte but ASCII letters, digits and those in keep (upper-case hex).
std::string PercentEncodeExcept(std::string_view text, std::string_view keep);

// Default port of a service (0 for Unknown).
uint16_t DefaultPort(ServiceType service);

// True when the text holds a byte below 0x20 (CR, LF, NUL, tab, ...) or DEL. Such a URL is refused
// before it can reach a request line or a command.
bool HasControlBytes(std::string_view text);

// Completes a URL without scheme ("www." gives http://, "ftp." gives ftp://), lower-cases the scheme
// and takes the credentials out of the authority. The authority ends at the first "/", "?" or "#"
// after "://"; everything up to its last "@" is userinfo, split at its first ":" into user and
// password (so both may hold "@"). Userinfo without a colon after its first byte is removed but not
// returned. Text without "://" that could not be completed comes back unchanged.
NormalisedUrl NormaliseUrl(std::string_view url);

// Splits an http, https or ftp URL after browser-style canonicalisation: the part before "?"/"#"
// has unsafe bytes percent-encoded and "." / ".." segments resolved; the query (and fragment) stay
// attached to the object untouched. Userinfo is dropped. Any other scheme, a missing or malformed
// host, or a non-numeric or out-of-range port gives Unknown with empty host and object.
UrlParts CrackUrl(std::string_view url);
// Host and object of CrackUrl; empty for Unknown.
std::string UrlHost(std::string_view url);
std::string UrlObject(std::string_view url);

// A login that goes to origin's server only (its scheme, host and port).
OriginLogin LoginFor(const UrlParts& origin, std::string_view user, std::string_view password);
// The same for the server url names; credentials written into url are not read.
OriginLogin LoginForUrl(std::string_view url, std::string_view user, std::string_view password);

// Resolves a redirect target against the URL that sent it. The result is absolute, keeps the base's
// scheme (https stays https), its user and password when both are present, and its port only when
// it is not the default. A base that is no http, https or ftp URL gives the reference unchanged.
std::string ResolveUrl(std::string_view base, std::string_view reference);

// Resolves "/../" and "/./" (and the same with "\"), and a trailing "/.." or "/.". Never climbs
// above the start of the path.
std::string RemoveDotSegments(std::string_view path);

// The file name a URL names, decoded and made one safe path component (never a separator, "." or
// ".."). An URL without a name gives "INDEX.HTM", or empty when keepEmpty is set; empty for a URL
// CrackUrl cannot split.
std::string FileNameFromUrl(std::string_view url, bool keepEmpty = false);

// Decodes %XX escapes whose value is a printable byte (0x20..0x7E or 0x80 and up); escapes of
// control bytes, malformed escapes and a "%" near the end stay as written.
std::string UnescapeUrl(std::string_view text);
// Escapes what may not appear raw in a request line: blanks, control bytes, DEL, bytes of 0x80 and
// up, '"', "<", ">", and a "%" that does not start a %XX escape.
std::string EscapeUrl(std::string_view text);

// A URL carried in the query of another (download links such as get.php?url=http://...); empty
// when there is none.
std::string ExtractEmbeddedUrl(std::string_view url);

// True when host matches one of the wildcard patterns of list (separated by spaces, semicolons,
// tabs or line breaks).
bool MatchServerList(std::string_view list, std::string_view host);
// Wildcard match ignoring case: "*" matches the rest, "?" one character, "#" one digit; a pattern
// starting with "*" matches texts ending in the rest of the pattern.
bool MatchWildcard(std::string_view pattern, std::string_view text);

// The registrable domain of a URL's host ("example.co.uk" for http://www.example.co.uk/), without a
// leading "www." or "ftp."; an address is taken whole. Accepts a bare host name too.
std::string SiteDomain(std::string_view url);
// The last two labels of a host ("." when it has no dot); an address is taken whole.
std::string HostDomain(std::string_view host);
// The folder of an FTP object: the text before the last "/", or "/".
std::string FtpDirectoryOf(std::string_view object);

}  // namespace wf
