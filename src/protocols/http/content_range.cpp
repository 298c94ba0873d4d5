#include "protocols/http/content_range.h"

#include <limits>
#include <optional>
#include <vector>

#include "protocols/http/header_block.h"
#include "util/text.h"

namespace wf {

namespace {

bool AllDigits(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// Digits to a value; nothing when it does not fit.
std::optional<int64_t> DigitsValue(std::string_view digits) {
    int64_t value = 0;
    for (char c : digits) {
        int d = c - '0';
        if (value > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

ContentLength LengthError(std::string error) {
    return {false, 0, std::move(error)};
}

}  // namespace

ContentLength ParseContentLength(std::string_view value) {
    std::string text = Trim(value);
    if (text.empty()) return LengthError("Content-Length is empty");
    if (text[0] == '-') return LengthError("Content-Length is negative");
    std::string digits;
    if (text.find(',') == std::string::npos) {
        digits = text;
    } else {
        std::vector<std::string> parts;
        size_t from = 0;
        while (true) {
            size_t comma = text.find(',', from);
            parts.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        bool grouped = AllDigits(parts[0]) && parts[0].size() <= 3;
        for (size_t i = 1; i < parts.size() && grouped; ++i)
            grouped = parts[i].size() == 3 && AllDigits(parts[i]);
        bool sameList = true;
        for (const auto& p : parts) sameList = sameList && AllDigits(Trim(p)) && Trim(p) == Trim(parts[0]);
        if (sameList) {
            digits = Trim(parts[0]);
        } else if (grouped) {
            for (const auto& p : parts) digits += p;
        } else {
            return LengthError("Content-Length holds differing or malformed values");
        }
    }
    if (!AllDigits(digits)) return LengthError("Content-Length is not a number");
    std::optional<int64_t> length = DigitsValue(digits);
    if (!length) return LengthError("Content-Length too large");
    return {true, *length, {}};
}

ContentLength ContentLengthOf(const HeaderFields& fields) {
    ContentLength result;
    for (const auto& f : fields.All()) {
        if (!EqualsNoCase(f.name, "Content-Length")) continue;
        ContentLength one = ParseContentLength(f.value);
        if (!one.ok) return one;
        if (result.ok && result.length != one.length)
            return LengthError("Content-Length given twice with different values");
        result = one;
    }
    return result;
}

ContentRangeResult ParseContentRange(std::string_view value) {
    ContentRangeResult r;
    std::string text = Trim(value);
    std::string_view t = text;
    if (!StartsWithNoCase(t, "bytes") || t.size() < 6 || (t[5] != ' ' && t[5] != '=' && t[5] != '\t')) {
        r.error = "Content-Range is not in bytes";
        return r;
    }
    std::string rest = Trim(t.substr(6));
    size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        r.error = "Content-Range has no total";
        return r;
    }
    std::string span = Trim(std::string_view(rest).substr(0, slash));
    std::string total = Trim(std::string_view(rest).substr(slash + 1));
    if (total == "*") {
        r.range.total = -1;
    } else if (auto v = AllDigits(total) ? DigitsValue(total) : std::nullopt) {
        r.range.total = *v;
    } else {
        r.error = "Content-Range total is not a number";
        return r;
    }
    if (span == "*") {
        if (r.range.total < 0) {
            r.error = "Content-Range gives neither range nor total";
            return r;
        }
        r.ok = true;
        return r;
    }
    size_t dash = span.find('-');
    if (dash == std::string::npos) {
        r.error = "Content-Range has no range";
        return r;
    }
    std::string a = Trim(std::string_view(span).substr(0, dash));
    std::string b = Trim(std::string_view(span).substr(dash + 1));
    if (a == "0" && b == "-1" && r.range.total == 0) {
        // What some servers answer a Range for an empty file with: no bytes of a 0-byte file.
        r.range.first = 0;
        r.range.last = -1;
        r.ok = true;
        return r;
    }
    auto first = AllDigits(a) ? DigitsValue(a) : std::nullopt;
    auto last = AllDigits(b) ? DigitsValue(b) : std::nullopt;
    if (!first || !last) {
        r.error = "Content-Range positions are not numbers";
        return r;
    }
    if (*last < *first) {
        r.error = "Content-Range ends before it starts";
        return r;
    }
    if (r.range.total >= 0 && *last >= r.range.total) {
        r.error = "Content-Range ends beyond its total";
        return r;
    }
    r.range.first = *first;
    r.range.last = *last;
    r.ok = true;
    return r;
}

RangeFit CheckRangeFit(const ContentRange& range, int64_t offset, int64_t knownSize) {
    if (range.Unsatisfied() || range.first != offset) return RangeFit::WrongStart;
    if (knownSize > 0) {
        if (range.total >= 0 && range.total != knownSize) return RangeFit::WrongSize;
        if (range.last != knownSize - 1) return RangeFit::WrongSize;
    }
    return RangeFit::Fits;
}

bool IsTwoByteCacheAnswer(const ContentRange& range, int64_t offset) {
    return offset == 0 && range.first == 0 && range.last == 1 && range.total > 2;
}

}  // namespace wf
