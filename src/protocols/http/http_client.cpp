/*
 * Runs one HTTP exchange for a download job over the job's socket and turns the answer into file
 * data, a retry, a redirect, a change of mirror or a stopped item. Once connected, the request is
 * built from the job's target and the settings and sent; arriving bytes then pass through a status
 * line, a header and a body state, each with its own parser. Header rules mostly collect facts in
 * member fields, and these are judged together once the header block is complete. Calls into the
 * job may end the exchange at once, which shows as a null job socket, so the code tests for that
 * before it goes on. The fields describe a single exchange and must be reset before the next
 * request.
 */
#include "protocols/http/http_client.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <optional>

#include "app/settings.h"
#include "engine/async_socket.h"
#include "engine/job_messages.h"
#include "engine/proxy_settings.h"
#include "list/download_item.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "protocols/http/auth_challenge.h"
#include "protocols/http/cookies.h"
#include "protocols/http/http_request.h"
#include "protocols/http/http_response_rules.h"
#include "protocols/http/mirror_urls.h"
#include "protocols/http/redirects.h"
#include "protocols/http/server_digest.h"
#include "res/strings.h"
#include "util/server_date.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

// Shared by all clients in the process, and atomic so that it can be read and set from several
// threads without a lock. BuildRequestText gives it the same effect as a non-zero StupidCache
// setting.
std::atomic<bool> g_zeroRangeOff{false};

// Free-hosting sites whose 403 means "come back later" rather than "never".
constexpr std::string_view kRetry403Sites[] = {"geocities.", "tripod."};

// A non-zero entry for either the exact host or its HostDomain is enough. An entry of 0 for the
// host therefore does not cancel a 1 stored for its domain.
bool HostListed(const char* section, const std::string& host) {
    return ReadInt(section, host, 0) != 0 || ReadInt(section, HostDomain(host), 0) != 0;
}

}  // namespace

bool ZeroRangeOff() {
    return g_zeroRangeOff.load();
}
void SetZeroRangeOff(bool off) {
    g_zeroRangeOff = off;
}

// Prepares the client for another request. m_http10 and m_first403Seen are left alone on purpose:
// they carry what one attempt taught into the next, and clearing them here would let the same
// failure repeat.
void CHttpClient::ResetForRequest() {
    m_state = HeaderState::None;
    // Every request is built afresh: the offset of a retry differs from the first attempt's.
    m_request.clear();
    // SendRequest returns at once while this is true, so without the reset the next request would
    // not go out.
    m_sent = false;
    // NTLM logs in a connection: on a new one its handshake starts from the beginning.
    for (AuthSide* side : {&m_serverAuth, &m_proxyAuth}) {
        side->round.ntlmStep = 0;
        // The authenticate message answers a challenge that belongs to the old connection, so a
        // pending login steps back to the negotiate message that asks for a new one.
        if (side->pending && side->next == AuthAction::SendNtlmAuthenticate)
            side->next = AuthAction::SendNtlmNegotiate;
    }
    m_authDrain = false;
    m_authResent = false;
    ResetResponse();
}

// Puts the fields of one answer back to their starting values. EndOfHeaders does not call this
// after a 1xx answer, so m_interim survives until the final status line and OnBytes can tell that
// one was promised. A new field that describes an answer must be reset here too, or it leaks into
// the next one.
void CHttpClient::ResetResponse() {
    m_http11Answer = false;
    m_closeAnswer = false;
    m_drainLeft = 0;
    m_statusParser.Reset();
    m_headerParser.Reset();
    m_status = 0;
    m_reason.clear();
    m_interim.clear();
    m_contentLength.reset();
    m_contentRange.reset();
    m_acceptRangesSeen = false;
    m_chunked = false;
    m_authFailed = false;
    m_html = false;
    m_zeroLength = false;
    m_locationSeen = false;
    m_bodyUntilClose = false;
    m_bodyRead = 0;
    m_chunksDone = false;
    m_sniffed = false;
    m_location.clear();
    m_delimiter.clear();
    m_lastModified.clear();
    m_etag.clear();
    // This is a fact about the request, not the answer. It is set while the request text is built,
    // so the reset has to come before BuildRequestText and not after it.
    m_ifRangeSent = false;
    m_mirrorList = false;
    m_listBody = false;
    // Minus one means the length is unknown; 0 would mean that the whole list has been read.
    m_listLeft = -1;
    m_encoded = false;
    m_chunkDecoder.reset();
    m_multipart.reset();
    // Minus one means that no part has named a total yet, see CheckPartTotal.
    m_partsTotal = -1;
    m_playlist.reset();
}

int CHttpClient::SocketKind() const {
    return kSockHttp;
}

// Sends only a request that was built but did not get out, as after a failed SendAll. With an
// empty m_request nothing happens, so a writable event ahead of OnConnected does not start a
// request.
void CHttpClient::OnWritable() {
    if (m_state == HeaderState::None && !m_request.empty()) SendRequest();
}

// After a 1xx answer the state goes back to StatusLine, so statusKnown is false again although
// m_status still holds the interim code.
ReadHints CHttpClient::Hints() const {
    ReadHints h;
    h.chunked = m_chunked;
    h.statusKnown = m_state == HeaderState::Headers || m_state == HeaderState::Body;
    h.inHeaders = InHeaders();
    h.status = m_status;
    return h;
}

// authFailed is wider than a refused login: BusyAnswer and ClientOrServerError set it as well,
// because the body of such an answer is not the file either.
AnswerFacts CHttpClient::Facts() const {
    AnswerFacts f;
    f.httpStatus = m_status;
    f.zeroLength = m_zeroLength;
    f.authFailed = m_authFailed;
    return f;
}

// On a tunnelled route the proxy has already answered the CONNECT request by now, so this logs
// that exchange and then chooses between reading a refusal and sending the real request.
void CHttpClient::OnConnected() {
    IJobHost& job = m_job;
    CMyAsyncSocket* socket = job.Socket();
    if (socket && job.Target().route.tunnel) {
        job.AddToLog(socket->TunnelRequestText(), true);
        if (socket->TunnelRefused()) {
            // The proxy's answer is read as any answer; the file is never asked for in clear text.
            m_state = HeaderState::StatusLine;
            // The CONNECT request counts as the request here: an answer is awaited just as after
            // SendRequest, so the job is told the same.
            job.RequestSent();
            return;
        }
        const int colour = LogColourForStatus(socket->TunnelStatus());
        std::string_view head = socket->TunnelAnswerHead();
        // Logs the proxy's header block line by line. A last line without a newline makes find
        // return npos; substr then takes all that is left and the whole head is removed, which
        // ends the loop.
        while (!head.empty()) {
            const size_t end = head.find('\n');
            const std::string line = Trim(head.substr(0, end));
            if (!line.empty()) job.AddToLog(line, false, false, colour);
            head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
        }
        job.AddToLog("Tunnel open.", false, false, kLogGreen);
    }
    SendRequest();
}

bool CHttpClient::TunnelRefused() const {
    const CMyAsyncSocket* socket = m_job.Socket();
    return socket && socket->TunnelRefused();
}

