#include "engine/item_errors.h"

#include "util/text.h"

namespace wf {

namespace {

// Bytes of the UTF-8 character that starts at text[i], 0 when none starts there. C1 control
// characters (U+0080 to U+009F) count as none: terminals may act on them.
size_t Utf8CharLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    if (n == 2 && c == 0xC2 && byte(i + 1) < 0xA0) return 0;
    if (n == 3 && c == 0xE0 && byte(i + 1) < 0xA0) return 0;   // overlong
    if (n == 3 && c == 0xED && byte(i + 1) >= 0xA0) return 0;  // surrogates
    if (n == 4 && c == 0xF0 && byte(i + 1) < 0x90) return 0;   // overlong
    if (n == 4 && c == 0xF4 && byte(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
    return n;
}

}  // namespace

std::string OneLineCause(std::string_view text, size_t maxBytes) {
    std::string out;
    bool cut = false;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::string_view piece;
        size_t step = 1;
        if (c < 0x20 || c == 0x7F) {
            piece = " ";
        } else if (c < 0x80) {
            piece = text.substr(i, 1);
        } else if (size_t n = Utf8CharLength(text, i)) {
            piece = text.substr(i, n);
            step = n;
        } else {
            piece = "?";
        }
        i += step;
        if (piece == " " && (out.empty() || out.back() == ' ')) continue;
        if (out.size() + piece.size() > maxBytes) {
            cut = true;
            break;
        }
        out += piece;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (cut) {
        // Room for the dots, taken off whole characters.
        while (!out.empty() && out.size() + 3 > maxBytes) {
            size_t start = out.size() - 1;
            while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
            out.resize(start);
        }
        out += "...";
    }
    return out;
}

std::string ErrorWithCause(std::string_view code, std::string_view cause) {
    std::string text(code);
    const std::string line = OneLineCause(cause);
    if (line.empty()) return text;
    if (!text.empty() && text.back() != ' ') text += ": ";
    return text + line;
}

ItemErrorParts SplitItemError(std::string_view text) {
    ItemErrorParts parts;
    if (!StartsWithNoCase(text, "ERR:")) {
        parts.cause = Trim(text);
        return parts;
    }
    const std::string_view rest = text.substr(4);
    const size_t colon = rest.find(':');
    parts.code = Trim(rest.substr(0, colon));
    if (colon != std::string_view::npos) parts.cause = Trim(rest.substr(colon + 1));
    return parts;
}

bool IsPermanentItemError(std::string_view text) {
    const std::string code = SplitItemError(text).code;
    for (const char* permanent : {"NotFound", "NotAllowedAccess", "BadURL", "Redirect", "SizeChanged"})
        if (EqualsNoCase(code, permanent)) return true;
    // "#404", "#416", "#204": answers of the server about the file itself.
    return code.size() == 4 && code[0] == '#' && (code[1] == '4' || code == "#204") &&
           code.find_first_not_of("0123456789", 1) == std::string::npos;
}

}  // namespace wf
