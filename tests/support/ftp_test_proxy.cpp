// FTP proxy for tests in the seven login styles; see ftp_test_proxy.h.
#include "support/ftp_test_proxy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "support/tcp_lines.h"

namespace wf::test {
namespace {

// Bounds each wait for the client's next command; when it runs out, ReadLine fails and the session
// ends as if the client had left.
constexpr int kIdleMs = 30000;
// Limits only the connect in dial(); the ReadReply calls are given m_stop but no time limit of
// their own.
constexpr int kReplyMs = 10000;
// Spent separately on the accept and on the connect of a data connection, so a data thread can
// take up to 20 s before it starts to relay.
constexpr int kDataWaitMs = 10000;

std::string Upper(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for the negative values a plain char
    // may hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "host", "host:port" or "[v6]:port" (the port 21 when none); false for a bad port.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port) {
    port = 21;
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else {
        const size_t colon = text.rfind(':');
        host = text.substr(0, colon);
        rest = colon == std::string::npos ? "" : text.substr(colon);
    }
    if (host == "localhost") host = "127.0.0.1";
    if (rest.empty()) return !host.empty();
    // At most a colon and five digits get through, so p stays at or below 99999 and cannot
    // overflow. ":70000" passes here and is refused by the range check after the loop.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
    int p = 0;
    for (size_t i = 1; i < rest.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
        p = p * 10 + (rest[i] - '0');
    }
    if (p < 1 || p > 65535) return false;
    port = static_cast<uint16_t>(p);
    return !host.empty();
}

}  // namespace

// One client connection. The accept loop creates it, Serve() works on it through a raw pointer,
// and it may be freed only after its thread is joined. The threads in `data` belong to Serve(),
// which joins them itself before it sets `done`.
struct FtpTestProxy::Session {
    int client = -1;
    std::thread thread;
    std::atomic<bool> done{false};
    std::vector<std::thread> data;
};

FtpTestProxy::FtpTestProxy(FtpProxyStyle style, std::string proxyUser, std::string proxyPassword)
    : m_style(style), m_proxyUser(std::move(proxyUser)), m_proxyPassword(std::move(proxyPassword)) {
    // Listen fills in m_port. When it fails, no accept thread starts and the destructor has
    // nothing to join or close. The thread is started in the body, when all members it uses are
    // already constructed.
    m_listenFd = tcp::Listen("127.0.0.1", m_port);
    if (m_listenFd >= 0) m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined first, so no session can be added once the list is taken. The
// sessions are then joined without the lock, because a running Serve() needs m_mutex to finish and
// would otherwise deadlock with this join.
FtpTestProxy::~FtpTestProxy() {
    m_stop = true;
    if (m_acceptThread.joinable()) m_acceptThread.join();
    if (m_listenFd >= 0) close(m_listenFd);
    std::vector<std::unique_ptr<Session>> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sessions.swap(m_sessions);
    }
    for (auto& s : sessions) s->thread.join();
}

std::vector<std::string> FtpTestProxy::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<std::string> FtpTestProxy::Targets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets;
}

std::string FtpTestProxy::Problem() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problem;
}

// `count` is the total since the proxy was created, not the number of sessions from now on, and
// sessions with a refused login count too. A total already reached returns true at once.
bool FtpTestProxy::WaitForSessions(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ended >= count; });
}

// `list` must be one of the members m_mutex guards. The caller must not hold that mutex, since it
// is not recursive.
void FtpTestProxy::Note(std::vector<std::string>& list, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    list.push_back(text);
}

void FtpTestProxy::AcceptLoop() {
    while (!m_stop) {
        // The wait is cut into 200 ms pieces so that m_stop is noticed soon after the destructor
        // sets it.
        const int fd = tcp::Accept(m_listenFd, 200, m_stop);
        if (fd < 0) continue;
        // Has to come before the lock below, as it takes m_mutex itself.
        JoinFinished();
        std::lock_guard<std::mutex> lock(m_mutex);
        auto s = std::make_unique<Session>();
        s->client = fd;
        // The session lives on the heap, so this pointer stays good while the vector grows or is
        // partitioned.
        Session* raw = s.get();
        m_sessions.push_back(std::move(s));
        raw->thread = std::thread([this, raw] { Serve(raw); });
    }
}

