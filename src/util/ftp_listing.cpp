#include "util/ftp_listing.h"

#include <ctime>
#include <limits>
#include <vector>

#include "platform/clock.h"
#include "util/text.h"

namespace wf {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

bool AllDigits(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (!IsDigit(c)) return false;
    return true;
}

// A small number of at most 4 digits; -1 for anything else.
int SmallNumber(std::string_view t) {
    if (t.empty() || t.size() > 4 || !AllDigits(t)) return -1;
    int v = 0;
    for (char c : t) v = v * 10 + (c - '0');
    return v;
}

// A size in bytes: digits, with thousands commas allowed where the server writes them. -1 when it
// is no such number or does not fit 63 bits.
int64_t SizeNumber(std::string_view t, bool commas) {
    int64_t v = 0;
    bool any = false;
    for (char c : t) {
        if (c == ',' && commas && any) continue;
        if (!IsDigit(c)) return -1;
        const int d = c - '0';
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return -1;
        v = v * 10 + d;
        any = true;
    }
    return any ? v : -1;
}

struct Span {
    size_t begin;
    size_t end;
};

// Columns at runs of blanks. The first column reaches at least to firstMin, so a permission field
// with a blank inside ("d [R----F--]") stays one column.
std::vector<Span> Columns(std::string_view line, size_t firstMin) {
    std::vector<Span> cols;
    size_t i = 0;
    while (i < line.size() && IsSpace(line[i])) ++i;
    bool first = true;
    while (i < line.size()) {
        const size_t begin = i;
        size_t j = first ? std::min(line.size(), std::max(i, firstMin)) : i;
        while (j < line.size() && !IsSpace(line[j])) ++j;
        cols.push_back({begin, j});
        first = false;
        i = j;
        while (i < line.size() && IsSpace(line[i])) ++i;
    }
    return cols;
}

std::string_view Col(std::string_view line, const Span& s) {
    return line.substr(s.begin, s.end - s.begin);
}

std::string Two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string DateText(int year, int month, int day, const std::string& time) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d ", year, month, day);
    return buf + time;
}

void SetSize(ListingEntry& out, int64_t size) {
    if (size < 0) return;
    out.sizeValue = size;
    out.size = std::to_string(size);
}

void SetDate(ListingEntry& out, int year, int month, int day, const std::string& time) {
    out.date = DateText(year, month, day, time);
    const std::string forParse = time == "??:??" ? DateText(year, month, day, "00:00") : out.date;
    out.modified = ParseServerDate(forParse);
}

// "hh:mm" (24-hour) from "h:mm", "hh:mm", "hh:mm:ss", optionally followed by AM or PM. False for
// anything else.
bool ReadTime(std::string_view t, std::string& out) {
    std::string_view half;
    if (t.size() > 2 && (EndsWithNoCase(t, "AM") || EndsWithNoCase(t, "PM"))) {
        half = t.substr(t.size() - 2);
        t.remove_suffix(2);
    }
    const size_t colon = t.find(':');
    if (colon == std::string_view::npos) return false;
    const int h = SmallNumber(t.substr(0, colon));
    std::string_view rest = t.substr(colon + 1);
    const size_t second = rest.find_first_of(":.");
    const int m = SmallNumber(rest.substr(0, second == std::string_view::npos ? rest.size() : second));
    if (h < 0 || m < 0 || m > 59 || colon > 2) return false;
    int hours = h;
    if (!half.empty()) {
        if (h < 1 || h > 12) return false;
        const bool pm = EqualsNoCase(half, "PM");
        hours = h % 12 + (pm ? 12 : 0);
    }
    if (hours > 23) return false;
    out = Two(hours) + ":" + Two(m);
    return true;
}

bool IsMonthColumn(std::string_view t) {
    return t.size() == 3 && MonthNumber(t) > 0;
}

bool DotName(std::string_view name) {
    return name == "." || name == "..";
}

// ---- The forms ----

