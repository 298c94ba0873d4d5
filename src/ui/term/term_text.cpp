#include "ui/term/term_text.h"

#include "ui/term/console.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr size_t kTabStop = 8;

// The length of the escape sequence at text[at] ("\033[1;4m"), 0 when none starts there.
size_t EscapeAt(const std::string& text, size_t at) {
    if (text[at] != '\033' || at + 1 >= text.size() || text[at + 1] != '[') return 0;
    for (size_t i = at + 2; i < text.size(); ++i)
        if (text[i] >= 0x40 && text[i] <= 0x7e) return i + 1 - at;
    return text.size() - at;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The column after blanks starting at column col.
size_t AfterBlanks(const std::string& blanks, size_t col) {
    for (char c : blanks) col = c == '\t' ? (col / kTabStop + 1) * kTabStop : col + 1;
    return col;
}

std::string WrapLine(const std::string& line, size_t width, LongWords longWords) {
    std::string out;
    size_t col = 0;
    bool wordOnLine = false;
    for (size_t i = 0; i < line.size();) {
        const size_t blanksAt = i;
        while (i < line.size() && IsBlank(line[i])) ++i;
        const std::string blanks = line.substr(blanksAt, i - blanksAt);
        const size_t wordAt = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        const std::string word = line.substr(wordAt, i - wordAt);
        const size_t columns = TextColumns(word);
        if (word.empty()) {
            out += blanks;  // the line ends in them (a prompt's blank before the answer)
            break;
        }
        if (wordOnLine && AfterBlanks(blanks, col) + columns > width) {
            // Blanks that line up a column give way to one where that keeps the word on the line.
            const bool oneFits = col + 1 + columns <= width;
            out += oneFits ? " " : "\n";
            col = oneFits ? col + 1 : 0;
        } else {
            out += blanks;
            col = AfterBlanks(blanks, col);
        }
        wordOnLine = true;
        if (longWords == LongWords::Keep || col + columns <= width) {
            out += word;
            col += columns;
            continue;
        }
        // Cut where the width ends, never inside a character or an escape.
        for (size_t k = 0; k < word.size();) {
            size_t n = EscapeAt(word, k);
            if (n == 0) {
                if (col >= width) {
                    out += "\n";
                    col = 0;
                }
                n = 1;
                while (k + n < word.size() && (static_cast<unsigned char>(word[k + n]) & 0xC0) == 0x80) ++n;
                ++col;
            }
            out.append(word, k, n);
            k += n;
        }
    }
    return out;
}

}  // namespace

size_t TextColumns(const std::string& text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        if (const size_t escape = EscapeAt(text, i)) {
            i += escape;
            continue;
        }
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
        ++i;
    }
    return n;
}

std::string CutAtWord(const std::string& text, size_t width) {
    if (TextColumns(text) <= width) return text;
    const std::string dots = "...";
    if (width <= dots.size()) return "";
    // The longest run of whole words that leaves room for the dots. A blank in brackets is no
    // place to cut: "(31.5 MB)" is one figure.
    std::string best;
    int depth = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '(') ++depth;
        if (text[at] == ')' && depth > 0) --depth;
        if (text[at] != ' ' || depth > 0) continue;
        std::string head = text.substr(0, at);
        while (!head.empty() && (head.back() == ' ' || head.back() == ',' || head.back() == ';')) head.pop_back();
        if (head.empty()) continue;
        if (TextColumns(head) + dots.size() > width) break;
        best = head;
    }
    return best.empty() ? "" : best + dots;
}

std::string WrapAtWords(const std::string& text, size_t width, LongWords longWords) {
    std::string out;
    if (width == 0) {
        out = text;
    } else {
        for (size_t start = 0;;) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            out += WrapLine(line, width, longWords);
            if (end == std::string::npos) break;
            out += "\n";
            start = end + 1;
        }
    }
    return ReplaceAll(out, kNoBreakSpace, " ");
}

void WriteWrapped(std::FILE* out, const std::string& text, LongWords longWords) {
    if (!out) return;
    std::string plain;
    plain.reserve(text.size());
    for (char c : text)
        if (c != '\r') plain += c;
    // One column short: a line that fills the width wraps early on some terminals.
    const int width = TerminalWidth(::fileno(out));
    WriteText(out, WrapAtWords(plain, width > 1 ? static_cast<size_t>(width - 1) : 0, longWords));
    std::fflush(out);
}

}  // namespace wf
