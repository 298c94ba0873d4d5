// Fault-injecting FTP server for integration tests; see ftp_faults.h.
#include "support/ftp_faults.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "support/tcp_lines.h"

namespace wf::test {
namespace {

constexpr int kIdleMs = 30000;      // a control connection silent this long is ended
constexpr int kDataWaitMs = 10000;  // the client's data connection must come within this
// Each block is one send, and m_stop is looked at between blocks, so a large file doesn't hold up
// the destructor until its last byte.
constexpr size_t kBlock = 64 * 1024;

// The cast to unsigned char matters: toupper is undefined for the negative values a plain char can
// hold.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Takes digits alone, so a sign, a space or an empty string fails. The limit of 18 digits keeps
// the sum below 2^63 without an overflow check: the largest input, 999999999999999999, still fits.
// On failure `out` may hold a partial value ("12x" leaves 12), so callers use it only after true.
bool ParseNumber(const std::string& s, int64_t& out) {
    if (s.empty() || s.size() > 18) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

}  // namespace

FtpFault FtpFault::Garbage(std::string command, std::string reply) {
    FtpFault f;
    f.mode = FtpFaultMode::Garbage;
    f.command = Upper(std::move(command));
    f.text = std::move(reply);
    return f;
}
FtpFault FtpFault::RefuseFile(std::string reply) {
    FtpFault f;
    f.mode = FtpFaultMode::RefuseFile;
    f.text = std::move(reply);
    return f;
}
FtpFault FtpFault::Busy(std::string greeting) {
    FtpFault f;
    f.mode = FtpFaultMode::Busy;
    f.text = std::move(greeting);
    return f;
}
FtpFault FtpFault::BusyLogin(std::string reply) {
    FtpFault f;
    f.mode = FtpFaultMode::BusyLogin;
    f.text = std::move(reply);
    return f;
}
FtpFault FtpFault::DropMidFile(int64_t bytes) {
    FtpFault f;
    f.mode = FtpFaultMode::DropMidFile;
    f.at = bytes;
    return f;
}
FtpFault FtpFault::NoComplete() {
    FtpFault f;
    f.mode = FtpFaultMode::NoComplete;
    return f;
}
FtpFault FtpFault::AbortAfterData(int64_t bytes) {
    FtpFault f;
    f.mode = FtpFaultMode::AbortAfterData;
    f.at = bytes;
    return f;
}
FtpFault FtpFault::RestRefused() {
    FtpFault f;
    f.mode = FtpFaultMode::RestRefused;
    return f;
}
FtpFault FtpFault::RestIgnored() {
    FtpFault f;
    f.mode = FtpFaultMode::RestIgnored;
    return f;
}
FtpFault FtpFault::PasvOther(std::string address) {
    FtpFault f;
    f.mode = FtpFaultMode::PasvOther;
    f.text = std::move(address);
    return f;
}
FtpFault FtpFault::ActiveFromOther(std::string source) {
    FtpFault f;
    f.mode = FtpFaultMode::ActiveFromOther;
    f.text = std::move(source);
    return f;
}
FtpFault FtpFault::LongLine(size_t bytes) {
    FtpFault f;
    f.mode = FtpFaultMode::LongLine;
    f.size = bytes;
    return f;
}
FtpFault FtpFault::EndlessMulti() {
    FtpFault f;
    f.mode = FtpFaultMode::EndlessMulti;
    return f;
}
FtpFault FtpFault::HugeSize(std::string digits) {
    FtpFault f;
    f.mode = FtpFaultMode::HugeSize;
    f.text = std::move(digits);
    return f;
}
FtpFault FtpFault::SizeDiffers(int64_t delta) {
    FtpFault f;
    f.mode = FtpFaultMode::SizeDiffers;
    f.at = delta;
    return f;
}

FtpFault FtpFault::CloseAfterPass() {
    FtpFault f;
    f.mode = FtpFaultMode::CloseAfterPass;
    return f;
}

// One accepted control connection and the thread that serves it. The server owns it through a
// unique_ptr, so the raw pointer held by the thread stays valid while the vector grows or is
// partitioned. `done` tells JoinFinished that the thread has nothing left to do but return.
struct FtpFaultServer::Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

// The content starts as an empty string rather than a null pointer, because Serve dereferences it
// even when SetContent was never called. Without a listening socket no accept thread is started.
FtpFaultServer::FtpFaultServer() : m_content(std::make_shared<const std::string>()) {
    m_listenFd = tcp::Listen("127.0.0.1", m_port);
    if (m_listenFd >= 0) m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// The order matters. The accept thread is joined first, so no connection can be added afterwards
// and the listening socket is no longer in use when it is closed. The connections are then moved
// out and joined without the lock, because each Serve thread needs m_mutex to finish; joining
// under it would deadlock.
FtpFaultServer::~FtpFaultServer() {
    m_stop = true;
    if (m_acceptThread.joinable()) m_acceptThread.join();
    if (m_listenFd >= 0) close(m_listenFd);
    std::vector<std::unique_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        conns.swap(m_connections);
    }
    for (auto& c : conns) c->thread.join();
}

// Puts a new string in place instead of changing the old one. A connection already being served
// holds its own shared_ptr and goes on sending the bytes it started with.
void FtpFaultServer::SetContent(std::string bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_content = std::make_shared<const std::string>(std::move(bytes));
}

// Serve copies the login when a connection starts, so a change here reaches later connections, not
// the ones in progress.
void FtpFaultServer::SetLogin(std::string user, std::string password, std::string account) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_user = std::move(user);
    m_password = std::move(password);
    m_account = std::move(account);
}

void FtpFaultServer::SetModified(std::string mdtm) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mdtm = std::move(mdtm);
}

