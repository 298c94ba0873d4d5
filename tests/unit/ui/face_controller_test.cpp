// The face's logic driven through a recording view, without a display.
#include "ui/face/face_controller.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/fs.h"
#include "support/temp_home.h"
#include "ui/face/face_bridge.h"
#include "ui/face/face_page.h"
#include "util/text.h"

namespace wf {
namespace {

// Records what the logic asks of the view; scripts answer from a table of function results.
class FakeFaceView : public IFaceView {
  public:
    IFaceViewListener* listener = nullptr;
    std::vector<std::string> navigated;
    std::vector<std::string> scripts;
    std::string origin;
    std::map<std::string, std::string> answers;  // function name -> value the script gives back
    std::pair<int, int> resized{0, 0};
    long long speedValue = -1;
    bool native = false;

    void SetFaceListener(IFaceViewListener* l) override { listener = l; }
    void SetFaceOrigin(const std::string& o) override { origin = o; }
    void Navigate(const std::string& url) override { navigated.push_back(url); }
    // Records the script, then calls done before returning, so a test sees the controller's
    // reaction on the next line. The first name in answers that the script contains decides the
    // result.
    void RunScript(const std::string& script, std::function<void(bool, const std::string&)> done) override {
        scripts.push_back(script);
        // The search includes the opening bracket, both quotes and the comma, so an answer for
        // wftSetXofY does not also match a call of wftSetXofYText.
        for (const auto& [name, value] : answers)
            if (script.find("(\"" + name + "\",") != std::string::npos) return done(true, value);
        // The first digit says whether the page has the function, the second whether it returned
        // something truthy, and the rest is the text. "00" therefore plays a page without that
        // function.
        done(true, "00");
    }
    void SetSpeedLimitValue(long long v) override { speedValue = v; }
    void ResizeFace(int w, int h) override { resized = {w, h}; }
    // Shorter than the screen height of 768 below, so a test can tell which of the two
    // measurements the controller used.
    void WorkArea(int& w, int& h) const override { w = 1024, h = 700; }
    void ScreenSize(int& w, int& h) const override { w = 1024, h = 768; }
    std::string BackgroundColour() const override { return "ece9d8"; }
    void AllowContextMenu(bool) override {}
    void ShowNative() override { native = true; }

    // The functions called, in order.
    std::vector<std::string> Called() const {
        std::vector<std::string> names;
        for (const std::string& s : scripts) {
            // A call script ends with its wrapper being invoked as )("name",[...]), so the name
            // starts three characters after the match and runs to the next quote. Scripts without
            // such a call are skipped.
            const size_t at = s.find(")(\"");
            if (at == std::string::npos) continue;
            names.push_back(s.substr(at + 3, s.find('"', at + 3) - at - 3));
        }
        return names;
    }
    // Reports the latest address as loaded. Call it only after the controller has registered as
    // listener and navigated: before that, listener is null and navigated.back() has no element.
    void Load() { listener->OnFaceLoaded(navigated.back()); }
};

class FakeHost : public IFaceHost {
  public:
    FaceFacts facts;
    std::vector<int> commands;
    std::vector<std::string> notes;
    std::vector<std::string> titles;
    std::vector<std::string> opened;
    int64_t limit = 0;
    std::pair<int, int> stored{0, 0};

