#include "ui/message_box.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/app_name.h"
#include "engine/job_log.h"
#include "platform/event_loop.h"
#include "platform/window.h"
#include "ui/markup.h"

namespace wf {

namespace {

constexpr UINT_PTR kTickTimer = 1;
constexpr int kBringToFrontBit = 0x40000;

unsigned ButtonSet(unsigned flags) {
    unsigned set = flags & MB_TYPEMASK;
    switch (set) {
        case MB_OKCANCEL:
        case MB_YESNOCANCEL:
        case MB_YESNO:
        case MB_RETRYCANCEL:
            return set;
        default:
            return MB_OK;
    }
}

const char* IconName(unsigned flags) {
    switch (flags & MB_ICONMASK) {
        case MB_ICONERROR:
            return "error";
        case MB_ICONQUESTION:
            return "question";
        case MB_ICONWARNING:
            return "warning";
        default:
            return "app";
    }
}

}  // namespace

// Carries the box's one-second timer on the event loop, and its modal loop.
class CMyMessageBox::CTimerWindow : public CWindow {
  public:
    explicit CTimerWindow(CMyMessageBox& box) : m_box(box) {}
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM) override {
        if (msg == WM_TIMER && wParam == kTickTimer) m_box.OnTimer();
        return 0;
    }

  private:
    CMyMessageBox& m_box;
};

MsgBoxSizeChange MsgBoxResize(int measuredWidth, int measuredHeight, int textWidth, int textHeight,
                              bool markup, int buttonCount) {
    if (markup) {
        measuredWidth += 15;
        measuredHeight += 15;
    }
    // A short message narrows the box, but only so far: the buttons must still fit.
    const int narrowest = buttonCount >= 3 ? -250 : -350;
    return {std::max(measuredWidth - textWidth, narrowest), std::max(measuredHeight - textHeight, 0)};
}

CMyMessageBox::CMyMessageBox() = default;

CMyMessageBox::~CMyMessageBox() {
    if (m_view) m_view->SetListener(nullptr);
    if (m_window) m_window->DestroyWindow();
}

std::vector<MsgBoxButton> CMyMessageBox::ButtonsOf(const MessageBoxRequest& request) {
    const std::string yes = request.yesLabel.empty() ? "Yes" : ApplyAppName(request.yesLabel);
    const std::string no = request.noLabel.empty() ? "No" : ApplyAppName(request.noLabel);
    const char yesKey = request.yesKey ? request.yesKey : 'y';
    const char noKey = request.noKey ? request.noKey : 'n';
    switch (ButtonSet(request.flags)) {
        case MB_OKCANCEL:
            return {{"OK", IDOK, 'o'}, {"Cancel", IDCANCEL, 'c'}};
        case MB_YESNOCANCEL:
            return {{yes, IDYES, yesKey}, {no, IDNO, noKey}, {"Cancel", IDCANCEL, 'c'}};
        case MB_YESNO:
            return {{yes, IDYES, yesKey}, {no, IDNO, noKey}};
        case MB_RETRYCANCEL:
            return {{"Retry", IDRETRY, 'r'}, {"Cancel", IDCANCEL, 'c'}};
        default:
            return {{"OK", IDOK, 'o'}};
    }
}

size_t CMyMessageBox::DefaultIndexOf(unsigned flags) {
    // An OK box has no second button to make the default, and only a box of three has a third.
    const unsigned set = ButtonSet(flags);
    if ((flags & MB_DEFMASK) == MB_DEFBUTTON3 && set == MB_YESNOCANCEL) return 2;
    return (flags & MB_DEFMASK) == MB_DEFBUTTON2 && set != MB_OK ? 1 : 0;
}

int CMyMessageBox::EscapeAnswerOf(unsigned flags) {
    return ButtonSet(flags) == MB_YESNO ? IDNO : IDCANCEL;
}

int CMyMessageBox::DefaultAnswer() const {
    return m_defaultIndex < m_buttons.size() ? m_buttons[m_defaultIndex].answer : IDOK;
}

void CMyMessageBox::Prepare(IView& view, const MessageBoxRequest& request) {
    if (m_view && m_view != &view) m_view->SetListener(nullptr);
    m_view = &view;
    m_buttons = ButtonsOf(request);
    m_defaultIndex = DefaultIndexOf(request.flags);
    m_escapeAnswer = EscapeAnswerOf(request.flags);
    m_timeout = request.timeoutSeconds;
    m_bringToFront = false;
    if (m_timeout > 0 && (m_timeout & kBringToFrontBit)) {
        m_timeout &= ~kBringToFrontBit;
        m_bringToFront = true;
    }
    if (m_timeout <= 0) m_timeout = -1;
    m_lockSeconds = std::max(request.lockSeconds, 0);
    m_answer = 0;
    m_how = AnsweredBy::None;

    // Whoever built the box, an address in it shows without its password.
    view.SetTitle(MaskUrlPasswords(
        ApplyAppName(request.caption.empty() ? std::string("XWayfetchToteX") : request.caption)));
    const std::string text = MaskUrlPasswords(ApplyAppName(request.text));
    if (IsMarkup(text)) {
        view.SetRuns(kMsgBoxText, ParseMarkup(text));
        view.SetText(kMsgBoxText, MarkupPlainText(text));
    } else {
        view.SetRuns(kMsgBoxText, {});
        view.SetText(kMsgBoxText, text);
    }
    view.SetText(kMsgBoxIcon, IconName(request.flags));
    for (size_t i = 0; i < 3; ++i) {
        const ControlId id = static_cast<ControlId>(kMsgBoxButton1 + i);
        const bool used = i < m_buttons.size();
        view.Show(id, used);
        view.SetText(id, used ? m_buttons[i].label : std::string());
        view.Enable(id, true);
        SetSecondary(i, "");
    }
    view.Enable(kMsgBoxButton1, !Locked());
    view.Enable(kMsgBoxCloseBox, !Locked());
    view.SetDefaultButton(DefaultButton());
    view.SetFocus(DefaultButton());
    view.SetListener(this);
}