// Appends to the faults still waiting; it doesn't replace them. Two calls with two faults each
// script four connections.
void FtpFaultServer::Script(const std::vector<FtpFault>& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.insert(m_script.end(), faults.begin(), faults.end());
}

void FtpFaultServer::SetDefault(const FtpFault& fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = fault;
}

// The login is inserted as it stands, so special characters must already be percent-encoded, and
// the path must bring its leading slash.
std::string FtpFaultServer::Url(const std::string& path, const std::string& login) const {
    return "ftp://" + (login.empty() ? "" : login + "@") + "127.0.0.1:" + std::to_string(m_port) + path;
}

// Returns copies made under the lock, so a caller can read them while Serve threads go on changing
// the originals.
std::vector<FtpSession> FtpFaultServer::Sessions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FtpSession> out;
    for (const auto& s : m_sessions) out.push_back(*s);
    return out;
}

// m_ended counts from the construction of the server and is not reset: after two finished
// sessions, waiting for one more means passing 3. It returns at once if the count is already
// reached, and false on timeout.
bool FtpFaultServer::WaitForSessions(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ended >= count; });
}

void FtpFaultServer::AcceptLoop() {
    while (!m_stop) {
        // The wait is cut into 200 ms slices so that the loop comes back to m_stop when no client
        // arrives.
        const int fd = tcp::Accept(m_listenFd, 200, m_stop);
        if (fd < 0) continue;
        // Finished threads are collected here, on the next arrival, which keeps the list from
        // growing with each connection of a long test.
        JoinFinished();
        // Held until the thread is stored in its Connection. The new thread's first steps in Serve
        // need this lock as well, so it can't be marked done and joined before `thread` is
        // assigned.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        Connection* raw = conn.get();
        m_connections.push_back(std::move(conn));
        raw->thread = std::thread([this, raw] { Serve(raw); });
    }
}

// Moves the finished connections out under the lock and joins them outside it. Each one set `done`
// as the last step of its `finish`, so the joins have next to nothing to wait for.
void FtpFaultServer::JoinFinished() {
    std::vector<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto split = std::stable_partition(m_connections.begin(), m_connections.end(),
                                           [](const auto& c) { return !c->done; });
        for (auto it = split; it != m_connections.end(); ++it) finished.push_back(std::move(*it));
        m_connections.erase(split, m_connections.end());
    }
    for (auto& c : finished) c->thread.join();
}

