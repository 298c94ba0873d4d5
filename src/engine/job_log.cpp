/*
 * Keeps a bounded text log and masks credentials before an entry is stored or handed to the sink.
 * Add sends its text through MaskSecrets, which splits it into lines for MaskLine; that replaces
 * FTP login arguments and credential headers, and leaves other lines to MaskUrlPasswords.
 */
#include "engine/job_log.h"

#include "util/text.h"

namespace wf {

namespace {

// The colon is part of each name, so a longer header that merely begins the same way does not
// match.
constexpr std::string_view kCredentialHeaders[] = {
    "Authorization:", "Proxy-Authorization:", "Cookie:", "Set-Cookie:"};

// Quotes, angle brackets and blanks count too, because the URLs may stand inside markup or a
// sentence.
bool EndsAuthority(char c) {
    return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' || IsBlank(c) ||
           c == '\r' || c == '\n';
}

}  // namespace

std::string MaskUrlPasswords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t scheme = text.find("://", pos);
        if (scheme == std::string_view::npos) break;
        size_t start = scheme + 3;
        size_t end = start;
        while (end < text.size() && !EndsAuthority(text[end])) ++end;
        std::string_view authority = text.substr(start, end - start);
        size_t at = authority.rfind('@');
        out.append(text.substr(pos, start - pos));
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            size_t colon = userInfo.find(':');
            if (colon != std::string_view::npos) {
                out.append(userInfo.substr(0, colon + 1));
                out.append(kMask);
            } else {
                // A user name without a password is kept as it is.
                out.append(userInfo);
            }
            out.append(authority.substr(at));
        } else {
            out.append(authority);
        }
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

std::string MaskLine(std::string_view line) {
    size_t bodyEnd = line.size();
    while (bodyEnd > 0 && (line[bodyEnd - 1] == '\r' || line[bodyEnd - 1] == '\n')) --bodyEnd;
    // The line ending is set aside and put back, so masking a header or URL does not join lines.
    // The FTP commands below get a fixed "\r\n" instead.
    std::string_view ending = line.substr(bodyEnd);
    std::string_view body = line.substr(0, bodyEnd);
    std::string_view trimmed = body;
    while (!trimmed.empty() && IsBlank(trimmed.front())) trimmed.remove_prefix(1);

    // The FTP login's secrets: whatever followed, only the command is kept.
    for (std::string_view command : {"PASS", "ACCT"}) {
        if (trimmed.substr(0, command.size()) == command) return std::string(command) + " " + kMask + "\r\n";
    }
    for (std::string_view header : kCredentialHeaders) {
        if (!StartsWithNoCase(trimmed, header)) continue;
        std::string out(trimmed.substr(0, header.size()));
        std::string_view value = trimmed.substr(header.size());
        while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
        // The scheme word of an authorization helps reading the log and gives nothing away.
        if (header.find("Authorization") != std::string_view::npos) {
            size_t blank = value.find(' ');
            // "Authorization: Basic abc" keeps "Basic" and masks the rest. A value without a blank
            // has no recognisable scheme word and is masked entirely.
            if (blank != std::string_view::npos) out += " " + std::string(value.substr(0, blank));
        }
        out += " ";
        out += kMask;
        out.append(ending);
        return out;
    }
    std::string out = MaskUrlPasswords(body);
    out.append(ending);
    return out;
}

std::string MaskSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        // The line feed stays with its line, so the pieces cover the text without gaps and a last
        // line without one is handled too.
        size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        out += MaskLine(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

void CJobLog::Add(std::string_view text, bool sent, bool error, int colour) {
    std::string entry;
    if (sent) entry += ">>>> ";
    if (error) entry += "!!!! ";
    // Only the raw text is masked, before the marks are joined on: with ">>>> " in front, MaskLine
    // would no longer find a command or header at the start of the line.
    entry += MaskSecrets(text);
    // Entries end in exactly one "\r\n" here: "abc", "abc\n" and "abc\r" all become "abc\r\n".
    // Line ends inside the text are not changed.
    if (entry.size() < 2 || entry.compare(entry.size() - 2, 2, "\r\n") != 0) {
        if (!entry.empty() && entry.back() == '\n') entry.pop_back();
        if (!entry.empty() && entry.back() == '\r') entry.pop_back();
        entry += "\r\n";
    }
    // The oldest text is dropped in blocks of kDropChars, repeated when one long entry needs it. A
    // block can end within a line, so the log may begin in the middle of one.
    m_text += entry;
    while (m_text.size() > kMaxChars) m_text.erase(0, kDropChars);
    // The sink gets the whole masked entry, even if part of it has just been dropped from m_text.
    if (m_sink) m_sink(entry, sent, error, colour);
}

}  // namespace wf
