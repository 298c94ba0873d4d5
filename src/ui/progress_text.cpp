#include "ui/progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "app/app_name.h"
#include "app/settings.h"
#include "engine/item_errors.h"
#include "engine/job_log.h"
#include "list/segment_map.h"
#include "platform/paths.h"
#include "res/strings.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

constexpr double kKilo = 1024.0;
// Hours beyond this are not worth showing and would not fit the "%i" of the texts.
constexpr int64_t kMaxSeconds = std::numeric_limits<int32_t>::max();

// printf into a string. Formats come from the string table only, never from data.
std::string Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

// The table writes counts as "%lu", which is 32 bits wide where "long" is; our counts are 64-bit
// everywhere, so the conversion is widened and every count is passed as unsigned long long.
std::string Fmt(int id) {
    return ReplaceAll(LoadString(id), "%lu", "%llu");
}

unsigned long long Count(int64_t value) {
    return static_cast<unsigned long long>(std::max<int64_t>(value, 0));
}

int64_t NonNegative(int64_t v) {
    return v < 0 ? 0 : v;
}

ProgressCounters Clamped(ProgressCounters c) {
    c.done = NonNegative(c.done);
    c.received = NonNegative(c.received);
    c.remaining = NonNegative(c.remaining);
    c.speedBytes = NonNegative(c.speedBytes);
    return c;
}

struct Hms {
    int hours, minutes, seconds;
};

Hms SplitSeconds(int64_t seconds) {
    seconds = std::clamp<int64_t>(seconds, 0, kMaxSeconds);
    return {static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
            static_cast<int>(seconds % 60)};
}

}  // namespace

// ---- Byte counters ----

ProgressCounters UnsegmentedCounters(int64_t doneAtStart, int64_t received, int64_t expectedRemainder,
                                     int64_t itemSize) {
    ProgressCounters c;
    c.done = NonNegative(doneAtStart);
    c.received = NonNegative(received);
    c.speedBytes = c.received;
    c.remaining = expectedRemainder > 0 ? expectedRemainder : NonNegative(itemSize - c.done);
    return c;
}

ProgressCounters SegmentedCounters(const std::vector<SegmentProgress>& segments,
                                   const std::vector<ConnectionBytes>& connections, int64_t itemSize) {
    ProgressCounters c;
    const int count = static_cast<int>(segments.size());
    auto part = [](const SegmentProgress& s, int64_t offset) {
        return std::clamp<int64_t>(offset - s.start, 0, NonNegative(s.end - s.start));
    };
    bool anyWorking = false;
    for (const ConnectionBytes& conn : connections) {
        c.received += NonNegative(conn.received);
        c.speedBytes += NonNegative(conn.sinceStart);
        if (conn.working) anyWorking = true;
    }
    std::vector<bool> counted(segments.size(), false);
    for (int i = 0; i < count; ++i) {
        if (segments[i].complete) {
            c.done += NonNegative(segments[i].end - segments[i].start);
            counted[i] = true;
        }
    }
    if (anyWorking) {
        for (const ConnectionBytes& conn : connections) {
            if (!conn.working || conn.segment < 0 || conn.segment >= count || counted[conn.segment]) continue;
            c.done += part(segments[conn.segment], conn.requestStart);
            counted[conn.segment] = true;
        }
    } else {
        for (int i = 0; i < count; ++i)
            if (!counted[i]) c.done += part(segments[i], segments[i].position);
    }
    c.remaining = NonNegative(itemSize - c.done);
    return c;
}

std::vector<SegmentProgress> SegmentProgressOf(CSegmentMap& map) {
    std::vector<SegmentProgress> out;
    const int n = map.SegmentCount();
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back({map.SegmentStart(i), map.SegmentEnd(i), map.Position(i), map.IsSegmentDone(i)});
    return out;
}

