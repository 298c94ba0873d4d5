/*
 * Turns a window template into a native window with standard controls and keeps it in step with
 * the toolkit-neutral state in CViewState. Changes by the logic go first into that state and then
 * to the control. The user's actions arrive as window messages, are written to the state and are
 * then told to the listener. A counter marks the program's own changes, so that they do not come
 * back as edits. PumpWin32Messages feeds all this from the event loop, giving each view first pick
 * of the keys. The views and the pump belong on one thread, as Windows delivers a window's
 * messages to the thread that made it.
 */
#include "ui/win32/win32_view.h"

// After the program's headers: Windows' macros must not reach them (see the header).
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <cstdio>
#include <map>
#include <set>

#include "platform/win32/wide.h"
#include "ui/segment_geometry.h"
#include "ui/win32/win32_drawing.h"

namespace wf {

namespace {

constexpr wchar_t kWindowClass[] = L"WayfetchToteWindow";
// Child ids of the template's fixed labels (negative ids): above every control id.
constexpr int kLabelBase = 0x8000;
// The system menu's own entries: Windows keeps the low four bits of their ids to itself.
constexpr UINT kSysMenuBase = 0x1000;

// Stays null when neither rich edit library loads. The growing text is then a plain static
// control, so each use tests this first.
const wchar_t* g_richClass = nullptr;  // the rich edit control's class, once loaded

std::wstring Wide(const std::string& text) {
    return Utf8ToWide(text);
}

// The program's text then has bare line feeds alone, which keeps character counts in the rich edit
// simple and lets the text area add its own carriage returns without doubling them.
std::string WithoutCr(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// The message box's buttons answer the first letter of their label: Windows underlines it.
std::string WithMnemonic(const std::string& label) {
    // "Yes" becomes "&Yes". A label that has an ampersand already, or is empty, stays as it is.
    return !label.empty() && label.find('&') == std::string::npos ? "&" + label : label;
}

// The DPI of a window, of the screen before there is one: per monitor where Windows tells it.
UINT DpiOf(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Looked up at run time because older Windows lacks the function, and linking to it directly
    // would keep the program from starting there. The lookup happens once.
    static auto forWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (hwnd && forWindow) {
        if (UINT dpi = forWindow(hwnd)) return dpi;
    }
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The message font at a DPI: what Windows' own dialogs and message boxes use.
LOGFONTW MessageFontAt(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    using ForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    static auto forDpi = reinterpret_cast<ForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        return metrics.lfMessageFont;
    // For example, a height of -12 on a 96 DPI system is scaled to -18 for a window at 144 DPI.
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    // Without the per-DPI call the font is the system DPI's: scaled to this one.
    font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(DpiOf(nullptr)));
    return font;
}

void AdjustForDpi(RECT& rect, DWORD style, DWORD exStyle, UINT dpi) {
    using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static auto forDpi = reinterpret_cast<AdjustFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    // Goes from the client area to the whole window. The older call knows just the system's DPI,
    // so it is the second choice.
    if (!forDpi || !forDpi(&rect, style, FALSE, exStyle, dpi)) AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}

// The colour of links: the system's, unless it is too close to the window's background to read
// (wine's default colours make it light grey), then Windows' own default blue.
COLORREF LinkColour() {
    const COLORREF link = GetSysColor(COLOR_HOTLIGHT), face = GetSysColor(COLOR_BTNFACE);
    // The sum of the three channels' differences, from 0 to 765. Grey 192 on a face of 240 gives 3
    // * 48 = 144 and is replaced, while the default blue on the same face gives 240 + 138 + 36 =
    // 414 and stays.
    const int contrast = std::abs(GetRValue(link) - GetRValue(face)) + std::abs(GetGValue(link) - GetGValue(face)) +
                         std::abs(GetBValue(link) - GetBValue(face));
    return contrast < 200 ? RGB(0, 102, 204) : link;
}

// The top-level windows that belong to a live view. The pump looks here before it reads a window's
// user data as an Impl pointer, since other windows on the thread may keep something else there.
// Build adds to the set and the destructor removes.
std::set<HWND>& OurWindows() {
    static std::set<HWND> windows;
    return windows;
}

}  // namespace

struct CWin32View::Impl {
    // One control of the template with its native window. The map that holds these never moves its
    // entries, so pointers from Find stay good while other controls are added.
    struct Control {
        ControlRect rect;
        HWND hwnd = nullptr;
        COLORREF colour = CLR_INVALID;  // a static's text colour (a link's, a red run's)
        std::string link;               // a static that is a link: what a click opens
        struct LinkRange {
            LONG from, to;
            std::string link;
        };
        std::vector<LinkRange> links;  // the rich edit's links, by character
    };

    CWin32View* self;
    WindowTemplate layout;
    Options options;
    HWND hwnd = nullptr;
    // Why there is no window. Created passes it on, so the constructor need not throw.
    std::string failure;
    UINT dpi = 96;
    HFONT font = nullptr, boldFont = nullptr, smallFont = nullptr, monoFont = nullptr;
    // The size of the dialog font in pixels, which all template units are scaled by. The values
    // here stand only until MakeFonts has measured the real font.
    double charWidth = 6, charHeight = 13;
    std::map<ControlId, Control> controls;
    std::map<ControlId, ControlId> secondaryOf;  // secondary text control -> its button
    std::vector<ControlId> sysMenuIds;           // system menu entry n -> its command
    // A counter and not a flag, because the changes nest: UpdateText raises it and then calls
    // SetRichRuns, which raises it again. The inner one's end must not let notifications through
    // too early.
    int updating = 0;  // our own changes: no notification goes to the listener
    // The pixels by which the growing text is taller than in the template. Layout adds them to
    // that control's height and to the position of what lies below it, and SizeWindow adds them to
    // the window.
    int grownBy = 0;
    // Dies with the Impl. ShowMenu keeps a weak pointer to it, to learn whether the view was
    // destroyed while its menu was open.
    std::shared_ptr<char> life = std::make_shared<char>();

    int Px(int units) const { return DialogUnitsToPixelsX(units, charWidth); }
    int Py(int units) const { return DialogUnitsToPixelsY(units, charHeight); }
    std::string Shown(const std::string& text) const {
        return WithoutCr(options.shown ? options.shown(text) : text);
    }
    Control* Find(ControlId id) {
        auto it = controls.find(id);
        return it == controls.end() ? nullptr : &it->second;
    }

    void MakeFonts();
    void Build();
    void AddControl(const ControlRect& c);
    void Layout();
    void SizeWindow();
    void UpdateText(ControlId id);
    void UpdateButton(ControlId id);
    void SetRichRuns(Control& c, const std::vector<TextRun>& runs);
    void Grow();
    void CentreButtons();
    void Command(ControlId id);
    void Edited(ControlId id);
    void Close();
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp);
    void DrawItem(const DRAWITEMSTRUCT& item);
    bool Key(const MSG& msg);

