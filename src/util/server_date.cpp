#include "util/server_date.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/clock.h"
#include "util/text.h"

namespace wf {

namespace {

struct DateFields {
    int year = -1, month = -1, day = -1, hour = -1, minute = -1, second = 0;
    enum class Zone { Local, Utc } zone = Zone::Local;
    int offsetSeconds = 0;  // east of UTC, with Zone::Utc
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool AllDigits(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (!IsDigit(c)) return false;
    return true;
}

// Decimal value of the text up to its first non-digit (0 when it starts with none).
int LeadingNumber(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (!IsDigit(c) || value > 100000) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

int Field(std::string_view text, size_t pos, size_t len) {
    return LeadingNumber(text.substr(pos, len));
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

bool InRange(const DateFields& f) {
    return f.year >= 1971 && f.year <= 9999 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
           f.day <= DaysInMonth(f.year, f.month) && f.hour >= 0 && f.hour <= 23 && f.minute >= 0 &&
           f.minute <= 59 && f.second >= 0 && f.second <= 59;
}

bool ToTime(const DateFields& f, int64_t& out) {
    if (!InRange(f)) return false;
    if (f.zone == DateFields::Zone::Utc) {
        out = DaysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second -
              f.offsetSeconds;
        return true;
    }
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1;  // the C library knows whether daylight saving applied then
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    out = static_cast<int64_t>(t);
    return true;
}

bool NumericForm(std::string_view t, DateFields& f) {
    if (t.empty() || !IsDigit(t[0])) return false;
    if (t.size() == 14) {
        f.year = Field(t, 0, 4), f.month = Field(t, 4, 2), f.day = Field(t, 6, 2);
        f.hour = Field(t, 8, 2), f.minute = Field(t, 10, 2), f.second = Field(t, 12, 2);
        return true;
    }
    if (t.size() == 16 || t.size() == 19) {
        f.year = Field(t, 0, 4), f.month = Field(t, 5, 2), f.day = Field(t, 8, 2);
        f.hour = Field(t, 11, 2), f.minute = Field(t, 14, 2);
        f.second = t.size() == 19 ? Field(t, 17, 2) : 0;
        return true;
    }
    return false;
}

bool IsWeekday(std::string_view t) {
    if (t.size() < 3) return false;
    static constexpr std::string_view kDays = "sunmontuewedthufrisat";
    size_t pos = kDays.find(ToLower(t.substr(0, 3)));
    return pos != std::string_view::npos && pos % 3 == 0;
}

// A month token: the three-letter name or the full English name.
int MonthToken(std::string_view t) {
    static const char* const kNames[] = {"january",   "february", "march",    "april",
                                         "may",       "june",     "july",     "august",
                                         "september", "october",  "november", "december"};
    int m = MonthNumber(t);
    if (m == 0) return 0;
    if (t.size() == 3 || EqualsNoCase(t, kNames[m - 1])) return m;
    return 0;
}

bool TimeToken(std::string_view t, DateFields& f) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t colon = t.find(':', start);
        parts.push_back(
            t.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return false;
    for (auto p : parts)
        if (!AllDigits(p) || p.size() > 2) return false;
    f.hour = LeadingNumber(parts[0]);
    f.minute = LeadingNumber(parts[1]);
    f.second = parts.size() == 3 ? LeadingNumber(parts[2]) : 0;
    return true;
}

int FullYear(std::string_view digits) {
    int y = LeadingNumber(digits);
    if (digits.size() == 2) y += y < 70 ? 2000 : 1900;
    return y;
}

// The named forms, read token by token so single-digit days and either order of year and time fit.
bool NamedForm(std::string_view text, DateFields& f, bool zonelessIsUtc) {
    std::string spaced = ReplaceChar(text, ',', ' ');
    bool haveTime = false, haveZone = false;
    for (int i = 0;; ++i) {
        std::string token = NthWord(spaced, i);
        if (token.empty()) break;
        std::string_view t = token;
        if (t.find(':') != std::string_view::npos) {
            if (haveTime || !TimeToken(t, f)) return false;
            haveTime = true;
        } else if (AllDigits(t)) {
            if (f.day < 0 && t.size() <= 2 && f.year < 0) {
                f.day = LeadingNumber(t);
            } else if (f.year < 0 && (t.size() == 4 || (t.size() == 2 && f.day >= 0))) {
                f.year = FullYear(t);
            } else {
                return false;
            }
        } else if ((t[0] == '+' || t[0] == '-') && t.size() == 5 && AllDigits(t.substr(1))) {
            if (haveZone) return false;
            int hhmm = LeadingNumber(t.substr(1));
            if (hhmm % 100 > 59 || hhmm / 100 > 23) return false;
            f.offsetSeconds = (hhmm / 100 * 3600 + hhmm % 100 * 60) * (t[0] == '-' ? -1 : 1);
            f.zone = DateFields::Zone::Utc;
            haveZone = true;
        } else if (t.find('-') != std::string_view::npos) {
            // RFC 850: dd-Mon-yy
            std::string d = NthField(t, 0, '-'), m = NthField(t, 1, '-'), y = NthField(t, 2, '-');
            if (!NthField(t, 3, '-').empty() || !AllDigits(d) || d.size() > 2 || !AllDigits(y) ||
                (y.size() != 2 && y.size() != 4) || f.day >= 0 || f.month >= 0 || f.year >= 0)
                return false;
            f.day = LeadingNumber(d);
            f.month = MonthToken(m);
            f.year = FullYear(y);
            if (f.month == 0) return false;
        } else if (int m = MonthToken(t); m > 0) {
            if (f.month >= 0) return false;
            f.month = m;
        } else if (EqualsNoCase(t, "GMT") || EqualsNoCase(t, "UTC") || EqualsNoCase(t, "UT") ||
                   EqualsNoCase(t, "Z")) {
            if (haveZone) return false;
            f.zone = DateFields::Zone::Utc;
            haveZone = true;
        } else if (IsWeekday(t) && i == 0) {
            // The weekday adds nothing.
        } else if (haveTime && !haveZone) {
            // Other zone names are not known here; the time is read as local, as the server meant
            // its own clock.
            haveZone = true;
        } else {
            return false;
        }
    }
    if (!haveTime || f.day < 0 || f.month < 0 || f.year < 0) return false;
    if (zonelessIsUtc && f.zone == DateFields::Zone::Local) f.zone = DateFields::Zone::Utc;
    return true;
}

std::string Format(const ServerDate& date, bool seconds) {
    if (!date.valid) return {};
    std::tm tm{};
    if (!LocalCalendarTime(date.time, tm)) return {};
    char buf[48];
    if (seconds)
        std::snprintf(buf, sizeof buf, "%04i/%02i/%02i %02i:%02i:%02i", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    else
        std::snprintf(buf, sizeof buf, "%04i/%02i/%02i %02i:%02i", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min);
    return buf;
}

}  // namespace

ServerDate ParseServerDate(std::string_view text) {
    std::string t = Trim(text);
    DateFields f;
    ServerDate date;
    bool read = NumericForm(t, f);
    if (!read) {
        f = DateFields{};
        read = NamedForm(t, f, false);
    }
    if (read && ToTime(f, date.time)) {
        date.valid = true;
        return date;
    }
    date.time = static_cast<int64_t>(std::time(nullptr));
    return date;
}

std::optional<int64_t> ParseHttpDate(std::string_view text) {
    DateFields f;
    int64_t t = 0;
    if (!NamedForm(Trim(text), f, true) || !ToTime(f, t)) return std::nullopt;
    return t;
}

std::string FormatDate(const ServerDate& date) {
    return Format(date, false);
}
std::string FormatDateWithSeconds(const ServerDate& date) {
    return Format(date, true);
}

int MonthNumber(std::string_view text) {
    if (text.size() < 3) return 0;
    std::string three = ToLower(text.substr(0, 3));
    static constexpr std::string_view kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";
    size_t pos = kMonths.find(three);
    if (pos == std::string_view::npos || pos % 3 != 0) return 0;
    return static_cast<int>(pos / 3) + 1;
}

std::string MonthText(std::string_view text) {
    int m = MonthNumber(text);
    if (m == 0) return std::string(text);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02i", m);
    return buf;
}

}  // namespace wf
