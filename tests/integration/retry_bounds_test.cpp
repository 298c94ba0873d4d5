// Every retry loop of a transfer job ends: against servers that drop, stall, refuse ranges or are
// busy, the job gives up within the bounds of its settings, gives the item a reason and tells the
// window, keeping the bytes already on disk. The tests run on virtual time (the job's tick and
// countdowns move only when the loop is idle), so minutes of time-outs pass in moments.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/job_messages.h"
#include "engine/name_lookup.h"
#include "engine/transfer_job.h"
#include "platform/clock.h"
#include "protocols/http/http_client.h"
#include "support/fault_server.h"
#include "support/files.h"
#include "support/job_driver.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::Fault;
using test::FaultRequest;
using test::FaultServer;
using test::JobDriver;
using test::SetSetting;
using test::VirtualTime;

constexpr int64_t kSize = 300000;
constexpr int64_t kPartial = 100000;

class RetryBoundsTest : public testing::Test {
  protected:
    void SetUp() override {
        SetZeroRangeOff(false);
        SetProcessQuiet(false);
        SetSetting("BusyPause", 2);
        SetSetting("RetryConnectTimes", 3);
        m_source = m_home.Root() + "/www/source.bin";
        m_out = m_home.Root() + "/home/Downloads/file.bin";
        ASSERT_TRUE(test::MakeRandomFile(m_source, kSize, 23));
        ASSERT_TRUE(m_server.SetFile(m_source));
        m_time.HoldWhile([this] { return m_server.Busy(); });
    }
    void TearDown() override {
        SetZeroRangeOff(false);
        SetResolver(nullptr);
        NameCache().Clear();
    }
    void PutPartial() {
        std::filesystem::create_directories(m_home.Root() + "/home/Downloads");
        test::WriteText(m_out, test::ReadText(m_source).substr(0, kPartial));
        m_driver.Item().SetSize(kSize);
        m_driver.Item().SetDoneCount(kPartial);
    }
    // The requests the server finished, once the job has let go of every connection.
    std::vector<FaultRequest> Requests(size_t expected) {
        m_server.WaitForRequests(expected, 3000);
        return m_server.Requests();
    }
    int64_t BytesOnDisk() { return std::max<int64_t>(test::FileLength(m_driver.Item().LocalPath()), 0); }
    std::vector<LPARAM> PauseRequests() {
        std::vector<LPARAM> r;
        for (const MSG& m : m_driver.Window().m_msgs)
            if (m.message == MSG_PAUSE_REQUEST) r.push_back(m.lParam);
        return r;
    }

    test::TempHome m_home;
    VirtualTime m_time;  // before the driver: the job's timers must run on it
    JobDriver m_driver;
    FaultServer m_server;
    std::string m_source;
    std::string m_out;
};

// ---- the table: one misbehaving server per row, and the end state it must lead to ----

enum class End {
    Done,        // the file is complete
    RetryLater,  // the item keeps an error text; the window is asked to pause, retry later
    Stopped,     // the item keeps an error text; the window is asked to pause (an error to see)
    Fatal,       // quiet mode: the run ends with the item's error text
};

