#include "app/xml_escape.h"

#include <cstdint>

#include "util/encoding.h"

namespace wf {

namespace {

// The character a reference at text[0] ("&...;") stands for, and its length; 0 when it is none.
size_t ReadReference(std::string_view text, std::string& out) {
    size_t semi = text.find(';');
    if (semi == std::string_view::npos || semi > 10) return 0;
    std::string_view body = text.substr(1, semi - 1);
    static const struct {
        const char* name;
        char c;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& n : kNamed) {
        if (body == n.name) {
            out += n.c;
            return semi + 1;
        }
    }
    if (body.size() < 2 || body[0] != '#') return 0;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    uint32_t cp = 0;
    for (char c : digits) {
        int d = (c >= '0' && c <= '9')          ? c - '0'
                : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                : -1;
        if (d < 0) return 0;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        if (cp > 0x10FFFF) return 0;
    }
    // No NUL, no line break (a value cannot hold one), no surrogate halves.
    if (cp == 0 || cp == '\r' || cp == '\n' || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    AppendUtf8(out, cp);
    return semi + 1;
}

}  // namespace

std::string XmlUnescape(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            size_t used = ReadReference(text.substr(i), out);
            if (used > 0) {
                i += used;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string XmlEscape(std::string_view text, bool name) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool atEnd = i == 0 || i + 1 == text.size();
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += name ? "&quot;" : "\"";
                break;
            case '\'':
                out += name ? "&apos;" : "'";
                break;
            case ' ':
                out += (name || atEnd) ? "&#32;" : " ";
                break;
            case '\t':
                out += (name || atEnd) ? "&#9;" : "\t";
                break;
            case '/':
                out += name ? "&#47;" : "/";
                break;
            case '!':
            case '?':
                out += (name && i == 0) ? (c == '!' ? "&#33;" : "&#63;") : std::string(1, c);
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace wf
