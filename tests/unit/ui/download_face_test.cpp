// The download window with a face: a recording web view stands in for WebKit and loads at once.
#include "ui/download_face.h"

#include <gtest/gtest.h>

#include "engine/receive_data.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "ui/backend.h"
#include "unit/ui/window_fixture.h"

namespace wf {
namespace {

using test::Bytes;
using test::DownloadWindowTest;
using test::FileServer;
using test::Spin;

struct FaceRecord {
    IFaceViewListener* listener = nullptr;
    std::vector<std::string> navigated;
    std::vector<std::string> scripts;
    bool loaded = false;
    bool failFinish = false;  // a page named "done" does not load

    std::vector<size_t> navigatedAt;  // how many scripts had run at each navigation

    // from: only the scripts after that many.
    bool Called(const std::string& function, const std::string& args, size_t from = 0) const {
        for (size_t i = from; i < scripts.size(); ++i)
            if (scripts[i].find("(\"" + function + "\",[" + args + "])") != std::string::npos) return true;
        return false;
    }
    // The argument text of the last call of a function ("" when there was none).
    std::string LastArgs(const std::string& function) const {
        const std::string head = "(\"" + function + "\",[";
        for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
            const size_t at = it->find(head);
            if (at == std::string::npos) continue;
            const size_t from = at + head.size();
            return it->substr(from, it->find("])", from) - from);
        }
        return "";
    }
};

class RecordingFaceView : public IFaceView {
  public:
    explicit RecordingFaceView(FaceRecord& record) : m_record(record) {}
    ~RecordingFaceView() override { m_record.listener = nullptr; }
    void SetFaceListener(IFaceViewListener* l) override { m_record.listener = l; }
    void SetFaceOrigin(const std::string&) override {}
    void Navigate(const std::string& url) override {
        m_record.navigated.push_back(url);
        m_record.navigatedAt.push_back(m_record.scripts.size());
        if (m_record.failFinish && url.find("done") != std::string::npos) {
            if (m_record.listener) m_record.listener->OnFaceLoadFailed(url, "refused");
            return;
        }
        // The page is there at once, as a local page would be.
        if (m_record.listener) m_record.listener->OnFaceLoaded(url);
        m_record.loaded = true;
    }
    void RunScript(const std::string& script, std::function<void(bool, const std::string&)> done) override {
        m_record.scripts.push_back(script);
        done(true, "10");
    }
    void SetSpeedLimitValue(long long) override {}
    void ResizeFace(int, int) override {}
    void WorkArea(int& w, int& h) const override { w = 800, h = 600; }
    void ScreenSize(int& w, int& h) const override { w = 800, h = 600; }
    std::string BackgroundColour() const override { return "ffffff"; }
    void AllowContextMenu(bool) override {}
    void ShowNative() override {}

