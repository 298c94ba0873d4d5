// The desktop's proxy configuration on Windows: the proxy variables of the environment as on Linux,
// and the system's own manual proxy settings (Internet Options, kept in the user's registry under
// Internet Settings) in the place of GNOME's.
#include "platform/desktop_proxy.h"

#include <windows.h>

#include <cstdlib>
#include <thread>

#include "platform/desktop_proxy_system.h"
#include "platform/win32/wide.h"

namespace wf {

const bool kCaseBlindEnvironment = true;

namespace {

std::string InternetSetting(const wchar_t* name) {
    wchar_t value[2048] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", name,
                     RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return "";
    return WideToUtf8(value);
}

DesktopProxyServer ServerOf(std::string_view text) {
    DesktopProxyServer server;
    const size_t colon = text.rfind(':');
    // "host:port"; a bare IPv6 address ("::1") has colons but no port after a "]".
    if (colon != std::string_view::npos && text.find(']') == std::string_view::npos && text.find(':') == colon) {
        server.host = std::string(text.substr(0, colon));
        server.port = std::atoi(std::string(text.substr(colon + 1)).c_str());
    } else if (colon != std::string_view::npos && colon > 0 && text[colon - 1] == ']') {
        server.host = std::string(text.substr(0, colon));
        server.port = std::atoi(std::string(text.substr(colon + 1)).c_str());
    } else {
        server.host = std::string(text);
    }
    return server;
}

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(separator, pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(pos, end - pos);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (!part.empty()) parts.emplace_back(part);
        pos = end + 1;
    }
    return parts;
}

}  // namespace

// Windows has no gsettings: the runner is kept for the callers and tests that set one.
void SetProxyCommandRunner(CommandRunner) {}

void PrefetchGnomeProxySettings() {
    // The registry answers at once: there is nothing to start ahead.
}

bool ReadGnomeProxySettings(GnomeProxySettings& out) {
    out = GnomeProxySettings{};
    DWORD enabled = 0;
    DWORD size = sizeof enabled;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                     L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled, &size) != ERROR_SUCCESS ||
        !enabled)
        return false;
    const std::string servers = InternetSetting(L"ProxyServer");
    if (servers.empty()) return false;
    // "host:port" for every protocol, or "http=host:port;https=...;ftp=...;socks=...".
    if (servers.find('=') == std::string::npos) {
        out.http = ServerOf(servers);
        out.useSameProxy = true;
    } else {
        for (const std::string& entry : Split(servers, ';')) {
            const size_t eq = entry.find('=');
            if (eq == std::string::npos) continue;
            std::string scheme = entry.substr(0, eq);
            for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const DesktopProxyServer server = ServerOf(entry.substr(eq + 1));
            if (scheme == "http") out.http = server;
            if (scheme == "https") out.https = server;
            if (scheme == "ftp") out.ftp = server;
            if (scheme == "socks") out.socks = server;
        }
    }
    // "<local>" stands for every name without a dot.
    for (const std::string& host : Split(InternetSetting(L"ProxyOverride"), ';'))
        out.ignoreHosts.push_back(host == "<local>" ? "localhost" : host);
    return true;
}

bool RunCommandCapture(const std::vector<std::string>& argv, int timeoutMs, std::string& output) {
    output.clear();
    if (argv.empty()) return false;
    // One command line the way the C run time splits it again: every argument quoted, its
    // backslashes before a quote doubled.
    std::wstring line;
    for (const std::string& arg : argv) {
        const std::wstring wide = Utf8ToWide(arg);
        line += line.empty() ? L"\"" : L" \"";
        size_t slashes = 0;
        for (wchar_t c : wide) {
            if (c == L'\\') {
                ++slashes;
                continue;
            }
            line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
            slashes = 0;
            line += c;
        }
        line.append(slashes * 2, L'\\');
        line += L'"';
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = writeEnd;
    start.hStdInput = INVALID_HANDLE_VALUE;
    start.hStdError = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                        &start, &process);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return false;
    }
    CloseHandle(process.hThread);
    // The output is read on a thread of its own so the time limit holds while the pipe is quiet.
    constexpr size_t kMaxOutput = 1 << 20;
    std::string collected;
    std::thread reader([&] {
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0)
            if (collected.size() < kMaxOutput) collected.append(buf, got);
    });
    const bool ended = WaitForSingleObject(process.hProcess, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
                       WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    reader.join();
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(readEnd);
    if (!ended || status != 0 || collected.size() > kMaxOutput) return false;
    output = std::move(collected);
    return true;
}

}  // namespace wf
