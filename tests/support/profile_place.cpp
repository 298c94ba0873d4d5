#include "support/profile_place.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

namespace wf::test {

std::string TestProfileKey(const std::string& unique) {
    return "Software\\WayfetchToteTests\\" + unique;
}

#ifdef _WIN32
bool ProfileStored(const std::string& place) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, place.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

namespace {

void AppendKeyText(HKEY key, std::string& text) {
    for (DWORD i = 0;; ++i) {
        char name[16384];
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        std::string data(65536, '\0');
        DWORD size = static_cast<DWORD>(data.size());
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS)
            break;
        data.resize(size);
        if (type == REG_DWORD && size == sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, data.data(), sizeof number);
            data = std::to_string(number);
        } else {
            while (!data.empty() && data.back() == '\0') data.pop_back();
        }
        text += std::string(name, nameLength) + "=" + data + "\n";
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        text += "[" + std::string(name, nameLength) + "]\n";
        AppendKeyText(sub, text);
        RegCloseKey(sub);
    }
}

}  // namespace

bool ReadProfileText(const std::string& place, std::string& text) {
    text.clear();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, place.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    AppendKeyText(key, text);
    RegCloseKey(key);
    return true;
}

void RemoveTestProfile(const std::string& place) {
    // Only ever the tests' own keys.
    if (place.rfind(TestProfileKey(""), 0) != 0 || place.size() == TestProfileKey("").size()) return;
    RegDeleteTreeA(HKEY_CURRENT_USER, place.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, place.c_str());
    // The tests' parent key goes with its last child.
    const std::string parent = TestProfileKey("");
    RegDeleteKeyA(HKEY_CURRENT_USER, parent.substr(0, parent.size() - 1).c_str());
}
#else
bool ProfileStored(const std::string& place) {
    std::error_code ec;
    return std::filesystem::exists(place, ec);
}

bool ReadProfileText(const std::string& place, std::string& text) {
    text.clear();
    std::ifstream in(place, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void RemoveTestProfile(const std::string&) {}
#endif

}  // namespace wf::test
