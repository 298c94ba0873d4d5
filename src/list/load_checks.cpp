#include "list/load_checks.h"

#include <algorithm>

#include "list/download_item.h"
#include "platform/fs.h"
#include "util/text.h"

namespace wf {

int64_t RegularFileLength(const std::string& path) {
    FileInfo info;
    if (path.empty() || !PathInfo(path, info) || info.kind != FileInfo::kRegular) return -1;
    return info.size;
}

int64_t WrittenFileLength(const std::string& path) {
    const int64_t length = RegularFileLength(path);
    if (length <= 0) return length;
    const FileHandle fd = OpenFile(path, kOpenRead | kOpenNoFollow);
    if (fd == kNoFile) return -1;
    FileInfo info;
    const int64_t hole = FirstHoleOffset(fd);
    const int64_t block = FileInfoOf(fd, info) && info.blockSize > 0 ? info.blockSize : 4096;
    CloseFile(fd);
    // A file system that cannot tell holes answers with the file's end.
    if (hole < 0 || hole >= length) return length;
    return std::max<int64_t>(hole - block, 0);
}

// With 500 recorded, a partial of 300 gives 300 and one of 800 gives 800, but 500 if size is 600.
int64_t TrustedDoneCount(int64_t recorded, int64_t partialLength, int64_t size) {
    if (partialLength <= 0) return 0;
    const int64_t done = std::max<int64_t>(recorded, 0);
    if (partialLength <= done) return partialLength;
    if (size > 0 && partialLength > size) return done;
    return partialLength;
}

// A name that is nothing but the suffix yields "".
std::string FinalNameOfPartial(const std::string& path) {
    const std::string suffix = DownloadItem::kPartialSuffix;
    const size_t slash = path.find_last_of('/');
    const size_t nameLength = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    if (nameLength <= suffix.size() || !EndsWithNoCase(path, suffix)) return "";
    return path.substr(0, path.size() - suffix.size());
}

// Even an empty partial (length 0) rules this out, as does an unknown size.
bool MayBeFinishedUnderFinalName(int64_t partialLength, int64_t finalLength, int64_t size) {
    return partialLength < 0 && size > 0 && finalLength == size;
}

}  // namespace wf
