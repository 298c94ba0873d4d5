/*
 * Measures files on disk and weighs those lengths against recorded numbers, to decide how many
 * bytes count as done and whether a file may already be complete under its final name; a length of
 * -1 means no usable regular file.
 */
#include "list/load_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "list/download_item.h"
#include "util/text.h"

namespace wf {

int64_t RegularFileLength(const std::string& path) {
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t WrittenFileLength(const std::string& path) {
    const int64_t length = RegularFileLength(path);
    if (length <= 0) return length;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    const int64_t block = ::fstat(fd, &st) == 0 && st.st_blksize > 0 ? st.st_blksize : 4096;
    ::close(fd);
    // A file system that cannot tell holes answers with the file's end.
    if (hole < 0 || hole >= length) return length;
    // Bytes past the first hole don't count, and one block before it is given up too: a hole at
    // 1048576 with 4096-byte blocks gives 1044480.
    return std::max<int64_t>(static_cast<int64_t>(hole) - block, 0);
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
