// The face's web view under a virtual display, with the sample faces served by nginx: every
// script function reaches the page in each layout with a face area, the page's own title comes
// back, and everything the hostile page tries from a frame, a pop-up, a script-made click and a
// page of another origin is refused and logged. A picture of each face goes under the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/shell.h"
#include "support/peers.h"
#include "support/x_input.h"
#include "ui/download_window.h"
#include "ui/face/face_bridge.h"
#include "ui/face/face_controller.h"
#include "ui/gtk/gtk_host.h"
#include "ui/gtk/gtk_module.h"

namespace {
bool g_webViewMade = false;
}  // namespace

// The leak checker's thread-stopping tracer crashes on WebKit's threads (a sanitizer build reports
// "Tracer caught signal 11" at exit); a process that made a web view is not leak-checked.
extern "C" int __lsan_is_turned_off() {
    return g_webViewMade ? 1 : 0;
}

namespace wf {
namespace {

namespace fs = std::filesystem;

class RecordingHost : public IFaceHost {
  public:
    FaceFacts facts;
    std::vector<int> commands;
    std::vector<std::string> notes;
    std::vector<std::string> titles;
    std::vector<std::string> opened;
    int64_t limit = 0;

    FaceFacts CurrentFacts() const override { return facts; }
    void FaceCommand(int c) override { commands.push_back(c); }
    int64_t SpeedLimit() const override { return limit; }
    void SetSpeedLimit(int64_t l) override { limit = l; }
    void StoreFaceSize(int, int) override {}
    void FaceTitle(const std::string& t) override { titles.push_back(t); }
    void FaceNote(const std::string& line) override { notes.push_back(line); }
    bool OpenInBrowser(const std::string& url) override {
        opened.push_back(url);
        return OpenWebPage(url);
    }
    bool Noted(const std::string& words) const {
        for (const std::string& n : notes)
            if (n.find(words) != std::string::npos) return true;
        return false;
    }
};

class FaceViewTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        m_module = LoadGtkModule(why);
        if (!m_module) GTEST_SKIP() << "no windows: " << why;
        test::NginxOptions options;
        options.extraConfig =
            "    location /faces/ { types { text/html htm; } }\n"
            "    location = /faces/moved.htm { return 302 http://localhost:$server_port/faces/progress.htm; "
            "}\n";
        m_web = std::make_unique<test::NginxServer>(options);
        if (!m_web->Start()) {
            if (m_web->Missing()) GTEST_SKIP() << m_web->Problem();
            FAIL() << m_web->Problem() << "\n" << m_web->Logs();
        }
        fs::create_directories(m_web->Root() + "/faces");
        for (const auto& f : fs::directory_iterator(std::string(WF_SOURCE_DIR) + "/tests/fixtures/faces"))
            fs::copy_file(f.path(), m_web->Root() + "/faces/" + f.path().filename().string());
        m_host.facts.fileName = "\"');alert(1)//<img src=x onerror=alert(2)>.bin";
        m_host.facts.filePath = "/home/user/Downloads/" + m_host.facts.fileName;
        m_host.facts.description = "";
        m_host.facts.url = m_web->Url("/files/a.bin");
        m_host.facts.totalFiles = 2;
        m_host.facts.buttonText = "&Pause";
        m_host.facts.xOfYText = "File 1 of 2";
        m_host.facts.fileSize = 4194304;
        SetDesktopOpener([this](const std::string& what) {
            m_shellOpened.push_back(what);
            return true;
        });
    }
    void TearDown() override { SetDesktopOpener(nullptr); }

