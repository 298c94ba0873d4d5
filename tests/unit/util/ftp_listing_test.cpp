/*
 * Checks how lines of FTP directory listings in Unix, NetWare, DOS, VMS and fact form become
 * ListingEntry values. Single lines go through ParseListingLine, status replies through
 * FindListingEntry, and whole listings through CFtpListingParser, which takes text in arbitrary
 * pieces and hands each entry to a callback. The listing style is passed by reference and can
 * change with a line, so calls that share the variable affect one another. The current day is
 * passed in as kToday, which keeps the guessed years the same whenever the tests run.
 */
#include "util/ftp_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wf {
namespace {

// Read on 15 January 2026.
const ListingToday kToday{2026, 1, 15};

// One line and the entry expected from it. The size is text, so that an empty string can stand for
// a size that is not known; target stays empty for anything that is not a link.
struct LineCase {
    const char* line;
    const char* name;
    const char* size;
    const char* date;
    bool directory;
    bool link;
    const char* target;
};

TEST(FtpListing, RealLines) {
    const std::vector<LineCase> cases = {
        // vsftpd, above 4 GiB, a blank in the name; March lies ahead of January: last year.
        {"-rw-r--r--    1 1000     1000     5368709120 Mar 03 10:15 big file.iso", "big file.iso",
         "5368709120", "2025/03/03 10:15", false, false, ""},
        {"drwxr-xr-x    2 0        0            4096 Dec 31 23:59 pub", "pub", "4096", "2025/12/31 23:59",
         true, false, ""},
        {"-rw-r--r--    1 ftp      ftp          1234 Jan 10 08:00 readme.txt", "readme.txt", "1234",
         "2026/01/10 08:00", false, false, ""},
        // The day after tomorrow is taken for last year's; tomorrow is still this year's.
        {"-rw-r--r--   1 owner    2048 Jan 16 12:00 nogroup.bin", "nogroup.bin", "2048", "2026/01/16 12:00",
         false, false, ""},
        {"-rw-r--r--   1 owner    2048 Jan 17 12:00 nogroup.bin", "nogroup.bin", "2048", "2025/01/17 12:00",
         false, false, ""},
        // A year instead of the time; the day padded.
        {"-rw-r--r--   1 root  wheel  1048576 Jun  5  2019 old.tar.gz", "old.tar.gz", "1048576",
         "2019/06/05 ??:??", false, false, ""},
        // Names with blanks inside and around words, and one that looks like a date.
        {"-rw-r--r--   1 u g 10 Feb  1 09:30 Jan 10 12:00 notes", "Jan 10 12:00 notes", "10",
         "2025/02/01 09:30", false, false, ""},
        {"-rw-rw-r--   1 jan staff 77 May 9 2021 two  blanks.txt ", "two  blanks.txt ", "77",
         "2021/05/09 ??:??", false, false, ""},
        // Links: a target with an extension is a file, one without is taken for a folder.
        {"lrwxrwxrwx    1 0        0              11 Feb 02  2020 latest -> pub/v1.2.tar", "latest", "11",
         "2020/02/02 ??:??", false, true, "pub/v1.2.tar"},
        {"lrwxrwxrwx    1 0        0               3 Feb 02  2020 current dir -> pub", "current dir", "3",
         "2020/02/02 ??:??", true, true, "pub"},
        // NetWare: no link count, the permission field holds a blank.
        {"- [RWCEAFMS] supervisor         214059 Oct 20 15:27 cx.exe", "cx.exe", "214059", "2025/10/20 15:27",
         false, false, ""},
        {"d [R----F--] supervisor            512 Jan 14 18:53 login", "login", "512", "2026/01/14 18:53",
         true, false, ""},
        // DOS / IIS: 12-hour and 24-hour times, two- and four-digit years, thousands commas.
        {"03-04-98  10:15AM       1234 file.zip", "file.zip", "1234", "1998/03/04 10:15", false, false, ""},
        {"11-20-2019  03:45PM       <DIR>          My Folder", "My Folder", "", "2019/11/20 15:45", true,
         false, ""},
        {"01-01-01  12:05AM  6,442,450,944 huge file.bin", "huge file.bin", "6442450944", "2001/01/01 00:05",
         false, false, ""},
        {"07-09-21  12:30PM  5 noon", "noon", "5", "2021/07/09 12:30", false, false, ""},
        {"12-24-69  22:15  5 late", "late", "5", "2069/12/24 22:15", false, false, ""},
        // VMS: the version goes, the block counts are no byte size.
        {"README.TXT;3            4/6         12-JUN-1998 14:35:01  [GROUP,OWNER]  (RWED,RWED,RE,)",
         "README.TXT", "", "1998/06/12 14:35", false, false, ""},
        {"SUBDIR.DIR;1   1/3  5-JAN-2001 09:03  [SYSTEM] (RWE,RWE,RE,RE)", "SUBDIR.DIR", "",
         "2001/01/05 09:03", true, false, ""},
        // A size that does not fit 63 bits gives no size, not a wrong one.
        {"-rw-r--r-- 1 a b 99999999999999999999 Jan 01 12:00 toolarge", "toolarge", "", "2026/01/01 12:00",
         false, false, ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts from the Unix style, whatever its layout, so the line itself has to
        // reveal the DOS, NetWare or VMS form.
        int style = kListingUnix;
        ListingEntry e;
        ASSERT_TRUE(ParseListingLine(c.line, style, e, kToday));
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.size, c.size);
        // An unknown size is -1 in the numeric field, which keeps it apart from an empty file's 0.
        EXPECT_EQ(e.sizeValue, *c.size ? std::stoll(c.size) : -1);
        EXPECT_EQ(e.date, c.date);
        EXPECT_EQ(e.directory, c.directory);
        EXPECT_EQ(e.link, c.link);
        EXPECT_EQ(e.linkTarget, c.target);
        EXPECT_TRUE(e.modified.valid);
        // With line ends and as a line read the same.
        ListingEntry again;
        // The style is the one left by the first parse, so this also shows that a line still reads
        // the same once its style is set. The added line end must not become part of the name,
        // although blanks at the end of a name are kept.
        ASSERT_TRUE(ParseListingLine(std::string(c.line) + "\r\n", style, again, kToday));
        EXPECT_EQ(again.name, e.name);
    }
}

// The point in time is compared with ParseServerDate on the same text, so the test does not depend
// on the time zone of the machine.
TEST(FtpListing, DatesAreLocalPointsInTime) {
    int style = kListingUnix;
    ListingEntry e;
    ASSERT_TRUE(ParseListingLine("-rw-r--r-- 1 a b 1 Jan 10 08:00 f", style, e, kToday));
    EXPECT_EQ(e.modified.time, ParseServerDate("2026/01/10 08:00").time);
    // With only a year given, the time value falls back to midnight, although the date text shows
    // the time as unknown.
    ASSERT_TRUE(ParseListingLine("-rw-r--r-- 1 a b 1 Jun 5 2019 f", style, e, kToday));
    EXPECT_EQ(e.modified.time, ParseServerDate("2019/06/05 00:00").time);
}

TEST(FtpListing, FactLines) {
    int style = kListingUnix;
    ListingEntry e;
    ASSERT_TRUE(ParseListingLine("type=file;size=1234;modify=20060102150405; file.zip", style, e, kToday));
    EXPECT_EQ(e.name, "file.zip");
    EXPECT_EQ(e.sizeValue, 1234);
    // The modify fact is UTC: 2 January 2006 15:04:05 UTC.
    EXPECT_EQ(e.modified.time, 1136214245);
    // The text has to agree with the point in time, so it is compared with FormatDate and not with
    // a fixed string.
    EXPECT_EQ(e.date, FormatDate(e.modified));

    // The facts may come in another order, facts that are not needed are passed over, and the
    // fraction of a second is dropped: .123 leads to the same 1136214245 as above. The name starts
    // after the blank that follows the last semicolon and may hold blanks itself.
    ASSERT_TRUE(
        ParseListingLine("modify=20060102150405.123;perm=adfr;size=6442450944;type=file;unique=FD00U1C;"
                         "UNIX.mode=0644; name with spaces.bin",
                         style, e, kToday));
    EXPECT_EQ(e.name, "name with spaces.bin");
    EXPECT_EQ(e.sizeValue, 6442450944);
    EXPECT_EQ(e.modified.time, 1136214245);

    // The entry still holds the size of the previous line, so the empty size shows that parsing
    // clears what a new line does not give.
    ASSERT_TRUE(ParseListingLine("type=dir;modify=20200101000000; sub", style, e, kToday));
    EXPECT_TRUE(e.directory);
    EXPECT_EQ(e.size, "");
    // The listed folder itself, its parent and a file named by a single dot are no entries, even
    // when their facts are well formed.
    for (const char* none : {"type=cdir;modify=20200101000000; /pub", "type=pdir; ..", "type=file;size=1; ."})
        EXPECT_FALSE(ParseListingLine(none, style, e, kToday)) << none;
}

TEST(FtpListing, LinesWithoutEntries) {
    // Beside status lines and plain text, these are near misses of real layouts: a line without a
    // name, an unknown month, day 32, hour 25, month 13 and a size with a letter in it. 13:15PM
    // fails because a 12-hour time has no hour 13, while 22:15 without a suffix is accepted above.
    for (const char* line :
         {"", "\r\n", "total 12", "drwxr-xr-x 2 0 0 4096 Jan 01 12:00 .",
          "drwxr-xr-x 2 0 0 4096 Jan 01 12:00 ..", "226 Transfer complete.", "garbage",
          "-rw-r--r-- 1 a b 12 Jan 01 12:00", "-rw-r--r-- 1 a b 12 Foo 01 12:00 x",
          "-rw-r--r-- 1 a b 12 Jan 32 12:00 x", "-rw-r--r-- 1 a b 12 Jan 01 25:00 x", "13-01-98  10:15AM 1 x",
          "03-04-98  13:15PM 1 x", "03-04-98 10:15AM 12x3 x", "X.TXT;1 1/2 12-FOO-1998 10:00 [A]", ".: "}) {
        // Style and entry are made anew for each line, so no line is judged under a style that an
        // earlier one left behind.
        int style = kListingUnix;
        ListingEntry e;
        EXPECT_FALSE(ParseListingLine(line, style, e, kToday)) << line;
    }
}

TEST(FtpListing, StyleFollowsTheLines) {
    int style = kListingUnix;
    ListingEntry e;
    // An entry in another layout switches the style along with being read.
    EXPECT_TRUE(ParseListingLine("03-04-98  10:15AM       1234 file.zip", style, e, kToday));
    EXPECT_EQ(style, kListingDos);
    // A line that is no entry can still change the style: after DOS, "total 3" sets it back to
    // Unix.
    EXPECT_FALSE(ParseListingLine("total 3", style, e, kToday));
    EXPECT_EQ(style, kListingUnix);
    // Under NetWare the same line leaves the style alone, so the way back to Unix depends on the
    // style in force.
    style = kListingNetWare;
    EXPECT_FALSE(ParseListingLine("total 3", style, e, kToday));
    EXPECT_EQ(style, kListingNetWare);
}

TEST(FtpListing, EveryPrefixOfARealLineIsReadWithinIt) {
    // Under the sanitizers this shows that no column is read past the line's end.
    const char* lines[] = {"-rw-r--r--    1 1000     1000     5368709120 Mar 03 10:15 big file.iso",
                           "lrwxrwxrwx    1 0        0              11 Feb 02  2020 latest -> pub/v1.2.tar",
                           "d [R----F--] supervisor            512 Jan 14 18:53 login",
                           "11-20-2019  03:45PM       <DIR>          My Folder",
                           "README.TXT;3            4/6         12-JUN-1998 14:35:01  [GROUP,OWNER]",
                           "type=file;size=1234;modify=20060102150405; file.zip"};
    for (const char* line : lines) {
        const std::string full(line);
        // n runs up to and including full.size(), so the empty prefix and the complete line are
        // both tried.
        for (size_t n = 0; n <= full.size(); ++n) {
            const std::string prefix = full.substr(0, n);  // own allocation: a read past it is caught
            int style = kListingUnix;
            ListingEntry e;
            // A cut line may be refused or accepted, as either can be right depending on where the
            // cut falls. The one rule is that an accepted entry has a name.
            if (ParseListingLine(prefix, style, e, kToday)) {
                EXPECT_FALSE(e.name.empty()) << prefix;
            }
        }
    }
}

TEST(FtpListing, StatReplyFindsTheFile) {
    const std::string vsftpd =
        "213-Status follows:\r\n"
        "-rw-r--r--    1 1000     1000         1234 Jan 10 08:00 file.zip\r\n"
        "213 End of status\r\n";
    // Style and entry are shared by all the lookups below, so each runs with what the one before
    // it left.
    int style = kListingUnix;
    ListingEntry e;
    // The opening "213-" line and the closing "213 " line surround the entry and must not be taken
    // for one.
    ASSERT_TRUE(FindListingEntry(vsftpd, "file.zip", style, e, kToday));
    EXPECT_EQ(e.sizeValue, 1234);
    EXPECT_EQ(e.date, "2026/01/10 08:00");

    // Lines behind a blank or the code, the file named by its path, other entries around it.
    const std::string listing =
        "211-status of /pub:\r\n"
        " drwxr-xr-x 2 0 0 4096 Jan 01 12:00 sub\r\n"
        "211--rw-r--r-- 1 0 0 99 Jan 02 12:00 /pub/other.txt\r\n"
        " -rw-r--r-- 1 0 0 77 Jan 03 12:00 /pub/want.txt\r\n"
        "211 End\r\n";
    // The reply code and its hyphen, or a leading blank, are removed before parsing:
    // "211--rw-r--r--" leaves "-rw-r--r--". The name asked for is compared with the last part of
    // the path, so want.txt finds /pub/want.txt.
    ASSERT_TRUE(FindListingEntry(listing, "want.txt", style, e, kToday));
    EXPECT_EQ(e.sizeValue, 77);
    // No name matches: no guess, even when only one file is listed.
    EXPECT_FALSE(FindListingEntry(listing, "missing.txt", style, e, kToday));
    EXPECT_FALSE(FindListingEntry(vsftpd, "other.zip", style, e, kToday));
    // The name in other letter case is taken.
    ASSERT_TRUE(FindListingEntry(vsftpd, "FILE.ZIP", style, e, kToday));
    // The entry keeps the spelling of the server, not that of the request.
    EXPECT_EQ(e.name, "file.zip");
    // A fact line of an MLST answer, behind its blank.
    ASSERT_TRUE(
        FindListingEntry("250-Listing /pub/f.bin\r\n type=file;size=4294967297;modify=20060102150405; "
                         "/pub/f.bin\r\n250 End\r\n",
                         "f.bin", style, e, kToday));
    // 4294967297 is 2^32 + 1; a size cut to 32 bits would come out as 1.
    EXPECT_EQ(e.sizeValue, 4294967297);
    EXPECT_FALSE(FindListingEntry("213 End of status\r\n", "file.zip", style, e, kToday));
}

TEST(FtpListing, ListedNamesBecomeSafeLocalNames) {
    struct Case {
        const char* listed;
        const char* local;
    };
    // A slash becomes an underscore and leading dots are dropped, so "../../etc/passwd" turns into
    // "_.._etc_passwd" and ".." leaves nothing. Callers have to expect an empty name. The control
    // character is written as two literals because \x01b would be read as one longer escape.
    const std::vector<Case> cases = {
        {"file.zip", "file.zip"},
        {"big file.iso", "big file.iso"},
        {"..", ""},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"/etc/passwd", "_etc_passwd"},
        {"a\x01"
         "b",
         "a_b"},
    };
    for (const Case& c : cases) {
        ListingEntry e;
        e.name = c.listed;
        const std::string local = ListingLocalName(e);
        EXPECT_EQ(local, c.local) << c.listed;
        EXPECT_EQ(local.find('/'), std::string::npos);
    }
}

