/*
 * Runs an FTP server on loopback that misbehaves as scripted. An accept thread pairs each
 * connection with the next queued fault and gives both to a thread running Serve, so a fault
 * belongs to a connection, not to a single command. Serve answers commands one at a time; REST,
 * PASV, EPSV and PORT leave state behind that a later RETR uses to pick its first byte and open
 * the data connection. Queue, content, logs and descriptor list are shared under m_mutex, and a
 * connection takes its fault and content when it starts, so tests set both before the client
 * connects.
 */
#include "support/ftp_fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace wf::test {

namespace {

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a write to a closed
// connection into a false return instead of a SIGPIPE that would end the test process.
bool SendText(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One command line (without its line end); false when the client went or the wait passed 10 s.
bool ReadCommand(int fd, std::string& carry, std::string& line) {
    // Looks in carry before reading, because one recv may bring several commands: after "USER
    // a\r\nPASS b\r\n" the first call returns "USER a" and the second returns "PASS b" without
    // touching the socket. The caller must pass the same carry for the whole connection.
    for (;;) {
        size_t eol = carry.find('\n');
        if (eol != std::string::npos) {
            line = carry.substr(0, eol);
            carry.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        carry.append(buf, static_cast<size_t>(n));
    }
}

// port is output only: sin_port stays 0, so the system picks a free port and getsockname reads it
// back. On failure the result is -1 and port is left as it was.
int ListenOn(const char* address, uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

// Gives -1 on a timeout as well as on an error; otherwise the caller owns the new descriptor.
int AcceptWithin(int listenFd, int ms) {
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// host must be a numeric IPv4 address, since inet_pton looks up no names. A non-null from fixes
// the local address the peer will see, with the local port left to the system.
int ConnectTo(const std::string& host, uint16_t port, const char* from) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string Upper(std::string text) {
    // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
    // which a plain char above 127 can give.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

FtpFaultServer::FtpFaultServer() {
    m_listenFd = ListenOn("127.0.0.1", m_port);
    if (m_listenFd >= 0) m_acceptThread = std::thread([this] { AcceptLoop(); });
}

FtpFaultServer::~FtpFaultServer() {
    // The order matters. The flag goes first so that the accept loop ends once woken, and the
    // shutdowns wake threads blocked in poll or recv. The lock is released before the joins
    // because Serve takes it on its way out.
    m_stop = true;
    if (m_listenFd >= 0) ::shutdown(m_listenFd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined before m_threads is walked, since the accept thread appends to that vector. The
    // listening socket is closed only after the joins, so its number cannot be reused while still
    // being polled.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    for (std::thread& t : m_threads)
        if (t.joinable()) t.join();
    if (m_listenFd >= 0) ::close(m_listenFd);
}

void FtpFaultServer::SetContent(std::string bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_content = std::move(bytes);
}

void FtpFaultServer::Script(const std::vector<FtpFault>& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.insert(m_script.end(), faults.begin(), faults.end());
}

std::string FtpFaultServer::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> FtpFaultServer::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<int64_t> FtpFaultServer::RetrOffsets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_retrOffsets;
}

void FtpFaultServer::AcceptLoop() {
    while (!m_stop) {
        // The wait is short so that m_stop is looked at again at least every 200 ms.
        int fd = AcceptWithin(m_listenFd, 200);
        if (fd < 0) continue;
        // Counted here, before the thread exists, so the server is already busy while Serve is
        // being started; Serve takes this count off again.
        ++m_busy;
        FtpFault fault;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_script.empty()) {
                fault = m_script.front();
                m_script.pop_front();
            }
            m_fds.push_back(fd);
        }
        ++m_connections;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.emplace_back([this, fd, fault] { Serve(fd, fault); });
    }
}

void FtpFaultServer::Serve(int fd, FtpFault fault) {
    // Gives back one count of m_busy at most once, however often Done is called, and the
    // destructor covers every way out. It starts with done false because AcceptLoop has already
    // added the count.
    struct BusyDone {
        std::atomic<int>& busy;
        bool done = false;
        void Done() {
            if (!done) --busy;
            done = true;
        }
        ~BusyDone() { Done(); }
    } busy{m_busy};
    std::string content;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A private copy lets transfers run without the lock; a later SetContent reaches only
        // connections that start after it.
        content = m_content;
    }
    if (fault.mode == FtpFaultMode::GreetWith) {
        SendText(fd, fault.text);
        busy.Done();
        ::shutdown(fd, SHUT_WR);
        char buf[256];
        // Drops what the client sends until it ends its side or the destructor shuts the socket
        // down. The client has by then been sent the text and an end of stream.
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        return;
    }
    SendText(fd, "220 Fault server ready.\r\n");
    std::string carry, line;
    int64_t rest = 0;
    int pasvFd = -1;
    std::string portHost;
    uint16_t portPort = 0;
    // Swaps in the scripted text when the fault names this command, in any letter case. Only the
    // answer changes: what the command did before calling this, such as opening a listener for
    // PASV, still stands.
    auto reply = [&](const std::string& command, const std::string& normal) {
        if (fault.mode == FtpFaultMode::ReplyTo && Upper(command) == Upper(fault.command))
            return SendText(fd, fault.text);
        return SendText(fd, normal);
    };
    for (;;) {
        // Waiting for a command is not busy, so the count is given back before the read and taken
        // again once a line is in.
        busy.Done();
        if (!ReadCommand(fd, carry, line)) break;
        ++m_busy;
        busy.done = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(line);
        }
        const size_t space = line.find(' ');
        // Without a space, find gives npos and substr takes the whole line, so a bare "PASV" works
        // too.
        const std::string verb = Upper(line.substr(0, space));
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "USER") {
            reply(verb, "331 Password please.\r\n");
        } else if (verb == "PASS") {
            reply(verb, "230 Logged in.\r\n");
        } else if (verb == "SYST") {
            reply(verb, "215 UNIX Type: L8\r\n");
        } else if (verb == "PWD") {
            reply(verb, "257 \"/\" is the current directory\r\n");
        } else if (verb == "FEAT") {
            reply(verb, "211-Features:\r\n SIZE\r\n REST STREAM\r\n211 End\r\n");
        } else if (verb == "TYPE") {
            reply(verb, "200 Binary.\r\n");
        } else if (verb == "SIZE") {
            reply(verb,
                  fault.noSize ? "550 No size here.\r\n" : "213 " + std::to_string(content.size()) + "\r\n");
        } else if (verb == "REST") {
            rest = std::stoll(arg.empty() ? "0" : arg);
            // A scripted answer to REST also cancels the offset, so the next RETR starts at byte
            // 0.
            if (fault.mode == FtpFaultMode::ReplyTo && verb == Upper(fault.command)) rest = 0;
            reply(verb, "350 Restarting at " + std::to_string(rest) + ".\r\n");
        } else if (verb == "PASV" || verb == "EPSV") {
            // A repeated PASV or EPSV replaces the earlier listener, which would otherwise stay
            // open.
            if (pasvFd >= 0) ::close(pasvFd);
            uint16_t port = 0;
            pasvFd = ListenOn("127.0.0.1", port);
            if (verb == "EPSV") {
                reply(verb, "229 Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
            } else {
                // Only the announced address changes; the listener stays on loopback. A client
                // that reuses the control connection's host still reaches it, while one that
                // believes the reply goes to fault.text.
                std::string host = fault.mode == FtpFaultMode::PasvElsewhere ? fault.text : "127.0.0.1";
                for (char& c : host)
                    if (c == '.') c = ',';
                // The port travels as two bytes, high first: 50000 is sent as 195,80, since 195 *
                // 256 + 80 = 50000. PORT is decoded the same way.
                reply(verb, "227 Entering Passive Mode (" + host + "," + std::to_string(port >> 8) + "," +
                                std::to_string(port & 0xFF) + ").\r\n");
            }
        } else if (verb == "PORT") {
            int h[6] = {};
            if (std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) ==
                6) {
                portHost = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) +
                           "." + std::to_string(h[3]);
                portPort = static_cast<uint16_t>(h[4] * 256 + h[5]);
                reply(verb, "200 PORT ok.\r\n");
            } else {
                reply(verb, "501 Bad PORT.\r\n");
            }
        } else if (verb == "RETR") {
            // Handled before the offset is logged or a data connection opened, so RetrOffsets
            // lists only the RETRs that got past this point.
            if (fault.mode == FtpFaultMode::ReplyTo && verb == Upper(fault.command)) {
                SendText(fd, fault.text);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_retrOffsets.push_back(rest);
            }
            const int64_t size = static_cast<int64_t>(content.size());
            // noSize hides the length here as well as in SIZE, so the client cannot learn it from
            // the 150 line.
            const std::string bytes = fault.noSize ? "" : " (" + std::to_string(size - rest) + " bytes)";
            SendText(fd, "150 Opening BINARY mode data connection for file" + bytes + ".\r\n");
            int dataFd = -1;
            if (pasvFd >= 0) {
                // The client may have connected before sending RETR; that connection waits in the
                // listen queue until this accept. Each listener serves one transfer.
                dataFd = AcceptWithin(pasvFd, 10000);
                ::close(pasvFd);
                pasvFd = -1;
            } else if (portPort) {
                // A stranger connects first, from another loopback address, and sends wrong bytes.
                // The pause keeps it open for 200 ms before the real connection comes, so a client
                // that takes whoever arrives first gets the wrong data.
                if (fault.mode == FtpFaultMode::ActiveFromElsewhere) {
                    int other = ConnectTo(portHost, portPort, "127.0.0.2");
                    if (other >= 0) {
                        SendText(other, "not the file\n");
                        ::usleep(200000);
                        ::close(other);
                    }
                }
                dataFd = ConnectTo(portHost, portPort, nullptr);
                portPort = 0;
            }
            if (dataFd < 0) {
                SendText(fd, "425 No data connection.\r\n");
                continue;
            }
            int64_t end = size;
            // fault.at counts from the restart offset, not from the start of the file: with 5000
            // bytes, rest 1000 and at 500, end is 1500 and bytes 1000 to 1499 are sent.
            if (fault.mode == FtpFaultMode::DropAt) end = std::min<int64_t>(size, rest + fault.at);
            // The test of rest must come first, because substr throws when the start lies past the
            // end. A rest equal to size sends nothing and still counts as success.
            bool ok = rest <= size && SendText(dataFd, content.substr(static_cast<size_t>(rest),
                                                                      static_cast<size_t>(end - rest)));
            ::shutdown(dataFd, SHUT_WR);
            ::close(dataFd);
            rest = 0;
            if (fault.mode == FtpFaultMode::DropAt) {
                // With an empty text the control connection gets no closing reply, only the end of
                // the data.
                if (!fault.text.empty()) SendText(fd, fault.text);
                // The fault is spent: the next RETR on this connection is served whole.
                fault = FtpFault::Serve();
                continue;
            }
            SendText(fd, ok ? "226 Transfer complete.\r\n" : "426 Transfer failed.\r\n");
        } else if (verb == "ABOR") {
            reply(verb, "225 No transfer to abort.\r\n");
        } else if (verb == "QUIT") {
            SendText(fd, "221 Bye.\r\n");
            break;
        } else {
            reply(verb, "502 Not implemented.\r\n");
        }
    }
    if (pasvFd >= 0) ::close(pasvFd);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before the close: afterwards the system may reuse the number, and the destructor
        // would shut down an unrelated descriptor.
        for (int& f : m_fds)
            if (f == fd) f = -1;
    }
    ::close(fd);
}

}  // namespace wf::test
