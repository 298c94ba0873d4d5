// The GTK views under a virtual display: every layout and dialog opens and its widgets show what
// the logic set (read back from GTK), clicks, keys and menu entries reach the logic, and a picture
// of each is written under the build folder (build/gtk-screenshots/) for people to look at.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "list/download_list.h"
#include "platform/event_loop.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "support/download_stages.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/xvfb.h"
#include "ui/about_dialog.h"
#include "ui/dialog_views.h"
#include "ui/dir_dialog.h"
#include "ui/download_window.h"
#include "ui/gtk/gtk_host.h"
#include "ui/gtk/gtk_module.h"
#include "ui/login_dialog.h"
#include "ui/message_box.h"
#include "ui/proxy_dialog.h"
#include "ui/run_sequence.h"
#include "ui/save_dialog.h"
#include "ui/text_viewer.h"
#include "ui/window_layout.h"

// GTK's own caches live as long as the process (gtk/lsan.supp says which libraries).
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer matches each pattern as part of a library, file or function name in the
    // allocation's stack. A leak of our own that was allocated through one of these libraries is
    // therefore hidden as well.
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libpango\nleak:libcairo.so\nleak:libfontconfig.so\n"
           "leak:libfreetype.so\nleak:libharfbuzz.so\nleak:libatk\nleak:libatspi.so\nleak:libX11.so\n"
           "leak:libXi.so\nleak:libgdk_pixbuf\nleak:librsvg\nleak:libdbus-1.so\nleak:libepoxy.so\n";
}

extern "C" const char* __lsan_default_options() {
    // Leaves out the table of matched suppressions that would otherwise be printed at exit.
    return "print_suppressions=0";
}