ProgressCounters AdjustForRun(ProgressCounters c, const RunTotals& totals, int itemIndex, bool finished) {
    c = Clamped(c);
    if (totals.totalFiles == 1) return c;
    const int32_t n = totals.totalFiles;
    const int64_t ts = totals.totalSize;
    const int64_t td = NonNegative(totals.totalDone);
    const bool moreFollow = itemIndex + 1 < n;
    if (finished) {
        if (moreFollow && n > 1) {
            if (ts > 0) {
                c.done = 0;
                c.remaining = ts;
                c.received = td;
            }
        } else {
            c.done = 0;
            c.remaining = td;
            c.received = td;
        }
    } else if (moreFollow) {
        if (ts > 0) {
            c.done += td;
            c.remaining = NonNegative(ts - c.done);
        }
    } else {
        c.done += td;
        // An item of unknown size: the run's total stands in, less what is already counted.
        if (c.remaining == 0 && ts > 0) c.remaining = NonNegative(ts - c.done);
    }
    return c;
}

int64_t ElapsedSeconds(int64_t itemElapsed, const RunTotals& totals, bool finished) {
    itemElapsed = NonNegative(itemElapsed);
    if (totals.totalFiles == 1) return itemElapsed;
    const int64_t run = NonNegative(totals.totalElapsed);
    return finished ? run : itemElapsed + run;
}

// ---- Sizes and speeds ----

namespace {

// value in the largest of the units that keeps it below 1000 at one decimal.
std::string Scaled(double value, const char* const units[4]) {
    int unit = 0;
    while (unit < 3 && value >= 999.95) {
        value /= kKilo;
        ++unit;
    }
    return Printf("%.1f %s", value, units[unit]);
}

}  // namespace

std::string SizeText(int64_t bytes) {
    bytes = NonNegative(bytes);
    if (bytes < 1000) return Printf("%llu bytes", Count(bytes));
    static const char* const kUnits[4] = {"bytes", "KB", "MB", "GB"};
    return Scaled(static_cast<double>(bytes), kUnits);
}

std::string SpeedText(double bytesPerSecond) {
    if (!(bytesPerSecond > 0)) bytesPerSecond = 0;
    if (bytesPerSecond < 999.95) return Printf("%.0f B/s", std::floor(bytesPerSecond));
    static const char* const kUnits[4] = {"B/s", "KB/s", "MB/s", "GB/s"};
    return Scaled(bytesPerSecond, kUnits);
}

// ---- Percents ----

int PercentOf(int64_t part, int64_t whole) {
    if (whole <= 0 || part <= 0) return 0;
    if (part >= whole) return 100;
    // Large totals divide by whole / 100 first (no overflow, and within a hair of exact); small ones
    // multiply first, where whole / 100 would be 0 or far off.
    int64_t p = whole >= 10'000 ? part / (whole / 100) : part * 100 / whole;
    return static_cast<int>(std::clamp<int64_t>(p, 0, 100));
}

int FilePercent(const ProgressCounters& counters) {
    ProgressCounters c = Clamped(counters);
    if (c.remaining == 0) return 0;
    return PercentOf(c.Current(), c.Total());
}

int SegmentCellPercent(const SegmentProgress& segment) {
    if (segment.complete) return 100;
    return PercentOf(segment.position - segment.start, segment.end - segment.start);
}

double ConnectionSpeedKps(int64_t bytesNow, int64_t bytesBefore, uint64_t intervalMs) {
    if (intervalMs == 0) intervalMs = 1;
    return static_cast<double>(bytesNow - bytesBefore) / kKilo / (static_cast<double>(intervalMs) / 1000.0);
}

// ---- Progress text ----

ProgressTextResult ProgressText(const ProgressCounters& counters, bool complete, int64_t itemSize) {
    ProgressCounters c = Clamped(counters);
    const int64_t cur = c.Current();
    // More arrived than the total allows: the total was wrong, so it counts as unknown.
    if (c.remaining != 0 && cur > c.Total()) c.remaining = 0;
    const int64_t total = c.Total();

    ProgressTextResult r;
    r.current = cur;
    r.total = total;
    const std::string now = SizeText(cur);
    if (c.remaining != 0 && total != 0) {
        const unsigned long long pct = static_cast<unsigned long long>(PercentOf(cur, total));
        r.text = Printf(Fmt(IDS_PROGRESS_KNOWN).c_str(), now.c_str(), SizeText(total).c_str(), pct);
    } else if (complete || (c.done > 0 && c.done == itemSize)) {
        r.text = Printf(Fmt(IDS_PROGRESS_DONE).c_str(), now.c_str(), now.c_str());
    } else {
        r.text = FillArgs(LoadString(IDS_PROGRESS_UNKNOWN), {now});
    }
    return r;
}

