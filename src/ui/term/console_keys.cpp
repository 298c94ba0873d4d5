#include "ui/term/console_keys.h"

#include "util/encoding.h"

namespace wf {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// What an xterm sends for the keys that type no character.
std::string SequenceOf(uint16_t key) {
    switch (key) {
        case vk::kUp: return "\033[A";
        case vk::kDown: return "\033[B";
        case vk::kRight: return "\033[C";
        case vk::kLeft: return "\033[D";
        case vk::kHome: return "\033[H";
        case vk::kEnd: return "\033[F";
        case vk::kInsert: return "\033[2~";
        case vk::kDelete: return "\033[3~";
        case vk::kPageUp: return "\033[5~";
        case vk::kPageDown: return "\033[6~";
        default: break;
    }
    if (key >= vk::kF1 && key <= vk::kF1 + 3) return std::string("\033O") + static_cast<char>('P' + (key - vk::kF1));
    if (key > vk::kF1 + 3 && key <= vk::kF12) {
        static constexpr int kCodes[] = {15, 17, 18, 19, 20, 21, 23, 24};  // F5 to F12
        return "\033[" + std::to_string(kCodes[key - vk::kF1 - 4]) + "~";
    }
    return "";
}

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::string KeyBytes(const ConsoleKey& key, char16_t& highSurrogate) {
    if (!key.down) return "";
    std::string one;
    const char16_t u = key.unit;
    if (u == 0) {
        one = SequenceOf(key.virtualKey);
    } else if (IsHigh(u)) {
        if (highSurrogate) AppendUtf8(one, kReplacement);  // a first half without its second
        highSurrogate = u;
        return one;
    } else if (IsLow(u)) {
        const char16_t high = highSurrogate;
        highSurrogate = 0;
        AppendUtf8(one, high ? 0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (u - 0xDC00u)
                             : kReplacement);
    } else {
        if (highSurrogate) AppendUtf8(one, kReplacement);
        highSurrogate = 0;
        AppendUtf8(one, u);
    }
    std::string bytes;
    for (unsigned i = 0; i < (key.repeat ? key.repeat : 1); ++i) bytes += one;
    return bytes;
}

unsigned char CKeyDiscipline::PopByte() {
    const unsigned char c = static_cast<unsigned char>(m_ready[m_at++]);
    if (m_at == m_ready.size()) {
        m_ready.clear();
        m_at = 0;
    }
    return c;
}

std::string CKeyDiscipline::EraseLast() {
    if (m_line.empty()) return "";
    const bool ctrlZ = m_line.back() == '\x1a';
    // Back over one character: its continuation bytes, then its first.
    while (m_line.size() > 1 && (static_cast<unsigned char>(m_line.back()) & 0xC0) == 0x80) m_line.pop_back();
    m_line.pop_back();
    return ctrlZ ? "\b\b  \b\b" : "\b \b";
}

std::string CKeyDiscipline::Take(const std::string& key, bool lines, bool echo) {
    if (m_ended || key.empty()) return "";
    if (!lines) {
        // A line half typed when single keys began is read as it stands, as a tty gives it.
        m_ready += m_line;
        m_line.clear();
        for (char c : key) m_ready += c == '\r' ? '\n' : c == '\b' ? '\x7f' : c;
        return "";
    }
    // Arrows and the like: there is no cursor to move in the line.
    if (key.size() > 1 && key[0] == '\033' && key[1] != '\033') return "";
    std::string shown;
    for (char c : key) {
        if (c == '\r' || c == '\n') {
            shown += "\r\n";
            if (m_line == "\x1a") {
                m_ended = true;
                m_line.clear();
                break;
            }
            m_ready += m_line + "\n";
            m_line.clear();
        } else if (c == '\b' || c == '\x7f') {
            shown += EraseLast();
        } else if (c == '\033') {
            while (!m_line.empty()) shown += EraseLast();
        } else if (c == '\x1a') {
            m_line += c;
            shown += "^Z";
        } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
            m_line += c;
            shown += c;
        }
    }
    return echo ? shown : "";
}

}  // namespace wf
