// Real servers for integration tests; see peers.h.
#include "support/peers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/run_process.h"

namespace wf::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStartDeadlineMs = 20000;
constexpr int kStopGraceMs = 5000;
constexpr int kAttempts = 5;
// A port that answers without being ours for this long means another process took it.
constexpr int kForeignPortMs = 1500;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string Tail(const std::string& path, size_t max) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > max ? "..." + text.substr(text.size() - max) : text;
}

// A file under /proc, read with plain read(): its process may vanish while we read, and a stream
// would throw for that.
bool ReadProcFile(const std::string& path, std::string& text) {
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

// Listening sockets on `port` (any local address), by inode, from /proc/net/tcp and tcp6.
// `known` is false when /proc could not tell us.
std::set<std::string> ListeningInodes(uint16_t port, bool& known) {
    std::set<std::string> inodes;
    known = false;
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::string text;
        if (!ReadProcFile(table, text)) continue;
        known = true;
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, portHex) == 0)
                inodes.insert(inode);
        }
    }
    return inodes;
}

// Process ids of the group led by `leader` (our servers run in a group of their own).
std::vector<pid_t> GroupMembers(pid_t leader) {
    std::vector<pid_t> pids{leader};
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == leader) continue;
        std::string stat;
        if (!ReadProcFile(std::string("/proc/") + e->d_name + "/stat", stat)) continue;
        // "pid (comm) state ppid pgrp ..."; comm may hold spaces and parentheses.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == leader) pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return pids;
}

bool HoldsSocket(pid_t pid, const std::set<std::string>& inodes) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (!fds) return false;
    bool found = false;
    while (dirent* e = readdir(fds)) {
        char target[128];
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        std::string link(target);
        if (link.rfind("socket:[", 0) == 0 && inodes.count(link.substr(8, link.size() - 9))) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string UniqueSuffix() {
    static std::atomic<int> counter{0};
    return std::to_string(getpid()) + "x" + std::to_string(++counter);
}

}  // namespace

std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        std::string full = dir + "/" + name;
        struct stat st;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
            return full;
    }
    return "";
}

