// Real servers for integration tests: nginx (plain, Range, multipart byte ranges, chunked, TLS,
// Basic login), squid and tinyproxy (HTTP proxies with CONNECT and optional Basic proxy login),
// dante (SOCKS 4 and 5) and microsocks (SOCKS 5, optional login).
//
// Each runs as our own process with a generated config in a folder of its own, on 127.0.0.1 and a
// port that was free a moment before; Start() retries with another port when someone else took it,
// and returns only once the server answers on its port (or it gave up). The destructor stops the
// server (SIGTERM to its process group, SIGKILL after a grace period) and removes the folder.
//
//   wf::test::NginxServer web;
//   WF_START_PEER(web);             // skips the test when nginx is not installed
//   WriteText(web.Root() + "/a.bin", data);
//   fetch(web.Url("/a.bin"));
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wf::test {

// Starts `peer` or ends the test: skipped when the server's program is not installed here, failed
// with the server's logs when it is installed but would not start.
#define WF_START_PEER(peer)                                         \
    do {                                                            \
        if (!(peer).Start()) {                                      \
            if ((peer).Missing()) GTEST_SKIP() << (peer).Problem(); \
            FAIL() << (peer).Problem() << "\n" << (peer).Logs();    \
        }                                                           \
    } while (0)

// The full path of an installed program, looked up in PATH and the sbin folders; "" when missing.
std::string FindProgram(const std::string& name);

// A TCP port on 127.0.0.1 that nobody listened on when asked; 0 when none could be had.
uint16_t PickFreePort();

// True when something accepts a TCP connection on 127.0.0.1:port.
bool PortAnswers(uint16_t port);

// One server process and its folder. Subclasses write the config and name the command line.
class PeerServer {
  public:
    virtual ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    // Starts the server; true once it answers on its port(s). Calling it again while it runs does
    // nothing. On false, Problem() says why and Missing() tells whether the program is not installed.
    bool Start();
    // Stops the server; safe to call more than once.
    void Stop();

    bool Running() const { return m_pid > 0; }
    bool Missing() const { return m_missing; }
    const std::string& Problem() const { return m_problem; }
    uint16_t Port() const { return m_ports.empty() ? 0 : m_ports[0]; }
    pid_t Pid() const { return m_pid; }
    // The server's own folder: config, pid file, logs and anything else it writes.
    const std::string& Dir() const { return m_dir; }
    // The ends of the server's output and log files, for failure messages.
    std::string Logs() const;

  protected:
    // `program` is looked up with FindProgram when Start() runs.
    PeerServer(std::string name, std::string program);

    // Writes the config for these ports into Dir() and returns the command line (argv[0] is the
    // program's full path, Program()). Throws std::runtime_error when something it needs is missing.
    virtual std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) = 0;
    virtual int PortCount() const { return 1; }
    // A port the server must have (a protocol's well-known port), 0 for any free one.
    virtual uint16_t FixedPort() const { return 0; }
    // Called after the process has gone, to remove what it may leave outside Dir().
    virtual void AfterStop() {}
    // How long Stop() waits after SIGTERM before it sends SIGKILL.
    virtual int StopGraceMs() const { return 5000; }

    const std::string& Program() const { return m_program; }
    const std::vector<uint16_t>& Ports() const { return m_ports; }
    // Marks a missing piece (a helper program, say) as "not installed" for the skip message.
    void SetMissing(const std::string& what);
    // Servers that drop root privileges need a folder the unprivileged user can enter and own.
    void SetDropsTo(const std::string& user) { m_dropsTo = user; }
    // Extra log files (relative to Dir()) whose ends Logs() shows.
    void AddLog(const std::string& file) { m_logs.push_back(file); }

  private:
    bool MakeDir();
    bool LaunchOnce(const std::vector<std::string>& argv, std::string& why, bool& retry);
    bool OwnsPort(uint16_t port) const;
    void Reap(int graceMs);

    std::string m_name;
    std::string m_programName;
    std::string m_program;
    std::string m_dir;
    std::string m_dropsTo;
    std::vector<std::string> m_logs;
    std::vector<uint16_t> m_ports;
    std::string m_problem;
    bool m_missing = false;
    pid_t m_pid = -1;
};

// nginx serving Root() on Port(), and with `tls` the same files over TLS on TlsPort() with a
// certificate for 127.0.0.1 and localhost signed by a fresh test CA (CaFile()).
//   /NAME          the file, with Range and multipart byte ranges
//   /chunked/NAME  the same file sent with chunked transfer coding (no Content-Length)
//   /auth/NAME     the same file behind Basic login `authUser`:`authPassword` (when set)
struct NginxOptions {
    bool tls = false;
    std::string docRoot;   // folder to serve; "" = an empty folder inside Dir()
    std::string authUser;  // "" = no /auth/ location
    std::string authPassword;
    std::string extraConfig;  // more directives for the server block (redirects, say)
};

// One request in a server's access log. A server writes the line when the request ends; one cut
// short is logged with what was sent until then.
struct LoggedRequest {
    std::string method;
    std::string target;
    int status = 0;
    int64_t bytes = 0;  // body bytes sent
};

// Every request for path in the text of an nginx access log, in the order logged.
std::vector<LoggedRequest> LoggedRequests(const std::string& log, const std::string& path);

// One request as nginx's connection log has it: the TCP connection it came on (nginx's number),
// its place among that connection's requests (1 for the first), and whether the connection's TLS
// handshake resumed a session.
struct ConnectionRequest {
    int64_t connection = 0;
    int number = 0;
    bool tlsResumed = false;
    int status = 0;
    int64_t bytes = 0;
};