    // The calls into the listener go through here. A handler that throws is reported on stderr and
    // then counts as finished, and the window carries on.
    template <typename F>
    void Safely(F&& fn) {
        // Nothing may unwind through Windows' own frames: whatever the logic throws ends here.
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "a window handler failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "a window handler failed\n");
        }
    }

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};

// Windows hands child ids back in 16 bits, so the negative ids of labels are moved to the upper
// half: -5 becomes 0x8005. ControlOf undoes this, which works as long as ordinary ids stay below
// 0x8000.
int CWin32View::ChildId(ControlId id) {
    return id < 0 ? kLabelBase + (-id & 0x7fff) : id;
}

namespace {

ControlId ControlOf(int childId) {
    return childId >= kLabelBase ? -(childId - kLabelBase) : childId;
}

}  // namespace

bool Win32WindowsAvailable(std::string& why) {
    static bool tried = false, ok = false;
    static std::string reason;
    // The first answer is kept for the life of the process. A failure is not tried again, and
    // later callers get the same reason.
    if (!tried) {
        tried = true;
        INITCOMMONCONTROLSEX common{sizeof common, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
        if (!InitCommonControlsEx(&common)) {
            reason = "the common controls would not load";
        } else {
            // The libraries are loaded for the window class they register and are never freed,
            // since the class goes with them. Having neither is no failure.
            if (LoadLibraryW(L"msftedit.dll")) {
                g_richClass = MSFTEDIT_CLASS;
            } else if (LoadLibraryW(L"riched20.dll")) {
                g_richClass = RICHEDIT_CLASSW;
            }
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = CWin32View::Impl::WindowProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            // Window classes take a system colour as its index plus one, so that zero can mean no
            // brush.
            wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
            wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
            if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
            wc.lpszClassName = kWindowClass;
            if (!RegisterClassExW(&wc)) {
                reason = "cannot register the window class: " + WindowsErrorText(GetLastError());
            } else if (HWND probe = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                                    nullptr, GetModuleHandleW(nullptr), nullptr)) {
                // A window can be made here (not so in a session without a desktop).
                DestroyWindow(probe);
                ok = true;
            } else {
                reason = "cannot create a window: " + WindowsErrorText(GetLastError());
            }
        }
    }
    why = reason;
    return ok;
}

// Does not throw when the window cannot be made: the reason is kept and hwnd stays null. The
// methods still update the state in that case, so ask Created before using the view as a window.
CWin32View::CWin32View(WindowTemplate layout, Options options) : m(std::make_unique<Impl>()) {
    m->self = this;
    m->layout = std::move(layout);
    m->options = std::move(options);
    std::string why;
    if (!Win32WindowsAvailable(why)) {
        m->failure = why;
        return;
    }
    m->Build();
}

CWin32View::~CWin32View() {
    if (m->hwnd) {
        OurWindows().erase(m->hwnd);
        // The link to the Impl is cut before DestroyWindow, which sends messages of its own. With
        // no pointer they go to the default handler and not into a view that is being taken apart.
        SetWindowLongPtrW(m->hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m->hwnd);
    }
    // The controls went with their window, so nothing uses the fonts any more.
    for (HFONT f : {m->font, m->boldFont, m->smallFont, m->monoFont})
        if (f) DeleteObject(f);
}

bool CWin32View::Created(std::string& why) const {
    why = m->failure;
    return m->hwnd != nullptr;
}

std::intptr_t CWin32View::WindowHandle() const {
    return reinterpret_cast<std::intptr_t>(m->hwnd);
}

