// What the download window shows about a transfer: the percent, the progress text, the time line
// with speed and time left, the window title, the top line (description or URL), the save-path
// line and the status-box texts. Everything here works on plain numbers and texts the window
// gathers from its item, its connections and the data block, so the formats can be checked
// without a window, a job or a clock.
//
// Sizes and counts are 64-bit throughout. The string table writes counts as "%lu"; they are
// formatted as 64-bit values on every platform, so sizes above 4 GiB never come out cut to 32 bits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf {

class CSegmentMap;

// ---- Byte counters ----

// D, S, R and E of one item (all >= 0 once made by the functions below).
struct ProgressCounters {
    int64_t done = 0;        // D: on disk before the current requests started
    int64_t received = 0;    // S: received by the current requests
    int64_t remaining = 0;   // R: still to come; 0 = the total is not known
    int64_t speedBytes = 0;  // E: the connections' running counters (the speed itself is CRateMeter's)

    int64_t Current() const { return done + received; }  // C
    int64_t Total() const { return done + remaining; }   // T
};

// An unsegmented item, from connection 0: what it had on disk, what it received, and the remainder
// it expects (<= 0 when it does not know one; the item's size minus its done count is used then).
ProgressCounters UnsegmentedCounters(int64_t doneAtStart, int64_t received, int64_t expectedRemainder,
                                     int64_t itemSize);

// One segment of a segmented item: [start, end), the offset reached, and its done mark.
struct SegmentProgress {
    int64_t start = 0;
    int64_t end = 0;
    int64_t position = 0;
    bool complete = false;
};

// One connection of a segmented item.
struct ConnectionBytes {
    int segment = -1;          // the segment it works on, -1 none
    int64_t requestStart = 0;  // the offset where its current request began
    int64_t received = 0;      // received by the current request
    int64_t sinceStart = 0;    // its running byte counter since it was started (for the speed)
    bool working = false;      // transferring or about to
};

// A segmented item. A segment that several connections share is counted once (the first
// connection working on it), so D never counts a byte twice.
ProgressCounters SegmentedCounters(const std::vector<SegmentProgress>& segments,
                                   const std::vector<ConnectionBytes>& connections, int64_t itemSize);

// The segments of a map, for SegmentedCounters.
std::vector<SegmentProgress> SegmentProgressOf(CSegmentMap& map);

// The run's totals from the data block, read by the caller: [Tote] TotalFiles and TotalSize, and
// the Stats section's TotalDone and TotalElapsed.
struct RunTotals {
    int32_t totalFiles = 0;
    int64_t totalSize = -1;  // <= 0 unknown
    int64_t totalDone = 0;
    int64_t totalElapsed = 0;
};

// Folds the files already done in this run into the counters of item itemIndex (nothing changes
// when TotalFiles is 1), so that a run of several files shows one progress across all of them.
ProgressCounters AdjustForRun(ProgressCounters counters, const RunTotals& totals, int itemIndex,
                              bool finished);

// Seconds to show as elapsed: the item's own, plus the run's (only the run's once it finished).
int64_t ElapsedSeconds(int64_t itemElapsed, const RunTotals& totals, bool finished);

// ---- Sizes and speeds: one style for every figure the window shows ----

// "500 bytes", "1.5 KB", "12.5 MB", "61.8 GB": units of 1024, one decimal, the unit chosen so the
// figure stays below 1000.
std::string SizeText(int64_t bytes);
// The same for a rate: "512 B/s", "250.0 KB/s", "1.2 MB/s", "1.1 GB/s".
std::string SpeedText(double bytesPerSecond);

// ---- Percents ----

// part of whole in percent, truncated, always 0..100; 0 when whole is 0 or less.
int PercentOf(int64_t part, int64_t whole);

// The percent of the current file for the bar: 0 while the total is unknown (R is 0). Small files
// and the last bytes of large ones keep their true percent.
int FilePercent(const ProgressCounters& counters);

// One cell of the segment bar: 100 when complete, else how far its position got.
int SegmentCellPercent(const SegmentProgress& segment);

// A connection's own speed in K/s over the last interval (handed to it for ranking alternates).
double ConnectionSpeedKps(int64_t bytesNow, int64_t bytesBefore, uint64_t intervalMs);

// ---- Progress text ----

struct ProgressTextResult {
    std::string text;
    int64_t current = 0;  // for the face: C
    int64_t total = 0;    // for the face: T, or D when the total is unknown
};

// "12.5 MB / 40.0 MB (31%)", "12.5 MB (size unknown)": the file's own bytes, from its counters
// (never folded with the run's). complete: the item is unsegmented and Finished, or segmented
// with every segment done.
ProgressTextResult ProgressText(const ProgressCounters& counters, bool complete, int64_t itemSize);

// ---- Time line ----

// hours:mm:ss of a count of seconds ("%i:%02i:%02i"); negative counts as 0.
std::string HmsText(int64_t seconds);

// "2:03:04 Left At 51 B/s". sizeKnown false gives the form for an unknown size, where seconds is
// the time spent so far: "0:01:10  (At 4.2 KB/s)".
std::string SpeedTimeText(int64_t seconds, double bytesPerSecond, bool sizeKnown);