uint16_t PickFreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool PortAnswers(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// --- PeerServer ---------------------------------------------------------------------------------

PeerServer::PeerServer(std::string name, std::string program)
    : m_name(std::move(name)), m_programName(std::move(program)) {}

PeerServer::~PeerServer() {
    Reap(kStopGraceMs);
    if (!m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

void PeerServer::SetMissing(const std::string& what) {
    m_missing = true;
    m_problem = m_name + ": " + what + " is not installed here (scripts/deps installs it)";
}

bool PeerServer::MakeDir() {
    fs::path base = fs::temp_directory_path();
    bool root = geteuid() == 0;
    passwd* user = nullptr;
    if (root && !m_dropsTo.empty()) {
        user = getpwnam(m_dropsTo.c_str());
        if (!user) user = getpwnam("nobody");
        // The unprivileged user must be able to walk down to the folder; a private TMPDIR
        // (mode 0700) would stop it, so such servers get their folder in /tmp.
        for (fs::path p = fs::absolute(base); !p.empty(); p = p.parent_path()) {
            struct stat st;
            if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
                base = "/tmp";
                break;
            }
            if (p == p.root_path()) break;
        }
    }
    std::string tmpl = (base / ("wfpeer-" + m_name + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) {
        m_problem = m_name + ": cannot make a folder in " + base.string() + ": " + std::strerror(errno);
        return false;
    }
    m_dir = tmpl;
    if (user) {
        if (chown(m_dir.c_str(), user->pw_uid, user->pw_gid) != 0 || chmod(m_dir.c_str(), 0755) != 0) {
            m_problem = m_name + ": cannot hand " + m_dir + " to " + user->pw_name;
            return false;
        }
    }
    return true;
}

bool PeerServer::Start() {
    if (m_pid > 0) return true;
    m_problem.clear();
    m_missing = false;
    m_program = FindProgram(m_programName);
    if (m_program.empty()) {
        SetMissing(m_programName);
        return false;
    }
    if (m_dir.empty() && !MakeDir()) return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        m_ports.clear();
        if (FixedPort() != 0) m_ports.push_back(FixedPort());
        while (static_cast<int>(m_ports.size()) < PortCount()) {
            uint16_t port = PickFreePort();
            if (port == 0) {
                m_problem = m_name + ": no free port on 127.0.0.1";
                return false;
            }
            if (std::find(m_ports.begin(), m_ports.end(), port) == m_ports.end()) m_ports.push_back(port);
        }
        std::vector<std::string> argv;
        try {
            argv = Prepare(m_ports);
        } catch (const std::exception& e) {
            if (!m_missing) m_problem = m_name + ": " + e.what();
            return false;
        }
        std::string why;
        bool retry = false;
        if (LaunchOnce(argv, why, retry)) return true;
        m_problem = m_name + ": " + why;
        if (!retry) break;
    }
    return false;
}

bool PeerServer::LaunchOnce(const std::vector<std::string>& argv, std::string& why, bool& retry) {
    std::string outPath = m_dir + "/" + m_name + ".out";
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || null < 0) {
        why = "cannot open " + outPath;
        if (out >= 0) close(out);
        if (null >= 0) close(null);
        return false;
    }
    std::string banner = "---- start:";
    for (const auto& a : argv) banner += " " + a;
    banner += "\n";
    if (write(out, banner.data(), banner.size()) < 0) {
        // Only a note for the log; the start itself goes on.
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* dir = m_dir.c_str();

    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the test process has threads.
        setpgid(0, 0);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        close_range(3, ~0U, 0);
        if (chdir(dir) != 0) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out);
    close(null);
    if (pid < 0) {
        why = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    setpgid(pid, pid);  // also here, so a kill right after the fork reaches the whole group
    m_pid = pid;

    auto deadline = Clock::now() + std::chrono::milliseconds(kStartDeadlineMs);
    Clock::time_point foreignSince{};
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            m_pid = -1;
            kill(-pid, SIGKILL);  // helpers it may have left behind
            why = "exited (" +
                  (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status))) +
                  ") before it answered on port " + std::to_string(m_ports[0]);
            retry = true;  // most likely the port was taken after we picked it
            return false;
        }
        bool allAnswer = true;
        for (uint16_t port : m_ports) allAnswer = allAnswer && PortAnswers(port);
        if (allAnswer) {
            bool ours = true;
            for (uint16_t port : m_ports) ours = ours && OwnsPort(port);
            if (ours) return true;
            if (foreignSince == Clock::time_point{}) foreignSince = Clock::now();
            if (Clock::now() - foreignSince > std::chrono::milliseconds(kForeignPortMs)) {
                why = "another process answers on its port";
                Reap(kStopGraceMs);
                retry = true;
                return false;
            }
        }
        if (Clock::now() > deadline) {
            why = "did not answer on port " + std::to_string(m_ports[0]) + " within " +
                  std::to_string(kStartDeadlineMs / 1000) + " s";
            Reap(kStopGraceMs);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool PeerServer::OwnsPort(uint16_t port) const {
    bool known = false;
    std::set<std::string> inodes = ListeningInodes(port, known);
    if (!known) return true;  // no /proc to ask: trust the answer
    if (inodes.empty()) return false;
    for (pid_t pid : GroupMembers(m_pid))
        if (HoldsSocket(pid, inodes)) return true;
    return false;
}

void PeerServer::Reap(int graceMs) {
    if (m_pid <= 0) return;
    pid_t pid = m_pid;
    m_pid = -1;
    if (kill(-pid, SIGTERM) != 0) kill(pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    int status = 0;
    bool gone = false;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            gone = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gone) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    kill(-pid, SIGKILL);  // children that outlived their parent (dante's, squid's helpers)
}

void PeerServer::Stop() {
    Reap(StopGraceMs());
    AfterStop();
}

std::string PeerServer::Logs() const {
    if (m_dir.empty()) return "";
    std::string text;
    std::vector<std::string> files{m_name + ".out"};
    files.insert(files.end(), m_logs.begin(), m_logs.end());
    for (const auto& f : files) {
        std::string tail = Tail(m_dir + "/" + f, 4000);
        if (!tail.empty()) text += "---- " + m_dir + "/" + f + " ----\n" + tail + "\n";
    }
    return text;
}

// --- helpers that run openssl ------------------------------------------------------------------

std::string MakeTestCertificates(const std::string& dir) {
    std::string openssl = FindProgram("openssl");
    if (openssl.empty()) return "openssl is not installed";
    WriteFile(dir + "/server.ext",
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
              "basicConstraints=critical,CA:FALSE\n"
              "keyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n");
    std::mt19937_64 rng(std::random_device{}());
    std::string serial = std::to_string(rng() >> 2);
    const std::vector<std::vector<std::string>> steps = {
        {openssl,
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         dir + "/ca.key",
         "-out",
         dir + "/ca.pem",
         "-days",
         "3",
         "-subj",
         "/CN=WayfetchTote test CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {openssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", dir + "/server.key", "-out", dir + "/server.csr", "-subj", "/CN=127.0.0.1"},
        {openssl, "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey",
         dir + "/ca.key", "-set_serial", serial, "-days", "3", "-out", dir + "/server.pem", "-extfile",
         dir + "/server.ext"},
    };
    for (const auto& argv : steps) {
        ProcessResult r = RunProcess(argv, "", 30000);
        if (r.status != 0) return "openssl " + argv[1] + " failed: " + r.err;
    }
    return "";
}

std::string PasswordFileLine(const std::string& user, const std::string& password) {
    std::string openssl = FindProgram("openssl");
    if (openssl.empty()) return "";
    // The password goes through standard input, not the command line others can read.
    ProcessResult r = RunProcess({openssl, "passwd", "-apr1", "-stdin"}, password + "\n", 30000);
    std::string hash = r.out.substr(0, r.out.find('\n'));
    if (r.status != 0 || hash.empty()) throw std::runtime_error("openssl passwd failed: " + r.err);
    return user + ":" + hash + "\n";
}

// --- nginx --------------------------------------------------------------------------------------

NginxServer::NginxServer(NginxOptions options) : PeerServer("nginx", "nginx"), m_options(std::move(options)) {
    AddLog("error.log");
}

std::string NginxServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::string NginxServer::TlsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(TlsPort()) + path;
}