    std::unique_ptr<CViewState> View(int templateId) {
        const WfGtkLayout layout{templateId, 146, 153, templateId == 169 ? 475 : 0,
                                 templateId == 169 ? 300 : 0};
        return std::unique_ptr<CViewState>(m_module->downloadView(&layout, nullptr, 0));
    }
    std::unique_ptr<IFaceView> Face(CViewState& view) {
        char why[256] = "";
        g_webViewMade = true;
        return std::unique_ptr<IFaceView>(m_module->faceView(&view, why, sizeof why));
    }
    // Runs GTK (and with it WebKit) until done() or the deadline.
    bool Until(const std::function<bool()>& done, int ms = 15000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            m_module->settle();
        }
        return true;
    }
    std::string Eval(IFaceView& face, const std::string& script) {
        char out[4096] = "";
        if (m_module->faceEval(&face, script.c_str(), out, sizeof out, 5000) != 0) return "<failed>";
        return out;
    }
    std::string Text(IFaceView& face, const std::string& id) {
        return Eval(face, "(function(){var e=document.getElementById('" + id +
                              "');return e?e.textContent:'<none>';})()");
    }
    void Shoot(CViewState& view, const std::string& name) {
        const std::string dir = std::string(WF_BUILD_DIR) + "/gtk-screenshots";
        fs::create_directories(dir);
        m_module->settle();
        int w = 0, h = 0;
        EXPECT_EQ(m_module->screenshot(&view, (dir + "/" + name + ".png").c_str(), &w, &h), 0) << name;
    }

    std::string Notes() const {
        std::string all;
        for (const std::string& n : m_host.notes) all += n + "\n";
        return all;
    }
    int Refusals(const std::string& words) const {
        int n = 0;
        for (const std::string& note : m_host.notes) n += note.find(words) != std::string::npos;
        return n;
    }
    // A real click (XTEST) on the middle of an element of the face's top frame.
    bool ClickElement(IFaceView& face, const std::string& id) {
        const std::string box = Eval(face, "(function(){var r=document.getElementById('" + id +
                                               "').getBoundingClientRect();return Math.round(r.left+r.width/2)+' '+"
                                               "Math.round(r.top+r.height/2);})()");
        int ex = 0, ey = 0, x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(box.c_str(), "%d %d", &ex, &ey) != 2) return false;
        if (m_module->faceRect(&face, &x, &y, &w, &h) != 0) return false;
        return test::ClickXAt(x + ex, y + ey);
    }

    const WfGtkModule* m_module = nullptr;
    std::unique_ptr<test::NginxServer> m_web;
    RecordingHost m_host;
    std::vector<std::string> m_shellOpened;  // what reached the desktop's opener
};

