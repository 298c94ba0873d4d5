#include "engine/connection/tunnel_layer.h"

#include <algorithm>

#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Host as a CONNECT line carries it: IPv6 addresses in brackets.
std::string HostPort(std::string_view host, uint16_t port) {
    std::string text(host);
    if (host.find(':') != std::string_view::npos && host.front() != '[') text = "[" + text + "]";
    return text + ":" + std::to_string(port);
}

// The code of a status line ("HTTP/" major[.minor], blanks, three digits, an optional reason), read
// as leniently as the HTTP client reads it; 0 when the line is none.
int StatusCode(std::string_view raw) {
    const std::string line = Trim(raw);
    std::string_view text = line;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return 0;
    }
    if (!StartsWithNoCase(text, "http/")) return 0;
    size_t pos = 5;
    auto number = [&] {
        const size_t start = pos;
        while (pos < text.size() && IsDigit(text[pos]) && pos - start < 4) ++pos;
        return pos > start;
    };
    if (!number()) return 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!number()) return 0;
    }
    if (pos >= text.size() || !IsBlank(text[pos])) return 0;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    const size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    if (pos - start != 3 || text[start] == '0' || (pos < text.size() && !IsBlank(text[pos]))) return 0;
    return (text[start] - '0') * 100 + (text[start + 1] - '0') * 10 + (text[start + 2] - '0');
}

}  // namespace

TunnelRequest BuildTunnelRequest(std::string_view host, uint16_t port, const TunnelLogin& login) {
    auto refused = [](std::string why) { return TunnelRequest{false, {}, std::move(why)}; };
    if (HasControlBytes(host)) return refused("host holds a control byte (CR, LF, NUL or other); request refused");
    if (host.empty()) return refused("host is empty; request refused");
    if (host.find_first_of(" /@?#") != std::string_view::npos)
        return refused("host holds a character no host name has; request refused");
    if (port == 0) return refused("port is 0; request refused");
    if (HasControlBytes(login.authorization))
        return refused("Proxy-Authorization holds a control byte (CR, LF, NUL or other); request refused");
    const std::string target = HostPort(host, port);
    std::string text = "CONNECT " + target + (login.handshake ? " HTTP/1.1\r\nHost: " + target : " HTTP/1.0") + "\r\n";
    if (!login.authorization.empty()) text += "Proxy-Authorization: " + login.authorization + "\r\n";
    text += "\r\n";
    return {true, std::move(text), {}};
}

// ---- the answer ----

CTunnelAnswer::State CTunnelAnswer::Feed(std::string_view data) {
    static constexpr std::string_view kHttp = "http";
    for (size_t i = 0; i < data.size() && m_state == State::NeedMore; ++i) {
        const char c = data[i];
        m_head.push_back(c);
        if (m_head.size() > kMaxHeaderBytes) {
            m_state = State::Refused;
            break;
        }
        // Blank lines before the status line are what an earlier answer left.
        if (!m_statusRead && m_line.empty() && (c == '\r' || c == '\n')) continue;
        if (c != '\n') {
            m_line.push_back(c);
            // Decided on the first bytes: what is no HTTP never waits for a line end.
            const bool http = m_statusRead || m_line.size() > kHttp.size() || StartsWithNoCase(kHttp, m_line);
            if (!http || m_line.size() > kMaxLineBytes) m_state = State::Refused;
            continue;
        }
        std::string_view line = m_line;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!Line(line)) {
            m_rest.assign(data.substr(i + 1));
            break;
        }
        m_line.clear();
    }
    return m_state;
}

bool CTunnelAnswer::Line(std::string_view line) {
    if (!m_statusRead) {
        m_statusRead = true;
        m_status = StatusCode(line);
        if (m_status == 0) {
            m_state = State::Refused;
            return false;
        }
        return true;
    }
    if (!line.empty()) return true;
    m_state = m_status >= 200 && m_status <= 299 ? State::Open : State::Refused;
    return false;
}

// ---- the layer ----

CTunnelLayer::CTunnelLayer(ITransport& below, std::string request, std::string early)
    : m_below(below), m_request(std::move(request)), m_early(std::move(early)) {}

LayerIo CTunnelLayer::Progress(bool) {
    if (m_ended) return LayerIo::Closed;
    if (m_answer.Current() != CTunnelAnswer::State::NeedMore) return LayerIo::Ok;
    while (Sending()) {
        size_t sent = 0;
        const LayerIo r = m_below.Write(m_request.data() + m_sent, m_request.size() - m_sent, sent);
        if (r == LayerIo::WantWrite) return r;
        if (r != LayerIo::Ok) {
            m_error = m_below.Error();
            m_ended = true;
            return LayerIo::Closed;
        }
        m_sent += sent;
    }
    if (!m_early.empty()) {
        m_read = std::move(m_early);
        m_early.clear();
        if (m_answer.Feed(m_read) != CTunnelAnswer::State::NeedMore) return LayerIo::Ok;
    }
    for (;;) {
        char buf[4096];
        size_t got = 0;
        const LayerIo r = m_below.Read(buf, sizeof buf, got);
        if (r == LayerIo::WantRead || r == LayerIo::WantWrite) return LayerIo::WantRead;
        if (r != LayerIo::Ok) {
            if (r == LayerIo::Error) m_error = m_below.Error();
            m_ended = true;
            return LayerIo::Closed;
        }
        m_read.append(buf, got);
        if (m_answer.Feed(std::string_view(buf, got)) != CTunnelAnswer::State::NeedMore) return LayerIo::Ok;
    }
}

std::string CTunnelLayer::TakeUnread() {
    std::string unread = Opened() ? m_answer.Rest() : std::move(m_read);
    m_read.clear();
    return unread;
}

}  // namespace wf
