#include "ui/term/term_view.h"

#include <algorithm>

#include "engine/job_log.h"
#include "platform/event_loop.h"
#include "ui/term/term_text.h"
#include "util/text.h"

namespace wf {

namespace {

std::string WithoutCr(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}


// A number from 1 to count, else 0.
size_t NumberUpTo(const std::string& text, size_t count) {
    if (text.empty() || text.size() > 6) return 0;
    size_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n <= count ? n : 0;
}

constexpr const char* kKeepRule = "  (Enter keeps the value in brackets, \"-\" empties it)\n";

}  // namespace

CTermView::CTermView(int inputFd, std::FILE* out)
    : m_fd(inputFd), m_out(out), m_styled(IsTerminalOutput(out)), m_input(inputFd) {}

CTermView::~CTermView() {
    StopReading();
    m_menu.reset();
}

void CTermView::AddTextControl(ControlId id) {
    m_texts.push_back(id);
}

void CTermView::AddField(ControlId id, const std::string& label, FieldKind kind) {
    m_fields.push_back({id, label, kind});
}

void CTermView::AddButton(ControlId id, ControlId secondaryText) {
    m_buttons.push_back({id, secondaryText});
}

bool CTermView::InputIsTerminal() const {
    return IsTerminal(m_fd);
}

size_t CTermView::VisibleButtons() const {
    return static_cast<size_t>(std::count_if(m_buttons.begin(), m_buttons.end(),
                                             [this](const Button& b) { return IsVisible(b.id); }));
}

std::string CTermView::RunsText(const std::vector<TextRun>& runs) const {
    std::string out;
    for (const TextRun& run : runs) {
        std::string codes;
        if (m_styled) {
            auto add = [&codes](const char* code) {
                codes += (codes.empty() ? "" : ";") + std::string(code);
            };
            if (run.bold) add("1");
            if (run.italic) add("3");
            if (run.underline || !run.link.empty()) add("4");
            if (run.colour == TextRun::Red) add("31");
            if (run.colour == TextRun::Grey) add("90");
        }
        if (!codes.empty()) out += "\033[" + codes + "m";
        out += WithoutCr(run.text);
        if (!codes.empty()) out += "\033[0m";
    }
    return out;
}

// "[*Yes 4] [No] [Cancel]": * marks the default button, a disabled one is in parentheses.
std::string CTermView::ButtonsLine() const {
    std::string line;
    for (const Button& b : m_buttons) {
        if (!IsVisible(b.id)) continue;
        const bool enabled = IsEnabled(b.id);
        if (!line.empty()) line += " ";
        line += enabled ? "[" : "(";
        if (b.id == DefaultButton()) line += "*";
        line += Text(b.id);
        if (b.secondary && !Text(b.secondary).empty()) line += " " + Text(b.secondary);
        line += enabled ? "]" : ")";
    }
    return line;
}

void CTermView::PrintBody() {
    if (!m_out) return;
    std::string body;
    for (ControlId id : m_texts) {
        std::string text = Runs(id).empty() ? WithoutCr(Text(id)) : RunsText(Runs(id));
        for (const auto& [words, instead] : m_instead) text = ReplaceAll(text, words, instead);
        if (!body.empty()) body += "\n";
        body += text;
    }
    std::string head = Title();
    if (!head.empty() && !body.empty()) head += ": ";
    // The last stop before the screen: an address in any box prints without its password.
    const std::string shown = MaskUrlPasswords(head + body);
    // Broken at blanks to the terminal's width: its own edge would part a word anywhere.
    WriteWrapped(m_out, "\n" + shown + "\n", LongWords::Cut);
}

void CTermView::Print() {
    PrintBody();
    if (!m_out) return;
    m_shownButtons = ButtonsLine();
    if (!m_shownButtons.empty()) WriteText(m_out, "  " + m_shownButtons + "\n");
    std::fflush(m_out);
}

void CTermView::Prompt() {
    ++m_prompts;
    if (m_out && InputIsTerminal()) {
        WriteText(m_out, "  > ");
        std::fflush(m_out);
    }
}

void CTermView::Open() {
    CViewState::Open();
    m_stage = Stage::Idle;
    m_line.clear();
    if (!InputIsTerminal() && VisibleButtons() <= 1) {
        Print();
        std::weak_ptr<char> life = m_life;
        Defer([this, life] {
            if (!life.expired() && IsOpen()) EndOfInput();
        });
        return;
    }
    // The input first: a window below finishes its own line before this one prints.
    StartReading();
    if (!InputIsTerminal()) {
        Print();
        m_stage = Stage::Buttons;
        return;
    }
    PrintBody();
    AskFields();
}

void CTermView::Close() {
    if (m_menu) m_menu->Dismiss();
    StopReading();
    m_stage = Stage::Idle;
    CViewState::Close();
}

void CTermView::Refresh() {
    // Only a terminal shows the countdown; a log would get a line every second.
    if (!IsOpen() || !m_out || !m_styled || !InputIsTerminal()) return;
    if (m_stage != Stage::Buttons || !m_input.Active()) return;  // a field or another window is asked
    std::string line = ButtonsLine();
    if (line == m_shownButtons) return;
    m_shownButtons = line;
    WriteText(m_out, "\r\033[K  " + line + "  > " + m_line);
    std::fflush(m_out);
}

void CTermView::ShowMenu(ControlId anchor, const std::vector<MenuEntry>& entries) {
    CViewState::ShowMenu(anchor, entries);
    if (!m_menu) m_menu = std::make_unique<CTermMenu>(m_fd, m_out);
    std::weak_ptr<char> life = m_life;
    m_menu->Show(entries, [this, life](ControlId id) {
        if (!life.expired()) ChooseMenu(id);
    });
}

void CTermView::StartReading() {
    m_input.Start([this](int byte) { OnByte(byte); }, [this](bool active) { OnInputActive(active); });
}

void CTermView::StopReading() {
    // The terminal's mode goes back before the input does: an older reader sets its own then.
    SetEcho(true);
    m_input.Stop();
}

void CTermView::SetEcho(bool on) {
    if (!on && !m_echoOff) {
        m_echoOff = SetTerminalMode(m_fd, TermMode::NoEcho);
    } else if (on && m_echoOff) {
        RestoreTerminalMode(m_fd);
        m_echoOff = false;
    }
}

void CTermView::OnInputActive(bool active) {
    if (!active) {
        SetEcho(true);
        return;
    }
    if (!IsOpen() || !InputIsTerminal()) return;
    if (m_stage == Stage::Field && m_fields[m_fieldIndex].kind == FieldKind::Password) SetEcho(false);
    // Shown again on the next pass, unless whoever gave the input back asks something first (a
    // box closed inside a click: the click's own follow-up prompts).
    std::weak_ptr<char> life = m_life;
    const unsigned prompts = m_prompts;
    Defer([this, life, prompts] {
        if (life.expired() || !IsOpen() || !m_input.Active() || m_prompts != prompts) return;
        ShowAgain();
    });
}

void CTermView::ShowAgain() {
    if (m_askFromStart) {
        AskFields();
    } else if (m_stage == Stage::Field) {
        AskField();
    } else if (m_stage == Stage::Buttons) {
        ShowButtons();
    }
}

void CTermView::OnByte(int byte) {
    if (byte == CTermInput::kEnd) {
        EndOfInput();
        return;
    }
    if (byte == '\r') return;
    if (byte != '\n') {
        m_line += static_cast<char>(byte);
        return;
    }
    std::string line = m_line;
    m_line.clear();
    if (m_stage == Stage::Field) {
        AnswerField(line);
    } else {
        HandleLine(Trim(line));
    }
}

// ---- fields ----

void CTermView::AskFields() {
    m_askFromStart = false;
    m_fieldIndex = 0;
    NextField();
}

void CTermView::NextField() {
    for (; m_fieldIndex < m_fields.size(); ++m_fieldIndex) {
        const Field& f = m_fields[m_fieldIndex];
        if (!IsVisible(f.id) || !IsEnabled(f.id)) continue;
        if (f.kind == FieldKind::Choice && Items(f.id).empty()) continue;  // nothing to pick
        AskField();
        return;
    }
    ShowButtons();
}

void CTermView::ShowButtons() {
    m_stage = Stage::Buttons;
    if (m_out) {
        m_shownButtons = ButtonsLine();
        if (!m_shownButtons.empty()) WriteText(m_out, "  " + m_shownButtons + "\n");
    }
    Prompt();
}

void CTermView::AskField() {
    m_stage = Stage::Field;
    ++m_prompts;
    const Field& f = m_fields[m_fieldIndex];
    const std::string label = PlainLabel(f.label);
    std::string text;
    switch (f.kind) {
        case FieldKind::Text:
        case FieldKind::Password:
            if (!m_ruleShown) text += kKeepRule;
            m_ruleShown = true;
            if (f.kind == FieldKind::Text) {
                text += "  " + label + " [" + OneLine(Text(f.id)) + "]: ";
            } else {
                // Never the password itself, nor its length.
                text += "  " + label + (Text(f.id).empty() ? " [empty]: " : " [set]: ");
            }
            break;
        case FieldKind::Check:
            text += "  " + label + " [y/n, now " + (IsChecked(f.id) ? "y" : "n") + "]: ";
            break;
        case FieldKind::Choice: {
            const std::vector<std::string>& items = Items(f.id);
            text += "  " + label + ":\n";
            for (size_t i = 0; i < items.size(); ++i)
                text += "    " + std::to_string(i + 1) + ". " + OneLine(items[i]) + "\n";
            const int now = Selection(f.id);
            text += "  Choose 1-" + std::to_string(items.size());
            if (now >= 0 && static_cast<size_t>(now) < items.size())
                text += ", now " + std::to_string(now + 1);
            text += ": ";
            break;
        }
    }
    // Off before the prompt shows, so that nothing typed after it is echoed.
    if (f.kind == FieldKind::Password) SetEcho(false);
    if (m_out) WriteWrapped(m_out, text, LongWords::Cut);
}

void CTermView::AnswerField(const std::string& raw) {
    const Field f = m_fields[m_fieldIndex];
    if (f.kind == FieldKind::Password) {
        SetEcho(true);
        if (m_out) WriteText(m_out, "\n");  // the Enter was not echoed either
    }
    // A password keeps its blanks; everything else is read trimmed.
    const std::string line = f.kind == FieldKind::Password ? raw : Trim(raw);
    std::weak_ptr<char> life = m_life;
    std::string problem;
    if (!line.empty()) {
        switch (f.kind) {
            case FieldKind::Text:
            case FieldKind::Password: {
                const std::string value = line == "-" ? "" : line;
                if (value != Text(f.id)) Type(f.id, value);
                break;
            }
            case FieldKind::Check: {
                const bool yes = EqualsNoCase(line, "y") || EqualsNoCase(line, "yes");
                const bool no = EqualsNoCase(line, "n") || EqualsNoCase(line, "no");
                if (!yes && !no) {
                    problem = "  Please answer y or n.\n";
                } else if (yes != IsChecked(f.id)) {
                    Tick(f.id, yes);
                }
                break;
            }
            case FieldKind::Choice: {
                const size_t count = Items(f.id).size();
                const size_t n = NumberUpTo(line, count);
                if (n == 0) {
                    problem = "  Please answer a number from 1 to " + std::to_string(count) + ".\n";
                } else if (static_cast<int>(n - 1) != Selection(f.id)) {
                    Choose(f.id, static_cast<int>(n - 1));
                }
                break;
            }
        }
    }
    if (life.expired() || !IsOpen()) return;  // the answer ended the window
    if (problem.empty()) {
        ++m_fieldIndex;
    } else if (m_out) {
        WriteWrapped(m_out, problem, LongWords::Cut);
    }
    // The listener opened a box that has the input now: the rest is asked when it comes back.
    if (!m_input.Active()) return;
    if (problem.empty()) {
        NextField();
    } else {
        AskField();
    }
}

// ---- buttons ----

bool CTermView::ClickButton(ControlId id) {
    const bool takes = id != 0 && Listener() && IsEnabled(id) && IsVisible(id);
    Click(id);
    return takes;
}

void CTermView::HandleLine(const std::string& line) {
    std::weak_ptr<char> life = m_life;
    bool clicked = false;
    auto clickFirst = [this, &clicked](auto matches) {
        for (const Button& b : m_buttons) {
            if (IsVisible(b.id) && matches(Text(b.id))) {
                clicked = ClickButton(b.id);
                return true;
            }
        }
        return false;
    };
    const bool byText =
        !line.empty() && clickFirst([&line](const std::string& text) { return EqualsNoCase(line, text); });
    if (!byText && line.size() <= 1) {
        const char key = line.empty() ? '\r' : line[0];
        if (m_keyBase && Listener()) {
            Listener()->OnCommand(m_keyBase + static_cast<unsigned char>(key));
        } else if (key == '\r') {
            clicked = ClickButton(DefaultButton());
        } else {
            clickFirst([&line](const std::string& text) {
                return !text.empty() && EqualsNoCase(text.substr(0, 1), line);
            });
        }
    }
    if (life.expired() || !IsOpen()) return;  // answered
    if (!InputIsTerminal()) {
        if (m_out) WriteWrapped(m_out, "  Please answer one of: " + ButtonsLine() + "\n", LongWords::Cut);
        EndOfInput();
        return;
    }
    if (clicked) {
        // The window stays (a check failed, a test ran): its fields may have changed.
        if (m_input.Active()) {
            AskFields();
        } else {
            m_askFromStart = true;  // a menu or a box has the input; asked when it comes back
        }
        return;
    }
    if (m_out) WriteWrapped(m_out, "  Please answer one of: " + ButtonsLine() + "\n", LongWords::Cut);
    if (m_input.Active()) Prompt();
}

void CTermView::EndOfInput() {
    StopReading();
    m_stage = Stage::Idle;
    std::weak_ptr<char> life = m_life;
    if (m_endCommand && Listener()) {
        Listener()->OnCommand(m_endCommand);
    } else {
        Click(DefaultButton());
    }
    // Once only: a window that refuses to close too stays as it is, reading nothing.
    if (!life.expired() && IsOpen()) RequestClose();
}

}  // namespace wf
