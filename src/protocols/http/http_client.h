// The HTTP side of a transfer job: sends the request when the connection is up, reads the status
// line and the headers as bytes arrive, takes the decisions of the status code and the header
// rules, and unwraps the body (chunked coding, multipart byte ranges, a server that sends no header
// at all) before the job writes it.
//
// One client per job, made by the protocol factory (protocols/protocol_factory.h) and talking to its
// job only through IJobHost (engine/protocol_client.h). Its header state: None (request to be sent),
// StatusLine, Headers, Body; from Headers back to StatusLine after a 1xx answer.
//
// The tunnel through an HTTP proxy is a layer of the connection (engine/connection/tunnel_layer.h):
// the client gives its CONNECT the proxy login, and its request goes once the socket says connected
// (inside the tunnel and the secure channel). When the proxy does not open the tunnel, its answer is
// read here like any other, and a 407 goes on with the proxy login's rounds: a new CONNECT on the
// same connection (TunnelAgain) or on a new one.
//
// Logins (http_client_auth.cpp): a 401 or 407 that offers Digest or NTLM is answered by the next
// request; the answer's body is read off by its framing first, so the next round goes on the same
// connection (NTLM needs that). When the server closes instead, the handshake starts again on a
// new connection, a bounded number of times.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol_client.h"
#include "protocols/http/auth/auth_rules.h"
#include "protocols/http/auth_challenge.h"
#include "protocols/http/chunked_decoder.h"
#include "protocols/http/content_range.h"
#include "protocols/http/header_block.h"
#include "protocols/http/mirror_urls.h"
#include "protocols/http/http_response_rules.h"
#include "protocols/http/multipart_ranges.h"
#include "protocols/http/playlist.h"
#include "protocols/http/status_line.h"

namespace wf {

// Most redirects followed for one item; the next one fails the item.
inline constexpr int kMaxRedirects = 20;

// The process-wide flag set after a 416 answer or a broken cache: from then on a Range goes only
// with an offset above 0.
bool ZeroRangeOff();
void SetZeroRangeOff(bool off);

class CHttpClient : public IProtocolClient {
  public:
    enum class HeaderState { None, StatusLine, Headers, Body };

    explicit CHttpClient(IJobHost& job) : m_job(job) {}

    // ---- IProtocolClient ----
    int SocketKind() const override;
    // Per-request reset (a new connection).
    void ResetForRequest() override;
    // The connection is up (inside the tunnel and its secure channel): the request goes. A proxy that
    // refused the tunnel has its answer read instead.
    void OnConnected() override;
    bool FillTunnelLogin(TunnelLogin& login) override { return TunnelLoginNow(login); }
    // A request that could not go at once goes now.
    void OnWritable() override;
    // Bytes as they arrive from the connection: headers first, then the body through its framing.
    void OnBytes(const char* data, size_t n) override;
    bool CloseEndsBody() const override {
        return m_state == HeaderState::Body && m_bodyUntilClose && !m_authDrain;
    }
    bool OnClosed() override;
    bool CanAskAgain() const override;
    bool AskAgain() override;
    ReadHints Hints() const override;
    AnswerFacts Facts() const override;

    // Builds the request when its text is empty and sends it unless already sent on this
    // connection. False when the request could not be built (the item is stopped then).
    bool SendRequest();
    // A redirect takes over: this response is over and the Location is used up.
    void EndResponseForRedirect() {
        m_locationSeen = false;
        m_state = HeaderState::None;
    }

    HeaderState State() const { return m_state; }
    bool InHeaders() const { return m_state == HeaderState::StatusLine || m_state == HeaderState::Headers; }
    int Status() const { return m_status; }
    bool Chunked() const { return m_chunked; }
    bool AuthFailed() const { return m_authFailed; }
    bool ZeroLength() const { return m_zeroLength; }
    bool Html() const { return m_html; }
    bool Http10() const { return m_http10; }
    const std::string& RequestText() const { return m_request; }
    // The body ends with the connection (no length, no chunks): a close is not a loss.
    bool BodyUntilClose() const { return m_bodyUntilClose; }

  private:
    // One side of a login handshake: the server's (401) or the proxy's (407).
    struct AuthSide {
        AuthRound round;
        AuthAction next = AuthAction::Refused;  // SendNtlm*/SendDigest: what the next request carries
        bool pending = false;
        AuthChallenge challenge;  // the challenge being answered
        unsigned nc = 0;          // Digest requests made with this challenge's nonce
        std::string origin;       // the server the challenge came from (answers go nowhere else)
    };

