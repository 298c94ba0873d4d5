// A private home for one test: HOME, XDG_* and TMPDIR point into a fresh temporary folder, which is
// removed afterwards, so tests never touch the real user's files or each other's. On Windows the
// user's profile (the registry) gets a key of the home's own, removed with it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/profile_place.h"
#include "support/temp_folder.h"
#include "support/test_env.h"

namespace wf::test {

class TempHome {
  public:
    TempHome() {
        m_root = MakeRoot();
        Set("HOME", m_root + "/home");
        Set("XDG_DATA_HOME", m_root + "/home/.local/share");
        Set("XDG_CONFIG_HOME", m_root + "/home/.config");
        Set("XDG_RUNTIME_DIR", m_root + "/run");
        Set("TMPDIR", m_root + "/tmp");
#ifdef _WIN32
        // Windows' own names for the same folders (the temporary folder is TMP's, then TEMP's).
        Set("USERPROFILE", m_root + "/home");
        Set("APPDATA", m_root + "/home/AppData/Roaming");
        Set("LOCALAPPDATA", m_root + "/home/AppData/Local");
        Set("TMP", m_root + "/tmp");
        Set("TEMP", m_root + "/tmp");
        m_profileKey = TestProfileKey(std::filesystem::path(m_root).filename().string());
        Set("WAYFETCH_TEST_PROFILE_KEY", m_profileKey);
#endif
        for (const char* d : {"/home", "/run", "/tmp"}) std::filesystem::create_directories(m_root + d);
        std::filesystem::permissions(m_root + "/run", std::filesystem::perms::owner_all);
    }
    ~TempHome() {
        if (!m_profileKey.empty()) RemoveTestProfile(m_profileKey);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
        for (const auto& [name, value] : m_saved) {
            if (value.second)
                SetEnv(name, value.first);
            else
                UnsetEnv(name);
        }
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Root() const { return m_root; }
    std::string Home() const { return m_root + "/home"; }
    // Where the program keeps the user's settings in this home.
    std::string ConfigHome() const {
#ifdef _WIN32
        return m_root + "/home/AppData/Roaming";
#else
        return m_root + "/home/.config";
#endif
    }
    // Where the user's profile is in this home: CProfile's path of it.
    std::string ProfilePath() const {
#ifdef _WIN32
        return m_profileKey;
#else
        return ConfigHome() + "/Quillon/WayfetchTote.ini";
#endif
    }

    void Set(const std::string& name, const std::string& value) {
        Remember(name);
        SetEnv(name, value);
    }
    void Unset(const std::string& name) {
        Remember(name);
        UnsetEnv(name);
    }

    // The machine's proxies reach no code under test.
    void UnsetProxies() {
        for (const char* v : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                              "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"})
            Unset(v);
    }
    // Nothing of the machine's reaches a program the test runs: no proxy, no display, and the
    // terminal face.
    void ForTerminalRun() {
        UnsetProxies();
        Unset("DISPLAY");
        Unset("WAYLAND_DISPLAY");
        Set("WAYFETCH_UI", "terminal");
    }
    // The same for a run with windows: X only, on the display the test sets (its own Xvfb), and the
    // face the program picks.
    void ForWindowRun() {
        UnsetProxies();
        Unset("WAYLAND_DISPLAY");
        Unset("WAYFETCH_UI");
    }

  private:
    static std::string MakeRoot() { return MakeTempFolder("wftest-"); }
    void Remember(const std::string& name) {
        if (m_saved.count(name)) return;
        const char* old = ::getenv(name.c_str());
        m_saved[name] = {old ? old : "", old != nullptr};
    }
    std::string m_root;
    std::string m_profileKey;  // Windows: the registry key of this home's profile
    std::map<std::string, std::pair<std::string, bool>> m_saved;
};

}  // namespace wf::test
