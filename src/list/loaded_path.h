// A file path read from a list or a data block is outside input: one that is not a full path would
// put the file under whatever folder the program was started from, and ".." could lead anywhere.
#pragma once

#include <string>
#include <string_view>

namespace wf {

// The path an item's `File` names, made safe when it is loaded: a full path stays as it is; a
// relative one goes below defaultDir (which ends in a separator); one with a ".." part, a drive
// letter on Linux ("D:\..."), or on Windows a root that is no full path ("D:x", "\x") keeps only its
// file name there (a folder path keeps none: the item names the file).
std::string AnchoredLoadedFile(std::string_view file, const std::string& defaultDir);

}  // namespace wf