// ---- Time line ----

std::string HmsText(int64_t seconds) {
    Hms t = SplitSeconds(seconds);
    return Printf(Fmt(IDS_TIME_LEFT).c_str(), t.hours, t.minutes, t.seconds);
}

std::string SpeedTimeText(int64_t seconds, double bytesPerSecond, bool sizeKnown) {
    Hms t = SplitSeconds(seconds);
    return Printf(Fmt(sizeKnown ? IDS_TIME_LEFT_AT : IDS_TIME_SPENT_AT).c_str(), t.hours, t.minutes, t.seconds,
                  SpeedText(bytesPerSecond).c_str());
}

std::string BasicTimeText(double averageKps, int64_t secondsLeft) {
    if (averageKps <= 0) return LoadString(IDS_TIME_CALCULATING);
    Hms t = SplitSeconds(secondsLeft);
    if (t.hours >= 2) return Printf(Fmt(IDS_TIME_ABOUT_HOURS).c_str(), t.hours, t.minutes);
    if (t.hours == 1) return Printf(Fmt(IDS_TIME_ABOUT_HOUR).c_str(), t.hours, t.minutes);
    if (t.minutes >= 2) return Printf(Fmt(IDS_TIME_ABOUT_MINUTES).c_str(), t.minutes);
    if (t.minutes == 1) return Printf(Fmt(IDS_TIME_ABOUT_MINUTE).c_str(), t.minutes);
    return LoadString(IDS_TIME_UNDER_MINUTE);
}

bool BasicTimeFmtSetting() {
    return ReadInt("BasicTimeFmt", 0) != 0;
}

void CSpeedMeter::RestartSampling(uint64_t nowMs) {
    m_speed = 0;
    m_speedStart = nowMs;
}

void CSpeedMeter::Reset() {
    *this = CSpeedMeter();
}

TimeLineResult CSpeedMeter::TimeLine(const TimeLineInput& input) {
    TimeLineResult r;
    const uint64_t now = input.nowMs;
    if (!m_started) {
        m_started = true;
        m_speedStart = now;
    }
    m_speed = 0;
    m_estimate.clear();
    r.elapsedSeconds = input.elapsedSeconds;

    if (input.stopped) return r;
    if (input.complete) {
        r.text = LoadString(IDS_TIME_DONE);
        return r;
    }
    r.measured = true;

    const ProgressCounters c = Clamped(input.counters);
    const double rate = input.bytesPerSecond > 0 ? input.bytesPerSecond : 0;
    m_speed = rate / kKilo;
    r.kpsText = Printf("%0.1f", m_speed);
    const int64_t remaining = NonNegative(c.Total() - c.Current());
    m_secondsLeft = 0;
    if (rate > 0) {
        const double left = std::ceil(static_cast<double>(remaining) / rate);
        m_secondsLeft = static_cast<int64_t>(std::min(left, static_cast<double>(kMaxSeconds)));
    }
    const bool sizeKnown = c.remaining != 0 && c.Total() != 0;
    if (rate > 0 && sizeKnown) m_estimate = HmsText(m_secondsLeft);

    if (!input.statusOnly) {
        const bool basic = input.basicTimeFmt.has_value() ? *input.basicTimeFmt : BasicTimeFmtSetting();
        if (basic) {
            // Without a known size there is nothing to count down; "less than a minute" would mislead.
            r.text = BasicTimeText(sizeKnown ? m_speed : 0, m_secondsLeft);
        } else if (rate > 0) {
            if (sizeKnown) {
                r.text = SpeedTimeText(m_secondsLeft, rate, true);
                r.remainSecSent = true;
            } else {
                r.text = SpeedTimeText(static_cast<int64_t>((now - std::min(now, m_speedStart)) / 1000), rate,
                                       false);
            }
        }
    }

    r.averageKps = m_speed;
    r.secondsLeft = m_secondsLeft;
    r.estimate = m_estimate;
    return r;
}

// ---- Title ----

namespace {

std::string PercentText(int percent) {
    return Printf(Fmt(IDS_TITLE_PERCENT).c_str(), static_cast<unsigned long long>(percent));
}

std::string TitleSize(int64_t c) {
    return FillArgs(LoadString(IDS_TITLE_SIZE), {SizeText(c)});
}

}  // namespace

