#include "engine/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <utility>

#include "engine/name_lookup.h"
#include "engine/socket_errors.h"
#include "platform/posix/socket_errno.h"
#include "platform/profile.h"

namespace wf {

TlsSettings ReadTlsSettings() {
    CProfile& profile = CProfile::User();
    TlsSettings s;
    s.verify = profile.GetInt("SharedConfig", "TlsVerify", 1) != 0;
    s.caFile = profile.GetString("SharedConfig", "TlsCAFile", "");
    return s;
}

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

// The last session each place gave, by CTlsChannel::m_sessionKey. A TLS 1.3 server sends its
// tickets after the handshake, so they are taken as they come (the new-session callback), not
// from the channel once it is up.
std::mutex g_sessionMutex;
std::map<std::string, SSL_SESSION*>& KeptSessions() {
    static auto* sessions = new std::map<std::string, SSL_SESSION*>;
    return *sessions;
}

int OnNewSession(SSL* ssl, SSL_SESSION* session) {
    auto* channel = static_cast<CTlsChannel*>(SSL_get_app_data(ssl));
    if (!channel) return 0;
    channel->KeepSession(session);
    return 1;  // the reference is ours now
}

// One context per (verify, CA file): loading the system store is too costly to repeat for every
// connection. Contexts live as long as the process.
SSL_CTX* ContextFor(const TlsSettings& settings, std::string& detail) {
    static std::mutex mutex;
    static auto* contexts = new std::map<std::pair<bool, std::string>, SSL_CTX*>;
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_pair(settings.verify, settings.caFile);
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
    SSL_CTX_set_default_verify_paths(ctx);
    if (!settings.caFile.empty() &&
        SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) != 1) {
        detail = "cannot load the CA file " + settings.caFile;
        ERR_clear_error();
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, settings.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    // Sessions are kept by place here (KeptSessions), not in OpenSSL's own store.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
    contexts->emplace(key, ctx);
    return ctx;
}

}  // namespace

void CTlsChannel::KeepSession(SSL_SESSION* session) {
    if (m_sessionKey.empty() || !SSL_SESSION_is_resumable(session)) {
        SSL_SESSION_free(session);
        return;
    }
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    SSL_SESSION*& kept = KeptSessions()[m_sessionKey];
    if (kept) SSL_SESSION_free(kept);
    kept = session;
}

CTlsChannel::~CTlsChannel() {
    End();
    if (m_session) SSL_SESSION_free(m_session);
}

void CTlsChannel::End() {
    if (m_ssl) {
        SSL_set_app_data(m_ssl, nullptr);
        // A connection that is simply closed (most servers and clients send no close_notify) would
        // make OpenSSL spoil its session for resuming; one that failed keeps that.
        if (m_error == 0 && SSL_is_init_finished(m_ssl))
            SSL_set_shutdown(m_ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(m_ssl);
    }
    m_ssl = nullptr;
}

bool CTlsChannel::Resumed() const {
    return m_ssl && SSL_session_reused(m_ssl) == 1;
}

bool CTlsChannel::Begin(int fd, const std::string& serverName, const TlsSettings& settings,
                        const CTlsChannel* resumeFrom, const std::string& sessionPlace) {
    End();
    // A session holds the outcome of the checks it was made with: it is offered only under the same.
    m_sessionKey.clear();
    if (!resumeFrom && !sessionPlace.empty())
        m_sessionKey = std::string(settings.verify ? "v|" : "n|") + settings.caFile + "|" + sessionPlace;
    m_error = 0;
    m_detail.clear();
    m_verify = settings.verify;
    SSL_CTX* ctx = ContextFor(settings, m_detail);
    if (!ctx) {
        m_error = kErrTlsHandshake;
        return false;
    }
    m_ssl = SSL_new(ctx);
    if (!m_ssl || SSL_set_fd(m_ssl, fd) != 1) {
        m_detail = OpenSslErrors();
        m_error = kErrTlsHandshake;
        End();
        return false;
    }
    bool numeric = IsNumericAddress(serverName);
    if (!numeric && !serverName.empty()) SSL_set_tlsext_host_name(m_ssl, serverName.c_str());
    if (settings.verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
        int ok = numeric ? X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str())
                         : X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), serverName.size());
        if (ok != 1) {
            m_detail = "cannot check the server name " + serverName;
            m_error = kErrTlsVerify;
            End();
            return false;
        }
    }
    SSL_set_app_data(m_ssl, this);
    if (!m_sessionKey.empty()) {
        std::lock_guard<std::mutex> lock(g_sessionMutex);
        auto it = KeptSessions().find(m_sessionKey);
        if (it != KeptSessions().end()) SSL_set_session(m_ssl, it->second);
    }
    if (resumeFrom) {
        SSL_SESSION* session = nullptr;
        if (resumeFrom->m_ssl) {
            session = SSL_get1_session(resumeFrom->m_ssl);
        } else if (resumeFrom->m_session && SSL_SESSION_up_ref(resumeFrom->m_session) == 1) {
            session = resumeFrom->m_session;
        }
        if (session) {
            SSL_set_session(m_ssl, session);
            SSL_SESSION_free(session);
        }
    }
    SSL_set_connect_state(m_ssl);
    return true;
}

