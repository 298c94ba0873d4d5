#include "ui/term/term_input.h"

#include <algorithm>
#include <cstdlib>

#include "ui/term/term_text.h"
#include "util/text.h"

namespace wf {

namespace {

// Every reader that is reading, oldest first; per descriptor the last one reads.
std::vector<CTermInput*>& Readers() {
    static std::vector<CTermInput*> readers;
    return readers;
}

CTermInput* NewestReaderOf(int fd) {
    std::vector<CTermInput*>& readers = Readers();
    for (auto it = readers.rbegin(); it != readers.rend(); ++it)
        if ((*it)->Fd() == fd) return *it;
    return nullptr;
}

}  // namespace

// ---- CTermInput ----

CTermInput::CTermInput(int fd) : m_fd(fd) {}

CTermInput::~CTermInput() {
    Stop();
}

bool CTermInput::IsTerminal() const {
    return wf::IsTerminal(m_fd);
}

bool CTermInput::Active() const {
    return m_reading && NewestReaderOf(m_fd) == this;
}

void CTermInput::Start(ByteHandler onByte, ActiveHandler onActive) {
    m_onByte = std::move(onByte);
    m_onActive = std::move(onActive);
    if (m_reading) return;
    CTermInput* previous = NewestReaderOf(m_fd);
    if (previous) previous->Unwatch();
    Readers().push_back(this);
    m_reading = true;
    // Told after the hand-over, so that what it prints comes before this reader's prompt.
    if (previous && previous->m_onActive) previous->m_onActive(false);
    Watch();
}

void CTermInput::Stop() {
    if (!m_reading) return;
    const bool wasNewest = Active();
    m_reading = false;
    Unwatch();
    std::vector<CTermInput*>& readers = Readers();
    readers.erase(std::remove(readers.begin(), readers.end(), this), readers.end());
    if (!wasNewest) return;
    if (CTermInput* next = NewestReaderOf(m_fd)) {
        next->Watch();
        if (next->m_onActive) next->m_onActive(true);
    }
}

void CTermInput::Watch() {
    if (m_watching || m_fd < 0) return;
    m_watching = WatchInput(m_fd, [this] { ReadByte(); });
}

void CTermInput::Unwatch() {
    if (m_watching) UnwatchInput(m_fd);
    m_watching = false;
}

void CTermInput::ReadByte() {
    if (!Active()) return;
    unsigned char c = 0;
    const InputRead got = ReadInputByte(m_fd, c);
    if (got == InputRead::Nothing) return;
    // The handler may stop this reader or destroy its owner: nothing of this is touched after it.
    ByteHandler handler = m_onByte;
    if (got == InputRead::End) {
        Stop();
        if (handler) handler(kEnd);
        return;
    }
    if (handler) handler(c);
}

std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

std::string PlainLabel(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        else if (text[i] == '&')
            continue;
        out += text[i];
    }
    return out;
}

// ---- CTermMenu ----

CTermMenu::CTermMenu(int fd, std::FILE* out) : m_input(fd), m_out(out) {}

void CTermMenu::Show(const std::vector<MenuEntry>& entries, std::function<void(ControlId)> picked) {
    Dismiss();
    if (!m_out || !m_input.IsTerminal()) return;
    m_ids.clear();
    m_line.clear();
    m_picked = std::move(picked);
    // Taken before printing, so that a live line below is finished first.
    m_input.Start([this](int byte) { OnByte(byte); });
    std::string text = "\n";
    bool blankPending = false;
    for (const MenuEntry& e : entries) {
        if (e.id == 0) {
            // One blank line between groups, none at the ends.
            blankPending = !m_ids.empty();
            continue;
        }
        if (blankPending) text += "\n";
        blankPending = false;
        m_ids.push_back(e.id);
        text += "  " + std::to_string(m_ids.size()) + ". " + (e.checked ? "[x] " : "") + PlainLabel(e.text) +
                "\n";
    }
    if (m_ids.empty()) {
        m_input.Stop();
        return;
    }
    text += "  Choose 1-" + std::to_string(m_ids.size()) + " (Enter: none): ";
    WriteWrapped(m_out, text, LongWords::Cut);
}

void CTermMenu::Dismiss() {
    m_input.Stop();
    m_picked = nullptr;
}

void CTermMenu::OnByte(int byte) {
    if (byte != CTermInput::kEnd && byte != '\n') {
        if (byte != '\r') m_line += static_cast<char>(byte);
        return;
    }
    const std::string line = Trim(m_line);
    m_line.clear();
    ControlId chosen = 0;
    if (!line.empty() && line.size() <= 3 &&
        std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const size_t n = static_cast<size_t>(std::stoi(line));
        if (n >= 1 && n <= m_ids.size()) chosen = m_ids[n - 1];
    }
    if (byte == CTermInput::kEnd && m_out) WriteText(m_out, "\n");
    std::function<void(ControlId)> picked = std::move(m_picked);
    m_picked = nullptr;
    m_input.Stop();
    if (chosen && picked) picked(chosen);
}

}  // namespace wf
