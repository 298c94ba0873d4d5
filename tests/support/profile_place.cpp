#include "support/profile_place.h"

#include <filesystem>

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

void RemoveTestProfile(const std::string&) {}
#endif

}  // namespace wf::test