TEST_F(FaceViewTest, EveryLayoutWithAFaceShowsTheProgressPage) {
    int faces = 0;
    for (int templateId : {129, 166, 158, 157, 159, 161, 162, 165, 167, 168, 169}) {
        SCOPED_TRACE(templateId);
        std::unique_ptr<CViewState> view = View(templateId);
        ASSERT_TRUE(view);
        std::unique_ptr<IFaceView> face = Face(*view);
        if (!face) continue;
        ++faces;
        FaceConfig config;
        config.pages.start = m_web->Url("/faces/progress.htm?%CURFILENUM%");
        config.freshStart = true;
        m_host.titles.clear();
        auto logic = std::make_unique<CFaceController>(*face, m_host, config);
        view->Open();
        logic->Create();
        ASSERT_TRUE(Until([&] { return logic->PageLoaded(); }))
            << (m_host.notes.empty() ? "" : m_host.notes[0]);
        logic->Progress("1.00MB / 4.00MB (25%)", 1048576, 4194304, true);
        logic->Percent(25);
        logic->TotalPercent(12);
        logic->TimeLine("0:00:06 Left At 330.1K/sec", true, "330.1", 6, 3);
        logic->Title("25% - sample");
        logic->MakeTitle({"a.bin", "", "25%", "12%", "1", "2"});
        logic->Resumes(true);
        ASSERT_TRUE(Until([&] { return Text(*face, "resumes") == "1"; }));
        EXPECT_EQ(Text(*face, "progress"), "1.00MB / 4.00MB (25%)");
        EXPECT_EQ(Text(*face, "bytes"), "1048576 of 4194304");
        EXPECT_EQ(Text(*face, "time"), "0:00:06 Left At 330.1K/sec");
        EXPECT_EQ(Text(*face, "kps"), "330.1");
        EXPECT_EQ(Text(*face, "remain"), "6");
        EXPECT_EQ(Text(*face, "button"), "Pause");
        EXPECT_EQ(Text(*face, "xofy"), "1/2");
        // The hostile name arrives as text: nothing of it ran or became an element.
        EXPECT_EQ(Text(*face, "name"), m_host.facts.fileName);
        EXPECT_EQ(Eval(*face, "String(document.getElementsByTagName('img').length)"), "0");
        EXPECT_EQ(Text(*face, "loaded"), "external: true");
        EXPECT_EQ(Eval(*face, "Object.keys(calls).sort().join(',')"),
                  "wftMakeTitle,wftOnLoad,wftSetButton,wftSetCustom,wftSetElapsedSec,wftSetFileName,"
                  "wftSetFilePath,wftSetFilePercent,wftSetKps,wftSetPercent,wftSetProgress,"
                  "wftSetProgressBytes,wftSetRemainSec,wftSetResumes,wftSetRunWhenDone,wftSetScreenSize,"
                  "wftSetTime,wftSetTitle,wftSetTotalPercent,wftSetURL,wftSetXofY,wftSetXofYText");
        ASSERT_TRUE(Until([&] { return !m_host.titles.empty(); }));
        EXPECT_EQ(m_host.titles.back(), "25% a.bin [face]");
        EXPECT_TRUE(logic->OnLoadCalled());
        Shoot(*view, "face-" + std::to_string(templateId));
        logic.reset();
        face.reset();
        view->Close();
    }
    EXPECT_GE(faces, 7);
}

TEST_F(FaceViewTest, AScriptsClickOnALinkThatCouldRunNothingIsRefusedAndElementsGetTheText) {
    std::unique_ptr<CViewState> view = View(169);
    std::unique_ptr<IFaceView> face = Face(*view);
    if (!face) GTEST_SKIP() << "no web view";
    FaceConfig config;
    config.pages.start = m_web->Url("/faces/buttons.htm");
    CFaceController logic(*face, m_host, config);
    view->Open();
    logic.Create();
    ASSERT_TRUE(Until([&] { return logic.PageLoaded(); }));
    logic.Progress("2.00MB / 4.00MB (50%)", 2, 4, true);
    ASSERT_TRUE(Until([&] { return Text(*face, "wftProgress") == "2.00MB / 4.00MB (50%)"; }));
    // A function that is missing: the element named after it gets the description or, without
    // one, the file name.
    EXPECT_EQ(Text(*face, "wftFileName"), m_host.facts.fileName);
    Shoot(*view, "face-buttons");
    // A script's click on Run is not the user's; on Cancel it is as good as any.
    Eval(*face, "document.getElementById('run').click(),''");
    ASSERT_TRUE(Until([&] { return m_host.Noted("button:run without a click"); }));
    EXPECT_TRUE(m_host.commands.empty());
    Eval(*face, "document.getElementById('cancel').click(),''");
    ASSERT_TRUE(Until([&] { return !m_host.commands.empty(); }));
    EXPECT_EQ(m_host.commands, std::vector<int>{kFaceCmdCancel});
}

