// What the identifier is made of on Windows: the machine's GUID (set when Windows is installed), the
// total memory, the temporary folder's creation time and the computer's name.
#include <windows.h>

#include "platform/unique_id_system.h"
#include "platform/win32/wide.h"

namespace wf {

std::string SystemMachineId() {
    wchar_t value[128] = {};
    DWORD size = sizeof value;
    // The 64-bit view: a 32-bit program would read another key.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS)
        return "";
    const LSTATUS rc = RegGetValueW(key, nullptr, L"MachineGuid", RRF_RT_REG_SZ, nullptr, value, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "";
    return WideToUtf8(value);
}

bool SystemTotalMemory(uint64_t& bytes) {
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (!GlobalMemoryStatusEx(&memory)) return false;
    bytes = memory.ullTotalPhys;
    return true;
}

bool FolderBirthTime(const std::string& folder, int64_t& unixSeconds) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(WidePath(folder).c_str(), GetFileExInfoStandard, &data)) return false;
    // 100 ns steps since 1601.
    const uint64_t ticks = (static_cast<uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                           data.ftCreationTime.dwLowDateTime;
    unixSeconds = static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
    return true;
}

std::string SystemHostName() {
    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(host, &size) ? WideToUtf8(std::wstring_view(host, size)) : "";
}

}  // namespace wf
