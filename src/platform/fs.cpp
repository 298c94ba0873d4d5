// The parts of the file helpers that need nothing of the system but the calls of fs.h.
#include "platform/fs.h"

namespace wf {

std::string DirName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool CopyFileAtomic(const std::string& from, const std::string& to, unsigned mode) {
    std::string data;
    if (!ReadWholeFile(from, data, true)) return false;
    return WriteFileAtomic(to, data, mode);
}

int TempFilePid(std::string_view name) {
    // ".tmp-" digits "-" digits at the very end.
    size_t at = name.rfind(".tmp-");
    if (at == std::string_view::npos) return 0;
    std::string_view rest = name.substr(at + 5);
    size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size() || dash > 9) return 0;
    for (size_t i = 0; i < rest.size(); ++i)
        if (i != dash && (rest[i] < '0' || rest[i] > '9')) return 0;
    int pid = 0;
    for (size_t i = 0; i < dash; ++i) pid = pid * 10 + (rest[i] - '0');
    return pid;
}

bool IsResumableFile(const FileInfo& info) {
    return info.kind == FileInfo::kRegular && info.ownedByUser && info.links == 1;
}

bool ReadExactAt(FileHandle file, void* buffer, size_t n, int64_t offset) {
    char* p = static_cast<char*>(buffer);
    while (n > 0) {
        const int64_t r = ReadFileAt(file, p, n, offset);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        offset += r;
    }
    return true;
}

bool WriteExactAt(FileHandle file, const void* data, size_t n, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const int64_t w = WriteFileAt(file, p, n, offset);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        offset += w;
    }
    return true;
}

}  // namespace wf
