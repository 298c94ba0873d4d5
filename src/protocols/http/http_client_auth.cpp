// The login handshakes of CHttpClient: answering a 401 or 407 that offers NTLM or Digest, reading
// the answer's body off so the next round goes on the same connection, and starting over on a new
// connection (a bounded number of times) when the server closes it.
#include <ctime>

#include "app/settings.h"
#include "engine/async_socket.h"
#include "engine/item_errors.h"
#include "engine/job_messages.h"
#include "engine/proxy_settings.h"
#include "platform/hash.h"
#include "platform/message_box.h"
#include "protocols/http/auth/digest.h"
#include "protocols/http/auth/ntlm.h"
#include "protocols/http/http_client.h"
#include "protocols/http/http_request.h"
#include "protocols/http/http_response_rules.h"
#include "res/strings.h"
#include "util/encoding.h"
#include "util/text.h"

namespace wf {

namespace {

std::string RandomBytes(size_t n) {
    std::string out(n, '\0');
    if (!SecureRandomBytes(out.data(), n)) {
        // No random source: the time and the address still make the value differ between runs.
        uint64_t seed = static_cast<uint64_t>(std::time(nullptr)) ^ reinterpret_cast<uintptr_t>(&out);
        for (char& c : out) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            c = static_cast<char>(seed >> 56);
        }
    }
    return out;
}

const char* SchemeName(AuthScheme scheme) {
    switch (scheme) {
        case AuthScheme::Basic:
            return "Basic";
        case AuthScheme::Digest:
            return "Digest";
        case AuthScheme::Ntlm:
            return "NTLM";
        default:
            return "";
    }
}

std::string OriginOf(const JobTarget& target) {
    return std::to_string(static_cast<int>(target.service)) + "://" + ToLower(target.host) + ":" +
           std::to_string(target.port ? target.port : DefaultPort(target.service));
}

bool LoginFitsOrigin(const OriginLogin& login, const JobTarget& target) {
    if (login.user.empty() && login.password.empty()) return false;
    const uint16_t loginPort = login.port ? login.port : DefaultPort(login.service);
    const uint16_t port = target.port ? target.port : DefaultPort(target.service);
    return login.service == target.service && EqualsNoCase(login.host, target.host) && loginPort == port;
}

std::string StrongKey(bool proxy, const JobTarget& target) {
    return proxy ? "proxy " + ToLower(target.route.proxy.host) + ":" + std::to_string(target.route.proxy.port)
                 : OriginOf(target);
}

}  // namespace

bool CHttpClient::BasicAllowed(bool proxy) const {
    const AuthScheme scheme = (proxy ? m_proxyAuth : m_serverAuth).round.scheme;
    if (scheme == AuthScheme::Digest || scheme == AuthScheme::Ntlm) return false;
    return !AskedForStrongLogin(StrongKey(proxy, m_job.Target()));
}

bool CHttpClient::BasicLoginNow(bool proxy) {
    AuthSide& side = proxy ? m_proxyAuth : m_serverAuth;
    // Only to a side that asked for Basic in this run: the password never goes out in clear text
    // before anyone asks for it, nor to a host that wants NTLM or Digest. A publisher may ask for
    // it on the first request, for servers that never challenge.
    const bool asked = AskedForBasicLogin(StrongKey(proxy, m_job.Target())) || (!proxy && SendLoginFirst());
    side.round.basicSent = asked && HasLogin(proxy) && BasicAllowed(proxy);
    return side.round.basicSent;
}

bool CHttpClient::HasLogin(bool proxy) const {
    if (proxy) return !HttpProxyLogin().Empty();
    return LoginFitsOrigin(m_job.Target().login, m_job.Target());
}