  private:
    FaceRecord& m_record;
};

class DownloadFaceTest : public DownloadWindowTest {
  protected:
    void SetUp() override {
        DownloadWindowTest::SetUp();
        SetFaceViewFactory([this](IView&) { return std::make_unique<RecordingFaceView>(m_face); });
    }
    void TearDown() override {
        DownloadWindowTest::TearDown();
        SetFaceViewFactory(nullptr);
    }
    FaceRecord m_face;
};

TEST_F(DownloadFaceTest, TheFaceHearsTheDownloadToItsEnd) {
    const std::string data = Bytes(40000, 'f');
    FileServer server({{"/x/%22');alert(1)%5C.bin", data}});
    AddItem(0, server.Url("/x/%22');alert(1)%5C.bin"));
    m_context.freshStart = true;
    m_context.settings->SetString("Tote", "StartWebPage",
                                  "http://127.0.0.1:9/face.htm?f=%FILENAME%&s=%STATE%");
    m_context.settings->SetString("Tote", "FinishWebPage", "http://127.0.0.1:9/done.htm?%STATE%");
    ASSERT_TRUE(Run()) << m_list->ErrorText(0) << (m_boxes.empty() ? "" : m_boxes[0])
                       << m_view.Text(kDlgTopLine);
    ASSERT_EQ(m_face.navigated.size(), 2u);
    EXPECT_EQ(m_face.navigated[0],
              "http://127.0.0.1:9/face.htm?f=-%27%29%3Balert%281%29_.bin&s=starting");
    EXPECT_EQ(m_face.navigated[1], "http://127.0.0.1:9/done.htm?finished");
    EXPECT_TRUE(m_face.Called("wftSetFileName", "\"-\\u0027);alert(1)_.bin\",\"\"")) << m_face.scripts[0];
    EXPECT_TRUE(m_face.Called("wftSetPercent", "\"100\""));
    EXPECT_TRUE(m_face.Called("wftSetProgressBytes", "\"40000\",\"40000\""));
    // The finish page, loaded after the file was done, gets the final figures too.
    const size_t finishPage = m_face.navigatedAt[1];
    EXPECT_TRUE(m_face.Called("wftSetPercent", "\"100\"", finishPage));
    EXPECT_TRUE(m_face.Called("wftSetProgressBytes", "\"40000\",\"40000\"", finishPage));
    EXPECT_TRUE(m_face.Called("wftSetProgress", "\"" + m_view.Text(kDlgProgress) + "\"", finishPage))
        << m_view.Text(kDlgProgress);
    EXPECT_NE(m_view.Text(kDlgProgress).find("(100%)"), std::string::npos) << m_view.Text(kDlgProgress);
    // The finished button's word is the window's: a file that is no program is viewed.
    EXPECT_TRUE(m_face.Called("wftSetButton", "\"View...\""));
    EXPECT_FALSE(m_face.Called("wftSetButton", "\"Run...\""));
    for (const std::string& s : m_face.scripts) EXPECT_EQ(s.find("');alert"), std::string::npos) << s;
}

TEST_F(DownloadFaceTest, FaceButtonsReachTheWindowOnlyFromTheFace) {
    const std::string data = Bytes(400000, 'g');
    FileServer server({{"/big.bin", data}}, true);
    AddItem(0, server.Url("/big.bin"));
    m_context.speedLimitBytes = 40000;
    m_context.settings->SetString("Tote", "StartWebPage", "http://127.0.0.1:9/face.htm");
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    ASSERT_TRUE(m_window->Open());
    ASSERT_TRUE(Spin([&] {
        for (const std::string& script : m_face.scripts)
            if (script.find("wftSetProgressBytes") != std::string::npos) return true;
        return m_window->Ended();
    }));
    ASSERT_FALSE(m_window->Ended()) << m_window->IsFinished() << m_window->IsStopped()
                                    << m_view.Text(kDlgTopLine) << "/" << m_view.Text(kDlgTimeLine) << "/"
                                    << m_face.navigated.size() << m_face.scripts.size()
                                    << m_list->ErrorText(0) << (m_boxes.empty() ? "" : m_boxes[0]);
    const std::string page = "http://127.0.0.1:9/face.htm";
    // A frame, another origin and a click the user did not make are refused and logged.
    m_face.listener->OnFaceCall("button", "button:later", "", false, page, true);
    m_face.listener->OnFaceCall("button", "button:later", "", true, "http://127.0.0.1:10/x.htm", true);
    m_face.listener->OnFaceCall("button", "button:run", "", true, page, false);
    const std::string log = m_window->Connection(0)->Log().Text();
    EXPECT_NE(log.find("Face: refused button button:later from a frame, a pop-up or another page"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("button:run without a click"), std::string::npos) << log;
    EXPECT_EQ(m_face.listener->OnFaceCall("wftSetSpeedLimit", "0", "", true, page, false), "0");
    EXPECT_EQ(SpeedLimit(), 0);
    // The face's own Pause stops the download.
    m_face.listener->OnFaceCall("button", "button:pause", "", true, page, true);
    ASSERT_TRUE(Spin([&] { return m_window->IsStopped(); }));
    EXPECT_FALSE(m_window->Ended());
    m_face.listener->OnFaceCall("button", "BUTTON:LATER", "", true, page, true);
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
    EXPECT_FALSE(m_list->Item(0)->IsFinished());
}

// A pause replaces the time left on the page with what the window says then.
TEST_F(DownloadFaceTest, APauseReachesThePagesTimeLine) {
    const std::string data = Bytes(400000, 'q');
    FileServer server({{"/q.bin", data}}, true);
    AddItem(0, server.Url("/q.bin"));
    m_context.speedLimitBytes = 40000;
    m_context.settings->SetString("Tote", "StartWebPage", "http://127.0.0.1:9/face.htm");
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    ASSERT_TRUE(m_window->Open());
    ASSERT_TRUE(Spin([&] {
        return m_face.LastArgs("wftSetTime").find("Left") != std::string::npos || m_window->Ended();
    }));
    ASSERT_FALSE(m_window->Ended());
    m_view.Click(kDlgPause);
    ASSERT_TRUE(m_window->IsStopped());
    EXPECT_EQ(m_face.LastArgs("wftSetTime"), "\"" + m_view.Text(kDlgTimeLine) + "\"");
    EXPECT_EQ(m_face.LastArgs("wftSetTime").find("Left"), std::string::npos) << m_face.LastArgs("wftSetTime");
    m_view.Click(kDlgCancel);
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
}

// Closing by itself when done: a finish page in the face is held ten seconds so it can be read;
// without one (or when it did not load) the window goes at once.
TEST_F(DownloadFaceTest, AFinishPageIsHeldTenSecondsBeforeTheWindowClosesByItself) {
    const struct {
        const char* finishPage;
        bool loads;
        int64_t minSeconds, maxSeconds;
    } kCases[] = {{"http://127.0.0.1:9/done.htm", true, 10, 11},
                  {"", true, 0, 1},
                  {"http://127.0.0.1:9/done.htm", false, 0, 1}};
    const std::string data = Bytes(30000, 'h');
    FileServer server({{"/d.bin", data}});
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.finishPage) + (c.loads ? "" : " (fails)"));
        // The last case's saver goes before its list: a flusher of it may still be writing that list.
        m_saver.reset();
        m_list = std::make_unique<DownloadList>(m_home.Root() + "/list" + std::to_string(&c - kCases) + ".data");
        m_list->CreateItems();
        m_saver = std::make_unique<CListSaver>(*m_list);
        AddItem(0, server.Url("/d.bin"));
        m_context.closeWhenDone = true;
        m_context.settings->SetString("Tote", "StartWebPage", "http://127.0.0.1:9/face.htm");
        m_context.settings->SetString("Tote", "FinishWebPage", c.finishPage);
        m_face = FaceRecord{};
        m_face.failFinish = !c.loads;
        // The timers' time passes by a tenth of a second for each short pass of the loop.
        ManualClock clock;
        SetClock(&clock);
        auto run = [&](const std::function<bool()>& until) {
            for (int pass = 0; pass < 2000 && !until(); ++pass) {
                EventLoop::Instance().RunOnce(5);
                clock.Advance(100);
            }
            return until();
        };
        m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
        const bool opened = m_window->Open();
        const bool finished = opened && run([&] { return m_window->IsFinished() || m_window->Ended(); });
        const uint64_t done = clock.TickMs();
        const bool ended = finished && !m_window->Ended() && run([&] { return m_window->Ended(); });
        const int64_t held = static_cast<int64_t>(clock.TickMs() - done) / 1000;
        // Nothing of the window's or the saver's may read this case's clock once it is gone.
        m_window.reset();
        m_saver->WaitForFlusher();
        SetClock(nullptr);
        ASSERT_TRUE(ended) << opened << finished << m_list->ErrorText(0);
        EXPECT_GE(held, c.minSeconds);
        EXPECT_LE(held, c.maxSeconds);
        EXPECT_TRUE(m_list->Item(0)->IsFinished());
    }
}

}  // namespace
}  // namespace wf
