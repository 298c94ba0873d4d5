#include "platform/trusted_folder.h"

#include "platform/paths.h"

namespace wf {

namespace {

// Where the part after the last separator starts (0 when there is none).
size_t LastPartStart(const std::string& path) {
    size_t after = path.size();
    while (after > 0 && !IsSeparator(path[after - 1])) --after;
    return after;
}

}  // namespace

std::string LastPathPart(const std::string& path) {
    return path.substr(LastPartStart(path));
}

std::string FolderPartOf(const std::string& path) {
    const size_t after = LastPartStart(path);
    if (after == 0) return ".";
    const size_t root = RootLength(path);
    return after <= root ? path.substr(0, root) : path.substr(0, after - 1);
}

}  // namespace wf