void CHttpClient::HandleAuthAnswer(bool proxy) {
    IJobHost& job = m_job;
    const bool viaProxy = job.Target().route.via == ProxyVia::HttpProxy;
    const bool insideTunnel = job.Target().route.tunnel && !TunnelRefused();
    if (proxy && (!viaProxy || insideTunnel)) {
        // Only the proxy we use may ask for the proxy login; inside a tunnel it is the server asking.
        job.AddToLog("A 407 from a server that is not our proxy is not answered.", false, true);
        ClientOrServerError(false);
        return;
    }
    const char* field = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    const AuthChallenges list = ParseAuthChallenges(m_headerParser.Fields(), field);
    if (!list.Ok()) job.AddToLog(std::string(field) + ": " + list.error, false, true);
    AuthSide& side = proxy ? m_proxyAuth : m_serverAuth;
    AuthDecisionInputs in;
    in.proxy = proxy;
    in.haveCredentials = HasLogin(proxy);
    in.round = side.round;
    const AuthDecision d = DecideAuth(list, in);
    if (d.scheme != AuthScheme::None && d.scheme != AuthScheme::Other) side.round.scheme = d.scheme;
    if (d.scheme == AuthScheme::Digest || d.scheme == AuthScheme::Ntlm)
        NoteStrongLogin(StrongKey(proxy, job.Target()));
    // A login typed after this challenge goes in Basic too, and so do later requests.
    if (d.scheme == AuthScheme::Basic) NoteBasicLogin(StrongKey(proxy, job.Target()));
    side.round.digestSent = false;
    side.round.basicSent = false;
    const bool tunnel = TunnelRefused();

    switch (d.action) {
        case AuthAction::SendNtlmNegotiate:
        case AuthAction::SendNtlmAuthenticate:
        case AuthAction::SendDigest: {
            if (d.action == AuthAction::SendDigest) {
                if (side.pending && side.next == AuthAction::SendDigest) ++side.round.staleRetries;
                side.nc = 0;
            }
            if (d.action == AuthAction::SendNtlmAuthenticate) {
                NtlmChallengeResult parsed = ParseNtlmChallenge(Base64Decode(d.challenge->token68));
                if (!parsed.ok) {
                    job.AddToLog("NTLM: " + parsed.error, false, true);
                    job.StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN),
                                                std::string("The ") + (proxy ? "proxy" : "server") +
                                                    "'s NTLM challenge is broken: " + parsed.error));
                    return;
                }
            }
            side.challenge = *d.challenge;
            side.next = d.action;
            side.pending = true;
            side.origin = OriginOf(job.Target());
            m_authProxyRound = proxy;
            job.AddToLog(std::string(proxy ? "Proxy" : "Server") + " login: " + SchemeName(d.scheme) +
                             (d.action == AuthAction::SendNtlmAuthenticate ? " (challenge received)" : ""),
                         false, false, kLogBlue);
            NextAuthRound(d.action == AuthAction::SendNtlmAuthenticate);
            return;
        }
        case AuthAction::SendBasic:
            side.pending = false;
            if (!BasicAllowed(proxy)) {
                // It asked for NTLM or Digest before: the password does not go in clear text now.
                job.StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN),
                                            std::string("The ") + (proxy ? "proxy" : "server") +
                                                " asked for NTLM or Digest before and now for Basic; the "
                                                "password is not sent in clear text"));
                return;
            }
            side.next = AuthAction::SendBasic;
            // Its origin too: a round that starts again on a new connection keeps what it sent, so a
            // refusal there is told from a first challenge (and the restarts stay counted).
            side.origin = OriginOf(job.Target());
            m_authProxyRound = proxy;
            job.AddToLog(std::string(proxy ? "Proxy" : "Server") + " login: Basic", false, false, kLogBlue);
            NextAuthRound(false);
            return;
        case AuthAction::AskLogin: {
            side.pending = false;
            side.round = AuthRound{side.round.scheme};
            // A mirror that wants a login we lack is dropped while others may serve the file.
            if (!proxy && job.DropAsAlternate("Requires Login and have more mirrors, discarding\r\n")) return;
            std::string realm;
            if (d.challenge)
                if (const std::string* param = d.challenge->Param("realm")) realm = OneLineCause(*param, 200);
            job.SetRealm(realm);
            // The window says so when it asks again, and so does the end of a run nobody answers.
            if (d.loginRefused)
                job.SetItemError(ErrorWithCause(LoadString(IDS_ERR_LOGIN), LoadString(IDS_LOGIN_REFUSED)));
            job.PostToWindow(MSG_NEED_LOGIN, kLoginHttp);
            job.AddToLog(realm.empty() ? std::string("Login required.") : "Login required: " + realm, false,
                         true);
            if (!d.why.empty()) job.AddToLog(d.why, false, true);
            job.CleanupStuff(true);
            return;
        }
        case AuthAction::Refused:
            side.pending = false;
            job.AddToLog("Login failed: " + d.why, false, true);
            if (tunnel) {
                job.StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN),
                                            "The proxy refused the secure tunnel: " +
                                                StatusCause(m_status, m_reason) + " (" + d.why + ")"));
                return;
            }
            ClientOrServerError(false);
            return;
        case AuthAction::Unsupported: {
            side.pending = false;
            std::string cause;
            if (d.unanswerable) {
                cause = std::string("The ") + (proxy ? "proxy" : "server") + "'s login cannot be answered: " + d.why;
            } else {
                std::string schemes;
                for (const AuthChallenge& c : list.challenges)
                    schemes += (schemes.empty() ? "" : ", ") + c.scheme;
                cause = std::string("The ") + (proxy ? "proxy" : "server") +
                        " asks for a login method other than Basic, Digest and NTLM" +
                        (schemes.empty() ? "" : " (" + schemes + ")");
            }
            job.AddToLog("Login failed: " + cause, false, true);
            // The answer is over for us: nothing more of it may reach the file, and nothing may
            // finish it while the box waits.
            job.CleanupStuff(true);
            job.Ask(LoadString(IDS_HTTP_AUTH_UNSUPPORTED), MB_OK | MB_ICONERROR, 180);
            job.StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN), cause));
            return;
        }
    }
}

