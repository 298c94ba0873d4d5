// Our own HTTP server for what no real server does on purpose: it serves one resource (bytes in
// memory or a file on disk, at any path) with Range support, and misbehaves on a script: each
// request takes the next Fault from the queue, and the default fault once the queue is empty.
//
// It runs on threads of its own (one per connection) on 127.0.0.1 and a port the system picked,
// and keeps connections alive between requests unless a fault or the client ends them.
//
//   wf::test::FaultServer server;
//   server.SetContent(data);
//   server.Script({Fault::DropAt(1000), Fault::Serve()});
//   fetch(server.Url());   // cut after 1000 body bytes, then served whole
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wf::test {

enum class FaultMode {
    Serve,              // a correct 200, or 206 for a single Range (416 when it lies past the end)
    Drop,               // correct head, then the connection ends after `at` body bytes
    WrongContentRange,  // 206 whose Content-Range does not describe the request
    LyingLength,        // Content-Length off by `delta`; the true body follows, then the connection ends
    GarbageStatus,      // `text` as the status line, then normal headers and body
    LongHeader,         // an extra header line of `size` bytes before the normal ones
    ChunkOverflow,      // chunked coding whose first chunk size (`text`) does not fit in 64 bits
    Chunked,            // a correct chunked body in chunks of `size` bytes
    Trickle,            // a correct response written `size` bytes at a time, `delayMs` apart
    NoHeaders,          // the body alone, no status line or headers, then the connection ends
    Raw,                // `text` verbatim, then the connection ends (with `keep` the next request is read on it)
    Stall,              // `text` verbatim (maybe nothing), then silence until the client goes
    PartialFrom,        // 206 from byte `at` to the end, whatever was asked for
    WholeCut,           // 200 from byte 0 whatever was asked for, framed by `text`, cut after `at`
    Interim,            // `text` (interim answers such as "HTTP/1.1 100 Continue\r\n\r\n") first; then the
                        // normal answer, or with `bare` only the body bytes and the end of the connection
    Multipart,          // 206 multipart/byteranges with the inclusive ranges `parts` of the resource
    EmptyPartial,       // 206 "Content-Range: bytes 0--1/0", Content-Length 0 (for an empty file)
};

struct Fault {
    FaultMode mode = FaultMode::Serve;
    int64_t at = -1;     // Drop: body bytes sent before the cut; -1 = a random point inside the body
    bool reset = false;  // Drop: end with a TCP reset instead of an orderly close
    int64_t delta = 0;   // LyingLength: added to the true length; WrongContentRange: added to the range
    std::string text;    // see FaultMode
    size_t size = 0;     // see FaultMode
    int delayMs = 0;     // Trickle
    bool close = false;  // end the connection after this response
    bool hold = false;   // Drop, WholeCut: after the cut keep the connection open and silent
    bool bare = false;   // Interim: no final status line after the interim answers
    bool keep = false;   // Raw: the connection stays open for the next request
    std::vector<std::pair<int64_t, int64_t>> parts;  // Multipart: first and last byte of each part

    static Fault Serve() { return {}; }
    static Fault DropAt(int64_t bodyBytes, bool reset = false);
    static Fault DropAtRandom(bool reset = false) { return DropAt(-1, reset); }
    // Start and end shifted by `shift`; the body is still the bytes that were asked for.
    static Fault WrongContentRange(int64_t shift);
    // This Content-Range value exactly, however malformed.
    static Fault ContentRangeText(std::string value);
    static Fault LyingLength(int64_t delta);
    static Fault GarbageStatus(std::string statusLine = "HTTP/1.1 OK 200");
    // A header line of `bytes` bytes (without its CR LF), named `name`.
    static Fault LongHeader(size_t bytes, std::string name = "X-Filler");
    static Fault ChunkOverflow(std::string sizeLine = "1FFFFFFFFFFFFFFFF");
    static Fault Chunked(size_t chunkBytes = 1000);
    static Fault Trickle(size_t bytesPerWrite, int delayMs);
    static Fault NoHeaders();
    static Fault Raw(std::string response, bool keep = false);
    // Sends `text` (nothing, a status line, headers that never end...) and then nothing more,
    // holding the connection until the client ends it.
    static Fault Stall(std::string text = "");
    static Fault PartialFrom(int64_t start);
    // A server that ignores Range: the whole file as a 200, cut after `bodyBytes` bytes (the whole
    // body when that is more). framing: "" a true Content-Length, "chunked" chunks of 1000 bytes
    // (no last chunk after a cut), "huge" a Content-Length of 2^63-1.
    static Fault WholeCut(int64_t bodyBytes, std::string framing = "", bool hold = false);
    static Fault Interim(std::string interimAnswers, bool bare);
    static Fault Multipart(std::vector<std::pair<int64_t, int64_t>> parts);
    static Fault EmptyPartial();
};

// What the server saw and did for one request.
struct FaultRequest {
    std::string method;
    std::string target;
    std::string head;  // request line and headers as received, CR LF included
    FaultMode mode = FaultMode::Serve;
    int64_t rangeStart = -1;  // the single range asked for; -1 = none (or one we do not serve)
    int64_t rangeEnd = -1;
    int64_t bodyStart = 0;      // offset in the resource of the first body byte sent
    int64_t bodySent = 0;       // body bytes written
    int64_t dropPoint = -1;     // Drop: body bytes after which the connection was cut
    bool otherVersion = false;  // an If-Range named another version: the Range was not served

    // Value of the first header of that name (case-insensitive), "" when absent.
    std::string Header(const std::string& name) const;
};

class FaultServer {
  public:
    // Starts listening at once; serves empty content until SetContent or SetFile.
    // `seed` drives the random drop points; 0 picks one (Seed() tells which, for a failure message).
    explicit FaultServer(uint64_t seed = 0);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    void SetContent(std::string bytes);
    // Serves this file, read as requests come (so it may be large); false when it cannot be opened.
    bool SetFile(const std::string& path);

    // Appends to the queue of faults, one per request.
    void Script(const std::vector<Fault>& faults);
    // The fault for requests once the queue is empty (Serve to start with).
    void SetDefault(const Fault& fault);
    // Last-Modified sent with every response.
    void SetLastModified(std::string httpDate);
    // ETag sent with every response; none when empty (the default).
    void SetETag(std::string etag);
    // Whether a Range with an If-Range that names another version (ETag or date) gets the whole
    // file as a 200 (the default), or is served as if there were no If-Range.
    void SetHonourIfRange(bool honour);

    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path = "/file.bin") const;
    uint64_t Seed() const { return m_seed; }

    // Requests seen so far, oldest first; a request counts once its response is finished.
    std::vector<FaultRequest> Requests() const;
    size_t RequestCount() const;
    // Waits until `count` requests are finished or the deadline passes; true when they are.
    bool WaitForRequests(size_t count, int timeoutMs) const;
    // True while the server works on an answer: from accepting a connection until its first
    // answer is out, and while answering each further request. Holding a connection silent, and
    // waiting for the next request, is not busy. Tests on virtual time let no time pass meanwhile.
    bool Busy() const { return m_busy.load() > 0; }

  private:
    struct Source;
    struct Connection {
        int fd = -1;
        std::thread thread;
        bool done = false;
    };

    void AcceptLoop();
    void ServeConnection(Connection* conn);
    // Answers one request; false when the connection must end (it may already be closed).
    bool Respond(Connection* conn, FaultRequest& req);
    bool SendAll(int fd, const char* data, size_t len);
    bool SendBody(int fd, const Source& src, int64_t start, int64_t count, size_t step, int delayMs,
                  FaultRequest& req);
    void CloseConnection(Connection* conn, bool reset);
    bool SleepUnlessStopped(int ms);
    // Reads and drops what the client sends until it closes (or the server stops).
    void HoldUntilClientGoes(int fd);
    // Until every byte written to fd has left the send queue (or two seconds went by).
    void WaitUntilSent(int fd);
    void JoinFinished();

    int m_listenFd = -1;
    uint16_t m_port = 0;
    uint64_t m_seed = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_busy{0};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::shared_ptr<const Source> m_source;
    std::deque<Fault> m_script;
    Fault m_default;
    std::string m_lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    std::string m_etag;
    bool m_honourIfRange = true;
    std::vector<FaultRequest> m_requests;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::mt19937_64 m_rng;
};

}  // namespace wf::test