void CWin32View::Impl::MakeFonts() {
    // Controls that exist still refer to the fonts deleted here. Whoever calls this on a filled
    // window must send each control its new font, as the DPI change does. Build calls it before
    // there are controls.
    for (HFONT* f : {&font, &boldFont, &smallFont, &monoFont}) {
        if (*f) DeleteObject(*f);
        *f = nullptr;
    }
    LOGFONTW lf = MessageFontAt(dpi);
    font = CreateFontIndirectW(&lf);
    LOGFONTW bold = lf;
    bold.lfWeight = FW_BOLD;
    boldFont = CreateFontIndirectW(&bold);
    LOGFONTW small = lf;
    // Heights are negative for a character height, and the ratio keeps the sign: -12 becomes -10.
    small.lfHeight = lf.lfHeight * 5 / 6;
    smallFont = CreateFontIndirectW(&small);
    LOGFONTW mono = lf;
    mono.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    wcscpy_s(mono.lfFaceName, L"Consolas");
    monoFont = CreateFontIndirectW(&mono);
    // Dialog units from the font as Windows' dialogs take them: the average width of the letters
    // and the font's height.
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SIZE size{};
    static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    GetTextExtentPoint32W(dc, kLetters, 52, &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // The 52 letters' width divided by 26 is twice the average, so adding one and halving rounds
    // to the nearest pixel. A width of 338 gives 13 and then 7. If measuring fails, the earlier
    // values stay.
    if (size.cx > 0) charWidth = (size.cx / 26 + 1) / 2;
    if (tm.tmHeight > 0) charHeight = tm.tmHeight;
}

// The order matters: the DPI and the fonts must be settled before the controls are made, and the
// layout done before the window can be centred by its real size. The window stays hidden until
// Open.
void CWin32View::Impl::Build() {
    // No WS_CLIPCHILDREN: a group box leaves its inside to the window's background.
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    const DWORD exStyle = WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME;
    dpi = DpiOf(nullptr);
    MakeFonts();
    // The 100 by 100 size is a placeholder that Layout replaces. Passing this lets WindowProc find
    // the Impl from the first creation messages on, before the call has returned.
    hwnd = CreateWindowExW(exStyle, kWindowClass, L"", style, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr,
                           nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd) {
        failure = "cannot create a window: " + WindowsErrorText(GetLastError());
        return;
    }
    OurWindows().insert(hwnd);
    // The window's DPI is its monitor's, which may not be the screen's we guessed.
    if (const UINT own = DpiOf(hwnd); own != dpi) {
        dpi = own;
        MakeFonts();
    }
    for (const ControlRect& c : layout.controls) AddControl(c);
    // Frames under what they hold (each child is clipped by the siblings above it).
    for (auto& [id, c] : controls)
        if (c.rect.kind == ControlKind::Group || c.rect.kind == ControlKind::Face)
            SetWindowPos(c.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (!options.systemMenu.empty()) {
        // With FALSE Windows gives this window its own copy of the system menu, so the added
        // entries show up in no other window.
        HMENU menu = GetSystemMenu(hwnd, FALSE);
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        for (const MenuEntry& e : options.systemMenu) {
            if (e.id == 0) {
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            // Ids go up in steps of 16 because the low four bits are not ours. The third command
            // gets 0x1020, and WM_SYSCOMMAND turns it back with (0x1020 - 0x1000) / 16 = 2.
            // Separators take no number. The range has to stay below 0xF000, where Windows' own
            // commands start.
            const UINT item = kSysMenuBase + static_cast<UINT>(sysMenuIds.size()) * 16;
            sysMenuIds.push_back(e.id);
            AppendMenuW(menu, MF_STRING, item, Wide(e.text).c_str());
        }
    }
    Layout();
    // In the middle of the work area of the screen it opens on.
    RECT r{};
    GetWindowRect(hwnd, &r);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // A 400 pixel window in a work area 1920 wide opens 760 pixels from its left edge. One larger
    // than the work area starts at its corner instead of a negative offset, so the title bar stays
    // in reach.
    SetWindowPos(hwnd, nullptr, mi.rcWork.left + std::max(0L, (mi.rcWork.right - mi.rcWork.left - w) / 2),
                 mi.rcWork.top + std::max(0L, (mi.rcWork.bottom - mi.rcWork.top - h) / 2), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWin32View::Impl::AddControl(const ControlRect& c) {
    Control& ctl = controls[c.id];
    ctl.rect = c;
    const wchar_t* cls = WC_STATICW;
    // Clipping against siblings lets the group frames lie under the controls they surround without
    // painting over them. WS_VISIBLE is left out, since showing is decided at the end.
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
    DWORD exStyle = 0;
    std::wstring text = Wide(c.label);
    // Twelve dialog units hold a single line. Lower texts are cut with an ellipsis and centred in
    // height, taller ones wrap.
    const bool oneLine = c.h <= 12;
    switch (c.kind) {
        case ControlKind::Text:
            if (c.id == options.growId && g_richClass) {
                cls = g_richClass;
                style |= ES_MULTILINE | ES_READONLY;
                break;
            }
            // Fixed labels keep the ampersand as a mnemonic for the field after them. Texts set by
            // the program do not, so an ampersand in an address or a file name shows as itself.
            style |= c.id < 0 ? 0 : SS_NOPREFIX;
            if (c.id == options.ids.fileOf && layout.Find(options.ids.topLine) &&
                layout.Find(options.ids.topLine)->y == c.y)
                style |= SS_RIGHT;
            if (oneLine) {
                style |= SS_LEFTNOWORDWRAP | SS_CENTERIMAGE;
                style |= SS_ENDELLIPSIS;
                // The low bits of a static's style are one type number and not separate flags.
                // SS_RIGHT (0x2) combined with SS_LEFTNOWORDWRAP (0xC) would name another type, so
                // the latter is taken out again and 0x2 remains.
                if (c.id == options.ids.fileOf) style &= ~static_cast<DWORD>(SS_LEFTNOWORDWRAP);
            } else {
                style |= SS_EDITCONTROL;  // wrapped like an edit control: long words broken too
                if (c.id == options.ids.statusBox) style |= SS_ENDELLIPSIS;
            }
            style |= SS_NOTIFY;  // a text that holds a link answers a click
            break;
        case ControlKind::Button:
        case ControlKind::Link:
            cls = WC_BUTTONW;
            style |= WS_TABSTOP | BS_PUSHBUTTON;
            if (c.kind == ControlKind::Link) style |= BS_FLAT;
            // The button shows this other control's text as the second half of its label. The map
            // lets SetText find the button when that text changes.
            if (c.secondary) secondaryOf[c.secondary] = c.id;
            if (options.keyBase) text = Wide(WithMnemonic(c.label));
            break;
        case ControlKind::Check:
            cls = WC_BUTTONW;
            style |= WS_TABSTOP | BS_AUTOCHECKBOX;
            break;
        case ControlKind::Edit:
        case ControlKind::Password:
            cls = WC_EDITW;
            style |= WS_TABSTOP | ES_AUTOHSCROLL;
            if (c.kind == ControlKind::Password) style |= ES_PASSWORD;
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case ControlKind::Choice:
        case ControlKind::Combo:
            cls = WC_COMBOBOXW;
            style |= WS_TABSTOP | WS_VSCROLL | (c.kind == ControlKind::Choice ? CBS_DROPDOWNLIST : CBS_DROPDOWN);
            break;
        case ControlKind::Progress:
            cls = PROGRESS_CLASSW;
            text.clear();
            break;
        case ControlKind::Segments:
        case ControlKind::Icon:
            // The control draws nothing itself: Windows sends WM_DRAWITEM to the window, and
            // DrawItem paints it.
            style |= SS_OWNERDRAW;
            text.clear();
            break;
        case ControlKind::Picture:
            style |= SS_OWNERDRAW | SS_NOTIFY;
            text.clear();
            break;
        case ControlKind::Group:
            cls = WC_BUTTONW;
            style |= BS_GROUPBOX;
            break;
        case ControlKind::Face:
            style |= SS_ETCHEDFRAME;
            text.clear();
            break;
        case ControlKind::TextArea:
            cls = WC_EDITW;
            style |= WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL;
            exStyle |= WS_EX_CLIENTEDGE;
            break;
    }
    // Place and size are dummies until Layout runs. The child id goes in the menu parameter, as
    // Windows has it for child windows.
    ctl.hwnd = CreateWindowExW(exStyle, cls, text.c_str(), style, 0, 0, 10, 10, hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(ChildId(c.id))),
                               GetModuleHandleW(nullptr), nullptr);
    if (!ctl.hwnd) return;
    // The DPI change makes the same choice of font when it hands out new ones. The two must agree,
    // or a text changes its look on another monitor.
    HFONT f = c.kind == ControlKind::TextArea ? monoFont : (c.kind == ControlKind::Text && c.h < 8 ? smallFont : font);
    SendMessageW(ctl.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
    if (c.kind == ControlKind::Progress) SendMessageW(ctl.hwnd, PBM_SETRANGE32, 0, 100);
    // Compares pointers, which is enough because cls was set from g_richClass itself. With no rich
    // edit class the test fails, as cls is never null. The event mask is needed for EN_LINK, which
    // a rich edit does not send by default.
    if (cls == g_richClass) {
        SendMessageW(ctl.hwnd, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
        SendMessageW(ctl.hwnd, EM_SETEVENTMASK, 0, ENM_LINK);
    }
    // The segment bar and the connections beside it show once a download is segmented.
    const bool withBar = c.kind == ControlKind::Segments || (c.id == options.ids.connections && options.downloadWindow);
    if (!withBar || c.id < 0) ShowWindow(ctl.hwnd, SW_SHOWNA);
    // Calls the base version, so that just the state is set to match the hidden control. The
    // override would also act on windows, and other controls are still to be made.
    if (c.kind == ControlKind::Segments) self->CViewState::Show(c.id, false);
}

// Every control at its place for the window's font; the window sized to hold them.
void CWin32View::Impl::Layout() {
    for (auto& [id, c] : controls) {
        const ControlRect& r = c.rect;
        const int grow = id == options.growId ? grownBy : 0;
        // What starts at or below the grown text's bottom edge moves down with it. For a text at y
        // = 10 with height 20, a control at y = 30 moves (30 > 29) and one at y = 29 stays.
        const int below = id != options.growId && options.growId && Find(options.growId) &&
                                  r.y > Find(options.growId)->rect.y + Find(options.growId)->rect.h - 1
                              ? grownBy
                              : 0;
        // Both edges from dialog units, so controls that meet in the template meet in pixels.
        int h = Py(r.y + r.h) - Py(r.y) + grow;
        // A drop-down's height is its list's too.
        if (r.kind == ControlKind::Choice || r.kind == ControlKind::Combo) h += Py(8 * 12);
        SetWindowPos(c.hwnd, nullptr, Px(r.x), Py(r.y) + below, Px(r.x + r.w) - Px(r.x), h,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        // The index -1 stands for the closed field and not for a row of the list. A drop-down
        // ignores the height it is given for this part, so it is set by message.
        if (r.kind == ControlKind::Choice || r.kind == ControlKind::Combo)
            SendMessageW(c.hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(1, Py(r.h) - 6));
    }
    // After the loop, because it replaces the template places that the loop gave to the buttons.
    if (options.keyBase) CentreButtons();
    SizeWindow();
}

void CWin32View::Impl::SizeWindow() {
    // The styles are read back from the window because AllowMinimize may have changed them since
    // it was made.
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    RECT r{0, 0, Px(layout.width), Py(layout.height) + grownBy};
    AdjustForDpi(r, style, exStyle, dpi);
    SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The message box's buttons that are shown, at the right of the bottom row in their order: the
// first (affirmative) button first, where Windows' own boxes have it.
void CWin32View::Impl::CentreButtons() {
    // Buttons are taken in the order of their ids, which is the map's order, and placed from the
    // last one leftwards. In a window 200 units wide with two buttons of 50, the last starts at
    // 143 and the one before it at 89. Hidden buttons leave no gap.
    std::vector<Control*> shown;
    for (auto& [id, c] : controls)
        if (c.rect.kind == ControlKind::Button && self->IsVisible(id)) shown.push_back(&c);
    constexpr int kGap = 4;
    int x = layout.width - 7;
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        Control* c = *it;
        x -= c->rect.w;
        SetWindowPos(c->hwnd, nullptr, Px(x), Py(c->rect.y) + grownBy, Px(c->rect.w), Py(c->rect.h),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        x -= kGap;
    }
}

// ---- the logic's changes ----

void CWin32View::SetTitle(const std::string& title) {
    CViewState::SetTitle(title);
    // The state keeps the title as given, and just the window gets the filtered form.
    if (m->hwnd) SetWindowTextW(m->hwnd, Wide(m->Shown(title)).c_str());
}

void CWin32View::SetText(ControlId id, const std::string& text) {
    // Compared before the base class stores the new text, after which the two would be equal.
    const bool changed = Text(id) != text;
    CViewState::SetText(id, text);
    // An unchanged text is not set again, which spares a repaint. An id with no control goes on,
    // since it may be the second half of a button's label.
    if (!changed && m->Find(id)) return;
    m->UpdateText(id);
    if (auto it = m->secondaryOf.find(id); it != m->secondaryOf.end()) m->UpdateButton(it->second);
}

void CWin32View::Impl::UpdateText(ControlId id) {
    Control* c = Find(id);
    if (!c || !c->hwnd) return;
    ++updating;
    const std::string& text = self->Text(id);
    switch (c->rect.kind) {
        case ControlKind::Text:
            // Formatted runs win over plain text. While the state holds runs for this control,
            // they stay on the screen.
            if (!self->Runs(id).empty()) break;
            c->colour = CLR_INVALID;
            c->link.clear();
            if (id == options.growId && g_richClass) {
                // Plain text in the rich edit: one run, so nothing of an earlier run's look stays.
                TextRun plain;
                plain.text = text;
                SetRichRuns(*c, {plain});
            } else {
                SetWindowTextW(c->hwnd, Wide(Shown(text)).c_str());
            }
            if (id == options.growId) Grow();
            break;
        case ControlKind::Button:
        case ControlKind::Link:
            UpdateButton(id);
            break;
        case ControlKind::Check:
        case ControlKind::Group:
            SetWindowTextW(c->hwnd, Wide(text).c_str());
            break;
        case ControlKind::Edit:
        case ControlKind::Password:
        case ControlKind::Combo: {
            // Setting the text of an edit field sends the caret back to its start, so a field that
            // already holds the text is left alone while somebody types. The raw text goes in here
            // and not the Shown form, because EN_CHANGE reads the field back as its value.
            const int n = GetWindowTextLengthW(c->hwnd);
            std::wstring now(static_cast<size_t>(n) + 1, L'\0');
            GetWindowTextW(c->hwnd, now.data(), n + 1);
            now.resize(static_cast<size_t>(n));
            if (WideToUtf8(now) != text) SetWindowTextW(c->hwnd, Wide(text).c_str());
            break;
        }
        case ControlKind::Icon:
            InvalidateRect(c->hwnd, nullptr, TRUE);
            break;
        case ControlKind::TextArea: {
            // Windows' edit controls want their lines ended by CR LF.
            std::wstring shown;
            // Shown has already removed carriage returns, so a text with either kind of line end
            // gets exactly one before each line feed.
            for (wchar_t ch : Wide(Shown(text))) {
                if (ch == L'\n') shown += L'\r';
                shown += ch;
            }
            SetWindowTextW(c->hwnd, shown.c_str());
            // The selection goes to the end and is scrolled into view, so that the newest lines
            // show.
            SendMessageW(c->hwnd, EM_SETSEL, shown.size(), shown.size());
            SendMessageW(c->hwnd, EM_SCROLLCARET, 0, 0);
            break;
        }
        default:
            break;
    }
    --updating;
}

void CWin32View::Impl::UpdateButton(ControlId id) {
    Control* c = Find(id);
    if (!c || !c->hwnd) return;
    // Until the logic sets a text the template's label stands. The mnemonic is added before the
    // second half is joined on, so an ampersand there does not keep the button from getting its
    // letter.
    std::string label = self->Text(id).empty() && !c->rect.label.empty() ? c->rect.label : self->Text(id);
    if (options.keyBase) label = WithMnemonic(label);
    if (c->rect.secondary && !self->Text(c->rect.secondary).empty()) label += "  " + self->Text(c->rect.secondary);
    SetWindowTextW(c->hwnd, Wide(Shown(label)).c_str());
}

void CWin32View::SetRuns(ControlId id, const std::vector<TextRun>& runs) {
    CViewState::SetRuns(id, runs);
    Impl::Control* c = m->Find(id);
    if (!c || !c->hwnd || c->rect.kind != ControlKind::Text) return;
    if (id == m->options.growId && g_richClass) {
        m->SetRichRuns(*c, runs);
        m->Grow();
        return;
    }
    // A plain text control draws one colour: a link's blue, else red where a run is red.
    std::string text;
    c->colour = CLR_INVALID;
    c->link.clear();
    // The first link decides what a click opens, and its colour replaces red even if a red run
    // came before it. A red run after the link changes nothing, and later links add just their
    // text.
    for (const TextRun& run : runs) {
        text += run.text;
        if (!run.link.empty() && c->link.empty()) {
            c->link = run.link;
            c->colour = LinkColour();
        } else if (run.colour == TextRun::Red && c->colour == CLR_INVALID) {
            c->colour = RGB(0xc0, 0, 0);
        }
    }
    // An empty list takes the formatting away and brings back the plain text in the state.
    if (runs.empty()) text = Text(id);
    SetWindowTextW(c->hwnd, Wide(m->Shown(text)).c_str());
    InvalidateRect(c->hwnd, nullptr, TRUE);
}

void CWin32View::Impl::SetRichRuns(Control& c, const std::vector<TextRun>& runs) {
    ++updating;
    // The control is emptied and written anew, run by run. The link ranges are collected again
    // along the way, since the old ones count characters that are gone.
    SetWindowTextW(c.hwnd, L"");
    c.links.clear();
    LONG at = 0;
    for (const TextRun& run : runs) {
        const std::wstring text = Wide(Shown(run.text));
        CHARFORMAT2W cf{};
        cf.cbSize = sizeof cf;
        // The mask names all the properties for each run, also those that are off. Otherwise a
        // bold run would make the one after it bold too.
        cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR | CFM_LINK;
        cf.dwEffects = (run.bold ? CFE_BOLD : 0) | (run.italic ? CFE_ITALIC : 0) |
                       (run.underline || !run.link.empty() ? CFE_UNDERLINE : 0);
        cf.crTextColor = run.colour == TextRun::Red    ? RGB(0xc0, 0, 0)
                         : run.colour == TextRun::Grey ? GetSysColor(COLOR_GRAYTEXT)
                         : !run.link.empty()           ? LinkColour()
                                                       : GetSysColor(COLOR_WINDOWTEXT);
        if (!run.link.empty()) cf.dwEffects |= CFE_LINK;
        SendMessageW(c.hwnd, EM_SETSEL, static_cast<WPARAM>(-1), -1);
        // Set on an empty selection, the format applies to what is inserted there next, so it has
        // to come before the replacement text.
        SendMessageW(c.hwnd, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
        SendMessageW(c.hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
        // Counted in UTF-16 units, as the rich edit counts its characters. The ranges fit because
        // Shown left no carriage returns, so each line end is one character on both sides. After
        // "See ", a link "here" gets the range 4 to 8.
        const LONG length = static_cast<LONG>(text.size());
        if (!run.link.empty()) c.links.push_back({at, at + length, run.link});
        at += length;
    }
    // Back to the start, or a long text would show its end. The caret is hidden because nothing
    // can be typed here.
    SendMessageW(c.hwnd, EM_SETSEL, 0, 0);
    HideCaret(c.hwnd);
    --updating;
}

// The message grows its text area to fit (at the template's width), and moves what is below.
void CWin32View::Impl::Grow() {
    Control* c = Find(options.growId);
    if (!c || !c->hwnd) return;
    std::wstring text;
    const std::vector<TextRun>& runs = self->Runs(options.growId);
    if (runs.empty()) {
        text = Wide(Shown(self->Text(options.growId)));
    } else {
        for (const TextRun& run : runs) text += Wide(Shown(run.text));
    }
    // Measured in the bold face: a message with bold runs fits, one without has a little room.
    HDC dc = GetDC(c->hwnd);
    HGDIOBJ old = SelectObject(dc, runs.empty() ? font : boldFont);
    // A little narrower than the control, so that the measured lines break no later than the drawn
    // ones.
    RECT r{0, 0, Px(c->rect.w) - 4, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(c->hwnd, dc);
    // For a text 100 pixels high in a template place of 60, this gives 100 + 6 - 60 = 46. A text
    // that fits gives 0, so the window never gets smaller than its template.
    const int grown = std::max(0, static_cast<int>(r.bottom) + 6 - Py(c->rect.h));
    // The layout is redone just when the height changed. grownBy must be set before Layout, which
    // reads it.
    if (grown == grownBy) return;
    grownBy = grown;
    Layout();
}

void CWin32View::SetPercent(ControlId id, int percent) {
    // The state is given the number as it came, and the bar gets it limited to its range: 150
    // shows as 100.
    CViewState::SetPercent(id, percent);
    Impl::Control* c = m->Find(id);
    if (c && c->hwnd && c->rect.kind == ControlKind::Progress)
        SendMessageW(c->hwnd, PBM_SETPOS, static_cast<WPARAM>(std::clamp(percent, 0, 100)), 0);
}

void CWin32View::SetSegments(ControlId id, const std::vector<SegmentCell>& cells) {
    if (Segments(id) == cells) return;  // redrawn on a change only
    CViewState::SetSegments(id, cells);
    // No erasing first, because DrawSegmentBarGdi fills the whole area itself and erasing would
    // make the bar flicker.
    if (Impl::Control* c = m->Find(id); c && c->hwnd) InvalidateRect(c->hwnd, nullptr, FALSE);
}

void CWin32View::Enable(ControlId id, bool enabled) {
    CViewState::Enable(id, enabled);
    if (!m->hwnd) return;
    // The title bar's close box is tied to one control id and greyed along with it. An id of 0
    // means that there is no such tie.
    if (id && id == m->options.closeBoxId)
        EnableMenuItem(GetSystemMenu(m->hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    if (Impl::Control* c = m->Find(id); c && c->hwnd) EnableWindow(c->hwnd, enabled);
}

// Some controls follow another: the connections list comes and goes with the segment bar, and the
// label with id -12 with field 12. In a message box the other buttons then close up, since their
// places depend on which are shown.
void CWin32View::Show(ControlId id, bool visible) {
    CViewState::Show(id, visible);
    if (!m->hwnd) return;
    if (Impl::Control* c = m->Find(id); c && c->hwnd) ShowWindow(c->hwnd, visible ? SW_SHOWNA : SW_HIDE);
    if (m->options.downloadWindow && id == m->options.ids.segments) {
        if (Impl::Control* c = m->Find(m->options.ids.connections); c && c->hwnd)
            ShowWindow(c->hwnd, visible ? SW_SHOWNA : SW_HIDE);
    }
    // A field's fixed label comes and goes with it.
    if (Impl::Control* label = m->Find(-id); label && label->hwnd) ShowWindow(label->hwnd, visible ? SW_SHOWNA : SW_HIDE);
    if (m->options.keyBase) m->CentreButtons();
}

void CWin32View::SetCheck(ControlId id, bool checked) {
    CViewState::SetCheck(id, checked);
    Impl::Control* c = m->Find(id);
    if (!c || !c->hwnd || c->rect.kind != ControlKind::Check) return;
    ++m->updating;
    SendMessageW(c->hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    --m->updating;
}

void CWin32View::SetItems(ControlId id, const std::vector<std::string>& items) {
    CViewState::SetItems(id, items);
    Impl::Control* c = m->Find(id);
    if (!c || !c->hwnd || (c->rect.kind != ControlKind::Choice && c->rect.kind != ControlKind::Combo)) return;
    ++m->updating;
    // Emptying a combo box also clears what is typed in its field. The text is taken from the
    // state beforehand and put back after the items are in, with notifications held off so that
    // the empty moment never reaches the state.
    const std::string text = Text(id);
    SendMessageW(c->hwnd, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items)
        SendMessageW(c->hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(m->Shown(item)).c_str()));
    if (c->rect.kind == ControlKind::Choice) {
        SendMessageW(c->hwnd, CB_SETCURSEL, static_cast<WPARAM>(Selection(id)), 0);
    } else {
        SetWindowTextW(c->hwnd, Wide(text).c_str());
    }
    --m->updating;
}

void CWin32View::Select(ControlId id, int index) {
    CViewState::Select(id, index);
    Impl::Control* c = m->Find(id);
    if (!c || !c->hwnd || c->rect.kind != ControlKind::Choice) return;
    ++m->updating;
    SendMessageW(c->hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    --m->updating;
}

void CWin32View::SetDefaultButton(ControlId id) {
    // Read before the base class overwrites it. The old button has to lose its heavy border, or
    // two would look like the default.
    const ControlId before = DefaultButton();
    CViewState::SetDefaultButton(id);
    if (Impl::Control* old = m->Find(before); old && old->hwnd && old->rect.kind == ControlKind::Button)
        SendMessageW(old->hwnd, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    if (Impl::Control* c = m->Find(id); c && c->hwnd && c->rect.kind == ControlKind::Button)
        SendMessageW(c->hwnd, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

void CWin32View::SetFocus(ControlId id) {
    CViewState::SetFocus(id);
    // The global name is needed, since this method hides the Windows function of the same name.
    if (Impl::Control* c = m->Find(id); c && c->hwnd) ::SetFocus(c->hwnd);
}

void CWin32View::ShowMenu(ControlId anchor, const std::vector<MenuEntry>& entries) {
    CViewState::ShowMenu(anchor, entries);
    if (!m->hwnd) return;
    HMENU menu = CreatePopupMenu();
    for (const MenuEntry& e : entries) {
        if (e.id == 0) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            AppendMenuW(menu, MF_STRING | (e.checked ? MF_CHECKED : 0), static_cast<UINT_PTR>(e.id),
                        Wide(e.text).c_str());
        }
    }
    POINT at{};
    Impl::Control* a = m->Find(anchor);
    if (a && a->hwnd) {
        RECT r{};
        GetWindowRect(a->hwnd, &r);
        at = {r.left, r.bottom};
    } else {
        GetCursorPos(&at);
    }
    // TrackPopupMenu runs its own message loop until the menu closes, and what is handled there
    // may destroy this view. The weak pointer is a local, so it can be asked afterwards without
    // touching a member.
    const std::weak_ptr<char> alive = m->life;
    const int chosen = static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN,
                                                       at.x, at.y, 0, m->hwnd, nullptr));
    DestroyMenu(menu);
    // Zero means that the menu was dismissed, which is why entries with id 0 can serve as
    // separators. The choice comes back as the return value and not as a WM_COMMAND.
    if (chosen && !alive.expired()) {
        // Taken from the menu shown last, as a test's ChooseMenu does.
        if (Listener()) m->Safely([&] { ChooseMenu(chosen); });
    }
}

bool CWin32View::CopyToClipboard(const std::string& text) {
    if (!OpenClipboard(m->hwnd)) return false;
    // Besides clearing the old contents, this makes the window the clipboard's owner, which the
    // data set below needs.
    EmptyClipboard();
    std::wstring wide;
    for (wchar_t ch : Wide(text)) {
        // Adds the carriage return that Windows programs expect before a line feed, unless the
        // text has it already.
        if (ch == L'\n' && (wide.empty() || wide.back() != L'\r')) wide += L'\r';
        wide += ch;
    }
    // The clipboard takes movable global memory, here with room for the closing zero.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    bool ok = false;
    if (mem) {
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, static_cast<wchar_t*>(GlobalLock(mem)));
        GlobalUnlock(mem);
        ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
        // After success the memory belongs to the system and must not be freed here. After a
        // failure it is still ours.
        if (!ok) GlobalFree(mem);
    }
    CloseClipboard();
    return ok;
}

// On false, workArea is left untouched, while window may already be filled in. Callers should use
// neither.
bool CWin32View::Placement(WindowPlace& window, WindowPlace& workArea) const {
    if (!m->hwnd) return false;
    RECT r{};
    GetWindowRect(m->hwnd, &r);
    window = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoW(MonitorFromWindow(m->hwnd, MONITOR_DEFAULTTONEAREST), &mi)) return false;
    workArea = {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
    return true;
}

void CWin32View::MoveTo(int x, int y) {
    CViewState::MoveTo(x, y);
    if (m->hwnd) SetWindowPos(m->hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CWin32View::IsMinimized() const {
    return m->hwnd && IsIconic(m->hwnd);
}

void CWin32View::AllowMinimize(bool allow) {
    CViewState::AllowMinimize(allow);
    if (!m->hwnd) return;
    LONG_PTR style = GetWindowLongPtrW(m->hwnd, GWL_STYLE);
    style = allow ? style | WS_MINIMIZEBOX : style & ~static_cast<LONG_PTR>(WS_MINIMIZEBOX);
    SetWindowLongPtrW(m->hwnd, GWL_STYLE, style);
    // Windows keeps a cached frame after a style change. SWP_FRAMECHANGED has it worked out again,
    // so the button appears or goes at once.
    SetWindowPos(m->hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

void CWin32View::Open() {
    CViewState::Open();
    if (!m->hwnd) return;
    if (m->options.keyBase) m->CentreButtons();
    ShowWindow(m->hwnd, SW_SHOW);
    SetForegroundWindow(m->hwnd);
    // Paints now, without waiting for the event loop to come round to the paint message.
    UpdateWindow(m->hwnd);
}

void CWin32View::Close() {
    // Closing just hides the window. It is destroyed with the view, so the same view can be opened
    // again.
    CViewState::Close();
    if (m->hwnd) ShowWindow(m->hwnd, SW_HIDE);
}

// ---- the user's actions ----

void CWin32View::Impl::Command(ControlId id) {
    // Clicks, menu entries and accelerators meet here. An id with no control, such as a system
    // menu command or the help command, skips the test of the control's state and goes straight to
    // the listener.
    if (updating || !self->Listener()) return;
    if (id < 0) return;  // a fixed label
    // What nobody can press does nothing, whatever sent the click.
    if (Control* c = Find(id); c && (!self->IsEnabled(id) || !self->IsVisible(id) || !IsWindowEnabled(c->hwnd)))
        return;
    Safely([&] { self->Listener()->OnCommand(id); });
}

void CWin32View::Impl::Edited(ControlId id) {
    // The caller must have put the new value in the state already, as the listener is told just
    // the id and has to look the value up.
    if (!updating && self->Listener()) Safely([&] { self->Listener()->OnEdited(id); });
}

void CWin32View::Impl::Close() {
    // Escape comes here too, past the greyed close box, so the state is asked again. What follows
    // is a request: the window stays until the listener closes it.
    if (options.closeBoxId && !self->IsEnabled(options.closeBoxId)) return;
    if (self->Listener()) Safely([&] { self->Listener()->OnCloseRequest(); });
}

// Windows writes a closing zero too, so the buffer has one character more than the text and loses
// it again before the conversion.
std::string ControlTextOf(HWND control) {
    const int n = GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(control, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return WideToUtf8(text);
}

LRESULT CALLBACK CWin32View::Impl::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The first message that carries the pointer given to CreateWindowExW. It is stored here with
    // hwnd, so that later messages sent during creation reach an Impl that knows its window.
    // Earlier ones find no pointer and get the default handling.
    if (msg == WM_NCCREATE) {
        // The probe window of Win32WindowsAvailable has no view.
        if (auto* impl = static_cast<Impl*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams)) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
            impl->hwnd = hwnd;
        }
    }
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!impl) return DefWindowProcW(hwnd, msg, wp, lp);
    return impl->Message(msg, wp, lp);
}

LRESULT CWin32View::Impl::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: {
            const ControlId id = ControlOf(LOWORD(wp));
            const UINT code = HIWORD(wp);
            Control* c = Find(id);
            // Lets through just what the control itself sent. Notifications that arrive while a
            // control is still being created do not match, as its handle has not been stored yet.
            if (!c || reinterpret_cast<HWND>(lp) != c->hwnd) break;
            switch (c->rect.kind) {
                case ControlKind::Button:
                case ControlKind::Link:
                    if (code == BN_CLICKED) Command(id);
                    break;
                case ControlKind::Picture:
                    if (code == STN_CLICKED) Command(id);
                    break;
                case ControlKind::Text:
                    if (code == STN_CLICKED && !c->link.empty() && self->Listener()) {
                        // A copy, because the listener may set a new text while it runs, and that
                        // clears c->link.
                        const std::string link = c->link;
                        Safely([&] { self->Listener()->OnLink(link); });
                    }
                    break;
                case ControlKind::Check:
                    if (code == BN_CLICKED && !updating) {
                        // The box has already changed on the screen, so the base version brings
                        // just the state up to date. The override would send the same value back
                        // to the control.
                        self->CViewState::SetCheck(id, SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED);
                        Edited(id);
                    }
                    break;
                case ControlKind::Edit:
                case ControlKind::Password:
                    if (code == EN_CHANGE && !updating) {
                        self->CViewState::SetText(id, ControlTextOf(c->hwnd));
                        Edited(id);
                    }
                    break;
                case ControlKind::Choice:
                case ControlKind::Combo:
                    if (updating) break;
                    if (code == CBN_SELCHANGE) {
                        const int at = static_cast<int>(SendMessageW(c->hwnd, CB_GETCURSEL, 0, 0));
                        self->CViewState::Select(id, at);
                        // At this notification the edit field still holds the old text, so the new
                        // one is taken from the item list. It is the item as given to SetItems,
                        // which may differ from the filtered form in the drop-down.
                        if (c->rect.kind == ControlKind::Combo && at >= 0 &&
                            at < static_cast<int>(self->Items(id).size()))
                            self->CViewState::SetText(id, self->Items(id)[static_cast<size_t>(at)]);
                        Edited(id);
                    } else if (code == CBN_EDITCHANGE) {
                        self->CViewState::SetText(id, ControlTextOf(c->hwnd));
                        Edited(id);
                    }
                    break;
                default:
                    break;
            }
            return 0;
        }
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
            if (hdr->code == EN_LINK) {
                const auto* link = reinterpret_cast<const ENLINK*>(lp);
                Control* c = Find(ControlOf(static_cast<int>(hdr->idFrom)));
                if (c && link->msg == WM_LBUTTONUP && self->Listener()) {
                    // The ranges include their start but not their end. A click reported as 4 to 8
                    // matches a link at 4 to 8 but not one beginning at 8, since 8 is not greater
                    // than 8. The loop ends after the call, because the listener may have replaced
                    // the list.
                    for (const Control::LinkRange& r : c->links)
                        if (link->chrg.cpMin < r.to && link->chrg.cpMax > r.from) {
                            const std::string target = r.link;
                            Safely([&] { self->Listener()->OnLink(target); });
                            break;
                        }
                }
                return 0;
            }
            break;
        }
        // Read-only edit controls ask for their colours here as well as statics, so the text area
        // also gets the window's face colour. The brush belongs to the system and is not to be
        // deleted.
        case WM_CTLCOLORSTATIC: {
            Control* c = Find(ControlOf(GetDlgCtrlID(reinterpret_cast<HWND>(lp))));
            HDC dc = reinterpret_cast<HDC>(wp);
            if (c && c->colour != CLR_INVALID) SetTextColor(dc, c->colour);
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_SETCURSOR: {
            // The hand over a link and over the picture, which opens the publisher's page.
            Control* c = Find(ControlOf(GetDlgCtrlID(reinterpret_cast<HWND>(wp))));
            if (c && ((c->rect.kind == ControlKind::Text && !c->link.empty()) || c->rect.kind == ControlKind::Picture)) {
                SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
                return TRUE;
            }
            break;
        }
        case WM_DRAWITEM:
            DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
            return TRUE;
        case WM_CLOSE:
            Close();
            // Not passed on, because the default handling of WM_CLOSE would destroy the window
            // without asking the listener.
            return 0;
        case DM_GETDEFID:
            // Enter presses the default button (IsDialogMessage asks which it is).
            if (Control* c = Find(self->DefaultButton()); c && c->rect.kind == ControlKind::Button)
                return MAKELRESULT(ChildId(c->rect.id), DC_HASDEFID);
            return 0;
        case WM_SYSCOMMAND: {
            const UINT item = static_cast<UINT>(wp) & 0xFFF0;
            if (item >= kSysMenuBase && item < kSysMenuBase + sysMenuIds.size() * 16) {
                Command(sysMenuIds[(item - kSysMenuBase) / 16]);
                return 0;
            }
            break;
        }
        case WM_EXITSIZEMOVE: {
            // Sent once when a drag ends, so the listener hears of the final place and not of each
            // step. The base MoveTo records it without moving the window again.
            RECT r{};
            GetWindowRect(hwnd, &r);
            self->CViewState::MoveTo(r.left, r.top);
            if (self->Listener()) Safely([&] { self->Listener()->OnMoved(r.left, r.top); });
            return 0;
        }
        case WM_CONTEXTMENU:
            // The message names the window that was clicked. A right click on a control inside
            // this one is left to the default handling.
            if (!options.systemMenu.empty() && reinterpret_cast<HWND>(wp) == hwnd) {
                self->ShowMenu(0, options.systemMenu);
                return 0;
            }
            break;
        case 0x02E0: {  // WM_DPICHANGED: the window went to a monitor of another scale
            dpi = HIWORD(wp);
            // New fonts come first, as they set the size of a dialog unit. Then the controls get
            // them, since the old ones are deleted, and then the layout is done. Just the position
            // is taken from Windows' suggestion: the size follows from the template. The growth
            // was in pixels of the old scale, so it starts at 0 and is measured anew.
            MakeFonts();
            for (auto& [id, c] : controls) {
                HFONT f = c.rect.kind == ControlKind::TextArea                    ? monoFont
                          : c.rect.kind == ControlKind::Text && c.rect.h < 8 ? smallFont
                                                                                 : font;
                SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
            }
            const RECT* suggested = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            grownBy = 0;
            Layout();
            if (options.growId) Grow();
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void CWin32View::Impl::DrawItem(const DRAWITEMSTRUCT& item) {
    Control* c = Find(ControlOf(static_cast<int>(item.CtlID)));
    if (!c) return;
    const RECT& r = item.rcItem;
    switch (c->rect.kind) {
        case ControlKind::Segments:
            DrawSegmentBarGdi(item.hDC, r, self->Segments(c->rect.id));
            break;
        case ControlKind::Icon: {
            // The icon leaves its corners uncovered, so the background is painted first, or the
            // previous state would show there.
            FillRect(item.hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
            const std::string& state = self->Text(c->rect.id);
            // A template can name a fixed icon through its label. It stands until the logic sets a
            // text.
            const std::string name = state.empty() ? c->rect.label : state;
            DrawStateIconGdi(item.hDC, r, name);
            break;
        }
        case ControlKind::Picture:
            DrawWizardPictureGdi(item.hDC, r);
            break;
        default:
            break;
    }
}

// Sees the keys before the standard dialog handling does. True means that the key is used up and
// must go no further.
bool CWin32View::Impl::Key(const MSG& msg) {
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    IViewListener* listener = self->Listener();
    if (options.keyBase) {
        // The message box answers its own letters, Enter and Escape.
        int ch = 0;
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) ch = '\r';
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) ch = 27;
        // The limit of 128 keeps the value in the range that isalnum is defined for. Capitals are
        // folded, so Y and y both arrive as keyBase + 121.
        if (msg.message == WM_CHAR && !ctrl && msg.wParam < 128 && std::isalnum(static_cast<int>(msg.wParam)))
            ch = std::tolower(static_cast<int>(msg.wParam));
        if (!ch) return false;
        if (listener) Safely([&] { listener->OnCommand(options.keyBase + ch); });
        return true;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F1 && options.helpCommand) {
        Command(options.helpCommand);
        return true;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
        Close();
        return true;
    }
    // Windows reports keys held with Alt as WM_SYSKEYDOWN and those with Ctrl as WM_KEYDOWN, so
    // both are looked at.
    if (options.downloadWindow && (msg.message == WM_SYSKEYDOWN || msg.message == WM_KEYDOWN)) {
        // The window's accelerators: Alt+C Cancel, Alt+O Options, Ctrl+P, Alt+R, Alt+S, Alt+V Pause.
        ControlId id = 0;
        const WPARAM k = msg.wParam;
        if (alt && k == 'C') id = options.ids.cancel;
        if (alt && k == 'O') id = options.ids.options;
        // Without the test for Alt, AltGr and P would count as Ctrl+P, as Windows reports AltGr as
        // Ctrl and Alt together.
        if ((ctrl && !alt && k == 'P') || (alt && (k == 'R' || k == 'S' || k == 'V'))) id = options.ids.pause;
        // A key whose button is disabled or hidden is not used up, and goes on to the dialog
        // handling.
        if (id && self->IsEnabled(id) && self->IsVisible(id)) {
            Command(id);
            return true;
        }
    }
    return false;
}

bool PumpWin32Messages(int waitMs) {
    // Waits at most 5 milliseconds, so the event loop soon gets back to its other work, which does
    // not wake this call. A wait of 100 or a negative one becomes 5, a wait of 3 stays 3, and 0
    // just empties the queue.
    const DWORD slice = waitMs < 0 ? 5 : static_cast<DWORD>(std::min(waitMs, 5));
    // MWMO_INPUTAVAILABLE also ends the wait for messages that were seen earlier but are still
    // queued. Without it they would lie there until new input came.
    if (slice > 0) MsgWaitForMultipleObjectsEx(0, nullptr, slice, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    bool did = false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        did = true;
        if (msg.message == WM_QUIT) continue;  // the program's own loop decides when to end
        // Keys go to the control that has the focus, so the view is found through its top-level
        // window.
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && OurWindows().count(root)) {
            auto* impl = reinterpret_cast<CWin32View::Impl*>(GetWindowLongPtrW(root, GWLP_USERDATA));
            // The view's own keys come before IsDialogMessageW, which would otherwise take Enter
            // and Escape for itself. After a key is used up, nothing of the view is touched again,
            // as the handler may have destroyed it.
            if (impl && (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN || msg.message == WM_CHAR) &&
                impl->Key(msg))
                continue;
            // Tab, the arrows and the buttons' mnemonics, as in a dialog.
            if (IsDialogMessageW(root, &msg)) continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return did;
}

bool CWin32View::Screenshot(const std::string& bmpPath, int& width, int& height) const {
    if (!m->hwnd) return false;
    // The picture is copied from the screen, so the window has to be visible and freshly painted.
    // The redraw asks for all its parts, and the pump then handles what is still waiting before
    // the copy is made.
    RedrawWindow(m->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    PumpWin32Messages(0);
    RECT r{};
    GetWindowRect(m->hwnd, &r);
    width = r.right - r.left;
    height = r.bottom - r.top;
    return WriteWindowBmp(bmpPath, m->hwnd);
}

}  // namespace wf