// Fills in the login for the CONNECT request. A handshake step from NextAuthorization comes first,
// and Basic is tried only when there is none, so the two are not mixed. On false the item has
// already been stopped and no tunnel request should follow.
bool CHttpClient::TunnelLoginNow(TunnelLogin& login) {
    IJobHost& job = m_job;
    const JobTarget& target = job.Target();
    login = TunnelLogin{};
    login.authorization = NextAuthorization(true, "CONNECT", ConnectTarget(target.host, target.port), std::string());
    login.handshake = !login.authorization.empty();
    std::string loginError;
    if (!login.handshake && BasicLoginNow(true)) {
        const ProxyLogin proxy = HttpProxyLogin();
        HttpRequestText basic = ProxyBasicAuthorization(proxy.user, proxy.password);
        if (basic.ok)
            login.authorization = std::move(basic.text);
        else
            loginError = basic.error;
    }
    // The request is built here as a test and its text is not handed back; the caller gets only
    // the login. An error in the request itself is reported ahead of one in the login.
    const TunnelRequest request = BuildTunnelRequest(target.host, target.port, login);
    const std::string error = !request.ok ? request.error : loginError;
    if (error.empty()) return true;
    job.AddToLog("Tunnel request not sent: " + error, false, true);
    job.StopItem(ErrorWithCause(LoadString(IDS_ERR_BAD_URL), "The tunnel request could not be made: " + error));
    return false;
}

// Collects all inputs first and asks for the authorization values last, because a Digest login
// covers the method and the request target, which must be final by then. On false the item has
// been stopped and m_request is still empty.
bool CHttpClient::BuildRequestText() {
    IJobHost& job = m_job;
    DownloadItem& item = job.Item();
    HttpRequestInputs in;
    in.service = job.Target().service;
    in.host = job.Target().host;
    in.port = job.Target().port;
    // Inside a tunnel the proxy does not see the request, so it is made as for a direct connection
    // and the proxy's login stays out of it.
    in.viaProxy = job.Target().route.via == ProxyVia::HttpProxy && !job.Target().route.tunnel;
    // Credentials are never part of a request line, not even to a proxy.
    in.url = job.Target().bareUrl;

    FormRequest form = PrepareForm(job.Target().object, false, "", item.Text(TextField::PostData));
    in.method = form.method;
    in.object = form.target;
    in.body = form.body;
    // in.object already comes from the form, but in.url is still the full address with its query.
    // It is cut at the first '?', so a URL ending in /form?a=1 ends in /form when the form has a
    // body.
    if (in.viaProxy && !form.body.empty()) {
        size_t query = in.url.find('?');
        if (query != std::string::npos) in.url.resize(query);
    }

    const bool segmented = item.IsSegmented();
    // m_http10 is set after an answer the status parser marked as an internal error. An HTTP/1.0
    // request skips the whole Range block below, and a segmented item cannot do without ranges, so
    // it stays on HTTP/1.1.
    in.http10 = m_http10 && !segmented;
    if (!in.http10) {
        RangeRules rules;
        rules.offset = job.StartOffset();
        rules.onlyWhenResuming = ReadInt("StupidCache", 0) != 0 || ZeroRangeOff();
        rules.hostInNoRange0 = HostListed("NoRange-0", job.Target().host);
        rules.hostInNoRangeX = HostListed("NoRange-X", job.Target().host);
        // An empty result means that no Range is sent and the whole file is asked for; the range
        // end and If-Range are then left out too.
        in.rangeFrom = RangeToSend(rules);
        if (in.rangeFrom) in.rangeEnd = job.RangeEnd();
        // Another mirror's validator would make this server send the whole file. A list from
        // before the origin was kept cannot tell whose they are when the item has mirrors.
        const KeptValidators kept = Kept();
        const bool unknownOrigin = kept.origin.empty() && item.Count(CountField::HasAlts) != 0;
        if (in.rangeFrom && *in.rangeFrom > 0 && !unknownOrigin) in.ifRange = IfRangeFor(kept, TargetOrigin());
        // Lets ApplyValidators recognise a 200 that came although the rest of the file was asked
        // for under a condition.
        m_ifRangeSent = !in.ifRange.empty();
    }
    in.userAgent = UserAgentText(ReadText("UserAgent", ""), segmented, job.Segment());
    in.acceptLanguage = ReadText("HttpAcceptLanguage", "");
    in.acceptCharset = ReadText("HttpAcceptCharset", "");
    in.acceptEncoding = ReadText("HttpAcceptEncoding", "");
    for (const char* name : {"HttpExtraHeader", "HttpExtraHeader2", "HttpExtraHeader3"}) {
        std::string line = ReadText(name, "");
        if (!line.empty()) in.extraHeaders.push_back(line);
    }
    in.pragma = ReadText("HttpPragma", "");
    // HTTPNoCacheAlways applies on any route, HTTPNoCache only through a proxy. With neither
    // setting stored, the defaults 0 and 1 give false on a direct connection and true through a
    // proxy.
    in.noCache = ReadInt("HTTPNoCacheAlways", 0) != 0 || (ReadInt("HTTPNoCache", 1) != 0 && UsesProxy(false));
    in.referer = item.Text(TextField::Referer);
    if (in.viaProxy) {
        ProxyLogin login = HttpProxyLogin();
        // Only to a proxy that asked for Basic, and never to one that asked for NTLM or Digest.
        in.proxyLogin = BasicLoginNow(true);
        in.proxyUser = login.user;
        in.proxyPassword = login.password;
    }
    const OriginLogin& login = job.Target().login;
    if (BasicLoginNow(false)) in.login = login;
    if (ReadInt("UseWayfetchCookies", 0) != 0) {
        // CookieLine may return a complete header line. The field name and the line end are taken
        // off so that in.cookies holds just the value.
        std::string line =
            CookieLine(job.Target().host, in.object, job.Target().service == ServiceType::Https);
        const std::string prefix = "Cookie: ";
        if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        in.cookies = line;
    }

    // Must come after the last change to in.url, in.object and in.method: the login is computed
    // over this text, and a server rejects a Digest made for a target other than the one in the
    // request line.
    const std::string uri = RequestTarget(in);
    // On a tunnelled route the proxy's login went with the CONNECT request, through
    // TunnelLoginNow, so none is added here.
    if (in.viaProxy) in.proxyAuthorization = NextAuthorization(true, in.method, uri, in.body);
    in.authorization = NextAuthorization(false, in.method, uri, in.body);
    HttpRequestText built = BuildRequest(in);
    if (!built.ok) {
        job.AddToLog("Request not sent: " + built.error, false, true);
        job.StopItem(
            ErrorWithCause(LoadString(IDS_ERR_BAD_URL), "The request could not be made: " + built.error));
        return false;
    }
    m_request = std::move(built.text);
    return true;
}

// Returns false only when the request could not be built, in which case the item is already
// stopped. True does not prove that it was sent: that is also the result with no socket, with a
// request already sent and after a failed send.
bool CHttpClient::SendRequest() {
    IJobHost& job = m_job;
    if (m_sent || !job.Socket()) return true;
    if (m_request.empty() && !BuildRequestText()) return false;
    // m_sent stays false and m_request is kept, so the text does not count as sent and OnWritable
    // can still try it.
    if (job.Socket()->SendAll(m_request) < 0) return true;  // the socket's close event takes over
    m_sent = true;
    m_state = HeaderState::StatusLine;
    job.AddToLog("----Header Sent----\r\n", false, true);
    job.AddToLog(m_request, true);
    job.AddToLog("----Header Recv----\r\n", false, true);
    job.RequestSent();
    return true;
}