TitleParts Title(const TitleInput& in) {
    TitleParts t;
    const ProgressCounters raw = Clamped(in.counters);
    if (raw.remaining > 0) t.filePercent = PercentText(PercentOf(raw.Current(), raw.Total()));

    ProgressCounters c = AdjustForRun(raw, in.totals, in.itemIndex, in.finished);
    if (c.remaining > 0) {
        t.totalPercentValue = PercentOf(c.Current(), c.Total());
        t.totalPercent = PercentText(t.totalPercentValue);
    }

    const int n = in.totals.totalFiles;
    if (in.finished && in.itemIndex + 1 < n && n >= 2) {
        t.leading = t.totalPercent;
        t.filePercent = PercentText(0);
    } else if (in.finished) {
        t.leading = PercentText(100);
        t.filePercent = t.leading;
        t.totalPercent = t.leading;
        t.totalPercentValue = 100;
    } else {
        if (c.remaining == 0) c.remaining = NonNegative(in.itemSize - in.bytesPresent);
        const int64_t cur = c.Current();
        if (c.remaining == 0)
            t.leading = cur == 0 ? PercentText(0) : TitleSize(cur);
        else if (c.Total() <= 1000)
            t.leading = TitleSize(cur);
        else
            t.leading = PercentText(PercentOf(cur, c.Total()));
    }

    const bool ownDescription = !in.description.empty() && in.description != in.defaultDescription;
    // A description may quote an address with its login; the title is shown to everyone around.
    const std::string description = MaskUrlPasswords(in.description);
    const std::string fileName = MaskUrlPasswords(in.fileName);
    t.text = (in.paused ? LoadString(IDS_TITLE_PAUSED) : "") + t.leading + " - " +
             (ownDescription ? description : fileName);
    if (n >= 2) t.text += Printf(Fmt(IDS_TITLE_X_OF_Y).c_str(), in.itemIndex + 1, n);
    // Only the fixed suffix carries the placeholder; names and descriptions stay as they are.
    t.title = t.text + ApplyAppName(LoadString(IDS_TITLE_APP));

    t.faceArgs = {fileName,
                  description,
                  t.filePercent,
                  t.totalPercent,
                  std::to_string(std::max(in.itemIndex + 1, 1)),
                  std::to_string(std::max(n, 1))};
    return t;
}

// ---- Top line and file line ----

int TopLineAllowance(int windowWidth, int clientWidthAtCreation) {
    return (windowWidth - clientWidthAtCreation) / 6;
}

std::string ShortenUrl(std::string_view url, int allowance) {
    const int64_t len = static_cast<int64_t>(url.size());
    const int64_t w = allowance;
    if (len <= 47 + w) return std::string(url);
    const size_t slash = url.rfind('/');
    if (slash != std::string_view::npos && slash >= 1) {
        const int64_t p = static_cast<int64_t>(slash);
        if (len - p < 44 + w) {
            const int64_t head = std::clamp<int64_t>(p + w - len + 44, 0, p);
            return std::string(url.substr(0, static_cast<size_t>(head))) + "..." +
                   std::string(url.substr(slash));
        }
    }
    const int64_t head = std::max<int64_t>(w + 31, 0);
    const int64_t tail = std::max<int64_t>(w + 13, 0);
    // A window so wide that head and tail would overlap shows the whole address instead.
    if (head + tail >= len) return std::string(url);
    return std::string(url.substr(0, static_cast<size_t>(head))) + "..." +
           std::string(url.substr(static_cast<size_t>(len - tail)));
}

std::string TopLineText(const std::string& description, const std::string& url, bool hideUrls,
                        int allowance) {
    if (!description.empty()) return MaskUrlPasswords(description);
    // The file name is already decoded; decoding it again would change a name holding "%41".
    if (hideUrls) return ShortenUrl(FileNameFromUrl(url), allowance);
    // Masked before it is cut, so no piece of a password survives the cut.
    return UnescapeUrl(ShortenUrl(MaskUrlPasswords(url), allowance));
}

std::string WithFileOf(const std::string& text, int itemIndex, int totalFiles) {
    if (totalFiles < 2) return text;
    return text + Printf(Fmt(IDS_TOP_FILE_X_OF_Y).c_str(), itemIndex + 1, totalFiles);
}

