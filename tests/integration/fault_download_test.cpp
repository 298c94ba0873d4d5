// The transfer engine against our fault-injecting server: every kind of broken answer ends in a
// clear error or a retry, never a crash, and nothing but the partial file is written. The same
// tests run under AddressSanitizer and UndefinedBehaviorSanitizer in the sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/job_messages.h"
#include "engine/transfer_job.h"
#include "platform/profile.h"
#include "protocols/http/auth/auth_rules.h"
#include "protocols/http/http_client.h"
#include "support/fault_server.h"
#include "support/files.h"
#include "support/job_driver.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::Fault;
using test::FaultRequest;
using test::FaultServer;
using test::JobDriver;
using test::SetSetting;

constexpr int64_t kSize = 300000;
// Bytes of the file already on disk for the cases that resume.
constexpr int64_t kPartial = 100000;

enum class Outcome {
    Whole,  // the file arrives byte-identical (at once or after retries)
    Error,  // the job stops with `error` as the item's error text
};

struct FaultCase {
    const char* name;
    std::vector<Fault> script;    // faults for the first requests
    Fault then = Fault::Serve();  // every request after them
    bool resume = false;          // kPartial bytes are on disk and recorded as done
    Outcome outcome = Outcome::Whole;
    const char* error = "";  // with Error: the code the item's error text starts with
    // More checks on what the server saw.
    std::function<void(const std::vector<FaultRequest>&, JobDriver&)> check = nullptr;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// A 300,000-byte source file and the partial file's place in the private home.
class SourceFile : public testing::Test {
  protected:
    void SetUp() override {
        SetSetting("BusyPause", 1);
        SetSetting("RetryConnectTimes", 2);
        SetZeroRangeOff(false);
        SetProcessQuiet(false);
        m_source = m_home.Root() + "/www/source.bin";
        m_out = m_home.Root() + "/home/Downloads/file.bin";
        ASSERT_TRUE(test::MakeRandomFile(m_source, kSize, 11));
    }
    void TearDown() override { SetZeroRangeOff(false); }