TEST_F(FaceViewTest, TheHostilePageGetsNothingAndEveryAttemptIsLogged) {
    std::unique_ptr<CViewState> view = View(169);
    std::unique_ptr<IFaceView> face = Face(*view);
    if (!face) GTEST_SKIP() << "no web view";
    FaceConfig config;
    config.pages.start = m_web->Url("/faces/hostile.htm");
    CFaceController logic(*face, m_host, config);
    view->Open();
    logic.Create();
    ASSERT_TRUE(Until([&] { return logic.PageLoaded(); }));
    // The script-made click on Run, the pop-up, and the frame's forged messages and link.
    ASSERT_TRUE(Until([&] {
        return m_host.Noted("button:run without a click") && m_host.Noted("pop-up") &&
               m_host.Noted("refused button button:cancel from a frame") &&
               m_host.Noted("refused wftSetSpeedLimit from a frame") &&
               m_host.Noted("button:cancel from a frame or a script");
    })) <<
        [&] {
            std::string all;
            for (const std::string& n : m_host.notes) all += n + "\n";
            return all;
        }();
    EXPECT_EQ(Text(*face, "wftFileName"), m_host.facts.fileName);
    // Then the page's script goes elsewhere with no click: stopped and logged, the face stays,
    // and nothing opens.
    Eval(*face, "leave(),''");
    ASSERT_TRUE(Until([&] { return m_host.Noted("that no click in the face started"); })) << Notes();
    m_module->settle();
    EXPECT_TRUE(m_host.opened.empty());
    EXPECT_TRUE(m_shellOpened.empty());
    EXPECT_EQ(Eval(*face, "location.pathname"), "/faces/hostile.htm");
    EXPECT_TRUE(m_host.commands.empty());
    EXPECT_EQ(m_host.limit, 0);
}

// A frame of another origin that sets top.location, and the face's own script leaving, each again
// and again: every try is stopped, nothing opens, and the face neither leaves nor reloads.
TEST_F(FaceViewTest, NavigationsNoClickStartedAreStoppedWithoutALoop) {
    std::unique_ptr<CViewState> view = View(169);
    std::unique_ptr<IFaceView> face = Face(*view);
    if (!face) GTEST_SKIP() << "no web view";
    view->Open();
    // WebKit itself keeps a frame of another origin from sending the face to that frame's own site
    // without a click; the face's own address is ours to refuse.
    const struct {
        const char* page;
        bool elsewhereReachesUs;
    } kPages[] = {{"framejump.htm", false}, {"scriptjump.htm", true}};
    for (const auto& [page, elsewhereReachesUs] : kPages) {
        SCOPED_TRACE(page);
        m_host.notes.clear();
        FaceConfig config;
        config.pages.start = m_web->Url(std::string("/faces/") + page);
        CFaceController logic(*face, m_host, config);
        logic.Create();
        ASSERT_TRUE(Until([&] { return logic.PageLoaded(); })) << Notes();
        // Both addresses tried several times over: elsewhere and the face's own.
        ASSERT_TRUE(Until([&] {
            return (!elsewhereReachesUs || Refusals("elsewhere.htm that no click in the face started") >= 3) &&
                   Refusals(std::string(page) + " that no click in the face started") >= 3;
        })) << Notes();
        EXPECT_TRUE(m_host.opened.empty());
        EXPECT_TRUE(m_shellOpened.empty());
        EXPECT_EQ(Eval(*face, "location.pathname"), std::string("/faces/") + page);
        EXPECT_EQ(Eval(*face, "sessionStorage[location.pathname]"), "1");
        EXPECT_FALSE(logic.Failed());
        // The log holds a bounded number of lines however long the page goes on.
        ASSERT_TRUE(Until([&] { return m_host.Noted("further refusals"); })) << Notes();
        const size_t lines = m_host.notes.size();
        for (int i = 0; i < 20; ++i) m_module->settle();
        EXPECT_EQ(m_host.notes.size(), lines);
        EXPECT_LE(lines, 25u);
    }
}

