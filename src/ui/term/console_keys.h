// The Windows console gives key events, not bytes: these turn them into what a tty would give the
// terminal views, so both sides read alike. In Keys mode each key's bytes at once (Enter as "\n",
// Backspace as DEL, arrows and function keys as ESC sequences); in the line modes the line is
// edited here (Backspace, Esc clears it), echoed unless the mode says not to, and given whole with
// its "\n" on Enter. Ctrl+Z alone on a line ends the input, as on the Windows console.
// Free of Windows types, so it is built and tested everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace wf {

struct ConsoleKey {
    bool down = true;
    unsigned repeat = 1;
    uint16_t virtualKey = 0;  // the console's virtual-key code
    char16_t unit = 0;        // the UTF-16 unit the key types; 0 for none
};

// Virtual-key codes of the keys that type no character.
namespace vk {
constexpr uint16_t kPageUp = 0x21, kPageDown = 0x22, kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kUp = 0x26,
                   kRight = 0x27, kDown = 0x28, kInsert = 0x2D, kDelete = 0x2E, kF1 = 0x70, kF12 = 0x7B;
}

// The UTF-8 bytes of one key event; empty for a release or a key that types nothing (Shift). A
// character beyond U+FFFF comes as two events: the first unit waits in highSurrogate.
std::string KeyBytes(const ConsoleKey& key, char16_t& highSurrogate);

class CKeyDiscipline {
  public:
    // One key's bytes in the terminal's present mode; returns what the terminal shows for it.
    std::string Take(const std::string& key, bool lines, bool echo);
    bool HasByte() const { return m_at < m_ready.size(); }
    unsigned char PopByte();
    // The line being typed was Ctrl+Z alone: nothing more is read.
    bool Ended() const { return m_ended; }

  private:
    std::string EraseLast();

    std::string m_line;   // typed, not yet ended by Enter
    std::string m_ready;  // to be read, from m_at on
    size_t m_at = 0;
    bool m_ended = false;
};

}  // namespace wf