// ---- reading the response ----

void CHttpClient::OnBytes(const char* data, size_t n) {
    std::string_view rest(data, n);
    // Each pass gives the remaining bytes to the parser for the current state and removes what it
    // used. A single read that holds the status line, the headers and the start of the body thus
    // goes through all three states. The socket is tested on each pass because a handler may have
    // ended the exchange.
    while (!rest.empty() && m_job.Socket()) {
        switch (m_state) {
            case HeaderState::None:
            case HeaderState::StatusLine: {
                // Data can arrive while the state is still None; it is read as the start of an
                // answer.
                m_state = HeaderState::StatusLine;
                ParseResult r = m_statusParser.Feed(rest);
                if (r.NeedMore()) return;
                if (r.Failed()) {
                    BadResponse(r.error);
                    return;
                }
                const StatusLine& line = m_statusParser.Result();
                if (!line.hasStatusLine && TunnelRefused()) {
                    // Not even HTTP: nothing the proxy sends in clear text can be the file.
                    BadResponse("the proxy's answer to the tunnel request has no status line");
                    return;
                }
                if (!line.hasStatusLine && !m_interim.empty()) {
                    // An interim answer promises a final one; bytes without it are no file.
                    BadResponse("\"" + m_interim + "\" followed by data, with no final status line");
                    return;
                }
                if (!line.hasStatusLine) {
                    // No header at all: everything the server sent is the file.
                    if (line.fileSignature) NoteMissingHeader();
                    // An answer without a header gives no length and no sign of range support, so
                    // it is treated as a 200 that runs until the connection closes.
                    m_status = 200;
                    m_bodyUntilClose = true;
                    m_state = HeaderState::Body;
                    m_job.SetResumeSupported(false);
                    m_job.PostToWindow(MSG_JOB_STATUS);
                    // The data begins at the file's first byte whatever offset was asked for.
                    // Without the restart it would be stored behind the bytes already on disk.
                    if (m_job.StartOffset() > 0) m_job.RestartFromZero();
                    // These are bytes from earlier reads that the parser kept while it waited for
                    // a status line. They come before the present data and have to be stored
                    // first. That call may end the exchange, hence the socket test before the rest
                    // is passed on.
                    std::string held = m_statusParser.Held();
                    if (!held.empty()) BodyBytes(held.data(), held.size());
                    if (m_job.Socket()) BodyBytes(rest.data(), rest.size());
                    return;
                }
                rest.remove_prefix(r.consumed);
                OnStatusLine(line);
                break;
            }
            case HeaderState::Headers: {
                ParseResult r = m_headerParser.Feed(rest);
                if (r.NeedMore()) return;
                if (r.Failed()) {
                    BadResponse(r.error);
                    return;
                }
                rest.remove_prefix(r.consumed);
                // The order matters: mirrors named in Link fields are added before EndOfHeaders,
                // so its decisions, such as leaving a mirror whose file has another size, can
                // already count them.
                ApplyHeaders(m_headerParser);
                if (m_job.Socket()) ApplyDuplicateLinks(m_headerParser.Fields());
                if (m_job.Socket()) EndOfHeaders();
                break;
            }
            case HeaderState::Body:
                if (m_authDrain) {
                    // The body of an answer that asked for a login is skipped, not stored. The
                    // loop goes on afterwards because the same read may hold bytes that follow
                    // this body.
                    rest.remove_prefix(DrainAuthBody(rest));
                    break;
                }
                BodyBytes(rest.data(), rest.size());
                return;
        }
    }
}

// Acts on the status alone where that is enough. Codes whose headers matter (1xx, 401, 407, 503,
// redirects and successes) return with the state at Headers, and EndOfHeaders takes the decision.
void CHttpClient::OnStatusLine(const StatusLine& line) {
    IJobHost& job = m_job;
    DownloadItem& item = job.Item();
    m_status = line.code;
    m_reason = line.reason;
    // Version 1.1 or higher gives true and 1.0 gives false. CanAskAgain uses it as the default for
    // keeping the connection, and a Connection field may still change that.
    m_http11Answer = line.major > 1 || (line.major == 1 && line.minor >= 1);
    m_authResent = false;
    job.AddToLog(line.line, false, false, LogColourForStatus(m_status));
    // Takes effect with the next request that BuildRequestText makes, not with this answer.
    if (line.internalError && !item.IsSegmented()) m_http10 = true;
    m_state = HeaderState::Headers;
    m_headerParser.Reset();

    // Tested ahead of DecideStatus because this status speaks for the proxy. The rules further
    // down would write range and resume settings for the origin host, which has not answered.
    if (TunnelRefused()) {
        // A 407 may be answered with a login: its headers say how.
        if (m_status == 407) return;
        // The proxy would not open the tunnel; the file is never asked for in clear text instead.
        job.AddToLog("The proxy refused the secure tunnel.", false, true);
        if (m_status == 407)
            job.StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN), "The proxy refused the secure tunnel: " +
                                                                       StatusCause(m_status, m_reason)));
        else
            ClientOrServerError(m_status >= 500);
        return;
    }
    if (m_status >= 100 && m_status <= 199) {
        // Kept as text for error messages: a 103 with the reason Early Hints becomes "103 Early
        // Hints", and without a reason just "103".
        m_interim = std::to_string(m_status) + (m_reason.empty() ? "" : " " + m_reason);
        // Nothing we send asks to switch protocols; what follows would not be HTTP.
        if (m_status == 101) BadResponse("\"" + m_interim + "\", which was never asked for");
        return;
    }

    StatusInputs in;
    in.code = m_status;
    in.offset = job.StartOffset();
    in.hostInNoRange0 = ReadInt("NoRange-0", job.Target().host, 0) != 0;
    in.proxyConnectOn = ReadInt("ProxyHttpCONNECT", 0) != 0;
    in.first403Seen = m_first403Seen;
    in.refererOn = ReadInt("GenerateReferer", 0) != 0 || ReadInt("RandomReferer", 0) != 0;
    in.alwaysRetry403 = ReadInt("AlwaysRetryOn403", 0) != 0;
    for (std::string_view site : kRetry403Sites)
        if (FindNoCase(job.Target().url, site) != std::string::npos) in.alwaysRetry403 = true;
    in.segmented = item.IsSegmented();
    in.slot = job.Segment();

    switch (DecideStatus(in)) {
        case StatusAction::ReadHeaders:
            // A 200 counts as no resume support for the moment. An Accept-Ranges field with
            // "bytes" in the same answer can turn it back to yes in ApplyHeader.
            if (m_status == 200 && !item.TorrentMark()) {
                item.SetText(TextField::ResumeAnswer, LoadString(IDS_RESUME_NO));
                job.SetResumeSupported(false);
            } else if (m_status == 206) {
                item.SetText(TextField::ResumeAnswer, LoadString(IDS_RESUME_YES));
                job.SetResumeSupported(true);
            } else if (m_status == 401 || m_status == 407) {
                m_authFailed = true;
            }
            return;
        case StatusAction::NoRange0AndRetry:
            // Only a 416 uses up the job's range retry here; the other statuses that lead to this
            // case go straight on. When RangeRetry says no it has stopped the item, so no setting
            // may be written after it.
            if (m_status == 416 && !RangeRetry(IDS_ERR_RANGE_REFUSED)) return;
            WriteInt("NoRange-0", job.Target().host, 1);
            job.AddToLog("Setting so won't send Range:0 to this server and retrying.\r\n", false, true);
            if (m_status == 416) SetZeroRangeOff(true);
            DropAndRetry();
            return;
        case StatusAction::NoRangeXAndRetry:
            if (!RangeRetry(IDS_ERR_RANGE_REFUSED)) return;
            WriteInt("NoRange-X", job.Target().host, 1);
            job.AddToLog(
                "Setting so won't send Range: to this server at all and retrying (Won't Resume!)\r\n", false,
                true);
            SetZeroRangeOff(true);
            DropAndRetry();
            return;
        case StatusAction::ProxyConnectOffRetry:
            // Written before the retry because in.proxyConnectOn is read from this setting: the
            // next attempt finds it off and does not land in this case for the same reason.
            WriteInt("ProxyHttpCONNECT", 0);
            DropAndRetry();
            return;
        case StatusAction::RetryOnce:
            // DecideStatus gets this flag with the next answer, so a second 403 can be judged
            // differently from the first.
            m_first403Seen = true;
            DropAndRetry();
            return;
        case StatusAction::DropConnection:
            job.CleanupStuff(true);
            job.SendToWindow(MSG_DROP_CONNECTION);
            return;
        case StatusAction::RetryLater:
            // The cause is stored on the item, but the item is not stopped: the window is asked to
            // pause it with the retry-later reason.
            job.SetItemError(ErrorWithCause(ErrorTextForStatus(m_status), StatusCause(m_status, m_reason)));
            job.CleanupStuff(true);
            job.PostToWindow(MSG_PAUSE_REQUEST, kPauseRetryLater);
            return;
        case StatusAction::NotFound:
            NotFound(StatusCause(m_status, m_reason));
            return;
        case StatusAction::ClientError:
            ClientOrServerError(false);
            return;
        case StatusAction::ServerError:
            // A busy server may say when to come back (Retry-After): its headers decide.
            if (m_status == 503) return;
            ClientOrServerError(true);
            return;
    }
}

