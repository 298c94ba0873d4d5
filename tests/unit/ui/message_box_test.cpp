#include "ui/message_box.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "ui/term/term_message_box.h"
#include "ui/term/term_view.h"

namespace wf {
namespace {

MessageBoxRequest Request(unsigned flags, int timeout = 0, const std::string& text = "Question?") {
    MessageBoxRequest r;
    r.text = text;
    r.flags = flags;
    r.timeoutSeconds = timeout;
    return r;
}

ControlId Secondary(ControlId button) {
    return kMsgBoxSecondary + button;
}

// A box on an in-memory view, with time moved by hand.
class MessageBox : public ::testing::Test {
  protected:
    MessageBox() { SetClock(&m_clock); }
    ~MessageBox() override {
        m_box.reset();
        PumpMessages();  // drops what a test left queued while its box is gone
        SetClock(nullptr);
    }

    CMyMessageBox& Open(const MessageBoxRequest& request) {
        m_box = std::make_unique<CMyMessageBox>();
        m_view = std::make_unique<CViewState>();
        m_box->Open(*m_view, request);
        return *m_box;
    }
    void Tick() {
        m_clock.Advance(1000);
        PumpMessages();
    }

    ManualClock m_clock;
    std::unique_ptr<CViewState> m_view;
    std::unique_ptr<CMyMessageBox> m_box;
};

TEST_F(MessageBox, EachButtonSetAnswersByButtonLetterEnterAndEscape) {
    struct Case {
        unsigned flags;
        std::vector<std::string> labels;
        std::vector<int> answers;
        std::string letters;
        int escape;
    } cases[] = {
        {MB_OK, {"OK"}, {IDOK}, "o", IDCANCEL},
        {MB_OKCANCEL, {"OK", "Cancel"}, {IDOK, IDCANCEL}, "oc", IDCANCEL},
        {MB_YESNOCANCEL, {"Yes", "No", "Cancel"}, {IDYES, IDNO, IDCANCEL}, "ync", IDCANCEL},
        {MB_YESNO, {"Yes", "No"}, {IDYES, IDNO}, "yn", IDNO},
        {MB_RETRYCANCEL, {"Retry", "Cancel"}, {IDRETRY, IDCANCEL}, "rc", IDCANCEL},
        // Any other set is an OK box.
        {MB_ABORTRETRYIGNORE, {"OK"}, {IDOK}, "o", IDCANCEL},
        {0xE, {"OK"}, {IDOK}, "o", IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Open(Request(c.flags));
        EXPECT_TRUE(m_view->IsOpen());
        for (size_t i = 0; i < 3; ++i) {
            ControlId id = static_cast<ControlId>(kMsgBoxButton1 + i);
            EXPECT_EQ(m_view->IsVisible(id), i < c.labels.size()) << i;
            if (i < c.labels.size()) {
                EXPECT_EQ(m_view->Text(id), c.labels[i]);
            }
        }
        for (size_t i = 0; i < c.answers.size(); ++i) {
            Open(Request(c.flags)).OnCommand(static_cast<ControlId>(kMsgBoxButton1 + i));
            EXPECT_EQ(m_box->Answer(), c.answers[i]) << "button " << i;
            EXPECT_FALSE(m_view->IsOpen());
            for (char letter : {c.letters[i], static_cast<char>(std::toupper(c.letters[i]))}) {
                Open(Request(c.flags));
                m_view->Listener()->OnCommand(kMsgBoxKey + letter);
                EXPECT_EQ(m_box->Answer(), c.answers[i]) << "letter " << letter;
            }
        }
        Open(Request(c.flags)).OnKey('x');
        EXPECT_FALSE(m_box->Answered());
        m_box->OnKey(kMsgBoxKeyEnter);
        EXPECT_EQ(m_box->Answer(), c.answers[0]);
        Open(Request(c.flags)).OnKey(kMsgBoxKeyEscape);
        EXPECT_EQ(m_box->Answer(), c.escape);
        Open(Request(c.flags));
        m_view->RequestClose();
        EXPECT_EQ(m_box->Answer(), c.escape);
    }
}

TEST_F(MessageBox, SecondDefaultButtonTakesEnterAndFocus) {
    struct Case {
        unsigned flags;
        ControlId button;
        int answer;
    } cases[] = {
        {MB_YESNO, kMsgBoxButton1, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, kMsgBoxButton2, IDNO},
        {MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, kMsgBoxButton2, IDNO},
        {MB_OKCANCEL | MB_DEFBUTTON2, kMsgBoxButton2, IDCANCEL},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, kMsgBoxButton2, IDCANCEL},
        {MB_OK | MB_DEFBUTTON2, kMsgBoxButton1, IDOK},  // no second button to take it
        {MB_YESNO | MB_DEFBUTTON3, kMsgBoxButton1, IDYES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Open(Request(c.flags));
        EXPECT_EQ(m_view->DefaultButton(), c.button);
        EXPECT_EQ(m_view->Focus(), c.button);
        EXPECT_EQ(m_box->DefaultAnswer(), c.answer);
        m_box->OnKey(kMsgBoxKeyEnter);
        EXPECT_EQ(m_box->Answer(), c.answer);
    }
}

TEST_F(MessageBox, TimeOutCountsDownOnTheDefaultButtonAndAnswers) {
    struct Case {
        unsigned flags;
        ControlId counting;
        ControlId other;
        int answer;
    } cases[] = {
        {0x23, kMsgBoxButton1, kMsgBoxButton2, IDYES},
        {0x123, kMsgBoxButton2, kMsgBoxButton1, IDNO},
        {MB_OK, kMsgBoxButton1, kMsgBoxButton2, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Open(Request(c.flags, 5));
        EXPECT_EQ(m_view->Text(Secondary(c.counting)), "");
        for (const char* left : {"4", "3", "2", "1", "0"}) {
            Tick();
            ASSERT_FALSE(m_box->Answered()) << left;
            EXPECT_EQ(m_view->Text(Secondary(c.counting)), left);
            EXPECT_EQ(m_view->Text(Secondary(c.other)), "");
        }
        Tick();
        EXPECT_TRUE(m_box->Answered());
        EXPECT_EQ(m_box->Answer(), c.answer);
        EXPECT_EQ(m_box->HowAnswered(), CMyMessageBox::AnsweredBy::TimeOut);
        EXPECT_FALSE(m_view->IsOpen());
    }
}

TEST_F(MessageBox, CountdownShowsOnlyBelowAMinute) {
    Open(Request(MB_OK, 61));
    Tick();
    EXPECT_EQ(m_view->Text(Secondary(kMsgBoxButton1)), "");
    Tick();
    EXPECT_EQ(m_view->Text(Secondary(kMsgBoxButton1)), "59");
}

TEST_F(MessageBox, WithoutTimeOutItWaits) {
    size_t timers = EventLoop::Instance().TimerCount();
    Open(Request(MB_YESNO, 0));
    EXPECT_EQ(EventLoop::Instance().TimerCount(), timers);
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_FALSE(m_box->Answered());
    // The bring-to-front bit is not part of the seconds.
    Open(Request(MB_YESNO, 0x40000 | 2));
    EXPECT_TRUE(m_box->BringToFront());
    Tick();
    Tick();
    Tick();
    EXPECT_EQ(m_box->Answer(), IDYES);
}

TEST_F(MessageBox, LockKeepsTheFirstButtonDisabledAndIgnoresEverything) {
    MessageBoxRequest request = Request(MB_YESNO | MB_DEFBUTTON2);
    request.lockSeconds = 3;
    Open(request);
    EXPECT_FALSE(m_view->IsEnabled(kMsgBoxButton1));
    EXPECT_FALSE(m_view->IsEnabled(kMsgBoxCloseBox));
    auto tryEverything = [this] {
        m_box->OnKey(kMsgBoxKeyEnter);
        m_box->OnKey(kMsgBoxKeyEscape);
        m_box->OnKey('y');
        m_box->OnKey('N');
        m_view->Click(kMsgBoxButton2);
        m_box->OnCommand(kMsgBoxButton1);
        m_view->RequestClose();
    };
    for (const char* left : {"2", "1"}) {
        tryEverything();
        ASSERT_FALSE(m_box->Answered());
        Tick();
        EXPECT_EQ(m_view->Text(Secondary(kMsgBoxButton1)), left);
        EXPECT_FALSE(m_view->IsEnabled(kMsgBoxButton1));
    }
    tryEverything();
    ASSERT_FALSE(m_box->Answered());
    Tick();
    EXPECT_EQ(m_view->Text(Secondary(kMsgBoxButton1)), "");
    EXPECT_TRUE(m_view->IsEnabled(kMsgBoxButton1));
    EXPECT_TRUE(m_view->IsEnabled(kMsgBoxCloseBox));
    m_box->OnKey(kMsgBoxKeyEnter);
    EXPECT_EQ(m_box->Answer(), IDNO);

    // Nobody left to answer: the default is taken even while locked.
    Open(request).OnCommand(kMsgBoxTakeDefault);
    EXPECT_EQ(m_box->Answer(), IDNO);
    EXPECT_EQ(m_box->HowAnswered(), CMyMessageBox::AnsweredBy::Default);
}

TEST_F(MessageBox, TimeOutWaitsForTheLockToEnd) {
    MessageBoxRequest request = Request(MB_OKCANCEL, 1);
    request.lockSeconds = 2;
    Open(request);
    Tick();
    EXPECT_EQ(m_view->Text(Secondary(kMsgBoxButton1)), "1");
    Tick();
    EXPECT_EQ(m_view->Text(Secondary(kMsgBoxButton1)), "");
    Tick();
    EXPECT_EQ(m_view->Text(Secondary(kMsgBoxButton1)), "0");
    EXPECT_FALSE(m_box->Answered());
    Tick();
    EXPECT_EQ(m_box->Answer(), IDOK);
}

TEST_F(MessageBox, ReplacementLabelsOnlyForYesAndNo) {
    MessageBoxRequest request = Request(MB_YESNOCANCEL);
    request.yesLabel = "Resume";
    request.noLabel = "Start XWayfetchX over";
    Open(request);
    EXPECT_EQ(m_view->Text(kMsgBoxButton1), "Resume");
    EXPECT_EQ(m_view->Text(kMsgBoxButton2), "Start WayfetchTote over");
    EXPECT_EQ(m_view->Text(kMsgBoxButton3), "Cancel");
    m_box->OnKey('n');  // the letters stay
    EXPECT_EQ(m_box->Answer(), IDNO);

    request.flags = MB_OKCANCEL;
    Open(request);
    EXPECT_EQ(m_view->Text(kMsgBoxButton1), "OK");
    EXPECT_EQ(m_view->Text(kMsgBoxButton2), "Cancel");
}

TEST_F(MessageBox, TextCaptionAndIcon) {
    Open(Request(MB_OK | MB_ICONERROR, 0, "<I>not</I> mark-up in XWayfetchToteX"));
    EXPECT_EQ(m_view->Title(), "WayfetchTote");
    EXPECT_EQ(m_view->Text(kMsgBoxText), "<I>not</I> mark-up in WayfetchTote");
    EXPECT_TRUE(m_view->Runs(kMsgBoxText).empty());
    EXPECT_EQ(m_view->Text(kMsgBoxIcon), "error");

    MessageBoxRequest request = Request(MB_OK, 0, "You have <B>Filter</B> running.");
    request.caption = "Caption";
    Open(request);
    EXPECT_EQ(m_view->Title(), "Caption");
    ASSERT_EQ(m_view->Runs(kMsgBoxText).size(), 3u);
    EXPECT_TRUE(m_view->Runs(kMsgBoxText)[1].bold);
    EXPECT_EQ(m_view->Text(kMsgBoxText), "You have Filter running.");

    struct Icon {
        unsigned flags;
        const char* name;
    } icons[] = {
        {MB_ICONQUESTION, "question"}, {MB_ICONWARNING, "warning"}, {MB_ICONINFORMATION, "app"}, {0, "app"}};
    for (const Icon& i : icons) {
        Open(Request(i.flags));
        EXPECT_EQ(m_view->Text(kMsgBoxIcon), i.name) << i.flags;
    }
}

// A box built from an address shows it without its password, in plain text, mark-up and caption.
TEST_F(MessageBox, PasswordsInAddressesAreMasked) {
    for (const char* text :
         {"Can't open http://user:s3cr3tPW@h.example/a.zip", "<B>http://user:s3cr3tPW@h.example/</B>"}) {
        MessageBoxRequest request = Request(MB_OK, 0, text);
        request.caption = "ftp://me:s3cr3tPW@h.example";
        Open(request);
        EXPECT_EQ(m_view->Text(kMsgBoxText).find("s3cr3tPW"), std::string::npos) << m_view->Text(kMsgBoxText);
        EXPECT_NE(m_view->Text(kMsgBoxText).find("http://user:********@h.example/"), std::string::npos)
            << text;
        for (const auto& run : m_view->Runs(kMsgBoxText))
            EXPECT_EQ(run.text.find("s3cr3tPW"), std::string::npos);
        EXPECT_EQ(m_view->Title(), "ftp://me:********@h.example");
    }
}

TEST_F(MessageBox, ModalLoopRunsUntilAnsweredAndKeepsTimersGoing) {
    size_t windows = EventLoop::Instance().WindowCount();
    {
        CViewState view;
        CMyMessageBox box;
        Defer([&view] { view.Click(kMsgBoxButton2); });
        EXPECT_EQ(box.DoModal(view, Request(MB_YESNO)), IDNO);
    }
    EXPECT_EQ(EventLoop::Instance().WindowCount(), windows);

    // Time goes on inside the loop: each pass moves the clock a second until the box answers.
    CViewState view;
    CMyMessageBox box;
    auto steps = std::make_shared<int>(0);
    std::function<void()> step = [&, steps] {
        m_clock.Advance(1000);
        if (++*steps < 20 && !box.Answered()) Defer(step);
    };
    Defer(step);
    EXPECT_EQ(box.DoModal(view, Request(MB_YESNO | MB_DEFBUTTON2, 3)), IDNO);
    EXPECT_EQ(box.HowAnswered(), CMyMessageBox::AnsweredBy::TimeOut);
    PumpMessages();  // the step queued in the answering pass sees the answer and stops
    EXPECT_EQ(*steps, 5);
}

TEST(MessageBoxResize, NarrowsOnlySoFarAndNeverShrinksTheHeight) {
    struct Case {
        int w, h, textW, textH;
        bool markup;
        int buttons;
        int dw, dh;
    } cases[] = {
        {30, 10, 500, 20, false, 2, -350, 0},   {30, 10, 500, 20, false, 3, -250, 0},
        {400, 40, 500, 20, false, 1, -100, 20}, {400, 40, 500, 20, true, 1, -85, 35},
        {700, 20, 500, 20, false, 2, 200, 0},
    };
    for (const Case& c : cases) {
        MsgBoxSizeChange change = MsgBoxResize(c.w, c.h, c.textW, c.textH, c.markup, c.buttons);
        EXPECT_EQ(change.width, c.dw) << c.w << " " << c.buttons;
        EXPECT_EQ(change.height, c.dh) << c.h;
    }
}

// ---- The terminal view: answers read from a pipe ----

class TermBox : public MessageBox {
  protected:
    TermBox() {
        NewPipe();
        m_out = std::tmpfile();
    }
    ~TermBox() override {
        ClosePipe();
        if (m_out) std::fclose(m_out);
    }
    void ClosePipe() {
        for (int& fd : m_pipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    void NewPipe() {
        ClosePipe();
        EXPECT_EQ(::pipe(m_pipe), 0);
    }
    void Input(const std::string& text) {
        EXPECT_EQ(::write(m_pipe[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(m_pipe[1]);
        m_pipe[1] = -1;
    }
    std::unique_ptr<CTermView> View() {
        auto view = std::make_unique<CTermView>(m_pipe[0], m_out);
        view->AddTextControl(kMsgBoxText);
        for (ControlId id : {kMsgBoxButton1, kMsgBoxButton2, kMsgBoxButton3})
            view->AddButton(id, Secondary(id));
        view->SetKeyCommands(kMsgBoxKey);
        view->SetEndOfInputCommand(kMsgBoxTakeDefault);
        return view;
    }
    std::string Rest() {
        std::string rest;
        char buf[64];
        for (ssize_t n; (n = ::read(m_pipe[0], buf, sizeof buf)) > 0;)
            rest.append(buf, static_cast<size_t>(n));
        return rest;
    }
    std::string Printed() {
        std::fflush(m_out);
        std::rewind(m_out);
        std::string text;
        for (int c; (c = std::fgetc(m_out)) != EOF;) text += static_cast<char>(c);
        return text;
    }

    int m_pipe[2] = {-1, -1};
    std::FILE* m_out = nullptr;
};

TEST_F(TermBox, OneLinePerAnswerTheRestStaysInThePipe) {
    struct Case {
        unsigned flags;
        const char* input;
        int answer;
        const char* rest;
    } cases[] = {
        {MB_YESNO, "Yes\nnext\n", IDYES, "next\n"},
        {MB_YESNO, "  nO \r\nnext", IDNO, "next"},
        {MB_YESNO, "n\n", IDNO, ""},
        {MB_YESNO | MB_DEFBUTTON2, "\ny\n", IDNO, "y\n"},  // an empty line is Enter
        {MB_YESNO | MB_DEFBUTTON2, "", IDNO, ""},          // end of input: the default at once
        {MB_YESNOCANCEL, "maybe\nn\n", IDYES, "n\n"},      // a wrong answer takes the default
        {MB_RETRYCANCEL, "CANCEL\n", IDCANCEL, ""},
        {MB_OK, "keep\n", IDOK, "keep\n"},  // nothing to choose: nothing read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        NewPipe();
        Input(c.input);
        auto view = View();
        CMyMessageBox box;
        EXPECT_EQ(box.DoModal(*view, Request(c.flags)), c.answer);
        EXPECT_EQ(Rest(), c.rest);
    }
}

TEST_F(TermBox, PrintsTextAndButtonsPlainlyWhenNotATerminal) {
    Input("y\n");
    auto view = View();
    CMyMessageBox box;
    MessageBoxRequest request = Request(MB_YESNO | MB_DEFBUTTON2, 0, "Run <B>XWayfetchToteX</B>?\r\nReally?");
    request.caption = "Title";
    EXPECT_EQ(box.DoModal(*view, request), IDYES);
    std::string printed = Printed();
    EXPECT_NE(printed.find("Title: Run WayfetchTote?\nReally?\n  [Yes] [*No]\n"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find('\033'), std::string::npos);
}

TEST_F(TermBox, InnerBoxTakesTheInputUntilItCloses) {
    auto outerView = View();
    CMyMessageBox outer;
    outer.Open(*outerView, Request(MB_YESNO));
    {
        auto innerView = View();
        CMyMessageBox inner;
        Defer([this] { EXPECT_EQ(::write(m_pipe[1], "n\n", 2), 2); });
        EXPECT_EQ(inner.DoModal(*innerView, Request(MB_YESNO)), IDNO);
    }
    EXPECT_FALSE(outer.Answered());
    Input("Yes\n");
    EXPECT_TRUE(EventLoop::Instance().SpinUntil([&outer] { return outer.Answered(); }, 10000));
    EXPECT_EQ(outer.Answer(), IDYES);
}

TEST(TerminalMessageBox, OtherThreadsGetTheDefaultWithoutReading) {
    InstallTerminalMessageBox();
    int answer = 0;
    std::thread worker([&answer] { answer = ShowMessageBox(Request(MB_YESNO | MB_DEFBUTTON2, 180)); });
    worker.join();
    SetMessageBoxHandler(nullptr);
    EXPECT_EQ(answer, IDNO);
}

}  // namespace
}  // namespace wf
