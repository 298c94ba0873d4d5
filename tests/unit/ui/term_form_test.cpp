// The terminal views driven through a pseudo-terminal: a dialog's fields, the download window's
// keys, menus, and the input handed between a window and what opens over it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "ui/download_window.h"
#include "ui/message_box.h"
#include "ui/term/term_download_view.h"
#include "ui/term/term_view.h"

namespace wf {
namespace {

using Kind = CTermView::FieldKind;

// Records what the view tells its logic; the hooks play the logic.
class Recorder : public IViewListener {
  public:
    void OnCommand(ControlId id) override {
        // The event is recorded before the hook runs, so anything the hook itself triggers lands
        // after it in the list and the order stays that of the calls.
        events.push_back("cmd " + std::to_string(id));
        if (onCommand) onCommand(id);
    }
    void OnEdited(ControlId id) override {
        events.push_back("edit " + std::to_string(id));
        if (onEdited) onEdited(id);
    }
    // Has no hook, so the view stays open after a close request unless the test closes it.
    void OnCloseRequest() override { events.push_back("close"); }

    std::vector<std::string> events;
    std::function<void(ControlId)> onCommand;
    std::function<void(ControlId)> onEdited;
};

// Counts matches that do not overlap, because each search resumes behind the previous hit. An
// empty what would never advance, so callers must pass some text.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Plays the user at a terminal. The test types into the master end, the views read from the slave
// end, and what they print goes to a temporary file instead of the terminal. Prompts (Printed) and
// the terminal's own echo (Echoed) can therefore be checked apart.
class TermPty : public ::testing::Test {
  protected:
    TermPty() {
        // A constructor cannot use ASSERT, which returns from the function, so a failure is only
        // noted here. The master is made non-blocking because Echoed reads until nothing is left
        // and would otherwise hang there.
        EXPECT_EQ(::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_out = std::tmpfile();
    }
    ~TermPty() override {
        // Runs first, so that anything the loop still has to do finds the descriptors and m_out
        // open.
        PumpMessages();
        ::close(m_master);
        ::close(m_slave);
        std::fclose(m_out);
    }

    // Returns everything printed since the fixture was made. The flush brings the stream's buffer
    // into the file, and pread takes its own offset, so the position where the views write next
    // does not move.
    std::string Printed() {
        std::fflush(m_out);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::pread(::fileno(m_out), buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }
    // Waits until text is printed after whatever the last wait found.
    bool WaitFor(const std::string& text) {
        // The search starts at m_seen and moves it past the match, so a prompt that comes back,
        // such as "  > ", must be printed anew to satisfy a later wait. On a timeout m_seen stays
        // put and the message shows the text from there on.
        const bool found = EventLoop::Instance().SpinUntil(
            [&] {
                const size_t at = Printed().find(text, m_seen);
                if (at == std::string::npos) return false;
                m_seen = at + text.size();
                return true;
            },
            5000);
        EXPECT_TRUE(found) << "never printed: " << text << "\nprinted after the last wait:\n"
                           << Printed().substr(std::min(m_seen, Printed().size()));
        return found;
    }
    bool Spin(const std::function<bool()>& done) { return EventLoop::Instance().SpinUntil(done, 5000); }
    // A few passes, for showing that nothing more happens.
    void Settle() {
        for (int i = 0; i < 10; ++i) EventLoop::Instance().RunOnce(5);
    }
    // The bytes pass through the terminal's line handling. In line mode nothing reaches the view
    // before the "\n", in key mode a single character is enough.
    void Type(const std::string& text) {
        EXPECT_EQ(::write(m_master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // What the terminal echoed back to the screen.
    std::string Echoed() {
        // Reading from the master consumes the echo, so it is gathered in m_echoed and a second
        // call still returns all of it.
        char buf[4096];
        for (ssize_t n; (n = ::read(m_master, buf, sizeof buf)) > 0;)
            m_echoed.append(buf, static_cast<size_t>(n));
        return m_echoed;
    }
    // Asks the terminal afresh on each call, since the views change its mode while the test runs.
    tcflag_t LocalFlags() {
        termios t{};
        ::tcgetattr(m_slave, &t);
        return t.c_lflag;
    }
    bool Echo() { return (LocalFlags() & ECHO) != 0; }
    bool Lines() { return (LocalFlags() & ICANON) != 0; }

    int m_master = -1;
    int m_slave = -1;
    std::FILE* m_out = nullptr;
    // Offset into Printed() just behind the last text WaitFor found.
    size_t m_seen = 0;
    std::string m_echoed;
};

// ---- fields of a dialog ----

enum : ControlId {
    // The numbers show up in the recorded events: an edit of kType is "edit 5", a press of kApply
    // is "cmd 12".
    kHost = 1,
    kUsePort = 2,
    kPort = 3,
    kHidden = 4,
    kType = 5,
    kOk = 10,
    kCancel = 11,
    kApply = 12
};

TEST_F(TermPty, FieldsAreAskedInOrderWhileEnabledAndAgainAfterAClickThatLeavesTheWindowOpen) {
    CTermView view(m_slave, m_out);
    view.SetTitle("Proxy");
    view.AddField(kHost, "&Host", Kind::Text);
    view.AddField(kUsePort, "Use a port", Kind::Check);
    view.AddField(kPort, "Port", Kind::Text);
    view.AddField(kHidden, "Hidden", Kind::Text);
    view.AddField(kType, "Type", Kind::Choice);
    // The order of adding is the order in the button line, "[*OK] [Apply] [Cancel]", where the
    // star marks the default button.
    for (auto [id, text] : {std::pair{kOk, "OK"}, {kApply, "Apply"}, {kCancel, "Cancel"}}) {
        view.AddButton(id);
        view.SetText(id, text);
    }
    view.SetDefaultButton(kOk);
    view.SetText(kHost, "old.example");
    view.SetText(kPort, "80");
    // The port starts disabled, so it is asked in the first round just because the edit hook below
    // enables it in time.
    view.Enable(kPort, false);
    view.Show(kHidden, false);
    view.SetItems(kType, {"HTTP", "SOCKS"});
    view.Select(kType, 0);
    Recorder logic;
    // The check enables the port: what it says must hold for the fields asked after it.
    logic.onEdited = [&](ControlId id) {
        if (id == kUsePort) view.Enable(kPort, view.IsChecked(kUsePort));
    };
    logic.onCommand = [&](ControlId id) {
        // Apply is left out, so the window stays open after it and the view starts the next round
        // of questions.
        if (id == kOk || id == kCancel) view.Close();
    };
    view.SetListener(&logic);
    view.Open();

    ASSERT_TRUE(WaitFor("  Host [old.example]: "));
    // The "&" of "&Host" marks a shortcut letter and is not printed.
    Type("new.example\n");
    ASSERT_TRUE(WaitFor("  Use a port [y/n, now n]: "));
    Type("y\n");
    ASSERT_TRUE(WaitFor("  Port [80]: "));
    Type("\n");  // kept
    ASSERT_TRUE(WaitFor("  Type:\n    1. HTTP\n    2. SOCKS\n  Choose 1-2, now 1: "));
    // Answers count from 1 but selections from 0, so "2" is stored as Selection 1.
    Type("2\n");
    ASSERT_TRUE(WaitFor("  [*OK] [Apply] [Cancel]\n  > "));
    // Button names match whatever their case: "apply" presses "Apply".
    Type("apply\n");
    // Asked again with the values they have now; the port is skipped once the check is off.
    ASSERT_TRUE(WaitFor("  Host [new.example]: "));
    Type("\n");
    ASSERT_TRUE(WaitFor("  Use a port [y/n, now y]: "));
    Type("N\n");
    ASSERT_TRUE(WaitFor("  Choose 1-2, now 2: "));
    Type("\n");
    ASSERT_TRUE(WaitFor("  > "));
    Type("OK\n");
    ASSERT_TRUE(Spin([&] { return !view.IsOpen(); }));

    // An answer that keeps the value is no edit. The port kept with Enter gives no "edit 3", and
    // in the second round only the check, turned from y to n, is reported.
    EXPECT_EQ(logic.events,
              (std::vector<std::string>{"edit 1", "edit 2", "edit 5", "cmd 12", "edit 2", "cmd 10"}));
    EXPECT_EQ(view.Text(kHost), "new.example");
    EXPECT_FALSE(view.IsChecked(kUsePort));
    EXPECT_EQ(view.Text(kPort), "80");
    EXPECT_EQ(view.Selection(kType), 1);
    const std::string printed = Printed();
    // One match means the port was asked in the first round and skipped in the second. "Use a port
    // [" does not count, as its p is small.
    EXPECT_EQ(Count(printed, "Port ["), 1u) << printed;
    EXPECT_EQ(printed.find("Hidden"), std::string::npos);
    EXPECT_EQ(Count(printed, "\"-\" empties it"), 1u) << printed;  // the rule is told once
}

TEST_F(TermPty, APasswordIsNeitherEchoedNorPrintedAndADashEmptiesIt) {
    CTermView view(m_slave, m_out);
    view.AddField(kHost, "User", Kind::Text);
    view.AddField(kPort, "Password", Kind::Password);
    view.AddButton(kOk);
    view.SetText(kOk, "OK");
    view.SetText(kHost, "bob");
    view.SetText(kPort, "secret0");
    Recorder logic;
    // The password is noted at each OK, since the second round replaces what the first one
    // entered.
    std::vector<std::string> passwordAtOk;
    logic.onCommand = [&](ControlId id) {
        passwordAtOk.push_back(view.Text(kPort));
        // The push comes first, so the size is 1 at the first OK, which leaves the window open,
        // and 2 at the second, which closes it.
        if (id == kOk && passwordAtOk.size() == 2) view.Close();  // the first OK is refused
    };
    view.SetListener(&logic);
    view.Open();

    ASSERT_TRUE(WaitFor("  User [bob]: "));
    Type("alice\n");
    // For a password the prompt says whether one is set and does not show it.
    ASSERT_TRUE(WaitFor("  Password [set]: "));
    // Checked before typing, because the terminal echoes at the moment the bytes are written. The
    // echo has to be off by the time the prompt is out.
    EXPECT_FALSE(Echo());
    Type("hunter2\n");
    ASSERT_TRUE(WaitFor("  > "));
    EXPECT_TRUE(Echo());
    Type("OK\n");
    ASSERT_TRUE(WaitFor("  User [alice]: "));
    Type("\n");
    ASSERT_TRUE(WaitFor("  Password [set]: "));
    // Enter alone would keep "hunter2", so emptying the field needs an answer of its own.
    Type("-\n");
    ASSERT_TRUE(WaitFor("  > "));
    Type("OK\n");
    ASSERT_TRUE(Spin([&] { return !view.IsOpen(); }));

    EXPECT_EQ(passwordAtOk, (std::vector<std::string>{"hunter2", ""}));
    EXPECT_TRUE(Echo());
    const std::string printed = Printed();
    EXPECT_EQ(printed.find("secret0"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("hunter2"), std::string::npos) << printed;
    // The echo comes from the terminal and never reaches m_out, so looking through the printed
    // text alone would not show a password echoed while it was typed.
    const std::string echoed = Echoed();
    EXPECT_NE(echoed.find("alice"), std::string::npos) << echoed;  // a text is echoed as usual
    EXPECT_EQ(echoed.find("hunter2"), std::string::npos) << echoed;
}

TEST_F(TermPty, AWrongAnswerAsksTheSameFieldAgain) {
    CTermView view(m_slave, m_out);
    view.AddField(kUsePort, "Use a port", Kind::Check);
    view.AddField(kType, "Type", Kind::Choice);
    view.AddButton(kOk);
    view.SetText(kOk, "OK");
    view.SetItems(kType, {"HTTP", "SOCKS"});
    Recorder logic;
    view.SetListener(&logic);
    view.Open();

    ASSERT_TRUE(WaitFor("Use a port [y/n, now n]: "));
    Type("maybe\n");
    // Message and prompt are awaited as one text, which also proves that nothing else is asked
    // between them.
    ASSERT_TRUE(WaitFor("  Please answer y or n.\n  Use a port [y/n, now n]: "));
    // The whole word counts as well as the single letter.
    Type("yes\n");
    ASSERT_TRUE(WaitFor("  Choose 1-2: "));  // nothing selected yet
    // One past the last entry. After the message the entire list is printed again, not just the
    // prompt.
    Type("3\n");
    ASSERT_TRUE(WaitFor("  Please answer a number from 1 to 2.\n  Type:\n"));
    Type("1\n");
    ASSERT_TRUE(WaitFor("  > "));
    EXPECT_TRUE(view.IsChecked(kUsePort));
    EXPECT_EQ(view.Selection(kType), 0);
    // The refused "maybe" and "3" leave no edit behind.
    EXPECT_EQ(logic.events, (std::vector<std::string>{"edit 2", "edit 5"}));
}

TEST_F(TermPty, EndOfInputGivesTheEndCommandThenOneCloseRequest) {
    struct Case {
        // Becomes the view's end-of-input command. With 0 the default button kOk is used, hence
        // "cmd 10" in the last case.
        ControlId endCommand;
        // Whether the logic closes the view on that command. If it does not, a close request has
        // to follow.
        bool endCloses;
        std::vector<std::string> events;
    } cases[] = {
        {kCancel, true, {"cmd 11"}},
        {kCancel, false, {"cmd 11", "close"}},  // still open: the close request, once
        {0, false, {"cmd 10", "close"}},        // no end command: the default button
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endCommand);
        CTermView view(m_slave, m_out);
        // A password field, so the echo is off when the input ends and the check below can tell
        // that it was put back.
        view.AddField(kHost, "Name", Kind::Password);
        view.AddButton(kOk);
        view.SetText(kOk, "OK");
        view.SetDefaultButton(kOk);
        view.SetEndOfInputCommand(c.endCommand);
        Recorder logic;
        logic.onCommand = [&](ControlId) {
            if (c.endCloses) view.Close();
        };
        view.SetListener(&logic);
        view.Open();
        ASSERT_TRUE(WaitFor("  Name [empty]: "));
        Type("\x04");  // Ctrl+D: the end of the terminal's input
        // Waits for the expected number of events, then settles, so that a surplus one, such as a
        // second close request, would make the comparison fail.
        ASSERT_TRUE(Spin([&] { return logic.events.size() >= c.events.size(); }));
        Settle();
        EXPECT_EQ(logic.events, c.events);
        EXPECT_EQ(view.IsOpen(), !c.endCloses);
        EXPECT_TRUE(Echo());  // the password's echo is back
        // Nothing is read any more: no loop, and a later line is no answer.
        Type("OK\n");
        Settle();
        EXPECT_EQ(logic.events, c.events);
        view.Close();
        // The "OK" typed above is still unread in the terminal's queue. Without the flush the next
        // case's view would take it as its first answer.
        tcflush(m_slave, TCIFLUSH);
    }
}

TEST(TermViewScript, AScriptAnswersTheButtonsOnly) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* out = std::tmpfile();
    // Three bytes fit into the pipe without a reader. Closing the write end afterwards makes the
    // end of input follow the line.
    ASSERT_EQ(::write(fds[1], "ok\n", 3), 3);
    ::close(fds[1]);
    {
        // A pipe is no terminal, so the field is not asked and the first line goes straight to the
        // buttons.
        CTermView view(fds[0], out);
        view.AddField(kHost, "Host", Kind::Text);
        view.AddButton(kOk);
        view.AddButton(kCancel);
        view.SetText(kOk, "OK");
        view.SetText(kCancel, "Cancel");
        Recorder logic;
        logic.onCommand = [&](ControlId) { view.Close(); };
        view.SetListener(&logic);
        view.Open();
        ASSERT_TRUE(EventLoop::Instance().SpinUntil([&] { return !view.IsOpen(); }, 5000));
        EXPECT_EQ(logic.events, (std::vector<std::string>{"cmd 10"}));
        // A menu has nothing to be chosen with: dismissed at once, nothing printed or read.
        const long before = std::ftell(out);
        view.ShowMenu(0, {{kApply, "Apply"}});
        // ftell also counts output still in the stream's buffer, so no flush is needed to see that
        // nothing was printed.
        EXPECT_EQ(std::ftell(out), before);
        EXPECT_EQ(view.MenusShown(), 1);
        EXPECT_EQ(logic.events.size(), 1u);
    }
    // A stream that was written to must be repositioned before it is read. The view is already
    // gone here, so all its output is included.
    std::rewind(out);
    std::string printed;
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed += static_cast<char>(ch);
    EXPECT_EQ(printed.find("Host"), std::string::npos) << printed;
    std::fclose(out);
    ::close(fds[0]);
}

TEST_F(TermPty, AMenuFromADialogPicksByNumberThenTheFieldsAreAskedAgain) {
    constexpr ControlId kOptions = 13, kFirst = 30, kSecond = 31;
    CTermView view(m_slave, m_out);
    view.AddField(kHost, "Name", Kind::Text);
    view.AddButton(kOk);
    view.AddButton(kOptions);
    view.SetText(kOk, "OK");
    view.SetText(kOptions, "Options");
    view.SetText(kHost, "a");
    Recorder logic;
    logic.onCommand = [&](ControlId id) {
        // The true checks the second entry, printed as "[x]". An unchecked entry gets no mark.
        if (id == kOptions) view.ShowMenu(kOptions, {{kFirst, "First"}, {kSecond, "&Second", true}});
        if (id == kOk) view.Close();
    };
    view.SetListener(&logic);
    view.Open();
    ASSERT_TRUE(WaitFor("  Name [a]: "));
    Type("\n");
    ASSERT_TRUE(WaitFor("  > "));
    Type("options\n");
    ASSERT_TRUE(WaitFor("  1. First\n  2. [x] Second\n  Choose 1-2 (Enter: none): "));
    // Picks the second entry, whose id 31 arrives as an ordinary command. The hook does nothing
    // for it, so the window stays open and the fields start over.
    Type("2\n");
    ASSERT_TRUE(WaitFor("  Name [a]: "));
    Type("\n");
    ASSERT_TRUE(WaitFor("  > "));
    Type("OK\n");
    ASSERT_TRUE(Spin([&] { return !view.IsOpen(); }));
    EXPECT_EQ(logic.events, (std::vector<std::string>{"cmd 13", "cmd 31", "cmd 10"}));
}

// ---- the download window's keys ----

TEST_F(TermPty, TheTerminalsModeComesBackAtExitAndOnAFatalSignal) {
    const tcflag_t original = LocalFlags();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer takes SIGSEGV for itself (and our restore then rightly stays out of its way).
    // A plain exit is left to the plain build too: a child forked while another thread of the
    // tests held the sanitizer's allocator lock waits for ever in the leak check at its exit.
    const std::vector<int> signals = {SIGTERM};
#else
    const std::vector<int> signals = {0, SIGTERM, SIGSEGV};
#endif
    for (int sig : signals) {
        SCOPED_TRACE(sig);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            SetTerminalMode(m_slave, TermMode::Keys);
            if (sig) ::raise(sig);
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (sig) {
            ASSERT_TRUE(WIFSIGNALED(status));  // the signal still does what it did
            EXPECT_EQ(WTERMSIG(status), sig);
        } else {
            EXPECT_TRUE(WIFEXITED(status));
        }
        EXPECT_EQ(LocalFlags(), original);
    }
}

// Adds the download window on the same terminal, with its buttons named so that their keys can be
// offered. Tests open it themselves, since some set the width or a hook first.
class TermKeys : public TermPty {
  protected:
    TermKeys() : m_view(m_out, true, m_slave) {
        m_view.SetText(kDlgPause, "&Pause");
        m_view.SetText(kDlgCancel, "&Cancel");
        m_view.SetText(kDlgOptions, "&Options");
        m_view.SetListener(&m_logic);
    }
    // m_logic is declared after m_view and so destroyed before it. Closing here ends the view's
    // work while its listener and the base's descriptors still exist, even when an ASSERT left a
    // test early.
    ~TermKeys() override { m_view.Close(); }
    // Waits for at least n events and then settles, so that callers comparing the whole list also
    // catch events too many.
    bool WaitEvents(size_t n) {
        const bool ok = Spin([&] { return m_logic.events.size() >= n; });
        Settle();
        return ok;
    }

    CTermDownloadView m_view;
    Recorder m_logic;
};

TEST_F(TermKeys, SingleKeysBecomeTheWindowsCommands) {
    const tcflag_t original = LocalFlags();
    m_view.Open();
    EXPECT_TRUE(m_view.UserCanAct());
    const tcflag_t flags = LocalFlags();
    EXPECT_EQ(flags & (ICANON | ECHO), 0u);
    EXPECT_NE(flags & ISIG, 0u);  // Ctrl+C still interrupts
    EXPECT_NE(m_view.ProgressLine().find("p:Pause c:Cancel o:Options d:Details"), std::string::npos)
        << m_view.ProgressLine();

    // An arrow key (ESC [ C) is no Cancel; capitals count as the keys.
    Type("pcodl\033[CxP");
    ASSERT_TRUE(WaitEvents(6));
    EXPECT_EQ(m_logic.events, (std::vector<std::string>{"cmd 1057", "cmd 1056", "cmd 1251", "cmd 2120",
                                                        "cmd 2080", "cmd 1057"}));

    // A disabled button takes no key and is not offered.
    m_view.Enable(kDlgPause, false);
    EXPECT_EQ(m_view.KeyHint().rfind("c:Cancel", 0), 0u) << m_view.KeyHint();
    m_logic.events.clear();
    Type("pc");
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(m_logic.events, (std::vector<std::string>{"cmd 1056"}));

    m_view.Close();
    EXPECT_FALSE(m_view.UserCanAct());
    EXPECT_EQ(LocalFlags(), original);
    EXPECT_EQ(m_view.ProgressLine().find("p:"), std::string::npos);  // the last line has no keys
}

TEST_F(TermKeys, TheLiveLineIsCutToTheTerminalsWidth) {
    winsize ws{};
    ws.ws_col = 40;
    ws.ws_row = 24;
    ASSERT_EQ(::ioctl(m_slave, TIOCSWINSZ, &ws), 0);
    m_view.Open();
    m_view.SetPercent(kDlgPercent, 50);
    m_view.SetText(kDlgProgress, "0.50MB / 1.00MB (50%)");
    m_view.SetText(kDlgTimeLine, "0:00:05 Left At 100.0K/sec");
    m_view.Refresh();
    const std::string printed = Printed();
    const size_t at = printed.rfind("\r\033[K");
    ASSERT_NE(at, std::string::npos);
    const std::string line = printed.substr(at + 4);
    // The speed goes first; the keys got lines of their own before it, broken at a blank.
    EXPECT_EQ(line, "50%  0.50MB / 1.00MB  0:00:05 left");
    EXPECT_NE(printed.find("Keys: p:Pause c:Cancel o:Options\nd:Details l:Later\n"), std::string::npos) << printed;

    // A terminal made wider is read at the next redraw: the bar and the speed come back.
    ws.ws_col = 100;
    ASSERT_EQ(::ioctl(m_slave, TIOCSWINSZ, &ws), 0);
    m_view.Refresh();
    const std::string wider = Printed();
    const std::string last = wider.substr(wider.rfind("\r\033[K") + 4);
    EXPECT_EQ(last.rfind("[", 0), 0u) << last;
    EXPECT_NE(last.find(" 50%  0.50MB / 1.00MB  100.0K/sec  0:00:05 left"), std::string::npos) << last;
    EXPECT_LE(last.size(), 99u);
}

TEST(TermDownloadViewInput, WithoutATerminalNothingIsReadAndNobodyCanAct) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "p", 1), 1);
    Recorder logic;
    {
        CTermDownloadView view(nullptr, false, fds[0]);
        view.SetListener(&logic);
        view.Open();
        for (int i = 0; i < 10; ++i) EventLoop::Instance().RunOnce(5);
        EXPECT_FALSE(view.UserCanAct());
        EXPECT_EQ(view.ProgressLine(), "");
        view.Close();
    }
    EXPECT_TRUE(logic.events.empty());
    char c = 0;
    EXPECT_EQ(::read(fds[0], &c, 1), 1);  // still there for whoever reads next
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(TermKeys, TheOptionsMenuTakesALineAndGivesTheKeysBack) {
    // Entries with id 0 are separators: they print as an empty line and take no number, so "3"
    // picks the proxy settings, "cmd 2078".
    const std::vector<MenuEntry> menu = {{kCmdToggleRunWhenDone, "Open This File When Done", true},
                                         {kCmdFinishLater, "Finish Downloading Later"},
                                         {0, ""},
                                         {kCmdProxySettings, "Proxy Server Settings..."},
                                         {0, ""},
                                         {kCmdAbout, "&About..."}};
    m_logic.onCommand = [&](ControlId id) {
        // The menu opens from within the command, while the view is still handling the key.
        if (id == kDlgOptions) m_view.ShowMenu(kDlgOptions, menu);
    };
    m_view.Open();
    struct Case {
        const char* answer;
        std::vector<std::string> events;
    } cases[] = {
        {"3\n", {"cmd 1251", "cmd 2078", "cmd 1057"}},
        {"\n", {"cmd 1251", "cmd 1057"}},   // dismissed
        {"9\n", {"cmd 1251", "cmd 1057"}},  // no such entry
        {"x\n", {"cmd 1251", "cmd 1057"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        m_logic.events.clear();
        Type("o");
        ASSERT_TRUE(
            WaitFor("  1. [x] Open This File When Done\n  2. Finish Downloading Later\n\n"
                    "  3. Proxy Server Settings...\n\n  4. About...\n\n"
                    // the system menu's entry: a terminal has no other place for it
                    "  5. Copy Debug Text to Clipboard\n  Choose 1-5 (Enter: none): "));
        EXPECT_TRUE(Lines());  // a line with echo, as the terminal usually reads
        EXPECT_TRUE(Echo());
        EXPECT_FALSE(m_view.ProgressLine().empty());
        Type(c.answer);
        // The p must not be typed earlier: in line mode it would wait for a "\n" instead of acting
        // as a key.
        ASSERT_TRUE(Spin([&] { return !Lines(); }));  // the keys are back
        Type("p");
        // The closing "cmd 1057" comes from that p and shows in each case, picked or dismissed,
        // that single keys work again.
        ASSERT_TRUE(WaitEvents(c.events.size()));
        EXPECT_EQ(m_logic.events, c.events);
    }
}

TEST_F(TermKeys, ABoxOverTheWindowTakesTheInputAndGivesItBack) {
    // 0 means the box has not been answered, which the wait below relies on. The two flags start
    // with the failing value, so the test cannot pass if the deferred checks never run.
    int answer = 0;
    bool linesInBox = false;
    bool drawnUnderBox = true;
    m_logic.onCommand = [&](ControlId id) {
        if (id != kDlgCancel) return;
        // What the window does on Cancel: a question in a modal box on the same terminal.
        CTermView boxView(m_slave, m_out);
        boxView.AddTextControl(kMsgBoxText);
        for (ControlId b : {kMsgBoxButton1, kMsgBoxButton2, kMsgBoxButton3}) boxView.AddButton(b);
        boxView.SetKeyCommands(kMsgBoxKey);
        boxView.SetEndOfInputCommand(kMsgBoxTakeDefault);
        CMyMessageBox box;
        // Queued before DoModal, which returns only once the box is answered. The checks thus run
        // while it is open, and the references to the hook's locals are still valid.
        Defer([&] {
            linesInBox = Lines() && Echo();
            // The live line waits while the box asks.
            const size_t before = Printed().size();
            m_view.SetText(kDlgProgress, "moved on");
            m_view.Refresh();
            drawnUnderBox = Printed().size() != before;
            Type("p\ny\n");  // "p" is no answer of the box, and no key of the window now
        });
        MessageBoxRequest request;
        request.text = "Finish later?";
        request.flags = MB_YESNO;
        answer = box.DoModal(boxView, request);
    };
    m_view.Open();
    Type("c");
    // The box runs inside the hook, so this wait spans the whole modal exchange, including the
    // answer typed by the deferred code.
    ASSERT_TRUE(Spin([&] { return answer != 0; }));
    EXPECT_EQ(answer, IDYES);
    EXPECT_TRUE(linesInBox);
    EXPECT_FALSE(drawnUnderBox);
    EXPECT_FALSE(Lines());  // back to single keys
    Type("p");
    ASSERT_TRUE(WaitEvents(2));
    // A single "cmd 1057", from the p typed after the box. The one typed into the box did not
    // reach the window.
    EXPECT_EQ(m_logic.events, (std::vector<std::string>{"cmd 1056", "cmd 1057"}));
    // And the line is drawn again once the box is gone.
    EXPECT_NE(Printed().rfind("moved on"), std::string::npos);
}

// Started with "&": the terminal belongs to another process group. Reading keys or changing the
// terminal's mode would get the program stopped by the shell, so the line only shows.
TEST(TermBackground, ABackgroundRunLeavesTheTerminalAlone) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // A forked child leads no process group, which setsid requires, and the test's own process
    // keeps its session and terminal.
    const pid_t leader = ::fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        // A session of its own with the terminal as its controlling one, its group in front.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        // The second process stays in the leader's session but moves to another group, as a shell
        // does with a background job. The leader plays the shell and watches it.
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);  // a group of its own: a background job
            ::signal(SIGTTOU, SIG_DFL);
            ::signal(SIGTTIN, SIG_DFL);
            CTermDownloadView view(nullptr, false, slave);
            view.Open();
            // Asked while the window is open, since a closed one can never be acted on. The answer
            // travels out as the exit code.
            const bool acts = view.UserCanAct();
            view.Close();
            ::_exit(acts ? 3 : 0);
        }
        // WUNTRACED makes the wait return for a stopped job too. Without it a job stopped by the
        // terminal would never end and the wait would hang.
        int st = 0;
        ::waitpid(job, &st, WUNTRACED);
        if (WIFSTOPPED(st)) {
            ::kill(job, SIGKILL);
            ::_exit(2);  // the shell would have stopped it
        }
        ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(leader, &status, 0), leader);
    ASSERT_TRUE(WIFEXITED(status));
    // The leader passes the job's code on: 0 if it ran through without taking keys, 4 if a signal
    // ended it.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: stopped by the terminal, 3: reads keys in the background";
    ::close(master);
    ::close(slave);
}

}  // namespace
}  // namespace wf