// Called once the headers of a 503 are complete. Without a usable Retry-After the answer is
// handled as an ordinary server error, which may drop this address as an alternate.
void CHttpClient::BusyAnswer() {
    IJobHost& job = m_job;
    m_authFailed = true;  // its body is never the file
    const std::string* value = m_headerParser.Fields().FindLast("Retry-After");
    const std::optional<int64_t> wait =
        value ? RetryAfterSeconds(*value, Clock().UnixTime()) : std::optional<int64_t>();
    if (!wait) {
        ClientOrServerError(true);
        return;
    }
    // The range is applied in 64 bits before the value is narrowed to int, so a huge number from
    // the server cannot overflow. A wait of 0 becomes 1 second, and one above
    // kMaxServerWaitSeconds becomes that limit; the log names both the asked and the used value.
    const int seconds = static_cast<int>(std::clamp<int64_t>(*wait, 1, kMaxServerWaitSeconds));
    job.AddToLog("The server is busy and asks to come back in " + std::to_string(*wait) + " seconds; waiting " +
                     std::to_string(seconds) + ".",
                 false, true);
    job.ServerBusy(true, seconds);
}

// Also used by ApplySize when a far too small answer is probably an error page. If the address can
// be dropped as an alternate, the item is not stopped and no message is posted.
void CHttpClient::NotFound(const std::string& cause) {
    if (m_job.DropAsAlternate("File Not Found, removing as alternate.\r\n")) return;
    m_job.PostToWindow(MSG_FILE_NOT_FOUND);
    m_job.StopItem(ErrorWithCause(LoadString(IDS_ERR_NOT_FOUND), cause));
}

// Server errors first try to leave this address for another alternate. Client errors do not try
// that: they show a message box, unless the job is quiet, and then stop the item.
void CHttpClient::ClientOrServerError(bool server) {
    IJobHost& job = m_job;
    m_authFailed = true;
    if (server && job.DropAsAlternate("Server Error, removing as alternate.\r\n")) return;
    if (!server && !job.IsQuiet()) {
        // Cleaned up before the box is shown, so the connection does not have to wait for the
        // user's reply.
        job.CleanupStuff(true);
        char text[1024];
        // The string resource serves as the format here and must take an integer and then a
        // string. A translation that changes their number, type or order breaks the call.
        std::snprintf(text, sizeof text, LoadString(IDS_HTTP_ERROR_RESPONSE).c_str(), m_status,
                      m_reason.c_str());
        job.Ask(text, MB_OK | MB_ICONWARNING, 180);
    }
    job.StopItem(ErrorWithCause(ErrorTextForStatus(m_status), StatusCause(m_status, m_reason)));
}

void CHttpClient::DropAndRetry() {
    m_job.RetrySoon();
}

// Limits the retries for range trouble, so a server that goes on giving the same answer cannot
// cause an endless loop. On false the item has been stopped here and the caller just returns.
bool CHttpClient::RangeRetry(int errorTextId) {
    if (m_job.TakeRangeRetry()) return true;
    // The one retry the answer allows was used and the server still answers so.
    m_job.StopItem(LoadString(errorTextId));
    return false;
}

void CHttpClient::BadResponse(const std::string& what) {
    char text[1024];
    // The resource is a format with one string argument. Text longer than the buffer is cut at
    // 1023 characters for the log, while the cause given to StopItem keeps all of it.
    std::snprintf(text, sizeof text, LoadString(IDS_JOB_BAD_RESPONSE).c_str(), what.c_str());
    m_job.AddToLog(text, false, true);
    m_job.StopItem(
        ErrorWithCause(LoadString(IDS_ERR_SERVER_PROBLEM), "Bad response from the server: " + what));
}

// ---- header rules ----

void CHttpClient::ApplyHeaders(const CHeaderBlockParser& headers) {
    const int colour = LogColourForStatus(m_status);
    for (const std::string& line : headers.Lines())
        if (!line.empty()) m_job.AddToLog(line, false, false, colour);
    // A busy server's answer says nothing about the file (its checksum, type or resume support).
    if (m_status == 503) return;
    // Fields are applied in the order received. Rules that test m_locationSeen therefore skip
    // their field when a Location stood before it, since it then describes the redirect and not
    // the file.
    for (const HeaderField& field : headers.Fields().All()) {
        ApplyHeader(field);
        if (!m_job.Socket()) return;  // a rule ended the exchange
    }
}

