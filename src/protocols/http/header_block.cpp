/*
 * Turns raw header bytes into a field list and reads single header values into answers a caller
 * can act on. Feed gathers bytes into lines across calls and hands each full line to TakeLine,
 * which adds a field or extends the last one, until an empty line, a limit or a NUL byte ends the
 * block. The result is then frozen and repeated until Reset. The value functions below keep no
 * state: they take a value as text, and hand back an empty string, nothing or false when it does
 * not fit their form, so a caller needs no error path for them.
 */
#include "protocols/http/header_block.h"

#include <limits>

#include "util/encoding.h"
#include "util/server_date.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

// ---- HeaderFields ----

void HeaderFields::Add(std::string name, std::string value) {
    m_fields.push_back({std::move(name), std::move(value)});
}

size_t HeaderFields::Count(std::string_view name) const {
    size_t n = 0;
    for (const auto& f : m_fields)
        if (EqualsNoCase(f.name, name)) ++n;
    return n;
}

// The pointer leads into the list itself and holds only until the list next changes: a later Add
// may move the entries. When a field came more than once, the first one wins here and the last one
// in FindLast.
const std::string* HeaderFields::Find(std::string_view name) const {
    for (const auto& f : m_fields)
        if (EqualsNoCase(f.name, name)) return &f.value;
    return nullptr;
}

const std::string* HeaderFields::FindLast(std::string_view name) const {
    for (auto it = m_fields.rbegin(); it != m_fields.rend(); ++it)
        if (EqualsNoCase(it->name, name)) return &it->value;
    return nullptr;
}

std::vector<std::string> HeaderFields::FindAll(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& f : m_fields)
        if (EqualsNoCase(f.name, name)) values.push_back(f.value);
    return values;
}

std::string HeaderFields::Combined(std::string_view name) const {
    std::string joined;
    for (const auto& f : m_fields) {
        if (!EqualsNoCase(f.name, name)) continue;
        // Tests the text gathered so far, not the number of values: an empty first value leaves no
        // comma before the second, while "a" followed by an empty value gives "a, ".
        if (!joined.empty()) joined += ", ";
        joined += f.value;
    }
    return joined;
}

// ---- CHeaderBlockParser ----

