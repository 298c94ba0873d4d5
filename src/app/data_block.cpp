#include "app/data_block.h"

#include <algorithm>
#include <cstring>

#include "app/app_name.h"
#include "app/ini_store.h"
#include "app/memory.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "res/strings.h"

namespace wf {

namespace {

// Reversed on purpose: see MarkerText.
constexpr const char* kReversedMarkers[] = {
    "----ATAD-TRATS----", ">-- ATAD TRATS --!<", "lmx?<", "----ATAD-DNE----", ">-- ATAD DNE --!<",
};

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
    std::string s = kReversedMarkers[static_cast<int>(marker)];
    std::reverse(s.begin(), s.end());
    return s;
}

BlockSpan FindDataBlock(std::string_view image) {
    BlockSpan span;
    size_t from = std::min<size_t>(kDataBlockSearchStart, image.size());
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
    CMemory image;
    if (!image.LoadFile(programPath)) {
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