void CMyMessageBox::Open(IView& view, const MessageBoxRequest& request) {
    Prepare(view, request);
    if (!m_window) {
        m_window = std::make_unique<CTimerWindow>(*this);
        m_window->Create();
    }
    view.Open();
    if (m_timeout >= 0 || Locked()) m_timerRunning = m_window->SetTimer(kTickTimer, 1000);
}

int CMyMessageBox::DoModal(IView& view, const MessageBoxRequest& request) {
    Open(view, request);
    // Answered already (the view answered while opening) ends the loop at once.
    EventLoop::Instance().RunModalLoop(*m_window);
    if (!Answered()) End(DefaultAnswer(), AnsweredBy::Default);
    m_window->DestroyWindow();
    m_window.reset();
    return m_answer;
}

void CMyMessageBox::SetSecondary(size_t index, const std::string& text) {
    if (m_view) m_view->SetText(static_cast<ControlId>(kMsgBoxSecondary + kMsgBoxButton1 + index), text);
}

void CMyMessageBox::StopTimer() {
    if (m_timerRunning && m_window) m_window->KillTimer(kTickTimer);
    m_timerRunning = false;
}

void CMyMessageBox::OnTimer() {
    if (Answered() || !m_view) return;
    if (Locked()) {
        --m_lockSeconds;
        if (Locked()) {
            SetSecondary(0, std::to_string(m_lockSeconds));
        } else {
            SetSecondary(0, "");
            m_view->Enable(kMsgBoxButton1, true);
            m_view->Enable(kMsgBoxCloseBox, true);
            if (m_timeout < 0) StopTimer();
        }
        m_view->Refresh();
        return;
    }
    if (m_timeout < 0) {
        StopTimer();
        return;
    }
    --m_timeout;
    if (m_timeout < 0) {
        End(DefaultAnswer(), AnsweredBy::TimeOut);
        return;
    }
    if (m_timeout < 60) SetSecondary(m_defaultIndex, std::to_string(m_timeout));
    m_view->Refresh();
}

void CMyMessageBox::Press(size_t index) {
    if (index < m_buttons.size()) End(m_buttons[index].answer, AnsweredBy::User);
}

bool CMyMessageBox::OnKey(int key) {
    if (Answered() || !m_view || Locked()) return false;
    if (key == kMsgBoxKeyEnter) {
        // Enter presses the button that has the focus: the default one.
        Press(m_defaultIndex);
        return true;
    }
    if (key == kMsgBoxKeyEscape) {
        End(m_escapeAnswer, AnsweredBy::User);
        return true;
    }
    if (key <= 0 || key > 255) return false;
    const int lower = std::tolower(key);
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i].letter == lower) {
            Press(i);
            return true;
        }
    }
    return false;
}

void CMyMessageBox::OnCommand(ControlId id) {
    if (Answered()) return;
    if (id == kMsgBoxTakeDefault) {
        End(DefaultAnswer(), AnsweredBy::Default);
    } else if (id >= kMsgBoxKey && id < kMsgBoxKey + 256) {
        OnKey(id - kMsgBoxKey);
    } else if (id >= kMsgBoxButton1 && id <= kMsgBoxButton3 && !Locked()) {
        Press(static_cast<size_t>(id - kMsgBoxButton1));
    }
}

void CMyMessageBox::OnCloseRequest() {
    if (!Answered() && !Locked()) End(m_escapeAnswer, AnsweredBy::User);
}

void CMyMessageBox::End(int answer, AnsweredBy how) {
    if (Answered()) return;
    m_answer = answer;
    m_how = how;
    StopTimer();
    if (IView* view = std::exchange(m_view, nullptr)) {
        view->SetListener(nullptr);
        view->Close();
    }
    if (m_window) EventLoop::Instance().EndModalLoop(*m_window, answer);
}

int CMyMessageBox::Show(const std::string& text, unsigned type, int timeout) {
    MessageBoxRequest request;
    request.text = ApplyAppName(text);
    request.flags = type;
    request.timeoutSeconds = timeout > 0 ? timeout : 0;
    return ShowMessageBox(request);
}

int CMyMessageBox::ShowString(int stringId, unsigned type) {
    return Show(AppText(stringId), type, 0);
}

int CMyMessageBox::ShowInfo(const std::string& text, int timeout) {
    return Show(text, MB_OK, timeout);
}

int CMyMessageBox::ShowInfoString(int stringId) {
    return ShowInfo(AppText(stringId), 180);
}

}  // namespace wf
