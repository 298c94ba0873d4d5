// The built program with windows: it needs no GTK library to start, it falls back to the terminal
// when a display is named but GTK cannot be had, and under a virtual display a user's clicks take a
// download from nginx through the save page, a pause and a resume to a byte-identical file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/x_input.h"
#include "support/xvfb.h"
#include "ui/dialog_views.h"
#include "ui/download_window.h"
#include "ui/save_dialog.h"
#include "ui/text_viewer.h"
#include "ui/window_layout.h"

namespace wf {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

const std::string& kInput = test::kXInput;
const std::string kFakeGtk = test::ProgramDir() + "/tests/fake-gtk";
const std::string kLsan = std::string(WF_SOURCE_DIR) + "/tests/gtk/lsan.supp";

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

TEST(GtkProgram, NeedsNoToolkitLibraryToStart) {
    const std::string readelf = test::FindProgram("readelf");
    if (readelf.empty()) GTEST_SKIP() << "readelf is not installed";
    auto r = test::RunProcess({readelf, "-d", test::kProgram});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    int needed = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        ++needed;
        for (const char* toolkit :
             {"gtk", "gdk", "glib", "gobject", "gio", "webkit", "pango", "cairo", "atk", "X11"})
            EXPECT_EQ(line.find(toolkit), std::string::npos) << line;
    }
    EXPECT_GT(needed, 0) << r.out;
}

class GtkRunTest : public testing::Test {
  protected:
    void SetUp() override {
        m_home.ForWindowRun();
        m_home.Set("WAYFETCH_SECRET_STORE", "off");
        m_home.Set("LSAN_OPTIONS", "suppressions=" + kLsan + ":print_suppressions=0");
        m_saved = m_home.Root() + "/Saved";
    }

    bool StartServer() {
        test::NginxOptions options;
        // Slow enough that a user can pause it.
        options.extraConfig = "    location /slow/ { limit_rate 100k; }\n";
        m_web = std::make_unique<test::NginxServer>(options);
        if (!m_web->Start()) {
            m_problem = m_web->Missing() ? "" : m_web->Problem() + "\n" + m_web->Logs();
            return false;
        }
        fs::create_directories(m_web->Root() + "/slow");
        return true;
    }

    std::string Build(const std::string& name, const std::string& url) {
        const std::string block = "[Branded]\nAppName=Window Tote\n[Tote]\nName=" + name +
                                  "\nTotalFiles=1\nDefPath=" + m_saved + "/\n[0000]\nURL=" + url +
                                  "\nDesc=The file\n";
        WriteText(m_home.Root() + "/block.ini", block);
        const std::string program = m_home.Root() + "/" + name;
        auto r = test::RunProcess({test::kBuilder, test::kProgram, m_home.Root() + "/block.ini", program});
        EXPECT_EQ(r.status, 0) << r.err;
        return program;
    }

    test::TempHome m_home;
    std::unique_ptr<test::NginxServer> m_web;
    std::string m_problem;
    std::string m_saved;
};

#define WF_NEED(cond, why)                  \
    do {                                    \
        if (!(cond)) GTEST_SKIP() << (why); \
    } while (0)

