// The per-user profile on Windows: the registry under HKEY_CURRENT_USER\Software\Quillon, with the
// same sections and names as the INI file on Linux ("SharedConfig", "NoRange-0", "A\B" a key below
// "A"). The registry is shared live between processes and every value is written on its own, so
// reads and writes go straight to it: there is no file to re-read and no cross-process lock to take.
//
// A profile made with a path names its key below HKEY_CURRENT_USER ("Software\Quillon\Test"), or
// below another root when the path begins with its name ("HKEY_LOCAL_MACHINE\Software\Pub").
//
// Tests give each private home a key of its own through WAYFETCH_TEST_PROFILE_KEY, as the Linux
// profile follows XDG_CONFIG_HOME. Only a key below Software\WayfetchToteTests is taken from it, so
// the variable can never point the program at a user's real key or another program's.
#include "platform/profile.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/win32/wide.h"

namespace wf {

namespace {

constexpr const char* kUserKey = "Software\\Quillon\\WayfetchTote";
constexpr std::string_view kTestKeys = "Software\\WayfetchToteTests\\";

// A path may begin with the name of one of the registry's roots ("HKEY_LOCAL_MACHINE\Software"):
// the publisher's registry folders are read there. Without one it is a key below HKEY_CURRENT_USER.
HKEY SplitRoot(const std::string& path, size_t& skip) {
    const struct {
        const char* name;
        HKEY key;
    } kRoots[] = {{"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                  {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                  {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}};
    for (const auto& r : kRoots) {
        const size_t n = std::strlen(r.name);
        if (path.size() >= n && _strnicmp(path.c_str(), r.name, n) == 0 &&
            (path.size() == n || path[n] == '\\' || path[n] == '/')) {
            skip = path.size() == n ? n : n + 1;
            return r.key;
        }
    }
    skip = 0;
    return HKEY_CURRENT_USER;
}

HKEY RootOf(const std::string& path) {
    size_t skip = 0;
    return SplitRoot(path, skip);
}

std::wstring KeyPath(const std::string& root, const std::string& section) {
    size_t skip = 0;
    SplitRoot(root, skip);
    const std::string below = root.substr(skip);
    std::string path = below.empty() ? section : below + "\\" + section;
    for (char& c : path)
        if (c == '/') c = '\\';
    return Utf8ToWide(path);
}

// The value as text: REG_SZ as it is, REG_DWORD in decimal (WriteInt's own form).
bool ReadValue(const std::string& root, const std::string& section, const std::string& name, std::string& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(RootOf(root), KeyPath(root, section).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const std::wstring value = Utf8ToWide(name);
    DWORD type = 0, size = 0;
    bool ok = RegQueryValueExW(key, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (ok && type == REG_DWORD) {
        DWORD number = 0;
        size = sizeof number;
        ok = RegQueryValueExW(key, value.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size) == ERROR_SUCCESS;
        out = std::to_string(static_cast<int>(number));
    } else if (ok && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        ok = RegQueryValueExW(key, value.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size) ==
             ERROR_SUCCESS;
        text.resize(wcsnlen(text.c_str(), text.size()));
        out = WideToUtf8(text);
    } else {
        ok = false;
    }
    RegCloseKey(key);
    return ok;
}

bool WriteValue(const std::string& root, const std::string& section, const std::string& name, DWORD type,
                const void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(RootOf(root), KeyPath(root, section).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(key, Utf8ToWide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
                    ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

std::string TrimBlanks(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

bool CProfile::NamesRegistryRoots() {
    return true;
}

std::string CProfile::UserProfilePath() {
    const char* test = std::getenv("WAYFETCH_TEST_PROFILE_KEY");
    if (test) {
        const std::string_view key(test);
        if (key.size() > kTestKeys.size() && key.substr(0, kTestKeys.size()) == kTestKeys)
            return std::string(key);
    }
    return kUserKey;
}

CProfile& CProfile::User() {
    static CProfile profile;
    // Follow the environment: a test's profile must never be written after its home is gone.
    std::string path = UserProfilePath();
    std::lock_guard<std::mutex> g(profile.m_mutex);
    if (path != profile.m_path) profile.m_path = std::move(path);
    return profile;
}

CProfile::CProfile(std::string path, bool readOnly) : m_path(std::move(path)), m_readOnly(readOnly) {
    if (m_path.empty()) m_path = UserProfilePath();
}

int CProfile::GetInt(const std::string& section, const std::string& name, int def) {
    std::string v;
    if (!ReadValue(m_path, section, name, v)) return def;
    return static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
}

std::string CProfile::GetString(const std::string& section, const std::string& name, const std::string& def) {
    std::string v;
    return ReadValue(m_path, section, name, v) ? v : def;
}

bool CProfile::HasValue(const std::string& section, const std::string& name) {
    std::string v;
    return ReadValue(m_path, section, name, v);
}

bool CProfile::WriteInt(const std::string& section, const std::string& name, int value) {
    if (m_readOnly || section.empty() || TrimBlanks(name).empty()) return false;
    const DWORD number = static_cast<DWORD>(value);
    std::lock_guard<std::mutex> g(m_mutex);
    return WriteValue(m_path, section, TrimBlanks(name), REG_DWORD, &number, sizeof number);
}

bool CProfile::WriteString(const std::string& section, const std::string& name, const std::string& value) {
    if (m_readOnly || section.empty()) return false;
    // As in the INI file: one line per value.
    std::string clean = value;
    for (char& c : clean)
        if (c == '\r' || c == '\n') c = ' ';
    const std::string key = TrimBlanks(name);
    if (key.empty() || key.find('=') != std::string::npos) return false;
    const std::wstring text = Utf8ToWide(clean);
    std::lock_guard<std::mutex> g(m_mutex);
    return WriteValue(m_path, section, key, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool CProfile::DeleteValue(const std::string& section, const std::string& name) {
    if (m_readOnly) return false;
    std::lock_guard<std::mutex> g(m_mutex);
    HKEY key = nullptr;
    if (RegOpenKeyExW(RootOf(m_path), KeyPath(m_path, section).c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return true;
    const LSTATUS rc = RegDeleteValueW(key, Utf8ToWide(name).c_str());
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool CProfile::DeleteSectionTree(const std::string& section) {
    if (m_readOnly || section.empty()) return false;
    std::lock_guard<std::mutex> g(m_mutex);
    const LSTATUS rc = RegDeleteTreeW(RootOf(m_path), KeyPath(m_path, section).c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
    RegDeleteKeyW(RootOf(m_path), KeyPath(m_path, section).c_str());
    return true;
}

bool CProfile::IsEmpty(const std::string& section) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(RootOf(m_path), KeyPath(m_path, section).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return true;
    DWORD values = 0;
    const bool read =
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return !read || values == 0;
}

std::vector<std::string> CProfile::ValueNames(const std::string& section) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(RootOf(m_path), KeyPath(m_path, section).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD length = 16384;
        if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(WideToUtf8(std::wstring_view(name, length)));
    }
    RegCloseKey(key);
    return names;
}

}  // namespace wf
