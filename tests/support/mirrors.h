// Several servers on 127.0.0.1 serving the same file as mirrors of one another, each with its own
// behaviour, for tests of downloads over several alternates:
//
//   Plain     nginx, the file as it is (Range, keep-alive)
//   Slow      nginx with limit_rate per connection (bytesPerSecond)
//   Dropping  our fault server: correct answers cut at a random point of the body (seeded)
//   BadPiece  nginx serving a copy whose bytes [badStart, badStart + badLength) are changed
//   Error500  nginx answering 500 to everything
//
//   wf::test::MirrorSet mirrors("file.bin", data);
//   mirrors.Add(MirrorKind::Plain);
//   mirrors.Add({MirrorKind::Slow, 200 * 1024});
//   mirrors.Add({MirrorKind::BadPiece, 0, 3 * segmentSize, 100});
//   WF_START_PEER(mirrors);        // skips when nginx is missing
//   urls = mirrors.Urls();          // one URL a mirror, in the order they were added
//
// The file is written once into a folder of the set; the bad copy beside it. Every server stops
// with the set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_server.h"
#include "support/peers.h"

namespace wf::test {

enum class MirrorKind { Plain, Slow, Dropping, BadPiece, Error500 };

struct MirrorConfig {
    MirrorKind kind = MirrorKind::Plain;
    int64_t bytesPerSecond = 0;  // Slow: nginx limit_rate per connection (0: 100 KiB/s)
    int64_t badStart = 0;        // BadPiece: first changed byte
    int64_t badLength = 1;       // BadPiece: how many bytes are changed (each one inverted)
    uint64_t seed = 0;           // Dropping: the fault server's seed (0: a fresh one)

    MirrorConfig() = default;
    MirrorConfig(MirrorKind k) : kind(k) {}  // NOLINT: a kind alone names a mirror
    MirrorConfig(MirrorKind k, int64_t rate, int64_t start = 0, int64_t length = 1)
        : kind(k), bytesPerSecond(rate), badStart(start), badLength(length) {}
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
    void Stop();
    bool Missing() const { return m_missing; }
    const std::string& Problem() const { return m_problem; }
    // The ends of the servers' logs, for failure messages.
    std::string Logs() const;

    size_t Count() const { return m_mirrors.size(); }
    std::string Url(size_t i) const;
    std::vector<std::string> Urls() const;
    const std::string& Bytes() const { return m_bytes; }
    const std::string& FileName() const { return m_fileName; }
    // The fault server behind a Dropping mirror (its requests), nullptr for the others.
    FaultServer* Fault(size_t i) const;
    // The nginx behind the other kinds (its access log in Dir()), nullptr for Dropping.
    NginxServer* Nginx(size_t i) const;
    // GET requests nginx logged for the file's path on mirror i (from its access log).
    int RequestCount(size_t i) const;

  private:
    struct Mirror {
        MirrorConfig config;
        std::unique_ptr<NginxServer> nginx;
        std::unique_ptr<FaultServer> fault;
    };

    bool WriteFiles();

    std::string m_fileName;
    std::string m_bytes;
    std::string m_dir;
    std::vector<Mirror> m_mirrors;
    bool m_missing = false;
    std::string m_problem;
};

}  // namespace wf::test
