// Fault-injecting HTTP server for integration tests; see fault_server.h.
#include "support/fault_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace wf::test {
namespace {

constexpr size_t kMaxRequestHead = 64 * 1024;
constexpr size_t kBlock = 64 * 1024;
constexpr int kPollMs = 50;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Digits only, no sign; false on anything else or overflow.
bool ParseNumber(const std::string& s, int64_t& out) {
    if (s.empty() || s.size() > 18) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

}  // namespace

// --- faults --------------------------------------------------------------------------------------

Fault Fault::DropAt(int64_t bodyBytes, bool reset) {
    Fault f;
    f.mode = FaultMode::Drop;
    f.at = bodyBytes;
    f.reset = reset;
    return f;
}

Fault Fault::WrongContentRange(int64_t shift) {
    Fault f;
    f.mode = FaultMode::WrongContentRange;
    f.delta = shift;
    return f;
}

Fault Fault::ContentRangeText(std::string value) {
    Fault f;
    f.mode = FaultMode::WrongContentRange;
    f.text = std::move(value);
    return f;
}

Fault Fault::LyingLength(int64_t delta) {
    Fault f;
    f.mode = FaultMode::LyingLength;
    f.delta = delta;
    return f;
}

Fault Fault::GarbageStatus(std::string statusLine) {
    Fault f;
    f.mode = FaultMode::GarbageStatus;
    f.text = std::move(statusLine);
    return f;
}

Fault Fault::LongHeader(size_t bytes, std::string name) {
    Fault f;
    f.mode = FaultMode::LongHeader;
    f.size = bytes;
    f.text = std::move(name);
    return f;
}

Fault Fault::ChunkOverflow(std::string sizeLine) {
    Fault f;
    f.mode = FaultMode::ChunkOverflow;
    f.text = std::move(sizeLine);
    return f;
}

Fault Fault::Chunked(size_t chunkBytes) {
    Fault f;
    f.mode = FaultMode::Chunked;
    f.size = chunkBytes;
    return f;
}

Fault Fault::Trickle(size_t bytesPerWrite, int delayMs) {
    Fault f;
    f.mode = FaultMode::Trickle;
    f.size = bytesPerWrite;
    f.delayMs = delayMs;
    return f;
}

Fault Fault::NoHeaders() {
    Fault f;
    f.mode = FaultMode::NoHeaders;
    return f;
}

Fault Fault::Raw(std::string response, bool keep) {
    Fault f;
    f.mode = FaultMode::Raw;
    f.text = std::move(response);
    f.keep = keep;
    return f;
}

Fault Fault::Stall(std::string text) {
    Fault f;
    f.mode = FaultMode::Stall;
    f.text = std::move(text);
    return f;
}

Fault Fault::PartialFrom(int64_t start) {
    Fault f;
    f.mode = FaultMode::PartialFrom;
    f.at = start;
    return f;
}

Fault Fault::WholeCut(int64_t bodyBytes, std::string framing, bool hold) {
    Fault f;
    f.mode = FaultMode::WholeCut;
    f.at = bodyBytes;
    f.text = std::move(framing);
    f.hold = hold;
    return f;
}

Fault Fault::Interim(std::string interimAnswers, bool bare) {
    Fault f;
    f.mode = FaultMode::Interim;
    f.text = std::move(interimAnswers);
    f.bare = bare;
    return f;
}

Fault Fault::Multipart(std::vector<std::pair<int64_t, int64_t>> parts) {
    Fault f;
    f.mode = FaultMode::Multipart;
    f.parts = std::move(parts);
    return f;
}

Fault Fault::EmptyPartial() {
    Fault f;
    f.mode = FaultMode::EmptyPartial;
    return f;
}

std::string FaultRequest::Header(const std::string& name) const {
    std::string want = Lower(name);
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        size_t start = pos + 2;
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        std::string line = head.substr(start, end - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == want)
            return Trim(line.substr(colon + 1));
        pos = end;
    }
    return "";
}

// --- the resource ---------------------------------------------------------------------------------

struct FaultServer::Source {
    std::string bytes;
    int fd = -1;
    int64_t size = 0;

