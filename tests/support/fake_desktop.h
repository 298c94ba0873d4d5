// A desktop whose gsettings answers only what a test gives it, keyed by the command line
// ("gsettings get org.gnome.system.proxy mode"); a command it has no answer for fails, as a
// missing gsettings would. It keeps every command it was asked to run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/desktop_proxy.h"

namespace wf::test {

class FakeDesktop {
  public:
    FakeDesktop() {
        SetProxyCommandRunner([this](const std::vector<std::string>& argv, std::string& out) {
            calls.push_back(argv);
            std::string key;
            for (const auto& a : argv) key += (key.empty() ? "" : " ") + a;
            auto it = answers.find(key);
            if (it == answers.end()) return false;
            out = it->second;
            return true;
        });
    }
    ~FakeDesktop() { SetProxyCommandRunner({}); }
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    std::map<std::string, std::string> answers;
    std::vector<std::vector<std::string>> calls;
};

}  // namespace wf::test
