/*
 * Cuts the byte stream of an FTP control connection into replies. Feed gathers characters into the
 * current line and passes each finished line to EndLine, which decides whether the reply is
 * complete. After that Feed consumes nothing until Take moves the reply out or Reset drops it, so
 * a caller alternates Feed and Take. A failed Feed leaves the partial reply in place; Reset clears
 * it.
 */
#include "protocols/ftp/ftp_reply.h"

#include <cctype>

namespace wf {

namespace {

// The code of a line that starts with three digits (the first 1..5), else 0.
int LineCode(std::string_view line) {
    if (line.size() < 3) return 0;
    for (int i = 0; i < 3; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[static_cast<size_t>(i)]))) return 0;
    if (line[0] < '1' || line[0] > '5') return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

std::string FtpReply::Text() const {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string_view FtpReply::FirstText() const {
    if (lines.empty()) return {};
    std::string_view first(lines.front());
    // The view points into lines.front(), so it holds only while this reply lives unchanged. "220
    // Hi" gives "Hi", a bare "220" an empty view.
    return first.size() > 4 ? first.substr(4) : std::string_view{};
}

void CFtpReplyParser::Reset() {
    m_line.clear();
    m_reply = FtpReply{};
    m_bytes = 0;
    m_multi = false;
    m_done = false;
}

FtpReply CFtpReplyParser::Take() {
    FtpReply reply = std::move(m_reply);
    Reset();
    return reply;
}

bool CFtpReplyParser::EndLine(std::string& error, bool& done) {
    while (!m_line.empty() && (m_line.back() == '\r' || m_line.back() == ' ' || m_line.back() == '\t'))
        m_line.pop_back();
    const int code = LineCode(m_line);
    // The first line fixes the code and the form. After "226-", lines such as "226-more" or "550
    // x" are content; "226 Done" ends the reply, and so does a bare "226", which is what "226 "
    // becomes once its blank is trimmed.
    if (m_reply.lines.empty()) {
        if (code == 0) {
            error = "The server's reply has no three-digit code";
            return false;
        }
        m_reply.code = code;
        m_multi = m_line.size() > 3 && m_line[3] == '-';
        done = !m_multi;
    } else if (code == m_reply.code && (m_line.size() == 3 || m_line[3] == ' ')) {
        done = true;
    }
    if (m_reply.lines.size() >= kMaxFtpReplyLines) {
        error = "The server's reply does not end (more than " + std::to_string(kMaxFtpReplyLines) + " lines)";
        return false;
    }
    m_reply.lines.push_back(std::move(m_line));
    // A moved-from string has no guaranteed content, so it is emptied before the next line.
    m_line.clear();
    return true;
}

ParseResult CFtpReplyParser::Feed(const char* data, size_t n) {
    if (m_done) return ParseResult::Finished(0);
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        // Line ends and dropped NULs count too, so a stream of NULs also reaches the limit.
        if (++m_bytes > kMaxFtpReplyBytes)
            return ParseResult::Fail(
                i, "The server's reply is larger than " + std::to_string(kMaxFtpReplyBytes) + " bytes");
        if (c == '\n') {
            std::string error;
            bool done = false;
            if (!EndLine(error, done)) return ParseResult::Fail(i, error);
            if (done) {
                m_done = true;
                // The '\n' counts as consumed; bytes after it must be fed again after Take.
                return ParseResult::Finished(i + 1);
            }
            continue;
        }
        // A NUL has no place in a reply (telnet padding at most); it is dropped.
        if (c == '\0') continue;
        if (m_line.size() >= kMaxFtpLineBytes)
            return ParseResult::Fail(i, "A line of the server's reply is longer than " +
                                            std::to_string(kMaxFtpLineBytes) + " bytes");
        m_line.push_back(c);
    }
    return ParseResult::More(n);
}

}  // namespace wf
