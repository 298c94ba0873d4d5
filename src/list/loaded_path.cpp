#include "list/loaded_path.h"

#include "platform/paths.h"

namespace wf {

std::string AnchoredLoadedFile(std::string_view fileIn, const std::string& defaultDir) {
    std::string file = NormalSeparators(fileIn);
    if (file.empty() || IsFullPath(file)) return file;
    const char sep = PreferredSeparator();
    // "C:x" and "\x" on Windows: a root, but the current one of whoever runs us. Only the name is
    // kept; a folder path ("\x\") gives the folder itself, so the item still adds its file name.
    if (RootLength(file) > 0) return file.back() == sep ? defaultDir : defaultDir + LastComponent(file);
    // A bare file name is placed in the default folder by the item itself.
    if (file.find(sep) == std::string::npos) return file;
    // A Windows drive read on Linux.
    const bool drive = file.size() >= 2 && file[1] == ':' &&
                       ((file[0] >= 'A' && file[0] <= 'Z') || (file[0] >= 'a' && file[0] <= 'z'));
    bool dotDot = false;
    for (size_t at = 0; at <= file.size();) {
        size_t end = file.find(sep, at);
        if (end == std::string::npos) end = file.size();
        if (file.compare(at, end - at, "..") == 0) dotDot = true;
        at = end + 1;
    }
    if (drive || dotDot) {
        const std::string name = file.substr(file.find_last_of(sep) + 1);
        return defaultDir + name;  // a folder path ("../") gives the folder itself
    }
    const std::string here = std::string(".") + sep;
    while (file.compare(0, 2, here) == 0) file.erase(0, 2);
    return defaultDir + file;
}

}  // namespace wf
