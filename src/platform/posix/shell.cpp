#include "platform/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <csignal>
#include <mutex>
#include <thread>

#include "platform/posix/child_signals.h"

extern char** environ;

namespace wf {

namespace {

std::mutex g_openerMutex;
DesktopOpener g_opener;

bool SpawnXdgOpen(const std::string& target) {
    std::string program = "xdg-open";
    std::string arg = target;
    char* argv[] = {program.data(), arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener must not read what our own standard input still holds for us.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    posix_spawnattr_t attr;
    InitChildSignals(attr);
    int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // Reaped in the background so no zombie stays; the opener itself returns quickly.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace

bool OpenWithDesktop(const std::string& pathOrUrl) {
    if (pathOrUrl.empty() || pathOrUrl[0] == '-') return false;
    for (char c : pathOrUrl)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    DesktopOpener opener;
    {
        std::lock_guard<std::mutex> g(g_openerMutex);
        opener = g_opener;
    }
    return opener ? opener(pathOrUrl) : SpawnXdgOpen(pathOrUrl);
}

bool IsWebPageUrl(const std::string& url) {
    auto starts = [&](const char* prefix) {
        size_t n = std::char_traits<char>::length(prefix);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

bool OpenWebPage(const std::string& url) {
    return IsWebPageUrl(url) && OpenWithDesktop(url);
}

void SetDesktopOpener(DesktopOpener opener) {
    std::lock_guard<std::mutex> g(g_openerMutex);
    g_opener = std::move(opener);
}

}  // namespace wf