// Applies one field. Facts that need the rest of the block, such as range, validators and framing,
// go into members for EndOfHeaders; others are written to the item straight away. Only a
// Content-Range that cannot be read ends the exchange from here directly.
void CHttpClient::ApplyHeader(const HeaderField& field) {
    IJobHost& job = m_job;
    DownloadItem& item = job.Item();
    const std::string& name = field.name;
    const std::string& value = field.value;
    auto is = [&name](std::string_view n) { return EqualsNoCase(name, n); };

    if (is("Transfer-Encoding") || is("Transfer-Coding")) {
        if (IsChunkedCoding(value)) m_chunked = true;
    } else if (is("Location")) {
        m_locationSeen = true;
        m_location = value;
        // A success that names its own address is no redirect, so the fields after it are still
        // taken as the file's.
        if ((m_status == 200 || m_status == 206) && value == job.Target().url) m_locationSeen = false;
    } else if (is("Refresh") || is("Content-Disposition")) {
        // Not acted on: the file keeps its name.
    } else if (is("Content-Encoding")) {
        // No compressed content is ever asked for; a server's stated digest would be of the coded bytes.
        if (!EqualsNoCase(Trim(value), "identity")) m_encoded = true;
    } else if (is("Pragma")) {
        if (auto url = PragmaMirrorUrl(value)) AddMirror(*url, "Pragma");
        if (RefusesAcceleration(name, value) && !item.IsSegmented()) item.AddFlagWord("NOACCELERATE");
    } else if (IsMirrorUrlHeader(name)) {
        if (auto url = MirrorHeaderUrl(value)) AddMirror(*url, name);
    } else if (StartsWithNoCase(name, "Accelerat")) {
        // The prefix covers several spellings, such as Accelerate, Accelerated and Acceleration.
        if (RefusesAcceleration(name, value) && !item.IsSegmented()) item.AddFlagWord("NOACCELERATE");
    } else if ((is("Accept-Range") || is("Accept-Ranges")) && !m_locationSeen) {
        // "bytes" proves resume support only for a 200 to a request from byte 0: a 200 at a later
        // offset shows that the range was ignored. "none" on a 206 is disregarded because the
        // partial answer itself shows the opposite. Other values, such as "none" on a 200, mark
        // the server as unable to resume.
        std::string v = ToLower(value);
        if (item.TorrentMark()) {
            item.SetText(TextField::ResumeAnswer, LoadString(IDS_RESUME_YES));
        } else if (v.find("bytes") != std::string::npos) {
            if (job.StartOffset() == 0 && m_status == 200) {
                item.SetText(TextField::ResumeAnswer, LoadString(IDS_RESUME_YES));
                job.SetResumeSupported(true);
            }
        } else if (!(m_status == 206 && v.find("none") != std::string::npos)) {
            item.SetText(TextField::ResumeAnswer, LoadString(IDS_RESUME_NO));
            job.SetResumeSupported(false);
        }
    } else if (is("Content-Length")) {
        // Only the zero case is noted here. The number itself is taken by ContentLengthOf from the
        // complete header block.
        if (Trim(value) == "0") m_zeroLength = true;
    } else if (is("Content-Type") && !m_locationSeen) {
        m_html = IsHtmlType(value);
        item.SetCount(CountField::Html, m_html ? 1 : 0);
        item.SetText(TextField::Mime, value);
        if (IsMirrorListType(value)) m_mirrorList = true;
        // Empty for types other than multipart byte ranges, and used only when the status is 206.
        m_delimiter = ByteRangesDelimiter(value);
        NoteContentType(value);
    } else if (is("Content-MD5")) {
        // An MD5 has 16 bytes and so 32 hex digits; a value that decodes to another length is
        // ignored. Once set here, the checksum also keeps ApplyServerDigest from putting another
        // in its place.
        std::string hex = ContentMd5Hex(value);
        // A server may fill a missing checksum, never replace the publisher's.
        if (hex.size() == 32 && item.Text(TextField::Checksum).empty()) item.SetChecksum(hex);
    } else if ((is("Content-Range") || is("Range")) && !m_locationSeen) {
        ContentRangeResult range = ParseContentRange(value);
        // Without a readable range there is no telling where in the file the bytes belong, so the
        // answer is refused instead of stored at a guessed place.
        if (!range.ok) {
            BadResponse(range.error + " (\"" + value + "\")");
            return;
        }
        m_contentRange = range.range;
        item.SetText(TextField::ResumeAnswer, LoadString(IDS_RESUME_YES));
        job.SetResumeSupported(true);
    } else if (is("Connection") || is("Proxy-Connection")) {
        // Close is kept in a flag of its own, and CanAskAgain refuses when it is set. It thus wins
        // over keep-alive whatever the order of the two words or fields.
        if (FindNoCase(value, "close") != std::string::npos) m_closeAnswer = true;
        if (FindNoCase(value, "keep-alive") != std::string::npos && !m_http11Answer) m_http11Answer = true;
    } else if (is("WWW-Authenticate") || is("Proxy-Authenticate")) {
        // Read with every other field of its name as one list, once all are in (EndOfHeaders).
    } else if (is("Set-Cookie")) {
        if (ReadInt("UseWayfetchCookies", 0) != 0)
            StoreSetCookie(value, job.Target().host, job.Target().object,
                           job.Target().service == ServiceType::Https);
    } else if (is("Last-Modified") && !m_locationSeen) {
        m_lastModified = value;  // taken for the item with the file's answer (ApplyValidators)
    } else if (is("ETag") && !m_locationSeen) {
        m_etag = value;
    }
}

void CHttpClient::AddMirror(const std::string& url, const std::string& source) {
    // A server's word: only an http, https or ftp URL, only into a free slot, with its own login alone.
    if (auto mirror = AcceptMirrorUrl(url)) AddMirror(*mirror, source);
}

// Returns true only when the mirror was really added, which FinishMirrorList relies on for its
// count. A refusal is logged with its reason; when AddMirrorToItem takes nothing, the result is
// false without a log line.
bool CHttpClient::AddMirror(const MirrorUrl& mirror, const std::string& source) {
    IJobHost& job = m_job;
    const std::string refusal = MirrorRefusal(job.Item().RawUrl(), job.Target().url, mirror.url);
    if (!refusal.empty()) {
        job.AddToLog(refusal + " (" + source + ")", false, true);
        return false;
    }
    if (AddMirrorToItem(job.Item(), mirror) < 0) return false;
    job.AddToLog("Mirror added (" + source + "): " + mirror.url, false, false, kLogBlue);
    return true;
}

void CHttpClient::ApplyDuplicateLinks(const HeaderFields& fields) {
    // A proxy's answer to CONNECT speaks for no file.
    if (TunnelRefused()) return;
    for (const DuplicateLink& link : DuplicateLinks(fields.FindAll("Link"))) {
        std::string source = "Link rel=duplicate";
        // Priority and place only label the log line, for example "Link rel=duplicate pri=2
        // geo=de". They do not change which links are tried.
        if (link.pri != DuplicateLink::kDefaultLinkPri) source += " pri=" + std::to_string(link.pri);
        if (!link.geo.empty()) source += " geo=" + link.geo;
        // A relative reference names a path on the server that answered.
        std::string url = link.url;
        if (url.find("://") == std::string::npos) url = ResolveUrl(m_job.Target().bareUrl, url);
        AddMirror(url, source);
    }
}

