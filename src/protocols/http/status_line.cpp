/*
 * Decides whether a response opens with an HTTP status line or is bare body, and splits such a
 * line into version, code and reason. The parser gathers bytes across feeds until a line feed
 * arrives, then hands the line to ParseStatusLine. A second buffer also keeps the skipped blank
 * lines, since they turn into body when the opening bytes rule out a status line. Once finished,
 * the parser repeats its outcome and takes no more bytes until Reset.
 */
#include "protocols/http/status_line.h"

#include "util/text.h"

namespace wf {

namespace {

// A plain ASCII comparison: the locale plays no part, and bytes above 0x7F are simply not digits.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a run of at most 4 digits; false when there is none.
bool ReadSmallNumber(std::string_view text, size_t& pos, int& value) {
    size_t start = pos;
    value = 0;
    // The cap keeps the value at 9999 or less. A fifth digit stays unread, so "HTTP/12345 200"
    // fails later, where a blank is expected.
    while (pos < text.size() && IsDigit(text[pos]) && pos - start < 4)
        value = value * 10 + (text[pos++] - '0');
    return pos > start;
}

}  // namespace

bool HasFileSignature(std::string_view firstBytes) {
    if (firstBytes.size() < 2) return false;
    std::string_view two = firstBytes.substr(0, 2);
    return two == "PK" || two == "MZ" || two == "GI" || two == "BM" || two == "\xFF\xD8" || two == "ID";
}

bool ParseStatusLine(std::string_view raw, StatusLine& out, std::string& error) {
    out = StatusLine{};
    std::string line = Trim(raw);
    out.line = line;
    for (char c : line) {
        // Where char is signed, a byte such as 0xE9 is negative and would count as below 0x20
        // without the cast.
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) {
            error = "status line holds control bytes";
            return false;
        }
    }
    // Has to come before the general parse, which would reject this line for lacking a three-digit
    // code.
    if (EqualsNoCase(line, "HTTP/1.1 Internal Error")) {
        out.hasStatusLine = true;
        out.major = out.minor = 1;
        out.code = 500;
        out.reason = "Internal Error";
        out.internalError = true;
        return true;
    }
    std::string_view text = line;
    if (!StartsWithNoCase(text, "http/")) {
        error = "malformed status line (no HTTP version)";
        return false;
    }
    size_t pos = 5;
    if (!ReadSmallNumber(text, pos, out.major)) {
        error = "malformed status line (bad HTTP version)";
        return false;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!ReadSmallNumber(text, pos, out.minor)) {
            error = "malformed status line (bad HTTP version)";
            return false;
        }
    }
    if (pos >= text.size() || (text[pos] != ' ' && text[pos] != '\t')) {
        error = "malformed status line (no status code)";
        return false;
    }
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    size_t codeStart = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    // The length is tested first, so text[codeStart] is read only when digits are there. "099",
    // "2000" and "200OK" are all refused here.
    if (pos - codeStart != 3 || text[codeStart] == '0' ||
        (pos < text.size() && text[pos] != ' ' && text[pos] != '\t')) {
        error = "malformed status line (status code is not three digits)";
        return false;
    }
    out.code = (text[codeStart] - '0') * 100 + (text[codeStart + 1] - '0') * 10 + (text[codeStart + 2] - '0');
    out.reason = Trim(text.substr(pos));
    out.hasStatusLine = true;
    return true;
}

ParseResult CStatusLineParser::Feed(std::string_view data) {
    if (m_finished) return ParseResult{m_final.state, 0, m_final.error};
    auto finish = [this](ParseResult r) {
        m_finished = true;
        m_final = r;
        return r;
    };
    static constexpr std::string_view kHttp = "http";
    for (size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        if (m_line.empty() && (c == '\r' || c == '\n')) {
            m_held.push_back(c);
            if (m_held.size() > kMaxHttpLineBytes)
                return finish(ParseResult::Fail(i + 1, "too many blank lines before the status line"));
            continue;
        }
        m_line.push_back(c);
        if (m_line.size() <= kHttp.size() && !StartsWithNoCase(kHttp, m_line)) {
            // Decided on the first bytes, so a body without header never waits for a line end.
            // The held bytes are body; the bytes of this feed stay with the caller.
            bool veryFirstByte = m_held.empty() && i == 0;
            // The i bytes of this feed already copied to m_held come off again, or the caller
            // would get them twice: "\r\nab" in one feed stops at i = 2 and leaves m_held empty.
            m_held.resize(m_held.size() - i);
            m_result = StatusLine{};
            m_result.fileSignature = veryFirstByte && HasFileSignature(data);
            return finish(ParseResult::Finished(0));
        }
        m_held.push_back(c);
        if (c == '\n') {
            std::string error;
            if (!ParseStatusLine(m_line, m_result, error)) return finish(ParseResult::Fail(i + 1, error));
            return finish(ParseResult::Finished(i + 1));
        }
        // Tested after the line feed, so a line of exactly 16384 bytes that ends in one is still
        // accepted.
        if (m_line.size() >= kMaxHttpLineBytes)
            return finish(ParseResult::Fail(i + 1, "status line longer than 16 KB"));
    }
    return ParseResult::More(data.size());
}

// Empties m_held too, so body bytes kept there must be read before this call.
void CStatusLineParser::Reset() {
    *this = CStatusLineParser{};
}

}  // namespace wf