struct BoundCase {
    const char* name;
    std::vector<Fault> script = {};  // faults for the first requests
    Fault then;                      // every request after them
    End end;
    const char* error;       // the item's error text ("" when done)
    size_t requests;         // requests the server saw in all
    int64_t bytes;           // bytes left in the partial file; -1: the whole file, byte for byte
    bool resume = false;     // kPartial bytes are on disk and recorded
    bool knownSize = false;  // the item knows its size (kSize) before the first request
    bool quiet = false;
    std::vector<std::pair<const char*, int>> settings = {};
    int maxSeconds = 120;  // virtual seconds the case may take
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const kLost4 =
    "ERR:Connect: The server closed the connection 4 times without sending more of the file; try again "
    "later.";
// The same from a server that does not resume: every try starts at the first byte again.
const char* const kLostNoResume4 =
    "ERR:Connect: The server closed the connection 4 times before the file was complete, and it cannot "
    "resume; try again later.";
const char* const kLength = "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n";
const char* const k416 =
    "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */300000\r\nContent-Length: 0\r\n\r\n";
// A connection time-out of 10 s and two retries of it (BusyReconnect is on by default).
const std::vector<std::pair<const char*, int>> kShortConnect = {{"ConnectTimeout", 10},
                                                                {"BusyRetryTimes", 2}};
const char* const kRangeRefused =
    "ERR:#416: The server refuses to send the part of the file asked for, also when asked again without a "
    "range.";
const char* const kTimedOut3 =
    "ERR:Connect: No answer from the server within 10 seconds, 3 times in a row; try again later.";

class RetryBoundsTable : public RetryBoundsTest, public testing::WithParamInterface<BoundCase> {};

TEST_P(RetryBoundsTable, EndsWithinTheBoundsWithAReason) {
    const BoundCase& c = GetParam();
    for (const auto& [name, value] : c.settings) SetSetting(name, value);
    m_server.Script(c.script);
    m_server.SetDefault(c.then);
    if (c.resume) PutPartial();
    if (c.knownSize) m_driver.Item().SetSize(kSize);

    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out, c.quiet));
    ASSERT_TRUE(m_driver.RunToEnd(m_time, c.maxSeconds)) << "no end after " << m_time.Seconds() << " s\n"
                                                         << m_driver.Job().LogText();
    const std::string log = m_driver.Job().LogText();
    SCOPED_TRACE(log.substr(log.size() > 6000 ? log.size() - 6000 : 0));
    const test::CJobWindow& window = m_driver.Window();

    // An expected text that ends after its class ("ERR:ServerProblem(?): ") leaves the cause open.
    const std::string error = c.error;
    if (error.size() > 2 && error.compare(error.size() - 2, 2, ": ") == 0) {
        EXPECT_EQ(m_driver.Job().LastErrorText().rfind(error, 0), 0u) << m_driver.Job().LastErrorText();
    } else {
        EXPECT_EQ(m_driver.Job().LastErrorText(), error);
    }
    const std::vector<LPARAM> pauses = PauseRequests();
    switch (c.end) {
        case End::Done:
            EXPECT_EQ(window.Count(MSG_FILE_DONE), 1);
            EXPECT_TRUE(pauses.empty());
            break;
        case End::RetryLater:
        case End::Stopped:
            EXPECT_EQ(window.Count(MSG_FILE_DONE), 0);
            ASSERT_EQ(pauses.size(), 1u);
            EXPECT_EQ(pauses[0], c.end == End::RetryLater ? 1 : 0);
            // A pause request after MSG_JOB_STOPPED would find the window stopped already.
            EXPECT_EQ(window.Count(MSG_JOB_STOPPED), 0);
            EXPECT_EQ(window.Count(MSG_JOB_FATAL), 0);
            EXPECT_FALSE(m_driver.Job().IsBusy());
            break;
        case End::Fatal:
            EXPECT_EQ(window.Count(MSG_JOB_FATAL), 1);
            EXPECT_TRUE(pauses.empty());
            EXPECT_TRUE(m_driver.Boxes().empty());
            break;
    }
    EXPECT_FALSE(m_driver.Item().IsFinished() && c.end != End::Done);
    if (c.bytes < 0) {
        EXPECT_TRUE(test::SameFiles(m_driver.Item().LocalPath(), m_source));
    } else {
        EXPECT_EQ(BytesOnDisk(), c.bytes);
        if (c.bytes > 0) {
            EXPECT_TRUE(test::IsPrefixOf(m_driver.Item().LocalPath(), m_source));
        }
    }
    EXPECT_EQ(Requests(c.requests).size(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RetryBoundsTable,
    testing::Values(
        // Closed before a complete reply: lost connections, retried RetryConnectTimes (3) times.
        BoundCase{.name = "close_before_reply",
                  .then = Fault::Raw(""),
                  .end = End::RetryLater,
                  .error = kLost4,
                  .requests = 4,
                  .bytes = 0},
        BoundCase{.name = "headers_never_end",
                  .then = Fault::Raw(kLength),
                  .end = End::RetryLater,
                  .error = kLost4,
                  .requests = 4,
                  .bytes = 0},
        BoundCase{.name = "length_without_body",
                  .then = Fault::Raw(std::string(kLength) + "\r\n"),
                  .end = End::RetryLater,
                  .error = kLost4,
                  .requests = 4,
                  .bytes = 0},
        BoundCase{.name = "close_before_reply_quiet",
                  .then = Fault::Raw(""),
                  .end = End::Fatal,
                  .error = kLost4,
                  .requests = 4,
                  .bytes = 0,
                  .quiet = true},
        // What was on disk stays; a retry that brings nothing new counts.
        BoundCase{.name = "close_before_reply_resuming",
                  .then = Fault::Raw(""),
                  .end = End::RetryLater,
                  .error = kLost4,
                  .requests = 4,
                  .bytes = kPartial,
                  .resume = true},
        // The same servers holding the connection: the connect time-out covers the wait for a reply.
        BoundCase{.name = "silence_after_accept",
                  .then = Fault::Stall(),
                  .end = End::RetryLater,
                  .error = kTimedOut3,
                  .requests = 3,
                  .bytes = 0,
                  .settings = kShortConnect},
        BoundCase{.name = "headers_never_end_silent",
                  .then = Fault::Stall(kLength),
                  .end = End::RetryLater,
                  .error = kTimedOut3,
                  .requests = 3,
                  .bytes = 0,
                  .settings = kShortConnect},
        BoundCase{.name = "length_without_body_silent",
                  .then = Fault::Stall(std::string(kLength) + "\r\n"),
                  .end = End::RetryLater,
                  .error = kTimedOut3,
                  .requests = 3,
                  .bytes = 0,
                  .settings = kShortConnect},
        // No body whatever the headers say, and no file.
        BoundCase{.name = "no_content_with_chunked_coding",
                  .then = Fault::Raw("HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n"),
                  .end = End::Stopped,
                  .error = "ERR:#204: The server answered \"204 No Content\": it has no file to send.",
                  .requests = 1,
                  .bytes = 0},
        // A body delimited by the close that brought nothing is a valid empty file...
        BoundCase{.name = "empty_body_until_close",
                  .then = Fault::Raw("HTTP/1.1 200 OK\r\n\r\n"),
                  .end = End::Done,
                  .error = "",
                  .requests = 1,
                  .bytes = 0},
        // ... but not the file of a known size: that is retried within bounds.
        BoundCase{.name = "empty_body_for_a_known_size",
                  .then = Fault::Raw("HTTP/1.1 200 OK\r\n\r\n"),
                  .end = End::RetryLater,
                  .error = kLostNoResume4,
                  .requests = 4,
                  .bytes = 0,
                  .knownSize = true},
        // One retry without a Range, then the item stops.
        BoundCase{.name = "range_refused",
                  .then = Fault::Raw(k416),
                  .end = End::Stopped,
                  .error = kRangeRefused,
                  .requests = 2,
                  .bytes = 0},
        BoundCase{.name = "range_refused_resuming",
                  .then = Fault::Raw(k416),
                  .end = End::Stopped,
                  .error = kRangeRefused,
                  .requests = 2,
                  .bytes = kPartial,
                  .resume = true},
        BoundCase{
            .name = "partial_answer_from_elsewhere",
            .then = Fault::PartialFrom(50000),
            .end = End::Stopped,
            .error = "ERR:ServerProblem(?): The server sends another part of the file than the one asked "
                     "for, also when asked for the whole file.",
            .requests = 2,
            .bytes = kPartial,
            .resume = true},
        // A server that ignores Range and cuts the body: every cut counts, since the next try
        // starts at the first byte again.
        BoundCase{.name = "body_shorter_than_its_length",
                  .then = Fault::WholeCut(100000),
                  .end = End::RetryLater,
                  .error = kLostNoResume4,
                  .requests = 4,
                  .bytes = 100000},
        BoundCase{.name = "chunked_body_cut_off",
                  .then = Fault::WholeCut(100000, "chunked"),
                  .end = End::RetryLater,
                  .error = kLostNoResume4,
                  .requests = 4,
                  .bytes = 100000},
        BoundCase{.name = "huge_length_cut_off",
                  .then = Fault::WholeCut(100000, "huge"),
                  .end = End::RetryLater,
                  .error = kLostNoResume4,
                  .requests = 4,
                  .bytes = 100000},
        // A part that would end beyond 2^63-1 is refused at once; the bytes on disk stay.
        BoundCase{.name = "huge_partial_length_resuming",
                  .then = Fault::Raw(
                      "HTTP/1.1 206 Partial Content\r\nContent-Length: 9223372036854775807\r\n\r\nabc"),
                  .end = End::Stopped,
                  .error = "ERR:ServerProblem(?): ",
                  .requests = 1,
                  .bytes = kPartial,
                  .resume = true},
        // A resuming server: each cut further than the last starts the count afresh; then three
        // that bring nothing more.
        BoundCase{.name = "cut_further_each_time_then_not",
                  .script = {Fault::DropAt(50000), Fault::DropAt(50000)},
                  .then = Fault::DropAt(0),
                  .end = End::RetryLater,
                  .error = kLost4,
                  .requests = 6,
                  .bytes = 100000},
        // Without resume, getting further keeps nothing: the bound holds however far each try gets
        // (a server cutting at random points was retried for good).
        BoundCase{.name = "no_resume_cut_further_each_time",
                  .script = {Fault::WholeCut(50000), Fault::WholeCut(100000), Fault::WholeCut(150000)},
                  .then = Fault::WholeCut(200000),
                  .end = End::RetryLater,
                  .error = kLostNoResume4,
                  .requests = 4,
                  .bytes = 200000},
        // Retries that end with the whole file.
        BoundCase{.name = "cut_twice_then_whole",
                  .script = {Fault::WholeCut(100000), Fault::WholeCut(100000), Fault::WholeCut(100000)},
                  .then = Fault::WholeCut(-1),
                  .end = End::Done,
                  .error = "",
                  .requests = 4,
                  .bytes = -1},
        // Silence after some data: data time-outs count as retries. Without resume support the
        // time-out is DataTimeout2 minutes.
        BoundCase{.name = "silence_in_the_body",
                  .then = Fault::WholeCut(100000, "", true),
                  .end = End::RetryLater,
                  .error = "ERR:Connect: No data from the server for 60 seconds, 4 times without getting "
                           "further; try again later.",
                  .requests = 5,
                  .bytes = 100000,
                  .settings = {{"DataTimeout2", 1}},
                  .maxSeconds = 600},
        // The busy limit: the item says so, and the window learns it.
        BoundCase{.name = "busy_limit",
                  .then = Fault::Raw(""),
                  .end = End::RetryLater,
                  .error = "ERR:ServerBusy: 127.0.0.1 was busy 2 times in a row; try again later.",
                  .requests = 3,
                  .bytes = 0,
                  .settings = {{"RetryConnectTimes", 10}, {"BusyRetryTimes", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the one-second tick ----

TEST_F(RetryBoundsTest, BusyLimitLeavesItsStatusText) {
    SetSetting("BusyRetryTimes", 1);
    m_server.SetDefault(Fault::Raw(""));
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out));
    ASSERT_TRUE(m_driver.RunToEnd(m_time, 60));
    EXPECT_EQ(m_driver.Job().StatusText(), "Error:  Server busy: 127.0.0.1");
}

TEST_F(RetryBoundsTest, ConnectTimeOutWaitsBusyPauseCountingDown) {
    SetSetting("ConnectTimeout", 10);
    SetSetting("BusyPause", 4);
    SetSetting("BusyRetryTimes", 1);
    m_server.SetDefault(Fault::Stall());
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out));
    std::vector<std::string> statuses;
    std::vector<int64_t> at;
    ASSERT_TRUE(m_time.Run(
        [&] {
            const std::string& s = m_driver.Job().StatusText();
            if (statuses.empty() || statuses.back() != s) {
                statuses.push_back(s);
                at.push_back(m_time.Seconds());
            }
            return m_driver.Ended();
        },
        60));
    const std::string& log = m_driver.Job().LogText();
    EXPECT_NE(log.find("Connect Timeout (10 seconds)"), std::string::npos);
    // The first time-out comes after 10 s; the wait then counts down once a second.
    std::vector<std::string> waits;
    for (size_t i = 0; i < statuses.size(); ++i) {
        if (statuses[i].rfind("Server busy, waiting to retry", 0) != 0) continue;
        if (waits.empty()) {
            EXPECT_EQ(at[i], 10);
        }
        waits.push_back(statuses[i]);
    }
    const std::vector<std::string> expected = {"Server busy, waiting to retry (3)...",
                                               "Server busy, waiting to retry (2)...",
                                               "Server busy, waiting to retry (1)..."};
    EXPECT_EQ(waits, expected);
    EXPECT_TRUE(m_driver.Window().HasState(kStateBusyWait));
    ASSERT_EQ(m_driver.Boxes().size(), 1u);
    EXPECT_NE(m_driver.Boxes()[0].find("timed out getting a response from the server"), std::string::npos);
}

// The waits of a job as they show: every status text it had, in order, with no repeats.
std::vector<std::string> StatusesToEnd(JobDriver& driver, VirtualTime& time, int maxSeconds) {
    std::vector<std::string> statuses;
    const bool ended = time.Run(
        [&] {
            const std::string& s = driver.Job().StatusText();
            if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
            return driver.Ended();
        },
        maxSeconds);
    EXPECT_TRUE(ended) << driver.Job().LogText();
    return statuses;
}

// The countdown values of the statuses that start with prefix ("... (5)...").
std::vector<int> Countdown(const std::vector<std::string>& statuses, const std::string& prefix) {
    std::vector<int> counts;
    for (const std::string& s : statuses)
        if (s.rfind(prefix, 0) == 0) counts.push_back(std::atoi(s.c_str() + s.rfind('(') + 1));
    return counts;
}

// A connection the server closed is no busy server: the wait says what happened, and the file is
// resumed after it.
TEST_F(RetryBoundsTest, ALostConnectionWaitsSayingTheServerClosedIt) {
    SetSetting("BusyPause", 3);
    m_server.Script({Fault::DropAt(100000)});
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out));
    const std::vector<std::string> statuses = StatusesToEnd(m_driver, m_time, 60);
    EXPECT_EQ(Countdown(statuses, "The server closed the connection, retrying"), (std::vector<int>{3, 2, 1}));
    EXPECT_TRUE(Countdown(statuses, "Server busy").empty());
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(test::SameFiles(m_driver.Item().LocalPath(), m_source));
}