// Runs from ApplyValidators, so only for a 200 or 206 whose validators are taken over. Repr-Digest
// is preferred, and the older Digest field is read only if the first gave nothing usable. A
// content coding rules both out, because the digest would not match the stored file.
void CHttpClient::ApplyServerDigest() {
    DownloadItem& item = m_job.Item();
    // A server may fill a missing whole-file check, never replace the publisher's.
    if (!item.Text(TextField::Checksum).empty() || m_encoded) return;
    const HeaderFields& fields = m_headerParser.Fields();
    ServerDigest digest;
    if (fields.Has("Repr-Digest")) digest = ReprDigest(fields.Combined("Repr-Digest"));
    if (digest.Empty() && fields.Has("Digest")) digest = InstanceDigest(fields.Combined("Digest"));
    if (digest.Empty()) return;
    item.SetChecksum(digest.hex);
    item.MarkChanged();
    m_job.AddToLog("The server states the file's " + digest.algorithm + " digest; the finished file is checked against it.",
                   false, false, kLogBlue);
}

// ---- a mirror-list answer ----

void CHttpClient::StartMirrorList() {
    // While this is set, BodyBytes sends all data to MirrorListBytes and none of it reaches the
    // file.
    m_listBody = true;
    m_listParser.Reset();
    // Chunked framing takes precedence over a Content-Length, so the count is used only for a body
    // that is not chunked.
    m_listLeft = m_chunked ? -1 : (m_contentLength ? *m_contentLength : -1);
    m_state = HeaderState::Body;
    if (m_chunked) {
        m_chunkDecoder = std::make_unique<CChunkedDecoder>();
    } else if (m_listLeft < 0) {
        m_bodyUntilClose = true;
    }
    m_job.AddToLog("The answer is a list of mirrors, not the file.", false, true);
    // With a length of 0 no body bytes will follow to trigger the end, so the list is finished
    // here.
    if (m_listLeft == 0) FinishMirrorList();
}

// Takes off the framing, feeds the list parser and finishes the list when its end is known. For a
// body that runs until the connection closes, the end cannot be seen here unless the parser fails.
void CHttpClient::MirrorListBytes(const char* data, size_t n) {
    std::string_view bytes(data, n);
    bool end = false;
    if (m_chunkDecoder) {
        m_decoded.clear();
        ParseResult r = m_chunkDecoder->Feed(bytes, m_decoded);
        if (r.Failed()) {
            BadResponse(r.error);
            return;
        }
        bytes = m_decoded;
        end = r.Done() || m_chunkDecoder->LastChunkSeen();
    } else if (m_listLeft >= 0) {
        // Bytes beyond the announced length are not part of the list: with 10 left and 15
        // received, 10 are parsed, the count falls to 0 and the list ends.
        bytes = bytes.substr(0, static_cast<size_t>(std::min<int64_t>(m_listLeft, static_cast<int64_t>(n))));
        m_listLeft -= static_cast<int64_t>(bytes.size());
        end = m_listLeft == 0;
    }
    ParseResult r = m_listParser.Feed(bytes);
    if (r.Failed()) {
        // What was read before the fault still counts.
        m_job.AddToLog("The mirror list is read no further: " + r.error, false, true);
        end = true;
    }
    if (end) FinishMirrorList();
}

// Adds the listed mirrors to the item and leaves the list's own address. Mirrors the item had
// before count as well, so the download can go on even when none was added; the item is stopped
// only when no other alternate can take over.
void CHttpClient::FinishMirrorList() {
    IJobHost& job = m_job;
    m_listBody = false;
    m_listParser.Finish();
    int added = 0;
    for (const MirrorUrl& mirror : m_listParser.Mirrors())
        if (AddMirror(mirror, "mirror list")) ++added;
    job.AddToLog("Mirror list: " + std::to_string(m_listParser.Mirrors().size()) + " named, " +
                     std::to_string(added) + " added.",
                 false, true);
    // The list's own address serves no file: the download goes on from a mirror.
    if (job.OtherAlternateLeft() && job.DropAsAlternate("Mirror list read, removing as alternate.\r\n")) return;
    job.StopItem(ErrorWithCause(LoadString(IDS_ERR_SERVER_PROBLEM),
                                "The server sent a list of mirrors, and none of them can be used"));
}

// The order of the tests carries the rules. Interim answers, refused tunnels and login requests
// are settled first, then errors, redirects and mirror lists. What is left may be the file and
// goes through the size and validator checks before the body framing is chosen.
void CHttpClient::EndOfHeaders() {
    IJobHost& job = m_job;
    if (m_status >= 100 && m_status <= 199) {
        // The final answer starts with a status line of its own. OnStatusLine resets the header
        // parser when that line arrives.
        m_statusParser.Reset();
        m_state = HeaderState::StatusLine;
        return;
    }
    if (TunnelRefused() && m_status == 407) {
        HandleAuthAnswer(true);
        return;
    }
    if (m_status == 401 || m_status == 407) {
        const char* field = m_status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
        // A 401 or 407 can only be answered if it brings a challenge. Without one, or along with a
        // Location, it is treated as a plain client error.
        if (!m_locationSeen && m_headerParser.Fields().Has(field))
            HandleAuthAnswer(m_status == 407);
        else
            ClientOrServerError(false);
        return;
    }
    // Any status other than 401 and 407 means that the logins sent were accepted, even when the
    // answer is an error or a redirect.
    AuthSucceeded();
    if (m_status == 503) {
        BusyAnswer();
        return;
    }
    if (m_status >= 300 && m_status <= 399) {
        if (m_locationSeen) {
            EndResponseForRedirect();
            FollowRedirect(m_job, m_location, false);
        } else {
            ClientOrServerError(false);
        }
        return;
    }
    if (m_status == 204) {
        // A 204 has no body whatever its headers say; and it is no file either.
        job.StopItem(LoadString(IDS_ERR_NO_CONTENT));
        return;
    }
    if (m_mirrorList && m_status >= 200 && m_status <= 299) {
        // Its length is the list's, not the file's: no size rule applies to it.
        ContentLength length = ContentLengthOf(m_headerParser.Fields());
        if (length.ok) m_contentLength = length.length;
        StartMirrorList();
        return;
    }
    // ApplySize goes first because it may restart the job from byte 0, and ApplyValidators judges
    // by the offset that is then in force. When either returns false the answer has been dealt
    // with and its body must not be read as the file.
    if (!ApplySize() || !ApplyValidators()) return;
    m_state = HeaderState::Body;
    job.PostToWindow(MSG_JOB_STATUS);
    // Chooses how the end of the body is found: by the last chunk, by the multipart end, by the
    // length or, failing these, by the closing connection. A length of 0 completes at once because
    // no data will arrive to do it.
    if (m_chunked) {
        m_chunkDecoder = std::make_unique<CChunkedDecoder>();
    } else if (!m_delimiter.empty() && m_status == 206) {
        m_multipart = std::make_unique<CMultipartRangesParser>(m_delimiter);
    } else if (m_contentLength) {
        if (*m_contentLength == 0) job.OnBodyComplete();
    } else {
        m_bodyUntilClose = true;
    }
}

KeptValidators CHttpClient::Kept() const {
    const DownloadItem& item = m_job.Item();
    return {item.Text(TextField::ETag), item.Text(TextField::LastMod), item.Text(TextField::TagOrigin)};
}