// ---- The stream ----

std::vector<std::vector<std::string>> Cuttings(const std::string& input) {
    // Returns the input whole, then byte by byte, then split in two at each inner position. Pieces
    // are never empty, and an input of n bytes, n at least 1, gives n + 1 cuttings.
    std::vector<std::vector<std::string>> all;
    all.push_back({input});
    std::vector<std::string> bytes;
    for (char c : input) bytes.emplace_back(1, c);
    all.push_back(bytes);
    for (size_t i = 1; i < input.size(); ++i) all.push_back({input.substr(0, i), input.substr(i)});
    return all;
}

TEST(FtpListing, StreamGivesTheSameEntriesHoweverItIsCut) {
    // Mixes what a stream has to cope with: a total line, an empty line, a line ended by \n alone
    // and a last line with no end at all. That last entry can only be delivered by Finish.
    const std::string listing =
        "total 12\r\n"
        "drwxr-xr-x    2 0        0            4096 Dec 31 23:59 pub\r\n"
        "-rw-r--r--    1 1000     1000     5368709120 Mar 03 10:15 big file.iso\r\n"
        "\r\n"
        "lrwxrwxrwx    1 0        0              11 Feb 02  2020 latest -> pub/v1.2.tar\n"
        "-rw-r--r--    1 ftp      ftp          1234 Jan 10 08:00 last line";
    const std::vector<std::string> want = {"pub|4096", "big file.iso|5368709120", "latest|11",
                                           "last line|1234"};
    for (const auto& pieces : Cuttings(listing)) {
        std::vector<std::string> got;
        CFtpListingParser parser(kListingUnix, kToday,
                                 [&](const ListingEntry& e) { got.push_back(e.name + "|" + e.size); });
        // Lines without an entry are no errors, so Feed keeps asking for more throughout. An
        // assertion ends the test at the first bad cutting instead of repeating the failure for
        // each of the others.
        for (const std::string& piece : pieces)
            ASSERT_EQ(parser.Feed(piece), CFtpListingParser::Result::NeedMore);
        ASSERT_EQ(parser.Finish(), CFtpListingParser::Result::Done);
        ASSERT_EQ(got, want) << pieces.size() << " pieces";
        EXPECT_EQ(parser.Entries(), want.size());
    }
}

