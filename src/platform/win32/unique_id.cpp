// The identifier's bytes on Windows: the machine's GUID (set when Windows is installed), the total
// memory, the temporary folder and its creation time, the program's path and the computer's name.
#include "platform/unique_id.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/folders.h"
#include "platform/win32/wide.h"

namespace wf {

namespace {

std::string MachineId() {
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

void AppendLittleEndian32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string CreationTimeText(const std::string& folder) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(WidePath(folder).c_str(), GetFileExInfoStandard, &data)) return "";
    FILETIME local{};
    SYSTEMTIME t{};
    if (!FileTimeToLocalFileTime(&data.ftCreationTime, &local) || !FileTimeToSystemTime(&local, &t)) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

}  // namespace

std::string UniqueIdInput(const std::string& programPath) {
    std::string bytes = MachineId();

    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (GlobalMemoryStatusEx(&memory)) AppendLittleEndian32(bytes, static_cast<uint32_t>(memory.ullTotalPhys));

    const std::string temp = TempFolder();
    bytes += temp + "/";
    bytes += CreationTimeText(temp);

    bytes += programPath;

    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(host, &size)) bytes += WideToUtf8(std::wstring_view(host, size));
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
