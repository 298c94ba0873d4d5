#include "protocols/http/file_type_check.h"

#include <cstdint>

#include "util/text.h"

namespace wf {

namespace {

struct TypeExtension {
    std::string_view type;
    std::string_view extension;
};

// The types servers and desktops use for programs and zip archives, and a few common others so
// that a type of another kind is never taken for one of these.
constexpr TypeExtension kTable[] = {
    {"application/zip", ".zip"},
    {"application/x-zip", ".zip"},
    {"application/x-zip-compressed", ".zip"},
    {"application/x-msdownload", ".exe"},
    {"application/x-msdos-program", ".exe"},
    {"application/x-dosexec", ".exe"},
    {"application/x-ms-dos-executable", ".exe"},
    {"application/vnd.microsoft.portable-executable", ".exe"},
    {"application/x-executable", ".exe"},
    {"application/exe", ".exe"},
    {"application/pdf", ".pdf"},
    {"application/gzip", ".gz"},
    {"application/x-gzip", ".gz"},
    {"application/x-tar", ".tar"},
    {"application/x-7z-compressed", ".7z"},
    {"application/vnd.rar", ".rar"},
    {"application/x-rar-compressed", ".rar"},
    {"application/x-iso9660-image", ".iso"},
    {"application/vnd.debian.binary-package", ".deb"},
    {"application/x-rpm", ".rpm"},
    {"audio/mpeg", ".mp3"},
    {"video/mp4", ".mp4"},
    {"image/jpeg", ".jpg"},
    {"image/png", ".png"},
    {"text/plain", ".txt"},
    {"text/html", ".html"},
};

std::string_view LastPart(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ExtensionForType(std::string_view contentType) {
    const std::string type = ToLower(Trim(contentType.substr(0, contentType.find(';'))));
    for (const TypeExtension& entry : kTable)
        if (type == entry.type) return std::string(entry.extension);
    return std::string();
}

std::optional<FileTypeMismatch> CheckFileType(std::string_view contentType, std::string_view localPath,
                                              int64_t offset) {
    if (offset != 0) return std::nullopt;
    const std::string registered = ExtensionForType(contentType);
    if (registered != ".exe" && registered != ".zip") return std::nullopt;
    const std::string_view name = LastPart(localPath);
    const size_t dot = name.find_last_of('.');
    // A name that is only an extension (".profile") has none.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    const std::string_view local = name.substr(dot);
    if (EqualsNoCase(local, ".ME") || EqualsNoCase(local, registered)) return std::nullopt;
    return FileTypeMismatch{registered, std::string(local)};
}

}  // namespace wf
