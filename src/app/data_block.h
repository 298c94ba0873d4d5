// The data block a publisher appends to a copy of the program: where it lies, its markers, and
// copying its text out into the working copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

// The block lies at or after this offset of the program file.
constexpr int64_t kDataBlockSearchStart = 300000;

enum class BlockMarker {
    IniStart,      // "----START-DATA----"
    XmlStart,      // the XML comment start line the builder writes
    XmlDeclStart,  // the XML declaration
    IniEnd,        // "----END-DATA----"
    XmlEnd,        // "<!-- END DATA -->"
};

// The marker in reading order. The program keeps every marker reversed among its constants and
// turns it round only here, so its own file never holds one where the search looks.
std::string MarkerText(BlockMarker marker);

// Where the block's text lies in a program image.
struct BlockSpan {
    bool found = false;
    bool xml = false;
    size_t begin = 0;  // first byte of the text
    size_t end = 0;    // one past its last byte
};
BlockSpan FindDataBlock(std::string_view image);

// Copies the block's text from the program file to target (a private file, replaced atomically).
// An XML block is then rewritten in the keyed store's own XML form. Shows the message and returns
// false when there is no block or the copy fails.
bool ExtractDataBlock(const std::string& programPath, const std::string& targetPath);

}  // namespace wf