std::string CHttpClient::TargetOrigin() const {
    const JobTarget& target = m_job.Target();
    return OriginOf(target.service, target.host, target.port);
}

// Looks for an alternate whose address differs from the present target. A slot that holds the
// current address does not count, since moving to it would change nothing.
bool CHttpClient::HasOtherAlternate() const {
    const DownloadItem& item = m_job.Item();
    if (item.Count(CountField::HasAlts) == 0) return false;
    for (int i = 0; i < DownloadItem::kAlternates; ++i) {
        const std::string url = item.AltUrl(i);
        if (!url.empty() && url != m_job.Target().url) return true;
    }
    return false;
}

// Compares the answer's ETag and date with those kept for the bytes on disk. False means that the
// job has been restarted and this answer is given up.
bool CHttpClient::ApplyValidators() {
    IJobHost& job = m_job;
    DownloadItem& item = job.Item();
    if (m_status != 200 && m_status != 206) return true;
    // Taken before the item's texts are overwritten below, because the log message at the end
    // still needs the old values.
    const KeptValidators kept = Kept();
    // A proxy's date may be its copy's, not the server's file's.
    const std::string date = UsesProxy(false) ? "" : ValidatorText(m_lastModified);
    const std::string tag = ValidatorText(m_etag);
    const ValidatorVerdict verdict =
        JudgeValidators(kept, TargetOrigin(), m_status, job.StartOffset(), tag, date);
    if (verdict == ValidatorVerdict::LeaveKept) return true;
    // Stored even when the verdict is another version, so the item already carries the new file's
    // validators when the download starts again.
    item.SetText(TextField::ETag, tag);
    item.SetText(TextField::LastMod, date);
    ApplyServerDigest();
    item.SetText(TextField::TagOrigin, TargetOrigin());
    if (!date.empty() && ReadInt("SetToServerDate", 0) != 0) {
        if (std::optional<int64_t> when = ParseHttpDate(date)) job.SetServerFileTime(*when);
    }
    if (m_status == 200) {
        // Nothing has to be restarted here: ApplySize ran earlier and moves the job back to byte 0
        // when the whole file is sent.
        if (m_ifRangeSent)
            job.AddToLog(
                "The whole file comes again: it changed on the server, or the server does not resume.", false,
                true);
        return true;
    }
    if (verdict != ValidatorVerdict::OtherVersion) return true;
    // The server ignored If-Range: its bytes from here on belong to another version than the bytes
    // on disk, and both together would be neither. The file starts again from its first byte.
    const std::string& knownTag = kept.tag;
    const std::string& knownDate = kept.date;
    // The message compares tags only if both sides have one, for example ETag "a" is now "b";
    // otherwise it shows the two dates.
    const bool tags = !knownTag.empty() && !tag.empty();
    job.AddToLog(std::string("The file changed on the server (") + (tags ? "ETag " : "date ") +
                     (tags ? knownTag : knownDate) + " is now " + (tags ? tag : date) +
                     "): starting again from its first byte.",
                 false, true);
    job.RestartFromZero();
    // The answer in hand starts at the old offset, so after the restart it is of no use and a new
    // request from byte 0 is needed. Without a socket the job has already ended the exchange, and
    // no retry may be asked for.
    if (!job.Socket()) return false;
    DropAndRetry();
    return false;
}

// Hands the length, range and offset to DecideSize and carries out its verdict. On true the job
// knows what to expect and the body may follow; on false the answer has been handled by a retry,
// another mirror or a stop.
bool CHttpClient::ApplySize() {
    IJobHost& job = m_job;
    DownloadItem& item = job.Item();
    ContentLength length = ContentLengthOf(m_headerParser.Fields());
    // A failure without an error text just means that no length was given, which is allowed. Only
    // a faulty length ends the exchange.
    if (!length.ok && !length.error.empty()) {
        BadResponse(length.error);
        return false;
    }
    const bool multipart = !m_delimiter.empty() && m_status == 206;
    if (length.ok && !m_authFailed && m_status != 301 && m_status != 302 && !m_locationSeen)
        m_contentLength = length.length;
    // HTTP gives chunked framing precedence over a Content-Length, so the number must not be used
    // for any size check.
    if (m_chunked) m_contentLength.reset();
    // A part that no file could hold after the offset: its end would not fit in 64 bits.
    if (m_status == 206 && m_contentLength && job.StartOffset() > 0 &&
        *m_contentLength > std::numeric_limits<int64_t>::max() - job.StartOffset()) {
        // The limit is found by subtracting: at offset 100 a part may have at most the largest
        // 64-bit value minus 100 bytes. Adding the two numbers instead could overflow in the test
        // itself.
        BadResponse("Content-Length: " + std::to_string(*m_contentLength) + " bytes from byte " +
                    std::to_string(job.StartOffset()) + " is more than a file can hold");
        return false;
    }

    SizeInputs in;
    in.status = m_status;
    in.offset = job.StartOffset();
    in.itemSize = item.Size();
    in.contentLength = m_contentLength;
    in.contentRange = m_contentRange;
    in.chunked = m_chunked;
    in.multipart = multipart;
    // Such a part could not be checked for place or size. Multipart answers are exempt because
    // each part brings its own range. A chunked 206 without Content-Range is caught here too,
    // since its length was dropped above.
    if (m_status == 206 && !m_contentRange && !multipart && !m_contentLength) {
        BadResponse("a partial answer without Content-Range or Content-Length");
        return false;
    }
    SizeVerdict v = DecideSize(in);
    switch (v.kind) {
        case SizeKind::TwoByteCache:
            SetZeroRangeOff(true);
            job.AddToLog("A cache answered bytes=0- with two bytes; retrying without a Range.", false, true);
            DropAndRetry();
            return false;
        case SizeKind::WrongRange:
            if (!RangeRetry(IDS_ERR_WRONG_RANGE)) return false;
            // Data for the wrong place must never be written; ask this server for whole files from now on.
            WriteInt("NoRange-X", job.Target().host, 1);
            job.AddToLog("The server's range does not start where asked; not asking it for ranges again.",
                         false, true);
            DropAndRetry();
            return false;
        case SizeKind::TooSmall:
            job.AddToLog("Changed to far too small file.  Likely error page.\r\n", true);
            NotFound("The server sent " + Int64Text(v.expected) + " bytes for a file of " +
                     Int64Text(item.Size()) + " bytes (likely an error page)");
            return false;
        case SizeKind::SizeChanged: {
            // A mirror's part of a file of another size is a mirror with another file, not a new
            // version of this one: the mirror is left while another remains.
            if (m_status == 206 && HasOtherAlternate()) {
                if (job.DropAsAlternate("Different Size, removing as alternate.\r\n")) return false;
                // Reached when the mirror could not be dropped. If the job has lost its socket the
                // item is stopped with the reason; if the socket is still there, the new size is
                // put to the job below like any other change.
                if (!job.Socket()) {
                    job.StopItem(ErrorWithCause(LoadString(IDS_ERR_SIZE_CHANGED),
                                                "A mirror has the file with " + Int64Text(v.total) +
                                                    " bytes, not " + Int64Text(item.Size())));
                    return false;
                }
            }
            IJobHost::SizeChange change = job.AcceptSizeChange(v.total);
            if (change == IJobHost::SizeChange::Refused) return false;
            // After a restart the job wants byte 0. An answer that starts later does not fit and
            // is asked for anew, while one that starts at 0 is already the right data and is read
            // on.
            if (change == IJobHost::SizeChange::Restarted && v.offset > 0) {
                DropAndRetry();
                return false;
            }
            break;
        }
        case SizeKind::Accept:
            break;
    }
    // The server sends from the first byte although a later one was asked for, as with a 200 to a
    // request from byte 5000. The job must go back to 0, or the start of the file would be stored
    // at 5000.
    if (v.offset == 0 && job.StartOffset() > 0) job.RestartFromZero();
    if (!job.Socket()) return false;
    job.SetExpected(v.expected);
    job.SetAnnouncedTotal(v.total);
    return true;
}