// "type=file;size=1234;modify=20060102150405; name", in any fact order.
bool FactLine(std::string_view line, ListingEntry& out) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0 || line[space - 1] != ';') return false;
    const std::string_view facts = line.substr(0, space);
    if (facts.find('=') == std::string_view::npos) return false;
    std::string type, size, modify;
    size_t pos = 0;
    while (pos < facts.size()) {
        size_t semi = facts.find(';', pos);
        if (semi == std::string_view::npos) semi = facts.size();
        const std::string_view fact = facts.substr(pos, semi - pos);
        const size_t eq = fact.find('=');
        if (eq != std::string_view::npos) {
            const std::string name = ToLower(fact.substr(0, eq));
            const std::string value(fact.substr(eq + 1));
            if (name == "type")
                type = ToLower(value);
            else if (name == "size" || name == "sizd")
                size = value;
            else if (name == "modify")
                modify = value;
        }
        pos = semi + 1;
    }
    if (type == "cdir" || type == "pdir") return false;
    out.name = std::string(line.substr(space + 1));
    if (out.name.empty() || DotName(out.name)) return false;
    out.directory = type == "dir";
    out.link = type.find("slink") != std::string::npos;
    if (!out.directory) SetSize(out, SizeNumber(size, false));
    // The modify fact is UTC ("YYYYMMDDhhmmss" and maybe fractions): shown in local time.
    if (modify.size() >= 14 && AllDigits(std::string_view(modify).substr(0, 14))) {
        const std::string_view d = std::string_view(modify).substr(0, 14);
        if (ParseServerDate(d).valid) {
            std::tm tm{};
            tm.tm_year = SmallNumber(d.substr(0, 4)) - 1900;
            tm.tm_mon = SmallNumber(d.substr(4, 2)) - 1;
            tm.tm_mday = SmallNumber(d.substr(6, 2));
            tm.tm_hour = SmallNumber(d.substr(8, 2));
            tm.tm_min = SmallNumber(d.substr(10, 2));
            tm.tm_sec = SmallNumber(d.substr(12, 2));
            out.modified.time = UtcSecondsOf(tm);
            out.modified.valid = true;
            out.date = FormatDate(out.modified);
        }
    }
    return true;
}

// "03-04-98  10:15AM  1234 name" or "<DIR>".
bool DosLine(std::string_view line, ListingEntry& out) {
    const std::vector<Span> cols = Columns(line, 0);
    if (cols.size() < 4) return false;
    const std::string_view date = Col(line, cols[0]);
    const size_t d1 = date.find('-');
    const size_t d2 = d1 == std::string_view::npos ? d1 : date.find('-', d1 + 1);
    if (d2 == std::string_view::npos) return false;
    const int month = SmallNumber(date.substr(0, d1));
    const int day = SmallNumber(date.substr(d1 + 1, d2 - d1 - 1));
    int year = SmallNumber(date.substr(d2 + 1));
    const size_t yearDigits = date.size() - d2 - 1;
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0 || (yearDigits != 2 && yearDigits != 4))
        return false;
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    std::string time;
    if (!ReadTime(Col(line, cols[1]), time)) return false;
    const std::string_view sizeCol = Col(line, cols[2]);
    if (ToUpper(sizeCol).find("DIR") != std::string::npos) {
        out.directory = true;
    } else {
        if (!IsDigit(sizeCol[0]) || sizeCol.find_first_not_of("0123456789,") != std::string_view::npos)
            return false;
        SetSize(out, SizeNumber(sizeCol, true));  // too large for 63 bits: no size
    }
    out.name = std::string(line.substr(cols[3].begin));
    if (DotName(out.name)) return false;
    SetDate(out, year, month, day, time);
    return true;
}