std::vector<LoggedRequest> NginxServer::Requests(const std::string& path) const {
    std::ifstream in(Dir() + "/access.log", std::ios::binary);
    return LoggedRequests(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                          path);
}

std::vector<LoggedRequest> LoggedRequests(const std::string& log, const std::string& path) {
    std::vector<LoggedRequest> found;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // ... "GET /path HTTP/1.1" 206 1234 ...
        const size_t at = line.find(" " + path + " ");
        if (at == std::string::npos) continue;
        const size_t open = line.rfind('"', at);
        const size_t close = line.find("\" ", at);
        int status = 0;
        long long bytes = 0;
        if (open == std::string::npos || close == std::string::npos ||
            std::sscanf(line.c_str() + close + 2, "%d %lld", &status, &bytes) != 2)
            continue;
        found.push_back({line.substr(open + 1, at - open - 1), path, status, bytes});
    }
    return found;
}

std::vector<ConnectionRequest> NginxServer::ConnectionLog(const std::string& path) const {
    std::vector<ConnectionRequest> found;
    std::ifstream in(Dir() + "/connections.log");
    for (std::string line; std::getline(in, line);) {
        // 12 3 r "GET /path HTTP/1.1" 206 1234
        ConnectionRequest r;
        long long connection = 0, bytes = 0;
        char reused[8] = {};
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%lld %d %7s %n", &connection, &r.number, reused, &consumed) != 3)
            continue;
        const size_t open = line.find('"', static_cast<size_t>(consumed));
        const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) continue;
        std::istringstream request(line.substr(open + 1, close - open - 1));
        std::string method, target;
        request >> method >> target;
        if (target != path) continue;
        if (std::sscanf(line.c_str() + close + 1, "%d %lld", &r.status, &bytes) != 2) continue;
        r.connection = connection;
        r.bytes = bytes;
        r.tlsResumed = std::string(reused) == "r";
        found.push_back(r);
    }
    return found;
}