std::string FileOfText(int itemIndex, int totalFiles) {
    return Printf(Fmt(IDS_FILE_X_OF_Y).c_str(), itemIndex + 1, totalFiles);
}

std::string FileLine(const std::string& path, const std::string& documentsFolder) {
    const std::string prefix = WithoutTrailingSeparators(documentsFolder);
    if (prefix.empty() || IsRootPath(prefix)) return path;
    if (path.size() > prefix.size() + 1 && IsSeparator(path[prefix.size()]) &&
        SamePath(path.substr(0, prefix.size()), prefix))
        return path.substr(prefix.size() + 1);
    return path;
}

// ---- Status box ----

std::string ResumedStatus(int resumeCount, bool compact) {
    const int text = compact ? IDS_STATUS_RESUMED_SHORT : resumeCount == 1 ? IDS_STATUS_RESUMED_ONCE : IDS_STATUS_RESUMED;
    return Printf(Fmt(text).c_str(), resumeCount);
}

std::string NoResumeStatus(bool compact) {
    return LoadString(compact ? IDS_STATUS_NO_RESUME_SHORT : IDS_STATUS_NO_RESUME);
}

std::string DisconnectedStatus(bool compact) {
    return LoadString(compact ? IDS_STATUS_DISCONNECTED_SHORT : IDS_STATUS_DISCONNECTED);
}

std::string CreatingAccelerationFileText() {
    return LoadString(IDS_CREATING_ACCEL_FILE);
}

std::string PausedStatus() {
    return LoadString(IDS_STATUS_PAUSED);
}

std::string FinishedSummary(const std::vector<FinishedFile>& files, int64_t seconds) {
    if (files.empty()) return "";
    int64_t bytes = 0;
    bool oneFolder = true;
    const std::string folder = FolderOf(files.front().path);
    for (const FinishedFile& f : files) {
        bytes += NonNegative(f.bytes);
        if (FolderOf(f.path) != folder) oneFolder = false;
    }
    const std::string size = SizeText(bytes);
    const std::string time = HmsText(seconds);
    if (files.size() == 1) return FillArgs(LoadString(IDS_FINISHED_ONE), {FileNameOf(files.front().path), size, folder, time});
    const std::string count = std::to_string(files.size());
    if (!oneFolder) return FillArgs(LoadString(IDS_FINISHED_MANY_PLACES), {count, size, time});
    return FillArgs(LoadString(IDS_FINISHED_MANY), {count, size, folder, time});
}

std::string ItemErrorLine(std::string_view errorText) {
    std::string text;
    for (char c : errorText) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        if (control) c = ' ';
        if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
        text += c;
    }
    const auto [code, cause] = SplitItemError(text);
    if (!cause.empty() || code.empty()) return cause;
    static const struct {
        const char* code;
        int text;
    } kCodes[] = {
        {"NotFound", IDS_STOP_NOT_FOUND},
        {"Connect", IDS_STOP_CONNECT},
        {"Network", IDS_STOP_NETWORK},
        {"Login", IDS_STOP_LOGIN},
        {"NameLookup", IDS_STOP_NAME_LOOKUP},
        {"NotAllowedAccess", IDS_STOP_NOT_ALLOWED},
        {"ServerProblem(?)", IDS_STOP_SERVER_PROBLEM},
        {"NoSSL", IDS_STOP_NO_SSL},
        {"FolderDeleted/DiskNotInserted", IDS_STOP_FOLDER_GONE},
        {"BadURL", IDS_STOP_BAD_URL},
        {"SizeChanged", IDS_STOP_SIZE_CHANGED},
        {"Redirect", IDS_STOP_REDIRECT},
        {"Checksum", IDS_STOP_CHECKSUM},
        {"???", IDS_STOP_UNCLASSED},
    };
    for (const auto& known : kCodes)
        if (EqualsNoCase(code, known.code)) return ApplyAppName(LoadString(known.text));
    if (code.size() > 1 && code[0] == '#') return FillArgs(LoadString(IDS_STOP_STATUS), {code.substr(1)});
    return code.empty() ? LoadString(IDS_STOP_UNCLASSED) : code;
}

}  // namespace wf