TlsIo CTlsChannel::Failure(int sslResult, bool handshake) {
    int err = SSL_get_error(m_ssl, sslResult);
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
    int savedErrno = errno;
    std::string queue = OpenSslErrors();
    long verify = SSL_get_verify_result(m_ssl);
    if (handshake && m_verify && verify != X509_V_OK) {
        m_error = kErrTlsVerify;
        m_detail = X509_verify_cert_error_string(verify);
    } else if (err == SSL_ERROR_SYSCALL && queue.empty()) {
        if (savedErrno == 0 && !handshake) return TlsIo::Closed;
        m_error =
            savedErrno ? SocketErrorFromErrno(savedErrno) : (handshake ? kErrTlsHandshake : kWsaEconnreset);
        m_detail = savedErrno ? SocketErrorDescription(m_error) : "the server closed the connection";
    } else {
        m_error = handshake ? kErrTlsHandshake : kWsaEconnaborted;
        m_detail = queue.empty() ? "protocol error" : queue;
    }
    return TlsIo::Error;
}

TlsIo CTlsChannel::Handshake() {
    if (!m_ssl) return TlsIo::Error;
    ERR_clear_error();
    int rc = SSL_do_handshake(m_ssl);
    if (rc == 1) return TlsIo::Ok;
    return Failure(rc, true);
}

TlsIo CTlsChannel::Read(char* buf, size_t n, size_t& got) {
    got = 0;
    if (!m_ssl) return TlsIo::Error;
    ERR_clear_error();
    int rc = SSL_read(m_ssl, buf, static_cast<int>(n > INT_MAX ? INT_MAX : n));
    if (rc > 0) {
        got = static_cast<size_t>(rc);
        return TlsIo::Ok;
    }
    return Failure(rc, false);
}

TlsIo CTlsChannel::Write(const char* buf, size_t n, size_t& sent) {
    sent = 0;
    if (!m_ssl) return TlsIo::Error;
    ERR_clear_error();
    int rc = SSL_write(m_ssl, buf, static_cast<int>(n > INT_MAX ? INT_MAX : n));
    if (rc > 0) {
        sent = static_cast<size_t>(rc);
        return TlsIo::Ok;
    }
    return Failure(rc, false);
}

TlsIo CTlsChannel::Shutdown(std::string& early) {
    if (!m_ssl) return TlsIo::Error;
    ERR_clear_error();
    if (!(SSL_get_shutdown(m_ssl) & SSL_SENT_SHUTDOWN) || SSL_want_write(m_ssl)) {
        // 1: the peer's close_notify had come already; 0: ours is sent; below: not yet gone.
        const int rc = SSL_shutdown(m_ssl);
        if (rc < 0) return Failure(rc, false);
    }
    // OpenSSL reads one record at a time (no read-ahead is set), so nothing after the peer's
    // close_notify leaves the socket here: those bytes are the first of the clear text.
    while (!(SSL_get_shutdown(m_ssl) & SSL_RECEIVED_SHUTDOWN)) {
        char buf[4096];
        const int rc = SSL_read(m_ssl, buf, sizeof buf);
        if (rc > 0) {
            early.append(buf, static_cast<size_t>(rc));
            continue;
        }
        const int err = SSL_get_error(m_ssl, rc);
        if (err == SSL_ERROR_ZERO_RETURN) break;
        const TlsIo r = Failure(rc, false);
        // A peer that closes the connection instead: nothing will follow in clear text either, and
        // the plain reads that come next find the end.
        if (r == TlsIo::Closed) break;
        return r;
    }
    if (SSL_SESSION* session = SSL_get1_session(m_ssl)) {
        if (m_session) SSL_SESSION_free(m_session);
        m_session = session;
    }
    End();
    return TlsIo::Ok;
}

size_t CTlsChannel::Pending() const {
    return m_ssl ? static_cast<size_t>(SSL_pending(m_ssl)) : 0;
}

}  // namespace wf
