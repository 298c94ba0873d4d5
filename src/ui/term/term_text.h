// Text as a terminal shows it: the columns it takes, and lines broken at blanks to a width, so a
// sentence never parts mid-word where the terminal's edge happens to fall.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace wf {

// Columns a text takes: one per UTF-8 character; escape sequences (colours, bold) take none.
size_t TextColumns(const std::string& text);

// The text cut at a blank outside brackets to at most width columns, with "..." when cut; "" when
// not even its first word fits.
std::string CutAtWord(const std::string& text, size_t width);

// What becomes of a word wider than a whole line.
enum class LongWords {
    Keep,  // a line of its own, whole: the terminal breaks it (a path or an address stays one word)
    Cut,   // cut into lines of width columns
};

// Each line of the text in lines of at most width columns, broken at blanks and tabs (the blank
// at a break goes; other blanks, indentation too, stay as they are, unless one blank in their place
// keeps the next word on the line). Escape sequences take no
// columns and stay in place, so a bold or coloured run keeps its look across a break. A no-break
// space holds its word together and is printed as a blank. Width 0: the lines as they are.
std::string WrapAtWords(const std::string& text, size_t width, LongWords longWords = LongWords::Keep);

// Writes text to out (WriteText, so a Windows console gets it whole), wrapped to one column short
// of out's terminal width; a file or a pipe gets the lines as they are. Carriage returns go, and
// out is flushed.
void WriteWrapped(std::FILE* out, const std::string& text, LongWords longWords = LongWords::Keep);

}  // namespace wf
