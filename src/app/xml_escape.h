// Escapes of the keyed store's XML form.
//
// The writer escapes what the reader would otherwise take for mark-up or drop (blanks at the ends
// of a value are trimmed; a blank or "/" in a name would end it); the reader turns the five named
// entities and numeric references back. Anything else after a "&" is kept as it is, so files
// written before any escaping (URLs with "&" in them) read as they always did.
#pragma once

#include <string>
#include <string_view>

namespace wf {

// The five named entities and character references (&#N;, &#xH;) turned back into their
// characters; NUL, line breaks and surrogate halves are never produced (the reference is kept).
std::string XmlUnescape(std::string_view text);

// Text made safe for the store's XML: "&", "<" and ">" always; for a name (an element's tag) also
// quotes, blanks, "/" and a leading "!" or "?"; for a value the blanks at its ends, which the reader
// would trim.
std::string XmlEscape(std::string_view text, bool name);

}  // namespace wf
