// The TLS channel on OpenSSL.
//
// Sessions: a channel that is given a place ("host:port" of the server) offers the last session
// that place gave this process under the same options, and keeps what it is given for the next
// channel there. A TLS 1.3 server sends its tickets after the handshake, so they are taken as they
// come (the new-session callback), not from the channel once it is up. A channel that resumes
// another (an FTP data connection, its control connection) takes that one's session, also after
// the other's Shutdown (CCC). Closing without close_notify keeps a session resumable; a failure
// does not.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "platform/posix/socket_errno.h"
#include "platform/tls_channel.h"

namespace wf {

namespace {

// What the new-session callback reaches through the connection's app data.
struct SessionKeeper {
    std::string sessionKey;  // options and place the kept sessions are filed under
    void KeepSession(SSL_SESSION* given);
};

}  // namespace

struct CTlsChannel::Impl : SessionKeeper {
    SSL* ssl = nullptr;
    SSL_SESSION* session = nullptr;  // after Shutdown: the session data connections resume
    bool verify = true;
    TlsFailure failure = TlsFailure::None;
    int socketError = 0;
    std::string detail;

    TlsIo Fail(int sslResult, bool handshake);
    void End();
};

namespace {

std::string OpenSslErrors() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

// The last session each place gave, by Impl::sessionKey.
std::mutex g_sessionMutex;
std::map<std::string, SSL_SESSION*>& KeptSessions() {
    static auto* sessions = new std::map<std::string, SSL_SESSION*>;
    return *sessions;
}

int OnNewSession(SSL* ssl, SSL_SESSION* session) {
    auto* channel = static_cast<SessionKeeper*>(SSL_get_app_data(ssl));
    if (!channel) return 0;
    channel->KeepSession(session);
    return 1;  // the reference is ours now
}

// True when folder holds certificates under their subject hashes ("1a2b3c4d.0", made by
// c_rehash or update-ca-certificates): OpenSSL then reads only the ones a chain needs.
bool HasHashedCertificates(const char* folder) {
    DIR* dir = folder ? ::opendir(folder) : nullptr;
    if (!dir) return false;
    bool found = false;
    while (const struct dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        size_t i = 0;
        while (i < 8 && std::isxdigit(static_cast<unsigned char>(n[i]))) ++i;
        if (i == 8 && n[8] == '.' && std::isdigit(static_cast<unsigned char>(n[9]))) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The system's trust store. Its bundle file takes tens of milliseconds to read whole, at every
// start; the hashed folder beside it holds the same certificates and is read on demand, so the
// bundle is read only where there is no such folder, or SSL_CERT_FILE names one.
void TrustSystemStore(SSL_CTX* ctx) {
    const char* dirVar = std::getenv(X509_get_default_cert_dir_env());
    const char* dir = dirVar && *dirVar ? dirVar : X509_get_default_cert_dir();
    const char* fileVar = std::getenv(X509_get_default_cert_file_env());
    if ((fileVar && *fileVar) || !HasHashedCertificates(dir)) {
        SSL_CTX_set_default_verify_paths(ctx);
        return;
    }
    SSL_CTX_set_default_verify_dir(ctx);
}

// One context per (verify, CA file): loading the system store is too costly to repeat for every
// connection. Contexts live as long as the process.
SSL_CTX* ContextFor(const TlsOptions& options, std::string& detail) {
    static std::mutex mutex;
    static auto* contexts = new std::map<std::pair<bool, std::string>, SSL_CTX*>;
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_pair(options.verify, options.caFile);
    auto it = contexts->find(key);
    if (it != contexts->end()) return it->second;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        detail = OpenSslErrors();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
    // Many servers end a response by closing without close_notify; the length checks of the
    // protocol decide whether data is missing, as for a plain connection.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
    TrustSystemStore(ctx);
    if (!options.caFile.empty() && SSL_CTX_load_verify_locations(ctx, options.caFile.c_str(), nullptr) != 1) {
        detail = "cannot load the CA file " + options.caFile;
        ERR_clear_error();
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, options.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    // Sessions are kept by place here (KeptSessions), not in OpenSSL's own store.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
    contexts->emplace(key, ctx);
    return ctx;
}

}  // namespace

void SessionKeeper::KeepSession(SSL_SESSION* given) {
    if (sessionKey.empty() || !SSL_SESSION_is_resumable(given)) {
        SSL_SESSION_free(given);
        return;
    }
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    SSL_SESSION*& kept = KeptSessions()[sessionKey];
    if (kept) SSL_SESSION_free(kept);
    kept = given;
}

void CTlsChannel::Impl::End() {
    if (ssl) {
        SSL_set_app_data(ssl, nullptr);
        // A connection that is simply closed (most servers and clients send no close_notify) would
        // make OpenSSL spoil its session for resuming; one that failed keeps that.
        if (failure == TlsFailure::None && SSL_is_init_finished(ssl))
            SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(ssl);
    }
    ssl = nullptr;
}

TlsIo CTlsChannel::Impl::Fail(int sslResult, bool handshake) {
    const int err = SSL_get_error(ssl, sslResult);
    switch (err) {
        case SSL_ERROR_WANT_READ:
            return TlsIo::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return TlsIo::WantWrite;
        case SSL_ERROR_ZERO_RETURN:
            if (!handshake) return TlsIo::Closed;
            break;
        default:
            break;
    }
    const int savedErrno = errno;
    std::string queue = OpenSslErrors();
    const long verifyResult = SSL_get_verify_result(ssl);
    socketError = 0;
    if (handshake && verify && verifyResult != X509_V_OK) {
        failure = TlsFailure::Verify;
        detail = X509_verify_cert_error_string(verifyResult);
    } else if (err == SSL_ERROR_SYSCALL && queue.empty()) {
        if (savedErrno == 0 && !handshake) return TlsIo::Closed;
        if (savedErrno != 0) {
            failure = TlsFailure::Socket;
            socketError = SocketErrorFromErrno(savedErrno);
            detail = SystemErrorWords(savedErrno);
        } else {
            failure = TlsFailure::Handshake;
            detail = "the server closed the connection";
        }
    } else if (handshake) {
        failure = TlsFailure::Handshake;
        detail = queue.empty() ? "protocol error" : queue;
    } else {
        // A broken record on a channel that was up: the connection is of no more use.
        failure = TlsFailure::Socket;
        socketError = kWsaEconnaborted;
        detail = queue.empty() ? "protocol error" : queue;
    }
    return TlsIo::Error;
}

CTlsChannel::CTlsChannel() : m(std::make_unique<Impl>()) {}

CTlsChannel::~CTlsChannel() {
    End();
    if (m->session) SSL_SESSION_free(m->session);
}

void CTlsChannel::End() {
    m->End();
}

bool CTlsChannel::Active() const {
    return m->ssl != nullptr;
}

bool CTlsChannel::Resumed() const {
    return m->ssl && SSL_session_reused(m->ssl) == 1;
}

TlsFailure CTlsChannel::Failure() const {
    return m->failure;
}

int CTlsChannel::SocketError() const {
    return m->socketError;
}

const std::string& CTlsChannel::ErrorDetail() const {
    return m->detail;
}

bool CTlsChannel::Begin(SocketHandle s, const std::string& serverName, const TlsOptions& options,
                        const CTlsChannel* resumeFrom, const std::string& sessionPlace) {
    End();
    Impl& c = *m;
    // A session holds the outcome of the checks it was made with: it is offered only under the same.
    c.sessionKey.clear();
    if (!resumeFrom && !sessionPlace.empty())
        c.sessionKey = std::string(options.verify ? "v|" : "n|") + options.caFile + "|" + sessionPlace;
    c.failure = TlsFailure::None;
    c.socketError = 0;
    c.detail.clear();
    c.verify = options.verify;
    SSL_CTX* ctx = ContextFor(options, c.detail);
    if (!ctx) {
        c.failure = TlsFailure::Handshake;
        return false;
    }
    c.ssl = SSL_new(ctx);
    if (!c.ssl || SSL_set_fd(c.ssl, static_cast<int>(s)) != 1) {
        c.detail = OpenSslErrors();
        c.failure = TlsFailure::Handshake;
        End();
        return false;
    }
    const bool numeric = IsNumericAddress(serverName);
    if (!numeric && !serverName.empty()) SSL_set_tlsext_host_name(c.ssl, serverName.c_str());
    if (options.verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(c.ssl);
        const int ok = numeric ? X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str())
                               : X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), serverName.size());
        if (ok != 1) {
            c.detail = "cannot check the server name " + serverName;
            c.failure = TlsFailure::Verify;
            End();
            return false;
        }
    }
    SSL_set_app_data(c.ssl, static_cast<SessionKeeper*>(&c));
    if (!c.sessionKey.empty()) {
        std::lock_guard<std::mutex> lock(g_sessionMutex);
        auto it = KeptSessions().find(c.sessionKey);
        if (it != KeptSessions().end()) SSL_set_session(c.ssl, it->second);
    }
    if (resumeFrom) {
        const Impl& from = *resumeFrom->m;
        SSL_SESSION* session = nullptr;
        if (from.ssl) {
            session = SSL_get1_session(from.ssl);
        } else if (from.session && SSL_SESSION_up_ref(from.session) == 1) {
            session = from.session;
        }
        if (session) {
            SSL_set_session(c.ssl, session);
            SSL_SESSION_free(session);
        }
    }
    SSL_set_connect_state(c.ssl);
    return true;
}

TlsIo CTlsChannel::Handshake() {
    if (!m->ssl) return TlsIo::Error;
    ERR_clear_error();
    const int rc = SSL_do_handshake(m->ssl);
    if (rc == 1) return TlsIo::Ok;
    return m->Fail(rc, true);
}

TlsIo CTlsChannel::Read(char* buf, size_t n, size_t& got) {
    got = 0;
    if (!m->ssl) return TlsIo::Error;
    ERR_clear_error();
    const int rc = SSL_read(m->ssl, buf, static_cast<int>(n > INT_MAX ? INT_MAX : n));
    if (rc > 0) {
        got = static_cast<size_t>(rc);
        return TlsIo::Ok;
    }
    return m->Fail(rc, false);
}

TlsIo CTlsChannel::Write(const char* buf, size_t n, size_t& sent) {
    sent = 0;
    if (!m->ssl) return TlsIo::Error;
    ERR_clear_error();
    const int rc = SSL_write(m->ssl, buf, static_cast<int>(n > INT_MAX ? INT_MAX : n));
    if (rc > 0) {
        sent = static_cast<size_t>(rc);
        return TlsIo::Ok;
    }
    return m->Fail(rc, false);
}

TlsIo CTlsChannel::Shutdown(std::string& early) {
    SSL* ssl = m->ssl;
    if (!ssl) return TlsIo::Error;
    ERR_clear_error();
    if (!(SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN) || SSL_want_write(ssl)) {
        // 1: the peer's close_notify had come already; 0: ours is sent; below: not yet gone.
        const int rc = SSL_shutdown(ssl);
        if (rc < 0) return m->Fail(rc, false);
    }
    // OpenSSL reads one record at a time (no read-ahead is set), so nothing after the peer's
    // close_notify leaves the socket here: those bytes are the first of the clear text.
    while (!(SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN)) {
        char buf[4096];
        const int rc = SSL_read(ssl, buf, sizeof buf);
        if (rc > 0) {
            early.append(buf, static_cast<size_t>(rc));
            continue;
        }
        if (SSL_get_error(ssl, rc) == SSL_ERROR_ZERO_RETURN) break;
        const TlsIo r = m->Fail(rc, false);
        // A peer that closes the connection instead: nothing will follow in clear text either, and
        // the plain reads that come next find the end.
        if (r == TlsIo::Closed) break;
        return r;
    }
    if (SSL_SESSION* session = SSL_get1_session(ssl)) {
        if (m->session) SSL_SESSION_free(m->session);
        m->session = session;
    }
    End();
    return TlsIo::Ok;
}

size_t CTlsChannel::Pending() const {
    return m->ssl ? static_cast<size_t>(SSL_pending(m->ssl)) : 0;
}

}  // namespace wf
