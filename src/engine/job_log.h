// The job log: what one transfer job said and heard, kept short for the transfer-details viewer and
// the debug text. Secrets never reach it: passwords of FTP logins, the values of Authorization,
// Proxy-Authorization, Cookie and Set-Cookie lines and the password part of any URL are masked
// before a line is stored, so every copy made from the log is safe to show and to paste.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace wf {

inline constexpr const char* kMask = "********";

// Colours of log lines in a rich view.
enum LogColour : int { kLogBlack = 0, kLogRed = 1, kLogBlue = 2, kLogPurple = 3, kLogGreen = 4 };

// "scheme://user:password@host/..." anywhere in text becomes "scheme://user:********@host/...".
std::string MaskUrlPasswords(std::string_view text);
// Masks one line (its line end kept): PASS and ACCT commands, credential and cookie headers, URL
// passwords.
std::string MaskLine(std::string_view line);
// MaskLine on every line of a text.
std::string MaskSecrets(std::string_view text);

class CJobLog {
  public:
    static constexpr size_t kMaxChars = 8192;
    static constexpr size_t kDropChars = 4096;

    // A view showing the log gets every stored entry too (already masked and prefixed).
    using Sink = std::function<void(const std::string& entry, bool sent, bool error, int colour)>;

    // Stores text as one entry: masked, ending in CR LF, with ">>>> " in front of a sent entry and
    // "!!!! " in front of an error entry (both, in that order, when both). When the log grows past
    // kMaxChars its oldest kDropChars characters go.
    void Add(std::string_view text, bool sent = false, bool error = false, int colour = kLogBlack);

    const std::string& Text() const { return m_text; }
    void Clear() { m_text.clear(); }
    void SetSink(Sink sink) { m_sink = std::move(sink); }

  private:
    std::string m_text;
    Sink m_sink;
};

}  // namespace wf
