/*
 * Turns tagged text into runs to draw, or into plain strings for showing and measuring.
 * ParseMarkup keeps one style per character beside the text, removes matched tag pairs while
 * marking what lay between them, then groups equal neighbours. The two plain conversions are
 * single scans from left to right that do no pairing, so they also take out a lone tag that
 * ParseMarkup would leave visible.
 */
#include "ui/markup.h"

#include <cctype>
#include <cstring>

#include "util/text.h"

namespace wf {

namespace {

// The look of one character. Equality compares each field, so a difference in any of them starts a
// new run.
struct CharStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool red = false;
    bool grey = false;
    int link = -1;  // which <A> pair, so two links side by side stay two runs
    bool operator==(const CharStyle&) const = default;
};

// The tag at text[at] among tags ("BIU..."), as its letter, with closing set; 0 when none.
char TagAt(const std::string& text, size_t at, const char* tags, bool& closing) {
    if (text[at] != '<') return 0;
    size_t p = at + 1;
    closing = p < text.size() && text[p] == '/';
    if (closing) ++p;
    // The bound on p + 1 covers text[p] too, so "<B" at the end of the text is no tag.
    if (p + 1 >= text.size() || text[p + 1] != '>') return 0;
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[p])));
    // strchr would find the terminator of tags for a zero character, hence the test before it.
    return letter != 0 && std::strchr(tags, letter) ? letter : 0;
}

}  // namespace

bool IsMarkup(const std::string& text) {
    return text.find("<B>") != std::string::npos;
}

std::vector<TextRun> ParseMarkup(const std::string& text) {
    std::string s = text;
    // Runs parallel to s: whatever is erased from one must be erased from the other, or styles
    // slip onto the wrong characters.
    std::vector<CharStyle> styles(s.size());
    int links = 0;
    for (char tag : std::string("BIUREA")) {
        const std::string open = std::string("<") + tag + ">";
        const std::string close = std::string("</") + tag + ">";
        for (;;) {
            size_t o = FindNoCase(s, open);
            if (o == std::string::npos) break;
            // Only a closing tag after the opening one closes it: a stray closing tag in front
            // must not pair up backwards.
            size_t c = FindNoCase(s, close, o + open.size());
            // When nothing closes the first opening tag, nothing closes a later one either, so
            // this kind is done.
            if (c == std::string::npos) break;
            // The closing tag goes first, as erasing the opening one would shift c.
            s.erase(c, close.size());
            styles.erase(styles.begin() + static_cast<long>(c),
                         styles.begin() + static_cast<long>(c + close.size()));
            s.erase(o, open.size());
            styles.erase(styles.begin() + static_cast<long>(o),
                         styles.begin() + static_cast<long>(o + open.size()));
            // c was found before the opening tag went, so it moves left by that length. In
            // "<B>ab</B>" o is 0 and c is 5, which gives end 2: characters 0 and 1 turn bold.
            const size_t end = c - open.size();
            const int link = tag == 'A' ? links++ : -1;
            for (size_t k = o; k < end; ++k) {
                CharStyle& st = styles[k];
                switch (tag) {
                    case 'B':
                        st.bold = true;
                        break;
                    case 'I':
                        st.italic = true;
                        break;
                    case 'U':
                        st.underline = true;
                        break;
                    case 'R':
                        st.red = true;
                        break;
                    case 'E':
                        st.grey = true;
                        break;
                    case 'A':
                        st.link = link;
                        break;
                }
            }
        }
    }

    // Links are taken last, so their text is final now.
    std::vector<std::string> linkTexts(static_cast<size_t>(links));
    // A link may be split over several runs: "<A>go <B>now</B></A>" makes two, and both carry "go
    // now" as their link.
    for (size_t k = 0; k < s.size(); ++k)
        if (styles[k].link >= 0) linkTexts[static_cast<size_t>(styles[k].link)] += s[k];

    std::vector<TextRun> runs;
    for (size_t k = 0; k < s.size();) {
        const CharStyle st = styles[k];
        size_t e = k + 1;
        while (e < s.size() && styles[e] == st) ++e;
        TextRun run;
        run.text = s.substr(k, e - k);
        run.bold = st.bold;
        run.italic = st.italic;
        run.underline = st.underline;
        run.colour = st.grey ? TextRun::Grey : st.red ? TextRun::Red : TextRun::Normal;
        if (st.link >= 0) run.link = linkTexts[static_cast<size_t>(st.link)];
        runs.push_back(std::move(run));
        k = e;
    }
    return runs;
}

std::string MarkupPlainText(const std::string& text) {
    std::string out;
    for (size_t k = 0; k < text.size();) {
        bool closing = false;
        if (TagAt(text, k, "BIUREKA", closing)) {
            k += closing ? 4 : 3;
            continue;
        }
        out += text[k++];
    }
    return out;
}

// For example, "<B>Hi</B> <I>x</I>" is measured as "-Hi --x".
std::string MarkupMeasuringText(const std::string& text) {
    std::string out;
    for (size_t k = 0; k < text.size();) {
        bool closing = false;
        char tag = TagAt(text, k, "BIUREKA", closing);
        if (!tag) {
            out += text[k++];
            continue;
        }
        k += closing ? 4 : 3;
        if (closing) continue;
        if (tag == 'B' || tag == 'E' || tag == 'K') out += "-";
        if (tag == 'I') out += "--";
    }
    return out;
}

}  // namespace wf
