// The item's error texts: a code that what reads the list understands, then the cause in plain
// words on the same line. Every layer that stops an item builds its text here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wf {

// A text about an answer (often with the server's own words in it) made fit for one line of an
// error text: control bytes become blanks, runs of blanks one, bytes that are not whole UTF-8
// characters "?", both ends trimmed, and at most maxBytes long (cut at a character, with "...").
std::string OneLineCause(std::string_view text, size_t maxBytes = 160);
// The item's error text: its code (such as "ERR:ServerProblem(?): ", kept first for what reads
// the code) followed by the cause on the same line.
std::string ErrorWithCause(std::string_view code, std::string_view cause);

// The two halves of an error text made by ErrorWithCause: the code without "ERR:" and the cause,
// both trimmed. A text not in that form is all cause, with no code.
struct ItemErrorParts {
    std::string code;
    std::string cause;
};
ItemErrorParts SplitItemError(std::string_view text);

// Whether the error says the file cannot be had from its server as it stands (not there, refused,
// an address or answer that trying again would not change), so that waiting and trying again is
// pointless; a lost connection, a busy server, a login or a disk are not.
bool IsPermanentItemError(std::string_view text);

}  // namespace wf
