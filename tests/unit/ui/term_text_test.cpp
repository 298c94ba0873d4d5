// Text fitted to a terminal: cut at a blank, and broken into lines at blanks, with the escapes of
// bold and colour taking no room.
#include <gtest/gtest.h>

#include <string>

#include "ui/term/term_text.h"
#include "util/text.h"

namespace wf {
namespace {

TEST(CutAtWord, CutsAtABlankOrGivesNothing) {
    struct Case {
        const char* text;
        size_t width;
        const char* cut;
    } cases[] = {
        {"short", 10, "short"},
        {"The server closed the connection", 20, "The server closed..."},
        {"The server closed the connection", 13, "The server..."},
        {"The server closed the connection", 9, "The..."},
        {"Unbreakable_word_here and more", 12, ""},
        {"a, b; c", 6, "a..."},  // no comma before the dots
        {"Downloaded 2 files (31.5 MB) to /home/u in 0:00:08", 30, "Downloaded 2 files..."},  // a figure whole
        {"xyz", 2, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CutAtWord(c.text, c.width), c.cut) << c.text << " @" << c.width;
    EXPECT_EQ(TextColumns("Größe 5 MB"), 10u);
}

// A figure joined by a no-break space ('~' here) stays whole on its line, and shows a blank.
TEST(WrapAtWords, BreaksAtBlanksAndKeepsFiguresWhole) {
    struct Case {
        const char* text;
        size_t width;
        const char* wrapped;
    } cases[] = {
        {"fits as it is", 20, "fits as it is"},
        {"one two three", 8, "one two\nthree"},
        {"This run: 10.5~MB in 0:00:54, 200.1~KB/s on average.", 39,
         "This run: 10.5 MB in 0:00:54,\n200.1 KB/s on average."},
        {"in 200.1~KB/s", 0, "in 200.1 KB/s"},
        {"a_word_longer_than_the_line x", 5, "a_word_longer_than_the_line\nx"},
    };
    for (const Case& c : cases) {
        const std::string text = ReplaceAll(c.text, "~", kNoBreakSpace);
        EXPECT_EQ(WrapAtWords(text, c.width), c.wrapped) << c.text << " @" << c.width;
    }
}

// What a box shows on terminals of 40 and 80 columns (the views leave the last column free). The
// terminal's own edge would part "already" as "al / ready"; these lines end at blanks. '^' stands
// for the escape character of the bold run.
TEST(WrapAtWords, MessageTextsBreakAtBlanksOnEveryWidth) {
    const std::string running =
        "XWayfetchToteX is running already and downloading these files.  Let it finish, or close it, "
        "and try again.";
    const std::string bold = "Title: ^[1mXWayfetchToteX is ready to download^[0m big.iso.  It will be saved as "
                             "the file below.";
    const std::string address = "Could not reach https://downloads.example.com/releases/2027/big-file-name.iso: "
                                "the server refused.";
    struct Case {
        std::string text;
        size_t columns;
        LongWords longWords;
        const char* wrapped;
    } cases[] = {
        {running, 40, LongWords::Cut,
         "XWayfetchToteX is running already and\ndownloading these files.  Let it\nfinish, or close it, and try again."},
        {running, 80, LongWords::Cut,
         "XWayfetchToteX is running already and downloading these files.  Let it finish,\n"
         "or close it, and try again."},
        // The bold run goes on across the break: its escapes stay where they were.
        {bold, 40, LongWords::Cut,
         "Title: ^[1mXWayfetchToteX is ready to\ndownload^[0m big.iso.  It will be saved as\nthe file below."},
        {bold, 80, LongWords::Cut,
         "Title: ^[1mXWayfetchToteX is ready to download^[0m big.iso.  It will be saved as the\n"
         "file below."},
        // A word wider than the line: cut at the width, or kept whole on a line of its own.
        {address, 40, LongWords::Cut,
         "Could not reach\nhttps://downloads.example.com/releases/\n2027/big-file-name.iso: the server\nrefused."},
        {address, 40, LongWords::Keep,
         "Could not reach\nhttps://downloads.example.com/releases/2027/big-file-name.iso:\nthe server refused."},
        {address, 80, LongWords::Cut,
         "Could not reach https://downloads.example.com/releases/2027/big-file-name.iso:\nthe server refused."},
        // Paragraphs, indentation and the blank a prompt ends in stay; a cut never parts a character.
        {"Saved:\n\n  café-naïve-été-résumé-fiancé-déjà-vu-crème-brûlée.txt  is done\n  Go on? ", 40,
         LongWords::Cut, "Saved:\n\n  café-naïve-été-résumé-fiancé-déjà-vu-\ncrème-brûlée.txt  is done\n  Go on? "},
        // A summary's row, lined up for a longer name: one blank keeps its size beside it.
        {"  caf\u00e9.bin" + std::string(30, ' ') + "2.9 MB", 40, LongWords::Keep, "  café.bin 2.9 MB"},
        // A tab reaches the next stop of eight columns.
        {"   Name:\tA very long description of the file", 40, LongWords::Cut,
         "   Name:\tA very long description\nof the file"},
    };
    for (const Case& c : cases) {
        const std::string text = ReplaceAll(c.text, "^", "\033");
        const std::string wrapped = WrapAtWords(text, c.columns - 1, c.longWords);
        EXPECT_EQ(ReplaceAll(wrapped, "\033", "^"), c.wrapped) << c.columns;
        for (size_t start = 0, end; start <= wrapped.size(); start = end + 1) {
            end = wrapped.find('\n', start);
            if (end == std::string::npos) end = wrapped.size();
            const std::string line = wrapped.substr(start, end - start);
            if (c.longWords == LongWords::Cut && line.find('\t') == std::string::npos)
                EXPECT_LE(TextColumns(line), c.columns - 1) << line;
        }
    }
    EXPECT_EQ(TextColumns("\033[1;4mbold\033[0m"), 4u);
}

}  // namespace
}  // namespace wf
