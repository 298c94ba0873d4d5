#include "platform/desktop_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/desktop_proxy_system.h"
#include "platform/posix/child_signals.h"

extern char** environ;

namespace wf {

const bool kCaseBlindEnvironment = false;

bool RunCommandCapture(const std::vector<std::string>& argv, int timeoutMs, std::string& output) {
    output.clear();
    if (argv.empty()) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnattr_t attr;
    InitChildSignals(attr);
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto msLeft = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()));
    };
    constexpr size_t kMaxOutput = 1 << 20;
    bool timedOut = false;
    for (;;) {
        int left = msLeft();
        if (left == 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = poll(&p, 1, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        char buf[4096];
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (output.size() < kMaxOutput) output.append(buf, static_cast<size_t>(got));
    }
    close(fds[0]);

    int status = 0;
    // The child's end: its pipe closes a moment before it can be reaped. Waited for on a pidfd,
    // where there is one, rather than in naps that would add their length to every start.
    int pidfd = -1;
#ifdef SYS_pidfd_open
    if (!timedOut) pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            if (pidfd >= 0) close(pidfd);
            return false;
        }
        if (!timedOut && pidfd >= 0 && msLeft() > 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, msLeft());
            continue;
        }
        if (timedOut || msLeft() == 0) {
            timedOut = true;
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (pidfd >= 0) close(pidfd);
    if (timedOut) {
        output.clear();
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

std::mutex g_runnerMutex;
CommandRunner g_runner;

bool RunDesktopCommand(const std::vector<std::string>& argv, std::string& output) {
    CommandRunner runner;
    {
        std::lock_guard<std::mutex> lock(g_runnerMutex);
        runner = g_runner;
    }
    if (runner) return runner(argv, output);
    return RunCommandCapture(argv, 2000, output);
}

std::string_view TrimSpaces(std::string_view text) {
    const size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// Reads a GVariant text value as gsettings prints it: 'text' (or "text") with backslash escapes.
// pos moves past the value.
bool ReadVariantString(std::string_view text, size_t& pos, std::string& out) {
    out.clear();
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size() || (text[pos] != '\'' && text[pos] != '"')) return false;
    char quote = text[pos++];
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == quote) return true;
        if (c == '\\' && pos < text.size()) {
            char e = text[pos++];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
            out += c;
        }
    }
    return false;
}

std::string VariantString(std::string_view text) {
    size_t pos = 0;
    std::string out;
    return ReadVariantString(text, pos, out) ? out : std::string();
}

std::vector<std::string> VariantStrings(std::string_view text) {
    std::vector<std::string> items;
    size_t pos = text.find('[');
    if (pos == std::string_view::npos) return items;
    ++pos;
    for (;;) {
        std::string item;
        if (!ReadVariantString(text, pos, item)) break;
        items.push_back(item);
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == ',')) ++pos;
    }
    return items;
}

int VariantInt(std::string_view text) {
    // "8080", or with a type word in front ("uint32 8080"); what is no port number gives 0.
    size_t space = text.rfind(' ');
    std::string_view digits = space == std::string_view::npos ? text : text.substr(space + 1);
    if (digits.empty() || digits.size() > 5) return 0;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

namespace {

struct GnomeRead {
    bool ok = false;
    GnomeProxySettings settings;
};

std::mutex g_prefetchMutex;
std::future<GnomeRead> g_prefetch;

void DropPrefetch() {
    std::future<GnomeRead> dropped;
    {
        std::lock_guard<std::mutex> lock(g_prefetchMutex);
        dropped = std::move(g_prefetch);
    }
    if (dropped.valid()) dropped.wait();
}

}  // namespace

void SetProxyCommandRunner(CommandRunner runner) {
    // A read begun with the old runner would answer for the new one.
    DropPrefetch();
    std::lock_guard<std::mutex> lock(g_runnerMutex);
    g_runner = std::move(runner);
}

namespace {

bool ReadGnomeProxySettingsNow(GnomeProxySettings& out);

}  // namespace

void PrefetchGnomeProxySettings() {
    const ProxyVariables v = ReadProxyVariables();
    if (!v.http.empty() || !v.https.empty() || !v.ftp.empty() || !v.all.empty() || !v.noProxy.empty()) return;
    std::lock_guard<std::mutex> lock(g_prefetchMutex);
    if (g_prefetch.valid()) return;
    try {
        g_prefetch = std::async(std::launch::async, [] {
            GnomeRead read;
            read.ok = ReadGnomeProxySettingsNow(read.settings);
            return read;
        });
    } catch (const std::system_error&) {
        // No thread to be had: the read is made when it is asked for.
    }
}

bool ReadGnomeProxySettings(GnomeProxySettings& out) {
    std::future<GnomeRead> prefetched;
    {
        std::lock_guard<std::mutex> lock(g_prefetchMutex);
        prefetched = std::move(g_prefetch);
    }
    if (prefetched.valid()) {
        GnomeRead read = prefetched.get();
        out = std::move(read.settings);
        return read.ok;
    }
    return ReadGnomeProxySettingsNow(out);
}

namespace {

bool ReadGnomeProxySettingsNow(GnomeProxySettings& out) {
    out = GnomeProxySettings{};
    std::string text;
    if (!RunDesktopCommand({"gsettings", "get", "org.gnome.system.proxy", "mode"}, text)) return false;
    if (VariantString(TrimSpaces(text)) != "manual") return false;
    if (!RunDesktopCommand({"gsettings", "list-recursively", "org.gnome.system.proxy"}, text)) return false;

    // "schema key value" lines.
    std::map<std::string, std::string, std::less<>> values;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line = std::string_view(text).substr(pos, nl - pos);
        pos = nl + 1;
        size_t a = line.find(' ');
        if (a == std::string_view::npos) continue;
        size_t b = line.find(' ', a + 1);
        if (b == std::string_view::npos) continue;
        values[std::string(line.substr(0, b))] = std::string(TrimSpaces(line.substr(b + 1)));
    }
    auto get = [&](const std::string& key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    auto server = [&](const std::string& schema) {
        return DesktopProxyServer{VariantString(get(schema + " host")), VariantInt(get(schema + " port"))};
    };
    out.http = server("org.gnome.system.proxy.http");
    out.https = server("org.gnome.system.proxy.https");
    out.ftp = server("org.gnome.system.proxy.ftp");
    out.socks = server("org.gnome.system.proxy.socks");
    out.useAuthentication = get("org.gnome.system.proxy.http use-authentication") == "true";
    out.user = VariantString(get("org.gnome.system.proxy.http authentication-user"));
    out.password = VariantString(get("org.gnome.system.proxy.http authentication-password"));
    out.useSameProxy = get("org.gnome.system.proxy use-same-proxy") == "true";
    out.ignoreHosts = VariantStrings(get("org.gnome.system.proxy ignore-hosts"));
    return true;
}

}  // namespace

}  // namespace wf
