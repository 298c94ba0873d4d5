// CMyMessageBox: the one box every question and warning of the program goes through. Over the
// system's plain box it adds a time-out that answers by itself (counting down on the default
// button), a start-up lock on the first button, replacement labels for Yes and No, a keyboard
// letter for every button and mark-up in the text. The logic sets controls through an IView, so
// any back end (GTK, the terminal, a test) only draws them and forwards what the user does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "ui/view.h"

namespace wf {

// The box's controls and commands.
enum MsgBoxControlId : ControlId {
    kMsgBoxButton1 = 1,  // the buttons, left to right; unused ones are hidden
    kMsgBoxButton2 = 2,
    kMsgBoxButton3 = 3,
    kMsgBoxText = 10,         // the message: its text, plus its runs when it is mark-up
    kMsgBoxIcon = 11,         // text "error", "question", "warning" or "app"
    kMsgBoxCloseBox = 12,     // disabled while the box is locked
    kMsgBoxTakeDefault = 20,  // command: answer with the default button now, even when locked
                              // (nobody is left to answer: end of input)
    kMsgBoxSecondary = 100,   // control kMsgBoxSecondary + n: the secondary text of button n
    kMsgBoxKey = 0x10000,     // command kMsgBoxKey + character: a key typed in the box
};

// Keys besides the letters.
enum : int { kMsgBoxKeyEnter = '\r', kMsgBoxKeyEscape = 27 };

struct MsgBoxButton {
    std::string label;
    int answer;   // IDOK, IDCANCEL, IDRETRY, IDYES, IDNO
    char letter;  // the key that presses it (either case)
};

// How much the text area grows (or shrinks) to fit the message: measured is the message's size in
// the box's font, word-wrapped to the text area (mark-up measured through MarkupMeasuringText).
struct MsgBoxSizeChange {
    int width;
    int height;
};
MsgBoxSizeChange MsgBoxResize(int measuredWidth, int measuredHeight, int textWidth, int textHeight,
                              bool markup, int buttonCount);

class CMyMessageBox : public IViewListener {
  public:
    enum class AnsweredBy { None, User, TimeOut, Default };

    CMyMessageBox();
    ~CMyMessageBox() override;
    CMyMessageBox(const CMyMessageBox&) = delete;
    CMyMessageBox& operator=(const CMyMessageBox&) = delete;

    // The buttons of a request, left to right. The button set is the low 4 bits of the flags
    // (OK, OK/Cancel, Yes/No/Cancel, Yes/No, Retry/Cancel; any other value is OK); the labels
    // replace Yes and No.
    static std::vector<MsgBoxButton> ButtonsOf(const MessageBoxRequest& request);
    // MB_DEFBUTTON2 makes the second button the default where there is one.
    static size_t DefaultIndexOf(unsigned flags);
    // What Escape and the close box answer.
    static int EscapeAnswerOf(unsigned flags);

    // Sets the view's controls for the request; no timer, no event loop (a box that is only
    // printed uses this). The view must outlive the box until the box has answered.
    void Prepare(IView& view, const MessageBoxRequest& request);
    // Prepare, open the view and start the one-second timer when there is a time-out or a lock.
    // The box then answers through the view and the timer; Answered() tells when.
    void Open(IView& view, const MessageBoxRequest& request);
    // Open and run a modal loop until the box answers. Timers and sockets keep running meanwhile.
    // A loop ended from outside (quit) answers with the default button.
    int DoModal(IView& view, const MessageBoxRequest& request);

    // A key typed in the box: a button's letter, Enter (the default button) or Escape. False when
    // it did nothing (not a key of this box, locked, already answered).
    bool OnKey(int key);
    // The one-second tick: the lock counts down first, then the time-out.
    void OnTimer();

    bool Answered() const { return m_how != AnsweredBy::None; }
    int Answer() const { return m_answer; }
    AnsweredBy HowAnswered() const { return m_how; }
    int DefaultAnswer() const;
    const std::vector<MsgBoxButton>& Buttons() const { return m_buttons; }
    ControlId DefaultButton() const { return static_cast<ControlId>(kMsgBoxButton1 + m_defaultIndex); }
    bool Locked() const { return m_lockSeconds > 0; }
    // The time-out asked the box to come to the front once it is shown (a view that can, does).
    bool BringToFront() const { return m_bringToFront; }

    void OnCommand(ControlId id) override;
    void OnCloseRequest() override;

    // The usual entries; they go through ShowMessageBox, so the installed back end answers.
    // A time-out of 0 or less waits for the user.
    static int Show(const std::string& text, unsigned type = MB_OK | MB_ICONWARNING, int timeout = 0);
    static int ShowString(int stringId, unsigned type);
    static int ShowInfo(const std::string& text, int timeout);
    static int ShowInfoString(int stringId);  // with a time-out of 180 seconds

  private:
    class CTimerWindow;

    void Press(size_t index);
    void End(int answer, AnsweredBy how);
    void StopTimer();
    void SetSecondary(size_t index, const std::string& text);

    IView* m_view = nullptr;
    std::unique_ptr<CTimerWindow> m_window;
    std::vector<MsgBoxButton> m_buttons;
    size_t m_defaultIndex = 0;
    int m_escapeAnswer = IDCANCEL;
    int m_timeout = -1;  // seconds left; -1 = none
    int m_lockSeconds = 0;
    bool m_timerRunning = false;
    bool m_bringToFront = false;
    int m_answer = 0;
    AnsweredBy m_how = AnsweredBy::None;
};

}  // namespace wf
