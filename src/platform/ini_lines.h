// The lines of an INI text as every reader of the program takes them (the keyed store, the list
// reader, the profile): split at CR and at LF, blanks (space, tab) removed from both ends. Nothing
// is copied; the views point into the text.
#pragma once

#include <cstddef>
#include <string_view>

namespace wf {

struct IniLine {
    std::string_view raw;   // as written, without its line break
    std::string_view text;  // raw without blanks at either end
    size_t begin = 0;       // offset of raw in the text

    bool IsEmpty() const { return text.empty(); }
    // A line whose first character is "[".
    bool IsSection() const { return !text.empty() && text.front() == '['; }
    // The section line without its first and last character ("" for a lone "[").
    std::string_view SectionName() const;
    // A key line: an "=" at position 1 or later; the key is the text before the first "=", the
    // value the rest, neither trimmed further. False for a section line or a line without a key.
    bool KeyValue(std::string_view& key, std::string_view& value) const;
};

class IniLineReader {
  public:
    explicit IniLineReader(std::string_view text) : m_text(text) {}
    // The next line, empty ones included (a CR LF pair ends one line and gives an empty one).
    bool Next(IniLine& line);
    // Where the next line starts.
    size_t Position() const { return m_pos; }

  private:
    std::string_view m_text;
    size_t m_pos = 0;
};

}  // namespace wf
