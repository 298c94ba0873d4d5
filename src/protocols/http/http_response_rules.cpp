#include "protocols/http/http_response_rules.h"

#include <cstdio>

#include "engine/job_log.h"
#include "protocols/http/http_request.h"
#include "res/strings.h"
#include "util/text.h"

namespace wf {

StatusAction DecideStatus(const StatusInputs& in) {
    const int code = in.code;
    if (code == 405) {
        if (in.offset == 0 && !in.hostInNoRange0) return StatusAction::NoRange0AndRetry;
        return StatusAction::ClientError;
    }
    if (code == 416) return in.offset == 0 ? StatusAction::NoRange0AndRetry : StatusAction::NoRangeXAndRetry;
    if ((code == 400 || code == 403) && in.proxyConnectOn) return StatusAction::ProxyConnectOffRetry;
    if (code == 400) return StatusAction::ClientError;
    if (code == 403) {
        if (!in.usesAlternates && in.segmented && in.slot > 0) return StatusAction::DropConnection;
        if (!in.first403Seen && !in.refererOn) return StatusAction::RetryOnce;
        if (in.alwaysRetry403) return StatusAction::RetryLater;
        return StatusAction::ClientError;
    }
    if (code == 404 || code == 410) return StatusAction::NotFound;
    if (code == 401 || code == 407) return StatusAction::ReadHeaders;
    if (code >= 400 && code <= 499) return StatusAction::ClientError;
    if (code >= 500 && code <= 599) return StatusAction::ServerError;
    return StatusAction::ReadHeaders;
}

std::string ErrorTextForStatus(int code) {
    if (code == 401 || code == 403) return LoadString(IDS_ERR_NOT_ALLOWED);
    if (code >= 500 && code <= 599) return LoadString(IDS_ERR_SERVER_PROBLEM);
    char text[64];
    std::snprintf(text, sizeof text, LoadString(IDS_ERR_CODE).c_str(), code);
    return text;
}

std::string StatusCause(int code, std::string_view reason) {
    std::string status = std::to_string(code);
    const std::string words = OneLineCause(reason, 80);
    if (!words.empty()) status += " " + words;
    if (code >= 500 && code <= 599) return "Server error " + status;
    if (code == 401 || code == 403 || code == 407) return "Access refused: " + status;
    if (code == 404 || code == 410) return "The file was not found on the server: " + status;
    return "The server answered " + status;
}

std::string ValidatorText(std::string_view value) {
    std::string text = Trim(value);
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::string();
    return text.size() <= 512 ? text : std::string();
}

bool IsOtherVersion(std::string_view knownTag, std::string_view knownDate, std::string_view tag,
                    std::string_view date) {
    const auto opaque = [](std::string_view t) { return t.substr(t.rfind("W/", 0) == 0 ? 2 : 0); };
    if (!knownTag.empty() && !tag.empty()) return opaque(knownTag) != opaque(tag);
    if (!knownDate.empty() && !date.empty()) return knownDate != date;
    return false;
}

std::string OriginOf(ServiceType service, std::string_view host, uint16_t port) {
    const char* scheme = service == ServiceType::Https ? "https"
                         : service == ServiceType::Ftp ? "ftp"
                                                       : "http";
    return std::string(scheme) + "://" + ToLower(host) + ":" + std::to_string(port);
}

bool SameOrigin(const KeptValidators& kept, std::string_view origin) {
    return kept.origin.empty() || kept.origin == origin;
}

std::string IfRangeFor(const KeptValidators& kept, std::string_view origin) {
    return SameOrigin(kept, origin) ? IfRangeValue(kept.tag, kept.date) : std::string();
}

ValidatorVerdict JudgeValidators(const KeptValidators& kept, std::string_view origin, int status,
                                 int64_t offset, std::string_view tag, std::string_view date) {
    const bool nothingKept = kept.tag.empty() && kept.date.empty();
    if (!SameOrigin(kept, origin) && !nothingKept) return ValidatorVerdict::LeaveKept;
    if (status == 206 && offset > 0 && IsOtherVersion(kept.tag, kept.date, tag, date))
        return ValidatorVerdict::OtherVersion;
    return ValidatorVerdict::Take;
}

int LogColourForStatus(int code) {
    if (code >= 400 && code <= 599) return kLogRed;
    if (code >= 300 && code <= 399) return kLogPurple;
    return kLogBlack;
}

SizeVerdict DecideSize(const SizeInputs& in) {
    SizeVerdict v;
    const bool partial = in.status == 206;
    // A 200 is the whole file from its first byte, whatever the request asked for.
    v.offset = partial ? in.offset : 0;

    if (partial && in.contentRange && !in.contentRange->Unsatisfied()) {
        const ContentRange& range = *in.contentRange;
        if (IsTwoByteCacheAnswer(range, in.offset)) {
            v.kind = SizeKind::TwoByteCache;
            return v;
        }
        if (range.first != in.offset) {
            v.kind = SizeKind::WrongRange;
            return v;
        }
        v.expected = range.Length();
        v.total = range.total >= 0 ? range.total : 0;
    } else if (in.chunked || in.multipart) {
        // The multipart parts carry their own ranges; the total comes from them, not from here.
        v.expected = 0;
        v.total = 0;
    } else if (in.contentLength) {
        int64_t length = std::max<int64_t>(*in.contentLength, 0);
        // Some servers announce the whole size in a partial answer without a Content-Range.
        if (partial && in.offset > 0 && in.itemSize > 0 && length == in.itemSize) length -= in.offset;
        v.expected = length;
        v.total = v.offset + length;
    }

    if (in.itemSize > 0 && v.total > 0 && v.total != in.itemSize) {
        if (!partial && v.expected < 4000 && in.itemSize > 100000)
            v.kind = SizeKind::TooSmall;
        else
            v.kind = SizeKind::SizeChanged;
    }
    return v;
}

}  // namespace wf