// A 503 that says when to come back is waited for that long (at most ten minutes) and asked again;
// one that does not stops the item as other server errors do.
struct BusyAnswerCase {
    const char* name;
    std::string retryAfter;  // "" = no Retry-After header; "+N" = an HTTP date N seconds ahead
    int wait;                // seconds waited before the second request; 0: the item stops
};

void PrintTo(const BusyAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class BusyAnswers : public RetryBoundsTest, public testing::WithParamInterface<BusyAnswerCase> {};

TEST_P(BusyAnswers, RetryAfterIsWaitedFor) {
    const BusyAnswerCase& c = GetParam();
    std::string value = c.retryAfter;
    if (!value.empty() && value[0] == '+') {
        // The job's clock is the virtual one, which starts at Clock().UnixTime().
        char date[64];
        const time_t when = static_cast<time_t>(Clock().UnixTime() + std::atoi(value.c_str() + 1));
        std::tm utc{};
        gmtime_r(&when, &utc);
        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        value = date;
    }
    const std::string body = "Come back later";
    m_server.Script({Fault::Raw("HTTP/1.1 503 Service Unavailable\r\n" +
                                (value.empty() ? std::string() : "Retry-After: " + value + "\r\n") +
                                "Content-MD5: " + "AAAAAAAAAAAAAAAAAAAAAA==\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body)});
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out));
    const std::vector<std::string> statuses = StatusesToEnd(m_driver, m_time, 700);
    // The busy answer's headers say nothing about the file.
    EXPECT_EQ(m_driver.Item().Text(TextField::Checksum), "");
    const std::vector<int> waits = Countdown(statuses, "Server busy, waiting to retry");
    if (c.wait == 0) {
        EXPECT_TRUE(waits.empty());
        EXPECT_EQ(m_driver.Job().LastErrorText().rfind("ERR:ServerProblem(?): Server error 503", 0), 0u)
            << m_driver.Job().LastErrorText();
        EXPECT_EQ(Requests(1).size(), 1u);
        return;
    }
    ASSERT_FALSE(waits.empty());
    if (!c.retryAfter.empty() && c.retryAfter[0] == '+') {
        // A date names a whole second: when the job's clock has moved on into the next second by
        // the time the answer is read (a slow machine, the sanitizers), one second less is right.
        EXPECT_GE(waits.front(), c.wait - 1);
        EXPECT_LE(waits.front(), c.wait);
    } else {
        EXPECT_EQ(waits.front(), c.wait);
    }
    EXPECT_EQ(waits.back(), 1);
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(test::SameFiles(m_driver.Item().LocalPath(), m_source));
    EXPECT_EQ(Requests(2).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Servers, BusyAnswers,
                         testing::Values(BusyAnswerCase{"seconds", "7", 7},
                                         BusyAnswerCase{"http_date", "+20", 20},
                                         BusyAnswerCase{"now", "0", 1},
                                         BusyAnswerCase{"capped_at_ten_minutes", "86400", 600},
                                         BusyAnswerCase{"unreadable", "soon", 0},
                                         BusyAnswerCase{"none", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A transfer that reached the end of the item while the server keeps the connection open (all the
// chunks, no last chunk) is closed by the tick after the one that noticed it, and finished.
TEST_F(RetryBoundsTest, CompleteButConnectedIsClosedOnTheNextTick) {
    m_server.SetDefault(Fault::WholeCut(-1, "chunked", true));
    m_driver.Item().SetSize(kSize);
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out));
    ASSERT_TRUE(m_time.Run([&] { return m_driver.Job().Received() == kSize; }, 5))
        << m_driver.Job().Received() << "\n"
        << m_driver.Job().LogText();
    const int64_t complete = m_time.Seconds();
    ASSERT_TRUE(m_driver.RunToEnd(m_time, 5));
    EXPECT_LE(m_time.Seconds() - complete, 2);
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(test::SameFiles(m_driver.Item().LocalPath(), m_source));
    EXPECT_EQ(Requests(1).size(), 1u);
}

// Randomness the test decides, in use while it lives.
class FixedRandom : public IRandom {
  public:
    FixedRandom() { SetRandom(this); }
    ~FixedRandom() override { SetRandom(nullptr); }
    uint32_t Below(uint32_t) override { return m_value; }
    uint32_t m_value = 1;
};

TEST_F(RetryBoundsTest, WriteBehindIsFlushedOnARandomTick) {
    SetSetting("FileCache", 1);
    FixedRandom random;
    m_server.SetDefault(Fault::WholeCut(1000, "", true));
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out));
    ASSERT_TRUE(m_time.Run([&] { return m_driver.Job().Received() == 1000; }, 5));
    const int64_t start = m_time.Seconds();
    ASSERT_FALSE(m_time.Run([] { return false; }, 5));
    // Five ticks and no flush: the bytes wait in the cache.
    EXPECT_EQ(test::FileLength(m_out), 0) << m_time.Seconds() - start;
    random.m_value = 0;
    EXPECT_TRUE(m_time.Run([&] { return test::FileLength(m_out) == 1000; }, 1));
}

// ---- settings are read where they are used ----

TEST_F(RetryBoundsTest, ConnectTimeoutIsReadWhenTheCountdownStarts) {
    SetSetting("ConnectTimeout", 60);
    SetSetting("BusyRetryTimes", 0);
    m_server.SetDefault(Fault::Stall());
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out));
    SetSetting("ConnectTimeout", 7);  // after the job was made, before it connects
    ASSERT_TRUE(m_driver.RunToEnd(m_time, 30));
    EXPECT_EQ(m_time.Seconds(), 7);
    EXPECT_NE(m_driver.Job().LogText().find("Connect Timeout (7 seconds)"), std::string::npos);
}

TEST_F(RetryBoundsTest, DataTimeoutIsReadAtEveryTick) {
    // The first answer stalls after 1000 bytes; the retry is served whole.
    Fault stall = Fault::DropAt(1000);
    stall.hold = true;
    m_server.Script({stall});
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out));
    ASSERT_TRUE(m_time.Run([&] { return m_driver.Window().HasState(kStateTransferStarted); }, 5));
    EXPECT_EQ(m_driver.Job().DataTimeoutSeconds(), 300);  // DataTimeout, 5 minutes
    const int64_t start = m_time.Seconds();
    SetSetting("DataTimeoutSEC", 15);
    ASSERT_TRUE(m_driver.RunToEnd(m_time, 60));
    EXPECT_NE(m_driver.Job().LogText().find("Data Timeout (15 seconds since got data)"), std::string::npos);
    EXPECT_LE(m_time.Seconds() - start, 20);
    EXPECT_TRUE(test::SameFiles(m_driver.Item().LocalPath(), m_source));
    EXPECT_EQ(Requests(2).size(), 2u);
}

