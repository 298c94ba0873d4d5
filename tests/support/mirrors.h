// Several servers on 127.0.0.1 serving the same file as mirrors of one another, each with its own
// behaviour, for tests of downloads over several alternates. A mirror runs on nginx (the default),
// apache2, lighttpd or caddy, each answering with an ETag of its own form:
//
//   Plain      the file as it is (Range, keep-alive)
//   Slow       each connection held to bytesPerSecond: the server's own limit (nginx limit_rate,
//              lighttpd connection.kbytes-per-second, apache2 mod_ratelimit), a TcpRelay for caddy
//   Dropping   on nginx without cutAfter: our fault server, answers cut at a random point of the
//              body (seeded); otherwise a TcpRelay in front of the server that ends every
//              connection after cutAfter answer bytes
//   BadPiece   a copy whose bytes [badStart, badStart + badLength) are changed
//   Error500   nginx answering 500 to everything
//   NotFound   a folder without the file: 404
//   OtherSize  a copy sizeDelta bytes longer (or shorter, when negative)
//
//   wf::test::MirrorSet mirrors("file.bin", data);
//   mirrors.Add(MirrorKind::Plain);
//   mirrors.Add(MirrorConfig(MirrorKind::Slow, 200 * 1024).On(MirrorServer::Caddy));
//   mirrors.Add({MirrorKind::BadPiece, 0, 3 * segmentSize, 100});
//   WF_START_PEER(mirrors);        // skips when a server's program is missing
//   urls = mirrors.Urls();          // one URL a mirror, in the order they were added
//
// The file is written once into a folder of the set; the other copies beside it. Every server
// stops with the set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_server.h"
#include "support/peers.h"
#include "support/tcp_relay.h"

namespace wf::test {

enum class MirrorKind { Plain, Slow, Dropping, BadPiece, Error500, NotFound, OtherSize };
enum class MirrorServer { Nginx, Apache, Lighttpd, Caddy };

// "nginx", "apache2", "lighttpd", "caddy".
const char* MirrorServerName(MirrorServer server);

struct MirrorConfig {
    MirrorKind kind = MirrorKind::Plain;
    int64_t bytesPerSecond = 0;  // Slow: per connection (0: 100 KiB/s)
    int64_t badStart = 0;        // BadPiece: first changed byte
    int64_t badLength = 1;       // BadPiece: how many bytes are changed (each one inverted)
    uint64_t seed = 0;           // Dropping on the fault server: its seed (0: a fresh one)
    int64_t cutAfter = 0;        // Dropping through a relay: answer bytes a connection gets
    int64_t sizeDelta = 4096;    // OtherSize: bytes added to the file (removed when negative)
    MirrorServer server = MirrorServer::Nginx;
    bool tls = false;        // nginx only: Url() is the https one, CaFile() its CA
    std::string headerName;  // one more header on every answer (X-Mirror-URL, say)
    std::string headerValue;

    MirrorConfig() = default;
    MirrorConfig(MirrorKind k) : kind(k) {}  // NOLINT: a kind alone names a mirror
    MirrorConfig(MirrorKind k, int64_t rate, int64_t start = 0, int64_t length = 1)
        : kind(k), bytesPerSecond(rate), badStart(start), badLength(length) {}

    MirrorConfig& On(MirrorServer s) {
        server = s;
        return *this;
    }
    MirrorConfig& Header(std::string name, std::string value) {
        headerName = std::move(name);
        headerValue = std::move(value);
        return *this;
    }
};

class MirrorSet {
  public:
    // The file every mirror serves, at "/" + fileName.
    MirrorSet(std::string fileName, std::string bytes);
    ~MirrorSet();
    MirrorSet(const MirrorSet&) = delete;
    MirrorSet& operator=(const MirrorSet&) = delete;

    // Adds a mirror (before Start). Returns its index.
    int Add(const MirrorConfig& config);

    // Starts every mirror; true once all answer. On false, Problem() says why and Missing() tells
    // whether a program is not installed. Safe to call again: it starts what does not run yet.
    bool Start();
    // Stops every server (their logs stay readable until the set goes).
    void Stop();
    bool Missing() const { return m_missing; }
    const std::string& Problem() const { return m_problem; }
    // The ends of the servers' logs, for failure messages.
    std::string Logs() const;

    size_t Count() const { return m_mirrors.size(); }
    const MirrorConfig& Config(size_t i) const { return m_mirrors[i].config; }
    std::string Url(size_t i) const;
    std::vector<std::string> Urls() const;
    const std::string& Bytes() const { return m_bytes; }
    const std::string& FileName() const { return m_fileName; }
    // The test CA of a tls mirror ("" for the others).
    std::string CaFile(size_t i) const;
    // The relay in front of mirror i (a paced caddy, a cutting mirror), nullptr for the others.
    TcpRelay* Relay(size_t i) const { return i < m_mirrors.size() ? m_mirrors[i].relay.get() : nullptr; }
    // The fault server behind a Dropping nginx mirror without cutAfter, nullptr for the others.
    FaultServer* Fault(size_t i) const;
    // The web server of mirror i (its folder, config and access log in Dir()), nullptr for the
    // fault server; Nginx() is the same for an nginx mirror.
    PeerServer* Server(size_t i) const;
    NginxServer* Nginx(size_t i) const;
    // Requests for the file's path on mirror i, from its server's access log (lighttpd writes its
    // log late: Stop() the set first for a full count).
    std::vector<LoggedRequest> Requests(size_t i) const;
    // GET requests for the file's path on mirror i.
    int RequestCount(size_t i) const;
    // Body bytes mirror i sent in its 200 and 206 answers for the file.
    int64_t BytesServed(size_t i) const;

  private:
    struct Mirror {
        MirrorConfig config;
        std::unique_ptr<PeerServer> server;
        std::unique_ptr<FaultServer> fault;
        std::unique_ptr<TcpRelay> relay;
        std::string folder;  // what it serves
    };

    bool WriteFiles();
    bool StartOne(size_t i);

    std::string m_fileName;
    std::string m_bytes;
    std::string m_dir;
    std::vector<Mirror> m_mirrors;
    bool m_missing = false;
    std::string m_problem;
};

}  // namespace wf::test
