// Input shared by the terminal views. Every view that reads a descriptor (a dialog, a message box,
// a menu, the download window's keys) reads it through a CTermInput. The newest reader of a
// descriptor gets its bytes and the older ones wait, so a box opened over a window answers first
// and the window gets the input back when the box closes.
//
// Terminal modes (no echo for a password, single keys for the download window) are changed through
// SetTerminalMode (ui/term/console.h, with the rest of what the views need of the terminal).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/term/console.h"
#include "ui/view.h"

namespace wf {

class CTermInput {
  public:
    static constexpr int kEnd = -1;  // the byte handler's argument at end of input
    using ByteHandler = std::function<void(int byte)>;
    // false: a newer reader took the descriptor; true: it is this reader's again.
    using ActiveHandler = std::function<void(bool active)>;

    explicit CTermInput(int fd);
    ~CTermInput();
    CTermInput(const CTermInput&) = delete;
    CTermInput& operator=(const CTermInput&) = delete;

    // Joins the readers of the descriptor as the newest. The handlers may stop this reader or
    // destroy its owner.
    void Start(ByteHandler onByte, ActiveHandler onActive = nullptr);
    void Stop();
    bool Reading() const { return m_reading; }
    // Reading, and the newest reader of its descriptor: the bytes come here.
    bool Active() const;
    int Fd() const { return m_fd; }
    bool IsTerminal() const;

  private:
    void Watch();
    void Unwatch();
    void ReadByte();

    int m_fd;
    bool m_reading = false;
    bool m_watching = false;  // its input watched (ui/term/console.h)
    ByteHandler m_onByte;
    ActiveHandler m_onActive;
};

// A label without its keyboard mark: "&Pause" gives "Pause", "&&" gives "&".
std::string PlainLabel(const std::string& text);

// The text on one line: line breaks become blanks, carriage returns go.
std::string OneLine(const std::string& text);

// A popup menu on a terminal: the entries numbered (a separator is a blank line, a checked entry
// is marked "[x]"), then one line is read. A number picks that entry; an empty line, anything else
// or the end of input dismisses it. It takes the input like a box does. Without a terminal there
// is nothing to choose with: it is dismissed at once and prints nothing.
class CTermMenu {
  public:
    CTermMenu(int fd, std::FILE* out);

    // picked runs with the chosen entry's id after the menu has let go of the input; it may
    // destroy the menu. A menu still open is dismissed first.
    void Show(const std::vector<MenuEntry>& entries, std::function<void(ControlId)> picked);
    void Dismiss();
    bool IsOpen() const { return m_input.Reading(); }

  private:
    void OnByte(int byte);

    CTermInput m_input;
    std::FILE* m_out;
    std::vector<ControlId> m_ids;  // the numbered entries, in order
    std::string m_line;
    std::function<void(ControlId)> m_picked;
};

}  // namespace wf
