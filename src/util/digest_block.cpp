#include "util/digest_block.h"

#include <vector>

#include "platform/fs.h"

namespace wf {

bool ReadFileBlocks(const std::string& path, size_t blockSize,
                    const std::function<void(const char*, size_t)>& add,
                    const std::function<void(int64_t, int64_t)>& progress) {
    const FileHandle fd = OpenFile(path, kOpenRead);
    if (fd == kNoFile) return false;
    FileInfo info;
    const int64_t size = FileInfoOf(fd, info) ? info.size : 0;
    std::vector<char> block(blockSize);
    int64_t position = 0;
    for (;;) {
        const int64_t got = ReadFileNext(fd, block.data(), block.size());
        if (got <= 0) break;
        add(block.data(), static_cast<size_t>(got));
        position += got;
        if (progress) progress(position, size);
    }
    CloseFile(fd);
    return true;
}

}  // namespace wf
