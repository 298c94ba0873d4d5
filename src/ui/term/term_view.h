// A window drawn on a terminal, or on no display at all: its texts and buttons are printed to an
// output stream (stderr), and lines read from an input descriptor (stdin) become clicks and keys.
//
// Input rules: a line that is a button's text (any case) clicks it; a single character is a key
// and an empty line is Enter; end of input gives the end-of-input command at once, and the close
// request after it when the window is still open. When the input is not a terminal, a line no
// button takes also gives the end-of-input command (a script that answers wrongly gets the
// default, not a hang), and a window with a single button reads nothing (it must not eat a line
// meant for the next question). Input is read on the event loop, one byte at a time, so whatever
// follows the answer stays in the pipe for the next window.
//
// Fields (a terminal only): asked one per line before the buttons, and again after a click that
// leaves the window open. "  Label [value]: " for a text; Enter keeps the value and "-" empties
// it. A password is typed without echo and shown only as "[set]" or "[empty]". A check asks
// "[y/n, now y]"; a choice lists its items numbered and a number picks one.
//
// Runs are printed plainly; on a terminal bold, italic, underline and colours use ANSI escapes.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/term/term_input.h"
#include "ui/view.h"

namespace wf {

class CTermView : public CViewState {
  public:
    enum class FieldKind { Text, Password, Check, Choice };

    explicit CTermView(int inputFd = 0, std::FILE* out = stderr);
    ~CTermView() override;
    CTermView(const CTermView&) = delete;
    CTermView& operator=(const CTermView&) = delete;

    // What is printed, in order: the texts (their runs when they have any), then the buttons.
    void AddTextControl(ControlId id);
    // A button; secondaryText names the control whose text is shown beside it (a countdown).
    void AddButton(ControlId id, ControlId secondaryText = 0);
    // Keys go to the listener as command keyBase + character (Enter = '\r'). Without a key base
    // a letter clicks the first button whose text starts with it, and Enter the default button.
    void SetKeyCommands(ControlId keyBase) { m_keyBase = keyBase; }
    // A field the user fills in before choosing a button: asked in the order added, each while it
    // is visible and enabled, and only when the input is a terminal (a script answers the buttons
    // only). An answer that changes the field goes to the listener as Type, Tick or Choose would.
    // A password is read without echo and its text is never printed.
    void AddField(ControlId id, const std::string& label, FieldKind kind);
    // Without one, end of input clicks the default button.
    void SetEndOfInputCommand(ControlId id) { m_endCommand = id; }
    // Words of the window's texts that a terminal says otherwise ("Click Next" is pressing Enter).
    void SayInstead(std::string words, std::string instead) {
        m_instead.emplace_back(std::move(words), std::move(instead));
    }

    void Open() override;
    void Close() override;
    void Refresh() override;
    // The entries numbered on the terminal; a number picks one (nothing to choose without one).
    void ShowMenu(ControlId anchor, const std::vector<MenuEntry>& entries) override;

    // Prints the window once; reads nothing and needs no event loop.
    void Print();
    bool InputIsTerminal() const;

  private:
    struct Button {
        ControlId id;
        ControlId secondary;
    };

    void PrintBody();
    std::string ButtonsLine() const;
    std::string RunsText(const std::vector<TextRun>& runs) const;
    size_t VisibleButtons() const;

    void StartReading();
    void StopReading();
    void OnByte(int byte);
    void OnInputActive(bool active);
    void ShowAgain();
    void HandleLine(const std::string& line);
    void EndOfInput();
    void Prompt();

    // Fields: the next one to ask from m_fieldIndex on, then the buttons.
    void AskFields();
    void NextField();
    void AskField();
    void AnswerField(const std::string& line);
    void ShowButtons();
    void SetEcho(bool on);
    bool ClickButton(ControlId id);

    int m_fd;
    std::FILE* m_out;
    bool m_styled;
    std::vector<ControlId> m_texts;
    std::vector<Button> m_buttons;
    struct Field {
        ControlId id;
        std::string label;
        FieldKind kind;
    };
    std::vector<Field> m_fields;
    std::vector<std::pair<std::string, std::string>> m_instead;
    ControlId m_keyBase = 0;
    ControlId m_endCommand = 0;

    enum class Stage { Idle, Field, Buttons };
    Stage m_stage = Stage::Idle;
    size_t m_fieldIndex = 0;
    bool m_ruleShown = false;     // the Enter/"-" rule is printed once per window
    bool m_echoOff = false;       // a password is being typed
    bool m_askFromStart = false;  // a click left the window open while another reader had the input
    unsigned m_prompts = 0;       // prompts printed so far
    CTermInput m_input;
    std::unique_ptr<CTermMenu> m_menu;
    std::string m_line;
    std::string m_shownButtons;
    std::shared_ptr<char> m_life = std::make_shared<char>();
};

}  // namespace wf
