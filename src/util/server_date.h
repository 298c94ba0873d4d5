// Dates sent by servers (HTTP Last-Modified and Retry-After, FTP MDTM and fact lists) read into a
// point in time, and the date text the download item stores ("YYYY/MM/DD hh:mm", local time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wf {

struct ServerDate {
    // Seconds since 1970 (UTC). For an invalid date, the time when parsing was tried.
    int64_t time = 0;
    bool valid = false;
};

// Reads a server date. Accepted forms (blanks around the text ignored):
//   "YYYYMMDDhhmmss"                 14 digits, the FTP MDTM and "modify" fact form
//   "YYYY/MM/DD hh:mm"               the stored date text, any separators
//   "YYYY-MM-DD hh:mm:ss"            any separators
//   "Tue, 15 Nov 1994 08:12:31 GMT"  RFC 1123
//   "Tuesday, 15-Nov-94 08:12:31 GMT" RFC 850 (two-digit years below 70 are 20xx)
//   "Tue Nov 15 08:12:31 1994"       C asctime
// The numeric forms and the named forms without a zone are local time; "GMT", "UTC", "UT" or "Z"
// mean UTC, and "+hhmm" / "-hhmm" an offset from it. Invalid: any other text, a year outside
// 1971..9999, a day the month does not have, hours above 23, minutes or seconds above 59.
ServerDate ParseServerDate(std::string_view text);

// An HTTP date (the three named forms above) as seconds since 1970; a date without zone counts as
// UTC, as HTTP dates always are. Nothing when the text is no such date.
std::optional<int64_t> ParseHttpDate(std::string_view text);

// "%04i/%02i/%02i %02i:%02i" in local time for a valid date, else empty text.
std::string FormatDate(const ServerDate& date);
// The same with ":%02i" seconds, for the list's own time stamps.
std::string FormatDateWithSeconds(const ServerDate& date);

// 1 to 12 when the first three letters of the text (ignoring case) name a month in English, else 0.
int MonthNumber(std::string_view text);
// The month number as two digits ("03"), or the input unchanged when it names no month.
std::string MonthText(std::string_view text);

}  // namespace wf