std::vector<std::string> NginxServer::Prepare(const std::vector<uint16_t>& ports) {
    const std::string& dir = Dir();
    if (m_root.empty()) {
        m_root = m_options.docRoot.empty() ? dir + "/www" : m_options.docRoot;
        fs::create_directories(m_root);
    }
    if (m_options.tls && m_caFile.empty()) {
        std::string problem = MakeTestCertificates(dir);
        if (problem == "openssl is not installed") SetMissing("openssl");
        if (!problem.empty()) throw std::runtime_error(problem);
        m_caFile = dir + "/ca.pem";
    }
    std::string conf;
    auto line = [&conf](const std::string& text) { conf += text + "\n"; };
    auto path = [&dir](const std::string& name) { return Quoted(dir + "/" + name); };
    // One process that never drops privileges and keeps every file it writes in our folder.
    line("daemon off;");
    line("master_process off;");
    line("worker_processes 1;");
    line("pid " + path("nginx.pid") + ";");
    line("error_log " + path("error.log") + " info;");
    line("events { worker_connections 1024; }");
    line("http {");
    line("  access_log " + path("access.log") + ";");
    // Which TCP connection carried each request, its number on it, and whether TLS resumed.
    line(
        "  log_format conns '$connection $connection_requests $ssl_session_reused \"$request\" $status "
        "$body_bytes_sent';");
    line("  access_log " + path("connections.log") + " conns;");
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        line(std::string("  ") + temp + "_temp_path " + path(std::string("tmp-") + temp) + ";");
    line("  default_type application/octet-stream;");
    line("  sendfile on;");
    line("  tcp_nopush on;");
    line("  keepalive_timeout 30;");
    line("  server {");
    line("    listen 127.0.0.1:" + std::to_string(ports[0]) + ";");
    if (m_options.tls) {
        line("    listen 127.0.0.1:" + std::to_string(ports[1]) + " ssl;");
        line("    ssl_certificate " + path("server.pem") + ";");
        line("    ssl_certificate_key " + path("server.key") + ";");
        line("    ssl_session_cache shared:wftest:1m;");
        line("    ssl_session_tickets on;");
    }
    line("    root " + Quoted(m_root) + ";");
    // SSI filtering drops the length, so nginx sends the file with chunked coding; the files hold
    // no SSI commands, so the bytes pass unchanged.
    line("    location /chunked/ { alias " + Quoted(m_root + "/") + "; ssi on; ssi_types *; }");
    if (!m_options.authUser.empty()) {
        std::string entry = PasswordFileLine(m_options.authUser, m_options.authPassword);
        if (entry.empty()) {
            SetMissing("openssl");
            throw std::runtime_error("openssl is not installed");
        }
        WriteFile(dir + "/htpasswd", entry);
        line("    location /auth/ {");
        line("      alias " + Quoted(m_root + "/") + ";");
        line("      auth_basic \"wftest\";");
        line("      auth_basic_user_file " + path("htpasswd") + ";");
        line("    }");
    }
    line(m_options.extraConfig);
    line("  }");
    line("}");
    WriteFile(dir + "/nginx.conf", conf);
    return {Program(), "-e", dir + "/error.log", "-p", dir, "-c", dir + "/nginx.conf"};
}

// --- apache2, lighttpd, caddy ---------------------------------------------------------------------

