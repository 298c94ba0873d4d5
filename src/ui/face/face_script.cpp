/*
 * Builds the script text for a call into the page and reads back its answer. FaceCallScript joins
 * the fixed helper with the function name and arguments, each passed through JsonString, which
 * relies on Utf8Length to let only well-formed text through. The helper answers with two flag
 * digits followed by the value's text, and ParseFaceCallResult takes that apart, so the two must
 * change together.
 */
#include "ui/face/face_script.h"

#include <cstdio>

namespace wf {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range. The bytes C0 AF decode
    // to 0x2F, below the two-byte minimum 0x80, so they are not accepted as a "/".
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Takes codes up to 0xFFFF: the six characters and the closing zero fit the buffer.
void AppendEscape(std::string& out, unsigned code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    out += buf;
}

// The helper that runs in the page: f the function's name, a its arguments.
constexpr std::string_view kCallHelper =
    "(function(f,a){var ok=false,r;"
    "try{var fn=window[f];if(typeof fn==='function'){r=fn.apply(window,a);ok=true;}}catch(e){ok=false;}"
    "if(a.length&&(!ok||!r)){var id=f.split('Set').join('').toLowerCase();"
    "var all=document.getElementsByTagName('*');"
    "for(var i=0;i<all.length;i++){var e=all[i];"
    "if(e.id&&e.id.toLowerCase()===id){e.textContent=(a.length>1&&a[1]!=='')?a[1]:a[0];break;}}}"
    "var t='';try{t=(r===undefined||r===null)?'':String(r);}catch(e){t='';}"
    "return (ok?'1':'0')+(r?'1':'0')+t;})(";

}  // namespace

std::string JsonString(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = Utf8Length(s, i);
        if (n == 0) {
            out += "\\ufffd";
            // Only one byte is skipped, so a valid character right after a broken byte is still
            // kept.
            ++i;
            continue;
        }
        // E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which older JavaScript engines treat as
        // line ends inside a string literal.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            AppendEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        } else if (n > 1) {
            out.append(s.substr(i, n));
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&' || c == '\'') {
            AppendEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
        i += n;
    }
    out += '"';
    return out;
}

// The helper ends with an open call, which the name, the argument array and "])" complete. Its
// fallback looks for an element id without "Set", ignoring case: wftSetFileName writes to
// "wftfilename", taking the second argument when that is not empty, else the first.
std::string FaceCallScript(std::string_view function, const std::vector<std::string>& args) {
    std::string script(kCallHelper);
    script += JsonString(function);
    script += ",[";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) script += ',';
        script += JsonString(args[i]);
    }
    script += "])";
    return script;
}

FaceCallResult ParseFaceCallResult(std::string_view value) {
    FaceCallResult r;
    // An answer without both flags counts as not called. "100" means called, not truthy, text "0".
    if (value.size() < 2) return r;
    r.called = value[0] == '1';
    r.truthy = value[1] == '1';
    r.text = std::string(value.substr(2));
    return r;
}

}  // namespace wf