    test::TempHome m_home;
    JobDriver m_driver;
    std::string m_source;
    std::string m_out;
};

class FaultDownload : public SourceFile, public testing::WithParamInterface<FaultCase> {};

// What may change in the private home besides the partial file: the profile (the engine remembers
// servers there) and the lock files of the per-user run folder.
bool MayChange(const std::string& path) {
    return path.rfind("home/.config/", 0) == 0 || path.rfind("run/", 0) == 0 || path == "home/Downloads/";
}

TEST_P(FaultDownload, ClearErrorOrRetryAndOnlyThePartialFileIsWritten) {
    const FaultCase& c = GetParam();
    FaultServer server;
    ASSERT_TRUE(server.SetFile(m_source));
    server.Script(c.script);
    server.SetDefault(c.then);
    SCOPED_TRACE("fault server seed " + std::to_string(server.Seed()));
    if (c.resume) {
        std::string head = test::ReadText(m_source).substr(0, kPartial);
        std::filesystem::create_directories(m_home.Root() + "/home/Downloads");
        test::WriteText(m_out, head);
        m_driver.Item().SetSize(kSize);
        m_driver.Item().SetDoneCount(kPartial);
    }
    const test::FolderListing before = test::ListFolder(m_home.Root());

    ASSERT_TRUE(m_driver.Start(server.Url(), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000, true)) << m_driver.Job().LogText().substr(0, 6000);
    const std::string& log = m_driver.Job().LogText();
    SCOPED_TRACE(log.substr(0, 6000));

    for (const std::string& path : test::ChangedPaths(before, test::ListFolder(m_home.Root()))) {
        if (MayChange(path)) continue;
        EXPECT_EQ(m_home.Root() + "/" + path, m_out) << "written outside the partial file";
    }
    // Whatever happened, the partial file holds only bytes of the source, in their place.
    if (test::FileLength(m_out) > 0) {
        EXPECT_TRUE(test::IsPrefixOf(m_out, m_source));
    }

    const std::vector<FaultRequest> requests = server.Requests();
    switch (c.outcome) {
        case Outcome::Whole:
            EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << m_driver.Job().LastErrorText();
            EXPECT_TRUE(test::SameFiles(m_out, m_source));
            EXPECT_EQ(m_driver.Item().Size(), kSize);
            break;
        case Outcome::Error:
            EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
            if (*c.error) {
                // The code first, then its cause.
                EXPECT_TRUE(m_driver.Job().LastErrorText().starts_with(c.error))
                    << m_driver.Job().LastErrorText();
                if (std::string(c.error).ends_with(": ")) {
                    EXPECT_GT(m_driver.Job().LastErrorText().size(), std::string(c.error).size());
                }
            } else {
                EXPECT_EQ(m_driver.Job().LastErrorText(), "");
            }
            EXPECT_FALSE(m_driver.Item().IsFinished());
            // The bytes already there stay; the broken answer added none.
            EXPECT_EQ(std::max<int64_t>(test::FileLength(m_out), 0), c.resume ? kPartial : 0);
            break;
    }
    if (c.check) c.check(requests, m_driver);
}

const auto kRetriedOnce = [](const std::vector<FaultRequest>& r, JobDriver&) {
    ASSERT_EQ(r.size(), 2u);
    // The job's own retry goes on where its connection ended.
    EXPECT_EQ(r[1].Header("Range"), "bytes=" + std::to_string(r[0].bodyStart + r[0].bodySent) + "-");
};
const auto kOneRequest = [](const std::vector<FaultRequest>& r, JobDriver&) { EXPECT_EQ(r.size(), 1u); };

INSTANTIATE_TEST_SUITE_P(
    Modes, FaultDownload,
    testing::Values(
        FaultCase{"serve", {}},
        FaultCase{"drop_mid_body",
                  {Fault::DropAtRandom()},
                  Fault::Serve(),
                  false,
                  Outcome::Whole,
                  "",
                  kRetriedOnce},
        FaultCase{"drop_with_reset",
                  {Fault::DropAt(150000, true)},
                  Fault::Serve(),
                  false,
                  Outcome::Whole,
                  "",
                  [](const std::vector<FaultRequest>& r, JobDriver&) {
                      ASSERT_EQ(r.size(), 2u);
                      EXPECT_NE(r[1].Header("Range"), "");
                  }},
        FaultCase{"drop_while_resuming",
                  {Fault::DropAt(1000)},
                  Fault::Serve(),
                  true,
                  Outcome::Whole,
                  "",
                  kRetriedOnce},
        // Bytes for another place are never written: the server is asked for the whole file.
        FaultCase{"wrong_content_range",
                  {Fault::WrongContentRange(-1000)},
                  Fault::Serve(),
                  true,
                  Outcome::Whole,
                  "",
                  [](const std::vector<FaultRequest>& r, JobDriver&) {
                      ASSERT_EQ(r.size(), 2u);
                      EXPECT_NE(r[0].Header("Range"), "");
                      EXPECT_EQ(r[1].Header("Range"), "");
                      EXPECT_EQ(CProfile::User().GetInt("NoRange-X", "127.0.0.1", 0), 1);
                  }},
        FaultCase{"malformed_content_range",
                  {},
                  Fault::ContentRangeText("bytes x-y/z"),
                  true,
                  Outcome::Error,
                  "ERR:ServerProblem(?): ",
                  kOneRequest},
        FaultCase{"content_range_past_the_end",
                  {},
                  Fault::ContentRangeText("bytes 100000-399999/300000"),
                  true,
                  Outcome::Error,
                  "ERR:ServerProblem(?): ",
                  kOneRequest},
        // The answer to a Range carries Content-Range, and its length is the one believed.
        FaultCase{"length_too_long", {}, Fault::LyingLength(1000), false, Outcome::Whole, "", kOneRequest},
        FaultCase{"length_too_short", {}, Fault::LyingLength(-1000), false, Outcome::Whole, "", kOneRequest},
        FaultCase{"garbage_status",
                  {},
                  Fault::GarbageStatus(),
                  false,
                  Outcome::Error,
                  "ERR:ServerProblem(?): ",
                  kOneRequest},
        FaultCase{"garbage_status_code",
                  {},
                  Fault::GarbageStatus("HTTP/1.1 99999999999999999999 Big"),
                  false,
                  Outcome::Error,
                  "ERR:ServerProblem(?): ",
                  kOneRequest},
        // A long Location or Set-Cookie line is collected whole, however it was split.
        FaultCase{"long_header_line", {}, Fault::LongHeader(12000), false, Outcome::Whole},
        FaultCase{"header_line_beyond_16k",
                  {},
                  Fault::LongHeader(20000),
                  false,
                  Outcome::Error,
                  "ERR:ServerProblem(?): ",
                  kOneRequest},
        FaultCase{"header_line_of_a_megabyte",
                  {},
                  Fault::LongHeader(1 << 20),
                  false,
                  Outcome::Error,
                  "ERR:ServerProblem(?): ",
                  kOneRequest},
        FaultCase{"chunk_size_overflow",
                  {},
                  Fault::ChunkOverflow(),
                  false,
                  Outcome::Error,
                  "ERR:ServerProblem(?): ",
                  kOneRequest},
        FaultCase{"chunk_size_not_hex",
                  {},
                  Fault::ChunkOverflow("12G4"),
                  false,
                  Outcome::Error,
                  "ERR:ServerProblem(?): ",
                  kOneRequest},
        FaultCase{"chunked", {}, Fault::Chunked(777)}, FaultCase{"trickle", {}, Fault::Trickle(30000, 5)},
        FaultCase{"no_headers", {}, Fault::NoHeaders()},
        FaultCase{"content_length_overflow",
                  {},
                  Fault::Raw("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc"),
                  false,
                  Outcome::Error,
                  "ERR:ServerProblem(?): ",
                  kOneRequest},
        FaultCase{"negative_content_length",
                  {},
                  Fault::Raw("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc"),
                  false,
                  Outcome::Error,
                  "ERR:ServerProblem(?): ",
                  kOneRequest},
        // A redirect to the very URL asked for is not followed at all: the file counts as not found.
        FaultCase{"redirect_loop",
                  {},
                  Fault::Raw("HTTP/1.1 302 Found\r\nLocation: /file.bin\r\n\r\n"),
                  false,
                  Outcome::Error,
                  "ERR:NotFound: ",
                  kOneRequest},
        // A scheme that is not ours is refused, not taken as a path on this server (which serves any
        // path: a "passwd" beside the partial file would be this file under that name).
        FaultCase{"redirect_to_a_local_file",
                  {},
                  Fault::Raw("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n"),
                  false,
                  Outcome::Error,
                  "ERR:Redirect: ",
                  [](const std::vector<FaultRequest>& r, JobDriver& d) {
                      EXPECT_EQ(r.size(), 1u);
                      EXPECT_NE(d.Job().LastErrorText().find("\"file:\""), std::string::npos)
                          << d.Job().LastErrorText();
                  }},
        FaultCase{"server_error_page",
                  {},
                  Fault::Raw("HTTP/1.1 500 Oops\r\nContent-Length: 14\r\n\r\n<html>x</html>"),
                  false,
                  Outcome::Error,
                  "ERR:ServerProblem(?): "},
        // Closed before a reply: retried RetryConnectTimes times, then the job stops and tells the window.
        FaultCase{"closed_without_a_word",
                  {},
                  Fault::Raw(""),
                  false,
                  Outcome::Error,
                  "ERR:Connect: The server closed the connection 3 times without sending more of the file; try "
                  "again later.",
                  [](const std::vector<FaultRequest>& r, JobDriver& driver) {
                      EXPECT_EQ(r.size(), 3u);
                      EXPECT_EQ(driver.Window().Count(MSG_JOB_FATAL), 1);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what an answer's framing makes of the file ---------------------------------------------------

// A small resource and answers whose framing decides what the file is: only a file with every byte
// written is called done; anything else fetches the rest or stops with an error that names its cause.
struct FramingCase {
    const char* name;
    std::string content;  // the resource
    std::vector<Fault> script;
    Fault then = Fault::Serve();
    bool done = true;  // the file is called done and holds content
    // Otherwise the item's error text: its code, then a cause that contains `cause`.
    const char* error = "";
    const char* cause = "";
    size_t requests = 1;
    // The Range of the last request, "" for none; nullptr: not checked.
    const char* lastRange = nullptr;
    std::vector<std::pair<const char*, int>> settings = {};
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Letters(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

class AnswerFraming : public testing::TestWithParam<FramingCase> {
  protected:
    void SetUp() override {
        SetSetting("BusyPause", 1);
        SetZeroRangeOff(false);
        SetProcessQuiet(false);
        m_out = m_home.Root() + "/home/Downloads/file.bin";
    }
    void TearDown() override { SetZeroRangeOff(false); }

    test::TempHome m_home;
    JobDriver m_driver;
    std::string m_out;
};

TEST_P(AnswerFraming, OnlyAWholeFileIsDone) {
    const FramingCase& c = GetParam();
    for (const auto& [name, value] : c.settings) SetSetting(name, value);
    FaultServer server;
    server.SetContent(c.content);
    server.Script(c.script);
    server.SetDefault(c.then);
    ASSERT_TRUE(m_driver.Start(server.Url(), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(30000, true)) << m_driver.Job().LogText().substr(0, 6000);
    SCOPED_TRACE(m_driver.Job().LogText().substr(0, 6000));
    const std::vector<FaultRequest> requests = server.Requests();
    EXPECT_EQ(requests.size(), c.requests);
    if (c.lastRange && !requests.empty()) {
        EXPECT_EQ(requests.back().Header("Range"), c.lastRange);
    }
    const std::string& error = m_driver.Job().LastErrorText();
    if (c.done) {
        EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << error;
        EXPECT_TRUE(m_driver.Item().IsFinished());
        EXPECT_EQ(test::FileLength(m_out), static_cast<int64_t>(c.content.size()));
        EXPECT_TRUE(test::ReadText(m_out) == c.content);
        return;
    }
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_FALSE(m_driver.Item().IsFinished());
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    // One short line of plain text.
    EXPECT_EQ(std::count_if(error.begin(), error.end(), [](char ch) { return ch >= 0 && ch < 0x20; }), 0)
        << error;
    EXPECT_LE(error.size(), 200u) << error;
    // Whatever was written is the resource's own bytes, in their place.
    const std::string got = test::ReadText(m_out);
    EXPECT_TRUE(c.content.compare(0, got.size(), got) == 0);
}

const std::string k100 = Letters(100);
const std::string k3781 = Letters(3781);

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerFraming,
    testing::Values(
        FramingCase{"serve", k100, {}},
        // The parts leave a gap: the rest is asked for from the end of what is whole.
        FramingCase{"multipart_with_a_gap",
                    k100,
                    {Fault::Multipart({{0, 3}, {10, 13}})},
                    Fault::Serve(),
                    true,
                    "",
                    "",
                    2,
                    "bytes=4-"},
        FramingCase{"multipart_short_of_the_end",
                    k3781,
                    {Fault::Multipart({{0, 15}})},
                    Fault::Serve(),
                    true,
                    "",
                    "",
                    2,
                    "bytes=16-"},
        FramingCase{"multipart_out_of_order_and_whole", k100, {Fault::Multipart({{50, 99}, {0, 49}})}},
        // No retries allowed: the gap stays, and the item is not done.
        FramingCase{"multipart_gap_without_retry",
                    k100,
                    {},
                    Fault::Multipart({{0, 3}, {10, 13}}),
                    false,
                    "ERR:ServerProblem(?): ",
                    "byte 4 of 100",
                    1,
                    nullptr,
                    {{"RetryConnect", 0}}},
        // Without a total only the parts tell the size: a gap is not the end.
        FramingCase{
            "multipart_without_total_with_a_gap",
            k100,
            {},
            Fault::Raw(
                "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=B\r\n\r\n"
                "--B\r\nContent-Range: bytes 0-3/*\r\n\r\nabcd\r\n"
                "--B\r\nContent-Range: bytes 10-13/*\r\n\r\nklmn\r\n--B--\r\n"),
            false,
            "ERR:ServerProblem(?): ",
            "gap at byte 4 of 14",
            1,
            nullptr,
            {{"RetryConnect", 0}}},
        FramingCase{
            "continue_then_the_answer", k100, {Fault::Interim("HTTP/1.1 100 Continue\r\n\r\n", false)}},
        FramingCase{"two_interim_answers_then_the_answer",
                    k100,
                    {Fault::Interim("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-A: b\r\n\r\n",
                                    false)}},
        FramingCase{"continue_then_data",
                    k100,
                    {},
                    Fault::Interim("HTTP/1.1 100 Continue\r\n\r\n", true),
                    false,
                    "ERR:ServerProblem(?): ",
                    "no final status line"},
        FramingCase{"switching_protocols",
                    k100,
                    {},
                    Fault::Interim("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", true),
                    false,
                    "ERR:ServerProblem(?): ",
                    "101 Switching Protocols"},
        FramingCase{"empty_file_as_206", "", {}, Fault::EmptyPartial()},
        FramingCase{"empty_file_as_200",
                    "",
                    {},
                    Fault::Raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")},
        FramingCase{"server_error",
                    k100,
                    {},
                    Fault::Raw("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"),
                    false,
                    "ERR:ServerProblem(?): ",
                    "Server error 503 Service Unavailable"},
        // A hostile reason phrase reaches the error text cleaned and cut short.
        FramingCase{"server_error_with_a_hostile_reason",
                    k100,
                    {},
                    Fault::Raw("HTTP/1.1 500 Bad\x9b[2J\xff" + std::string(500, 'x') +
                               "\r\nContent-Length: 0\r\n\r\n"),
                    false,
                    "ERR:ServerProblem(?): ",
                    "Server error 500 Bad?[2J?xxx"},
        FramingCase{"bad_chunk_size",
                    k100,
                    {},
                    Fault::ChunkOverflow("12G4"),
                    false,
                    "ERR:ServerProblem(?): ",
                    "Bad response from the server: chunk"},
        FramingCase{"bad_content_length",
                    k100,
                    {},
                    Fault::Raw("HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nabc"),
                    false,
                    "ERR:ServerProblem(?): ",
                    "Bad response from the server: Content-Length"},
        FramingCase{"header_line_beyond_16k",
                    k100,
                    {},
                    Fault::LongHeader(20000),
                    false,
                    "ERR:ServerProblem(?): ",
                    "Bad response from the server: header line longer than 16 KB"},
        FramingCase{"malformed_status_line_end",
                    k100,
                    {},
                    Fault::GarbageStatus("HTTP/1.1 200 OK\rX-Next: line"),
                    false,
                    "ERR:ServerProblem(?): ",
                    "Bad response from the server: status line holds control bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a file that changed on the server between two runs ------------------------------------------

// The first run is cut and stops; then the server's file changes (same size, new bytes) or stays.
// The second run resumes with If-Range, and the file on disk is one version, never a mix.
struct ChangeCase {
    const char* name;
    const char* etag;     // what the server sends ("" = no ETag); the second version appends "2"
    bool changed;         // the second run finds other bytes
    bool honour = true;   // the server honours If-Range (else it serves the Range whatever it names)
    const char* ifRange;  // what the second run sends: "etag" or "date"
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangedBetweenRuns : public SourceFile, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedBetweenRuns, TheFileIsOneVersionNeverAMix) {
    const ChangeCase& c = GetParam();
    const char* date1 = "Wed, 21 Oct 2015 07:28:00 GMT";
    const char* date2 = "Sat, 24 Oct 2015 09:00:00 GMT";
    const std::string second = m_home.Root() + "/www/second.bin";
    ASSERT_TRUE(test::MakeRandomFile(second, kSize, 12));
    FaultServer server;
    ASSERT_TRUE(server.SetFile(m_source));
    server.SetETag(c.etag);
    server.SetLastModified(date1);
    server.SetHonourIfRange(c.honour);
    server.Script({Fault::DropAt(kPartial)});

    SetSetting("RetryConnect", 0);
    ASSERT_TRUE(m_driver.Start(server.Url(), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(30000, true));
    ASSERT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    ASSERT_GT(m_driver.Item().DoneCount(), 0);
    // The version the bytes on disk are of is kept with the item (and so in the list).
    EXPECT_EQ(m_driver.Item().Text(TextField::ETag), c.etag);
    EXPECT_EQ(m_driver.Item().Text(TextField::LastMod), date1);

    if (c.changed) {
        ASSERT_TRUE(server.SetFile(second));
        if (*c.etag) server.SetETag(std::string(c.etag).insert(std::string(c.etag).size() - 1, "2"));
        server.SetLastModified(date2);
    }
    SetSetting("RetryConnect", 1);
    ASSERT_TRUE(m_driver.Restart(true));
    ASSERT_TRUE(m_driver.RunToEnd(30000)) << m_driver.Job().LogText().substr(0, 6000);
    SCOPED_TRACE(m_driver.Job().LogText().substr(0, 6000));
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << m_driver.Job().LastErrorText();
    EXPECT_TRUE(test::SameFiles(m_out, c.changed ? second : m_source));

    const std::vector<FaultRequest> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    const FaultRequest& resumed = requests[1];
    EXPECT_NE(resumed.Header("Range"), "");
    EXPECT_EQ(resumed.Header("If-Range"), std::string(c.ifRange) == "etag" ? c.etag : date1);
    // A changed file comes whole: at once from a server that honours If-Range, else after one
    // more request from byte 0.
    const bool fromZeroAgain = c.changed && !c.honour;
    ASSERT_EQ(requests.size(), fromZeroAgain ? 3u : 2u);
    EXPECT_EQ(resumed.otherVersion, c.changed && c.honour);
    EXPECT_EQ(resumed.bodyStart == 0, c.changed && c.honour);
    if (fromZeroAgain) {
        EXPECT_EQ(requests[2].Header("Range"), "bytes=0-");
        EXPECT_EQ(requests[2].Header("If-Range"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ChangedBetweenRuns,
    testing::Values(ChangeCase{"etag_unchanged", "\"v1\"", false, true, "etag"},
                    ChangeCase{"etag_changed", "\"v1\"", true, true, "etag"},
                    ChangeCase{"date_unchanged", "", false, true, "date"},
                    ChangeCase{"date_changed", "", true, true, "date"},
                    // A weak tag cannot name the bytes: the date goes instead.
                    ChangeCase{"weak_etag_changed", "W/\"v1\"", true, true, "date"},
                    ChangeCase{"ignored_if_range_etag_changed", "\"v1\"", true, false, "etag"},
                    ChangeCase{"ignored_if_range_date_changed", "", true, false, "date"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- login challenges ----------------------------------------------------------------------------

// A 401 and its WWW-Authenticate fields: without a login the window is asked for one (with the realm
// when there is one) for Basic, Digest or NTLM wherever the list offers it; a list of other schemes
// only stops the item.
struct ChallengeCase {
    const char* name;
    std::vector<std::string> fields;  // WWW-Authenticate values, one field each
    bool login;                       // the window is asked for a login
    const char* realm = "";           // with login: the realm it names
};

void PrintTo(const ChallengeCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginChallenge : public SourceFile, public testing::WithParamInterface<ChallengeCase> {};

TEST_P(LoginChallenge, BasicIsAnsweredWhereverItIsOffered) {
    const ChallengeCase& c = GetParam();
    // What this server asked for is not remembered for the servers of later tests on its port.
    struct Forget {
        Forget() { ForgetStrongLogins(); }
        ~Forget() { ForgetStrongLogins(); }
    } forget;
    std::string answer = "HTTP/1.1 401 Unauthorized\r\n";
    for (const std::string& value : c.fields) answer += "WWW-Authenticate: " + value + "\r\n";
    answer += "Content-Length: 0\r\n\r\n";
    FaultServer server;
    ASSERT_TRUE(server.SetFile(m_source));
    server.SetDefault(Fault::Raw(answer));
    ASSERT_TRUE(m_driver.Start(server.Url(), m_out, false));
    ASSERT_TRUE(m_driver.RunToEnd(30000, true)) << m_driver.Job().LogText().substr(0, 4000);
    SCOPED_TRACE(m_driver.Job().LogText().substr(0, 4000));
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), c.login ? 1 : 0);
    if (c.login) {
        EXPECT_EQ(m_driver.Job().Realm(), c.realm);
        EXPECT_TRUE(m_driver.Boxes().empty());
        return;
    }
    // The user is told that only Basic and NTLM can be answered, and the item says which were asked.
    ASSERT_EQ(m_driver.Boxes().size(), 1u);
    EXPECT_NE(m_driver.Boxes()[0].find("Basic and NTLM"), std::string::npos) << m_driver.Boxes()[0];
    EXPECT_TRUE(m_driver.Job().LastErrorText().starts_with("ERR:Login: ")) << m_driver.Job().LastErrorText();
    EXPECT_NE(m_driver.Job().LastErrorText().find("Negotiate"), std::string::npos)
        << m_driver.Job().LastErrorText();
}

INSTANTIATE_TEST_SUITE_P(
    Challenges, LoginChallenge,
    testing::Values(
        ChallengeCase{"basic_with_realm", {"Basic realm=\"files\""}, true, "files"},
        ChallengeCase{"basic_without_realm", {"Basic"}, true, ""},
        ChallengeCase{"basic_first_of_three_schemes", {"Basic, Wild-and-crazy, NTLM"}, true, ""},
        ChallengeCase{"basic_after_an_unknown_scheme",
                      {"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", "
                       "Basic realm=\"simple\""},
                      true,
                      "simple"},
        ChallengeCase{"basic_in_a_second_field", {"Wild-and-crazy", "Basic realm=\"b, c\""}, true, "b, c"},
        ChallengeCase{"hostile_realm", {"Basic realm=\"a\x9b[2J b\""}, true, "a?[2J b"},
        // Without a login, a Digest or NTLM challenge asks for one too.
        ChallengeCase{
            "digest_without_a_login", {"Digest realm=\"x\", nonce=\"n\"", "Wild-and-crazy"}, true, "x"},
        ChallengeCase{"ntlm_without_a_login", {"NTLM"}, true, ""},
        ChallengeCase{"unknown_schemes_only", {"Negotiate", "Wild-and-crazy"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A 401 to a job that has a login, on a connection the server keeps open: a challenge we can answer
// gets one answer and, when that is refused too, the window is asked; one we cannot answer stops
// the item at once with its cause. Either way the server sees at most one more request.
struct LoginRoundCase {
    const char* name;
    std::string field;  // the WWW-Authenticate value of every 401
    size_t requests;    // what the server sees
    const char* cause;  // "" = the window is asked for another login; else part of the "ERR:Login: " text
    const char* answer = "";  // the scheme of the second request's Authorization
};

void PrintTo(const LoginRoundCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginRound : public SourceFile, public testing::WithParamInterface<LoginRoundCase> {};

TEST_P(LoginRound, OneMoreRoundAtMost) {
    const LoginRoundCase& c = GetParam();
    struct Forget {
        Forget() { ForgetStrongLogins(); }
        ~Forget() { ForgetStrongLogins(); }
    } forget;
    FaultServer server;
    ASSERT_TRUE(server.SetFile(m_source));
    server.SetDefault(Fault::Raw("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + c.field +
                                     "\r\nContent-Length: 6\r\n\r\ndenied",
                                 true));
    m_driver.Item().SetText(TextField::User, "alice");
    m_driver.Item().SetText(TextField::Password, "W0nder-land");
    ASSERT_TRUE(m_driver.Start(server.Url(), m_out, false));
    const bool ended = m_driver.RunToEnd(20000, true);
    SCOPED_TRACE(m_driver.Job().LogText().substr(0, 4000));
    ASSERT_TRUE(ended) << server.RequestCount() << " requests and still asking";
    const std::vector<FaultRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), c.requests);
    // The login is never sent before the server asks for it.
    EXPECT_EQ(requests[0].Header("Authorization"), "");
    if (*c.answer) {
        EXPECT_TRUE(requests[1].Header("Authorization").starts_with(std::string(c.answer) + " "))
            << requests[1].head;
    }
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_LE(test::FileLength(m_out), 0);
    if (!*c.cause) {
        EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), 1);
        return;
    }
    EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), 0);
    const std::string error = m_driver.Job().LastErrorText();
    EXPECT_TRUE(error.starts_with("ERR:Login: ")) << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, LoginRound,
    testing::Values(
        LoginRoundCase{"basic_answered_then_refused", "Basic realm=\"files\"", 2, "", "Basic"},
        LoginRoundCase{"digest_answered_then_refused", "Digest realm=\"x\", nonce=\"n\", qop=\"auth\"", 2, "",
                       "Digest"},
        LoginRoundCase{"digest_sha512_256_answered", "Digest realm=\"x\", nonce=\"n\", algorithm=SHA-512-256", 2,
                       "", "Digest"},
        LoginRoundCase{"digest_empty_nonce", "Digest realm=\"x\", nonce=\"\"", 1, "no nonce"},
        LoginRoundCase{"digest_unterminated_quote", "Digest realm=\"x\", nonce=\"abc", 1, "does not end"},
        LoginRoundCase{"digest_qop_we_do_not_speak", "Digest realm=\"x\", nonce=\"n\", qop=\"auth-conf,foo\"", 1,
                       "qop=auth-conf,foo"},
        LoginRoundCase{"digest_unknown_algorithm", "Digest realm=\"x\", nonce=\"n\", algorithm=SHA3-512", 1,
                       "SHA3-512"},
        LoginRoundCase{"negotiate_only", "Negotiate", 1, "Negotiate"}),
    [](const auto& info) { return std::string(info.param.name); });

// The login goes in Basic only in answer to the server's Basic challenge, and then with every later
// request to it; a block that asks for it (SendLoginFirst) sends it at once, for servers that never ask.
TEST_F(SourceFile, BasicGoesOnlyInAnswerToAChallenge) {
    for (const bool first : {false, true}) {
        SCOPED_TRACE(first ? "SendLoginFirst" : "by default");
        ForgetStrongLogins();
        SetSendLoginFirst(first);
        FaultServer server;
        ASSERT_TRUE(server.SetFile(m_source));
        if (!first)
            server.Script({Fault::Raw(
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"f\"\r\nContent-Length: 0\r\n\r\n",
                true)});
        JobDriver driver;
        driver.Item().SetText(TextField::User, "alice");
        driver.Item().SetText(TextField::Password, "W0nder-land");
        const std::string out = m_home.Root() + "/home/Downloads/" + (first ? "first.bin" : "asked.bin");
        ASSERT_TRUE(driver.Start(server.Url(), out, false));
        ASSERT_TRUE(driver.RunToEnd(30000, true)) << driver.Job().LogText().substr(0, 4000);
        EXPECT_EQ(driver.Window().Count(MSG_FILE_DONE), 1) << driver.Job().LogText().substr(0, 4000);
        EXPECT_TRUE(test::SameFiles(out, m_source));
        const std::vector<FaultRequest> r = server.Requests();
        ASSERT_EQ(r.size(), first ? 1u : 2u);
        const std::string basic = "Basic YWxpY2U6VzBuZGVyLWxhbmQ=";  // alice:W0nder-land
        if (!first) EXPECT_EQ(r[0].Header("Authorization"), "") << r[0].head;
        EXPECT_EQ(r.back().Header("Authorization"), basic) << r.back().head;
        if (first) continue;
        // A later job asks the same server with the login from the start.
        JobDriver again;
        again.Item().SetText(TextField::User, "alice");
        again.Item().SetText(TextField::Password, "W0nder-land");
        ASSERT_TRUE(again.Start(server.Url(), m_home.Root() + "/home/Downloads/again.bin", false));
        ASSERT_TRUE(again.RunToEnd(30000, true));
        ASSERT_EQ(server.RequestCount(), 3u);
        EXPECT_EQ(server.Requests()[2].Header("Authorization"), basic);
    }
    SetSendLoginFirst(false);
    ForgetStrongLogins();
}

// While the box about a login we cannot give is up, the connection's end reaches the job: the 401's
// empty body (Content-Length: 0) must not become a finished 0-byte file.
TEST_F(SourceFile, UnsupportedLoginStopsWhileTheBoxWaits) {
    ForgetStrongLogins();
    FaultServer server;
    ASSERT_TRUE(server.SetFile(m_source));
    server.SetDefault(
        Fault::Raw("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n"));
    m_driver.SetBoxWait(500);
    ASSERT_TRUE(m_driver.Start(server.Url(), m_out, false));
    ASSERT_TRUE(m_driver.RunToEnd(30000, true));
    SCOPED_TRACE(m_driver.Job().LogText().substr(0, 4000));
    EXPECT_EQ(m_driver.Boxes().size(), 1u);
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_FALSE(m_driver.Item().IsFinished());
    EXPECT_TRUE(m_driver.Job().LastErrorText().starts_with("ERR:Login: ")) << m_driver.Job().LastErrorText();
    EXPECT_LE(test::FileLength(m_out), 0);
}

}  // namespace
}  // namespace wf