bool CHeaderBlockParser::TakeLine(std::string& error) {
    std::string_view line = m_line;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A NUL fails the whole block instead of just this line, so no name or value in the list holds
    // one.
    if (line.find('\0') != std::string_view::npos) {
        error = "header line holds a NUL byte";
        return false;
    }
    m_lines.emplace_back(line);
    if (line.empty()) return true;
    if (line[0] == ' ' || line[0] == '\t') {
        // Obsolete folding: the line continues the field before it. Without one it is ignored.
        if (HeaderField* last = m_fields.Back()) {
            // A line of blanks alone does not end the block, since only a bare line end does. It
            // lands here, trims to nothing and leaves the field unchanged.
            std::string more = Trim(line);
            if (!more.empty()) {
                if (!last->value.empty()) last->value += ' ';
                last->value += more;
            }
        }
        return true;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    std::string name = Trim(line.substr(0, colon));
    if (name.empty()) return true;
    m_fields.Add(std::move(name), Trim(line.substr(colon + 1)));
    return true;
}

ParseResult CHeaderBlockParser::Feed(std::string_view data) {
    // After the end or a failure, further calls consume nothing and repeat the stored outcome, so
    // body bytes passed by mistake are never read as headers.
    if (m_finished) return ParseResult{m_final.state, 0, m_final.error};
    auto finish = [this](ParseResult r) {
        m_finished = true;
        m_final = r;
        return r;
    };
    size_t pos = 0;
    while (pos < data.size()) {
        size_t lf = data.find('\n', pos);
        size_t end = lf == std::string_view::npos ? data.size() : lf + 1;
        // m_line carries an unfinished line over to the next call. "Content-Le" and then "ngth:
        // 5\r\n" give one field, just as if both had come together.
        m_line.append(data.substr(pos, end - pos));
        m_total += end - pos;
        pos = end;
        // Both limits are tested before the check for a missing line end, so a server that never
        // sends one is stopped at the limit and cannot make m_line grow from call to call.
        if (m_line.size() > kMaxHttpLineBytes)
            return finish(ParseResult::Fail(pos, "header line longer than 16 KB"));
        if (m_total > kMaxHeaderBlockBytes)
            return finish(ParseResult::Fail(pos, "header block larger than 256 KB"));
        if (lf == std::string_view::npos) break;
        if (m_line == "\n" || m_line == "\r\n") {
            m_line.clear();
            // The consumed count includes the empty line, so the caller finds the first body byte
            // right after it. The empty line itself does not go into Lines().
            return finish(ParseResult::Finished(pos));
        }
        std::string error;
        if (!TakeLine(error)) return finish(ParseResult::Fail(pos, error));
        m_line.clear();
    }
    return ParseResult::More(data.size());
}

void CHeaderBlockParser::Reset() {
    *this = CHeaderBlockParser{};
}

// ---- Single header values ----

namespace {

bool HasControl(std::string_view text) {
    return HasControlBytes(text);
}

// Parameters of a header value "type; a=1; b="x;y"": name (lower-cased) and value, quotes and
// backslash escapes of quoted values removed.
std::vector<std::pair<std::string, std::string>> Parameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> params;
    size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        size_t eq = value.find_first_of("=;", pos);
        // A piece without "=" is skipped: in "attachment; x; filename=a" the search meets the ";"
        // after "x" first, and the loop goes on from there.
        if (eq == std::string_view::npos || value[eq] == ';') {
            pos = eq;
            continue;
        }
        std::string name = ToLower(Trim(value.substr(pos, eq - pos)));
        pos = eq + 1;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
        std::string text;
        if (pos < value.size() && value[pos] == '"') {
            ++pos;
            // Inside quotes a ";" is plain text, so boundary="a;b" gives a;b, and a backslash lets
            // the next character through as it is. Without a closing quote the value runs to the
            // end of the text.
            while (pos < value.size() && value[pos] != '"') {
                if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
                text.push_back(value[pos++]);
            }
            pos = value.find(';', pos);
        } else {
            size_t semi = value.find(';', pos);
            text =
                Trim(value.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
            pos = semi;
        }
        params.emplace_back(std::move(name), std::move(text));
    }
    return params;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    // A "%" without two hexadecimal digits after it is copied unchanged: "a%20b" becomes "a b",
    // while "50%" and "%zz" stay as they are.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Each Latin-1 byte is the code point of the same number, so bytes from 0x80 up become two UTF-8
// bytes: 0xE9 gives 0xC3 0xA9.
std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

// filename*=charset'language'escaped; nothing for charsets we cannot read.
std::optional<std::string> ExtendedValue(std::string_view value) {
    // The two quotes split the value into three: "UTF-8''na%C3%AFve.txt" has the charset "UTF-8",
    // an empty language, which is ignored, and the escaped name. A value with fewer than two
    // quotes gives nothing.
    size_t q1 = value.find('\'');
    if (q1 == std::string_view::npos) return std::nullopt;
    size_t q2 = value.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    std::string charset = ToLower(value.substr(0, q1));
    std::string decoded = PercentDecode(value.substr(q2 + 1));
    if (charset == "utf-8") return decoded;
    if (charset == "iso-8859-1") return Latin1ToUtf8(decoded);
    return std::nullopt;
}

}  // namespace

// Only the last coding of the list counts: "gzip, chunked" is true, "chunked, gzip" is false.
bool IsChunkedCoding(std::string_view value) {
    std::string codings = Trim(value);
    size_t comma = codings.rfind(',');
    std::string last = Trim(comma == std::string::npos ? std::string_view(codings)
                                                       : std::string_view(codings).substr(comma + 1));
    return EqualsNoCase(last, "chunked");
}

bool IsHtmlType(std::string_view value) {
    return FindNoCase(value, "text/html") != std::string_view::npos;
}

bool IsMirrorListType(std::string_view value) {
    return FindNoCase(value, "file-mirror-list") != std::string_view::npos ||
           FindNoCase(value, "cnet-vsl") != std::string_view::npos;
}

std::string ByteRangesDelimiter(std::string_view contentType) {
    if (FindNoCase(contentType, "multipart") == std::string_view::npos ||
        FindNoCase(contentType, "byterange") == std::string_view::npos)
        return {};
    for (const auto& [name, text] : Parameters(contentType)) {
        if (name != "boundary") continue;
        // The first boundary parameter decides alone: when it is unusable the result is empty,
        // even if another one follows.
        if (text.empty() || text.size() > 70 || HasControl(text)) return {};
        return "--" + text;
    }
    return {};
}

std::string ContentDispositionFileName(std::string_view value) {
    std::string plain;
    std::optional<std::string> extended;
    for (const auto& [name, text] : Parameters(value)) {
        // An entry that cannot be decoded leaves extended unset, so a later filename* still gets
        // its chance. Both names are gathered before the choice, which makes their order in the
        // header irrelevant.
        if (name == "filename*" && !extended) extended = ExtendedValue(text);
        if (name == "filename" && plain.empty()) plain = text;
    }
    std::string name = extended && !extended->empty() ? *extended : plain;
    // Only the last path piece counts; a server does not choose our folders.
    return SafeFileComponent(FileNameOf(name), "");
}

std::optional<std::string> LocationTarget(std::string_view value) {
    std::string target = Trim(value);
    if (target.empty() || HasControl(target)) return std::nullopt;
    return target;
}

std::optional<int64_t> RetryAfterSeconds(std::string_view value, int64_t nowUtc) {
    std::string text = Trim(value);
    if (text.empty()) return std::nullopt;
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        int64_t seconds = 0;
        for (char c : text) {
            // Tested before multiplying, so the sum cannot overflow: once another digit might pass
            // the 64-bit limit, the longest possible wait is returned instead of a wrapped,
            // perhaps negative, number.
            if (seconds > (std::numeric_limits<int64_t>::max() - 9) / 10)
                return std::numeric_limits<int64_t>::max();
            seconds = seconds * 10 + (c - '0');
        }
        return seconds;
    }
    std::optional<int64_t> when = ParseHttpDate(text);
    if (!when) return std::nullopt;
    return *when > nowUtc ? *when - nowUtc : 0;
}