// A resolver that fails a given number of lookups and answers 127.0.0.1 after them; it notes the
// thread each lookup ran on.
class ScriptedResolver : public IResolver {
  public:
    explicit ScriptedResolver(int failures) : m_failures(failures) {}
    ResolveResult Resolve(const std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.push_back(std::this_thread::get_id());
        ResolveResult r;
        if (static_cast<int>(m_threads.size()) <= m_failures)
            r.error = 11001;  // host not found
        else
            r.address = "127.0.0.1";
        return r;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

  private:
    int m_failures;
    std::mutex m_mutex;
    std::vector<std::thread::id> m_threads;
};

TEST_F(RetryBoundsTest, AsyncNameLookupIsReadWhenTheRequestStarts) {
    auto resolver = std::make_shared<ScriptedResolver>(0);
    SetResolver(resolver);
    SetSetting("AsyncNameLookup", 1);
    ASSERT_TRUE(
        m_driver.Start("http://files.example:" + std::to_string(m_server.Port()) + "/file.bin", m_out));
    SetSetting("AsyncNameLookup", 0);
    ASSERT_TRUE(m_driver.RunToEnd(m_time, 10));
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1);
    // Resolved by the connection itself, on this thread: no lookup was started.
    const std::vector<std::thread::id> threads = resolver->Threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
}

