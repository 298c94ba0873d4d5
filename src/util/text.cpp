#include "util/text.h"

#include <algorithm>
#include <limits>

namespace wf {

namespace {

char LowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

size_t LastSeparator(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        if (IsPathSeparator(path[i - 1])) return i - 1;
    }
    return std::string_view::npos;
}

// Position of the extension's dot inside the file name part, or npos.
size_t ExtensionDot(std::string_view path) {
    size_t sep = LastSeparator(path);
    size_t nameStart = sep == std::string_view::npos ? 0 : sep + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < nameStart) return std::string_view::npos;
    return dot;
}

// Reads the digits shared by both ParseCount forms, clamping to [minValue, maxValue].
int64_t ParseClamped(std::string_view text, int64_t minValue, int64_t maxValue) {
    size_t i = 0;
    auto skipCommas = [&] {
        while (i < text.size() && text[i] == ',') ++i;
    };
    while (i < text.size() && (IsBlank(text[i]) || text[i] == ',')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate towards the sign so the most negative value is reachable without overflow.
    int64_t value = 0;
    bool clamped = false;
    for (skipCommas(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, skipCommas()) {
        if (clamped) continue;
        int digit = text[i] - '0';
        if (negative) {
            if (value < (minValue + digit) / 10) {
                value = minValue;
                clamped = true;
            } else {
                value = value * 10 - digit;
            }
        } else {
            if (value > (maxValue - digit) / 10) {
                value = maxValue;
                clamped = true;
            } else {
                value = value * 10 + digit;
            }
        }
    }
    return std::clamp(value, minValue, maxValue);
}

// Length of the longest prefix of text, at most limit bytes, that does not split a UTF-8 sequence.
size_t Utf8SafeLength(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t n = limit;
    // Step back over continuation bytes so the cut lands before a lead byte.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

bool IsBlankOrDot(char c) {
    return IsBlank(c) || c == '.';
}

std::string TrimBlanksAndDots(std::string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsBlankOrDot(text[b])) ++b;
    while (e > b && IsBlankOrDot(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

}  // namespace

// ---- Case and blanks ----

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerChar(c);
    return out;
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = UpperChar(c);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return CompareNoCase(a, b) == 0;
}

int CompareNoCase(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(LowerChar(a[i]));
        unsigned char cb = static_cast<unsigned char>(LowerChar(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
    if (from > text.size() || what.size() > text.size() - from) return std::string_view::npos;
    for (size_t i = from; i + what.size() <= text.size(); ++i) {
        if (EqualsNoCase(text.substr(i, what.size()), what)) return i;
    }
    return std::string_view::npos;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(std::string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

// ---- Local paths ----

bool IsPathSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string FileNameOf(std::string_view path) {
    size_t sep = LastSeparator(path);
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string FolderOf(std::string_view path) {
    size_t sep = LastSeparator(path);
    return sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep));
}

std::string ParentFolderOf(std::string_view path) {
    if (!path.empty() && IsPathSeparator(path.back())) path.remove_suffix(1);
    size_t sep = LastSeparator(path);
    return sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep + 1));
}

std::string ExtensionOf(std::string_view path) {
    size_t dot = ExtensionDot(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

std::string ExtensionWithDot(std::string_view path) {
    size_t dot = ExtensionDot(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string WithoutExtension(std::string_view path) {
    size_t dot = ExtensionDot(path);
    return std::string(dot == std::string_view::npos ? path : path.substr(0, dot));
}

std::string HostFirstLabel(std::string_view host) {
    return std::string(host.substr(0, host.find('.')));
}

std::string SafeFileComponent(std::string_view name, std::string_view fallback, PathStyle style) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            out += '_';
        else if (IsForbiddenNameChar(c, style))
            out += '-';  // as the name cleaners before this one write a ":" or a "|"
        else
            out += c;
    }
    out = TrimBlanksAndDots(out);
    if (IsReservedFileName(out, style)) out.insert(0, 1, '_');
    constexpr size_t kMaxComponent = 255;
    if (out.size() > kMaxComponent) {
        // Keep a short extension so the file still opens with the right program.
        std::string ext = ExtensionWithDot(out);
        if (ext.size() < 2 || ext.size() > 16) ext.clear();
        std::string_view stem(out.data(), out.size() - ext.size());
        std::string cut(stem.substr(0, Utf8SafeLength(stem, kMaxComponent - ext.size())));
        cut = TrimBlanksAndDots(cut);
        out = cut.empty() ? std::string() : cut + ext;
    }
    if (out.empty()) return std::string(fallback);
    return out;
}

// ---- Numbers ----

int32_t ParseCount(std::string_view text) {
    return static_cast<int32_t>(
        ParseClamped(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t ParseCount64(std::string_view text) {
    return ParseClamped(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

std::string Int64Text(int64_t value) {
    return std::to_string(value);
}

std::string DurationText(int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds);
    std::string secs = std::to_string(seconds % 60);
    if (secs.size() < 2) secs.insert(0, 1, '0');
    return std::to_string(seconds / 60) + ":" + secs;
}

// ---- Replacing and picking ----

std::string FillArgs(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string text(format);
    size_t from = 0;
    for (std::string_view arg : args) {
        const size_t at = text.find("%s", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, arg);
        from = at + arg.size();
    }
    return text;
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
    if (find.empty()) return std::string(text);
    bool once = replacement.find(find) != std::string_view::npos;
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(find, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(replacement);
        pos = hit + find.size();
        if (once) break;
    }
    out.append(text.substr(pos));
    return out;
}

std::string ReplaceChar(std::string_view text, char from, char to) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != from) {
            out += c;
        } else if (from != to) {
            out += to;
        }
    }
    return out;
}

std::string AttributeValue(std::string_view tagText, std::string_view name) {
    if (name.empty()) return std::string();
    for (size_t hit = FindNoCase(tagText, name); hit != std::string_view::npos;
         hit = FindNoCase(tagText, name, hit + 1)) {
        if (hit > 0 && IsWordChar(tagText[hit - 1])) continue;
        size_t i = hit + name.size();
        while (i < tagText.size() && IsBlank(tagText[i])) ++i;
        if (i >= tagText.size() || tagText[i] != '=') continue;
        ++i;
        while (i < tagText.size() && IsBlank(tagText[i])) ++i;
        if (i >= tagText.size()) return std::string();
        char quote = tagText[i];
        if (quote == '"' || quote == '\'') {
            size_t end = tagText.find(quote, i + 1);
            if (end == std::string_view::npos) end = tagText.size();
            return std::string(tagText.substr(i + 1, end - i - 1));
        }
        size_t end = i;
        while (end < tagText.size() && tagText[end] != ';' && tagText[end] != '>' && !IsBlank(tagText[end])) {
            ++end;
        }
        return std::string(tagText.substr(i, end - i));
    }
    return std::string();
}

std::string StripQuotes(std::string_view text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        return std::string(text.substr(1, text.size() - 2));
    }
    return std::string(text);
}

std::string NthField(std::string_view text, int n, char separator) {
    if (n < 0) return std::string();
    size_t start = 0;
    for (int i = 0; i < n; ++i) {
        size_t sep = text.find(separator, start);
        if (sep == std::string_view::npos) return std::string();
        start = sep + 1;
    }
    size_t end = text.find(separator, start);
    return std::string(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string NthWord(std::string_view text, int n) {
    if (n < 0) return std::string();
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    std::string_view rest = text.substr(b, e - b);
    int index = 0;
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t end = rest.find(' ', pos);
        if (end == std::string_view::npos) end = rest.size();
        if (index == n) return Trim(rest.substr(pos, end - pos));
        ++index;
        pos = end;
        while (pos < rest.size() && rest[pos] == ' ') ++pos;
    }
    return std::string();
}

}  // namespace wf
