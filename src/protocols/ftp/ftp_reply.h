// The reader of FTP control-connection replies. It takes bytes as they arrive and delivers one
// complete reply at a time: a single line "NNN text", or a multi-line reply that opens with "NNN-"
// and ends with a line starting "NNN " (RFC 959, 4.2). Lines in between may say anything.
//
// Everything is bounded: a line longer than kMaxFtpLineBytes, a reply of more than kMaxFtpReplyLines
// lines or kMaxFtpReplyBytes bytes, or a first line without a three-digit code is an error: a
// server that sends it is broken or hostile, and the job gives up on the connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/http/status_line.h"

namespace wf {

inline constexpr size_t kMaxFtpLineBytes = 16 * 1024;
inline constexpr size_t kMaxFtpReplyBytes = 256 * 1024;
inline constexpr size_t kMaxFtpReplyLines = 4000;

struct FtpReply {
    int code = 0;                    // 100..599
    std::vector<std::string> lines;  // every line, trailing blanks and the line end removed
    // All lines, each followed by "\r\n" (what the rules search in).
    std::string Text() const;
    // The first line's text after the code and its separator.
    std::string_view FirstText() const;
    bool Good() const { return code >= 100 && code < 400; }
};

class CFtpReplyParser {
  public:
    // Takes bytes; Done when a reply is complete (Take() gives it), consumed bytes of data are the
    // reply's and the rest belongs to the next one.
    ParseResult Feed(const char* data, size_t n);
    ParseResult Feed(std::string_view bytes) { return Feed(bytes.data(), bytes.size()); }
    // The complete reply; the parser starts afresh.
    FtpReply Take();
    // Forgets any partial reply (a new connection).
    void Reset();
    // True while part of a reply has been read.
    bool InReply() const { return !m_line.empty() || !m_reply.lines.empty(); }

  private:
    // One line ended: false with error on a broken reply; done is set when the reply ends.
    bool EndLine(std::string& error, bool& done);

    std::string m_line;
    FtpReply m_reply;
    size_t m_bytes = 0;
    bool m_multi = false;
    bool m_done = false;
};

}  // namespace wf