struct LookupCase {
    const char* name;
    bool quiet;
    int failures;    // lookups the resolver fails before it answers
    size_t lookups;  // lookups made in all
    bool done;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class LookupRetryTest : public RetryBoundsTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(LookupRetryTest, AFailedLookupIsRetriedInQuietModeWithinBounds) {
    const LookupCase& c = GetParam();
    auto resolver = std::make_shared<ScriptedResolver>(c.failures);
    SetResolver(resolver);
    ASSERT_TRUE(m_driver.Start("http://files.example:" + std::to_string(m_server.Port()) + "/file.bin", m_out,
                               c.quiet));
    ASSERT_TRUE(m_driver.RunToEnd(m_time, 30));
    EXPECT_EQ(resolver->Threads().size(), c.lookups);
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), c.done ? 1 : 0);
    if (c.done) {
        EXPECT_TRUE(test::SameFiles(m_driver.Item().LocalPath(), m_source));
    } else {
        EXPECT_EQ(m_driver.Job().LastErrorText(), "ERR:NameLookup: ");
        EXPECT_EQ(m_driver.Window().Count(c.quiet ? MSG_JOB_FATAL : MSG_PAUSE_REQUEST), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LookupRetryTest,
                         testing::Values(LookupCase{"quiet_twice_then_found", true, 2, 3, true},
                                         LookupCase{"quiet_never_found", true, 99, 3, false},
                                         // The user is asked instead (the default answer is Cancel).
                                         LookupCase{"asked_when_not_quiet", false, 99, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the whole program: a run nobody can act on ends, resumable ----

struct RunCase {
    const char* name;
    Fault fault;  // every request
    int status;   // the program's exit status
    size_t requests;
    bool fileDone;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class WholeRunTest : public testing::TestWithParam<RunCase> {
  protected:
    void SetUp() override {
        m_home.ForTerminalRun();
        SetSetting("BusyPause", 1);
        SetSetting("RetryConnectTimes", 2);
    }
    test::TempHome m_home;
};

TEST_P(WholeRunTest, EndsOnItsOwnWithTheItemLeftToResume) {
    const RunCase& c = GetParam();
    FaultServer server;
    server.SetContent("0123456789");
    server.SetDefault(c.fault);
    const std::string saved = m_home.Root() + "/Saved";
    test::WriteText(m_home.Root() + "/block.ini",
                    "[Branded]\nAppName=Bound Tote\n[Tote]\nName=Bound\nTotalFiles=1\n"
                    "DefPath=" +
                        saved + "/\n[0000]\nURL=" + server.Url() + "\n");
    const std::string program = m_home.Root() + "/Bound";
    auto built = test::RunProcess({test::kBuilder, test::kProgram, m_home.Root() + "/block.ini", program});
    ASSERT_EQ(built.status, 0) << built.err;

    // Standard input is no terminal: nobody can press a key, so nothing may wait for one.
    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err);
    EXPECT_EQ(r.status, c.status);
    server.WaitForRequests(c.requests, 3000);
    EXPECT_EQ(server.RequestCount(), c.requests);
    EXPECT_EQ(std::filesystem::exists(saved + "/file.bin"), c.fileDone);
    const std::string list = test::ReadText(m_home.Home() + "/.local/share/WayfetchTote/Bound.data");
    if (!c.fileDone) {
        // The item is still in the list, to be fetched by the next run.
        EXPECT_NE(list.find(server.Url()), std::string::npos) << list;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, WholeRunTest,
                         testing::Values(RunCase{"lost_connections", Fault::Raw(""), 1, 3, false},
                                         RunCase{"empty_file", Fault::Raw("HTTP/1.1 200 OK\r\n\r\n"), 0, 1,
                                                 true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that does not resume and closes every connection early: with nobody at the keyboard
// the run gives up on that file after RetryConnectTimes tries, says why, and goes on to the next.
TEST_F(WholeRunTest, ANonResumingServerThatDropsIsLeftForTheNextFile) {
    FaultServer dropping, good;
    const std::string first(20000, 'a'), second(5000, 'b');
    dropping.SetContent(first);
    dropping.SetDefault(Fault::WholeCut(5000));
    good.SetContent(second);
    const std::string saved = m_home.Root() + "/Saved";
    test::WriteText(m_home.Root() + "/block.ini",
                    "[Branded]\nAppName=Bound Tote\n[Tote]\nName=Bound\nTotalFiles=2\nDefPath=" + saved +
                        "/\n[0000]\nURL=" + dropping.Url("/first.bin") + "\n[0001]\nURL=" + good.Url("/second.bin") +
                        "\n");
    const std::string program = m_home.Root() + "/Bound";
    auto built = test::RunProcess({test::kBuilder, test::kProgram, m_home.Root() + "/block.ini", program});
    ASSERT_EQ(built.status, 0) << built.err;
    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::ReadText(saved + "/second.bin"), second);
    EXPECT_FALSE(std::filesystem::exists(saved + "/first.bin"));
    EXPECT_EQ(dropping.RequestCount(), 3u);
    EXPECT_NE(r.err.find("first.bin: The server closed the connection 3 times before the file was complete, and it "
                         "cannot resume"),
              std::string::npos);
    EXPECT_EQ(r.err.find("Server busy"), std::string::npos);
}

}  // namespace
}  // namespace wf