// "NAME.EXT;3  4/6  12-JUN-1998 14:35:01  [GROUP,OWNER]  (RWED,RWED,RE,)". The size is in blocks,
// which is no byte count, so it is left empty.
bool VmsLine(std::string_view line, ListingEntry& out) {
    const std::vector<Span> cols = Columns(line, 0);
    if (cols.size() < 4) return false;
    const std::string_view name = Col(line, cols[0]);
    const size_t semi = name.rfind(';');
    if (semi == std::string_view::npos || semi == 0 || !AllDigits(name.substr(semi + 1))) return false;
    const std::string_view date = Col(line, cols[2]);
    const size_t d1 = date.find('-');
    const size_t d2 = d1 == std::string_view::npos ? d1 : date.find('-', d1 + 1);
    if (d2 == std::string_view::npos) return false;
    const int day = SmallNumber(date.substr(0, d1));
    const int month = MonthNumber(date.substr(d1 + 1, d2 - d1 - 1));
    const int year = SmallNumber(date.substr(d2 + 1));
    if (day < 1 || day > 31 || month == 0 || d2 - d1 - 1 != 3 || year < 1000) return false;
    std::string time;
    if (!ReadTime(Col(line, cols[3]), time)) return false;
    out.name = std::string(name.substr(0, semi));
    out.directory = EndsWithNoCase(out.name, ".DIR");
    SetDate(out, year, month, day, time);
    return true;
}

// UNIX and NetWare: the month column is found by its shape (a month name, a day, a time or a
// year), so a missing group or link-count column needs no rule of its own.
bool UnixLine(std::string_view line, ListingEntry& out, const ListingToday& today) {
    const std::vector<Span> cols = Columns(line, 6);
    size_t m = 0;
    for (size_t i = 2; i + 3 < cols.size(); ++i) {
        if (!IsMonthColumn(Col(line, cols[i]))) continue;
        const int day = SmallNumber(Col(line, cols[i + 1]));
        const std::string_view when = Col(line, cols[i + 2]);
        const bool timeOrYear =
            when.find(':') != std::string_view::npos || (when.size() == 4 && AllDigits(when));
        if (day < 1 || day > 31 || !timeOrYear || !AllDigits(Col(line, cols[i - 1]))) continue;
        m = i;
        break;
    }
    if (m == 0) return false;

    const char kind = line.empty() ? ' ' : line[0];
    out.directory = kind == 'd' || kind == 'D';
    out.link = kind == 'l' || kind == 'L';
    std::string name(line.substr(cols[m + 3].begin));
    if (out.link) {
        const size_t arrow = name.find(" -> ");
        if (arrow != std::string::npos) {
            out.linkTarget = name.substr(arrow + 4);
            name.resize(arrow);
            // A target without an extension after its last "/" is taken for a folder.
            const size_t slash = out.linkTarget.rfind('/');
            const std::string last =
                slash == std::string::npos ? out.linkTarget : out.linkTarget.substr(slash + 1);
            if (last.find('.') == std::string::npos) out.directory = true;
        }
    }
    if (name.empty() || DotName(name)) return false;
    out.name = std::move(name);
    SetSize(out, SizeNumber(Col(line, cols[m - 1]), false));

    const int month = MonthNumber(Col(line, cols[m]));
    const int day = SmallNumber(Col(line, cols[m + 1]));
    const std::string_view when = Col(line, cols[m + 2]);
    int year;
    std::string time;
    if (when.find(':') == std::string_view::npos) {
        year = SmallNumber(when);
        time = "??:??";
    } else {
        if (!ReadTime(when, time)) return false;
        year = today.year;
        if (month > today.month || (month == today.month && day > today.day + 1)) --year;
    }
    SetDate(out, year, month, day, time);
    return true;
}

}  // namespace