// The user's click on a link to another origin opens the browser once; a click on a link within
// the face moves the face and opens nothing.
TEST_F(FaceViewTest, AClickedLinkOpensTheBrowserOnce) {
    if (!std::filesystem::exists(test::kXInput)) GTEST_SKIP() << "no XTEST helper";
    std::unique_ptr<CViewState> view = View(169);
    std::unique_ptr<IFaceView> face = Face(*view);
    if (!face) GTEST_SKIP() << "no web view";
    FaceConfig config;
    config.pages.start = m_web->Url("/faces/links.htm");
    CFaceController logic(*face, m_host, config);
    view->Open();
    logic.Create();
    ASSERT_TRUE(Until([&] { return logic.PageLoaded(); }));
    ASSERT_TRUE(Until([&] { return Eval(*face, "document.getElementById('out').href").find("elsewhere") !=
                                   std::string::npos; }));
    // A script's click on the same link is nobody's.
    Eval(*face, "document.getElementById('out').click(),''");
    ASSERT_TRUE(Until([&] { return m_host.Noted("elsewhere.htm that no click in the face started"); }))
        << Notes();
    EXPECT_TRUE(m_shellOpened.empty());
    ASSERT_TRUE(ClickElement(*face, "out"));
    ASSERT_TRUE(Until([&] { return !m_shellOpened.empty(); })) << Notes();
    for (int i = 0; i < 10; ++i) m_module->settle();
    ASSERT_EQ(m_shellOpened.size(), 1u);
    EXPECT_EQ(m_shellOpened[0], Eval(*face, "document.getElementById('out').href"));
    EXPECT_EQ(Eval(*face, "location.pathname"), "/faces/links.htm");
    ASSERT_TRUE(ClickElement(*face, "in"));
    ASSERT_TRUE(Until([&] { return Eval(*face, "location.pathname") == "/faces/progress.htm"; })) << Notes();
    EXPECT_EQ(m_shellOpened.size(), 1u);
}

TEST_F(FaceViewTest, ALocalPageHasTheBridgeAndItsClicks) {
    std::unique_ptr<CViewState> view = View(169);
    std::unique_ptr<IFaceView> face = Face(*view);
    if (!face) GTEST_SKIP() << "no web view";
    const std::string folder = m_web->Root() + "/local face";
    fs::create_directories(folder);
    fs::copy_file(std::string(WF_SOURCE_DIR) + "/tests/fixtures/faces/buttons.htm", folder + "/face #1.htm");
    FaceConfig config;
    config.pages.start = folder + "/face #1.htm";
    CFaceController logic(*face, m_host, config);
    view->Open();
    logic.Create();
    ASSERT_TRUE(Until([&] { return logic.PageLoaded(); }));
    EXPECT_EQ(logic.Origin(), "file://");
    EXPECT_EQ(Eval(*face, "String(window.external.wftIsWayfetchTote())"), "true");
    Eval(*face, "document.getElementById('later').click(),''");
    ASSERT_TRUE(Until([&] { return !m_host.commands.empty(); }));
    EXPECT_EQ(m_host.commands, std::vector<int>{kFaceCmdFinishLater});
}

TEST_F(FaceViewTest, APageThatDoesNotLoadLeavesTheNativeFormAndOneLogLine) {
    std::unique_ptr<CViewState> view = View(159);
    std::unique_ptr<IFaceView> face = Face(*view);
    if (!face) GTEST_SKIP() << "no web view";
    for (const std::string& page : {m_web->Url("/faces/missing.htm"), m_web->Url("/faces/moved.htm"),
                                    "http://127.0.0.1:" + std::to_string(test::PickFreePort()) + "/face.htm",
                                    std::string("http://127.0.0.1:1/blocked.htm")}) {
        SCOPED_TRACE(page);
        m_host.notes.clear();
        FaceConfig config;
        config.pages.start = page;
        CFaceController logic(*face, m_host, config);
        view->Open();
        logic.Create();
        ASSERT_TRUE(Until([&] { return logic.Failed(); }));
        ASSERT_EQ(m_host.notes.size(), 1u);
        EXPECT_NE(m_host.notes[0].find("The face page did not load"), std::string::npos) << m_host.notes[0];
        EXPECT_EQ(m_host.notes[0].find('\n'), std::string::npos);
    }
    EXPECT_TRUE(m_host.opened.empty());
}

}  // namespace
}  // namespace wf
