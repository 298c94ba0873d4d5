// The built program with a face under a virtual display: the face page served by nginx shows the
// live progress of a real download (the page writes it back through the program's bridge as the
// size it asks for, which the test reads off the window), and the page's "button:" links, clicked
// as a user clicks, pause, resume and cancel that download.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "support/files.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/x_input.h"
#include "support/xvfb.h"
#include "ui/dialog_views.h"
#include "ui/save_dialog.h"
#include "ui/window_layout.h"

namespace wf {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

const std::string& kInput = test::kXInput;
using Win = test::XWindow;
using test::ClickXAt;
const std::string kLsan = std::string(WF_SOURCE_DIR) + "/tests/gtk/lsan.supp";

TEST(GtkFaceRun, TheFaceShowsLiveProgressAndItsLinksPauseResumeAndCancel) {
    if (!fs::exists(kInput)) GTEST_SKIP() << "no X input helper in this build";
    test::TempHome home;
    home.ForWindowRun();
    home.Set("WAYFETCH_SECRET_STORE", "off");
    home.Set("LSAN_OPTIONS", "suppressions=" + kLsan + ":print_suppressions=0");
    test::NginxOptions options;
    options.extraConfig =
        "    location /slow/ { limit_rate 60k; }\n    location /faces/ { types { text/html htm; } }\n";
    test::NginxServer web(options);
    WF_START_PEER(web);
    test::Xvfb xvfb;
    if (!xvfb.Start()) GTEST_SKIP() << "Xvfb is not available";
    home.Set("DISPLAY", xvfb.Display());
    fs::create_directories(web.Root() + "/slow");
    fs::create_directories(web.Root() + "/faces");
    fs::copy_file(std::string(WF_SOURCE_DIR) + "/tests/fixtures/faces/run.htm",
                  web.Root() + "/faces/run.htm");
    std::string data(900'000, '\0');
    std::mt19937 gen(5);
    for (char& c : data) c = static_cast<char>(gen());
    WriteText(web.Root() + "/slow/face.bin", data);

    const std::string saved = home.Root() + "/Saved";
    const std::string block =
        "[Branded]\nAppName=Face Tote\n[Tote]\nName=FaceTote\nTotalFiles=1\nDefPath=" + saved +
        "/\nWindowStyle=9\nWindowWidth=400\nWindowHeight=300\nStartWebPage=" + web.Url("/faces/run.htm") +
        "\n[0000]\nURL=" + web.Url("/slow/face.bin") + "\nDesc=The face file\n";
    WriteText(home.Root() + "/block.ini", block);
    const std::string program = home.Root() + "/FaceTote";
    auto built = test::RunProcess({test::kBuilder, test::kProgram, home.Root() + "/block.ini", program});
    ASSERT_EQ(built.status, 0) << built.err;

    const std::string errors = home.Root() + "/stderr.txt";
    test::ChildProcess child;
    ASSERT_TRUE(child.Start(program, "", errors));

    // The save page first: Next.
    const WindowTemplate save = DialogTemplate(DialogKind::SaveLocation, 163);
    Win w;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            for (const Win& x : test::ListXWindows())
                if (x.name.find("Save") != std::string::npos) return w = x, true;
            return false;
        },
        20))
        << ReadText(errors);
    const ControlRect* next = save.Find(kSaveNext);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(ClickXAt(w.x + (2 * next->x + next->w) * w.w / (2 * save.width),
                         w.y + (2 * next->y + next->h) * w.h / (2 * save.height)));

    // The face: its width tells the percent the page heard, and it grows while the file comes in.
    auto face = [&](Win& found) {
        for (const Win& x : test::ListXWindows())
            if (x.w > 400 && x.w <= 500 && x.h >= 300 && x.h <= 320) return found = x, true;
        return false;
    };
    Win first;
    ASSERT_TRUE(test::WaitUntil([&] { return face(first); }, 30)) << ReadText(errors);
    Win later;
    ASSERT_TRUE(test::WaitUntil([&] { return face(later) && later.w > first.w; }, 30)) << ReadText(errors);
    EXPECT_LT(later.w, 500);

    auto logged = [&] { return static_cast<int>(web.Requests("/slow/face.bin").size()); };
    // Pause: the connection ends (nginx logs the request) and the page hears "Resume".
    ASSERT_TRUE(ClickXAt(later.x + 50, later.y + 25));
    ASSERT_TRUE(test::WaitUntil([&] { return logged() == 1; }, 20)) << ReadText(errors);
    Win paused;
    ASSERT_TRUE(test::WaitUntil([&] { return face(paused) && paused.h == 320; }, 20)) << ReadText(errors);
    // Resume: a second request, and the button reads "Pause" again.
    ASSERT_TRUE(ClickXAt(paused.x + 140, paused.y + 25));
    Win resumed;
    ASSERT_TRUE(test::WaitUntil([&] { return face(resumed) && resumed.h == 300; }, 20)) << ReadText(errors);
    // Cancel: the window asks whether to finish later; Yes keeps the partial file for next time.
    ASSERT_TRUE(ClickXAt(resumed.x + 230, resumed.y + 25));
    Win box;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            for (const Win& x : test::ListXWindows())
                if (!(x.w > 400 && x.w <= 500 && x.h >= 300 && x.h <= 320)) return box = x, true;
            return false;
        },
        20))
        << ReadText(errors);
    ASSERT_TRUE(ClickXAt(box.x + 4, box.y + 4));
    ASSERT_EQ(test::RunProcess({kInput, "key", "y"}, "", 10000).status, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return !child.Running(); }, 30)) << ReadText(errors);
    EXPECT_LT(child.Status(), 128) << "ended by signal " << child.Status() - 128;
    EXPECT_EQ(logged(), 2);
    EXPECT_FALSE(fs::exists(saved + "/face.bin"));  // not finished: kept under its partial name
    EXPECT_TRUE(fs::exists(saved + "/face.bin.Wayfetch")) << ReadText(errors);
}

}  // namespace
}  // namespace wf
