// The disk under a path on Windows: free space to this user, the volume's file system and cluster.
#include "platform/disk_info.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace wf {

namespace {

// The root of the volume holding path ("C:\", a mounted folder's own root), for the volume calls.
std::wstring VolumeRoot(const std::string& path) {
    const std::wstring wide = WidePath(path);
    wchar_t root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(wide.c_str(), root, MAX_PATH)) return std::wstring();
    return root;
}

}  // namespace

int64_t FreeDiskBytes(const std::string& path) {
    const std::string existing = NearestExistingPath(path);
    if (existing.empty()) return -1;
    ULARGE_INTEGER available{};
    // What this user may still write: quotas count, the free space of others' quotas does not.
    if (!GetDiskFreeSpaceExW(WidePath(existing).c_str(), &available, nullptr, nullptr)) return -1;
    return available.QuadPart > static_cast<unsigned long long>(kNoFileSizeLimit) ? kNoFileSizeLimit
                                                                                : static_cast<int64_t>(available.QuadPart);
}

std::string FileSystemName(const std::string& path) {
    const std::string existing = NearestExistingPath(path);
    if (existing.empty()) return "";
    const std::wstring root = VolumeRoot(existing);
    wchar_t name[MAX_PATH + 1] = {};
    if (root.empty() || !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH))
        return "";
    // Windows names them as the user knows them already: "NTFS", "FAT32", "FAT", "exFAT".
    return WideToUtf8(name);
}

int64_t FileSystemUnit(const std::string& path) {
    const std::wstring root = VolumeRoot(path);
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (root.empty() || !GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
        Failed();
        return -1;
    }
    const int64_t unit = static_cast<int64_t>(sectorsPerCluster) * bytesPerSector;
    if (unit <= 0) errno = EINVAL;
    return unit > 0 ? unit : -1;
}

bool IsReadOnlyFileSystem(const std::string& path) {
    const std::wstring root = VolumeRoot(path);
    DWORD flags = 0;
    return !root.empty() && GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_READ_ONLY_VOLUME);
}

}  // namespace wf
