// Header fields of an HTTP response (or of one part of a multipart body): the block parser fed
// with bytes, the field list with case-insensitive lookup, and the plain text rules that turn
// single header values into decisions the job acts on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/http/status_line.h"

namespace wf {

struct HeaderField {
    std::string name;   // as sent, without the colon
    std::string value;  // trimmed; folded continuation lines joined with one space
};

// The fields in the order they came. Duplicates are kept as separate entries, so every
// Set-Cookie stays a value of its own.
class HeaderFields {
  public:
    void Add(std::string name, std::string value);
    void Clear() { m_fields.clear(); }
    const std::vector<HeaderField>& All() const { return m_fields; }
    bool Empty() const { return m_fields.empty(); }

    bool Has(std::string_view name) const { return Find(name) != nullptr; }
    size_t Count(std::string_view name) const;
    // First and last value of a field (names compared ignoring case); null when absent.
    const std::string* Find(std::string_view name) const;
    const std::string* FindLast(std::string_view name) const;
    // Every value of a field in order (each Set-Cookie on its own).
    std::vector<std::string> FindAll(std::string_view name) const;
    // The values of a list field joined with ", ", as if they had come on one line. Not for
    // Set-Cookie, whose values contain commas of their own.
    std::string Combined(std::string_view name) const;

    // Last field of the list, for folded continuation lines.
    HeaderField* Back() { return m_fields.empty() ? nullptr : &m_fields.back(); }

  private:
    std::vector<HeaderField> m_fields;
};

// The header lines after a status line (or at the start of a multipart part), through the empty
// line that ends them. Lines end in LF with an optional CR. A line that starts with a blank
// continues the field before it. Lines without a colon are kept in Lines() but give no field.
// Limits: one line at most kMaxHttpLineBytes, the whole block at most kMaxHeaderBlockBytes.
class CHeaderBlockParser {
  public:
    static constexpr size_t kMaxHeaderBlockBytes = 256 * 1024;

    ParseResult Feed(std::string_view data);
    const HeaderFields& Fields() const { return m_fields; }
    // Every line received, without its line end, for the job log.
    const std::vector<std::string>& Lines() const { return m_lines; }
    void Reset();

  private:
    bool TakeLine(std::string& error);

    HeaderFields m_fields;
    std::vector<std::string> m_lines;
    std::string m_line;
    size_t m_total = 0;
    bool m_finished = false;
    ParseResult m_final;
};

// ---- Single header values ----

// Transfer-Encoding (or the old Transfer-Coding): true when chunked is the last coding applied.
bool IsChunkedCoding(std::string_view value);

// Content-Type rules: a web page, a mirror list body, a multipart/byteranges body.
bool IsHtmlType(std::string_view value);
bool IsMirrorListType(std::string_view value);
// The delimiter of a multipart/byteranges body: "--" followed by the boundary parameter without
// its quotes. Empty when the type is not multipart byteranges or the boundary is missing, over 70
// characters or holds control bytes.
std::string ByteRangesDelimiter(std::string_view contentType);

// The file name of a Content-Disposition value made one safe path component: filename* (RFC 5987,
// UTF-8 or ISO-8859-1 with %XX escapes) wins over filename; directories in the name are dropped.
// Empty when there is no usable name.
std::string ContentDispositionFileName(std::string_view value);

// A Location value, trimmed; nothing when it is empty or holds control bytes (such a target must
// never reach a request line).
std::optional<std::string> LocationTarget(std::string_view value);

// Seconds to wait from a Retry-After value: delta seconds, or an HTTP date compared with nowUtc
// (seconds since 1970, UTC). A date in the past gives 0. Nothing for a value that is neither.
std::optional<int64_t> RetryAfterSeconds(std::string_view value, int64_t nowUtc);

// A Content-MD5 value (Base64 of the 16 digest bytes) as 32 lower-case hexadecimal digits; empty
// when it does not decode to exactly 16 bytes.
std::string ContentMd5Hex(std::string_view value);

// A mirror URL announced by the server: a Pragma value "mirror_url=..." or "mirror-url=...", with
// quotes removed and %XX escapes decoded. Nothing for other values and for URLs with control bytes.
std::optional<std::string> PragmaMirrorUrl(std::string_view pragmaValue);
// True for header names that carry a mirror URL as their whole value (Mirror-URL*, X-Mirror-URL*).
bool IsMirrorUrlHeader(std::string_view name);
// The checked mirror URL from such a header's value; nothing when it holds control bytes or is empty.
std::optional<std::string> MirrorHeaderUrl(std::string_view value);
// True when the server asks not to be downloaded from with several connections: a Pragma value
// starting "acceleration=no", "acceleration=ban" or "accelerate=no", or a header whose name starts
// "Acceleration" or "Accelerate" with a value starting "No" or "Ban" (all ignoring case).
bool RefusesAcceleration(std::string_view name, std::string_view value);

}  // namespace wf