    ~Source() {
        if (fd >= 0) close(fd);
    }
    // Fills buf with len bytes from offset; false when the file could not give them.
    bool Read(int64_t offset, size_t len, char* buf) const {
        if (fd < 0) {
            std::memcpy(buf, bytes.data() + offset, len);
            return true;
        }
        size_t got = 0;
        while (got < len) {
            ssize_t n = pread(fd, buf + got, len - got, offset + static_cast<int64_t>(got));
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
};

// --- server ----------------------------------------------------------------------------------------

FaultServer::FaultServer(uint64_t seed) : m_source(std::make_shared<Source>()) {
    m_seed = seed ? seed : (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    m_rng.seed(m_seed);
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) throw std::runtime_error("fault server: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listenFd, 64) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(m_listenFd);
        throw std::runtime_error("fault server: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
    m_stop = true;
    m_acceptThread.join();
    close(m_listenFd);
    std::vector<std::unique_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Wakes threads blocked in send or recv; each closes its own descriptor.
        for (auto& c : m_connections)
            if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
        conns.swap(m_connections);
    }
    for (auto& c : conns) c->thread.join();
}

void FaultServer::SetContent(std::string bytes) {
    auto src = std::make_shared<Source>();
    src->size = static_cast<int64_t>(bytes.size());
    src->bytes = std::move(bytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_source = std::move(src);
}

bool FaultServer::SetFile(const std::string& path) {
    auto src = std::make_shared<Source>();
    src->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (src->fd < 0) return false;
    off_t size = lseek(src->fd, 0, SEEK_END);
    if (size < 0) return false;
    src->size = size;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_source = std::move(src);
    return true;
}

void FaultServer::Script(const std::vector<Fault>& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.insert(m_script.end(), faults.begin(), faults.end());
}

void FaultServer::SetDefault(const Fault& fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = fault;
}

void FaultServer::SetLastModified(std::string httpDate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastModified = std::move(httpDate);
}

void FaultServer::SetETag(std::string etag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_etag = std::move(etag);
}

void FaultServer::SetHonourIfRange(bool honour) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_honourIfRange = honour;
}

std::string FaultServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<FaultRequest> FaultServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t FaultServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

bool FaultServer::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

void FaultServer::AcceptLoop() {
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Busy from here until the first answer is out: the client's request is on its way.
        ++m_busy;
        JoinFinished();
        std::lock_guard<std::mutex> lock(m_mutex);
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        Connection* raw = conn.get();
        m_connections.push_back(std::move(conn));
        raw->thread = std::thread([this, raw] { ServeConnection(raw); });
    }
}

void FaultServer::JoinFinished() {
    std::vector<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto split = std::stable_partition(m_connections.begin(), m_connections.end(),
                                           [](const auto& c) { return !c->done; });
        for (auto it = split; it != m_connections.end(); ++it) finished.push_back(std::move(*it));
        m_connections.erase(split, m_connections.end());
    }
    for (auto& c : finished) c->thread.join();
}

void FaultServer::CloseConnection(Connection* conn, bool reset) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (conn->fd < 0) return;
    if (reset) {
        linger l{1, 0};
        setsockopt(conn->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(conn->fd);
    conn->fd = -1;
}

bool FaultServer::SleepUnlessStopped(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
    return !m_stop;
}

bool FaultServer::SendAll(int fd, const char* data, size_t len) {
    while (len > 0 && !m_stop) {
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return len == 0;
}

bool FaultServer::SendBody(int fd, const Source& src, int64_t start, int64_t count, size_t step, int delayMs,
                           FaultRequest& req) {
    std::vector<char> buf(step > 0 ? std::min(step, kBlock) : kBlock);
    req.bodyStart = start;
    int64_t sent = 0;
    while (sent < count) {
        size_t n = static_cast<size_t>(std::min<int64_t>(count - sent, static_cast<int64_t>(buf.size())));
        if (!src.Read(start + sent, n, buf.data()) || !SendAll(fd, buf.data(), n)) return false;
        sent += static_cast<int64_t>(n);
        req.bodySent = sent;
        if (delayMs > 0 && sent < count && !SleepUnlessStopped(delayMs)) return false;
    }
    return true;
}

void FaultServer::ServeConnection(Connection* conn) {
    std::string buf;
    bool open = true;
    bool busy = true;  // counted by the accept
    while (open && !m_stop) {
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos && !m_stop) {
            if (buf.size() > kMaxRequestHead) {
                open = false;
                break;
            }
            pollfd p{conn->fd, POLLIN, 0};
            if (poll(&p, 1, kPollMs) <= 0) continue;
            char chunk[4096];
            ssize_t n = recv(conn->fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        if (!open || m_stop) break;
        if (!busy) ++m_busy;
        busy = true;
        FaultRequest req;
        req.head = buf.substr(0, end + 4);
        buf.erase(0, end + 4);
        // A request body (none expected) is skipped so the next request starts in the right place.
        int64_t bodyLen = 0;
        if (ParseNumber(req.Header("Content-Length"), bodyLen)) {
            while (static_cast<int64_t>(buf.size()) < bodyLen && !m_stop) {
                char chunk[4096];
                ssize_t n = recv(conn->fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                buf.append(chunk, static_cast<size_t>(n));
            }
            buf.erase(0, std::min<size_t>(buf.size(), static_cast<size_t>(bodyLen)));
        }
        open = Respond(conn, req);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(std::move(req));
            m_changed.notify_all();
        }
        // A connection kept open waits for the client; it is not busy while it waits.
        if (open) {
            --m_busy;
            busy = false;
        }
    }
    if (conn->fd >= 0) WaitUntilSent(conn->fd);
    CloseConnection(conn, false);
    if (busy) --m_busy;
    std::lock_guard<std::mutex> lock(m_mutex);
    conn->done = true;
}

bool FaultServer::Respond(Connection* conn, FaultRequest& req) {
    const int fd = conn->fd;
    std::string requestLine = req.head.substr(0, req.head.find("\r\n"));
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    req.method = requestLine.substr(0, sp1);
    if (sp1 != std::string::npos && sp2 > sp1) req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = sp2 != std::string::npos ? requestLine.substr(sp2 + 1) : "";

    std::shared_ptr<const Source> src;
    Fault f;
    std::string lastModified;
    std::string etag;
    bool honourIfRange = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        src = m_source;
        etag = m_etag;
        honourIfRange = m_honourIfRange;
        if (!m_script.empty()) {
            f = m_script.front();
            m_script.pop_front();
        } else {
            f = m_default;
        }
        lastModified = m_lastModified;
    }
    req.mode = f.mode;
    const int64_t total = src->size;
    const bool headOnly = req.method == "HEAD";

    // A single range "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else is served whole.
    bool ranged = false, unsatisfiable = false;
    int64_t first = 0, last = total - 1;
    std::string range = Lower(Trim(req.Header("Range")));
    if (range.rfind("bytes=", 0) == 0 && range.find(',') == std::string::npos) {
        std::string byteRange = Trim(range.substr(6));
        size_t dash = byteRange.find('-');
        int64_t a = 0, b = 0;
        if (dash == 0 && ParseNumber(byteRange.substr(1), b)) {
            if (b == 0 || total == 0) {
                unsatisfiable = true;
            } else {
                ranged = true;
                first = std::max<int64_t>(0, total - b);
            }
        } else if (dash != std::string::npos && ParseNumber(byteRange.substr(0, dash), a)) {
            std::string rest = byteRange.substr(dash + 1);
            bool haveEnd = ParseNumber(rest, b);
            if ((rest.empty() || haveEnd) && (!haveEnd || b >= a)) {
                if (a >= total) {
                    unsatisfiable = true;
                } else {
                    ranged = true;
                    first = a;
                    if (haveEnd) last = std::min(b, total - 1);
                }
            }
        }
    }
    // If-Range: the Range counts only for the version it names (an entity tag, compared strongly,
    // or the exact date); for another version the whole file is the answer.
    const std::string ifRange = Trim(req.Header("If-Range"));
    if (ranged && honourIfRange && !ifRange.empty()) {
        const bool isTag = ifRange[0] == '"' || ifRange.rfind("W/", 0) == 0;
        const bool same = isTag ? ifRange[0] == '"' && ifRange == etag : ifRange == lastModified;
        if (!same) {
            ranged = false;
            req.otherVersion = true;
            first = 0;
            last = total - 1;
        }
    }
    if (ranged) {
        req.rangeStart = first;
        req.rangeEnd = last;
    }
    int64_t bodyLength = last - first + 1;

    bool keep = !f.close && version == "HTTP/1.1" && Lower(req.Header("Connection")) != "close";
    auto common = [&](bool keepAlive) {
        return "Accept-Ranges: bytes\r\nLast-Modified: " + lastModified + "\r\n" +
               (etag.empty() ? "" : "ETag: " + etag + "\r\n") + "Content-Type: application/octet-stream\r\n" +
               (keepAlive ? "" : "Connection: close\r\n");
    };
    auto normalHead = [&](const std::string& statusLine, int64_t claimedLength, bool keepAlive) {
        std::string h =
            statusLine.empty() ? (ranged ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK") : statusLine;
        h += "\r\nContent-Length: " + std::to_string(claimedLength) + "\r\n";
        if (ranged)
            h += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                 std::to_string(total) + "\r\n";
        return h + common(keepAlive) + "\r\n";
    };
    auto sendText = [&](const std::string& text) { return SendAll(fd, text.data(), text.size()); };
    auto body = [&](size_t step = 0, int delayMs = 0) {
        return headOnly || SendBody(fd, *src, first, bodyLength, step, delayMs, req);
    };

    if (unsatisfiable && (f.mode == FaultMode::Serve || f.mode == FaultMode::Trickle)) {
        return sendText("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                        std::to_string(total) + "\r\nContent-Length: 0\r\n" + common(keep) + "\r\n") &&
               keep;
    }
    if (unsatisfiable) {
        // The other faults act on the whole resource.
        unsatisfiable = false;
        first = 0;
        last = total - 1;
        bodyLength = total;
    }

    switch (f.mode) {
        case FaultMode::Serve:
            return sendText(normalHead("", bodyLength, keep)) && body() && keep;

        case FaultMode::Trickle:
            return sendText(normalHead("", bodyLength, keep)) && body(f.size ? f.size : 1, f.delayMs) && keep;

        case FaultMode::Drop: {
            int64_t at = f.at;
            if (at < 0) {
                at = bodyLength >= 2 ? std::uniform_int_distribution<int64_t>(1, bodyLength - 1)(m_rng) : 0;
            }
            at = std::min(at, bodyLength);
            req.dropPoint = at;
            if (sendText(normalHead("", bodyLength, true)) && !headOnly &&
                SendBody(fd, *src, first, at, 0, 0, req) && f.hold)
                HoldUntilClientGoes(fd);
            CloseConnection(conn, f.reset);
            return false;
        }

        case FaultMode::WrongContentRange: {
            std::string value = f.text;
            if (value.empty())
                value = "bytes " + std::to_string(first + f.delta) + "-" + std::to_string(last + f.delta) +
                        "/" + std::to_string(total);
            std::string h = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(bodyLength) +
                            "\r\nContent-Range: " + value + "\r\n" + common(keep) + "\r\n";
            return sendText(h) && body() && keep;
        }

        case FaultMode::LyingLength:
            sendText(normalHead("", std::max<int64_t>(0, bodyLength + f.delta), false)) && body();
            return false;

        case FaultMode::GarbageStatus:
            sendText(normalHead(f.text, bodyLength, false)) && body();
            return false;

        case FaultMode::LongHeader: {
            std::string name = f.text.empty() ? "X-Filler" : f.text;
            std::string line = name + ": ";
            if (f.size > line.size()) line.append(f.size - line.size(), 'a');
            std::string h = normalHead("", bodyLength, keep);
            h.insert(h.find("\r\n") + 2, line + "\r\n");
            return sendText(h) && body() && keep;
        }

        case FaultMode::ChunkOverflow: {
            std::string h = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + common(false) + "\r\n" +
                            f.text + "\r\n";
            if (sendText(h)) SendBody(fd, *src, 0, std::min<int64_t>(total, 1000), 0, 0, req);
            return false;
        }

        case FaultMode::Chunked: {
            if (!sendText("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + common(keep) + "\r\n"))
                return false;
            if (headOnly) return keep;
            size_t step = f.size ? f.size : 1000;
            std::vector<char> buf(step);
            req.bodyStart = 0;
            for (int64_t off = 0; off < total;) {
                size_t n = static_cast<size_t>(std::min<int64_t>(total - off, static_cast<int64_t>(step)));
                char size[32];
                int len = std::snprintf(size, sizeof size, "%zx\r\n", n);
                if (!src->Read(off, n, buf.data()) || !SendAll(fd, size, static_cast<size_t>(len)) ||
                    !SendAll(fd, buf.data(), n) || !sendText("\r\n"))
                    return false;
                off += static_cast<int64_t>(n);
                req.bodySent = off;
            }
            return sendText("0\r\n\r\n") && keep;
        }

        case FaultMode::NoHeaders:
            SendBody(fd, *src, 0, total, 0, 0, req);
            return false;

        case FaultMode::Raw:
            return sendText(f.text) && f.keep;

        case FaultMode::Stall:
            if (sendText(f.text)) HoldUntilClientGoes(fd);
            return false;

        case FaultMode::PartialFrom: {
            first = std::clamp<int64_t>(f.at, 0, total);
            last = total - 1;
            bodyLength = total - first;
            std::string h = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(bodyLength) +
                            "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                            "/" + std::to_string(total) + "\r\n" + common(keep) + "\r\n";
            return sendText(h) && body() && keep;
        }

        case FaultMode::WholeCut: {
            const int64_t cut = std::clamp<int64_t>(f.at < 0 ? total : f.at, 0, total);
            std::string h = "HTTP/1.1 200 OK\r\n";
            if (f.text == "chunked")
                h += "Transfer-Encoding: chunked\r\n";
            else if (f.text == "huge")
                h += "Content-Length: 9223372036854775807\r\n";
            else
                h += "Content-Length: " + std::to_string(total) + "\r\n";
            h += "Last-Modified: " + lastModified + "\r\nContent-Type: application/octet-stream\r\n\r\n";
            if (!sendText(h) || headOnly) return false;
            bool sent = true;
            if (f.text != "chunked") {
                sent = SendBody(fd, *src, 0, cut, 0, 0, req);
            } else {
                std::vector<char> buf(1000);
                req.bodyStart = 0;
                for (int64_t off = 0; off < cut && sent;) {
                    size_t n = static_cast<size_t>(std::min<int64_t>(total - off, 1000));
                    size_t part = static_cast<size_t>(std::min<int64_t>(cut - off, static_cast<int64_t>(n)));
                    char size[32];
                    int len = std::snprintf(size, sizeof size, "%zx\r\n", n);
                    sent = src->Read(off, part, buf.data()) && SendAll(fd, size, static_cast<size_t>(len)) &&
                           SendAll(fd, buf.data(), part) && (part < n || sendText("\r\n"));
                    off += static_cast<int64_t>(part);
                    req.bodySent = off;
                }
            }
            req.dropPoint = cut;
            if (sent && f.hold) HoldUntilClientGoes(fd);
            return false;
        }

        case FaultMode::Interim:
            if (!sendText(f.text)) return false;
            if (f.bare) {
                body();
                return false;
            }
            return sendText(normalHead("", bodyLength, keep)) && body() && keep;

        case FaultMode::Multipart: {
            const std::string boundary = "3d6b6a416f9b5";
            std::string multipart;
            for (auto [a, b] : f.parts) {
                a = std::clamp<int64_t>(a, 0, std::max<int64_t>(total - 1, 0));
                b = std::clamp<int64_t>(b, a, std::max<int64_t>(total - 1, 0));
                std::string bytes(static_cast<size_t>(b - a + 1), '\0');
                if (total > 0 && !src->Read(a, bytes.size(), bytes.data())) return false;
                multipart += "--" + boundary +
                             "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                             std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(total) +
                             "\r\n\r\n" + bytes + "\r\n";
            }
            multipart += "--" + boundary + "--\r\n";
            std::string h =
                "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(multipart.size()) +
                "\r\nContent-Type: multipart/byteranges; boundary=" + boundary + "\r\n" +
                "Last-Modified: " + lastModified + "\r\n" + (keep ? "" : "Connection: close\r\n") + "\r\n";
            return sendText(h) && (headOnly || sendText(multipart)) && keep;
        }

        case FaultMode::EmptyPartial:
            return sendText(
                       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0--1/0\r\nContent-Length: "
                       "0\r\n" +
                       common(keep) + "\r\n") &&
                   keep;
    }
    return false;
}

void FaultServer::WaitUntilSent(int fd) {
    // The kernel may hold bytes back until the client's window opens again; they are still part of
    // the answer. A client that stopped reading gets two seconds.
    for (int i = 0; i < 1000 && !m_stop; ++i) {
        int queued = 0;
        if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void FaultServer::HoldUntilClientGoes(int fd) {
    WaitUntilSent(fd);
    --m_busy;
    char sink[4096];
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        if (recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
    ++m_busy;
}

}  // namespace wf::test