std::string ContentMd5Hex(std::string_view value) {
    std::string bytes = Base64Decode(Trim(value));
    // The digest length is the test for a usable value: a decoded text of any other length is
    // dropped here and never becomes a checksum.
    if (bytes.size() != 16) return {};
    return HexLower(bytes);
}

std::optional<std::string> PragmaMirrorUrl(std::string_view pragmaValue) {
    std::string value = Trim(pragmaValue);
    if (!StartsWithNoCase(value, "mirror_url=") && !StartsWithNoCase(value, "mirror-url="))
        return std::nullopt;
    // Both accepted prefixes are 11 characters long, so one cut serves either. The control byte
    // test must come after the decoding, because "%0D%0A" turns into a real line break only here.
    std::string url = UnescapeUrl(StripQuotes(Trim(std::string_view(value).substr(11))));
    if (url.empty() || HasControl(url)) return std::nullopt;
    return url;
}

bool IsMirrorUrlHeader(std::string_view name) {
    // Compares only the start of the name, so numbered forms such as "Mirror-URL2" count as well.
    return StartsWithNoCase(name, "Mirror-URL") || StartsWithNoCase(name, "X-Mirror-URL");
}

std::optional<std::string> MirrorHeaderUrl(std::string_view value) {
    std::string url = Trim(value);
    if (url.empty() || HasControl(url)) return std::nullopt;
    return url;
}

bool RefusesAcceleration(std::string_view name, std::string_view value) {
    std::string v = Trim(value);
    if (EqualsNoCase(name, "Pragma"))
        return StartsWithNoCase(v, "acceleration=no") || StartsWithNoCase(v, "acceleration=ban") ||
               StartsWithNoCase(v, "accelerate=no");
    if (StartsWithNoCase(name, "Acceleration") || StartsWithNoCase(name, "Accelerate"))
        return StartsWithNoCase(v, "No") || StartsWithNoCase(v, "Ban");
    return false;
}

}  // namespace wf
