#include "protocols/http/chunked_decoder.h"

#include <algorithm>
#include <limits>

#include "util/text.h"

namespace wf {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

bool ParseChunkSize(std::string_view line, int64_t& size, std::string& error) {
    std::string text = Trim(WithoutLineEnd(line));
    std::string_view t = text;
    size_t semi = t.find(';');
    std::string digits = Trim(t.substr(0, semi));
    if (digits.empty()) {
        error = "chunk size missing";
        return false;
    }
    int64_t value = 0;
    for (char c : digits) {
        int v = HexValue(c);
        if (v < 0) {
            error = "chunk size is not a hexadecimal number";
            return false;
        }
        if (value > (std::numeric_limits<int64_t>::max() >> 4)) {
            error = "chunk size too large";
            return false;
        }
        value = value * 16 + v;
    }
    size = value;
    return true;
}

bool CChunkedDecoder::SizeLine(std::string& error) {
    std::string_view line = WithoutLineEnd(m_line);
    if (Trim(line).empty()) return true;  // the line end after chunk data, sent twice
    int64_t size = 0;
    if (!ParseChunkSize(line, size, error)) return false;
    m_remaining = size;
    m_state = size == 0 ? State::Trailer : State::Data;
    return true;
}

ParseResult CChunkedDecoder::Feed(std::string_view data, std::string& out) {
    if (m_state == State::Done) return ParseResult::Finished(0);
    if (m_state == State::Failed) return ParseResult::Fail(0, m_error);
    auto fail = [this](size_t pos, std::string error) {
        m_state = State::Failed;
        m_error = error;
        return ParseResult::Fail(pos, std::move(error));
    };
    size_t pos = 0;
    while (pos < data.size()) {
        if (m_state == State::Data) {
            size_t n =
                static_cast<size_t>(std::min<int64_t>(m_remaining, static_cast<int64_t>(data.size() - pos)));
            out.append(data.substr(pos, n));
            pos += n;
            m_remaining -= n;
            if (m_remaining == 0) m_state = State::DataEnd;
            continue;
        }
        if (m_state == State::DataEnd) {
            // CR LF after the data; a lone LF is taken as well.
            char c = data[pos];
            if (c == '\r' && m_line.empty()) {
                m_line.push_back(c);
                ++pos;
            } else if (c == '\n') {
                m_line.clear();
                m_state = State::Size;
                ++pos;
            } else {
                return fail(pos, "chunk data longer than its size");
            }
            continue;
        }
        // Size and trailer lines.
        size_t lf = data.find('\n', pos);
        size_t end = lf == std::string_view::npos ? data.size() : lf + 1;
        m_line.append(data.substr(pos, end - pos));
        pos = end;
        if (m_line.size() > kMaxHttpLineBytes) return fail(pos, "chunk line longer than 16 KB");
        if (lf == std::string_view::npos) break;
        if (m_state == State::Size) {
            std::string error;
            if (!SizeLine(error)) return fail(pos, error);
        } else {
            std::string_view line = WithoutLineEnd(m_line);
            if (line.empty()) {
                m_line.clear();
                m_state = State::Done;
                return ParseResult::Finished(pos);
            }
            if (m_trailers.size() >= 100) return fail(pos, "too many trailer lines");
            m_trailers.emplace_back(line);
        }
        m_line.clear();
    }
    return ParseResult::More(data.size());
}

void CChunkedDecoder::Reset() {
    *this = CChunkedDecoder{};
}

}  // namespace wf