namespace {

const char* WebProgramName(WebProgram kind) {
    switch (kind) {
        case WebProgram::Apache:
            return "apache2";
        case WebProgram::Lighttpd:
            return "lighttpd";
        case WebProgram::Caddy:
            return "caddy";
    }
    return "";
}

// A header value inside a config's double quotes.
std::string QuotedValue(const std::string& value) {
    if (value.find_first_of("\"\\\r\n") != std::string::npos)
        throw std::runtime_error("a header value with quotes or line ends: " + value);
    return "\"" + value + "\"";
}

}  // namespace

WebServerPeer::WebServerPeer(WebProgram program, WebOptions options)
    : PeerServer(WebProgramName(program), WebProgramName(program)),
      m_kind(program),
      m_options(std::move(options)) {
    // apache2 started as root serves as www-data.
    if (program == WebProgram::Apache && geteuid() == 0) SetDropsTo("www-data");
    AddLog("error.log");
}

std::string WebServerPeer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> WebServerPeer::Prepare(const std::vector<uint16_t>& ports) {
    if (m_root.empty()) {
        m_root = m_options.docRoot.empty() ? Dir() + "/www" : m_options.docRoot;
        fs::create_directories(m_root);
    }
    switch (m_kind) {
        case WebProgram::Apache:
            return PrepareApache(ports[0]);
        case WebProgram::Lighttpd:
            return PrepareLighttpd(ports[0]);
        case WebProgram::Caddy:
            return PrepareCaddy(ports[0]);
    }
    return {};
}

std::vector<std::string> WebServerPeer::PrepareApache(uint16_t port) {
    const std::string& dir = Dir();
    const std::string modules = "/usr/lib/apache2/modules/";
    std::vector<std::pair<std::string, std::string>> load = {{"mpm_event", "mod_mpm_event.so"},
                                                             {"authz_core", "mod_authz_core.so"}};
    if (!m_options.headerName.empty()) load.emplace_back("headers", "mod_headers.so");
    if (m_options.bytesPerSecond > 0) {
        load.emplace_back("env", "mod_env.so");
        load.emplace_back("ratelimit", "mod_ratelimit.so");
    }
    std::string conf;
    auto line = [&conf](const std::string& text) { conf += text + "\n"; };
    for (const auto& [name, file] : load) {
        if (access((modules + file).c_str(), R_OK) != 0) {
            SetMissing(modules + file);
            throw std::runtime_error(modules + file + " is missing");
        }
        line("LoadModule " + name + "_module " + modules + file);
    }
    line("ServerRoot " + Quoted(dir));
    line("ServerName 127.0.0.1");
    line("Listen 127.0.0.1:" + std::to_string(port));
    line("PidFile " + Quoted(dir + "/apache2.pid"));
    line("DefaultRuntimeDir " + Quoted(dir));
    line("Mutex file:" + dir + " default");
    line("ErrorLog " + Quoted(dir + "/error.log"));
    line("LogLevel warn");
    line("LogFormat \"%h %l %u %t \\\"%r\\\" %>s %B\" wf");
    line("CustomLog " + Quoted(AccessLogPath()) + " wf");
    if (geteuid() == 0) {
        line("User " + std::string(getpwnam("www-data") ? "www-data" : "nobody"));
        line("Group " + std::string(getpwnam("www-data") ? "www-data" : "nogroup"));
    }
    line("StartServers 1");
    line("ServerLimit 1");
    line("ThreadsPerChild 32");
    line("MaxRequestWorkers 32");
    line("KeepAlive On");
    line("EnableSendfile On");
    line("DocumentRoot " + Quoted(m_root));
    line("<Directory " + Quoted(m_root) + ">");
    line("  Require all granted");
    if (m_options.bytesPerSecond > 0) {
        line("  SetOutputFilter RATE_LIMIT");
        line("  SetEnv rate-limit " + std::to_string(std::max<int64_t>(1, m_options.bytesPerSecond / 1024)));
    }
    line("</Directory>");
    if (!m_options.headerName.empty())
        line("Header always set " + m_options.headerName + " " + QuotedValue(m_options.headerValue));
    WriteFile(dir + "/apache2.conf", conf);
    return {Program(), "-f", dir + "/apache2.conf", "-DFOREGROUND"};
}

