// FTP servers for the integration tests, started like the others of peers.h (own process, own
// folder, 127.0.0.1, a free port):
//   VsftpdServer  vsftpd with anonymous login on Root(); passive and active; with `tls` explicit
//                 FTPS (AUTH TLS, session reuse on the data connection required, as vsftpd's default
//                 is) or, with `implicitTls`, TLS from the first byte; a certificate from a test CA.
//   PyFtpdServer  pyftpdlib (under /usr/bin/python3, where Debian's module is) with anonymous login
//                 and a user with a password; with `tls` its TLS handler (AUTH TLS, PROT P).
//   FtpsCccServer our ftps_ccc_server.py: explicit FTPS that answers CCC (or, with refuseCcc,
//                 refuses it), with a log of how each command arrived (clear or tls).
#pragma once

#include <string>
#include <vector>

#include "support/peers.h"

namespace wf::test {

struct VsftpdOptions {
    bool tls = false;          // explicit FTPS
    bool implicitTls = false;  // TLS from the first byte
    bool forceTls = false;     // refuse clear-text logins and data
    int maxRate = 0;           // bytes per second of each anonymous transfer, 0 = no limit
};

class VsftpdServer : public PeerServer {
  public:
    explicit VsftpdServer(VsftpdOptions options = {});
    ~VsftpdServer() override { Stop(); }
    // The served folder (anonymous root); known once Start() succeeded.
    const std::string& Root() const { return m_root; }
    const std::string& CaFile() const { return m_caFile; }
    // "ftp://127.0.0.1:PORT" + path (ftps:// with TLS).
    std::string Url(const std::string& path) const;
    // Changes the rate limit of new sessions (vsftpd reads its config again on SIGHUP).
    bool SetMaxRate(int bytesPerSecond);

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;
    // Implicit FTPS is told apart by its port, 990.
    uint16_t FixedPort() const override { return m_options.implicitTls ? 990 : 0; }

  private:
    VsftpdOptions m_options;
    std::string m_conf;  // the config without the rate limit
    std::string m_user;
    std::string m_root;
    std::string m_caFile;
};

struct PyFtpdOptions {
    bool tls = false;
    std::string user = "wfuser";  // a login besides anonymous
    std::string password = "wf-Secret-9";
    // Bytes per second of every other data connection, the others ten times that; 0 = no limit.
    int unevenRate = 0;
};

class PyFtpdServer : public PeerServer {
  public:
    explicit PyFtpdServer(PyFtpdOptions options = {});
    ~PyFtpdServer() override { Stop(); }
    const std::string& Root() const { return m_root; }
    const std::string& CaFile() const { return m_caFile; }
    std::string Url(const std::string& path, bool withLogin = false) const;
    const PyFtpdOptions& Options() const { return m_options; }

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;

  private:
    PyFtpdOptions m_options;
    std::string m_root;
    std::string m_caFile;
};

class FtpsCccServer : public PeerServer {
  public:
    explicit FtpsCccServer(bool refuseCcc = false);
    ~FtpsCccServer() override { Stop(); }
    const std::string& Root() const { return m_root; }
    const std::string& CaFile() const { return m_caFile; }
    // "ftps://127.0.0.1:PORT" + path.
    std::string Url(const std::string& path) const;
    // One line per command, "clear VERB ARG" or "tls VERB ARG", and "data tls resumed=..." per
    // protected data connection.
    std::string CommandLog() const;

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;

  private:
    bool m_refuseCcc;
    std::string m_root;
    std::string m_caFile;
};

}  // namespace wf::test
