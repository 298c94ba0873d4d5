// Our own FTP server for what no real one does on purpose. It serves one file (bytes in memory) to
// any login, passive (PASV, EPSV) and active (PORT), with SIZE and REST, and misbehaves on a script:
// each control connection takes the next FtpFault from the queue, Serve once the queue is empty.
// Threads of its own, 127.0.0.1, a port the system picked.
//
//   wf::test::FtpFaultServer server;
//   server.SetContent(data);
//   server.Script({FtpFault::DropAt(1000), FtpFault::Serve()});   // cut with 426, then whole
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wf::test {

enum class FtpFaultMode {
    Serve,                // a correct server
    GreetWith,            // `text` as the greeting line(s), then the connection ends
    ReplyTo,              // the command `command` gets `text` (verbatim, line ends included) instead
    DropAt,               // RETR: the data connection ends after `at` bytes; `text` on the control one
                          // afterwards ("" = nothing at all)
    PasvElsewhere,        // PASV names `text` as its host (the data connection is still taken here)
    ActiveFromElsewhere,  // PORT: first connects from 127.0.0.2 and sends junk, then from 127.0.0.1
};

struct FtpFault {
    FtpFaultMode mode = FtpFaultMode::Serve;
    std::string command;  // ReplyTo: the command word ("REST", "SIZE", ...)
    std::string text;
    int64_t at = 0;
    bool noSize = false;  // no SIZE, and no "(N bytes)" in the 150

    static FtpFault Serve() { return {}; }
    static FtpFault GreetWith(std::string text) { return {FtpFaultMode::GreetWith, "", std::move(text)}; }
    static FtpFault ReplyTo(std::string command, std::string text) {
        return {FtpFaultMode::ReplyTo, std::move(command), std::move(text)};
    }
    static FtpFault DropAt(int64_t bytes,
                           std::string after = "426 Connection closed; transfer aborted.\r\n") {
        FtpFault f{FtpFaultMode::DropAt, "", std::move(after)};
        f.at = bytes;
        return f;
    }
    static FtpFault PasvElsewhere(std::string host) {
        return {FtpFaultMode::PasvElsewhere, "", std::move(host)};
    }
    static FtpFault ActiveFromElsewhere() { return {FtpFaultMode::ActiveFromElsewhere, "", ""}; }
    FtpFault&& WithoutSize() && {
        noSize = true;
        return std::move(*this);
    }
};

class FtpFaultServer {
  public:
    FtpFaultServer();
    ~FtpFaultServer();
    FtpFaultServer(const FtpFaultServer&) = delete;
    FtpFaultServer& operator=(const FtpFaultServer&) = delete;

    void SetContent(std::string bytes);
    void Script(const std::vector<FtpFault>& faults);
    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path = "/file.bin") const;

    // Every command received, on every connection, in order ("USER anonymous", "REST 1000", ...).
    std::vector<std::string> Commands() const;
    int Connections() const { return m_connections.load(); }
    // The offsets that RETR started from, one per RETR.
    std::vector<int64_t> RetrOffsets() const;
    // True while a connection is being answered (virtual-time tests let no time pass then).
    bool Busy() const { return m_busy.load() > 0; }

  private:
    void AcceptLoop();
    void Serve(int fd, FtpFault fault);

    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_busy{0};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::string m_content;
    std::deque<FtpFault> m_script;
    std::vector<std::string> m_commands;
    std::vector<int64_t> m_retrOffsets;
    std::vector<std::thread> m_threads;
    std::vector<int> m_fds;
};

}  // namespace wf::test