std::vector<std::string> WebServerPeer::PrepareLighttpd(uint16_t port) {
    const std::string& dir = Dir();
    std::string conf;
    auto line = [&conf](const std::string& text) { conf += text + "\n"; };
    line("server.modules = (\"mod_accesslog\", \"mod_setenv\")");
    line("server.document-root = " + Quoted(m_root));
    line("server.bind = \"127.0.0.1\"");
    line("server.port = " + std::to_string(port));
    line("server.errorlog = " + Quoted(dir + "/error.log"));
    line("server.max-keep-alive-requests = 1000");
    line("mimetype.assign = (\"\" => \"application/octet-stream\")");
    line("accesslog.filename = " + Quoted(AccessLogPath()));
    line("accesslog.format = \"%h %l %u %t \\\"%r\\\" %>s %b\"");
    if (m_options.bytesPerSecond > 0)
        line("connection.kbytes-per-second = " +
             std::to_string(std::max<int64_t>(1, m_options.bytesPerSecond / 1024)));
    if (!m_options.headerName.empty())
        line("setenv.add-response-header = (" + QuotedValue(m_options.headerName) + " => " +
             QuotedValue(m_options.headerValue) + ")");
    WriteFile(dir + "/lighttpd.conf", conf);
    return {Program(), "-D", "-f", dir + "/lighttpd.conf"};
}

std::vector<std::string> WebServerPeer::PrepareCaddy(uint16_t port) {
    if (m_options.bytesPerSecond > 0)
        throw std::runtime_error("caddy has no pace of its own: put a TcpRelay in front");
    const std::string& dir = Dir();
    std::string conf;
    auto line = [&conf](const std::string& text) { conf += text + "\n"; };
    // No admin endpoint, no certificates, nothing kept outside our folder.
    line("{");
    line("  admin off");
    line("  auto_https off");
    line("  storage file_system " + Quoted(dir + "/data"));
    line("  log {");
    line("    output file " + Quoted(dir + "/error.log"));
    line("  }");
    line("}");
    // Any host name: a relay in front passes its own port in Host, and a site named by host and
    // port would serve such a request without logging it.
    line("http://:" + std::to_string(port) + " {");
    line("  bind 127.0.0.1");
    line("  root * " + Quoted(m_root));
    line("  file_server");
    if (!m_options.headerName.empty())
        line("  header " + m_options.headerName + " " + QuotedValue(m_options.headerValue));
    line("  log {");
    line("    output file " + Quoted(AccessLogPath()));
    line("    format json");
    line("  }");
    line("}");
    WriteFile(dir + "/Caddyfile", conf);
    return {"/usr/bin/env",
            "HOME=" + dir,
            "XDG_DATA_HOME=" + dir + "/data",
            "XDG_CONFIG_HOME=" + dir + "/config",
            Program(),
            "run",
            "--config",
            dir + "/Caddyfile",
            "--adapter",
            "caddyfile"};
}

