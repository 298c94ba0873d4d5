#include "platform/ini_lines.h"

namespace wf {

namespace {

bool IsLineBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::string_view IniLine::SectionName() const {
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view();
}

bool IniLine::KeyValue(std::string_view& key, std::string_view& value) const {
    if (IsSection()) return false;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    key = text.substr(0, eq);
    value = text.substr(eq + 1);
    return true;
}

bool IniLineReader::Next(IniLine& line) {
    if (m_pos >= m_text.size()) return false;
    size_t end = m_text.find_first_of("\r\n", m_pos);
    if (end == std::string_view::npos) end = m_text.size();
    line.begin = m_pos;
    line.raw = m_text.substr(m_pos, end - m_pos);
    std::string_view t = line.raw;
    while (!t.empty() && IsLineBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsLineBlank(t.back())) t.remove_suffix(1);
    line.text = t;
    m_pos = end < m_text.size() ? end + 1 : end;
    return true;
}

}  // namespace wf
