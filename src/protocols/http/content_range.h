// Sizes a server announces: Content-Length and Content-Range values, and whether a range answer
// is the one the request asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

class HeaderFields;

struct ContentLength {
    bool ok = false;
    int64_t length = 0;
    std::string error;  // with !ok
};

// A Content-Length value: decimal digits, blanks around them allowed. Commas are read as thousands
// separators only where they group by three ("1,024"); a list of equal values ("42, 42", as
// proxies join duplicates) is that value. A sign, other text, differing values or a number beyond
// INT64_MAX are errors.
ContentLength ParseContentLength(std::string_view value);
// Every Content-Length of the fields read together: absent gives !ok with an empty error; values
// that differ are an error (the body's end could not be trusted).
ContentLength ContentLengthOf(const HeaderFields& fields);

struct ContentRange {
    int64_t first = -1;  // first byte position; -1 for "bytes */total"
    int64_t last = -1;   // last byte position, inclusive
    int64_t total = -1;  // full size; -1 when the server sent "*"
    // Bytes the range holds: last - first + 1, both ends being inclusive.
    int64_t Length() const { return first < 0 ? 0 : last - first + 1; }
    bool Unsatisfied() const { return first < 0; }
    // "bytes 0--1/0": the range of an empty file, which holds no bytes.
    bool Empty() const { return first == 0 && last == -1; }
};

struct ContentRangeResult {
    bool ok = false;
    ContentRange range;
    std::string error;
};

// "bytes first-last/total", "bytes first-last/*" or "bytes */total" (a 416 answer's form); the unit
// is matched ignoring case and may be followed by "=" instead of a blank. "bytes 0--1/0" is read as
// the empty range of a 0-byte file. Errors: other units or text, last below first, last at or
// beyond total, numbers beyond INT64_MAX.
ContentRangeResult ParseContentRange(std::string_view value);

enum class RangeFit {
    Fits,
    WrongStart,  // the answer starts elsewhere than the request asked
    WrongSize,   // its total or its end does not match the size we expect
};

// Whether a range answer to "Range: bytes=offset-" can be written at offset: it must start there,
// and when the file's size is known (above 0) it must end at its last byte and not announce
// another total.
RangeFit CheckRangeFit(const ContentRange& range, int64_t offset, int64_t knownSize);

// A broken cache that answers a request for "bytes=0-" with the first two bytes only ("bytes
// 0-1/total" with a total above 2): the caller stops sending a Range for offset 0 and retries.
bool IsTwoByteCacheAnswer(const ContentRange& range, int64_t offset);

}  // namespace wf
