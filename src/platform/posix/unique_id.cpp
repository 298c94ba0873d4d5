#include "platform/unique_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "platform/folders.h"
#include "platform/fs.h"

namespace wf {

namespace {

std::string MachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::string text;
        if (!ReadWholeFile(path, text)) continue;
        size_t end = text.find_last_not_of(" \t\r\n");
        if (end != std::string::npos) return text.substr(0, end + 1);
    }
    return "";
}

void AppendLittleEndian32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// "" when the file system keeps no birth time for the folder.
std::string BirthTimeText(const std::string& folder) {
    struct statx stx {};
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME))
        return "";
    time_t when = static_cast<time_t>(stx.stx_btime.tv_sec);
    struct tm local {};
    if (!localtime_r(&when, &local)) return "";
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return std::string(text, n);
}

}  // namespace

std::string UniqueIdInput(const std::string& programPath) {
    std::string bytes = MachineId();

    struct sysinfo info {};
    if (::sysinfo(&info) == 0)
        AppendLittleEndian32(bytes,
                             static_cast<uint32_t>(static_cast<uint64_t>(info.totalram) * info.mem_unit));

    std::string temp = TempFolder();
    bytes += temp + "/";
    bytes += BirthTimeText(temp.empty() ? "/" : temp);

    bytes += programPath;

    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) bytes += host;
    return bytes;
}

std::string UniqueIdFromBase64(std::string_view base64) {
    std::string id;
    for (char c : base64) {
        if (c == '+' || c == '/') continue;
        id += c;
        if (id.size() == 8) break;
    }
    return id;
}

}  // namespace wf
