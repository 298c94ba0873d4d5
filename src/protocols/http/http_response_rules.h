// The decisions an HTTP response leads to, as plain functions of plain inputs: what its status code
// asks for, and what its announced size means for the file on disk. The client (http_client.h)
// gathers the inputs from the job and acts on the answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/item_errors.h"
#include "protocols/http/content_range.h"
#include "util/url.h"

namespace wf {

enum class StatusAction {
    ReadHeaders,           // go on with the headers (200, 206, 1xx, 3xx, 401, 407, others)
    NoRange0AndRetry,      // never send a Range for offset 0 to this host again; retry after 500 ms
    NoRangeXAndRetry,      // never send a Range to this host again; retry after 500 ms
    ProxyConnectOffRetry,  // switch "ProxyHttpCONNECT" off and retry after 500 ms
    RetryOnce,             // the job's first 403: retry after 500 ms
    DropConnection,        // a later connection of a segmented item is not wanted here
    RetryLater,            // drop; the item stops and is retried later
    NotFound,              // 404, 410
    ClientError,           // other 4xx
    ServerError,           // 5xx
};

struct StatusInputs {
    int code = 0;
    int64_t offset = 0;           // the resume offset the request asked for
    bool hostInNoRange0 = false;  // "NoRange-0" has the host already
    bool proxyConnectOn = false;  // "ProxyHttpCONNECT"
    bool first403Seen = false;    // the job already retried a 403
    bool refererOn = false;       // "GenerateReferer" or "RandomReferer"
    bool alwaysRetry403 = false;  // "AlwaysRetryOn403", or the URL names a free-hosting site
    bool segmented = false;
    bool usesAlternates = false;
    int slot = 0;  // the connection's slot in the window
};

StatusAction DecideStatus(const StatusInputs& in);

// The item's error text for a client or server error: "ERR:NotAllowedAccess: " for 401 and 403,
// "ERR:ServerProblem(?): " for 5xx, else "ERR:#code: ".
std::string ErrorTextForStatus(int code);

// The cause of an error status in plain words: "Server error 503 Service Unavailable", "Access
// refused: 403 Forbidden", "The server answered 418 I'm a teapot" (the reason cleaned as OneLineCause does).
std::string StatusCause(int code, std::string_view reason);
// An ETag or Last-Modified value as it is kept with the item: trimmed; empty when it holds control
// bytes or is too long to be a real one.
std::string ValidatorText(std::string_view value);
// Whether an answer's validators name another version of the file than those kept with the bytes on
// disk: entity tags are compared when both sides have one (weakly, a "W/" aside), else dates when
// both have one. Nothing to compare is no evidence of a change.
bool IsOtherVersion(std::string_view knownTag, std::string_view knownDate, std::string_view tag,
                    std::string_view date);

// The validators kept with the bytes on disk and the origin that sent them. A validator belongs to
// its origin: mirrors of one file give it tags (and dates) of their own, so another origin's
// validator says nothing about a mirror's copy; across mirrors the size and the publisher's
// checksums tell the file.
struct KeptValidators {
    std::string tag;
    std::string date;
    std::string origin;  // "" when kept before origins were: taken as the answer's own
};

// "scheme://host:port" of a target, as KeptValidators::origin holds it (host in lower case).
std::string OriginOf(ServiceType service, std::string_view host, uint16_t port);
// The kept validators came from `origin` (or from no known origin).
bool SameOrigin(const KeptValidators& kept, std::string_view origin);
// The If-Range value of a resumed request to `origin`: IfRangeValue of the kept validators when
// they are that origin's, else none.
std::string IfRangeFor(const KeptValidators& kept, std::string_view origin);

enum class ValidatorVerdict {
    Take,          // keep the answer's validators, with its origin
    OtherVersion,  // a range answer of the same origin names another version: start the file again
    LeaveKept,     // another origin's answer: the kept validators stay, and nothing is compared
};
// What a 200 or 206 answer from `origin` (to a request from `offset`) does to the kept validators.
// Kept validators that are empty belong to no one: the answer's are taken.
ValidatorVerdict JudgeValidators(const KeptValidators& kept, std::string_view origin, int status,
                                 int64_t offset, std::string_view tag, std::string_view date);

// Colour of a received header line in the log: red for 4xx and 5xx, purple for 3xx.
int LogColourForStatus(int code);

struct SizeInputs {
    int status = 200;
    int64_t offset = 0;    // the resume offset the request asked for
    int64_t itemSize = 0;  // the size the item has, 0 when unknown
    std::optional<int64_t> contentLength;
    std::optional<ContentRange> contentRange;
    bool chunked = false;    // the length is known only at the last chunk
    bool multipart = false;  // Content-Length counts the part delimiters too
};

enum class SizeKind {
    Accept,        // write the body at offset; total is the file's size (0 when unknown)
    SizeChanged,   // as Accept, but total differs from the item's size
    TooSmall,      // a short answer for a big file: most likely an error page
    WrongRange,    // a range answer that does not start where we asked
    TwoByteCache,  // a broken cache answered bytes=0- with two bytes: retry without Range at 0
};

struct SizeVerdict {
    SizeKind kind = SizeKind::Accept;
    int64_t offset = 0;    // where the body goes: the resume offset, or 0 for a whole-file answer
    int64_t expected = 0;  // body bytes announced, 0 when unknown
    int64_t total = 0;     // the file's size by this answer, 0 when unknown
};

// A range answer ("bytes a-b/t") holds b - a + 1 bytes and must start at the offset asked for; a
// 200 answer is the whole file from byte 0, whatever was asked.
SizeVerdict DecideSize(const SizeInputs& in);

}  // namespace wf