    // Returns a copy of the present facts, so a test can change host.facts between two steps and
    // the next request sees the change.
    FaceFacts CurrentFacts() const override { return facts; }
    void FaceCommand(int c) override { commands.push_back(c); }
    int64_t SpeedLimit() const override { return limit; }
    void SetSpeedLimit(int64_t l) override { limit = l; }
    void StoreFaceSize(int w, int h) override { stored = {w, h}; }
    void FaceTitle(const std::string& t) override { titles.push_back(t); }
    void FaceNote(const std::string& line) override { notes.push_back(line); }
    bool OpenInBrowser(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
};

const std::string kFace = "http://127.0.0.1:8080/face.htm";

class FaceControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The name holds both kinds of quote, a bracket and a call. Pasted unescaped into a script
        // it would end the string literal and run alert, and pasted raw into a URL it would break
        // the query.
        host.facts.fileName = "\"');alert(1)//.bin";
        host.facts.filePath = "/home/u/Downloads/\"');alert(1)//.bin";
        host.facts.description = "The file";
        host.facts.url = "http://127.0.0.1:8080/f.bin";
        host.facts.totalFiles = 3;
        // Counted from zero: index 1 of 3 files is shown to the page as file 2 of 3.
        host.facts.itemIndex = 1;
        host.facts.fileSize = 1234;
        host.facts.buttonText = "&Pause";
        host.facts.xOfYText = "File 2 of 3";
        config.pages.start = kFace + "?n=%FILENAME%&s=%STATE%";
        // A fresh start picks the start page. With false, the resume page is used if there is one.
        config.freshStart = true;
    }
    // Each test finishes changing config before it calls this. The controller is a local of the
    // test body, so it is destroyed before the fixture's view and host that it works on.
    std::unique_ptr<CFaceController> Make() { return std::make_unique<CFaceController>(view, host, config); }
    // The defaults describe a permitted call: the top frame, the face's own address and a user's
    // click. A test overrides one of them at a time to show that this condition alone causes a
    // refusal.
    std::string Call(const std::string& name, const std::string& a1 = "", const std::string& a2 = "",
                     bool top = true, const std::string& page = kFace, bool gesture = true) {
        return view.listener->OnFaceCall(name, a1, a2, top, page, gesture);
    }

