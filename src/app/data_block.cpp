#include "app/data_block.h"

#include <elf.h>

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

template <typename T>
bool Read(std::string_view image, uint64_t at, T& value) {
    if (at > image.size() || image.size() - at < sizeof(T)) return false;
    memcpy(&value, image.data() + at, sizeof(T));
    return true;
}

// The ELF end for one class of header (32- or 64-bit).
template <typename Ehdr, typename Phdr, typename Shdr>
uint64_t ElfEnd(std::string_view image) {
    Ehdr eh;
    if (!Read(image, 0, eh)) return 0;
    uint64_t end = sizeof(Ehdr);
    auto table = [&](uint64_t off, uint64_t count, uint64_t entSize, uint64_t want) -> bool {
        // A table that doesn't fit the file is not trusted.
        if (count == 0 || entSize < want || off > image.size() || count > (image.size() - off) / entSize)
            return false;
        end = std::max(end, off + count * entSize);
        return true;
    };
    if (table(eh.e_phoff, eh.e_phnum, eh.e_phentsize, sizeof(Phdr))) {
        for (uint64_t i = 0; i < eh.e_phnum; ++i) {
            Phdr ph;
            Read(image, eh.e_phoff + i * eh.e_phentsize, ph);
            if (ph.p_offset <= UINT64_MAX - ph.p_filesz) end = std::max<uint64_t>(end, ph.p_offset + ph.p_filesz);
        }
    }
    if (table(eh.e_shoff, eh.e_shnum, eh.e_shentsize, sizeof(Shdr))) {
        for (uint64_t i = 0; i < eh.e_shnum; ++i) {
            Shdr sh;
            Read(image, eh.e_shoff + i * eh.e_shentsize, sh);
            // .bss and the like take no room in the file.
            if (sh.sh_type == SHT_NOBITS) continue;
            if (sh.sh_offset <= UINT64_MAX - sh.sh_size) end = std::max<uint64_t>(end, sh.sh_offset + sh.sh_size);
        }
    }
    return end;
}

size_t Find(std::string_view image, const std::string& marker, size_t from) {
    // Every position where the whole marker fits, the last one included: the builder ends the
    // file with the end marker.
    if (marker.empty() || image.size() < marker.size() || from > image.size() - marker.size())
        return std::string::npos;
    const char* base = image.data();
    const void* hit = memmem(base + from, image.size() - from, marker.data(), marker.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - base) : std::string::npos;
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
    if (image.size() < EI_NIDENT || memcmp(image.data(), ELFMAG, SELFMAG) != 0) return 0;
    // Only our own byte order: the program reads its own file.
    const bool littleHost = std::endian::native == std::endian::little;
    if (image[EI_DATA] != (littleHost ? ELFDATA2LSB : ELFDATA2MSB)) return 0;
    if (image[EI_CLASS] == ELFCLASS64) return ElfEnd<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(image);
    if (image[EI_CLASS] == ELFCLASS32) return ElfEnd<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(image);
    return 0;
}

uint64_t DataBlockSearchStart(std::string_view image) {
    return std::max<uint64_t>(kDataBlockSearchStart, ElfImageEnd(image));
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
