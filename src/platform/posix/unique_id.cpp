// What the identifier is made of on Linux: the machine id of systemd or D-Bus, sysinfo's memory,
// statx's birth time and the host name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/unique_id_system.h"

namespace wf {

std::string SystemMachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::string text;
        if (!ReadWholeFile(path, text)) continue;
        size_t end = text.find_last_not_of(" \t\r\n");
        if (end != std::string::npos) return text.substr(0, end + 1);
    }
    return "";
}

bool SystemTotalMemory(uint64_t& bytes) {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return false;
    bytes = static_cast<uint64_t>(info.totalram) * info.mem_unit;
    return true;
}

bool FolderBirthTime(const std::string& folder, int64_t& unixSeconds) {
    struct statx stx {};
    if (::statx(AT_FDCWD, folder.empty() ? "/" : folder.c_str(), 0, STATX_BTIME, &stx) != 0 ||
        !(stx.stx_mask & STATX_BTIME))
        return false;
    unixSeconds = stx.stx_btime.tv_sec;
    return true;
}

std::string SystemHostName() {
    char host[256] = {};
    return ::gethostname(host, sizeof host - 1) == 0 ? host : "";
}

}  // namespace wf
