// FTP directory listings: one line of a LIST, STAT or MLSD answer read into name, size, date and
// kind, and a byte parser that cuts a listing stream into such lines.
//
// Line forms read:
//   UNIX     "-rw-r--r--   1 owner group   1234 Jan 10 08:00 name"  (group column optional; a
//            year in place of the time; "l" lines "name -> target")
//   NetWare  "- [RWCEAFMS] owner   1234 Jan 10 08:00 name"
//   DOS/IIS  "03-04-98  10:15AM   1234 name" or "<DIR>" for a folder (two- or four-digit year,
//            12- or 24-hour time)
//   VMS      "NAME.EXT;3   4/6   12-JUN-1998 14:35:01  [GROUP,OWNER]  (RWED,RWED,RE,)"
//   facts    "type=file;size=1234;modify=20060102150405; name" (MLSD/MLST)
// Every column is read within the line; no line is trusted to have the columns it should.
//
// A name from a listing is the server's text: it may hold "/", "..", control bytes or anything
// else. Make it a local file name only through ListingLocalName.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/server_date.h"

namespace wf {

// The listing style, which is the FTP job's server type: it is passed in and updated by the lines
// read ("total " gives UNIX unless NetWare, a DOS line gives DOS).
enum ListingStyle : int {
    kListingUnix = 1,
    kListingDos = 2,
    kListingVms = 3,
    kListingNetWare = 5,
};

struct ListingEntry {
    std::string name;        // as listed; for a link the link's own name
    std::string linkTarget;  // for a link, the text after " -> "
    // Digits of the size in bytes; empty when the line gives none (a folder, VMS blocks) or the
    // number does not fit 63 bits.
    std::string size;
    int64_t sizeValue = -1;  // the size, or -1 when size is empty
    // "YYYY/MM/DD hh:mm"; the time is "??:??" when the line gives a year instead. Empty when the
    // line gives no date.
    std::string date;
    // The date as a point in time (local time; 00:00 when the time is "??:??").
    ServerDate modified;
    bool directory = false;
    bool link = false;
};

// The day a listing is read on: a UNIX line with a time but no year is of this year, or of the
// year before when its date lies more than one day ahead.
struct ListingToday {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
};
// Today in local time, from the program's clock.
ListingToday ListingTodayNow();

// Reads one listing line (its line end may be there or not). False for a line that carries no
// entry: empty, a "total " header, a "." or ".." entry, or any text that is no listing line.
bool ParseListingLine(std::string_view line, int& style, ListingEntry& out, const ListingToday& today);
bool ParseListingLine(std::string_view line, int& style, ListingEntry& out);

// The entry for fileName in the text of a STAT answer ("211-" or "213-" reply with one listing line
// per line, possibly behind the reply code or a blank): the entry named fileName (a listed path
// counts by its last part), else one whose name differs only in letter case. False when none.
bool FindListingEntry(std::string_view replyText, std::string_view fileName, int& style, ListingEntry& out,
                      const ListingToday& today);

// The entry's name as one safe local file name (no separator, no "." or "..", no control bytes;
// SafeFileComponent of util/text.h). Empty when nothing usable is left.
std::string ListingLocalName(const ListingEntry& entry);

// Cuts a listing's byte stream (a LIST or MLSD data connection) into lines and hands each entry to
// the sink. Lines end in LF (a CR before it is dropped); the last line may end with the stream. A
// VMS name alone on its line is joined with the line after it.
class CFtpListingParser {
  public:
    static constexpr size_t kMaxLineBytes = 16 * 1024;

    enum class Result {
        NeedMore,  // all bytes taken; more may follow
        Done,      // Finish: the listing is complete
        Error,     // a line longer than kMaxLineBytes: the listing is not read further
    };
    using Sink = std::function<void(const ListingEntry&)>;

    CFtpListingParser(int style, ListingToday today, Sink sink);

    Result Feed(std::string_view bytes);
    // The stream has ended: reads a last line without line end.
    Result Finish();

    int Style() const { return m_style; }
    size_t Entries() const { return m_entries; }

  private:
    void Line(std::string_view line);

    int m_style;
    ListingToday m_today;
    Sink m_sink;
    std::string m_carry;
    std::string m_pendingName;  // a VMS name whose columns come on the next line
    size_t m_entries = 0;
    bool m_failed = false;
};

}  // namespace wf
