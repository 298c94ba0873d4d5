#include "app/data_block.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "app/app_name.h"
#include "app/hidden_text.h"
#include "app/ini_store.h"
#include "platform/fs.h"
#include "platform/mapped_file.h"
#include "platform/message_box.h"
#include "res/strings.h"

namespace wf {

namespace {

constexpr HiddenText kIniStart("----START-DATA----");
constexpr HiddenText kXmlStart("<!-- START DATA -->");
constexpr HiddenText kXmlDecl("<?xml");
constexpr HiddenText kIniEnd("----END-DATA----");
constexpr HiddenText kXmlEnd("<!-- END DATA -->");

// Fields are read at their offsets in the file, in the file's byte order, so no system header
// (<elf.h>, <windows.h>) is needed and the builder on Linux reads a Windows program as well.
class CImageReader {
  public:
    CImageReader(std::string_view image, bool bigEndian) : m_image(image), m_big(bigEndian) {}
    // False when [at, at + size) is not inside the file; value is then left 0.
    bool Get(uint64_t at, unsigned size, uint64_t& value) const {
        value = 0;
        if (at > m_image.size() || m_image.size() - at < size) return false;
        for (unsigned i = 0; i < size; ++i) {
            const uint64_t byte = static_cast<unsigned char>(m_image[at + (m_big ? i : size - 1 - i)]);
            value = (value << 8) | byte;
        }
        return true;
    }
    uint64_t At(uint64_t at, unsigned size) const {
        uint64_t v = 0;
        Get(at, size, v);
        return v;
    }
    uint64_t Size() const { return m_image.size(); }