TEST(FtpListing, StreamSwitchesToDos) {
    std::vector<std::string> got;
    CFtpListingParser parser(kListingUnix, kToday, [&](const ListingEntry& e) { got.push_back(e.date); });
    // Both lines arrive in one Feed, so the style has to change within a piece: the first line is
    // already read as DOS although the parser was made for Unix.
    parser.Feed("03-04-98  10:15AM       1234 file.zip\r\n11-20-2019  03:45PM  <DIR>  d\r\n");
    parser.Finish();
    EXPECT_EQ(parser.Style(), kListingDos);
    EXPECT_EQ(got, (std::vector<std::string>{"1998/03/04 10:15", "2019/11/20 15:45"}));
}

TEST(FtpListing, StreamJoinsAWrappedVmsName) {
    std::vector<std::string> got;
    CFtpListingParser parser(kListingVms, kToday,
                             [&](const ListingEntry& e) { got.push_back(e.name + "|" + e.date); });
    // The first name stands alone on its line, and its date follows on an indented one. The two
    // have to give a single entry, without the version 12, and the complete line after them must
    // not be joined to anything.
    parser.Feed(
        "A_VERY_LONG_FILE_NAME_INDEED.TXT;12\r\n"
        "                        4/6  12-JUN-1998 14:35:01  [GROUP,OWNER]  (RWED,RWED,RE,)\r\n"
        "SHORT.TXT;1   1/3  5-JAN-2001 09:03  [SYSTEM] (RWE,RWE,RE,RE)\r\n");
    parser.Finish();
    EXPECT_EQ(got, (std::vector<std::string>{"A_VERY_LONG_FILE_NAME_INDEED.TXT|1998/06/12 14:35",
                                             "SHORT.TXT|2001/01/05 09:03"}));
}