std::string CHttpClient::NextAuthorization(bool proxy, const std::string& method, const std::string& uri,
                                           const std::string& body) {
    AuthSide& side = proxy ? m_proxyAuth : m_serverAuth;
    if (!side.pending) return std::string();
    // A server's challenge is answered to that server only (not after a redirect elsewhere).
    if (!proxy && (side.origin != OriginOf(m_job.Target()) || !HasLogin(false))) {
        side.pending = false;
        side.round = AuthRound{};
        return std::string();
    }
    std::string user, password;
    if (proxy) {
        ProxyLogin login = HttpProxyLogin();
        user = login.user;
        password = login.password;
    } else {
        user = m_job.Target().login.user;
        password = m_job.Target().login.password;
    }
    switch (side.next) {
        case AuthAction::SendNtlmNegotiate:
            side.round.ntlmStep = 1;
            return "NTLM " + Base64Encode(NtlmNegotiateMessage());
        case AuthAction::SendNtlmAuthenticate: {
            // One authenticate message per request and connection.
            side.pending = false;
            NtlmAuthenticateInputs in;
            in.identity = NtlmIdentityFromLogin(user, password);
            // The proxy's domain is a setting of its own; a server's comes as DOMAIN\user.
            if (proxy) in.identity.domain = ReadText("ProxyDomain", "");
            in.challenge = ParseNtlmChallenge(Base64Decode(side.challenge.token68)).challenge;
            in.clientChallenge = RandomBytes(8);
            in.now = NtlmTimeFromUnix(static_cast<int64_t>(std::time(nullptr)));
            in.useV1 = ReadInt("AllowNtlmV1", 0) != 0;
            NtlmAuthenticateResult r = NtlmAuthenticateMessage(in);
            side.round.ntlmStep = 2;
            if (!r.ok) {
                m_job.AddToLog("NTLM: " + r.error, false, true);
                return std::string();
            }
            return "NTLM " + Base64Encode(r.message);
        }
        case AuthAction::SendDigest: {
            DigestInputs in;
            in.user = user;
            in.password = password;
            in.method = method;
            in.uri = uri;
            in.body = body;
            in.cnonce = HexLower(RandomBytes(16));
            in.nc = ++side.nc;
            DigestAnswer a = DigestAuthorization(side.challenge, in);
            if (!a.ok) {
                m_job.AddToLog("Digest: " + a.error, false, true);
                side.pending = false;
                // The answer is used up: another challenge to this request means the login failed.
                side.round.digestSent = true;
                return std::string();
            }
            // The nonce serves the following requests too, each with the next count.
            side.round.digestSent = true;
            return a.value;
        }
        case AuthAction::SendBasic:
            // Basic has a line of its own in the request (BasicLoginNow).
            side.pending = false;
            return std::string();
        default:
            return std::string();
    }
}

