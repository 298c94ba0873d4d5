// TLS under a connected socket (OpenSSL). The server's certificate and name are checked against
// the system's trust store by default; the user may add a CA file (TlsCAFile) or turn checking off
// (TlsVerify=0). A failed check is an error; there is never a fall-back to clear text.
#pragma once

#include <cstddef>
#include <string>

struct ssl_st;
struct ssl_session_st;

namespace wf {

struct TlsSettings {
    bool verify = true;  // TlsVerify (default 1)
    std::string caFile;  // TlsCAFile (default empty)
};

TlsSettings ReadTlsSettings();

enum class TlsIo { Ok, WantRead, WantWrite, Closed, Error };

class CTlsChannel {
  public:
    CTlsChannel() = default;
    ~CTlsChannel();
    CTlsChannel(const CTlsChannel&) = delete;
    CTlsChannel& operator=(const CTlsChannel&) = delete;

    // Sets up a client session on the connected, non-blocking fd for serverName (a host name or
    // address: sent as SNI when a name, and checked against the certificate when verifying).
    // resumeFrom: a channel whose session this one resumes (an FTP data connection resumes the
    // control connection's, as servers such as vsftpd require), or null.
    // sessionPlace: where the server is ("host:port" of the server, not of a proxy in between);
    // without resumeFrom the channel offers the last session that place gave this process, and
    // keeps the sessions it is given for the next channel to it. Empty: none of that.
    bool Begin(int fd, const std::string& serverName, const TlsSettings& settings,
               const CTlsChannel* resumeFrom = nullptr, const std::string& sessionPlace = "");
    // Ok once the channel is up; WantRead / WantWrite: call again when the fd is ready.
    TlsIo Handshake();
    // got / sent: bytes moved when Ok.
    TlsIo Read(char* buf, size_t n, size_t& got);
    TlsIo Write(const char* buf, size_t n, size_t& sent);
    // The orderly end that leaves the connection in clear text (FTP's CCC): sends close_notify,
    // then reads until the peer's close_notify, without reading a byte past it. Application data
    // that comes before the peer's close_notify is appended to early. Ok once both are done (the
    // session is then kept for resuming, and the fd carries clear text); WantRead / WantWrite:
    // call again when the fd is ready.
    TlsIo Shutdown(std::string& early);
    // Decrypted bytes OpenSSL holds that the fd will not announce again.
    size_t Pending() const;
    bool Active() const { return m_ssl != nullptr; }
    // After Shutdown the channel carries nothing, but its session can still be resumed.
    // Whether the handshake resumed an earlier session.
    bool Resumed() const;
    void End();

    // After Error: kErrTlsVerify, kErrTlsHandshake or a socket error code, and what went wrong in
    // words ("certificate has expired", "Hostname mismatch", ...).
    int ErrorCode() const { return m_error; }
    const std::string& ErrorDetail() const { return m_detail; }

    // The session this channel was given, kept for the next channel to the same place.
    void KeepSession(ssl_session_st* session);

  private:
    TlsIo Failure(int sslResult, bool handshake);

    ssl_st* m_ssl = nullptr;
    ssl_session_st* m_session = nullptr;  // after Shutdown: the session data connections resume
    std::string m_sessionKey;             // settings and place the kept sessions are filed under
    bool m_verify = true;
    int m_error = 0;
    std::string m_detail;
};

}  // namespace wf
