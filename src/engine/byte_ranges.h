// A set of byte ranges of a file, kept merged: what the parts of one answer have written.
#pragma once

#include <cstdint>
#include <map>

namespace wf {

// Byte ranges of a file, [start, end), merged as they are added: which bytes an answer has written,
// so that an answer whose parts leave a gap is never taken for the whole file.
class CByteRanges {
  public:
    void Add(int64_t start, int64_t end);
    // The end of the run that covers from without a gap; from itself when nothing covers it.
    int64_t CoveredFrom(int64_t from) const;
    // The end of the last range; 0 when there is none.
    int64_t End() const { return m_ranges.empty() ? 0 : m_ranges.rbegin()->second; }
    bool Empty() const { return m_ranges.empty(); }
    void Clear() { m_ranges.clear(); }

  private:
    std::map<int64_t, int64_t> m_ranges;  // start -> end, none touching another
};

}  // namespace wf