void CHttpClient::NextAuthRound(bool sameConnectionNeeded) {
    IJobHost& job = m_job;
    const bool persistent = (m_http11Answer && !m_closeAnswer) && !m_bodyUntilClose;
    const ContentLength length = ContentLengthOf(m_headerParser.Fields());
    const bool framed = m_chunked || (length.ok && length.length >= 0);
    if (persistent && framed) {
        m_authDrain = true;
        m_state = HeaderState::Body;
        if (m_chunked) {
            m_chunkDecoder = std::make_unique<CChunkedDecoder>();
        } else {
            m_drainLeft = length.length;
            if (m_drainLeft == 0) ResendOnConnection();
        }
        return;
    }
    AuthSide& side = m_authProxyRound ? m_proxyAuth : m_serverAuth;
    if (sameConnectionNeeded) {
        RestartAuth(side, "the connection closes between the NTLM rounds");
        return;
    }
    // Nothing else needs this connection: the answer goes on a new one.
    if (++side.round.restarts > kMaxAuthRestarts) {
        job.StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN),
                                    "The login did not complete: the server closed every connection"));
        return;
    }
    job.AddToLog("The login goes on with a new connection.", false, true);
    job.CleanupStuff(true);
    job.ScheduleRestart();
}

size_t CHttpClient::DrainAuthBody(std::string_view data) {
    size_t used = 0;
    bool done = false;
    if (m_chunkDecoder) {
        m_decoded.clear();
        ParseResult r = m_chunkDecoder->Feed(data, m_decoded);
        if (r.Failed()) {
            BadResponse(r.error);
            return data.size();
        }
        used = r.Done() ? r.consumed : data.size();
        done = r.Done() || m_chunkDecoder->LastChunkSeen();
    } else {
        used = static_cast<size_t>(std::min<int64_t>(m_drainLeft, static_cast<int64_t>(data.size())));
        m_drainLeft -= static_cast<int64_t>(used);
        done = m_drainLeft == 0;
    }
    if (done) ResendOnConnection();
    return used;
}

void CHttpClient::ResendOnConnection() {
    m_authDrain = false;
    m_authResent = true;
    ResetResponse();
    m_state = HeaderState::None;
    m_request.clear();
    m_sent = false;
    if (!TunnelRefused()) {
        SendRequest();
        return;
    }
    TunnelLogin login;
    if (!TunnelLoginNow(login)) return;
    // The next CONNECT with the login's next step; when the connection cannot take it, its close
    // event follows.
    m_job.Socket()->TunnelAgain(login);
}

bool CHttpClient::RestartAuth(AuthSide& side, const std::string& why) {
    IJobHost& job = m_job;
    if (++side.round.restarts > kMaxAuthRestarts) {
        job.AddToLog("Login failed: " + why, false, true);
        job.StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN), "The login did not complete: " + why));
        return false;
    }
    job.AddToLog("The login starts again on a new connection: " + why, false, true);
    side.pending = true;
    side.next = side.round.scheme == AuthScheme::Ntlm ? AuthAction::SendNtlmNegotiate : side.next;
    side.round.ntlmStep = 0;
    job.CleanupStuff(true);
    job.ScheduleRestart();
    return true;
}

bool CHttpClient::OnClosed() {
    if (m_listBody) {
        // A mirror list read until the close: the close ends it.
        FinishMirrorList();
        return true;
    }
    if (m_playlist && PlaylistClosed()) return true;
    if (!m_authDrain && !m_authResent) return false;
    // The server closed in the middle of a handshake: the round goes again on a new connection.
    AuthSide& side = m_authProxyRound ? m_proxyAuth : m_serverAuth;
    m_authDrain = false;
    m_authResent = false;
    RestartAuth(side, "the server closed the connection during the login");
    return true;
}

void CHttpClient::AuthSucceeded() {
    for (AuthSide* side : {&m_serverAuth, &m_proxyAuth}) {
        side->round.restarts = 0;
        side->round.staleRetries = 0;
    }
}

}  // namespace wf