TEST(FtpListing, StreamRefusesAnEndlessLine) {
    // The longest line allowed, without its line end. It is no entry, so it passes without an
    // error and the callback can be null.
    const std::string atLimit(CFtpListingParser::kMaxLineBytes, 'x');
    CFtpListingParser fits(kListingUnix, kToday, nullptr);
    EXPECT_EQ(fits.Feed(atLimit), CFtpListingParser::Result::NeedMore);
    EXPECT_EQ(fits.Feed("\n"), CFtpListingParser::Result::NeedMore);
    EXPECT_EQ(fits.Finish(), CFtpListingParser::Result::Done);

    // The cuts put the excess in different places. With the last one the first piece fills the
    // limit exactly and is still accepted, so the error has to come from the "y" in the second.
    for (size_t cut : {size_t{1}, size_t{4096}, CFtpListingParser::kMaxLineBytes}) {
        CFtpListingParser parser(kListingUnix, kToday, nullptr);
        const std::string tooLong = atLimit + "y\n";
        CFtpListingParser::Result r = parser.Feed(tooLong.substr(0, cut));
        // The rest is fed only if the first piece was accepted, so r holds the result of the call
        // that met the limit.
        if (r == CFtpListingParser::Result::NeedMore) r = parser.Feed(tooLong.substr(cut));
        EXPECT_EQ(r, CFtpListingParser::Result::Error) << cut;
        // The error is final: a well-formed line afterwards does not revive the parser, and Finish
        // reports the error again instead of Done.
        EXPECT_EQ(parser.Feed("-rw-r--r-- 1 a b 1 Jan 01 12:00 f\n"), CFtpListingParser::Result::Error);
        EXPECT_EQ(parser.Finish(), CFtpListingParser::Result::Error);
    }
}

}  // namespace
}  // namespace wf
