// The native Win32 windows under wine and a virtual display: every download layout at 0 %, 50 % and
// finished, read back from the real controls (window texts, the progress bar's position, which
// controls are shown and where), clicks and keys reaching the listener, the message box's buttons,
// mark-up, countdown and lock, and a box answered through the program's modal loop. A picture of
// each window is written as a BMP into the folder named by the first argument
// (scripts/test-windows-ui turns them into PNGs). Exit status: the number of failed checks.
//
// The program's headers come first and <windows.h> only after them: the program's own message
// names are Windows' macro names.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "support/download_stages.h"
#include "ui/backend.h"
#include "ui/download_window.h"
#include "ui/save_dialog.h"
#include "ui/message_box.h"
#include "ui/win32/win32_backend.h"
#include "ui/win32/win32_view.h"
#include "ui/window_layout.h"

namespace {

int g_failures = 0;
std::string g_shots;
std::string g_picture;  // the wizard picture's file

#define CHECK(cond, what)                                                          \
    do {                                                                           \
        if (!(cond)) {                                                             \
            ++g_failures;                                                          \
            std::printf("FAIL %s:%d: %s (%s)\n", __FILE__, __LINE__, #cond, what); \
        }                                                                          \
    } while (0)

#define CHECK_EQ(a, b, what)                                                                       \
    do {                                                                                           \
        const auto& va = (a);                                                                      \
        const auto& vb = (b);                                                                      \
        if (!(va == vb)) {                                                                         \
            ++g_failures;                                                                          \
            std::printf("FAIL %s:%d: %s == %s (%s): got \"%s\", want \"%s\"\n", __FILE__, __LINE__, #a, #b, \
                        what, Str(va).c_str(), Str(vb).c_str());                                    \
        }                                                                                          \
    } while (0)

std::string Str(const std::string& s) {
    return s;
}
template <typename T>
std::string Str(const T& v) {
    return std::to_string(v);
}

// What a test reads from a real control and does to it (defined below, after <windows.h>).
struct Box {
    int left, top, right, bottom;
};
std::string ItemText(const wf::CViewState& view, int id);
int ProgressPos(const wf::CViewState& view, int id);
bool ItemShown(const wf::CViewState& view, int id);  // the control exists and is visible
bool ItemEnabled(const wf::CViewState& view, int id);
Box ItemBox(const wf::CViewState& view, int id);  // in the window's client pixels
Box ClientBox(const wf::CViewState& view);
int WindowHeight(const wf::CViewState& view);
void ClickItem(const wf::CViewState& view, int id);
void PressKey(const wf::CViewState& view, unsigned virtualKey);
void TypeChar(const wf::CViewState& view, char c);
bool RichIsBold(const wf::CViewState& view, int id, int at);
unsigned RichColour(const wf::CViewState& view, int id, int at);
bool RichIsLink(const wf::CViewState& view, int id, int at);
void ClickWindowButtonLater(const std::string& title, int id);
int WindowDpi(const wf::CViewState& view);
void Pump();

wf::CWin32View& Native(wf::CViewState& view) {
    return dynamic_cast<wf::CWin32View&>(view);
}

void Shoot(wf::CViewState& view, const std::string& name) {
    Pump();
    int w = 0, h = 0;
    const bool ok = Native(view).Screenshot(g_shots + "/" + name + ".bmp", w, h);
    CHECK(ok, name.c_str());
    CHECK(w > 100 && h > 50, name.c_str());
}

struct Recorder : wf::IViewListener {
    std::vector<wf::ControlId> commands;
    int closeRequests = 0;
    void OnCommand(wf::ControlId id) override { commands.push_back(id); }
    void OnCloseRequest() override { ++closeRequests; }
};

// What the window's logic writes at a stage of a download.
void Fill(wf::CViewState& view, int percent) {
    wf::test::FillDownloadStage(view, percent, "C:\\Users\\user\\Downloads", '\\');
}

bool Apart(const Box& a, const Box& b) {
    return a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
}

bool Inside(const Box& inner, const Box& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

const int kTemplates[] = {129, 166, 158, 157, 159, 161, 162, 165, 167, 168, 169};

void EveryLayoutAtEachStage() {
    using namespace wf;
    for (int id : kTemplates) {
        const std::string where = "template " + std::to_string(id);
        RunLayout layout;
        layout.window = id;
        std::unique_ptr<CViewState> view = CreateDownloadView(layout);
        CHECK(dynamic_cast<CWin32View*>(view.get()), where.c_str());
        if (!dynamic_cast<CWin32View*>(view.get())) continue;
        Recorder recorder;
        view->SetListener(&recorder);
        view->Open();
        // No web view on Windows: a layout with a face area shows its native form.
        const WindowTemplate t = HasFaceArea(id) ? NativeFormTemplate(id) : DownloadTemplate(id);
        for (int percent : {0, 50, 100}) {
            const std::string at = where + " at " + std::to_string(percent) + "%";
            Fill(*view, percent);
            Pump();
            CHECK(!ItemShown(*view, 1022), at.c_str());
            CHECK_EQ(ItemText(*view, kDlgTopLine), std::string("A sample file  (File 1 of 2)"), at.c_str());
            CHECK_EQ(ItemText(*view, kDlgProgress), view->Text(kDlgProgress), at.c_str());
            CHECK_EQ(ItemText(*view, kDlgTimeLine), view->Text(kDlgTimeLine), at.c_str());
            CHECK_EQ(ProgressPos(*view, kDlgPercent), percent, at.c_str());
            // The bar and the connections beside it come and go together.
            CHECK_EQ(ItemShown(*view, kDlgSegments), percent > 0, at.c_str());
            CHECK_EQ(ItemShown(*view, kDlgConnections), percent > 0, at.c_str());
            if (percent == 50) CHECK_EQ(ItemText(*view, kDlgConnections), std::string("4 connections, 2 mirrors"), at.c_str());
            CHECK_EQ(ItemText(*view, kDlgPause), std::string(percent == 100 ? "&Run..." : "&Pause"), at.c_str());
            CHECK_EQ(ItemText(*view, kDlgCancel), std::string(percent == 100 ? "Close" : "Cancel"), at.c_str());
            CHECK_EQ(ItemText(*view, kDlgOptions), std::string("&Options"), at.c_str());
            if (t.Find(kDlgFileLine)) CHECK_EQ(ItemText(*view, kDlgFileLine), view->Text(kDlgFileLine), at.c_str());
            if (t.Find(kDlgFileOf)) CHECK_EQ(ItemText(*view, kDlgFileOf), std::string("File 1 of 2"), at.c_str());
            if (t.Find(kDlgStatusBox)) CHECK_EQ(ItemText(*view, kDlgStatusBox), view->Text(kDlgStatusBox), at.c_str());
            if (t.Find(kDlgPoweredBy))
                CHECK_EQ(ItemText(*view, kDlgPoweredBy), std::string(" Powered by Wayfetch\u00AE "), at.c_str());
            CHECK_EQ(ItemShown(*view, kPictureControl), t.Find(kPictureControl) != nullptr, at.c_str());
            // Every control of the template inside the window; the buttons apart from each other
            // and from every row that is shown.
            const Box client = ClientBox(*view);
            for (const ControlRect& c : t.controls) {
                if (!ItemShown(*view, c.id)) continue;
                CHECK(Inside(ItemBox(*view, c.id), client), (at + ", control " + std::to_string(c.id)).c_str());
            }
            const ControlId buttons[] = {kDlgOptions, kDlgPause, kDlgCancel};
            for (ControlId b : buttons)
                for (const ControlRect& c : t.controls) {
                    if (c.id == b || c.kind == ControlKind::Group || !ItemShown(*view, c.id)) continue;
                    CHECK(Apart(ItemBox(*view, b), ItemBox(*view, c.id)),
                          (at + ": " + std::to_string(b) + " lies over " + std::to_string(c.id)).c_str());
                }
            Shoot(*view, "window-" + std::to_string(id) + "-" + std::to_string(percent));
        }
        view->Close();
        Pump();
        CHECK(!ItemShown(*view, kDlgCancel), where.c_str());
    }
}

// The publisher's picture decoded by Windows' imaging component and drawn in the picture's place;
// a damaged one refused with a reason.
void WizardPicture() {
    using namespace wf;
    std::string png;
    if (FILE* f = std::fopen(g_picture.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) png.append(buf, n);
        std::fclose(f);
    }
    CHECK(png.size() > 100, g_picture.c_str());
    if (png.size() <= 100) return;
    std::string why;
    for (const std::string& bad : {png.substr(0, png.size() / 2), std::string("\x89PNG\r\n\x1a\n") + "garbage",
                                   png.substr(0, 33) + std::string(png.size(), 'x') + png.substr(png.size() - 12)}) {
        why.clear();
        CHECK(!ShowWizardPicture(bad, why), "a damaged picture is refused");
        CHECK(!why.empty(), "with a reason");
    }
    CHECK(ShowWizardPicture(png, why), why.c_str());
    for (int id : {129, 167}) {
        RunLayout layout;
        layout.window = id;
        std::unique_ptr<CViewState> view = CreateDownloadView(layout);
        Fill(*view, 50);
        view->Open();
        Shoot(*view, "picture-" + std::to_string(id));
        view->Close();
    }
    CHECK(ShowWizardPicture("", why), "no picture");
}

// A click on a real button reaches the listener, a disabled one does not; Escape asks to close.
void ClicksAndKeysReachTheLogic() {
    using namespace wf;
    RunLayout layout;
    std::unique_ptr<CViewState> view = CreateDownloadView(layout);
    Recorder recorder;
    view->SetListener(&recorder);
    Fill(*view, 50);
    view->Open();
    Pump();
    ClickItem(*view, kDlgPause);
    view->SetText(kDlgPause, "&Resume");
    ClickItem(*view, kDlgPause);
    ClickItem(*view, kDlgCancel);
    const std::vector<ControlId> clicked{kDlgPause, kDlgPause, kDlgCancel};
    CHECK(recorder.commands == clicked, "Pause, Resume, Cancel");
    CHECK_EQ(ItemText(*view, kDlgPause), std::string("&Resume"), "the button's new text");
    recorder.commands.clear();
    view->Enable(kDlgPause, false);
    CHECK(!ItemEnabled(*view, kDlgPause), "disabled");
    ClickItem(*view, kDlgPause);
    CHECK(recorder.commands.empty(), "a disabled button does nothing");
    PressKey(*view, 0x1B);  // Escape
    CHECK_EQ(recorder.closeRequests, 1, "Escape asks to close");
    view->Close();

    // In a dialog Enter presses the default button, typing reaches the logic as an edit.
    std::unique_ptr<CViewState> save = CreateDialogView(DialogKind::SaveLocation);
    Recorder dialog;
    save->SetListener(&dialog);
    save->SetDefaultButton(kSaveNext);  // not IDOK's id, which Enter would press without a default
    save->Open();
    save->SetFocus(kSavePath);
    Pump();
    TypeChar(*save, 'u');
    CHECK_EQ(save->Text(kSavePath), std::string("u"), "typed into the path");
    PressKey(*save, 0x0D);  // Enter
    CHECK(dialog.commands == std::vector<ControlId>{kSaveNext}, "Enter presses the default button");
    save->Close();
}

// The rows: (flags, yes label, expected button texts) and which key or button answers what.
void MessageBoxButtonsAndAnswers() {
    using namespace wf;
    struct Case {
        unsigned flags;
        std::vector<std::string> texts;  // "" = hidden
        int click;                       // button to click, 0: type key
        char key;
        int answer;
    };
    const Case cases[] = {
        {MB_OK, {"&OK", "", ""}, 1, 0, IDOK},
        {MB_OKCANCEL, {"&OK", "&Cancel", ""}, 2, 0, IDCANCEL},
        {MB_YESNOCANCEL, {"&Yes", "&No", "&Cancel"}, 0, 'n', IDNO},
        {MB_YESNO | MB_DEFBUTTON2, {"&Yes", "&No", ""}, 0, '\r', IDNO},
        {MB_RETRYCANCEL, {"&Retry", "&Cancel", ""}, 0, 27, IDCANCEL},
    };
    for (const Case& c : cases) {
        const std::string where = "flags " + std::to_string(c.flags);
        std::unique_ptr<CViewState> view = CreateWin32MessageBoxView();
        CHECK(view != nullptr, where.c_str());
        if (!view) continue;
        MessageBoxRequest request;
        request.text = "Pick one.";
        request.caption = "Box";
        request.flags = c.flags;
        CMyMessageBox box;
        box.Open(*view, request);
        Pump();
        for (int i = 0; i < 3; ++i) {
            const std::string& want = c.texts[static_cast<size_t>(i)];
            CHECK_EQ(ItemShown(*view, kMsgBoxButton1 + i), !want.empty(), where.c_str());
            if (!want.empty()) CHECK_EQ(ItemText(*view, kMsgBoxButton1 + i), want, where.c_str());
        }
        CHECK_EQ(ItemText(*view, kMsgBoxText), std::string("Pick one."), where.c_str());
        Shoot(*view, "messagebox-" + std::to_string(c.flags));
        if (c.click) {
            ClickItem(*view, c.click);
        } else if (c.key == '\r') {
            PressKey(*view, 0x0D);
        } else if (c.key == 27) {
            PressKey(*view, 0x1B);
        } else {
            TypeChar(*view, c.key);
        }
        CHECK(box.Answered(), where.c_str());
        CHECK_EQ(box.Answer(), c.answer, where.c_str());
        CHECK(box.HowAnswered() == CMyMessageBox::AnsweredBy::User, where.c_str());
        view->Close();
    }
}

void MessageBoxMarkupCountdownAndLock() {
    using namespace wf;
    std::unique_ptr<CViewState> view = CreateWin32MessageBoxView();
    if (!view) return;
    MessageBoxRequest request;
    request.text = "<B>Bold</B> then <R>red</R>, <I>italic</I> and <A>https://example.com/</A>.";
    request.flags = MB_YESNO | MB_ICONQUESTION;
    request.timeoutSeconds = 5;
    request.lockSeconds = 2;
    CMyMessageBox box;
    box.Open(*view, request);
    Pump();
    const std::string plain = "Bold then red, italic and https://example.com/.";
    CHECK_EQ(ItemText(*view, kMsgBoxText), plain, "the mark-up's text");
    CHECK(RichIsBold(*view, kMsgBoxText, 1), "bold");
    CHECK(!RichIsBold(*view, kMsgBoxText, 6), "plain after bold");
    CHECK_EQ(RichColour(*view, kMsgBoxText, 11), 0x0000c0u, "red (as COLORREF)");
    CHECK(RichIsLink(*view, kMsgBoxText, static_cast<int>(plain.find("https")) + 2), "link");
    // Locked: the first button counts the lock down and answers nothing meanwhile.
    CHECK(!ItemEnabled(*view, kMsgBoxButton1), "locked");
    ClickItem(*view, kMsgBoxButton1);
    CHECK(!box.Answered(), "a locked button answers nothing");
    box.OnTimer();
    Pump();
    CHECK(!ItemEnabled(*view, kMsgBoxButton1), "still locked");
    CHECK_EQ(ItemText(*view, kMsgBoxButton1), std::string("&Yes  1"), "lock countdown");
    Shoot(*view, "messagebox-markup-locked");
    box.OnTimer();
    Pump();
    CHECK(ItemEnabled(*view, kMsgBoxButton1), "unlocked");
    CHECK_EQ(ItemText(*view, kMsgBoxButton1), std::string("&Yes"), "no countdown once unlocked");
    // The time-out counts down on the default button, then answers by itself.
    box.OnTimer();
    Pump();
    const std::string counting = ItemText(*view, kMsgBoxButton1);
    CHECK(counting.rfind("&Yes  ", 0) == 0 && counting.size() > 6, counting.c_str());
    for (int i = 0; i < 6 && !box.Answered(); ++i) box.OnTimer();
    CHECK(box.Answered(), "the time-out answers");
    CHECK(box.HowAnswered() == CMyMessageBox::AnsweredBy::TimeOut, "by the time-out");
    view->Close();
}

// A long message grows the box instead of cutting the text.
void MessageBoxGrowsToItsText() {
    using namespace wf;
    auto heightFor = [](const std::string& text) {
        std::unique_ptr<CViewState> view = CreateWin32MessageBoxView();
        MessageBoxRequest request;
        request.text = text;
        CMyMessageBox box;
        box.Open(*view, request);
        Pump();
        const int h = WindowHeight(*view);
        const Box textBox = ItemBox(*view, kMsgBoxText);
        const Box button = ItemBox(*view, kMsgBoxButton1);
        CHECK(textBox.bottom <= button.top, "the buttons stay below the text");
        if (text.size() > 500) Shoot(*view, "messagebox-long");
        view->Close();
        return h;
    };
    std::string longText;
    for (int i = 0; i < 30; ++i) longText += "This sentence makes the message longer than the box. ";
    const int small = heightFor("Short.");
    const int tall = heightFor(longText);
    CHECK(tall > small + 60, (std::to_string(small) + " -> " + std::to_string(tall)).c_str());
}

// Through the installed back end: the program's modal loop runs Windows' messages, so a click on
// the box's real button answers ShowMessageBox.
void MessageBoxAnsweredThroughTheModalLoop() {
    using namespace wf;
    ClickWindowButtonLater("Modal box", kMsgBoxButton2);
    MessageBoxRequest request;
    request.text = "Go on?";
    request.caption = "Modal box";
    request.flags = MB_YESNO;
    const int answer = ShowMessageBox(request);
    CHECK_EQ(answer, static_cast<int>(IDNO), "the modal box's answer");
}

// The same window at another DPI: every pixel size scaled by it. The first run writes the 129
// window's client size at its DPI; a run at another DPI reads it back (--compare=FILE).
void ScaledByTheDpi(const std::string& compare) {
    using namespace wf;
    RunLayout layout;
    std::unique_ptr<CViewState> view = CreateDownloadView(layout);
    Fill(*view, 50);
    view->Open();
    Pump();
    const Box client = ClientBox(*view);
    const int dpi = WindowDpi(*view);
    if (compare.empty()) {
        if (FILE* f = std::fopen((g_shots + "/client-129.txt").c_str(), "w")) {
            std::fprintf(f, "%d %d %d\n", dpi, client.right, client.bottom);
            std::fclose(f);
        }
    } else {
        int baseDpi = 0, baseW = 0, baseH = 0;
        FILE* f = std::fopen(compare.c_str(), "r");
        CHECK(f && std::fscanf(f, "%d %d %d", &baseDpi, &baseW, &baseH) == 3, compare.c_str());
        if (f) std::fclose(f);
        CHECK(dpi != baseDpi, ("the window's DPI: " + std::to_string(dpi)).c_str());
        if (baseDpi > 0 && baseW > 0 && baseH > 0) {
            const double want = double(dpi) / baseDpi;
            const double gotW = double(client.right) / baseW, gotH = double(client.bottom) / baseH;
            const std::string what = std::to_string(baseW) + "x" + std::to_string(baseH) + " at " +
                                     std::to_string(baseDpi) + " -> " + std::to_string(client.right) + "x" +
                                     std::to_string(client.bottom) + " at " + std::to_string(dpi);
            // Dialog units come from the font's whole-pixel character size, as in Windows' own
            // dialogs, so a size follows the DPI only as closely as the font's hinting lets it.
            CHECK(gotW > want * 0.85 && gotW < want * 1.2, what.c_str());
            CHECK(gotH > want * 0.85 && gotH < want * 1.2, what.c_str());
        }
        Shoot(*view, "window-129-50-dpi" + std::to_string(dpi));
        // The message box scales with it.
        std::unique_ptr<CViewState> box = CreateWin32MessageBoxView();
        MessageBoxRequest request;
        request.text = "<B>Scaled</B> with the <A>screen</A>.";
        request.flags = MB_OKCANCEL | MB_ICONWARNING;
        CMyMessageBox logic;
        logic.Open(*box, request);
        Shoot(*box, "messagebox-dpi" + std::to_string(dpi));
        box->Close();
    }
    view->Close();
}

}  // namespace

int RunChecks(int argc, char** argv) {
    g_shots = argc > 1 ? argv[1] : ".";
    g_picture = argc > 2 ? argv[2] : "";
    const std::string compare = argc > 3 && std::string(argv[3]).rfind("--compare=", 0) == 0 ? argv[3] + 10 : "";
    std::string why;
    if (!wf::InstallWin32Backend(why)) {
        std::printf("FAIL: no windows: %s\n", why.c_str());
        return 1;
    }
    if (!compare.empty()) {
        ScaledByTheDpi(compare);
        std::printf("%s: %d failed checks\n", g_failures ? "FAILED" : "passed", g_failures);
        return g_failures;
    }
    ScaledByTheDpi("");
    EveryLayoutAtEachStage();
    WizardPicture();
    ClicksAndKeysReachTheLogic();
    MessageBoxButtonsAndAnswers();
    MessageBoxMarkupCountdownAndLock();
    MessageBoxGrowsToItsText();
    MessageBoxAnsweredThroughTheModalLoop();
    std::printf("%s: %d failed checks\n", g_failures ? "FAILED" : "passed", g_failures);
    return g_failures > 100 ? 100 : g_failures;
}

int main(int argc, char** argv) {
    return RunChecks(argc, argv);
}

// ---- Windows' side of the checks ----
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

namespace {

HWND Window(const wf::CViewState& view) {
    return reinterpret_cast<HWND>(dynamic_cast<const wf::CWin32View&>(view).WindowHandle());
}

HWND Item(const wf::CViewState& view, int id) {
    return GetDlgItem(Window(view), wf::CWin32View::ChildId(id));
}

std::string ItemText(const wf::CViewState& view, int id) {
    wchar_t text[4096] = L"";
    GetDlgItemTextW(Window(view), wf::CWin32View::ChildId(id), text, 4096);
    char out[16384] = "";
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    std::string s = out;
    // A rich edit ends its text with a paragraph mark.
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

int ProgressPos(const wf::CViewState& view, int id) {
    return static_cast<int>(SendMessageW(Item(view, id), PBM_GETPOS, 0, 0));
}

bool ItemShown(const wf::CViewState& view, int id) {
    HWND item = Item(view, id);
    return item && IsWindowVisible(item);
}

bool ItemEnabled(const wf::CViewState& view, int id) {
    return IsWindowEnabled(Item(view, id)) != FALSE;
}

Box ItemBox(const wf::CViewState& view, int id) {
    RECT r{};
    GetWindowRect(Item(view, id), &r);
    MapWindowPoints(nullptr, Window(view), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right, r.bottom};
}

Box ClientBox(const wf::CViewState& view) {
    RECT r{};
    GetClientRect(Window(view), &r);
    return {r.left, r.top, r.right, r.bottom};
}

int WindowHeight(const wf::CViewState& view) {
    RECT r{};
    GetWindowRect(Window(view), &r);
    return r.bottom - r.top;
}

void Pump() {
    for (int i = 0; i < 5; ++i) wf::PumpWin32Messages(0);
}

void ClickItem(const wf::CViewState& view, int id) {
    SendMessageW(Item(view, id), BM_CLICK, 0, 0);
    Pump();
}

// Keys go through the thread's queue, as a user's do: the windows' pump sees them first.
void PressKey(const wf::CViewState& view, unsigned virtualKey) {
    HWND target = GetFocus();
    if (!target || GetAncestor(target, GA_ROOT) != Window(view)) target = Window(view);
    PostMessageW(target, WM_KEYDOWN, virtualKey, 1);
    PostMessageW(target, WM_KEYUP, virtualKey, 0xC0000001);
    Pump();
}

void TypeChar(const wf::CViewState& view, char c) {
    HWND target = GetFocus();
    if (!target || GetAncestor(target, GA_ROOT) != Window(view)) target = Window(view);
    PostMessageW(target, WM_CHAR, static_cast<WPARAM>(c), 1);
    Pump();
}

CHARFORMAT2W FormatAt(const wf::CViewState& view, int id, int at) {
    HWND rich = Item(view, id);
    SendMessageW(rich, EM_SETSEL, at, at + 1);
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof cf;
    SendMessageW(rich, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    SendMessageW(rich, EM_SETSEL, 0, 0);
    return cf;
}

bool RichIsBold(const wf::CViewState& view, int id, int at) {
    return (FormatAt(view, id, at).dwEffects & CFE_BOLD) != 0;
}

unsigned RichColour(const wf::CViewState& view, int id, int at) {
    return FormatAt(view, id, at).crTextColor;
}

bool RichIsLink(const wf::CViewState& view, int id, int at) {
    return (FormatAt(view, id, at).dwEffects & CFE_LINK) != 0;
}

int WindowDpi(const wf::CViewState& view) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    auto forWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (forWindow) return static_cast<int>(forWindow(Window(view)));
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi;
}

// Once the modal loop runs: finds the window by its title and clicks its button.
void ClickWindowButtonLater(const std::string& title, int id) {
    static std::wstring wanted;
    wanted.assign(title.begin(), title.end());
    static int button;
    button = id;
    wf::EventLoop::Instance().Defer([] {
        HWND box = FindWindowW(L"WayfetchToteWindow", wanted.c_str());
        if (!box) {
            std::printf("FAIL: no window titled as asked\n");
            return;
        }
        PostMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0);
    });
}

}  // namespace
