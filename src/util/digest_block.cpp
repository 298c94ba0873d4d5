#include "util/digest_block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace wf {

bool ReadFileBlocks(const std::string& path, size_t blockSize,
                    const std::function<void(const char*, size_t)>& add,
                    const std::function<void(int64_t, int64_t)>& progress) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    int64_t size = (fstat(fd, &st) == 0) ? static_cast<int64_t>(st.st_size) : 0;
    std::vector<char> block(blockSize);
    int64_t position = 0;
    for (;;) {
        ssize_t got = read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        add(block.data(), static_cast<size_t>(got));
        position += got;
        if (progress) progress(position, size);
    }
    close(fd);
    return true;
}

}  // namespace wf
