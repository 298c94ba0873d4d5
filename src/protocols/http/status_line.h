// The status line of an HTTP response, and the result type every HTTP parser of this folder answers
// with. Parsers take bytes as they arrive and say whether they need more, are done (and how much of
// the last input they used) or met input they will not accept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace wf {

// Longest line (status, header, chunk size, part delimiter) any HTTP parser accepts, line end
// included. A peer that sends more is broken or hostile; retrying the same server rarely helps.
inline constexpr size_t kMaxHttpLineBytes = 16 * 1024;

enum class ParseState { NeedMore, Done, Error };

struct ParseResult {
    ParseState state = ParseState::NeedMore;
    // Bytes of the last input taken. NeedMore always takes all of it; Done takes what belongs to
    // this parser and leaves the rest to what follows; Error says how far it got.
    size_t consumed = 0;
    std::string error;  // set with Error, plain words for the job log

    bool NeedMore() const { return state == ParseState::NeedMore; }
    bool Done() const { return state == ParseState::Done; }
    bool Failed() const { return state == ParseState::Error; }

    static ParseResult More(size_t consumed) { return {ParseState::NeedMore, consumed, {}}; }
    static ParseResult Finished(size_t consumed) { return {ParseState::Done, consumed, {}}; }
    static ParseResult Fail(size_t consumed, std::string error) {
        return {ParseState::Error, consumed, std::move(error)};
    }
};

struct StatusLine {
    // False when the response has no status line at all: everything the server sent is body.
    bool hasStatusLine = false;
    // The first two bytes were a well-known file signature (zip, executable, GIF, bitmap, JPEG,
    // MP3 tag): a proxy or filter passed the body on without any header.
    bool fileSignature = false;
    int major = 0;
    int minor = 0;
    int code = 0;
    std::string reason;
    // The line was "HTTP/1.1 Internal Error" (any case): code 500 and the retry should use HTTP/1.0.
    bool internalError = false;
    // The trimmed line as received, for the job log.
    std::string line;
};

// True for the file signatures above; looks at the first two bytes only.
bool HasFileSignature(std::string_view firstBytes);

// Reads one status line (line end optional, blanks around it ignored): "HTTP/" major[.minor], a
// three-digit code and an optional reason. False, with error set, for anything else that starts
// with "http"; the caller sees hasStatusLine true only on success.
bool ParseStatusLine(std::string_view line, StatusLine& out, std::string& error);

// The first line of a response, fed as it arrives. Blank lines in front of it (left over by a
// previous response on the same connection) are skipped. As soon as the first bytes cannot begin
// "http", the answer is Done with hasStatusLine false and consumed 0: every byte is body, starting
// with Held() (what earlier feeds handed over) followed by the whole last input.
class CStatusLineParser {
  public:
    ParseResult Feed(std::string_view data);
    const StatusLine& Result() const { return m_result; }
    // Bytes taken by earlier feeds that are body when there is no status line.
    const std::string& Held() const { return m_held; }
    void Reset();

  private:
    ParseResult m_final;
    bool m_finished = false;
    StatusLine m_result;
    std::string m_line;  // the status line so far, without leading blank lines
    std::string m_held;  // everything taken so far
};

}  // namespace wf