  private:
    std::string_view m_image;
    bool m_big;
};

// A table of count entries of entSize bytes at off that lies inside the file (a table that does
// not fit is not trusted); entries must hold at least want bytes.
bool TableFits(const CImageReader& r, uint64_t off, uint64_t count, uint64_t entSize, uint64_t want) {
    return count > 0 && entSize >= want && off <= r.Size() && count <= (r.Size() - off) / entSize;
}

// Where the fields of an ELF class sit (offsets and widths as the ELF format lays them out).
struct ElfLayout {
    unsigned word;  // bytes of an address or offset
    unsigned headerSize, phoff, shoff, phentsize, phnum, shentsize, shnum;
    unsigned phSize, pOffset, pFilesz;
    unsigned shSize, shType, shOffset, shSize_;
};
constexpr ElfLayout kElf64{8, 64, 32, 40, 54, 56, 58, 60, 56, 8, 32, 64, 4, 24, 32};
constexpr ElfLayout kElf32{4, 52, 28, 32, 42, 44, 46, 48, 32, 4, 16, 40, 4, 16, 20};
constexpr uint64_t kSectionNoBits = 8;  // SHT_NOBITS: .bss and the like take no room in the file

uint64_t ElfEnd(const CImageReader& r, const ElfLayout& l) {
    if (r.Size() < l.headerSize) return 0;
    uint64_t end = l.headerSize;
    const uint64_t phoff = r.At(l.phoff, l.word), phnum = r.At(l.phnum, 2), phent = r.At(l.phentsize, 2);
    if (TableFits(r, phoff, phnum, phent, l.phSize)) {
        end = std::max(end, phoff + phnum * phent);
        for (uint64_t i = 0; i < phnum; ++i) {
            const uint64_t at = phoff + i * phent;
            const uint64_t off = r.At(at + l.pOffset, l.word), size = r.At(at + l.pFilesz, l.word);
            if (off <= UINT64_MAX - size) end = std::max(end, off + size);
        }
    }
    const uint64_t shoff = r.At(l.shoff, l.word), shnum = r.At(l.shnum, 2), shent = r.At(l.shentsize, 2);
    if (TableFits(r, shoff, shnum, shent, l.shSize)) {
        end = std::max(end, shoff + shnum * shent);
        for (uint64_t i = 0; i < shnum; ++i) {
            const uint64_t at = shoff + i * shent;
            if (r.At(at + l.shType, 4) == kSectionNoBits) continue;
            const uint64_t off = r.At(at + l.shOffset, l.word), size = r.At(at + l.shSize_, l.word);
            if (off <= UINT64_MAX - size) end = std::max(end, off + size);
        }
    }
    return end;
}

size_t Find(std::string_view image, const std::string& marker, size_t from) {
    // Every position where the whole marker fits, the last one included: the builder ends the
    // file with the end marker.
    if (marker.empty() || image.size() < marker.size() || from > image.size() - marker.size())
        return std::string::npos;
    return image.find(marker, from);
}

}  // namespace

std::string MarkerText(BlockMarker marker) {
    switch (marker) {
        case BlockMarker::IniStart: return kIniStart.Reveal();
        case BlockMarker::XmlStart: return kXmlStart.Reveal();
        case BlockMarker::XmlDeclStart: return kXmlDecl.Reveal();
        case BlockMarker::IniEnd: return kIniEnd.Reveal();
        case BlockMarker::XmlEnd: return kXmlEnd.Reveal();
    }
    return {};
}

uint64_t ElfImageEnd(std::string_view image) {
    if (image.size() < 16 || image.substr(0, 4) != std::string_view("\x7f" "ELF", 4)) return 0;
    // Only our own byte order: the program reads its own file.
    const bool bigHost = std::endian::native == std::endian::big;
    if (image[5] != (bigHost ? 2 : 1)) return 0;
    const CImageReader r(image, bigHost);
    if (image[4] == 2) return ElfEnd(r, kElf64);
    if (image[4] == 1) return ElfEnd(r, kElf32);
    return 0;
}

uint64_t PeImageEnd(std::string_view image) {
    // PE files are little-endian on every machine.
    const CImageReader r(image, false);
    if (image.size() < 64 || image.substr(0, 2) != "MZ") return 0;
    const uint64_t pe = r.At(0x3C, 4);
    if (pe > image.size() || image.size() - pe < 24 || image.substr(pe, 4) != std::string_view("PE\0\0", 4)) return 0;
    const uint64_t coff = pe + 4;
    const uint64_t sections = r.At(coff + 2, 2), symbols = r.At(coff + 8, 4), symbolCount = r.At(coff + 12, 4);
    const uint64_t optional = coff + 20, optionalSize = r.At(coff + 16, 2);
    uint64_t end = optional + optionalSize;
    // SizeOfHeaders sits at the same place in PE32 and PE32+ optional headers.
    if (optionalSize >= 64) end = std::max(end, r.At(optional + 60, 4));
    const uint64_t table = optional + optionalSize;
    if (TableFits(r, table, sections, 40, 40)) {
        end = std::max(end, table + sections * 40);
        for (uint64_t i = 0; i < sections; ++i) {
            const uint64_t raw = r.At(table + i * 40 + 16, 4), at = r.At(table + i * 40 + 20, 4);
            if (raw > 0) end = std::max(end, at + raw);
        }
    }
    // A COFF symbol table (a program not stripped) and the string table right after it.
    if (symbols > 0 && TableFits(r, symbols, symbolCount, 18, 18)) {
        const uint64_t strings = symbols + symbolCount * 18;
        end = std::max(end, strings);
        uint64_t stringsSize = 0;
        if (r.Get(strings, 4, stringsSize) && stringsSize <= image.size() - strings) end = std::max(end, strings + stringsSize);
    }
    // The certificate table (a signature) is not counted: signed before the block was appended it
    // lies before the block anyway, and signed after, it follows the block, which would otherwise
    // be taken for part of the image.
    return end;
}

uint64_t ProgramImageEnd(std::string_view image) {
    const uint64_t elf = ElfImageEnd(image);
    return elf ? elf : PeImageEnd(image);
}

uint64_t DataBlockSearchStart(std::string_view image) {
    return std::max<uint64_t>(kDataBlockSearchStart, ProgramImageEnd(image));
}

BlockSpan FindDataBlock(std::string_view image) {
    BlockSpan span;
    // Past the program's own image, so none of its bytes can be taken for a marker.
    size_t from = static_cast<size_t>(std::min<uint64_t>(DataBlockSearchStart(image), image.size()));
    size_t at = Find(image, MarkerText(BlockMarker::IniStart), from);
    if (at == std::string::npos) {
        span.xml = true;
        at = Find(image, MarkerText(BlockMarker::XmlStart), from);
        if (at == std::string::npos) at = Find(image, MarkerText(BlockMarker::XmlDeclStart), from);
    }
    if (at == std::string::npos) return BlockSpan{};
    span.found = true;
    // The text starts 18 bytes on whichever marker matched (the length of the INI marker).
    span.begin = std::min(image.size(), at + MarkerText(BlockMarker::IniStart).size());
    span.end = image.size();
    for (BlockMarker endMarker : {BlockMarker::IniEnd, BlockMarker::XmlEnd}) {
        size_t e = Find(image, MarkerText(endMarker), span.begin);
        if (e != std::string::npos) {
            span.end = e;
            break;
        }
    }
    return span;
}

bool ExtractDataBlock(const std::string& programPath, const std::string& targetPath) {
    // Mapped, not read: only the headers and the tail past the image are looked at.
    CMappedFile image;
    if (!image.Open(programPath)) {
        ShowMessageBox(AppText(IDS_EXTRACT_ERROR), MB_OK);
        return false;
    }
    std::string_view bytes = image.View();
    BlockSpan span = FindDataBlock(bytes);
    if (!span.found) {
        ShowMessageBox(AppText(IDS_NOT_CUSTOMIZED), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    // Written whole and renamed into place, so a crash never leaves a torn working copy.
    if (!WriteFileAtomic(targetPath, bytes.substr(span.begin, span.end - span.begin), 0600)) {
        ShowMessageBox(AppText(IDS_EXTRACT_ERROR), MB_OK);
        return false;
    }
    if (span.xml) {
        IniStore store;
        store.LoadXml(targetPath);
        store.SetDirty();
        store.Save();
    }
    return true;
}

}  // namespace wf