class NginxServer : public PeerServer {
  public:
    explicit NginxServer(NginxOptions options = {});
    ~NginxServer() override { Stop(); }

    // The served folder; known once Start() succeeded.
    const std::string& Root() const { return m_root; }
    uint16_t TlsPort() const { return Ports().size() > 1 ? Ports()[1] : 0; }
    const std::string& CaFile() const { return m_caFile; }
    // "http://127.0.0.1:PORT" + path, and its https form on the TLS port.
    std::string Url(const std::string& path) const;
    std::string TlsUrl(const std::string& path) const;
    // The requests for path in its access log as far as written (Stop() first for all of them).
    std::vector<LoggedRequest> Requests(const std::string& path) const;
    // The requests for path with the connections that carried them (Stop() first for all of them).
    std::vector<ConnectionRequest> ConnectionLog(const std::string& path) const;

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;
    int PortCount() const override { return m_options.tls ? 2 : 1; }

  private:
    NginxOptions m_options;
    std::string m_root;
    std::string m_caFile;
};

// apache2, lighttpd or caddy serving a folder on 127.0.0.1 as each does by itself (Range, keep-alive
// and an ETag of its own form), beside NginxServer for mirrors of different kinds. Each writes one
// line per request to AccessLogPath(), which ReadAccessLog reads whatever the server.
enum class WebProgram { Apache, Lighttpd, Caddy };

struct WebOptions {
    std::string docRoot;         // the folder to serve; "" = an empty folder inside Dir()
    int64_t bytesPerSecond = 0;  // the server's own pace per connection (apache2's mod_ratelimit and
                                 // lighttpd, in whole KiB/s); caddy has none and refuses to start with it
    std::string headerName;      // one more header on every answer, when set
    std::string headerValue;
};

class WebServerPeer : public PeerServer {
  public:
    WebServerPeer(WebProgram program, WebOptions options);
    ~WebServerPeer() override { Stop(); }

    WebProgram Kind() const { return m_kind; }
    const std::string& Root() const { return m_root; }
    std::string Url(const std::string& path) const;  // "http://127.0.0.1:PORT" + path
    std::string AccessLogPath() const { return Dir() + "/access.log"; }

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;

  private:
    std::vector<std::string> PrepareApache(uint16_t port);
    std::vector<std::string> PrepareLighttpd(uint16_t port);
    std::vector<std::string> PrepareCaddy(uint16_t port);

    WebProgram m_kind;
    WebOptions m_options;
    std::string m_root;
};

// Every request in a server's access log file: nginx, apache2 and lighttpd in the combined format
// ("GET /f.bin HTTP/1.1" 206 1000), caddy as JSON.
std::vector<LoggedRequest> ReadAccessLog(const std::string& path);

// Login for a proxy; an empty user means none is asked for. Keep both free of spaces and quotes:
// tinyproxy reads them as words of its config.
struct ProxyLogin {
    std::string user;
    std::string password;
};

// The proxy login squid asks for. Ntlm: its fake helper takes every well-formed answer and writes
// the user it names to access.log.
enum class SquidAuth { None, Basic, Digest, Ntlm };

// squid as an HTTP proxy (plain requests and CONNECT to any port), optionally asking for a proxy
// login. Nothing is cached.
class SquidProxy : public PeerServer {
  public:
    // Basic login when login names a user, none otherwise.
    explicit SquidProxy(ProxyLogin login = {});
    SquidProxy(SquidAuth auth, ProxyLogin login);
    ~SquidProxy() override { Stop(); }
    std::string Url() const;  // "http://127.0.0.1:PORT"
    // The access log as far as written (squid writes a line when an exchange ends).
    std::string AccessLog() const;

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;
    void AfterStop() override;
    // Squid lingers a second or two after SIGTERM though it has nothing to save.
    int StopGraceMs() const override { return 300; }

  private:
    SquidAuth m_auth;
    ProxyLogin m_login;
    std::string m_service;
};

// tinyproxy as an HTTP proxy (plain requests and CONNECT to any port), optionally with Basic login.
class TinyProxy : public PeerServer {
  public:
    explicit TinyProxy(ProxyLogin login = {});
    ~TinyProxy() override { Stop(); }
    std::string Url() const;

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;

  private:
    ProxyLogin m_login;
};

// dante as a SOCKS 4 and SOCKS 5 server without login. (Its user/password method checks system
// accounts; tests that need SOCKS 5 login use MicroSocks.)
class DanteSocks : public PeerServer {
  public:
    DanteSocks();
    ~DanteSocks() override { Stop(); }

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;
};

// microsocks as a SOCKS 5 server, optionally with user/password login. It has no SOCKS 4.
class MicroSocks : public PeerServer {
  public:
    explicit MicroSocks(ProxyLogin login = {});
    ~MicroSocks() override { Stop(); }

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;

  private:
    ProxyLogin m_login;
};

// Makes a test CA and a server certificate for 127.0.0.1 and localhost in `dir` with the openssl
// program: ca.pem, server.pem, server.key. Returns "" or what went wrong.
std::string MakeTestCertificates(const std::string& dir);

// An Apache-style "user:hash" line (apr1 MD5) as nginx and squid's basic_ncsa_auth read it.
// Returns "" when openssl is not installed.
std::string PasswordFileLine(const std::string& user, const std::string& password);

}  // namespace wf::test