    bool BuildRequestText();
    // The proxy login for the tunnel's next CONNECT; false when the request cannot be made (the
    // item is stopped then).
    bool TunnelLoginNow(TunnelLogin& login);
    // The answer being read is the proxy's refusal to open the tunnel.
    bool TunnelRefused() const;
    void ResetResponse();
    // ---- logins (http_client_auth.cpp) ----
    void HandleAuthAnswer(bool proxy);
    // The login for this side: the server's only for the target's origin, the proxy's from the
    // proxy settings.
    bool HasLogin(bool proxy) const;
    // False for a server or proxy that asked for NTLM or Digest in this run: no Basic password then.
    bool BasicAllowed(bool proxy) const;
    // Whether the request being built carries that side's login in Basic (noted for the answer).
    bool BasicLoginNow(bool proxy);
    // The Authorization value the next request carries for that side, or "".
    std::string NextAuthorization(bool proxy, const std::string& method, const std::string& uri,
                                  const std::string& body);
    // The next round: on this connection once the answer's body is read off, else on a new one.
    void NextAuthRound(bool sameConnectionNeeded);
    void ResendOnConnection();
    size_t DrainAuthBody(std::string_view data);
    // The handshake starts over on a new connection; false when the restarts are spent (stopped).
    bool RestartAuth(AuthSide& side, const std::string& why);
    void AuthSucceeded();
    void OnStatusLine(const StatusLine& line);
    void ApplyHeaders(const CHeaderBlockParser& headers);
    void ApplyHeader(const HeaderField& field);
    void EndOfHeaders();
    // The answer's ETag and Last-Modified become the item's; false when they show that a resumed
    // answer is of another version than the bytes on disk (the file then starts again).
    bool ApplyValidators();
    // The item's validators and the origin that sent them; the origin this job asks.
    KeptValidators Kept() const;
    std::string TargetOrigin() const;
    // The item lists an alternate besides the URL this job uses.
    bool HasOtherAlternate() const;
    bool ApplySize();
    void BodyBytes(const char* data, size_t n);
    // False when the part's total does not fit the file (the item is stopped then).
    bool CheckPartTotal(int64_t total);
    // A mirror a server named (source: the header or list it came from, for the log).
    void AddMirror(const std::string& url, const std::string& source);
    bool AddMirror(const MirrorUrl& mirror, const std::string& source);
    // The RFC 6249 Link rel=duplicate mirrors of the answer, by their pri.
    void ApplyDuplicateLinks(const HeaderFields& fields);
    // A Repr-Digest or Digest of the file's answer becomes the whole-file check when there is none.
    void ApplyServerDigest();
    // A mirror-list answer: its body is read for mirrors and none of it goes into the file.
    void StartMirrorList();
    void MirrorListBytes(const char* data, size_t n);
    void FinishMirrorList();
    void NotFound(const std::string& cause);
    void ClientOrServerError(bool server);
    void DropAndRetry();
    // A 503 once its headers are in: wait as Retry-After asks and try again, else a server error.
    void BusyAnswer();
    // The one retry after an unusable range answer; false when it was used (the item is stopped).
    bool RangeRetry(int errorTextId);
    void BadResponse(const std::string& what);
    void SniffFirstData(const char* data, size_t n);
    // ---- playlists and the file type (http_client_playlist.cpp) ----
    // A Content-Type: a playlist's body is read for its entry; a program or zip archive saved under
    // another extension is worth a warning.
    void NoteContentType(const std::string& value);
    // Body bytes while a playlist's entry is looked for: true when they were taken (held, or the
    // download went on from the entry); false when the body is no playlist, and release then holds
    // every byte of it so far, for the file.
    bool PlaylistBytes(std::string_view data, bool ended, std::string& release);
    // The connection ended the body: true when the download went on from the entry.
    bool PlaylistClosed();
    // The server sent no header at all: counted, and a help page opened now and then.
    void NoteMissingHeader();

    IJobHost& m_job;
    HeaderState m_state = HeaderState::None;
    std::string m_request;
    bool m_sent = false;

    // persists across requests of the job
    bool m_http10 = false;
    bool m_first403Seen = false;
    AuthSide m_serverAuth;
    AuthSide m_proxyAuth;
    bool m_authDrain = false;   // reading off a 401/407 body before the next round
    bool m_authResent = false;  // a round went on this connection; no answer to it yet
    int64_t m_drainLeft = 0;
    bool m_authProxyRound = false;  // the handshake under way is the proxy's
    bool m_http11Answer = false;
    bool m_closeAnswer = false;  // the answer says the connection closes after it

    // per response
    CStatusLineParser m_statusParser;
    CHeaderBlockParser m_headerParser;
    int m_status = 0;
    std::string m_reason;
    std::string m_interim;  // the last interim (1xx) status of this response, "" when none came
    std::optional<int64_t> m_contentLength;
    std::optional<ContentRange> m_contentRange;
    bool m_acceptRangesSeen = false;
    bool m_chunked = false;
    bool m_authFailed = false;
    bool m_html = false;
    bool m_zeroLength = false;
    bool m_locationSeen = false;
    bool m_bodyUntilClose = false;
    int64_t m_bodyRead = 0;     // body bytes of a length-framed answer handed on so far
    bool m_chunksDone = false;  // the last chunk and the trailers are read
    bool m_sniffed = false;
    std::string m_location;
    std::string m_delimiter;
    std::string m_lastModified;
    std::string m_etag;
    bool m_ifRangeSent = false;
    bool m_mirrorList = false;  // the Content-Type names a mirror list
    bool m_listBody = false;    // the body being read is that list
    int64_t m_listLeft = -1;    // its bytes still to come; -1: until the chunks or the connection end
    bool m_encoded = false;     // a Content-Encoding other than identity
    CMirrorListParser m_listParser;
    std::unique_ptr<CChunkedDecoder> m_chunkDecoder;
    std::unique_ptr<CMultipartRangesParser> m_multipart;
    std::string m_decoded;  // reused for chunked data, so a read allocates nothing once it has grown
    std::vector<RangePiece> m_pieces;
    int64_t m_partsTotal = -1;  // the file's size by the first part that named one
    std::unique_ptr<CPlaylistSniffer> m_playlist;  // while a playlist body's entry is looked for
};

}  // namespace wf
