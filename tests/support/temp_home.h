// A private home for one test: HOME, XDG_* and TMPDIR point into a fresh temporary folder, which is
// removed afterwards, so tests never touch the real user's files or each other's.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace wf::test {

class TempHome {
  public:
    TempHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "wftest-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        m_root = made;
        Set("HOME", m_root + "/home");
        Set("XDG_DATA_HOME", m_root + "/home/.local/share");
        Set("XDG_CONFIG_HOME", m_root + "/home/.config");
        Set("XDG_RUNTIME_DIR", m_root + "/run");
        Set("TMPDIR", m_root + "/tmp");
        for (const char* d : {"/home", "/run", "/tmp"}) std::filesystem::create_directories(m_root + d);
        std::filesystem::permissions(m_root + "/run", std::filesystem::perms::owner_all);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
        for (const auto& [name, value] : m_saved) {
            if (value.second)
                ::setenv(name.c_str(), value.first.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Root() const { return m_root; }
    std::string Home() const { return m_root + "/home"; }

    void Set(const std::string& name, const std::string& value) {
        Remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Remember(name);
        ::unsetenv(name.c_str());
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
    void Remember(const std::string& name) {
        if (m_saved.count(name)) return;
        const char* old = ::getenv(name.c_str());
        m_saved[name] = {old ? old : "", old != nullptr};
    }
    std::string m_root;
    std::map<std::string, std::pair<std::string, bool>> m_saved;
};

}  // namespace wf::test
