// The check of a download's file name against the type its server gives: when the server calls
// the file a program or a zip archive and the name the file is saved under has another extension,
// the user is told, since the name chosen may be wrong. Only those two kinds are worth a word; any
// other type, or a name without an extension, passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wf {

// The extension (with its dot, lower case) that the type stands for in our table, "" when the
// table has none. Parameters and case of the type are ignored.
std::string ExtensionForType(std::string_view contentType);

struct FileTypeMismatch {
    std::string registered;  // the type's extension, ".exe" or ".zip"
    std::string local;       // the saved file's own extension, as it is written
};

// The mismatch to warn about, for an answer from the file's start (offset 0) only: the local
// file's name has an extension, it is not ".ME" (a READ.ME), and it differs (case aside) from the
// type's, which is ".exe" or ".zip".
std::optional<FileTypeMismatch> CheckFileType(std::string_view contentType, std::string_view localPath,
                                              int64_t offset);

}  // namespace wf
