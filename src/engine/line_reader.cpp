#include "engine/line_reader.h"

#include <algorithm>

namespace wf {

namespace {

// Length of the longest line (line feed included) in text.
size_t LongestLine(std::string_view text) {
    size_t longest = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        longest = std::max(longest, end - start);
        start = end;
    }
    return longest;
}

// Length of the unfinished line at the end of text (0 when it ends in a line feed).
size_t OpenLineLength(std::string_view text) {
    size_t lf = text.rfind('\n');
    return lf == std::string_view::npos ? text.size() : text.size() - lf - 1;
}

// End (one past) of a header block in text: after the first CR LF CR LF, else after the first
// LF LF; npos when neither is there.
size_t HeaderBlockEnd(std::string_view text) {
    size_t crlf = text.find("\r\n\r\n");
    if (crlf != std::string_view::npos) return crlf + 4;
    size_t lflf = text.find("\n\n");
    if (lflf != std::string_view::npos) return lflf + 2;
    return std::string_view::npos;
}

}  // namespace

void CLineReader::Reset() {
    m_carry.clear();
    m_partialReads = 0;
    m_linePending = false;
}

int CLineReader::ReadLineImpl(IByteSource& src, std::string& out, bool http) {
    out.clear();
    std::string_view peeked = src.Peek(kLinePeek);
    if (peeked.empty()) return kReadNothing;
    size_t end = peeked.find_first_of(std::string_view("\0\n", 2));
    bool found = end != std::string_view::npos;
    bool force = m_partialReads >= kMaxPartialReads || (http && peeked.size() > kLinePeek - 2);
    if (!found && !force) {
        m_carry.append(peeked);
        src.Consume(peeked.size());
        ++m_partialReads;
        return 0;
    }
    size_t take = peeked.size();
    size_t consume = take;
    if (found) {
        // A NUL ends the line's text; it is taken away so the next call moves on past it.
        take = peeked[end] == '\n' ? end + 1 : end;
        consume = end + 1;
    }
    out = std::move(m_carry);
    m_carry.clear();
    out.append(peeked.substr(0, take));
    src.Consume(consume);
    m_partialReads = 0;
    return static_cast<int>(out.size());
}

int CLineReader::ReadMultiLine(IByteSource& src, std::string& out) {
    out.clear();
    std::string_view peeked = src.Peek(kMultiLinePeek);
    if (peeked.empty() && m_carry.empty()) return kReadNothing;
    size_t lf = peeked.rfind('\n');
    if (lf != std::string_view::npos) {
        if (!m_carry.empty() && m_carry.size() + peeked.find('\n') + 1 > kMaxLineBytes) {
            m_carry.clear();
            src.Consume(lf + 1);
            return kReadLineTooLong;
        }
        out = std::move(m_carry);
        m_carry.clear();
        out.append(peeked.substr(0, lf + 1));
        src.Consume(lf + 1);
        m_linePending = false;
        return static_cast<int>(out.size());
    }
    size_t carryLf = m_carry.rfind('\n');
    if (carryLf != std::string::npos) {
        // Complete lines another reader left in the carry.
        out = m_carry.substr(0, carryLf + 1);
        m_carry.erase(0, carryLf + 1);
        m_linePending = false;
        return static_cast<int>(out.size());
    }
    if (!m_carry.empty() && m_carry.size() + peeked.size() > kMaxLineBytes) {
        m_carry.clear();
        src.Consume(peeked.size());
        return kReadLineTooLong;
    }
    if (peeked.size() >= kMultiLinePeek) {
        // A line longer than the peek: collect it instead of waiting for a line feed that can
        // never fit into the peek.
        m_carry.append(peeked);
        src.Consume(peeked.size());
        if (m_carry.size() > kMaxLineBytes) {
            m_carry.clear();
            return kReadLineTooLong;
        }
    }
    return 0;
}

int CLineReader::ReadHeaderBlock(IByteSource& src, std::string& out) {
    out.clear();
    std::string_view peeked = src.Peek(kHeaderPeek);
    if (peeked.empty()) return m_carry.empty() ? kReadNothing : 0;
    if (m_carry.empty()) {
        size_t end = HeaderBlockEnd(peeked);
        if (end != std::string_view::npos) {
            out.assign(peeked.substr(0, end));
            src.Consume(end);
            m_linePending = false;
            return static_cast<int>(out.size());
        }
        if (peeked.size() < kHeaderPeek) return 0;
    } else {
        // The rare path: part of the block is in the carry already.
        std::string combined = m_carry + std::string(peeked);
        size_t end = HeaderBlockEnd(combined);
        if (end != std::string::npos) {
            size_t fromSource = end > m_carry.size() ? end - m_carry.size() : 0;
            src.Consume(fromSource);
            if (end > kMaxHeaderBytes) {
                m_carry.clear();
                return kReadBlockTooLarge;
            }
            if (LongestLine(std::string_view(combined).substr(0, end)) > kMaxLineBytes) {
                m_carry.clear();
                return kReadLineTooLong;
            }
            out = combined.substr(0, end);
            m_carry.erase(0, std::min(end, m_carry.size()));
            m_linePending = false;
            return static_cast<int>(out.size());
        }
        if (peeked.size() < kHeaderPeek) return 0;
    }
    // A full peek without the end of the block: keep it and look further next time.
    m_carry.append(peeked);
    src.Consume(peeked.size());
    if (m_carry.size() > kMaxHeaderBytes) {
        m_carry.clear();
        return kReadBlockTooLarge;
    }
    if (LongestLine(m_carry) > kMaxLineBytes || OpenLineLength(m_carry) > kMaxLineBytes) {
        m_carry.clear();
        return kReadLineTooLong;
    }
    return 0;
}

std::string_view CMemorySource::Peek(size_t max) {
    return std::string_view(m_data).substr(m_pos, max);
}

void CMemorySource::Consume(size_t n) {
    m_pos = std::min(m_data.size(), m_pos + n);
    if (m_pos > 65536 && m_pos * 2 > m_data.size()) {
        m_data.erase(0, m_pos);
        m_pos = 0;
    }
}

}  // namespace wf
