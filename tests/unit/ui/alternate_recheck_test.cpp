// The fastest-mirror recheck of the download window: round trips to the item's alternates measured
// on a worker against two loopback mirrors (one listening, one closed), written into the item on
// the window's thread, the list re-ordered by them, and the download going on to the end.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/job_messages.h"
#include "engine/round_trip.h"
#include "list/download_item.h"
#include "support/files.h"
#include "support/test_socket.h"
#include "unit/ui/window_fixture.h"

namespace wf {
namespace {

using test::Bytes;
using test::DownloadWindowTest;
using test::FileServer;
using test::Spin;

// A loopback port nobody listens on (listened on, then closed again).
uint16_t ClosedPort() {
    uint16_t port = 0;
    test::CloseSocket(test::ListenOnLoopback(1, port));
    return port;
}

TEST_F(DownloadWindowTest, TheRecheckSortsTheAlternatesByRoundTripAndTheJobStaysOnAFastOne) {
    const std::string big = Bytes(900000, 'r');
    FileServer live({{"/r.bin", big}}, true);
    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/r.bin";
    DownloadItem& item = AddItem(0, live.Url("/r.bin"));
    // The closed mirror comes first: the measurement is what puts the live one in front.
    item.SetAltUrl(0, dead);
    item.SetAltUrl(1, live.Url("/r.bin"));
    item.SetCount(CountField::HasAlts, 1);
    m_context.speedLimitBytes = 300000;
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    m_window->SetRoundTripMethod(RoundTripMethod::TcpOnly);
    ASSERT_TRUE(m_window->Open());
    ASSERT_TRUE(Spin([&] { return m_list->Item(0)->DoneCount() > 0; }));

    m_window->StartFastestMirrorRecheck();
    ASSERT_TRUE(Spin([&] {
        return !m_window->MeasuringAlternates() && item.RawAltUrl(0) == live.Url("/r.bin");
    })) << item.RawAltUrl(0);
    EXPECT_EQ(item.RawAltUrl(1), dead);
    const int livePing = item.AltMeasurement(0).ping;
    EXPECT_GE(livePing, 1);
    EXPECT_LT(livePing, kPingNoAnswer);
    EXPECT_EQ(item.AltMeasurement(1).ping, kPingFailed);
    for (int i = 2; i < 16; ++i) EXPECT_TRUE(item.RawAltUrl(i).empty()) << i;
    // The status line no longer says it is measuring.
    EXPECT_EQ(m_view.Text(kDlgStatusBox).find("Finding Speed"), std::string::npos);

    SetSpeedLimit(0);
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
    EXPECT_TRUE(test::ReadText(m_dir + "r.bin") == big);
}

// The round trips are measured as the first transfer starts, not only at the recheck half an hour
// later: the closed mirror listed first is sorted behind the live one without a recheck.
TEST_F(DownloadWindowTest, TheAlternatesAreMeasuredWhenTheTransferStarts) {
    const std::string big = Bytes(600000, 'm');
    FileServer live({{"/m.bin", big}}, true);
    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/m.bin";
    DownloadItem& item = AddItem(0, live.Url("/m.bin"));
    item.SetAltUrl(0, dead);
    item.SetAltUrl(1, live.Url("/m.bin"));
    item.SetCount(CountField::HasAlts, 1);
    m_context.speedLimitBytes = 300000;
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    m_window->SetRoundTripMethod(RoundTripMethod::TcpOnly);
    ASSERT_TRUE(m_window->Open());
    ASSERT_TRUE(Spin([&] {
        return !m_window->MeasuringAlternates() && item.RawAltUrl(0) == live.Url("/m.bin");
    })) << item.RawAltUrl(0);
    EXPECT_EQ(item.AltMeasurement(1).ping, kPingFailed);
    SetSpeedLimit(0);
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
    EXPECT_TRUE(test::ReadText(m_dir + "m.bin") == big);
}

TEST_F(DownloadWindowTest, ResultsOfAMeasurementNeverStartedAreIgnored) {
    const std::string small = Bytes(20000, 's');
    FileServer live({{"/s.bin", small}});
    DownloadItem& item = AddItem(0, live.Url("/s.bin"));
    item.SetAltUrl(0, live.Url("/s.bin"));
    item.SetAltUrl(1, "http://127.0.0.1:1/s.bin");
    item.SetCount(CountField::HasAlts, 1);
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    ASSERT_TRUE(m_window->Open());
    // Messages of that number from anywhere but this window's own worker, with slots out of range.
    m_window->SendMessage(MSG_MEASURE_PING, 1, 5);
    m_window->SendMessage(MSG_MEASURE_PING, 99, 5);
    m_window->SendMessage(MSG_MEASURE_FINISHED, 0, 2);
    EXPECT_EQ(item.AltMeasurement(1).ping, kPingUnknown);
    EXPECT_EQ(item.RawAltUrl(1), "http://127.0.0.1:1/s.bin");
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
    EXPECT_TRUE(test::ReadText(m_dir + "s.bin") == small);
}

// A piece that keeps failing its check: the question comes, then the help page, once for the item;
// a quiet run neither asks nor opens it. The item stops without being called done either way.
TEST_F(DownloadWindowTest, RepeatedBadPiecesOpenTheHelpPageOnceAndNeverWhenQuiet) {
    const std::string data = Bytes(1200000, 'h');
    // Quiet first: the page opens once per item in a process, so the shown run must come second.
    for (const bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "quiet" : "shown");
        m_boxes.clear();
        m_opened.clear();
        m_list->Item(0)->Reset();
        FileServer server({{"/h.bin", data}});
        m_context.settings->SetString("Branded", "WebPageHelp", "http://127.0.0.1/help.html");
        SetProcessQuiet(quiet);
        DownloadItem& item = AddItem(0, server.Url("/h.bin"));
        item.SetSize(static_cast<int64_t>(data.size()));
        CSegmentMap& map = item.Segments();
        map.MakeSegmented();
        map.SetConnections(1);
        // Checksums no piece matches.
        for (int i = 0; i < map.SegmentCount(); ++i) map.SetPieceChecksum(i, "0123456789");
        m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
        ASSERT_TRUE(m_window->Open() || m_window->Ended());
        ASSERT_TRUE(Spin([&] { return m_window->Ended() || !m_list->ErrorText(0).empty(); }, 20000));
        PumpMessages();
        EXPECT_FALSE(item.IsFinished());
        EXPECT_EQ(m_boxes.size(), quiet ? 0u : 1u);
        EXPECT_EQ(std::count(m_opened.begin(), m_opened.end(), "http://127.0.0.1/help.html"), quiet ? 0 : 1);
        m_window.reset();
    }
}

}  // namespace
}  // namespace wf