// One control connection, from the greeting to QUIT or the first fault that ends it.
void FtpFaultServer::Serve(Connection* conn) {
    const int fd = conn->fd;
    FtpFault fault;
    std::shared_ptr<const std::string> content;
    std::string wantUser, wantPassword, wantAccount, mdtm;
    auto session = std::make_shared<FtpSession>();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_script.empty()) {
            fault = m_script.front();
            m_script.pop_front();
        } else {
            fault = m_default;
        }
        content = m_content;
        wantUser = m_user;
        wantPassword = m_password;
        wantAccount = m_account;
        mdtm = m_mdtm;
        session->mode = fault.mode;
        m_sessions.push_back(session);
    }
    auto record = [&](auto change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(*session);
    };
    auto reply = [&](const std::string& command, const std::string& text) {
        if (fault.mode == FtpFaultMode::Garbage && fault.command == command)
            return tcp::SendAll(fd, fault.text);
        return tcp::SendAll(fd, text);
    };

    int pasvFd = -1;
    int trapFd = -1;  // PasvOther: the other address the reply names
    std::string activeHost;
    uint16_t activePort = 0;
    int64_t rest = 0;
    std::string user;
    bool loggedIn = false;
    bool passOk = false;
    const int64_t size = static_cast<int64_t>(content->size());
    const int64_t claimedSize = fault.mode == FtpFaultMode::SizeDiffers ? size + fault.at : size;

    auto finish = [&] {
        if (pasvFd >= 0) close(pasvFd);
        if (trapFd >= 0) close(trapFd);
        close(fd);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_ended;
        m_changed.notify_all();
        conn->done = true;
    };

    // The greeting.
    switch (fault.mode) {
        case FtpFaultMode::Busy:
            tcp::SendAll(fd, fault.text);
            finish();
            return;
        case FtpFaultMode::LongLine:
            tcp::SendAll(fd, "220 " + std::string(fault.size, 'x') + "\r\n");
            break;
        case FtpFaultMode::EndlessMulti:
            for (int i = 0; !m_stop && i < 1000000; ++i)
                if (!tcp::SendAll(fd, "220-still greeting you, line " + std::to_string(i) + "\r\n")) break;
            finish();
            return;
        default:
            if (!reply("", "220 FtpFaultServer ready.\r\n")) {
                finish();
                return;
            }
    }

    auto closePassive = [&] {
        if (pasvFd >= 0) close(pasvFd);
        if (trapFd >= 0) close(trapFd);
        pasvFd = trapFd = -1;
    };
    // The data connection the client asked for: accepted (passive) or dialled (active).
    auto openData = [&]() -> int {
        int dataFd = -1;
        std::string peer;
        if (pasvFd >= 0 && trapFd >= 0) {
            // Whichever address the client goes to; the trap's connection is noted and refused.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDataWaitMs);
            while (dataFd < 0 && !m_stop && std::chrono::steady_clock::now() < deadline) {
                pollfd p[2] = {{pasvFd, POLLIN, 0}, {trapFd, POLLIN, 0}};
                if (poll(p, 2, 50) <= 0) continue;
                if (p[1].revents & POLLIN) {
                    const int bounce = tcp::Accept(trapFd, 0, m_stop);
                    if (bounce >= 0) close(bounce);
                    record([&](FtpSession& s) { s.bounced = true; });
                }
                if (p[0].revents & POLLIN) dataFd = tcp::Accept(pasvFd, 0, m_stop, &peer);
            }
        } else if (pasvFd >= 0) {
            dataFd = tcp::Accept(pasvFd, kDataWaitMs, m_stop, &peer);
        } else if (activePort != 0) {
            const std::string source = fault.mode == FtpFaultMode::ActiveFromOther ? fault.text : "";
            dataFd = tcp::Connect(activeHost, activePort, kDataWaitMs, source);
            peer = source.empty() ? activeHost : source;
            activePort = 0;
        }
        closePassive();
        record([&](FtpSession& s) { s.dataPeer = peer; });
        return dataFd;
    };

    std::string carry, line;
    while (tcp::ReadLine(fd, carry, line, kIdleMs, m_stop)) {
        record([&](FtpSession& s) { s.commands.push_back(line); });
        const size_t space = line.find(' ');
        const std::string verb = Upper(line.substr(0, space));
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        bool ok = true;
        if (verb == "USER") {
            user = arg;
            loggedIn = false;
            passOk = false;
            if (fault.mode == FtpFaultMode::BusyLogin) {
                tcp::SendAll(fd, fault.text);
                break;
            }
            ok = reply(verb, "331 Password required for " + arg + ".\r\n");
        } else if (verb == "PASS") {
            if (fault.mode == FtpFaultMode::CloseAfterPass) break;
            const bool good = wantUser.empty() || (user == wantUser && arg == wantPassword);
            if (!good) {
                ok = reply(verb, "530 Login incorrect.\r\n");
            } else if (!wantAccount.empty()) {
                passOk = true;
                ok = reply(verb, "332 Account needed for login.\r\n");
            } else {
                loggedIn = true;
                ok = reply(verb, "230 Logged in.\r\n");
            }
        } else if (verb == "ACCT") {
            if (passOk && arg == wantAccount) {
                loggedIn = true;
                ok = reply(verb, "230 Account accepted.\r\n");
            } else {
                ok = reply(verb, "530 Account not accepted.\r\n");
            }
        } else if (verb == "QUIT") {
            reply(verb, "221 Goodbye.\r\n");
            break;
        } else if (verb == "NOOP") {
            ok = reply(verb, "200 NOOP ok.\r\n");
        } else if (!loggedIn) {
            ok = reply(verb, "530 Please login with USER and PASS.\r\n");
        } else if (verb == "SYST") {
            ok = reply(verb, "215 UNIX Type: L8\r\n");
        } else if (verb == "PWD" || verb == "XPWD") {
            ok = reply(verb, "257 \"/\" is the current directory\r\n");
        } else if (verb == "FEAT") {
            ok = reply(verb,
                       "211-Features:\r\n EPSV\r\n MDTM\r\n PASV\r\n REST STREAM\r\n SIZE\r\n211 End\r\n");
        } else if (verb == "HELP") {
            ok = reply(verb, "214 No help here.\r\n");
        } else if (verb == "TYPE") {
            ok = reply(verb, "200 Type set.\r\n");
        } else if (verb == "CWD" || verb == "CDUP") {
            ok = reply(verb, "250 Directory changed.\r\n");
        } else if (verb == "SIZE" && fault.hideSize) {
            ok = reply(verb, "550 SIZE not allowed here.\r\n");
        } else if (verb == "SIZE") {
            const std::string digits =
                fault.mode == FtpFaultMode::HugeSize ? fault.text : std::to_string(claimedSize);
            ok = reply(verb, "213 " + digits + "\r\n");
        } else if (verb == "MDTM") {
            ok = reply(verb, "213 " + mdtm + "\r\n");
        } else if (verb == "STAT") {
            ok = reply(verb, "213-Status follows:\r\n-rw-r--r--    1 ftp      ftp      " +
                                 std::to_string(claimedSize) + " Jan 21  2015 " +
                                 (arg.empty() ? "file.bin" : arg) + "\r\n213 End of status\r\n");
        } else if (verb == "PASV" || verb == "EPSV") {
            if (verb == "EPSV" && fault.mode == FtpFaultMode::PasvOther) {
                ok = reply(verb, "502 EPSV not implemented.\r\n");
            } else {
                closePassive();
                uint16_t port = 0;
                pasvFd = tcp::Listen("127.0.0.1", port);
                if (pasvFd >= 0 && fault.mode == FtpFaultMode::PasvOther)
                    trapFd = tcp::ListenAt(fault.text, port);
                activePort = 0;
                if (pasvFd < 0) {
                    ok = reply(verb, "425 Cannot open a data port.\r\n");
                } else if (verb == "EPSV") {
                    ok = reply(verb,
                               "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
                } else {
                    std::string host = fault.mode == FtpFaultMode::PasvOther ? fault.text : "127.0.0.1";
                    std::replace(host.begin(), host.end(), '.', ',');
                    ok = reply(verb, "227 Entering Passive Mode (" + host + "," + std::to_string(port / 256) +
                                         "," + std::to_string(port % 256) + ").\r\n");
                }
            }
        } else if (verb == "PORT" || verb == "EPRT") {
            int h1, h2, h3, h4, p1, p2;
            char d = '|';
            char hostText[64] = {};
            int port = 0;
            bool parsed = false;
            if (verb == "PORT" &&
                std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) == 6) {
                activeHost = std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "." +
                             std::to_string(h4);
                activePort = static_cast<uint16_t>(p1 * 256 + p2);
                parsed = true;
            } else if (verb == "EPRT" && !arg.empty()) {
                d = arg[0];
                const std::string format = std::string("%*c1%*c%63[^") + d + "]%*c%d";
                parsed = std::sscanf(arg.c_str(), format.c_str(), hostText, &port) == 2;
                activeHost = hostText;
                activePort = static_cast<uint16_t>(port);
            }
            closePassive();
            ok = reply(verb, parsed ? "200 Port command successful.\r\n" : "501 Bad port.\r\n");
        } else if (verb == "REST") {
            int64_t offset = 0;
            if (fault.mode == FtpFaultMode::RestRefused) {
                ok = reply(verb, "502 REST not implemented.\r\n");
            } else if (!ParseNumber(arg, offset)) {
                ok = reply(verb, "501 Bad offset.\r\n");
            } else {
                rest = offset;
                record([&](FtpSession& s) { s.restOffset = offset; });
                ok = reply(verb, "350 Restarting at " + std::to_string(offset) + ".\r\n");
            }
        } else if (verb == "RETR" || verb == "LIST" || verb == "NLST") {
            if (verb == "RETR" && fault.mode == FtpFaultMode::RefuseFile) {
                rest = 0;
                ok = reply(verb, fault.text);
                continue;
            }
            std::string body;
            if (verb == "RETR") {
                const int64_t from = fault.mode == FtpFaultMode::RestIgnored ? 0 : std::min(rest, size);
                body = content->substr(static_cast<size_t>(from));
            } else {
                body = verb == "NLST" ? "file.bin\r\n"
                                      : "-rw-r--r--    1 ftp      ftp      " + std::to_string(size) +
                                            " Jan 21  2015 file.bin\r\n";
            }
            rest = 0;
            const int dataFd = openData();
            if (dataFd < 0) {
                ok = reply(verb, "425 Cannot open data connection.\r\n");
                continue;
            }
            std::string opening = "150 Opening BINARY mode data connection";
            if (verb == "RETR" && !fault.hideSize)
                opening += " for " + arg + " (" + std::to_string(claimedSize) + " bytes)";
            if (!reply(verb, opening + ".\r\n")) {
                close(dataFd);
                break;
            }
            const bool cut =
                fault.mode == FtpFaultMode::DropMidFile || fault.mode == FtpFaultMode::AbortAfterData;
            const size_t limit =
                cut && verb == "RETR" ? static_cast<size_t>(std::max<int64_t>(0, fault.at)) : body.size();
            size_t sent = 0;
            bool dataOk = true;
            while (dataOk && sent < std::min(limit, body.size()) && !m_stop) {
                const size_t n = std::min(kBlock, std::min(limit, body.size()) - sent);
                dataOk = tcp::SendAll(dataFd, body.substr(sent, n));
                if (dataOk) sent += n;
            }
            if (verb == "RETR") record([&](FtpSession& s) { s.bytesSent += static_cast<int64_t>(sent); });
            shutdown(dataFd, SHUT_WR);
            close(dataFd);
            if (verb == "RETR" && fault.mode == FtpFaultMode::DropMidFile) break;
            if (verb == "RETR" && fault.mode == FtpFaultMode::NoComplete) continue;
            if (verb == "RETR" && fault.mode == FtpFaultMode::AbortAfterData) {
                ok = reply(verb, "426 Connection closed; transfer aborted.\r\n");
                continue;
            }
            if (!dataOk) {
                ok = reply(verb, "426 Connection closed; transfer aborted.\r\n");
                continue;
            }
            if (verb == "RETR") record([&](FtpSession& s) { s.complete = true; });
            ok = reply(verb, "226 Transfer complete.\r\n");
        } else if (verb == "ABOR") {
            ok = reply(verb, "226 Abort successful.\r\n");
        } else {
            ok = reply(verb, "502 Command not implemented.\r\n");
        }
        if (!ok) break;
    }
    finish();
}

}  // namespace wf::test
