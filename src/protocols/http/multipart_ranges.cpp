#include "protocols/http/multipart_ranges.h"

#include <algorithm>
#include <iterator>

#include "util/text.h"

namespace wf {

CMultipartRangesParser::CMultipartRangesParser(std::string delimiter) : m_delimiter(std::move(delimiter)) {
    if (m_delimiter.size() <= 2) {
        m_state = State::Failed;
        m_error = "multipart answer without boundary";
    }
}

ParseResult CMultipartRangesParser::Fail(size_t pos, std::string error) {
    m_state = State::Failed;
    m_error = error;
    return ParseResult::Fail(pos, std::move(error));
}

bool CMultipartRangesParser::CollectLine(std::string_view data, size_t& pos, std::string& error) {
    size_t lf = data.find('\n', pos);
    size_t end = lf == std::string_view::npos ? data.size() : lf + 1;
    m_line.append(data.substr(pos, end - pos));
    pos = end;
    if (m_line.size() > kMaxHttpLineBytes) {
        error = "multipart line longer than 16 KB";
        return false;
    }
    return lf != std::string_view::npos;
}

ParseResult CMultipartRangesParser::Feed(std::string_view data, std::vector<RangePiece>& out) {
    if (m_state == State::Done) return ParseResult::Finished(0);
    if (m_state == State::Failed) return ParseResult::Fail(0, m_error);
    size_t pos = 0;
    while (pos < data.size()) {
        if (m_state == State::Data) {
            size_t n =
                static_cast<size_t>(std::min<int64_t>(m_remaining, static_cast<int64_t>(data.size() - pos)));
            if (out.empty() || out.back().total != m_range.total ||
                out.back().offset + static_cast<int64_t>(out.back().bytes.size()) != m_position)
                out.push_back({m_position, {}, m_range.total});
            out.back().bytes.append(data.substr(pos, n));
            pos += n;
            m_position += static_cast<int64_t>(n);
            m_remaining -= static_cast<int64_t>(n);
            if (m_remaining == 0) m_state = State::AfterData;
            continue;
        }
        if (m_state == State::Headers) {
            ParseResult r = m_headers.Feed(data.substr(pos));
            if (r.Failed()) return Fail(pos + r.consumed, "part header: " + r.error);
            pos += r.consumed;
            if (r.NeedMore()) break;
            const std::string* value = m_headers.Fields().Find("Content-Range");
            if (!value) return Fail(pos, "multipart part without Content-Range");
            ContentRangeResult cr = ParseContentRange(*value);
            if (!cr.ok) return Fail(pos, cr.error);
            if (cr.range.Unsatisfied() || cr.range.Empty())
                return Fail(pos, "multipart part without a byte range");
            m_range = cr.range;
            m_position = m_range.first;
            m_remaining = m_range.Length();
            ++m_parts;
            m_state = State::Data;
            continue;
        }
        // Preamble and the lines after a part's data: blank lines, then a delimiter line.
        size_t before = pos;
        std::string error;
        bool complete = CollectLine(data, pos, error);
        if (!error.empty()) return Fail(pos, error);
        if (m_state == State::Preamble) {
            m_preambleBytes += pos - before;
            if (m_preambleBytes > kMaxPreambleBytes) return Fail(pos, "no multipart boundary found");
        }
        if (!complete) break;
        std::string line = Trim(m_line);  // padding after a delimiter is allowed
        m_line.clear();
        if (line == m_delimiter) {
            m_headers.Reset();
            m_state = State::Headers;
        } else if (line == m_delimiter + "--") {
            if (m_parts == 0) return Fail(pos, "multipart answer without parts");
            m_state = State::Done;
            return ParseResult::Finished(pos);
        } else if (m_state == State::AfterData && !line.empty()) {
            return Fail(pos, "multipart part longer than its Content-Range");
        }
    }
    return ParseResult::More(data.size());
}

}  // namespace wf