ListingToday ListingTodayNow() {
    std::tm tm{};
    LocalCalendarTime(Clock().UnixTime(), tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

bool ParseListingLine(std::string_view line, int& style, ListingEntry& out, const ListingToday& today) {
    out = ListingEntry();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return false;
    if (StartsWithNoCase(line, "total ")) {
        if (style != kListingNetWare) style = kListingUnix;
        return false;
    }
    if (FactLine(line, out)) return true;
    out = ListingEntry();
    if (IsDigit(line[0]) && DosLine(line, out)) {
        style = kListingDos;
        return true;
    }
    out = ListingEntry();
    if (VmsLine(line, out)) return true;
    out = ListingEntry();
    if (UnixLine(line, out, today)) return true;
    out = ListingEntry();
    return false;
}

bool ParseListingLine(std::string_view line, int& style, ListingEntry& out) {
    return ParseListingLine(line, style, out, ListingTodayNow());
}

bool FindListingEntry(std::string_view replyText, std::string_view fileName, int& style, ListingEntry& out,
                      const ListingToday& today) {
    ListingEntry loose;
    bool haveLoose = false;
    size_t pos = 0;
    while (pos < replyText.size()) {
        size_t lf = replyText.find('\n', pos);
        if (lf == std::string_view::npos) lf = replyText.size();
        std::string_view line = replyText.substr(pos, lf - pos);
        pos = lf + 1;
        // Lines may come behind the reply code ("213-") or a blank.
        if (line.size() >= 4 && AllDigits(line.substr(0, 3)) && (line[3] == '-' || line[3] == ' '))
            line.remove_prefix(4);
        while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
        ListingEntry entry;
        if (!ParseListingLine(line, style, entry, today)) continue;
        std::string_view name = entry.name;
        const size_t slash = name.rfind('/');
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
        if (name == fileName) {
            out = std::move(entry);
            return true;
        }
        // The same name in other letter case (a VMS or Windows server) is taken when nothing matches
        // exactly; any other name is another file, whose size must not be taken for this one.
        if (!haveLoose && EqualsNoCase(name, fileName)) {
            loose = std::move(entry);
            haveLoose = true;
        }
    }
    if (!haveLoose) return false;
    out = std::move(loose);
    return true;
}

std::string ListingLocalName(const ListingEntry& entry) {
    return SafeFileComponent(entry.name, "");
}

// ---- The stream ----

CFtpListingParser::CFtpListingParser(int style, ListingToday today, Sink sink)
    : m_style(style), m_today(today), m_sink(std::move(sink)) {}

// A VMS name too long for its column stands alone on its line; the rest follows on the next.
static bool LoneVmsName(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || IsSpace(line.back()))) line.remove_suffix(1);
    const size_t semi = line.rfind(';');
    if (line.empty() || semi == std::string_view::npos || semi == 0 || semi + 1 == line.size()) return false;
    for (char c : line)
        if (IsSpace(c)) return false;
    return AllDigits(line.substr(semi + 1));
}

void CFtpListingParser::Line(std::string_view line) {
    std::string joined;
    if (!m_pendingName.empty()) {
        joined = m_pendingName + " " + std::string(line);
        m_pendingName.clear();
        line = joined;
    } else if (LoneVmsName(line)) {
        m_pendingName = std::string(line);
        while (!m_pendingName.empty() && m_pendingName.back() == '\r') m_pendingName.pop_back();
        return;
    }
    ListingEntry entry;
    if (!ParseListingLine(line, m_style, entry, m_today)) return;
    ++m_entries;
    if (m_sink) m_sink(entry);
}

CFtpListingParser::Result CFtpListingParser::Feed(std::string_view bytes) {
    if (m_failed) return Result::Error;
    while (!bytes.empty()) {
        const size_t lf = bytes.find('\n');
        const size_t take = lf == std::string_view::npos ? bytes.size() : lf;
        if (m_carry.size() + take > kMaxLineBytes) {
            m_failed = true;
            m_carry.clear();
            return Result::Error;
        }
        if (lf == std::string_view::npos) {
            m_carry.append(bytes);
            break;
        }
        if (m_carry.empty()) {
            Line(bytes.substr(0, lf));
        } else {
            m_carry.append(bytes.substr(0, lf));
            Line(m_carry);
            m_carry.clear();
        }
        bytes.remove_prefix(lf + 1);
    }
    return Result::NeedMore;
}

CFtpListingParser::Result CFtpListingParser::Finish() {
    if (m_failed) return Result::Error;
    if (!m_carry.empty()) Line(m_carry);
    m_carry.clear();
    m_pendingName.clear();
    return Result::Done;
}

}  // namespace wf