namespace {

// The text after "key": in a JSON line, up to the next comma or brace; "" when absent.
std::string JsonValue(const std::string& line, const std::string& key) {
    const std::string quoted = "\"" + key + "\":";
    size_t at = line.find(quoted);
    if (at == std::string::npos) return "";
    at += quoted.size();
    if (at < line.size() && line[at] == '"') {
        size_t end = line.find('"', at + 1);
        return end == std::string::npos ? "" : line.substr(at + 1, end - at - 1);
    }
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

std::vector<LoggedRequest> ReadAccessLog(const std::string& path) {
    std::vector<LoggedRequest> found;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        LoggedRequest r;
        if (!line.empty() && line[0] == '{') {
            // caddy: the request's fields come first, the answer's status and size after them.
            r.method = JsonValue(line, "method");
            r.target = JsonValue(line, "uri");
            const size_t answer = line.find("\"duration\":");
            const std::string tail = answer == std::string::npos ? line : line.substr(answer);
            r.status = std::atoi(JsonValue(tail, "status").c_str());
            r.bytes = std::atoll(JsonValue(tail, "size").c_str());
        } else {
            size_t open = line.find('"');
            size_t close = open == std::string::npos ? open : line.find('"', open + 1);
            if (close == std::string::npos) continue;
            std::istringstream request(line.substr(open + 1, close - open - 1));
            request >> r.method >> r.target;
            std::istringstream answer(line.substr(close + 1));
            std::string bytes;
            answer >> r.status >> bytes;
            r.bytes = bytes == "-" ? 0 : std::atoll(bytes.c_str());
        }
        if (!r.method.empty()) found.push_back(r);
    }
    return found;
}

// --- squid --------------------------------------------------------------------------------------

SquidProxy::SquidProxy(ProxyLogin login) : SquidProxy(SquidAuth::Basic, std::move(login)) {
    if (m_login.user.empty()) m_auth = SquidAuth::None;
}

SquidProxy::SquidProxy(SquidAuth auth, ProxyLogin login)
    : PeerServer("squid", "squid"), m_auth(auth), m_login(std::move(login)) {
    // Squid refuses to run as root and switches to its own user, so that user needs the folder.
    if (geteuid() == 0) SetDropsTo("proxy");
    AddLog("cache.log");
    AddLog("access.log");
    m_service = "wf" + UniqueSuffix();
}

std::string SquidProxy::Url() const {
    return "http://127.0.0.1:" + std::to_string(Port());
}

std::string SquidProxy::AccessLog() const {
    std::ifstream in(Dir() + "/access.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> SquidProxy::Prepare(const std::vector<uint16_t>& ports) {
    const std::string& dir = Dir();
    std::string conf;
    auto line = [&conf](const std::string& text) { conf += text + "\n"; };
    line("http_port 127.0.0.1:" + std::to_string(ports[0]));
    line("pid_filename " + dir + "/squid.pid");
    line("cache_log " + dir + "/cache.log");
    line("access_log stdio:" + dir + "/access.log");
    line("coredump_dir " + dir);
    for (const char* fixed :
         {"cache_store_log none", "netdb_filename none", "logfile_rotate 0", "cache deny all",
          "cache_mem 4 MB", "shutdown_lifetime 0 seconds", "visible_hostname localhost",
          "max_filedescriptors 1024", "pinger_enable off", "acl local src 127.0.0.1/32"})
        line(fixed);
    if (geteuid() == 0) line(std::string("cache_effective_user ") + (getpwnam("proxy") ? "proxy" : "nobody"));
    if (m_auth == SquidAuth::None) {
        line("http_access allow local");
    } else {
        const char* helperName = m_auth == SquidAuth::Basic    ? "basic_ncsa_auth"
                                 : m_auth == SquidAuth::Digest ? "digest_file_auth"
                                                               : "ntlm_fake_auth";
        const std::string helper = std::string("/usr/lib/squid/") + helperName;
        if (access(helper.c_str(), X_OK) != 0) {
            SetMissing(helper);
            throw std::runtime_error(helper + " is missing");
        }
        switch (m_auth) {
            case SquidAuth::None:
                break;
            case SquidAuth::Basic: {
                std::string entry = PasswordFileLine(m_login.user, m_login.password);
                if (entry.empty()) {
                    SetMissing("openssl");
                    throw std::runtime_error("openssl is not installed");
                }
                WriteFile(dir + "/passwd", entry);
                line("auth_param basic program " + helper + " " + dir + "/passwd");
                line("auth_param basic children 2");
                line("auth_param basic realm wftest");
                break;
            }
            case SquidAuth::Digest:
                // The helper reads "user:password" lines.
                WriteFile(dir + "/passwd", m_login.user + ":" + m_login.password + "\n");
                line("auth_param digest program " + helper + " " + dir + "/passwd");
                line("auth_param digest children 2");
                line("auth_param digest realm wftest");
                line("auth_param digest nonce_garbage_interval 5 minutes");
                line("auth_param digest nonce_max_duration 30 minutes");
                break;
            case SquidAuth::Ntlm:
                line("auth_param ntlm program " + helper);
                line("auth_param ntlm children 2");
                line("auth_param ntlm keep_alive on");
                break;
        }
        line("acl authed proxy_auth REQUIRED");
        line("http_access allow local authed");
    }
    line("http_access deny all");
    WriteFile(dir + "/squid.conf", conf);
    // -n: a service name of our own keeps parallel instances' shared memory apart.
    return {Program(), "-N", "-n", m_service, "-f", dir + "/squid.conf"};
}

void SquidProxy::AfterStop() {
    // Squid leaves its shared memory segments behind when it is killed.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/shm", ec)) {
        if (e.path().filename().string().rfind(m_service + "-", 0) == 0) fs::remove(e.path(), ec);
    }
}

// --- tinyproxy ----------------------------------------------------------------------------------

TinyProxy::TinyProxy(ProxyLogin login) : PeerServer("tinyproxy", "tinyproxy"), m_login(std::move(login)) {
    AddLog("tinyproxy.log");
}

std::string TinyProxy::Url() const {
    return "http://127.0.0.1:" + std::to_string(Port());
}

std::vector<std::string> TinyProxy::Prepare(const std::vector<uint16_t>& ports) {
    const std::string& dir = Dir();
    // No ConnectPort line: CONNECT is allowed to every port (our servers use high ones).
    std::string conf = "Port " + std::to_string(ports[0]) + "\nListen 127.0.0.1\nTimeout 60\n" + "LogFile " +
                       Quoted(dir + "/tinyproxy.log") + "\nLogLevel Info\n" + "PidFile " +
                       Quoted(dir + "/tinyproxy.pid") + "\n" +
                       "MaxClients 100\nAllow 127.0.0.1\nDisableViaHeader Yes\n";
    if (!m_login.user.empty()) conf += "BasicAuth " + m_login.user + " " + m_login.password + "\n";
    WriteFile(dir + "/tinyproxy.conf", conf);
    return {Program(), "-d", "-c", dir + "/tinyproxy.conf"};
}

// --- dante --------------------------------------------------------------------------------------

DanteSocks::DanteSocks() : PeerServer("danted", "danted") {
    AddLog("danted.log");
}

std::vector<std::string> DanteSocks::Prepare(const std::vector<uint16_t>& ports) {
    const std::string& dir = Dir();
    std::string conf = "logoutput: " + dir + "/danted.log\n" +
                       "internal: 127.0.0.1 port = " + std::to_string(ports[0]) + "\n" +
                       "external: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n";
    // Staying root keeps the children able to write our log; it only ever serves 127.0.0.1.
    if (geteuid() == 0) conf += "user.privileged: root\nuser.unprivileged: root\n";
    conf +=
        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    WriteFile(dir + "/danted.conf", conf);
    return {Program(), "-f", dir + "/danted.conf", "-p", dir + "/danted.pid"};
}

// --- microsocks ---------------------------------------------------------------------------------

MicroSocks::MicroSocks(ProxyLogin login)
    : PeerServer("microsocks", "microsocks"), m_login(std::move(login)) {}

std::vector<std::string> MicroSocks::Prepare(const std::vector<uint16_t>& ports) {
    std::vector<std::string> argv = {Program(), "-i", "127.0.0.1", "-p", std::to_string(ports[0])};
    if (!m_login.user.empty()) argv.insert(argv.end(), {"-u", m_login.user, "-P", m_login.password});
    return argv;
}

}  // namespace wf::test