    FakeFaceView view;
    FakeHost host;
    FaceConfig config;
};

TEST_F(FaceControllerTest, CreateNavigatesTheFilledStartPageAndPushesOnceLoaded) {
    auto face = Make();
    EXPECT_FALSE(face->Create());  // no refresh asked for
    ASSERT_EQ(view.navigated.size(), 1u);
    // Every reserved character of the name is percent-encoded, for example the double quote as %22
    // and the slash as %2F. The state is "starting" because this is the first page of the run.
    EXPECT_EQ(view.navigated[0], kFace + "?n=%22%27%29%3Balert%281%29%2F%2F.bin&s=starting");
    EXPECT_EQ(view.origin, "http://127.0.0.1:8080");
    EXPECT_TRUE(view.scripts.empty());  // nothing is called before the page is complete
    view.Load();
    // The order is part of the check, and the script indexes below depend on it: 4 is
    // wftSetButton, 6 is wftSetXofY and 8 is wftSetScreenSize. wftOnLoad comes last, when the page
    // already has its values.
    const std::vector<std::string> push = {
        "wftSetFileName", "wftSetFilePath", "wftSetURL",      "wftSetRunWhenDone", "wftSetButton",
        "wftSetCustom",   "wftSetXofY",     "wftSetXofYText", "wftSetScreenSize",  "wftOnLoad"};
    EXPECT_EQ(view.Called(), push);
    // The host's button text is "&Pause"; the "&" is dropped before the page gets it.
    EXPECT_NE(view.scripts[4].find("[\"Pause\"]"), std::string::npos) << view.scripts[4];
    EXPECT_NE(view.scripts[6].find("[\"2\",\"3\"]"), std::string::npos);
    // The full screen of 1024 by 768, not the work area, whose height is 700.
    EXPECT_NE(view.scripts[8].find("[\"1024\",\"768\"]"), std::string::npos);
    // The apostrophe reaches the script as an escape, so the raw sequence that would close a
    // single-quoted string never appears.
    EXPECT_EQ(view.scripts[0].find("');alert"), std::string::npos);
}

TEST_F(FaceControllerTest, OnLoadIsCalledUntilItReturnsTrueThenPushesRunEveryFiveSecondsForThirty) {
    auto face = Make();
    face->Create();
    view.Load();
    EXPECT_FALSE(face->OnLoadCalled());
    auto countOnLoad = [&] {
        int n = 0;
        for (const std::string& name : view.Called()) n += name == "wftOnLoad";
        return n;
    };
    int pushes = 0;
    // wftSetScreenSize occurs once in each push, so counting it counts whole pushes.
    auto countPushes = [&] {
        int n = 0;
        for (const std::string& name : view.Called()) n += name == "wftSetScreenSize";
        return n;
    };
    // No answer is set yet, so wftOnLoad comes back as "00", counts as not done and is tried again
    // with each push.
    for (int s = 1; s <= 12; ++s) face->OnSecond();
    EXPECT_EQ(countPushes(), 3);  // load, 5 s, 10 s
    EXPECT_EQ(countOnLoad(), 3);
    // Called, truthy, with the text "true". The next push, at 15 s, is the first to receive it.
    view.answers["wftOnLoad"] = "11true";
    // Runs on past 30 s to show that the pushes stop: three so far plus those at 15, 20, 25 and 30
    // s make seven.
    for (int s = 13; s <= 40; ++s) face->OnSecond();
    EXPECT_TRUE(face->OnLoadCalled());
    pushes = countPushes();
    EXPECT_EQ(pushes, 7);         // 15, 20, 25, 30 s, then no more
    EXPECT_EQ(countOnLoad(), 4);  // true at 15 s: never again
}

TEST_F(FaceControllerTest, ResumePageOnAContinuedRunAndFinishPageWithItsState) {
    config.freshStart = false;
    config.pages.resume = "http://127.0.0.1:8080/resume.htm";
    config.pages.finish = "http://127.0.0.1:8080/done.htm?%STATE%";
    auto face = Make();
    face->Create();
    EXPECT_EQ(view.navigated.back(), "http://127.0.0.1:8080/resume.htm");
    // The finish page's %STATE% is filled from the facts at the moment of the change, so this must
    // be set before FileDone.
    host.facts.finished = true;
    face->Moment(FaceMoment::FileDone);
    EXPECT_EQ(view.navigated.back(), "http://127.0.0.1:8080/done.htm?finished");
    face->Moment(FaceMoment::UserResumed);  // the file is not "wayfetch...": no new page
    EXPECT_EQ(view.navigated.size(), 2u);
}

TEST_F(FaceControllerTest, ResourcePageIsWrittenToTheFacePageFile) {
    test::TempHome home;
    config.pages.start = "res:7";
    config.facePagePath = home.Root() + "/prog.htm";
    // Stands in for the program's built-in pages: only number 7 exists, and any other number gives
    // nullopt.
    config.resource = [](int n) -> std::optional<std::string> {
        if (n == 7) return std::string("<html>seven</html>");
        return std::nullopt;
    };
    auto face = Make();
    face->Create();
    ASSERT_EQ(view.navigated.size(), 1u);
    // The page file's own address (its form is the local page's, tested with the page kinds).
    EXPECT_EQ(view.navigated[0], ClassifyFacePage(config.facePagePath).url);
    // The page is shown from disk, so the origin that later calls are compared with is the one for
    // local files.
    EXPECT_EQ(view.origin, "file://");
    std::string text;
    ASSERT_TRUE(ReadWholeFile(config.facePagePath, text));
    EXPECT_EQ(text, "<html>seven</html>");
}

TEST_F(FaceControllerTest, RefreshWaitsForAPaint) {
    config.refreshMinutes = 2;
    auto face = Make();
    EXPECT_TRUE(face->Create());
    // Ten ticks are far more than a refresh needs, as one tick after the paint shows, so only the
    // missing paint holds the reload back.
    for (int i = 0; i < 10; ++i) face->OnRefreshTick();
    EXPECT_EQ(view.navigated.size(), 1u);  // never painted: held
    view.listener->OnFacePainted();
    face->OnRefreshTick();
    EXPECT_EQ(view.navigated.size(), 2u);
    // The reload used up the earlier paint. The new page must paint too before another tick may
    // navigate again.
    for (int i = 0; i < 4; ++i) face->OnRefreshTick();
    EXPECT_EQ(view.navigated.size(), 2u);
    view.listener->OnFacePainted();
    face->OnRefreshTick();
    EXPECT_EQ(view.navigated.size(), 3u);
}

TEST_F(FaceControllerTest, ButtonLinksGiveCommandsOnlyToTheTopFrameAtTheOriginAndRunOnlyOnAClick) {
    auto face = Make();
    face->Create();
    view.Load();
    Call("button", "BUTTON:CANCEL");
    Call("button", "button:pause");
    Call("button", "button:pause", "", false, kFace + "#frame");              // a frame
    Call("button", "button:later", "", true, "http://127.0.0.1:9/evil.htm");  // another origin
    // Running a file needs a click even from the right frame and origin; the last argument says
    // there was none.
    Call("button", "button:run", "", true, kFace, false);                     // no click: a timer or onload
    Call("button", "button:runwhendone", "", true, kFace, false);
    Call("button", "button:pausex");
    Call("button", "button:pause", "", true, kFace, false);  // a page's own timer may pause
    // Once the file is finished the same pause link would run it, so from here on it needs a
    // click, though a moment ago it did not.
    host.facts.finished = true;
    Call("button", "button:pause", "", true, kFace, false);  // but not run the finished file
    // Cancel, then pause with a click, then pause from a timer while the file was unfinished. The
    // other six calls give no command.
    EXPECT_EQ(host.commands, (std::vector<int>{2082, 2081, 2081}));
    // Six calls were turned away but only five notes are expected, so one of them is dropped
    // without a note.
    ASSERT_EQ(host.notes.size(), 5u);
    for (const std::string& note : host.notes) EXPECT_TRUE(StartsWithNoCase(note, "Face: refused")) << note;
}

TEST_F(FaceControllerTest, ExternalObject) {
    auto face = Make();
    face->Create();
    view.Load();
    EXPECT_EQ(Call("wftIsWayfetchTote"), "true");
    // The name is matched in any case. A width of 40 is too small to apply, yet the call still
    // succeeds and the size is stored.
    EXPECT_EQ(Call("WFTSETWINDOWSIZE", "40", "300"), "true");
    EXPECT_EQ(host.stored, std::pair(40, 300));
    EXPECT_EQ(view.resized, std::pair(0, 0));  // stored, not applied
    EXPECT_EQ(Call("wftSetWindowSize", "99999", "480"), "true");
    // The width is cut to the work area less the window frame. The height of 480 fits within 700
    // and stays as asked.
    EXPECT_EQ(view.resized, std::pair(1024 - kFaceFrameWidth, 480));
    // The reply is the limit now in force, and host and view are both updated to it.
    EXPECT_EQ(Call("wftSetSpeedLimit", "2048"), "2048");
    EXPECT_EQ(host.limit, 2048);
    EXPECT_EQ(view.speedValue, 2048);
    // A negative limit is taken as 0, and the reply says so.
    EXPECT_EQ(Call("wftSetSpeedLimit", "-5"), "0");
    // Refused calls return an empty string and change nothing, so the limit stays at the 0 set
    // just before.
    EXPECT_EQ(Call("wftSetSpeedLimit", "4096", "", false, kFace), "");  // a frame
    EXPECT_EQ(host.limit, 0);
    EXPECT_EQ(Call("wftRunFile", "/bin/sh"), "");
    // One note for the call from a frame and one for the unknown name.
    EXPECT_EQ(host.notes.size(), 2u);
}

TEST_F(FaceControllerTest, OnlyTheUsersClicksMoveTheFaceOrOpenTheBrowser) {
    auto face = Make();
    face->Create();
    const std::string kElsewhere = "http://127.0.0.1:9999/elsewhere.htm";
    // A click within the face loads; a click whose link a server sent elsewhere opens that once.
    EXPECT_TRUE(view.listener->OnFaceNavigation("http://127.0.0.1:8080/page2.htm", FaceNavStart::Click));
    // False tells the view not to load the address in the face; the browser opens it instead.
    EXPECT_FALSE(view.listener->OnFaceNavigation(kElsewhere, FaceNavStart::Click));
    // Even with a click, an address that is not a web page is neither loaded nor handed to the
    // browser.
    EXPECT_FALSE(view.listener->OnFaceNavigation("file:///etc/passwd", FaceNavStart::Click));
    EXPECT_EQ(host.opened, (std::vector<std::string>{kElsewhere}));
    // A script or a frame moves nothing, not even within the face, and opens nothing.
    for (const std::string& url : {kElsewhere, std::string("http://127.0.0.1:8080/page2.htm")})
        EXPECT_FALSE(view.listener->OnFaceNavigation(url, FaceNavStart::Other)) << url;
    EXPECT_EQ(host.opened.size(), 1u);
    EXPECT_NE(host.notes.back().find("no click in the face started"), std::string::npos) << host.notes.back();
    // The face's script hands over a link the user clicked: the browser gets it, once a message.
    view.listener->OnFaceCall("link", kElsewhere, "", true, kFace, true);
    view.listener->OnFaceCall("link", kElsewhere, "", true, kFace, false);             // no click
    view.listener->OnFaceCall("link", kElsewhere, "", false, kFace, true);             // a frame
    view.listener->OnFaceCall("link", "file:///etc/passwd", "", true, kFace, true);  // not a web page
    // Of the four link calls only the first opened anything; the other entry comes from the
    // earlier click.
    EXPECT_EQ(host.opened, (std::vector<std::string>{kElsewhere, kElsewhere}));
    EXPECT_FALSE(view.native);
    // The face's own page redirected elsewhere: the native form, one note, no browser.
    EXPECT_TRUE(view.listener->OnFaceNavigation("http://127.0.0.1:8080/moved.htm", FaceNavStart::Window));
    EXPECT_FALSE(view.listener->OnFaceNavigation("http://127.0.0.1:9999/moved.htm", FaceNavStart::Window));
    EXPECT_TRUE(view.native);
    EXPECT_EQ(host.opened.size(), 2u);
    EXPECT_NE(host.notes.back().find("did not load (sent on to http://127.0.0.1:9999/moved.htm)"),
              std::string::npos)
        << host.notes.back();
}

TEST_F(FaceControllerTest, APageThatKeepsTryingFillsTheLogOnlySoFar) {
    // Without a finish page, FileDone would choose no new page, and the log limit below would not
    // start again.
    config.pages.finish = "http://127.0.0.1:8080/done.htm";
    auto face = Make();
    face->Create();
    for (int i = 0; i < 500; ++i)
        view.listener->OnFaceNavigation("http://127.0.0.1:9999/x.htm", FaceNavStart::Other);
    // Twenty separate refusals and one closing line. The remaining tries are still refused but
    // leave no note.
    ASSERT_EQ(host.notes.size(), 21u);
    EXPECT_NE(host.notes.back().find("further refusals"), std::string::npos);
    // The window's next page logs afresh.
    face->Moment(FaceMoment::FileDone);
    host.notes.clear();
    view.listener->OnFaceNavigation("http://127.0.0.1:9999/x.htm", FaceNavStart::Other);
    EXPECT_EQ(host.notes.size(), 1u);
}

TEST_F(FaceControllerTest, PageThatDoesNotLoadGivesTheNativeFormAndOneLogLine) {
    auto face = Make();
    face->Create();
    // The error text holds a line break, which must not split the log entry in two.
    view.listener->OnFaceLoadFailed(view.navigated.back(), "Could not connect:\nrefused");
    EXPECT_TRUE(view.native);
    ASSERT_EQ(host.notes.size(), 1u);
    EXPECT_EQ(host.notes[0].find('\n'), std::string::npos);
    // The page never loaded, so progress must not be sent to it as a script.
    face->Progress("1 KB", 1, 2, true);
    EXPECT_TRUE(view.scripts.empty());
}

TEST_F(FaceControllerTest, ProgressAndTitlePushes) {
    auto face = Make();
    face->Create();
    view.Load();
    // Drops the calls made while loading, so the list below holds only what follows.
    view.scripts.clear();
    face->Progress("12.50MB / 40.00MB (31%)", 13107200, 41943040, true);
    // Same text, with the last argument false: only the byte counts are sent again, not
    // wftSetProgress.
    face->Progress("12.50MB / 40.00MB (31%)", 13107300, 41943040, false);
    // One call feeds two page functions, wftSetPercent and wftSetFilePercent.
    face->Percent(31);
    face->TotalPercent(12);
    face->TimeLine("0:01:00 Left", true, "12.5", 60, 9);
    // With false and no remaining time, wftSetTime and wftSetRemainSec are left out; speed and
    // elapsed time are still sent.
    face->TimeLine("", false, "0.0", std::nullopt, 10);
    face->Title("31% x");
    face->Resumes(true);
    EXPECT_EQ(view.Called(),
              (std::vector<std::string>{"wftSetProgress", "wftSetProgressBytes", "wftSetProgressBytes",
                                        "wftSetPercent", "wftSetFilePercent", "wftSetTotalPercent",
                                        "wftSetTime", "wftSetKps", "wftSetRemainSec", "wftSetElapsedSec",
                                        "wftSetKps", "wftSetElapsedSec", "wftSetTitle", "wftSetResumes"}));
    view.answers["wftMakeTitle"] = std::string(500, 'T');
    face->MakeTitle({"a", "b", "31%", "12%", "2", "3"});
    ASSERT_EQ(host.titles.size(), 1u);
    // The page's answer of 500 characters reaches the host as exactly kMaxFaceTitle of them.
    EXPECT_EQ(host.titles[0].size(), kMaxFaceTitle);
    // An empty answer sets no title, so the count stays at one.
    view.answers["wftMakeTitle"] = "";
    face->MakeTitle({"a", "b", "31%", "12%", "2", "3"});
    EXPECT_EQ(host.titles.size(), 1u);
}

}  // namespace
}  // namespace wf