// Moves the finished sessions to the tail of the list, takes them out under the lock and joins
// them after releasing it. It runs at each new connection, so ended sessions stay in the list
// until the next client comes or the proxy is destroyed.
void FtpTestProxy::JoinFinished() {
    std::vector<std::unique_ptr<Session>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto split = std::stable_partition(m_sessions.begin(), m_sessions.end(),
                                           [](const auto& s) { return !s->done; });
        for (auto it = split; it != m_sessions.end(); ++it) finished.push_back(std::move(*it));
        m_sessions.erase(split, m_sessions.end());
    }
    for (auto& s : finished) s->thread.join();
}

// Runs one session in three steps: the login in the chosen style, which sets `ready`; the command
// loop, entered only when `ready` is set; and the cleanup, which every path reaches. The control
// sockets are used by this thread alone, while each data connection gets a thread and sockets of
// its own.
void FtpTestProxy::Serve(Session* s) {
    const int client = s->client;
    int server = -1;
    std::string clientCarry, serverCarry, line;
    std::string problem;

    // Keeps the reason in a local variable; it reaches m_problem at the end of the session, and
    // only if no earlier session left one there. The caller still has to leave the login itself.
    auto fail = [&](const std::string& answer, const std::string& why) {
        tcp::SendAll(client, answer);
        problem = why;
    };
    auto next = [&](std::string& out) {
        if (!tcp::ReadLine(client, clientCarry, out, kIdleMs, m_stop)) return false;
        // Noted before any check, so Commands() also lists the lines the proxy refuses.
        Note(m_commands, out);
        return true;
    };
    auto verbOf = [](const std::string& l) { return Upper(l.substr(0, l.find(' '))); };
    auto argOf = [](const std::string& l) {
        const size_t sp = l.find(' ');
        return sp == std::string::npos ? std::string() : l.substr(sp + 1);
    };
    // Connects to the server named by the login, reads its greeting; true when it is ready.
    auto dial = [&](const std::string& target) {
        std::string host;
        uint16_t port = 21;
        if (!SplitHostPort(target, host, port)) {
            fail("501 Bad target server.\r\n", "bad target " + target);
            return false;
        }
        // Noted before the connect, so a server that cannot be reached is listed as well.
        Note(m_targets, host + ":" + std::to_string(port));
        server = tcp::Connect(host, port, kReplyMs);
        if (server < 0) {
            fail("421 Cannot reach " + target + ".\r\n", "cannot reach " + target);
            return false;
        }
        const tcp::Reply greeting = tcp::ReadReply(server, serverCarry, m_stop);
        // Only a 2xx greeting counts as ready, and it is not shown to the client. Anything else is
        // passed on and ends the login; the code 0 stands for no reply, which needs a text of the
        // proxy's own.
        if (greeting.code / 100 != 2) {
            fail(greeting.code ? greeting.text : "421 No greeting from the server.\r\n", "server greeting");
            return false;
        }
        return true;
    };
    // Sends a line to the server and passes its reply to the client; the reply's code, 0 on error.
    auto forward = [&](const std::string& command) {
        if (!tcp::SendAll(server, command + "\r\n")) return 0;
        // A 1xx reply is followed by the final one (150 ... 226): both go to the client.
        for (;;) {
            const tcp::Reply r = tcp::ReadReply(server, serverCarry, m_stop);
            if (r.code == 0 || !tcp::SendAll(client, r.text)) return 0;
            // Refusals such as 530 are returned like any final code, so callers that test for 0
            // stop only when a connection failed, not when the server said no.
            if (r.code >= 200) return r.code;
        }
    };
    // The proxy's own USER proxyuser / PASS proxypassword exchange.
    auto proxyLogin = [&](const std::string& firstLine) {
        std::string l = firstLine;
        if (verbOf(l) != "USER" || argOf(l) != m_proxyUser) {
            fail("530 Proxy login required.\r\n", "expected USER " + m_proxyUser + ", got " + l);
            return false;
        }
        tcp::SendAll(client, "331 Proxy password required.\r\n");
        if (!next(l)) return false;
        if (verbOf(l) != "PASS" || argOf(l) != m_proxyPassword) {
            fail("530 Proxy login incorrect.\r\n", "proxy password wrong: " + l);
            return false;
        }
        tcp::SendAll(client, "230 Proxy login accepted.\r\n");
        return true;
    };

    bool ready = false;
    // These two styles carry the proxy's user and password inside their own lines, so the separate
    // USER/PASS exchange is skipped for them.
    const bool ownLoginLines =
        m_style == FtpProxyStyle::UserAtServerProxyUser || m_style == FtpProxyStyle::UserAtProxyUserAtServer;
    tcp::SendAll(client, "220 FtpTestProxy ready.\r\n");
    // Runs once. A break in the switch or before it ends up at the same place, with `ready` still
    // false unless the login got through, so the command loop is skipped.
    do {
        if (!next(line)) break;
        if (!m_proxyUser.empty() && !ownLoginLines) {
            if (!proxyLogin(line) || !next(line)) break;
        }
        const std::string verb = verbOf(line);
        const std::string arg = argOf(line);
        switch (m_style) {
            case FtpProxyStyle::Connect:
            case FtpProxyStyle::Open:
            case FtpProxyStyle::Site: {
                const char* want = m_style == FtpProxyStyle::Connect ? "CONNECT"
                                   : m_style == FtpProxyStyle::Open  ? "OPEN"
                                                                     : "SITE";
                if (verb != want) {
                    fail("530 Say " + std::string(want) + " host first.\r\n",
                         "expected " + std::string(want) + ", got " + line);
                    break;
                }
                if (!dial(arg)) break;
                tcp::SendAll(client, "220 Connected to " + arg + ".\r\n");
                ready = true;  // USER, PASS and ACCT go on to the server as they come
                break;
            }
            case FtpProxyStyle::UserNoLogin:
            case FtpProxyStyle::UserAfterLogin:
            case FtpProxyStyle::UserAtServerProxyUser: {
                std::string login = arg;
                if (m_style == FtpProxyStyle::UserAtServerProxyUser) {
                    const size_t sp = login.rfind(' ');
                    const std::string given = sp == std::string::npos ? "" : login.substr(sp + 1);
                    if (given != m_proxyUser) {
                        fail("530 Proxy user unknown.\r\n", "proxy user wrong: " + line);
                        break;
                    }
                    login.resize(sp == std::string::npos ? login.size() : sp);
                }
                const size_t at = login.rfind('@');
                if (verb != "USER" || at == std::string::npos) {
                    fail("530 Say USER user@host.\r\n", "expected USER user@host, got " + line);
                    break;
                }
                if (!dial(login.substr(at + 1))) break;
                const int code = forward("USER " + login.substr(0, at));
                if (code == 0) break;
                // The other two styles are done here; their PASS goes to the server through the
                // command loop.
                if (m_style != FtpProxyStyle::UserAtServerProxyUser) {
                    ready = true;
                    break;
                }
                // PASS to the server, then ACCT with the proxy password before the login counts.
                if (!next(line) || verbOf(line) != "PASS") break;
                // Sent by hand and not through forward(), because the server's 2xx must be held
                // back: the client may not see itself logged in before its ACCT is checked.
                if (!tcp::SendAll(server, line + "\r\n")) break;
                const tcp::Reply r = tcp::ReadReply(server, serverCarry, m_stop);
                if (r.code / 100 != 2) {
                    tcp::SendAll(client, r.code ? r.text : "421 Server gone.\r\n");
                    break;
                }
                tcp::SendAll(client, "332 Proxy password needed as ACCT.\r\n");
                if (!next(line)) break;
                if (verbOf(line) != "ACCT" || argOf(line) != m_proxyPassword) {
                    fail("530 Proxy password incorrect.\r\n", "proxy ACCT wrong: " + line);
                    break;
                }
                tcp::SendAll(client, "230 Logged in through the proxy.\r\n");
                ready = true;
                break;
            }
            case FtpProxyStyle::UserAtProxyUserAtServer: {
                const size_t first = arg.find('@');
                const size_t second = first == std::string::npos ? first : arg.find('@', first + 1);
                if (verb != "USER" || second == std::string::npos) {
                    fail("530 Say USER user@proxyuser@host.\r\n",
                         "expected USER user@proxyuser@host, got " + line);
                    break;
                }
                if (arg.substr(first + 1, second - first - 1) != m_proxyUser) {
                    fail("530 Proxy user unknown.\r\n", "proxy user wrong: " + line);
                    break;
                }
                if (!dial(arg.substr(second + 1))) break;
                if (forward("USER " + arg.substr(0, first)) == 0) break;
                if (!next(line) || verbOf(line) != "PASS") break;
                const std::string both = argOf(line);
                // Splits at the last '@', unlike the USER line: "a@b@pp" is the server password
                // "a@b" and the proxy password "pp". A proxy password containing '@' therefore
                // cannot match.
                const size_t split = both.rfind('@');
                if (split == std::string::npos || both.substr(split + 1) != m_proxyPassword) {
                    fail("530 Proxy password incorrect.\r\n", "proxy password wrong: " + line);
                    break;
                }
                if (forward("PASS " + both.substr(0, split)) == 0) break;
                ready = true;
                break;
            }
        }
    } while (false);

    // Passing the session on, with the data connections relayed through the proxy.
    while (ready && next(line)) {
        const std::string verb = verbOf(line);
        if (verb == "PASV" || verb == "EPSV") {
            if (!tcp::SendAll(server, "PASV\r\n")) break;
            const tcp::Reply r = tcp::ReadReply(server, serverCarry, m_stop);
            int h[4], p[2];
            const size_t open = r.text.find('(');
            if (r.code != 227 || open == std::string::npos ||
                std::sscanf(r.text.c_str() + open + 1, "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p[0],
                            &p[1]) != 6) {
                if (!tcp::SendAll(client, r.code ? r.text : "425 No passive mode.\r\n")) break;
                // A refused passive mode is no reason to end the session; the client has its
                // answer and may try another way.
                continue;
            }
            const std::string upHost = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." +
                                       std::to_string(h[2]) + "." + std::to_string(h[3]);
            const uint16_t upPort = static_cast<uint16_t>(p[0] * 256 + p[1]);
            uint16_t port = 0;
            // Listening starts before the client is told the port, so its connect succeeds even if
            // the data thread has not reached its accept yet.
            const int listenFd = tcp::Listen("127.0.0.1", port);
            if (listenFd < 0) {
                tcp::SendAll(client, "425 Proxy has no data port.\r\n");
                continue;
            }
            // Everything is captured by value, as the loop's variables are gone when the thread
            // runs. The thread owns the listening socket and takes one connection from it; it
            // dials the server only once the client has come.
            s->data.emplace_back([this, listenFd, upHost, upPort] {
                const int c = tcp::Accept(listenFd, kDataWaitMs, m_stop);
                close(listenFd);
                if (c < 0) return;
                const int u = tcp::Connect(upHost, upPort, kDataWaitMs);
                if (u >= 0) tcp::Relay(c, u, m_stop);
                if (u >= 0) close(u);
                close(c);
            });
            const std::string answer =
                verb == "EPSV" ? "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n"
                               : "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                                     std::to_string(port % 256) + ").\r\n";
            if (!tcp::SendAll(client, answer)) break;
        } else if (verb == "PORT" || verb == "EPRT") {
            const std::string arg = argOf(line);
            std::string clientHost;
            int clientPort = 0;
            int h[4], p[2];
            char hostText[64] = {};
            if (verb == "PORT" && std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3],
                                              &p[0], &p[1]) == 6) {
                clientHost = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) +
                             "." + std::to_string(h[3]);
                clientPort = p[0] * 256 + p[1];
            } else if (verb == "EPRT" && arg.size() > 1) {
                const std::string format = std::string("%*c1%*c%63[^") + arg[0] + "]%*c%d";
                if (std::sscanf(arg.c_str(), format.c_str(), hostText, &clientPort) == 2)
                    clientHost = hostText;
            }
            uint16_t port = 0;
            const int listenFd = clientHost.empty() ? -1 : tcp::Listen("127.0.0.1", port);
            if (listenFd < 0) {
                if (!tcp::SendAll(client, "501 Bad port.\r\n")) break;
                continue;
            }
            // The passive case turned round: the server connects to the proxy first, then the
            // proxy dials the address the client gave. If the server never connects, the thread
            // gives up after kDataWaitMs.
            s->data.emplace_back([this, listenFd, clientHost, clientPort] {
                const int u = tcp::Accept(listenFd, kDataWaitMs, m_stop);
                close(listenFd);
                if (u < 0) return;
                const int c = tcp::Connect(clientHost, static_cast<uint16_t>(clientPort), kDataWaitMs);
                if (c >= 0) tcp::Relay(u, c, m_stop);
                if (c >= 0) close(c);
                close(u);
            });
            // The server gets PORT with the proxy's own port even when the client sent EPRT, and
            // its reply goes back to the client.
            if (forward("PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256)) ==
                0)
                break;
        } else {
            // For a transfer this returns only after the final reply, so no further client command
            // is read until then. The data can still flow meanwhile because the relay has its own
            // thread.
            if (forward(line) == 0) break;
            if (verb == "QUIT") break;
        }
    }

    // The data threads must be joined before the Session is freed, since destroying a joinable
    // thread terminates the program. The client's control connection stays open until the last
    // relay has ended.
    for (auto& t : s->data) t.join();
    if (server >= 0) close(server);
    close(client);
    // The problem, the count and `done` change under one lock, so whoever sees the session counted
    // in WaitForSessions() also finds its problem in Problem().
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!problem.empty() && m_problem.empty()) m_problem = problem;
    ++m_ended;
    m_changed.notify_all();
    s->done = true;
}

}  // namespace wf::test