// The plain-words form of the user setting BasicTimeFmt ("About 1 Hour 5 Minutes Remaining").
std::string BasicTimeText(double averageKps, int64_t secondsLeft);

// The user setting BasicTimeFmt (default 0).
bool BasicTimeFmtSetting();

struct TimeLineInput {
    uint64_t nowMs = 0;
    bool stopped = false;
    bool complete = false;
    ProgressCounters counters;         // the file's own (time left is the file's)
    double bytesPerSecond = 0;         // CRateMeter's recent rate; 0 while it has none
    int64_t elapsedSeconds = 0;        // ElapsedSeconds(), for the face
    bool statusOnly = false;           // only the speed and estimate; no time-left text
    std::optional<bool> basicTimeFmt;  // unset: read the user setting
};

struct TimeLineResult {
    std::string text;         // the time line: "" when stopped, "Done!" when complete, else ""
                              // when statusOnly
    bool measured = false;    // false when stopped or complete: nothing below was computed
    std::string kpsText;      // the speed in K/s as the face gets it ("%0.1f")
    double averageKps = 0;    // the current speed in K/s
    int64_t secondsLeft = 0;
    bool remainSecSent = false;  // the face is to get secondsLeft (a size-known text was made)
    std::string estimate;        // "%i:%02i:%02i", or "" when there is nothing to estimate
    int64_t elapsedSeconds = 0;  // for the face
};

// The time line of one window: the speed the window's rate meter measured, the time left at it,
// and the estimate text. The caller supplies the time and the rate on every call, so no real
// clock runs underneath.
class CSpeedMeter {
  public:
    TimeLineResult TimeLine(const TimeLineInput& input);

    // Data starts arriving after a time without transfer: the time spent counts from here.
    void RestartSampling(uint64_t nowMs);
    // A new item: everything back to the state before the first call.
    void Reset();

    double Speed() const { return m_speed; }  // K/s
    int64_t SecondsLeft() const { return m_secondsLeft; }
    const std::string& Estimate() const { return m_estimate; }

  private:
    bool m_started = false;
    uint64_t m_speedStart = 0;
    double m_speed = 0;
    int64_t m_secondsLeft = 0;
    std::string m_estimate;
};

// ---- Title ----

struct TitleInput {
    ProgressCounters counters;  // before AdjustForRun
    RunTotals totals;
    int itemIndex = 0;
    bool finished = false;
    int64_t itemSize = 0;      // <= 0 unknown
    int64_t bytesPresent = 0;  // of the item, on disk
    std::string description;
    std::string defaultDescription;  // the run's default description
    std::string fileName;
    bool paused = false;  // stopped by the user: the title says so first
};

struct TitleParts {
    std::string filePercent;              // "31%" or ""
    std::string totalPercent;             // the same across the run
    int totalPercentValue = -1;           // -1 while unknown; the face hears of changes
    std::string leading;                  // the first part, stored as the item's percent text
    std::string text;                     // leading, name and "(i of N)"
    std::string title;                    // text and the application name
    std::array<std::string, 6> faceArgs;  // for the page's own title maker
};

TitleParts Title(const TitleInput& input);

// ---- Top line and file line ----

// W: how much wider than at creation the window now is, in characters of 6 pixels.
int TopLineAllowance(int windowWidth, int clientWidthAtCreation);

// A URL cut to fit a line W characters wider than the narrowest: whole up to 47 + W characters,
// else keeping its file name after "...", else its head and its tail.
std::string ShortenUrl(std::string_view url, int allowance);

// The description, or else the URL (only its file name when the run hides its URLs), shortened
// and with its %XX escapes decoded for display.
std::string TopLineText(const std::string& description, const std::string& url, bool hideUrls, int allowance);

// text + "  (File i+1 of N)" when the run has two files or more.
std::string WithFileOf(const std::string& text, int itemIndex, int totalFiles);
// "File i+1 of N".
std::string FileOfText(int itemIndex, int totalFiles);

// The save path, without the user's documents folder in front.
std::string FileLine(const std::string& path, const std::string& documentsFolder);

// ---- Status box ----

std::string ResumedStatus(int resumeCount, bool compact);  // "Resumed 3 times."
std::string NoResumeStatus(bool compact);
std::string DisconnectedStatus(bool compact);
std::string CreatingAccelerationFileText();
std::string PausedStatus();  // "Paused"

// What a finished window did, for its status line: "Downloaded a.zip (40.0 MB) to /home/u in
// 0:00:25", or with several files their count, and no folder when they went to different ones.
struct FinishedFile {
    std::string path;  // the final path
    int64_t bytes = 0;
};
std::string FinishedSummary(const std::vector<FinishedFile>& files, int64_t seconds);

// ---- Why a file stopped ----

// An item's error text ("ERR:NotFound: ", "ERR:#503: ", "ERR:ServerProblem(?): <cause>") as one
// readable line: the cause the engine gave when it gave one, else what the code means. Control
// characters become blanks; "" for no error.
std::string ItemErrorLine(std::string_view errorText);

}  // namespace wf