// A display is named, but no window can open: GTK that will not load, or a display nobody serves.
// The run says why in one line and finishes on the terminal.
TEST_F(GtkRunTest, WithoutWorkingGtkTheTerminalTakesOverAndSaysWhy) {
    if (!StartServer()) {
        if (m_problem.empty()) GTEST_SKIP() << "nginx is not installed";
        FAIL() << m_problem;
    }
    test::Xvfb xvfb;
    WF_NEED(xvfb.Start(), "Xvfb is not available");
    const std::string data = RandomBytes(200'000, 7);
    WriteText(m_web->Root() + "/slow/a.bin", data);
    struct Case {
        const char* name;
        std::string display;
        bool hideGtk;
        const char* says;
    } cases[] = {
        {"NoGtk", xvfb.Display(), true, "No window opened: GTK 3 could not be loaded"},
        {"NoServer", ":4093", false, "No window opened: GTK could not open the display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_saved);
        const std::string program = Build(c.name, m_web->Url("/slow/a.bin"));
        m_home.Set("DISPLAY", c.display);
        if (c.hideGtk) m_home.Set("LD_LIBRARY_PATH", kFakeGtk);
        auto r = test::RunProcess({program}, "", 60000);
        m_home.Unset("LD_LIBRARY_PATH");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; using the terminal."), std::string::npos) << r.err;
        EXPECT_EQ(ReadText(m_saved + "/a.bin"), data);
    }
}

// The real program under Xvfb, driven by clicks as a user would: Next on the save page, Pause,
// Resume, and Close when the file is done.
class GtkClickRun : public GtkRunTest {
  protected:
    using Win = test::XWindow;

    // The window whose size has the template's proportions (within the font's aspect), within 20 s.
    bool WaitFor(const WindowTemplate& t, const std::string& nameHas, Win& found) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Win& w : test::ListXWindows())
                if (w.name.find(nameHas) != std::string::npos) {
                    found = w;
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // A click on a control of the window whose title holds nameHas, where the window is now (the
    // download window moves itself once it is shown).
    void Click(const std::string& nameHas, const WindowTemplate& t, ControlId id) {
        Win w;
        ASSERT_TRUE(WaitFor(t, nameHas, w)) << nameHas;
        const ControlRect* c = t.Find(id);
        ASSERT_NE(c, nullptr) << id;
        const int x = w.x + (2 * c->x + c->w) * w.w / (2 * t.width);
        const int y = w.y + (2 * c->y + c->h) * w.h / (2 * t.height);
        ASSERT_TRUE(test::ClickXAt(x, y));
    }

    // Lines of nginx's access log naming path: a request ends up there when its connection ends.
    int Logged(const std::string& path) { return static_cast<int>(m_web->Requests(path).size()); }
};

TEST_F(GtkClickRun, PausedAndResumedByClicksTheFileArrivesWhole) {
    WF_NEED(fs::exists(kInput), "no X input helper in this build");
    if (!StartServer()) {
        if (m_problem.empty()) GTEST_SKIP() << "nginx is not installed";
        FAIL() << m_problem;
    }
    test::Xvfb xvfb;
    WF_NEED(xvfb.Start(), "Xvfb is not available");
    m_home.Set("DISPLAY", xvfb.Display());
    const std::string data = RandomBytes(700'000, 11);
    WriteText(m_web->Root() + "/slow/big.bin", data);
    const std::string program = Build("ClickTote", m_web->Url("/slow/big.bin"));

    const std::string errors = m_home.Root() + "/stderr.txt";
    test::ChildProcess child;
    ASSERT_TRUE(child.Start(program, "", errors));
    SCOPED_TRACE("stderr: " + ReadText(errors));

    const WindowTemplate save = DialogTemplate(DialogKind::SaveLocation);
    const WindowTemplate window = DownloadTemplate(166);  // no wizard picture: the short layout
    Click("Save", save, kSaveNext);

    // Once the download runs, its percent is in the title.
    Win win;
    ASSERT_TRUE(WaitFor(window, "% - The file", win)) << ReadText(errors);
    Click("The file", window, kDlgPause);  // Pause: the connection ends, and nginx logs the request
    ASSERT_TRUE(test::WaitUntil([&] { return Logged("/slow/big.bin") == 1; }, 20)) << ReadText(errors);

    Click("The file", window, kDlgPause);  // Resume: a Range from where it stopped

    ASSERT_TRUE(test::WaitUntil([&] { return Logged("/slow/big.bin") == 2; }, 30)) << ReadText(errors);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            return test::ListXWindows().size() == 1 &&
                   test::ListXWindows()[0].name.find("100%") != std::string::npos;
        },
        30));
    Click("100%", window, kDlgCancel);  // Close
    ASSERT_TRUE(test::WaitUntil([&] { return !child.Running(); }, 30)) << ReadText(errors);
    EXPECT_EQ(child.Status(), 0) << ReadText(errors);
    EXPECT_EQ(ReadText(m_saved + "/big.bin"), data);
    // The second request asked for the rest only.
    EXPECT_NE(ReadText(m_web->Dir() + "/access.log").find(" 206 "), std::string::npos);
}

// "/REPORT" with a display: the report opens in the text viewer, under the program's name, and
// nothing goes to standard output; OK ends the run, which downloads nothing.
TEST_F(GtkClickRun, ReportOpensInTheTextViewer) {
    WF_NEED(fs::exists(kInput), "no X input helper in this build");
    test::Xvfb xvfb;
    WF_NEED(xvfb.Start(), "Xvfb is not available");
    m_home.Set("DISPLAY", xvfb.Display());
    const std::string program = Build("ReportWindowTote", "http://127.0.0.1:9/files/report.bin");
    const std::string out = m_home.Root() + "/stdout.txt", errors = m_home.Root() + "/stderr.txt";
    test::ChildProcess child;
    ASSERT_TRUE(child.Start(program, out, errors, {"/REPORT"}));
    const WindowTemplate viewer = DialogTemplate(DialogKind::TextViewer);
    Click("Window Tote", viewer, kViewTextOk);
    ASSERT_TRUE(test::WaitUntil([&] { return !child.Running(); }, 30)) << ReadText(errors);
    EXPECT_EQ(child.Status(), 0) << ReadText(errors);
    EXPECT_EQ(ReadText(out), "");
    EXPECT_FALSE(fs::exists(m_saved + "/report.bin"));
}

}  // namespace
}  // namespace wf
