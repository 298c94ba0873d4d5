// TLS over a connected, non-blocking socket. OpenSSL on Linux, SChannel on Windows; the same
// checks on both: the certificate chain and the host name against the system's trust store,
// plus a CA file when given, or no check when verify is off. Never a fall-back to clear text.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include "platform/socket.h"
namespace wf {
struct TlsOptions { bool verify = true; std::string caFile; };
enum class TlsIo { Ok, WantRead, WantWrite, Closed, Error };
enum class TlsFailure { None, Verify, Handshake, Socket };
class CTlsChannel {
  public:
    CTlsChannel();
    ~CTlsChannel();
    CTlsChannel(const CTlsChannel&) = delete;
    CTlsChannel& operator=(const CTlsChannel&) = delete;
    // serverName: SNI when a name, checked against the certificate when verifying.
    // resumeFrom: a channel whose session this one resumes (FTP data connections), or null.
    // sessionPlace: "host:port" of the server; without resumeFrom the channel offers the last
    // session that place gave this process and keeps new ones for the next channel. Empty: none.
    bool Begin(SocketHandle s, const std::string& serverName, const TlsOptions& options,
               const CTlsChannel* resumeFrom = nullptr, const std::string& sessionPlace = "");
    TlsIo Handshake();                                   // Ok once up; Want*: call again when ready
    TlsIo Read(char* buf, size_t n, size_t& got);
    TlsIo Write(const char* buf, size_t n, size_t& sent);
    TlsIo Shutdown(std::string& early);                  // FTP's CCC: close_notify both ways
    size_t Pending() const;                              // decrypted bytes held inside
    bool Active() const;
    bool Resumed() const;                                // the handshake resumed a session
    void End();
    TlsFailure Failure() const;                          // after Error
    int SocketError() const;                             // WSA-style code when Failure()==Socket
    const std::string& ErrorDetail() const;              // "certificate has expired", ...
  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
}  // namespace wf
