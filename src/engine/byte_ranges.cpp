#include "engine/byte_ranges.h"

#include <algorithm>
#include <iterator>

namespace wf {

void CByteRanges::Add(int64_t start, int64_t end) {
    if (end <= start) return;
    // Swallow every range that overlaps or touches [start, end).
    auto it = m_ranges.upper_bound(start);
    if (it != m_ranges.begin() && std::prev(it)->second >= start) --it;
    while (it != m_ranges.end() && it->first <= end) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = m_ranges.erase(it);
    }
    m_ranges.emplace(start, end);
}

int64_t CByteRanges::CoveredFrom(int64_t from) const {
    auto it = m_ranges.upper_bound(from);
    if (it == m_ranges.begin()) return from;
    --it;
    return std::max(from, it->second);
}

}  // namespace wf