namespace wf {
namespace {

namespace fs = std::filesystem;

// GDK's key values and modifier bits the tests press.
constexpr unsigned kKeyEscape = 0xff1b, kKeyReturn = 0xff0d;
// Bits in GDK's modifier mask, so they can be combined with |: Alt is 8 (Mod1) and Control is 4.
constexpr unsigned kAlt = 1u << 3, kControl = 1u << 2;

test::Xvfb* g_xvfb = nullptr;
// Stays null when there is no display or the module does not load; g_why then holds the reason
// that the skipped tests print.
const WfGtkModule* g_module = nullptr;
std::string g_why;

class GtkEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        g_xvfb = new test::Xvfb;
        // A run of the scaled tests asks for its screen (the child process of GtkScaled).
        const char* screen = std::getenv("WF_TEST_SCREEN");
        if (!g_xvfb->Start(screen && *screen ? screen : "1280x1024x24")) {
            g_why = g_xvfb->Missing() ? "Xvfb is not installed" : "Xvfb did not start";
            return;
        }
        ::setenv("DISPLAY", g_xvfb->Display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        // Nor the session bus of whoever runs the tests: a finished download would notify there.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", m_runtime.Root().c_str(), 1);
        g_module = LoadGtkModule(g_why);
    }
    test::TempHome m_runtime;
    void TearDown() override {
        // GTK keeps its display open until the process ends; the server goes first, which it survives.
        delete g_xvfb;
        g_xvfb = nullptr;
    }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership and
// deletes the object, so nothing here may. The variable exists only to make the call happen.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new GtkEnvironment);

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself; in a
// helper it would leave only the helper. The do-while makes it one statement that takes a
// semicolon.
#define WF_NEED_GTK()                                           \
    do {                                                        \
        if (!g_module) GTEST_SKIP() << "no windows: " << g_why; \
    } while (0)

// Writes a command down before passing it to onCommand, so a command caused by the handler comes
// after its cause in the list. onCommand may stay empty.
struct Recorder : IViewListener {
    std::vector<ControlId> commands;
    std::vector<ControlId> edits;
    int closeRequests = 0;
    std::function<void(ControlId)> onCommand;
    void OnCommand(ControlId id) override {
        commands.push_back(id);
        if (onCommand) onCommand(id);
    }
    void OnEdited(ControlId id) override { edits.push_back(id); }
    void OnCloseRequest() override { ++closeRequests; }
};

// The struct starts zeroed, so an id the view does not know reads as not existing, not visible and
// of no size, provided the module leaves it alone. The call's own result is not looked at.
WfGtkWidgetInfo Info(CViewState& view, ControlId id) {
    WfGtkWidgetInfo info{};
    g_module->widgetInfo(&view, id, &info);
    return info;
}

std::string ShotDir() {
    const std::string dir = std::string(WF_BUILD_DIR) + "/gtk-screenshots";
    fs::create_directories(dir);
    return dir;
}

// Writes the picture and checks it: the window's size, and not one flat colour (a flat PNG of this
// size packs into a few hundred bytes; a drawn window with text needs many more).
void Shoot(CViewState& view, const std::string& name, int* widthOut = nullptr, int* heightOut = nullptr,
           bool drawn = true) {
    // Lets pending layout and drawing finish, so the picture shows the latest values.
    g_module->settle();
    const std::string path = ShotDir() + "/" + name + ".png";
    int width = 0, height = 0;
    // In a helper, ASSERT leaves only the helper: the test goes on with the failure recorded, and
    // the caller's width and height keep their old values.
    ASSERT_EQ(g_module->screenshot(&view, path.c_str(), &width, &height), 0) << name;
    std::ifstream in(path, std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is read from bytes 16 to 23, so there must be at least 24 before be32 may index
    // them.
    ASSERT_GT(png.size(), 24u);
    // PNG stores numbers with the highest byte first: 00 00 05 00 gives 5 * 256 = 1280. The casts
    // matter because char may be signed, and a byte of 0x80 or more would otherwise spread ones
    // over the higher bits.
    auto be32 = [&](size_t at) {
        return (unsigned char)png[at] << 24 | (unsigned char)png[at + 1] << 16 |
               (unsigned char)png[at + 2] << 8 | (unsigned char)png[at + 3];
    };
    // The comparison starts at 1 because the first byte of a PNG is 0x89, not a letter.
    EXPECT_EQ(png.compare(1, 3, "PNG"), 0);
    // Width is at 16 and height at 20: 8 bytes of signature, then 4 of chunk length and 4 of chunk
    // name come before them.
    EXPECT_EQ(static_cast<int>(be32(16)), width) << name;
    EXPECT_EQ(static_cast<int>(be32(20)), height) << name;
    if (drawn) EXPECT_GT(png.size(), 2500u) << name << " looks blank";
    if (widthOut) *widthOut = width;
    if (heightOut) *heightOut = height;
}

// The layout and menu are locals, so the module can use these pointers only during the call. The 3
// must match the number of menu entries. The caller owns the view.
std::unique_ptr<CViewState> DownloadView(int templateId, int faceW = 0, int faceH = 0, bool plain = false) {
    const WfGtkLayout layout{templateId, 146, 153, faceW, faceH, plain ? 1 : 0};
    const WfGtkMenuEntry menu[] = {
        {kCmdDebugText, "Copy Debug Text to Clipboard"}, {0, ""}, {kCmdAbout, "About..."}};
    return std::unique_ptr<CViewState>(g_module->downloadView(&layout, menu, 3));
}

// What the window's logic writes at a stage of a download.
void Fill(CViewState& view, int percent) {
    test::FillDownloadStage(view, percent);
}

const int kTemplates[] = {129, 166, 158, 157, 159, 161, 162, 165, 167, 168, 169};

// One free axis is enough, and shared edges count as apart: a box at x 0 with width 10 does not
// overlap one at x 10.
bool Apart(const WfGtkWidgetInfo& a, const WfGtkWidgetInfo& b) {
    return a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
}

// GTK's buttons are wider than the tight templates allow: they must still stand apart, inside the
// window, and nothing of the rows may lie under them.
void ExpectButtonsApart(CViewState& view, int windowWidth) {
    const ControlId buttons[] = {kDlgOptions, kDlgPause, kDlgCancel};
    for (ControlId id : buttons) {
        const WfGtkWidgetInfo b = Info(view, id);
        EXPECT_GE(b.x, 0) << id;
        EXPECT_LE(b.x + b.width, windowWidth) << id;
        for (ControlId other : buttons) {
            const WfGtkWidgetInfo o = Info(view, other);
            // Buttons that share no height are in different rows and need no gap between them. For
            // the rest, 2 pixels must stay free: a button at x 10 with width 80 allows the next
            // one from x 92.
            if (other == id || o.y + o.height <= b.y || b.y + b.height <= o.y) continue;
            EXPECT_TRUE(o.x >= b.x + b.width + 2 || b.x >= o.x + o.width + 2) << id << " touches " << other;
        }
        for (ControlId row : {kDlgTopLine, kDlgFileOf, kDlgProgress, kDlgTimeLine, kDlgPercent, kDlgSegments,
                              kDlgStatusBox, kDlgFileLine, kDlgPoweredBy}) {
            const WfGtkWidgetInfo r = Info(view, row);
            // A hidden row covers nothing on screen, so its place does not matter.
            if (r.visible) {
                EXPECT_TRUE(Apart(b, r)) << id << " lies over " << row;
            }
        }
    }
}

TEST(GtkViews, EveryLayoutShowsWhatTheLogicSetAtEachStage) {
    WF_NEED_GTK();
    // Pixels per dialog unit across over those down is the font's; every template must show it.
    double fontAspect = 0;
    for (int id : kTemplates) {
        SCOPED_TRACE("template " + std::to_string(id));
        auto view = DownloadView(id);
        ASSERT_TRUE(view);
        view->Open();
        // Without a face page a layout with a face area shows its native form, the face-only one too.
        const WindowTemplate t = HasFaceArea(id) ? NativeFormTemplate(id) : DownloadTemplate(id);
        for (int percent : {0, 50, 100}) {
            Fill(*view, percent);
            g_module->settle();
            EXPECT_FALSE(Info(*view, 1022).visible);
            {
                EXPECT_STREQ(Info(*view, kDlgTopLine).text, "A sample file  (File 1 of 2)");
                EXPECT_STREQ(Info(*view, kDlgProgress).text, view->Text(kDlgProgress).c_str());
                EXPECT_DOUBLE_EQ(Info(*view, kDlgPercent).fraction, percent / 100.0);
                EXPECT_EQ(Info(*view, kDlgSegments).visible, percent > 0);
                // The connections stand beside the bar, and come and go with it.
                EXPECT_EQ(Info(*view, kDlgConnections).visible, percent > 0);
                if (percent > 0)
                    EXPECT_STREQ(Info(*view, kDlgConnections).text, view->Text(kDlgConnections).c_str());
                EXPECT_STREQ(Info(*view, kDlgPause).text, percent == 100 ? "_Run..." : "_Pause");
                EXPECT_TRUE(Info(*view, kDlgCancel).visible);
                EXPECT_STREQ(Info(*view, kDlgCancel).text, percent == 100 ? "Close" : "Cancel");
                EXPECT_STREQ(Info(*view, kDlgOptions).text, "_Options");
                if (t.Find(kDlgFileOf)) EXPECT_STREQ(Info(*view, kDlgFileOf).text, "File 1 of 2");
                // A status too long for its row loses its end, never words in its middle.
                constexpr int kCutAtEnd = 3;  // PANGO_ELLIPSIZE_END
                if (t.Find(kDlgStatusBox)) {
                    EXPECT_EQ(Info(*view, kDlgStatusBox).ellipsize, kCutAtEnd);
                }
                if (t.Find(kDlgPoweredBy)) {
                    EXPECT_STREQ(Info(*view, kDlgPoweredBy).text, " Powered by Wayfetch\u00AE ");
                }
            }
            int width = 0, height = 0;
            Shoot(*view, "window-" + std::to_string(id) + "-" + std::to_string(percent), &width, &height);
            ExpectButtonsApart(*view, width);
            // The template's proportions in the font's units.
            const double aspect = (double(width) / height) / (double(t.width) / t.height);
            if (fontAspect == 0) fontAspect = aspect;
            EXPECT_NEAR(aspect, fontAspect, fontAspect * 0.08) << width << " x " << height;
        }
        view->Close();
        g_module->settle();
        EXPECT_FALSE(Info(*view, kDlgCancel).visible);
    }
}

// Buttons show what they do as a picture too, unless the user reads the screen with a reader.
TEST(GtkViews, ScreenReaderButtonsAreTextOnly) {
    WF_NEED_GTK();
    for (bool plain : {false, true}) {
        auto view = DownloadView(129, 0, 0, plain);
        Fill(*view, 50);
        view->Open();
        g_module->settle();
        for (ControlId id : {kDlgPause, kDlgCancel, kDlgOptions}) {
            EXPECT_EQ(Info(*view, id).hasImage, !plain) << id;
            EXPECT_NE(Info(*view, id).text[0], 0) << id;
            // The theme's symbolic icons, drawn in the text's colour, not its coloured pictures.
            if (!plain) EXPECT_NE(std::string(Info(*view, id).icon).find("-symbolic"), std::string::npos) << id;
        }
        view->Close();
    }
}

// A private session bus with a monitor on it: a finished run whose window is not active tells the
// desktop's notification service.
TEST(GtkViews, AFinishedRunNotifiesTheDesktopWhenNobodyLooks) {
    WF_NEED_GTK();
    const std::string daemon = test::FindProgram("dbus-daemon"), monitor = test::FindProgram("dbus-monitor");
    if (daemon.empty() || monitor.empty()) GTEST_SKIP() << "no dbus-daemon";
    test::TempHome dir;
    const std::string addressFile = dir.Root() + "/address", seen = dir.Root() + "/seen";
    // Starts a program with its output going to a file, which the test then polls. execv does not
    // search PATH, so argv[0] must be the full path that FindProgram gave.
    auto spawn = [](const std::vector<std::string>& argv, const std::string& out) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The kernel ends the child when the test process dies, so a crash or an early return
            // from the test leaves no bus running afterwards.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only if execv failed. _exit skips the exit handlers and buffered output
            // copied from the parent, which must not run twice.
            _exit(127);
        }
        return pid;
    };
    // Tries for up to 200 * 25 ms = 5 seconds. done() is called once more for the result, so it
    // must give the same answer when repeated. GTK does not run in here, so anything it has to
    // send must be settled beforehand.
    auto until = [](const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) usleep(25000);
        return done();
    };
    // Descriptor 1 is the child's redirected output, so the bus writes its address into
    // addressFile.
    const pid_t bus =
        spawn({daemon, "--session", "--nofork", "--nopidfile", "--print-address=1"}, addressFile);
    std::string address;
    // The file may not exist yet or may still be empty; both read as not ready.
    ASSERT_TRUE(until([&] {
        std::ifstream in(addressFile);
        return std::getline(in, address) && !address.empty();
    }));
    const pid_t watch =
        spawn({monitor, "--address", address, "interface='org.freedesktop.Notifications'"}, seen);
    auto readSeen = [&] {
        std::ifstream in(seen);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The monitor prints NameAcquired once it is connected to the bus. Going on earlier could let
    // the notification pass before anyone is listening.
    ASSERT_TRUE(until([&] { return readSeen().find("NameAcquired") != std::string::npos; }));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    // Made only after the private bus address is in the environment, so the notification goes
    // there.
    auto view = DownloadView(129);
    Fill(*view, 50);
    view->SetText(kDlgTopLine, "The last file  (File 2 of 2)");
    Fill(*view, 100);  // never shown, so not the active window
    view->SetText(kDlgTopLine, "The last file  (File 2 of 2)");
    // Fill() writes "File 1 of 2", so the top line had to be put back to the last file first. The
    // state then goes from active to done once more with that line in place.
    view->SetText(kDlgStateIcon, "active");
    view->SetText(kDlgStateIcon, "done");
    // Needed before the wait, which only sleeps and reads the file.
    g_module->settle();
    // The call is looked for in the monitor's output, so no real notification service has to
    // answer.
    EXPECT_TRUE(until([&] { return readSeen().find("member=Notify") != std::string::npos; })) << readSeen();
    EXPECT_NE(readSeen().find("Download finished"), std::string::npos);

    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // waitpid after the signals collects both children, so they do not remain as zombies while
    // later tests run.
    kill(watch, SIGTERM);
    kill(bus, SIGTERM);
    waitpid(watch, nullptr, 0);
    waitpid(bus, nullptr, 0);
}

TEST(GtkViews, AFaceSizeIsClampedToTheScreen) {
    WF_NEED_GTK();
    // Wrong in both directions: 5000 is too wide and has to come down to 1280 or less, while 40 is
    // too low and has to rise to the minimum height.
    auto view = DownloadView(169, 5000, 40);
    view->Open();
    int width = 0, height = 0;
    // The face area is still empty, so the check for a blank picture is switched off.
    Shoot(*view, "window-169-clamped", &width, &height, false);
    EXPECT_LE(width, 1280);
    EXPECT_GE(height, kMinFaceHeight);
}

// The publisher's picture in every picture control: scaled to fit with its proportions kept, the
// hand over it, and a click on it is a command of the logic (the save page's opens the page).
TEST(GtkViews, ThePublishersPictureFillsEveryPlaceForItAndAClickOpensThePage) {
    WF_NEED_GTK();
    std::ifstream in(std::string(WF_SOURCE_DIR) + "/tests/fixtures/pictures/wizard.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(png.size(), 100u);
    auto take = [](const std::string& bytes, std::string& why) {
        char reason[256] = "";
        const int rc = g_module->setPicture(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                            reason, sizeof reason);
        why = reason;
        return rc == 0;
    };
    // Damaged pictures are refused with a reason, and nothing is shown for them.
    std::string why;
    for (const std::string& bad : {png.substr(0, png.size() / 2), std::string(png.substr(0, 33)) + "garbage",
                                   std::string("not a picture at all")}) {
        EXPECT_FALSE(take(bad, why));
        EXPECT_FALSE(why.empty());
    }
    ASSERT_TRUE(take(png, why)) << why;
    auto checkPicture = [](CViewState& view, const std::string& name) {
        g_module->settle();
        const WfGtkWidgetInfo info = Info(view, kPictureControl);
        ASSERT_TRUE(info.visible) << name;
        EXPECT_TRUE(info.hasImage) << name;
        EXPECT_TRUE(info.handCursor) << name;
        // 120 x 240: the picture's place decides one side, the other keeps the proportion.
        ASSERT_GT(info.imageWidth, 0) << name;
        EXPECT_NEAR(info.imageHeight, info.imageWidth * 2, 2) << name;
        EXPECT_LE(info.imageWidth, info.width) << name;
        EXPECT_LE(info.imageHeight, info.height) << name;
        EXPECT_TRUE(info.imageWidth >= info.width - 2 || info.imageHeight >= info.height - 2) << name;
        Shoot(view, name);
    };
    for (int id : {129, 165, 167, 166}) {
        SCOPED_TRACE(id);
        auto view = DownloadView(id);
        Recorder logic;
        view->SetListener(&logic);
        Fill(*view, 40);
        view->Open();
        checkPicture(*view, "picture-" + std::to_string(id));
        EXPECT_EQ(g_module->click(view.get(), kPictureControl), 0);
        EXPECT_EQ(logic.commands, std::vector<ControlId>{kPictureControl});
        view->SetListener(nullptr);
        view->Close();
    }
    std::vector<std::string> opened;
    SetDesktopOpener([&](const std::string& what) {
        opened.push_back(what);
        return true;
    });
    SetPictureLink("https://publisher.example/");
    {
        std::unique_ptr<CViewState> view(g_module->dialogView(static_cast<int>(DialogKind::SaveLocation), 146));
        test::TempHome home;
        SaveLocation location;
        location.path = home.Home() + "/Downloads/sample.bin";
        location.name = "Sample";
        location.message = "Ready to download Sample. It will be saved as the file below.";
        location.totalSize = 4'000'000;
        CToteSave dialog(location);
        dialog.Open(*view);
        checkPicture(*view, "picture-146");
        EXPECT_EQ(g_module->click(view.get(), kPictureControl), 0);
        EXPECT_EQ(opened, std::vector<std::string>{"https://publisher.example/"});
        EXPECT_FALSE(dialog.Ended());
        EXPECT_EQ(g_module->key(view.get(), kKeyEscape, 0), 0);
    }
    {
        std::unique_ptr<CViewState> view(g_module->dialogView(static_cast<int>(DialogKind::Proxy), 153));
        CProxyMain dialog(false, 153);
        dialog.Open(*view);
        checkPicture(*view, "picture-153");
        EXPECT_EQ(g_module->click(view.get(), kPictureControl), 0);
        EXPECT_EQ(opened.size(), 2u);
        EXPECT_EQ(g_module->click(view.get(), kProxyCancel), 0);
    }
    // The forms without a picture have no place for it.
    {
        std::unique_ptr<CViewState> view(g_module->dialogView(static_cast<int>(DialogKind::SaveLocation), 163));
        EXPECT_FALSE(Info(*view, kPictureControl).exists);
    }
    SetPictureLink("");
    SetDesktopOpener(nullptr);
    EXPECT_TRUE(take("", why));
}

TEST(GtkViews, ClicksKeysAndMenuEntriesReachTheLogic) {
    WF_NEED_GTK();
    auto view = DownloadView(129);
    Recorder logic;
    view->SetListener(&logic);
    Fill(*view, 50);
    // Answers Options by opening a menu from inside the command, so the test also covers a
    // listener that calls back into the view.
    logic.onCommand = [&](ControlId id) {
        if (id == kDlgOptions)
            view->ShowMenu(kDlgOptions, {{kCmdShowAcceleration, "Show &Acceleration Details"},
                                         {0, ""},
                                         {kCmdFinishLater, "&Finish Downloading Later"}});
    };
    view->Open();
    g_module->settle();

    EXPECT_EQ(g_module->click(view.get(), kDlgPause), 0);
    EXPECT_EQ(g_module->key(view.get(), 'c', kAlt), 0);      // Alt+C: Cancel
    EXPECT_EQ(g_module->key(view.get(), 'p', kControl), 0);  // Ctrl+P: the Pause button
    EXPECT_EQ(g_module->key(view.get(), kKeyEscape, 0), 0);
    // The list is in the order of the presses. Escape adds no command: it arrives as a close
    // request and is counted separately.
    EXPECT_EQ(logic.commands, (std::vector<ControlId>{kDlgPause, kDlgCancel, kDlgPause}));
    EXPECT_EQ(logic.closeRequests, 1);

    // A disabled button takes no click.
    view->Enable(kDlgPause, false);
    // The new state has to reach the GTK widget before it is read and clicked.
    g_module->settle();
    EXPECT_FALSE(Info(*view, kDlgPause).sensitive);
    // A nonzero answer means that the click was not delivered.
    EXPECT_NE(g_module->click(view.get(), kDlgPause), 0);
    view->Enable(kDlgPause, true);

    // Options opens its menu; the entry chosen comes back as its command.
    logic.commands.clear();
    EXPECT_EQ(g_module->key(view.get(), 'o', kAlt), 0);
    g_module->settle();
    EXPECT_EQ(g_module->chooseMenu(view.get(), kCmdFinishLater), 0);
    g_module->settle();
    EXPECT_EQ(logic.commands, (std::vector<ControlId>{kDlgOptions, kCmdFinishLater}));

    // The debug text goes to the desktop's clipboard.
    EXPECT_TRUE(view->CopyToClipboard("BEGIN debug\nline two\nEND debug\n"));
    char held[256] = "";
    EXPECT_EQ(g_module->clipboardText(held, sizeof held), 0);
    EXPECT_STREQ(held, "BEGIN debug\nline two\nEND debug\n");
    view->Close();
}

TEST(GtkViews, TheMessageBoxDrawsItsMarkUpAndAnswersItsKeysAndButtons) {
    WF_NEED_GTK();
    struct Case {
        std::string name;
        unsigned flags;
        unsigned keyval, modifiers;  // 0: click the second button instead
        int answer;
    } cases[] = {
        {"messagebox-yesno", MB_YESNO | MB_ICONQUESTION, 'n', 0, IDNO},
        {"messagebox-okcancel", MB_OKCANCEL | MB_ICONWARNING, kKeyReturn, 0, IDOK},
        {"messagebox-retry", MB_RETRYCANCEL | MB_ICONERROR, 0, 0, IDCANCEL},
        {"messagebox-escape", MB_YESNOCANCEL | MB_ICONINFORMATION, kKeyEscape, 0, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CViewState> view(g_module->messageBoxView());
        MessageBoxRequest request;
        request.caption = "Trial";
        request.text =
            "<B>Bold</B> words and a <A>link</A> in a longer message that "
            "has to wrap over more than one line of the box, so the box grows to fit it.";
        request.flags = c.flags;
        CMyMessageBox box;
        box.Open(*view, request);
        g_module->settle();
        EXPECT_STREQ(
            Info(*view, kMsgBoxText).text,
            "Bold words and a link in a longer message that has to wrap over more than one line of the box, "
            "so the box grows to fit it.");
        EXPECT_TRUE(Info(*view, kMsgBoxButton1).visible);
        EXPECT_TRUE(Info(*view, kMsgBoxButton1).isDefault);
        // GNOME's order: the first (affirmative) answer at the right end, the others before it,
        // each with its key letter underlined; the icon is the theme's symbolic one.
        EXPECT_GT(Info(*view, kMsgBoxButton1).x, Info(*view, kMsgBoxButton2).x);
        EXPECT_EQ(Info(*view, kMsgBoxButton1).text[0], '_');
        EXPECT_NE(std::string(Info(*view, kMsgBoxIcon).icon).find("-symbolic"), std::string::npos);
        Shoot(*view, c.name);
        if (c.keyval) {
            EXPECT_EQ(g_module->key(view.get(), c.keyval, c.modifiers), 0);
        } else {
            EXPECT_EQ(g_module->click(view.get(), kMsgBoxButton2), 0);
        }
        EXPECT_TRUE(box.Answered());
        EXPECT_EQ(box.Answer(), c.answer);
    }
}

// A modal box runs our loop, and GTK's inside it: the box is drawn and clicked while our timers
// (the downloads' clock) keep ticking.
TEST(GtkViews, AModalBoxKeepsTheLoopsRunning) {
    WF_NEED_GTK();
    // A window whose only job is to count timer messages. It still passes each one on to CWindow,
    // so the normal handling is kept.
    struct Ticker : CWindow {
        std::function<void()> onTick;
        LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
            if (msg == WM_TIMER && onTick) onTick();
            return CWindow::WindowProc(msg, wParam, lParam);
        }
    } ticker;
    ASSERT_TRUE(ticker.Create());
    // From here our loop waits inside GTK's, for its own descriptor or the time limit, so both get
    // their turn. The loop is shared by the whole process, so the hook has to be removed
    // afterwards.
    EventLoop::Instance().SetWaitHook([](int fd, int ms) { return g_module->wait(fd, ms) != 0; });
    std::unique_ptr<CViewState> view(g_module->messageBoxView());
    // Work queued on GTK's own loop (GLib, loaded with the module) must run inside our modal loop.
    void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so the idle call below
    // goes to the same GLib that GTK uses and not to a second copy.
    ASSERT_NE(glib, nullptr);
    using IdleAdd = unsigned (*)(int (*)(void*), void*);
    auto idleAdd = reinterpret_cast<IdleAdd>(dlsym(glib, "g_idle_add"));
    ASSERT_NE(idleAdd, nullptr);
    bool gtkRan = false;
    int ticks = 0;
    bool ranMeanwhile = false;
    ticker.onTick = [&] {
        // Queued on the first tick, and ticks come only while the loop runs, so the work is added
        // once the box is already modal. The callback returns 0, which tells GLib to call it just
        // once.
        if (ticks++ == 0) {
            idleAdd(
                [](void* flag) {
                    *static_cast<bool*>(flag) = true;
                    return 0;
                },
                &gtkRan);
        }
        // The flag is copied before the click, because GTK work that ran only after the box had
        // closed would prove nothing. Comparing with == makes sure the button is clicked once,
        // about 5 * 20 = 100 ms after the start.
        if (ticks == 5) {
            ranMeanwhile = gtkRan;
            g_module->click(view.get(), kMsgBoxButton2);
        }
    };
    ticker.SetTimer(1, 20);
    MessageBoxRequest request;
    request.text = "Stop the download?";
    request.flags = MB_YESNO;
    CMyMessageBox box;
    // Blocks until the fifth tick has clicked the second button, which is No for MB_YESNO. If the
    // timers stopped, this call would not return.
    const int answer = box.DoModal(*view, request);
    ticker.KillTimer(1);
    EventLoop::Instance().SetWaitHook(nullptr);
    EXPECT_EQ(answer, IDNO);
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(ranMeanwhile);
    // Gives back only the reference taken above; the GTK module still keeps GLib loaded.
    dlclose(glib);
}

TEST(GtkViews, EveryDialogOpensWithItsLogicAndTakesTheUsersInput) {
    WF_NEED_GTK();
    test::TempHome home;  // the proxy dialog reads and writes the profile
    home.Set("WAYFETCH_SECRET_STORE", "off");
    auto dialogView = [](DialogKind kind) {
        return std::unique_ptr<CViewState>(g_module->dialogView(static_cast<int>(kind), 0));
    };

    {
        auto view = dialogView(DialogKind::Login);
        CUserPwdDlg dialog("The server asks for a login.", "anna", "secret");
        dialog.Open(*view);
        g_module->settle();
        EXPECT_STREQ(Info(*view, kLoginPrompt).text, "The server asks for a login.");
        EXPECT_STREQ(Info(*view, kLoginUser).text, "anna");
        EXPECT_STREQ(Info(*view, kLoginPassword).text, "secret");
        EXPECT_FALSE(Info(*view, kLoginRemember).visible);
        EXPECT_TRUE(Info(*view, kLoginOk).isDefault);
        Shoot(*view, "dialog-login");
        // Alt+P, the password label's mnemonic, moves to its field.
        EXPECT_EQ(g_module->key(view.get(), 'p', kAlt), 0);
        g_module->settle();
        EXPECT_TRUE(Info(*view, kLoginPassword).hasFocus);
        EXPECT_FALSE(Info(*view, kLoginUser).hasFocus);
        EXPECT_EQ(g_module->type(view.get(), kLoginUser, "bert"), 0);
        EXPECT_EQ(view->Text(kLoginUser), "bert");
        EXPECT_EQ(g_module->click(view.get(), kLoginOk), 0);
        EXPECT_TRUE(dialog.Ended());
        EXPECT_EQ(dialog.User(), "bert");
    }
    {
        auto view = dialogView(DialogKind::About);
        CAbout dialog("https://example.org/", "Made by Example");
        dialog.Open(*view);
        g_module->settle();
        EXPECT_STREQ(Info(*view, kAboutCompany).text, "Made by Example");
        EXPECT_STREQ(Info(*view, kAboutVersion).text, view->Text(kAboutVersion).c_str());
        Shoot(*view, "dialog-about");
        EXPECT_EQ(g_module->key(view.get(), kKeyEscape, 0), 0);
        EXPECT_TRUE(dialog.Ended());
    }
    {
        auto view = dialogView(DialogKind::TextViewer);
        CViewTextDlg dialog("Transfer details", "GET /a.bin HTTP/1.1\r\nHost: 127.0.0.1");
        dialog.Open(*view);
        g_module->settle();
        EXPECT_STREQ(Info(*view, kViewTextText).text, "GET /a.bin HTTP/1.1\nHost: 127.0.0.1\n");
        Shoot(*view, "dialog-text-viewer");
        EXPECT_EQ(g_module->click(view.get(), kViewTextOk), 0);
        EXPECT_TRUE(dialog.Ended());
    }
    {
        // The "/REPORT" list in the viewer: a finished file is listed with the one still to fetch.
        DownloadList list;
        list.CreateItems();
        DownloadItem& done = *list.Item(0);
        done.SetURL("https://example.org/files/manual.pdf");
        done.SetText(TextField::Description, "The manual");
        done.SetSize(2'048'000);
        done.SetFinished(true);
        done.SetText(TextField::DoneText, "100%");
        DownloadItem& next = *list.Item(1);
        next.SetURL("https://example.org/files/setup.bin");
        next.SetText(TextField::Description, "The installer");
        next.SetSize(73'400'320);
        const std::string report = ReportText(list);
        auto view = dialogView(DialogKind::TextViewer);
        CViewTextDlg dialog("", report);
        dialog.Open(*view);
        g_module->settle();
        const std::string shown = Info(*view, kViewTextText).text;
        EXPECT_NE(shown.find("URL: https://example.org/files/manual.pdf\n   Name:\tThe manual"), std::string::npos)
            << shown;
        EXPECT_NE(shown.find("   Done:\t100%"), std::string::npos) << shown;
        EXPECT_NE(shown.find("URL: https://example.org/files/setup.bin"), std::string::npos) << shown;
        Shoot(*view, "dialog-report");
        EXPECT_EQ(g_module->click(view.get(), kViewTextOk), 0);
        EXPECT_TRUE(dialog.Ended());
    }
    {
        auto view = dialogView(DialogKind::Folder);
        CDirDialog dialog(home.Home(), "", "Where should the files go?");
        dialog.Open(*view);
        g_module->settle();
        EXPECT_STREQ(Info(*view, kDirTitle).text, "Where should the files go?");
        EXPECT_STREQ(Info(*view, kDirPath).text, view->Text(kDirPath).c_str());
        EXPECT_TRUE(Info(*view, -kDirPath).visible);  // Browse: the desktop's chooser
        Shoot(*view, "dialog-folder");
        EXPECT_EQ(g_module->click(view.get(), kDirCancel), 0);
        EXPECT_TRUE(dialog.Ended());
    }
    {
        auto view = dialogView(DialogKind::SaveLocation);
        SaveLocation location;
        location.path = home.Home() + "/Downloads/sample.bin";
        location.name = "Sample";
        location.message = "Ready to download Sample. It will be saved as the file below.";
        location.totalSize = 4'000'000;
        CToteSave dialog(location);
        dialog.Open(*view);
        g_module->settle();
        EXPECT_STREQ(Info(*view, kSaveMessage).text, location.message.c_str());
        EXPECT_STREQ(Info(*view, kSavePath).text, view->Text(kSavePath).c_str());
        EXPECT_TRUE(Info(*view, kSaveNext).isDefault);
        Shoot(*view, "dialog-save");
        EXPECT_EQ(g_module->key(view.get(), kKeyEscape, 0), 0);
        EXPECT_TRUE(dialog.Ended());
    }
    {
        auto view = dialogView(DialogKind::Proxy);
        CProxyMain dialog(false, 0);
        dialog.Open(*view);
        g_module->settle();
        EXPECT_TRUE(Info(*view, kProxyUseCheck).visible);
        Shoot(*view, "dialog-proxy-off");
        // Ticking the box shows the pages: the logic decides, the widgets follow.
        EXPECT_EQ(g_module->click(view.get(), kProxyUseCheck), 0);
        g_module->settle();
        EXPECT_TRUE(view->IsChecked(kProxyUseCheck));
        EXPECT_TRUE(Info(*view, kProxyUseCheck).active);
        EXPECT_EQ(Info(*view, kProxyHttpServer).visible, view->IsVisible(kProxyHttpServer));
        EXPECT_EQ(Info(*view, kProxyHttpServer).sensitive, view->IsEnabled(kProxyHttpServer));
        EXPECT_EQ(Info(*view, kProxyTabs).selection, view->Selection(kProxyTabs));
        // Port and Find on one line, as high as each other; no field reaches into the next row.
        EXPECT_EQ(Info(*view, kProxyHttpPort).y, Info(*view, kProxyHttpFind).y);
        EXPECT_EQ(Info(*view, kProxyHttpPort).height, Info(*view, kProxyHttpFind).height);
        EXPECT_STREQ(Info(*view, kProxyHttpSavePass).text, "Remember the password");
        const ControlId rows[] = {kProxyHttpServer, kProxyHttpPort, kProxyHttpForFtp, kProxyHttpNoCache,
                                  kProxyHttpLogin,  kProxyHttpUser, kProxyHttpSavePass, kProxyHttpPass,
                                  kProxyOk};
        for (size_t i = 0; i + 1 < std::size(rows); ++i) {
            const WfGtkWidgetInfo a = Info(*view, rows[i]), b = Info(*view, rows[i + 1]);
            EXPECT_LE(a.y + a.height, b.y) << rows[i] << " reaches into " << rows[i + 1];
        }
        Shoot(*view, "dialog-proxy-http");
        EXPECT_EQ(g_module->click(view.get(), kProxyCancel), 0);
        EXPECT_TRUE(dialog.Ended());
    }
}

// A window goes where the logic puts it, and DisableMinimize reaches the window manager.
TEST(GtkViews, TheDownloadWindowGoesWhereItIsPutAndCanLoseItsMinimizeBox) {
    WF_NEED_GTK();
    for (bool minimize : {true, false}) {
        auto view = DownloadView(129);
        Fill(*view, 50);
        view->AllowMinimize(minimize);
        view->Open();
        view->MoveTo(123, 77);
        g_module->settle();
        WfGtkWindowInfo info{};
        ASSERT_EQ(g_module->windowInfo(view.get(), &info), 0);
        EXPECT_EQ(info.x, 123);
        EXPECT_EQ(info.y, 77);
        EXPECT_EQ(info.minimizable, minimize ? 1 : 0);
        WindowPlace place, area;
        ASSERT_TRUE(view->Placement(place, area));
        EXPECT_EQ(place.x, 123);
        EXPECT_EQ(area.width, info.workWidth);
        view->Close();
    }
}

// A finished download's Run... or View... button and its state icon show the file's own icon, from
// the desktop's file types; the file the window is still fetching keeps the usual ones.
TEST(GtkViews, TheFinishedFileShowsItsOwnIcon) {
    WF_NEED_GTK();
    test::TempHome home;
    auto view = DownloadView(129);
    Fill(*view, 50);
    view->Open();
    g_module->settle();
    EXPECT_STREQ(Info(*view, kDlgPause).icon, "media-playback-pause-symbolic");
    Fill(*view, 100);
    view->SetText(kDlgPause, "&View...");
    view->SetText(kDlgFileLine, "Downloads/song.mp3");
    view->SetText(kDlgFinishedFile, home.Home() + "/Documents/Downloads/song.mp3");
    g_module->settle();
    EXPECT_STREQ(Info(*view, kDlgPause).icon, "audio-x-generic");
    EXPECT_STREQ(Info(*view, kDlgStateIcon).icon, "audio-x-generic");
    Shoot(*view, "window-129-finished-icon");
    // A name without a known type: the plain document icon.
    view->SetText(kDlgFinishedFile, home.Home() + "/notes");
    g_module->settle();
    EXPECT_STRNE(Info(*view, kDlgPause).icon, "audio-x-generic");
    view->Close();
}

// At GDK_SCALE=2 on a 1280 x 800 screen (a work area of 640 x 400 of GDK's pixels) the proxy dialog
// is taller than the screen: its form scrolls and OK and Cancel stay on the screen. GDK reads the
// scale once, so this runs in a process of its own with a display of that size.
// GTK reads its scale once: the test runs again in a child process at a scale of 2 on a 1280x800
// screen (a work area of 640x400). True in that child, where the test goes on.
bool InScaledChild() {
    if (std::getenv("WF_SCALED_CHILD")) return true;
    if (!g_module) return false;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    ::setenv("WF_SCALED_CHILD", "1", 1);
    ::setenv("WF_TEST_SCREEN", "1280x800x24", 1);
    ::setenv("GDK_SCALE", "2", 1);
    const test::ProcessResult r = test::RunProcess({"/proc/self/exe", filter, "--gtest_color=no"}, "", 120000);
    ::unsetenv("WF_SCALED_CHILD");
    ::unsetenv("WF_TEST_SCREEN");
    ::unsetenv("GDK_SCALE");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return false;
}

TEST(GtkScaled, TheProxyDialogKeepsItsButtonsOnASmallScreen) {
    WF_NEED_GTK();
    if (!InScaledChild()) return;
    test::TempHome home;
    home.Set("WAYFETCH_SECRET_STORE", "off");
    std::unique_ptr<CViewState> view(g_module->dialogView(static_cast<int>(DialogKind::Proxy), 0));
    CProxyMain dialog(false, 0);
    dialog.Open(*view);
    g_module->click(view.get(), kProxyUseCheck);
    g_module->settle();
    WfGtkWindowInfo window{};
    ASSERT_EQ(g_module->windowInfo(view.get(), &window), 0);
    EXPECT_EQ(window.scale, 2);
    EXPECT_EQ(window.workHeight, 400);
    // The whole window within the work area, and both buttons drawn inside the window.
    EXPECT_LE(window.height, window.workHeight);
    EXPECT_GE(window.y, window.workY);
    EXPECT_LE(window.y + window.height, window.workY + window.workHeight);
    for (ControlId id : {kProxyOk, kProxyCancel}) {
        const WfGtkWidgetInfo b = Info(*view, id);
        EXPECT_TRUE(b.visible) << id;
        EXPECT_GE(b.y, 0) << id;
        EXPECT_LE(b.y + b.height, window.height) << id;
    }
    // The form scrolls: the password field is still there to be reached.
    EXPECT_TRUE(Info(*view, kProxyHttpPass).exists);
    Shoot(*view, "dialog-proxy-scale2");
    EXPECT_EQ(g_module->click(view.get(), kProxyCancel), 0);
    EXPECT_TRUE(dialog.Ended());
}

// The download window at that scale: the rows scroll, the buttons and the "Powered by" line stay
// in view, with the publisher's picture and with a face area showing its native form.
TEST(GtkScaled, TheDownloadWindowKeepsItsButtonsOnASmallScreen) {
    WF_NEED_GTK();
    if (!InScaledChild()) return;
    std::ifstream in(std::string(WF_SOURCE_DIR) + "/tests/fixtures/pictures/wizard.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char why[256] = "";
    ASSERT_EQ(g_module->setPicture(reinterpret_cast<const unsigned char*>(png.data()), png.size(), why, sizeof why),
              0)
        << why;
    for (int id : {129, 159}) {
        SCOPED_TRACE(id);
        for (int percent : {0, 40}) {
            auto view = DownloadView(id);
            Fill(*view, percent);
            view->Open();
            g_module->settle();
            WfGtkWindowInfo window{};
            ASSERT_EQ(g_module->windowInfo(view.get(), &window), 0);
            EXPECT_EQ(window.scale, 2);
            EXPECT_EQ(window.workHeight, 400);
            EXPECT_LE(window.height, window.workHeight);
            EXPECT_GE(window.y, window.workY);
            EXPECT_LE(window.y + window.height, window.workY + window.workHeight);
            // The bottom band, whole and apart (the rows above scroll out of view under it).
            const ControlId band[] = {kDlgPause, kDlgCancel, kDlgOptions, kDlgPoweredBy};
            for (ControlId c : band) {
                const WfGtkWidgetInfo b = Info(*view, c);
                EXPECT_TRUE(b.visible) << c;
                EXPECT_GE(b.x, 0) << c;
                EXPECT_GE(b.y, 0) << c;
                EXPECT_LE(b.x + b.width, window.width) << c;
                EXPECT_LE(b.y + b.height, window.height) << c;
                for (ControlId other : band)
                    if (other != c) EXPECT_TRUE(Apart(b, Info(*view, other))) << c << " lies over " << other;
            }
            Shoot(*view, "download-" + std::to_string(id) + "-" + std::to_string(percent) + "-scale2");
            EXPECT_EQ(g_module->click(view.get(), kDlgPause), 0);
            view->Close();
        }
    }
}

}  // namespace
}  // namespace wf