// ---- body framing ----

bool CHttpClient::CheckPartTotal(int64_t total) {
    // A negative total means that the part did not state one, so there is nothing to compare.
    if (total < 0) return true;
    const int64_t size = m_job.Item().Size();
    // A part must agree with the parts before it and with the item's known size. With no size
    // known, a first part for 8000 bytes sets the total, and a second for 9000 is refused with
    // "9000 bytes, not 8000".
    if ((m_partsTotal >= 0 && total != m_partsTotal) || (size > 0 && total != size)) {
        BadResponse("a part of the answer is for a file of " + Int64Text(total) + " bytes, not " +
                    Int64Text(m_partsTotal >= 0 ? m_partsTotal : size));
        return false;
    }
    // Only the parts tell the file's size; the whole-file check needs it.
    if (m_partsTotal < 0 && m_job.AnnouncedTotal() <= 0) m_job.SetAnnouncedTotal(total);
    m_partsTotal = total;
    return true;
}

void CHttpClient::SniffFirstData(const char* data, size_t n) {
    m_sniffed = true;
    // Only the beginning of the file says what it is, so data from a later offset is not judged.
    // The test for n must stand before the access to data[0].
    if (m_job.StartOffset() != 0 || n == 0 || data[0] != '<') return;
    std::string head = ToUpper(std::string_view(data, std::min<size_t>(n, 200)));
    bool html = false;
    for (const char* tag : {"<HTML", "<TITLE", "<!--", "<!DOCTYPE", "<BODY", "<META", "<HEAD", "<BASE"})
        if (head.find(tag) != std::string::npos) html = true;
    m_html = m_html || html;
    // The item's mark follows this look at the data alone and may replace the one set from
    // Content-Type, whereas m_html stays true once either source says HTML.
    m_job.Item().SetCount(CountField::Html, html ? 1 : 0);
}

// Takes off whatever framing EndOfHeaders chose and hands the file's bytes to the job. The job may
// end the exchange during OnBodyData, so the socket is tested before anything more is reported.
void CHttpClient::BodyBytes(const char* data, size_t n) {
    if (n == 0) return;
    if (m_listBody) {
        MirrorListBytes(data, n);
        return;
    }
    if (m_chunkDecoder) {
        m_decoded.clear();
        ParseResult r = m_chunkDecoder->Feed(std::string_view(data, n), m_decoded);
        if (m_playlist && !r.Failed()) {
            const bool ended = r.Done() || m_chunkDecoder->LastChunkSeen();
            std::string release;
            // True means that the playlist code has dealt with the bytes. On false, release holds
            // what is to go to the job in place of the decoded data.
            if (PlaylistBytes(m_decoded, ended, release)) return;
            m_decoded = std::move(release);
        }
        // A read that contains only part of a chunk header decodes to nothing; the first look at
        // the data has to wait for real bytes.
        if (!m_decoded.empty()) {
            if (!m_sniffed) SniffFirstData(m_decoded.data(), m_decoded.size());
            m_job.OnBodyData(m_decoded.data(), m_decoded.size());
        }
        if (!m_job.Socket()) return;
        // Tested after the delivery, so data decoded ahead of a fault still reaches the job.
        if (r.Failed()) {
            BadResponse(r.error);
        } else if (r.Done() || m_chunkDecoder->LastChunkSeen()) {
            // The file is complete with the last chunk, but a trailer may still be on its way.
            // Only a finished decoder allows the connection to be used again, or the trailer's
            // bytes would be read as the start of the next answer.
            m_chunksDone = r.Done();
            m_job.OnBodyComplete();
        }
        return;
    }
    if (m_multipart) {
        m_pieces.clear();
        ParseResult r = m_multipart->Feed(std::string_view(data, n), m_pieces);
        for (const RangePiece& piece : m_pieces) {
            // Checked before the piece is delivered, so bytes from a file of another size are not
            // written.
            if (!CheckPartTotal(piece.total)) return;
            m_job.OnBodyData(piece.bytes.data(), piece.bytes.size(), piece.offset);
            if (!m_job.Socket()) return;
        }
        if (r.Failed()) {
            BadResponse("multipart byte ranges: " + r.error);
        } else if (r.Done()) {
            m_job.OnBodyComplete();
        }
        return;
    }
    std::string release;
    if (m_playlist) {
        // A plain body's end is not known at this point, so false is passed where the chunked
        // branch can pass the real state. Afterwards data points into release, which lives until
        // the function returns.
        if (PlaylistBytes(std::string_view(data, n), false, release)) return;
        data = release.data();
        n = release.size();
    }
    if (!m_sniffed) SniffFirstData(data, n);
    // Counted before the job sees them: the job may ask at once whether the answer is over.
    m_bodyRead += static_cast<int64_t>(n);
    m_job.OnBodyData(data, n);
}

// True only when the answer is a success, has been read to an exactly known end and leaves the
// connection open. A body that runs until close, a multipart answer and a mirror list do not
// qualify.
bool CHttpClient::CanAskAgain() const {
    const CMyAsyncSocket* socket = m_job.Socket();
    if (!socket || !socket->Connected() || socket->Closed()) return false;
    if (m_state != HeaderState::Body || m_authDrain || m_listBody || m_bodyUntilClose || m_multipart)
        return false;
    if (m_status < 200 || m_status > 299 || TunnelRefused()) return false;
    // HTTP/1.1 keeps the connection unless the answer said close; HTTP/1.0 only with keep-alive.
    if (!m_http11Answer || m_closeAnswer) return false;
    if (m_chunkDecoder) return m_chunksDone;
    // With a length of 1000, 999 counted bytes still mean no: the last byte would otherwise be
    // taken for the next answer.
    return m_contentLength && m_bodyRead >= *m_contentLength;
}

// Sends another request over the open connection. The text is built anew from the job's current
// target and offset, so the job must have set these beforehand. On false nothing has been reset
// and a new connection is needed.
bool CHttpClient::AskAgain() {
    CMyAsyncSocket* socket = m_job.Socket();
    // Bytes nobody asked for, or the end: the server is done with this connection.
    if (!socket || socket->DataAvailable() || socket->AtEnd()) return false;
    // A tunnel stays open with its connection: the request goes straight into it.
    ResetForRequest();
    // The result is not passed on: if the request cannot be built, BuildRequestText has already
    // stopped the item, and true only says that this connection was taken.
    SendRequest();
    return true;
}

}  // namespace wf
