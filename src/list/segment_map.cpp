#include "list/segment_map.h"

#include <algorithm>

#include "util/encoding.h"

namespace wf {

namespace {

using Guard = std::lock_guard<std::mutex>;

constexpr char kUndone = 'n';
constexpr int kMaxConnections = 500;

}  // namespace

void CSegmentMap::Clear() {
    Guard g(m_mutex);
    m_segmented = 0;
    m_connections = 1;
    m_marks.clear();
    m_segSize = 0;
    m_positions.fill(0);
    m_checksums.clear();
}

bool CSegmentMap::IsSegmented() const {
    {
        Guard g(m_mutex);
        if (m_segmented != 0) return true;
    }
    return m_owner.ItemTorrentMark();
}

int CSegmentMap::SegmentCount() const {
    Guard g(m_mutex);
    return m_segmented != 0 ? Count() : 0;
}

int CSegmentMap::Segmented() const {
    Guard g(m_mutex);
    return m_segmented;
}

bool CSegmentMap::IsSegmentDone(int i) const {
    Guard g(m_mutex);
    if (i < 0 || i >= Count()) return true;
    return m_marks[static_cast<size_t>(i)] != kUndone;
}

int CSegmentMap::UndoneCount() const {
    Guard g(m_mutex);
    return static_cast<int>(std::count(m_marks.begin(), m_marks.end(), kUndone));
}

bool CSegmentMap::AllDone() const {
    Guard g(m_mutex);
    return m_marks.find(kUndone) == std::string::npos;
}

void CSegmentMap::MarkDone(int i, int slot) {
    Guard g(m_mutex);
    if (i < 0 || i >= Count() || m_marks[static_cast<size_t>(i)] != kUndone) return;
    // The mark names the job; a job number whose character would read as "n" (or is no plain
    // character at all) is recorded as "0", which still means done.
    char mark = (slot >= 0 && slot < 60) ? static_cast<char>('0' + slot) : '0';
    if (mark == kUndone) mark = '0';
    m_marks[static_cast<size_t>(i)] = mark;
    Changed();
}

void CSegmentMap::MarkUndone(int i) {
    Guard g(m_mutex);
    if (i < 0 || i >= Count()) return;
    bool changed =
        m_marks[static_cast<size_t>(i)] != kUndone || m_positions[static_cast<size_t>(i)] != StartOf(i);
    m_marks[static_cast<size_t>(i)] = kUndone;
    m_positions[static_cast<size_t>(i)] = StartOf(i);
    if (changed) Changed();
}

void CSegmentMap::SetPosition(int i, int64_t position) {
    Guard g(m_mutex);
    if (i < 0 || i >= Count()) return;
    if (m_positions[static_cast<size_t>(i)] == position) return;
    m_positions[static_cast<size_t>(i)] = position;
    Changed();
}

int64_t CSegmentMap::Position(int i) {
    Guard g(m_mutex);
    if (i < 0 || i >= kMaxSegments) return 0;
    int64_t& pos = m_positions[static_cast<size_t>(i)];
    // Only a segment above 0 can have an unknown (0) position; segment 0 really starts at 0.
    if (pos == 0 && i > 0 && i < Count()) {
        if (m_segSize == 0) {
            int64_t size = m_owner.ItemSize();
            m_segSize = SegmentSizeFor(size, Count());
            if (m_segSize != 0) Changed();
        }
        pos = StartOf(i);
        if (pos != 0) Changed();
    }
    return pos;
}

void CSegmentMap::RecomputeStarts() {
    Guard g(m_mutex);
    const int n = Count();
    if (n == 0) return;
    m_segSize = SegmentSizeFor(m_owner.ItemSize(), n);
    for (int i = 0; i < n; ++i) m_positions[static_cast<size_t>(i)] = StartOf(i);
    Changed();
}

void CSegmentMap::FillUnknownStarts() {
    Guard g(m_mutex);
    const int n = Count();
    bool changed = false;
    for (int i = 1; i < n; ++i) {
        if (m_positions[static_cast<size_t>(i)] != 0) continue;
        if (m_segSize == 0) {
            m_segSize = SegmentSizeFor(m_owner.ItemSize(), n);
            changed = changed || m_segSize != 0;
        }
        m_positions[static_cast<size_t>(i)] = StartOf(i);
        changed = changed || StartOf(i) != 0;
    }
    if (changed) Changed();
}

int CSegmentMap::Connections() const {
    Guard g(m_mutex);
    return m_connections;
}

void CSegmentMap::ClampConnections() {
    int n = std::clamp(m_connections, 1, kMaxConnections);
    if (Count() > 0) n = std::min(n, Count());
    if (n != m_connections) {
        m_connections = n;
        Changed();
    }
}

void CSegmentMap::SetConnections(int n) {
    Guard g(m_mutex);
    if (n != m_connections) {
        m_connections = n;
        Changed();
    }
    ClampConnections();
}

int64_t CSegmentMap::SegmentSize() const {
    Guard g(m_mutex);
    return m_segSize;
}

void CSegmentMap::SetSegmentSize(int64_t size) {
    Guard g(m_mutex);
    if (size < 0) size = 0;
    if (size == m_segSize) return;
    m_segSize = size;
    Changed();
}

void CSegmentMap::SetSegmented(int value) {
    Guard g(m_mutex);
    if (value == m_segmented) return;
    m_segmented = value;
    Changed();
}

void CSegmentMap::SetDoneMarks(std::string_view marks) {
    Guard g(m_mutex);
    if (marks.size() > static_cast<size_t>(kMaxSegments)) marks = marks.substr(0, kMaxSegments);
    if (marks == m_marks) return;
    m_marks.assign(marks);
    Changed();
    ClampConnections();
}

std::string CSegmentMap::DoneMarks() const {
    Guard g(m_mutex);
    return m_marks;
}

void CSegmentMap::SetPieceChecksum(int i, std::string_view text) {
    Guard g(m_mutex);
    if (i < 0 || i >= kMaxSegments) return;
    // Checksum keys may come before the marks (sorted data blocks), while N is still 0.
    if (i >= Count() && Count() != 0) return;
    std::string value =
        (!text.empty() && text[0] == '!') ? HexUpper(Base64Decode(text.substr(1))) : std::string(text);
    const size_t at = static_cast<size_t>(i);
    if (at >= m_checksums.size()) {
        if (value.empty()) return;
        m_checksums.resize(at + 1);
    }
    m_checksums[at] = std::move(value);
}

std::string CSegmentMap::PieceChecksum(int i) const {
    Guard g(m_mutex);
    if (i < 0 || static_cast<size_t>(i) >= m_checksums.size()) return std::string();
    return m_checksums[static_cast<size_t>(i)];
}

int CSegmentMap::MakeSegmented() {
    Guard g(m_mutex);
    if (m_segmented != 0) return -1;
    const int64_t size = m_owner.ItemSize();
    if (size <= 0) return -1;
    const int n = SegmentCountFor(size);
    if (n <= 0) return -1;  // too small to cut: stays one plain download

    m_segmented = 1;
    m_marks.assign(static_cast<size_t>(n), kUndone);
    m_segSize = SegmentSizeFor(size, n);
    m_positions.fill(0);
    for (int i = 0; i < n; ++i) m_positions[static_cast<size_t>(i)] = StartOf(i);

    // Segments the plain download already covers completely are done from the start.
    const int64_t done = m_owner.ItemDoneCount();
    int last = -1;
    for (int k = 0; k < n && StartOf(k + 1) < size; ++k) {
        if (done > StartOf(k + 1)) {
            m_marks[static_cast<size_t>(k)] = '0';
            m_positions[static_cast<size_t>(k)] = StartOf(k + 1);
            last = k;
        }
    }
    ClampConnections();
    Changed();
    return last + 1;
}

int64_t CSegmentMap::DonePrefixCount() const {
    Guard g(m_mutex);
    int k = 0;
    while (k < Count() && m_marks[static_cast<size_t>(k)] != kUndone) ++k;
    return k == 0 ? 0 : EndOf(k - 1);
}

int CSegmentMap::ResetLostSegments(int64_t fileLength) {
    Guard g(m_mutex);
    if (m_segmented == 0) return 0;
    const int64_t have = std::max<int64_t>(fileLength, 0);
    int reset = 0;
    for (int i = 0; i < Count(); ++i) {
        const size_t at = static_cast<size_t>(i);
        bool done = m_marks[at] != kUndone;
        // An untouched segment (at its start) has nothing to lose.
        bool lost = done ? EndOf(i) > have : (m_positions[at] > StartOf(i) && m_positions[at] > have);
        if (!lost) continue;
        m_marks[at] = kUndone;
        m_positions[at] = StartOf(i);
        ++reset;
    }
    if (reset > 0) Changed();
    return reset;
}

std::string CSegmentMap::SegmentText() const {
    Guard g(m_mutex);
    std::string out;
    if (m_segmented != 0) {
        out.reserve(64 + m_marks.size() * 40);
        out += "Seg=" + std::to_string(m_segmented) + "\r\n";
        out += "SegNum=" + std::to_string(m_connections) + "\r\n";
        out += "SegDone=" + m_marks + "\r\n";
        out += "SegSize=" + std::to_string(m_segSize) + "\r\n";
        for (int i = 0; i < Count(); ++i) {
            const size_t at = static_cast<size_t>(i);
            out += "SegStart" + std::to_string(i) + "=" + std::to_string(m_positions[at]) + "\r\n";
            if (at < m_checksums.size() && !m_checksums[at].empty())
                out += "SegCHK" + std::to_string(i) + "=" + m_checksums[at] + "\r\n";
        }
    }
    out += "\r\n";
    return out;
}

int64_t CSegmentMap::SegmentStart(int i) const {
    Guard g(m_mutex);
    return StartOf(i);
}

int64_t CSegmentMap::SegmentEnd(int i) const {
    Guard g(m_mutex);
    return EndOf(i);
}

int64_t CSegmentMap::EndOf(int i) const {
    if (i == Count() - 1) {
        int64_t size = m_owner.ItemSize();
        if (size > 0) return std::max(size, StartOf(i));
    }
    return StartOf(i + 1);
}

}  // namespace wf
