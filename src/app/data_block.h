// The data block a publisher appends to a copy of the program: where it lies, its markers, and
// copying its text out into the working copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

// The block lies at or after this offset of the program file, and after the program's own image
// (ELF or PE, see DataBlockSearchStart).
constexpr int64_t kDataBlockSearchStart = 300000;

// One past the last byte the ELF headers of image claim (section contents, segments and the
// header tables themselves); 0 when image is not an ELF file of our byte order. The value may pass
// the end of a truncated file.
uint64_t ElfImageEnd(std::string_view image);

// One past the last byte a PE file's headers claim (the headers, every section's raw data, a COFF
// symbol table and its strings; not the certificate table); 0 when image is not a PE file.
uint64_t PeImageEnd(std::string_view image);

// ElfImageEnd or PeImageEnd, whichever the file is; 0 for neither.
uint64_t ProgramImageEnd(std::string_view image);

// Where the search for a block starts: the later of kDataBlockSearchStart and the image's end.
uint64_t DataBlockSearchStart(std::string_view image);

enum class BlockMarker {
    IniStart,      // "----START-DATA----"
    XmlStart,      // the XML comment start line the builder writes
    XmlDeclStart,  // the XML declaration
    IniEnd,        // "----END-DATA----"
    XmlEnd,        // "<!-- END DATA -->"
};

// The marker in reading order. The program keeps every marker encoded among its constants and
// decodes it only here at run time, so its own file never holds one.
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
